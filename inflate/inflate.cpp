// Deflate (RFC 1951) and Deflate64 decoder. Bytes come from read_input_byte,
// decoded bytes collect in the 1 MiB window and leave through flush_window.
#include "inflate/inflate.h"

#include <cstdlib>
#include <cstring>

#include "common/bxerror.h"
#include "sfxheadw/bxstate.h"
#include "sfxheadw/decio.h"
#include "resources/bxstring_ids.h"

namespace {

enum : uint8_t {
    KIND_END = 17,
    KIND_LITERAL = 18,  // also the base of sub-table links: kind - 18 index bits
    KIND_INVALID = 99,
};

struct BxCode {
    uint8_t kind;
    uint8_t bits;
    uint16_t value;
};

// The first level and all sub-tables of one code share one allocation, so
// they are released together.
struct BxHuffTable {
    BxCode* codes = nullptr;
    uint32_t width = 0;

    BxHuffTable() = default;
    BxHuffTable(const BxHuffTable&) = delete;
    BxHuffTable& operator=(const BxHuffTable&) = delete;
    ~BxHuffTable() { release(); }
    void release() {
        std::free(codes);
        codes = nullptr;
        width = 0;
    }
};

const uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Length codes 257..287; 286 and 287 are unassigned (kind 99).
const uint16_t kLengthBase[2][31] = {
    {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
     35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0, 0},
    {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
     35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3, 0, 0},
};
const uint8_t kLengthExtra[2][31] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
     3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, KIND_INVALID, KIND_INVALID},
    {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
     3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16, KIND_INVALID, KIND_INVALID},
};
// Codes 30 and 31 are Deflate64's, accepted in both modes.
const uint16_t kDistBase[32] = {
    1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
const uint8_t kDistExtra[32] = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

constexpr unsigned kMaxCodeBits = 15;

// A machine word of bit buffer: 64 bits natively, 32 in the stub. Bits above
// the count are either zero or the very next input bits, so OR-ing a byte in
// again at its place is harmless.
using bx_bits_t = size_t;
constexpr int kBufBits = int(sizeof(bx_bits_t) * 8);

struct BxBits {
    bx_bits_t buf;
    int cnt;
};

// Stream state. The bit count goes negative only when a code took bits the
// input never delivered; nothing decoded from such bits is kept.
uint32_t s_pos;
bx_bits_t s_bitbuf;
int s_bitcnt;
int s_deflate64;

BxHuffTable s_fixed_lit;
BxHuffTable s_fixed_dist;
int s_fixed_mode = -1;

[[noreturn]] void out_of_memory() {
    fail_with_message(CBxString::load(IDS_NO_MEMORY));
}

// Byte by byte through read_input_byte; stops for good once the input is used up.
__attribute__((noinline)) BxBits refill_slow(bx_bits_t buf, int cnt) {
    if (cnt < 0 || input_exhausted()) return {buf, cnt};
    while (cnt <= kBufBits - 8) {
        uint8_t byte;
        if (!read_input_byte(&byte)) break;
        buf |= bx_bits_t(byte) << cnt;
        cnt += 8;
    }
    return {buf, cnt};
}

// Tops the buffer up to at least kBufBits - 8 bits while input lasts. The fast
// path takes a whole word from the input buffer; it does what that many
// read_input_byte calls would.
inline void refill(bx_bits_t& buf, int& cnt) {
    const BxInputSpan in = input_buffered();
    if (in.size >= sizeof(bx_bits_t)) {
        bx_bits_t word;
        std::memcpy(&word, in.data, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        word = sizeof word == 8 ? bx_bits_t(__builtin_bswap64(word)) : bx_bits_t(__builtin_bswap32(uint32_t(word)));
#endif
        buf |= word << cnt;
        input_consume(uint32_t(kBufBits - 1 - cnt) >> 3);
        cnt |= kBufBits - 8;
        return;
    }
    const BxBits b = refill_slow(buf, cnt);
    buf = b.buf;
    cnt = b.cnt;
}

// n <= 16. Callers test s_bitcnt < 0 before trusting the value.
uint32_t get_bits(unsigned n) {
    if (s_bitcnt < int(n)) refill(s_bitbuf, s_bitcnt);
    const uint32_t v = uint32_t(s_bitbuf & ((bx_bits_t(1) << n) - 1));
    s_bitbuf >>= n;
    s_bitcnt -= int(n);
    return v;
}

int ran_out() {
    flush_window(s_pos);
    return 1;
}

uint32_t reverse_bits(uint32_t v, unsigned n) {
    uint32_t r = 0;
    while (n--) {
        r = (r << 1) | (v & 1);
        v >>= 1;
    }
    return r;
}

struct BxCanon {
    uint16_t code;    // canonical code, first bit sent is the most significant
    uint8_t len;
    uint16_t symbol;
};

struct BxBuildInfo {
    const BxCanon* syms;
    uint32_t plain;
    const uint16_t* base;
    const uint8_t* extra;
    uint32_t root;
};

// Places the codes [first, last), which share their first `done` bits, into the
// table at `at` indexed by the next `width` bits. Codes in canonical order that
// share a longer prefix are contiguous, so each sub-table takes one run. With
// out == nullptr only *next (the table size so far) moves.
void place(const BxBuildInfo& info, uint32_t first, uint32_t last, unsigned done, unsigned width,
           BxCode* out, uint32_t at, uint32_t* next) {
    const uint32_t wmask = (1u << width) - 1;
    uint32_t i = first;
    while (i < last) {
        const BxCanon& c = info.syms[i];
        const unsigned rem = c.len - done;
        if (rem <= width) {
            if (out) {
                BxCode e;
                e.bits = uint8_t(rem);
                if (c.symbol < info.plain) {
                    e.kind = c.symbol == 256 ? KIND_END : KIND_LITERAL;
                    e.value = c.symbol;
                } else {
                    e.kind = info.extra[c.symbol - info.plain];
                    e.value = info.base[c.symbol - info.plain];
                }
                for (uint32_t idx = reverse_bits(c.code & ((1u << rem) - 1), rem); idx <= wmask; idx += 1u << rem)
                    out[at + idx] = e;
            }
            ++i;
            continue;
        }
        const uint32_t chunk = (c.code >> (rem - width)) & wmask;
        uint32_t j = i + 1;
        while (j < last) {
            const BxCanon& d = info.syms[j];
            const unsigned drem = d.len - done;
            if (drem <= width || ((d.code >> (drem - width)) & wmask) != chunk) break;
            ++j;
        }
        // Canonical order puts the longest code of the run last.
        unsigned sub = info.syms[j - 1].len - done - width;
        if (sub > info.root) sub = info.root;
        const uint32_t sub_at = *next;
        *next += 1u << sub;
        if (out) {
            const BxCode none = {KIND_INVALID, uint8_t(sub), 0};
            for (uint32_t k = 0; k < (1u << sub); ++k) out[sub_at + k] = none;
            out[at + reverse_bits(chunk, width)] = {uint8_t(KIND_LITERAL + sub), uint8_t(width), uint16_t(sub_at)};
        }
        place(info, i, j, done + width, sub, out, sub_at, next);
        i = j;
    }
}

// Builds the decode tables of one code. 0: complete (or a single 1-bit code,
// or no code at all, width 0); 1: incomplete; 2: over-subscribed (no table).
int build_table(const uint8_t* lengths, uint32_t n, uint32_t plain, const uint16_t* base,
                const uint8_t* extra, uint32_t width, BxHuffTable* table) {
    table->release();
    uint32_t count[kMaxCodeBits + 1] = {};
    for (uint32_t i = 0; i < n; ++i) ++count[lengths[i]];
    count[0] = 0;
    unsigned shortest = 1, longest = kMaxCodeBits;
    while (shortest <= kMaxCodeBits && count[shortest] == 0) ++shortest;
    if (shortest > kMaxCodeBits) return 0;
    while (count[longest] == 0) --longest;
    if (width < shortest) width = shortest;
    if (width > longest) width = longest;

    int left = 1;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
        left <<= 1;
        left -= int(count[len]);
        if (left < 0) return 2;
    }

    uint32_t next_code[kMaxCodeBits + 1];
    uint32_t offset[kMaxCodeBits + 2];
    uint32_t code = 0;
    offset[1] = 0;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
        code = (code + count[len - 1]) << 1;
        next_code[len] = code;
        offset[len + 1] = offset[len] + count[len];
    }
    const uint32_t used = offset[kMaxCodeBits + 1];
    BxCanon syms[288];
    for (uint32_t s = 0; s < n; ++s) {
        const unsigned len = lengths[s];
        if (len) syms[offset[len]++] = {uint16_t(next_code[len]++), uint8_t(len), uint16_t(s)};
    }

    const BxBuildInfo info = {syms, plain, base, extra, width};
    uint32_t size = 1u << width;
    place(info, 0, used, 0, width, nullptr, 0, &size);
    table->codes = static_cast<BxCode*>(std::malloc(size * sizeof(BxCode)));
    if (!table->codes) out_of_memory();
    table->width = width;
    const BxCode none = {KIND_INVALID, uint8_t(width), 0};
    for (uint32_t k = 0; k < (1u << width); ++k) table->codes[k] = none;
    uint32_t next = 1u << width;
    place(info, 0, used, 0, width, table->codes, 0, &next);
    return (left > 0 && longest > 1) ? 1 : 0;
}

