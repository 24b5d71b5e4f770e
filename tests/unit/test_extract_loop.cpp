// The extraction loop end to end: hand-made local headers run through run_extraction into a
// scratch folder, the recording message double answering the questions. Each row says what
// the folder holds afterwards, which messages were shown (by string id) and what the run returned.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <csignal>
#include <zlib.h>
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>
#include "common/bxerror.h"
#include "resources/bxstring_ids.h"
#include "resources/bxstrings.h"
#include "sfxheadw/archive.h"
#include "sfxheadw/extract.h"
#include "tests/unit/test_ui.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Appends value in little-endian order, the byte order of every Zip field. For example, put(b,
// 0x04034B50, 4) adds 50 4B 03 04.
void put(Bytes& b, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(uint8_t(value >> (8 * i)));
}

// zlib's crc32 seeded with 0 gives the CRC-32 that Zip headers and descriptors store.
uint32_t crc_of(const std::string& data) {
    return uint32_t(::crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
}

// One local entry: by default a stored file whose header tells the truth, dated 1 January 2020, 12:00.
struct Entry {
    std::string name, data;
    // The DOS time packs hour, minute and seconds/2 into 5, 6 and 5 bits, so 0x6000 is hour 12
    // with minute and seconds 0. The date packs years since 1980, month and day into 7, 4 and 5
    // bits, so 0x5021 is year 40, month 1, day 1.
    uint16_t flags = 0, method = 0, time = 0x6000, date = 0x5021;
    uint32_t crc;
    uint64_t comp, uncomp;
    Bytes extra, after;

    // The CRC and both sizes are derived from data, so the entry is a valid stored file until a
    // with_ call changes them.
    explicit Entry(std::string n, std::string d = "")
        : name(std::move(n)), data(std::move(d)), crc(crc_of(data)), comp(data.size()), uncomp(data.size()) {}

    // Flags are ORed in, so with_flags and descriptor add to each other instead of replacing.
    Entry& with_flags(uint16_t f) { flags = uint16_t(flags | f); return *this; }
    Entry& with_method(uint16_t m) { method = m; return *this; }
    Entry& with_crc(uint32_t c) { crc = c; return *this; }
    Entry& with_sizes(uint64_t c, uint64_t u) { comp = c, uncomp = u; return *this; }
    Entry& dated(uint16_t d, uint16_t t) { date = d, time = t; return *this; }
    // Both sizes in a Zip64 record, all ones in the header.
    Entry& zip64() {
        // Writes tag 1 and a length of 16, then the uncompressed size before the compressed one,
        // the order the Zip64 extended information record uses.
        put(extra, 1, 2), put(extra, 16, 2), put(extra, uncomp, 8), put(extra, comp, 8);
        return *this;
    }
    // Bit 3 and a data descriptor with the true values (unless given another CRC), its sizes
    // of 4 or 8 bytes, with or without its optional signature.
    Entry& descriptor(int size_bytes, bool signature = true, int64_t descriptor_crc = -1) {
        // Bit 3 (0x8) says that sizes and CRC are also given in a descriptor after the data.
        flags = uint16_t(flags | 8);
        if (signature) put(after, 0x08074B50, 4);
        // -1 selects the true CRC. Any other value is written as given, for rows whose descriptor
        // disagrees.
        put(after, descriptor_crc < 0 ? crc_of(data) : uint32_t(descriptor_crc), 4);
        // Both sizes are the data length because these entries are stored.
        put(after, data.size(), size_bytes), put(after, data.size(), size_bytes);
        return *this;
    }
    // As a writer that cannot seek back leaves it: nothing known in the header.
    Entry& streamed() { return descriptor(4).with_crc(0).with_sizes(0, 0); }
    // As bsdtar stores a file: the sizes in the header, the CRC only in the descriptor.
    Entry& crc_after(bool signature = true, int64_t descriptor_crc = -1) {
        // with_crc(0) runs after descriptor has recorded the true CRC, so only the header loses
        // it.
        return descriptor(4, signature, descriptor_crc).with_crc(0);
    }

    Bytes bytes() const {
        // Only zip64() fills extra, and it starts with tag 1, so that byte marks an entry whose
        // header sizes defer to the record.
        const bool big = !extra.empty() && extra[0] == 1;
        Bytes b;
        // The signature comes first, then version needed 20, flags, method, time and date.
        put(b, 0x04034B50, 4), put(b, 20, 2), put(b, flags, 2), put(b, method, 2), put(b, time, 2), put(b, date, 2);
        // 0xFFFFFFFF in both header sizes sends a reader to the Zip64 record for the real values.
        put(b, crc, 4), put(b, big ? 0xFFFFFFFF : comp, 4), put(b, big ? 0xFFFFFFFF : uncomp, 4);
        put(b, name.size(), 2), put(b, extra.size(), 2);
        b.insert(b.end(), name.begin(), name.end());
        b.insert(b.end(), extra.begin(), extra.end());
        b.insert(b.end(), data.begin(), data.end());
        // The descriptor, if any, follows the data directly.
        b.insert(b.end(), after.begin(), after.end());
        return b;
    }
};

// The string id a message was formatted from: the one whose literal pieces between
// conversions all appear in order, the first at the start, with the most text matched.
int message_id(const std::u16string& text) {
    int best = 0;
    size_t best_matched = 0;
    // Every id in the range is tried, and unused ids return null and are passed over. The id with
    // the most matched text wins, so a short string that merely fits a prefix cannot beat a longer
    // one that fits the whole message.
    for (uint32_t id = 1000; id <= 2016; ++id) {
        const char16_t* t = bx_builtin_string(id);
        if (!t) continue;
        // The list starts with one empty piece, which holds the literal text before the first
        // conversion.
        std::vector<std::u16string> pieces(1);
        for (; *t; ++t) {
            if (*t != u'%') {
                pieces.back() += *t;
            } else if (t[1] == u'%') {
                pieces.back() += *++t;
            } else {
                while (t[1] && !((t[1] >= u'a' && t[1] <= u'z' && t[1] != u'l') || (t[1] >= u'A' && t[1] <= u'Z'))) ++t;
                // If the string ends inside a directive, there is no letter to step onto, so t
                // stays on the last unit.
                if (t[1]) ++t;
                pieces.emplace_back();
            }
        }
        // The first piece must open the text. A string that starts with a conversion has an empty
        // first piece, which matches any text.
        if (text.compare(0, pieces[0].size(), pieces[0]) != 0) continue;
        size_t at = pieces[0].size(), matched = at;
        bool all = true;
        for (size_t i = 1; i < pieces.size() && all; ++i) {
            // Each later piece must be found after the end of the one before it.
            size_t found = text.find(pieces[i], at);
            all = found != std::u16string::npos;
            at = found + pieces[i].size();
            matched += pieces[i].size();
        }
        // The comparison is strict, so on a tie the lower id stays. A result of 0 means no string
        // matched.
        if (all && matched > best_matched) best = int(id), best_matched = matched;
    }
    return best;
}

// Reads the whole file as raw bytes.
std::string file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Lists only the immediate children, sorted, for the checks that nothing was written beside the
// target.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(dir)) names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A row: what is in the archive and the folder, how the user answers, what must come of it.
struct Case {
    std::string what;
    std::vector<Entry> entries;
    std::vector<std::pair<std::string, std::string>> existing;
    // With overwrite on, an existing file is replaced without a question. asking() turns it off.
    bool overwrite = true;
    bool ansi = false;
    std::vector<int> answers;
    int result = 0;
    std::vector<int> messages;
    std::vector<std::string> tree;  // "file=content" and "folder/", sorted
    int files = 0;
    std::vector<std::pair<std::string, int64_t>> times;  // mtime; 0: not taken from the entry
    // The pump call at which the test UI reports an abort; 0 means never.
    int abort_at_pump = 0;
    // Applied as RLIMIT_FSIZE around the extraction only.
    rlim_t file_limit = RLIM_INFINITY;  // a disk that is full once a file has this many bytes

    explicit Case(std::string w) : what(std::move(w)) {}
    Case& run(std::vector<Entry> e) { entries = std::move(e); return *this; }
    Case& before(const std::string& name, const std::string& content) {
        existing.emplace_back(name, content);
        return *this;
    }
    // Turns overwrite off so that an existing file raises the question, and queues the answers in
    // the order they will be given.
    Case& asking(std::vector<int> a) { overwrite = false, answers = std::move(a); return *this; }
    Case& ansi_build() { ansi = true; return *this; }
    Case& gives(int r, std::vector<int> m, std::vector<std::string> t, int f) {
        result = r, messages = std::move(m), tree = std::move(t), files = f;
        return *this;
    }
    Case& timed(const std::string& name, int64_t mtime) { times.emplace_back(name, mtime); return *this; }
    Case& aborted_at_pump(int n) { abort_at_pump = n; return *this; }
    Case& full_after(rlim_t bytes) { file_limit = bytes; return *this; }
};

class ExtractLoop : public ::testing::Test {
protected:
    // Builds the archive and folder for one row and runs the extraction with that row's answers.
    // It then compares the result, message ids, unused answers, folder tree, processed count and
    // file times.
    void check(const Case& c) {
        SCOPED_TRACE(c.what);
        // mkdtemp rewrites the six X in place, so the pattern is passed as a writable buffer.
        std::string pattern = ::testing::TempDir() + "bxloop-XXXXXX";
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        // The target lies two levels down, so a file that escapes it lands in root or out, where
        // the listing checks see it.
        const fs::path root = pattern, target = root / "out" / "t";
        fs::create_directories(target);
        // Files that exist before the run, for the overwrite and keep rows.
        for (const auto& [name, content] : c.existing) std::ofstream(target / name, std::ios::binary) << content;

        Bytes zip;
        for (const Entry& e : c.entries) {
            Bytes b = e.bytes();
            zip.insert(zip.end(), b.begin(), b.end());
        }
        // Only the signature of a central-directory record follows the entries. The walk stops on
        // reading it, so nothing more of that record is needed.
        put(zip, 0x02014B50, 4);  // the walk ends at the central directory
        const fs::path archive = root / "in.zip";
        std::ofstream(archive, std::ios::binary).write(reinterpret_cast<const char*>(zip.data()), std::streamsize(zip.size()));

        reset_test_ui();
        // Answers are consumed in order, and any left over means a question was never asked.
        g_answers.assign(c.answers.begin(), c.answers.end());
        g_abort_at_pump = c.abort_at_pump;
        // Fresh globals for each row, so nothing set by a previous row's run carries over.
        g_state = ExtractState();
        g_entry = EntryInfo();
        // The header lives on this frame and s.header points to it, so release_archive runs before
        // the header goes out of scope.
        SfxHeader header = {};
        ExtractState& s = g_state;
        s.header = &header;
        s.ansi_build = c.ansi;
        s.module_path = CBxString(archive.c_str(), BXCP_UTF8);
        int result = -1;
        try {
            // prepare_archive runs before the target folder and overwrite setting are filled in. A
            // BxAbort from it is reported as a failure to prepare.
            prepare_archive();
            s.target_folder = CBxString(target.c_str(), BXCP_UTF8);
            s.overwrite = c.overwrite;
            // A write past the limit fails with EFBIG, as one on a full disk fails with ENOSPC.
            rlimit before = {};
            // The old limits are saved, and only the soft limit changes, so it can be raised back
            // afterwards.
            getrlimit(RLIMIT_FSIZE, &before);
            rlimit limited = {c.file_limit, before.rlim_max};
            // Ignoring SIGXFSZ makes a write past the limit return an error instead of ending the
            // test process.
            auto signal_before = std::signal(SIGXFSZ, SIG_IGN);
            setrlimit(RLIMIT_FSIZE, &limited);
            result = run_extraction();
            // The limit is restored right after the run, so reading files back and removing the
            // folder are not limited.
            setrlimit(RLIMIT_FSIZE, &before);
            std::signal(SIGXFSZ, signal_before);
        } catch (const BxAbort&) {
            ADD_FAILURE() << "the archive was not prepared";
        } catch (const TestFatal& f) {
            ADD_FAILURE() << "internal error " << f.module << " " << f.line;
        }
        // Runs whether or not preparation succeeded, so the archive is released for every row.
        release_archive();

        std::vector<int> ids;
        // Each message shown is mapped back to the string id it was formatted from, for comparison
        // with the row's list.
        for (const TestMessage& m : g_messages) ids.push_back(message_id(m.text));
        std::vector<std::string> tree;
        for (const auto& item : fs::recursive_directory_iterator(target)) {
            // generic_string gives '/' separators, matching the row's "folder/" and "folder/file"
            // entries.
            std::string name = item.path().lexically_relative(target).generic_string();
            tree.push_back(item.is_directory() ? name + "/" : name + "=" + file_text(item.path()));
        }
        std::sort(tree.begin(), tree.end());
        EXPECT_EQ(result, c.result);
        // On a mismatch, the text of the last message is printed to show what was said.
        EXPECT_EQ(ids, c.messages) << (g_messages.empty() ? "" : utf8_of(g_messages.back().text));
        EXPECT_TRUE(g_answers.empty()) << "questions not asked";
        EXPECT_EQ(tree, c.tree);
        EXPECT_EQ(names_in(root), (std::vector<std::string>{"in.zip", "out"})) << "written outside the target";
        EXPECT_EQ(names_in(root / "out"), std::vector<std::string>{"t"}) << "written outside the target";
        EXPECT_EQ(s.files_processed, c.files);
        // A nonzero time must match exactly. 0 means the entry's time was not applied, so the
        // file's mtime must lie within a day of now.
        for (const auto& [name, expected] : c.times) {
            struct stat st = {};
            ASSERT_EQ(::stat((target / name).c_str(), &st), 0) << name;
            if (expected) EXPECT_EQ(int64_t(st.st_mtime), expected) << name;
            else EXPECT_LT(std::llabs(int64_t(st.st_mtime) - int64_t(std::time(nullptr))), 86400) << name;
        }
        fs::remove_all(root);
    }
};

const int64_t kNoon2020 = 1577880000;  // 1 January 2020, 12:00 UTC: every entry's default

}  // namespace

