// AES counter-mode key stream, little-endian counter as the Zip AES format has it. The
// AES-NI path is compiled apart and chosen at run time, so one stub runs on every processor.
#include "aesdcryp/aesctr.h"
#include <cstring>
#include "aesdcryp/aesdcryp.h"
#include "aesdcryp/bxsha1.h"

#if defined(__i386__) || defined(__x86_64__)
#define BX_AESNI_BUILD 1
#include <cpuid.h>
#include <wmmintrin.h>
// Only these functions carry the instruction set, so the stubs still run on any x86.
#define BX_AESNI __attribute__((target("aes,sse2")))
#endif

bool g_aes_hardware_allowed = true;

#ifdef BX_AESNI_BUILD
namespace {

// i686 has eight XMM registers: four blocks in flight keep them all busy without spills.
#ifdef __x86_64__
constexpr uint32_t kLanes = 8;
#else
constexpr uint32_t kLanes = 4;
#endif

// FIPS-197 key expansion word by word; AESKEYGENASSIST supplies SubWord and RotWord.
BX_AESNI void expand_key(const uint8_t* key, uint32_t nk, uint8_t* out) {
    uint32_t w[60];
    uint32_t total = 4 * (nk + 7);
    std::memcpy(w, key, 4 * nk);
    uint32_t rcon = 1;
    for (uint32_t i = nk; i < total; ++i) {
        uint32_t t = w[i - 1];
        if (i % nk == 0 || (nk > 6 && i % nk == 4)) {
            __m128i a = _mm_aeskeygenassist_si128(_mm_set_epi32(0, 0, int(t), 0), 0);
            if (i % nk == 0) {
                t = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(a, 4))) ^ rcon;
                rcon = (rcon << 1) ^ (rcon & 0x80 ? 0x11B : 0);
            } else {
                t = uint32_t(_mm_cvtsi128_si32(a));
            }
        }
        w[i] = w[i - nk] ^ t;
    }
    std::memcpy(out, w, 4 * total);
    bx_wipe(w, sizeof w);
}

BX_AESNI void stream_hardware(BxAesCtr* c, uint8_t* out, uint32_t blocks) {
    const uint8_t* rk = c->round_keys;
    const uint32_t rounds = c->rounds;
    uint64_t low, high;
    std::memcpy(&low, c->counter, 8);
    std::memcpy(&high, c->counter + 8, 8);
    const __m128i k0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk));
    const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk + 16 * rounds));
    while (blocks > 0) {
        uint32_t n = blocks < kLanes ? blocks : kLanes;
        __m128i b[kLanes];
        for (uint32_t j = 0; j < kLanes; ++j) b[j] = _mm_xor_si128(_mm_set_epi64x(int64_t(high), int64_t(low + 1 + j)), k0);
        for (uint32_t r = 1; r < rounds; ++r) {
            __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk + 16 * r));
            for (uint32_t j = 0; j < kLanes; ++j) b[j] = _mm_aesenc_si128(b[j], k);
        }
        for (uint32_t j = 0; j < n; ++j)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * j), _mm_aesenclast_si128(b[j], last));
        low += n;
        out += 16 * n;
        blocks -= n;
    }
    std::memcpy(c->counter, &low, 8);
}

}  // namespace
#endif

bool aes_hardware_present() {
#ifdef BX_AESNI_BUILD
    static int present = -1;
    if (present < 0) {
        unsigned a = 0, b = 0, c = 0, d = 0;
        present = __get_cpuid(1, &a, &b, &c, &d) && (c & bit_AES) && (d & bit_SSE2);
    }
    return present;
#else
    return false;
#endif
}

bool aes_ctr_init(BxAesCtr* c, const uint8_t* key, uint32_t key_bits, bool hardware) {
    if (key_bits != 128 && key_bits != 192 && key_bits != 256) return false;
    std::memset(c->counter, 0, sizeof c->counter);
    c->rounds = key_bits / 32 + 6;
    c->hardware = hardware && aes_hardware_present();
#ifdef BX_AESNI_BUILD
    if (c->hardware) {
        expand_key(key, key_bits / 32, c->round_keys);
        return true;
    }
#endif
    return AES_set_encrypt_key(key, int(key_bits), &c->key) == 0;
}

void aes_ctr_stream(BxAesCtr* c, uint8_t* out, uint32_t blocks) {
#ifdef BX_AESNI_BUILD
    if (c->hardware) {
        stream_hardware(c, out, blocks);
        return;
    }
#endif
    for (uint32_t i = 0; i < blocks; ++i, out += 16) {
        aes_increment_counter(c->counter);
        AES_encrypt(c->counter, out, &c->key);
    }
}
