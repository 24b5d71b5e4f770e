// The coding model of recompressed JPEG scans: the logarithmic binary arithmetic
// decoder and the per-component coefficient model. The model is a template over
// the coder so that the native encoder takes exactly the decoder's decisions.
#pragma once
#include <cstdint>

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
// Builds kUnitExp, kUnitLog and kTopBitCount once.
void coder_tables_init();

const int kJpegContextCount = 7083;

struct ContextRecord {
    uint8_t state;
    uint8_t misses;
    uint8_t mps;
    uint16_t allowance;
};

// Returns the next byte of the entry's data; throws the end-of-data exception (int 1).
using BxByteSource = int (*)(void* data);

struct AdaptiveBitDecoder {
    static constexpr bool kEncode = false;
    BxByteSource byteSource;
    void* byteSourceData;
    int contextCount;
    int current;
    int state, misses, mps, step;
    uint32_t x;
    int spent, allow, limit, fast, logx;
    uint8_t prevByte, lastByte;
    ContextRecord* contexts;

    int decode(int c) {
        if (c != current) switch_to(c);
        spent += step;
        if (spent < fast) return mps;
        return decode_slow();
    }
    void switch_to(int c);
    int decode_slow();
    void refill();
    void compute_log();
    void promote();
    void demote();
};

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
    int16_t coef[64];
};
extern const BlockRecord kZeroBlock;

extern const uint8_t kZigRow[64];
extern const uint8_t kZigCol[64];
extern uint8_t kZigIndex[8][8];  // [row][col] -> zig-zag index
// Zig-zag index of the quadrant neighbours below, right and diagonal (64: outside).
extern uint8_t kZigDown[64], kZigRight[64], kZigDiag[64];
extern int8_t kSignTable[64];    // sign-context row T by zig-zag index, -1 for none
// Fills the tables above once.
void model_tables_init();

