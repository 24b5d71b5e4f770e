/*
 * Tests the LZMA entry decoder through EntryFixture. Each test builds raw LZMA1 data with liblzma,
 * wraps it with framed (two fixed leading bytes, a little-endian properties size, the properties
 * byte and a little-endian 32-bit dictionary size), and calls lzma_decode_entry inside run. After
 * each run the test checks the fixture's out_ and remaining_. A size of -1 selects marker mode,
 * where decoding ends at the end marker and is capped by the recorded size that run receives
 * separately.
 */
#include <gtest/gtest.h>
#include <lzma.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "bxutil/bxutil.h"
#include "common/bxerror.h"
#include "lzmadec/lzmadec.h"
#include "sfxheadw/bxstate.h"
#include "sfxheadw/decio.h"
#include "tests/unit/entry_fixture.h"
#include "tests/unit/test_ui.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Deterministic compressible input: an LCG with the familiar multiplier and increment picks each
// byte from 11 characters (a to h, two spaces, newline) using bits 16 and up of its state, so
// equal n always gives equal bytes.
Bytes sample(size_t n) {
    Bytes b(n);
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = uint8_t("abcdefgh  \n"[(x >> 16) % 11]);
    }
    return b;
}

// Standard LZMA properties encoding: lc 3, lp 0, pb 2 gives (10 + 0) * 9 + 3 = 93; the largest
// legal value is (4 * 5 + 4) * 9 + 8 = 224, so 225 is the first out of range.
uint8_t props_byte(int lc, int lp, int pb) { return uint8_t((pb * 5 + lp) * 9 + lc); }

// Raw LZMA1 without the end marker: liblzma's MicroLZMA encoder writes exactly that,
// except that the range coder's first byte (always 0) holds the inverted properties.
Bytes lzma_without_marker(const Bytes& data, lzma_options_lzma* options) {
    lzma_stream z = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_microlzma_encoder(&z, options), LZMA_OK);
    // Headroom of half the input plus 1024 bytes; lzma_code must still reach LZMA_STREAM_END
    // inside it, or the EXPECT above it fails.
    Bytes out(data.size() + data.size() / 2 + 1024);
    z.next_in = data.data();
    z.avail_in = data.size();
    z.next_out = out.data();
    z.avail_out = out.size();
    EXPECT_EQ(lzma_code(&z, LZMA_FINISH), LZMA_STREAM_END);
    EXPECT_EQ(z.total_in, data.size());
    out.resize(z.total_out);
    lzma_end(&z);
    // Restores the zero an ordinary range coder starts with, so the result is plain raw LZMA1 with
    // no end marker; its length must come from the caller.
    out[0] = 0;
    return out;
}

// The raw LZMA1 encoder in liblzma writes an end-of-payload marker, which lets the decoder stop
// without being told the size.
Bytes lzma_with_marker(const Bytes& data, lzma_options_lzma* options) {
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, options}, {LZMA_VLI_UNKNOWN, nullptr}};
    Bytes out(data.size() + data.size() / 2 + 1024);
    size_t pos = 0;
    EXPECT_EQ(lzma_raw_buffer_encode(filters, nullptr, data.data(), data.size(), out.data(), &pos, out.size()), LZMA_OK);
    out.resize(pos);
    return out;
}

// Framing: version, properties size, the 5 properties bytes.
Bytes framed(const Bytes& stream, const lzma_options_lzma& o, uint16_t props_size = 5) {
    // props_size defaults to 5, matching the one properties byte and four dictionary bytes that
    // follow; other values are only used to check that the decoder rejects them.
    Bytes b = {9, 20, uint8_t(props_size), uint8_t(props_size >> 8), props_byte(int(o.lc), int(o.lp), int(o.pb))};
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(o.dict_size >> (8 * i)));
    b.insert(b.end(), stream.begin(), stream.end());
    return b;
}

class Lzma : public EntryFixture {
protected:
    void SetUp() override {
        EntryFixture::SetUp();
        // Preset 1 with a 1 MiB dictionary: the 1300000-byte samples below are larger than the
        // dictionary.
        lzma_lzma_preset(&options_, 1);
        options_.dict_size = 1 << 20;
    }

    // size goes to lzma_decode_entry and recorded to run, so tests can make the two disagree.
    int decode(const Bytes& entry, int64_t size, uint64_t recorded) {
        return run(entry, recorded, [&] { return lzma_decode_entry(size); });
    }

    lzma_options_lzma options_;
};

