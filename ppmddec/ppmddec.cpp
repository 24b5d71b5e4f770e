// Method 98: the range decoder and symbol decoding of PPMd var.I rev.1 over the shared model;
// failures throw their result code, which the engine turns into its message.
#include "ppmddec/ppmddec.h"
#include <cstring>
#include "common/bxerror.h"
#include "ppmddec/ppmdmodel.h"
#include "ppmddec/ppmdvec.h"
#include "sfxheadw/bxstate.h"
#include "sfxheadw/decio.h"

using namespace bxppmd;

namespace {

constexpr uint32_t kTop = 1u << 24;
constexpr uint32_t kBot = 1u << 15;
// A finished stream needs none of the bytes after its data; a few are allowed for
// encoders that flush less, more means the data was cut short.
constexpr uint32_t kMaxPastEnd = 4;

uint32_t s_range, s_code, s_low;
uint32_t s_past_end;

uint32_t next_byte() {
    uint8_t b;
    if (read_input_byte(&b)) return b;
    if (++s_past_end > kMaxPastEnd) throw 51;
    return 0;
}

inline void rc_normalize() {
    for (;;) {
        if ((s_low ^ (s_low + s_range)) >= kTop) {
            if (s_range >= kBot) return;
            s_range = (0 - s_low) & (kBot - 1);
        }
        s_code = (s_code << 8) | next_byte();
        s_range <<= 8;
        s_low <<= 8;
    }
}

// The count of the next symbol among total; the range is left divided.
inline uint32_t rc_threshold(uint32_t total) {
    s_range /= total;
    // Only damaged data lets a total outgrow the range.
    if (s_range == 0) throw 2;
    return s_code / s_range;
}

inline void rc_decode(uint32_t start, uint32_t size) {
    start *= s_range;
    s_low += start;
    s_code -= start;
    s_range *= size;
    rc_normalize();
}

void rc_init() {
    s_low = 0;
    s_range = 0xFFFFFFFFu;
    s_code = 0;
    s_past_end = 0;
    for (int i = 0; i < 4; i++) s_code = (s_code << 8) | next_byte();
}

// The next symbol, or -1 for the end mark. Inlined into its one caller: the
// register saves and the mask's frame then come once per entry, not per symbol.
[[gnu::always_inline]] inline int decode_symbol() {
    Model& p = g_model;
    int8_t mask[256];
    Context* mc = p.min_context;
    if (mc->num_stats != 0) {
        State* s = stats_of(mc);
        uint32_t count = rc_threshold(mc->summ_freq);
        uint32_t hi = s->freq;
        if (count < hi) {
            prefetch_successor(s);
            rc_decode(0, hi);
            p.found_state = s;
            uint8_t symbol = s->symbol;
            update1_0();
            return symbol;
        }
        p.prev_success = 0;
        unsigned i = mc->num_stats;
        do {
            if ((hi += (++s)->freq) > count) {
                prefetch_successor(s);
                rc_decode(hi - s->freq, s->freq);
                p.found_state = s;
                uint8_t symbol = s->symbol;
                update1();
                return symbol;
            }
        } while (--i);
        // An escape: the suffix is read next.
        __builtin_prefetch(suffix_of(mc));
        rc_decode(hi, mc->summ_freq - hi);
        std::memset(mask, 0xFF, sizeof mask);
        mask[s->symbol] = 0;
        i = mc->num_stats;
        do mask[(--s)->symbol] = 0;
        while (--i);
    } else {
        uint16_t* prob = bin_summ();
        // code / (range >> 14) < prob, without the division.
        uint32_t bound = (s_range >> kTotBits) * *prob;
        if (s_code < bound) {
            prefetch_successor(one_state(mc));
            s_range = bound;
            rc_normalize();
            *prob = uint16_t(*prob + (1u << kIntBits) - bin_mean(*prob));
            State* s = one_state(mc);
            p.found_state = s;
            uint8_t symbol = s->symbol;
            update_bin();
            return symbol;
        }
        __builtin_prefetch(suffix_of(mc));
        s_low += bound;
        s_code -= bound;
        s_range = (s_range >> kTotBits) * (kBinScale - *prob);
        rc_normalize();
        *prob = uint16_t(*prob - bin_mean(*prob));
        p.init_esc = kExpEscape[*prob >> 10];
        std::memset(mask, 0xFF, sizeof mask);
        mask[one_state(mc)->symbol] = 0;
        p.prev_success = 0;
    }

    for (;;) {
        unsigned num_masked = p.min_context->num_stats;
        do {
            p.order_fall++;
            if (!p.min_context->suffix) return -1;
            p.min_context = suffix_of(p.min_context);
        } while (p.min_context->num_stats == num_masked);
        mc = p.min_context;
        // A suffix has every symbol of the contexts above it; damaged data may break that.
        if (mc->num_stats < num_masked) throw 2;
        unsigned num = mc->num_stats - num_masked;
        State* stats = stats_of(mc);
        State* end = stats + mc->num_stats + 1;
        uint32_t hi = 0;
        unsigned n = 0;
        // Large contexts, the root above all, are summed on the vector unit, in parts
        // the search below can step over.
        uint16_t parts[64];
        bool in_parts = mc->num_stats + 1u >= kVectorStates && masked_sums(stats, mc->num_stats + 1u, mask, parts, &hi, &n);
        if (!in_parts) {
            // Masks are 0 or -1, so the sums need no branch on them; two states a
            // step, as a suffix has at least two.
            State* q = stats;
            if ((mc->num_stats & 1) == 0) {
                int m = mask[q->symbol];
                hi = q->freq & m;
                n = unsigned(-m);
                q++;
            }
            do {
                int m0 = mask[q[0].symbol], m1 = mask[q[1].symbol];
                hi += (q[0].freq & m0) + (q[1].freq & m1);
                n -= unsigned(m0 + m1);
                q += 2;
            } while (q != end);
        }
        if (n < num) throw 2;
        if (n != num) {
            // Only the first num unmasked symbols take part.
            in_parts = false;
            hi = 0;
            unsigned k = 0;
            for (end = stats; k != num; end++) {
                int m = mask[end->symbol];
                hi += end->freq & m;
                k -= m;
            }
        }
        uint32_t freq_sum;
        See* see = make_esc_freq(num_masked, &freq_sum);
        freq_sum += hi;
        uint32_t count = rc_threshold(freq_sum);
        if (count < hi) {
            State* s = stats;
            int32_t left = int32_t(count);
            if (in_parts)
                for (const uint16_t* part = parts; left >= *part; part++) {
                    left -= *part;
                    s += 4;
                }
            // count < hi: the walk ends on a state of this context.
            for (;; s += 2) {
                if ((left -= s[0].freq & mask[s[0].symbol]) < 0) break;
                if ((left -= s[1].freq & mask[s[1].symbol]) < 0) {
                    s++;
                    break;
                }
            }
            prefetch_successor(s);
            rc_decode(count - uint32_t(left + s->freq), s->freq);
            see_update(see);
            p.found_state = s;
            uint8_t symbol = s->symbol;
            update2();
            return symbol;
        }
        __builtin_prefetch(suffix_of(mc));
        rc_decode(hi, freq_sum - hi);
        see->summ = uint16_t(see->summ + freq_sum);
        for (State* s = stats; s != end; s++) mask[s->symbol] = 0;
    }
}

// Releases the model memory when the entry fails; after a good one the block stays
// for the next entry of the same model size, until ppmd_release_model.
struct ModelMemory {
    bool keep = false;
    ~ModelMemory() {
        if (!keep) model_free();
    }
};

}  // namespace

