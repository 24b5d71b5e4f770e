// Win32 implementation of the platform layer. char16_t and wchar_t are both
// 16-bit here, so texts pass through unchanged.
#include "common/BxWin32.h"

#include <windows.h>
#include <delayimp.h>

#include <cstdlib>

// Wraps Win32 file, folder, time, text and process calls behind bxw_ functions that take char16_t
// strings, 64-bit time values and opaque bx_handle values, converting each with casts and FILETIME
// splits. A counting build tallies the file-system calls by kind and writes the tallies when the
// process ends. The file also hooks delay-loading so DLLs loaded at first use come from the system
// folder, seeds the stack-protector canary before other constructors run, and builds a private
// folder's DACL by hand. bxw_restrict_dll_search takes effect only for delay loads after it runs,
// and bxw_set_module_file_name changes what bxw_get_module_file_name reports.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t is UTF-16 on Win32");

namespace {

// Valid only because the assertion above makes both character types the same width; the text
// itself is neither copied nor converted.
inline const wchar_t* W(const char16_t* s) { return reinterpret_cast<const wchar_t*>(s); }
inline wchar_t* W(char16_t* s) { return reinterpret_cast<wchar_t*>(s); }
// Handles cross the boundary by reinterpreting in both directions, so INVALID_HANDLE_VALUE reaches
// callers as the same bit pattern.
inline HANDLE H(bx_handle h) { return reinterpret_cast<HANDLE>(h); }

// Joins the two 32-bit halves of a count of 100 ns intervals: high 1 and low 2 give 0x100000002.
inline uint64_t from_filetime(const FILETIME& ft) {
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// Inverse of from_filetime; the cast to DWORD keeps the low 32 bits and the shift supplies the
// high 32.
inline FILETIME to_filetime(uint64_t v) {
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(v);
    ft.dwHighDateTime = static_cast<DWORD>(v >> 32);
    return ft;
}

// Writes all 260 name and 14 short-name elements, so data's arrays must hold at least that many.
// The last element of each is forced to zero so the copy is terminated.
void copy_find_data(const WIN32_FIND_DATAW& w, BxFindData* data) {
    data->attributes = w.dwFileAttributes;
    data->creation_time = from_filetime(w.ftCreationTime);
    data->access_time = from_filetime(w.ftLastAccessTime);
    data->write_time = from_filetime(w.ftLastWriteTime);
    data->size = (static_cast<uint64_t>(w.nFileSizeHigh) << 32) | w.nFileSizeLow;
    for (int i = 0; i < 260; ++i) data->name[i] = static_cast<char16_t>(w.cFileName[i]);
    data->name[259] = 0;
    for (int i = 0; i < 14; ++i) data->short_name[i] = static_cast<char16_t>(w.cAlternateFileName[i]);
    data->short_name[13] = 0;
}

// Owned array from new[] in bxw_set_module_file_name. Null means the real module path is reported.
const char16_t* g_module_override = nullptr;

#ifdef BX_COUNT_CALLS
// Counting build (-DBX_COUNT_CALLS): the file-system calls of a run, by function, are
// written at exit to the file BX_CALL_COUNTS names, one "name count" line each.
enum Call {
    kCreateFile, kReadFile, kWriteFile, kSeek, kCloseHandle, kSetFileTime, kFindFirst, kFindNext, kFindClose,
    kCreateDirectory, kRemoveDirectory, kDeleteFile, kGetAttributes, kSetAttributes, kMoveFile, kVolumeLabel,
    kDriveType, kGetCurrentDirectory, kSetCurrentDirectory, kCallKinds
};
const char* const kCallNames[kCallKinds] = {
    "CreateFile", "ReadFile", "WriteFile", "SetFilePointer", "CloseHandle", "SetFileTime", "FindFirstFile",
    "FindNextFile", "FindClose", "CreateDirectory", "RemoveDirectory", "DeleteFile", "GetFileAttributes",
    "SetFileAttributes", "MoveFileEx", "GetVolumeInformation", "GetDriveType", "GetCurrentDirectory",
    "SetCurrentDirectory"};
// One tally per Call value, raised atomically by count_call.
volatile LONG g_calls[kCallKinds];
// Set to 1 by the first count_call after any write, which is also when write_call_counts is
// registered with atexit. Cleared by the write itself.
volatile LONG g_counts_pending = 0;

void write_call_counts() {
    // Swapping the flag to 0 before writing means that, of the explicit call in bxw_exit_process
    // and the atexit call, only the first one after a count writes the file.
    if (InterlockedExchange(&g_counts_pending, 0) == 0) return;
    wchar_t path[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"BX_CALL_COUNTS", path, MAX_PATH);
    // A result of 0 means the variable is unset or empty. A result of MAX_PATH or more is the size
    // the path would need. In either case no file is written.
    if (n == 0 || n >= MAX_PATH) return;
    const HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    for (int i = 0; i < kCallKinds; ++i) {
        char line[64];
        // 64 bytes hold the longest name, a space, a signed 32-bit count and CRLF.
        const int len = wsprintfA(line, "%s %ld\r\n", kCallNames[i], g_calls[i]);
        DWORD done;
        WriteFile(h, line, static_cast<DWORD>(len), &done, nullptr);
    }
    CloseHandle(h);
}

void count_call(Call call) {
    // Only the call that finds the flag at 0 registers the handler. A count taken after a write
    // sets the flag again and registers once more.
    if (InterlockedExchange(&g_counts_pending, 1) == 0) std::atexit(write_call_counts);
    InterlockedIncrement(&g_calls[call]);
}
#define BX_COUNT(call) count_call(call)
#else
#define BX_COUNT(call) ((void)0)
#endif

}  // namespace

// ---- where DLLs come from

namespace {

// Set by bxw_restrict_dll_search only when SetDefaultDllDirectories succeeded. It chooses how the
// hook loads a DLL.
bool g_search_restricted = false;

// Every DLL the program loads at first use (cmake/BxDelayLoad.cmake) comes from the system
// folder, and so do its own imports.
FARPROC WINAPI load_from_system(unsigned notify, PDelayLoadInfo info) {
    // Other notifications return null, which leaves the delay-load helper's default handling in
    // place. For the pre-load note, a non-null return is used as the loaded module.
    if (notify != dliNotePreLoadLibrary) return nullptr;
    HMODULE module = nullptr;
    if (g_search_restricted) {
        module = LoadLibraryExA(info->szDll, nullptr, 0x00000800 /* LOAD_LIBRARY_SEARCH_SYSTEM32 */);
    } else {
        // Without the search flags (Windows before 8 without KB2533623): by full path, and the
        // DLL's imports looked for beside it first, in the system folder.
        char path[MAX_PATH + 64];
        const UINT n = GetSystemDirectoryA(path, MAX_PATH);
        // Bounds keep the full path inside the buffer. The longest accepted case, n = 259 plus a
        // backslash, a 59-character name and a terminator, is 320 characters out of 324.
        if (n > 0 && n < MAX_PATH && lstrlenA(info->szDll) < 60) {
            path[n] = '\\';
            lstrcpyA(path + n + 1, info->szDll);
            module = LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        }
    }
    // None: the loader's failure, never a search of other folders.
    if (!module) RaiseException(0xC06D007E /* VcppException(ERROR_SEVERITY_ERROR, ERROR_MOD_NOT_FOUND) */, 0, 0, nullptr);
    // The hook hands the loaded HMODULE back cast as a FARPROC.
    return reinterpret_cast<FARPROC>(module);
}

}  // namespace

void bxw_restrict_dll_search() {
    // Installed first, so delay loads go through the hook even when neither search API below
    // exists.
    __pfnDliNotifyHook2 = load_from_system;
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    typedef BOOL(WINAPI * SetDefaultDirs)(DWORD);
    typedef BOOL(WINAPI * SetDllDir)(LPCWSTR);
    const auto set_default =
        reinterpret_cast<SetDefaultDirs>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
    // Looked up at run time because kernel32 may lack the export. The flag is true only if the
    // call exists and succeeds.
    g_search_restricted = set_default && set_default(0x00000800 /* LOAD_LIBRARY_SEARCH_SYSTEM32 */);
    if (g_search_restricted) return;
    // At least the current folder, which the stubs make their own, goes from the search.
    const auto set_dir = reinterpret_cast<SetDllDir>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetDllDirectoryW")));
    // An empty string removes the current folder from the DLL search order.
    if (set_dir) set_dir(L"");
}

// ---- the stack canary of -fstack-protector

// libssp's canary would import ADVAPI32 (CryptGenRandom) and load it before the program has
// restricted the DLL search; the stack cookie of Windows' own compilers is mixed from these.
// Kept by "used": only code the compiler generates refers to them, which linking across
// modules would otherwise not see.
extern "C" {
// Starting value only; set_stack_guard XORs run-time values into it before other constructors run.
__attribute__((used)) uintptr_t __stack_chk_guard = 0xBB40E64Eu;

[[noreturn]] __attribute__((used)) void __stack_chk_fail() {
    // Ends the process at once with the overrun status, without unwinding or running exit
    // handlers.
    TerminateProcess(GetCurrentProcess(), 0xC0000409u);  // STATUS_STACK_BUFFER_OVERRUN
    // Reached only if TerminateProcess returns; it keeps the function from returning, as
    // [[noreturn]] requires.
    __builtin_trap();
}
}

// Before every other constructor, and itself without a canary, since it changes it.
__attribute__((constructor(101), no_stack_protector)) static void set_stack_guard() {
    FILETIME now;
    LARGE_INTEGER counter;
    GetSystemTimeAsFileTime(&now);
    QueryPerformanceCounter(&counter);
    // Time, process and thread ids, tick count, performance counter and a stack address are
    // combined. The DWORD sources give only 32 bits, and on 64-bit builds only the address fills
    // the upper half.
    uintptr_t mix = now.dwLowDateTime ^ now.dwHighDateTime ^ GetCurrentProcessId() ^ GetCurrentThreadId() ^
                    GetTickCount() ^ counter.LowPart ^ static_cast<uintptr_t>(counter.HighPart) ^
                    reinterpret_cast<uintptr_t>(&now);
    // A zero mix is replaced by 1, so the guard always differs from its starting value.
    __stack_chk_guard ^= mix ? mix : 1;
}

// ---- files

bx_handle bxw_create_file(const char16_t* path, uint32_t access, uint32_t share, uint32_t creation, uint32_t flags) {
    BX_COUNT(kCreateFile);
    // On failure, INVALID_HANDLE_VALUE passes through unchanged. Callers test for it and read
    // bxw_get_last_error.
    return reinterpret_cast<bx_handle>(CreateFileW(W(path), access, share, nullptr, creation, flags, nullptr));
}

bx_handle bxw_create_file_ansi(const char* path, uint32_t access, uint32_t share, uint32_t creation, uint32_t flags) {
    BX_COUNT(kCreateFile);
    return reinterpret_cast<bx_handle>(CreateFileA(path, access, share, nullptr, creation, flags, nullptr));
}

// done may be null. When given, it is written even on failure with whatever count ReadFile
// reported.
bool bxw_read_file(bx_handle h, void* buffer, uint32_t count, uint32_t* done) {
    BX_COUNT(kReadFile);
    DWORD n = 0;
    const BOOL ok = ReadFile(H(h), buffer, count, &n, nullptr);
    if (done) *done = n;
    return ok != 0;
}

bool bxw_write_file(bx_handle h, const void* buffer, uint32_t count, uint32_t* done) {
    BX_COUNT(kWriteFile);
    DWORD n = 0;
    const BOOL ok = WriteFile(H(h), buffer, count, &n, nullptr);
    if (done) *done = n;
    return ok != 0;
}

int64_t bxw_seek(bx_handle h, int64_t distance, int origin) {
    BX_COUNT(kSeek);
    // origin is passed straight through as the move method. high carries the upper 32 bits of
    // distance in and of the new position out.
    LONG high = static_cast<LONG>(distance >> 32);
    // A low part of 0xFFFFFFFF is a failure only when the last error says so.
    SetLastError(0);
    const DWORD low = SetFilePointer(H(h), static_cast<LONG>(distance & 0xFFFFFFFF), &high, static_cast<DWORD>(origin));
    // -1 means only a real failure, which is why the last error was cleared before the call.
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return -1;
    // Rejoins the position: high 1 and low 0x10 give 0x100000010.
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low);
}

