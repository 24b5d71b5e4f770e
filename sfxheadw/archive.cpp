// The stub's own file as the archive: the header record, the stub CRC, the configuration
// block and the start of the Zip, all checked before a single entry is read.
#include "sfxheadw/archive.h"
#include "sfxheadw/command.h"
#include <cstdlib>
#include <cstring>
#include <memory>
#include "bxutil/bxutil.h"
#include "common/bxerror.h"
#include "common/fileid.h"
#include "inflate/inflate.h"
#include "sfxheadw/bxui.h"
#include "sfxheadw/decio.h"
#include "common/lebytes.h"
#include "resources/bxstring_ids.h"

namespace {

// Lets unique_ptr hand the stub image buffer back with free, matching the malloc in
// verify_stub_crc.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// Reads exactly n bytes at offset, false on a failed seek or a short read.
bool read_at(bx_handle h, uint32_t offset, void* buffer, uint32_t n) {
    // Origin 0 seeks from the file's start. Because n is at most kMaxAllocation, int32_t(n) stays
    // positive, so a short or failed read never compares equal.
    if (seek_handle(h, offset, 0) < 0) return false;
    return read_handle(h, buffer, n) == int32_t(n);
}

}  // namespace

// Must run before prepare_archive compares anything with sig_end or sig_digsig. Each signature is
// 0x50 followed by its three stored bytes, so sig_local ends up as 50 4B 03 04.
void build_signatures() {
    ExtractState& s = g_state;
    // 0x50 plus three stored bytes: no whole Zip signature stands in the image.
    static const uint8_t tails[6][3] = {
        {0x4B, 0x03, 0x04}, {0x4B, 0x01, 0x02}, {0x4B, 0x05, 0x06},
        {0x4B, 0x05, 0x05}, {0x4B, 0x30, 0x30}, {0x4B, 0x07, 0x08}};
    uint8_t* sigs[6] = {s.sig_local, s.sig_central, s.sig_end, s.sig_digsig, s.sig_span, s.sig_descriptor};
    for (int i = 0; i < 6; ++i) {
        sigs[i][0] = 0x50;
        std::memcpy(sigs[i] + 1, tails[i], 3);
    }
}

// A linear scan for the first match. The cheap first-byte test spares most memcmp calls. The bound
// i + 8 <= n keeps every compare inside data, so n = 8 tests only i = 0.
int64_t find_marker(const uint8_t* data, size_t n, const uint8_t marker[8]) {
    if (n < kSfxMarkerSize) return -1;
    for (size_t i = 0; i + kSfxMarkerSize <= n; ++i) {
        if (data[i] == marker[0] && std::memcmp(data + i, marker, kSfxMarkerSize) == 0) return int64_t(i);
    }
    return -1;
}

// The whole 58-byte header must lie before the archive. For example, at = 1000 with archive_start
// = 1050 fails, since 1058 > 1050. A zero completion field also rejects.
bool sfx_header_is_own(const uint8_t* head, size_t n, int64_t at, const SfxHeader& h) {
    if (h.completion == 0 || at < 0 || uint64_t(at) + sizeof(SfxHeader) > h.archive_start) return false;
    // A stub is a Windows program whose entry point the packer wrote into the header;
    // a Zip that stores a self-extractor carries its marker, but not at the start of a program.
    if (n < 64 || head[0] != 'M' || head[1] != 'Z') return false;
    // Offset 60 of the DOS header holds the PE header's offset. It is widened to 64 bits so that
    // pe + 248 cannot wrap.
    uint64_t pe = le32(head + 60);
    // Checking pe + 248 <= n keeps both reads, the signature word and the entry-point field 40
    // bytes in, inside the n bytes given.
    return pe + 248 <= n && le32(head + pe) == 0x4550 && le32(head + pe + 40) == h.entry_point;
}

// The offsets follow the packed SfxHeader layout field by field, so d needs 58 readable bytes.
void parse_sfx_header(const uint8_t* d, SfxHeader& h) {
    std::memcpy(h.marker, d, 8);
    h.stub_crc = le32(d + 8);
    h.archive_start = le32(d + 12);
    h.config_offset = le32(d + 16);
    h.end_record_offset = le32(d + 20);
    h.total_size = le32(d + 24);
    h.flags = le32(d + 28);
    std::memcpy(h.wait_program, d + 32, 10);
    h.completion = le16(d + 42);
    h.reserved_eight = le32(d + 44);
    std::memcpy(h.reserved_zero, d + 48, 6);
    h.entry_point = le32(d + 54);
}

