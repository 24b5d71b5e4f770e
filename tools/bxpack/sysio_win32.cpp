/*
 * Implements the system layer on Win32. UTF-8 paths become UTF-16 for the wide calls, a SysFile
 * holds a HANDLE, and file facts come from GetFileInformationByHandle, with Unix times and modes
 * derived from them. Positioned transfers pass an OVERLAPPED offset on a synchronous handle, and
 * KeepPosition puts the file position back afterwards. Every transfer is split into pieces of at
 * most 1 GiB for the DWORD counts. Locks and conditions are SRW locks and condition variables, and
 * threads come from _beginthreadex.
 */
#include "tools/bxpack/sysio.h"
#include <windows.h>
#include <process.h>
#include <algorithm>
#include <cstdlib>
#include <memory>

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
// Defined here for SDK headers that lack the name.
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace {

std::wstring wide(const std::string& s) {
    if (s.empty()) return std::wstring();
    // The first call sizes the output and the second converts; a failed conversion gives an empty
    // string.
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring out(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), &out[0], n);
    return out;
}

std::string utf8(const wchar_t* s, int length = -1) {
    // With length -1 the count includes the terminator, which is dropped below. For example, L"ab"
    // gives n = 3 and then "ab".
    int n = WideCharToMultiByte(CP_UTF8, 0, s, length, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s, length, &out[0], n, nullptr, nullptr);
    if (length < 0) out.pop_back();  // the terminator
    return out;
}

HANDLE handle_of(SysFile f) {
    return reinterpret_cast<HANDLE>(f);
}

// 100 ns units from 1601 to 1970.
const int64_t kEpochDelta = 116444736000000000LL;

