/*
 * Tests the self-extractor's start-up archive step, its configuration block and its extraction
 * run, using byte images that FakeStub lays out: a DOS/PE header, the header record at byte 512,
 * an optional compressed configuration block, local Zip entries and an end record. The Archive
 * fixture writes each image to a file of its own, resets the global ExtractState, points it at the
 * fixture's SfxHeader and calls prepare_archive, turning a BxAbort into false. Tests then inspect
 * g_state and g_messages, or call run_extraction. TearDown releases the archive and deletes the
 * file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "common/bxerror.h"
#include "ppmddec/ppmdmodel.h"
#include "sfxheadw/archive.h"
#include "sfxheadw/decio.h"
#include "sfxheadw/extract.h"
#include "tests/unit/test_ui.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Stores v little-endian in the four bytes from at; the vector must already be long enough, since
// operator[] does not grow it.
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// Window bits of -15 give raw Deflate with no zlib header or trailer. Sizing the output at
// deflateBound plus slack lets one Z_FINISH call finish the stream, and total_out is the length to
// keep.
Bytes raw_deflate(const Bytes& in) {
    z_stream z = {};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, uLong(in.size())) + 16);
    z.next_in = const_cast<uint8_t*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// One final stored Deflate block: its compressed size is the data plus five bytes.
Bytes stored_block(const Bytes& data) {
    // 0x01 sets BFINAL with block type 00 (stored), followed by LEN and its one's complement NLEN
    // as little-endian 16-bit values. Example: 1283 data bytes give 1288 bytes in all.
    Bytes out = {0x01, uint8_t(data.size()), uint8_t(data.size() >> 8), uint8_t(~data.size()),
                 uint8_t(~data.size() >> 8)};
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Leaves non-zero bytes in the stack below the caller, where the next call's locals lie.
__attribute__((noinline)) void dirty_stack() {
    // The volatile stores cannot be optimised away, so 32 KiB of 0xA5 really stay on the stack.
    volatile uint8_t junk[32768];
    for (auto& b : junk) b = 0xA5;
}

// Each string becomes little-endian UTF-16 followed by one zero unit, so {u"x"} gives 78 00 00 00.
// An empty string adds only its terminator, which is how the tests leave a slot empty.
Bytes utf16_block(const std::vector<std::u16string>& strings) {
    Bytes out;
    for (const auto& s : strings) {
        for (char16_t c : s) out.push_back(uint8_t(c)), out.push_back(uint8_t(c >> 8));
        out.push_back(0), out.push_back(0);
    }
    return out;
}

// Every header field FakeStub writes is placed at an offset from here.
constexpr size_t kHeaderAt = 512;
// Written both into the PE header (offset 40 from its start) and into the header record (offset
// 54), so the two agree unless a test changes one of them.
constexpr uint32_t kEntryPoint = 0x1234;

// A stand-in for a packed stub: DOS and PE headers, the header record, a configuration
// block and a Zip: the given local entries and an end record.
struct FakeStub {
    Bytes config;        // compressed block, may be empty
    Bytes entries;       // local headers with their data
    // Stored at header offset 28. SFXF_CRC_FROM_SECTIONS also moves the point where the CRC
    // starts.
    uint32_t flags = 0;
    // When false, the CRC field at header offset 8 stays zero.
    bool crc = true;
    uint32_t crc_bias = 0;   // added to the stored CRC to make it wrong
    // Stored at byte 60. The PE signature and entry point are written only when the 248 bytes from
    // here fit inside the 1,024-byte stub.
    uint32_t pe_offset = 64;
    // Only its low byte is stored, at header offset 42.
    uint16_t completion = 1;
    // When false, the end-record offset field is zero, though the 22-byte record is still
    // appended.
    bool end_record = true;
    // A non-negative value replaces the configuration offset written into the header, so tests can
    // point it at or past the archive start.
    int64_t config_offset_override = -1;

    // Lays out the 1,024-byte stub, then config, entries and end record. It fills archive start
    // (+12), config offset (+16) and end offset (+20), then computes the CRC, and finally parses
    // the header into header so that tests see the same values a reader would.
    Bytes build(SfxHeader& header) const {
        Bytes b(1024, 0);
        b[0] = 'M', b[1] = 'Z';
        put32(b, 60, pe_offset);
        // Widened to 64 bits so that an offset like 0xFFFFFFF0 cannot wrap around and pass the
        // bound; such offsets leave no PE header at all.
        if (uint64_t(pe_offset) + 248 <= b.size()) {
            std::memcpy(&b[pe_offset], "PE\0\0", 4);
            put32(b, pe_offset + 40, kEntryPoint);
        }
        uint8_t marker[8];
        sfx_marker(marker);
        std::memcpy(&b[kHeaderAt], marker, 8);
        put32(b, kHeaderAt + 44, 8);
        // The configuration block starts right after the stub, so with an empty config the archive
        // also starts at 1024.
        uint32_t stub_size = uint32_t(b.size());
        b.insert(b.end(), config.begin(), config.end());
        uint32_t archive_start = uint32_t(b.size());
        b.insert(b.end(), entries.begin(), entries.end());
        uint32_t end_offset = uint32_t(b.size());
        // Only the signature is set; the other 18 bytes of the end record stay zero.
        static const uint8_t eocd[22] = {0x50, 0x4B, 0x05, 0x06};
        b.insert(b.end(), eocd, eocd + 22);
        put32(b, kHeaderAt + 12, archive_start);
        // An empty block is recorded as offset 0.
        uint32_t config_offset = config.empty() ? 0 : stub_size;
        if (config_offset_override >= 0) config_offset = uint32_t(config_offset_override);
        put32(b, kHeaderAt + 16, config_offset);
        put32(b, kHeaderAt + 20, end_record ? end_offset : 0);
        put32(b, kHeaderAt + 28, flags);
        b[kHeaderAt + 42] = uint8_t(completion);
        put32(b, kHeaderAt + 54, kEntryPoint);
        if (crc) {
            // The CRC covers [start, archive_start). It starts from 0 normally, or just past the
            // 248 PE header bytes with SFXF_CRC_FROM_SECTIONS, and it is taken while the CRC field
            // is still zero.
            size_t start = (flags & SFXF_CRC_FROM_SECTIONS) ? size_t(pe_offset) + 248 : 0;
            // Keeps the range inside the buffer. Example: pe_offset 2000 gives 2248 > 1024, so the
            // CRC falls back to starting at 0.
            if (uint64_t(pe_offset) + 248 > archive_start) start = 0;
            uint32_t value = uint32_t(::crc32(0, b.data() + start, uInt(archive_start - start)));
            put32(b, kHeaderAt + 8, value + crc_bias);
        }
        parse_sfx_header(&b[kHeaderAt], header);
        return b;
    }
};

class Archive : public ::testing::Test {
protected:
    // ctest runs the cases side by side: one file each.
    std::string path_ = ::testing::TempDir() + "bx_stub_" +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".exe";
    SfxHeader header_{};
    bool ansi_ = false;

    // Releases what the last prepare left behind before its file is removed.
    void TearDown() override {
        release_archive();
        std::remove(path_.c_str());
    }

    // Runs start-up's archive step on the fake stub; true when it did not abort.
    bool prepare(const FakeStub& stub, BxMode mode = BxMode::standard, Bytes* image = nullptr) {
        // Building also refreshes header_ from the new image.
        Bytes b = stub.build(header_);
        if (image) *image = b;
        return prepare_bytes(b, mode);
    }

    bool prepare_bytes(const Bytes& b, BxMode mode) {
        // Each call rewrites the whole file, so it holds exactly b.
        std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
        reset_test_ui();
        // Releasing the earlier archive and starting from a default ExtractState keeps repeated
        // prepares within one test from seeing each other's state; g_state.header must point at
        // header_, which outlives the call.
        release_archive();
        g_state = ExtractState();
        g_state.header = &header_;
        g_state.mode = mode;
        g_state.ansi_build = ansi_;
        g_state.module_path = CBxString(path_.c_str(), BXCP_UTF8);
        try {
            // Only BxAbort is caught. Other exceptions, such as the TestFatal one test expects,
            // reach the caller.
            prepare_archive();
        } catch (const BxAbort&) {
            return false;
        }
        return true;
    }

    // Extracts entries a and b (named a.txt and b.txt) into a scratch folder and removes
    // them again; what run_extraction returned.
    int extract_pair(const Bytes& a, const Bytes& b) {
        FakeStub stub;
        stub.entries = a;
        stub.entries.insert(stub.entries.end(), b.begin(), b.end());
        const uint8_t central[4] = {0x50, 0x4B, 0x01, 0x02};  // the walk ends there
        stub.entries.insert(stub.entries.end(), central, central + 4);
        if (!prepare(stub)) return -1;
        std::string folder = path_ + ".out";
        // The result of mkdir is ignored, so a folder left over from an earlier call is reused.
        mkdir(folder.c_str(), 0755);
        g_state.target_folder = CBxString(folder.c_str(), BXCP_UTF8);
        g_state.overwrite = true;
        int result = run_extraction();
        // Cleanup runs whatever the run returned; removing a file that was never written fails
        // quietly.
        for (const char* name : {"/a.txt", "/b.txt"}) std::remove((folder + name).c_str());
        rmdir(folder.c_str());
        return result;
    }

    // Expects exactly one message and returns it as UTF-8. With no messages it returns an empty
    // string instead of reading index 0.
    std::string only_message() const {
        EXPECT_EQ(g_messages.size(), 1u);
        return g_messages.empty() ? "" : utf8_of(g_messages[0].text);
    }
};

// The only message that the CRC, PE offset and configuration-limit tests expect.
const char* kCorrupt = "Brevix Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error";

// Builds a 30-byte local header: signature, version needed 20 at 4, method 0 (stored) at 8, CRC at
// 14, sizes at 18 and 22, name length at 26, extra length 0. The name and the data follow it.
Bytes stored_entry(const std::string& name, const std::string& data) {
    Bytes b(30, 0);
    put32(b, 0, 0x04034B50);
    b[4] = 20;
    put32(b, 14, uint32_t(::crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size()))));
    put32(b, 18, uint32_t(data.size()));
    put32(b, 22, uint32_t(data.size()));
    b[26] = uint8_t(name.size());
    b.insert(b.end(), name.begin(), name.end());
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// "hello " 40 times as 7-Zip writes it with PPMd (order 6, 1 MiB).
Bytes ppmd_entry(const std::string& name) {
    static const uint8_t data[] = {0x05, 0x00, 0x67, 0xFB, 0x83, 0x54, 0xD7, 0x35,
                                   0x97, 0x0F, 0x05, 0xBF, 0xCB, 0x9B, 0x63, 0x00};
    std::string text;
    for (int i = 0; i < 40; ++i) text += "hello ";
    // Starts from a stored entry of the plain text, so the CRC and the uncompressed size describe
    // the decoded result. Then method 98 (PPMd), the compressed size and the compressed bytes
    // replace the stored ones.
    Bytes b = stored_entry(name, text);
    b[8] = 98;
    put32(b, 18, sizeof data);
    // Keeps only the header and the name, dropping the stored text.
    b.resize(30 + name.size());
    b.insert(b.end(), data, data + sizeof data);
    return b;
}

// Converts by the string's length rather than by looking for a terminator.
std::string s8(const CBxString& c) { return utf8_of(std::u16string(c.text(), size_t(c.length()))); }

}  // namespace

// The CRC and end-record fields are left zero, yet preparing still succeeds with no message. The
// entry point check then passes only when the header holds kEntryPoint, the value in the PE
// header.
TEST_F(Archive, UnpackedStubPassesUntilTheEntryPointCheck) {
    FakeStub stub;
    stub.crc = false;
    stub.end_record = false;
    Bytes image;
    ASSERT_TRUE(prepare(stub, BxMode::standard, &image));
    EXPECT_TRUE(g_messages.empty());
    header_.entry_point = 0;  // never filled in
    EXPECT_FALSE(verify_entry_point());
    header_.entry_point = kEntryPoint;
    EXPECT_TRUE(verify_entry_point());
}

// The unchanged stub passes; once the stored CRC is off by one, it fails with the corruption
// message as its only output.
TEST_F(Archive, StubCrc) {
    FakeStub stub;
    EXPECT_TRUE(prepare(stub));
    stub.crc_bias = 1;
    EXPECT_FALSE(prepare(stub));
    EXPECT_EQ(only_message(), kCorrupt);
}

TEST_F(Archive, AChangedByteAnywhereInTheAreaFailsTheCrc) {
    FakeStub stub;
    Bytes image = stub.build(header_);
    // With no configuration block the CRC range is [0, 1024), so all of 0, 70, 511, 542 and 1023
    // lie inside it.
    for (size_t at : {size_t(0), size_t(70), kHeaderAt - 1, kHeaderAt + 30, size_t(1023)}) {
        Bytes changed = image;
        changed[at] ^= 0x40;
        // A byte inside the 58-byte header record also changes the parsed header, so header_ is
        // reparsed from the changed bytes. It is then restored from the unchanged image before the
        // next offset.
        if (at >= kHeaderAt && at < kHeaderAt + 58) parse_sfx_header(&changed[kHeaderAt], header_);
        EXPECT_FALSE(prepare_bytes(changed, BxMode::standard)) << at;
        parse_sfx_header(&image[kHeaderAt], header_);
    }
}

TEST_F(Archive, CrcFromSectionsIgnoresThePeHeaders) {
    FakeStub stub;
    stub.flags = SFXF_CRC_FROM_SECTIONS;
    Bytes image = stub.build(header_);
    image[70] ^= 1;  // inside the PE headers, before the section table
    EXPECT_TRUE(prepare_bytes(image, BxMode::standard));
    // 64 + 248 + 3 = 315 lies past the PE headers, in the range the CRC still covers.
    image[64 + 248 + 3] ^= 1;
    EXPECT_FALSE(prepare_bytes(image, BxMode::standard));
}

TEST_F(Archive, DamagedPeOffsetIsCorruptionNotACrash) {
    // 0xFFFFFFF0 would wrap if 248 were added in 32 bits; 0x7FFFFFFF and 2000 both point past the
    // stub. Each must produce the corruption message and nothing else.
    for (uint32_t pe : {0xFFFFFFF0u, 0x7FFFFFFFu, 2000u}) {
        FakeStub stub;
        stub.flags = SFXF_CRC_FROM_SECTIONS;
        stub.pe_offset = pe;
        EXPECT_FALSE(prepare(stub)) << pe;
        EXPECT_EQ(only_message(), kCorrupt);
    }
}

TEST_F(Archive, EachRunMakesItsFoldersAgain) {
    // A run remembers the folders it made; a second run into a folder removed in between
    // (the user pressing Unzip again) must make them again, not trust the first run.
    const std::string name = "sub/f.txt", data = "abc";
    // A bare local entry with no stub in front, followed by a central directory signature; header_
    // stays value-initialised.
    Bytes zip(30, 0);
    put32(zip, 0, 0x04034B50);
    zip[4] = 20;
    zip[10] = 0x21, zip[11] = 0x50;  // 1 January 2020
    put32(zip, 14, uint32_t(crc32(0, reinterpret_cast<const Bytes::value_type*>(data.data()), uInt(data.size()))));
    put32(zip, 18, uint32_t(data.size()));
    put32(zip, 22, uint32_t(data.size()));
    zip[26] = uint8_t(name.size());
    zip.insert(zip.end(), name.begin(), name.end());
    zip.insert(zip.end(), data.begin(), data.end());
    zip.insert(zip.end(), {0x50, 0x4B, 0x01, 0x02});
    ASSERT_TRUE(prepare_bytes(zip, BxMode::standard));
    // The pid keeps this folder apart from other test processes running at the same time.
    const std::string target = ::testing::TempDir() + "bx_runs_" + std::to_string(::getpid());
    g_state.target_folder = CBxString(target.c_str(), BXCP_UTF8);
    g_state.overwrite = true;
    // After each run the file and both folders are removed, so the second run starts with neither
    // folder on disk.
    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(run_extraction(), 0) << run;
        std::ifstream in(target + "/" + name);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), data) << run;
        std::remove((target + "/" + name).c_str());
        ::rmdir((target + "/sub").c_str());
        ::rmdir(target.c_str());
    }
    EXPECT_TRUE(g_messages.empty());
}

TEST_F(Archive, EndRecordCheck) {
    FakeStub stub;
    Bytes image = stub.build(header_);
    // Removes the 22-byte end record, so the end offset in the header now points past the end of
    // the file.
    image.resize(image.size() - 22);  // cut after the configuration
    EXPECT_FALSE(prepare_bytes(image, BxMode::standard));
    EXPECT_EQ(only_message().substr(0, 25), "Zip file is damaged, trun");
}

TEST_F(Archive, ConfigurationStringsInBothOrders) {
    FakeStub stub;
    stub.flags = SFXF_HAS_CAPTION;
    // Eight strings in order; SFXF_HAS_CAPTION makes position 5 the caption.
    stub.config = raw_deflate(utf16_block({u"one", u"two", u"three", u"four", u"five", u"six", u"seven", u"eight"}));
    ASSERT_TRUE(prepare(stub, BxMode::standard));
    // c refers to g_state.config, which keeps its address when prepare assigns a fresh
    // ExtractState, so it also shows the second result.
    const SfxConfig& c = g_state.config;
    EXPECT_EQ(s8(c.default_folder), "one");
    EXPECT_EQ(s8(c.command), "two");
    EXPECT_EQ(s8(c.params), "three");
    EXPECT_EQ(s8(c.start_message), "five");
    EXPECT_EQ(s8(c.caption), "six");
    EXPECT_EQ(s8(c.about), "seven");
    EXPECT_EQ(s8(c.info), "eight");

    // The same block in installation mode reads position 0 as about, 4 as dialog text and 6 as
    // start message.
    ASSERT_TRUE(prepare(stub, BxMode::installation));
    EXPECT_EQ(s8(c.about), "one");
    EXPECT_EQ(s8(c.dialog_text), "five");
    EXPECT_EQ(s8(c.start_message), "seven");
    EXPECT_EQ(s8(c.info), "eight");
}

TEST_F(Archive, WithoutTheCaptionFlagItsPositionIsOneUnit) {
    FakeStub stub;
    // Without the flag, the caption slot at position 5 is a lone terminator; about and info still
    // come from positions 6 and 7.
    stub.config = raw_deflate(utf16_block({u"dir", u"cmd", u"", u"", u"hello", u"", u"about", u"info"}));
    ASSERT_TRUE(prepare(stub));
    EXPECT_EQ(s8(g_state.config.caption), "");
    EXPECT_EQ(s8(g_state.config.about), "about");
    EXPECT_EQ(s8(g_state.config.info), "info");
}

TEST_F(Archive, MissingTerminatorsGiveEmptyStrings) {
    FakeStub stub;
    stub.flags = SFXF_HAS_CAPTION;
    // Only two strings, so the block ends after cmd's terminator; every later slot must come back
    // empty, with no message.
    stub.config = raw_deflate(utf16_block({u"dir", u"cmd"}));
    dirty_stack();  // the block's buffer must not count on fresh memory
    ASSERT_TRUE(prepare(stub));
    const SfxConfig& c = g_state.config;
    EXPECT_EQ(s8(c.command), "cmd");
    for (const CBxString* missing : {&c.params, &c.skipped, &c.start_message, &c.caption, &c.about, &c.info})
        EXPECT_EQ(s8(*missing), "");
    EXPECT_TRUE(g_messages.empty());
}

TEST_F(Archive, ConfigurationBlockLimits) {
    struct Case { const char* what; Bytes config; int64_t offset; };
    // Inflates to 2 bytes over the 4,608-byte limit.
    Bytes huge(4610, 'a');  // inflates past its buffer
    // One byte over the 1,288-byte compressed limit.
    Bytes big_compressed(1289, 0x55);
    const Case cases[] = {
        {"inflates past 4608 bytes", raw_deflate(huge), -1},
        {"compressed over 1288 bytes", big_compressed, -1},
        {"a sound block of 1289 bytes", stored_block(Bytes(1284, 'a')), -1},
        {"offset after the archive start", raw_deflate(utf16_block({u"x"})), 5000},
        {"offset at the archive start", Bytes(), 1024},  // the fake stub's 1,024 bytes: nothing to read
    };
    for (const Case& c : cases) {
        FakeStub stub;
        stub.config = c.config;
        stub.config_offset_override = c.offset;
        EXPECT_FALSE(prepare(stub)) << c.what;
        EXPECT_EQ(only_message(), kCorrupt) << c.what;
    }
    FakeStub exact;  // exactly 4608 bytes inflated still fits
    exact.config = raw_deflate(Bytes(4608, 'a'));
    EXPECT_TRUE(prepare(exact));
    exact.config = stored_block(Bytes(1283, 'a'));  // and exactly 1288 compressed
    // Checks the arithmetic: 1,283 data bytes plus the five-byte stored block header.
    ASSERT_EQ(exact.config.size(), 1288u);
    EXPECT_TRUE(prepare(exact));
}

TEST_F(Archive, AnsiBuildCapacitiesInBytesWithTheTerminator) {
    // Capacities are in bytes and include the terminator. capacity - 1 characters must fit, and
    // capacity characters must raise a fatal error from sfxhead; at position 3, 99 characters fit
    // and 100 do not.
    struct Slot { int position; size_t capacity; };  // standard stubs' order
    const Slot slots[] = {{0, 261}, {1, 257}, {2, 257}, {3, 100}, {4, 514}, {5, 65}, {6, 516}, {7, 512}};
    ansi_ = true;
    for (const Slot& slot : slots) {
        for (size_t length : {slot.capacity - 1, slot.capacity}) {
            std::vector<std::u16string> strings(8);
            strings[size_t(slot.position)] = std::u16string(length, u'\u00E9');  // one byte in Windows-1252
            FakeStub stub;
            stub.flags = SFXF_HAS_CAPTION;
            stub.config = raw_deflate(utf16_block(strings));
            bool fatal = false;
            try {
                // The return value is ignored. Only a TestFatal whose module is sfxhead counts;
                // any other module leaves fatal false.
                prepare(stub);
            } catch (const TestFatal& f) {
                fatal = f.module == std::string("sfxhead");
            }
            EXPECT_EQ(fatal, length == slot.capacity) << "position " << slot.position << ", " << length << " bytes";
        }
    }
}

TEST_F(Archive, TheMeterCountsWhatIsLeftAfterEachDecoder) {
    EXPECT_EQ(extract_pair(stored_entry("a.txt", "hello"), stored_entry("b.txt", "world!")), 0)
        << (g_messages.empty() ? "" : utf8_of(g_messages[0].text));
    // "hello" and "world!" give 5 + 6 = 11 bytes.
    EXPECT_EQ(g_state.bytes_processed, 11u);
    EXPECT_EQ(g_state.files_processed, 2);
}

// The PPMd decoder keeps its model from one good entry for the next: the run gives it
// back when it ends, whether it ends well or not.
TEST_F(Archive, TheRunReleasesTheKeptPpmdModel) {
    // When fails is true, the second entry's CRC is wrong, so the run reports one error after the
    // PPMd entry has decoded. The kept model must be freed in both cases.
    for (bool fails : {false, true}) {
        Bytes b = stored_entry("b.txt", "world");
        if (fails) b[14] ^= 1;  // its CRC
        // A positive result means the run reported a failure.
        EXPECT_EQ(extract_pair(ppmd_entry("a.txt"), b) > 0, fails)
            << (g_messages.empty() ? "" : utf8_of(g_messages[0].text));
        EXPECT_EQ(g_messages.size(), fails ? 1u : 0u);
        EXPECT_EQ(bxppmd::g_model.base, nullptr) << fails;
    }
}

TEST_F(Archive, PassArgv0AppendsTheModulePath) {
    FakeStub stub;
    stub.flags = SFXF_PASS_ARGV0;
    // Folder, command and empty params. With SFXF_PASS_ARGV0, params must begin with " -argv0 "
    // and go on past those 8 characters.
    stub.config = raw_deflate(utf16_block({u"dir", u"setup.exe", u""}));
    ASSERT_TRUE(prepare(stub));
    std::string params = s8(g_state.config.params);
    // rfind starting at position 0 tests for a prefix.
    EXPECT_EQ(params.rfind(" -argv0 ", 0), 0u) << params;
    EXPECT_GT(params.size(), 8u);
}

TEST(Marker, BuiltAtRunTime) {
    uint8_t marker[8];
    sfx_marker(marker);
    EXPECT_EQ(std::memcmp(marker, "KRV\x01sfx\x02", 8), 0);
}

TEST(Marker, AHeaderCountsOnlyInTheProgramItDescribes) {
    uint8_t marker[8];
    sfx_marker(marker);
    // Finds the marker, parses the header there and asks whether that header belongs to the file
    // it was found in.
    auto own = [&](const Bytes& file) {
        int64_t at = find_marker(file.data(), file.size(), marker);
        SfxHeader h;
        parse_sfx_header(file.data() + at, h);
        return sfx_header_is_own(file.data(), file.size(), at, h);
    };
    SfxHeader header;
    Bytes stub = FakeStub().build(header);
    EXPECT_TRUE(own(stub));
    // The same self-extractor stored in a Zip: its marker is data of an entry.
    Bytes stored = {0x50, 0x4B, 0x03, 0x04};
    // The local header signature padded with zeros to 38 bytes, which moves the marker 38 bytes
    // in.
    stored.resize(38, 0);
    stored.insert(stored.end(), stub.begin(), stub.end());
    EXPECT_FALSE(own(stored));
    FakeStub unpacked;
    unpacked.completion = 0;
    EXPECT_FALSE(own(unpacked.build(header)));
    Bytes other_program = stub;
    // The entry point in the PE header (64 + 40) no longer matches the one in the header record.
    put32(other_program, 64 + 40, kEntryPoint + 1);
    EXPECT_FALSE(own(other_program));
    FakeStub no_pe;
    // No PE header is written for an offset past the stub.
    no_pe.pe_offset = 4000;
    EXPECT_FALSE(own(no_pe.build(header)));
    Bytes beyond = stub;
    put32(beyond, kHeaderAt + 12, uint32_t(kHeaderAt + 57));  // the archive would start inside the header
    EXPECT_FALSE(own(beyond));
}

TEST(VolumeNumber, Labels) {
    // Parsing only: labels come from the platform layer.
    EXPECT_EQ(read_volume_number(CBxString(u"Q:\\")), 0xFFFF);
}
