// UTF-16 string value used for all text inside the program.
#pragma once
#include <cstdint>
#include <cstddef>

using bxchar = char16_t;

// Code-page selectors for narrow conversions.
enum : int { BXCP_OEM = 0, BXCP_ANSI = 1, BXCP_UTF8 = 3 };

class CBxString {
public:
    CBxString();                                   // empty
    static CBxString null_string();                // null: no text at all
    CBxString(const bxchar* text);                 // nullptr gives null
    CBxString(const bxchar* text, int32_t length);
    CBxString(const char* narrow, int codepage);   // up to the terminator
    CBxString(const char* narrow, int32_t bytes, int codepage);
    CBxString(const CBxString& other);
    CBxString(CBxString&& other) noexcept;
    CBxString& operator=(const CBxString& other);
    CBxString& operator=(CBxString&& other) noexcept;
    ~CBxString();

    // String resource by id (at most 1,024 units). A leading '!' is removed and
    // reported through *had_bang. Missing: internal error unless allow_missing (then null).
    static CBxString load(uint32_t id, bool allow_missing = false, bool* had_bang = nullptr);
    // printf-style: %s (const bxchar*, null prints "(null)"), %c (bxchar), %d %i %u %x %X
    // (int; with l: long, ll or I64: long long), flags '-' '0' '+' ' ', width,
    // precision, '*', and %%. Unknown directives are copied as they stand.
    static CBxString format(const bxchar* templ, ...);
    static CBxString format_id(uint32_t id, ...);  // template from the string table

    int32_t length() const;
    bxchar at(int32_t index) const;
    bxchar first() const;
    bxchar last() const;
    bool is_present() const;
    bool not_empty() const;
    void clear();                                  // becomes empty

    CBxString& assign(const bxchar* text);
    CBxString& append(const bxchar* text);         // nullptr: internal error
    CBxString& append(const CBxString& text);
    CBxString& append_char(bxchar c);
    int32_t find_char(bxchar c, int32_t start = 0) const;
    int compare_nocase(const CBxString& other, int32_t n = -1) const;
    CBxString substring(int32_t start, int32_t count) const;
    CBxString rest(int32_t from) const;
    CBxString upper() const;
    CBxString lower() const;
    CBxString trimmed() const;

    const bxchar* text() const;                    // never null; "" for null strings
    // ANSI (WC_NO_BEST_FIT_CHARS) into one of six rotating static buffers.
    const char* to_narrow() const;
    // Owned narrow text (UTF-8 or OEM); caller frees with delete[].
    char* to_codepage(int codepage) const;

    bool operator==(const CBxString& other) const;

private:
    bxchar* data_;
    int32_t length_;
};

// Length of a zero-terminated UTF-16 text.
int32_t bx_strlen(const bxchar* text);

// Frees the library's own static storage (the narrow buffers); for the
// exit-time clean-up. Later conversions allocate it again.
void bx_free_static_strings();
