// Encrypting the entries bxpack writes: AES (the 0x9901 record) or the traditional cipher.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include "tools/bxpack/pack.h"

enum class Cipher { none, zipcrypto, aes128, aes192, aes256 };

// The cipher --encrypt NAME means; false for a name bxpack does not know.
bool cipher_by_name(const std::string& name, Cipher& out);

struct Encryption {
    Cipher cipher = Cipher::none;
    std::string password;  // UTF-8, what the stubs try after the ANSI bytes
};

// Entries shorter than this are AE-2 (no CRC, which would give a tiny file's content away);
// the rest AE-1, whose CRC the stub checks after the authentication code.
const uint64_t kAe2Below = 20;

// One entry's encryption, in the order the writer goes: the header bytes before the data,
// the data block by block, the bytes after it.
struct EntryCipher {
    EntryCipher(const Encryption& e, uint8_t check_byte);
    ~EntryCipher();
    EntryCipher(const EntryCipher&) = delete;
    EntryCipher& operator=(const EntryCipher&) = delete;
    Bytes header;                // salt and verification value, or the 12-byte header
    void encrypt(uint8_t* data, size_t size);
    Bytes trailer();             // AES: the 10-byte authentication code
    struct State;
    std::unique_ptr<State> state;
};

// The Zip method field and the general-purpose flags of an encrypted entry; `extra` gets the
// 0x9901 record for AES.
uint16_t encrypted_method(const Encryption& e, uint16_t method, uint64_t size, Bytes& extra);
uint16_t encrypted_flags(const Encryption& e, uint16_t flags, bool crc_known);
