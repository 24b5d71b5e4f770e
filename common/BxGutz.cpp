// String guts: code-page conversion, string resources and the formatter, on plain arrays so
// that CBxString stays a thin value type over them.
#include "common/BxGutz.h"
#include <cstring>
#include "common/bxerror.h"
#include "common/BxWin32.h"

namespace {

// Compared with the last error after a failed conversion: only this code lets bx_widen retry with
// a doubled buffer; any other failure goes to internal_error.
constexpr uint32_t kErrorInsufficientBuffer = 122;
// A rotating buffer takes at most 5000 bytes plus the terminator: bx_narrow_rotating rejects a
// length of 5001 units or more, and a converted result of 5001 bytes or more.
constexpr int32_t kNarrowSize = 5001;
// Call n writes slot n % 6, so a returned text stays intact through five more calls and is
// overwritten by the sixth.
constexpr int kNarrowCount = 6;

// Allocated on first use: a zero-filled static array would take file space in
// the stub when data sections are split.
char (*g_narrow)[kNarrowSize] = nullptr;
// Index of the slot the next bx_narrow_rotating call takes; it wraps from 5 back to 0.
int g_narrow_next = 0;

uint32_t widen_flags(uint32_t codepage) {
    // MB_PRECOMPOSED is an invalid flag for UTF-8.
    return codepage == BX_CP_UTF8 ? 0u : uint32_t{BX_MB_PRECOMPOSED};
}

}  // namespace

// Any selector other than the three listed goes to internal_error.
uint32_t bx_codepage_of(int selector) {
    switch (selector) {
    case BXCP_OEM: return BX_CP_OEMCP;
    case BXCP_ANSI: return BX_CP_ACP;
    case BXCP_UTF8: return BX_CP_UTF8;
    default: internal_error("BxGutz", FATAL_CODEPAGE_SELECTOR);
    }
}

// A negative byte count is measured with strlen; the buffer always holds need + 1 units, so the
// terminator fits after any successful result.
bxchar* bx_widen(const char* narrow, int32_t bytes, int selector, int32_t* length) {
    const uint32_t cp = bx_codepage_of(selector);
    const uint32_t flags = widen_flags(cp);
    if (bytes < 0) bytes = static_cast<int32_t>(std::strlen(narrow));
    if (bytes == 0) {
        // Windows rejects an empty source, so an empty text never reaches it.
        bxchar* out = new bxchar[1];
        out[0] = 0;
        *length = 0;
        return out;
    }
    // A null output and zero size make this a size query.
    int need = bxw_multibyte_to_wide(cp, flags, narrow, bytes, nullptr, 0);
    if (need <= 0) internal_error("BxGutz", FATAL_WIDEN_SIZE);
    // Two tries at most: after an insufficient-buffer failure the size doubles (for example 10
    // units, then 20, in buffers of 11 and 21); any other failure, or a second one, ends in
    // internal_error.
    for (int attempt = 0; attempt < 2; ++attempt) {
        bxchar* out = new bxchar[need + 1];
        const int done = bxw_multibyte_to_wide(cp, flags, narrow, bytes, out, need);
        if (done > 0) {
            out[done] = 0;
            *length = done;
            return out;
        }
        delete[] out;
        if (bxw_get_last_error() != kErrorInsufficientBuffer) break;
        need *= 2;
    }
    internal_error("BxGutz", FATAL_WIDEN);
}

// Texts handed out by bx_narrow_rotating are invalid after this; the next call allocates the
// buffers again.
void bx_free_static_strings() {
    delete[] g_narrow;
    g_narrow = nullptr;
    g_narrow_next = 0;
}

// The slot advances before the checks, so an empty or failing call still uses one up.
const char* bx_narrow_rotating(const bxchar* text, int32_t length) {
    if (!g_narrow) g_narrow = new char[kNarrowCount][kNarrowSize];
    char* out = g_narrow[g_narrow_next];
    g_narrow_next = (g_narrow_next + 1) % kNarrowCount;
    if (length >= kNarrowSize) internal_error("BxGutz", FATAL_NARROW_TOO_LONG);
    if (length <= 0) {
        out[0] = 0;
        return out;
    }
    const int done = bxw_wide_to_multibyte(BX_CP_ACP, BX_WC_NO_BEST_FIT_CHARS, text, length, out,
                                           kNarrowSize, nullptr);
    if (done <= 0) internal_error("BxGutz", FATAL_NARROW_FAILED);
    if (done >= kNarrowSize) internal_error("BxGutz", FATAL_NARROW_OVERFLOW);
    out[done] = 0;
    return out;
}

