// HMAC-SHA1 (RFC 2104) and PBKDF2-HMAC-SHA1 (RFC 8018) over libcrypto's low-level
// SHA-1: its EVP layer would add more than a megabyte to a stub.
#pragma once
#include <cstddef>
#include <cstdint>
#include "crypt/crypt.h"  // bx_wipe
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

constexpr size_t kSha1Size = 20;

struct BxHmacSha1 {
    SHA_CTX inner;
    SHA_CTX outer;
};

void hmac_sha1_init(BxHmacSha1* h, const uint8_t* key, size_t key_length);
void hmac_sha1_update(BxHmacSha1* h, const uint8_t* data, size_t length);
// Ends the message; the state is then spent.
void hmac_sha1_final(BxHmacSha1* h, uint8_t out[kSha1Size]);
void pbkdf2_hmac_sha1(const uint8_t* password, size_t password_length, const uint8_t* salt, size_t salt_length,
                      uint32_t iterations, uint8_t* out, size_t out_length);
// The same, four blocks of the output (80 bytes) at a time, their chains side by side in the
// lanes of SSE2 vectors; pbkdf2_hmac_sha1 takes it on 32-bit x86, where it pays.
void pbkdf2_hmac_sha1_lanes(const uint8_t* password, size_t password_length, const uint8_t* salt, size_t salt_length,
                            uint32_t iterations, uint8_t* out, size_t out_length);
