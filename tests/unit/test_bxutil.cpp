// The file wrappers: open modes, write results, raw read handles and seeking.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "bxutil/bxutil.h"
#include "tests/unit/test_ui.h"

namespace {

// Runs f and turns a thrown TestFatal into "module:line", or returns "none" if f returns normally,
// so one string comparison shows both that a fatal error was raised and which check raised it.
template <typename F>
std::string fatal_of(F f) {
    try {
        f();
    } catch (const TestFatal& fatal) {
        return fatal.module + ":" + std::to_string(fatal.line);
    }
    return "none";
}

// Each test gets its own mkdtemp directory under /tmp. The helpers build plain and CBxString
// (UTF-8) paths inside it, and read and write whole files in binary so the bytes compare exactly.
class Files : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/bx-bxutil-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        // Every test starts with the ANSI path conversion off, because
        // AnsiFileCallsPassTheAnsiConversion switches it on.
        g_use_ansi_file_calls = false;
    }
    void TearDown() override {
        g_use_ansi_file_calls = false;
        unsetenv("BX_ANSI_CP");
        // Owner write permission is restored across the tree first, so entries a test made
        // read-only cannot block rm.
        std::system(("chmod -R u+w " + dir_ + " && rm -rf " + dir_).c_str());
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    CBxString wpath(const std::string& name) const { return CBxString(path(name).c_str(), BXCP_UTF8); }
    void put(const std::string& name, const std::string& content) {
        std::ofstream(path(name), std::ios::binary) << content;
    }
    std::string get(const std::string& name) {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // access follows symbolic links, so a link that leads nowhere counts as not existing.
    bool exists(const std::string& name) { return access(path(name).c_str(), F_OK) == 0; }
    std::string dir_;
};

}  // namespace

