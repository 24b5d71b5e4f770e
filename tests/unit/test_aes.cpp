// AES entries: our HMAC and PBKDF2 against the RFCs and OpenSSL's EVP layer, the
// counter rule, and whole entries made with OpenSSL as the reference writer.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>
#include "aesdcryp/aesctr.h"
#include "aesdcryp/aesdcryp.h"
#include "aesdcryp/bxsha1.h"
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

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes repeat(uint8_t b, size_t n) { return Bytes(n, b); }
// Lower-case, two digits a byte; the tests compare these strings so that a mismatch prints
// readable bytes.
std::string hex(const uint8_t* p, size_t n) {
    std::string s;
    char buf[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", p[i]);
        s += buf;
    }
    return s;
}
std::string hex(const Bytes& b) { return hex(b.data(), b.size()); }

// Each byte is the low eight bits of one draw; the fixed seeds make every run see the same data.
Bytes random_bytes(std::mt19937& rng, size_t n) {
    Bytes b(n);
    for (auto& x : b) x = uint8_t(rng());
    return b;
}

// One init, update and final over the whole input, giving kSha1Size bytes.
Bytes our_hmac(const Bytes& key, const Bytes& data) {
    BxHmacSha1 h;
    hmac_sha1_init(&h, key.data(), key.size());
    hmac_sha1_update(&h, data.data(), data.size());
    Bytes out(kSha1Size);
    hmac_sha1_final(&h, out.data());
    return out;
}

// Both forms: one chain at a time, and the chains side by side that the stubs run.
using Pbkdf2 = void (*)(const uint8_t*, size_t, const uint8_t*, size_t, uint32_t, uint8_t*, size_t);
const Pbkdf2 kPbkdf2Forms[] = {pbkdf2_hmac_sha1, pbkdf2_hmac_sha1_lanes};

// Fills exactly n bytes with the chosen form, so lengths that are not a multiple of the 20-byte
// SHA-1 output are tested as well.
Bytes our_pbkdf2(const Bytes& password, const Bytes& salt, uint32_t iterations, size_t n, Pbkdf2 form = pbkdf2_hmac_sha1) {
    Bytes out(n);
    form(password.data(), password.size(), salt.data(), salt.size(), iterations, out.data(), n);
    return out;
}