// The result is always new[]-allocated, even for empty input (one byte holding the terminator), so
// the caller can always delete[] it.
char* bx_narrow_owned(const bxchar* text, int32_t length, int selector) {
    const uint32_t cp = bx_codepage_of(selector);
    if (length <= 0) {
        char* out = new char[1];
        out[0] = 0;
        return out;
    }
    // UTF-8 accepts neither the best-fit flag nor a used-default report.
    const uint32_t flags = cp == BX_CP_UTF8 ? 0u : uint32_t{BX_WC_NO_BEST_FIT_CHARS};
    // Size query first; the second call converts into exactly that size, and the check after it
    // rejects a result larger than the query reported.
    const int need = bxw_wide_to_multibyte(cp, flags, text, length, nullptr, 0, nullptr);
    if (need <= 0) internal_error("BxGutz", FATAL_NARROW_SIZE);
    char* out = new char[need + 1];
    const int done = bxw_wide_to_multibyte(cp, flags, text, length, out, need, nullptr);
    if (done <= 0 || done > need) internal_error("BxGutz", FATAL_NARROW_OWNED);
    out[done] = 0;
    return out;
}

// A failed or missing load leaves buffer as an empty text and returns 0.
int32_t bx_load_resource(uint32_t id, bxchar* buffer) {
    const int n = bxw_load_string(id, buffer, kBxMaxResource + 1);
    if (n <= 0) {
        buffer[0] = 0;
        return 0;
    }
    buffer[n] = 0;
    return n;
}

// ---- formatting ----

namespace {

// Growing buffer for bx_vformat; bx_vformat hands data to its caller, who frees it with delete[].
struct FormatOut {
    bxchar* data = nullptr;
    int32_t length = 0;
    int32_t capacity = 0;

    void put(bxchar c) {
        // At least one unit stays free after every put: capacity goes from 0 to 128, and at length
        // 127 it doubles to 256.
        if (length + 1 >= capacity) {
            const int32_t grown = capacity < 64 ? 128 : capacity * 2;
            bxchar* bigger = new bxchar[grown];
            if (length) std::memcpy(bigger, data, length * sizeof(bxchar));
            delete[] data;
            data = bigger;
            capacity = grown;
        }
        data[length++] = c;
    }
    void repeat(bxchar c, int32_t n) {
        while (n-- > 0) put(c);
    }
};

// Printed for a null %s argument, cut by the precision like any other text.
const bxchar kNullText[] = u"(null)";

// Writes a field of `count` units from `text` padded to `width`.
void put_field(FormatOut& out, const bxchar* text, int32_t count, int32_t width, bool left) {
    // For example width 5 and count 2 give three spaces, before the text unless left is set.
    const int32_t pad = width > count ? width - count : 0;
    if (!left) out.repeat(u' ', pad);
    for (int32_t i = 0; i < count; ++i) out.put(text[i]);
    if (left) out.repeat(u' ', pad);
}

// Digits are collected least significant first and written out in reverse; 32 units hold the 20
// decimal digits of the largest 64-bit value.
void put_number(FormatOut& out, unsigned long long magnitude, bool negative, unsigned base, bool upper,
                int32_t width, int32_t precision, bool left, bool zero, bool plus, bool space) {
    bxchar digits[32];
    int32_t n = 0;
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // Zero with precision 0 prints no digits, as C's "%.0d" does.
    if (magnitude == 0 && precision != 0) digits[n++] = u'0';
    while (magnitude) {
        digits[n++] = static_cast<bxchar>(set[magnitude % base]);
        magnitude /= base;
    }
    bxchar sign = 0;
    if (negative) sign = u'-';
    else if (plus) sign = u'+';
    else if (space) sign = u' ';
    // Example: -42 with width 6 and the zero flag: n 2, zeros 0, body 3, pad 3; the sign comes
    // first, then three zeros, giving "-00042".
    const int32_t zeros = precision > n ? precision - n : 0;
    const int32_t body = n + zeros + (sign ? 1 : 0);
    int32_t pad = width > body ? width - body : 0;
    // A precision switches zero padding off, as in C.
    const bool zero_pad = zero && !left && precision < 0;
    if (!left && !zero_pad) out.repeat(u' ', pad);
    if (sign) out.put(sign);
    if (zero_pad) out.repeat(u'0', pad);
    out.repeat(u'0', zeros);
    while (n) out.put(digits[--n]);
    if (left) out.repeat(u' ', pad);
}

}  // namespace

