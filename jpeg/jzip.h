// The coding model of recompressed JPEG scans: the logarithmic binary arithmetic
// decoder and the per-component coefficient model. The model is a template over
// the coder so that the native encoder takes exactly the decoder's decisions.
#pragma once
#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

struct CoderStateRow {
    uint16_t mpsCost;
    uint16_t lpsCost;
    uint16_t allowance;
    uint8_t upStep;
    uint8_t downStep;
};
extern const CoderStateRow kCoderStates[49];
extern uint16_t kUnitExp[1024];
extern uint16_t kUnitLog[4096];
extern uint8_t kTopBitCount[512];
// The state a promotion leads to, by state and misses (6 standing for more).
extern uint8_t kPromoted[49][7];
// Builds kUnitExp, kUnitLog and kTopBitCount once.
void coder_tables_init();

const int kJpegContextCount = 7083;

struct ContextRecord {
    uint8_t state;
    uint8_t misses;
    uint8_t mps;
    uint16_t allowance;
    uint16_t step;  // decoder: kCoderStates[state].mpsCost, kept beside the state
};

// Returns the next byte of the entry's data; throws the end-of-data exception (int 1).
using BxByteSource = int (*)(void* data);

struct AdaptiveBitDecoder {
    static constexpr bool kEncode = false;
    // Every decision switches context, so nothing of a context is cached here: a
    // decision reads its record and writes the allowance left (limit - spent) straight
    // back. That is the value a switch away would store, and reading it back gives the
    // same limit, so a run on one context behaves as if it had been cached.
    int spent;    // units (1/1024 bit) consumed within the code value
    // min(logx, 8192). Below it spent stays below 8192, where no stored allowance (at
    // most 21860) can take limit past 32767: a switch then needs no rebase check.
    int bound;
    uint32_t x;
    int logx;  // not beside bound: stored together, they went through a vector register
    int current;  // -1 between segments
    ContextRecord* contexts;
    BxByteSource byteSource;
    void* byteSourceData;
    int contextCount;  // unread: what coder_create allocated, kept beside the contexts it sizes
    uint8_t prevByte, lastByte;

    int decode(int c) {
        ContextRecord& r = contexts[c];
        const int s = spent + r.step;
        if (__builtin_expect(s < bound, 1)) {
            current = c;
            spent = s;
            const int left = r.allowance - r.step;  // limit - spent
            if (__builtin_expect(left > 0, 1)) {
                r.allowance = uint16_t(left);
                return r.mps;
            }
            return promote_out(r);
        }
        if (__builtin_expect(s <= 8191, 1)) {
            // Past logx (s >= bound, below 8192) with no byte due: the less probable symbol.
            current = c;
            spent = s;
            return miss(r, r.allowance - r.step);
        }
        return decode_slow(r, c);
    }
    int decode_slow(ContextRecord& r, int c);
    int decode_refilled(ContextRecord& r, int allow);
    void refill();
    void compute_log();
    void compute_log_wide();
    int promote(ContextRecord& r);
    int promote_out(ContextRecord& r);
    int miss(ContextRecord& r, int allow);
    int miss_eleventh(ContextRecord& r, int allow, int result);
};

// Below 2^21, kTopBitCount[x >> 12] is 20 minus the top bit's position; x < 4096
// becomes 4096 for 8192 units.
inline void AdaptiveBitDecoder::compute_log() {
    if (__builtin_expect(x >= 1u << 21, 0)) return compute_log_wide();
    const uint32_t y = x < 4096 ? 4096 : x;
    const int n = 31 - __builtin_clz(y);
    logx = bound = 1024 * (20 - n) - kUnitLog[(y >> (n - 12)) & 4095];
}

// The less probable symbol.
inline int AdaptiveBitDecoder::miss(ContextRecord& r, int allow) {
    const int misses = r.misses + 1;
    const int result = 1 - r.mps;
    x -= uint32_t(kUnitExp[spent & 1023]) << (7 - (spent >> 10));
    compute_log();
    spent += kCoderStates[r.state].lpsCost;
    if (__builtin_expect(misses >= 11, 0)) return miss_eleventh(r, allow, result);
    r.misses = uint8_t(misses);
    r.allowance = uint16_t(allow < 0 ? 0 : allow);
    return result;
}

