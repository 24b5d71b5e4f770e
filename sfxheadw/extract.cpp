// The extraction loop: walks the local headers, builds and checks each output path, runs
// the entry's decoder into a file beside any existing one and checks size and CRC before it
// takes that file's place.
#include "sfxheadw/extract.h"
#include <cstring>
#include <memory>
#include "Bxextra/Bxextra.h"
#include "bxutil/bxutil.h"
#include "common/bxerror.h"
#include "common/dostime.h"
#include "common/fileid.h"
#include "common/fileinfo.h"
#include "inflate/inflate.h"
#include "sfxheadw/archive.h"
#include "sfxheadw/bxstate.h"
#include "sfxheadw/bxui.h"
#include "sfxheadw/decio.h"
#include "sfxheadw/progress.h"
#include "common/lebytes.h"
#include "resources/bxstring_ids.h"

BxPasswordCheck g_password_check = nullptr;
void (*g_ask_missing_password)() = nullptr;
bool (*g_ask_password_again)() = nullptr;
BxAuthenticate g_authenticate = nullptr;
bool g_have_aes = false;

namespace {

// The largest entry a 32-bit stub can carry: sizes are counted in signed 32-bit fields.
constexpr uint64_t kMaxEntrySize = 0x7FFFFFFF;
constexpr uint16_t kMethodAes = 99;

// The local header's own 32-bit sizes, kept for the data-descriptor rule.
uint32_t local_comp_size, local_uncomp_size;
// A local header with a Zip64 record is followed by a descriptor with 8-byte sizes.
bool local_zip64;

// Local headers met by the walk, for the comparison with the end record.
uint64_t entries_met;
// While an entry is written beside the existing file it replaces: the file it goes to.
CBxString pending_path;
// While an entry is written under its own name (nothing was there): that name. A file
// cut off by an abort, a write error or damaged data must not pass for the entry.
CBxString fresh_path;

bool read_exact(void* buffer, uint32_t n) {
    return read_handle(g_state.archive, buffer, n) == int32_t(n);
}

[[noreturn]] void fail_damaged() { fail_with_message(CBxString::load(IDS_DAMAGED)); }
// A message about the entry, filled with its path.
[[noreturn]] void fail_for_entry(uint32_t id) { fail_with_message(CBxString::format_id(id, g_state.entry_path.text())); }

// Where the archive handle is and how many bytes of its file lie beyond.
int64_t bytes_left(int64_t* here) {
    bx_handle a = g_state.archive;
    int64_t at = seek_handle(a, 0, 1), end = seek_handle(a, 0, 2);
    if (at < 0 || end < 0 || seek_handle(a, at, 0) < 0) read_error(2);
    if (here) *here = at;
    return end > at ? end - at : 0;
}

// A skip only moves forward and stays inside the file: a size that points beyond it is damage.
void seek_forward(uint64_t n) {
    if (n == 0) return;
    int64_t here;
    if (n > uint64_t(bytes_left(&here))) fail_damaged();
    if (seek_handle(g_state.archive, here + int64_t(n), 0) < 0) read_error(2);
}

// Bytes of the name or extra field, zero-terminated; a short read is read error 1.
void read_header_bytes(uint32_t n, void* buffer) {
    if (n && !read_exact(buffer, n)) read_error(1);
    static_cast<uint8_t*>(buffer)[n] = 0;
}

bool plain_ansi(const CBxString& text) {
    for (int32_t i = 0; i < text.length(); ++i) {
        bxchar c = text.at(i);
        if (!(c < 128 || c == 0x20AC || bxw_is_char_alpha_numeric(c))) return false;
    }
    return true;
}

bool entry_is_directory() {
    const CBxString& p = g_state.entry_path;
    return p.length() > 0 && (p.last() == u'/' || p.last() == u'\\');
}

bool method_supported(uint16_t method) {
    if (method == 0 || method == 8 || method == 9) return true;
    for (int i = 0; i < g_decoder_count; ++i)
        if (g_decoders[i].method == method) return true;
    return false;
}

// An entry named like the file being read must never be opened for writing: compared by
// identity, since one file has many spellings.
bool is_the_archive(const CBxString& path) {
    bx_handle h = open_read_handle(path, 0x8000, 0x40);
    if (h == BX_INVALID_HANDLE) return false;
    BxFileIdentity a, b;
    bool same = bxw_get_file_identity(h, &a) && bxw_get_file_identity(g_state.archive, &b) && a.volume == b.volume &&
                a.index == b.index;
    close_handle(h);
    return same;
}

// Everything that can refuse an entry is decided before a user's file is touched.
void check_entry_can_be_decoded() {
    ExtractState& s = g_state;
    EntryInfo& e = g_entry;
    if (s.method == kMethodAes && !(e.flags & (ENTRY_AES | ENTRY_BX))) fail_with_message(CBxString::load(IDS_UNSUPPORTED_METHOD));
    if (!method_supported(s.method)) fail_with_message(CBxString::load(IDS_UNSUPPORTED_METHOD));
    // Sizes left to a data descriptor are not known to a reader of local headers.
    if (s.data_descriptor && e.comp_size == 0) fail_for_entry(IDS_STREAMED);
    if (e.comp_size > kMaxEntrySize || e.uncomp_size > kMaxEntrySize)
        fail_for_entry(IDS_TOO_LARGE);
    if (is_the_archive(s.entry_path)) fail_for_entry(IDS_CANNOT_CREATE_FILE);
}

// A user's file is replaced only by an entry that has passed every check: until then the
// entry goes to a new file beside it.
BxStream* open_output() {
    ExtractState& s = g_state;
    pending_path = CBxString::null_string();
    fresh_path = CBxString::null_string();
    BxFileInfo info;
    if (!stat(s.entry_path, &info)) {
        BxStream* stream = open_stream(s.entry_path, "w+b", 1);
        if (stream) fresh_path = s.entry_path;
        return stream;
    }
    uint32_t attributes = bxw_get_file_attributes(s.entry_path.text());
    if ((info.mode & 0x4000) || attributes == BX_INVALID_FILE_ATTRIBUTES || (attributes & BX_FILE_ATTRIBUTE_READONLY))
        return nullptr;
    CBxString folder = fileid_folder_part(s.entry_path);
    for (int n = 0; n < 0x10000; ++n) {
        CBxString beside = folder;
        beside.append(CBxString::format(u"~BX%04X.TMP", n));
        if (beside.length() >= int32_t(kBxMaxPath)) return nullptr;
        if (stat(beside, &info)) continue;
        BxStream* stream = open_stream(beside, "w+b", 1);
        if (stream) pending_path = beside;
        return stream;
    }
    return nullptr;
}

// After a failure: what was written for the entry goes (and with it the space it took on a
// full disk); an existing file it was to replace stays.
void discard_output() {
    ExtractState& s = g_state;
    if (s.output_stream) {
        close_stream(s.output_stream);
        s.output_stream = nullptr;
    }
    CBxString written = pending_path.is_present() ? pending_path : fresh_path;
    if (written.is_present()) bxw_delete_file(written.text());
    pending_path = fresh_path = CBxString::null_string();
}

// The total entry count of the end record at the end of the file now read; false when there is
// none that checks out (the central directory may continue on a later disk).
bool recorded_entry_count(uint64_t* count) {
    constexpr uint32_t kEndSize = 22, kLocatorSize = 20, kEnd64Size = 56;
    bx_handle a = g_state.archive;
    int64_t size = seek_handle(a, 0, 2);
    if (size < int64_t(kEndSize)) return false;
    uint32_t n = uint32_t(size < int64_t(kEndSize + 0xFFFF + kLocatorSize + kEnd64Size)
                              ? size
                              : int64_t(kEndSize + 0xFFFF + kLocatorSize + kEnd64Size));
    std::unique_ptr<uint8_t[]> tail(new uint8_t[n]);
    if (seek_handle(a, size - n, 0) < 0 || !read_exact(tail.get(), n)) return false;
    for (uint32_t at = n - kEndSize + 1; at-- > 0;) {
        const uint8_t* p = tail.get() + at;
        if (std::memcmp(p, g_state.sig_end, 4) != 0 || at + kEndSize + le16(p + 20) != n) continue;
        *count = le16(p + 10);
        if (*count != 0xFFFF) return true;
        // Zip64: the locator just before, and the Zip64 end record just before that.
        if (at < kLocatorSize + kEnd64Size) return false;
        const uint8_t* end64 = p - kLocatorSize - kEnd64Size;
        if (le32(p - kLocatorSize) != 0x07064B50 || le32(end64) != 0x06064B50) return false;
        *count = uint64_t(le32(end64 + 32)) | uint64_t(le32(end64 + 36)) << 32;
        return true;
    }
    return false;
}

// Whole runs straight from the input buffer to the output.
void decode_stored() {
    for (BxInputSpan in = input_span(); in.size > 0; in = input_span()) {
        input_consume(in.size);
        output_put(in.data, in.size);
    }
}

// The ANSI build writes names in the ANSI code page: a name given in Unicode that the
// code page cannot hold would come out with look-alikes or question marks instead.
bool name_is_writable() {
    const CBxString& name = g_state.unicode_name;
    if (!g_state.ansi_build || name.length() == 0) return true;
    bool lost = false;
    int n = bxw_wide_to_multibyte(BX_CP_ACP, BX_WC_NO_BEST_FIT_CHARS, name.text(), name.length(), nullptr, 0, &lost);
    return n > 0 && !lost;
}

// Steps over the rest of the entry's data, across disks on a spanned set.
void skip_remaining() {
    if (g_state.spanned) {
        while (skip_entry_data() != 0) {
        }
    } else {
        seek_forward(uint64_t(input_remaining()));
    }
}

// The CRC-32 the data must have: local, or with bit 3 that of the descriptor after the data,
// which is stepped over. Read, not skipped: writers that cannot seek back (bsdtar) leave the
// local CRC 0 and tell it only there. Its signature is optional; its sizes take 8 bytes each
// after a local Zip64 record.
uint32_t read_data_descriptor(uint32_t local) {
    if (!g_state.data_descriptor) return local;
    // Nothing after the data is encrypted.
    g_entry.flags &= ~uint32_t(ENTRY_ENCRYPTED);
    uint8_t head[8];
    // Cut off by the end of the archive: damage, as for every skip.
    if (!g_state.spanned && bytes_left(nullptr) < int64_t(sizeof head)) fail_damaged();
    input_start(sizeof head);
    if (input_take(head, sizeof head) != sizeof head) read_error(2);
    const uint32_t first = le32(head), second = le32(head + 4);
    const bool signature = first == 0x08074B50;
    input_start((local_zip64 ? 16 : 8) - (signature ? 0 : 4));
    skip_remaining();
    return signature ? second : first;
}

// Reads the entry's encryption header with the password held; after a wrong one the user may
// type another (where someone can), and the header is read again from the entry's data.
void check_password() {
    ExtractState& s = g_state;
    if (!s.password && g_ask_missing_password) g_ask_missing_password();
    if (!s.password) fail_with_message(CBxString::load(IDS_NO_PASSWORD));
    const int64_t size = input_remaining(), at = seek_handle(s.archive, 0, 1);
    // A spanned entry's header may lie on the disk before: no going back there.
    const bool again = g_ask_password_again && !s.spanned && at >= 0;
    while (!s.password || std::strlen(s.password) >= 100 || !g_password_check || !g_password_check()) {
        if (!again) fail_with_message(CBxString::load(IDS_BAD_PASSWORD));
        bx_message(CBxString::load(IDS_BAD_PASSWORD), BXMB_OK | BXMB_ICONERROR);
        if (!g_ask_password_again()) abort_run(1);
        if (seek_handle(s.archive, at, 0) < 0) read_error(2);
        input_start(size);
    }
}

}  // namespace

