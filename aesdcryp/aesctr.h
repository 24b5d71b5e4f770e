// The counter-mode key stream: AES-NI where the processor has it, libcrypto's
// table code otherwise. Both give the same stream; the choice is made per key.
#pragma once
#include <cstdint>
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/aes.h>

struct BxAesCtr {
    uint8_t counter[16];
    uint8_t round_keys[15 * 16];  // AES-NI order, used when hardware is set
    AES_KEY key;                  // libcrypto's schedule otherwise
    uint32_t rounds;
    bool hardware;
};

// For tests: false keeps later set-ups on the portable path.
extern bool g_aes_hardware_allowed;

bool aes_hardware_present();
// Zero counter; the hardware path only when `hardware` is asked for and present.
// False when the key size is not one AES has.
bool aes_ctr_init(BxAesCtr* c, const uint8_t* key, uint32_t key_bits, bool hardware);
// For each of `blocks` blocks: advance the counter, then encrypt it into out.
void aes_ctr_stream(BxAesCtr* c, uint8_t* out, uint32_t blocks);