// The adaptation the decoder and the encoder share: the state after a context's
// allowance ran out with `misses` misses, and after the eleventh miss in a row with
// `allow` units left (at state 0 the other symbol becomes the MPS).
inline int coder_promoted_state(int state, int misses) {
    return kPromoted[state][misses < 6 ? misses : 6];
}
int coder_demoted_state(int state, int allow, int& mps);

AdaptiveBitDecoder* coder_create(BxByteSource source, void* data, int contextCount);
void coder_destroy(AdaptiveBitDecoder* d);
void coder_set_context(AdaptiveBitDecoder* d, int c, int state, int mps);
void coder_start(AdaptiveBitDecoder* d);
void coder_finish(AdaptiveBitDecoder* d);

inline int coder_bit(AdaptiveBitDecoder* d, int c, int) { return d->decode(c); }

// ---------------------------------------------------------------------------------
// Coefficient model.

struct BlockRecord {
    int32_t activity;
    int32_t eob;       // last nonzero AC position, 0 for none
    int16_t coef[64];
    uint16_t mag[64];  // |coef|, for the interior estimates
};
extern const BlockRecord kZeroBlock;

extern const uint8_t kZigRow[64];
extern const uint8_t kZigCol[64];
extern uint8_t kZigIndex[8][8];  // [row][col] -> zig-zag index

// What the model uses of each zig-zag position; fixed by the position alone.
enum : uint8_t { kEdgeRow, kEdgeCol, kInterior };
enum : uint8_t { kSignNone, kSignAbove, kSignLeft, kSignBoth };
struct ZigInfo {
    uint8_t down, right, diag;  // quadrant neighbours in the block (64: outside)
    uint8_t kind;
    uint8_t count;              // positions in nb[] that count
    uint8_t nb[3];              // edge: the row/column-1 position that predicts it;
                                // interior: the quadrant neighbours above, left, diagonal
    // Interior positions: whose sign makes the sign context (kSignNone, kSignAbove,
    // kSignLeft, kSignBoth); edge positions take the sign of their prediction.
    uint8_t signFrom;
    uint8_t valueClass;
    uint16_t zeroBase, magnitudeBase, valueBase;
    uint16_t signBase;          // the sign contexts' first, for a positive sign source
};
extern ZigInfo kZigInfo[64];
// The interior positions in zig-zag order, then 64.
extern uint8_t kInteriorList[50];
// [m]: the last interior position whose estimate reads a neighbour position <= m (0 if
// none). Neighbours are zero past their eob, so later estimates are 0 without reading them.
extern uint8_t kInteriorReach[64];
// [32 * l + gl]: the zero flag's and the magnitude's context offsets by the class of the
// prediction (l <= 8) and that of the quadrant sum (gl <= 21: 63 magnitudes below 2^15).
extern uint8_t kZeroOffset[9 * 32];
extern uint8_t kMagnitudeOffset[9 * 32];
// Fills the tables above once.
void model_tables_init();

// Bits needed for v; 0 for 0. Without a branch: the model asks on every coefficient.
inline int bitlen(uint32_t v) {
    return 63 ^ __builtin_clzll(2 * uint64_t(v) + 1);  // ^, not -: a bare bsr
}

template <class Coder>
struct ComponentModelT {
    Coder* coder;
    uint16_t quant[64];
    int blocksPerRow;
    BlockRecord* prevRow;
    BlockRecord* curRow;
    int pos;
    int rowsDone;
    bool failed;  // encoder only: a value the model cannot carry
    // quant[nb[j]] / quant[k] for the positions of kZigInfo[k].nb; 0 past its count.
    double ratio[64][3];
};

// floor(a * qn / qk) for a <= 2^16 (two magnitudes) and 16-bit tables, ratio = qn / qk:
// the product is below 2^32 and off by at most 2^-20, while a true fraction is at least
// 1/qk >= 2^-16 from an integer, so the small bias makes the floor exact without a division.
inline int64_t scaled_floor(uint32_t a, double ratio) {
    return int64_t(double(a) * ratio + 0x1p-18);
}