bool bxw_close_handle(bx_handle h) {
    BX_COUNT(kCloseHandle);
    return CloseHandle(H(h)) != 0;
}

// A null pointer leaves that time unchanged, because SetFileTime then gets null for it. The
// matching local is filled only when its pointer is given.
bool bxw_set_file_time(bx_handle h, const uint64_t* creation, const uint64_t* access, const uint64_t* write) {
    BX_COUNT(kSetFileTime);
    FILETIME c, a, w;
    if (creation) c = to_filetime(*creation);
    if (access) a = to_filetime(*access);
    if (write) w = to_filetime(*write);
    return SetFileTime(H(h), creation ? &c : nullptr, access ? &a : nullptr, write ? &w : nullptr) != 0;
}

uint32_t bxw_get_last_error() { return GetLastError(); }

void bxw_set_last_error(uint32_t code) { SetLastError(code); }

// ---- find-first

bx_handle bxw_find_first(const char16_t* path, BxFindData* data) {
    BX_COUNT(kFindFirst);
    WIN32_FIND_DATAW w;
    const HANDLE h = FindFirstFileW(W(path), &w);
    // data is left untouched when the search fails.
    if (h != INVALID_HANDLE_VALUE) copy_find_data(w, data);
    return reinterpret_cast<bx_handle>(h);
}

