// Deflate and Deflate64 decoding: streams made by zlib, 7-Zip and Info-ZIP,
// and hand-built bit streams for the edge cases.
#include <gtest/gtest.h>
#include <zlib.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "common/bxerror.h"
#include "inflate/inflate.h"
#include "resources/bxstring_ids.h"
#include "sfxheadw/bxstate.h"
#include "tests/unit/inflate_harness.h"
#include "tests/unit/test_ui.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the string's characters into a byte vector, with no terminator added.
Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Text with a vocabulary, numbers and some binary noise.
Bytes mixed_text(size_t n, uint32_t seed) {
    // Each round of the loop below draws a number from 0 to 99. Below 80 it appends a word and
    // then a space, or a newline about one time in nine. From 80 to 94 it appends a number under
    // 100000 and a comma. Otherwise it appends up to 11 random bytes. Since mt19937 is
    // deterministic, a given seed always yields the same bytes.
    static const char* const words[] = {"the", "window", "decoder", "archive", "of", "and", "stub", "Huffman",
                                        "extract", "length", "distance", "block", "setup", "configuration",
                                        "a", "to", "in", "file", "folder", "Brevix", "temporary", "message"};
    std::mt19937 rng(seed);
    Bytes out;
    // The last word or number can run past n before the final resize, so the reserve allows a
    // little slack.
    out.reserve(n + 32);
    while (out.size() < n) {
        const uint32_t r = rng() % 100;
        if (r < 80) {
            const char* w = words[rng() % (sizeof words / sizeof *words)];
            out.insert(out.end(), w, w + std::strlen(w));
            out.push_back(rng() % 9 == 0 ? '\n' : ' ');
        } else if (r < 95) {
            const std::string num = std::to_string(rng() % 100000);
            out.insert(out.end(), num.begin(), num.end());
            out.push_back(',');
        } else {
            // rng() % 12 gives 0 to 11, so a round may append nothing at all.
            for (int i = rng() % 12; i > 0; --i) out.push_back(uint8_t(rng()));
        }
    }
    // Trims whatever the last round appended past n, so the size is exactly n.
    out.resize(n);
    return out;
}

Bytes random_bytes(size_t n, uint32_t seed) {
    // Incompressible input. Each byte is the low 8 bits of one mt19937 draw, so the same seed
    // gives the same bytes.
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto& b : out) b = uint8_t(rng());
    return out;
}