// Each directive is read as flags, width, precision, size and conversion; '#' is accepted and
// ignored.
bxchar* bx_vformat(const bxchar* templ, va_list args, int32_t* length) {
    FormatOut out;
    const bxchar* p = templ ? templ : u"";
    while (*p) {
        if (*p != u'%') {
            out.put(*p++);
            continue;
        }
        const bxchar* start = p++;
        bool left = false, zero = false, plus = false, space = false;
        for (;; ++p) {
            if (*p == u'-') left = true;
            else if (*p == u'0') zero = true;
            else if (*p == u'+') plus = true;
            else if (*p == u' ') space = true;
            else if (*p == u'#') {}
            else break;
        }
        int32_t width = 0;
        if (*p == u'*') {
            width = va_arg(args, int);
            // A negative width from '*' means left-justify, as in C.
            if (width < 0) { left = true; width = -width; }
            ++p;
        } else {
            while (*p >= u'0' && *p <= u'9' && width < 100000) width = width * 10 + (*p++ - u'0');
        }
        int32_t precision = -1;
        if (*p == u'.') {
            ++p;
            precision = 0;
            if (*p == u'*') {
                // A negative precision from '*' stays below zero and acts as no precision at all.
                precision = va_arg(args, int);
                ++p;
            } else {
                while (*p >= u'0' && *p <= u'9' && precision < 100000) precision = precision * 10 + (*p++ - u'0');
            }
        }
        int size = 0;  // 0 int, 1 long, 2 long long, -1 short
        if (*p == u'l') {
            size = 1;
            if (*++p == u'l') { size = 2; ++p; }
        } else if (*p == u'h') {
            size = -1;
            ++p;
        } else if (p[0] == u'I' && p[1] == u'6' && p[2] == u'4') {
            size = 2;
            p += 3;
        }
        const bxchar conv = *p;
        // At the template's end the conversion is 0 and p stays on the terminator: the partial
        // directive goes through the default case and the loop ends.
        if (conv) ++p;
        switch (conv) {
        case u'%':
            out.put(u'%');
            break;
        case u'c': {
            const bxchar c = static_cast<bxchar>(va_arg(args, int));
            put_field(out, &c, 1, width, left);
            break;
        }
        case u's': {
            const bxchar* s = va_arg(args, const bxchar*);
            if (!s) s = kNullText;
            int32_t n = 0;
            while (s[n] && (precision < 0 || n < precision)) ++n;
            put_field(out, s, n, width, left);
            break;
        }
        case u'd':
        case u'i': {
            long long v;
            if (size == 2) v = va_arg(args, long long);
            else if (size == 1) v = va_arg(args, long);
            else if (size == -1) v = static_cast<short>(va_arg(args, int));
            else v = va_arg(args, int);
            const bool negative = v < 0;
            // Negating in unsigned arithmetic gives the magnitude of the most negative long long
            // without overflow.
            const unsigned long long magnitude =
                negative ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
            put_number(out, magnitude, negative, 10, false, width, precision, left, zero, plus, space);
            break;
        }
        case u'u':
        case u'x':
        case u'X': {
            unsigned long long v;
            if (size == 2) v = va_arg(args, unsigned long long);
            else if (size == 1) v = va_arg(args, unsigned long);
            else if (size == -1) v = static_cast<unsigned short>(va_arg(args, unsigned));
            else v = va_arg(args, unsigned);
            put_number(out, v, false, conv == u'u' ? 10 : 16, conv == u'X', width, precision, left, zero,
                       false, false);
            break;
        }
        default:
            // Unknown directive: copied as it stands.
            for (const bxchar* q = start; q < p; ++q) out.put(*q);
            break;
        }
    }
    // The terminator is put even for an empty template, so data is never null; the length excludes
    // it.
    out.put(0);
    *length = out.length - 1;
    return out.data;
}

// Info-ZIP zip on Linux stores UTF-8 names without bit 11. A name that is well-formed
// UTF-8 with a character beyond ASCII is taken as UTF-8: OEM or ANSI names form such
// sequences only by rare accident; double-byte code pages are left to the old rule.
bool name_is_utf8(const char* raw) {
    // A double-byte ANSI code page always gives false.
    if (bxw_is_dbcs_code_page(bxw_ansi_code_page())) return false;
    bool wide = false;
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(raw); *p;) {
        uint32_t c = *p;
        // The lead byte sets the count of continuation bytes; C0, C1, F5 to FF and stray
        // continuation bytes as a lead end the check.
        int more = c < 0x80 ? 0 : c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : -1;
        if (more < 0) return false;
        ++p;
        for (int i = 0; i < more; ++i, ++p) {
            // A terminator inside a sequence fails this test, so reading stops at the text's end.
            if ((*p & 0xC0) != 0x80) return false;
            c = c << 6 | (*p & 0x3F);
        }
        // The masks drop the lead byte's marker bits: E2 82 AC builds 0xE20AC, masked to 0x20AC.
        if (more == 2) c &= 0xFFFF;
        if (more == 3) c &= 0x1FFFFF;
        // Overlong forms, surrogates and values beyond Unicode.
        if ((more == 2 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) || (more == 3 && (c < 0x10000 || c > 0x10FFFF)))
            return false;
        // Any multi-byte sequence marks the name; pure ASCII returns false.
        wide = wide || more > 0;
    }
    return wide;
}
