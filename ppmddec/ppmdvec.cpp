// Masked frequency sums and symbol searches with AVX2 byte shuffles: each half of a
// register takes eight states, their symbols and counts side by side; for the sums each
// symbol is looked up in a bitmap of the mask.
#include "ppmddec/ppmdvec.h"

#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#include <immintrin.h>

namespace bxppmd {

bool g_vector_unit = true;

namespace {

static_assert(sizeof(State) == 6, "states are six bytes");
// The last sixteen may run up to 90 bytes past a list that ends with the block.
static_assert(kBlockSlack >= 90, "the model block has room for the last loads");

// Eight states are 48 bytes, three loads of 16. For load i, where its bytes go so that
// word k holds state k's symbol and count; -1 leaves a byte zero.
struct Gather {
    int8_t byte[3][32];
};

constexpr Gather make_gather() {
    Gather g{};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 32; j++) g.byte[i][j] = -1;
    for (int k = 0; k < 8; k++)
        for (int b = 0; b < 2; b++) {
            const int at = 6 * k + b;
            g.byte[at / 16][2 * k + b] = g.byte[at / 16][16 + 2 * k + b] = int8_t(at % 16);
        }
    return g;
}

constexpr Gather kGather = make_gather();

__attribute__((target("avx2"))) inline __m256i load_pair(const uint8_t* low, const uint8_t* high) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

__attribute__((target("avx2"))) inline __m256i control(int i) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kGather.byte[i]));
}

// Sixteen states from at as words, symbol in the low byte and count in the high: states 0-7
// in the low half, 8-15 in the high.
__attribute__((target("avx2"))) inline __m256i state_words(const uint8_t* at, __m256i c0, __m256i c1, __m256i c2) {
    return _mm256_or_si256(
        _mm256_or_si256(_mm256_shuffle_epi8(load_pair(at, at + 48), c0), _mm256_shuffle_epi8(load_pair(at + 16, at + 64), c1)),
        _mm256_shuffle_epi8(load_pair(at + 32, at + 80), c2));
}

__attribute__((target("avx2"))) void sums(const State* stats, unsigned count, const int8_t* mask, uint16_t* parts,
                                          uint32_t* total, unsigned* counted) {
    // Row h of the bitmap: bit l set when symbol 16h + l counts; low and high halves apart.
    alignas(16) uint8_t low_bits[16], high_bits[16];
    for (int h = 0; h < 16; h++) {
        const int row = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + 16 * h)));
        low_bits[h] = uint8_t(row);
        high_bits[h] = uint8_t(row >> 8);
    }
    const __m256i low_table = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(low_bits)));
    const __m256i high_table = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(high_bits)));
    const __m256i bit_table = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8,
                                               16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i low_byte = _mm256_set1_epi16(0x00FF);
    const __m256i one = _mm256_set1_epi16(1);
    const __m256i state_index = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i c0 = control(0), c1 = control(1), c2 = control(2);

    const uint8_t* at = reinterpret_cast<const uint8_t*>(stats);
    __m256i number = zero;
    __m256i sum = zero;
    for (unsigned done = 0; done < count; done += 16, at += 96) {
        const __m256i words = state_words(at, c0, c1, c2);
        // Looked up byte by byte; only the symbols' bytes are kept.
        const __m256i low = _mm256_and_si256(words, nibble);
        const __m256i high = _mm256_and_si256(_mm256_srli_epi16(words, 4), nibble);
        const __m256i row = _mm256_blendv_epi8(_mm256_shuffle_epi8(low_table, high), _mm256_shuffle_epi8(high_table, high),
                                               _mm256_slli_epi16(low, 4));
        const __m256i bit = _mm256_shuffle_epi8(bit_table, low);
        __m256i counts = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_and_si256(row, bit), bit), low_byte);
        // States past the last read whatever follows the list.
        const unsigned left = count - done;
        if (left < 16) counts = _mm256_and_si256(counts, _mm256_cmpgt_epi16(_mm256_set1_epi16(int16_t(left)), state_index));
        const __m256i part = _mm256_sad_epu8(_mm256_and_si256(_mm256_srli_epi16(words, 8), counts), zero);
        sum = _mm256_add_epi64(sum, part);
        number = _mm256_add_epi64(number, _mm256_sad_epu8(_mm256_and_si256(counts, one), zero));
        // Four states to a part: lanes 0 and 1 are the first eight, 2 and 3 the next.
        alignas(32) uint64_t quads[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(quads), part);
        parts[0] = uint16_t(quads[0]);
        parts[1] = uint16_t(quads[1]);
        parts[2] = uint16_t(quads[2]);
        parts[3] = uint16_t(quads[3]);
        parts += 4;
    }
    alignas(32) uint64_t s[4], n[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(s), sum);
    _mm256_store_si256(reinterpret_cast<__m256i*>(n), number);
    *total = uint32_t(s[0] + s[1] + s[2] + s[3]);
    *counted = unsigned(n[0] + n[1] + n[2] + n[3]);
}

__attribute__((target("avx2"))) State* find(State* stats, unsigned count, uint8_t symbol) {
    const __m256i c0 = control(0), c1 = control(1), c2 = control(2);
    const __m256i wanted = _mm256_set1_epi16(symbol);
    const __m256i low_byte = _mm256_set1_epi16(0x00FF);
    const uint8_t* at = reinterpret_cast<const uint8_t*>(stats);
    for (unsigned done = 0; done < count; done += 16, at += 96) {
        const __m256i hits = _mm256_cmpeq_epi16(_mm256_and_si256(state_words(at, c0, c1, c2), low_byte), wanted);
        // Two mask bits per state; those past the last state are dropped.
        uint32_t bits = uint32_t(_mm256_movemask_epi8(hits));
        const unsigned left = count - done;
        if (left < 16) bits &= (1u << (2 * left)) - 1;
        if (bits) return stats + done + unsigned(__builtin_ctz(bits)) / 2;
    }
    return nullptr;
}

}  // namespace

bool vector_unit_present() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

State* vector_find(State* stats, unsigned count, uint8_t symbol) {
    if (!vector_unit_present() || !g_vector_unit) return nullptr;
    return find(stats, count, symbol);
}

bool masked_sums(const State* stats, unsigned count, const int8_t* mask, uint16_t* parts, uint32_t* total,
                 unsigned* counted) {
    if (!vector_unit_present() || !g_vector_unit) return false;
    sums(stats, count, mask, parts, total, counted);
    return true;
}

}  // namespace bxppmd
#endif
