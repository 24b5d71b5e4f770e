// The central directory of a plain Zip, found from its end records as other Zip tools find it.
#include "tools/common/zipdir.h"
#include <algorithm>
#include "Bxextra/Bxextra.h"
#include "common/lebytes.h"
#include "sfxheadw/decio.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kLocalSig = 0x04034B50, kCentralSig = 0x02014B50, kEndSig = 0x06054B50;
constexpr uint32_t kEnd64Sig = 0x06064B50, kLocatorSig = 0x07064B50;
constexpr uint64_t kEndSize = 22, kLocatorSize = 20, kEnd64Size = 56, kCentralSize = 46, kLocalSize = 30;
// An end record is looked for within its longest comment from the end, and as much again of
// bytes appended after the archive.
constexpr uint64_t kTailSearch = kEndSize + 0xFFFF + 0x10000;
constexpr uint32_t kFull32 = 0xFFFFFFFFu;

struct Reader {
    const ZipReadAt& read;
    uint64_t size;
    Bytes bytes(uint64_t at, uint64_t n, const char* what) const {
        if (at > size || n > size - at) throw ZipDirError(what);
        Bytes b(static_cast<size_t>(n));
        if (n && !read(at, b.data(), b.size())) throw ZipDirError("cannot read the archive");
        return b;
    }
    // The 32-bit value at `at`, 0 beyond the end.
    uint32_t sig(uint64_t at) const {
        uint8_t b[4];
        return at <= size && size - at >= 4 && read(at, b, 4) ? le32(b) : 0;
    }
};

// What an end record says, taken from the Zip64 end record where a sound one stands before it.
struct End {
    uint64_t entries = 0, cd_size = 0, cd_offset = 0;
    uint32_t disk = 0, cd_disk = 0;
    uint64_t tail = 0;  // where the end records begin
    uint64_t zip64 = UINT64_MAX;
};

bool zip64_end(const Reader& r, uint64_t eocd, End& end) {
    if (eocd < kLocatorSize + kEnd64Size || r.sig(eocd - kLocatorSize) != kLocatorSig) return false;
    const uint64_t locator = eocd - kLocatorSize;
    const uint64_t given = le64(r.bytes(locator + 8, 8, "damaged Zip64 end record").data());
    // The locator counts from the start of the archive, which data in front may have moved:
    // then the record is the one that ends at the locator.
    for (uint64_t at : {given, locator - kEnd64Size}) {
        if (at > locator - kEnd64Size) continue;
        Bytes rec = r.bytes(at, kEnd64Size, "damaged Zip64 end record");
        if (le32(rec.data()) != kEnd64Sig || le64(rec.data() + 4) < kEnd64Size - 12) continue;
        if (at != given && at + 12 + le64(rec.data() + 4) != locator) continue;
        end.disk = le32(rec.data() + 16);
        end.cd_disk = le32(rec.data() + 20);
        end.entries = le64(rec.data() + 32);
        end.cd_size = le64(rec.data() + 40);
        end.cd_offset = le64(rec.data() + 48);
        end.tail = end.zip64 = at;
        return true;
    }
    return false;
}

End end_at(const Reader& r, const uint8_t* rec, uint64_t eocd) {
    End end;
    if (zip64_end(r, eocd, end)) return end;
    end.disk = le16(rec + 4);
    end.cd_disk = le16(rec + 6);
    end.entries = le16(rec + 10);
    end.cd_size = le32(rec + 12);
    end.cd_offset = le32(rec + 16);
    end.tail = eocd;
    return end;
}

// Where the directory begins: right before the end records, or where its offset says when
// something stands between them. UINT64_MAX when neither holds a central record.
uint64_t directory_at(const Reader& r, const End& end) {
    for (uint64_t at : {end.tail - std::min(end.tail, end.cd_size), end.cd_offset}) {
        if (at < end.cd_offset || at > end.tail || end.cd_size > end.tail - at) continue;
        if (end.entries == 0 || r.sig(at) == kCentralSig) return at;
    }
    return UINT64_MAX;
}

}  // namespace

bool ZipEntry::folder() const {
    if (!name.empty() && (name.back() == '/' || name.back() == '\\')) return true;
    // The low byte holds MS-DOS attributes; writers on Unix set the folder bit beside the mode.
    return (external_attributes & 0x10) != 0;
}

