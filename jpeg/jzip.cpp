// Tables and the slow paths of the logarithmic binary arithmetic decoder.
#include "jpeg/jzip.h"
#include <cstdlib>
#include <new>

// Rows are indexed by state 0..48. A context in state 48 stays there: its allowance is 0, so every
// MPS promotes it, and promotion leaves states 47 and 48 unchanged while miss_eleventh skips state
// 48.
const CoderStateRow kCoderStates[49] = {
    {1024, 0, 16384, 8, 0},   {895, 272, 16110, 8, 1},  {795, 502, 15105, 7, 2},  {706, 726, 14826, 7, 3},
    {628, 941, 14444, 7, 4},  {559, 1150, 13975, 6, 5}, {493, 1371, 13804, 6, 6}, {437, 1578, 13547, 6, 7},
    {379, 1819, 13265, 6, 8}, {331, 2044, 13240, 6, 7}, {287, 2278, 12915, 6, 7}, {247, 2521, 12844, 6, 6},
    {212, 2765, 12720, 6, 6}, {186, 2971, 12648, 6, 6}, {158, 3227, 12482, 6, 6}, {143, 3382, 12441, 6, 6},
    {127, 3566, 12319, 6, 6}, {110, 3788, 12320, 6, 6}, {98, 3965, 12250, 6, 6},  {84, 4200, 12180, 8, 6},
    {72, 4435, 12168, 9, 6},  {65, 4590, 12155, 10, 6}, {59, 4737, 12154, 10, 6}, {53, 4899, 12084, 10, 6},
    {48, 5050, 12096, 10, 6}, {45, 5147, 12105, 10, 7}, {42, 5250, 12096, 10, 8}, {40, 5325, 12080, 9, 8},
    {37, 5441, 12062, 9, 9},  {35, 5527, 12075, 8, 9},  {33, 5617, 12078, 8, 10}, {30, 5758, 12060, 7, 10},
    {28, 5863, 12068, 7, 10}, {26, 5976, 12090, 6, 10}, {23, 6157, 12075, 6, 10}, {21, 6295, 12075, 6, 10},
    {19, 6447, 12103, 5, 9},  {17, 6616, 12121, 5, 8},  {15, 6806, 12150, 4, 7},  {13, 7024, 12181, 4, 6},
    {11, 7278, 12221, 3, 6},  {9, 7585, 12294, 3, 5},   {7, 7972, 12411, 3, 4},   {5, 8495, 12615, 3, 3},
    {4, 8884, 13120, 2, 3},   {3, 9309, 13113, 2, 3},   {2, 10065, 14574, 1, 2},  {1, 11689, 21860, 0, 1},
    {1024, 0, 0, 0, 0},
};

uint16_t kUnitExp[1024];
uint16_t kUnitLog[4096];
uint8_t kTopBitCount[512];
// Filled by coder_tables_init and read only through coder_promoted_state, which caps misses at 6.
uint8_t kPromoted[49][7];

// First differences of kUnitExp, one digit each (3..6); kept as text, it is the smallest form.
static const char kUnitExpSteps[] =
    "3665656565656565656565655656565565656556565565565655655655655655"
    "6555655655565556555655565555655556555565555556555555565555555565"
    "5555555555555565555555555555554555555555555555555455555555554555"
    "5554555554555554555545555455545555455455545554554555455455455455"
    "4554554554545545545455454545545454545545454545454545454545454545"
    "4544545454544545445454454544545445445445445445445445445444544544"
    "4544454445444544454444544445444454444544444454444445444444445444"
    "4444444454444444444444444444444444444444444444444444444444443444"
    "4444444344444444344444434444443444443444434444434443444434444344"
    "4344344434443443444344344344434434434434434434344344343443434434"
    "3443434434343443434343434434343434343434343434343434334433434343"
    "4334343343434343343343433434334334343343343343343343343343343334"
    "3343334334334333433343334333343334333433334333343333433333433333"
    "4333333433333343333333343333333334333333333333433333333333333333"
    "3333333333333333333333333333333333333333333333333323333333333332"
    "333333332333333332333333233333323333332333332333332333323333233";