bool name_leaves_target(const CBxString& name) {
    int depth = 0;
    int32_t i = 0, n = name.length();
    while (i < n) {
        int32_t start = i;
        while (i < n && !fileid_is_separator(name.at(i))) ++i;
        int32_t len = i - start;
        if (len == 2 && name.at(start) == u'.' && name.at(start + 1) == u'.') {
            if (--depth < 0) return true;
        } else if (len > 0 && !(len == 1 && name.at(start) == u'.')) {
            ++depth;
        }
        ++i;
    }
    return false;
}

// Info-ZIP zip on Linux stores UTF-8 names without bit 11. A name that is well-formed
// UTF-8 with a character beyond ASCII is taken as UTF-8: OEM or ANSI names form such
// sequences only by rare accident; double-byte code pages are left to the old rule.
bool name_is_utf8(const char* raw) {
    if (bxw_is_dbcs_code_page(bxw_ansi_code_page())) return false;
    bool wide = false;
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(raw); *p;) {
        uint32_t c = *p;
        int more = c < 0x80 ? 0 : c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : -1;
        if (more < 0) return false;
        ++p;
        for (int i = 0; i < more; ++i, ++p) {
            if ((*p & 0xC0) != 0x80) return false;
            c = c << 6 | (*p & 0x3F);
        }
        if (more == 2) c &= 0xFFFF;
        if (more == 3) c &= 0x1FFFFF;
        // Overlong forms, surrogates and values beyond Unicode.
        if ((more == 2 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) || (more == 3 && (c < 0x10000 || c > 0x10FFFF)))
            return false;
        wide = wide || more > 0;
    }
    return wide;
}