ZipDirectory read_zip_directory(const ZipReadAt& read, uint64_t size, bool* found) {
    if (found) *found = false;
    Reader r{read, size};
    const uint64_t tail_base = size - std::min(size, kTailSearch);
    Bytes tail = r.bytes(tail_base, size - tail_base, "not a Zip archive");
    uint64_t eocd = UINT64_MAX, cd = UINT64_MAX;
    End end;
    // First an end record whose comment reaches the end of the file, as writers leave it; then,
    // from the end backwards, one with other bytes after it whose directory is where it says.
    for (int pass = 0; pass < 2 && eocd == UINT64_MAX; ++pass) {
        for (size_t at = tail.size() >= kEndSize ? tail.size() - kEndSize + 1 : 0; at-- > 0;) {
            const uint8_t* rec = tail.data() + at;
            if (le32(rec) != kEndSig) continue;
            const bool exact = at + kEndSize + le16(rec + 20) == tail.size();
            if (pass == 0 && !exact) continue;
            End candidate = end_at(r, rec, tail_base + at);
            uint64_t where = directory_at(r, candidate);
            if (pass == 1 && where == UINT64_MAX) continue;
            eocd = tail_base + at, cd = where, end = candidate;
            break;
        }
    }
    if (eocd == UINT64_MAX) throw ZipDirError("not a Zip archive (no end of central directory)");
    if (found) *found = true;
    if (end.disk != 0 || end.cd_disk != 0) throw ZipDirError("a spanned or split Zip archive cannot be read this way");
    if (cd == UINT64_MAX) throw ZipDirError("damaged central directory");

    ZipDirectory dir;
    dir.zip64_record = end.zip64;
    dir.end_record = eocd;
    const uint64_t comment_at = eocd + kEndSize;
    const uint64_t comment_size = std::min<uint64_t>(le16(tail.data() + (eocd - tail_base) + 20), size - comment_at);
    dir.comment = r.bytes(comment_at, comment_size, "damaged end record");
    const uint64_t base = cd - end.cd_offset;
    dir.bytes = r.bytes(cd, end.tail - cd, "damaged central directory");
    const Bytes& b = dir.bytes;
    size_t at = 0;
    for (uint64_t i = 0; i < end.entries; ++i) {
        if (b.size() - at < kCentralSize || le32(b.data() + at) != kCentralSig) throw ZipDirError("damaged central directory");
        const uint8_t* p = b.data() + at;
        const size_t name_size = le16(p + 28), extra_size = le16(p + 30);
        const size_t record_size = kCentralSize + name_size + extra_size + le16(p + 32);
        if (b.size() - at < record_size) throw ZipDirError("damaged central directory");
        ZipEntry e;
        e.made_by = le16(p + 4);
        e.flags = le16(p + 8);
        e.method = le16(p + 10);
        e.dos_time = le16(p + 12);
        e.dos_date = le16(p + 14);
        e.crc = le32(p + 16);
        e.csize = le32(p + 20);
        e.usize = le32(p + 24);
        e.external_attributes = le32(p + 38);
        e.name.assign(reinterpret_cast<const char*>(p + kCentralSize), name_size);
        e.record = at;
        e.record_size = record_size;
        e.offset_field = 42;
        uint64_t offset = le32(p + 42);
        uint32_t disk = le16(p + 34);
        // Zip64: only the fields whose header value is full have a value here, in this order.
        const uint8_t* x = p + kCentralSize + name_size;
        for (size_t k = 0; k + 4 <= extra_size;) {
            const size_t id = le16(x + k), len = le16(x + k + 2);
            if (k + 4 + len > extra_size) break;
            if (id == 0x0001) {
                size_t v = k + 4;
                const size_t stop = v + len;
                auto take = [&](uint64_t* field) {
                    if (stop - v < 8) throw ZipDirError(e.name + ": damaged Zip64 record");
                    *field = le64(x + v);
                    v += 8;
                };
                if (e.usize == kFull32) take(&e.usize);
                if (e.csize == kFull32) take(&e.csize);
                if (offset == kFull32) {
                    e.offset_field = kCentralSize + name_size + v;
                    e.offset64 = true;
                    take(&offset);
                }
                if (disk == 0xFFFF) disk = stop - v >= 4 ? le32(x + v) : disk;
                break;
            }
            k += 4 + len;
        }
        if (disk != 0) throw ZipDirError("a spanned or split Zip archive cannot be read this way");
        if (offset > size - base || size - base - offset < kLocalSize)
            throw ZipDirError(e.name + ": its local header lies outside the archive");
        e.local = base + offset;
        dir.entries.push_back(std::move(e));
        at += record_size;
    }
    dir.records_end = at;
    return dir;
}

ZipLocal read_zip_local(const ZipReadAt& read, uint64_t size, const ZipEntry& entry) {
    Reader r{read, size};
    const std::string where = entry.name + ": no local header where the central directory says";
    Bytes h = r.bytes(entry.local, kLocalSize, where.c_str());
    if (le32(h.data()) != kLocalSig) throw ZipDirError(where);
    ZipLocal l;
    l.flags = le16(h.data() + 6);
    l.method = le16(h.data() + 8);
    l.crc = le32(h.data() + 14);
    l.csize = le32(h.data() + 18);
    l.usize = le32(h.data() + 22);
    const uint64_t name_size = le16(h.data() + 26), extra_size = le16(h.data() + 28);
    Bytes rest = r.bytes(entry.local + kLocalSize, name_size + extra_size, where.c_str());
    l.name.assign(rest.begin(), rest.begin() + long(name_size));
    l.extra.assign(rest.begin() + long(name_size), rest.end());
    BxExtraList list(l.extra.data(), uint32_t(l.extra.size()));
    for (BxExtraType* record : list)
        if (auto* zip64 = dynamic_cast<BxExtraZip64*>(record)) zip64->resolve_local_sizes(&l.usize, &l.csize);
    l.data = entry.local + kLocalSize + name_size + extra_size;
    return l;
}

uint32_t zip_name_crc(const std::string& raw) {
    crc32_init();
    return ~crc32_update(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
}

std::string zip_entry_path(const std::string& raw, const uint8_t* extra, size_t extra_size) {
    BxExtraList list(extra, uint32_t(extra_size));
    for (BxExtraType* record : list) {
        auto* path = dynamic_cast<BxExtraUnicodeFilename*>(record);
        if (!path || !path->matches(zip_name_crc(raw))) continue;
        char* text = path->text().to_codepage(BXCP_UTF8);
        std::string out = text ? text : "";
        delete[] text;
        return out;
    }
    return raw;
}