// Follows sub-table links; false at an unassigned pattern (e is that entry).
inline bool follow_links(const BxCode* codes, BxCode& e, bx_bits_t& buf, int& cnt) {
    while (e.kind > KIND_LITERAL) {
        if (e.kind == KIND_INVALID) return false;
        buf >>= e.bits;
        cnt -= e.bits;
        e = codes[e.value + (buf & ((bx_bits_t(1) << (e.kind - KIND_LITERAL)) - 1))];
    }
    return true;
}

// Forward copy with the repeat semantics of an overlapping match.
inline void copy_match(uint8_t* to, const uint8_t* from, uint32_t len, uint32_t dist) {
    if (dist >= 8) {
        if (dist >= len && len > 32) {
            std::memcpy(to, from, len);
            return;
        }
        while (len >= 8) {
            std::memcpy(to, from, 8);
            to += 8;
            from += 8;
            len -= 8;
        }
        while (len--) *to++ = *from++;
    } else if (dist == 1) {
        std::memset(to, *from, len);
    } else {
        while (len--) *to++ = *from++;
    }
}

// A match whose source or destination reaches the end of the window: copied in
// pieces that pass neither end, flushing a full window. Returns the new position.
__attribute__((noinline)) uint32_t copy_wrapping(uint32_t pos, uint32_t len, uint32_t dist) {
    uint8_t* const win = g_state.window;
    uint32_t src = (pos - dist) & (kWindowSize - 1);
    while (len > 0) {
        uint32_t piece = len;
        if (piece > kWindowSize - pos) piece = kWindowSize - pos;
        if (piece > kWindowSize - src) piece = kWindowSize - src;
        // A source ahead of the destination is a wrapped one, a whole window
        // minus dist away, so it never overlaps the piece.
        copy_match(win + pos, win + src, piece, dist);
        pos += piece;
        src += piece;
        len -= piece;
        if (src == kWindowSize) src = 0;
        if (pos == kWindowSize) {
            flush_window(kWindowSize);
            pos = 0;
        }
    }
    return pos;
}