// n / d truncated toward zero, for |n| < 2^52 and d >= 1: the rounded quotient is off by
// less than |n / d| * 2^-52 < 1/d, the least distance of a true fraction from an integer,
// so it truncates as the integer division does, without the slow 64-bit divide.
inline int64_t div_trunc(int64_t n, int64_t d) {
    return int64_t(double(n) / double(d));
}

// Sets the table and what is derived from it.
template <class Coder>
void model_set_quant(ComponentModelT<Coder>& m, const uint16_t* quant) {
    for (int k = 0; k < 64; ++k) m.quant[k] = quant[k];
    for (int k = 1; k < 64; ++k)
        for (int j = 0; j < 3; ++j)
            m.ratio[k][j] = j < kZigInfo[k].count ? double(quant[kZigInfo[k].nb[j]]) / quant[k] : 0.0;
}

template <class Coder>
int model_tree_value(Coder* c, int bits, int base, int cls, int want) {
    int b2 = base + ((1 << bits) - 1) * cls;
    int node = 0, value = 0;
    for (int b = bits - 1; b >= 0; --b) {
        int t = coder_bit(c, b2 + node, Coder::kEncode ? (want >> b) & 1 : 0);
        value |= t << b;
        node = 2 * node + 1 + t;
    }
    return value;
}

template <class Coder>
inline __attribute__((always_inline)) int model_prefixed_value(Coder* c, int maxPrefix, int perClass, int base,
                                                               int cls, int stride, int mclass, int want) {
    int wantLen = Coder::kEncode ? bitlen(uint32_t(want)) : 0;
    int i = 0;
    for (;;) {
        int t = coder_bit(c, base + perClass * cls + (i < perClass - 1 ? i : perClass - 1),
                          Coder::kEncode ? (i < wantLen) : 0);
        if (!t || i >= maxPrefix) break;
        ++i;
    }
    if (i == 0) return 0;
    int value = 1 << (i - 1);
    int mbase = base + perClass * stride + (maxPrefix - 1) * mclass;
    for (int j = i - 2; j >= 0; --j) {
        int t = coder_bit(c, mbase + j, Coder::kEncode ? (want >> j) & 1 : 0);
        value |= t << j;
    }
    return value;
}

inline int clamp_dc(int64_t v) {
    return v < -16384 ? -16384 : v > 16383 ? 16383 : int(v);
}

// Extrapolates a neighbour's DC across the shared edge: nb0 - (a * 11038 * qn / q0) / 10000,
// rounded half away from zero and clamped.
inline int64_t dc_extrapolate(int32_t nb0, int32_t a, int64_t qn, int64_t q0) {
    // |a| <= 2^16 and qn < 2^16 keep the product below 2^46.
    const int64_t t = div_trunc(int64_t(a) * (11038 * qn), q0);
    int64_t v = 10000 * int64_t(nb0) - t;
    v += v >= 0 ? 5000 : -5000;
    return clamp_dc(v / 10000);
}

// Clears N bytes (a multiple of 16) with plain stores: for the model's small arrays a
// string instruction, which memset may become, takes longer to start than this takes.
template <unsigned N>
inline void clear_bytes(void* p) {
    static_assert(N % 16 == 0, "whole 16-byte units");
#ifdef __SSE2__
    char* c = static_cast<char*>(p);
    __m128i z = _mm_setzero_si128();
    __asm__("" : "+x"(z));  // hides the zero, which would turn the stores back into memset
#pragma GCC unroll 16
    for (unsigned i = 0; i < N; i += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(c + i), z);
#else
    std::memset(p, 0, N);
#endif
}

