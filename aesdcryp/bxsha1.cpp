// HMAC-SHA1 and PBKDF2 written over SHA1_Init/Update/Final and the block function: the EVP
// layer would pull most of libcrypto into a stub.
#include "aesdcryp/bxsha1.h"
#include <cstddef>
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

namespace {

// A SHA-1 state's chaining value as the digest's bytes. The first 16 go in one store, so
// that the compression function's wide load of them can take them from it.
void put_digest(const SHA_CTX& c, uint8_t* out) {
    static_assert(offsetof(SHA_CTX, h0) == 0 && offsetof(SHA_CTX, h4) == 16, "the chaining value leads the state");
    typedef uint32_t Words __attribute__((vector_size(16)));
    Words w;
    std::memcpy(&w, &c, sizeof w);
    w = (w << 24) | ((w << 8) & 0xFF0000) | ((w >> 8) & 0xFF00) | (w >> 24);
    std::memcpy(out, &w, sizeof w);
    const uint32_t last = __builtin_bswap32(c.h4);
    std::memcpy(out + 16, &last, 4);
}

// Runs one block through the compression function from a keyed state. The whole state is
// copied: stores as wide as the compression function's loads let them forward.
void compress_from(const SHA_CTX& keyed, SHA_CTX* work, const uint8_t* block) {
    *work = keyed;
    SHA1_Transform(work, block);
}

}  // namespace

void pbkdf2_hmac_sha1(const uint8_t* password, size_t password_length, const uint8_t* salt, size_t salt_length,
                      uint32_t iterations, uint8_t* out, size_t out_length) {
    // The keyed state is made once; each HMAC of the chain starts from a copy.
    BxHmacSha1 keyed, h;
    hmac_sha1_init(&keyed, password, password_length);
    // After the first HMAC of a block every message is one digest, 84 bytes with the key
    // block: each hash is then a single padded block through the compression function.
    // An entry costs thousands of these, and each AES entry derives its own keys.
    uint8_t inner[64] = {}, outer[64] = {};
    inner[kSha1Size] = outer[kSha1Size] = 0x80;
    inner[62] = outer[62] = uint8_t((84 * 8) >> 8);
    inner[63] = outer[63] = uint8_t(84 * 8);
    SHA_CTX work;
    uint8_t t[kSha1Size];
    for (uint32_t block = 1; out_length > 0; ++block) {
        const uint8_t index[4] = {uint8_t(block >> 24), uint8_t(block >> 16), uint8_t(block >> 8), uint8_t(block)};
        h = keyed;
        hmac_sha1_update(&h, salt, salt_length);
        hmac_sha1_update(&h, index, sizeof index);
        hmac_sha1_final(&h, inner);  // U1, the next message
        std::memcpy(t, inner, sizeof t);
        for (uint32_t i = 1; i < iterations; ++i) {
            compress_from(keyed.inner, &work, inner);
            put_digest(work, outer);
            compress_from(keyed.outer, &work, outer);
            put_digest(work, inner);
            for (size_t k = 0; k < sizeof t; ++k) t[k] ^= inner[k];
        }
        size_t n = out_length < sizeof t ? out_length : sizeof t;
        std::memcpy(out, t, n);
        out += n;
        out_length -= n;
    }
    bx_wipe(&keyed, sizeof keyed);
    bx_wipe(&h, sizeof h);
    bx_wipe(&work, sizeof work);
    bx_wipe(inner, sizeof inner);
    bx_wipe(outer, sizeof outer);
    bx_wipe(t, sizeof t);
}
