// CBxString: a UTF-16 value with a null state apart from the empty one (a missing
// configuration string is not an empty one).
#include "common/CBxString.h"
#include <cstdarg>
#include <cstring>
#include "common/bxerror.h"
#include "common/BxGutz.h"
#include "common/BxWin32.h"

// Representation: null is (nullptr, -1); an empty text may or may not own a
// block; any other text owns a zero-terminated block.

namespace {

// Returned by text() whenever no block is owned, so null and empty strings both read as a
// zero-terminated text of length zero.
const bxchar kEmpty[1] = {0};

// Allocates length + 1 units and terminates the copy; the caller owns the block and frees it with
// delete[].
bxchar* copy_units(const bxchar* text, int32_t length) {
    bxchar* block = new bxchar[length + 1];
    std::memcpy(block, text, length * sizeof(bxchar));
    block[length] = 0;
    return block;
}

}  // namespace

// A nullptr counts as length 0, so callers need not test for it first.
int32_t bx_strlen(const bxchar* text) {
    int32_t n = 0;
    if (text)
        while (text[n]) ++n;
    return n;
}

// Length 0 rather than -1, so a default string is present (is_present is true) and owns no block.
CBxString::CBxString() : data_(nullptr), length_(0) {}

CBxString CBxString::null_string() {
    CBxString s;
    s.length_ = -1;
    return s;
}

// Starts null and stays null for nullptr; otherwise assign measures the text and copies it.
CBxString::CBxString(const bxchar* text) : data_(nullptr), length_(-1) {
    if (text) assign(text);
}

// A negative length is clamped to 0, giving a present empty string with no block; text must hold
// at least length units.
CBxString::CBxString(const bxchar* text, int32_t length) : data_(nullptr), length_(-1) {
    if (!text) return;
    if (length < 0) length = 0;
    length_ = length;
    if (length) data_ = copy_units(text, length);
}

// A conversion that yields zero units frees its block, so an empty result owns nothing but is
// still present because length_ becomes 0.
CBxString::CBxString(const char* narrow, int codepage) : data_(nullptr), length_(-1) {
    if (!narrow) return;
    int32_t n = 0;
    bxchar* block = bx_widen(narrow, -1, codepage, &n);
    if (n) {
        data_ = block;
    } else {
        delete[] block;
    }
    length_ = n;
}

CBxString::CBxString(const char* narrow, int32_t bytes, int codepage) : data_(nullptr), length_(-1) {
    if (!narrow) return;
    int32_t n = 0;
    // A negative byte count is treated as 0.
    bxchar* block = bx_widen(narrow, bytes < 0 ? 0 : bytes, codepage, &n);
    if (n) {
        data_ = block;
    } else {
        delete[] block;
    }
    length_ = n;
}

// Copying length_ keeps null apart from empty; a block is copied only when the source owns one.
CBxString::CBxString(const CBxString& other) : data_(nullptr), length_(other.length_) {
    if (other.data_) data_ = copy_units(other.data_, other.length_);
}

// The moved-from string becomes empty, not null.
CBxString::CBxString(CBxString&& other) noexcept : data_(other.data_), length_(other.length_) {
    other.data_ = nullptr;
    other.length_ = 0;
}

CBxString& CBxString::operator=(const CBxString& other) {
    if (this != &other) {
        // The copy is made before the old block is freed, so a failing allocation leaves this
        // string unchanged.
        bxchar* block = other.data_ ? copy_units(other.data_, other.length_) : nullptr;
        delete[] data_;
        data_ = block;
        length_ = other.length_;
    }
    return *this;
}

CBxString& CBxString::operator=(CBxString&& other) noexcept {
    if (this != &other) {
        delete[] data_;
        data_ = other.data_;
        length_ = other.length_;
        other.data_ = nullptr;
        other.length_ = 0;
    }
    return *this;
}

CBxString::~CBxString() { delete[] data_; }

CBxString CBxString::load(uint32_t id, bool allow_missing, bool* had_bang) {
    bxchar buffer[kBxMaxResource + 1];
    int32_t n = bx_load_resource(id, buffer);
    // Cleared first so *had_bang is set on every path, including the missing one.
    if (had_bang) *had_bang = false;
    if (n == 0) {
        if (!allow_missing) internal_error("BxGutz", FATAL_STRING_MISSING);
        return null_string();
    }
    // E.g. a resource "!Abc" with n = 4 gives "Abc" of length 3 and *had_bang true.
    if (buffer[0] == u'!') {
        if (had_bang) *had_bang = true;
        return CBxString(buffer + 1, n - 1);
    }
    return CBxString(buffer, n);
}

CBxString CBxString::format(const bxchar* templ, ...) {
    va_list args;
    va_start(args, templ);
    CBxString s;
    // bx_vformat returns an owned block and writes the length straight into length_.
    s.data_ = bx_vformat(templ, args, &s.length_);
    va_end(args);
    return s;
}

CBxString CBxString::format_id(uint32_t id, ...) {
    // Loaded without allow_missing, so a missing template ends in an internal error.
    const CBxString templ = load(id);
    va_list args;
    va_start(args, id);
    CBxString s;
    s.data_ = bx_vformat(templ.text(), args, &s.length_);
    va_end(args);
    return s;
}

