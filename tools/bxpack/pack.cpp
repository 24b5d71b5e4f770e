// Making a self-extractor: the stub copy, the configuration block and the Zip, written to a
// temporary file that takes the output's name only when all of it has been written.
#include "tools/bxpack/pack.h"
#include <zlib.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include "sfxheadw/archive.h"
#include "sfxheadw/bxstate.h"
#include "tools/bxpack/stubcaps.h"
#include "tools/bxpack/progress.h"
#include "tools/bxpack/sysio.h"
#include "tools/common/zipdir.h"

// Reads a little-endian 16-bit value at `at`. Testing `at > b.size()` first keeps `b.size() - at`
// from wrapping, so an offset past the end throws instead of reading out of range.
uint16_t get16(const Bytes& b, size_t at) {
    if (at > b.size() || b.size() - at < 2) throw PackError("unexpected end of data");
    return uint16_t(b[at] | b[at + 1] << 8);
}
// Little-endian 32-bit read with the same bounds test as get16. For example, bytes 50 4B 03 04
// give 0x04034B50.
uint32_t get32(const Bytes& b, size_t at) {
    if (at > b.size() || b.size() - at < 4) throw PackError("unexpected end of data");
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
// Low word first, then high word. Each half checks its own bounds, so a value cut short by the end
// of the data throws.
uint64_t get64(const Bytes& b, size_t at) {
    return uint64_t(get32(b, at)) | uint64_t(get32(b, at + 4)) << 32;
}

// The put helpers do no bounds checks. The caller must already have room at `at`, as with the
// fixed header offsets below.
void put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
// Writes v little-endian over four existing bytes.
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
// Writes v little-endian over eight existing bytes.
void put64(Bytes& b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
// Takes a 32-bit value but appends only its low 16 bits. Callers pass values already reduced to
// 0xFFFF or below.
void append16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
// Appends v as four little-endian bytes.
void append32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

namespace {

// --- the stub ---------------------------------------------------------------

struct Section {
    // One section table row: virtual address, raw data size and raw data file offset. These are
    // read from bytes 12, 16 and 20 of its 40-byte PE entry.
    uint32_t rva, size, raw;
};

// The section count sits at byte 6 of the COFF header and the optional header's size at byte 20.
// The table starts after the 24-byte signature and file header plus that optional header, one
// 40-byte row per section.
std::vector<Section> sections_of(const Bytes& pe, uint32_t nt) {
    uint16_t count = get16(pe, nt + 6);
    uint16_t optional = get16(pe, nt + 20);
    std::vector<Section> out;
    for (size_t i = 0, at = nt + 24 + optional; i < count; ++i, at += 40)
        out.push_back({get32(pe, at + 12), get32(pe, at + 16), get32(pe, at + 20)});
    return out;
}

// Maps an RVA to a file offset through the first section whose raw extent holds it. The
// subtraction form of the range test avoids overflow. Example: a section at RVA 0x3000 with raw
// offset 0x1400 maps RVA 0x3010 to 0x1410.
size_t file_offset(const std::vector<Section>& sections, uint32_t rva) {
    for (const Section& s : sections)
        if (rva >= s.rva && rva - s.rva < s.size) return size_t(s.raw) + (rva - s.rva);
    throw PackError("stub resource lies outside its sections");
}

// The build description the stub carries as resource BXSTUB/1: "key=value;..." text.
std::string stub_description(const Bytes& pe, uint32_t nt) {
    // 0x10B is the PE32 optional-header magic. The offsets below assume that layout.
    if (get16(pe, nt + 24) != 0x10B) throw PackError("stub is not a 32-bit Windows program");
    // Data directories begin 96 bytes into a PE32 optional header, 8 bytes each. +16 is the third
    // entry, the resource table. An RVA of 0 means the stub has no resources, which gives an empty
    // description.
    uint32_t rsrc_rva = get32(pe, nt + 24 + 96 + 16);
    if (rsrc_rva == 0) return "";
    std::vector<Section> sections = sections_of(pe, nt);
    size_t root = file_offset(sections, rsrc_rva);
    // A resource directory holds its named-entry count at +12 and its ID-entry count at +14. The
    // 8-byte entries follow at +16, each a name-or-ID word and an offset word. The 4096 cap bounds
    // the loop on damaged counts.
    auto entries = [&](size_t dir) {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        unsigned n = unsigned(get16(pe, dir + 12)) + get16(pe, dir + 14);
        for (unsigned i = 0; i < n && i < 4096; ++i) out.emplace_back(get32(pe, dir + 16 + 8 * i), get32(pe, dir + 20 + 8 * i));
        return out;
    };
    // Only named types that lead to a subdirectory are looked at. The high bit of the first word
    // marks a name, and the high bit of the second marks a subdirectory.
    for (auto& type : entries(root)) {
        if (!(type.first & 0x80000000u) || !(type.second & 0x80000000u)) continue;
        // Resource names are a 16-bit length followed by UTF-16 units. Each unit is cut to a char,
        // which is enough to compare against an ASCII name.
        size_t name = root + (type.first & 0x7FFFFFFF);
        uint16_t len = get16(pe, name);
        std::string text;
        for (uint16_t i = 0; i < len; ++i) text.push_back(char(get16(pe, name + 2 + 2 * i)));
        if (text != "BXSTUB") continue;
        // The first ID must lead to a language subdirectory. That subdirectory's first entry must
        // be a data entry (high bit clear), holding the data's RVA and size.
        auto ids = entries(root + (type.second & 0x7FFFFFFF));
        if (ids.empty() || !(ids[0].second & 0x80000000u)) break;
        auto langs = entries(root + (ids[0].second & 0x7FFFFFFF));
        if (langs.empty() || (langs[0].second & 0x80000000u)) break;
        size_t data = root + langs[0].second;
        size_t at = file_offset(sections, get32(pe, data));
        uint32_t size = get32(pe, data + 4);
        // The resource's bytes must lie within the stub file. Otherwise the search stops and the
        // description is empty.
        if (at + size > pe.size()) break;
        return std::string(pe.begin() + long(at), pe.begin() + long(at + size));
    }
    return "";
}

// Finds the first "key=" in the text and takes everything up to the next ';', line end or end of
// text. A missing key gives an empty string, which callers treat as "not given".
std::string value_of(const std::string& description, const std::string& key) {
    size_t at = description.find(key + "=");
    if (at == std::string::npos) return "";
    at += key.size() + 1;
    size_t end = description.find_first_of(";\r\n", at);
    return description.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

}  // namespace

// Decodes UTF-8 into UTF-16. The lead byte gives the number of continuation bytes, each of which
// must have the form 10xxxxxx. A bad lead byte or a truncated sequence throws.
std::u16string utf16(const std::string& s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        uint8_t c = uint8_t(s[i]);
        uint32_t cp;
        int extra;
        if (c < 0x80) cp = c, extra = 0;
        else if ((c & 0xE0) == 0xC0) cp = c & 0x1F, extra = 1;
        else if ((c & 0xF0) == 0xE0) cp = c & 0x0F, extra = 2;
        else if ((c & 0xF8) == 0xF0) cp = c & 0x07, extra = 3;
        else throw PackError("text is not valid UTF-8");
        // For a multi-byte sequence, `i + extra` must stay below the size. The `(extra == 0)` term
        // makes this test never fire for a single ASCII byte.
        if (i + extra >= s.size() + (extra == 0)) throw PackError("text is not valid UTF-8");
        for (int k = 1; k <= extra; ++k) {
            uint8_t d = uint8_t(s[i + k]);
            if ((d & 0xC0) != 0x80) throw PackError("text is not valid UTF-8");
            cp = cp << 6 | (d & 0x3F);
        }
        i += size_t(extra) + 1;
        // Code points above the BMP become a surrogate pair. Example: U+1F600 gives 0xF600 after
        // subtraction, so the high unit is 0xD800 + 0x3D = 0xD83D and the low unit is 0xDC00 +
        // 0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
    }
    return out;
}

namespace {

// Builds the stub library's string from the UTF-16 form with an explicit length. Invalid UTF-8
// throws from utf16.
CBxString to_bx(const std::string& s) {
    std::u16string u = utf16(s);
    return CBxString(u.c_str(), int32_t(u.size()));
}

}  // namespace

// zlib's CRC-32, continuing from `crc`. Passing a previous result lets a CRC run over several
// buffers.
uint32_t crc32_of(const uint8_t* data, size_t n, uint32_t crc) {
    return uint32_t(::crc32(crc, data, uInt(n)));
}

// Reads the whole file in 64 KiB blocks until a read returns 0. The reported size only reserves
// memory, and only for regular files. The handle is closed on every path, including errors.
Bytes read_file(const std::string& path) {
    SysFile fd = sys_open_read(path);
    SysFileInfo st;
    if (fd == kNoFile || !sys_file_info(fd, st)) {
        if (fd != kNoFile) sys_close(fd);
        throw PackError("cannot read " + path);
    }
    Bytes data;
    data.reserve(st.file ? size_t(st.size) : 0);
    uint8_t block[1 << 16];
    for (;;) {
        long n = sys_read(fd, block, sizeof block);
        if (n < 0) {
            sys_close(fd);
            throw PackError("cannot read " + path);
        }
        if (n == 0) break;
        data.insert(data.end(), block, block + n);
    }
    sys_close(fd);
    return data;
}

// Goes through PackOutput, so the target only appears once everything is written. If a write
// throws, the destructor deletes the temporary file.
void write_file_atomically(const std::string& path, const Bytes& data) {
    PackOutput out(path);
    out.write(data);
    out.commit();
}

namespace {
// Size of PackOutput's write buffer: 1 MiB.
const size_t kOutputBuffer = 1 << 20;
}

// All output goes to "<path>.part" until commit renames it. Error messages still name the final
// path.
PackOutput::PackOutput(const std::string& path_) : path(path_), temp(path_ + ".part") {
    fd = sys_create(temp);
    if (fd == kNoFile) throw PackError("cannot write " + path);
    buffer.reserve(kOutputBuffer);
}

// An open handle here means commit never finished. The partial temporary is closed and deleted, so
// a failed pack leaves no output file behind.
PackOutput::~PackOutput() {
    if (fd != kNoFile) {
        sys_close(fd);
        sys_remove(temp);
    }
}

void PackOutput::fail() {
    throw PackError("cannot write " + path);
}

// `written` counts bytes handed to the file, not bytes still in the buffer. patch relies on that
// to tell the two apart.
void PackOutput::write_all(const uint8_t* data, size_t size) {
    if (!sys_write(fd, data, size)) fail();
    written += size;
}

void PackOutput::flush() {
    write_all(buffer.data(), buffer.size());
    buffer.clear();
}

// Flushes first whenever the new data would overfill the buffer, so bytes keep their order. Pieces
// of 1 MiB or more then bypass the buffer. Example: with 900 KiB buffered, a 200 KiB write flushes
// the 900 KiB and buffers the 200 KiB.
void PackOutput::write(const uint8_t* data, size_t size) {
    if (buffer.size() + size > kOutputBuffer) flush();
    if (size >= kOutputBuffer) write_all(data, size);
    else buffer.insert(buffer.end(), data, data + size);
}

// A target at or after `written` is still in the buffer and is overwritten there, at `at -
// written`. That range must already be buffered. Earlier targets are written in place in the file
// after a flush. Neither path changes `written`.
void PackOutput::patch(uint64_t at, const Bytes& data) {
    if (at >= written) {
        std::copy(data.begin(), data.end(), buffer.begin() + long(at - written));
        return;
    }
    flush();
    if (!sys_write_at(fd, data.data(), data.size(), at)) fail();
}

// Flushes first so the copied bytes land after everything already written. sys_copy_range copies
// what it can and advances `from`. Any remainder is read and written in blocks of up to 1 MiB.
// When the range copy does it all, the block is empty and the loop never runs.
void PackOutput::copy_from(SysFile in, uint64_t at, uint64_t size) {
    flush();
    uint64_t from = at;
    uint64_t copied = sys_copy_range(in, &from, fd, size);
    written += copied;
    Bytes block(size_t(std::min<uint64_t>(size - copied, 1 << 20)));
    while (copied < size) {
        long n = sys_read_at(in, block.data(), size_t(std::min<uint64_t>(size - copied, block.size())), from);
        // A read that returns nothing before `size` bytes are copied means the source range ran
        // past the archive's end.
        if (n <= 0) throw PackError("cannot read the archive");
        from += n;
        copied += uint64_t(n);
        write_all(block.data(), size_t(n));
    }
}

// A failed close may mean data never reached the disk, so the temporary is removed and the pack
// fails. `fd` is cleared before the rename so the destructor neither closes it twice nor deletes a
// file that was renamed.
void PackOutput::commit() {
    flush();
    if (!sys_close(fd)) {
        fd = kNoFile;
        sys_remove(temp);
        fail();
    }
    fd = kNoFile;
    if (!sys_rename(temp, path)) {
        sys_remove(temp);
        fail();
    }
}

// 'MZ', the PE offset at byte 60, and the "PE\0\0" signature 0x4550. The 248 bytes are the 4-byte
// signature, the 20-byte file header and a 224-byte PE32 optional header. The entry point sits 40
// bytes past the signature.
StubInfo inspect_stub(const Bytes& stub) {
    if (stub.size() < 64 || stub[0] != 'M' || stub[1] != 'Z') throw PackError("stub is not a Windows program");
    StubInfo info;
    info.pe_offset = get32(stub, 60);
    if (uint64_t(info.pe_offset) + 248 > stub.size() || get32(stub, info.pe_offset) != 0x4550)
        throw PackError("stub is not a Windows program");
    info.entry_point = get32(stub, info.pe_offset + 40);
    uint8_t marker[8];
    sfx_marker(marker);
    int64_t at = find_marker(stub.data(), stub.size(), marker);
    // The self-extractor header is found by its marker and must fit wholly inside the stub.
    if (at < 0 || size_t(at) + sizeof(SfxHeader) > stub.size()) throw PackError("stub has no self-extractor header");
    info.header_offset = size_t(at);
    SfxHeader header;
    parse_sfx_header(stub.data() + at, header);
    // A fresh stub has zero in both fields. A non-zero value means the header was already filled
    // in by an earlier pack.
    if (header.completion != 0 || header.archive_start != 0) throw PackError("stub has already been packed");
    std::string description = stub_description(stub, info.pe_offset);
    std::string mode = value_of(description, "mode");
    // The mode in the stub's description decides which configuration layout and options apply.
    // Anything other than the two known modes is refused.
    if (mode != "standard" && mode != "installation") throw PackError("stub does not describe its build");
    info.installation = mode == "installation";
    info.ansi = value_of(description, "charset") == "ansi";
    info.language = value_of(description, "lang");
    read_capabilities(description, info);
    return info;
}

// The two stub kinds take the same eight text slots in different orders. Slot 3 is always empty.
// The caption, slot 5 in both orders, is dropped unless its flag is set. When every slot is empty,
// the result is an empty block, meaning no configuration.
Bytes make_config_block(const StubInfo& stub, const PackOptions& o) {
    if (stub.installation && o.has_folder) throw PackError("--folder is for standard stubs; this is an installation stub");
    if (!stub.installation && o.has_dialog_text) throw PackError("--dialog-text is for installation stubs; this is a standard stub");
    bool caption = (o.flags & SFXF_HAS_CAPTION) != 0;
    std::vector<std::string> positions = stub.installation
        ? std::vector<std::string>{o.about, o.command, o.params, "", o.dialog_text, o.caption, o.start_message, o.info}
        : std::vector<std::string>{o.folder, o.command, o.params, "", o.start_message, o.caption, o.about, o.info};
    if (!caption) positions[5].clear();
    bool any = false;
    for (const std::string& p : positions) any = any || !p.empty();
    if (!any) return Bytes();

    // ANSI stubs convert the texts to their code page. Both the stub's own size check and a
    // per-text loss check must pass before any bytes are produced.
    if (stub.ansi) {
        SfxConfig config;
        config.default_folder = to_bx(o.folder);
        config.command = to_bx(o.command);
        config.params = to_bx(o.params);
        config.start_message = to_bx(o.start_message);
        config.caption = to_bx(positions[5]);
        config.about = to_bx(o.about);
        config.info = to_bx(o.info);
        const char* which = nullptr;
        if (!ansi_config_fits(config, &which))
            throw PackError(std::string("the ANSI stub cannot hold the ") + which + " text (too long, or characters outside its code page)");
        // Characters outside the code page would be shown as '?': refuse rather than mangle.
        for (const std::string* text : std::initializer_list<const std::string*>{&o.folder, &o.command, &o.params, &o.start_message, &positions[5], &o.about, &o.info}) {
            CBxString wide = to_bx(*text);
            bool lost = false;
            bxw_wide_to_multibyte(BX_CP_ACP, BX_WC_NO_BEST_FIT_CHARS, wide.text(), wide.length(), nullptr, 0, &lost);
            if (lost) throw PackError("the ANSI stub cannot show \"" + *text + "\": characters outside its code page");
        }
    }

    // Each slot becomes UTF-16LE followed by a two-byte terminator. The size limit applies to this
    // inflated form, and a second limit applies after compression.
    Bytes raw;
    for (const std::string& p : positions) {
        for (char16_t c : utf16(p)) {
            raw.push_back(uint8_t(c));
            raw.push_back(uint8_t(c >> 8));
        }
        raw.push_back(0);
        raw.push_back(0);
    }
    if (raw.size() > kConfigMaxInflated)
        throw PackError("configuration too large: " + std::to_string(raw.size()) + " bytes of text, at most " +
                        std::to_string(kConfigMaxInflated));
    // Raw Deflate (negative window bits, no zlib header) at level 9. deflateBound sizes the output
    // so that one Z_FINISH call always completes the stream.
    z_stream z = {};
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw PackError("zlib failed");
    Bytes out(deflateBound(&z, uLong(raw.size())));
    z.next_in = raw.data();
    z.avail_in = uInt(raw.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    int rc = deflate(&z, Z_FINISH);
    // The output is trimmed to the bytes produced before the stream is freed. Any result other
    // than Z_STREAM_END is an error.
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw PackError("zlib failed");
    if (out.size() > kConfigMaxCompressed)
        throw PackError("configuration too large: " + std::to_string(out.size()) + " bytes compressed, at most " +
                        std::to_string(kConfigMaxCompressed));
    return out;
}

namespace {

// The Zip that --zip names, read in pieces where they are needed.
struct ZipInput {
    // Only a regular file is accepted, because its size bounds every later read.
    explicit ZipInput(const std::string& path) {
        fd = sys_open_read(path);
        SysFileInfo st;
        if (fd == kNoFile || !sys_file_info(fd, st) || !st.file) {
            if (fd != kNoFile) sys_close(fd);
            throw PackError("cannot read " + path);
        }
        size = st.size;
    }
    ~ZipInput() { sys_close(fd); }
    ZipInput(const ZipInput&) = delete;
    ZipInput& operator=(const ZipInput&) = delete;
    // The bounds test avoids overflow. Each read must return exactly `n` bytes or it throws, so
    // callers never see a short buffer.
    Bytes read(uint64_t at, uint64_t n) const {
        if (at > size || n > size - at) throw PackError("unexpected end of data");
        Bytes b(static_cast<size_t>(n));
        if (sys_read_at(fd, b.data(), b.size(), at) != long(b.size())) throw PackError("cannot read the archive");
        return b;
    }
    uint32_t get32at(uint64_t at) const { return get32(read(at, 4), 0); }
    SysFile fd = kNoFile;
    uint64_t size = 0;
};

// Headers and data go across as they stand, in as few long copies as the layout allows;
// headers that change are patched in afterwards.
struct ZipCopy {
    // `start` and `length` describe a pending run of input bytes not yet copied. `patches` pairs
    // output offsets with header bytes to overwrite once all copying is done.
    ZipCopy(const ZipInput& zip_, PackOutput& out_) : zip(zip_), out(out_) {}
    const ZipInput& zip;
    PackOutput& out;
    uint64_t start = 0, length = 0;
    std::vector<std::pair<uint64_t, Bytes>> patches;
    // Where the next added byte will land in the output: the output's position plus the pending
    // run.
    uint64_t position() const { return out.position() + length; }
    // A run grows only while the new range follows it directly. A gap, or a run already 64 MiB
    // long, sends the pending bytes out first.
    void add(uint64_t at, uint64_t n) {
        // Long runs go out now and then, so that the progress line keeps moving.
        if (length && (start + length != at || length >= (64u << 20))) flush();
        if (!length) start = at;
        length += n;
    }
    void flush() {
        if (length) out.copy_from(zip.fd, start, length);
        length = 0;
    }
};

}  // namespace

namespace {

// Local header flags the stubs act on: encryption, method options, descriptor, strong
// encryption, UTF-8 names, a masked local header.
constexpr uint16_t kFlagsThatMatter = 0x0001 | 0x0002 | 0x0004 | 0x0008 | 0x0040 | 0x0800 | 0x2000;

// The stubs read local headers, other tools the central directory: an archive goes into a
// self-extractor only where both say the same, and where no two entries share data.
void check_layout(const ZipDirectory& dir, const std::vector<ZipLocal>& locals, uint64_t size) {
    // Every entry's data must lie within the file. Entries are then sorted by local header offset
    // for the overlap test.
    std::vector<std::pair<uint64_t, size_t>> starts;
    for (size_t i = 0; i < dir.entries.size(); ++i) {
        const ZipEntry& c = dir.entries[i];
        if (locals[i].data > size || c.csize > size - locals[i].data)
            throw PackError(c.name + ": entry data runs past the end of the archive");
        starts.emplace_back(c.local, i);
    }
    // Shared or overlapping data would be written once for the stub and more often for others.
    std::sort(starts.begin(), starts.end());
    // After sorting, each local header must start at or after the end of the previous entry's
    // data. Equal or interleaved offsets throw.
    for (size_t k = 1; k < starts.size(); ++k) {
        const size_t before = starts[k - 1].second, after = starts[k].second;
        if (starts[k].first < locals[before].data + dir.entries[before].csize)
            throw PackError(dir.entries[after].name + ": its data overlaps that of " + dir.entries[before].name);
    }
    for (size_t i = 0; i < dir.entries.size(); ++i) {
        const ZipEntry& c = dir.entries[i];
        const ZipLocal& l = locals[i];
        auto disagree = [&](const char* what) {
            throw PackError(c.name + ": its local header and the central directory give different " + what);
        };
        // In a central record, the name starts at byte 46 and the extra field follows it. The
        // extra field's length is at byte 30.
        const uint8_t* extra = dir.bytes.data() + c.record + 46 + c.name.size();
        const size_t extra_size = get16(dir.bytes, c.record + 30);
        if (l.name != c.name || zip_entry_path(l.name, l.extra.data(), l.extra.size()) !=
                                    zip_entry_path(c.name, extra, extra_size))
            disagree("names");
        if (l.method != c.method) disagree("methods");
        if ((l.flags ^ c.flags) & kFlagsThatMatter) disagree("flags");
        // A streamed entry's local header may leave them 0.
        const bool streamed = (l.flags & 8) != 0;
        // Sizes and CRC agree when equal, or when the entry is streamed and its local header
        // leaves the field as 0.
        auto agrees = [&](uint64_t local, uint64_t central) { return local == central || (streamed && local == 0); };
        if (!agrees(l.csize, c.csize) || !agrees(l.usize, c.usize)) disagree("sizes");
        if (!agrees(l.crc, c.crc)) disagree("CRCs");
    }
}

// A folder given only by its MS-DOS attribute gets the trailing slash that the stubs go by;
// a Unicode-path record of the old name is given the new one.
Bytes with_folder_slash(const Bytes& h, bool central, const std::string& name) {
    // Local headers are 30 fixed bytes with the name length at 26, and central records are 46
    // bytes with it at 28. The extra field's length follows directly.
    const size_t fixed = central ? 46 : 30, name_field = central ? 28 : 26;
    const size_t extra_at = fixed + name.size(), extra_end = extra_at + get16(h, name_field + 2);
    const std::string renamed = name + "/";
    Bytes extra(h.begin() + long(extra_at), h.begin() + long(extra_end));
    for (size_t k = 0; k + 4 <= extra.size();) {
        size_t len = get16(extra, k + 2);
        if (k + 4 + len > extra.size()) break;
        // An Info-ZIP Unicode path record (0x7075, version 1) covers a name through that name's
        // CRC. Its CRC is rewritten for the renamed entry and a '/' is appended to its UTF-8 name.
        // A record whose length runs past the field ends the scan.
        if (get16(extra, k) == 0x7075 && len > 5 && extra[k + 4] == 1 && get32(extra, k + 5) == zip_name_crc(name)) {
            put32(extra, k + 5, zip_name_crc(renamed));
            extra.insert(extra.begin() + long(k + 4 + len), '/');
            put16(extra, k + 2, uint16_t(++len));
        }
        k += 4 + len;
    }
    if (extra.size() > 0xFFFF) throw PackError(name + ": extra field too long to add a slash to its name");
    // Rebuilt as the fixed part with new lengths, the new name, the new extra field, and whatever
    // followed the old extra field (a central record's comment).
    Bytes out(h.begin(), h.begin() + long(fixed));
    put16(out, name_field, uint16_t(renamed.size()));
    put16(out, name_field + 2, uint16_t(extra.size()));
    out.insert(out.end(), renamed.begin(), renamed.end());
    out.insert(out.end(), extra.begin(), extra.end());
    out.insert(out.end(), h.begin() + long(extra_end), h.end());
    return out;
}

}  // namespace

// The directory and every local header are read before anything is written. Directory errors
// become PackError, and check_layout must pass before copying starts.
ArchiveEnd relocate_zip(const std::string& zip_path, PackOutput& out, Progress& progress) {
    ZipInput zip(zip_path);
    const ZipReadAt read = [&zip](uint64_t at, void* buffer, size_t n) {
        return sys_read_at(zip.fd, static_cast<uint8_t*>(buffer), n, at) == long(n);
    };
    ZipDirectory dir;
    std::vector<ZipLocal> locals;
    try {
        dir = read_zip_directory(read, zip.size);
        for (const ZipEntry& e : dir.entries) locals.push_back(read_zip_local(read, zip.size, e));
    } catch (const ZipDirError& e) {
        throw PackError(e.what());
    }
    check_layout(dir, locals, zip.size);

    progress.start(dir.entries.size(), zip.size);
    Bytes directory;
    ArchiveEnd result;
    ZipCopy copy(zip, out);
    for (size_t i = 0; i < dir.entries.size(); ++i) {
        const ZipEntry& c = dir.entries[i];
        const ZipLocal& l = locals[i];
        Bytes central(dir.bytes.begin() + long(c.record), dir.bytes.begin() + long(c.record + c.record_size));
        const uint16_t flags = c.flags;
        const uint64_t csize = c.csize, usize = c.usize;
        // The local header's full length, including name and extra field, up to where its data
        // begins.
        const uint64_t local_size = l.data - c.local;
        Bytes header = zip.read(c.local, local_size);
        Bytes original = header;
        // The stub reads local headers only: give them the sizes and CRC. The descriptor
        // stays only where the traditional cipher's check byte depends on the flag.
        bool descriptor = (flags & 8) && (flags & 1);
        if (flags & 8) {
            if (csize >= 0xFFFFFFFF || usize >= 0xFFFFFFFF) throw PackError("streamed entry too large for a self-extractor");
            put32(header, 14, c.crc);
            put32(header, 18, uint32_t(csize));
            put32(header, 22, uint32_t(usize));
            if (!descriptor) {
                put16(header, 6, uint16_t(get16(header, 6) & ~8));
                put16(central, 8, uint16_t(flags & ~8));
            }
        }
        // The offset this entry's local header will have in the output. It goes in a Zip64 field
        // when the record has one. Otherwise it must fit in 32 bits.
        const uint64_t new_offset = copy.position();
        if (c.offset64) {
            put64(central, c.offset_field, new_offset);
        } else if (new_offset >= 0xFFFFFFFF) {
            throw PackError("archive too large for a self-extractor");
        } else {
            put32(central, c.offset_field, uint32_t(new_offset));
        }
        if (c.folder() && c.name.back() != '/' && c.name.back() != '\\') {
            if (usize != 0) throw PackError(c.name + ": a folder by its MS-DOS attribute that holds data");
            header = with_folder_slash(header, false, c.name);
            central = with_folder_slash(central, true, c.name);
        }
        result.entries.push_back(central_entry(central, 0));
        result.total += usize;
        if (new_offset + header.size() + csize >= 0x80000000u) throw PackError("self-extractor would exceed 2 GiB");
        // A header that changed length is written directly, breaking the run. A same-length header
        // is copied with its run and, if changed, patched afterwards. That keeps copies long.
        if (header.size() != original.size()) {
            copy.flush();
            out.write(header);
        } else {
            copy.add(c.local, local_size);
            if (header != original) copy.patches.emplace_back(new_offset, header);
        }
        // The data goes across unchanged. When the descriptor is kept, it is rewritten with its
        // signature. Any old descriptor that is dropped is skipped, since the next add starts a
        // new run.
        copy.add(l.data, csize);
        if (descriptor) {
            Bytes d;
            append32(d, 0x08074B50);
            append32(d, c.crc);
            append32(d, uint32_t(csize));
            append32(d, uint32_t(usize));
            copy.flush();
            out.write(d);
        }
        directory.insert(directory.end(), central.begin(), central.end());
        progress.advance(1, local_size + csize + c.record_size);
    }

    // All pending runs go out before the patches. Patches that fall on still-buffered bytes change
    // them in memory.
    copy.flush();
    for (const auto& p : copy.patches) out.patch(p.first, p.second);
    const uint64_t new_cd = out.position();
    out.write(directory);
    // Whatever stood between the directory and the end records (a signature record) moves along.
    if (dir.records_end < dir.bytes.size()) out.write(dir.bytes.data() + dir.records_end, dir.bytes.size() - dir.records_end);
    const uint64_t cd_size = out.position() - new_cd, entries = dir.entries.size();
    Bytes classic = zip.read(dir.end_record, 22);
    // The old Zip64 record and its locator are read as one range and rewritten. The record gets
    // disk 0, the new counts, size and offset. The locator's last 16 bytes get disk 0, the
    // record's new offset, and a total of one disk.
    if (dir.zip64_record != UINT64_MAX) {
        uint64_t new_record = out.position();
        Bytes record = zip.read(dir.zip64_record, dir.end_record - dir.zip64_record);
        put32(record, 16, 0);
        put32(record, 20, 0);
        put64(record, 24, entries);
        put64(record, 32, entries);
        put64(record, 40, cd_size);
        put64(record, 48, new_cd);
        // The locator follows the record.
        put32(record, record.size() - 16, 0);
        put64(record, record.size() - 12, new_record);
        put32(record, record.size() - 4, 1);
        out.write(record);
    }
    // The end record written anew: a damaged one beside a sound Zip64 record, or one with bytes
    // after it, must not reach the stub. Fields that deferred to the Zip64 record still do.
    const bool zip64 = dir.zip64_record != UINT64_MAX;
    // Keeps the 0xFFFF or 0xFFFFFFFF marker where a Zip64 record exists and the old field deferred
    // to it. Values that do not fit also saturate. Example: 70,000 entries give 0xFFFF.
    auto field = [&](uint64_t value, uint32_t given, uint32_t full) {
        return (zip64 && given == full) || value >= full ? full : uint32_t(value);
    };
    Bytes end;
    append32(end, 0x06054B50);
    append32(end, 0);
    append16(end, field(entries, get16(classic, 8), 0xFFFF));
    append16(end, field(entries, get16(classic, 10), 0xFFFF));
    append32(end, field(cd_size, get32(classic, 12), 0xFFFFFFFF));
    append32(end, field(new_cd, get32(classic, 16), 0xFFFFFFFF));
    // Without a Zip64 record, a saturated field cannot be read back, so the archive is refused.
    if (!zip64 && (get16(end, 8) == 0xFFFF || get32(end, 12) == 0xFFFFFFFF || get32(end, 16) == 0xFFFFFFFF))
        throw PackError("archive too large for a self-extractor");
    // The archive comment is kept, and `end_record` records where the new end record lands.
    append16(end, uint32_t(dir.comment.size()));
    end.insert(end.end(), dir.comment.begin(), dir.comment.end());
    result.end_record = out.position();
    out.write(end);
    progress.finish();
    return result;
}

namespace {

// Stub + configuration block with the header filled in and the CRC over both.
Bytes make_head(const Bytes& stub, const StubInfo& info, const Bytes& config, uint64_t end_record, uint64_t total,
                const PackOptions& options) {
    // The archive follows the stub and configuration. Header offsets: +8 CRC (zeroed so it is not
    // in its own sum), +12 archive start, +16 configuration offset or 0, +20 end record, +24
    // clamped total, +28 flags.
    uint64_t archive_start = stub.size() + config.size();
    Bytes out = stub;
    size_t h = info.header_offset;
    put32(out, h + 8, 0);
    put32(out, h + 12, uint32_t(archive_start));
    put32(out, h + 16, config.empty() ? 0 : uint32_t(stub.size()));
    put32(out, h + 20, uint32_t(end_record));
    put32(out, h + 24, total > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(total));
    put32(out, h + 28, options.flags);
    if (options.wait_program.size() > 9) throw PackError("--wait-program takes at most 9 characters");
    // Ten bytes at +32 hold the wait program name, NUL padded. That allows nine characters plus a
    // terminator, all below 0x80.
    for (size_t i = 0; i < 10; ++i) {
        char c = i < options.wait_program.size() ? options.wait_program[i] : 0;
        if (uint8_t(c) >= 0x80) throw PackError("--wait-program takes plain ASCII names");
        out[h + 32 + i] = uint8_t(c);
    }
    put16(out, h + 42, 1);
    put32(out, h + 54, info.entry_point);
    out.insert(out.end(), config.begin(), config.end());
    if (options.crc) {
        // The CRC covers stub and configuration from offset 0. With the sections flag, it starts
        // after the 248 bytes of PE headers.
        size_t start = (options.flags & SFXF_CRC_FROM_SECTIONS) ? size_t(info.pe_offset) + 248 : 0;
        uint32_t crc = crc32_of(out.data() + start, out.size() - start);
        put32(out, h + 8, crc);
    }
    return out;
}

}  // namespace

// Options are checked against the stub, then the head is built once to validate them. It is
// written as a placeholder and the archive follows. After the entries are checked, the head is
// rebuilt and patched over offset 0, which is the same length because the configuration is
// unchanged.
void pack_to_file(const Bytes& stub, const PackOptions& given, const std::string& out_path,
                  const std::function<ArchiveEnd(PackOutput&)>& write_archive) {
    StubInfo info = inspect_stub(stub);
    check_options(info, given);
    Bytes config = make_config_block(info, given);
    // The head goes first with its header empty; building it checks the options before any work.
    Bytes head = make_head(stub, info, config, 0, 0, given);
    PackOutput out(out_path);
    out.write(head);
    ArchiveEnd end = write_archive(out);
    if (out.position() >= 0x80000000u) throw PackError("self-extractor would exceed 2 GiB");
    // A refusal here leaves no output: the unfinished file is removed with `out`.
    PackOptions options = checked_for_entries(info, given, end.entries);
    out.patch(0, make_head(stub, info, config, end.end_record, end.total, options));
    out.commit();
}

// Collects stem.z01, stem.z02 and so on until one is missing, then the named file last. A capital
// 'Z' after the dot selects .Z01 names. Example: set.ZIP with set.Z01 and set.Z02 gives [set.Z01,
// set.Z02, set.ZIP]. A path with no extension stands alone.
std::vector<std::string> split_parts(const std::string& zip_path) {
    std::vector<std::string> parts;
    size_t dot = zip_path.rfind('.');
    if (dot == std::string::npos || dot < sys_name_start(zip_path)) return {zip_path};
    std::string stem = zip_path.substr(0, dot);
    bool upper = zip_path.size() > dot + 1 && zip_path[dot + 1] == 'Z';
    for (unsigned n = 1; n < 100000; ++n) {
        char ext[16];
        std::snprintf(ext, sizeof ext, upper ? ".Z%02u" : ".z%02u", n);
        SysFileInfo info;
        if (!sys_path_info(stem + ext, info)) break;
        parts.push_back(stem + ext);
    }
    parts.push_back(zip_path);
    return parts;
}

std::vector<PackedDisk> pack_spanned(const Bytes& stub, const std::vector<Bytes>& parts, const std::string& stem,
                                     const PackOptions& given) {
    if (parts.empty()) throw PackError("no parts to pack");
    const Bytes& last = parts.back();
    if (last.size() < 22) throw PackError("not a Zip archive");
    size_t eocd = std::string::npos;
    // Searches backward from the last 22 bytes, within the 22 + 65,535 bytes a comment allows. It
    // accepts only an end record whose comment length reaches exactly to the end of the part.
    for (size_t at = last.size() - 22 + 1; at-- > 0 && last.size() - at <= 22 + 65535;) {
        if (get32(last, at) == 0x06054B50 && at + 22 + get16(last, at + 20) == last.size()) {
            eocd = at;
            break;
        }
    }
    if (eocd == std::string::npos) throw PackError("the last part holds no end of central directory");
    uint16_t disk = get16(last, eocd + 4), cd_disk = get16(last, eocd + 6);
    uint16_t entries = get16(last, eocd + 10);
    uint32_t cd_size = get32(last, eocd + 12), cd_offset = get32(last, eocd + 16);
    if (disk == 0xFFFF || entries == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF)
        throw PackError("Zip64 spanned sets are not supported");
    // The end record's disk number is zero-based, so it must be one less than the part count.
    if (size_t(disk) + 1 != parts.size())
        throw PackError("the set has " + std::to_string(parts.size()) + " part(s) but its end record counts " +
                        std::to_string(disk + 1));
    if (cd_disk > disk || cd_offset > parts[cd_disk].size()) throw PackError("damaged central directory");

    // The directory may begin on an earlier part than the end record.
    Bytes directory(parts[cd_disk].begin() + long(cd_offset), parts[cd_disk].end());
    for (size_t d = size_t(cd_disk) + 1; d < parts.size() && directory.size() < cd_size; ++d)
        directory.insert(directory.end(), parts[d].begin(), parts[d].end());
    if (directory.size() < cd_size) throw PackError("damaged central directory");

    uint64_t total = 0;
    size_t at = 0;
    std::vector<EntryRecord> records;
    for (unsigned i = 0; i < entries; ++i) {
        // Every central record must start with its signature, and its 46 fixed bytes must lie
        // within cd_size.
        if (at + 46 > cd_size || get32(directory, at) != 0x02014B50) throw PackError("damaged central directory");
        records.push_back(central_entry(directory, at));
        uint16_t name_length = get16(directory, at + 28);
        std::string name(directory.begin() + long(at + 46),
                         directory.begin() + long(std::min<size_t>(at + 46 + name_length, directory.size())));
        uint32_t usize = get32(directory, at + 24);
        uint16_t start_disk = get16(directory, at + 34);
        uint32_t offset = get32(directory, at + 42);
        if (usize == 0xFFFFFFFF || offset == 0xFFFFFFFF || start_disk == 0xFFFF)
            throw PackError("Zip64 spanned sets are not supported");
        total += usize;
        // The stub reads each local header in one piece from one disk, and takes sizes only from it.
        if (start_disk >= parts.size()) throw PackError("damaged central directory");
        const Bytes& part = parts[start_disk];
        // The local header, with its name and extra field, must lie wholly on its start disk,
        // because the stub reads it in one piece.
        if (uint64_t(offset) + 30 > part.size() || get32(part, offset) != 0x04034B50 ||
            uint64_t(offset) + 30 + get16(part, offset + 26) + get16(part, offset + 28) > part.size())
            throw PackError("the local header of " + name + " is damaged or split between parts");
        // Bit 3 with a zero compressed size at +18 leaves the stub no size, except for a folder
        // name ending in '/'.
        if ((get16(part, offset + 6) & 8) && get32(part, offset + 18) == 0 && !name.empty() && name.back() != '/')
            throw PackError(name + " keeps its sizes in a data descriptor only; a self-extractor cannot read it");
        // Next record: 46 fixed bytes plus name, extra field and comment lengths.
        at += 46 + size_t(name_length) + get16(directory, at + 30) + get16(directory, at + 32);
    }

    StubInfo info = inspect_stub(stub);
    check_options(info, given);
    PackOptions options = checked_for_entries(info, given, records);
    Bytes config = make_config_block(info, options);
    // Only the first part joins the stub in one file, so only that part counts toward the limit.
    if (stub.size() + config.size() + parts[0].size() >= 0x80000000u) throw PackError("self-extractor would exceed 2 GiB");
    std::vector<PackedDisk> disks(parts.size());
    Bytes head = make_head(stub, info, config, 0, total, options);
    // With EXE volumes, the first disk's .EXE is head plus part 0, and every later part is also
    // named .EXE. Otherwise the first disk holds the head as .EXE beside its part as .ZIP. Labels
    // run PKBACK# 001 and up.
    bool exe_volumes = (options.flags & SFXF_SPANNED_EXE) != 0;
    for (size_t d = 0; d < parts.size(); ++d) {
        char label[32];
        std::snprintf(label, sizeof label, "PKBACK# %03u", unsigned(d + 1));
        disks[d].label = label;
        if (d == 0) {
            Bytes exe = head;
            if (exe_volumes) exe.insert(exe.end(), parts[0].begin(), parts[0].end());
            disks[d].files.emplace_back(stem + ".EXE", std::move(exe));
            if (exe_volumes) continue;
        }
        disks[d].files.emplace_back(stem + (exe_volumes ? ".EXE" : ".ZIP"), parts[d]);
    }
    return disks;
}

// Returns 0 for an unknown name, which is no flag.
uint32_t flag_by_name(const std::string& name) {
    static const struct { const char* name; uint32_t value; } table[] = {
        {"overwrite", SFXF_OVERWRITE}, {"wait-program", SFXF_WAIT_PROGRAM}, {"has-caption", SFXF_HAS_CAPTION},
        {"wait-done", SFXF_WAIT_DONE}, {"password-first", SFXF_PASSWORD_FIRST}, {"auto", SFXF_AUTO},
        {"crc-from-sections", SFXF_CRC_FROM_SECTIONS}, {"spanned", SFXF_SPANNED}, {"info-button", SFXF_INFO_BUTTON},
        {"spanned-exe", SFXF_SPANNED_EXE}, {"run-shell", SFXF_RUN_SHELL}, {"run-verb", SFXF_RUN_VERB},
        {"caption-title", SFXF_CAPTION_TITLE}, {"start-ask", SFXF_START_ASK}, {"start-okcancel", SFXF_START_OKCANCEL},
        {"pass-argv0", SFXF_PASS_ARGV0}, {"hidden", SFXF_HIDDEN},
    };
    for (const auto& f : table)
        if (name == f.name) return f.value;
    return 0;
}