// Decodes (or, for the encoder, codes) the next block of the component; coefficients in
// zig-zag order in dst.
template <class Coder>
void model_code_block(ComponentModelT<Coder>& m, int16_t* dst) {
    constexpr bool enc = Coder::kEncode;
    Coder* cd = m.coder;
    if (++m.pos >= m.blocksPerRow) {
        BlockRecord* t = m.prevRow;
        m.prevRow = m.curRow;
        m.curRow = t;
        ++m.rowsDone;
        m.pos = 0;
    }
    const BlockRecord& above = m.rowsDone > 0 ? m.prevRow[m.pos] : kZeroBlock;
    const BlockRecord& left = m.pos > 0 ? m.curRow[m.pos - 1] : kZeroBlock;
    BlockRecord& cur = m.curRow[m.pos];
    const bool first = m.pos == 0 && m.rowsDone == 0;
    // The interior sign sources by ZigInfo::signFrom, read at k; only k = 4 (row 1,
    // column 1) has both.
    int16_t both[5];
    both[4] = int16_t((above.coef[4] > 0) - (above.coef[4] < 0) + (left.coef[4] > 0) - (left.coef[4] < 0));
    const int16_t* const signSource[4] = {kZeroBlock.coef, above.coef, left.coef, both};
    int32_t nact;
    if (first) nact = 0;
    else if (m.rowsDone == 0) nact = left.activity;
    else if (m.pos == 0) nact = above.activity;
    else nact = (left.activity + above.activity + 1) / 2;

    int wantEob = 0;
    if (enc) {
        for (int k = 63; k >= 1; --k)
            if (dst[k]) { wantEob = k; break; }
    }
    int a0 = bitlen(uint32_t(nact));
    const int eob = model_tree_value(cd, 6, 321, a0 < 12 ? a0 : 12, wantEob);
    int16_t* cf = cur.coef;
    clear_bytes<sizeof cur.coef>(cf);
    clear_bytes<sizeof cur.mag>(cur.mag);
    // q[k]: the quadrant sum at k with |coef[k]|, 0 past eob; q[64] stands for positions
    // outside the block (68: whole 16-byte units to clear).
    int32_t q[68];
    clear_bytes<sizeof q>(q);

    // Interior estimates come from the neighbours alone: their classes (bitlen capped at
    // 8, all the contexts tell apart) for the whole block, ahead of the decisions.
    uint8_t est[64];
    clear_bytes<sizeof est>(est);
    {
        const int reach = kInteriorReach[left.eob > above.eob ? left.eob : above.eob];
        const int upto = eob < reach ? eob : reach;
        const double(*ratio)[3] = m.ratio;
        // The estimates read left + above at k and at neighbours before k: the sums up
        // to upto, whole 8-value units at a time. AC magnitudes stay below 2^14 + 2, so
        // a sum fits 16 bits.
        alignas(16) uint16_t sum[64];
#ifdef __SSE2__
        for (int i = 0; i <= upto; i += 8) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left.mag + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above.mag + i));
            _mm_store_si128(reinterpret_cast<__m128i*>(sum + i), _mm_add_epi16(a, b));
        }
#else
        for (int i = 0; i <= upto; ++i) sum[i] = uint16_t(left.mag[i] + above.mag[i]);