void convert_entry_name(char* raw) {
    CBxString ansi(raw, BXCP_ANSI);
    if (plain_ansi(ansi)) return;
    // In a double-byte code page OEM bytes cannot be told from lead bytes.
    if (bxw_is_dbcs_code_page(bxw_ansi_code_page())) return;
    CBxString oem(raw, BXCP_OEM);
    if (!plain_ansi(oem) || oem.length() != ansi.length()) return;
    for (int32_t i = 0; i < oem.length(); ++i) {
        bxchar c = oem.at(i);
        if (!(c == ansi.at(i) || c == 0x20AC || bxw_is_char_alpha_numeric(c))) return;
    }
    size_t n = std::strlen(raw);
    int done = bxw_wide_to_multibyte(BX_CP_ACP, 0, oem.text(), oem.length(), raw, int(n), nullptr);
    if (done > 0 && size_t(done) <= n) raw[done] = 0;
}

void apply_extra_fields(const uint8_t* extra, uint32_t length) {
    ExtractState& s = g_state;
    EntryInfo& e = g_entry;
    BxExtraList list(extra, length);
    uint32_t name_crc = ~crc32_update(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(s.raw_name), std::strlen(s.raw_name));
    for (BxExtraType* record : list) {
        if (auto* zip64 = dynamic_cast<BxExtraZip64*>(record)) {
            local_zip64 = true;
            if (zip64->value_count() != 2) continue;
            if (local_uncomp_size == 0xFFFFFFFF) e.uncomp_size = zip64->value(0);
            if (local_comp_size == 0xFFFFFFFF) e.comp_size = zip64->value(1);
        } else if (auto* crypt = dynamic_cast<BxExtraCrypt*>(record)) {
            if (!g_have_aes || s.method != kMethodAes || !(e.flags & ENTRY_ENCRYPTED)) continue;
            if (auto* aes = dynamic_cast<BxExtraAesCrypt*>(crypt)) {
                e.actual_method = aes->actual_method();
                e.key_bits = aes->key_bits();
                e.flags = (e.flags | ENTRY_AES) & ~uint32_t(ENTRY_BX);
                if (aes->vendor_version() == 2) e.flags |= ENTRY_AE2;
            } else if (auto* bx = dynamic_cast<BxExtraCryptoAPI*>(crypt)) {
                e.actual_method = bx->actual_method();
                e.key_bits = bx->key_bits();
                e.bx_value1 = bx->value1();
                e.bx_value2 = bx->value2();
                e.flags = (e.flags | ENTRY_BX) & ~uint32_t(ENTRY_AES);
            }
        } else if (auto* path = dynamic_cast<BxExtraUnicodeFilename*>(record)) {
            if (!path->matches(name_crc)) continue;
            if (path->text().length() > int32_t(kMaxRawName)) fail_with_message(CBxString::load(IDS_NAMES_TOO_LONG));
            s.unicode_name = path->text();
        }
    }
}