void coder_tables_init() {
    // kUnitExp[0] becomes 8192 on the first call, so a nonzero first entry means every table is
    // already built.
    if (kUnitExp[0]) return;
    uint16_t e = 8192;
    kUnitExp[0] = e;
    for (int f = 1; f < 1024; ++f) {
        // Each entry is the previous one minus its step digit, so kUnitExp falls steadily from
        // 8192. The kUnitLog search below relies on that order.
        e = uint16_t(e - (kUnitExpSteps[f - 1] - '0'));
        kUnitExp[f] = e;
    }
    // Largest v with kUnitExp[1024 - v] - 4096 <= m; the bound rises with v.
    int v = 0;
    // v only grows, so one pass over m also makes one pass over kUnitExp. When no v qualifies, the
    // entry stays 0.
    for (int m = 0; m < 4096; ++m) {
        while (v < 1023 && kUnitExp[1024 - (v + 1)] - 4096 <= m) ++v;
        kUnitLog[m] = uint16_t(v);
    }
    for (int state = 0; state < 49; ++state)
        for (int misses = 0; misses < 7; ++misses) {
            // Example: state 0 with 0 misses goes to 1, then adds upStep of row 1 (8) to reach 9,
            // then upStep of row 9 (6) to reach 15. With 1 miss it takes one upStep, with 2..5
            // misses only the +1, and with 6 or at state 47 or above it stays put.
            int t = state;
            if (misses <= 5 && t < 47) {
                ++t;
                if (misses <= 1) t += kCoderStates[t].upStep;
                if (misses == 0) t += kCoderStates[t].upStep;
            }
            kPromoted[state][misses] = uint8_t(t);
        }
    kTopBitCount[0] = 9;
    // The entry is 8 minus the index of i's top bit: 1 gives 8 and 256..511 give 0. Entry 0 gets
    // 9.
    for (int i = 1; i < 512; ++i) kTopBitCount[i] = uint8_t(8 - (31 - __builtin_clz(unsigned(i))));
}

// mps is in/out. If at least half of the allowance is left, the state drops by downStep once, or
// twice when at most a quarter was used. Otherwise it drops by single states, twice when at least
// a quarter is left. Example: state 10 (allowance 12915) with allow 1000 is below both marks, so
// it takes one step to state 9. Steps taken at state 0 collect in extra, which becomes the new
// state once the MPS flips.
int coder_demoted_state(int state, int allow, int& mps) {
    const int c = kCoderStates[state].allowance;
    int extra = 0;
    if (allow >= c >> 1) {
        const int a = c - allow;
        int steps = a <= c >> 2 ? 2 : 1;
        while (steps--) {
            if (state > 0) state -= kCoderStates[state].downStep;
            else extra += kCoderStates[state].downStep;
        }
    } else {
        int steps = allow >= c >> 2 ? 2 : 1;
        while (steps--) {
            if (state > 0) --state;
            else ++extra;
        }
    }
    if (state == 0) {
        mps = 1 - mps;
        state = extra;
    }
    return state;
}

// Call order: coder_create, coder_start, then decisions, coder_finish and coder_destroy. Either
// failed allocation returns nullptr, and the first block is freed when the second fails.
AdaptiveBitDecoder* coder_create(BxByteSource source, void* data, int contextCount) {
    coder_tables_init();
    AdaptiveBitDecoder* d = static_cast<AdaptiveBitDecoder*>(std::malloc(sizeof(AdaptiveBitDecoder)));
    if (!d) return nullptr;
    ContextRecord* records = static_cast<ContextRecord*>(std::malloc(sizeof(ContextRecord) * size_t(contextCount)));
    if (!records) {
        std::free(d);
        return nullptr;
    }
    d->contexts = records;
    d->byteSource = source;
    d->byteSourceData = data;
    d->contextCount = contextCount;
    // Fields in order: state, misses, mps, allowance, step. Every context starts in state 0 with
    // MPS 0 and that row's allowance.
    for (int i = 0; i < contextCount; ++i) d->contexts[i] = ContextRecord{0, 0, 0, 16384, kCoderStates[0].mpsCost};
    // Context 0 gets state 48 and its step, but keeps the 16384 allowance from the loop, so its
    // first 15 MPS decisions spend that allowance before it promotes.
    coder_set_context(d, 0, 48, 0);
    d->current = -1;
    d->x = 0;
    d->spent = 0;
    d->logx = d->bound = 8192;
    d->prevByte = d->lastByte = 0;
    return d;
}

