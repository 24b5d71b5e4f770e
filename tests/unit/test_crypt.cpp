// Traditional Zip decryption and the per-entry dispatcher, over entries in a real file.
#include <gtest/gtest.h>
#include <zlib.h>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>
#include "bxutil/bxutil.h"
#include "common/bxerror.h"
#include "crypt/crypt.h"
#include "sfxheadw/bxstate.h"
#include "sfxheadw/decio.h"
#include "sfxheadw/extract.h"
#include "tests/unit/cipher_fixture.h"
#include "tests/unit/test_ui.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The APPNOTE cipher written out plainly, with zlib's CRC table, as the reference.
struct RefCipher {
    uint32_t k[3] = {0x12345678u, 0x23456789u, 0x34567890u};
    const z_crc_t* table = get_crc_table();
    explicit RefCipher(const std::string& password) {
        for (unsigned char c : password) update(c);
    }
    uint32_t crc(uint32_t c, uint8_t b) const { return uint32_t(table[(c ^ b) & 0xFF]) ^ (c >> 8); }
    void update(uint8_t b) {
        k[0] = crc(k[0], b);
        k[1] = (k[1] + (k[0] & 0xFF)) * 134775813u + 1;
        k[2] = crc(k[2], uint8_t(k[1] >> 24));
    }
    uint8_t stream() const {
        uint32_t t = (k[2] & 0xFFFF) | 2;
        return uint8_t((t * (t ^ 1)) >> 8);
    }
    Bytes encrypt(const Bytes& plain) {
        Bytes out;
        for (uint8_t p : plain) {
            out.push_back(uint8_t(p ^ stream()));
            update(p);
        }
        return out;
    }
};

Bytes random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = uint8_t(rng());
    return b;
}

// 12-byte header (11 random bytes, then the check byte) and data, encrypted as one stream.
Bytes encrypt_entry(const std::string& password, uint8_t check, const Bytes& data) {
    Bytes plain = random_bytes(11, check);
    plain.push_back(check);
    plain.insert(plain.end(), data.begin(), data.end());
    return RefCipher(password).encrypt(plain);
}

class Crypt : public CipherFixture {
protected:
    void open_entry(const Bytes& stored, uint32_t flags, const char* password, uint16_t gp = 0, uint16_t time = 0,
                    uint32_t crc = 0) {
        open_stored(stored, password);
        g_state.gp_flags = gp;
        g_state.dos_time = time;
        g_state.header_crc = crc;
        g_entry.flags = flags;
    }
    Bytes read_all() {
        Bytes out;
        uint8_t b;
        while (read_input_byte(&b)) out.push_back(b);
        return out;
    }
    int64_t archive_position() { return seek_handle(g_state.archive, 0, 1); }
    std::string message() { return g_messages.empty() ? "" : utf8_of(g_messages.back().text); }
};

TEST_F(Crypt, CheckByteRule) {
    struct Case {
        uint16_t gp, time;
        uint32_t crc;
        uint8_t expected;
    } cases[] = {
        {0x0001, 0xAB12, 0xCD00FFFF, 0xCD},  // no descriptor: high byte of the CRC
        {0x0009, 0xAB12, 0xCD00FFFF, 0xAB},  // bit 3: high byte of the time, though the CRC is there
        {0x0008, 0x0012, 0x00000000, 0x00},
    };
    for (const Case& c : cases) {
        g_state.gp_flags = c.gp;
        g_state.dos_time = c.time;
        g_state.header_crc = c.crc;
        EXPECT_EQ(crypt_check_byte(), c.expected) << c.gp;
    }
}

TEST_F(Crypt, HeaderCheckAndKeyStreamIntoTheData) {
    Bytes data = random_bytes(1000, 1);
    g_state.password = password_;
    std::strcpy(password_, "p\xE4ssword");  // ANSI bytes go in as they are
    g_state.gp_flags = 8;
    g_state.dos_time = 0x9700;
    Bytes stored = encrypt_entry(password_, 0x97, data);
    EXPECT_EQ(check_encryption_header(stored.data(), password_), 0);
    // The keys run on through the data, whatever the block boundaries.
    Bytes rest(stored.begin() + 12, stored.end());
    size_t at = 0;
    for (size_t step : {1, 7, 300, 692}) {
        crypt_decrypt(rest.data() + at, uint32_t(step));
        at += step;
    }
    EXPECT_EQ(rest, data);

    g_state.gp_flags = 0;  // the same header judged by the CRC rule
    g_state.header_crc = 0x12345678;
    EXPECT_NE(check_encryption_header(stored.data(), password_), 0);
    std::strcpy(password_, "password");
    g_state.gp_flags = 8;
    EXPECT_NE(check_encryption_header(stored.data(), password_), 0);
}

