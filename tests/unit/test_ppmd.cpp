#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "bxutil/bxutil.h"
#include "ppmddec/ppmddec.h"
#include "ppmddec/ppmdenc.h"
#include "ppmddec/ppmdmodel.h"
#include "ppmddec/ppmdvec.h"
#include "sfxheadw/bxstate.h"
#include "sfxheadw/decio.h"
#include "tests/unit/entry_fixture.h"
#include "tests/unit/test_ui.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace bxppmd;

// Text-like data with long repeats and a stretch of noise, so that a 1 MiB model
// runs out of memory several times.
Bytes sample(size_t n, uint32_t seed = 1) {
    Bytes b(n);
    uint32_t x = seed;
    std::vector<std::string> words;
    for (int i = 0; i < 4000; ++i) {
        std::string w;
        x = x * 1103515245u + 12345u;
        for (unsigned k = 0; k < 2 + (x >> 16) % 9; ++k) {
            x = x * 1103515245u + 12345u;
            w += char("abcdefghijklmnopqrstuvwxyzABCD\xc3\xa9"[(x >> 16) % 32]);
        }
        words.push_back(w);
    }
    size_t i = 0;
    while (i < n) {
        x = x * 1103515245u + 12345u;
        if ((x >> 16) % 97 == 0) {
            for (int k = 0; k < 2000 && i < n; ++k) {
                x = x * 1103515245u + 12345u;
                b[i++] = uint8_t(x >> 24);
            }
            continue;
        }
        const std::string& w = words[(x >> 16) % words.size()];
        for (size_t k = 0; k <= w.size() && i < n; ++k) b[i++] = k < w.size() ? uint8_t(w[k]) : ' ';
    }
    return b;
}

// A model order and restoration method.
struct Setting {
    unsigned order, restore;
};
// One of each restoration method, at a low, a middling and a high order.
const Setting kEachMethod[] = {{2, kRestart}, {6, kCutOff}, {16, kFreeze}};

// The stream with one byte after the parameter word changed; *seed steps on.
Bytes with_one_byte_changed(Bytes entry, uint32_t* seed) {
    *seed = *seed * 1103515245u + 12345u;
    entry[2 + (*seed >> 8) % (entry.size() - 2)] ^= uint8_t(1 + (*seed >> 3) % 255);
    return entry;
}

// The packer's encoder, its model block given back after each stream as the old one did.
class Encoder {
public:
    Bytes encode(const Bytes& data, unsigned order, unsigned megabytes, unsigned restore) {
        Bytes out;
        EXPECT_TRUE(ppmd_encode(data.data(), data.size(), order, megabytes, restore, out));
        ppmd_encoder_release();
        return out;
    }
};

class Ppmd : public EntryFixture {
protected:
    // The thrown code, or 0.
    int decode(const Bytes& entry, uint64_t recorded) {
        int status = run(entry, recorded, [] {
            try {
                ppmd_decode_entry();
            } catch (int code) {
                return code;
            }
            return 0;
        });
        released_ = g_model.base == nullptr;
        return status;
    }

    bool released_ = false;
    Encoder encoder_;
};

// Every restoration method runs, several times over: 900 kB through a 1 MiB model.
// Each entry after the first gets the block the one before filled, as in a real archive.
TEST_F(Ppmd, EveryRestorationMethodWhenMemoryRunsOut) {
    Bytes data = sample(900000);
    const Setting cases[] = {{2, kRestart}, {16, kRestart}, {4, kCutOff}, {16, kCutOff}, {3, kFreeze}, {16, kFreeze}};
    std::vector<Bytes> entries;
    for (const Setting& c : cases) entries.push_back(encoder_.encode(data, c.order, 1, c.restore));
    const uint8_t* block = nullptr;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Setting& c = cases[i];
        EXPECT_EQ(decode(entries[i], data.size()), 0) << c.order << "/" << c.restore;
        EXPECT_TRUE(out_ == data) << c.order << "/" << c.restore;
        EXPECT_GE(g_model.restorations, 2u) << c.order << "/" << c.restore;
        if (i == 0) block = g_model.base;
        EXPECT_EQ(g_model.base, block) << "kept for the next entry";
    }
    ppmd_release_model();
    EXPECT_EQ(g_model.base, nullptr);
}