// Decodes symbols up to the end-of-block code: 0 there, 1 for an unassigned
// code or when a symbol needs bits past the end of the input (the window is
// flushed first in that case).
int decode_symbols(const BxHuffTable& lit, const BxHuffTable& dist) {
    bx_bits_t buf = s_bitbuf;
    int cnt = s_bitcnt;
    uint32_t pos = s_pos;
    uint8_t* const win = g_state.window;
    const BxCode* const lcodes = lit.codes;
    const bx_bits_t lmask = (bx_bits_t(1) << lit.width) - 1;
    const BxCode* const dcodes = dist.codes;
    const bx_bits_t dmask = (bx_bits_t(1) << dist.width) - 1;
    BxCode e;

    for (;;) {
        if (cnt < int(kMaxCodeBits)) refill(buf, cnt);
        e = lcodes[buf & lmask];
        if (e.kind > KIND_LITERAL && !follow_links(lcodes, e, buf, cnt)) goto bad_code;
        buf >>= e.bits;
        cnt -= e.bits;
        if (e.kind == KIND_LITERAL) {
            if (cnt < 0) goto input_ended;
            win[pos++] = uint8_t(e.value);
            if (pos == kWindowSize) {
                flush_window(kWindowSize);
                pos = 0;
            }
            continue;
        }
        if (e.kind == KIND_END) {
            if (cnt < 0) goto input_ended;
            s_bitbuf = buf;
            s_bitcnt = cnt;
            s_pos = pos;
            return 0;
        }

        if (cnt < e.kind) refill(buf, cnt);
        uint32_t len = e.value + uint32_t(buf & ((bx_bits_t(1) << e.kind) - 1));
        buf >>= e.kind;
        cnt -= e.kind;

        if (cnt < int(kMaxCodeBits)) refill(buf, cnt);
        e = dcodes[buf & dmask];
        if (e.kind > KIND_LITERAL && !follow_links(dcodes, e, buf, cnt)) goto bad_code;
        buf >>= e.bits;
        cnt -= e.bits;
        if (cnt < e.kind) refill(buf, cnt);
        const uint32_t d = e.value + uint32_t(buf & ((bx_bits_t(1) << e.kind) - 1));
        buf >>= e.kind;
        cnt -= e.kind;
        if (cnt < 0) goto input_ended;

        // Distances are not checked against the output so far: one reaching
        // back before the stream copies whatever the window holds there.
        if (d <= pos && len <= kWindowSize - pos) {
            copy_match(win + pos, win + pos - d, len, d);
            pos += len;
            if (pos == kWindowSize) {
                flush_window(kWindowSize);
                pos = 0;
            }
        } else {
            pos = copy_wrapping(pos, len, d);
        }
    }

bad_code:
    s_bitbuf = buf;
    s_bitcnt = cnt;
    s_pos = pos;
    // An unassigned pattern read partly from beyond the input is the input running out.
    return cnt < e.bits ? ran_out() : 1;

input_ended:
    s_bitbuf = buf;
    s_bitcnt = cnt;
    s_pos = pos;
    return ran_out();
}