TEST_F(Crypt, EntryReadThroughTheInputBuffer) {
    // Sizes around the refill unit: the header and the data share the first block.
    for (size_t n : {size_t(0), size_t(1), size_t(kIoBlock - 12), size_t(kIoBlock - 11), size_t(70000)}) {
        SCOPED_TRACE(n);
        SetUp();
        Bytes data = random_bytes(n, uint32_t(n));
        open_entry(encrypt_entry("secret", 0x5A, data), ENTRY_ENCRYPTED, "secret", 0, 0, 0x5A000000);
        ASSERT_TRUE(prepare_decryption());
        EXPECT_EQ(input_remaining(), int64_t(n));
        EXPECT_EQ(read_all(), data);
        EXPECT_TRUE(finish_decryption());
        TearDown();
    }
}

TEST_F(Crypt, RefusedEntries) {
    Bytes stored = encrypt_entry("secret", 0x5A, random_bytes(100, 2));
    // Wrong password: the header is consumed and refused.
    open_entry(stored, ENTRY_ENCRYPTED, "Secret", 0, 0, 0x5A000000);
    EXPECT_FALSE(prepare_decryption());
    TearDown();
    // No password, or a BX entry (no decryptor for it): nothing is read at all,
    // even when the traditional check byte would match.
    for (uint32_t flags : {uint32_t(ENTRY_ENCRYPTED), uint32_t(ENTRY_ENCRYPTED | ENTRY_BX)}) {
        SetUp();
        open_entry(stored, flags, flags & ENTRY_BX ? "secret" : nullptr, 0, 0, 0x5A000000);
        EXPECT_FALSE(prepare_decryption());
        EXPECT_EQ(input_remaining(), int64_t(stored.size()));
        EXPECT_EQ(archive_position(), 0);
        TearDown();
    }
    EXPECT_TRUE(g_messages.empty());
}

// "Größe" typed: the ANSI bytes are held, the UTF-8 bytes that Zip tools elsewhere store are
// the second try.
const char kAnsi[] = "Gr\xF6\xDF" "e", kUtf8[] = "Gr\xC3\xB6\xC3\x9F" "e";

TEST_F(Crypt, Utf8BytesOfThePasswordAreTheSecondTry) {
    struct Case {
        const char* stored_with;
        const char* utf8;
        bool readable;
    } cases[] = {
        {kUtf8, kUtf8, true},
        {kAnsi, kUtf8, true},
        {kUtf8, nullptr, false},
        {"Gr?e", kUtf8, false},
    };
    Bytes data = random_bytes(3000, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored_with);
        SetUp();
        open_entry(encrypt_entry(c.stored_with, 0x5A, data), ENTRY_ENCRYPTED, kAnsi, 0, 0, 0x5A000000);
        crypt_set_utf8_password(c.utf8);
        ASSERT_EQ(prepare_decryption(), c.readable);
        if (c.readable) {
            EXPECT_EQ(read_all(), data);
        }
        TearDown();
    }
}

TEST_F(Crypt, EntryShorterThanItsHeaderIsAReadError) {
    Bytes stored = encrypt_entry("secret", 0x5A, {});
    stored.resize(7);
    open_entry(stored, ENTRY_ENCRYPTED, "secret");
    EXPECT_THROW(prepare_decryption(), BxAbort);
    EXPECT_NE(message().find("<14>"), std::string::npos) << message();
    EXPECT_EQ(input_remaining(), 0);
}

TEST_F(Crypt, AesEntryInABuildWithoutAesIsUnsupported) {
    crypt_use_aes(nullptr, nullptr, nullptr);
    open_entry(random_bytes(40, 3), ENTRY_ENCRYPTED | ENTRY_AES, "secret");
    EXPECT_THROW(prepare_decryption(), BxAbort);
    EXPECT_EQ(message(), "Unsupported compression method");
    EXPECT_EQ(archive_position(), 0);
    // The engine's own test of the hook: nothing else may reach it with such an entry.
    uint8_t block[4] = {};
    EXPECT_THROW(decrypt_input_block(block, 4), TestFatal);
    install_build_modules();
}

}  // namespace