// The caller passes archive_start as n, so the CRC covers the stub and everything before the Zip.
void verify_stub_crc(uint32_t n, uint32_t expected, const uint8_t marker[8]) {
    ExtractState& s = g_state;
    if (n == 0 || n > kMaxAllocation) fail_header_corrupt();
    std::unique_ptr<uint8_t, FreeDeleter> buffer(static_cast<uint8_t*>(std::malloc(n)));
    if (!buffer) fail_header_corrupt();
    uint8_t* b = buffer.get();
    if (!read_at(s.archive, 0, b, n)) fail_header_corrupt();

    int64_t at = find_marker(b, n, marker);
    // The four bytes after the marker are the stub_crc field. Checking at + 12 <= n keeps their
    // clearing inside the buffer.
    if (at < 0 || uint64_t(at) + 12 > n) fail_header_corrupt();
    // Clearing the stored CRC keeps the expected value out of its own computation.
    std::memset(b + at + 8, 0, 4);

    uint64_t start = 0;
    if (s.header->flags & SFXF_CRC_FROM_SECTIONS) {
        // A damaged PE offset must not lead the CRC outside the buffer.
        if (n < 64) fail_header_corrupt();
        // With the flag set, the CRC starts 248 bytes past the PE offset. A start equal to n gives
        // the CRC of no bytes.
        start = uint64_t(le32(b + 60)) + 248;
        if (start > n) fail_header_corrupt();
    }
    // Starting from all ones and inverting the result gives the usual finished CRC-32.
    uint32_t crc = ~crc32_update(0xFFFFFFFFu, b + start, size_t(n - start)) ;
    if (crc != expected) fail_header_corrupt();
}

// The block is read as 16-bit little-endian units, and an odd trailing byte is ignored. next()
// takes units up to a zero unit or the end. For example, "A",0,"B",0 yields "A" then "B". Once pos
// reaches units, every later string is empty.
void split_config(const uint8_t* block, size_t size, uint32_t flags, BxMode mode, SfxConfig& out) {
    size_t units = size / 2;
    size_t pos = 0;
    auto next = [&]() {
        size_t begin = pos;
        while (pos < units && (block[2 * pos] | block[2 * pos + 1]) != 0) ++pos;
        CBxString text;
        for (size_t i = begin; i < pos; ++i) text.append_char(char16_t(le16(block + 2 * i)));
        if (pos < units) ++pos;  // the terminator
        return text;
    };
    CBxString p[8];
    for (int i = 0; i < 8; ++i) {
        if (i == 5 && !(flags & SFXF_HAS_CAPTION)) {
            // Without the caption flag the position is one zero unit, stepped over as it is.
            if (pos < units) ++pos;
            p[i] = CBxString();
            continue;
        }
        p[i] = next();
    }
    out.command = p[1];
    out.params = p[2];
    out.skipped = p[3];
    out.caption = p[5];
    out.info = p[7];
    // The same eight block positions mean different strings in each mode. For example, position 0
    // is about in installation mode but default_folder in standard mode.
    if (mode == BxMode::installation) {
        out.about = p[0];
        out.dialog_text = p[4];
        out.start_message = p[6];
        out.default_folder = CBxString();
    } else {
        out.default_folder = p[0];
        out.start_message = p[4];
        out.about = p[6];
        out.dialog_text = CBxString();
    }
}

bool ansi_config_fits(const SfxConfig& c, const char** which) {
    struct Slot { const CBxString* text; int capacity; const char* name; };
    const Slot slots[] = {
        {&c.default_folder, 261, "folder"},
        {&c.command, 257, "command"},
        {&c.params, 257, "params"},
        {&c.skipped, 100, "skipped"},
        {&c.start_message, 514, "start-message"},
        {&c.caption, 65, "caption"},
        {&c.about, 516, "about"},
        {&c.info, 512, "info"},
    };
    for (const Slot& slot : slots) {
        bool used_default = false;
        // A null buffer with size 0 asks only for the converted byte count, without the
        // terminator.
        int bytes = bxw_wide_to_multibyte(BX_CP_ACP, BX_WC_NO_BEST_FIT_CHARS, slot.text->text(), slot.text->length(),
                                          nullptr, 0, &used_default);
        // A non-empty string that cannot be converted gets a huge count, so it always fails its
        // slot.
        if (slot.text->length() > 0 && bytes <= 0) bytes = 1 << 30;
        // The capacity counts the terminator. For example, a 64-byte caption fits in 65, but a
        // 65-byte one does not. which names only the first slot, in table order, that fails.
        if (bytes + 1 > slot.capacity) {
            if (which) *which = slot.name;
            return false;
        }
    }
    return true;
}