TEST_F(Files, OpenModes) {
    // "rb" and "r+b" need the file; "wb" and "w+b" create or truncate it.
    EXPECT_EQ(open_stream(wpath("none"), "rb", 0), nullptr);
    // A failed update-mode open must not create the file as a side effect.
    EXPECT_EQ(open_stream(wpath("none"), "r+b", 0), nullptr);
    EXPECT_FALSE(exists("none"));

    put("f", "old contents");
    BxStream* s = open_stream(wpath("f"), "r+b", 2);
    ASSERT_NE(s, nullptr);
    // write_stream counts elements, not bytes: 3 elements of 1 byte give 3.
    EXPECT_EQ(write_stream("NEW", 1, 3, s), 3u);
    EXPECT_EQ(close_stream(s), 0);
    EXPECT_EQ(get("f"), "NEW contents");  // opened, not truncated

    for (const char* mode : {"wb", "w+b"}) {
        put("f", "old contents");
        s = open_stream(wpath("f"), mode, 1);
        ASSERT_NE(s, nullptr) << mode;
        // 3 elements of 2 bytes write all 6 bytes, yet the result is still 3.
        EXPECT_EQ(write_stream("abcdef", 2, 3, s), 3u);
        EXPECT_EQ(s->status, 0);
        EXPECT_EQ(s->last_error, 0u);
        EXPECT_EQ(close_stream(s), 0);
        EXPECT_EQ(get("f"), "abcdef") << mode;
    }
    // "wb" creates a missing file even when nothing is written to it.
    s = open_stream(wpath("new"), "wb", 0);
    ASSERT_NE(s, nullptr);
    close_stream(s);
    EXPECT_TRUE(exists("new"));

    s = open_stream(wpath("f"), "rb", 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(write_stream("x", 1, 1, s), 0u);  // read-only stream
    EXPECT_NE(s->last_error, 0u);
    close_stream(s);

    // Append mode and text read mode are not among the accepted modes. Both raise a fatal error
    // from the same check instead of returning null.
    EXPECT_EQ(fatal_of([&] { open_stream(wpath("f"), "ab", 0); }), "bxutil:109");
    EXPECT_EQ(fatal_of([&] { open_stream(wpath("f"), "r", 0); }), "bxutil:109");
}

TEST_F(Files, ExclusiveModeMakesOnlyNewFiles) {
    // "w+bx" is how every output file is made: a name that exists, even as a link leading
    // nowhere, fails it, and nothing is written through the link.
    BxStream* s = open_stream(wpath("new"), "w+bx", 1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(write_stream("x", 1, 1, s), 1u);
    close_stream(s);
    EXPECT_EQ(get("new"), "x");
    // A second exclusive open of a file that now exists fails.
    EXPECT_EQ(open_stream(wpath("new"), "w+bx", 1), nullptr);
    // The link is dangling because "elsewhere" is never created; the exclusive open must neither
    // succeed nor create the link's target.
    ASSERT_EQ(symlink(path("elsewhere").c_str(), path("link").c_str()), 0);
    EXPECT_EQ(open_stream(wpath("link"), "w+bx", 1), nullptr);
    EXPECT_FALSE(exists("elsewhere"));
    // The failed opens leave the earlier file's contents untouched.
    EXPECT_EQ(get("new"), "x");
}

TEST_F(Files, ReplacingReadOnlyFileFails) {
    put("ro", "keep");
    ASSERT_EQ(chmod(path("ro").c_str(), 0444), 0);
    // Truncating a 0444 file is refused with ACCESS_DENIED, and the old contents stay in place.
    EXPECT_EQ(open_stream(wpath("ro"), "w+b", 1), nullptr);
    EXPECT_EQ(bxw_get_last_error(), BX_ERROR_ACCESS_DENIED);
    EXPECT_EQ(get("ro"), "keep");
    BxStream* s = open_stream(wpath("ro"), "rb", 0);  // reading is fine
    ASSERT_NE(s, nullptr);
    close_stream(s);
}

TEST_F(Files, WriteStreamAfterFailedWrite) {
    // Every write to /dev/full fails for lack of space, so a write is rejected with
    // BX_ERROR_DISK_FULL and 0 elements reported.
    BxStream* full = open_stream(CBxString(u"/dev/full"), "wb", 1);
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(write_stream("abcdefgh", 4, 2, full), 0u);
    EXPECT_EQ(full->last_error, BX_ERROR_DISK_FULL);
    close_stream(full);

    put("f", "data");
    BxStream* s = open_stream(wpath("f"), "rb", 0);
    ASSERT_NE(s, nullptr);
    // status is preset to a nonzero value to show that a failed write resets it to 0.
    s->status = 5;
    EXPECT_EQ(write_stream("abc", 0, 3, s), 0u);  // element size 0: 0, no division
    EXPECT_EQ(s->status, 0);
    EXPECT_NE(s->last_error, 0u);
    // A second call after the failure still returns 0.
    EXPECT_EQ(write_stream("abc", 0, 3, s), 0u);
    close_stream(s);
}

TEST_F(Files, ReadHandles) {
    put("arc", "0123456789");
    // 4 flag values times 3 sharing values make 12 opens. Each must give the same bytes and
    // positions.
    for (int flags : {0, 0x8000, 0x8020, 0x8010}) {
        for (int sharing : {0, 0x20, 0x40}) {
            const bx_handle h = open_read_handle(wpath("arc"), flags, sharing);
            ASSERT_NE(h, BX_INVALID_HANDLE);
            char buf[16];
            EXPECT_EQ(read_handle(h, buf, 4), 4);
            EXPECT_EQ(std::string(buf, 4), "0123");
            // Origin 2 counts from the end: 10 - 2 = 8, and seek_handle returns the new position.
            EXPECT_EQ(seek_handle(h, -2, 2), 8);
            // Only bytes 8 and 9 remain, so 2 come back; the next read at the end gives 0.
            EXPECT_EQ(read_handle(h, buf, 16), 2);  // short read at the end
            EXPECT_EQ(read_handle(h, buf, 16), 0);
            EXPECT_EQ(close_handle(h), 0);
        }
    }
    EXPECT_EQ(open_read_handle(wpath("none"), 0x8000, 0x20), BX_INVALID_HANDLE);
    EXPECT_EQ(bxw_get_last_error(), BX_ERROR_FILE_NOT_FOUND);
    // A directory cannot be opened as a read handle.
    EXPECT_EQ(open_read_handle(CBxString(dir_.c_str(), BXCP_UTF8), 0x8000, 0x20), BX_INVALID_HANDLE);

    // These two flag and sharing combinations are rejected as fatal errors, each at its own check.
    EXPECT_EQ(fatal_of([&] { open_read_handle(wpath("arc"), 0x20, 0x20); }), "bxutil:358");
    EXPECT_EQ(fatal_of([&] { open_read_handle(wpath("arc"), 0x8000, 0x10); }), "bxutil:367");

    char buf[4];
    // A value never returned by open_read_handle makes read and close return -1.
    EXPECT_EQ(read_handle(987654, buf, 4), -1);
    EXPECT_EQ(close_handle(987654), -1);
}

TEST_F(Files, SeekRules) {
    put("arc", "0123456789");
    const bx_handle h = open_read_handle(wpath("arc"), 0x8000, 0x20);
    ASSERT_NE(h, BX_INVALID_HANDLE);
    // A position whose low 32 bits are all ones is a position, not a failure.
    EXPECT_EQ(seek_handle(h, 0xFFFFFFFFll, 0), 0xFFFFFFFFll);
    // Seeking past the end is allowed, and positions above 32 bits come back whole.
    EXPECT_EQ(seek_handle(h, 0x1FFFFFFFFll, 0), 0x1FFFFFFFFll);
    EXPECT_EQ(seek_handle(h, 3, 0), 3);
    // Origin 1 is relative to the current position: 3 + 2 = 5.
    EXPECT_EQ(seek_handle(h, 2, 1), 5);
    // 5 - 6 would be negative, so the seek returns -1 and sets BX_ERROR_NEGATIVE_SEEK.
    EXPECT_EQ(seek_handle(h, -6, 1), -1);
    EXPECT_EQ(bxw_get_last_error(), BX_ERROR_NEGATIVE_SEEK);
    close_handle(h);
}

TEST_F(Files, ReadAheadKeepsThePosition) {
    // Small reads, large reads, skips and queries on a file larger than the read-ahead:
    // every step sees the bytes and the position of a plain handle.
    std::string content(200000, '\0');
    // Adding i / 251 breaks the period of 256 that i * 7 alone has in a byte, so a read from a
    // shifted offset shows up as a mismatch.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
    put("arc", content);
    const bx_handle h = open_read_handle(wpath("arc"), 0x8000, 0x20);
    ASSERT_NE(h, BX_INVALID_HANDLE);
    struct Step {
        char op;  // 'r' read n bytes, 's' seek by n from origin
        int64_t n;
        int origin;
    };
    // Traced from 0: the reads and skips reach 100078. The 100000-byte read then gets only 99922,
    // ending at 200000. End - 6 gives 199994, where one 16-byte read gets 6 and the next gets 0. A
    // seek to 100 and a read of 8 give 108. The -109 seek fails and must leave 108, so the 65000
    // skip lands on 65108.
    const Step steps[] = {
        {'r', 4, 0},    {'r', 26, 0},     {'s', 10, 1},  {'s', 0, 1},   {'r', 30000, 0}, {'r', 3, 0},
        {'s', -20, 1},  {'r', 50, 0},     {'s', 70000, 1}, {'r', 5, 0}, {'r', 100000, 0}, {'s', -6, 2},
        {'r', 16, 0},   {'r', 16, 0},     {'s', 100, 0}, {'r', 8, 0},   {'s', -109, 1},  {'r', 8, 0},
        {'s', 65000, 1}, {'r', 1000, 0},  {'s', 0, 1},
    };
    int64_t pos = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << step.op << " " << step.n << " at " << pos);
        if (step.op == 'r') {
            std::string buf(static_cast<size_t>(step.n), '\0');
            const int32_t got = read_handle(h, &buf[0], static_cast<uint32_t>(step.n));
            // A read starting at or past the end expects no bytes. Otherwise the expectation is
            // the remaining bytes, up to n.
            const std::string want = pos < int64_t(content.size()) ? content.substr(size_t(pos), size_t(step.n)) : "";
            ASSERT_EQ(got, int32_t(want.size()));
            EXPECT_EQ(buf.substr(0, want.size()), want);
            pos += got;
        } else {
            const int64_t base = step.origin == 0 ? 0 : step.origin == 1 ? pos : int64_t(content.size());
            // A target before the start expects -1, and pos stays where it was.
            const int64_t want = base + step.n < 0 ? -1 : base + step.n;
            EXPECT_EQ(seek_handle(h, step.n, step.origin), want);
            if (want >= 0) pos = want;
            else EXPECT_EQ(bxw_get_last_error(), BX_ERROR_NEGATIVE_SEEK);
        }
    }
    close_handle(h);
}

