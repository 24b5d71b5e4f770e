// CBxString, the code-page conversions and CBxBuffer with its two services.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/BxWin32.h"
#include "common/CBxBuffer.h"
#include "common/CBxString.h"
#include "sfxheadw/extract.h"
#include "tests/unit/test_ui.h"
#include "resources/bxstring_ids.h"

namespace {

// Copies exactly length() code units from text(), so EXPECT_EQ compares and prints whole strings;
// for a null CBxString, length() is 0 and the result is an empty u16string.
std::u16string u16(const CBxString& s) { return std::u16string(s.text(), static_cast<size_t>(s.length())); }

// Runs f and returns the module and line of the internal error it raises.
template <typename F>
std::string fatal_of(F f) {
    // Only TestFatal is caught, and any other exception passes through to the test. A call that
    // raises nothing returns "none", so an expected "CBxString:2030" then fails as a readable
    // mismatch.
    try {
        f();
    } catch (const TestFatal& fatal) {
        return fatal.module + ":" + std::to_string(fatal.line);
    }
    return "none";
}

// The conversions read BX_ANSI_CP and BX_OEM_CP themselves, so a setenv in one test would change
// the next test's results; clearing both around each test keeps the default pages unless a test
// sets one.
class CodePages : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("BX_ANSI_CP");
        unsetenv("BX_OEM_CP");
    }
    // Cleanup is the same unsetting as setup, so a test that stops midway after a setenv still
    // leaves the defaults behind.
    void TearDown() override { SetUp(); }
};

}  // namespace

// Three states are told apart. A default-constructed string is present and empty, while
// null_string() and a string built from a null pointer of either character type are absent.
TEST(CBxString, NullAndEmptyAreDifferent) {
    const CBxString empty;
    const CBxString null = CBxString::null_string();
    const CBxString from_nullptr(static_cast<const bxchar*>(nullptr));
    EXPECT_TRUE(empty.is_present());
    EXPECT_FALSE(empty.not_empty());
    EXPECT_FALSE(null.is_present());
    EXPECT_FALSE(null.not_empty());
    EXPECT_FALSE(from_nullptr.is_present());
    EXPECT_FALSE(CBxString(static_cast<const char*>(nullptr), BXCP_ANSI).is_present());
    // The cast lets EXPECT_STREQ read the first code unit as a terminator. text() on the null
    // string points at a zero unit, so callers may read it without checking is_present().
    EXPECT_STREQ(reinterpret_cast<const char*>(null.text()), "");  // never a null pointer
    EXPECT_EQ(null.length(), 0);
    // Equality also tells null from empty, so two strings without text are equal only when both
    // are null or both are present.
    EXPECT_FALSE(null == empty);
    EXPECT_TRUE(CBxString(null).is_present() == false);  // copies keep null

    // Appending to a null string makes it present with the appended text. clear() then leaves it
    // present but empty rather than null again.
    CBxString s = null;
    s.append(u"x");
    EXPECT_EQ(u16(s), u"x");
    s.clear();
    EXPECT_TRUE(s.is_present());
    EXPECT_FALSE(s.not_empty());
}