int stored_block() {
    const unsigned skip = unsigned(s_bitcnt) & 7;
    s_bitbuf >>= skip;
    s_bitcnt -= int(skip);
    const uint32_t len_field = get_bits(16);
    const uint32_t nlen = get_bits(16);
    if (s_bitcnt < 0) return ran_out();
    if (nlen != (~len_field & 0xFFFF)) return 1;

    uint8_t* const win = g_state.window;
    uint32_t pos = s_pos;
    uint32_t len = len_field;
    // The bit count is a whole number of bytes here.
    while (len > 0 && s_bitcnt >= 8) {
        win[pos++] = uint8_t(s_bitbuf);
        s_bitbuf >>= 8;
        s_bitcnt -= 8;
        --len;
        if (pos == kWindowSize) {
            flush_window(kWindowSize);
            pos = 0;
        }
    }
    if (s_bitcnt == 0) s_bitbuf = 0;  // look-ahead bits would no longer match the input position
    while (len > 0) {
        const BxInputSpan in = input_span();
        if (in.size == 0) {
            s_pos = pos;
            return ran_out();
        }
        uint32_t n = len;
        if (n > in.size) n = in.size;
        if (n > kWindowSize - pos) n = kWindowSize - pos;
        std::memcpy(win + pos, in.data, n);
        input_consume(n);
        pos += n;
        len -= n;
        if (pos == kWindowSize) {
            flush_window(kWindowSize);
            pos = 0;
        }
    }
    s_pos = pos;
    return 0;
}

