// The POSIX platform layer: drive mapping, find-first, volumes, Win32 error
// codes and the rules of the Win32 calls it stands in for.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/BxWin32.h"

namespace {

// Narrows UTF-16 text to ASCII for comparisons and failure messages: units below 0x80 are kept and
// any other unit becomes '?'.
std::string utf8(const char16_t* s) {
    std::string out;
    for (; *s; ++s) out += *s < 0x80 ? static_cast<char>(*s) : '?';
    return out;
}

// Each test gets a fresh temporary folder. Drive Q maps to that folder, drive A maps to a "floppy"
// subfolder that does not exist yet, and drive R maps to nothing, which the not-found and no-disk
// checks rely on.
class Drives : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/bx-platform-XXXXXX";
        // mkdtemp fills in the X's in place, so templ holds the real folder name afterwards; a
        // null result stops the test before any drive is mapped.
        ASSERT_NE(mkdtemp(templ), nullptr);
        root_ = templ;
        setenv("BX_DRIVE_A", (root_ + "/floppy").c_str(), 1);
        setenv("BX_DRIVE_Q", root_.c_str(), 1);
        // R is cleared so that a mapping inherited from the environment cannot turn the
        // unmapped-drive checks into hits.
        unsetenv("BX_DRIVE_R");
    }
    void TearDown() override {
        unsetenv("BX_DRIVE_A");
        unsetenv("BX_DRIVE_Q");
        // Owner write permission is given back across the tree before it is removed, so that files
        // or folders a test left without write permission do not get in the way.
        std::system(("chmod -R u+w " + root_ + " && rm -rf " + root_).c_str());
    }
    // Writes content to a path under the folder in binary mode; the temporary stream closes at the
    // end of the statement, so the file is complete before the next call. If the parent folder is
    // missing, the write fails without any report.
    void put(const std::string& relative, const std::string& content = "x") {
        std::ofstream(root_ + "/" + relative, std::ios::binary) << content;
    }
    // Gathers every name a search returns, in the order returned. When nothing matches it returns
    // an empty list and leaves find-first's last error for the caller to check.
    std::vector<std::string> find_all(const char16_t* pattern) {
        std::vector<std::string> names;
        BxFindData data;
        const bx_handle h = bxw_find_first(pattern, &data);
        if (h == BX_INVALID_HANDLE) return names;
        // The loop is a do-while because find-first has already filled data with the first match.
        do names.push_back(utf8(data.name));
        while (bxw_find_next(h, &data));
        // The loop must end because the names ran out, not because of another failure, and closing
        // the search must succeed.
        EXPECT_EQ(bxw_get_last_error(), BX_ERROR_NO_MORE_FILES);
        EXPECT_TRUE(bxw_find_close(h));
        return names;
    }
    std::string root_;
};

}  // namespace

TEST_F(Drives, DriveLettersMapToFolders) {
    put("file.txt", "hello");
    // The three spellings cover a backslash, a forward slash with a lower-case letter, and a
    // drive-relative name with no separator; all must open the same file.
    for (const char16_t* path : {u"Q:\\file.txt", u"q:/file.txt", u"Q:file.txt"}) {
        const bx_handle h = bxw_create_file(path, BX_GENERIC_READ, BX_FILE_SHARE_READ, BX_OPEN_EXISTING, 0);
        ASSERT_NE(h, BX_INVALID_HANDLE) << utf8(path);
        // The buffer holds 8 bytes, more than the 5 in "hello", so done reports the true length
        // and not the buffer size.
        char buf[8];
        uint32_t done = 0;
        EXPECT_TRUE(bxw_read_file(h, buf, sizeof buf, &done));
        EXPECT_EQ(std::string(buf, done), "hello");
        EXPECT_TRUE(bxw_close_handle(h));
    }
    // An unmapped letter fails as a missing path, not as a missing file.
    EXPECT_EQ(bxw_create_file(u"R:\\file.txt", BX_GENERIC_READ, 0, BX_OPEN_EXISTING, 0), BX_INVALID_HANDLE);
    EXPECT_EQ(bxw_get_last_error(), BX_ERROR_PATH_NOT_FOUND);
    // A UNC name has no drive letter, so it maps to nothing.
    EXPECT_EQ(bxw_get_file_attributes(u"\\\\server\\share\\f"), BX_INVALID_FILE_ATTRIBUTES);

    EXPECT_EQ(bxw_get_drive_type(u"A:\\"), BX_DRIVE_REMOVABLE);  // even with no "disk" in it
    EXPECT_EQ(bxw_get_drive_type(u"Q:\\"), BX_DRIVE_FIXED);
    // Only a bare root names a drive; a folder below the root gives NO_ROOT_DIR even on a mapped
    // drive.
    EXPECT_EQ(bxw_get_drive_type(u"R:\\"), BX_DRIVE_NO_ROOT_DIR);
    EXPECT_EQ(bxw_get_drive_type(u"Q:\\sub\\"), BX_DRIVE_NO_ROOT_DIR);
}

