/*
 * Carries compressed bytes to a decoder and decoded bytes away from it, and computes the CRC-32.
 * Input comes from the archive handle, or from a memory block copied in, in refills of up to
 * refill_block bytes into g_state.input_buffer. Each refill is decrypted in place by
 * g_decrypt_hook for encrypted entries, then handed out through the inline readers and spans.
 * Output is staged in kIoBlock pieces and passed to a sink, or, when none is set, checked against
 * the entry's size, counted for progress, CRC'd and written to the entry's stream. input_start or
 * input_from_memory must come before an entry's reads, output_start before output_put, and
 * output_finish last; a spanned archive changes disk inside a refill through prompt_for_disk.
 */
#include "sfxheadw/decio.h"
#include <cstring>
#include "bxutil/bxutil.h"
#include "common/bxerror.h"
#include "common/BxWin32.h"
#include "common/fileid.h"
#include "common/lebytes.h"
#include "sfxheadw/bxui.h"
#include "sfxheadw/progress.h"
#include "resources/bxstring_ids.h"

namespace {

// Slicing-by-8: the CRC must never be what limits extraction speed.
uint32_t crc_tables[8][256];

}  // namespace

BxDecryptHook g_decrypt_hook = nullptr;

// Table 0 is the bytewise reflected table; table t gives the CRC step for a byte followed by t
// zero bytes. Must run before crc32_update, whose tables are otherwise all zero.
void crc32_init() {
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        crc_tables[0][n] = c;
    }
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = crc_tables[0][n];
        for (int t = 1; t < 8; ++t) {
            c = crc_tables[0][c & 0xFF] ^ (c >> 8);
            crc_tables[t][n] = c;
        }
    }
}

