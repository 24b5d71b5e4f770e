// The PPMd var.I rev.1 model and its sub-allocator, shared by the decoder and the
// encoder. All links inside the model are 32-bit offsets into one block.
#pragma once
#include <cstdint>

namespace bxppmd {

constexpr unsigned kMaxOrder = 64;
constexpr unsigned kUnitSize = 12;
constexpr unsigned kNumIndexes = 38;
constexpr unsigned kMaxFreq = 124;
constexpr unsigned kIntBits = 7;
constexpr unsigned kPeriodBits = 7;
constexpr unsigned kTotBits = kIntBits + kPeriodBits;
constexpr unsigned kBinScale = 1u << kTotBits;
enum : unsigned { kRestart = 0, kCutOff = 1, kFreeze = 2 };

struct State {
    uint8_t symbol;
    uint8_t freq;
    uint16_t successor_lo;  // two halves keep the record at 6 bytes
    uint16_t successor_hi;
};

struct Context {
    uint8_t num_stats;  // symbols - 1
    uint8_t flags;      // 0x04 rescaled, 0x08 a symbol >= 0x40, 0x10 previous symbol >= 0x40
    uint16_t summ_freq;
    uint32_t stats;
    uint32_t suffix;
};

struct See {
    uint16_t summ;
    uint8_t shift;
    uint8_t count;
};

struct Model {
    Context* min_context;
    Context* max_context;
    State* found_state;
    unsigned order_fall, init_esc, prev_success, max_order, restore_method;
    int32_t run_length, init_rl;
    uint32_t size;
    uint32_t glue_count;
    uint32_t restorations;  // times memory ran out since model_init
    uint8_t* base;
    uint8_t* lo_unit;
    uint8_t* hi_unit;
    uint8_t* text;
    uint8_t* units_start;
    uint32_t free_list[kNumIndexes];
    uint32_t stamps[kNumIndexes];
    uint8_t indx2units[kNumIndexes];
    uint8_t units2indx[128];
    uint8_t ns2indx[260];
    uint8_t ns2bsindx[256];
    See dummy_see;
    See see[24][32];
    uint16_t bin_summ[25][64];
};

// The packer models one file per thread; a stub has one thread, and a plain global.
// The native tools are all built for threads; bxpack.exe's copy of the model says so.
#if !defined(_WIN32) && !defined(BX_PPMD_THREADS)
#define BX_PPMD_THREADS
#endif
#ifdef BX_PPMD_THREADS
extern __thread Model g_model;
#else
extern Model g_model;
#endif

// Offset of the text area from the block's start; offset 0 stays a readable null context.
constexpr uint32_t kAlignOffset = kUnitSize;
// Bytes after the model that readers of whole vectors may touch and ignore.
constexpr uint32_t kBlockSlack = 96;

// One block of size bytes (plus the offset); false when the system has none. A block
// of that size already held is kept, contents and all.
bool model_alloc(uint32_t size);
void model_free();
void model_init(unsigned max_order, unsigned restore_method);

inline Context* ctx_at(uint32_t ref) { return reinterpret_cast<Context*>(g_model.base + ref); }
inline State* stats_of(const Context* c) { return reinterpret_cast<State*>(g_model.base + c->stats); }
inline State* one_state(Context* c) { return reinterpret_cast<State*>(&c->summ_freq); }
inline Context* suffix_of(const Context* c) { return ctx_at(c->suffix); }

// Probability of the binary context's one symbol, by the variant's indexes.
inline uint16_t* bin_summ() {
    Model& p = g_model;
    Context* c = p.min_context;
    return &p.bin_summ[p.ns2indx[one_state(c)->freq - 1]]
                      [p.ns2bsindx[suffix_of(c)->num_stats] + p.prev_success + c->flags + ((p.run_length >> 26) & 0x20)];
}
inline unsigned bin_mean(unsigned prob) { return (prob + (1u << (kPeriodBits - 2))) >> kPeriodBits; }
extern const uint8_t kExpEscape[16];

// Escape estimate of a context entered with masked symbols; the See record to update.
inline See* make_esc_freq(unsigned num_masked, uint32_t* esc_freq) {
    Model& p = g_model;
    Context* mc = p.min_context;
    unsigned ns = mc->num_stats;
    if (ns == 0xFF) {
        *esc_freq = 1;
        return &p.dummy_see;
    }
    See* see = p.see[unsigned(p.ns2indx[ns + 2]) - 3] + (mc->summ_freq > 11 * (ns + 1)) +
               2 * (2 * ns < unsigned(suffix_of(mc)->num_stats) + num_masked) + mc->flags;
    unsigned r = see->summ >> see->shift;
    see->summ = uint16_t(see->summ - r);
    *esc_freq = r + (r == 0);
    return see;
}
inline void see_update(See* s) {
    if (s->shift < kPeriodBits && --s->count == 0) {
        s->summ = uint16_t(s->summ * 2);
        s->count = uint8_t(3 << s->shift++);
    }
}

void update_model();
void rescale();

// The context a state leads to is mostly far from the one just used: its load
// starts while the coder and the counts are brought up to date.
inline void prefetch_successor(const State* s) {
    __builtin_prefetch(g_model.base + (uint32_t(s->successor_lo) | uint32_t(s->successor_hi) << 16));
}

inline void next_context() {
    Model& p = g_model;
    Context* c = ctx_at(uint32_t(p.found_state->successor_lo) | uint32_t(p.found_state->successor_hi) << 16);
    if (p.order_fall == 0 && reinterpret_cast<uint8_t*>(c) > p.text) {
        p.min_context = p.max_context = c;
    } else {
        update_model();
        p.min_context = p.max_context;
    }
}

// Model updates after a symbol: first of a context, later one of a context,
// one found after escapes, the one symbol of a binary context. Inline: they run per symbol.
inline void update1_0() {
    Model& p = g_model;
    State* s = p.found_state;
    Context* mc = p.min_context;
    p.prev_success = (2u * s->freq >= mc->summ_freq);
    p.run_length += int32_t(p.prev_success);
    mc->summ_freq = uint16_t(mc->summ_freq + 4);
    if ((s->freq = uint8_t(s->freq + 4)) > kMaxFreq) rescale();
    next_context();
}

inline void update1() {
    Model& p = g_model;
    State* s = p.found_state;
    s->freq = uint8_t(s->freq + 4);
    p.min_context->summ_freq = uint16_t(p.min_context->summ_freq + 4);
    if (s[0].freq > s[-1].freq) {
        State t = s[0];
        s[0] = s[-1];
        s[-1] = t;
        p.found_state = --s;
        if (s->freq > kMaxFreq) rescale();
    }
    next_context();
}

inline void update2() {
    Model& p = g_model;
    p.min_context->summ_freq = uint16_t(p.min_context->summ_freq + 4);
    if ((p.found_state->freq = uint8_t(p.found_state->freq + 4)) > kMaxFreq) rescale();
    p.run_length = p.init_rl;
    update_model();
    p.min_context = p.max_context;
}

inline void update_bin() {
    Model& p = g_model;
    State* s = p.found_state;
    s->freq = uint8_t(s->freq + (s->freq < 196));
    p.prev_success = 1;
    p.run_length++;
    next_context();
}

}  // namespace bxppmd