TEST_F(Drives, VolumeLabels) {
    char16_t label[32];
    EXPECT_FALSE(bxw_get_volume_label(u"A:\\", label, 32));  // folder missing: no disk
    EXPECT_EQ(bxw_get_last_error(), BX_ERROR_NOT_READY);
    // Creating the mapped folder is what puts a disk in drive A.
    ASSERT_EQ(mkdir((root_ + "/floppy").c_str(), 0755), 0);
    ASSERT_TRUE(bxw_get_volume_label(u"A:\\", label, 32));
    // A disk with no label file gives an empty label, and the call succeeds.
    EXPECT_EQ(utf8(label), "");
    // From the check that follows, only the first line counts, with its leading and trailing
    // spaces trimmed.
    put("floppy/.windows-label", "  PKBACK# 002 \r\nsecond line\n");
    ASSERT_TRUE(bxw_get_volume_label(u"A:\\", label, 32));
    EXPECT_EQ(utf8(label), "PKBACK# 002");
    // Five units cannot hold the 11-character label plus its terminator, so the call fails instead
    // of truncating.
    EXPECT_FALSE(bxw_get_volume_label(u"A:\\", label, 5));
    EXPECT_FALSE(bxw_get_volume_label(u"R:\\", label, 32));
}

TEST_F(Drives, FindFirstWildcardsAndNames) {
    put("a.txt");
    put("B.TXT");
    put("noext");
    put("[x].txt");
    ASSERT_EQ(mkdir((root_ + "/sub").c_str(), 0755), 0);
    put("sub/inner.bin", "12345");

    // Names come back in byte order, so upper case sorts before '[' and '[' before lower case.
    // "*.*" also matches a name with no dot, as on Windows. At the drive root there is no "." or
    // "..".
    EXPECT_EQ(find_all(u"Q:\\*.*"), (std::vector<std::string>{"B.TXT", "[x].txt", "a.txt", "noext", "sub"}));
    EXPECT_EQ(find_all(u"Q:\\*.txt"), (std::vector<std::string>{"B.TXT", "[x].txt", "a.txt"}));
    // '?' matches exactly one character, so "[x].txt" is left out.
    EXPECT_EQ(find_all(u"Q:\\?.txt"), (std::vector<std::string>{"B.TXT", "a.txt"}));
    // Brackets are taken literally, not as a character class.
    EXPECT_EQ(find_all(u"Q:\\[x]*"), (std::vector<std::string>{"[x].txt"}));
    // Below the root, "." and ".." come back as on Windows.
    EXPECT_EQ(find_all(u"Q:\\sub\\*.*"), (std::vector<std::string>{".", "..", "inner.bin"}));
    EXPECT_TRUE(find_all(u"Q:\\*.none").empty());
    EXPECT_EQ(bxw_get_last_error(), BX_ERROR_FILE_NOT_FOUND);

    BxFindData data;
    bx_handle h = bxw_find_first(u"Q:\\sub\\inner.bin", &data);
    ASSERT_NE(h, BX_INVALID_HANDLE);
    // The size is the 5 bytes of "12345", and no short 8.3 name is produced.
    EXPECT_EQ(data.size, 5u);
    EXPECT_EQ(data.attributes & BX_FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_NE(data.write_time, 0u);
    EXPECT_EQ(data.short_name[0], 0);
    EXPECT_FALSE(bxw_find_next(h, &data));
    bxw_find_close(h);
    EXPECT_FALSE(bxw_find_close(h));  // a closed search is not a handle

    // A folder named without wildcards finds that folder itself.
    h = bxw_find_first(u"Q:\\sub", &data);
    ASSERT_NE(h, BX_INVALID_HANDLE);
    EXPECT_TRUE(data.attributes & BX_FILE_ATTRIBUTE_DIRECTORY);
    bxw_find_close(h);

    struct Miss {
        const char16_t* path;
        uint32_t error;
    };
    const Miss misses[] = {
        {u"Q:\\missing.txt", BX_ERROR_FILE_NOT_FOUND},
        {u"Q:\\nodir\\x.txt", BX_ERROR_PATH_NOT_FOUND},
        {u"Q:\\sub\\", BX_ERROR_FILE_NOT_FOUND},  // trailing separator
        {u"Q:\\", BX_ERROR_FILE_NOT_FOUND},       // drive root
    };
    // A missing name in an existing folder gives FILE_NOT_FOUND, while a missing folder on the way
    // gives PATH_NOT_FOUND.
    for (const Miss& m : misses) {
        EXPECT_EQ(bxw_find_first(m.path, &data), BX_INVALID_HANDLE) << utf8(m.path);
        EXPECT_EQ(bxw_get_last_error(), m.error) << utf8(m.path);
    }
}

TEST_F(Drives, FileRules) {
    put("ro.txt", "keep");
    // Mode 0444 removes write permission, and that shows up as the READONLY attribute.
    ASSERT_EQ(chmod((root_ + "/ro.txt").c_str(), 0444), 0);
    EXPECT_EQ(bxw_get_file_attributes(u"Q:\\ro.txt") & BX_FILE_ATTRIBUTE_READONLY, BX_FILE_ATTRIBUTE_READONLY);
    // CREATE_ALWAYS cannot replace a read-only file, and neither can deleting it.
    EXPECT_EQ(bxw_create_file(u"Q:\\ro.txt", BX_GENERIC_WRITE, 0, BX_CREATE_ALWAYS, 0), BX_INVALID_HANDLE);
    EXPECT_EQ(bxw_get_last_error(), BX_ERROR_ACCESS_DENIED);
    EXPECT_FALSE(bxw_delete_file(u"Q:\\ro.txt"));
    EXPECT_EQ(bxw_get_last_error(), BX_ERROR_ACCESS_DENIED);
    // Setting NORMAL clears READONLY, which makes the file writable again for the replacement
    // below.
    EXPECT_TRUE(bxw_set_file_attributes(u"Q:\\ro.txt", BX_FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(bxw_get_file_attributes(u"Q:\\ro.txt") & BX_FILE_ATTRIBUTE_READONLY, 0u);

    // Replacing an existing file succeeds and says so through the last error.
    bx_handle h = bxw_create_file(u"Q:\\ro.txt", BX_GENERIC_WRITE, 0, BX_CREATE_ALWAYS, 0);
    ASSERT_NE(h, BX_INVALID_HANDLE);
    EXPECT_EQ(bxw_get_last_error(), BX_ERROR_ALREADY_EXISTS);
    const uint64_t when = 130000000000000000ull;  // 2012-12-14 23:06:40
    // The null pointers leave the creation and access times alone; only the write time is set.
    EXPECT_TRUE(bxw_set_file_time(h, nullptr, nullptr, &when));
    bxw_close_handle(h);
    BxFindData data;
    h = bxw_find_first(u"Q:\\ro.txt", &data);
    ASSERT_NE(h, BX_INVALID_HANDLE);
    EXPECT_EQ(data.write_time, when);
    // CREATE_ALWAYS truncated the four bytes of "keep" to nothing.
    EXPECT_EQ(data.size, 0u);
    bxw_find_close(h);
    EXPECT_TRUE(bxw_delete_file(u"Q:\\ro.txt"));

    ASSERT_TRUE(bxw_create_directory(u"Q:\\d"));
    EXPECT_FALSE(bxw_create_directory(u"Q:\\d"));
    EXPECT_EQ(bxw_get_last_error(), BX_ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(bxw_create_directory(u"Q:\\x\\y"));
    EXPECT_EQ(bxw_get_last_error(), BX_ERROR_PATH_NOT_FOUND);
    // Opening a folder as a file is denied, not reported as missing.
    EXPECT_EQ(bxw_create_file(u"Q:\\d", BX_GENERIC_READ, 0, BX_OPEN_EXISTING, 0), BX_INVALID_HANDLE);
    EXPECT_EQ(bxw_get_last_error(), BX_ERROR_ACCESS_DENIED);
    EXPECT_FALSE(bxw_delete_file(u"Q:\\d"));
    put("d/f");
    EXPECT_FALSE(bxw_remove_directory(u"Q:\\d"));
    EXPECT_EQ(bxw_get_last_error(), BX_ERROR_DIR_NOT_EMPTY);

    put("g", "other");
    // Without REPLACE_EXISTING, a move onto an existing file fails; with that flag, g takes the
    // place of d\f.
    EXPECT_FALSE(bxw_move_file_ex(u"Q:\\g", u"Q:\\d\\f", 0));
    EXPECT_EQ(bxw_get_last_error(), BX_ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(bxw_move_file_ex(u"Q:\\g", u"Q:\\d\\f", BX_MOVEFILE_REPLACE_EXISTING));
    // Moves delayed until reboot are rejected here.
    EXPECT_FALSE(bxw_move_file_ex(u"Q:\\d\\f", nullptr, BX_MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_TRUE(bxw_delete_file(u"Q:\\d\\f"));
    EXPECT_TRUE(bxw_remove_directory(u"Q:\\d"));
    EXPECT_FALSE(bxw_delete_file(u"Q:\\d"));
    EXPECT_EQ(bxw_get_last_error(), BX_ERROR_FILE_NOT_FOUND);
}

TEST_F(Drives, CurrentDirectory) {
    // The original directory is saved so that later tests run where they started.
    char16_t saved[4096];
    ASSERT_GT(bxw_get_current_directory(saved, 4096), 0u);
    ASSERT_TRUE(bxw_set_current_directory(u"Q:\\"));
    char16_t small[2];
    // A buffer that is too small gets the required size, counting the terminator; a buffer that
    // fits gets the length without it.
    const uint32_t need = bxw_get_current_directory(small, 2);
    EXPECT_EQ(need, root_.size() + 1);  // the size it needs, terminator included
    std::vector<char16_t> cwd(need);
    EXPECT_EQ(bxw_get_current_directory(cwd.data(), need), root_.size());
    EXPECT_EQ(utf8(cwd.data()), root_);
    EXPECT_FALSE(bxw_set_current_directory(u"Q:\\missing"));
    ASSERT_TRUE(bxw_set_current_directory(saved));
}

TEST(PlatformPosix, EnvironmentAndModule) {
    char16_t buffer[8];
    unsetenv("BX_TEST_VAR");
    // An unset variable returns 0 and sets ENVVAR_NOT_FOUND.
    EXPECT_EQ(bxw_get_environment_variable(u"BX_TEST_VAR", buffer, 8), 0u);
    EXPECT_EQ(bxw_get_last_error(), BX_ERROR_ENVVAR_NOT_FOUND);
    setenv("BX_TEST_VAR", "abcdefghij", 1);
    // The value is 10 characters and the buffer holds only 8 units, so the call returns 11, the
    // size needed including the terminator; a null buffer asks for the same size.
    EXPECT_EQ(bxw_get_environment_variable(u"BX_TEST_VAR", buffer, 8), 11u);
    EXPECT_EQ(bxw_get_environment_variable(u"BX_TEST_VAR", nullptr, 0), 11u);
    setenv("BX_TEST_VAR", "abc", 1);
    EXPECT_EQ(bxw_get_environment_variable(u"BX_TEST_VAR", buffer, 8), 3u);
    EXPECT_EQ(utf8(buffer), "abc");
    unsetenv("BX_TEST_VAR");

    char16_t module[300];
    const uint32_t n = bxw_get_module_file_name(module, 300);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(module[0], u'/');
    // This replaces the reported module name until it is reset with null at the end.
    bxw_set_module_file_name(u"/tmp/archive.exe");
    EXPECT_EQ(bxw_get_module_file_name(module, 300), 16u);
    EXPECT_EQ(utf8(module), "/tmp/archive.exe");
    // Five units hold "/tmp" plus the terminator; the return value is the buffer size, and the
    // last error is set.
    EXPECT_EQ(bxw_get_module_file_name(module, 5), 5u);  // truncated, still terminated
    EXPECT_EQ(utf8(module), "/tmp");
    EXPECT_EQ(bxw_get_last_error(), BX_ERROR_INSUFFICIENT_BUFFER);
    bxw_set_module_file_name(nullptr);
    EXPECT_EQ(bxw_get_module_file_name(module, 300), n);

    char16_t text[200];
    // Known error codes give fixed English text; an unknown code gives 0.
    ASSERT_GT(bxw_format_message(BX_ERROR_FILE_NOT_FOUND, text, 200), 0u);
    EXPECT_EQ(utf8(text), "The system cannot find the file specified.");
    ASSERT_GT(bxw_format_message(BX_ERROR_DISK_FULL, text, 200), 0u);
    EXPECT_EQ(utf8(text), "There is not enough space on the disk.");
    EXPECT_EQ(bxw_format_message(0xDEAD, text, 200), 0u);
}

TEST(PlatformPosix, SystemTimes) {
    BxSystemTime st;
    ASSERT_TRUE(bxw_file_time_to_system_time(0, &st));
    EXPECT_EQ(st.year, 1601);
    // A day_of_week of 1 means Monday, so 0 is Sunday.
    EXPECT_EQ(st.day_of_week, 1);  // a Monday
    // The extra 1234567 ticks of 100 ns are 0.1234567 s, which is truncated to 123 ms; hour and
    // minute stay 0.
    ASSERT_TRUE(bxw_file_time_to_system_time(131976000000000000ull + 1234567, &st));  // 2019-03-21, a Thursday
    EXPECT_EQ(st.year, 2019);
    EXPECT_EQ(st.month, 3);
    EXPECT_EQ(st.day, 21);
    EXPECT_EQ(st.day_of_week, 4);
    EXPECT_EQ(st.hour, 0);
    EXPECT_EQ(st.minute, 0);
    EXPECT_EQ(st.milliseconds, 123);
    // A file time with the top bit set is rejected.
    EXPECT_FALSE(bxw_file_time_to_system_time(0x8000000000000000ull, &st));

    bxw_get_system_time(&st);
    EXPECT_GE(st.year, 2024);
    const uint32_t t0 = bxw_get_tick_count();
    bxw_sleep(20);
    // Ticks are unsigned 32-bit values, so this difference comes out right even if the counter
    // wraps between the two reads.
    EXPECT_GE(bxw_get_tick_count() - t0, 20u);
}

TEST(PlatformPosix, LocalFileTimesFollowTz) {
    const char* tz = std::getenv("TZ");
    const std::string saved = tz ? tz : "";
    setenv("TZ", "Asia/Kolkata", 1);  // no daylight saving: +5:30 all year
    uint64_t local = 0, utc = 0;
    ASSERT_TRUE(bxw_file_time_to_local_file_time(131976000000000000ull, &local));
    // 5 h 30 min is 19800 s, and a second is 10,000,000 units of 100 ns.
    EXPECT_EQ(local - 131976000000000000ull, 19800ull * 10000000);
    // Converting back must return the original UTC value.
    ASSERT_TRUE(bxw_local_file_time_to_file_time(local, &utc));
    EXPECT_EQ(utc, 131976000000000000ull);
    if (tz) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    // tzset applies the restored zone so that later tests see it.
    tzset();
}
