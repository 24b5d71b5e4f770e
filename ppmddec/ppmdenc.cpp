// The mirror image of the decoder's symbol decoding, with the variant's carry-less range
// encoder: what it writes, 7-Zip writes for the same settings.
#include "ppmddec/ppmdenc.h"
#include <cstring>
#include "ppmddec/ppmdmodel.h"

using namespace bxppmd;

namespace {

// Bytes are written from the top of low and never revised, so low must never carry into a byte
// already written; normalize keeps that true, step for step as the decoder's rc_normalize does.
struct RangeEncoder {
    std::vector<uint8_t>& out;
    uint32_t low = 0, range = 0xFFFFFFFFu;

    void normalize() {
        for (;;) {
            if ((low ^ (low + range)) >= (1u << 24)) {
                if (range >= (1u << 15)) return;
                // When low and low + range differ in the top byte and range has fallen under 2^15,
                // range is cut to reach the next 2^15 boundary: low 0x12FFFC00 gives range 0x400,
                // so the interval ends at 0x13000000 and every value in it has top byte 0x12.
                range = (0 - low) & ((1u << 15) - 1);
            }
            out.push_back(uint8_t(low >> 24));
            range <<= 8;
            low <<= 8;
        }
    }
    // Range is divided by total before it is multiplied, exactly as the decoder's rc_threshold and
    // rc_decode do, so both sides round the same way.
    void code(uint32_t start, uint32_t size, uint32_t total) {
        range /= total;
        low += start * range;
        range *= size;
        normalize();
    }
    // All four bytes of low go out, matching the four bytes rc_init reads first, so the decoder's
    // code lands inside the final interval.
    void flush() {
        for (int i = 0; i < 4; ++i) {
            out.push_back(uint8_t(low >> 24));
            low <<= 8;
        }
    }
};

// A symbol, or -1 for the end mark (an escape past the root).
void encode_symbol(RangeEncoder& rc, int sym) {
    Model& p = g_model;
    uint8_t mask[256];
    Context* mc = p.min_context;
    if (mc->num_stats != 0) {
        State* s = stats_of(mc);
        if (s->symbol == sym) {
            rc.code(0, s->freq, mc->summ_freq);
            p.found_state = s;
            update1_0();
            return;
        }
        p.prev_success = 0;
        uint32_t sum = s->freq;
        for (unsigned i = mc->num_stats; i--;) {
            if ((++s)->symbol == sym) {
                rc.code(sum, s->freq, mc->summ_freq);
                p.found_state = s;
                update1();
                return;
            }
            sum += s->freq;
        }
        // An escape takes whatever summ_freq leaves after the states; every state of this context,
        // s included, is then masked for the suffixes.
        rc.code(sum, mc->summ_freq - sum, mc->summ_freq);
        std::memset(mask, 0xFF, sizeof mask);
        for (State* t = stats_of(mc); t <= s; ++t) mask[t->symbol] = 0;
    } else {
        uint16_t* prob = bin_summ();
        State* s = one_state(mc);
        // A binary context splits the range in fixed scale units, as the decoder's bound does,
        // rather than dividing through code().
        rc.range >>= kTotBits;
        if (s->symbol == sym) {
            rc.range *= *prob;
            rc.normalize();
            *prob = uint16_t(*prob + (1u << kIntBits) - bin_mean(*prob));
            p.found_state = s;
            update_bin();
            return;
        }
        rc.low += *prob * rc.range;
        rc.range *= kBinScale - *prob;
        rc.normalize();
        *prob = uint16_t(*prob - bin_mean(*prob));
        p.init_esc = kExpEscape[*prob >> 10];
        std::memset(mask, 0xFF, sizeof mask);
        mask[s->symbol] = 0;
        p.prev_success = 0;
    }
    // A suffix with as many states as were masked holds only masked symbols, so it is passed over,
    // as in the decoder.
    for (;;) {
        unsigned num_masked = p.min_context->num_stats;
        do {
            p.order_fall++;
            // The value -1 matches no state, so it escapes through every context and out of the
            // root, which makes that last escape the end mark.
            if (!p.min_context->suffix) return;
            p.min_context = suffix_of(p.min_context);
        } while (p.min_context->num_stats == num_masked);
        mc = p.min_context;
        uint32_t esc;
        See* see = make_esc_freq(num_masked, &esc);
        State* s = stats_of(mc);
        uint32_t sum = 0, low = 0;
        State* found = nullptr;
        // Only unmasked states count: sum becomes their total, and low the sum of the unmasked
        // states before the symbol.
        for (unsigned i = 0; i <= mc->num_stats; ++i, ++s) {
            if (!mask[s->symbol]) continue;
            if (s->symbol == sym) {
                found = s;
                low = sum;
            }
            sum += s->freq;
        }
        if (found) {
            rc.code(low, found->freq, sum + esc);
            see_update(see);
            p.found_state = found;
            update2();
            return;
        }
        rc.code(sum, esc, sum + esc);
        // The SEE context learns from the escape just as the decoder's own escape branch does.
        see->summ = uint16_t(see->summ + sum + esc);
        s = stats_of(mc);
        for (unsigned i = 0; i <= mc->num_stats; ++i, ++s) mask[s->symbol] = 0;
    }
}

}  // namespace

bool ppmd_encode(const uint8_t* data, size_t size, unsigned order, unsigned megabytes, unsigned restore,
                 std::vector<uint8_t>& out) {
    out.clear();
    // Parameter word: order - 1 in bits 0 to 3, megabytes - 1 in bits 4 to 11, restore from bit
    // 12; order 6 with 16 MiB and method 0 gives 0x00F5, which goes out low byte first.
    uint16_t word = uint16_t((order - 1) | (megabytes - 1) << 4 | restore << 12);
    out.push_back(uint8_t(word));
    out.push_back(uint8_t(word >> 8));
    // On failure the output holds just the two parameter bytes.
    if (!model_alloc(uint32_t(megabytes) << 20)) return false;
    model_init(order, restore);
    RangeEncoder rc{out};
    for (size_t i = 0; i < size; ++i) encode_symbol(rc, data[i]);
    encode_symbol(rc, -1);
    rc.flush();
    return true;
}

void ppmd_encoder_release() { model_free(); }
