// Method 96 pieces below the file level: tables, the arithmetic decoder's byte use,
// streams and scan geometry. Whole files are round-tripped in tests/tools/test_jpeg.py.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "jpeg/junzip.h"
#include "jpeg/jzipenc.h"

namespace {

TEST(JpegTables, QuotedRowsAndInverse) {
    coder_tables_init();
    const int exp_rows[][2] = {{0, 8192}, {1, 8189}, {2, 8183}, {3, 8177}, {256, 6891}, {512, 5796}, {768, 4874}, {1023, 4100}};
    for (auto& r : exp_rows) EXPECT_EQ(kUnitExp[r[0]], r[1]) << r[0];
    const int log_rows[][2] = {{0, 0}, {3, 0}, {4, 1}, {6, 1}, {7, 2}, {1000, 321}, {2048, 598}, {4094, 1023}, {4095, 1023}};
    for (auto& r : log_rows) EXPECT_EQ(kUnitLog[r[0]], r[1]) << r[0];
    for (int m = 0; m < 4096; ++m) {
        int v = kUnitLog[m];
        EXPECT_TRUE(v == 0 || kUnitExp[1024 - v] - 4096 <= m) << m;
        if (v < 1023) {
            EXPECT_GT(kUnitExp[1024 - (v + 1)] - 4096, m) << m;
        }
    }
    EXPECT_EQ(kTopBitCount[0], 9);
    EXPECT_EQ(kTopBitCount[1], 8);
    EXPECT_EQ(kTopBitCount[3], 7);
    EXPECT_EQ(kTopBitCount[256], 0);
    EXPECT_EQ(kTopBitCount[511], 0);
}

// The model scales neighbours by quantiser ratios without dividing; every product the
// model can form must floor exactly as the integer division would.
TEST(JpegModel, ScaledFloorEqualsIntegerDivision) {
    const uint32_t qs[] = {1, 2, 3, 7, 16, 99, 255, 256, 1000, 32767, 65534, 65535};
    for (uint32_t qn : qs)
        for (uint32_t qk : qs) {
            const double ratio = double(qn) / qk;
            // Exact multiples of qk are where a product a hair low would floor one short.
            for (uint32_t a : {0u, 1u, qk, 2 * qk, 3 * qk, 32767u, 32768u, 65535u, 65536u, 65536u / qk * qk})
                ASSERT_EQ(scaled_floor(a, ratio), int64_t(uint64_t(a) * qn / qk)) << a << " " << qn << " " << qk;
        }
    uint64_t seed = 88172645463325252u;
    for (int i = 0; i < 2000000; ++i) {
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        const uint32_t a = uint32_t(seed % 65537), qn = uint32_t(seed >> 20) % 65535 + 1,
                       qk = uint32_t(seed >> 40) % 65535 + 1;
        ASSERT_EQ(scaled_floor(a, double(qn) / qk), int64_t(uint64_t(a) * qn / qk)) << a << " " << qn << " " << qk;
    }
}

// The DC prediction divides in double: every quotient it forms must truncate as the
// 64-bit integer division does, exact multiples included.
TEST(JpegModel, DoubleQuotientTruncatesAsIntegerDivision) {
    uint64_t seed = 88172645463325252u;
    auto next = [&] { seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17; return seed; };
    for (int i = 0; i < 2000000; ++i) {
        // Edge extrapolation: (coefficient sum) * 11038 * qn / q0.
        const int64_t q0 = int64_t(next() % 65535) + 1, qn = int64_t(next() % 65535) + 1;
        int64_t n = (int64_t(next() % 131073) - 65536) * (11038 * qn);
        if (i & 1) n = n / q0 * q0 - (n < 0 ? -1 : 1) * int64_t(i & 2);
        ASSERT_EQ(div_trunc(n, q0), n / q0) << n << " " << q0;
        // Weighted mean: (strong * 2^m + weak) / (2^m + 1), m = 0..31.
        const int64_t w = int64_t(1) << (next() % 32);
        const int64_t s = int64_t(next() % 32768) - 16384, k = int64_t(next() % 32768) - 16384;
        ASSERT_EQ(div_trunc(s * w + k, w + 1), (s * w + k) / (w + 1)) << s << " " << k << " " << w;
    }
}

struct Bytes {
    std::vector<uint8_t> data;
    size_t used = 0;
    static int next(void* p) {
        Bytes& b = *static_cast<Bytes*>(p);
        if (b.used >= b.data.size()) throw 1;
        return b.data[b.used++];
    }
};

TEST(JpegCoder, StartAndFinishConsumeOnlyTheirBytes) {
    struct Case {
        std::vector<uint8_t> bytes;
        size_t used;
    } cases[] = {{{0x12, 0x34, 0x56}, 2}, {{0xFF, 0xFF, 0x99, 0x56}, 3}};
    for (auto& c : cases) {
        Bytes src{c.bytes};
        AdaptiveBitDecoder* d = coder_create(Bytes::next, &src, kJpegContextCount);
        ASSERT_TRUE(d);
        coder_start(d);
        EXPECT_EQ(d->x, uint32_t(c.bytes[0] << 8 | c.bytes[1]));  // a third byte does not enter x
        coder_finish(d);
        EXPECT_EQ(src.used, c.used);
        coder_destroy(d);
    }
}

TEST(JpegCoder, ContextZeroIsFixedAndCostsOneBitEach) {
    Bytes src{std::vector<uint8_t>(64, 0x5A)};
    AdaptiveBitDecoder* d = coder_create(Bytes::next, &src, kJpegContextCount);
    ASSERT_TRUE(d);
    coder_start(d);
    for (int i = 0; i < 100; ++i) d->decode(0);
    EXPECT_EQ(d->contexts[0].state, 48);
    EXPECT_EQ(d->contexts[0].mps, 0);
    coder_finish(d);
    // 4097 units at start plus 100 decisions of 1024 units: 12 more bytes after the first two.
    EXPECT_EQ(src.used, 2u + (4097 + 100 * 1024) / 8192);
    coder_destroy(d);
}

TEST(JpegCoder, RunningOutRaisesEndOfData) {
    Bytes src{{0x00, 0x01, 0x02}};
    AdaptiveBitDecoder* d = coder_create(Bytes::next, &src, kJpegContextCount);
    ASSERT_TRUE(d);
    coder_start(d);
    EXPECT_THROW({ for (int i = 0; i < 1000; ++i) d->decode(0); }, int);
    coder_destroy(d);
}

TEST(JpegStreams, MemoryStreamGrowthAndBitWriter) {
    BxMIO m;
    EXPECT_EQ(m.capacity, 1024);
    EXPECT_EQ(m.resize(1500), 1500);
    EXPECT_EQ(m.capacity, 2048);  // max(1500, 1536) rounded up to 1024
    EXPECT_EQ(m.resize(10), 10);
    EXPECT_EQ(m.capacity, 2048);
    BxMIO out;
    out.writing = true;
    out.put_bits(0x7F, 7);
    out.put_bits(0x1, 1);  // 0xFF gets a stuffed 0x00
    out.put_bits(0x2, 3);
    out.flush_bits();      // 010 padded with ones
    out.flush_buffer();
    ASSERT_EQ(out.length, 3);
    EXPECT_EQ(out.data[0], 0xFF);
    EXPECT_EQ(out.data[1], 0x00);
    EXPECT_EQ(out.data[2], 0x5F);
}

TEST(JpegScan, RowsPerBand) {
    EXPECT_EQ(rows_per_band(128, 300, 40), 1);
    EXPECT_EQ(rows_per_band(1024, 100, 25), 9);
    EXPECT_EQ(rows_per_band(0, 100, 25), 25);
    EXPECT_EQ(rows_per_band(int32_t(0x80000000u), 100, 25), 25);
}

TEST(JpegScan, SingleComponentScanOfSubsampledImage) {
    JpegFrameState fs;
    std::memset(&fs, 0, sizeof fs);
    fs.width = 37;
    fs.height = 19;
    fs.frameComponents = 3;
    fs.frame[0] = {1, 2, 2, 0};
    fs.frame[1] = {2, 1, 1, 1};
    fs.frame[2] = {3, 1, 1, 1};
    fs.scanComponents = 1;
    fs.lastH = fs.lastV = 1;
    ScanGeometry g;
    scan_geometry(fs, g);
    EXPECT_EQ(g.mcuX, 3);  // ceil(ceil(37/2)/8)
    EXPECT_EQ(g.mcuY, 2);
    fs.lastH = fs.lastV = 2;
    scan_geometry(fs, g);
    EXPECT_EQ(g.mcuX, 5);
    EXPECT_EQ(g.mcuY, 3);
}


int decode(const std::vector<uint8_t>& stream, std::vector<uint8_t>& out) {
    return jpeg96_decode(stream.data(), stream.size(), out);
}

TEST(JpegEntry, HeaderBlocksAndResultCodes) {
    const std::vector<uint8_t> soi_eoi = {0xFF, 0xD8, 0xFF, 0xFE, 0, 3, 7, 0xFF, 0xD9, 'x'};
    auto stored = [](const std::vector<uint8_t>& b) {
        std::vector<uint8_t> s = {4, 0xAA, 1, 0xE0, uint8_t(b.size()), 0, 0, 0};
        s.insert(s.end(), b.begin(), b.end());
        return s;
    };
    std::vector<uint8_t> out;
    EXPECT_EQ(decode(stored(soi_eoi), out), 0);
    EXPECT_EQ(out, soi_eoi);
    EXPECT_EQ(decode({4, 0, 1, 0, 0, 0, 0, 0}, out), 0);  // an empty block counts as EOI
    EXPECT_TRUE(out.empty());
    struct Case {
        std::vector<uint8_t> stream;
        int code;
    } cases[] = {
        {{4, 0, 1}, 51},
        {{3, 0, 1, 0, 0, 0, 0, 0}, 54},
        {{4, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 1, 0, 0, 0, 0}, 54},  // U = 2^24 + 1
        {{4, 0, 1, 0, 5, 0, 0, 0, 0xFF, 0xD8}, 51},
        {stored({0xFF, 0xD8, 0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0}), 50},       // SOS before SOF
        {stored({0xFF, 0xD8, 0xFF, 0xC2, 0, 2}), 50},                          // progressive
        {stored({0xFF, 0xD8, 0xFF, 0xD0}), 50},                                // RST outside a scan
        {stored({0xFF, 0xD8, 0xFF, 0xDB, 0, 0x43, 0, 1, 2}), 51},              // ends inside a segment
        {stored({0xFF, 0xD8, 0xFF, 0xDB, 0, 10, 0}), 50},                      // DQT longer than its segment
    };
    for (auto& c : cases) EXPECT_EQ(decode(c.stream, out), c.code);
}

// A grey baseline picture of w x h pixels up to its scan, stored in one header block.
std::vector<uint8_t> picture_stream(uint16_t w, uint16_t h) {
    std::vector<uint8_t> j = {0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0};
    j.insert(j.end(), 64, 1);
    const uint8_t sof[] = {0xFF, 0xC0, 0, 11, 8, uint8_t(h >> 8), uint8_t(h), uint8_t(w >> 8), uint8_t(w), 1, 1, 0x11, 0};
    j.insert(j.end(), sof, sof + sizeof sof);
    for (uint8_t cls : {0x00, 0x10}) {
        const uint8_t dht[] = {0xFF, 0xC4, 0, 20, cls, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        j.insert(j.end(), dht, dht + sizeof dht);
    }
    const uint8_t sos[] = {0xFF, 0xDA, 0, 8, 1, 1, 0x00, 0, 63, 0};
    j.insert(j.end(), sos, sos + sizeof sos);
    std::vector<uint8_t> s = {4, 0, 1, 0, uint8_t(j.size()), uint8_t(j.size() >> 8), 0, 0};
    s.insert(s.end(), j.begin(), j.end());
    s.insert(s.end(), 16, 0x55);  // a little scan data, far too little for the picture
    return s;
}

int decode_recorded(const std::vector<uint8_t>& stream, int64_t recorded) {
    BxMemorySource src{stream.data(), stream.size(), 0};
    JpegEntryReader reader;
    reader_init(reader, memory_next, &src);
    reader.recordedSize = recorded;
    BxMIO out;
    out.writing = true;
    return jpeg_decode_stream(reader, out);
}

TEST(JpegEntry, BandBufferAskedForOnlyWhenThePictureCanBeReal) {
    struct Case {
        uint16_t w, h;
        int64_t recorded;
        int code;
    } cases[] = {
        {64, 64, 1 << 20, 51},           // fits: decoded until the data run out
        {64, 64, 15, 50},                // 64 blocks need at least 16 bytes of JPEG
        {64, 64, 16, 51},
        {65535, 65535, 537, 50},         // a tiny entry never asks for gigabytes
        {32768, 32768, int64_t(1) << 32, 4},  // one band of 2 GiB: beyond any 32-bit process
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + ", " + std::to_string(c.recorded));
        EXPECT_EQ(decode_recorded(picture_stream(c.w, c.h), c.recorded), c.code);
    }
}

}  // namespace
