// AES entries: keys from PBKDF2, the password check, counter-mode decryption of each input
// block in place, and the HMAC-SHA1 code compared after the data.
#include "aesdcryp/aesdcryp.h"
#include <cstring>
#include "aesdcryp/aesctr.h"
#include "aesdcryp/bxsha1.h"
#include "common/bxerror.h"
#include "crypt/crypt.h"
#include "sfxheadw/bxstate.h"
#include "sfxheadw/decio.h"
#include "resources/bxstring_ids.h"

namespace {

constexpr uint32_t kPbkdf2Iterations = 1000;
constexpr uint32_t kVerifierSize = 2;
constexpr uint32_t kCodeSize = 10;
// Key-stream blocks made at a time, so that the cipher works on several at once.
constexpr uint32_t kStreamBlocks = 8;

struct AesContext {
    BxAesCtr cipher;
    uint8_t stream[16 * kStreamBlocks];
    BxHmacSha1 hmac;
    uint32_t position;
    uint32_t password_length;
    uint32_t strength;
    uint16_t key_bits;
    int64_t remaining;
    bool password_accepted;
    bool auth_result;
    bool auth_done;
};

// One entry's context at a time; static, so that no path can leak it.
AesContext context;
bool have_context = false;
uint8_t salt[16];
uint8_t stored_verifier[kVerifierSize];

void release_context() {
    bx_wipe(&context, sizeof context);
    have_context = false;
}

// Wipes what an aborted run left behind when the process ends.
struct WipeAtExit {
    ~WipeAtExit() { release_context(); }
} wipe_at_exit;

}  // namespace

void aes_increment_counter(uint8_t counter[16]) {
    for (int i = 0; i < 8 && ++counter[i] == 0; ++i) {}
}

bool aes_setup() {
    EntryInfo& e = g_entry;
    release_context();
    AesContext& c = context;
    switch (e.key_bits) {
    case 128: c.strength = 1; break;
    case 192: c.strength = 2; break;
    case 256: c.strength = 3; break;
    default: internal_error("aesdcryp", FATAL_AES_STRENGTH);
    }
    uint32_t key_length = 8 + 8 * c.strength;
    uint32_t salt_length = 4 + 4 * c.strength;
    // Too short for its own header: nothing of it can be trusted.
    if (e.comp_size < uint64_t(salt_length + kVerifierSize + kCodeSize)) fail_with_message(CBxString::load(IDS_AUTH_FAILED));
    have_context = true;
    c.key_bits = e.key_bits;
    c.remaining = int64_t(e.comp_size);
    c.password_accepted = true;
    c.position = sizeof c.stream;

    // The code at the end is never handed to a decoder.
    input_withhold(kCodeSize);
    if (!crypt_read_header(salt, salt_length) || !crypt_read_header(stored_verifier, kVerifierSize)) read_error(14);

    const char* passwords[2];
    int candidates = crypt_password_candidates(passwords);
    c.password_accepted = false;
    for (int i = 0; i < candidates && !c.password_accepted; ++i) {
        c.password_length = uint32_t(std::strlen(passwords[i]));
        uint8_t derived[2 * 32 + kVerifierSize];
        uint32_t derived_length = 2 * key_length + kVerifierSize;
        pbkdf2_hmac_sha1(reinterpret_cast<const uint8_t*>(passwords[i]), c.password_length, salt, salt_length,
                         kPbkdf2Iterations, derived, derived_length);
        c.password_accepted = std::memcmp(derived + 2 * key_length, stored_verifier, kVerifierSize) == 0;
        if (c.password_accepted) {
            if (!aes_ctr_init(&c.cipher, derived, c.key_bits, g_aes_hardware_allowed))
                internal_error("aesdcryp", FATAL_AES_KEY_SETUP);
            hmac_sha1_init(&c.hmac, derived + key_length, key_length);
        }
        bx_wipe(derived, sizeof derived);
    }
    c.remaining -= salt_length + kVerifierSize + kCodeSize;
    e.comp_size = uint64_t(c.remaining);
    if (!c.password_accepted) {
        release_context();
        return false;
    }
    // The header's block is already in the input buffer, the data after it still encrypted.
    input_decrypt_buffered(aes_decrypt_block);
    return true;
}

void aes_decrypt_block(uint8_t* buffer, uint32_t length) {
    AesContext& c = context;
    if (!buffer || !have_context || !(g_entry.flags & ENTRY_AES)) internal_error("aesdcryp", FATAL_AES_DECRYPT);
    if (int64_t(length) > c.remaining) length = uint32_t(c.remaining);
    hmac_sha1_update(&c.hmac, buffer, length);
    c.remaining -= length;
    while (length > 0) {
        if (c.position == sizeof c.stream) {
            aes_ctr_stream(&c.cipher, c.stream, kStreamBlocks);
            c.position = 0;
        }
        uint32_t n = sizeof c.stream - c.position;
        if (n > length) n = length;
        const uint8_t* k = c.stream + c.position;
        for (uint32_t i = 0; i < n; ++i) buffer[i] ^= k[i];
        buffer += n;
        length -= n;
        c.position += n;
    }
}

bool aes_authenticate() {
    EntryInfo& e = g_entry;
    if (!(e.flags & ENTRY_AES)) {
        // A context an aborted run left behind has nothing to do with this entry.
        release_context();
        return true;
    }
    if (!have_context) internal_error("aesdcryp", FATAL_AES_FINISH);
    AesContext& c = context;
    if (c.auth_done) return c.auth_result;
    // Every byte of the data goes through the HMAC, also what the decoder left unread.
    input_drain();
    if (c.remaining != 0) return false;

    e.comp_size = kCodeSize;
    input_start(kCodeSize);
    uint8_t code[kCodeSize];
    for (uint32_t i = 0; i < kCodeSize; ++i) {
        if (read_input_byte(&code[i]) == 0) {
            release_context();
            return false;
        }
    }
    uint8_t mac[kSha1Size];
    hmac_sha1_final(&c.hmac, mac);
    bool result = std::memcmp(mac, code, kCodeSize) == 0;
    release_context();
    // The cleared context keeps only the verdict.
    c.auth_result = result;
    c.auth_done = true;
    have_context = true;
    return result;
}