TEST_F(Lzma, StreamWithoutMarkerToItsKnownSize) {
    for (size_t n : {size_t(1), size_t(5000), size_t(1300000)}) {
        Bytes data = sample(n);
        EXPECT_EQ(decode(framed(lzma_without_marker(data, &options_), options_), int64_t(n), n), 0) << n;
        EXPECT_EQ(out_, data) << n;
        EXPECT_EQ(remaining_, 0) << n;
    }
}

TEST_F(Lzma, StreamWithMarkerRunsToItsMarker) {
    Bytes data = sample(1300000);
    Bytes entry = framed(lzma_with_marker(data, &options_), options_);
    EXPECT_EQ(decode(entry, -1, data.size()), 0);
    EXPECT_EQ(out_, data);
    // A recorded size too large is for the size check to judge.
    EXPECT_EQ(decode(entry, -1, data.size() + 7), 0);
    EXPECT_EQ(out_, data);
}

TEST_F(Lzma, MarkerModeNeverRunsPastTheRecordedSize) {
    Bytes data = sample(1300000);
    Bytes entry = framed(lzma_with_marker(data, &options_), options_);
    // Each pass decodes one byte more than recorded (1001 bytes for 1000), all equal to the start
    // of the data, and still returns 0.
    for (uint64_t recorded : {uint64_t(0), uint64_t(1000), uint64_t(kWindowSize), uint64_t(data.size() - 1)}) {
        EXPECT_EQ(decode(entry, -1, recorded), 0) << recorded;
        EXPECT_EQ(out_.size(), recorded + 1) << recorded;
        EXPECT_TRUE(std::equal(out_.begin(), out_.end(), data.begin())) << recorded;
    }
}

TEST_F(Lzma, ZeroSizeWithoutMarkerFlagProducesNothing) {
    // An empty stream after the framing decodes cleanly when the size is zero, so no range coder
    // bytes are read.
    EXPECT_EQ(decode(framed({}, options_), 0, 0), 0);
    EXPECT_TRUE(out_.empty());
}

TEST_F(Lzma, FramingAndPropertiesErrors) {
    Bytes good = framed(lzma_without_marker(sample(100000), &options_), options_);
    auto with = [&](size_t at, std::initializer_list<uint8_t> bytes) {
        Bytes b = good;
        std::copy(bytes.begin(), bytes.end(), b.begin() + long(at));
        return b;
    };
    struct Case {
        const char* label;
        Bytes entry;
        int64_t size;
        int status;
    } cases[] = {
        {"empty", {}, 100000, 2},
        {"three framing bytes", Bytes(good.begin(), good.begin() + 3), 100000, 2},
        {"properties size 4", with(2, {4, 0}), 100000, 54},
        {"properties size 6", with(2, {6, 0}), 100000, 54},
        {"properties size 0x105", with(2, {5, 1}), 100000, 54},
        {"four properties bytes", Bytes(good.begin(), good.begin() + 8), 100000, 2},
        {"properties byte 225", with(4, {225}), 100000, 2},
        {"lc 4 lp 1", with(4, {props_byte(4, 1, 2)}), 100000, 2},
        {"lc 8 (liblzma takes lc + lp up to 4)", with(4, {props_byte(8, 0, 0)}), 100000, 2},
        {"stream cut short", Bytes(good.begin(), good.begin() + long(good.size() / 2)), 100000, 2},
        {"stream cut short, marker mode", Bytes(good.begin(), good.begin() + long(good.size() / 2)), -1, 2},
        {"4 GiB dictionary for 1.75 GiB", with(5, {0xFF, 0xFF, 0xFF, 0xFF}), 0x70000000, 4},
    };
    for (const Case& c : cases) {
        // Marker-mode cases get 100000 as their recorded size; no failure may leave remaining_
        // negative.
        EXPECT_EQ(decode(c.entry, c.size, c.size < 0 ? 100000 : uint64_t(c.size)), c.status) << c.label;
        EXPECT_GE(remaining_, 0) << c.label;
    }
}

TEST_F(Lzma, HugeDictionaryIsSizedToTheOutput) {
    Bytes data = sample(70000);
    lzma_options_lzma o = options_;
    Bytes entry = framed(lzma_without_marker(data, &o), o);
    // Bytes 5 to 8 hold the dictionary size; setting all four to 0xFF still decodes the 70000
    // bytes.
    for (int i = 0; i < 4; ++i) entry[5 + i] = 0xFF;
    EXPECT_EQ(decode(entry, int64_t(data.size()), data.size()), 0);
    EXPECT_EQ(out_, data);
}

}  // namespace