bool bxw_find_next(bx_handle h, BxFindData* data) {
    BX_COUNT(kFindNext);
    WIN32_FIND_DATAW w;
    // False covers both the end of the listing (last error ERROR_NO_MORE_FILES) and real errors.
    // data is unchanged in either case.
    if (!FindNextFileW(H(h), &w)) return false;
    copy_find_data(w, data);
    return true;
}

bool bxw_find_close(bx_handle h) {
    BX_COUNT(kFindClose);
    return FindClose(H(h)) != 0;
}

// ---- folders and file system

bool bxw_create_directory(const char16_t* path) {
    BX_COUNT(kCreateDirectory);
    return CreateDirectoryW(W(path), nullptr) != 0;
}

bool bxw_create_private_directory(const char16_t* path) {
    // advapi32 only for this: loaded from the system folder, never from beside the program.
    wchar_t library[MAX_PATH + 16];
    // advapi32 is loaded by full path under the system folder. Returning false on a zero or
    // overlong result means no relative load is ever tried.
    UINT n = GetSystemDirectoryW(library, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return false;
    lstrcpyW(library + n, L"\\advapi32.dll");
    HMODULE advapi = LoadLibraryW(library);
    if (!advapi) return false;
    auto open_token = reinterpret_cast<BOOL(WINAPI*)(HANDLE, DWORD, PHANDLE)>(
        reinterpret_cast<void*>(GetProcAddress(advapi, "OpenProcessToken")));
    auto token_information = reinterpret_cast<BOOL(WINAPI*)(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, PDWORD)>(
        reinterpret_cast<void*>(GetProcAddress(advapi, "GetTokenInformation")));
    HANDLE token;
    union {
        TOKEN_USER user;
        BYTE bytes[256];
    } me;
    DWORD size = 0;
    // Short-circuit: the token is opened only when both functions were found, and it is closed
    // right after the query.
    BOOL known = open_token && token_information && open_token(GetCurrentProcess(), TOKEN_QUERY, &token);
    if (known) {
        // The user's SID lands inside the 256-byte union, and the SID pointer used below points
        // into it.
        known = token_information(token, TokenUser, &me, sizeof me, &size);
        CloseHandle(token);
    }
    if (!known) return false;
    // The DACL by hand (the advapi32 helpers would only fill in the same documented records):
    // full control for the user, SYSTEM (S-1-5-18) and Administrators (S-1-5-32-544),
    // passed on to everything inside.
    static const BYTE system_sid[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
    static const BYTE admins_sid[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};
    const BYTE* sids[] = {static_cast<const BYTE*>(me.user.User.Sid), system_sid, admins_sid};
    // Room for three entries, each with a SID of up to 15 sub-authorities (68 bytes). The zero
    // fill leaves the ACL's reserved fields at 0.
    alignas(4) BYTE acl_bytes[sizeof(ACL) + 3 * (sizeof(ACCESS_ALLOWED_ACE) + 68)] = {};
    ACL* acl = reinterpret_cast<ACL*>(acl_bytes);
    acl->AclRevision = ACL_REVISION;
    acl->AceCount = 3;
    DWORD used = sizeof(ACL);
    for (const BYTE* sid : sids) {
        // A SID takes an 8-byte fixed part plus 4 bytes per sub-authority, whose count is in byte
        // 1. A SID with 2 sub-authorities takes 16 bytes.
        DWORD sid_size = 8 + 4 * DWORD(sid[1]);
        if (sid[1] > 15) return false;
        auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(acl_bytes + used);
        ace->Header.AceType = ACCESS_ALLOWED_ACE_TYPE;
        ace->Header.AceFlags = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
        // SidStart's DWORD is subtracted because the copied SID overlays it.
        ace->Header.AceSize = WORD(sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + sid_size);
        ace->Mask = FILE_ALL_ACCESS;
        CopyMemory(&ace->SidStart, sid, sid_size);
        used += ace->Header.AceSize;
    }
    acl->AclSize = WORD(used);
    SECURITY_DESCRIPTOR descriptor = {};
    descriptor.Revision = SECURITY_DESCRIPTOR_REVISION;
    // SE_DACL_PROTECTED stops the parent's inheritable entries from being merged in, so only these
    // three entries apply.
    descriptor.Control = SE_DACL_PRESENT | SE_DACL_PROTECTED;
    descriptor.Dacl = acl;
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, &descriptor, FALSE};
    BX_COUNT(kCreateDirectory);
    // Fails when the folder already exists, and an existing folder's permissions are left as they
    // are.
    return CreateDirectoryW(W(path), &attributes) != 0;
}

bool bxw_remove_directory(const char16_t* path) {
    BX_COUNT(kRemoveDirectory);
    return RemoveDirectoryW(W(path)) != 0;
}

bool bxw_delete_file(const char16_t* path) {
    BX_COUNT(kDeleteFile);
    return DeleteFileW(W(path)) != 0;
}

uint32_t bxw_get_file_attributes(const char16_t* path) {
    BX_COUNT(kGetAttributes);
    return GetFileAttributesW(W(path));
}

bool bxw_set_file_attributes(const char16_t* path, uint32_t attributes) {
    BX_COUNT(kSetAttributes);
    return SetFileAttributesW(W(path), attributes) != 0;
}

bool bxw_move_file_ex(const char16_t* from, const char16_t* to, uint32_t flags) {
    BX_COUNT(kMoveFile);
    // A null target is passed to MoveFileExW as null.
    return MoveFileExW(W(from), to ? W(to) : nullptr, flags) != 0;
}

bool bxw_replace_file(const char16_t* replaced, const char16_t* replacement) {
    const DWORD attributes = GetFileAttributesW(W(replaced));
    // A missing or read-only target is refused before the replacement is touched.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY)) return false;
    // A link is replaced itself; its own marks are not a file's.
    if (!SetFileAttributesW(W(replacement), attributes & ~DWORD(FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)))
        return false;
    // Write-through makes MoveFileExW return only after the move is flushed to disk.
    return MoveFileExW(W(replacement), W(replaced), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// Two handles name the same file when both the volume serial number and the 64-bit index match.
bool bxw_get_file_identity(bx_handle h, BxFileIdentity* id) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(h), &info)) return false;
    id->volume = info.dwVolumeSerialNumber;
    id->index = uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    return true;
}

