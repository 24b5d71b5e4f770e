// The built-in string tables: both languages complete, translations safe to format.
#include "resources/bxstrings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Same narrowing as in the platform tests: each non-ASCII unit becomes '?'.
std::string narrow(const char16_t* s)
{
    std::string out;
    for (; *s; ++s)
        out += *s < 0x80 ? static_cast<char>(*s) : '?';
    return out;
}

// The printf directives of a template, in order ("%02d", "%s", "%%", ...).
std::vector<std::string> directives(const char16_t* s)
{
    std::vector<std::string> out;
    for (; *s; ++s) {
        if (*s != u'%')
            continue;
        std::string d = "%";
        // Flags, width, precision and length characters are collected until a conversion letter
        // appears. For example, "%02d" gives "%02d", and "%ld%%" gives "%ld" and then "%%".
        while (s[1] && std::u16string(u"diouxXcsp%").find(s[1]) == std::u16string::npos)
            d += static_cast<char>(*++s);
        // A '%' at the very end of the text is recorded as a bare "%".
        if (s[1])
            d += static_cast<char>(*++s);
        out.push_back(d);
    }
    return out;
}

// These ids must exist. The gaps between them, such as 1003 and 1016, are checked as absent in
// UnknownIdsGiveNull.
const uint32_t kQuotedIds[] = {
    1000, 1001, 1002, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1011, 1012, 1013, 1014, 1015,
    1017, 1018, 1019, 1021, 1023, 1024, 1025, 1026, 1027, 1031, 1032, 1035, 1038, 1039, 1040,
    1041, 1042, 1043, 1045, 1046, 1047, 1048, 1049, 1050, 1051, 1058, 1060, 1061, 1062, 1063,
    1065, 1067, 1068, 1069, 1097, 1099, 1103, 1107, 1108, 1109, 1112, 1113,
    2000, 2001, 2002, 2003, 2004, 2005, 2006, 2007, 2008, 2009, 2010, 2011, 2012, 2013, 2014,
    2015, 2016,
};

bool in_table_range(uint32_t id)
{
    // Every id that exists must fall in one of these two ranges.
    return (id >= 1000 && id <= 1113) || (id >= 2000 && id <= 2016);
}

}  // namespace

TEST(BuiltinStrings, EveryQuotedIdExistsInBothLanguages)
{
    for (uint32_t id : kQuotedIds) {
        SCOPED_TRACE(id);
        ASSERT_NE(bx_builtin_string(id), nullptr);
        ASSERT_NE(bx_builtin_string_lang(id, 1), nullptr);
        EXPECT_NE(bx_builtin_string(id)[0], u'\0');
        // Language 0 must return the very same pointer as the default lookup.
        EXPECT_EQ(bx_builtin_string_lang(id, 0), bx_builtin_string(id));
    }
}

TEST(BuiltinStrings, LanguagesHaveTheSameIdsAndDirectives)
{
    // The scan covers ids 0 to 2999. An id must exist in both languages or in neither, and both
    // texts must have the same directives in the same order, so one argument list formats either
    // language.
    for (uint32_t id = 0; id < 3000; ++id) {
        SCOPED_TRACE(id);
        const char16_t* en = bx_builtin_string(id);
        const char16_t* de = bx_builtin_string_lang(id, 1);
        ASSERT_EQ(en == nullptr, de == nullptr);
        if (!en)
            continue;
        EXPECT_TRUE(in_table_range(id));
        EXPECT_EQ(directives(de), directives(en)) << narrow(en);
    }
}

TEST(BuiltinStrings, UnknownIdsGiveNull)
{
    for (uint32_t id : {0u, 999u, 1003u, 1016u, 1114u, 1999u, 2017u, 0xFFFFFFFFu}) {
        EXPECT_EQ(bx_builtin_string(id), nullptr) << id;
        EXPECT_EQ(bx_builtin_string_lang(id, 1), nullptr) << id;
    }
}

TEST(BuiltinStrings, RunModeKeywordsAreNotTranslated)
{
    // These words must stay identical in German, since they are compared as keywords rather than
    // shown as prose.
    for (uint32_t id : {1013u, 1007u, 1009u})
        EXPECT_EQ(std::u16string(bx_builtin_string_lang(id, 1)), bx_builtin_string(id)) << id;
    EXPECT_EQ(std::u16string(bx_builtin_string(1013)), u"AUTO");
    EXPECT_EQ(std::u16string(bx_builtin_string(1007)), u"NOAUTO");
    EXPECT_EQ(std::u16string(bx_builtin_string(1009)), u"WAIT");
}

TEST(BuiltinStrings, EnglishTextsAreExact)
{
    const struct {
        uint32_t id;
        const char16_t* text;
    } cases[] = {
        {1050, u"Zip file is damaged, truncated, or has been changed since it was created.   "
               u"If you downloaded this file, try downloading again."},
        {2002, u"Brevix Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error"},
        {1023, u"Unzip Aborted"},
        {1031, u"%d file(s) unzipped successfully"},
        {1000, u"This is an incomplete self-extractor;\nplease re-create the file and try again."},
        {1025, u"Error changing to \"Unzip To\" folder"},
        {1043, u"Could not create \"%s\" - unzip operation cancelled."},
        {1035, u"When &done unzipping run: "},
        {1107, u"Error: Invalid compressed data to %s\n"},
        {2005, u"\nCurrent date/time: %02d/%02d/%04d %02d:%02d\r\n"},
        {2012, u"Memory in use = %ld%%\r\n"},
        {2000, u"Brevix Self-Extractor"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::u16string(bx_builtin_string(c.id)), c.text) << c.id;
}

TEST(BuiltinStrings, SupportNoticeNamesOnlyTheReportFile)
{
    for (int german : {0, 1}) {
        const char16_t* text = bx_builtin_string_lang(2001, german);
        ASSERT_NE(text, nullptr);
        // Exactly one "%s" in both languages, so the only argument is the report file's name.
        EXPECT_EQ(directives(text), std::vector<std::string>{"%s"});
    }
}

TEST(BuiltinStrings, GermanTextsReadRight)
{
    // 1063 stands for the file name inside the sentence of 1032.
    std::u16string intro = bx_builtin_string_lang(1032, 1);
    // The text of 1063 replaces the "%s" of 1032, and the sentence is checked in that assembled
    // form.
    intro.replace(intro.find(u"%s"), 2, bx_builtin_string_lang(1063, 1));
    EXPECT_NE(intro.find(u"alle Dateien in dieser selbstentpackenden Datei in den angegebenen Ordner"),
              std::u16string::npos);
    EXPECT_EQ(std::u16string(bx_builtin_string_lang(2002, 1)),
              u"Der Header von Brevix Self-Extractor ist beschädigt. Mögliche Ursache: defekter "
              u"Datenträger oder Übertragungsfehler.");
}
