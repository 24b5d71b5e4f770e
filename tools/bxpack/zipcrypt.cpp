// AES entries as the APPNOTE's 0x9901 record describes them (counter mode, PBKDF2-HMAC-SHA1
// with 1,000 iterations, a 10-byte HMAC-SHA1 code), through the decryptor's own primitives;
// the traditional cipher through the stub's keys, run the other way.
#include "tools/bxpack/zipcrypt.h"
#include <cstring>
#include "aesdcryp/aesctr.h"
#include "aesdcryp/bxsha1.h"
#include "crypt/zipkeys.h"
#include "tools/bxpack/sysio.h"

namespace {

unsigned strength(Cipher c) {
    return c == Cipher::aes128 ? 1 : c == Cipher::aes192 ? 2 : 3;
}

void random_bytes(uint8_t* out, size_t size) {
    if (!sys_random(out, size)) throw PackError("the system's random generator failed");
}

}  // namespace

bool cipher_by_name(const std::string& name, Cipher& out) {
    static const struct {
        const char* name;
        Cipher cipher;
    } kNames[] = {{"aes256", Cipher::aes256}, {"aes192", Cipher::aes192}, {"aes128", Cipher::aes128},
                  {"zipcrypto", Cipher::zipcrypto}};
    for (const auto& n : kNames)
        if (name == n.name) return out = n.cipher, true;
    return false;
}

struct EntryCipher::State {
    bool aes = false;
    uint32_t keys[3];
    BxAesCtr ctr;
    BxHmacSha1 hmac;
    uint8_t stream[16 * 64];
    size_t used = sizeof stream;
};

EntryCipher::EntryCipher(const Encryption& e, uint8_t check_byte) : state(new State) {
    State& s = *state;
    if (e.cipher == Cipher::zipcrypto) {
        // Eleven random bytes and the check byte, encrypted like the data after them.
        header.resize(12);
        random_bytes(header.data(), 11);
        header[11] = check_byte;
        static const bool tables = (crc32_init(), true);  // the keys step through the CRC table
        (void)tables;
        zip_keys_init(s.keys, e.password.c_str());
        encrypt(header.data(), header.size());
        return;
    }
    s.aes = true;
    unsigned key_length = 8 + 8 * strength(e.cipher), salt_length = key_length / 2;
    header.resize(salt_length + 2);
    random_bytes(header.data(), salt_length);
    uint8_t derived[2 * 32 + 2];
    pbkdf2_hmac_sha1(reinterpret_cast<const uint8_t*>(e.password.data()), e.password.size(), header.data(),
                     salt_length, 1000, derived, 2 * key_length + 2);
    bool ok = aes_ctr_init(&s.ctr, derived, key_length * 8, aes_hardware_present());
    hmac_sha1_init(&s.hmac, derived + key_length, key_length);
    header[salt_length] = derived[2 * key_length];
    header[salt_length + 1] = derived[2 * key_length + 1];
    bx_wipe(derived, sizeof derived);
    if (!ok) throw PackError("AES set-up failed");
}

EntryCipher::~EntryCipher() { bx_wipe(state.get(), sizeof *state); }

void EntryCipher::encrypt(uint8_t* data, size_t size) {
    State& s = *state;
    if (!s.aes) {
        for (size_t i = 0; i < size; ++i) {
            uint8_t plain = data[i];
            data[i] = uint8_t(plain ^ zip_keys_stream(s.keys));
            zip_keys_update(s.keys, plain);
        }
        return;
    }
    for (size_t i = 0; i < size; ++i) {
        if (s.used == sizeof s.stream) {
            aes_ctr_stream(&s.ctr, s.stream, sizeof s.stream / 16);
            s.used = 0;
        }
        data[i] ^= s.stream[s.used++];
    }
    hmac_sha1_update(&s.hmac, data, size);
}

Bytes EntryCipher::trailer() {
    if (!state->aes) return Bytes();
    uint8_t code[kSha1Size];
    hmac_sha1_final(&state->hmac, code);
    return Bytes(code, code + 10);
}

uint16_t encrypted_method(const Encryption& e, uint16_t method, uint64_t size, Bytes& extra) {
    extra.clear();
    if (e.cipher == Cipher::none || e.cipher == Cipher::zipcrypto) return method;
    append16(extra, 0x9901);
    append16(extra, 7);
    append16(extra, size < kAe2Below ? 2 : 1);
    extra.push_back('A');
    extra.push_back('E');
    extra.push_back(uint8_t(strength(e.cipher)));
    append16(extra, method);
    return 99;
}

uint16_t encrypted_flags(const Encryption& e, uint16_t flags, bool crc_known) {
    if (e.cipher == Cipher::none) return flags;
    // Without the CRC the traditional cipher's check byte is the time's high byte, which bit 3
    // (a data descriptor) selects. 7-Zip fails LZMA entries with bit 3: only pieces take it.
    return uint16_t(flags | 1 | (e.cipher == Cipher::zipcrypto && !crc_known ? 8 : 0));
}