bool build_output_path() {
    ExtractState& s = g_state;
    if (s.target_folder.length() == 0) return true;
    CBxString folder = fileid_add_trailing_backslash(s.target_folder);
    CBxString name = s.entry_path;
    if (name.length() > 0 && fileid_is_separator(name.first())) name = name.rest(1);
    if (folder.length() + name.length() + 1 > kBxMaxPath) fail_for_entry(IDS_CANNOT_CREATE_FILE);
    CBxString full = folder;
    full.append(name);
    s.entry_path = fileid_normalise_separators(full);
    return true;
}

namespace {

// The last folder made sure of: archives list a folder's files together, so its parents
// are asked about once, not once per file. Only an extraction's own folders are known.
CBxString g_known_folder;

bool folder_known(const CBxString& folder) {
    const int32_t n = folder.length();
    return n < g_known_folder.length() && fileid_is_separator(g_known_folder.at(n)) &&
           g_known_folder.substring(0, n) == folder;
}

}  // namespace

bool create_parent_folders(bool directory) {
    ExtractState& s = g_state;
    CBxString path;
    if (directory) {
        path = fileid_add_trailing_backslash(s.target_folder);
        path.append(s.entry_path);
        path = fileid_add_trailing_backslash(path);
    } else {
        path = s.entry_path;
    }
    path = fileid_normalise_separators(path);
    BxFileId id;
    if (!fileid_split(path, &id)) return false;
    // The previous file's folder: its parents were made sure of then.
    const int32_t parent_length = id.root.length() + id.folder.length();
    if (parent_length > 0 && parent_length == g_known_folder.length() && path.substring(0, parent_length) == g_known_folder) return true;
    CBxString current = id.root;
    CBxString rest = id.folder;
    CBxString component;
    while (fileid_next_folder_component(&rest, &component)) {
        if (component.length() == 1 && component.first() == u'\\') {
            current.append(component);
            continue;
        }
        current = fileid_append_component(current, component);
        if (folder_known(current)) continue;
        // Created before asked about: a new folder costs one call, an existing one two.
        if (bxw_create_directory(current.text())) continue;
        BxFileInfo info;
        if (!stat(current, &info) || !(info.mode & 0x4000))
            fail_with_message(CBxString::format_id(IDS_CANNOT_CREATE_FOLDER, current.text()));
    }
    g_known_folder = fileid_add_trailing_backslash(current);
    return true;
}