TEST(CBxString, EditingAndSearching) {
    CBxString s(u"abc");
    // append returns the string itself, so calls chain: "abc" plus "de" plus 'f' gives "abcdef".
    s.append(CBxString(u"de")).append_char(u'f');
    EXPECT_EQ(u16(s), u"abcdef");
    EXPECT_EQ(s.first(), u'a');
    EXPECT_EQ(s.last(), u'f');
    // Index 6 equals the length and yields the terminating zero rather than an error.
    EXPECT_EQ(s.at(6), 0);
    EXPECT_EQ(s.find_char(u'c'), 2);
    // The second argument is where the search starts. 'c' sits at index 2, before 3, so the result
    // is -1.
    EXPECT_EQ(s.find_char(u'c', 3), -1);
    // substring takes a start and a count, so (1, 3) gives "bcd". A count running past the end, as
    // in (4, 99), stops at the end and gives "ef". rest(9), past the length, gives an empty
    // string.
    EXPECT_EQ(u16(s.substring(1, 3)), u"bcd");
    EXPECT_EQ(u16(s.substring(4, 99)), u"ef");
    EXPECT_EQ(u16(s.rest(5)), u"f");
    EXPECT_EQ(u16(s.rest(9)), u"");
    EXPECT_EQ(u16(CBxString(u" \t a b \r\n").trimmed()), u"a b");
    // ß has no single-character upper case (bxw_char_upper leaves it alone too), so it stays while
    // ü becomes Ü.
    EXPECT_EQ(u16(CBxString(u"Grüße ÄÖ").upper()), u"GRÜßE ÄÖ");
    EXPECT_EQ(u16(CBxString(u"ÄÖÜ Σ Ж").lower()), u"äöü σ ж");

    // s is assigned again after being moved from, so a moved-from string must accept assignment,
    // and the copy then equals its source.
    CBxString moved = std::move(s);
    EXPECT_EQ(u16(moved), u"abcdef");
    s = moved;
    EXPECT_TRUE(s == moved);
}

// compare_nocase returns exactly -1, 0 or 1, not just a sign, so the expectations use those
// values.
TEST(CBxString, CompareNoCase) {
    EXPECT_EQ(CBxString(u"Setup.EXE").compare_nocase(CBxString(u"setup.exe")), 0);
    EXPECT_EQ(CBxString(u"abc").compare_nocase(CBxString(u"ABD")), -1);
    EXPECT_EQ(CBxString(u"abd").compare_nocase(CBxString(u"ABC")), 1);
    // When one string is a prefix of the other, the shorter sorts first: "ab" comes before "ABC".
    EXPECT_EQ(CBxString(u"ab").compare_nocase(CBxString(u"ABC")), -1);
    // The second argument limits the comparison to that many units. The first 5 of "-AUTOx" are
    // "-AUTO", which equals "-auto" ignoring case, and the x is never looked at.
    EXPECT_EQ(CBxString(u"-AUTOx").compare_nocase(CBxString(u"-auto"), 5), 0);
    EXPECT_EQ(CBxString(u"ÄRGER").compare_nocase(CBxString(u"ärger")), 0);
    const CBxString null = CBxString::null_string();
    // A null string sorts before every present one, even the empty string, and two null strings
    // compare equal.
    EXPECT_EQ(null.compare_nocase(CBxString(u"")), -1);
    EXPECT_EQ(CBxString(u"").compare_nocase(null), 1);
    EXPECT_EQ(null.compare_nocase(null), 0);
}

// A null pointer and a null CBxString are both refused with the same internal error, so append
// never passes over missing text quietly.
TEST(CBxString, AppendingMissingTextIsInternalError) {
    CBxString s(u"a");
    EXPECT_EQ(fatal_of([&] { s.append(static_cast<const bxchar*>(nullptr)); }), "CBxString:2030");
    EXPECT_EQ(fatal_of([&] { s.append(CBxString::null_string()); }), "CBxString:2030");
}