int fixed_block() {
    if (s_fixed_mode != s_deflate64 || !s_fixed_lit.codes || !s_fixed_dist.codes) {
        s_fixed_lit.release();
        s_fixed_dist.release();
        s_fixed_mode = -1;
        uint8_t lengths[288];
        std::memset(lengths, 8, 144);
        std::memset(lengths + 144, 9, 112);
        std::memset(lengths + 256, 7, 24);
        std::memset(lengths + 280, 8, 8);
        int status = build_table(lengths, 288, 257, kLengthBase[s_deflate64], kLengthExtra[s_deflate64], 7,
                                 &s_fixed_lit);
        if (status != 0) {
            s_fixed_lit.release();
            return status;
        }
        std::memset(lengths, 5, 32);
        status = build_table(lengths, 32, 0, kDistBase, kDistExtra, 5, &s_fixed_dist);
        if (status > 1) {
            s_fixed_lit.release();
            return status;
        }
        s_fixed_mode = s_deflate64;
    }
    return decode_symbols(s_fixed_lit, s_fixed_dist);
}

int dynamic_block() {
    const uint32_t nlit = 257 + get_bits(5);
    const uint32_t ndist = 1 + get_bits(5);
    const uint32_t ncode = 4 + get_bits(4);
    uint8_t lengths[288 + 32];
    uint8_t cl_lengths[19] = {};
    for (uint32_t i = 0; i < ncode; ++i) cl_lengths[kCodeLengthOrder[i]] = uint8_t(get_bits(3));
    if (s_bitcnt < 0) return ran_out();

    BxHuffTable cl;
    int status = build_table(cl_lengths, 19, 19, nullptr, nullptr, 7, &cl);
    if (status == 2) return 2;
    if (status == 1 || cl.width == 0) return 1;

    // The code-length code is at most 7 bits, so its table has no sub-tables.
    const bx_bits_t mask = (bx_bits_t(1) << cl.width) - 1;
    const uint32_t total = nlit + ndist;
    uint32_t i = 0;
    uint8_t prev = 0;
    while (i < total) {
        if (s_bitcnt < 7) refill(s_bitbuf, s_bitcnt);
        const BxCode e = cl.codes[s_bitbuf & mask];
        if (e.kind == KIND_INVALID) return s_bitcnt < e.bits ? ran_out() : 1;
        s_bitbuf >>= e.bits;
        s_bitcnt -= e.bits;
        const uint32_t sym = e.value;
        if (sym < 16) {
            if (s_bitcnt < 0) return ran_out();
            prev = uint8_t(sym);
            lengths[i++] = prev;
            continue;
        }
        uint32_t repeat;
        uint8_t value = 0;
        if (sym == 16) {
            repeat = 3 + get_bits(2);
            value = prev;
        } else if (sym == 17) {
            repeat = 3 + get_bits(3);
        } else {
            repeat = 11 + get_bits(7);
        }
        if (s_bitcnt < 0) return ran_out();
        if (repeat > total - i) return 1;
        prev = value;
        std::memset(lengths + i, value, repeat);
        i += repeat;
    }
    cl.release();

    BxHuffTable lit, dist;
    status = build_table(lengths, nlit, 257, kLengthBase[s_deflate64], kLengthExtra[s_deflate64], 9, &lit);
    if (status == 2) return 2;
    if (status == 1 || lit.width == 0) return 1;
    status = build_table(lengths + nlit, ndist, 0, kDistBase, kDistExtra, 6, &dist);
    if (status == 2) return 2;
    // Without distance codes only 257 literal/length codes make sense.
    if (dist.width == 0 && nlit > 257) return 1;
    return decode_symbols(lit, dist);
}

}  // namespace

void flush_window(uint32_t count) { output_put(g_state.window, count); }

int inflate_entry(int deflate64) {
    s_deflate64 = deflate64 ? 1 : 0;
    s_pos = 0;
    s_bitbuf = 0;
    s_bitcnt = 0;
    for (;;) {
        const uint32_t header = get_bits(3);
        // A block that cannot even start drops what the window holds.
        if (s_bitcnt < 0) return 1;
        int status;
        switch (header >> 1) {
        case 0: status = stored_block(); break;
        case 1: status = fixed_block(); break;
        case 2: status = dynamic_block(); break;
        default: return 2;
        }
        if (status != 0) return status;
        if (header & 1) break;
    }
    flush_window(s_pos);
    return 0;
}