bool fill(HANDLE h, SysFileInfo& info) {
    BY_HANDLE_FILE_INFORMATION fi;
    if (!GetFileInformationByHandle(h, &fi)) return false;
    info.folder = (fi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Only disk files count as files; pipes and devices are neither file nor folder.
    info.file = !info.folder && GetFileType(h) == FILE_TYPE_DISK;
    info.size = info.folder ? 0 : uint64_t(fi.nFileSizeHigh) << 32 | fi.nFileSizeLow;
    int64_t ticks = int64_t(uint64_t(fi.ftLastWriteTime.dwHighDateTime) << 32 | fi.ftLastWriteTime.dwLowDateTime);
    // Ticks are 100 ns units from 1601. kEpochDelta ticks give mtime 0, and 10,000,000 more give
    // 1.
    info.mtime = (ticks - kEpochDelta) / 10000000;
    // What a Unix unzip restores: folders and files as umask 022 leaves them, read-only kept.
    bool read_only = (fi.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    info.mode = info.folder ? 040755 : read_only ? 0100444 : 0100644;
    info.id.volume = fi.dwVolumeSerialNumber;
    // The volume serial and file index identify a file much as st_dev and st_ino do.
    info.id.index = uint64_t(fi.nFileIndexHigh) << 32 | fi.nFileIndexLow;
    return true;
}

// Positioned transfers on a synchronous handle move its position; put it back, as pread does.
struct KeepPosition {
    explicit KeepPosition(HANDLE h_) : h(h_) {
        LARGE_INTEGER zero{};
        // Moving zero bytes from FILE_CURRENT reports the position. If that fails, the destructor
        // leaves the position alone.
        ok = SetFilePointerEx(h, zero, &at, FILE_CURRENT) != 0;
    }
    ~KeepPosition() {
        if (ok) SetFilePointerEx(h, at, nullptr, FILE_BEGIN);
    }
    HANDLE h;
    LARGE_INTEGER at{};
    bool ok;
};

OVERLAPPED at_offset(uint64_t at) {
    OVERLAPPED o{};
    o.Offset = DWORD(at);
    o.OffsetHigh = DWORD(at >> 32);
    return o;
}

const size_t kMaxTransfer = 1 << 30;

// The console output code page found at start, set only when bxpack switched it to UTF-8.
UINT g_console_cp = 0;

void restore_console() {
    if (g_console_cp) SetConsoleOutputCP(g_console_cp);
}

}  // namespace

std::vector<std::string> sys_arguments(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(utf8(argv[i]));
    // Messages and names are UTF-8: the console takes them as such while bxpack runs.
    UINT cp = GetConsoleOutputCP();
    // The code page changes only when it differs and the switch succeeds, and the old one is put
    // back at exit.
    if (cp && cp != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
        g_console_cp = cp;
        std::atexit(restore_console);
    }
    return args;
}

bool sys_path_info(const std::string& path, SysFileInfo& info) {
    // FILE_FLAG_BACKUP_SEMANTICS lets folders open too. Only attributes are asked for, and full
    // sharing keeps files others have open reachable.
    HANDLE h = CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = fill(h, info);
    CloseHandle(h);
    return ok;
}

bool sys_dangling_link(const std::string& path) {
    DWORD attributes = GetFileAttributesW(wide(path).c_str());
    SysFileInfo info;
    // A reparse point whose target cannot be opened counts as dangling.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
           !sys_path_info(path, info);
}

bool sys_folder_names(const std::string& path, std::vector<std::string>& names) {
    WIN32_FIND_DATAW found;
    // sys_join adds no backslash after a separator or drive colon, so "C:" searches "C:*".
    HANDLE h = FindFirstFileW(wide(sys_join(path, "*")).c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) {
        // Only a drive's root can be empty of "." and "..".
        if (GetLastError() != ERROR_FILE_NOT_FOUND) return false;
        SysFileInfo info;
        return sys_path_info(path, info) && info.folder;
    }
    do {
        std::string name = utf8(found.cFileName);
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileW(h, &found));
    // The loop ends when FindNextFileW fails, and only ERROR_NO_MORE_FILES means the listing is
    // complete.
    bool ok = GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(h);
    return ok;
}

bool sys_make_folder(const std::string& path) {
    return CreateDirectoryW(wide(path).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool sys_rename(const std::string& from, const std::string& to) {
    // MOVEFILE_REPLACE_EXISTING gives the POSIX behaviour of replacing `to`.
    return MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

void sys_remove(const std::string& path) {
    DeleteFileW(wide(path).c_str());
}

SysFile sys_open_read(const std::string& path) {
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<SysFile>(h);
}

SysFile sys_create(const std::string& path) {
    // While it is being written, a created file can be opened by others only for reading.
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<SysFile>(h);
}

bool sys_close(SysFile file) {
    return CloseHandle(handle_of(file)) != 0;
}

bool sys_file_info(SysFile file, SysFileInfo& info) {
    return fill(handle_of(file), info);
}

long sys_read(SysFile file, uint8_t* data, size_t size) {
    DWORD n = 0;
    if (!ReadFile(handle_of(file), data, DWORD(std::min(size, kMaxTransfer)), &n, nullptr))
        return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    return long(n);
}

long sys_read_at(SysFile file, uint8_t* data, size_t size, uint64_t at) {
    HANDLE h = handle_of(file);
    KeepPosition keep(h);
    size_t done = 0;
    while (done < size) {
        OVERLAPPED o = at_offset(at + done);
        DWORD n = 0;
        // ReadFile reads at the OVERLAPPED offset. At or past the end it fails with
        // ERROR_HANDLE_EOF, taken as end of file.
        if (!ReadFile(h, data + done, DWORD(std::min(size - done, kMaxTransfer)), &n, &o)) {
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            return -1;
        }
        if (n == 0) break;
        done += n;
    }
    return long(done);
}

bool sys_write(SysFile file, const uint8_t* data, size_t size) {
    for (size_t at = 0; at < size;) {
        DWORD n = 0;
        if (!WriteFile(handle_of(file), data + at, DWORD(std::min(size - at, kMaxTransfer)), &n, nullptr) || n == 0)
            return false;
        at += n;
    }
    return true;
}

bool sys_write_at(SysFile file, const uint8_t* data, size_t size, uint64_t at) {
    HANDLE h = handle_of(file);
    KeepPosition keep(h);
    for (size_t done = 0; done < size;) {
        OVERLAPPED o = at_offset(at + done);
        DWORD n = 0;
        // A call that writes nothing counts as failure, so the loop always advances.
        if (!WriteFile(h, data + done, DWORD(std::min(size - done, kMaxTransfer)), &n, &o) || n == 0) return false;
        done += n;
    }
    return true;
}

uint64_t sys_copy_range(SysFile, uint64_t*, SysFile, uint64_t) {
    // Always 0 with *at untouched, the header's answer where the system cannot copy.
    return 0;
}

bool sys_is_separator(char c) {
    return c == '/' || c == '\\';
}

std::string sys_join(const std::string& folder, const std::string& name) {
    // A trailing ':' means a bare drive, so "C:" and "x" join as "C:x", with no backslash added.
    if (!folder.empty() && (sys_is_separator(folder.back()) || folder.back() == ':')) return folder + name;
    return folder + "\\" + name;
}

size_t sys_name_start(const std::string& path) {
    size_t at = path.find_last_of("/\\");
    if (at != std::string::npos) return at + 1;
    // With no separator, a drive prefix puts the name at 2, as in "D:name".
    return path.size() >= 2 && path[1] == ':' ? 2 : 0;
}

std::string sys_strip_separators(std::string path) {
    while (path.size() > 1 && sys_is_separator(path.back()) && !(path.size() == 3 && path[1] == ':')) path.pop_back();
    return path;
}

// Copied anywhere, the folder with bxpack.exe and the stubs works as it is; installed, bxpack.exe
// lies in share/brevix/windows beside share/brevix/stubs.
std::vector<std::string> sys_installed_stub_folders(const std::string& program_folder) {
    // Searched in this order: the program's own folder, then ..\stubs beside it.
    return {program_folder, sys_join(program_folder, "..\\stubs")};
}

std::string sys_program_path() {
    std::vector<wchar_t> path(32768);
    DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    // n equal to the buffer size means the path was cut short, so empty is returned.
    if (n == 0 || n >= path.size()) return std::string();
    return utf8(path.data(), int(n));
}

std::string sys_getenv(const char* name) {
    // The wide environment keeps values that the ANSI code page cannot show.
    const wchar_t* value = _wgetenv(wide(name).c_str());
    return value ? utf8(value) : std::string();
}

// The progress line moves the cursor with escape sequences: only a console that takes them.
bool sys_stderr_is_terminal() {
    HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(h, &mode)) return false;
    // VT processing that is already on or is switched on now both count; a console refusing it
    // gets no progress line.
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) || SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

unsigned sys_cores() {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    return si.dwNumberOfProcessors;
}

SysMutex::SysMutex() : native(new SRWLOCK) {
    InitializeSRWLock(static_cast<SRWLOCK*>(native));
}
SysMutex::~SysMutex() {
    delete static_cast<SRWLOCK*>(native);
}
void SysMutex::lock() {
    AcquireSRWLockExclusive(static_cast<SRWLOCK*>(native));
}
void SysMutex::unlock() {
    ReleaseSRWLockExclusive(static_cast<SRWLOCK*>(native));
}

SysCondition::SysCondition() : native(new CONDITION_VARIABLE) {
    InitializeConditionVariable(static_cast<CONDITION_VARIABLE*>(native));
}
SysCondition::~SysCondition() {
    delete static_cast<CONDITION_VARIABLE*>(native);
}
void SysCondition::wait(SysMutex& mutex) {
    // The SRW lock is released while waiting and retaken before return; flag 0 means exclusive
    // mode. Wakeups can be spurious, which the predicate overload absorbs.
    SleepConditionVariableSRW(static_cast<CONDITION_VARIABLE*>(native), static_cast<SRWLOCK*>(mutex.native), INFINITE, 0);
}
void SysCondition::notify_one() {
    WakeConditionVariable(static_cast<CONDITION_VARIABLE*>(native));
}
void SysCondition::notify_all() {
    WakeAllConditionVariable(static_cast<CONDITION_VARIABLE*>(native));
}

namespace {
unsigned __stdcall thread_start(void* body) {
    // The thread owns the heap copy of body and frees it when body returns.
    std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(body));
    (*run)();
    return 0;
}
}  // namespace

SysThread::SysThread(std::function<void()> body) : native(nullptr) {
    // body moves to the heap because the new thread may outlive this frame. The thread deletes it,
    // or this constructor does when creation fails.
    auto* copy = new std::function<void()>(std::move(body));
    uintptr_t h = _beginthreadex(nullptr, 0, thread_start, copy, 0, nullptr);
    if (!h) {
        delete copy;
        throw std::bad_alloc();
    }
    // _beginthreadex returns the thread handle as a uintptr_t, or 0 on failure.
    native = reinterpret_cast<void*>(h);
}
SysThread::~SysThread() {
    join();
}
void SysThread::join() {
    // After a join native is null, so a second join, including the destructor's, does nothing.
    if (!native) return;
    WaitForSingleObject(static_cast<HANDLE>(native), INFINITE);
    CloseHandle(static_cast<HANDLE>(native));
    native = nullptr;
}
