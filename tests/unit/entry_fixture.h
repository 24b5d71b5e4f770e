// The engine around one entry, for the decoders' tests: the entry's data in a file,
// read through the input routines, the decoded bytes written to another file.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "bxutil/bxutil.h"
#include "common/bxerror.h"
#include "sfxheadw/bxstate.h"
#include "sfxheadw/decio.h"
#include "tests/unit/test_ui.h"

class EntryFixture : public ::testing::Test {
protected:
    using Bytes = std::vector<uint8_t>;

    void SetUp() override {
        char tmpl[] = "/tmp/bxentry-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::remove((dir_ + "/in").c_str());
        std::remove((dir_ + "/out").c_str());
        rmdir(dir_.c_str());
    }

    // Runs decode() on the entry and returns what it returned; messages and internal
    // errors on the way are test failures. The output lands in out_.
    template <class Decode>
    int run(const Bytes& entry, uint64_t recorded, Decode decode) {
        std::ofstream(dir_ + "/in", std::ios::binary)
            .write(reinterpret_cast<const char*>(entry.data()), std::streamsize(entry.size()));
        reset_test_ui();
        g_state = ExtractState();
        g_entry = EntryInfo();
        ExtractState& s = g_state;
        s.header = &header_;
        s.archive = open_read_handle(CBxString((dir_ + "/in").c_str(), BXCP_UTF8), 0x8020, 0x20);
        s.output_stream = open_stream(CBxString((dir_ + "/out").c_str(), BXCP_UTF8), "w+b", 1);
        Bytes input(kIoBufferSize), window(kWindowSize);
        s.input_buffer = input.data();
        s.window = window.data();
        input_start(int64_t(entry.size()));
        output_start();
        g_entry.comp_size = entry.size();
        g_entry.uncomp_size = recorded;
        int status = -1;
        try {
            status = decode();
        } catch (const BxAbort&) {
            ADD_FAILURE() << (g_messages.empty() ? std::string("abort") : utf8_of(g_messages.back().text));
        } catch (const TestFatal& f) {
            ADD_FAILURE() << "internal error " << f.module << " " << f.line;
        }
        remaining_ = input_remaining();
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
