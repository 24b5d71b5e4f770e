// Entry names stored as UTF-8 without bit 11, as Info-ZIP zip writes them on Linux.
#include <gtest/gtest.h>
#include <cstdlib>
#include "common/BxGutz.h"
#include "sfxheadw/extract.h"

TEST(EntryNames, Utf8WithoutTheFlag) {
    const struct {
        const char* raw;
        bool utf8;
    } cases[] = {
        {"plain.txt", false},                         // ASCII stays with the old rule
        {"\xC3\x9C" "bersicht.txt", true},            // Übersicht
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", true}, // 日本語
        {"\xF0\x9F\x98\x80.txt", true},               // beyond the BMP
        {"\x9A" "bersicht.txt", false},               // Ü in code page 437
        {"\xDC" "bersicht.txt", false},               // Ü in Windows-1252
        {"caf\xC3", false},                           // cut short
        {"\xC0\xAF", false},                          // overlong
        {"\xE0\x80\xAF", false},                      // overlong, three bytes
        {"\xED\xA0\x80", false},                      // a surrogate
        {"\xF4\x90\x80\x80", false},                  // beyond U+10FFFF
    };
    for (const auto& c : cases) EXPECT_EQ(name_is_utf8(c.raw), c.utf8) << c.raw;
    setenv("BX_ANSI_CP", "932", 1);
    EXPECT_FALSE(name_is_utf8("\xC3\x9C"));  // Shift-JIS bytes may look like UTF-8
    unsetenv("BX_ANSI_CP");
}