namespace {

// The path with every link and junction on it resolved, as the system names it; false where
// the system cannot say (GetFinalPathNameByHandleW came with Vista).
bool final_path(const char16_t* path, wchar_t* buffer, DWORD capacity) {
    // Looked up at run time so the code still loads where kernel32 lacks the export.
    typedef DWORD(WINAPI * FinalPath)(HANDLE, LPWSTR, DWORD, DWORD);
    const auto get = reinterpret_cast<FinalPath>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetFinalPathNameByHandleW")));
    if (!get) return false;
    // Access 0 with backup semantics opens folders as well as files without asking for read
    // rights. Sharing everything keeps other open handles from blocking it.
    const HANDLE h = CreateFileW(W(path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    // Flags 0 give the normalized DOS form, so both paths compared later come back in the same
    // shape.
    const DWORD n = get(h, buffer, capacity, 0);
    CloseHandle(h);
    // A result of capacity or more is the needed size, not a path, and is treated as unknown.
    return n > 0 && n < capacity;
}

}  // namespace

// Returns 1 when path is root or lies under it, 0 when it does not, and -1 when either final path
// cannot be obtained.
int bxw_path_within(const char16_t* path, const char16_t* root) {
    // Longer than any path the programs make; a longer final path is not told apart.
    constexpr DWORD kCapacity = 1024;
    wchar_t folder[kCapacity], top[kCapacity];
    int within = -1;
    if (final_path(path, folder, kCapacity) && final_path(root, top, kCapacity)) {
        DWORD n = 0;
        while (top[n]) ++n;
        // A drive root keeps its trailing backslash. Dropping it lets a path like C:\x match at
        // its own backslash.
        if (n > 0 && top[n - 1] == L'\\') --n;  // a drive's root
        DWORD i = 0;
        while (i < n && folder[i] == top[i]) ++i;
        // The match must end at a separator or at the end of the string, so C:\ab is not within
        // C:\a. The comparison is case-sensitive.
        within = i == n && (folder[n] == 0 || folder[n] == L'\\');
    }
    return within;
}

bool bxw_get_volume_label(const char16_t* root, char16_t* label, uint32_t capacity) {
    BX_COUNT(kVolumeLabel);
    // Only the label is requested; capacity counts characters.
    return GetVolumeInformationW(W(root), W(label), capacity, nullptr, nullptr, nullptr, nullptr, 0) != 0;
}

uint32_t bxw_get_drive_type(const char16_t* root) {
    BX_COUNT(kDriveType);
    return GetDriveTypeW(W(root));
}

uint32_t bxw_get_current_directory(char16_t* buffer, uint32_t capacity) {
    BX_COUNT(kGetCurrentDirectory);
    // Per GetCurrentDirectoryW, a result larger than capacity is the size needed and nothing is
    // copied.
    return GetCurrentDirectoryW(capacity, W(buffer));
}

bool bxw_set_current_directory(const char16_t* path) {
    BX_COUNT(kSetCurrentDirectory);
    return SetCurrentDirectoryW(W(path)) != 0;
}

// ---- times

bool bxw_dos_date_time_to_file_time(uint16_t date, uint16_t time, uint64_t* ft) {
    FILETIME f;
    // *ft is written only on success.
    if (!DosDateTimeToFileTime(date, time, &f)) return false;
    *ft = from_filetime(f);
    return true;
}

bool bxw_local_file_time_to_file_time(uint64_t local, uint64_t* utc) {
    const FILETIME l = to_filetime(local);
    FILETIME u;
    // *utc is written only on success. The conversion uses the current time-zone bias.
    if (!LocalFileTimeToFileTime(&l, &u)) return false;
    *utc = from_filetime(u);
    return true;
}

bool bxw_file_time_to_local_file_time(uint64_t utc, uint64_t* local) {
    const FILETIME u = to_filetime(utc);
    FILETIME l;
    if (!FileTimeToLocalFileTime(&u, &l)) return false;
    *local = from_filetime(l);
    return true;
}

bool bxw_file_time_to_system_time(uint64_t ft, BxSystemTime* st) {
    const FILETIME f = to_filetime(ft);
    SYSTEMTIME s;
    // *st is left untouched on failure. On success, the fields are copied one by one from the
    // Win32 structure.
    if (!FileTimeToSystemTime(&f, &s)) return false;
    st->year = s.wYear;
    st->month = s.wMonth;
    st->day_of_week = s.wDayOfWeek;
    st->day = s.wDay;
    st->hour = s.wHour;
    st->minute = s.wMinute;
    st->second = s.wSecond;
    st->milliseconds = s.wMilliseconds;
    return true;
}

void bxw_get_system_time(BxSystemTime* st) {
    SYSTEMTIME s;
    // Reports UTC, not local time.
    GetSystemTime(&s);
    st->year = s.wYear;
    st->month = s.wMonth;
    st->day_of_week = s.wDayOfWeek;
    st->day = s.wDay;
    st->hour = s.wHour;
    st->minute = s.wMinute;
    st->second = s.wSecond;
    st->milliseconds = s.wMilliseconds;
}

// ---- text

int bxw_multibyte_to_wide(uint32_t codepage, uint32_t flags, const char* src, int src_len, char16_t* dst, int dst_len) {
    // Lengths, flags and results follow MultiByteToWideChar directly, with character counts on the
    // wide side.
    return MultiByteToWideChar(codepage, flags, src, src_len, W(dst), dst_len);
}

int bxw_wide_to_multibyte(uint32_t codepage, uint32_t flags, const char16_t* src, int src_len, char* dst, int dst_len,
                          bool* used_default) {
    BOOL defaulted = FALSE;
    // A null default character selects the code page's own. Callers converting to UTF-8 must pass
    // a null used_default, because WideCharToMultiByte rejects that pointer for UTF-8.
    const int n = WideCharToMultiByte(codepage, flags, W(src), src_len, dst, dst_len, nullptr,
                                      used_default ? &defaulted : nullptr);
    if (used_default) *used_default = defaulted != 0;
    return n;
}

// No length is given, so dst must be at least as long as src.
void bxw_oem_to_ansi(const char* src, char* dst) { OemToCharA(src, dst); }

uint32_t bxw_ansi_code_page() { return GetACP(); }

uint32_t bxw_oem_code_page() { return GetOEMCP(); }

bool bxw_is_dbcs_code_page(uint32_t codepage) {
    CPINFO info;
    // The pseudo code pages are resolved first, so GetCPInfo and the UTF-8 test below see the real
    // number.
    if (codepage == BX_CP_ACP) codepage = GetACP();
    else if (codepage == BX_CP_OEMCP) codepage = GetOEMCP();
    // UTF-8 also has a MaxCharSize above 1 but is excluded, so only real double-byte code pages
    // count.
    return GetCPInfo(codepage, &info) && info.MaxCharSize > 1 && codepage != BX_CP_UTF8;
}

bool bxw_is_char_alpha_numeric(char16_t c) { return IsCharAlphaNumericW(static_cast<wchar_t>(c)) != 0; }

char16_t bxw_char_upper(char16_t c) {
    // A pointer whose high bits are zero makes CharUpperW treat the value as a single character
    // and return it converted in place of a pointer.
    return static_cast<char16_t>(reinterpret_cast<uintptr_t>(CharUpperW(reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(c)))));
}

char16_t bxw_char_lower(char16_t c) {
    // Same single-character form of the call as bxw_char_upper.
    return static_cast<char16_t>(reinterpret_cast<uintptr_t>(CharLowerW(reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(c)))));
}

