// Path splitting and validation, the path helpers, stat and the time conversions.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "common/BxWin32.h"
#include "common/datetime.h"
#include "common/dostime.h"
#include "common/fileid.h"
#include "common/fileinfo.h"

namespace {

// Builds from text() and length() rather than a terminator, so the comparison covers exactly the
// stored units.
std::u16string u16(const CBxString& s) { return std::u16string(s.text(), static_cast<size_t>(s.length())); }

CBxString S(const std::u16string& s) { return CBxString(s.c_str()); }

// A scratch folder that plays drive Q: while the test runs.
class DriveFolder : public ::testing::Test {
protected:
    // mkdtemp replaces the X characters in templ in place, so templ then names the folder it
    // created.
    void SetUp() override {
        char templ[] = "/tmp/bx-paths-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        root_ = templ;
        setenv("BX_DRIVE_Q", root_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("BX_DRIVE_Q");
        // chmod -R u+w runs first so rm -rf can remove anything a test left without write
        // permission, such as the read-only notes.txt.
        std::system(("chmod -R u+w " + root_ + " && rm -rf " + root_).c_str());
    }
    // The parent folders must already exist. A failed ASSERT here only returns from this helper,
    // so the calling test carries on.
    void write_file(const std::string& relative, const std::string& content = "x") {
        FILE* f = std::fopen((root_ + "/" + relative).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs(content.c_str(), f);
        std::fclose(f);
    }
    std::string root_;
};

class TimeZone : public ::testing::Test {
protected:
    // Whether TZ was set is stored apart from its value, because an unset TZ and an empty one
    // differ for tzset; TearDown puts back exactly what was there.
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        saved_ = tz ? tz : "";
        had_ = tz != nullptr;
    }
    void TearDown() override {
        if (had_) setenv("TZ", saved_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    // tzset after setenv makes the new zone apply to the very next local-time conversion.
    static void use(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }
    std::string saved_;
    bool had_ = false;
};

}  // namespace

TEST(FileId, SplitsIntoFourParts) {
    struct Case {
        std::u16string path, root, folder, name, extension;
    };
    // Only the last dot in the name part splits off the extension: "c.tar.gz" gives c.tar and gz,
    // ".profile" gives an empty name, and dots in folders never count. ".", ".." and near-device
    // names such as com10, console and com0 are kept as they are.
    const Case cases[] = {
        {u"C:\\a\\b\\c.tar.gz", u"C:", u"\\a\\b\\", u"c.tar", u"gz"},
        {u"x/y.txt", u"", u"x/", u"y", u"txt"},
        {u"readme", u"", u"", u"readme", u""},
        {u"d:", u"d:", u"", u"", u""},
        {u"C:\\temp\\", u"C:", u"\\temp\\", u"", u""},
        {u"\\\\server\\share\\dir\\f.exe", u"\\\\server\\share", u"\\dir\\", u"f", u"exe"},
        {u"\\\\server\\share", u"\\\\server\\share", u"", u"", u""},
        {u"C:\\dir.d\\noext", u"C:", u"\\dir.d\\", u"noext", u""},
        {u".profile", u"", u"", u"", u"profile"},
        {u"C:\\a\\.\\..\\b", u"C:", u"\\a\\.\\..\\", u"b", u""},
        {u"C:\\temp\\com10", u"C:", u"\\temp\\", u"com10", u""},
        {u"C:\\temp\\console", u"C:", u"\\temp\\", u"console", u""},
        {u"C:\\com0\\lpt\\x", u"C:", u"\\com0\\lpt\\", u"x", u""},
    };
    for (const Case& c : cases) {
        BxFileId id;
        // ASSERT ends the test at the first failing case, since the checks after it would read an
        // unfilled id.
        ASSERT_TRUE(fileid_split(S(c.path), &id)) << std::string(c.path.begin(), c.path.end());
        EXPECT_TRUE(id.valid);
        EXPECT_EQ(u16(id.full), c.path);
        EXPECT_EQ(u16(id.root), c.root);
        EXPECT_EQ(u16(id.folder), c.folder);
        EXPECT_EQ(u16(id.name), c.name);
        EXPECT_EQ(u16(id.extension), c.extension);
    }
}

TEST(FileId, RejectsInvalidPaths) {
    // Device names are rejected in any letter case, with an extension, with trailing spaces or " .
    // ." before the dot, as a folder, and as CONIN$ or CONOUT$. Colons other than the drive's, bad
    // roots, and any part over 256 units are rejected too.
    const std::u16string invalid[] = {
        u"C:\\temp\\nul.txt", u"C:\\temp\\COM1", u"C:\\temp\\Lpt9.log", u"c:\\aux.dir\\f", u"con",
        u"C:\\prn\\x",  u"nul.tar.gz",
        u"con .txt", u"NUL  ", u"aux .c", u"C:\\t\\com1 . .x", u"CONIN$", u"conout$.log", u"C:\\Conin$ \\f",  // devices too
        u"C:\\temp\\file.txt:stream", u"C:\\temp\\a:b", u"C:\\a:b\\c",  // colons
        u"1:\\x", u"\\\\server", u"\\\\server\\", u"\\\\\\share\\x",           // roots
        u"C:\\" + std::u16string(257, u'f'),                                  // name over 256
        u"C:\\" + std::u16string(257, u'd') + u"\\f",                         // folder over 256
        u"f." + std::u16string(257, u'e'),                                    // extension over 256
    };
    for (const std::u16string& path : invalid) {
        BxFileId id;
        EXPECT_FALSE(fileid_split(S(path), &id)) << std::string(path.begin(), path.end());
        // A failed split leaves valid false and all four parts absent, not merely empty.
        EXPECT_FALSE(id.valid);
        EXPECT_FALSE(id.root.is_present());
        EXPECT_FALSE(id.folder.is_present());
        EXPECT_FALSE(id.name.is_present());
        EXPECT_FALSE(id.extension.is_present());
    }
    BxFileId id;
    EXPECT_FALSE(fileid_split(CBxString::null_string(), &id));
}

TEST(FileId, WholePathLimitIs260Units) {
    // 2 + 1 + 128 + 1 + 128 = 260 units: every part within its own limit.
    std::u16string path = u"C:\\" + std::u16string(128, u'a') + u"\\" + std::u16string(128, u'b');
    BxFileId id;
    ASSERT_EQ(path.size(), 260u);
    EXPECT_TRUE(fileid_split(S(path), &id));
    // 261 units is over the whole-path limit, although no single part exceeds 256.
    path += u'b';
    EXPECT_FALSE(fileid_split(S(path), &id));
}

TEST(FileId, Helpers) {
    EXPECT_EQ(u16(fileid_file_name_part(S(u"C:\\dir/sub\\setup.exe"))), u"setup.exe");
    EXPECT_EQ(u16(fileid_file_name_part(S(u"setup.exe"))), u"setup.exe");
    EXPECT_EQ(u16(fileid_folder_part(S(u"C:\\dir/sub\\setup.exe"))), u"C:\\dir/sub\\");
    EXPECT_EQ(u16(fileid_folder_part(S(u"setup.exe"))), u"");

    EXPECT_EQ(u16(fileid_add_trailing_backslash(S(u"C:\\t"))), u"C:\\t\\");
    EXPECT_EQ(u16(fileid_add_trailing_backslash(S(u"C:\\t\\"))), u"C:\\t\\");
    EXPECT_EQ(u16(fileid_add_trailing_backslash(S(u"C:/t/"))), u"C:/t/");
    EXPECT_EQ(u16(fileid_normalise_separators(S(u"a/b\\c/"))), u"a\\b\\c\\");

    // append_component puts exactly one separator between the parts, even when both supply one,
    // and returns the component unchanged when the base is empty.
    EXPECT_EQ(u16(fileid_append_component(S(u"C:\\t"), S(u"f"))), u"C:\\t\\f");
    EXPECT_EQ(u16(fileid_append_component(S(u"C:\\t\\"), S(u"f"))), u"C:\\t\\f");
    EXPECT_EQ(u16(fileid_append_component(S(u"C:\\t\\"), S(u"\\f"))), u"C:\\t\\f");
    EXPECT_EQ(u16(fileid_append_component(S(u""), S(u"f"))), u"f");

    // replace_extension changes only the text after the last dot of the name, adds a dot and
    // extension when there is none, and ignores dots in folders.
    EXPECT_EQ(u16(fileid_replace_extension(S(u"D:\\disk\\archive.exe"), S(u"z01"))), u"D:\\disk\\archive.z01");
    EXPECT_EQ(u16(fileid_replace_extension(S(u"D:\\disk.d\\archive"), S(u"z01"))), u"D:\\disk.d\\archive.z01");
    EXPECT_EQ(u16(fileid_replace_extension(S(u"a.tar.gz"), S(u"zip"))), u"a.tar.zip");
}

TEST(FileId, NextFolderComponent) {
    CBxString folder = S(u"\\a\\bc/d\\");
    CBxString component;
    std::u16string seen;
    while (fileid_next_folder_component(&folder, &component)) seen += u16(component) + u"|";
    EXPECT_EQ(seen, u"\\|a|bc|d|");
    EXPECT_FALSE(folder.not_empty());
    folder = S(u"x");
    // A final component with no separator after it is still returned once.
    EXPECT_TRUE(fileid_next_folder_component(&folder, &component));
    EXPECT_EQ(u16(component), u"x");
    EXPECT_FALSE(fileid_next_folder_component(&folder, &component));
}

TEST_F(DriveFolder, DriveRoots) {
    // R is unset so no drive R: is mapped; drive letters match in either case.
    unsetenv("BX_DRIVE_R");
    EXPECT_TRUE(fileid_is_drive_root(S(u"Q:")));
    EXPECT_TRUE(fileid_is_drive_root(S(u"q:\\")));
    EXPECT_FALSE(fileid_is_drive_root(S(u"Q:\\sub")));
    EXPECT_FALSE(fileid_is_drive_root(S(u"R:\\")));
}

TEST_F(DriveFolder, StatFilesAndFolders) {
    ASSERT_EQ(mkdir((root_ + "/dir").c_str(), 0755), 0);
    write_file("dir/setup.EXE");
    write_file("dir/notes.txt");
    ASSERT_EQ(chmod((root_ + "/dir/notes.txt").c_str(), 0444), 0);

    BxFileInfo info;
    ASSERT_TRUE(stat(S(u"Q:\\dir"), &info));
    // 0x41FF is a directory with mode 0777 although the folder was made 0755, and 0x8124 below is
    // a regular file with 0444. So the permission bits follow the read-only attribute, not the
    // host's bits.
    EXPECT_EQ(info.mode, 0x41FFu);
    EXPECT_TRUE(info.attributes & BX_FILE_ATTRIBUTE_DIRECTORY);
    ASSERT_TRUE(stat(S(u"Q:\\dir\\"), &info));  // trailing separator dropped for the lookup
    EXPECT_EQ(info.mode & 0xF000, 0x4000u);
    ASSERT_TRUE(stat(S(u"Q:/dir/setup.EXE"), &info));
    EXPECT_EQ(info.mode, 0x81FFu);
    ASSERT_TRUE(stat(S(u"Q:\\dir\\notes.txt"), &info));
    EXPECT_EQ(info.mode, 0x8124u);  // read-only, no execute
    EXPECT_TRUE(info.attributes & BX_FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(datetime_is_empty(info.modified));
    EXPECT_FALSE(datetime_is_empty(info.created));
    EXPECT_FALSE(datetime_is_empty(info.accessed));

    EXPECT_FALSE(stat(S(u"Q:\\dir\\missing.txt"), &info));
    EXPECT_FALSE(stat(S(u"Q:\\dir\\*.txt"), &info));   // wildcards never exist
    EXPECT_FALSE(stat(S(u"Q:\\dir\\note?.txt"), &info));
    write_file("dir/nul.txt");
    EXPECT_FALSE(stat(S(u"Q:\\dir\\nul.txt"), &info));  // does not validate
}

TEST_F(DriveFolder, StatOfDriveRootIsFolderFrom1980) {
    BxFileInfo info;
    // All three spellings of the root report a folder dated 1980-01-01 for both modified and
    // created.
    for (const char16_t* root : {u"Q:\\", u"Q:", u"q:/"}) {
        ASSERT_TRUE(stat(S(root), &info));
        EXPECT_EQ(info.mode & 0xF000, 0x4000u);
        EXPECT_TRUE(info.attributes & BX_FILE_ATTRIBUTE_DIRECTORY);
        EXPECT_EQ(info.modified.year, 1980);
        EXPECT_EQ(info.modified.month, 1);
        EXPECT_EQ(info.modified.day, 1);
        EXPECT_EQ(info.created.year, 1980);
    }
    unsetenv("BX_DRIVE_R");
    EXPECT_FALSE(stat(S(u"R:\\"), &info));
}

TEST_F(TimeZone, DosTimeToFileTimeUtc) {
    use("UTC");
    uint64_t ft = 0;
    // A DOS date is year since 1980 << 9 | month << 5 | day, so 0x0021 is 1980-01-01.
    // 119600064000000000 counts 100 ns units since 1601 up to that midnight UTC.
    ASSERT_TRUE(dostime_to_file_time(0x0021, 0x0000, &ft));  // 1980-01-01 00:00:00
    EXPECT_EQ(ft, 119600064000000000ull);
    // 2107-12-31 23:59:58, the last DOS time
    ASSERT_TRUE(dostime_to_file_time(0xFF9F, 0xBF7D, &ft));
    BxDateTime t;
    ASSERT_TRUE(datetime_from_file_time(ft, &t));
    EXPECT_EQ((std::vector<int>{t.year, t.month, t.day, t.hour, t.minute, t.second}),
              (std::vector<int>{2107, 12, 31, 23, 59, 58}));

    // The time field stores seconds halved, so 30 means second 60. 2000-02-30 is rejected, while
    // 2000-02-29 below is accepted as a leap day.
    const uint16_t bad[][2] = {
        {0x0001, 0},             // month 0
        {0x01A1, 0},             // month 13
        {0x0020, 0},             // day 0
        {(20 << 9) | (2 << 5) | 30, 0},  // 2000-02-30
        {0x0021, 24 << 11},      // hour 24
        {0x0021, 60 << 5},       // minute 60
        {0x0021, 30},            // second 60
    };
    for (const auto& b : bad) EXPECT_FALSE(dostime_to_file_time(b[0], b[1], &ft)) << b[0] << " " << b[1];
    EXPECT_TRUE(dostime_to_file_time((20 << 9) | (2 << 5) | 29, 0, &ft));  // 2000-02-29
}

TEST_F(TimeZone, LocalTimeUsesTheCurrentOffset) {
    use("Europe/Berlin");
    const uint16_t january = (44 << 9) | (1 << 5) | 15, july = (44 << 9) | (7 << 5) | 15;  // 2024
    const uint16_t noon = 12 << 11;
    uint64_t winter = 0, summer = 0;
    ASSERT_TRUE(dostime_to_file_time(january, noon, &winter));
    ASSERT_TRUE(dostime_to_file_time(july, noon, &summer));
    // One offset for both dates: exactly 182 days apart, no daylight-saving hour.
    EXPECT_EQ(summer - winter, 182ull * 86400 * 10000000);

    use("UTC");
    uint64_t utc = 0;
    ASSERT_TRUE(dostime_to_file_time(january, noon, &utc));
    const int64_t shift = static_cast<int64_t>(utc - winter) / 10000000;
    // The shift is the offset in force when the test runs: 3600 in winter time or 7200 in summer
    // time.
    EXPECT_TRUE(shift == 3600 || shift == 7200) << shift;

    // Back to local fields: the round trip is exact whatever the season.
    use("Europe/Berlin");
    for (const uint64_t ft : {winter, summer}) {
        BxDateTime t;
        // The same current offset is applied in both directions, so both dates come back as 12:00
        // on the 15th.
        ASSERT_TRUE(datetime_from_file_time(ft, &t));
        EXPECT_EQ(t.hour, 12);
        EXPECT_EQ(t.minute, 0);
        EXPECT_EQ(t.day, 15);
    }
    BxDateTime t;
    // A file time of 0 is rejected, and t is left empty.
    EXPECT_FALSE(datetime_from_file_time(0, &t));
    EXPECT_TRUE(datetime_is_empty(t));
}