// The rows cover width and zero padding, left alignment with '-', the sign placed before the
// padding zeros ("-0042"), "%%", long and unsigned conversions, and non-ASCII text. A null %s
// prints as "(null)", and an unknown directive such as %q is copied through unchanged.
TEST(CBxString, FormatDirectives) {
    struct Case {
        std::u16string expected, got;
    };
    const Case cases[] = {
        {u"To unzip all files in a.exe now", u16(CBxString::format(u"To unzip all files in %s now", u"a.exe"))},
        {u"7 files", u16(CBxString::format(u"%d files", 7))},
        {u"-12|4294967295", u16(CBxString::format(u"%ld|%lu", -12L, 4294967295UL))},
        {u"05:07", u16(CBxString::format(u"%02d:%02d", 5, 7))},
        {u"BXSE0042.TMP", u16(CBxString::format(u"BXSE%04d.TMP", 42))},
        {u"100%", u16(CBxString::format(u"%d%%", 100))},
        {u"ff|FF|x", u16(CBxString::format(u"%x|%X|%c", 255u, 255u, u'x'))},
        {u"[  ab][ab  ][-0042]", u16(CBxString::format(u"[%4s][%-4s][%05d]", u"ab", u"ab", -42))},
        {u"(null)", u16(CBxString::format(u"%s", static_cast<const bxchar*>(nullptr)))},
        {u"%q", u16(CBxString::format(u"%q"))},
        {u"Grüße €", u16(CBxString::format(u"%s %c", u"Grüße", u'€'))},
    };
    // EXPECT_EQ does not stop the loop, so every row is checked even after one fails.
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

// Two 3000-unit arguments plus '<', '|' and '>' make 6003 units. With '<' at index 0 followed by
// 3000 units, '|' falls at 3001, so format output is not cut at any smaller limit.
TEST(CBxString, FormatLongText) {
    const std::u16string word(3000, u'w');
    const CBxString s = CBxString::format(u"<%s|%s>", word.c_str(), word.c_str());
    EXPECT_EQ(s.length(), 6003);
    EXPECT_EQ(s.at(3001), u'|');
}

namespace {

// Serves as the string source for these tests. Ids 1 and 3 begin with '!', id 3 holds nothing
// else, and any other id returns nullptr, which load treats as missing.
const char16_t* test_strings(uint32_t id) {
    switch (id) {
    case 1: return u"!Bang text %d";
    case 2: return u"plain";
    case 3: return u"!";
    default: return nullptr;
    }
}

// Installs test_strings for the life of the object and removes it on destruction, so later tests
// read the built-in table again even when an expectation in between fails.
struct StringSource {
    StringSource() { bxw_set_string_source(test_strings); }
    ~StringSource() { bxw_set_string_source(nullptr); }
};

}  // namespace

// load drops one leading '!' and reports through the third argument whether it found one. The flag
// is also cleared when there is none, as the second call shows.
TEST(CBxString, LoadStripsBangAndReportsMissing) {
    StringSource source;
    bool bang = false;
    EXPECT_EQ(u16(CBxString::load(1, false, &bang)), u"Bang text %d");
    EXPECT_TRUE(bang);
    EXPECT_EQ(u16(CBxString::load(2, false, &bang)), u"plain");
    EXPECT_FALSE(bang);
    // A string that is only '!' loads as present but empty, not as null.
    const CBxString only_bang = CBxString::load(3, false, &bang);
    EXPECT_TRUE(only_bang.is_present());
    EXPECT_FALSE(only_bang.not_empty());
    // With the second argument true, a missing id gives a null string. With the default, it raises
    // BxGutz:3241 instead.
    EXPECT_FALSE(CBxString::load(99, true).is_present());
    EXPECT_EQ(fatal_of([] { CBxString::load(99); }), "BxGutz:3241");
    // format_id loads id 1, drops its '!' and formats the rest with 5.
    EXPECT_EQ(u16(CBxString::format_id(1, 5)), u"Bang text 5");
}

// With no source installed, load reads the built-in resource table.
TEST(CBxString, LoadFromBuiltInTableCapsAt1024Units) {
    EXPECT_EQ(u16(CBxString::load(IDS_CAPTION)), u"Brevix Self-Extractor");
    EXPECT_EQ(u16(CBxString::format_id(IDS_CANNOT_CREATE_FILE, u"a\\b.txt")), u"Can't create output file: a\\b.txt");

    // Declared static so the captureless lambda can use it and still convert to the plain function
    // pointer that bxw_set_string_source takes.
    static const std::u16string long_text(1500, u'L');
    bxw_set_string_source([](uint32_t) { return long_text.c_str(); });
    // The source returns 1500 units and load keeps 1024. The hook is removed before the check, so
    // no later test sees it.
    const CBxString s = CBxString::load(5);
    bxw_set_string_source(nullptr);
    EXPECT_EQ(s.length(), 1024);
}

// The same bytes decode differently under the default OEM and ANSI pages. Under ANSI, 0x81 becomes
// U+0081, which the platform conversion maps back to 0x81.
TEST_F(CodePages, OemAndAnsiDifferAboveAscii) {
    const char raw[] = "\x81\x84\x94-\xE4";
    const CBxString oem(raw, BXCP_OEM);
    const CBxString ansi(raw, BXCP_ANSI);
    EXPECT_EQ(u16(oem), u"üäö-Σ");
    EXPECT_EQ(u16(ansi), u"\u0081„”-ä");
    EXPECT_EQ(u16(CBxString("a\xC3\xA4\xE2\x82\xAC", BXCP_UTF8)), u"aä€");
    // An explicit length takes only that many bytes, 2 of "xyz", and a length of 0 gives an empty
    // string. An empty UTF-8 input is present, not null.
    EXPECT_EQ(u16(CBxString("xyz", 2, BXCP_ANSI)), u"xy");
    EXPECT_FALSE(CBxString("xyz", 0, BXCP_ANSI).not_empty());
    EXPECT_TRUE(CBxString("", BXCP_UTF8).is_present());

    // The variables are read at each conversion, so setting BX_OEM_CP or BX_ANSI_CP midway changes
    // the very next result.
    setenv("BX_OEM_CP", "850", 1);
    EXPECT_EQ(u16(CBxString("\x9B\xD5", BXCP_OEM)), u"øı");
    setenv("BX_ANSI_CP", "1250", 1);
    EXPECT_EQ(u16(CBxString("\x8A\xB9", BXCP_ANSI)), u"Šą");
}

// Entry names are rewritten in place. Under 1252 an OEM byte is turned into its ANSI form and a
// name already in ANSI is left alone, while under the double-byte page 932 nothing is converted.
TEST_F(CodePages, EntryNamesTakenForOemTextOnlyInSingleByteAnsiCodePages) {
    struct Case { const char* ansi_cp; const char* raw; const char* after; };
    const Case cases[] = {
        {"1252", "\x81" "ber.txt", "\xFC" "ber.txt"},       // über, made on DOS
        {"1252", "caf\xE9.txt", "caf\xE9.txt"},             // café, already ANSI
        {"932", "\xA2\xA6\xA3.txt", "\xA2\xA6\xA3.txt"},  // half-width katakana, read as OEM would be óªú
    };
    for (const Case& c : cases) {
        setenv("BX_ANSI_CP", c.ansi_cp, 1);
        // convert_entry_name writes into its argument, so each row is first copied into a writable
        // buffer.
        char raw[32];
        std::strcpy(raw, c.raw);
        convert_entry_name(raw);
        // The streamed code page names the failing row.
        EXPECT_STREQ(raw, c.after) << c.ansi_cp;
    }
}

// Selector 2 raises BxGutz:107 both in the constructor and in to_codepage. The delete[] frees the
// result if to_codepage returns.
TEST_F(CodePages, SelectorTwoIsInternalError) {
    EXPECT_EQ(fatal_of([] { CBxString("a", 2); }), "BxGutz:107");
    EXPECT_EQ(fatal_of([] { delete[] CBxString(u"a").to_codepage(2); }), "BxGutz:107");
}

// to_narrow hands out pointers into a ring of six buffers, and each call takes the next one. At
// most six results can be held at once, because the seventh call overwrites the first.
TEST_F(CodePages, ToNarrowUsesSixRotatingBuffers) {
    const char* first = CBxString(u"one").to_narrow();
    const char* seen[6] = {first};
    for (int i = 1; i < 6; ++i) {
        seen[i] = CBxString(u"more").to_narrow();
        // Calls two to six must each land in a buffer other than the first one's.
        EXPECT_NE(seen[i], first);
    }
    EXPECT_STREQ(first, "one");  // valid through six further conversions...
    const char* seventh = CBxString(u"seventh").to_narrow();
    EXPECT_EQ(seventh, first);  // ...and the seventh reuses its buffer
    EXPECT_STREQ(first, "seventh");
    // The null string converts to an empty narrow string, not a null pointer.
    EXPECT_STREQ(CBxString::null_string().to_narrow(), "");
}

// The default ANSI page holds ü, ß and € directly, while Ā and Ω, which have no exact byte, become
// the default character.
TEST_F(CodePages, ToNarrowNoBestFit) {
    EXPECT_STREQ(CBxString(u"Grüße €").to_narrow(), "Gr\xFC\xDF" "e \x80");
    // Ā has a best-fit 'A' on Windows; without best fit it is the default character.
    EXPECT_STREQ(CBxString(u"ĀΩ.txt").to_narrow(), "??.txt");

    const std::u16string limit(5000, u'n');
    // Under the default single-byte page each unit becomes one byte. 5000 units is the most
    // accepted, and 5001 raises BxGutz:4592.
    EXPECT_EQ(std::strlen(CBxString(limit.c_str()).to_narrow()), 5000u);
    const std::u16string over(5001, u'n');
    EXPECT_EQ(fatal_of([&] { CBxString(over.c_str()).to_narrow(); }), "BxGutz:4592");
}

// Units and bytes are limited separately. 3000 units pass the 5000-unit limit, but under 932 each
// 日 takes two bytes, and the resulting 6000 bytes raise BxGutz:4596.
TEST_F(CodePages, ToNarrowDoubleByteOverflowIsInternalError) {
    setenv("BX_ANSI_CP", "932", 1);
    EXPECT_STREQ(CBxString(u"日本").to_narrow(), "\x93\xFA\x96{");
    const std::u16string wide(3000, u'日');  // 6,000 bytes do not fit
    EXPECT_EQ(fatal_of([&] { CBxString(wide.c_str()).to_narrow(); }), "BxGutz:4596");
}

// to_codepage returns a new[] array that the caller owns and frees with delete[]. Even the null
// string gets an allocated empty string rather than nullptr.
TEST_F(CodePages, ToCodepageOwned) {
    const CBxString s(u"Grüße Ω");
    char* utf8 = s.to_codepage(BXCP_UTF8);
    char* oem = s.to_codepage(BXCP_OEM);
    EXPECT_STREQ(utf8, "Gr\xC3\xBC\xC3\x9F" "e \xCE\xA9");
    EXPECT_STREQ(oem, "Gr\x81\xE1" "e \xEA");
    delete[] utf8;
    delete[] oem;
    char* empty = CBxString::null_string().to_codepage(BXCP_UTF8);
    EXPECT_STREQ(empty, "");
    delete[] empty;
}

// The bxw_ functions follow the Win32 conversion calls: they return 0 on failure and leave the
// reason in bxw_get_last_error.
TEST_F(CodePages, PlatformConversionRules) {
    char16_t wide[16];
    char narrow[16];
    bool used_default = false;
    // -1 counts the terminator; a zero destination asks for the size.
    EXPECT_EQ(bxw_multibyte_to_wide(BX_CP_ACP, BX_MB_PRECOMPOSED, "ab", -1, nullptr, 0), 3);
    EXPECT_EQ(bxw_multibyte_to_wide(BX_CP_ACP, BX_MB_PRECOMPOSED, "ab", -1, wide, 16), 3);
    EXPECT_EQ(wide[2], 0);
    // A 2-unit destination for 3 units fails outright with INSUFFICIENT_BUFFER, and a source
    // length of 0 is an invalid parameter.
    EXPECT_EQ(bxw_multibyte_to_wide(BX_CP_ACP, 0, "abc", 3, wide, 2), 0);
    EXPECT_EQ(bxw_get_last_error(), BX_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(bxw_multibyte_to_wide(BX_CP_ACP, 0, "abc", 0, wide, 16), 0);
    EXPECT_EQ(bxw_get_last_error(), BX_ERROR_INVALID_PARAMETER);
    // UTF-8 takes no flags: MB_PRECOMPOSED here and WC_NO_BEST_FIT_CHARS below both give
    // INVALID_FLAGS, and passing a used_default pointer with UTF-8 is an invalid parameter.
    EXPECT_EQ(bxw_multibyte_to_wide(BX_CP_UTF8, BX_MB_PRECOMPOSED, "a", 1, wide, 16), 0);
    EXPECT_EQ(bxw_get_last_error(), BX_ERROR_INVALID_FLAGS);

    // The OEM page has no €, so it becomes '?' and used_default is set. The ANSI page holds € as
    // 0x80 and maps U+0081 back to 0x81, so used_default is cleared.
    EXPECT_EQ(bxw_wide_to_multibyte(BX_CP_OEMCP, BX_WC_NO_BEST_FIT_CHARS, u"a€b", 3, narrow, 16, &used_default), 3);
    EXPECT_TRUE(used_default);
    EXPECT_EQ(std::string(narrow, 3), "a?b");
    EXPECT_EQ(bxw_wide_to_multibyte(BX_CP_ACP, BX_WC_NO_BEST_FIT_CHARS, u"a€b\u0081", 4, narrow, 16, &used_default), 4);
    EXPECT_FALSE(used_default);
    EXPECT_EQ(std::string(narrow, 4), "a\x80" "b\x81");  // 0x81 has no character: round trip
    // A broken surrogate is unmappable too.
    EXPECT_EQ(bxw_wide_to_multibyte(BX_CP_ACP, 0, u"\xD800x", 2, narrow, 16, &used_default), 2);
    EXPECT_EQ(std::string(narrow, 2), "?x");
    EXPECT_TRUE(used_default);
    EXPECT_EQ(bxw_wide_to_multibyte(BX_CP_UTF8, BX_WC_NO_BEST_FIT_CHARS, u"a", 1, narrow, 16, nullptr), 0);
    EXPECT_EQ(bxw_get_last_error(), BX_ERROR_INVALID_FLAGS);
    EXPECT_EQ(bxw_wide_to_multibyte(BX_CP_UTF8, 0, u"a", 1, narrow, 16, &used_default), 0);
    EXPECT_EQ(bxw_get_last_error(), BX_ERROR_INVALID_PARAMETER);
    // A lone low surrogate converted to UTF-8 becomes U+FFFD, the three bytes EF BF BD, rather
    // than an error.
    EXPECT_EQ(bxw_wide_to_multibyte(BX_CP_UTF8, 0, u"\xDC00", 1, narrow, 16, nullptr), 3);
    EXPECT_EQ(std::string(narrow, 3), "\xEF\xBF\xBD");

    char oem[] = "\x81\x84\xE1-\xE4";  // üäß-Σ in code page 437
    // Source and destination may be the same buffer. Σ has no ANSI form and becomes '?'.
    bxw_oem_to_ansi(oem, oem);
    EXPECT_STREQ(oem, "\xFC\xE4\xDF-?");

    // The default ANSI page is single-byte. After BX_ANSI_CP is set to 932, both the DBCS test and
    // bxw_ansi_code_page follow the variable.
    EXPECT_FALSE(bxw_is_dbcs_code_page(BX_CP_ACP));
    setenv("BX_ANSI_CP", "932", 1);
    EXPECT_TRUE(bxw_is_dbcs_code_page(BX_CP_ACP));
    EXPECT_EQ(bxw_ansi_code_page(), 932u);
}

TEST(Platform, CharacterClassesAndCase) {
    const char16_t alnum[] = u"09azAZª²µºÀÖØöøÿĀžƀɏʰΆΏΑωϔЀЖяӿԯ";
    // The code unit is streamed as a number, so a failure names the character.
    for (const char16_t* p = alnum; *p; ++p) EXPECT_TRUE(bxw_is_char_alpha_numeric(*p)) << int(*p);
    // Punctuation, symbols, the Greek tonos, € and the combining grave accent U+0300 all count as
    // not alphanumeric.
    const char16_t other[] = u" -_.;×÷·΄·;҂‐€\x300";
    for (const char16_t* p = other; *p; ++p) EXPECT_FALSE(bxw_is_char_alpha_numeric(*p)) << int(*p);

    const char16_t pairs[][2] = {{u'A', u'a'}, {u'Ä', u'ä'}, {u'Þ', u'þ'}, {u'Ÿ', u'ÿ'}, {u'Ā', u'ā'},
                                 {u'Ł', u'ł'}, {u'Ž', u'ž'}, {u'Ǎ', u'ǎ'}, {u'Ά', u'ά'}, {u'Ώ', u'ώ'},
                                 {u'Σ', u'σ'}, {u'Ё', u'ё'}, {u'Я', u'я'}, {u'Ѣ', u'ѣ'}, {u'Ӏ', u'ӏ'},
                                 {u'Ӂ', u'ӂ'}, {u'Ԯ', u'ԯ'}};
    // Each pair is checked both ways, so lower and upper must undo each other for every pair
    // listed.
    for (const auto& p : pairs) {
        EXPECT_EQ(bxw_char_lower(p[0]), p[1]) << int(p[0]);
        EXPECT_EQ(bxw_char_upper(p[1]), p[0]) << int(p[1]);
    }
    // Single characters without a single-character partner stay as they are.
    EXPECT_EQ(bxw_char_upper(u'ß'), u'ß');
    EXPECT_EQ(bxw_char_upper(u'ı'), u'ı');
    EXPECT_EQ(bxw_char_lower(u'İ'), u'İ');
    // Characters that are not letters, such as × and 1, come back unchanged.
    EXPECT_EQ(bxw_char_upper(u'×'), u'×');
    EXPECT_EQ(bxw_char_lower(u'1'), u'1');
}

// The second argument of resize picks the mode. 0 keeps the old bytes when growing, 1 zero-fills,
// 2 is accepted, and 3 raises CBxBuffer:169.
TEST(CBxBuffer, ResizeModes) {
    CBxBuffer buffer;
    buffer.resize(4, 1);
    std::memcpy(buffer.data(), "abcd", 4);
    buffer.resize(64, 0);  // grows, keeps
    EXPECT_EQ(std::memcmp(buffer.data(), "abcd", 4), 0);
    // size reports what was asked for, while capacity may be larger.
    EXPECT_GE(buffer.capacity(), 64u);
    EXPECT_EQ(buffer.size(), 64u);
    buffer.resize(128, 1);  // zero-filled
    for (uint32_t i = 0; i < 128; ++i) ASSERT_EQ(buffer.data()[i], 0) << i;
    buffer.data()[0] = 7;
    // Mode 1 zero-fills even when the new size fits the existing storage, so the 7 written at
    // index 0 is gone.
    buffer.resize(8, 1);  // fits: still zero
    EXPECT_EQ(buffer.data()[0], 0);
    buffer.resize(1024, 2);
    EXPECT_EQ(buffer.size(), 1024u);
    EXPECT_EQ(fatal_of([&] { buffer.resize(4, 3); }), "CBxBuffer:169");
}

// The return value is the number of decoded units plus one for a terminator. An unset or empty
// variable gives 1, and 3000 'v' plus a two-byte UTF-8 ä decode to 3001 units and give 3002.
TEST(CBxBuffer, EnvironmentValue) {
    CBxString value;
    unsetenv("BX_TEST_UNSET");
    EXPECT_EQ(bx_environment_value(u"BX_TEST_UNSET", &value), 1u);
    // An unset variable yields a present empty string, not a null one, just as an empty value
    // does.
    EXPECT_TRUE(value.is_present());
    EXPECT_FALSE(value.not_empty());

    setenv("BX_TEST_EMPTY", "", 1);
    EXPECT_EQ(bx_environment_value(u"BX_TEST_EMPTY", &value), 1u);
    EXPECT_FALSE(value.not_empty());

    const std::string long_value(3000, 'v');
    setenv("BX_TEST_VALUE", (long_value + "\xC3\xA4").c_str(), 1);
    EXPECT_EQ(bx_environment_value(u"BX_TEST_VALUE", &value), 3002u);
    EXPECT_EQ(value.length(), 3001);
    EXPECT_EQ(value.last(), u'ä');
    unsetenv("BX_TEST_VALUE");
    unsetenv("BX_TEST_EMPTY");
}

// bx_windows_folder returns BX_WINDIR when it is set, and "C:\WINDOWS" otherwise.
TEST(CBxBuffer, WindowsFolder) {
    setenv("BX_WINDIR", "/tmp/windows-folder", 1);
    EXPECT_EQ(u16(bx_windows_folder()), u"/tmp/windows-folder");
    unsetenv("BX_WINDIR");
    EXPECT_EQ(u16(bx_windows_folder()), u"C:\\WINDOWS");
}