inline int bitlen(uint32_t v) {
    return v ? 32 - __builtin_clz(v) : 0;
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
};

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
int model_prefixed_value(Coder* c, int maxPrefix, int perClass, int base, int cls, int stride, int mclass,
                         int want) {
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
    cur.activity = 0;
    const bool first = m.pos == 0 && m.rowsDone == 0;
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
    int eob = model_tree_value(cd, 6, 321, a0 < 12 ? a0 : 12, wantEob);
    int16_t* cf = cur.coef;
    int32_t q[65];
    for (int k = eob + 1; k < 65; ++k) q[k] = 0;
    for (int k = eob + 1; k < 64; ++k) cf[k] = 0;
    const uint16_t* qt = m.quant;
    for (int k = eob; k >= 1; --k) {
        const int r = kZigRow[k], c = kZigCol[k];
        int32_t g = q[kZigDown[k]] + q[kZigRight[k]] - q[kZigDiag[k]];
        int gl = bitlen(uint32_t(g));
        int64_t p = 0;
        int l;
        if (r == 0 || c == 0) {
            int n = r == 0 ? kZigIndex[1][c] : kZigIndex[r][1];
            const BlockRecord& nb = r == 0 ? above : left;
            p = int64_t(nb.coef[k]) - (int64_t(nb.coef[n]) + cur.coef[n]) * qt[n] / qt[k];
            l = bitlen(uint32_t(p < 0 ? -p : p));
        } else {
            int64_t d = (left.coef[k] < 0 ? -left.coef[k] : left.coef[k]) +
                        (above.coef[k] < 0 ? -above.coef[k] : above.coef[k]);
            int f = 1;
            const int nr[3] = {r - 1, r, r - 1}, nc[3] = {c, c - 1, c - 1};
            for (int j = 0; j < 3; ++j) {
                if (nr[j] == 0 && nc[j] == 0) continue;
                int n = kZigIndex[nr[j]][nc[j]];
                int64_t s = int64_t(left.coef[n] < 0 ? -left.coef[n] : left.coef[n]) +
                            (above.coef[n] < 0 ? -above.coef[n] : above.coef[n]);
                d += s * qt[n] / qt[k];
                ++f;
            }
            int64_t e = (d + f) / (2 * f);
            l = bitlen(uint32_t(e > 0x7FFFFFFF ? 0x7FFFFFFF : e));
        }
        cf[k] = 0;
        const int want = enc ? dst[k] : 0;
        const int wantAbs = want < 0 ? -want : want;
        if (k < eob) {
            int z = coder_bit(cd, 1140 + 6 * (3 * (k - 1) + (l < 2 ? l : 2)) + (gl < 5 ? gl : 5), want != 0);
            if (!z) {
                q[k] = g;
                continue;
            }
        }
        int v = 1 + coder_bit(cd, 2256 + 7 * (5 * (k - 1) + (l < 4 ? l : 4)) + (gl < 6 ? gl : 6), wantAbs >= 2);
        if (v == 2) {
            int cls = (gl < 8 ? gl : 8) + 9 * (l < 8 ? l : 8);
            int base, mclass;
            if (r == 0) { base = 4461; mclass = c - 1; }
            else if (c == 0) { base = 5281; mclass = r - 1; }
            else { base = 6101; mclass = bitlen(uint32_t(k - 4)); }
            v = 2 + model_prefixed_value(cd, 14, 9, base, cls, 81, mclass, wantAbs - 2);
        }
        int s = -1;
        const int t = kSignTable[k];
        if (t >= 0) {
            if (r == 0 || c == 0) {
                if (p != 0) s = 2 * t + (p < 0);
            } else if (r == 1 && c >= 2) {
                if (above.coef[k]) s = 2 * t + (above.coef[k] < 0);
            } else if (c == 1 && r >= 2) {
                if (left.coef[k]) s = 2 * t + (left.coef[k] < 0);
            } else {
                int sa = (above.coef[k] > 0) - (above.coef[k] < 0);
                int sl = (left.coef[k] > 0) - (left.coef[k] < 0);
                if (sa + sl) s = 2 * t + (sa + sl < 0);
            }
        }
        int neg;
        if (s < 0) {
            neg = coder_bit(cd, 0, want < 0);
        } else {
            int vc = bitlen(uint32_t(v)) / 2;
            neg = coder_bit(cd, 6921 + 3 * s + (vc < 2 ? vc : 2), want < 0);
        }
        cf[k] = int16_t(neg ? -v : v);
        q[k] = g + v;
    }
    cur.activity = eob ? q[1] + q[2] - q[4] : 0;

    // DC: prediction from both neighbours plus a coded residual.
    const int64_t q0 = qt[0], q1 = qt[1], q2 = qt[2];
    int64_t pl, pa;
    {
        int64_t t = (int64_t(left.coef[1]) + cur.coef[1]) * (11038 * q1) / q0;
        int64_t v = 10000 * int64_t(left.coef[0]) - t;
        v += v >= 0 ? 5000 : -5000;
        pl = clamp_dc(v / 10000);
        t = (int64_t(above.coef[2]) + cur.coef[2]) * (11038 * q2) / q0;
        v = 10000 * int64_t(above.coef[0]) - t;
        v += v >= 0 ? 5000 : -5000;
        pa = clamp_dc(v / 10000);
    }
    int64_t pred;
    if (first) pred = 0;
    else if (m.rowsDone == 0) pred = pl;
    else if (m.pos == 0) pred = pa;
    else {
        static const uint8_t rowIdx[7] = {1, 5, 6, 14, 15, 27, 28};
        static const uint8_t colIdx[7] = {2, 3, 9, 10, 20, 21, 35};
        int64_t dl = 0, da = 0;
        for (int j = 0; j < 7; ++j) {
            int x = left.coef[rowIdx[j]] - cur.coef[rowIdx[j]];
            dl += x < 0 ? -x : x;
            x = above.coef[colIdx[j]] - cur.coef[colIdx[j]];
            da += x < 0 ? -x : x;
        }
        if (dl > da) {
            int64_t w = int64_t(1) << (dl - da < 31 ? dl - da : 31);
            pred = (pa * w + pl) / (w + 1);
        } else {
            int64_t w = int64_t(1) << (da - dl < 31 ? da - dl : 31);
            pred = (pl * w + pa) / (w + 1);
        }
        pred = clamp_dc(pred);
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