bool confirm_overwrite() {
    ExtractState& s = g_state;
    if (s.overwrite) return true;
    BxFileInfo info;
    if (!stat(s.entry_path, &info)) return true;
    if (s.keep_existing) return false;
    if (s.meter_visible && !(s.header->flags & SFXF_HIDDEN)) bx_ui_meter(false, 0);
    int answer = bx_message(CBxString::format_id(IDS_OVERWRITE_QUESTION, s.entry_path.text()), BXMB_YESNOCANCEL | BXMB_ICONQUESTION);
    if (answer == BXID_YES) return true;
    if (answer == BXID_CANCEL) abort_run(1);
    return false;
}

void set_output_file_time() {
    ExtractState& s = g_state;
    uint16_t t = s.dos_time, d = s.dos_date;
    uint16_t sec2 = t & 0x1F, min = (t >> 5) & 0x3F, hour = t >> 11;
    uint16_t day = d & 0x1F, month = (d >> 5) & 0xF, year = d >> 9;
    if (sec2 > 29) sec2 = 29;
    if (min > 59) min = 59;
    if (hour > 23) hour = 23;
    if (day == 0) day = 1;
    if (month == 0) month = 1;
    if (month > 12) month = 12;
    uint16_t time = uint16_t(sec2 | min << 5 | hour << 11);
    uint16_t date = uint16_t(day | month << 5 | year << 9);
    uint64_t ft;
    // A date that does not exist (30 February) leaves the file's times alone.
    if (!dostime_to_file_time(date, time, &ft)) return;
    bxw_set_file_time(s.output_stream->handle, &ft, &ft, &ft);
}