void read_config_block() {
    ExtractState& s = g_state;
    const SfxHeader& h = *s.header;
    if (h.config_offset != 0) {
        // A block that ends before it starts, or is larger than its buffer, is damage.
        if (h.config_offset >= h.archive_start) fail_header_corrupt();
        // The configuration block runs from config_offset up to the archive's start.
        uint32_t length = h.archive_start - h.config_offset;
        if (length > kConfigMaxCompressed) fail_header_corrupt();
        if (s.spanned) prompt_for_disk(1, true);

        uint8_t compressed[kConfigMaxCompressed];
        if (!read_at(s.archive, h.config_offset, compressed, length)) fail_header_corrupt();
        alignas(2) uint8_t inflated[kConfigMaxInflated];
        // Zero fill means every byte past the inflated data reads as a terminator in split_config.
        std::memset(inflated, 0, sizeof inflated);

        // More than the block holds means a damaged block.
        BxMemorySink sink = {inflated, sizeof inflated, 0, fail_header_corrupt};
        // The destructor returns input and output to their defaults however the block is left,
        // including while unwinding.
        struct SinkReset {
            ~SinkReset() {
                input_start(0);
                output_start();
            }
        } reset;
        input_from_memory(compressed, length);
        output_start(memory_sink, &sink);
        inflate_entry(0);
        output_finish();
        split_config(inflated, sizeof inflated, h.flags, s.mode, s.config);
    }
    // This also checks the configuration when the header has no block, so strings set before the
    // call are still measured.
    if (s.ansi_build && !ansi_config_fits(s.config)) internal_error("sfxhead", FATAL_ANSI_CONFIG);
    if (h.flags & SFXF_PASS_ARGV0) {
        char16_t path[512];
        uint32_t n = bxw_get_module_file_name(path, 512);
        // A count of 512 may be a truncated path, so the argument is only added when the name fit.
        if (n > 0 && n < 512) {
            // One argument however the download was named: "App Setup.exe", "App -s.exe".
            s.config.params.append(u" -argv0");
            command_append_argument(&s.config.params, CBxString(path, int32_t(n)));
        }
    }
}

// Uses the same offsets as sfx_header_is_own, 60 in the DOS header and 40 in the 248-byte NT
// block, but on the running module's file. The handle is closed on both outcomes.
bool verify_entry_point() {
    ExtractState& s = g_state;
    bx_handle h = open_read_handle(s.module_path, 0x8000, 0x40);
    if (h == BX_INVALID_HANDLE) return false;
    uint8_t dos[64];
    uint8_t nt[248];
    bool ok = read_handle(h, dos, 64) == 64 && seek_handle(h, le32(dos + 60), 0) >= 0 &&
              read_handle(h, nt, 248) == 248 && le32(nt + 40) == s.header->entry_point;
    close_handle(h);
    return ok;
}

// Order matters here. The signatures and CRC table come first, then the file opens, then the stub
// CRC is checked (only when the header stores one). After that come the buffers, the disk prompt
// for spanned sets, the configuration, and last the end record.
void prepare_archive() {
    ExtractState& s = g_state;
    const SfxHeader& h = *s.header;
    build_signatures();
    crc32_init();
    s.archive = open_read_handle(s.module_path, 0x8000, 0x20);
    if (s.archive == BX_INVALID_HANDLE) fail_header_corrupt();
    if (h.stub_crc != 0) {
        uint8_t marker[8];
        sfx_marker(marker);
        verify_stub_crc(h.archive_start, h.stub_crc, marker);
    }
    s.spanned = (h.flags & SFXF_SPANNED) != 0;
    s.volumes_exe = (h.flags & SFXF_SPANNED_EXE) != 0;

    s.window = static_cast<uint8_t*>(std::calloc(kWindowSize, 1));
    s.input_buffer = static_cast<uint8_t*>(std::calloc(kIoBufferSize, 1));
    s.output_buffer = static_cast<uint8_t*>(std::calloc(kIoBufferSize, 1));
    // A failed allocation is reported in the same way as a damaged header.
    if (!s.window || !s.input_buffer || !s.output_buffer) fail_header_corrupt();

    if (s.spanned) prompt_for_disk(1, true);
    read_config_block();

    // The end record is checked only for single-file archives. Either the end signature or the
    // digital-signature signature is accepted there.
    if (!s.spanned && h.end_record_offset != 0) {
        uint8_t sig[4];
        bool ok = read_at(s.archive, h.end_record_offset, sig, 4) &&
                  (std::memcmp(sig, s.sig_end, 4) == 0 || std::memcmp(sig, s.sig_digsig, 4) == 0);
        if (!ok) fail_with_message(CBxString::load(IDS_DAMAGED));
    }
}

void release_archive() {
    ExtractState& s = g_state;
    std::free(s.window);
    std::free(s.input_buffer);
    std::free(s.output_buffer);
    // Nulling the pointers and resetting the handle make a second call free only null pointers and
    // skip the close.
    s.window = s.input_buffer = s.output_buffer = nullptr;
    if (s.archive != BX_INVALID_HANDLE) close_handle(s.archive);
    s.archive = BX_INVALID_HANDLE;
    if (s.output_stream) {
        close_stream(s.output_stream);
        s.output_stream = nullptr;
    }
}