TEST_F(Files, ReadAheadEndsWithItsHandle) {
    // The system hands a closed handle's value out again: the next file opened under it
    // must not be read from the old one's buffer, however the old one was closed.
    put("one", "1111111111");
    put("two", "2222222222");
    for (bool closed_here : {true, false}) {
        SCOPED_TRACE(closed_here ? "close_handle, then a stream" : "closed past us, then a read handle");
        const bx_handle a = open_read_handle(wpath("one"), 0x8000, 0x20);
        char buf[4];
        ASSERT_EQ(read_handle(a, buf, 4), 4);
        BxStream* stream = nullptr;
        bx_handle b;
        if (closed_here) {
            close_handle(a);
            stream = open_stream(wpath("two"), "rb", 1);
            ASSERT_NE(stream, nullptr);
            b = stream->handle;
        } else {
            // bxw_close_handle closes the handle without going through close_handle, so the
            // read-ahead layer is not told.
            bxw_close_handle(a);
            b = open_read_handle(wpath("two"), 0x8000, 0x20);
        }
        // The check only means something if the value is reused, so the test requires it.
        ASSERT_EQ(b, a);
        ASSERT_EQ(read_handle(b, buf, 4), 4);
        // The bytes must come from "two", not from data buffered for the earlier handle with the
        // same value.
        EXPECT_EQ(std::string(buf, 4), "2222");
        if (stream) close_stream(stream);
        else close_handle(b);
    }
}