TEST(HmacSha1, Rfc2202) {
    struct Case {
        Bytes key, data;
        const char* digest;
    } cases[] = {
        {repeat(0x0b, 20), bytes("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
        {bytes("Jefe"), bytes("what do ya want for nothing?"), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {repeat(0xaa, 20), repeat(0xdd, 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25},
         repeat(0xcd, 50), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {repeat(0x0c, 20), bytes("Test With Truncation"), "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {repeat(0xaa, 80), bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {repeat(0xaa, 80), bytes("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    for (const Case& c : cases) EXPECT_EQ(hex(our_hmac(c.key, c.data)), c.digest);
}

TEST(Pbkdf2HmacSha1, Rfc6070) {
    struct Case {
        std::string password, salt;
        uint32_t iterations;
        size_t length;
        const char* key;
    } cases[] = {
        {"password", "salt", 1, 20, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", "salt", 2, 20, "ea600e44311f192490414fa62d3027f05da0c066"},
        {"password", "salt", 4096, 20, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16, "56fa6aa75548099dcc37d7f03425e0c3"},
    };
    // Every published case runs through both forms; the two must agree with the RFC and so with
    // each other.
    for (Pbkdf2 form : kPbkdf2Forms)
        for (const Case& c : cases)
            EXPECT_EQ(hex(our_pbkdf2(bytes(c.password), bytes(c.salt), c.iterations, c.length, form)), c.key);
}

TEST(HmacSha1, SameAsOpenSslOnRandomInput) {
    std::mt19937 rng(7);
    for (int i = 0; i < 300; ++i) {
        // Keys of 0 to 149 bytes cross the 64-byte SHA-1 block, past which HMAC hashes the key
        // first.
        Bytes key = random_bytes(rng, rng() % 150);
        Bytes data = random_bytes(rng, rng() % 300);
        uint8_t want[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        HMAC(EVP_sha1(), key.data(), int(key.size()), data.data(), data.size(), want, &n);
        ASSERT_EQ(hex(our_hmac(key, data)), hex(want, n)) << i;

        // Fed in pieces: the state carries over.
        BxHmacSha1 h;
        hmac_sha1_init(&h, key.data(), key.size());
        // The cut lies anywhere in [0, size), so one piece may be empty; empty data gives cut 0
        // and two empty updates.
        size_t cut = data.empty() ? 0 : rng() % data.size();
        hmac_sha1_update(&h, data.data(), cut);
        hmac_sha1_update(&h, data.data() + cut, data.size() - cut);
        uint8_t got[kSha1Size];
        hmac_sha1_final(&h, got);
        ASSERT_EQ(hex(got, kSha1Size), hex(want, n)) << i;
    }
}

TEST(Pbkdf2HmacSha1, SameAsOpenSslOnRandomInput) {
    std::mt19937 rng(11);
    for (int i = 0; i < 100; ++i) {
        Bytes password = random_bytes(rng, rng() % 120);
        Bytes salt = random_bytes(rng, rng() % 20);
        uint32_t iterations = 1 + rng() % 40;
        // Up to 170 bytes, several 20-byte output blocks: 170 is eight full blocks and ten bytes
        // of a ninth.
        size_t n = 1 + rng() % 170;
        Bytes want(n);
        ASSERT_EQ(PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char*>(password.data()), int(password.size()),
                                         salt.data(), int(salt.size()), int(iterations), int(n), want.data()),
                  1);
        for (Pbkdf2 form : kPbkdf2Forms) ASSERT_EQ(hex(our_pbkdf2(password, salt, iterations, n, form)), hex(want)) << i;
    }
}

TEST(AesCounter, LittleEndianOverEightBytes) {
    struct Case {
        Bytes before, after;
    } cases[] = {
        {Bytes(16, 0), {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {{0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {{0xFF, 0xFF, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0x13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        // the carry stops at byte 7
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}, Bytes(16, 0)},
    };
    // Each Case is a copy, so the counter can be incremented in place and compared with after.
    for (Case c : cases) {
        // Only bytes 0 to 7 count, lowest first: 0xFF,0xFF,0x12 becomes 0,0,0x13, and eight 0xFF
        // bytes wrap to zero without touching byte 8.
        aes_increment_counter(c.before.data());
        EXPECT_EQ(hex(c.before), hex(c.after));
    }
}

TEST(AesKeyStream, HardwareAndPortablePathsAgree) {
    if (!aes_hardware_present()) GTEST_SKIP() << "no AES instructions on this processor";
    std::mt19937 rng(5);
    for (uint32_t bits : {128u, 192u, 256u}) {
        for (int i = 0; i < 50; ++i) {
            SCOPED_TRACE(std::to_string(bits) + " bits, case " + std::to_string(i));
            Bytes key = random_bytes(rng, bits / 8);
            BxAesCtr hw, sw;
            ASSERT_TRUE(aes_ctr_init(&hw, key.data(), bits, true));
            ASSERT_TRUE(aes_ctr_init(&sw, key.data(), bits, false));
            ASSERT_TRUE(hw.hardware);
            ASSERT_FALSE(sw.hardware);
            // Random low counter bytes, some just short of the carry out of byte 7.
            Bytes start = random_bytes(rng, 8);
            // For i = 0, 5, 10, … the first 8, 6 or 7 bytes are set to 0xFF (8 - i % 3), so within
            // a few blocks the count carries into or out of byte 7.
            if (i % 5 == 0) std::memset(start.data(), 0xFF, 8 - size_t(i % 3));
            std::memcpy(hw.counter, start.data(), 8);
            std::memcpy(sw.counter, start.data(), 8);
            // Runs of every length around the hardware lane counts, and stream continued across calls.
            for (uint32_t blocks : {1u, 3u, 4u, 5u, 8u, 9u, 17u}) {
                Bytes a(16 * blocks), b(16 * blocks);
                aes_ctr_stream(&hw, a.data(), blocks);
                aes_ctr_stream(&sw, b.data(), blocks);
                ASSERT_EQ(hex(a), hex(b)) << blocks << " blocks";
                ASSERT_EQ(hex(hw.counter, 16), hex(sw.counter, 16));
            }
        }
    }
}

// An AES entry's stored bytes as the format defines them, made with OpenSSL's EVP layer.
Bytes make_aes_entry(const std::string& password, int key_bits, const Bytes& data, std::mt19937& rng) {
    // 128, 192 and 256 bits give keys of 16, 24 and 32 bytes and salts of 8, 12 and 16.
    size_t key_length = size_t(key_bits / 8), salt_length = key_length / 2;
    Bytes salt = random_bytes(rng, salt_length);
    // Laid out as the cipher key, an HMAC key of the same length, then a 2-byte check value; 256
    // bits take 66 bytes.
    Bytes derived(2 * key_length + 2);
    PKCS5_PBKDF2_HMAC_SHA1(password.data(), int(password.size()), salt.data(), int(salt.size()), 1000,
                           int(derived.size()), derived.data());
    const EVP_CIPHER* cipher = key_bits == 128 ? EVP_aes_128_ecb() : key_bits == 192 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // ECB over a hand-built counter block makes the counter mode, so the counter rule tested above
    // is the only one in play.
    EVP_EncryptInit_ex(ctx, cipher, nullptr, derived.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    Bytes out = salt;
    // The check value is the last two derived bytes; it follows the salt in the stored header.
    out.insert(out.end(), derived.end() - 2, derived.end());
    Bytes cipher_text(data);
    uint8_t counter[16] = {}, stream[32];
    for (size_t i = 0; i < data.size(); i += 16) {
        // Counters start at 1 for the first block and sit little-endian in bytes 0 to 7, bytes 8
        // to 15 staying zero.
        uint64_t block = i / 16 + 1;
        for (int b = 0; b < 8; ++b) counter[b] = uint8_t(block >> (8 * b));
        int n = 0;
        EVP_EncryptUpdate(ctx, stream, &n, counter, 16);
        // A final short block uses only as many keystream bytes as data remain.
        for (size_t k = 0; k < 16 && i + k < data.size(); ++k) cipher_text[i + k] ^= stream[k];
    }
    EVP_CIPHER_CTX_free(ctx);
    uint8_t mac[EVP_MAX_MD_SIZE];
    unsigned int mac_length = 0;
    // The code covers the cipher text only, keyed with the second part of the derived bytes.
    HMAC(EVP_sha1(), derived.data() + key_length, int(key_length), cipher_text.data(), cipher_text.size(), mac,
         &mac_length);
    out.insert(out.end(), cipher_text.begin(), cipher_text.end());
    // Kept to its first 10 bytes, so an entry has key_length/2 + 12 bytes around its data.
    out.insert(out.end(), mac, mac + 10);
    return out;
}

class AesEntry : public CipherFixture {
protected:
    std::mt19937 rng_{3};

    void open_entry(const Bytes& stored, int key_bits, const char* password, uint32_t extra_flags = 0) {
        open_stored(stored, password);
        g_entry.flags = ENTRY_ENCRYPTED | ENTRY_AES | extra_flags;
        g_entry.key_bits = uint16_t(key_bits);
    }
    Bytes read_bytes(size_t limit = SIZE_MAX) {
        Bytes out;
        uint8_t b;
        while (out.size() < limit && read_input_byte(&b)) out.push_back(b);
        return out;
    }
    // Tests compare this with the stored size to show the whole entry, its code included, was
    // consumed.
    int64_t archive_position() { return seek_handle(g_state.archive, 0, 1); }
};

TEST_F(AesEntry, DecryptsAndAuthenticates) {
    for (bool hardware : {true, false})
    for (int bits : {128, 192, 256}) {
        // 70,000 bytes cross refills at offsets that are not multiples of 16.
        for (size_t n : {size_t(0), size_t(1), size_t(16 * 256 + 5), size_t(70000)}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(n) + " bytes" +
                         (hardware ? "" : ", portable cipher"));
            // Each case needs a fresh engine state inside one test, so SetUp and TearDown are run
            // by hand around it.
            SetUp();
            // False forces the portable cipher for this case; it is set back to true before
            // TearDown so later cases start with hardware allowed.
            g_aes_hardware_allowed = hardware;
            Bytes data = random_bytes(rng_, n);
            Bytes stored = make_aes_entry("secret", bits, data, rng_);
            open_entry(stored, bits, "secret");
            ASSERT_TRUE(aes_setup());
            // After setup the salt, check value and code no longer count, so the decoders see
            // exactly n bytes.
            EXPECT_EQ(g_entry.comp_size, n);  // the net size, as the decoders see it
            EXPECT_EQ(read_bytes(), data);
            EXPECT_TRUE(aes_authenticate());
            EXPECT_TRUE(aes_authenticate());  // cached
            EXPECT_EQ(archive_position(), int64_t(stored.size()));
            g_aes_hardware_allowed = true;
            TearDown();
        }
    }
}

TEST_F(AesEntry, EveryByteIsAuthenticatedEvenWhenTheDecoderStopsEarly) {
    Bytes data = random_bytes(rng_, 100000);
    Bytes stored = make_aes_entry("secret", 256, data, rng_);
    // Reading none, 10 or half of the 100,000 bytes still ends with a true code and the read
    // position at the entry's end.
    for (size_t read : {size_t(0), size_t(10), size_t(50000)}) {
        SCOPED_TRACE(read);
        SetUp();
        open_entry(stored, 256, "secret");
        ASSERT_TRUE(aes_setup());
        EXPECT_EQ(read_bytes(read), Bytes(data.begin(), data.begin() + long(read)));
        EXPECT_TRUE(aes_authenticate());
        EXPECT_EQ(archive_position(), int64_t(stored.size()));
        TearDown();
    }
    // A damaged byte the decoder never reached, and a damaged code, both fail.
    for (size_t at : {stored.size() - 40, stored.size() - 3}) {
        SCOPED_TRACE(at);
        SetUp();
        Bytes bad = stored;
        bad[at] ^= 1;
        open_entry(bad, 256, "secret");
        ASSERT_TRUE(aes_setup());
        read_bytes(1000);
        EXPECT_FALSE(aes_authenticate());
        TearDown();
    }
}

TEST_F(AesEntry, PasswordRefused) {
    Bytes stored = make_aes_entry("secret", 128, random_bytes(rng_, 50), rng_);
    // No password at all, and one that differs only in case, are refused by aes_setup without any
    // message.
    for (const char* password : {static_cast<const char*>(nullptr), "Secret"}) {
        SetUp();
        open_entry(stored, 128, password);
        EXPECT_FALSE(aes_setup());
        TearDown();
    }
    EXPECT_TRUE(g_messages.empty());
}

TEST_F(AesEntry, Utf8BytesOfThePasswordAreTheSecondTry) {
    // The same word as single bytes and as UTF-8; the entry is made with either, while the
    // one-byte form is given first and the UTF-8 form as the second try.
    const char ansi[] = "Gr\xF6\xDF" "e", utf8[] = "Gr\xC3\xB6\xC3\x9F" "e";
    Bytes data = random_bytes(rng_, 5000);
    for (const char* stored_with : {utf8, ansi}) {
        SCOPED_TRACE(stored_with);
        SetUp();
        Bytes stored = make_aes_entry(stored_with, 256, data, rng_);
        open_entry(stored, 256, ansi);
        crypt_set_utf8_password(utf8);
        ASSERT_TRUE(aes_setup());
        // The keys are the accepted password's.
        EXPECT_EQ(read_bytes(), data);
        EXPECT_TRUE(aes_authenticate());
        TearDown();
    }
}

TEST_F(AesEntry, TooShortForItsHeaderFailsAuthenticationUnread) {
    for (int bits : {128, 192, 256}) {
        SetUp();
        // Salt of bits/16 bytes, 2 check bytes and 10 code bytes: 20, 24 and 28 for the three
        // sizes; one byte fewer is given.
        size_t header = size_t(bits / 16) + 12;
        open_entry(Bytes(header - 1, 0), bits, "secret");
        EXPECT_THROW(aes_setup(), BxAbort);
        // The refusal comes before anything is read: the handle is still at 0 and all input
        // remains.
        EXPECT_EQ(archive_position(), 0);
        EXPECT_EQ(input_remaining(), int64_t(header - 1));
        ASSERT_FALSE(g_messages.empty());
        // rfind at position 0 returning 0 means the message starts with this text.
        EXPECT_EQ(utf8_of(g_messages.back().text).rfind("Unable to authenticate file.", 0), 0u);
        TearDown();
    }
}

TEST_F(AesEntry, EntriesAfterAnAesEntryAreNotItsBusiness) {
    Bytes stored = make_aes_entry("secret", 128, random_bytes(rng_, 500), rng_);
    open_entry(stored, 128, "secret");
    ASSERT_TRUE(aes_setup());
    read_bytes(10);  // a run aborted in the middle of the entry
    // With the flags cleared the entry is not AES, and aes_authenticate returns true.
    g_entry.flags = 0;
    EXPECT_TRUE(aes_authenticate());
    // Without its context the AES routine refuses to run.
    uint8_t block[4] = {};
    g_entry.flags = ENTRY_ENCRYPTED | ENTRY_AES;
    // The flags say AES again but no aes_setup has run since aes_authenticate, so decrypting is an
    // internal error, thrown by the test UI as TestFatal.
    EXPECT_THROW(aes_decrypt_block(block, 4), TestFatal);
}

}  // namespace