uint32_t skip_entry_data() {
    ExtractState& s = g_state;
    const int64_t remaining = input_remaining();
    if (remaining <= 0) return 0;
    int64_t left = bytes_left(nullptr);
    int64_t n = remaining < left ? remaining : left;
    if (n > 0 && seek_handle(s.archive, n, 1) < 0) read_error(2);
    if (n < remaining) {
        prompt_for_disk(uint16_t(s.current_disk + 1), s.volumes_exe);
        if (n == 0) {
            int64_t size = seek_handle(s.archive, 0, 2);
            if (size < 0 || seek_handle(s.archive, 0, 0) < 0) read_error(2);
            n = remaining < size ? remaining : size;
            if (n > 0 && seek_handle(s.archive, n, 0) < 0) read_error(2);
        }
    }
    input_skipped(n);
    return uint32_t(n);
}

void decode_entry() {
    ExtractState& s = g_state;
    EntryInfo& e = g_entry;
    output_start();
    s.output_stream = open_output();
    if (!s.output_stream) fail_for_entry(IDS_CANNOT_CREATE_FILE);

    if (e.comp_size != 0) {
        show_progress_text();
        if (s.method == 0) {
            decode_stored();
        } else if (s.method == 8 || s.method == 9) {
            inflate_entry(s.method == 9);
        } else {
            for (int i = 0; i < g_decoder_count; ++i) {
                if (g_decoders[i].method != s.method) continue;
                int status;
                try {
                    status = g_decoders[i].decode();
                } catch (int code) {
                    // The PPMd decoder throws its code instead of returning it.
                    if (code != 0) fail_with_message(CBxString::format_id(IDS_PPMD_ERROR, code));
                    status = 0;
                }
                if (status != 0 && g_decoders[i].operation) report_decoder_error(status, int(g_decoders[i].operation));
                break;
            }
        }
    }
    ++s.files_processed;
    output_finish();
    if (s.entry_written != e.uncomp_size) fail_size_mismatch(s.entry_written);
    set_output_file_time();
    close_stream(s.output_stream);
    s.output_stream = nullptr;
    if (g_authenticate && !g_authenticate()) {
        // Data that failed authentication may be forged: the run's end removes it.
        fail_with_message(CBxString::load(IDS_AUTH_FAILED));
    }
    const uint32_t crc = ~s.crc, local = e.crc, told = read_data_descriptor(local);
    // A local CRC left 0 for the descriptor is not checked; one that is given must agree too.
    if (!(e.flags & ENTRY_AE2) && (crc != told || (local != 0 && local != crc))) fail_for_entry(IDS_BAD_CRC);
    fresh_path = CBxString::null_string();
    if (pending_path.is_present()) {
        CBxString beside = pending_path;
        pending_path = CBxString::null_string();
        if (!bxw_replace_file(s.entry_path.text(), beside.text())) {
            bxw_delete_file(beside.text());
            fail_for_entry(IDS_CANNOT_CREATE_FILE);
        }
    }
}