// A null decoder is accepted.
void coder_destroy(AdaptiveBitDecoder* d) {
    if (!d) return;
    std::free(d->contexts);
    std::free(d);
}

// misses and allowance are left as they were.
void coder_set_context(AdaptiveBitDecoder* d, int c, int state, int mps) {
    d->contexts[c].state = uint8_t(state);
    d->contexts[c].step = kCoderStates[state].mpsCost;
    d->contexts[c].mps = uint8_t(mps);
}

// x at or past 2^21 (only a corrupt stream gets there): the table's wrapped reading.
__attribute__((noinline)) void AdaptiveBitDecoder::compute_log_wide() {
    // The masks keep both table indexes in range whatever x holds.
    const int k = kTopBitCount[(x >> 12) & 511];
    logx = 1024 * k - kUnitLog[(x >> ((8 - k) & 31)) & 4095];
    bound = logx < 8192 ? logx : 8192;
}

// Each byte takes 8192 units off spent and shifts x up 8 bits, and reading stops once spent is at
// most 8191. Example: spent 9000 reads one byte and ends at 808. After two 0xFF bytes, the next
// byte is added to x unshifted and costs nothing.
void AdaptiveBitDecoder::refill() {
    do {
        if (lastByte == 0xFF && prevByte == 0xFF) {
            // A carry byte: added to the low end, it costs no position.
            int b = byteSource(byteSourceData);
            prevByte = 0xFF;
            x += uint32_t(b);
            lastByte = uint8_t(b);
        }
        prevByte = lastByte;
        int b = byteSource(byteSourceData);
        spent -= 8192;
        lastByte = uint8_t(b);
        x = x * 256u + uint32_t(b);
    } while (spent > 8191);
}

// The allowance is used up without a miss: a more confident state. spent < logx <= 9216
// here, so the new limit stays within 9215 + 21860 and never needs a rebase.
inline int AdaptiveBitDecoder::promote(ContextRecord& r) {
    // Both the allowance and the miss count restart with the new state.
    const int state = coder_promoted_state(r.state, r.misses);
    const CoderStateRow& row = kCoderStates[state];
    r.state = uint8_t(state);
    r.step = row.mpsCost;
    r.misses = 0;
    r.allowance = row.allowance;
    return r.mps;
}

// An out-of-line copy for the inline decode, which keeps the hot path small.
__attribute__((noinline)) int AdaptiveBitDecoder::promote_out(ContextRecord& r) { return promote(r); }

// Eleven misses in a row without the allowance running out. The context is demoted, except in
// state 48, and the decoded result passes through unchanged.
__attribute__((noinline)) int AdaptiveBitDecoder::miss_eleventh(ContextRecord& r, int allow, int result) {
    int state = r.state;
    if (state < 48) {
        int mps = r.mps;
        state = coder_demoted_state(state, allow, mps);
        r.mps = uint8_t(mps);
    }
    r.state = uint8_t(state);
    r.step = kCoderStates[state].mpsCost;
    r.misses = 0;
    r.allowance = kCoderStates[state].allowance;
    return result;
}

// The step took spent past 8191. After the due bytes are read, logx has changed, so the MPS/LPS
// comparison is made again against the new value.
__attribute__((noinline)) int AdaptiveBitDecoder::decode_refilled(ContextRecord& r, int allow) {
    refill();
    compute_log();
    if (spent < logx) {
        if (allow > 0) {
            r.allowance = uint16_t(allow);
            return r.mps;
        }
        return promote(r);
    }
    return miss(r, allow);
}

