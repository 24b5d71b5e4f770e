// HMAC-SHA1 and PBKDF2 written over SHA1_Init/Update/Final and the block function: the EVP
// layer would pull most of libcrypto into a stub.
#include "aesdcryp/bxsha1.h"
#include <cstddef>
#include <cstring>
#if defined(__i386__)
#include <cpuid.h>
#endif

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

namespace {

typedef uint32_t Lanes __attribute__((vector_size(16)));

#if defined(__i386__)
// Windows keeps the stack 4-byte aligned; the vectors need 16.
#define BX_SSE2 __attribute__((target("sse2")))
#define BX_SSE2_ENTRY __attribute__((target("sse2"), force_align_arg_pointer))
#else
#define BX_SSE2
#define BX_SSE2_ENTRY
#endif

#define BX_ROL(x, n) (((x) << (n)) | ((x) >> (32 - (n))))

// SHA-1's block function over four messages at once, each a digest after a 64-byte key
// block: its five words, the padding bit and the length of 84 bytes. The keyed states go
// in; each lane's message comes in through m and its digest goes out there, as words.
// Rolled loops: the stubs are kept small.
BX_SSE2 __attribute__((noinline)) void compress_digests(const Lanes keyed[5], Lanes m[5]) {
    Lanes w[16];
    for (int i = 0; i < 5; ++i) w[i] = m[i];
    w[5] = Lanes{} + 0x80000000u;
    for (int i = 6; i < 15; ++i) w[i] = Lanes{};
    w[15] = Lanes{} + 84u * 8;
    Lanes a = keyed[0], b = keyed[1], c = keyed[2], d = keyed[3], e = keyed[4];
    // Each stage's rounds in a loop of their own, so that f and k need no test.
#define BX_ROUNDS(from, f, k)                                                                                  \
    for (int i = from; i < from + 20; ++i) {                                                                    \
        Lanes x = w[i & 15];                                                                                    \
        if (i >= 16) w[i & 15] = x = BX_ROL(w[(i + 13) & 15] ^ w[(i + 8) & 15] ^ w[(i + 2) & 15] ^ x, 1);       \
        Lanes t = BX_ROL(a, 5) + (f) + e + (k) + x;                                                            \
        e = d, d = c, c = BX_ROL(b, 30), b = a, a = t;                                                          \
    }
    BX_ROUNDS(0, d ^ (b & (c ^ d)), 0x5A827999u)
    BX_ROUNDS(20, b ^ c ^ d, 0x6ED9EBA1u)
    BX_ROUNDS(40, (b & c) | (d & (b | c)), 0x8F1BBCDCu)
    BX_ROUNDS(60, b ^ c ^ d, 0xCA62C1D6u)
#undef BX_ROUNDS
    m[0] = keyed[0] + a, m[1] = keyed[1] + b, m[2] = keyed[2] + c, m[3] = keyed[3] + d, m[4] = keyed[4] + e;
}

BX_SSE2 void broadcast(const SHA_CTX& c, Lanes out[5]) {
    const uint32_t h[5] = {c.h0, c.h1, c.h2, c.h3, c.h4};
    for (int i = 0; i < 5; ++i) out[i] = Lanes{} + h[i];
}

}  // namespace

BX_SSE2_ENTRY void pbkdf2_hmac_sha1_lanes(const uint8_t* password, size_t password_length, const uint8_t* salt,
                                          size_t salt_length, uint32_t iterations, uint8_t* out, size_t out_length) {
    BxHmacSha1 keyed, h;
    hmac_sha1_init(&keyed, password, password_length);
    Lanes inner[5], outer[5], u[5], t[5];
    broadcast(keyed.inner, inner);
    broadcast(keyed.outer, outer);
    uint8_t first[kSha1Size];
    // Four blocks of the output at a time, one in each lane.
    for (uint32_t group = 0; out_length > 0; group += 4) {
        for (int i = 0; i < 5; ++i) u[i] = Lanes{};
        for (uint32_t lane = 0; lane < 4 && lane * kSha1Size < out_length; ++lane) {
            const uint32_t block = group + lane + 1;
            const uint8_t index[4] = {uint8_t(block >> 24), uint8_t(block >> 16), uint8_t(block >> 8), uint8_t(block)};
            h = keyed;
            hmac_sha1_update(&h, salt, salt_length);
            hmac_sha1_update(&h, index, sizeof index);
            hmac_sha1_final(&h, first);  // U1
            for (int i = 0; i < 5; ++i)
                u[i][lane] = uint32_t(first[4 * i]) << 24 | uint32_t(first[4 * i + 1]) << 16 |
                             uint32_t(first[4 * i + 2]) << 8 | first[4 * i + 3];
        }
        for (int i = 0; i < 5; ++i) t[i] = u[i];
        for (uint32_t n = 1; n < iterations; ++n) {
            compress_digests(inner, u);
            compress_digests(outer, u);
            for (int i = 0; i < 5; ++i) t[i] ^= u[i];
        }
        size_t n = out_length < 4 * kSha1Size ? out_length : 4 * kSha1Size;
        for (size_t k = 0; k < n; ++k) out[k] = uint8_t(t[k / 4 % 5][k / kSha1Size] >> (24 - 8 * (k % 4)));
        out += n;
        out_length -= n;
    }
    bx_wipe(&keyed, sizeof keyed);
    bx_wipe(&h, sizeof h);
    bx_wipe(first, sizeof first);
    bx_wipe(u, sizeof u);
    bx_wipe(t, sizeof t);
}

void pbkdf2_hmac_sha1(const uint8_t* password, size_t password_length, const uint8_t* salt, size_t salt_length,
                      uint32_t iterations, uint8_t* out, size_t out_length) {
#if defined(__i386__)
    // The stubs: the library's block function runs one chain at a time, in plain C.
    unsigned eax, ebx, ecx, edx;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) && (edx & bit_SSE2)) {
        pbkdf2_hmac_sha1_lanes(password, password_length, salt, salt_length, iterations, out, out_length);
        return;
    }
#endif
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