#endif
        // The first, row 1 column 1, is the only one with two neighbours (a sixth of
        // the sum); the rest have three (an eighth), without a division in the loop.
        if (upto >= 4) {
            int64_t d = sum[4];
            d += scaled_floor(sum[1], ratio[4][0]);
            d += scaled_floor(sum[2], ratio[4][1]);
            const int64_t e = (d + 3) / 6;
            est[4] = uint8_t(bitlen(uint32_t(e > 255 ? 255 : e)));
        }
        for (int i = 1;; ++i) {
            const int k = kInteriorList[i];
            if (k > upto) break;
            const ZigInfo& z = kZigInfo[k];
            int64_t d = sum[k];
            d += scaled_floor(sum[z.nb[0]], ratio[k][0]);
            d += scaled_floor(sum[z.nb[1]], ratio[k][1]);
            d += scaled_floor(sum[z.nb[2]], ratio[k][2]);
            const int64_t e = (d + 4) >> 3;
            est[k] = uint8_t(bitlen(uint32_t(e > 255 ? 255 : e)));
        }
    }

    for (int k = eob; k >= 1; --k) {
        const ZigInfo& z = kZigInfo[k];
        const int32_t g = q[z.down] + q[z.right] - q[z.diag];
        const int gl = bitlen(uint32_t(g));
        int64_t p = 0;
        int l;
        if (z.kind != kInterior) {
            const BlockRecord& nb = z.kind == kEdgeRow ? above : left;
            const int32_t a = int32_t(nb.coef[z.nb[0]]) + cf[z.nb[0]];
            const int64_t t = scaled_floor(uint32_t(a < 0 ? -a : a), m.ratio[k][0]);
            p = nb.coef[k] - (a < 0 ? -t : t);
            l = bitlen(uint32_t(p < 0 ? -p : p));
            l = l < 8 ? l : 8;
        } else {
            l = est[k];
        }
        const int want = enc ? dst[k] : 0;
        const int wantAbs = want < 0 ? -want : want;
        if (k < eob) {
            if (!coder_bit(cd, z.zeroBase + kZeroOffset[32 * l + gl], want != 0)) {
                q[k] = g;
                continue;
            }
        }
        int v = 1 + coder_bit(cd, z.magnitudeBase + kMagnitudeOffset[32 * l + gl], wantAbs >= 2);
        if (v == 2) {
            const int cls = (gl < 8 ? gl : 8) + 9 * l;
            v = 2 + model_prefixed_value(cd, 14, 9, z.valueBase, cls, 81, z.valueClass, wantAbs - 2);
        }
        const int64_t sv = z.kind != kInterior ? p : signSource[z.signFrom][k];
        const int vc = bitlen(uint32_t(v)) >> 1;
        const int neg = coder_bit(cd, sv ? z.signBase + 3 * (sv < 0) + (vc < 2 ? vc : 2) : 0, want < 0);
        cf[k] = int16_t(neg ? -v : v);
        cur.mag[k] = uint16_t(v);
        q[k] = g + v;
    }
    cur.eob = eob;
    cur.activity = eob ? q[1] + q[2] - q[4] : 0;

    // DC: prediction from both neighbours plus a coded residual.
    const int64_t q0 = m.quant[0];
    const int64_t pl = dc_extrapolate(left.coef[0], int32_t(left.coef[1]) + cf[1], m.quant[1], q0);
    const int64_t pa = dc_extrapolate(above.coef[0], int32_t(above.coef[2]) + cf[2], m.quant[2], q0);
    int64_t pred;
    if (first) pred = 0;
    else if (m.rowsDone == 0) pred = pl;
    else if (m.pos == 0) pred = pa;
    else {
        static const uint8_t rowIdx[7] = {1, 5, 6, 14, 15, 27, 28};
        static const uint8_t colIdx[7] = {2, 3, 9, 10, 20, 21, 35};
        int64_t dl = 0, da = 0;
        for (int j = 0; j < 7; ++j) {
            int x = left.coef[rowIdx[j]] - cf[rowIdx[j]];
            dl += x < 0 ? -x : x;
            x = above.coef[colIdx[j]] - cf[colIdx[j]];
            da += x < 0 ? -x : x;
        }
        // The better-matching side weighs 2^|dl - da|. |pa|, |pl| <= 2^14: the weighted
        // sum stays below 2^46.
        const bool aboveWins = dl > da;
        const int64_t strong = aboveWins ? pa : pl, weak = aboveWins ? pl : pa;
        const int64_t gap = aboveWins ? dl - da : da - dl;
        const int64_t w = int64_t(1) << (gap < 31 ? gap : 31);
        pred = clamp_dc(div_trunc(strong * w + weak, w + 1));
    }
    int wantRes = 0;
    if (enc) {
        wantRes = dst[0] - int(pred);
        if (wantRes > 32767) wantRes -= 65536;
        if (wantRes < -32767) wantRes += 65536;
        if (wantRes > 32767 || wantRes < -32767) {
            m.failed = true;
            wantRes = 0;
        }
    }
    int ab = bitlen(uint32_t(cur.activity));
    ab = ab < 12 ? ab : 12;
    int res = model_prefixed_value(cd, 15, 10, 1, ab, 13, ab, wantRes < 0 ? -wantRes : wantRes);
    if (res) {
        int s1 = left.coef[0] < pred, s2 = above.coef[0] < pred, s3 = pred < 0;
        if (coder_bit(cd, 313 + 4 * s1 + 2 * s2 + s3, wantRes < 0)) res = -res;
    }
    cf[0] = int16_t(uint16_t(int(pred) + res));
    if (enc) {
        for (int k = 0; k < 64; ++k)
            if (cf[k] != dst[k]) m.failed = true;
    } else {
        for (int k = 0; k < 64; ++k) dst[k] = cf[k];
    }
}