void extract_entry() {
    ExtractState& s = g_state;
    EntryInfo& e = g_entry;
    uint8_t h[26];
    if (!read_exact(h, 26)) {
        if (!s.spanned) read_error(4);
        prompt_for_disk(uint16_t(s.current_disk + 1), s.volumes_exe);
        if (!read_exact(h, 26)) read_error(3);
    }
    s.version_needed = le16(h);
    s.gp_flags = le16(h + 2);
    s.method = le16(h + 4);
    s.dos_time = le16(h + 6);
    s.dos_date = le16(h + 8);
    s.header_crc = le32(h + 10);
    local_comp_size = le32(h + 14);
    local_uncomp_size = le32(h + 18);
    s.name_length = le16(h + 22);
    s.extra_length = le16(h + 24);
    s.data_descriptor = (s.gp_flags & 8) != 0;

    // Nothing of the previous entry carries over: sizes, encryption marks, input bytes.
    e.comp_size = local_comp_size;
    e.uncomp_size = local_uncomp_size;
    e.crc = s.header_crc;
    e.flags = (s.gp_flags & 1) ? uint32_t(ENTRY_ENCRYPTED) : 0u;
    e.actual_method = 0;
    e.key_bits = 0;
    e.bx_value1 = e.bx_value2 = 0;

    uint32_t name_limit = s.ansi_build ? 260u : uint32_t(kMaxRawName);
    if (s.name_length > name_limit) fail_with_message(CBxString::load(IDS_NAMES_TOO_LONG));
    read_header_bytes(s.name_length, s.raw_name);
    s.unicode_name = CBxString::null_string();
    local_zip64 = false;
    std::unique_ptr<uint8_t[]> extra;
    if (s.extra_length) {
        extra.reset(new uint8_t[s.extra_length + 1u]);
        read_header_bytes(s.extra_length, extra.get());
    }
    // The Unicode-path record's CRC is over the name as stored, so it is matched
    // before any conversion touches the raw name.
    if (s.extra_length) apply_extra_fields(extra.get(), s.extra_length);
    if (!s.unicode_name.is_present()) {
        if ((s.gp_flags & 0x800) || name_is_utf8(s.raw_name)) {
            s.unicode_name = CBxString(s.raw_name, BXCP_UTF8);
        } else {
            if (!s.ansi_build) convert_entry_name(s.raw_name);
            s.unicode_name = CBxString(s.raw_name, BXCP_ANSI);
        }
    }
    s.entry_path = s.unicode_name;
    if (s.method == kMethodAes && (e.flags & (ENTRY_AES | ENTRY_BX))) s.method = e.actual_method;
    input_start(int64_t(e.comp_size));

    if (!name_is_writable()) {
        bx_message(CBxString::format_id(IDS_NAME_NOT_ANSI, s.entry_path.text()), BXMB_OK | BXMB_ICONERROR);
        ++s.names_refused;
        skip_remaining();
    } else if (entry_is_directory()) {
        if (!name_leaves_target(s.entry_path)) create_parent_folders(true);
        if (e.uncomp_size == 0) seek_forward(uint64_t(input_remaining()));
    } else if (name_leaves_target(s.entry_path) || !build_output_path() || !create_parent_folders(false)) {
        skip_remaining();
    } else {
        check_entry_can_be_decoded();
        // An entry the user declines is skipped before its password is needed.
        if (confirm_overwrite()) {
            if (e.flags & ENTRY_ENCRYPTED) check_password();
            // Reads the descriptor itself, for its CRC.
            decode_entry();
            return;
        }
        skip_remaining();
    }
    read_data_descriptor(0);
}

void walk_archive() {
    ExtractState& s = g_state;
    entries_met = 0;
    int64_t last = -1;
    uint16_t last_disk = s.current_disk;
    for (;;) {
        // Every record must move the walk forward, or damaged sizes could make it go round for ever.
        int64_t here = seek_handle(s.archive, 0, 1);
        if (here < 0) read_error(9);
        if (s.current_disk == last_disk && here <= last) fail_damaged();
        last = here;
        last_disk = s.current_disk;
        uint8_t sig[4];
        if (!read_exact(sig, 4)) {
            if (!s.spanned) read_error(9);
            prompt_for_disk(uint16_t(s.current_disk + 1), s.volumes_exe);
            if (!read_exact(sig, 4)) read_error(8);
        }
        if (std::memcmp(sig, s.sig_local, 4) == 0) {
            ++entries_met;
            extract_entry();
        } else if (std::memcmp(sig, s.sig_central, 4) == 0) {
            // Entries can go missing unseen, on a spanned set whose first volume is empty for one.
            uint64_t recorded;
            if (recorded_entry_count(&recorded) && entries_met < recorded) fail_damaged();
            return;
        } else if (std::memcmp(sig, s.sig_span, 4) == 0) {
            continue;
        } else if (!s.spanned) {
            fail_with_message(CBxString::load(IDS_BAD_HEADER));
        }
    }
}

int run_extraction() {
    ExtractState& s = g_state;
    s.extraction_active = true;
    g_known_folder.clear();
    bx_ui_busy(true);
    int result = 0;
    try {
        int64_t at = s.header->archive_start;
        if (s.spanned) {
            prompt_for_disk(1, s.volumes_exe);
            if (!s.volumes_exe) at = 0;
        }
        if (seek_handle(s.archive, at, 0) < 0) fail_with_message(CBxString::load(IDS_IO_ERROR));
        walk_archive();
    } catch (const BxAbort& abort) {
        result = abort.code;
        discard_output();
    }
    release_decoder_memory();
    bx_ui_busy(false);
    s.extraction_active = false;
    return result;
}