// What the inline path leaves: spent + step past 8191, so bytes are due, unless logx is
// past 8192 (only a corrupt stream). Only after a miss can a switch find limit past
// 32767; it first reads the bytes passed, which keeps limit within 16 bits.
__attribute__((noinline)) int AdaptiveBitDecoder::decode_slow(ContextRecord& r, int c) {
    // The check is made only on a context switch with bytes due, the one case where an allowance
    // from another context can push the limit past 16 bits.
    if (__builtin_expect(spent + r.allowance > 32767, 0) && c != current && spent > 8191) {
        refill();
        compute_log();
    }
    current = c;
    const int s = spent + r.step;
    const int allow = r.allowance - r.step;  // limit - spent
    spent = s;
    if (s < logx) {
        if (allow > 0) {
            r.allowance = uint16_t(allow);
            return r.mps;
        }
        return promote(r);
    }
    // At or past logx with bytes due: decode_refilled decides after refilling rather than counting
    // a miss against the old logx.
    if (s > 8191) return decode_refilled(r, allow);
    return miss(r, allow);
}

// Must run before the first decision, since coder_create leaves x at 0. If both starting bytes are
// 0xFF, a third byte is read into lastByte only, not into x, with prevByte set to 0xFF.
void coder_start(AdaptiveBitDecoder* d) {
    int a = d->byteSource(d->byteSourceData);
    d->prevByte = d->lastByte = uint8_t(a);
    d->x = uint32_t(a);
    int b = d->byteSource(d->byteSourceData);
    d->x = d->x * 256u + uint32_t(b);
    d->spent = 4097;
    d->lastByte = uint8_t(b);
    d->compute_log();
    if (d->x == 0xFFFF) {
        d->prevByte = 0xFF;
        d->lastByte = uint8_t(d->byteSource(d->byteSourceData));
    }
    d->current = -1;
}

// The current context's allowance is already in its record.
void coder_finish(AdaptiveBitDecoder* d) {
    // Reads any bytes still due, so the next segment starts with spent below 8192.
    d->current = -1;
    if (d->spent > 8191) {
        d->refill();
        d->compute_log();
    }
}

// ---------------------------------------------------------------------------------

const BlockRecord kZeroBlock = {};

// Row and column of each zig-zag position. For example, k = 4 is row 1, column 1.
const uint8_t kZigRow[64] = {0,0,1,2,1,0,0,1,2,3,4,3,2,1,0,0,1,2,3,4,5,6,5,4,3,2,1,0,0,1,2,3,
                             4,5,6,7,7,6,5,4,3,2,1,2,3,4,5,6,7,7,6,5,4,3,4,5,6,7,7,6,5,6,7,7};
const uint8_t kZigCol[64] = {0,1,0,0,1,2,3,2,1,0,0,1,2,3,4,5,4,3,2,1,0,0,1,2,3,4,5,6,7,6,5,4,
                             3,2,1,0,1,2,3,4,5,6,7,7,6,5,4,3,2,3,4,5,6,7,7,6,5,4,5,6,7,7,6,7};
uint8_t kZigIndex[8][8];
ZigInfo kZigInfo[64];
// The 49 interior positions (rows and columns 1..7), then the 64 terminator.
uint8_t kInteriorList[50];
uint8_t kInteriorReach[64];
uint8_t kZeroOffset[9 * 32];
uint8_t kMagnitudeOffset[9 * 32];