// ---- environment and process

uint32_t bxw_get_environment_variable(const char16_t* name, char16_t* buffer, uint32_t capacity) {
    return GetEnvironmentVariableW(W(name), W(buffer), capacity);
}

uint32_t bxw_get_windows_directory(char16_t* buffer, uint32_t capacity) {
    return GetWindowsDirectoryW(W(buffer), capacity);
}

uint32_t bxw_get_module_file_name(char16_t* buffer, uint32_t capacity) {
    // The override mimics GetModuleFileNameW. A 10-character name with capacity 8 copies 7
    // characters plus a terminator, sets ERROR_INSUFFICIENT_BUFFER and returns 8.
    if (g_module_override) {
        uint32_t n = 0;
        while (g_module_override[n]) ++n;
        // With no room at all, nothing is written and 0 is returned.
        if (capacity == 0) return 0;
        uint32_t copied = n < capacity ? n : capacity - 1;
        for (uint32_t i = 0; i < copied; ++i) buffer[i] = g_module_override[i];
        buffer[copied] = 0;
        if (n >= capacity) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return capacity;
        }
        return n;
    }
    return GetModuleFileNameW(nullptr, W(buffer), capacity);
}

void bxw_set_module_file_name(const char16_t* path) {
    // Frees any earlier copy first. A null path restores the real module name.
    delete[] g_module_override;
    g_module_override = nullptr;
    if (!path) return;
    uint32_t n = 0;
    while (path[n]) ++n;
    char16_t* copy = new char16_t[n + 1];
    // The loop runs to n inclusive, so the terminator is copied too.
    for (uint32_t i = 0; i <= n; ++i) copy[i] = path[i];
    g_module_override = copy;
}

