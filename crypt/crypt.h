// Traditional Zip decryption, and the dispatcher that sends each encrypted
// entry to the cipher it was written with.
#pragma once
#include <cstddef>
#include <cstdint>

// The engine's password check for an encrypted entry: true when the entry can be
// read; its encryption header has then been consumed.
bool prepare_decryption();
// The input refill's hook: decrypts a block of the current entry in place.
void decrypt_input_block(uint8_t* data, uint32_t count);
// The engine's check after an entry's data: false when an AES entry does not
// authenticate. Wipes the entry's key material.
bool finish_decryption();

// Zeroes memory in a way the compiler cannot drop.
void bx_wipe(void* p, size_t n);

// The same password as UTF-8 bytes, which Zip tools on other systems store: tried when
// the held (ANSI) bytes fail. Kept only when it differs from them and fits the
// password capacity; null or an empty text forgets it.
void crypt_set_utf8_password(const char* utf8);
// The passwords to try, in order: the held bytes, then the UTF-8 bytes when kept.
// Returns how many (0 without a password).
int crypt_password_candidates(const char* out[2]);

// Keys from the password, then the 12-byte header: 0 when its last plain byte is
// the entry's check byte. Leaves the keys ready for the data that follows.
int check_encryption_header(const uint8_t header[12], const char* password);
void crypt_init_keys(const char* password);
// The key-stream step over a block, keys carried on from the previous call.
void crypt_decrypt(uint8_t* data, uint32_t count);
// Bit 3 set: high byte of the DOS time; otherwise high byte of the CRC field.
uint8_t crypt_check_byte();
void crypt_wipe_keys();

// The AES routines of a build that carries them.
using BxAesSetup = bool (*)();
using BxAesDecrypt = void (*)(uint8_t* data, uint32_t count);
using BxAesAuthenticate = bool (*)();
void crypt_use_aes(BxAesSetup setup, BxAesDecrypt decrypt, BxAesAuthenticate authenticate);

// For the set-up routines: n bytes of the entry's header through the input buffer,
// left as stored; false when the entry's data ends first. The bytes behind it that
// came in with the same block are then decrypted with input_decrypt_buffered.
bool crypt_read_header(uint8_t* out, uint32_t n);