void model_tables_init() {
    // kZigIndex[7][7] becomes 63 once the tables are built.
    if (kZigIndex[7][7]) return;
    for (int k = 0; k < 64; ++k) kZigIndex[kZigRow[k]][kZigCol[k]] = uint8_t(k);
    for (int k = 0; k < 64; ++k) {
        const int r = kZigRow[k], c = kZigCol[k];
        ZigInfo& z = kZigInfo[k];
        // 64 indexes q[64] in model_code_block, which is cleared and never written, so positions
        // outside the block add 0.
        z.down = r < 7 ? kZigIndex[r + 1][c] : 64;
        z.right = c < 7 ? kZigIndex[r][c + 1] : 64;
        z.diag = r < 7 && c < 7 ? kZigIndex[r + 1][c + 1] : 64;
        z.nb[0] = z.nb[1] = z.nb[2] = 0;
        z.count = 0;
        if (r == 0 || c == 0) {
            z.kind = r == 0 ? kEdgeRow : kEdgeCol;
            // Row-0 positions are predicted from row 1 of the same column, and column-0 positions
            // from column 1 of the same row. Position 0 falls in the row case.
            z.nb[0] = r == 0 ? kZigIndex[1][c] : kZigIndex[r][1];
            z.count = 1;
        } else {
            z.kind = kInterior;
            const int nr[3] = {r - 1, r, r - 1}, nc[3] = {c, c - 1, c - 1};
            for (int j = 0; j < 3; ++j)
                if (nr[j] || nc[j]) z.nb[z.count++] = kZigIndex[nr[j]][nc[j]];
        }
        // Sign groups: row 0 gives c-1 (0..6), column 0 gives 6+r, row 1 gives 13+c, and column 1
        // gives 19+r. Every other position gets -1 and shares group 0 with no sign source.
        // Example: k = 4 is group 14, so signBase is 7005.
        const int t = r == 0 ? (c == 0 ? -1 : c - 1) : c == 0 ? 6 + r : r == 1 ? 13 + c : c == 1 ? 19 + r : -1;
        z.signBase = uint16_t(6921 + 6 * (t < 0 ? 0 : t));
        z.signFrom = r == 0 || c == 0 || t < 0 ? kSignNone : r == 1 && c == 1 ? kSignBoth : r == 1 ? kSignAbove : kSignLeft;
        if (k == 0) continue;
        // Contexts run back to back. Below 1140 lie the DC contexts (from 1, signs 313..320) and
        // the end-of-block tree (321 + 63 per class). Zero flags take 18 per position up to 2255,
        // magnitudes take 35 per position from 2256, values start at 4461, 5281 and 6101, and
        // signs reach 7082, the last of kJpegContextCount.
        z.zeroBase = uint16_t(1140 + 18 * (k - 1));
        z.magnitudeBase = uint16_t(2256 + 35 * (k - 1));
        if (r == 0) {
            z.valueBase = 4461;
            z.valueClass = uint8_t(c - 1);
        } else if (c == 0) {
            z.valueBase = 5281;
            z.valueClass = uint8_t(r - 1);
        } else {
            z.valueBase = 6101;
            // Example: k = 4 gives class 0, and k = 12 gives bitlen(8) = 4.
            z.valueClass = uint8_t(bitlen(uint32_t(k - 4)));
        }
    }
    int n = 0;
    for (int k = 1; k < 64; ++k) {
        const ZigInfo& z = kZigInfo[k];
        if (z.kind != kInterior) continue;
        kInteriorList[n++] = uint8_t(k);
        int least = k;
        for (int j = 0; j < z.count; ++j) least = z.nb[j] < least ? z.nb[j] : least;
        // Later interior positions overwrite earlier ones, so each entry ends as the last k whose
        // least neighbour is at or below m. Entry 0 stays 0 because k = 4's least neighbour is 1.
        for (int m = least; m < 64; ++m) kInteriorReach[m] = uint8_t(k);
    }
    // Stops the estimate loop even when upto is 63.
    kInteriorList[n] = 64;
    for (int l = 0; l <= 8; ++l)
        for (int gl = 0; gl < 32; ++gl) {
            // Example: l = 3 and gl = 7 give a zero offset of 6*2+5 = 17 (of 18 per position) and
            // a magnitude offset of 7*3+6 = 27 (of 35).
            kZeroOffset[32 * l + gl] = uint8_t(6 * (l < 2 ? l : 2) + (gl < 5 ? gl : 5));
            kMagnitudeOffset[32 * l + gl] = uint8_t(7 * (l < 4 ? l : 4) + (gl < 6 ? gl : 6));
        }
}