TEST_F(Files, AnsiFileCallsPassTheAnsiConversion) {
    g_use_ansi_file_calls = true;
    const CBxString name(u"Ω€ä.txt");
    // path("") ends in "/", so appending the name gives the full path.
    CBxString full(path("").c_str(), BXCP_UTF8);
    full.append(name);
    BxStream* s = open_stream(full, "wb", 1);
    ASSERT_NE(s, nullptr);
    close_stream(s);
    // With the switch on, the stored name has a "?" in place of the first character.
    EXPECT_TRUE(exists("?\xE2\x82\xAC\xC3\xA4.txt"));  // Ω has no Windows-1252 form
    EXPECT_FALSE(exists("\xCE\xA9\xE2\x82\xAC\xC3\xA4.txt"));
    // Opening with the same Unicode name finds the file, because the same conversion is applied
    // again.
    const bx_handle h = open_read_handle(full, 0x8000, 0x20);
    EXPECT_NE(h, BX_INVALID_HANDLE);
    close_handle(h);

    g_use_ansi_file_calls = false;
    // With the switch off, the same name is stored unconverted as UTF-8.
    s = open_stream(full, "wb", 1);
    ASSERT_NE(s, nullptr);
    close_stream(s);
    EXPECT_TRUE(exists("\xCE\xA9\xE2\x82\xAC\xC3\xA4.txt"));
}