// Hides the -1 of a null string.
int32_t CBxString::length() const { return length_ < 0 ? 0 : length_; }

bxchar CBxString::at(int32_t index) const {
    // For a null string length_ is -1, so every index is out of range and yields 0.
    return index >= 0 && index < length_ ? data_[index] : 0;
}

bxchar CBxString::first() const { return at(0); }

bxchar CBxString::last() const { return at(length_ - 1); }

bool CBxString::is_present() const { return length_ >= 0; }

bool CBxString::not_empty() const { return length_ > 0; }

void CBxString::clear() {
    delete[] data_;
    data_ = nullptr;
    length_ = 0;
}

CBxString& CBxString::assign(const bxchar* text) {
    if (!text) {
        clear();
        length_ = -1;
        return *this;
    }
    const int32_t n = bx_strlen(text);
    // An empty text releases any block rather than keeping an empty one.
    bxchar* block = n ? copy_units(text, n) : nullptr;
    delete[] data_;
    data_ = block;
    length_ = n;
    return *this;
}

CBxString& CBxString::append(const bxchar* text) {
    if (!text) internal_error("CBxString", FATAL_NULL_STRING);
    const int32_t n = bx_strlen(text);
    // A null string counts as length 0 here.
    const int32_t old = length();
    if (n == 0) {
        // Appending an empty text still turns a null string into a present empty one.
        if (length_ < 0) length_ = 0;
        return *this;
    }
    bxchar* block = new bxchar[old + n + 1];
    if (old) std::memcpy(block, data_, old * sizeof(bxchar));
    std::memcpy(block + old, text, n * sizeof(bxchar));
    block[old + n] = 0;
    delete[] data_;
    data_ = block;
    length_ = old + n;
    return *this;
}

CBxString& CBxString::append(const CBxString& text) {
    if (!text.is_present()) internal_error("CBxString", FATAL_NULL_STRING);
    return append(text.text());
}

CBxString& CBxString::append_char(bxchar c) {
    const bxchar pair[2] = {c, 0};
    // A zero unit is ignored outright, so a null string stays null.
    if (c == 0) return *this;
    return append(pair);
}

int32_t CBxString::find_char(bxchar c, int32_t start) const {
    if (start < 0) start = 0;
    // A null string has length_ -1, so the loop never runs and the result is -1.
    for (int32_t i = start; i < length_; ++i)
        if (data_[i] == c) return i;
    return -1;
}

int CBxString::compare_nocase(const CBxString& other, int32_t n) const {
    // Null sorts below any present string; two nulls compare equal.
    if (!is_present() || !other.is_present()) {
        if (is_present() == other.is_present()) return 0;
        return is_present() ? 1 : -1;
    }
    const bxchar* a = text();
    const bxchar* b = other.text();
    // With n < 0 the loop runs until both texts end; indexing past the shorter one is bounded
    // because text() is always terminated. E.g. "ABC" against "abd" gives 'c' < 'd', so -1.
    for (int32_t i = 0; n < 0 || i < n; ++i) {
        const bxchar x = bxw_char_lower(a[i]);
        const bxchar y = bxw_char_lower(b[i]);
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) break;
    }
    return 0;
}

CBxString CBxString::substring(int32_t start, int32_t count) const {
    if (!is_present()) return null_string();
    const int32_t len = length();
    if (start < 0) start = 0;
    if (start > len) start = len;
    // E.g. "hello".substring(3, 10) clamps count to 2 and gives "lo".
    if (count < 0 || count > len - start) count = len - start;
    return CBxString(text() + start, count);
}

CBxString CBxString::rest(int32_t from) const { return substring(from, -1); }

CBxString CBxString::upper() const {
    CBxString s(*this);
    // A null or empty copy owns no block and has length() 0, so the loop does not touch data_.
    for (int32_t i = 0; i < s.length(); ++i) s.data_[i] = bxw_char_upper(s.data_[i]);
    return s;
}

CBxString CBxString::lower() const {
    CBxString s(*this);
    for (int32_t i = 0; i < s.length(); ++i) s.data_[i] = bxw_char_lower(s.data_[i]);
    return s;
}

CBxString CBxString::trimmed() const {
    if (!is_present()) return null_string();
    // All-blank input gives a present empty string.
    auto blank = [](bxchar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    int32_t begin = 0, end = length();
    while (begin < end && blank(data_[begin])) ++begin;
    while (end > begin && blank(data_[end - 1])) --end;
    return substring(begin, end - begin);
}

const bxchar* CBxString::text() const { return data_ ? data_ : kEmpty; }

const char* CBxString::to_narrow() const { return bx_narrow_rotating(text(), length()); }

char* CBxString::to_codepage(int codepage) const { return bx_narrow_owned(text(), length(), codepage); }

bool CBxString::operator==(const CBxString& other) const {
    if (is_present() != other.is_present()) return false;
    if (length() != other.length()) return false;
    // The zero-length case returns before memcmp, since data_ may be null; the comparison is
    // exact, not case-folded.
    return length() == 0 || std::memcmp(data_, other.data_, length() * sizeof(bxchar)) == 0;
}
