// Extra-field records: which class each record becomes, what is dropped, and
// writing records back byte for byte.
#include "Bxextra/Bxextra.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#include "tests/unit/test_ui.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Little-endian encoders matching the record layout, e.g. le16(0x9901) gives 01 99.
Bytes le16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
// The low 32 bits first, then the high.
Bytes le64(uint64_t v) {
    Bytes b = le32(uint32_t(v));
    Bytes h = le32(uint32_t(v >> 32));
    b.insert(b.end(), h.begin(), h.end());
    return b;
}

// Joins the parts in order; used for record data and whole fields.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The bytes of s without its terminating zero.
Bytes text(const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); }

// A record whose declared size is the size of its data.
Bytes rec(uint16_t id, const Bytes& data) { return cat({le16(id), le16(uint16_t(data.size())), data}); }

// Seven bytes: version, the letters AE, strength, method. In the tests, strengths 1, 2 and 3 read
// as 128, 192 and 256 key bits.
Bytes ae(uint16_t version, uint8_t strength, uint16_t method) {
    return cat({le16(version), text("AE"), {strength}, le16(method)});
}

// Twelve bytes: version, the letters BX, key bits, method and two more 16-bit values.
Bytes bx(uint16_t version, uint16_t bits, uint16_t method, uint16_t v1, uint16_t v2) {
    return cat({le16(version), text("BX"), le16(bits), le16(method), le16(v1), le16(v2)});
}

// Version byte and 32-bit CRC, then UTF-8 text with no terminator: 5 bytes plus the text.
Bytes unicode(uint8_t version, uint32_t crc, const char* utf8) { return cat({{version}, le32(crc), text(utf8)}); }

// 32 bytes before further: 4 reserved zero bytes, tag 1, size 24, then the write, access and
// creation times in that order.
Bytes win32(uint64_t write, uint64_t access, uint64_t create, const Bytes& further = {}) {
    return cat({le32(0), le16(1), le16(24), le64(write), le64(access), le64(create), further});
}

// Eight bytes of format, algorithm, bit length and flags, then the certificate bytes.
Bytes pkcrypt(uint16_t format, uint16_t alg, uint16_t bits, uint16_t flags, const Bytes& cert = {}) {
    return cat({le16(format), le16(alg), le16(bits), le16(flags), cert});
}

// An unknown record that shows where the parser went on after the one before it.
const Bytes kMarker = rec(0x4242, {0xAA});
// When this is the only line left after a dropped record, the parser skipped that record by its
// declared size and went on at the next header.
const char* const kMarkerText = "generic 0x4242 size=1";