Bytes zlib_raw(const Bytes& data, int level, int strategy) {
    // Raw Deflate: windowBits -15 means no zlib header or Adler-32 trailer. The output buffer is
    // deflateBound plus slack, so the single Z_FINISH call can finish, and the expectation on
    // Z_STREAM_END checks that it did.
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
    Bytes out(deflateBound(&z, data.size()) + 16);
    // zlib's next_in is a non-const pointer, but deflate only reads through it.
    z.next_in = const_cast<Bytes::value_type*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // Shrinks the buffer to the bytes zlib actually produced.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// What zlib decodes from a stream that may be cut short.
Bytes zlib_partial(const Bytes& stream) {
    z_stream z{};
    // Raw inflate with a 4 MiB output buffer and a single call. The return code is not checked,
    // because a cut stream stops without Z_STREAM_END. total_out is then exactly what zlib could
    // decode from the bytes present.
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    Bytes out(1 << 22);
    z.next_in = const_cast<Bytes::value_type*>(stream.data());
    z.avail_in = uInt(stream.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    inflate(&z, Z_SYNC_FLUSH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

// A complete decode: status 0, the bytes, and only full staging buffers flushed.
void expect_decodes(const BxInflateRun& run, const Bytes& expected) {
    // The flush count is the number of whole kIoBlock units in the output. For 2.5 blocks of data
    // that is two flushes of kIoBlock each; the half block is not among run.flushes.
    EXPECT_EQ(run.status, 0);
    // ASSERT ends the check early on a size mismatch, before the bytes are compared.
    ASSERT_EQ(run.out.size(), expected.size());
    EXPECT_TRUE(run.out == expected);
    EXPECT_EQ(run.flushes.size(), expected.size() / kIoBlock);
    for (uint32_t f : run.flushes) EXPECT_EQ(f, kIoBlock);
}

// ---- bit streams by hand ----

struct BitWriter {
    // Whole bytes written so far. acc holds the partial byte, and n counts its filled bits (0 to
    // 7).
    Bytes bytes;
    uint32_t acc = 0;
    int n = 0;

    // Feeds v's bits from bit 0 upward into the next free bit of acc, and pushes a byte at each
    // eighth bit. For example, put(5, 3) then put(1, 1) leaves acc = 0b1101 with n = 4.
    void put(uint32_t v, int bits) {  // least significant bit first
        for (int i = 0; i < bits; ++i) {
            acc |= ((v >> i) & 1u) << n;
            if (++n == 8) {
                bytes.push_back(uint8_t(acc));
                acc = 0;
                n = 0;
            }
        }
    }
    void put_code(uint32_t code, int len) {  // Huffman codes go most significant bit first
        // Reverses the order relative to put: the top bit goes first. So code 0b110 of length 3 is
        // sent as 1, 1, 0.
        for (int i = len - 1; i >= 0; --i) put((code >> i) & 1u, 1);
    }
    void align() {
        // Pads with zero bits up to the next byte boundary. It does nothing when already aligned,
        // which stored blocks rely on.
        if (n) put(0, 8 - n);
    }
    Bytes finish() {
        // Any partial last byte is padded with zeros. A copy of the bytes is returned, and the
        // writer keeps its own.
        align();
        return bytes;
    }
};

struct Code {
    // A Huffman code's bit pattern and its length; len 0 marks an unused symbol.
    uint32_t code = 0;
    int len = 0;
};

std::vector<Code> canonical(const std::vector<uint8_t>& lengths) {
    // Canonical assignment: count the codes of each length, derive the first code of each length,
    // then hand out codes in symbol order. For lengths {2,1,3,3}: next[1]=0, next[2]=(0+1)<<1=2,
    // next[3]=(2+1)<<1=6. So symbol 1 gets 0, symbol 0 gets 10, and symbols 2 and 3 get 110 and
    // 111. Lengths must be at most 15.
    int count[16] = {};
    for (uint8_t l : lengths) ++count[l];
    // Unused symbols were counted at length 0, and clearing that count stops them from shifting
    // the first codes.
    count[0] = 0;
    uint32_t next[16] = {};
    uint32_t code = 0;
    for (int len = 1; len < 16; ++len) {
        code = (code + count[len - 1]) << 1;
        next[len] = code;
    }
    std::vector<Code> codes(lengths.size());
    for (size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s]) codes[s] = {next[lengths[s]]++, lengths[s]};
    return codes;
}

// Complete code lengths for the given symbols of an alphabet (one symbol: a 1-bit code).
std::vector<uint8_t> complete_lengths(const std::vector<int>& used, size_t alphabet) {
    // Picks the smallest width with 2^bits >= k. The first 2^bits - k symbols in used order get
    // bits - 1 and the rest get bits, so the Kraft sum is exactly 1. For k=5: bits=3 and
    // shorter=3, giving three codes of 2 bits and two of 3 bits (3/4 + 2/8 = 1).
    std::vector<uint8_t> lengths(alphabet, 0);
    const size_t k = used.size();
    int bits = 1;
    while ((size_t(1) << bits) < k) ++bits;
    const size_t shorter = (size_t(1) << bits) - k;  // these get bits - 1
    for (size_t i = 0; i < k; ++i) lengths[used[i]] = uint8_t(i < shorter ? bits - 1 : bits);
    // With one symbol, the loop gives bits=1 and shorter=1, which would assign length 0, so the
    // length is forced to 1.
    if (k == 1) lengths[used[0]] = 1;
    return lengths;
}

struct ClItem {
    // One code-length symbol: 0 to 15 is a length itself, and 16, 17 or 18 is a repeat whose count
    // comes from extra.
    int sym;
    uint32_t extra = 0;
};

// The order in which Deflate sends the 19 code-length code lengths.
const int kClOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Dynamic block header from an explicit code-length sequence; cl_lengths may
// be given to write a deliberately broken code-length code.
void put_dynamic_header(BitWriter& w, bool final, int nlit, int ndist, const std::vector<ClItem>& seq,
                        std::vector<uint8_t> cl_lengths = {}) {
    // By default it builds a complete code over the distinct symbols in seq. Sorting makes the
    // shorter codes go to the lowest symbol numbers. The function does not check that seq expands
    // to nlit + ndist lengths; callers either make it so or break it on purpose.
    if (cl_lengths.empty()) {
        std::vector<int> used;
        for (const ClItem& it : seq)
            if (std::find(used.begin(), used.end(), it.sym) == used.end()) used.push_back(it.sym);
        std::sort(used.begin(), used.end());
        cl_lengths = complete_lengths(used, 19);
    }
    w.put(final, 1);
    // Block type 2, a dynamic block.
    w.put(2, 2);
    w.put(nlit - 257, 5);
    w.put(ndist - 1, 5);
    // HCLEN is always 15, so all 19 code-length lengths are sent (15 + 4).
    w.put(15, 4);
    // Each length takes 3 bits, in kClOrder, so cl_lengths must hold 19 entries.
    for (int i = 0; i < 19; ++i) w.put(cl_lengths[kClOrder[i]], 3);
    const std::vector<Code> cl = canonical(cl_lengths);
    for (const ClItem& it : seq) {
        w.put_code(cl[it.sym].code, cl[it.sym].len);
        // Extra bits for the repeats: 16 takes 2 (3 to 6 copies of the previous length), 17 takes
        // 3 (3 to 10 zeros), and 18 takes 7 (11 to 138 zeros). For example, {18, 51} means 62
        // zeros.
        if (it.sym == 16) w.put(it.extra, 2);
        if (it.sym == 17) w.put(it.extra, 3);
        if (it.sym == 18) w.put(it.extra, 7);
    }
}

// Every length written as itself.
std::vector<ClItem> plain_sequence(const std::vector<uint8_t>& lit, const std::vector<uint8_t>& dist) {
    // No run-length symbols, so the sequence has one item per length, and every length must be 15
    // or less.
    std::vector<ClItem> seq;
    for (uint8_t l : lit) seq.push_back({l});
    for (uint8_t l : dist) seq.push_back({l});
    return seq;
}

// Fixed-code writer.
void put_fixed_lit(BitWriter& w, int sym) {
    // The fixed literal/length code. Symbols 0 to 143 take 8 bits from 0x30, 144 to 255 take 9
    // bits from 0x190, 256 to 279 take 7 bits from 0, and 280 to 287 take 8 bits from 0xC0. For
    // example, 'A' (65) is 0x71 in 8 bits. Symbols 286 and 287 can be written even though they
    // have no meaning.
    if (sym < 144) w.put_code(0x30 + sym, 8);
    else if (sym < 256) w.put_code(0x190 + sym - 144, 9);
    else if (sym < 280) w.put_code(sym - 256, 7);
    else w.put_code(0xC0 + sym - 280, 8);
}
void put_fixed_header(BitWriter& w, bool final) {
    w.put(final, 1);
    // Block type 1, fixed codes.
    w.put(1, 2);
}
// LEN and its one's complement NLEN go least significant byte first, after the alignment, and then
// the raw bytes follow. Only the low 16 bits of the size are written, so callers keep each block
// at 65535 bytes or less.
void put_stored(BitWriter& w, bool final, const Bytes& data) {
    w.put(final, 1);
    w.put(0, 2);
    w.align();
    w.put(uint32_t(data.size()), 16);
    w.put(uint32_t(~data.size()) & 0xFFFF, 16);
    for (uint8_t b : data) w.put(b, 8);
}

TEST(InflateZlib, LevelsStrategiesAndSizes) {
    struct Strategy {
        const char* name;
        int value;
    };
    // Z_HUFFMAN_ONLY emits no matches, Z_RLE only distance 1, and Z_FIXED only fixed-code blocks.
    // Each strategy therefore exercises a different part of the decoder.
    const Strategy strategies[] = {{"default", Z_DEFAULT_STRATEGY}, {"filtered", Z_FILTERED},
                                   {"huffman", Z_HUFFMAN_ONLY},     {"rle", Z_RLE},
                                   {"fixed", Z_FIXED}};
    // Empty input, one byte, and one below, exactly at and one above a staging buffer, so the
    // flush count in expect_decodes goes from 0 to 1.
    const size_t small_sizes[] = {0, 1, kIoBlock - 1, kIoBlock, kIoBlock + 1};
    const Bytes big = mixed_text(3 * kWindowSize + 12345, 7);
    for (int level : {0, 1, 6, 9}) {
        for (const Strategy& st : strategies) {
            for (size_t size : small_sizes) {
                SCOPED_TRACE(testing::Message() << "level " << level << " " << st.name << " size " << size);
                const Bytes data(big.begin(), big.begin() + size);
                // The second argument selects Deflate64; 0 here means plain Deflate.
                expect_decodes(harness_inflate(zlib_raw(data, level, st.value), 0), data);
            }
            // Several MiB: the window fills and wraps more than once.
            if (level == 6 || st.value == Z_DEFAULT_STRATEGY) {
                SCOPED_TRACE(testing::Message() << "level " << level << " " << st.name << " big");
                expect_decodes(harness_inflate(zlib_raw(big, level, st.value), 0), big);
            }
        }
    }
}

TEST(InflateZlib, AnyRefillSizeGivesTheSameOutput) {
    // One stream decoded with several refill sizes, the third argument, down to a single byte per
    // refill; every run must give identical output.
    const Bytes data = mixed_text(300000, 11);
    for (int level : {0, 6}) {
        const Bytes stream = zlib_raw(data, level, Z_DEFAULT_STRATEGY);
        for (uint32_t refill : {1u, 3u, 7u, 8u, 9u, 4096u}) {
            SCOPED_TRACE(testing::Message() << "level " << level << " refill " << refill);
            expect_decodes(harness_inflate(stream, 0, refill), data);
        }
    }
}

TEST(InflateWindow, MatchesCrossingTheWrapPoint) {
    // A repeat whose destination crosses the 1 MiB point, then one whose source does.
    Bytes data = random_bytes(kWindowSize - 100, 3);
    // Appends 300 bytes copied from 1000 back at position kWindowSize - 100. The destination
    // therefore spans the wrap point, and zlib can encode the copy as one match at distance 1000.
    data.insert(data.end(), data.begin() + (kWindowSize - 1100), data.begin() + (kWindowSize - 800));
    const Bytes noise = random_bytes(5000, 4);
    data.insert(data.end(), noise.begin(), noise.end());
    const size_t from = kWindowSize - 200;
    // 400 bytes whose source starts 200 before the wrap point and ends 200 after it. They are
    // appended 5400 bytes later, after the noise, so the match's source crosses the wrap.
    for (size_t i = 0; i < 400; ++i) data.push_back(data[from + i]);
    // Two more windows of text keep the window wrapping after both crossings.
    const Bytes text = mixed_text(2 * kWindowSize + 777, 5);
    data.insert(data.end(), text.begin(), text.end());
    for (int level : {1, 9}) {
        SCOPED_TRACE(level);
        const Bytes stream = zlib_raw(data, level, Z_DEFAULT_STRATEGY);
        expect_decodes(harness_inflate(stream, 0), data);
        expect_decodes(harness_inflate(stream, 0, 5), data);
    }
}

TEST(InflateWindow, DistanceBeforeTheStreamReadsTheWindow) {
    // Length 5 at distance 5 from position 0 reads the window's last 5 bytes.
    BitWriter w;
    put_fixed_header(w, true);
    // Length codes 257, 258 and 259 mean 3, 4 and 5, with no extra bits.
    put_fixed_lit(w, 259);  // length 5
    // Distance code 4 in the fixed 5-bit distance code; the one extra bit of 0 that follows picks
    // distance 5.
    w.put_code(4, 5);       // distance 5..6
    w.put(0, 1);
    put_fixed_lit(w, 256);
    const Bytes stream = w.finish();

    // After clearing, the first run copies five zeros. The second run shows that harness_inflate
    // reads the window's tail as left between calls, since only the memcpy changed it.
    harness_clear_window();
    expect_decodes(harness_inflate(stream, 0), Bytes(5, 0));
    std::memcpy(harness_window() + kWindowSize - 5, "hello", 5);
    expect_decodes(harness_inflate(stream, 0), bytes_of("hello"));
}

// ---- streams from other tools, taken out of their Zip files ----

bool have_tool(const char* name) {
    // "command -v" exits with 0 only when the shell can find the program.
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Little-endian reads as Zip stores them; le32 combines two le16 halves.
uint32_t le16(const Bytes& b, size_t at) { return b[at] | (b[at + 1] << 8); }
uint32_t le32(const Bytes& b, size_t at) { return le16(b, at) | (le16(b, at + 2) << 16); }

// The compressed data of the first entry, found through the central directory.
Bytes first_entry_data(const Bytes& zip, uint32_t* method) {
    // Scans backward for the end-of-central-directory signature, starting where a record with no
    // comment would begin, 22 bytes from the end. The central directory offset sits at +16 of that
    // record.
    size_t end = zip.size() - 22;
    while (le32(zip, end) != 0x06054b50) --end;
    const size_t cd = le32(zip, end + 16);
    EXPECT_EQ(le32(zip, cd), 0x02014b50u);
    *method = le16(zip, cd + 10);
    const uint32_t comp = le32(zip, cd + 20);
    const size_t local = le32(zip, cd + 42);
    // The data starts after the 30-byte local header plus the name and extra-field lengths stored
    // at +26 and +28.
    const size_t data = local + 30 + le16(zip, local + 26) + le16(zip, local + 28);
    return Bytes(zip.begin() + data, zip.begin() + data + comp);
}

Bytes read_file(const std::string& path) {
    // Reads the whole file; a file that cannot be opened gives an empty vector.
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST(InflateTools, SevenZipAndInfoZipStreams) {
    // Long repeats 40 KiB and more apart: Deflate64 reaches them with
    // distance codes 30 and 31 and long lengths.
    Bytes data = mixed_text(200000, 21);
    const Bytes chunk = random_bytes(45000, 22);
    // Thirty copies of one 45000-byte random chunk. Each repeat lies 45000 bytes back, beyond the
    // 32 KiB Deflate window, so only Deflate64 can match it. The 200000 'z' bytes at the end call
    // for long lengths.
    for (int i = 0; i < 30; ++i) data.insert(data.end(), chunk.begin(), chunk.end());
    const Bytes tail = mixed_text(1500000, 23);
    data.insert(data.end(), tail.begin(), tail.end());
    data.insert(data.end(), 200000, 'z');

    // The process id keeps concurrent runs from sharing one directory.
    const std::string dir = testing::TempDir() + "bx_inflate_tools_" + std::to_string(::getpid());
    ASSERT_EQ(std::system(("mkdir -p " + dir).c_str()), 0);
    {
        std::ofstream f(dir + "/data.bin", std::ios::binary);
        f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }
    struct Tool {
        const char* tool;
        const char* command;  // makes out.zip from data.bin
        uint32_t method;
    };
    // The Zip method field is 9 for Deflate64 and 8 for Deflate, and each command's expected value
    // is checked against what the archive records.
    const Tool tools[] = {
        {"7z", "7z a -tzip -mm=Deflate64 -mx=9 out.zip data.bin", 9},
        {"7z", "7z a -tzip -mm=Deflate64 -mx=1 out.zip data.bin", 9},
        {"7z", "7z a -tzip -mm=Deflate -mx=9 out.zip data.bin", 8},
        {"zip", "zip -q -9 out.zip data.bin", 8},
    };
    int ran = 0;
    for (const Tool& t : tools) {
        if (!have_tool(t.tool)) continue;
        SCOPED_TRACE(t.command);
        // The old out.zip is removed first, so that an archive add does not extend the previous
        // tool's archive and leave the wrong first entry.
        ASSERT_EQ(std::system(("cd " + dir + " && rm -f out.zip && " + t.command + " >/dev/null").c_str()), 0);
        uint32_t method = 0;
        const Bytes stream = first_entry_data(read_file(dir + "/out.zip"), &method);
        ASSERT_EQ(method, t.method);
        // method == 9 turns on Deflate64 mode only for the Deflate64 archives.
        expect_decodes(harness_inflate(stream, method == 9), data);
        ++ran;
    }
    std::system(("rm -rf " + dir).c_str());
    // The test is skipped only when no listed tool ran, after the directory has been removed.
    if (ran == 0) GTEST_SKIP() << "neither 7z nor zip is installed";
}

// ---- hand-built blocks ----

// 65,536 bytes of history for the far distance codes.
Bytes far_history() {
    // Each byte is (i*7 + (i>>8)) mod 256. The pattern does not repeat at short range, so a copy
    // from a wrong distance gives different bytes.
    Bytes h(65536);
    for (size_t i = 0; i < h.size(); ++i) h[i] = uint8_t(i * 7 + (i >> 8));
    return h;
}

struct HandCase {
    // Name, stream, the mode flag passed to harness_inflate, and the expected status and output.
    const char* name;
    Bytes stream;
    int deflate64;
    int status;
    Bytes out;
};

std::vector<HandCase> hand_cases() {
    std::vector<HandCase> cases;
    {
        BitWriter w;
        put_fixed_header(w, true);
        put_fixed_lit(w, 256);
        // An empty final block must give status 0 and no bytes.
        cases.push_back({"final fixed block with only end of block", w.finish(), 0, 0, {}});
    }
    {
        BitWriter w;
        // BFINAL 1 and block type 3, for which status 2 is expected.
        w.put(7, 3);
        cases.push_back({"block type 3", w.finish(), 0, 2, {}});
    }
    {
        // What the first block left in the window is dropped with the bad one.
        BitWriter w;
        put_stored(w, false, bytes_of("abc"));
        w.put(1, 1);
        w.put(0, 2);
        w.align();
        // The final stored block gives LEN 3 but NLEN 0xFFFD, whose complement is 2. The expected
        // output is empty, even for "abc".
        w.put(3, 16);
        w.put(0xFFFD, 16);
        for (char c : std::string("xyz")) w.put(uint8_t(c), 8);
        cases.push_back({"stored NLEN not the complement of LEN", w.finish(), 0, 1, {}});
    }
    // Fixed codes 286 and 287 after a valid 'A', tried in both modes. Both expect status 1 and no
    // output.
    for (int mode : {0, 1}) {
        for (int sym : {286, 287}) {
            BitWriter w;
            put_fixed_header(w, true);
            put_fixed_lit(w, 'A');
            put_fixed_lit(w, sym);
            put_fixed_lit(w, 256);
            cases.push_back({sym == 286 ? "fixed code 286" : "fixed code 287", w.finish(), mode, 1, {}});
        }
    }
    {
        // Distance codes 30 and 31 in plain Deflate.
        const Bytes h = far_history();
        BitWriter w;
        // A stored block holds at most 65535 bytes, so the 65536-byte history takes two blocks.
        put_stored(w, false, Bytes(h.begin(), h.begin() + 65535));
        put_stored(w, false, Bytes(h.begin() + 65535, h.end()));
        put_fixed_header(w, true);
        put_fixed_lit(w, 257);  // length 3
        // Distance codes 30 and 31 have bases 32769 and 49153 with 14 extra bits each, so 0 and
        // 16383 give 32769 and 65536. Plain mode is expected to accept them with status 0.
        w.put_code(30, 5);
        w.put(0, 14);  // distance 32769
        put_fixed_lit(w, 258);  // length 4
        w.put_code(31, 5);
        w.put(16383, 14);  // distance 65536
        put_fixed_lit(w, 256);
        Bytes out = h;
        // The expected bytes are copied one at a time from the given distances, the same way the
        // decoder copies them.
        for (int i = 0; i < 3; ++i) out.push_back(out[out.size() - 32769]);
        for (int i = 0; i < 4; ++i) out.push_back(out[out.size() - 65536]);
        cases.push_back({"distance codes 30 and 31 in plain mode", w.finish(), 0, 0, out});
    }
    {
        BitWriter w;
        put_fixed_header(w, true);
        put_fixed_lit(w, 'x');
        // In plain Deflate, 285 is length 258 with no extra bits. With distance code 0 (distance
        // 1) it copies 'x' 258 times, giving 259 bytes.
        put_fixed_lit(w, 285);
        w.put_code(0, 5);
        put_fixed_lit(w, 256);
        cases.push_back({"length 258 at distance 1", w.finish(), 0, 0, Bytes(259, 'x')});
    }
    {
        BitWriter w;
        put_fixed_header(w, true);
        put_fixed_lit(w, 'x');
        put_fixed_lit(w, 'y');
        put_fixed_lit(w, 285);
        // In Deflate64, 285 takes 16 extra bits on a base of 3: 3 + 65535 = 65538. Distance 2
        // after "xy" repeats the pair, giving 65540 bytes.
        w.put(0xFFFF, 16);
        w.put_code(1, 5);  // distance 2
        put_fixed_lit(w, 256);
        Bytes out;
        for (int i = 0; i < 65540; ++i) out.push_back(i % 2 ? 'y' : 'x');
        cases.push_back({"Deflate64 length 65538", w.finish(), 1, 0, out});
    }
    {
        // 288 literal/length and 32 distance lengths; codes 286/287 exist but are unassigned.
        std::vector<uint8_t> lit(288, 9), dist(32, 5);
        std::fill(lit.begin(), lit.begin() + 224, 8);
        const std::vector<Code> lc = canonical(lit), dc = canonical(dist);
        // The same block is built twice: once valid, and once with symbol 286 between "Hi" and the
        // match. The second expects status 1 and no bytes.
        for (int bad : {0, 286}) {
            BitWriter w;
            put_dynamic_header(w, true, 288, 32, plain_sequence(lit, dist));
            w.put_code(lc['H'].code, lc['H'].len);
            w.put_code(lc['i'].code, lc['i'].len);
            if (bad) w.put_code(lc[bad].code, lc[bad].len);
            w.put_code(lc[285].code, lc[285].len);  // length 258
            w.put_code(dc[1].code, dc[1].len);      // distance 2
            w.put_code(lc[256].code, lc[256].len);
            Bytes out = bytes_of("Hi");
            for (int i = 0; i < 258; ++i) out.push_back(out[out.size() - 2]);
            if (bad) cases.push_back({"dynamic code 286", w.finish(), 0, 1, {}});
            else cases.push_back({"dynamic header with 288 and 32 lengths", w.finish(), 0, 0, out});
        }
    }
    {
        // Symbol 16 first repeats length 0, in the first block and again in the
        // next one, whose previous block ended on a nonzero length.
        const std::vector<ClItem> seq = {{16, 0}, {18, 51}, {1}, {18, 127}, {18, 41}, {1}, {1}};
        BitWriter w;
        for (bool final : {false, true}) {
            put_dynamic_header(w, final, 257, 1, seq);
            // 'A' and 256 each have length 1, so canonically 'A' is 0 and end of block is 1.
            for (int i = 0; i < 3; ++i) w.put_code(0, 1);  // 'A'
            w.put_code(1, 1);                              // end of block
        }
        cases.push_back({"symbol 16 as the first code length", w.finish(), 0, 0, bytes_of("AAAAAA")});
    }
    {
        // No distance lengths: accepted with 257 literal/length lengths only.
        for (int nlit : {257, 258}) {
            // Only 'A' and 256 get 1-bit codes, and the single distance length is 0. Symbol 257
            // has length 0 in both runs, yet 258 lengths are expected to give status 1.
            std::vector<uint8_t> lit = complete_lengths({'A', 256}, size_t(nlit));
            BitWriter w;
            put_dynamic_header(w, true, nlit, 1, plain_sequence(lit, {0}));
            w.put_code(0, 1);
            w.put_code(1, 1);
            if (nlit == 257) cases.push_back({"all-zero distances, 257 lengths", w.finish(), 0, 0, bytes_of("A")});
            else cases.push_back({"all-zero distances, 258 lengths", w.finish(), 0, 1, {}});
        }
    }
    {
        BitWriter w;
        std::vector<uint8_t> lit(257, 0);
        // Three 1-bit codes give a Kraft sum of 3/2. The header alone is written, and status 2 is
        // expected.
        lit['A'] = lit['B'] = lit[256] = 1;
        put_dynamic_header(w, true, 257, 1, plain_sequence(lit, {1}));
        cases.push_back({"over-subscribed literal/length code", w.finish(), 0, 2, {}});
    }
    {
        BitWriter w;
        std::vector<uint8_t> cl(19, 0);
        // Three code-length symbols of 1 bit each over-subscribe the code-length code, so only the
        // header is needed for status 2.
        cl[0] = cl[1] = cl[18] = 1;
        put_dynamic_header(w, true, 257, 1, {{0}}, cl);
        cases.push_back({"over-subscribed code-length code", w.finish(), 0, 2, {}});
    }
    {
        BitWriter w;
        std::vector<uint8_t> lit(257, 0);
        lit['A'] = lit[256] = 2;
        put_dynamic_header(w, true, 257, 1, plain_sequence(lit, {1}));
        cases.push_back({"incomplete literal/length code", w.finish(), 0, 1, {}});
    }
    {
        // A code-length code of one 1-bit code: its other pattern is unassigned.
        BitWriter w;
        std::vector<uint8_t> cl(19, 0);
        // Only symbol 8 has a length, so it gets code 0. The bit 1 written next is the unused
        // pattern, and the 16 zero bits keep the input from running out first.
        cl[8] = 1;
        put_dynamic_header(w, true, 257, 1, {}, cl);
        w.put(1, 1);
        w.put(0, 16);
        cases.push_back({"unassigned code-length pattern", w.finish(), 0, 1, {}});
    }
    {
        BitWriter w;
        // Two 18s with 127 give 276 zeros, beyond the 258 lengths that HLIT and HDIST allow. The
        // trailing zeros are padding.
        put_dynamic_header(w, true, 257, 1, {{18, 127}, {18, 127}, {16, 3}});
        w.put(0, 16);
        cases.push_back({"code-length repeat past the end", w.finish(), 0, 1, {}});
    }
    return cases;
}

TEST(InflateBlocks, HandBuiltStreams) {
    for (const HandCase& c : hand_cases()) {
        SCOPED_TRACE(c.name);
        // Every case must give the same status and bytes whether input arrives one byte at a time
        // or a staging buffer at a time.
        for (uint32_t refill : {1u, kIoBlock}) {
            const BxInflateRun run = harness_inflate(c.stream, c.deflate64, refill);
            EXPECT_EQ(run.status, c.status);
            EXPECT_TRUE(run.out == c.out) << "got " << run.out.size() << " bytes, expected " << c.out.size();
        }
    }
}

TEST(InflateBlocks, CodesUpToFifteenBits) {
    // Literal/length and distance codes of every length 1 to 15: the long ones
    // go through one (literal/length) or two (distance) levels of sub-tables.
    std::vector<uint8_t> lit(257 + 2, 0), dist(16, 0);
    // 'A' to 'L' get 1 to 12 bits, lengths 3 and 4 get 13 and 14 bits, and end of block and 'M'
    // get 15 bits. The Kraft sum is exactly 1.
    for (int i = 0; i < 12; ++i) lit['A' + i] = uint8_t(i + 1);
    lit[257] = 13;  // length 3
    lit[258] = 14;  // length 4
    lit[256] = 15;
    lit['M'] = 15;
    // Lengths 1 to 14, plus two 15-bit codes, make a complete 16-symbol distance code.
    for (int i = 0; i < 16; ++i) dist[i] = uint8_t(i < 15 ? i + 1 : 15);
    const std::vector<Code> lc = canonical(lit), dc = canonical(dist);
    // Base distance and extra bits for distance codes 0 to 15. The extra bits are written as
    // zeros, so each distance equals its base.
    static const uint32_t base[16] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193};
    static const int extra[16] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6};

    BitWriter w;
    put_dynamic_header(w, true, 259, 16, plain_sequence(lit, dist));
    Bytes out;
    for (int i = 0; i < 200; ++i) {
        // A step of 5 modulo 13 visits all 13 letters 'A' to 'M'. The 200 literals exceed the
        // largest distance used, 193.
        const int sym = 'A' + (i * 5) % 13;
        w.put_code(lc[sym].code, lc[sym].len);
        out.push_back(uint8_t(sym));
    }
    for (int d = 0; d < 16; ++d) {
        // Symbols 257 and 258 alternate, so the lengths alternate between 3 and 4.
        const int len = 3 + d % 2;
        w.put_code(lc[257 + d % 2].code, lc[257 + d % 2].len);
        w.put_code(dc[d].code, dc[d].len);
        w.put(0, extra[d]);
        for (int k = 0; k < len; ++k) out.push_back(out[out.size() - base[d]]);
    }
    w.put_code(lc[256].code, lc[256].len);
    const Bytes stream = w.finish();
    for (uint32_t refill : {1u, kIoBlock}) expect_decodes(harness_inflate(stream, 0, refill), out);
}

TEST(InflateBlocks, FixedTablesFollowTheMode) {
    // Length code 285 reads 16 extra bits only in Deflate64; the cached fixed
    // tables must be rebuilt at each switch.
    auto stream = [](bool deflate64) {
        BitWriter w;
        put_fixed_header(w, true);
        put_fixed_lit(w, 'x');
        put_fixed_lit(w, 285);
        if (deflate64) w.put(100, 16);
        w.put_code(0, 5);
        put_fixed_lit(w, 256);
        return w.finish();
    };
    const Bytes d64 = stream(true), plain = stream(false);
    for (int round = 0; round < 2; ++round) {
        expect_decodes(harness_inflate(d64, 1), Bytes(1 + 103, 'x'));
        expect_decodes(harness_inflate(plain, 0), Bytes(259, 'x'));
    }
}

// ---- streams that end in their last bits ----

// A final dynamic block with codes of 1 to 10 bits: 'a' 1, 'b' 2, 'c' 3, end
// of block 4, 'd' to 'h' 5 to 9, 'i' and 'j' 10. The first-level table is 9
// bits wide, so a look-ahead for the last short codes reaches past the end.
Bytes skewed_code_stream(size_t symbols, bool block_before, Bytes* expected) {
    // '@' marks end of block (256). Lengths 1 to 10, plus the second 10-bit code for 'j', sum to
    // exactly 1 in Kraft terms.
    std::vector<uint8_t> lit(257, 0);
    const char* const letters = "abc@defghij";
    for (int i = 0; i < 11; ++i) {
        const int sym = letters[i] == '@' ? 256 : letters[i];
        lit[sym] = uint8_t(i < 10 ? i + 1 : 10);
    }
    const std::vector<Code> lc = canonical(lit);
    BitWriter w;
    expected->clear();
    // A fixed non-final block holding 'z' comes first, so the dynamic header starts partway
    // through a byte.
    if (block_before) {
        put_fixed_header(w, false);
        put_fixed_lit(w, 'z');
        put_fixed_lit(w, 256);
        expected->push_back('z');
    }
    put_dynamic_header(w, true, 257, 1, plain_sequence(lit, {0}));
    // Only the string's length is used after its first seven characters. The rest of the symbols
    // cycle through "abcab", codes of 1 to 3 bits.
    const std::string text = "jihgfed" + std::string(symbols, ' ');
    for (size_t i = 0; i < text.size(); ++i) {
        const int sym = i < 7 ? text[i] : "abcab"[i % 5];
        w.put_code(lc[sym].code, lc[sym].len);
        expected->push_back(uint8_t(sym));
    }
    w.put_code(lc[256].code, lc[256].len);
    return w.finish();
}

TEST(InflateEnd, SymbolsInTheLastByteAreKept) {
    // Every alignment of the final symbols within the last byte, and a final
    // block that starts inside the previous block's last byte.
    for (bool block_before : {false, true}) {
        // As n grows by one, the stream grows by a 1- to 3-bit code, so the last byte's fill goes
        // through every bit position.
        for (size_t n = 0; n < 24; ++n) {
            SCOPED_TRACE(testing::Message() << n << " symbols" << (block_before ? " after a block" : ""));
            Bytes expected;
            const Bytes stream = skewed_code_stream(n, block_before, &expected);
            for (uint32_t refill : {1u, kIoBlock}) expect_decodes(harness_inflate(stream, 0, refill), expected);
        }
    }
    // An empty fixed final block in the previous block's last bits.
    BitWriter w;
    // 18 bits of fixed block holding 'q' and end of block, then a 10-bit empty final block. The
    // second block starts in the third byte and ends in the fourth.
    put_fixed_header(w, false);
    put_fixed_lit(w, 'q');
    put_fixed_lit(w, 256);
    put_fixed_header(w, true);
    put_fixed_lit(w, 256);
    expect_decodes(harness_inflate(w.finish(), 0), bytes_of("q"));
}

TEST(InflateEnd, CutShortDeliversWhatWasDecoded) {
    // One dynamic block: every cut inside it gives what zlib gives, status 1.
    const Bytes text = mixed_text(20000, 31);
    const Bytes stream = zlib_raw(text, 6, Z_DEFAULT_STRATEGY);
    // Cuts from byte 40 onward in steps of 97, each checked against zlib fed the same bytes, with
    // refill 7.
    for (size_t cut = 40; cut < stream.size(); cut += 97) {
        SCOPED_TRACE(cut);
        const Bytes part(stream.begin(), stream.begin() + cut);
        const BxInflateRun run = harness_inflate(part, 0, 7);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.out == zlib_partial(part)) << run.out.size();
    }
    // The last bit missing: everything but the end-of-block code is there.
    {
        const Bytes part(stream.begin(), stream.end() - 1);
        const BxInflateRun run = harness_inflate(part, 0);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.out == zlib_partial(part));
    }
    // Stored blocks: a cut inside a block's data delivers every byte before it.
    const Bytes data = mixed_text(200000, 32);
    // Level 0 gives stored blocks, each starting byte-aligned with a 1-byte header followed by LEN
    // at +1 and NLEN at +3. The loop steps from block to block and cuts halfway through each
    // block's data.
    const Bytes stored = zlib_raw(data, 0, Z_DEFAULT_STRATEGY);
    size_t block = 0, produced = 0;
    while (block + 5 <= stored.size()) {
        const size_t len = le16(stored, block + 1);
        const size_t cut = block + 5 + len / 2;
        SCOPED_TRACE(cut);
        // A zero-length stored block ends the walk. The final check on produced confirms that
        // every data byte was covered by the blocks walked.
        if (len == 0) break;
        const BxInflateRun run = harness_inflate(Bytes(stored.begin(), stored.begin() + cut), 0);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.out == Bytes(data.begin(), data.begin() + produced + len / 2));
        produced += len;
        block += 5 + len;
    }
    EXPECT_EQ(produced, data.size());
}

