// Traditional Zip decryption (the three-key cipher), and the dispatcher that picks the
// cipher of each encrypted entry.
#include "crypt/crypt.h"
#include "crypt/zipkeys.h"
#include <cstring>
#include "common/bxerror.h"
#include "sfxheadw/bxstate.h"
#include "sfxheadw/decio.h"
#include "resources/bxstring_ids.h"

namespace {

// The one traditional-cipher state, shared by the header check, crypt_decrypt and the wipes, so
// only one entry can be decrypted at a time.
uint32_t keys[3];
// Set while a set-up reads its header: refills then leave blocks as read.
bool suspended = false;
// These stay null until crypt_use_aes. Without them an AES entry fails with a message at set-up,
// and a block reaching decrypt_input_block is an internal error.
BxAesSetup aes_setup_fn = nullptr;
BxAesDecrypt aes_decrypt_fn = nullptr;
BxAesAuthenticate aes_authenticate_fn = nullptr;
// The password's capacity is 99 bytes and the terminator.
char utf8_password[100];

inline void update_keys(uint8_t plain) { zip_keys_update(keys, plain); }
inline uint8_t decrypt_byte() { return zip_keys_stream(keys); }

}  // namespace

void bx_wipe(void* p, size_t n) {
    // Volatile writes, so the zeroing is not dropped as a dead store.
    volatile uint8_t* b = static_cast<volatile uint8_t*>(p);
    while (n--) *b++ = 0;
}

void crypt_set_utf8_password(const char* utf8) {
    // Wiped first, so a shorter password leaves no bytes of a longer one. A text of 100 bytes or
    // more is not copied, which leaves it forgotten.
    bx_wipe(utf8_password, sizeof utf8_password);
    if (!utf8) return;
    size_t n = std::strlen(utf8);
    if (n < sizeof utf8_password) std::memcpy(utf8_password, utf8, n);
}

int crypt_password_candidates(const char* out[2]) {
    const char* held = g_state.password;
    if (!held) return 0;
    out[0] = held;
    // A kept UTF-8 form equal to the held bytes is not tried twice.
    if (!utf8_password[0] || std::strcmp(utf8_password, held) == 0) return 1;
    out[1] = utf8_password;
    return 2;
}

void crypt_init_keys(const char* password) {
    zip_keys_init(keys, password);
}

void crypt_wipe_keys() {
    volatile uint32_t* k = keys;
    k[0] = k[1] = k[2] = 0;
}

void crypt_decrypt(uint8_t* data, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        // The stream byte comes from the keys before they are updated with the plain byte. Because
        // the keys carry over, blocks must arrive in input order.
        uint8_t plain = uint8_t(data[i] ^ decrypt_byte());
        update_keys(plain);
        data[i] = plain;
    }
}

uint8_t crypt_check_byte() {
    if (g_state.gp_flags & 8) return uint8_t(g_state.dos_time >> 8);
    return uint8_t(g_state.header_crc >> 24);
}

// Works on a copy, so the same stored 12 bytes can be tried again with the next password.
int check_encryption_header(const uint8_t header[12], const char* password) {
    crypt_init_keys(password);
    uint8_t plain[12];
    std::memcpy(plain, header, 12);
    crypt_decrypt(plain, 12);
    return plain[11] == crypt_check_byte() ? 0 : 1;
}

void crypt_use_aes(BxAesSetup setup, BxAesDecrypt decrypt, BxAesAuthenticate authenticate) {
    aes_setup_fn = setup;
    aes_decrypt_fn = decrypt;
    aes_authenticate_fn = authenticate;
}

bool crypt_read_header(uint8_t* out, uint32_t n) {
    // Through the input buffer, so that a header split over two disks is read from both.
    suspended = true;
    bool whole = input_take(out, n) == n;
    suspended = false;
    return whole;
}

bool prepare_decryption() {
    EntryInfo& e = g_entry;
    // Nothing here decrypts these: refused before anything of the entry is read.
    if (e.flags & ENTRY_BX) return false;
    if (e.flags & ENTRY_AES) {
        if (!aes_setup_fn) fail_with_message(CBxString::load(IDS_UNSUPPORTED_METHOD));
        return aes_setup_fn();
    }
    const char* passwords[2];
    int candidates = crypt_password_candidates(passwords);
    if (candidates == 0) return false;
    uint8_t header[12];
    // Each candidate re-derives the keys from the same header. On a match, the bytes already
    // buffered behind the header are decrypted; if every candidate fails, the keys are wiped.
    if (!crypt_read_header(header, 12)) read_error(14);
    for (int i = 0; i < candidates; ++i) {
        if (check_encryption_header(header, passwords[i]) == 0) {
            input_decrypt_buffered(crypt_decrypt);
            return true;
        }
    }
    crypt_wipe_keys();
    return false;
}

void decrypt_input_block(uint8_t* data, uint32_t count) {
    if (suspended) return;
    uint32_t flags = g_entry.flags;
    if (flags & ENTRY_BX) internal_error("crypt", FATAL_CRYPT_BX_ENTRY);
    if (flags & ENTRY_AES) {
        if (!aes_decrypt_fn) internal_error("crypt", FATAL_CRYPT_NO_AES);
        aes_decrypt_fn(data, count);
        return;
    }
    crypt_decrypt(data, count);
}

bool finish_decryption() {
    // Without an authenticate hook the answer is always true; otherwise it is the hook's answer.
    crypt_wipe_keys();
    return aes_authenticate_fn ? aes_authenticate_fn() : true;
}
