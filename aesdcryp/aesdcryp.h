// AES entries (0x9901 record, vendor "AE"): counter-mode AES with keys from
// PBKDF2-HMAC-SHA1 and a 10-byte HMAC-SHA1 code after the data.
#pragma once
#include <cstdint>

// Reads the salt and the verification value of the current entry; true when the
// password matches. Leaves the entry's compressed size at its net data length.
bool aes_setup();
// The input refill's step for AES entries: decrypts in place, up to the entry's data end.
void aes_decrypt_block(uint8_t* buffer, uint32_t length);
// After an entry's data: true unless an AES entry's code does not match.
bool aes_authenticate();

// The counter-mode counter: little-endian over its first 8 bytes.
void aes_increment_counter(uint8_t counter[16]);