// Lower-case hex with a 0x prefix, as the expected strings use.
std::string hex(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

// Tries each class in turn and prints its decoded fields. Generic is tried last, and "?" marks a
// record of none of these classes.
std::string describe(const BxExtraType* r) {
    // Prints every value the record holds, then the disk start when it has one.
    if (auto z = dynamic_cast<const BxExtraZip64*>(r)) {
        std::string s = "zip64 n=" + std::to_string(z->value_count());
        for (uint32_t i = 0; i < z->value_count(); ++i) s += " " + hex(z->value(i));
        if (z->has_disk_start()) s += " disk=" + std::to_string(z->disk_start());
        return s;
    }
    if (auto w = dynamic_cast<const BxExtraWin32Attr*>(r))
        return "win32 c=" + hex(w->creation_time()) + " a=" + hex(w->last_access_time()) +
               " w=" + hex(w->last_write_time()) + " +" + std::to_string(w->further_count());
    if (auto t = dynamic_cast<const BxExtraTimestamp*>(r))
        return "ut f=" + std::to_string(t->flags()) + " p=" + std::to_string(t->present()) + " " + hex(t->seconds(0)) +
               " " + hex(t->seconds(1)) + " " + hex(t->seconds(2));
    if (auto k = dynamic_cast<const BxExtraPKCrypt*>(r))
        return "pkcrypt " + std::to_string(k->format()) + " " + hex(k->algorithm_id()) + " " +
               std::to_string(k->bit_length()) + " " + std::to_string(k->flags()) + " cert=" +
               std::to_string(k->certificate_length());
    auto utext = [](const CBxString& t) { return utf8_of(std::u16string(t.text(), size_t(t.length()))); };
    if (auto u = dynamic_cast<const BxExtraUnicodeFilename*>(r))
        return "upath " + hex(u->header_crc()) + " " + utext(u->text());
    if (auto u = dynamic_cast<const BxExtraUnicodeComment*>(r))
        return "ucomment " + hex(u->header_crc()) + " " + utext(u->text());
    if (auto a = dynamic_cast<const BxExtraAesCrypt*>(r))
        return "ae v" + std::to_string(a->vendor_version()) + " bits=" + std::to_string(a->key_bits()) +
               " m=" + std::to_string(a->actual_method());
    if (auto b = dynamic_cast<const BxExtraCryptoAPI*>(r))
        return "bx v" + std::to_string(b->vendor_version()) + " bits=" + std::to_string(b->key_bits()) +
               " m=" + std::to_string(b->actual_method()) + " " + hex(b->value1()) + " " + hex(b->value2());
    if (dynamic_cast<const BxExtraGeneric*>(r))
        return "generic " + hex(r->header_id()) + " size=" + std::to_string(r->data_size());
    return "?";
}

// One line per record, in list order.
std::vector<std::string> describe(const BxExtraList& list) {
    std::vector<std::string> out;
    for (const BxExtraType* r : list) out.push_back(describe(r));
    return out;
}

struct ParseCase {
    const char* name;
    Bytes field;
    std::vector<std::string> expect;
};

TEST(BxExtraParse, RecordTable) {
    // Values above 32 bits, and one of exactly 0xFFFFFFFF, so that any misplaced byte shows up in
    // the output.
    const uint64_t a = 0x1122334455667788ull, b = 0x99AABBCCDDEEFF00ull, c = 0xFFFFFFFFull;
    // A BX record cut to 10 bytes, two short of the 12 the class reads.
    Bytes bx10 = bx(1, 128, 8, 1, 2);
    bx10.resize(10);
    // Zip64 data of 0, 4, 8, 16, 20, 24 or 28 bytes is kept: eight-byte values first, then a
    // four-byte disk number when four bytes remain. Data of 6 or 32 bytes is dropped, and parsing
    // goes on after it. For 0x9901, a strength outside 1-3 or a wrong length drops the record; an
    // unknown version or vendor keeps it as generic.
    const std::vector<ParseCase> cases = {
        {"zip64 0", cat({rec(1, {}), kMarker}), {"zip64 n=0", kMarkerText}},
        {"zip64 4", rec(1, le32(7)), {"zip64 n=0 disk=7"}},
        {"zip64 8", rec(1, le64(a)), {"zip64 n=1 0x1122334455667788"}},
        {"zip64 16", rec(1, cat({le64(a), le64(b)})), {"zip64 n=2 0x1122334455667788 0x99aabbccddeeff00"}},
        {"zip64 20", rec(1, cat({le64(a), le64(b), le32(3)})),
         {"zip64 n=2 0x1122334455667788 0x99aabbccddeeff00 disk=3"}},
        {"zip64 24", rec(1, cat({le64(a), le64(b), le64(c)})),
         {"zip64 n=3 0x1122334455667788 0x99aabbccddeeff00 0xffffffff"}},
        {"zip64 28", rec(1, cat({le64(a), le64(b), le64(c), le32(0x10203)})),
         {"zip64 n=3 0x1122334455667788 0x99aabbccddeeff00 0xffffffff disk=66051"}},
        {"zip64 6 dropped", cat({rec(1, Bytes(6, 1)), kMarker}), {kMarkerText}},
        {"zip64 32 dropped", cat({rec(1, Bytes(32, 1)), kMarker}), {kMarkerText}},

        {"AE-1 128", rec(0x9901, ae(1, 1, 8)), {"ae v1 bits=128 m=8"}},
        {"AE-2 192", rec(0x9901, ae(2, 2, 14)), {"ae v2 bits=192 m=14"}},
        {"AE-2 256", rec(0x9901, ae(2, 3, 0)), {"ae v2 bits=256 m=0"}},
        {"AE strength 4 dropped, 11 bytes on", cat({rec(0x9901, ae(1, 4, 8)), kMarker}), {kMarkerText}},
        {"AE strength 0 dropped", cat({rec(0x9901, ae(2, 0, 8)), kMarker}), {kMarkerText}},
        {"AE of 8 bytes dropped, 12 bytes on", cat({rec(0x9901, cat({ae(1, 1, 8), {0}})), kMarker}), {kMarkerText}},
        {"AE of 5 bytes dropped", cat({rec(0x9901, cat({le16(1), text("AE"), {1}})), kMarker}), {kMarkerText}},
        {"AE version 3 generic", rec(0x9901, ae(3, 1, 8)), {"generic 0x9901 size=7"}},
        {"0x9901 of 3 bytes dropped", cat({rec(0x9901, {1, 0, 'A'}), kMarker}), {kMarkerText}},
        {"0x9901 of 0 bytes dropped", cat({rec(0x9901, {}), kMarker}), {kMarkerText}},
        {"other vendor generic", rec(0x9901, cat({le16(1), text("XY"), {1}, le16(8)})), {"generic 0x9901 size=7"}},
        {"BX 12", rec(0x9901, bx(1, 256, 8, 0x660E, 0x8003)), {"bx v1 bits=256 m=8 0x660e 0x8003"}},
        {"BX version 2 generic", rec(0x9901, bx(2, 256, 8, 1, 2)), {"generic 0x9901 size=12"}},
        {"BX of 10 bytes dropped", cat({rec(0x9901, bx10), kMarker}), {kMarkerText}},

        {"unicode path v1", rec(0x7075, unicode(1, 0xCAFEBABE, "d\xC3\xA9j\xC3\xA0/\xE2\x82\xAC.txt")),
         {"upath 0xcafebabe d\xC3\xA9j\xC3\xA0/\xE2\x82\xAC.txt"}},
        {"unicode path v2 generic", rec(0x7075, unicode(2, 0xCAFEBABE, "x")), {"generic 0x7075 size=6"}},
        {"unicode path of 5 bytes generic", rec(0x7075, unicode(1, 1, "")), {"generic 0x7075 size=5"}},
        {"unicode comment v1", rec(0x6375, unicode(1, 0x12345678, "Gr\xC3\xBC\xC3\x9F" "e")),
         {"ucomment 0x12345678 Gr\xC3\xBC\xC3\x9F" "e"}},

        {"win32 32", rec(0xA, win32(3, 2, 1)), {"win32 c=0x1 a=0x2 w=0x3 +0"}},
        {"win32 35", rec(0xA, win32(3, 2, 1, {7, 8, 9})), {"win32 c=0x1 a=0x2 w=0x3 +3"}},
        {"win32 31 generic", rec(0xA, Bytes(31, 0)), {"generic 0xa size=31"}},

        {"timestamp, local", rec(0x5455, cat({{3}, le32(0x6553F100), le32(0x5F5E1000)})),
         {"ut f=3 p=3 0x6553f100 0x5f5e1000 0x0"}},
        {"timestamp, central: the local flags, one time", rec(0x5455, cat({{7}, le32(5)})), {"ut f=7 p=1 0x5 0x0 0x0"}},
        {"timestamp, access alone", rec(0x5455, cat({{2}, le32(5)})), {"ut f=2 p=2 0x0 0x5 0x0"}},
        {"timestamp, flags alone", rec(0x5455, {1}), {"ut f=1 p=0 0x0 0x0 0x0"}},
        {"timestamp of 0 bytes generic", rec(0x5455, {}), {"generic 0x5455 size=0"}},

        {"pkcrypt 2", rec(0x17, pkcrypt(2, 0x6610, 256, 1, {1, 2, 3})), {"pkcrypt 2 0x6610 256 1 cert=3"}},
        {"pkcrypt format 3 generic", rec(0x17, pkcrypt(3, 0x6610, 256, 1)), {"generic 0x17 size=8"}},
        {"pkcrypt of 7 bytes dropped", cat({rec(0x17, Bytes(7, 2)), kMarker}), {kMarkerText}},

        {"unknown id, empty data", rec(0x1234, {}), {"generic 0x1234 size=0"}},
        {"trailing fragment of 3 bytes", cat({kMarker, {1, 0, 0}}), {kMarkerText}},
        {"size past the end", cat({kMarker, le16(1), le16(16), le64(a)}), {kMarkerText}},
        {"size one past the end", cat({kMarker, le16(0x7075), le16(7), unicode(1, 0, "x")}), {kMarkerText}},
        {"order kept", cat({rec(1, le64(a)), rec(0x9901, ae(2, 3, 8)), rec(0x7075, unicode(1, 5, "n"))}),
         {"zip64 n=1 0x1122334455667788", "ae v2 bits=256 m=8", "upath 0x5 n"}},
    };
    // Timestamp flag bits 0-2 name modification, access and creation, and each time present fills
    // its flag's slot: flags 2 with one time put it in slot 1, while flags 7 with one time keep
    // just one. A trailing fragment under four bytes, or a size running past the end, drops only
    // that record.
    for (const ParseCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        // Parsing happens as the list is built from a pointer and a length.
        const BxExtraList list(tc.field.data(), uint32_t(tc.field.size()));
        EXPECT_EQ(describe(list), tc.expect);
    }
}

TEST(BxExtraParse, EmptyInputAndLookup) {
    // A null buffer gives no records even with a length of 40; the next check shows a zero length
    // does the same with real data.
    EXPECT_EQ(BxExtraList(nullptr, 40).count(), 0u);
    const Bytes field = cat({rec(0x7075, unicode(1, 9, "a")), rec(0x9901, bx(1, 128, 8, 0, 0)),
                             rec(0x9901, ae(1, 1, 8)), rec(1, le64(5))});
    EXPECT_EQ(BxExtraList(field.data(), 0).count(), 0u);

    const BxExtraList list(field.data(), uint32_t(field.size()));
    ASSERT_EQ(list.count(), 4u);
    // The BX record at index 1 is the first match for BxExtraCrypt, while the AE record is found
    // at index 2 as BxExtraAesCrypt.
    EXPECT_EQ(list.find_first<BxExtraCrypt>(), list.at(1));
    EXPECT_EQ(list.find_first<BxExtraAesCrypt>(), list.at(2));
    EXPECT_EQ(list.find_first<BxExtraZip64>(), list.at(3));
    EXPECT_EQ(list.find_first<BxExtraWin32Attr>(), nullptr);
    // An index past the count gives null.
    EXPECT_EQ(list.at(4), nullptr);
    const BxExtraUnicodeFilename* path = list.find_first<BxExtraUnicodeFilename>();
    ASSERT_NE(path, nullptr);
    // True for the CRC 9 stored in the record, false for 8.
    EXPECT_TRUE(path->matches(9));
    EXPECT_FALSE(path->matches(8));
}

// Verdicts straight from the constructors, with the count a damaged record carries.
TEST(BxExtraParse, ConstructorVerdicts) {
    enum Verdict { kOk, kGeneric, kBad };
    struct Case {
        const char* name;
        Bytes record;
        Verdict verdict;
        uint32_t count;
        // The constructor to call directly on a whole record, header included.
        BxExtraType* (*make)(const Bytes&);
    };
    auto aes = [](const Bytes& r) -> BxExtraType* { return new BxExtraAesCrypt(r.data(), uint32_t(r.size())); };
    auto capi = [](const Bytes& r) -> BxExtraType* { return new BxExtraCryptoAPI(r.data(), uint32_t(r.size())); };
    auto zip64 = [](const Bytes& r) -> BxExtraType* { return new BxExtraZip64(r.data(), uint32_t(r.size())); };
    auto pk = [](const Bytes& r) -> BxExtraType* { return new BxExtraPKCrypt(r.data(), uint32_t(r.size())); };
    // In every bad case here, the count carried equals the record's data size without its 4-byte
    // header: 7 for the strength-4 AE record, 30 for the zip64 one. A record for the other vendor
    // comes back as generic.
    const std::vector<Case> cases = {
        {"AE strength 4", rec(0x9901, ae(1, 4, 8)), kBad, 7, aes},
        {"AE of 8 bytes", rec(0x9901, cat({ae(1, 1, 8), {0}})), kBad, 8, aes},
        {"AE of 2 bytes", rec(0x9901, le16(1)), kBad, 2, aes},
        {"BX record as AE", rec(0x9901, bx(1, 128, 8, 0, 0)), kGeneric, 0, aes},
        {"AE record as BX", rec(0x9901, ae(1, 1, 8)), kGeneric, 0, capi},
        {"BX of 14 bytes", rec(0x9901, cat({bx(1, 128, 8, 0, 0), {0, 0}})), kBad, 14, capi},
        {"zip64 of 30", rec(1, Bytes(30, 0)), kBad, 30, zip64},
        {"pkcrypt of 2", rec(0x17, le16(2)), kBad, 2, pk},
        {"BX 12", rec(0x9901, bx(1, 192, 8, 0, 0)), kOk, 0, capi},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        // A successful object is deleted at once; only the exception type and the count matter.
        try {
            delete tc.make(tc.record);
            EXPECT_EQ(tc.verdict, kOk);
        } catch (const BxGenericExtraData&) {
            EXPECT_EQ(tc.verdict, kGeneric);
        } catch (const BxBadExtraData& bad) {
            EXPECT_EQ(tc.verdict, kBad);
            EXPECT_EQ(bad.count, tc.count);
        }
    }
}

// Every class writes its record back byte for byte, needs its whole size, and
// writes nothing when it is short of room.
TEST(BxExtraWrite, RoundTripEveryClass) {
    // Names starting with "generic" mark the records that must parse as BxExtraGeneric; the check
    // below relies on this.
    const std::vector<std::pair<const char*, Bytes>> records = {
        {"generic", rec(0x4321, {1, 2, 3, 4, 5})},
        {"generic empty", rec(0x4321, {})},
        {"zip64 0", rec(1, {})},
        {"zip64 4", rec(1, le32(2))},
        {"zip64 16", rec(1, cat({le64(1), le64(0x100000000ull)}))},
        {"zip64 28", rec(1, cat({le64(1), le64(2), le64(3), le32(4)}))},
        {"win32", rec(0xA, win32(0x01D0000000000001ull, 2, 3))},
        {"win32 further", rec(0xA, win32(1, 2, 3, {9, 8, 7, 6}))},
        {"pkcrypt", rec(0x17, pkcrypt(2, 0x6610, 168, 0x8001, {5, 5, 5, 5, 5}))},
        {"timestamp", rec(0x5455, cat({{7}, le32(1), le32(2), le32(0xFFFFFFFF)}))},
        {"timestamp central", rec(0x5455, cat({{3}, le32(1)}))},
        {"timestamp, bytes after its times", rec(0x5455, cat({{1}, le32(1), {9, 9}}))},
        {"unicode comment", rec(0x6375, unicode(1, 0xDEADBEEF, "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC"))},
        {"unicode path", rec(0x7075, unicode(1, 0x01020304, "\xF0\x9F\x98\x80/x.txt"))},
        {"AE-1 128", rec(0x9901, ae(1, 1, 8))},
        {"AE-2 192", rec(0x9901, ae(2, 2, 98))},
        {"AE-2 256", rec(0x9901, ae(2, 3, 14))},
        {"BX", rec(0x9901, bx(1, 256, 8, 0x660E, 0x8004))},
    };
    for (const auto& [name, bytes] : records) {
        SCOPED_TRACE(name);
        const BxExtraList list(bytes.data(), uint32_t(bytes.size()));
        ASSERT_EQ(list.count(), 1u);
        const BxExtraType* r = list.at(0);
        EXPECT_EQ(dynamic_cast<const BxExtraGeneric*>(r) != nullptr, std::string(name).rfind("generic", 0) == 0);

        // Eight 0xCD guard bytes after the record show any write past the returned end.
        Bytes out(bytes.size() + 8, 0xCD);
        EXPECT_EQ(r->write(out.data(), uint32_t(bytes.size())), out.data() + bytes.size());
        EXPECT_EQ(Bytes(out.begin(), out.begin() + bytes.size()), bytes);
        EXPECT_EQ(out[bytes.size()], 0xCD);

        Bytes small(bytes.size() + 8, 0xCD);
        // One byte short of room: write must return null and leave every byte as it was.
        EXPECT_EQ(r->write(small.data(), uint32_t(bytes.size() - 1)), nullptr);
        EXPECT_EQ(small, Bytes(bytes.size() + 8, 0xCD));
        // A null buffer fails however much room is stated.
        EXPECT_EQ(r->write(nullptr, 1000), nullptr);
    }

    // A whole field, written record after record, comes out as it went in.
    Bytes field;
    for (const auto& [name, bytes] : records) field.insert(field.end(), bytes.begin(), bytes.end());
    const BxExtraList list(field.data(), uint32_t(field.size()));
    ASSERT_EQ(list.count(), records.size());
    Bytes out(field.size());
    uint8_t* p = out.data();
    for (const BxExtraType* r : list) {
        // Room shrinks to what remains after each record, so the last record must end exactly at
        // the buffer's end.
        p = r->write(p, uint32_t(out.data() + out.size() - p));
        ASSERT_NE(p, nullptr);
    }
    EXPECT_EQ(p, out.data() + out.size());
    EXPECT_EQ(out, field);
}

TEST(BxExtraWrite, HeaderAloneNeedsFourBytes) {
    const Bytes bytes = rec(0x9901, ae(1, 1, 8));
    const BxExtraList list(bytes.data(), uint32_t(bytes.size()));
    uint8_t out[4] = {0, 0, 0, 0};
    // The id and size take four bytes, so three are not enough.
    EXPECT_EQ(list.at(0)->write_header(out, 3), nullptr);
    EXPECT_EQ(list.at(0)->write_header(out, 4), out + 4);
    EXPECT_EQ(Bytes(out, out + 4), Bytes(bytes.begin(), bytes.begin() + 4));
}

TEST(BxExtraWrite, WhatIsWrittenDiffersFromWhatWasRead) {
    // The 0x000A header fields are not examined when read, but written in their standard form.
    Bytes odd = rec(0xA, win32(1, 2, 3, {4}));
    odd[4] = 0x55;  // reserved
    odd[8] = 7;     // tag
    odd[10] = 16;   // size
    const BxExtraList attrs(odd.data(), uint32_t(odd.size()));
    // Under another tag the bytes are no file times.
    EXPECT_FALSE(attrs.find_first<BxExtraWin32Attr>()->has_times());
    const Bytes standard = rec(0xA, win32(1, 2, 3));
    EXPECT_TRUE(BxExtraList(standard.data(), uint32_t(standard.size())).find_first<BxExtraWin32Attr>()->has_times());
    Bytes out(odd.size());
    ASSERT_NE(attrs.at(0)->write(out.data(), uint32_t(out.size())), nullptr);
    // Reserved bytes, tag and size come out as 0, 1 and 24, while the times and the one further
    // byte are kept.
    EXPECT_EQ(out, rec(0xA, win32(1, 2, 3, {4})));

    // Text that does not convert back to the same number of bytes is not written.
    const Bytes unwritable[] = {unicode(1, 1, "a\xFF" "b"), cat({unicode(1, 1, "a"), {0}, text("b")}),
                                unicode(1, 1, "\xC3")};
    // An invalid 0xFF byte, a zero inside the text, and a 0xC3 lead byte with no continuation.
    for (const Bytes& data : unwritable) {
        const Bytes bytes = rec(0x7075, data);
        const BxExtraList list(bytes.data(), uint32_t(bytes.size()));
        // Each still parses as a Unicode path; only writing it fails.
        ASSERT_NE(list.find_first<BxExtraUnicodeFilename>(), nullptr);
        Bytes buf(bytes.size() + 16);
        EXPECT_EQ(list.at(0)->write(buf.data(), uint32_t(buf.size())), nullptr);
    }

    // The encryption records write back what the setters changed.
    Bytes aes = rec(0x9901, ae(2, 1, 8));
    const BxExtraList list(aes.data(), uint32_t(aes.size()));
    BxExtraCrypt* crypt = list.find_first<BxExtraCrypt>();
    ASSERT_NE(crypt, nullptr);
    // 192 bits must be written back as strength 2, giving the same bytes as ae(2, 2, 14).
    crypt->set_key_bits(192);
    crypt->set_actual_method(14);
    Bytes buf(aes.size());
    ASSERT_NE(crypt->write(buf.data(), uint32_t(buf.size())), nullptr);
    EXPECT_EQ(buf, rec(0x9901, ae(2, 2, 14)));
}

TEST(BxExtraErrors, InternalErrors) {
    // Runs action and returns the fatal error's line field, after checking the error came from the
    // Bxextra module; returns -1 if no fatal error was raised.
    auto fatal_line = [](auto&& action) {
        try {
            action();
        } catch (const TestFatal& f) {
            EXPECT_EQ(f.module, "Bxextra");
            return f.line;
        }
        return -1;
    };

    const Bytes z = rec(1, le64(42));
    const BxExtraZip64 zip64(z.data(), uint32_t(z.size()));
    EXPECT_EQ(zip64.value(0), 42u);
    // A record with one value answers 0 for index 2; index 3 raises a fatal error.
    EXPECT_EQ(zip64.value(2), 0u);
    EXPECT_EQ(fatal_line([&] { zip64.value(3); }), 295);

    const Bytes a = rec(0x9901, ae(1, 3, 8));
    BxExtraAesCrypt aes(a.data(), uint32_t(a.size()));
    // With key bits set to 512, write raises a fatal error instead of returning null.
    aes.set_key_bits(512);
    uint8_t out[16];
    EXPECT_EQ(fatal_line([&] { aes.write(out, sizeof out); }), 556);

    // A record of another id, or one longer than the bytes given, never reaches a constructor from the parser.
    EXPECT_GT(fatal_line([&] { BxExtraZip64 wrong(a.data(), uint32_t(a.size())); }), 0);
    EXPECT_GT(fatal_line([&] { BxExtraCryptoAPI wrong(z.data(), uint32_t(z.size())); }), 0);
    // One byte fewer than the record's declared 8 data bytes, and then 3 bytes, too few for even a
    // header.
    EXPECT_GT(fatal_line([&] { BxExtraGeneric past(z.data(), uint32_t(z.size() - 1)); }), 0);
    EXPECT_GT(fatal_line([&] { BxExtraGeneric tiny(z.data(), 3); }), 0);
}

// Random and truncated fields built mostly from known ids: the parser stays inside the
// buffer, accounts for every byte it keeps, and whatever it keeps writes back to a
// record that parses as the same class.
TEST(BxExtraFuzz, RandomAndTruncatedFields) {
    // A fixed seed, so any failure repeats on every run.
    std::mt19937 rng(20240611);
    auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    // 0x9901 is listed twice, so it is picked a quarter of the time, giving room for both AE and
    // BX.
    const uint16_t ids[] = {0x0001, 0x000A, 0x0017, 0x6375, 0x7075, 0x9901, 0x9901, 0x5455};
    for (int round = 0; round < 20000; ++round) {
        Bytes field;
        const uint32_t records = pick(6);
        for (uint32_t i = 0; i < records; ++i) {
            const uint16_t id = ids[pick(8)];
            static const uint16_t kEdgeSizes[] = {0, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 28, 31, 32, 36};
            // Half the records take one of the edge sizes; the rest are up to 299 bytes a quarter
            // of the time, otherwise under 40.
            Bytes data(pick(2) ? kEdgeSizes[pick(15)] : pick(4) == 0 ? pick(300) : pick(40));
            // A quarter of the bytes are random; the rest are printable ASCII from 0x20 to 0x7E.
            for (uint8_t& byte : data) byte = uint8_t(pick(4) == 0 ? rng() : 0x20 + pick(0x5F));
            // Mostly plausible leading fields, so that the classes' own checks are reached.
            if (data.size() >= 2 && pick(4)) {
                // Version 1-3, or 2-3 for 0x0017, whose first field is the format. The high byte
                // is cleared except in the Unicode records, where the second byte is part of the
                // CRC.
                data[0] = uint8_t(id == 0x0017 ? 2 + pick(2) : 1 + pick(3));
                if (id != 0x6375 && id != 0x7075) data[1] = 0;
            }
            if (data.size() >= 4 && id == 0x9901 && pick(4)) {
                const char* vendor = pick(2) ? "AE" : "BX";
                data[2] = uint8_t(vendor[0]);
                data[3] = uint8_t(vendor[1]);
                // Strength 0-4: the three valid values and one on each side.
                if (data.size() >= 5 && vendor[0] == 'A') data[4] = uint8_t(pick(5));
            }
            Bytes r = rec(id, data);
            // Overwrites the low byte of the declared size, so the size may run past the data or
            // stop short of it.
            if (pick(8) == 0) r[2] = uint8_t(rng());  // a declared size that lies
            field.insert(field.end(), r.begin(), r.end());
        }
        // One field in three is cut at a random length below its size, often in the middle of a
        // record.
        if (pick(3) == 0 && !field.empty()) field.resize(pick(uint32_t(field.size())));
        // An exactly sized heap copy, so that reading past the end is caught.
        uint8_t* buffer = field.empty() ? nullptr : new uint8_t[field.size()];
        if (buffer) std::copy(field.begin(), field.end(), buffer);

        const BxExtraList list(buffer, uint32_t(field.size()));
        size_t kept = 0;
        for (const BxExtraType* r : list) {
            // Each kept record counts its 4-byte header and its data; the sum may not exceed the
            // field's size.
            kept += 4u + r->data_size();
            const uint32_t need = 4u + r->data_size();
            uint8_t* out = new uint8_t[need];
            // One byte short of room must fail.
            EXPECT_EQ(r->write(out, need - 1), nullptr);
            uint8_t* end = r->write(out, need);
            if (end) {
                EXPECT_EQ(end, out + need);
                const BxExtraList again(out, need);
                ASSERT_EQ(again.count(), 1u);
                const BxExtraType* back = again.at(0);
                // Comparing type names checks that the written record parses back as the same
                // class.
                EXPECT_EQ(std::string(typeid(*back).name()), std::string(typeid(*r).name()));
            } else {
                // Only the Unicode records may fail to write, when their text does not convert
                // back to the same bytes.
                EXPECT_TRUE(dynamic_cast<const BxExtraUnicodeFilename*>(r) ||
                            dynamic_cast<const BxExtraUnicodeComment*>(r))
                    << describe(r);
            }
            delete[] out;
        }
        EXPECT_LE(kept, field.size());
        delete[] buffer;
    }
}

}  // namespace
