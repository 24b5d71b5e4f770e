// What bxpack needs of the system: files, folders, the terminal, threads and its entry point.
// One POSIX and one Win32 implementation; paths are UTF-8 on both (wide for the Win32 calls).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#ifdef _WIN32
// wmain's arguments in UTF-8, so that any folder name reaches the packer.
std::vector<std::string> sys_arguments(int argc, wchar_t** argv);
#endif

using SysFile = intptr_t;
const SysFile kNoFile = -1;

struct SysFileId {
    uint64_t volume = 0, index = 0;
    bool operator==(const SysFileId& o) const { return volume == o.volume && index == o.index; }
    bool operator!=(const SysFileId& o) const { return !(*this == o); }
};

struct SysFileInfo {
    bool file = false, folder = false;
    uint64_t size = 0;
    int64_t mtime = 0;   // seconds since 1970, UTC
    uint32_t mode = 0;   // Unix st_mode (made up from the attributes on Windows)
    SysFileId id;
};

// Links are followed. False when the path (or what it leads to) cannot be reached.
bool sys_path_info(const std::string& path, SysFileInfo& info);
// A link whose target does not exist.
bool sys_dangling_link(const std::string& path);
// The names in a folder, without "." and "..", in no particular order.
bool sys_folder_names(const std::string& path, std::vector<std::string>& names);
// Creates a folder; true also when it exists already.
bool sys_make_folder(const std::string& path);
// Replaces `to` if it exists.
bool sys_rename(const std::string& from, const std::string& to);
void sys_remove(const std::string& path);

SysFile sys_open_read(const std::string& path);
// Creates or truncates.
SysFile sys_create(const std::string& path);
bool sys_close(SysFile file);
bool sys_file_info(SysFile file, SysFileInfo& info);
// Reads from the current position: the byte count, 0 at the end, -1 on an error.
long sys_read(SysFile file, uint8_t* data, size_t size);
// Reads up to `size` bytes at `at` without moving the position; fewer only at the end of the
// file, and -1 on an error.
long sys_read_at(SysFile file, uint8_t* data, size_t size, uint64_t at);
// Writes everything at the current position, or fails.
bool sys_write(SysFile file, const uint8_t* data, size_t size);
// Overwrites at `at` without moving the position.
bool sys_write_at(SysFile file, const uint8_t* data, size_t size, uint64_t at);
// Appends up to `size` bytes of `in` from `*at` on to `out` where the system copies without a
// trip through user space; advances *at and returns the bytes copied (0 where it cannot).
uint64_t sys_copy_range(SysFile in, uint64_t* at, SysFile out, uint64_t size);

// Path separators: '/' everywhere, '\' too on Windows.
bool sys_is_separator(char c);
// folder + separator + name; none added where the folder ends in one (or in a drive letter).
std::string sys_join(const std::string& folder, const std::string& name);
// Start of the last component (after the last separator, or after a drive letter on Windows).
size_t sys_name_start(const std::string& path);
// The path without separators at its end, except a root's own.
std::string sys_strip_separators(std::string path);
// Folders where a stub given by name is looked for, relative to the folder of the program.
std::vector<std::string> sys_installed_stub_folders(const std::string& program_folder);
// The running program's own path, empty when unknown.
std::string sys_program_path();
// An environment variable, empty when unset.
std::string sys_getenv(const char* name);

// stderr is a terminal that takes the progress line's cursor controls.
bool sys_stderr_is_terminal();

unsigned sys_cores();

// The few thread primitives the packer uses (MinGW's win32 thread model has no std::thread).
struct SysMutex {
    SysMutex();
    ~SysMutex();
    SysMutex(const SysMutex&) = delete;
    SysMutex& operator=(const SysMutex&) = delete;
    void lock();
    void unlock();
    void* native;
};
struct SysLock {
    explicit SysLock(SysMutex& m_) : m(m_) { m.lock(); }
    ~SysLock() { m.unlock(); }
    SysLock(const SysLock&) = delete;
    SysLock& operator=(const SysLock&) = delete;
    SysMutex& m;
};
struct SysCondition {
    SysCondition();
    ~SysCondition();
    SysCondition(const SysCondition&) = delete;
    SysCondition& operator=(const SysCondition&) = delete;
    // The mutex is held on entry and on return.
    void wait(SysMutex& mutex);
    template <class Pred> void wait(SysMutex& mutex, Pred ready) {
        while (!ready()) wait(mutex);
    }
    void notify_one();
    void notify_all();
    void* native;
};
// Runs body on a thread of its own until join().
struct SysThread {
    explicit SysThread(std::function<void()> body);
    ~SysThread();
    SysThread(const SysThread&) = delete;
    SysThread& operator=(const SysThread&) = delete;
    void join();
    void* native;
};
