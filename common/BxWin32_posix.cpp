// POSIX implementation of the platform layer, for the native tools and tests.
//
// Paths: both separators are accepted; "X:\..." maps to the folder named by the
// environment variable BX_DRIVE_X and is invalid without it. Handles are file
// descriptors; find handles are pointers to a search object. Errors keep their
// Win32 codes. A file counts as read-only when its owner-write bit is clear, and
// that is enforced here even for root. Sharing modes are not enforced.
//
// Code pages go through iconv: ANSI is Windows-1252 and OEM is 437 unless
// BX_ANSI_CP / BX_OEM_CP name another number. Conversions to narrow text never
// use best-fit characters: what does not map becomes '?'.
//
// A drive's volume label is the first line of ".windows-label" in its folder;
// A: and B: are removable. BX_WINDIR names the Windows folder (default C:\WINDOWS).
// Local times use the UTC offset in force now, as Windows does.
#include "common/BxWin32.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <iconv.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "resources/bxstrings.h"

namespace {

// Each thread keeps its own last error, as GetLastError does. Most functions here set it only on
// failure, so a success leaves the previous code in place. The exceptions are bxw_create_file,
// bxw_seek and the empty-value case of bxw_get_environment_variable, which clear or set it on
// success too.
thread_local uint32_t t_last_error = 0;

void set_error(uint32_t code) { t_last_error = code; }

// 11644473600 / 86400 = 134774 whole days. bxw_file_time_to_system_time subtracts that count to
// move from days since 1601 to days since the Unix epoch.
constexpr int64_t kEpochDelta = 11644473600LL;  // seconds from 1601 to 1970
// A FILETIME tick is 100 ns, so a second has 10^7 ticks.
constexpr uint64_t kTicksPerSecond = 10000000ULL;

// ---------------------------------------------------------------- UTF helpers

std::string utf16_to_utf8(const char16_t* s, size_t n) {
    // Encodes exactly n UTF-16 units, so embedded zeros are encoded too and no terminator is
    // needed. A valid high/low surrogate pair becomes one four-byte sequence. The reserve is only
    // a lower bound, because non-ASCII units grow to two or three bytes.
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            // Worked pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which the
            // four-byte branch writes as F0 9F 98 80.
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            // A high surrogate at the end or before a non-low unit, and any lone low surrogate,
            // cannot be encoded and becomes U+FFFD.
            c = 0xFFFD;
        }
        // The code point's size picks the form: below 0x80 one byte, below 0x800 two, below
        // 0x10000 three, else four. For example, U+00E9 becomes C3 A9.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Malformed sequences become U+FFFD, one per offending byte.
std::u16string utf8_to_utf16(const char* s, size_t n) {
    // The output never has more units than the input has bytes. Each ASCII byte or replaced byte
    // yields one unit, and a four-byte sequence yields only a surrogate pair.
    std::u16string out;
    out.reserve(n);
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    size_t i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        uint32_t c;
        size_t extra;
        uint32_t min;
        if (b < 0x80) { out += static_cast<char16_t>(b); ++i; continue; }
        // The lead byte fixes how many continuation bytes follow and the smallest value that form
        // may carry. Anything decoded below that minimum is an overlong form and is refused. For
        // example, C0 80 decodes to 0, which is below 0x80.
        if ((b & 0xE0) == 0xC0) { c = b & 0x1F; extra = 1; min = 0x80; }
        else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; extra = 2; min = 0x800; }
        else if ((b & 0xF8) == 0xF0) { c = b & 0x07; extra = 3; min = 0x10000; }
        else { out += u'\xFFFD'; ++i; continue; }
        size_t k = 1;
        // Consumes up to `extra` continuation bytes and stops early at the end of input or at a
        // byte not of the form 10xxxxxx. A complete sequence leaves k at extra + 1.
        for (; k <= extra && i + k < n && (p[i + k] & 0xC0) == 0x80; ++k) c = (c << 6) | (p[i + k] & 0x3F);
        // On a truncated, overlong, out-of-range or surrogate sequence, only the lead byte is
        // replaced and skipped. The following bytes are then examined again on their own, so C0 80
        // gives two U+FFFD.
        if (k <= extra || c < min || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) {
            out += u'\xFFFD';
            ++i;
            continue;
        }
        i += k;
        // Code points above the BMP are split into a surrogate pair, the inverse of the arithmetic
        // in utf16_to_utf8.
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

// Counts units up to the first zero. s must be non-null and terminated.
size_t u16len(const char16_t* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

// Copies text into a caller buffer by the GetXxx rule: the length without the
// terminator when it fits, else the needed size including it.
uint32_t copy_out(const std::u16string& text, char16_t* buffer, uint32_t capacity) {
    // GetXxx sizing: for "abc" with capacity 3 it returns 4 and leaves the buffer untouched; with
    // capacity 4 it copies and returns 3. A null buffer always gets the needed size.
    if (!buffer || text.size() + 1 > capacity) return static_cast<uint32_t>(text.size() + 1);
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
    return static_cast<uint32_t>(text.size());
}

// ---------------------------------------------------------------- errors

bool path_parent_exists(const std::string& path) {
    // Tells "path not found" from "file not found" for ENOENT. "a/b/c" checks "a/b" and "/x"
    // checks "/". A bare name has no parent part and counts as present, since it lies in the
    // current folder.
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return true;
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    struct stat st;
    return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Maps an errno value to the nearest Win32 code. The optional host path is only used to split
// ENOENT by whether the parent folder exists. Any errno not listed becomes 31.
uint32_t win32_code(int err, const std::string* path = nullptr) {
    switch (err) {
    case 0: return 0;
    case ENOENT: return path && !path_parent_exists(*path) ? BX_ERROR_PATH_NOT_FOUND : BX_ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return BX_ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    // Opening or writing a folder as if it were a file is reported as access denied.
    case EISDIR: return BX_ERROR_ACCESS_DENIED;
    case EROFS: return 19;  // ERROR_WRITE_PROTECT
    case EEXIST: return BX_ERROR_ALREADY_EXISTS;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return BX_ERROR_DISK_FULL;
    case EBADF: return BX_ERROR_INVALID_HANDLE;
    case ENOMEM: return BX_ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE: return 4;  // ERROR_TOO_MANY_OPEN_FILES
    case ENAMETOOLONG: return 206;  // ERROR_FILENAME_EXCED_RANGE
    case EINVAL: return BX_ERROR_INVALID_PARAMETER;
    case ENOTEMPTY: return BX_ERROR_DIR_NOT_EMPTY;
    case EBUSY:
    case ETXTBSY: return 32;  // ERROR_SHARING_VIOLATION
    case EXDEV: return 17;  // ERROR_NOT_SAME_DEVICE
    case EIO: return 1117;  // ERROR_IO_DEVICE
    case ELOOP: return 1921;  // ERROR_CANT_RESOLVE_FILENAME
    default: return 31;  // ERROR_GEN_FAILURE
    }
}

// Helpers that call this and then test errno again depend on errno still holding the failure.
void set_errno_error(int err, const std::string* path = nullptr) { set_error(win32_code(err, path)); }

// ---------------------------------------------------------------- paths

bool is_sep(char16_t c) { return c == u'\\' || c == u'/'; }

// ASCII letters only: a drive letter outside A-Z or a-z is never recognised.
bool is_letter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// Folder that plays drive `letter`, or false when none is configured.
bool drive_folder(char16_t letter, std::string* folder) {
    // Position 9 is the X in "BX_DRIVE_X". Lowercase is raised by 32, so both "c:" and "C:" read
    // BX_DRIVE_C. An empty value counts as unset.
    char name[] = "BX_DRIVE_X";
    name[9] = static_cast<char>(letter >= u'a' ? letter - 32 : letter);
    const char* value = std::getenv(name);
    if (!value || !*value) return false;
    *folder = value;
    while (folder->size() > 1 && folder->back() == '/') folder->pop_back();
    return true;
}

// Windows-style path to a host path; false (last error set) when it names nothing here.
bool host_path(const char16_t* path, std::string* out) {
    // A null path is an invalid parameter, while an empty string is a path that names nothing.
    if (!path || !*path) {
        set_error(!path ? BX_ERROR_INVALID_PARAMETER : BX_ERROR_PATH_NOT_FOUND);
        return false;
    }
    const size_t n = u16len(path);
    std::string rest;
    // Drive form: with BX_DRIVE_C=/srv/c, "C:\dir\f.txt" becomes "/srv/c/dir/f.txt". "C:" and
    // "C:x" get a '/' inserted, so they resolve from the drive folder's top rather than a
    // per-drive current folder. When the folder is "/", the prefix is dropped so "C:\a" gives
    // "/a".
    if (n >= 2 && path[1] == u':' && is_letter(path[0])) {
        std::string folder;
        if (!drive_folder(path[0], &folder)) {
            set_error(BX_ERROR_PATH_NOT_FOUND);
            return false;
        }
        rest = utf16_to_utf8(path + 2, n - 2);
        std::replace(rest.begin(), rest.end(), '\\', '/');
        if (rest.empty() || rest[0] != '/') rest.insert(rest.begin(), '/');
        *out = (folder == "/" ? std::string() : folder) + rest;
        return true;
    }
    // Two leading separators with at least one backslash, such as "\\host\share", is a network
    // path and is refused. "//x" stays an ordinary POSIX path.
    if (n >= 2 && is_sep(path[0]) && is_sep(path[1]) && !(path[0] == u'/' && path[1] == u'/')) {
        set_error(53);  // ERROR_BAD_NETPATH: no network shares here
        return false;
    }
    // Any other path only has its backslashes turned into slashes. A relative path is therefore
    // taken from the process's current folder.
    rest = utf16_to_utf8(path, n);
    std::replace(rest.begin(), rest.end(), '\\', '/');
    *out = rest;
    return true;
}

// Folders are never read-only here. Only the owner-write bit is checked, whichever user runs the
// process, so root is refused the same way.
bool is_read_only(const struct stat& st) { return !S_ISDIR(st.st_mode) && (st.st_mode & S_IWUSR) == 0; }

// Seconds are shifted from the Unix epoch to 1601, then scaled to ticks. For example, tv_sec 0
// gives 11644473600 * 10^7 = 116444736000000000. A time before 1601 clamps to 0 instead of
// wrapping.
uint64_t to_file_time(const struct timespec& ts) {
    const int64_t secs = static_cast<int64_t>(ts.tv_sec) + kEpochDelta;
    if (secs < 0) return 0;
    return static_cast<uint64_t>(secs) * kTicksPerSecond + static_cast<uint64_t>(ts.tv_nsec) / 100;
}

// Inverse of to_file_time: whole seconds move back to the Unix epoch and the remaining ticks
// become nanoseconds × 100.
struct timespec to_timespec(uint64_t ft) {
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(static_cast<int64_t>(ft / kTicksPerSecond) - kEpochDelta);
    ts.tv_nsec = static_cast<long>(ft % kTicksPerSecond) * 100;
    return ts;
}

// Every non-folder carries ARCHIVE, and HIDDEN or SYSTEM are never reported. READONLY follows
// is_read_only.
uint32_t attributes_of(const struct stat& st) {
    uint32_t a = 0;
    if (S_ISDIR(st.st_mode)) a |= BX_FILE_ATTRIBUTE_DIRECTORY;
    else a |= BX_FILE_ATTRIBUTE_ARCHIVE;
    if (is_read_only(st)) a |= BX_FILE_ATTRIBUTE_READONLY;
    return a;
}

// A name of 260 or more UTF-16 units would leave no room for the terminator. Such an entry is
// rejected, and find-first leaves it out. The memset leaves short_name empty and name terminated.
bool fill_find_data(const struct stat& st, const std::string& name, BxFindData* data) {
    const std::u16string wide = utf8_to_utf16(name.data(), name.size());
    if (wide.size() >= 260) return false;
    std::memset(data, 0, sizeof *data);
    data->attributes = attributes_of(st);
    data->write_time = to_file_time(st.st_mtim);
    data->access_time = to_file_time(st.st_atim);
    data->creation_time = data->write_time;  // no birth time through stat
    data->size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    std::copy(wide.begin(), wide.end(), data->name);
    return true;
}

// What a search or GetFileAttributesW reports of a path: a link is there even when it leads
// nowhere, marked as a reparse point, as Windows marks its own links.
bool look_up(const std::string& host, struct stat* st, bool* is_link) {
    struct stat link;
    *is_link = ::lstat(host.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    if (::stat(host.c_str(), st) == 0) return true;
    if (!*is_link) return false;
    *st = link;
    return true;
}

// Same lookup as GetFileAttributesW, with the reparse-point bit added for links.
bool find_entry(const std::string& host, const std::string& name, BxFindData* data) {
    struct stat st;
    bool is_link;
    if (!look_up(host, &st, &is_link) || !fill_find_data(st, name, data)) return false;
    if (is_link) data->attributes |= BX_FILE_ATTRIBUTE_REPARSE_POINT;
    return true;
}

// ---------------------------------------------------------------- find

struct FindState {
    // A snapshot taken at find-first: later changes to the folder are not seen. next indexes the
    // entry that bxw_find_next returns.
    std::vector<BxFindData> entries;
    size_t next = 0;
};

// Every FindState handed out is recorded here until closed. find_state accepts a handle only if it
// is in this set, so an unknown or closed handle yields null instead of being dereferenced.
std::set<FindState*>& live_finds() {
    static std::set<FindState*> finds;
    return finds;
}

FindState* find_state(bx_handle h) {
    auto* state = reinterpret_cast<FindState*>(h);
    return live_finds().count(state) ? state : nullptr;
}

// ---------------------------------------------------------------- code pages

uint32_t env_code_page(const char* name, uint32_t fallback) {
    // The whole value must be a decimal number in 1..65535. "850" is used, while "850x", "0" or ""
    // give the fallback. The environment is read on every call, so a change takes effect at once.
    const char* value = std::getenv(name);
    if (!value || !*value) return fallback;
    char* end = nullptr;
    const unsigned long cp = std::strtoul(value, &end, 10);
    return (*end == 0 && cp > 0 && cp < 65536) ? static_cast<uint32_t>(cp) : fallback;
}

uint32_t resolve_code_page(uint32_t cp) {
    // Code page 3 is treated like 0, since there is one ANSI page per process here.
    if (cp == BX_CP_ACP || cp == 3) return bxw_ansi_code_page();  // 3: CP_THREAD_ACP
    if (cp == BX_CP_OEMCP) return bxw_oem_code_page();
    return cp;
}

// The double-byte pages: their unmapped bytes become '?' and they never pass C1 controls through.
bool is_dbcs(uint32_t cp) { return cp == 932 || cp == 936 || cp == 949 || cp == 950 || cp == 1361; }

// One cached conversion descriptor per code page and direction.
struct ConverterCache {
    // The map is keyed by code page and direction. It is thread_local because an iconv descriptor
    // carries conversion state, and the destructor closes each descriptor when the thread ends.
    std::map<std::pair<uint32_t, bool>, iconv_t> open;
    ~ConverterCache() {
        for (auto& entry : open) iconv_close(entry.second);
    }
};

// Opens "CP<number>", for example "CP1252", once per thread, page and direction. A failed open is
// not cached, so it is retried on the next call, and it returns (iconv_t)-1.
iconv_t converter(uint32_t cp, bool to_wide) {
    thread_local ConverterCache cache;
    const auto key = std::make_pair(cp, to_wide);
    auto it = cache.open.find(key);
    if (it != cache.open.end()) return it->second;
    char name[16];
    std::snprintf(name, sizeof name, "CP%u", cp);
    const iconv_t cd = to_wide ? iconv_open("UTF-16LE", name) : iconv_open(name, "UTF-16LE");
    if (cd != reinterpret_cast<iconv_t>(-1)) cache.open[key] = cd;
    return cd;
}

// Pages whose bytes below 0x80 are ASCII, as iconv has them (CP864, for one, is not).
bool ascii_below_0x80(uint32_t cp) {
    // Only for these pages may a pure-ASCII string skip iconv and widen byte for byte.
    return cp == 437 || cp == 850 || cp == 852 || cp == 866 || cp == 874 || (cp >= 1250 && cp <= 1258);
}

// Converts n bytes of code page cp into UTF-16. It returns false only when iconv cannot open the
// page.
bool narrow_to_utf16(uint32_t cp, const char* src, size_t n, std::u16string* out) {
    if (cp == BX_CP_UTF8) {
        *out = utf8_to_utf16(src, n);
        return true;
    }
    // Every entry name comes through here, and most are ASCII: no iconv round trip for them.
    if (ascii_below_0x80(cp) && std::all_of(src, src + n, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        // Each byte below 0x80 becomes the unit of the same value.
        out->assign(src, src + n);
        return true;
    }
    const iconv_t cd = converter(cp, true);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    // Resets any shift state left in the cached descriptor by an earlier call.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    out->clear();
    char* in = const_cast<char*>(src);
    size_t in_left = n;
    char16_t chunk[256];
    // Each round fills at most 256 units. E2BIG only means the chunk filled up, and its contents
    // are appended before the next round continues.
    while (in_left > 0) {
        char* o = reinterpret_cast<char*>(chunk);
        size_t o_left = sizeof chunk;
        const size_t r = iconv(cd, &in, &in_left, &o, &o_left);
        out->append(chunk, (sizeof chunk - o_left) / 2);
        // For an invalid or incomplete sequence, exactly one byte is consumed and replaced, and
        // iconv restarts at the next byte. For example, a byte the single-byte page leaves
        // unassigned, such as 0x81, becomes U+0081.
        if (r == static_cast<size_t>(-1) && errno != E2BIG) {
            // Bytes without a mapping: the single-byte pages pass them through as
            // U+0080..U+00FF like Windows' own tables; double-byte pages give '?'.
            const auto byte = static_cast<unsigned char>(*in);
            out->push_back(is_dbcs(cp) ? u'?' : static_cast<char16_t>(byte));
            ++in;
            --in_left;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    return true;
}

// Asks iconv whether this one byte has no mapping in the page. utf16_to_narrow uses the answer to
// send a C1 control back to the same byte. Without a converter it answers false.
bool byte_unmapped(uint32_t cp, char byte) {
    const iconv_t cd = converter(cp, true);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = &byte;
    size_t in_left = 1;
    char16_t unit;
    char* o = reinterpret_cast<char*>(&unit);
    size_t o_left = sizeof unit;
    const bool failed = iconv(cd, &in, &in_left, &o, &o_left) == static_cast<size_t>(-1);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    return failed;
}

// in_left counts bytes, two per UTF-16 unit, because iconv reads the units as UTF-16LE.
bool utf16_to_narrow(uint32_t cp, const char16_t* src, size_t n, std::string* out, bool* used_default) {
    if (cp == BX_CP_UTF8) {
        *out = utf16_to_utf8(src, n);
        return true;
    }
    const iconv_t cd = converter(cp, false);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    out->clear();
    char* in = reinterpret_cast<char*>(const_cast<char16_t*>(src));
    size_t in_left = n * 2;
    // On E2BIG the filled chunk is appended and the loop runs again on the remaining input.
    char chunk[512];
    while (in_left > 0) {
        char* o = chunk;
        size_t o_left = sizeof chunk;
        const size_t r = iconv(cd, &in, &in_left, &o, &o_left);
        out->append(chunk, sizeof chunk - o_left);
        if (r == static_cast<size_t>(-1) && errno != E2BIG) {
            // Unmappable character (or a broken surrogate): the default character.
            const char16_t unit = *reinterpret_cast<const char16_t*>(in);
            // A valid surrogate pair with no mapping is skipped as a whole, so one character gives
            // one '?', not two. The in_left test keeps the low unit inside the input.
            size_t skip = 2;
            if (unit >= 0xD800 && unit < 0xDC00 && in_left >= 4) {
                const char16_t low = *reinterpret_cast<const char16_t*>(in + 2);
                if (low >= 0xDC00 && low < 0xE000) skip = 4;
            }
            // Round trip with narrow_to_utf16: U+0080..U+009F goes back to the same byte only
            // where the page has no character at that byte. Such a byte is not a default
            // character, so used_default stays as it is.
            if (unit >= 0x80 && unit < 0xA0 && !is_dbcs(cp) && byte_unmapped(cp, static_cast<char>(unit))) {
                // Windows' single-byte tables send their unassigned bytes and
                // these controls to each other, both ways.
                out->push_back(static_cast<char>(unit));
            } else {
                out->push_back('?');
                if (used_default) *used_default = true;
            }
            in += skip;
            // The clamp keeps in_left from wrapping below zero.
            in_left -= std::min(skip, in_left);
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    return true;
}

// ---------------------------------------------------------------- case and letters

// Letters, digits and case pairs below U+0530 (Basic Latin, Latin-1, Latin
// Extended-A/B, IPA, spacing modifiers, Greek, Cyrillic), as IsCharAlphaNumericW,
// CharUpperW and CharLowerW report them; above that nothing is a letter here.
struct CharRange {
    // Inclusive bounds.
    char16_t first, last;
};

struct CaseRun {
    char16_t first, last;
    // For example, delta -32 maps 'a' (0x61) to 'A' (0x41).
    int32_t delta;  // mapped = c + delta
    int32_t step;   // 1: every character of the run, 2: every other one
};

// Sorted and non-overlapping. bxw_is_char_alpha_numeric relies on that to stop at the first range
// whose start exceeds the character.
const CharRange kAlphaNumeric[] = {
    {0x0030, 0x0039}, {0x0041, 0x005A}, {0x0061, 0x007A}, {0x00AA, 0x00AA}, {0x00B2, 0x00B3}, {0x00B5, 0x00B5},
    {0x00B9, 0x00BA}, {0x00C0, 0x00D6}, {0x00D8, 0x00F6}, {0x00F8, 0x02C1}, {0x02C6, 0x02D1}, {0x02E0, 0x02E4},
    {0x02EC, 0x02EC}, {0x02EE, 0x02EE}, {0x0370, 0x0374}, {0x0376, 0x0377}, {0x037A, 0x037D}, {0x037F, 0x037F},
    {0x0386, 0x0386}, {0x0388, 0x038A}, {0x038C, 0x038C}, {0x038E, 0x03A1}, {0x03A3, 0x03F5}, {0x03F7, 0x0481},
    {0x048A, 0x052F},
};

// Sorted by first, as map_case requires. A step-2 run maps only the characters at even offsets
// from first; the others are left to later runs or unchanged. Deltas may reach far beyond U+0530:
// 0x023F + 10815 = 0x2C7E.
const CaseRun kToUpper[] = {
    {0x0061, 0x007A, -32, 1}, {0x00E0, 0x00F6, -32, 1}, {0x00F8, 0x00FE, -32, 1}, {0x00FF, 0x00FF, 121, 1},
    {0x0101, 0x012F, -1, 2}, {0x0133, 0x0137, -1, 2}, {0x013A, 0x0148, -1, 2}, {0x014B, 0x0177, -1, 2},
    {0x017A, 0x017E, -1, 2}, {0x0180, 0x0180, 195, 1}, {0x0183, 0x0185, -1, 2}, {0x0188, 0x0188, -1, 1},
    {0x018C, 0x018C, -1, 1}, {0x0192, 0x0192, -1, 1}, {0x0195, 0x0195, 97, 1}, {0x0199, 0x0199, -1, 1},
    {0x019A, 0x019A, 163, 1}, {0x019E, 0x019E, 130, 1}, {0x01A1, 0x01A5, -1, 2}, {0x01A8, 0x01A8, -1, 1},
    {0x01AD, 0x01AD, -1, 1}, {0x01B0, 0x01B0, -1, 1}, {0x01B4, 0x01B6, -1, 2}, {0x01B9, 0x01B9, -1, 1},
    {0x01BD, 0x01BD, -1, 1}, {0x01BF, 0x01BF, 56, 1}, {0x01C6, 0x01C6, -2, 1}, {0x01C9, 0x01C9, -2, 1},
    {0x01CC, 0x01CC, -2, 1}, {0x01CE, 0x01DC, -1, 2}, {0x01DD, 0x01DD, -79, 1}, {0x01DF, 0x01EF, -1, 2},
    {0x01F3, 0x01F3, -2, 1}, {0x01F5, 0x01F5, -1, 1}, {0x01F9, 0x021F, -1, 2}, {0x0223, 0x0233, -1, 2},
    {0x023C, 0x023C, -1, 1}, {0x023F, 0x0240, 10815, 1}, {0x0242, 0x0242, -1, 1}, {0x0247, 0x024F, -1, 2},
    {0x0250, 0x0250, 10783, 1}, {0x0251, 0x0251, 10780, 1}, {0x0252, 0x0252, 10782, 1}, {0x0253, 0x0253, -210, 1},
    {0x0254, 0x0254, -206, 1}, {0x0256, 0x0257, -205, 1}, {0x0259, 0x0259, -202, 1}, {0x025B, 0x025B, -203, 1},
    {0x025C, 0x025C, 42319, 1}, {0x0260, 0x0260, -205, 1}, {0x0261, 0x0261, 42315, 1}, {0x0263, 0x0263, -207, 1},
    {0x0265, 0x0265, 42280, 1}, {0x0266, 0x0266, 42308, 1}, {0x0268, 0x0268, -209, 1}, {0x0269, 0x0269, -211, 1},
    {0x026A, 0x026A, 42308, 1}, {0x026B, 0x026B, 10743, 1}, {0x026C, 0x026C, 42305, 1}, {0x026F, 0x026F, -211, 1},
    {0x0271, 0x0271, 10749, 1}, {0x0272, 0x0272, -213, 1}, {0x0275, 0x0275, -214, 1}, {0x027D, 0x027D, 10727, 1},
    {0x0280, 0x0280, -218, 1}, {0x0282, 0x0282, 42307, 1}, {0x0283, 0x0283, -218, 1}, {0x0287, 0x0287, 42282, 1},
    {0x0288, 0x0288, -218, 1}, {0x0289, 0x0289, -69, 1}, {0x028A, 0x028B, -217, 1}, {0x028C, 0x028C, -71, 1},
    {0x0292, 0x0292, -219, 1}, {0x029D, 0x029D, 42261, 1}, {0x029E, 0x029E, 42258, 1}, {0x0371, 0x0373, -1, 2},
    {0x0377, 0x0377, -1, 1}, {0x037B, 0x037D, 130, 1}, {0x03AC, 0x03AC, -38, 1}, {0x03AD, 0x03AF, -37, 1},
    {0x03B1, 0x03C1, -32, 1}, {0x03C3, 0x03CB, -32, 1}, {0x03CC, 0x03CC, -64, 1}, {0x03CD, 0x03CE, -63, 1},
    {0x03D7, 0x03D7, -8, 1}, {0x03D9, 0x03EF, -1, 2}, {0x03F2, 0x03F2, 7, 1}, {0x03F3, 0x03F3, -116, 1},
    {0x03F8, 0x03F8, -1, 1}, {0x03FB, 0x03FB, -1, 1}, {0x0430, 0x044F, -32, 1}, {0x0450, 0x045F, -80, 1},
    {0x0461, 0x0481, -1, 2}, {0x048B, 0x04BF, -1, 2}, {0x04C2, 0x04CE, -1, 2}, {0x04CF, 0x04CF, -15, 1},
    {0x04D1, 0x052F, -1, 2},
};

// The inverse runs for lowering, in the same sorted order.
const CaseRun kToLower[] = {
    {0x0041, 0x005A, 32, 1}, {0x00C0, 0x00D6, 32, 1}, {0x00D8, 0x00DE, 32, 1}, {0x0100, 0x012E, 1, 2},
    {0x0132, 0x0136, 1, 2}, {0x0139, 0x0147, 1, 2}, {0x014A, 0x0176, 1, 2}, {0x0178, 0x0178, -121, 1},
    {0x0179, 0x017D, 1, 2}, {0x0181, 0x0181, 210, 1}, {0x0182, 0x0184, 1, 2}, {0x0186, 0x0186, 206, 1},
    {0x0187, 0x0187, 1, 1}, {0x0189, 0x018A, 205, 1}, {0x018B, 0x018B, 1, 1}, {0x018E, 0x018E, 79, 1},
    {0x018F, 0x018F, 202, 1}, {0x0190, 0x0190, 203, 1}, {0x0191, 0x0191, 1, 1}, {0x0193, 0x0193, 205, 1},
    {0x0194, 0x0194, 207, 1}, {0x0196, 0x0196, 211, 1}, {0x0197, 0x0197, 209, 1}, {0x0198, 0x0198, 1, 1},
    {0x019C, 0x019C, 211, 1}, {0x019D, 0x019D, 213, 1}, {0x019F, 0x019F, 214, 1}, {0x01A0, 0x01A4, 1, 2},
    {0x01A6, 0x01A6, 218, 1}, {0x01A7, 0x01A7, 1, 1}, {0x01A9, 0x01A9, 218, 1}, {0x01AC, 0x01AC, 1, 1},
    {0x01AE, 0x01AE, 218, 1}, {0x01AF, 0x01AF, 1, 1}, {0x01B1, 0x01B2, 217, 1}, {0x01B3, 0x01B5, 1, 2},
    {0x01B7, 0x01B7, 219, 1}, {0x01B8, 0x01B8, 1, 1}, {0x01BC, 0x01BC, 1, 1}, {0x01C4, 0x01C4, 2, 1},
    {0x01C7, 0x01C7, 2, 1}, {0x01CA, 0x01CA, 2, 1}, {0x01CD, 0x01DB, 1, 2}, {0x01DE, 0x01EE, 1, 2},
    {0x01F1, 0x01F1, 2, 1}, {0x01F4, 0x01F4, 1, 1}, {0x01F6, 0x01F6, -97, 1}, {0x01F7, 0x01F7, -56, 1},
    {0x01F8, 0x021E, 1, 2}, {0x0220, 0x0220, -130, 1}, {0x0222, 0x0232, 1, 2}, {0x023A, 0x023A, 10795, 1},
    {0x023B, 0x023B, 1, 1}, {0x023D, 0x023D, -163, 1}, {0x023E, 0x023E, 10792, 1}, {0x0241, 0x0241, 1, 1},
    {0x0243, 0x0243, -195, 1}, {0x0244, 0x0244, 69, 1}, {0x0245, 0x0245, 71, 1}, {0x0246, 0x024E, 1, 2},
    {0x0370, 0x0372, 1, 2}, {0x0376, 0x0376, 1, 1}, {0x037F, 0x037F, 116, 1}, {0x0386, 0x0386, 38, 1},
    {0x0388, 0x038A, 37, 1}, {0x038C, 0x038C, 64, 1}, {0x038E, 0x038F, 63, 1}, {0x0391, 0x03A1, 32, 1},
    {0x03A3, 0x03AB, 32, 1}, {0x03CF, 0x03CF, 8, 1}, {0x03D8, 0x03EE, 1, 2}, {0x03F7, 0x03F7, 1, 1},
    {0x03F9, 0x03F9, -7, 1}, {0x03FA, 0x03FA, 1, 1}, {0x03FD, 0x03FF, -130, 1}, {0x0400, 0x040F, 80, 1},
    {0x0410, 0x042F, 32, 1}, {0x0460, 0x0480, 1, 2}, {0x048A, 0x04BE, 1, 2}, {0x04C0, 0x04C0, 15, 1},
    {0x04C1, 0x04CD, 1, 2}, {0x04D0, 0x052E, 1, 2},
};

// Linear scan that stops at the first run starting above c. For example, in run {0x0101, 0x012F,
// -1, 2}, 0x0103 is at offset 2 and becomes 0x0102. 0x0102 is at offset 1, so it matches no run
// and is returned unchanged.
char16_t map_case(char16_t c, const CaseRun* runs, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const CaseRun& run = runs[i];
        if (c < run.first) break;
        if (c <= run.last && (c - run.first) % run.step == 0) return static_cast<char16_t>(c + run.delta);
    }
    return c;
}

// ---------------------------------------------------------------- calendar

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // Counts years from March, so the leap day is the last day of the year. January and February
    // then belong to the previous year.
    y -= m <= 2;
    // Floor division for negative years. Each era is 400 years, which is 146097 days.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year: March 1 is 0, and with m = 1, (153*10 + 2) / 5 = 306, so
    // January 1 is day 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The final shift makes the Unix epoch day 0, which is the scale to_file_time and kEpochDelta
    // use.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of days_from_civil: day 0 is the Unix epoch.
void civil_from_days(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Year of the era, 0..399, with leap days of the 4-, 100- and 400-year cycles removed before
    // dividing by 365.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March (0) to February (11). Values 10 and 11 are January and February
    // of the next civil year, hence the year increment below.
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

// Gregorian leap rule: 1900 is not a leap year and 2000 is. m must be 1..12.
unsigned days_in_month(int64_t y, unsigned m) {
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
}

// Windows converts local times with the offset in force now, not at the date.
// tzset re-reads the zone file on every call, which cost more than the rest of an
// entry: it runs again only when TZ changes, the offset again once a second.
int64_t current_utc_offset_seconds() {
    // All the state is per thread. zone and zone_set remember the TZ value that tzset last saw,
    // including whether TZ was unset.
    thread_local std::string zone;
    thread_local bool zone_set = false, ready = false;
    thread_local time_t computed_at = 0;
    thread_local int64_t offset = 0;
    const char* tz = std::getenv("TZ");
    if (!ready || zone_set != (tz != nullptr) || (tz && zone != tz)) {
        tzset();
        zone_set = tz != nullptr;
        zone = tz ? tz : "";
        // A zone change forces the offset to be recomputed below even within the same second.
        ready = false;
    }
    const time_t now = std::time(nullptr);
    if (!ready || now != computed_at) {
        struct tm local;
        localtime_r(&now, &local);
        // tm_gmtoff is positive east of UTC, for example 3600 one hour ahead. The file-time
        // conversions add or subtract it.
        offset = local.tm_gmtoff;
        computed_at = now;
        ready = true;
    }
    return offset;
}

// When null, bxw_load_string reads the built-in table through bx_builtin_string.
const char16_t* (*g_string_source)(uint32_t) = nullptr;

// A separate flag, so an override with an empty string differs from no override.
std::u16string g_module_override;
bool g_module_overridden = false;

struct MessageText {
    uint32_t code;
    const char16_t* text;
};

// Searched linearly by code in bxw_format_message. A code not listed here has no text.
const MessageText kMessages[] = {
    {0, u"The operation completed successfully."},
    {1, u"Incorrect function."},
    {2, u"The system cannot find the file specified."},
    {3, u"The system cannot find the path specified."},
    {4, u"The system cannot open the file."},
    {5, u"Access is denied."},
    {6, u"The handle is invalid."},
    {8, u"Not enough memory resources are available to process this command."},
    {13, u"The data is invalid."},
    {17, u"The system cannot move the file to a different disk drive."},
    {18, u"There are no more files."},
    {19, u"The media is write protected."},
    {21, u"The device is not ready."},
    {31, u"A device attached to the system is not functioning."},
    {32, u"The process cannot access the file because it is being used by another process."},
    {38, u"Reached the end of the file."},
    {53, u"The network path was not found."},
    {80, u"The file exists."},
    {87, u"The parameter is incorrect."},
    {112, u"There is not enough space on the disk."},
    {122, u"The data area passed to a system call is too small."},
    {123, u"The filename, directory name, or volume label syntax is incorrect."},
    {131, u"An attempt was made to move the file pointer before the beginning of the file."},
    {145, u"The directory is not empty."},
    {183, u"Cannot create a file when that file already exists."},
    {203, u"The system could not find the environment option that was entered."},
    {206, u"The filename or extension is too long."},
    {267, u"The directory name is invalid."},
    {1004, u"Invalid flags."},
    {1117, u"The request could not be performed because of an I/O device error."},
    {1921, u"The name of the file cannot be resolved by the system."},
};

}  // namespace

// ==================================================================== files

bx_handle bxw_create_file(const char16_t* path, uint32_t access, uint32_t share, uint32_t creation, uint32_t flags) {
    (void)share;
    // Share flags are accepted and ignored. A path that cannot be mapped fails with the error
    // host_path set.
    std::string host;
    if (!host_path(path, &host)) return BX_INVALID_HANDLE;
    // As on Windows, a link at the path is followed unless the caller says otherwise; then
    // it counts as a file of that name, and nothing is written through it.
    const bool no_follow = flags & BX_FILE_FLAG_OPEN_REPARSE_POINT;
    // O_CLOEXEC keeps the descriptor from passing to programs started by exec. O_NOFOLLOW makes
    // open fail with ELOOP when the last path component is a link.
    int oflags = O_CLOEXEC | (no_follow ? O_NOFOLLOW : 0);
    const bool reads = access & BX_GENERIC_READ, writes = access & BX_GENERIC_WRITE;
    // Asking for neither read nor write still opens the file, read-only.
    oflags |= writes ? (reads ? O_RDWR : O_WRONLY) : O_RDONLY;
    bool truncates = false;
    // The numbered dispositions: CREATE_NEW adds O_CREAT|O_EXCL, CREATE_ALWAYS O_CREAT|O_TRUNC,
    // OPEN_ALWAYS (4) O_CREAT, and TRUNCATE_EXISTING (5) O_TRUNC. Any other value is an invalid
    // parameter.
    switch (creation) {
    case BX_CREATE_NEW: oflags |= O_CREAT | O_EXCL; break;
    case BX_CREATE_ALWAYS: oflags |= O_CREAT | O_TRUNC; truncates = true; break;
    case BX_OPEN_EXISTING: break;
    case 4: oflags |= O_CREAT; break;                         // OPEN_ALWAYS
    case 5: oflags |= O_TRUNC; truncates = true; break;       // TRUNCATE_EXISTING
    default: set_error(BX_ERROR_INVALID_PARAMETER); return BX_INVALID_HANDLE;
    }
    int fd;
    // The first attempt adds O_EXCL, so it succeeds only for a brand-new file and clears the last
    // error. On EEXIST it goes on to the checks for an existing file. For CREATE_NEW this attempt
    // already carries exactly its own flags.
    if (oflags & O_CREAT) {
        // Most files an extraction creates are new: one call then, the checks below only
        // for a path that exists.
        do fd = ::open(host.c_str(), oflags | O_EXCL, 0666);
        while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            set_error(0);
            return fd;
        }
        // Any failure other than EEXIST is final. A missing parent folder becomes PATH_NOT_FOUND
        // through the host-path check.
        if (errno != EEXIST) {
            set_errno_error(errno, &host);
            return BX_INVALID_HANDLE;
        }
    }
    struct stat st;
    // The existing file is examined the way it will be opened: through a link normally, and as the
    // link itself under no_follow.
    const bool existed = (no_follow ? ::lstat(host.c_str(), &st) : ::stat(host.c_str(), &st)) == 0;
    if (existed) {
        // Folders, and read-only files asked for writing or truncation, are refused here. POSIX
        // permissions alone would let root through.
        if (S_ISDIR(st.st_mode) || ((writes || truncates) && is_read_only(st))) {
            set_error(BX_ERROR_ACCESS_DENIED);
            return BX_INVALID_HANDLE;
        }
        // ERROR_FILE_EXISTS (80) is distinct from the 183 reported after a successful OPEN_ALWAYS
        // or CREATE_ALWAYS.
        if (creation == BX_CREATE_NEW) {
            set_error(80);  // ERROR_FILE_EXISTS
            return BX_INVALID_HANDLE;
        }
    }
    // This open has no O_EXCL, so it opens, and where asked truncates, the file the checks above
    // let through.
    do fd = ::open(host.c_str(), oflags, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        set_errno_error(errno, &host);
        return BX_INVALID_HANDLE;
    }
    // Windows reports a replaced or reopened file through the last error.
    set_error(existed && (creation == BX_CREATE_ALWAYS || creation == 4) ? uint32_t{BX_ERROR_ALREADY_EXISTS} : 0u);
    return fd;
}

// The narrow path is read in the ANSI code page (BX_ANSI_CP, default 1252), widened, and handed to
// bxw_create_file.
bx_handle bxw_create_file_ansi(const char* path, uint32_t access, uint32_t share, uint32_t creation, uint32_t flags) {
    if (!path) {
        set_error(BX_ERROR_INVALID_PARAMETER);
        return BX_INVALID_HANDLE;
    }
    std::u16string wide;
    if (!narrow_to_utf16(bxw_ansi_code_page(), path, std::strlen(path), &wide)) {
        set_error(BX_ERROR_INVALID_PARAMETER);
        return BX_INVALID_HANDLE;
    }
    return bxw_create_file(wide.c_str(), access, share, creation, flags);
}

// Reads until count bytes arrive or end of file. A short count with true means end of file, and
// done is 0 at the end. Count 0 still makes a zero-byte read, so a bad handle fails.
bool bxw_read_file(bx_handle h, void* buffer, uint32_t count, uint32_t* done) {
    uint32_t total = 0;
    auto* p = static_cast<char*>(buffer);
    if (count == 0 && ::read(static_cast<int>(h), p, 0) < 0) {
        set_errno_error(errno);
        if (done) *done = 0;
        return false;
    }
    // EINTR is retried. On any other error, the bytes already read are still reported through
    // done.
    while (total < count) {
        const ssize_t r = ::read(static_cast<int>(h), p + total, count - total);
        if (r < 0) {
            if (errno == EINTR) continue;
            set_errno_error(errno);
            if (done) *done = total;
            return false;
        }
        if (r == 0) break;
        total += static_cast<uint32_t>(r);
    }
    if (done) *done = total;
    return true;
}

// Keeps writing until every byte is written, because write may take only part of a buffer.
bool bxw_write_file(bx_handle h, const void* buffer, uint32_t count, uint32_t* done) {
    uint32_t total = 0;
    const auto* p = static_cast<const char*>(buffer);
    // An empty write still checks the handle, as WriteFile does.
    if (count == 0 && ::write(static_cast<int>(h), p, 0) < 0) {
        set_errno_error(errno);
        if (done) *done = 0;
        return false;
    }
    while (total < count) {
        const ssize_t r = ::write(static_cast<int>(h), p + total, count - total);
        if (r < 0) {
            if (errno == EINTR) continue;
            set_errno_error(errno);
            if (done) *done = total;
            return false;
        }
        // Bytes written so far are reported through done even when a later write fails.
        total += static_cast<uint32_t>(r);
    }
    if (done) *done = total;
    return true;
}

// Origins 0, 1 and 2 map to SEEK_SET, SEEK_CUR and SEEK_END, and any other origin is an invalid
// parameter. On success it returns the new position and clears the last error.
int64_t bxw_seek(bx_handle h, int64_t distance, int origin) {
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
    if (whence < 0) {
        set_error(BX_ERROR_INVALID_PARAMETER);
        return -1;
    }
    const off_t r = ::lseek(static_cast<int>(h), static_cast<off_t>(distance), whence);
    if (r < 0) {
        // lseek gives EINVAL when the resulting offset would be negative. For example, seeking -10
        // from the start fails with 131.
        set_error(errno == EINVAL ? BX_ERROR_NEGATIVE_SEEK : win32_code(errno));
        return -1;
    }
    set_error(0);
    return static_cast<int64_t>(r);
}

bool bxw_close_handle(bx_handle h) {
    // A value outside int's range, such as BX_INVALID_HANDLE (-1), is refused before the cast, and
    // close is never called with it. Find handles go to bxw_find_close instead.
    if (h < 0 || h > INT_MAX || ::close(static_cast<int>(h)) != 0) {
        set_error(BX_ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}

// A null pointer or a zero value both leave that time unchanged through UTIME_OMIT. The creation
// time is always left as it is.
bool bxw_set_file_time(bx_handle h, const uint64_t* creation, const uint64_t* access, const uint64_t* write) {
    (void)creation;  // no settable birth time here
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = 0;
    times[0].tv_nsec = times[1].tv_nsec = UTIME_OMIT;
    if (access && *access) times[0] = to_timespec(*access);
    if (write && *write) times[1] = to_timespec(*write);
    if (::futimens(static_cast<int>(h), times) != 0) {
        set_errno_error(errno);
        return false;
    }
    return true;
}

uint32_t bxw_get_last_error() { return t_last_error; }

void bxw_set_last_error(uint32_t code) { t_last_error = code; }

// ==================================================================== find-first

bx_handle bxw_find_first(const char16_t* path, BxFindData* data) {
    // Splits the host path at its last '/'. For example, "C:\d\*.txt" with BX_DRIVE_C=/srv/c gives
    // folder "/srv/c/d" and pattern "*.txt". A bare name searches ".", and a trailing separator
    // leaves an empty pattern, which is FILE_NOT_FOUND.
    std::string host;
    if (!host_path(path, &host)) return BX_INVALID_HANDLE;
    const size_t slash = host.find_last_of('/');
    const std::string pattern = slash == std::string::npos ? host : host.substr(slash + 1);
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : host.substr(0, slash);
    if (pattern.empty()) {
        set_error(BX_ERROR_FILE_NOT_FOUND);
        return BX_INVALID_HANDLE;
    }
    struct stat st;
    // The folder must exist and be a folder, else PATH_NOT_FOUND, as for a search in a missing
    // folder.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        set_error(BX_ERROR_PATH_NOT_FOUND);
        return BX_INVALID_HANDLE;
    }
    auto* state = new FindState;
    // Without '*' or '?' the exact name is looked up once. That lookup is as case-sensitive as the
    // host file system, and the entry carries the name as given.
    if (pattern.find_first_of("*?") == std::string::npos) {
        BxFindData found;
        if (!find_entry(host, pattern, &found)) {
            delete state;
            set_error(BX_ERROR_FILE_NOT_FOUND);
            return BX_INVALID_HANDLE;
        }
        state->entries.push_back(found);
    } else {
        // Windows wildcards: "*.*" is everything, '[' is an ordinary character.
        std::string glob;
        // "*.*" becomes "*" so names without a dot match too. '[' and ']' are escaped for fnmatch:
        // "a[1]*" becomes "a\[1\]*".
        if (pattern == "*.*") {
            glob = "*";
        } else {
            for (char c : pattern) {
                if (c == '[' || c == ']') glob += '\\';
                glob += c;
            }
        }
        // A drive's root folder has no "." and ".." entries.
        const size_t n = u16len(path);
        size_t last_sep = n;
        while (last_sep > 0 && !is_sep(path[last_sep - 1])) --last_sep;
        const bool drive_root = last_sep == 3 && path[1] == u':' && is_letter(path[0]);
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) {
            delete state;
            set_errno_error(errno, &folder);
            return BX_INVALID_HANDLE;
        }
        std::vector<std::string> names;
        while (const struct dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (drive_root && (name == "." || name == "..")) continue;
            // FNM_CASEFOLD makes the match case-insensitive.
            if (::fnmatch(glob.c_str(), name.c_str(), FNM_CASEFOLD) == 0) names.push_back(name);
        }
        ::closedir(dir);
        // Sorting by bytes makes the order independent of readdir. Entries that vanish before
        // their lookup, or whose names are too long, are dropped by find_entry.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            BxFindData found;
            if (find_entry(folder + "/" + name, name, &found)) state->entries.push_back(found);
        }
        // No match is FILE_NOT_FOUND, and the state is freed before returning.
        if (state->entries.empty()) {
            delete state;
            set_error(BX_ERROR_FILE_NOT_FOUND);
            return BX_INVALID_HANDLE;
        }
    }
    *data = state->entries[0];
    state->next = 1;
    live_finds().insert(state);
    return reinterpret_cast<bx_handle>(state);
}

// Returns entries in order. After the last one, it reports NO_MORE_FILES on every call, and the
// handle stays valid until closed.
bool bxw_find_next(bx_handle h, BxFindData* data) {
    FindState* state = find_state(h);
    if (!state) {
        set_error(BX_ERROR_INVALID_HANDLE);
        return false;
    }
    if (state->next >= state->entries.size()) {
        set_error(BX_ERROR_NO_MORE_FILES);
        return false;
    }
    *data = state->entries[state->next++];
    return true;
}

// Unregisters before deleting, so closing the same handle again reports INVALID_HANDLE instead of
// freeing twice.
bool bxw_find_close(bx_handle h) {
    FindState* state = find_state(h);
    if (!state) {
        set_error(BX_ERROR_INVALID_HANDLE);
        return false;
    }
    live_finds().erase(state);
    delete state;
    return true;
}

// ==================================================================== folders

bool bxw_create_directory(const char16_t* path) {
    // Mode 0777 is narrowed by the process umask. An existing path gives 183 through EEXIST.
    std::string host;
    if (!host_path(path, &host)) return false;
    if (::mkdir(host.c_str(), 0777) != 0) {
        set_errno_error(errno, &host);
        // With ENOENT only the parent can be missing, so it is always PATH_NOT_FOUND.
        if (errno == ENOENT) set_error(BX_ERROR_PATH_NOT_FOUND);
        return false;
    }
    return true;
}

// Like a Windows junction, a link is removed itself with unlink and its target is not touched.
bool bxw_remove_directory(const char16_t* path) {
    std::string host;
    if (!host_path(path, &host)) return false;
    // Like a junction on Windows, a link to a folder goes, its target stays.
    struct stat link;
    if (::lstat(host.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        if (::unlink(host.c_str()) == 0) return true;
        set_errno_error(errno, &host);
        return false;
    }
    if (::rmdir(host.c_str()) != 0) {
        set_errno_error(errno, &host);
        // POSIX lets rmdir report a non-empty folder as EEXIST or ENOTEMPTY, and both give 145. A
        // file given as the folder gives 267.
        if (errno == EEXIST) set_error(BX_ERROR_DIR_NOT_EMPTY);
        if (errno == ENOTDIR) set_error(267);  // ERROR_DIRECTORY
        return false;
    }
    return true;
}

// lstat, so a link is judged as itself and never refused as read-only, and unlink then removes the
// link, not its target. Folders are refused with access denied. A missing path fails in unlink.
bool bxw_delete_file(const char16_t* path) {
    std::string host;
    if (!host_path(path, &host)) return false;
    struct stat st;
    if (::lstat(host.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && is_read_only(st)))) {
        set_error(BX_ERROR_ACCESS_DENIED);
        return false;
    }
    if (::unlink(host.c_str()) != 0) {
        set_errno_error(errno, &host);
        return false;
    }
    return true;
}

// Returns the attributes of attributes_of plus the reparse-point bit for links. A dangling link
// still has attributes.
uint32_t bxw_get_file_attributes(const char16_t* path) {
    std::string host;
    if (!host_path(path, &host)) return BX_INVALID_FILE_ATTRIBUTES;
    struct stat st;
    bool is_link;
    if (!look_up(host, &st, &is_link)) {
        set_errno_error(errno, &host);
        return BX_INVALID_FILE_ATTRIBUTES;
    }
    return attributes_of(st) | (is_link ? uint32_t{BX_FILE_ATTRIBUTE_REPARSE_POINT} : 0u);
}

// Only READONLY has an effect here, and folders succeed unchanged. The stat follows links, so a
// link's target is changed.
bool bxw_set_file_attributes(const char16_t* path, uint32_t attributes) {
    std::string host;
    if (!host_path(path, &host)) return false;
    struct stat st;
    if (::stat(host.c_str(), &st) != 0) {
        set_errno_error(errno, &host);
        return false;
    }
    if (S_ISDIR(st.st_mode)) return true;
    mode_t mode = st.st_mode & 07777;
    // Setting read-only clears all three write bits, while clearing it restores only owner-write.
    // For example, 0644 becomes 0444, and 0444 becomes 0644.
    if (attributes & BX_FILE_ATTRIBUTE_READONLY) mode &= ~static_cast<mode_t>(0222);
    else if (is_read_only(st)) mode |= S_IWUSR;
    if (::chmod(host.c_str(), mode) != 0) {
        set_errno_error(errno, &host);
        return false;
    }
    return true;
}

// A null target asks for deletion at restart, which is refused. Other flags than REPLACE_EXISTING
// have no effect here.
bool bxw_move_file_ex(const char16_t* from, const char16_t* to, uint32_t flags) {
    std::string source, target;
    if (!host_path(from, &source)) return false;
    if (!to) {
        // No restart-time deletion here; a non-administrator hears the same on Windows.
        set_error(BX_ERROR_ACCESS_DENIED);
        return false;
    }
    if (!host_path(to, &target)) return false;
    struct stat st;
    if (::lstat(source.c_str(), &st) != 0) {
        set_errno_error(errno, &source);
        return false;
    }
    // An existing target needs REPLACE_EXISTING, otherwise it fails with 183. Even with the flag,
    // a folder or read-only target is refused.
    if (::lstat(target.c_str(), &st) == 0) {
        if (!(flags & BX_MOVEFILE_REPLACE_EXISTING)) {
            set_error(BX_ERROR_ALREADY_EXISTS);
            return false;
        }
        if (S_ISDIR(st.st_mode) || is_read_only(st)) {
            set_error(BX_ERROR_ACCESS_DENIED);
            return false;
        }
    }
    // rename replaces the target in one step within a file system. Across file systems it fails
    // with EXDEV, which is reported as 17, and nothing is copied.
    if (::rename(source.c_str(), target.c_str()) != 0) {
        set_errno_error(errno, &target);
        return false;
    }
    return true;
}

// Moves replacement onto replaced after giving it replaced's permission bits.
bool bxw_replace_file(const char16_t* replaced, const char16_t* replacement) {
    std::string target, source;
    if (!host_path(replaced, &target) || !host_path(replacement, &source)) return false;
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0) {
        set_errno_error(errno, &target);
        return false;
    }
    // A link is replaced itself, as on Windows; it has no permissions to hand on.
    if (S_ISLNK(st.st_mode)) return bxw_move_file_ex(replacement, replaced, BX_MOVEFILE_REPLACE_EXISTING);
    // Only a regular, writable file can be replaced this way.
    if (!S_ISREG(st.st_mode) || is_read_only(st)) {
        set_error(BX_ERROR_ACCESS_DENIED);
        return false;
    }
    // The permissions are copied before the move. If the copy fails, nothing has been moved yet,
    // and both files stay as they were.
    if (::chmod(source.c_str(), st.st_mode & 07777) != 0) {
        set_errno_error(errno, &source);
        return false;
    }
    return bxw_move_file_ex(replacement, replaced, BX_MOVEFILE_REPLACE_EXISTING);
}

// Two handles to the same file, through any name or link, give equal st_dev and st_ino pairs.
bool bxw_get_file_identity(bx_handle h, BxFileIdentity* id) {
    struct stat st;
    if (::fstat(static_cast<int>(h), &st) != 0) {
        set_errno_error(errno);
        return false;
    }
    id->volume = static_cast<uint64_t>(st.st_dev);
    id->index = static_cast<uint64_t>(st.st_ino);
    return true;
}

// realpath resolves links, "." and ".." and needs both paths to exist, else the answer is -1. The
// prefix test alone would accept "/data/ab" under "/data/a", so the next character must end the
// string or be '/'. A root of "/" contains everything.
int bxw_path_within(const char16_t* path, const char16_t* root) {
    std::string folder, top;
    if (!host_path(path, &folder) || !host_path(root, &top)) return -1;
    char* real_folder = ::realpath(folder.c_str(), nullptr);
    char* real_top = ::realpath(top.c_str(), nullptr);
    int within = -1;
    if (real_folder && real_top) {
        const size_t n = std::strlen(real_top);
        within = std::strncmp(real_folder, real_top, n) == 0 &&
                 (real_folder[n] == 0 || real_folder[n] == '/' || (n == 1 && real_top[0] == '/'));
    }
    std::free(real_folder);
    std::free(real_top);
    return within;
}

namespace {

// "X:\", "X:/" or "X:" (with_sep false allowed) → drive letter, else 0.
char16_t drive_root_letter(const char16_t* root, bool need_sep) {
    // "C:\" or "C:/" gives 'C'. Bare "C:" counts only when need_sep is false. "C:\x" is not a root
    // and gives 0. The letter is returned in the case given.
    if (!root || !is_letter(root[0]) || root[1] != u':') return 0;
    if (root[2] == 0) return need_sep ? 0 : root[0];
    if (is_sep(root[2]) && root[3] == 0) return root[0];
    return 0;
}

}  // namespace

// A drive root uses its configured folder. Any other root must end in '/' after conversion, and
// otherwise fails with ERROR_INVALID_NAME, even when host_path set another code.
bool bxw_get_volume_label(const char16_t* root, char16_t* label, uint32_t capacity) {
    std::string folder;
    const char16_t letter = drive_root_letter(root, true);
    if (letter) {
        if (!drive_folder(letter, &folder)) {
            set_error(BX_ERROR_PATH_NOT_FOUND);
            return false;
        }
    } else if (!root || !host_path(root, &folder) || folder.empty() || folder.back() != '/') {
        set_error(123);  // ERROR_INVALID_NAME
        return false;
    }
    struct stat st;
    // A missing folder behaves like an empty drive: ERROR_NOT_READY.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        set_error(BX_ERROR_NOT_READY);
        return false;
    }
    std::string text;
    // A missing label file gives an empty label, still with success. At most 255 bytes of the
    // first line are read.
    if (FILE* f = std::fopen((folder + "/.windows-label").c_str(), "rb")) {
        char line[256];
        if (std::fgets(line, sizeof line, f)) text = line;
        std::fclose(f);
    }
    // The text is cut at the first CR or LF, trimmed of spaces and tabs at both ends, then read as
    // UTF-8.
    const size_t end = text.find_first_of("\r\n");
    if (end != std::string::npos) text.resize(end);
    const size_t first = text.find_first_not_of(" \t");
    const size_t last = text.find_last_not_of(" \t");
    text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    const std::u16string wide = utf8_to_utf16(text.data(), text.size());
    // The label and its terminator must fit, so even an empty label needs a capacity of 1.
    // Otherwise it fails with ERROR_BAD_LENGTH (24).
    if (!label || wide.size() + 1 > capacity) {
        set_error(24);  // ERROR_BAD_LENGTH
        return false;
    }
    std::copy(wide.begin(), wide.end(), label);
    label[wide.size()] = 0;
    return true;
}

// A null root means the current drive, and like "/" it is reported fixed.
uint32_t bxw_get_drive_type(const char16_t* root) {
    if (!root) return BX_DRIVE_FIXED;
    if (root[0] == u'/' && root[1] == 0) return BX_DRIVE_FIXED;
    const char16_t letter = drive_root_letter(root, false);
    // Anything that is not "X:" or "X:\", and a letter without a configured folder, counts as
    // having no root.
    if (!letter) return BX_DRIVE_NO_ROOT_DIR;
    std::string folder;
    if (!drive_folder(letter, &folder)) return BX_DRIVE_NO_ROOT_DIR;
    const char16_t upper = letter >= u'a' ? static_cast<char16_t>(letter - 32) : letter;
    // A: and B: are removable once configured, without checking their folder. Other letters are
    // fixed only when their folder exists.
    if (upper == u'A' || upper == u'B') return BX_DRIVE_REMOVABLE;
    struct stat st;
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? BX_DRIVE_FIXED : BX_DRIVE_NO_ROOT_DIR;
}

// Returns the host path in POSIX form, not as a drive path, sized by the copy_out rule.
uint32_t bxw_get_current_directory(char16_t* buffer, uint32_t capacity) {
    std::vector<char> cwd(PATH_MAX + 1);
    if (!::getcwd(cwd.data(), cwd.size())) {
        set_errno_error(errno);
        return 0;
    }
    const std::u16string wide = utf8_to_utf16(cwd.data(), std::strlen(cwd.data()));
    return copy_out(wide, buffer, capacity);
}

bool bxw_set_current_directory(const char16_t* path) {
    std::string host;
    if (!host_path(path, &host)) return false;
    if (::chdir(host.c_str()) != 0) {
        set_errno_error(errno, &host);
        // A missing folder is reported as FILE_NOT_FOUND whatever the state of its parent.
        if (errno == ENOENT) set_error(BX_ERROR_FILE_NOT_FOUND);
        return false;
    }
    return true;
}

// ==================================================================== times

bool bxw_dos_date_time_to_file_time(uint16_t date, uint16_t time, uint64_t* ft) {
    // The seven year bits cover 1980..2107. Seconds are stored halved. For example, time 0x4A3D
    // gives hour 9, minute 17, second 29 * 2 = 58.
    const int64_t year = 1980 + (date >> 9);
    const unsigned month = (date >> 5) & 15, day = date & 31;
    const unsigned hour = time >> 11, minute = (time >> 5) & 63, second = (time & 31) * 2;
    // Checks each field against the calendar, so day 30 of month 2 or month 13 is an invalid
    // parameter.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
        second > 59) {
        set_error(BX_ERROR_INVALID_PARAMETER);
        return false;
    }
    // No time-zone shift is made. The result keeps the stored clock reading, and callers pass it
    // through bxw_local_file_time_to_file_time when it is local.
    const int64_t secs = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    *ft = static_cast<uint64_t>(secs + kEpochDelta) * kTicksPerSecond;
    return true;
}

bool bxw_local_file_time_to_file_time(uint64_t local, uint64_t* utc) {
    // Subtracts the current offset in ticks. An offset of +3600 removes 3600 * 10^7 ticks.
    const int64_t shifted = static_cast<int64_t>(local) - current_utc_offset_seconds() * static_cast<int64_t>(kTicksPerSecond);
    // Values with the top bit set, or that would become negative after the shift, are invalid
    // parameters, and *utc is left untouched.
    if (local >= 0x8000000000000000ULL || shifted < 0) {
        set_error(BX_ERROR_INVALID_PARAMETER);
        return false;
    }
    *utc = static_cast<uint64_t>(shifted);
    return true;
}

bool bxw_file_time_to_local_file_time(uint64_t utc, uint64_t* local) {
    // Adds the current offset in ticks, the inverse of bxw_local_file_time_to_file_time, with the
    // same range checks.
    const int64_t shifted = static_cast<int64_t>(utc) + current_utc_offset_seconds() * static_cast<int64_t>(kTicksPerSecond);
    if (utc >= 0x8000000000000000ULL || shifted < 0) {
        set_error(BX_ERROR_INVALID_PARAMETER);
        return false;
    }
    *local = static_cast<uint64_t>(shifted);
    return true;
}

bool bxw_file_time_to_system_time(uint64_t ft, BxSystemTime* st) {
    if (ft >= 0x8000000000000000ULL) {
        set_error(BX_ERROR_INVALID_PARAMETER);
        return false;
    }
    const uint64_t secs = ft / kTicksPerSecond;
    const int64_t days = static_cast<int64_t>(secs / 86400);  // since 1601-01-01, a Monday
    const uint64_t in_day = secs % 86400;
    int64_t y;
    unsigned m, d;
    // Subtracting 134774 days, which is kEpochDelta / 86400, turns days since 1601 into the days
    // since the Unix epoch that civil_from_days expects.
    civil_from_days(days - 134774, &y, &m, &d);
    // Years past 30827 are refused.
    if (y > 30827) {
        set_error(BX_ERROR_INVALID_PARAMETER);
        return false;
    }
    st->year = static_cast<uint16_t>(y);
    st->month = static_cast<uint16_t>(m);
    st->day = static_cast<uint16_t>(d);
    // Numbered with Sunday as 0: days 0 gives 1 (Monday) and days 6 gives 0.
    st->day_of_week = static_cast<uint16_t>((days + 1) % 7);
    st->hour = static_cast<uint16_t>(in_day / 3600);
    st->minute = static_cast<uint16_t>(in_day / 60 % 60);
    st->second = static_cast<uint16_t>(in_day % 60);
    // The ticks left within the second divided by 10000 give milliseconds, 0..999.
    st->milliseconds = static_cast<uint16_t>(ft % kTicksPerSecond / 10000);
    return true;
}

// Reports UTC; the local offset is not applied.
void bxw_get_system_time(BxSystemTime* st) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    bxw_file_time_to_system_time(to_file_time(now), st);
}

// ==================================================================== text

uint32_t bxw_ansi_code_page() { return env_code_page("BX_ANSI_CP", 1252); }

// OEM page from BX_OEM_CP, default 437, read anew on every call.
uint32_t bxw_oem_code_page() { return env_code_page("BX_OEM_CP", 437); }

// Accepts 0, 1 and 3 as well as real page numbers.
bool bxw_is_dbcs_code_page(uint32_t codepage) { return is_dbcs(resolve_code_page(codepage)); }

// src_len -1 means zero-terminated, and the terminator is then converted and counted. 0 or
// anything below -1 is invalid, as is dst_len > 0 with a null dst. The output is not terminated
// unless the input included the terminator.
int bxw_multibyte_to_wide(uint32_t codepage, uint32_t flags, const char* src, int src_len, char16_t* dst, int dst_len) {
    if (!src || src_len == 0 || src_len < -1 || dst_len < 0 || (dst_len > 0 && !dst)) {
        set_error(BX_ERROR_INVALID_PARAMETER);
        return 0;
    }
    const uint32_t cp = resolve_code_page(codepage);
    // Flags are only validated: UTF-8 allows just the value 8, and other pages also
    // MB_PRECOMPOSED. Allowed flags do not change the conversion.
    if (cp == BX_CP_UTF8 ? (flags & ~8u) != 0 : (flags & ~(BX_MB_PRECOMPOSED | 8u)) != 0) {
        set_error(BX_ERROR_INVALID_FLAGS);
        return 0;
    }
    const size_t n = src_len == -1 ? std::strlen(src) + 1 : static_cast<size_t>(src_len);
    std::u16string wide;
    if (!narrow_to_utf16(cp, src, n, &wide)) {
        set_error(BX_ERROR_INVALID_PARAMETER);
        return 0;
    }
    // dst_len 0 asks for the size only. For example, "abc" with src_len -1 returns 4.
    if (dst_len == 0) return static_cast<int>(wide.size());
    // When the result does not fit, nothing is written, and it fails with 122.
    if (wide.size() > static_cast<size_t>(dst_len)) {
        set_error(BX_ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(wide.begin(), wide.end(), dst);
    return static_cast<int>(wide.size());
}

// Same length, terminator and size-query rules as bxw_multibyte_to_wide. Best-fit substitution
// never happens, and '?' is the only default character.
int bxw_wide_to_multibyte(uint32_t codepage, uint32_t flags, const char16_t* src, int src_len, char* dst, int dst_len,
                          bool* used_default) {
    if (!src || src_len == 0 || src_len < -1 || dst_len < 0 || (dst_len > 0 && !dst)) {
        set_error(BX_ERROR_INVALID_PARAMETER);
        return 0;
    }
    const uint32_t cp = resolve_code_page(codepage);
    // For UTF-8, a used_default pointer is an invalid parameter, and only the flag value 0x80 is
    // allowed. Other pages accept any flags.
    if (cp == BX_CP_UTF8) {
        // As on Windows: UTF-8 takes no best-fit flag and reports no default use.
        if (used_default) {
            set_error(BX_ERROR_INVALID_PARAMETER);
            return 0;
        }
        if ((flags & ~0x80u) != 0) {
            set_error(BX_ERROR_INVALID_FLAGS);
            return 0;
        }
    }
    const size_t n = src_len == -1 ? u16len(src) + 1 : static_cast<size_t>(src_len);
    std::string narrow;
    bool defaulted = false;
    if (!utf16_to_narrow(cp, src, n, &narrow, &defaulted)) {
        set_error(BX_ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (used_default) *used_default = defaulted;
    if (dst_len == 0) return static_cast<int>(narrow.size());
    if (narrow.size() > static_cast<size_t>(dst_len)) {
        set_error(BX_ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(dst, narrow.data(), narrow.size());
    return static_cast<int>(narrow.size());
}

// Converts OEM to wide to ANSI. If either page cannot be opened, the text is copied unchanged.
void bxw_oem_to_ansi(const char* src, char* dst) {
    const size_t n = std::strlen(src);
    std::u16string wide;
    std::string ansi;
    bool defaulted = false;
    if (!narrow_to_utf16(bxw_oem_code_page(), src, n, &wide) ||
        !utf16_to_narrow(bxw_ansi_code_page(), wide.data(), wide.size(), &ansi, &defaulted))
        ansi.assign(src, n);
    // Never longer than the source: the caller's buffer is sized by it.
    ansi.resize(std::min(ansi.size(), n));
    // memmove, because src and dst may be the same buffer.
    std::memmove(dst, ansi.data(), ansi.size());
    dst[ansi.size()] = 0;
}

// Relies on kAlphaNumeric being sorted. For example, 0x00D7 falls between the ranges ending at
// 0xD6 and starting at 0xD8, so it returns false at the second.
bool bxw_is_char_alpha_numeric(char16_t c) {
    for (const CharRange& r : kAlphaNumeric) {
        if (c < r.first) return false;
        if (c <= r.last) return true;
    }
    return false;
}

// Characters without a run, including everything from U+0530 up, come back unchanged.
char16_t bxw_char_upper(char16_t c) { return map_case(c, kToUpper, sizeof kToUpper / sizeof kToUpper[0]); }

char16_t bxw_char_lower(char16_t c) { return map_case(c, kToLower, sizeof kToLower / sizeof kToLower[0]); }

// ==================================================================== environment and process

uint32_t bxw_get_environment_variable(const char16_t* name, char16_t* buffer, uint32_t capacity) {
    // A null name is an invalid parameter. The name is looked up as UTF-8, and the value is
    // decoded from UTF-8.
    if (!name) {
        set_error(BX_ERROR_INVALID_PARAMETER);
        return 0;
    }
    const char* value = std::getenv(utf16_to_utf8(name, u16len(name)).c_str());
    if (!value) {
        set_error(BX_ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    const std::u16string wide = utf8_to_utf16(value, std::strlen(value));
    // A set but empty variable writes "", returns 0 and clears the last error. Callers can tell it
    // from a missing variable by the last error, which is 203 when missing.
    if (wide.empty() && buffer && capacity) {
        buffer[0] = 0;
        set_error(0);
        return 0;
    }
    // A null buffer with an empty value falls through to copy_out and gets 1, the size of the
    // terminator alone.
    return copy_out(wide, buffer, capacity);
}

// BX_WINDIR names the folder that plays the Windows folder.
uint32_t bxw_get_windows_directory(char16_t* buffer, uint32_t capacity) {
    // The default is a drive path, so using it needs BX_DRIVE_C to be set.
    const char* value = std::getenv("BX_WINDIR");
    const std::u16string wide = value && *value ? utf8_to_utf16(value, std::strlen(value)) : u"C:\\WINDOWS";
    return copy_out(wide, buffer, capacity);
}

uint32_t bxw_get_module_file_name(char16_t* buffer, uint32_t capacity) {
    std::u16string path;
    // An override, even an empty one, replaces the executable's own path.
    if (g_module_overridden) {
        path = g_module_override;
    } else {
        std::vector<char> target(PATH_MAX + 1);
        // readlink writes no terminator, so n gives the length. Paths longer than PATH_MAX come
        // back cut to PATH_MAX bytes.
        const ssize_t n = ::readlink("/proc/self/exe", target.data(), PATH_MAX);
        if (n < 0) {
            set_errno_error(errno);
            return 0;
        }
        path = utf8_to_utf16(target.data(), static_cast<size_t>(n));
    }
    // A null buffer or zero capacity gives 0 with 122. There is no size query here, unlike
    // copy_out.
    if (!buffer || capacity == 0) {
        set_error(BX_ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Truncated like GetModuleFileNameW: capacity - 1 units, terminated, result capacity.
    if (path.size() + 1 > capacity) {
        // For example, a 10-unit path with capacity 5 gives 4 units and a terminator, returns 5,
        // and sets 122.
        std::copy(path.begin(), path.begin() + (capacity - 1), buffer);
        buffer[capacity - 1] = 0;
        set_error(BX_ERROR_INSUFFICIENT_BUFFER);
        return capacity;
    }
    std::copy(path.begin(), path.end(), buffer);
    buffer[path.size()] = 0;
    return static_cast<uint32_t>(path.size());
}

// nullptr goes back to reading /proc/self/exe. Any other path is copied, so the caller's buffer
// need not outlive the call.
void bxw_set_module_file_name(const char16_t* path) {
    g_module_overridden = path != nullptr;
    g_module_override = path ? std::u16string(path) : std::u16string();
}

// An unknown code gives 0 with 317. The text is copied only when it fits with its terminator,
// otherwise 0 with 122, so copy_out here always returns the text's length.
uint32_t bxw_format_message(uint32_t code, char16_t* buffer, uint32_t capacity) {
    for (const MessageText& m : kMessages) {
        if (m.code != code) continue;
        const std::u16string text = m.text;
        if (!buffer || text.size() + 1 > capacity) {
            set_error(BX_ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        return copy_out(text, buffer, capacity);
    }
    set_error(317);  // ERROR_MR_MID_NOT_FOUND
    return 0;
}

int bxw_load_string(uint32_t id, char16_t* buffer, int capacity) {
    // A missing buffer or a capacity of 0 or less gives 0 without touching the last error.
    if (!buffer || capacity <= 0) return 0;
    const char16_t* text = g_string_source ? g_string_source(id) : bx_builtin_string(id);
    // An id with no text still leaves an empty, terminated string in the buffer.
    if (!text) {
        buffer[0] = 0;
        set_error(1814);  // ERROR_RESOURCE_NAME_NOT_FOUND
        return 0;
    }
    int n = 0;
    // Longer texts are cut to capacity - 1 units without any error. The result is the number of
    // units copied.
    while (text[n] && n < capacity - 1) {
        buffer[n] = text[n];
        ++n;
    }
    buffer[n] = 0;
    return n;
}

void bxw_set_string_source(const char16_t* (*source)(uint32_t id)) { g_string_source = source; }

// Milliseconds from a monotonic clock, worked out in 64 bits and then cut to 32. The count wraps
// about every 49.7 days, so compare tick counts by unsigned difference.
uint32_t bxw_get_tick_count() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000);
}

void bxw_sleep(uint32_t ms) {
    struct timespec d;
    d.tv_sec = ms / 1000;
    d.tv_nsec = static_cast<long>(ms % 1000) * 1000000;
    // nanosleep writes the time left back into d, so after a signal the loop sleeps only the
    // remainder.
    while (nanosleep(&d, &d) != 0 && errno == EINTR) {
    }
}

void bxw_exit_process(int code) {
    // Flushes every open stdio stream before std::exit, which also runs atexit handlers and
    // destructors of static objects.
    std::fflush(nullptr);
    std::exit(code);
}

// Blocks under 2 MiB come from malloc, and size 0 still gets one byte and so a non-null pointer.
// Larger sizes are rounded up to a whole number of 2 MiB, because aligned_alloc needs a multiple
// of the alignment: 5 MiB becomes 6 MiB. Contents are not cleared.
void* bxw_alloc_large(size_t size) {
    constexpr size_t kHugePage = size_t(2) << 20;
    if (size < kHugePage) return std::malloc(size ? size : 1);
    // Rounding up could overflow near SIZE_MAX, so such sizes get nullptr.
    if (size > SIZE_MAX - kHugePage) return nullptr;
    const size_t rounded = (size + kHugePage - 1) & ~(kHugePage - 1);
    void* block = std::aligned_alloc(kHugePage, rounded);
#ifdef MADV_HUGEPAGE
    // madvise is only a hint, and its result is not checked.
    if (block) ::madvise(block, rounded, MADV_HUGEPAGE);
#endif
    return block;
}

// Both malloc and aligned_alloc memory are freed with std::free.
void bxw_free_large(void* block) {
    std::free(block);
}
