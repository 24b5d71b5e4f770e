#include <gtest/gtest.h>
#include <wavpack/wavpack.h>
#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "bxutil/bxutil.h"
#include "sfxheadw/bxerror.h"
#include "sfxheadw/bxstate.h"
#include "sfxheadw/decio.h"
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

// The engine around one entry: its data in a file, read through the input routines,
// the decoded bytes written to another file.
class WavPack : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/bxwv-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::remove((dir_ + "/in").c_str());
        std::remove((dir_ + "/out").c_str());
        rmdir(dir_.c_str());
    }

    int decode(const Bytes& entry) {
        std::ofstream(dir_ + "/in", std::ios::binary).write(reinterpret_cast<const char*>(entry.data()), std::streamsize(entry.size()));
        reset_test_ui();
        g_state = ExtractState();
        g_entry = EntryInfo();
        ExtractState& s = g_state;
        s.header = &header_;
        s.archive = open_read_handle(CBxString((dir_ + "/in").c_str(), BXCP_UTF8), 0x8020, 0x20);
        s.output_stream = open_stream(CBxString((dir_ + "/out").c_str(), BXCP_UTF8), "w+b", 1);
        Bytes input(kIoBufferSize), window(kWindowSize);
        s.input_buffer = input.data();
        s.input_ptr = input.data();
        s.window = window.data();
        s.comp_remaining = int64_t(entry.size());
        s.crc = 0xFFFFFFFFu;
        g_entry.comp_size = entry.size();
                int status = -1;
        try {
            status = wavpack_unpack_entry();
        } catch (const BxAbort&) {
            ADD_FAILURE() << (g_messages.empty() ? std::string("abort") : utf8_of(g_messages.back().text));
        } catch (const TestFatal& f) {
            ADD_FAILURE() << "internal error " << f.module << " " << f.line;
        }
        remaining_ = s.comp_remaining;
        close_stream(s.output_stream);
        close_handle(s.archive);
        s.output_stream = nullptr;
        s.input_buffer = s.window = nullptr;
        std::ifstream f(dir_ + "/out", std::ios::binary);
        out_.assign(std::istreambuf_iterator<char>(f), {});
        return status;
    }

    std::string dir_;
    SfxHeader header_ = {};
    Bytes out_;
    int64_t remaining_ = 0;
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