// ---- the configuration block ----

TEST(InflateConfig, OutputStopsAtTheBufferEnd) {
    // Inputs up to kConfigMaxInflated, including exactly that size, must decode with return 0 and
    // be written in full.
    for (size_t size : {size_t(0), size_t(100), size_t(kConfigMaxInflated)}) {
        SCOPED_TRACE(size);
        const Bytes text = mixed_text(size, 41);
        Bytes written;
        EXPECT_EQ(harness_inflate_config(zlib_raw(text, 9, Z_DEFAULT_STRATEGY), &written), 0);
        EXPECT_TRUE(written == text);
    }
    // One byte over the limit, and far over it, at level 0 (stored) and level 9. Each must throw
    // BxAbort and leave the IDS_HEADER_CORRUPT text as the last message.
    for (size_t size : {size_t(kConfigMaxInflated + 1), size_t(70000)}) {
        SCOPED_TRACE(size);
        for (int level : {0, 9}) {
            Bytes written;
            try {
                harness_inflate_config(zlib_raw(mixed_text(size, 42), level, Z_DEFAULT_STRATEGY), &written);
                // Reached only when the call returned instead of throwing.
                ADD_FAILURE() << "no failure for level " << level;
            } catch (const BxAbort&) {
                ASSERT_FALSE(g_messages.empty());
                EXPECT_TRUE(g_messages.back().text == std::u16string(CBxString::load(IDS_HEADER_CORRUPT).text()));
            }
        }
    }
}

}  // namespace