// A kept block holds whatever the last entry left, stamps of free blocks included:
// nothing decoded may depend on it.
TEST_F(Ppmd, LeftoversInAKeptBlockChangeNothing) {
    Bytes data = sample(300000, 4);
    for (const Setting& c : kEachMethod) {
        Bytes entry = encoder_.encode(data, c.order, 1, c.restore);
        for (uint8_t fill : {0x00, 0xFF, 0x5A}) {
            ASSERT_TRUE(model_alloc(1u << 20));
            std::memset(g_model.base + kAlignOffset, fill, g_model.size);
            EXPECT_EQ(decode(entry, data.size()), 0) << c.order << "/" << c.restore << "/" << int(fill);
            EXPECT_TRUE(out_ == data) << c.order << "/" << c.restore << "/" << int(fill);
        }
    }
    ppmd_release_model();
}

// The encoder writes what 7-Zip writes, so that its freeze streams stand for the real thing.
TEST_F(Ppmd, TestEncoderAgreesWithSevenZip) {
    if (system("7z > /dev/null 2>&1") != 0) GTEST_SKIP() << "no 7z";
    Bytes data = sample(1500000, 7);
    std::ofstream(dir_ + "/in", std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    std::string zip = dir_ + "/t.zip";
    struct Case {
        const char* options;
        unsigned order, megabytes, restore;
    } cases[] = {{"-mo=5 -mmem=1m", 5, 1, kRestart}, {"-mx=9 -mo=12 -mmem=1m", 12, 1, kCutOff}};
    for (const Case& c : cases) {
        std::remove(zip.c_str());
        std::string cmd = "7z a -tzip -mm=PPMd " + std::string(c.options) + " " + zip + " " + dir_ + "/in > /dev/null";
        ASSERT_EQ(system(cmd.c_str()), 0);
        std::ifstream f(zip, std::ios::binary);
        Bytes archive((std::istreambuf_iterator<char>(f)), {});
        ASSERT_GT(archive.size(), 30u);
        uint32_t comp = archive[18] | archive[19] << 8 | archive[20] << 16 | uint32_t(archive[21]) << 24;
        size_t at = 30 + (archive[26] | archive[27] << 8) + (archive[28] | archive[29] << 8);
        ASSERT_LE(at + comp, archive.size());
        Bytes theirs(archive.begin() + long(at), archive.begin() + long(at + comp));
        EXPECT_TRUE(encoder_.encode(data, c.order, c.megabytes, c.restore) == theirs) << c.options;
    }
    std::remove(zip.c_str());
}

TEST_F(Ppmd, ParameterWord) {
    Bytes data = sample(20000);
    struct Case {
        uint16_t word;
        int status;
    } cases[] = {
        {0x0000, 50},                     // order 1
        {0x0001, 0},                      // order 2
        {0x3005, 50}, {0xF005, 50},       // restoration methods 3 and 15
        {0x000F, 0},                      // order 16
        {0x0FF5, 0},                      // 256 MiB
        {0x1005, 0},  {0x2005, 0},
    };
    for (const Case& c : cases) {
        unsigned order = (c.word & 0xF) + 1, megabytes = ((c.word >> 4) & 0xFF) + 1, restore = c.word >> 12;
        Bytes entry = c.status ? Bytes{uint8_t(c.word), uint8_t(c.word >> 8), 0, 0, 0, 0}
                               : encoder_.encode(data, order, megabytes, restore);
        EXPECT_EQ(decode(entry, data.size()), c.status) << std::hex << c.word;
        if (c.status == 0) {
            EXPECT_TRUE(out_ == data) << std::hex << c.word;
        }
        // A failed entry gives its block back at once, a good one keeps it.
        EXPECT_EQ(released_, c.status != 0) << std::hex << c.word;
    }
    ppmd_release_model();
}

TEST_F(Ppmd, DataEndingEarly) {
    Bytes entry = encoder_.encode(sample(300000), 6, 1, kRestart);
    EXPECT_EQ(decode(Bytes(entry.begin(), entry.begin() + 1), 300000), 51);
    EXPECT_EQ(decode(Bytes(entry.begin(), entry.begin() + 2), 300000), 51);
    EXPECT_EQ(decode(Bytes(entry.begin(), entry.begin() + long(entry.size() / 2)), 300000), 51);
    EXPECT_TRUE(released_);
}

// Output goes on in 1 MiB pieces: sizes around the window's edge come out whole.
TEST_F(Ppmd, OutputAroundTheWindowSize) {
    for (size_t n : {size_t(0), size_t(1), size_t(kWindowSize - 1), size_t(kWindowSize), size_t(kWindowSize + 1)}) {
        Bytes data = sample(n, 3);
        EXPECT_EQ(decode(encoder_.encode(data, 8, 2, kRestart), n), 0) << n;
        EXPECT_TRUE(out_ == data) << n;
    }
}

// A stream longer than the recorded size stops one byte past it, for the size check to report.
TEST_F(Ppmd, OutputBoundedByTheRecordedSize) {
    Bytes data = sample(kWindowSize + 500, 5);
    Bytes entry = encoder_.encode(data, 6, 4, kRestart);
    for (uint64_t recorded : {uint64_t(0), uint64_t(999), uint64_t(kWindowSize - 1), uint64_t(kWindowSize)}) {
        EXPECT_EQ(decode(entry, recorded), 0) << recorded;
        ASSERT_EQ(out_.size(), recorded + 1) << recorded;
        EXPECT_TRUE(std::equal(out_.begin(), out_.end(), data.begin())) << recorded;
    }
}

// Damaged streams end with a code or an end mark, never a crash or a hang.
TEST_F(Ppmd, DamagedStreams) {
    Bytes data = sample(100000, 9);
    for (unsigned restore : {kRestart, kCutOff, kFreeze}) {
        Bytes entry = encoder_.encode(data, 10, 1, restore);
        uint32_t x = restore + 1;
        for (int round = 0; round < 15; ++round) {
            Bytes bad = with_one_byte_changed(entry, &x);
            int status = decode(bad, data.size());
            EXPECT_TRUE(status == 0 || status == 2 || status == 51) << status;
            EXPECT_LE(out_.size(), data.size() + 1);
        }
    }
}

// Large contexts are summed and searched on the vector unit where there is one: the plain
// loops must decode every stream, good or damaged, to the same bytes and the same end.
TEST_F(Ppmd, VectorUnitDecodesAsThePlainLoops) {
    if (!vector_unit_present()) GTEST_SKIP() << "no AVX2 here: both runs would take the plain loops";
    Bytes data = sample(120000, 11);
    for (const Setting& c : kEachMethod) {
        Bytes entry = encoder_.encode(data, c.order, 1, c.restore);
        uint32_t x = c.order;
        for (int round = 0; round < 4; ++round) {
            Bytes input = round == 0 ? entry : with_one_byte_changed(entry, &x);
            Bytes outputs[2];
            int status[2];
            for (int vector = 0; vector < 2; ++vector) {
                g_vector_unit = vector == 1;
                status[vector] = decode(input, data.size());
                outputs[vector] = out_;
            }
            g_vector_unit = true;
            EXPECT_EQ(status[0], status[1]) << c.order << "/" << round;
            EXPECT_TRUE(outputs[0] == outputs[1]) << c.order << "/" << round;
            if (round == 0) {
                EXPECT_TRUE(outputs[1] == data) << c.order;
            }
        }
    }
    ppmd_release_model();
}

// The vector search looks at whole groups of states: one past the list must not be found.
TEST_F(Ppmd, VectorSearchKeepsToTheList) {
    if (!vector_unit_present()) GTEST_SKIP() << "no AVX2 here";
    ASSERT_TRUE(model_alloc(1u << 20));
    State* stats = reinterpret_cast<State*>(g_model.base + kAlignOffset);
    for (unsigned count : {33u, 40u, 48u}) {
        for (unsigned i = 0; i < 64; ++i) stats[i] = State{uint8_t(i < count ? i : 200), 1, 0, 0};
        for (unsigned i = 0; i < count; ++i) EXPECT_EQ(find_state(stats, count, uint8_t(i)), stats + i) << count;
        EXPECT_EQ(vector_find(stats, count, 200), nullptr) << count;
    }
    ppmd_release_model();
}

}  // namespace