uint32_t crc32_update(uint32_t crc, const uint8_t* p, size_t n) {
    while (n >= 8) {
        // The first byte's effect has seven more bytes to pass through, so it uses table 7, and
        // the last byte uses table 0.
        uint32_t lo = crc ^ le32(p);
        uint32_t hi = le32(p + 4);
        crc = crc_tables[7][lo & 0xFF] ^ crc_tables[6][(lo >> 8) & 0xFF] ^ crc_tables[5][(lo >> 16) & 0xFF] ^
              crc_tables[4][lo >> 24] ^ crc_tables[3][hi & 0xFF] ^ crc_tables[2][(hi >> 8) & 0xFF] ^
              crc_tables[1][(hi >> 16) & 0xFF] ^ crc_tables[0][hi >> 24];
        p += 8;
        n -= 8;
    }
    while (n--) crc = crc_tables[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return crc;
}

void read_error(int code) {
    CBxString text = CBxString::format_id(IDS_READ_ERROR, g_state.module_path.text());
    // The code is appended in angle brackets, e.g. " <2>".
    text.append(CBxString::format(u" <%d>", code));
    fail_with_message(text);
}

namespace {

// A memory source instead of the archive, and the refill size.
const uint8_t* memory_source = nullptr;
uint32_t refill_block = kIoBlock;
// The buffer last filled, and how far its bytes may be non-zero.
const uint8_t* cleared_buffer = nullptr;
// Bytes of cleared_buffer from this index on are known to be zero.
uint32_t buffer_high = 0;

BxOutputSink output_sink = nullptr;
void* output_context = nullptr;

// Reads the next block of the data into the input buffer and decrypts it; its count.
int32_t fill_input() {
    ExtractState& s = g_state;
    if (s.input_unread <= 0) {
        s.input_available = 0;
        return 0;
    }
    // n is the lesser of what is left of the data and refill_block.
    uint32_t n = s.input_unread < int64_t(refill_block) ? uint32_t(s.input_unread) : refill_block;
    int32_t count;
    if (memory_source) {
        std::memcpy(s.input_buffer, memory_source, n);
        memory_source += n;
        count = int32_t(n);
    } else {
        count = read_handle(s.archive, s.input_buffer, n);
        // On a spanned set a short read means the data continues on the next disk, which
        // prompt_for_disk mounts and reopens. Only a read that got nothing is repeated there; a
        // partial read keeps its count and the rest comes with the next refill.
        if (s.spanned && count >= 0 && uint32_t(count) != n) {
            prompt_for_disk(uint16_t(s.current_disk + 1), s.volumes_exe);
            if (count == 0) count = read_handle(s.archive, s.input_buffer, n);
        } else if (count < 0 || uint32_t(count) != n) {
            read_error(2);
        }
        if (count < 0) read_error(2);
    }
    // Past the data the buffer reads as zeros. Only what an earlier read left there is
    // cleared: a whole block per small entry would evict the decoder's state.
    if (s.input_buffer != cleared_buffer) {
        // A different buffer is treated as dirty in full.
        cleared_buffer = s.input_buffer;
        buffer_high = refill_block;
    }
    // After a refill of 4096 bytes and one of 100, bytes 100 to 4095 are zeroed; a following
    // refill of 50 clears only 50 to 99.
    if (uint32_t(count) < buffer_high) std::memset(s.input_buffer + count, 0, buffer_high - uint32_t(count));
    buffer_high = uint32_t(count);
    // Reduced by what was actually read, so a short read on a spanned set is made up by later
    // refills.
    s.input_unread -= count;
    s.input_ptr = s.input_buffer;
    // Only entries flagged as encrypted are decrypted, and only when a hook is installed.
    if (count > 0 && (g_entry.flags & ENTRY_ENCRYPTED) && g_decrypt_hook) g_decrypt_hook(s.input_buffer, uint32_t(count));
    s.input_available = uint32_t(count);
    return count;
}

}  // namespace

void input_start(int64_t n) {
    ExtractState& s = g_state;
    s.input_unread = n;
    s.input_available = 0;
    s.input_ptr = s.input_buffer;
    s.input_exhausted = false;
    memory_source = nullptr;
    // Refill size and memory source return to their defaults, so a memory input never carries over
    // into the next entry.
    refill_block = kIoBlock;
}

void input_from_memory(const uint8_t* data, uint32_t n, uint32_t block) {
    // Called first because input_start clears memory_source.
    input_start(n);
    memory_source = data;
    refill_block = block;
}

// Lowering the unread count makes refills stop before the withheld tail, which stays in the
// archive for the caller.
void input_withhold(uint32_t n) { g_state.input_unread -= n; }

void input_skipped(int64_t n) { g_state.input_unread -= n; }

int64_t input_remaining() { return int64_t(g_state.input_available) + g_state.input_unread; }

void input_drain() {
    ExtractState& s = g_state;
    // Drops what is buffered, then refills until the data is used up; each refill passes through
    // the decryption hook, so the cipher state ends where it would after a full decode.
    input_consume(s.input_available);
    while (s.input_unread > 0 && fill_input() > 0) {
    }
    s.input_available = 0;
}

void input_decrypt_buffered(BxDecryptHook step) {
    ExtractState& s = g_state;
    // input_ptr always points into input_buffer, which is writable; memory data is copied there as
    // well.
    if (s.input_available > 0) step(const_cast<uint8_t*>(s.input_ptr), s.input_available);
}

BxInputSpan input_refill() {
    if (fill_input() <= 0) {
        g_state.input_exhausted = true;
        // Sets the exhausted flag and returns an empty span at the current position.
        return {g_state.input_ptr, 0};
    }
    return input_buffered();
}

int read_input_byte_slow(uint8_t* out) {
    if (input_refill().size == 0) return 0;
    // After a successful refill the inline path takes the byte from the fresh buffer.
    return read_input_byte(out);
}

uint32_t input_take(uint8_t* dest, uint32_t n) {
    uint32_t done = 0;
    while (done < n) {
        BxInputSpan in = input_span();
        if (in.size == 0) break;
        // Copies what the current span holds, at most what is still wanted, and stops early only
        // at the end of the data.
        uint32_t k = n - done < in.size ? n - done : in.size;
        std::memcpy(dest + done, in.data, k);
        input_consume(k);
        done += k;
    }
    return done;
}

void check_write(uint32_t written, uint32_t expected) {
    if (written != expected) fail_with_message(CBxString::format_id(IDS_WRITE_ERROR, g_state.entry_path.text()));
    // Every write also pumps messages, so a user's abort ends the run with 2.
    if (pump_and_check_abort()) abort_run(2);
}

void fail_size_mismatch(uint64_t written) {
    fail_with_message(CBxString::format_id(IDS_SIZE_MISMATCH, g_state.entry_path.text(), int(written), int(g_entry.uncomp_size)));
}

static void pass_on(const uint8_t* data, uint32_t count) {
    ExtractState& s = g_state;
    if (output_sink) {
        output_sink(output_context, data, count);
        return;
    }
    // Whatever a decoder makes of damaged data, it stops one byte past the recorded size (the
    // byte that proves the mismatch) and nothing beyond reaches the disk.
    if (s.entry_written + count > g_entry.uncomp_size + 1) fail_size_mismatch(s.entry_written + count);
    meter_progress(count);
    // The CRC and progress cover the block before it is written; entry_written grows only after
    // check_write passed.
    s.crc = crc32_update(s.crc, data, count);
    size_t written = write_stream(data, 1, count, s.output_stream);
    check_write(uint32_t(written), count);
    s.entry_written += count;
}

static void flush_output() {
    ExtractState& s = g_state;
    pass_on(s.output_buffer, s.staging_fill);
    s.staging_fill = 0;
}

void output_start(BxOutputSink sink, void* context) {
    ExtractState& s = g_state;
    s.staging_fill = 0;
    s.entry_written = 0;
    // The usual CRC-32 preset; crc32_update continues from it.
    s.crc = 0xFFFFFFFFu;
    output_sink = sink;
    output_context = context;
}

void output_put(const uint8_t* data, uint32_t count) {
    ExtractState& s = g_state;
    while (count > 0) {
        // Whole blocks need no staging: they go on from where they are.
        if (s.staging_fill == 0 && count >= kIoBlock) {
            pass_on(data, kIoBlock);
            data += kIoBlock;
            count -= kIoBlock;
            continue;
        }
        // Fills the staging buffer up to kIoBlock; a full buffer is passed on at once.
        uint32_t piece = kIoBlock - s.staging_fill;
        if (piece > count) piece = count;
        std::memcpy(s.output_buffer + s.staging_fill, data, piece);
        s.staging_fill += piece;
        data += piece;
        count -= piece;
        if (s.staging_fill == kIoBlock) flush_output();
    }
}

void output_finish() {
    if (g_state.staging_fill > 0) flush_output();
}

int write_output_block(const uint8_t* data, uint32_t count) {
    // Null data or a zero count is an internal error that ends the run.
    if (!data || count == 0) internal_error("sfxheadw", FATAL_WRITE_OUTPUT_BLOCK);
    pass_on(data, count);
    return 0;
}

void memory_sink(void* context, const uint8_t* data, uint32_t count) {
    BxMemorySink& m = *static_cast<BxMemorySink*>(context);
    uint32_t room = m.capacity - m.length;
    // What fits is copied and the rest dropped; the overflow callback runs after the copy, and on
    // every call that brings too much.
    uint32_t kept = count < room ? count : room;
    std::memcpy(m.data + m.length, data, kept);
    m.length += kept;
    if (count > room) m.overflow();
}

bool pump_and_check_abort() {
    return bx_pump_and_check_abort();
}

void report_decoder_error(int status, int operation) {
    bool encrypted = (g_entry.flags & ENTRY_ENCRYPTED) != 0;
    uint32_t templ;
    // Status 60 shows the aborted message; 4 and 54 choose their own templates, and any other
    // status counts as invalid data.
    if (status == 60) {
        fail_with_message(CBxString::load(IDS_ABORTED));
    } else if (status == 4) {
        templ = IDS_ERR_NO_MEMORY;
    } else if (status == 54) {
        // Encrypted entries get the variants that mention the password.
        templ = encrypted ? IDS_ERR_UNKNOWN_HEADER_PW : IDS_ERR_UNKNOWN_HEADER;
    } else {
        templ = encrypted ? IDS_ERR_INVALID_DATA_PW : IDS_ERR_INVALID_DATA;
    }
    // The operation is a string id; its text fills the template.
    CBxString op = CBxString::load(uint32_t(operation));
    fail_with_message(CBxString::format_id(templ, op.text()));
}

// The disks of a spanned set: reading compressed data may need the next one.

uint16_t read_volume_number(const CBxString& root) {
    char16_t label[32] = {};
    // 0xFFFF means the label is unreadable or carries no disk number.
    if (!bxw_get_volume_label(root.text(), label, 32)) return 0xFFFF;
    static const char16_t prefix[] = u"PKBACK#";
    // The label must begin with the seven characters of the prefix.
    for (int i = 0; i < 7; ++i)
        if (label[i] != prefix[i]) return 0xFFFF;
    int i = 0;
    while (i < 32 && label[i] && label[i] != u'.' && label[i] != u' ') ++i;
    if (i >= 32 || !label[i]) return 0xFFFF;
    while (i < 32 && label[i] && !(label[i] >= u'0' && label[i] <= u'9')) ++i;
    if (i >= 32 || !label[i]) return 0xFFFF;
    uint32_t value = 0;
    while (i < 32 && label[i] >= u'0' && label[i] <= u'9') {
        value = value * 10 + uint32_t(label[i] - u'0');
        // Clamped so that a large number never becomes the 0xFFFF that means none.
        if (value > 0xFFFE) value = 0xFFFE;
        ++i;
    }
    return uint16_t(value);
}

bool (*g_insert_disk)(uint16_t wanted) = nullptr;

void prompt_for_disk(uint16_t n, bool volumes_exe) {
    ExtractState& s = g_state;
    if (s.archive != BX_INVALID_HANDLE) {
        // The archive is closed first so that its disk can be taken out of the drive.
        close_handle(s.archive);
        s.archive = BX_INVALID_HANDLE;
    }
    BxFileId id;
    fileid_split(s.module_path, &id);
    // The disk is looked for in the drive of the running module.
    CBxString root = fileid_add_trailing_backslash(id.root);
    bool host_asked = false;
    for (;;) {
        uint16_t number = read_volume_number(root);
        // The host gets one chance per request, so that a wrong disk still reaches the user.
        if (number != n && g_insert_disk && !host_asked) {
            host_asked = true;
            // A host that reports success has the label read again.
            if (g_insert_disk(n)) continue;
        }
        if (number == 0xFFFF) {
            int answer = bx_message(CBxString::format_id(IDS_WRONG_DISK, int(n)), BXMB_ABORTRETRYIGNORE | BXMB_ICONQUESTION);
            if (answer == BXID_ABORT) abort_run(2);
            if (answer == BXID_RETRY) continue;
            // Ignore accepts whatever disk is in the drive as the one asked for.
            number = n;
        }
        s.current_disk = number;
        // The right disk ends the loop; a wrong one asks the user for disk n (or the last one) and
        // tries again, and Cancel aborts the run.
        if (number == n) break;
        CBxString text = n == 0 ? CBxString::format_id(IDS_INSERT_LAST_DISK, root.text())
                                : CBxString::format_id(IDS_INSERT_DISK, int(n), root.text());
        if (bx_message(text, BXMB_OKCANCEL) == BXID_CANCEL) abort_run(2);
    }
    // The volume on the new disk has the module's name with an EXE or ZIP extension.
    CBxString volume = fileid_replace_extension(s.module_path, CBxString(volumes_exe ? u"EXE" : u"ZIP"));
    s.archive = open_read_handle(volume, 0x8000, 0x20);
    // A volume that cannot be opened is reported as a corrupt header.
    if (s.archive == BX_INVALID_HANDLE) fail_header_corrupt();
}
