// HMAC-SHA1 and PBKDF2 written over SHA1_Init/Update/Final: the EVP layer would pull most
// of libcrypto into a stub.
#include "aesdcryp/bxsha1.h"
#include <cstring>

void hmac_sha1_init(BxHmacSha1* h, const uint8_t* key, size_t key_length) {
    uint8_t block[64] = {};
    if (key_length > sizeof block) {
        SHA_CTX c;
        SHA1_Init(&c);
        SHA1_Update(&c, key, key_length);
        SHA1_Final(block, &c);
        bx_wipe(&c, sizeof c);
    } else if (key_length) {
        std::memcpy(block, key, key_length);
    }
    for (uint8_t& b : block) b ^= 0x36;
    SHA1_Init(&h->inner);
    SHA1_Update(&h->inner, block, sizeof block);
    for (uint8_t& b : block) b ^= 0x36 ^ 0x5C;
    SHA1_Init(&h->outer);
    SHA1_Update(&h->outer, block, sizeof block);
    bx_wipe(block, sizeof block);
}

void hmac_sha1_update(BxHmacSha1* h, const uint8_t* data, size_t length) {
    if (length) SHA1_Update(&h->inner, data, length);
}

void hmac_sha1_final(BxHmacSha1* h, uint8_t out[kSha1Size]) {
    uint8_t digest[kSha1Size];
    SHA1_Final(digest, &h->inner);
    SHA1_Update(&h->outer, digest, sizeof digest);
    SHA1_Final(out, &h->outer);
    bx_wipe(digest, sizeof digest);
}

void pbkdf2_hmac_sha1(const uint8_t* password, size_t password_length, const uint8_t* salt, size_t salt_length,
                      uint32_t iterations, uint8_t* out, size_t out_length) {
    // The keyed state is made once; each HMAC of the chain starts from a copy.
    BxHmacSha1 keyed, h;
    hmac_sha1_init(&keyed, password, password_length);
    uint8_t u[kSha1Size], t[kSha1Size];
    for (uint32_t block = 1; out_length > 0; ++block) {
        const uint8_t index[4] = {uint8_t(block >> 24), uint8_t(block >> 16), uint8_t(block >> 8), uint8_t(block)};
        h = keyed;
        hmac_sha1_update(&h, salt, salt_length);
        hmac_sha1_update(&h, index, sizeof index);
        hmac_sha1_final(&h, u);
        std::memcpy(t, u, sizeof t);
        for (uint32_t i = 1; i < iterations; ++i) {
            h = keyed;
            hmac_sha1_update(&h, u, sizeof u);
            hmac_sha1_final(&h, u);
            for (size_t k = 0; k < sizeof t; ++k) t[k] ^= u[k];
        }
        size_t n = out_length < sizeof t ? out_length : sizeof t;
        std::memcpy(out, t, n);
        out += n;
        out_length -= n;
    }
    bx_wipe(&keyed, sizeof keyed);
    bx_wipe(&h, sizeof h);
    bx_wipe(u, sizeof u);
    bx_wipe(t, sizeof t);
}