uint32_t bxw_format_message(uint32_t code, char16_t* buffer, uint32_t capacity) {
    // capacity counts characters. The message text is the system's, in the default language.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                             MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), W(buffer), capacity, nullptr);
    while (n > 0 && (buffer[n - 1] == u'\r' || buffer[n - 1] == u'\n')) buffer[--n] = 0;
    // The trailing CR/LF the system appends has been stripped, and the returned length matches.
    return n;
}

int bxw_load_string(uint32_t id, char16_t* buffer, int capacity) {
    // Strings come from the program's own resources, not from any DLL's.
    return LoadStringW(GetModuleHandleW(nullptr), id, W(buffer), capacity);
}

uint32_t bxw_get_tick_count() { return GetTickCount(); }

void bxw_sleep(uint32_t ms) { Sleep(ms); }

void bxw_exit_process(int code) {
#ifdef BX_COUNT_CALLS
    // The tallies are written before ExitProcess. The cleared flag keeps the registered handler
    // from writing them again.
    write_call_counts();
#endif
    ExitProcess(static_cast<UINT>(code));
}

void* bxw_alloc_large(size_t size) {
    // A zero size becomes 1, so malloc returning null can be read as a failure.
    return std::malloc(size ? size : 1);
}

void bxw_free_large(void* block) {
    // Releases only blocks from bxw_alloc_large, since both use the C runtime heap.
    std::free(block);
}
