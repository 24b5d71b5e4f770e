#include <gtest/gtest.h>
#include <wavpack/wavpack.h>
#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "bxutil/bxutil.h"
#include "common/bxerror.h"
#include "sfxheadw/bxstate.h"
#include "sfxheadw/decio.h"
#include "tests/unit/entry_fixture.h"
#include "tests/unit/test_ui.h"
#include "wunpack/wunpack.h"

namespace {

using Bytes = std::vector<uint8_t>;

int block_out(void* id, void* data, int32_t n) {
    auto* out = static_cast<Bytes*>(id);
    out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + n);
    return 1;
}

// 16-bit stereo through libwavpack's own encoder, with or without a stored header.
Bytes wavpack_stream(const std::vector<int32_t>& samples, const Bytes& wrapper) {
    Bytes out;
    WavpackContext* wpc = WavpackOpenFileOutput(block_out, &out, nullptr);
    WavpackConfig config = {};
    config.bytes_per_sample = 2;
    config.bits_per_sample = 16;
    config.num_channels = 2;
    config.channel_mask = 3;
    config.sample_rate = 44100;
    EXPECT_TRUE(WavpackSetConfiguration64(wpc, &config, int64_t(samples.size() / 2), nullptr));
    if (!wrapper.empty()) WavpackAddWrapper(wpc, const_cast<uint8_t*>(wrapper.data()), uint32_t(wrapper.size()));
    // Left to itself the library makes up a RIFF header for a stream without one.
    else WavpackSetFileInformation(wpc, const_cast<char*>("w64"), WP_FORMAT_W64);
    EXPECT_TRUE(WavpackPackInit(wpc));
    EXPECT_TRUE(WavpackPackSamples(wpc, const_cast<int32_t*>(samples.data()), uint32_t(samples.size() / 2)));
    EXPECT_TRUE(WavpackFlushSamples(wpc));
    WavpackCloseFile(wpc);
    return out;
}

class WavPack : public EntryFixture {
protected:
    int decode(const Bytes& entry) {
        // Recorded sizes are the engine's to judge; the decoder must not meet one here.
        return run(entry, uint64_t(1) << 40, [] { return wavpack_unpack_entry(); });
    }
};

TEST_F(WavPack, StoredHeaderIsRequired) {
    std::vector<int32_t> samples(2 * 70000);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = int32_t((i * 7919) % 20000) - 10000;
    Bytes header = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};  // what the library keeps, not checks
    Bytes pcm;
    for (int32_t v : samples) pcm.push_back(uint8_t(v)), pcm.push_back(uint8_t(v >> 8));

    EXPECT_EQ(decode(wavpack_stream(samples, header)), 0);
    Bytes want = header;
    want.insert(want.end(), pcm.begin(), pcm.end());
    EXPECT_EQ(out_, want);

    EXPECT_EQ(decode(wavpack_stream(samples, {})), 2);
    EXPECT_TRUE(out_.empty());
}

TEST_F(WavPack, DataEndingInsideTheStreamEndsTheOutput) {
    std::vector<int32_t> samples(2 * 300000, 1234);
    for (size_t i = 0; i < samples.size(); i += 3) samples[i] = int32_t(i % 6000);
    Bytes stream = wavpack_stream(samples, {'R', 'I', 'F', 'F'});
    stream.resize(stream.size() / 2);
    EXPECT_EQ(decode(stream), 0);  // the size check judges the short file
    EXPECT_GT(out_.size(), 4u);
    EXPECT_LT(out_.size(), 4 + samples.size() * 2);
    EXPECT_EQ(remaining_, 0);
}

}  // namespace
