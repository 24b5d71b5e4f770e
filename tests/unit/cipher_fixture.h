// The decryption tests' engine: one entry's stored bytes in a file, read through the
// input routines with this build's decryption hooks installed.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdio>
#include <string>
#include <vector>
#include "bxutil/bxutil.h"
#include "crypt/crypt.h"
#include "sfxheadw/bxstate.h"
#include "sfxheadw/decio.h"
#include "sfxheadw/extract.h"
#include "tests/unit/test_ui.h"

class CipherFixture : public ::testing::Test {
protected:
    using Bytes = std::vector<uint8_t>;

    std::string path_ = "/tmp/bx-test-cipher-" + std::to_string(getpid());
    char password_[100] = {};
    Bytes input_ = Bytes(kIoBufferSize);

    void SetUp() override {
        crc32_init();
        install_build_modules();
        reset_test_ui();
        g_state = ExtractState();
        g_entry = EntryInfo();
        g_state.input_buffer = input_.data();
        g_state.module_path = CBxString(u"test.exe");
    }
    void TearDown() override {
        if (g_state.archive != BX_INVALID_HANDLE) close_handle(g_state.archive);
        g_state.archive = BX_INVALID_HANDLE;
        g_state.input_buffer = nullptr;
        g_state.password = nullptr;
        crypt_set_utf8_password(nullptr);
        std::remove(path_.c_str());
    }
    // The entry's compressed data alone in a file, as extract_entry leaves it, and the password.
    void open_stored(const Bytes& stored, const char* password) {
        FILE* f = std::fopen(path_.c_str(), "wb");
        std::fwrite(stored.data(), 1, stored.size(), f);
        std::fclose(f);
        g_state.archive = open_read_handle(CBxString(path_.c_str(), BXCP_UTF8), 0, 0);
        ASSERT_NE(g_state.archive, BX_INVALID_HANDLE);
        g_entry.comp_size = stored.size();
        input_start(int64_t(stored.size()));
        g_state.password = nullptr;
        if (password) {
            std::snprintf(password_, sizeof password_, "%s", password);
            g_state.password = password_;
        }
    }
};