// Runs every row through check in turn, and each row gets its own temporary folder, removed at the
// end.
TEST_F(ExtractLoop, Table) {
    // 256 'n' plus ".txt" make 260 bytes, and the extra x makes 261, one on each side of the ANSI
    // build's name limit.
    const std::string name260 = std::string(256, 'n') + ".txt", name261 = name260 + "x";
    std::string big(100000, 'x');
    // The 100000 bytes cycle through 23 letters, so data taken from a wrong offset would change
    // the content. At 28,672 bytes a block, the file fills three blocks and part of a fourth, and
    // a 40,000-byte limit cuts it inside the second.
    for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + i % 23);
    // In the clamping row, date 0x51E0 holds year 40, month 15 and day 0, and time 0xFFFF holds
    // hour 31, minute 63 and a seconds field of 31. The expected 1606867198 shows month 12, day 1
    // and 23:59:58. Date 0x505E holds month 2 and day 30, which no clamp turns into a date, so
    // that file keeps the time it was written.
    const Case cases[] = {
        Case("plain entries, a folder made for the second").run({Entry("a.txt", "abc"), Entry("d/b.txt", "b")})
            .gives(0, {}, {"a.txt=abc", "d/", "d/b.txt=b"}, 2).timed("a.txt", kNoon2020),
        Case("names that climb out are skipped without a word")
            .run({Entry("../up.txt", "1"), Entry("..\\up.txt", "2"), Entry("d/../../up.txt", "3"),
                  Entry("../../up/", ""), Entry("ok.txt", "ok")})
            .gives(0, {}, {"ok.txt=ok"}, 1),
        Case("a leading separator stays inside").run({Entry("/abs.txt", "x"), Entry("\\d\\b.txt", "y")})
            .gives(0, {}, {"abs.txt=x", "d/", "d/b.txt=y"}, 2),
        Case("names that do not validate are skipped")
            .run({Entry("aux.txt", "x"), Entry("d/con/b.txt", "y"), Entry("c:/up.txt", "z"), Entry("a:b.txt", "s"),
                  Entry("ok.txt", "ok")})
            .gives(0, {}, {"ok.txt=ok"}, 1),
        Case("a folder entry with data has the data stepped over")
            .run({Entry("d/e/", "xxxxx").with_sizes(5, 0), Entry("d/e/f.txt", "f")})
            .gives(0, {}, {"d/", "d/e/", "d/e/f.txt=f"}, 1),
        Case("a folder entry that claims uncompressed data leaves it to be read as a record")
            .run({Entry("d/", "xxxxx"), Entry("b.txt", "b")}).gives(2, {IDS_BAD_HEADER}, {"d/"}, 0),
        Case("a data descriptor after known sizes is stepped over")
            .run({Entry("a.txt", "abc").descriptor(4), Entry("d/").streamed(), Entry("b.txt", "b")})
            .gives(0, {}, {"a.txt=abc", "b.txt=b", "d/"}, 2),
        Case("the CRC only in the descriptor, with or without its signature")
            .run({Entry("a.txt", "abc").crc_after(), Entry("b.txt", "b").crc_after(false), Entry("c.txt", "c")})
            .gives(0, {}, {"a.txt=abc", "b.txt=b", "c.txt=c"}, 3),
        Case("a wrong CRC in the descriptor").run({Entry("a.txt", "abc").crc_after(true, 1), Entry("b.txt", "b")})
            .gives(2, {IDS_BAD_CRC}, {}, 1),
        Case("a wrong CRC in a descriptor without signature").run({Entry("a.txt", "abc").crc_after(false, 1)})
            .gives(2, {IDS_BAD_CRC}, {}, 1),
        Case("a right CRC in the header, a wrong one in the descriptor")
            .run({Entry("a.txt", "abc").descriptor(4, true, 1)}).gives(2, {IDS_BAD_CRC}, {}, 1),
        Case("a wrong CRC in the header, the right one in the descriptor")
            .run({Entry("a.txt", "abc").descriptor(4).with_crc(1)}).gives(2, {IDS_BAD_CRC}, {}, 1),
        Case("descriptors without signature after entries that are not written")
            .run({Entry("a.txt", "new").descriptor(4, false), Entry("d/").descriptor(4, false), Entry("aux", "x").descriptor(4, false),
                  Entry("b.txt", "b").zip64().descriptor(8, false), Entry("c.txt", "c")})
            .before("a.txt", "old").asking({BXID_NO})
            .gives(0, {IDS_OVERWRITE_QUESTION}, {"a.txt=old", "b.txt=b", "c.txt=c", "d/"}, 2),
        Case("sizes only in the descriptor are refused").run({Entry("a.txt", "abc").streamed(), Entry("b.txt", "b")})
            .gives(2, {IDS_STREAMED}, {}, 0),
        Case("Zip64 sizes").run({Entry("a.txt", "abc").zip64(), Entry("b.txt", "b")})
            .gives(0, {}, {"a.txt=abc", "b.txt=b"}, 2),
        Case("Zip64 with bit 3 and the descriptor's 8-byte sizes")
            .run({Entry("a.txt", "abc").zip64().descriptor(8), Entry("b.txt", "b")})
            .gives(0, {}, {"a.txt=abc", "b.txt=b"}, 2),
        Case("Zip64 with bit 3, sizes only in the descriptor")
            .run({Entry("a.txt", "abc").streamed().zip64(), Entry("b.txt", "b")})
            .gives(2, {IDS_STREAMED}, {}, 0),
        Case("a bad CRC leaves no file, and the entries before it")
            .run({Entry("a.txt", "abc"), Entry("b.txt", "b").with_crc(1), Entry("c.txt", "c")})
            .gives(2, {IDS_BAD_CRC}, {"a.txt=abc"}, 2),
        Case("a bad CRC leaves an existing file as it was").run({Entry("a.txt", "abc").with_crc(1)})
            .before("a.txt", "old").gives(2, {IDS_BAD_CRC}, {"a.txt=old"}, 1),
        Case("recorded size larger than the data").run({Entry("a.txt", "abc").with_sizes(3, 4)})
            .gives(2, {IDS_SIZE_MISMATCH}, {}, 1),
        Case("recorded size smaller than the data: nothing past it reaches the disk")
            .run({Entry("a.txt", "abcdef").with_sizes(6, 2)}).gives(2, {IDS_SIZE_MISMATCH}, {}, 1),
        Case("compressed size beyond the archive").run({Entry("a.txt", "abc").with_sizes(300, 3)})
            .gives(2, {IDS_READ_ERROR}, {}, 0),
        // Blocks of 28,672 bytes: the file is cut off after the second.
        Case("an abort in the middle of a file removes it").run({Entry("a.txt", "a"), Entry("big.bin", big)})
            .aborted_at_pump(3).gives(2, {}, {"a.txt=a"}, 1),
        Case("an abort in the middle of a file keeps the file it was to replace")
            .run({Entry("big.bin", big)}).before("big.bin", "old").aborted_at_pump(2).gives(2, {}, {"big.bin=old"}, 0),
        Case("a full disk: the cut-off file goes and frees its space").run({Entry("a.txt", "a"), Entry("big.bin", big)})
            .full_after(40000).gives(2, {IDS_WRITE_ERROR}, {"a.txt=a"}, 1),
        Case("a full disk keeps the file it was to replace").run({Entry("big.bin", big)}).before("big.bin", "old")
            .full_after(40000).gives(2, {IDS_WRITE_ERROR}, {"big.bin=old"}, 0),
        Case("unsupported method").run({Entry("a.txt", "abc").with_method(5)}).gives(2, {IDS_UNSUPPORTED_METHOD}, {}, 0),
        Case("overwrite on: no question").run({Entry("a.txt", "new")}).before("a.txt", "old")
            .gives(0, {}, {"a.txt=new"}, 1),
        Case("answer Yes").run({Entry("a.txt", "new"), Entry("b.txt", "b")}).before("a.txt", "old")
            .asking({BXID_YES}).gives(0, {IDS_OVERWRITE_QUESTION}, {"a.txt=new", "b.txt=b"}, 2),
        Case("answer No skips the entry uncounted").run({Entry("a.txt", "new"), Entry("b.txt", "b")})
            .before("a.txt", "old").asking({BXID_NO}).gives(0, {IDS_OVERWRITE_QUESTION}, {"a.txt=old", "b.txt=b"}, 1),
        Case("answer Cancel ends the run with 1").run({Entry("a.txt", "new"), Entry("b.txt", "b")})
            .before("a.txt", "old").asking({BXID_CANCEL}).gives(1, {IDS_OVERWRITE_QUESTION}, {"a.txt=old"}, 0),
        Case("no question for a file that is not there").run({Entry("a.txt", "new")}).asking({})
            .gives(0, {}, {"a.txt=new"}, 1),
        Case("a name over 3,120 bytes").run({Entry(std::string(3121, 'n'), "x")}).gives(2, {IDS_NAMES_TOO_LONG}, {}, 0),
        Case("ANSI build: a name over 260 bytes").ansi_build().run({Entry(name261, "x")})
            .gives(2, {IDS_NAMES_TOO_LONG}, {}, 0),
        Case("ANSI build: a name of 260 bytes passes, then makes too long a path").ansi_build()
            .run({Entry(name260, "x")}).gives(2, {IDS_CANNOT_CREATE_FILE}, {}, 0),
        Case("a name of 261 bytes is only too long for the path").run({Entry(name261, "x")})
            .gives(2, {IDS_CANNOT_CREATE_FILE}, {}, 0),
        Case("ANSI build: a name the code page cannot hold is skipped with a word")
            .ansi_build().run({Entry("\xCE\xA9.txt", "x").with_flags(0x800), Entry("\xC3\xA9.txt", "y").with_flags(0x800)})
            .gives(0, {IDS_NAME_NOT_ANSI}, {"\xC3\xA9.txt=y"}, 1),
        Case("dates out of range are clamped field by field")
            .run({Entry("a.txt", "x").dated(0x51E0, 0xFFFF), Entry("b.txt", "y").dated(0x505E, 0)})
            .gives(0, {}, {"a.txt=x", "b.txt=y"}, 2)
            .timed("a.txt", 1606867198)  // 1 December 2020, 23:59:58
            .timed("b.txt", 0),          // 30 February: not a date, the time is left alone
    };
    // An ASSERT inside check ends only that row's check, so the remaining rows still run.
    for (const Case& c : cases) check(c);
}