void ppmd_decode_entry() {
    ModelMemory memory;
    uint8_t lo, hi;
    if (!read_input_byte(&lo) || !read_input_byte(&hi)) throw 51;
    unsigned word = lo | unsigned(hi) << 8;
    unsigned order = (word & 0x0F) + 1;
    uint32_t megabytes = ((word >> 4) & 0xFF) + 1;
    unsigned restore = word >> 12;
    if (order < 2 || restore > kFreeze) throw 50;
    uint64_t bytes = uint64_t(megabytes) << 20;
    if (bytes + kAlignOffset + kBlockSlack > kMaxAllocation) throw 4;

    if (!model_alloc(uint32_t(bytes))) throw 4;
    rc_init();
    model_init(order, restore);

    // Output goes through the window in 1 MiB pieces and stops one byte past the
    // recorded size: enough for the size check to see the overrun.
    uint8_t* window = g_state.window;
    uint64_t left = g_entry.uncomp_size + 1;
    uint8_t* out = window;
    uint8_t* stop = window + (left < kWindowSize ? uint32_t(left) : kWindowSize);
    for (;;) {
        int symbol = decode_symbol();
        if (symbol < 0) break;
        *out++ = uint8_t(symbol);
        if (out != stop) continue;
        uint32_t count = uint32_t(out - window);
        left -= count;
        if (left == 0) break;
        if (write_output_block(window, count) != 0) throw 50;
        out = window;
        stop = window + (left < kWindowSize ? uint32_t(left) : kWindowSize);
    }
    if (out != window && write_output_block(window, uint32_t(out - window)) != 0) throw 50;
    memory.keep = true;
}

void ppmd_release_model() { model_free(); }

// The decoder reports failure by throwing its code; the engine turns it into IDS_PPMD_ERROR.
int ppmd_decode_current() {
    ppmd_decode_entry();
    return 0;
}
