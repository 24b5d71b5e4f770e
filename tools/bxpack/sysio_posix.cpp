/*
 * Implements the system layer on POSIX. A SysFile holds a raw descriptor, file facts come from
 * stat, and the thread types keep a heap std::mutex, std::condition_variable or std::thread behind
 * native. Reads and writes retry on EINTR, and the full-length writers loop until everything is
 * written or a call fails. pread and pwrite leave the descriptor's position alone.
 * SysCondition::wait borrows the mutex the caller already holds, so it works under a SysLock.
 */
#include "tools/bxpack/sysio.h"
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

// Device and inode numbers identify the file, so two paths to one file give equal SysFileIds.
void fill(const struct stat& st, SysFileInfo& info) {
    info.file = S_ISREG(st.st_mode);
    info.folder = S_ISDIR(st.st_mode);
    info.size = uint64_t(st.st_size);
    info.mtime = int64_t(st.st_mtime);
    info.mode = uint32_t(st.st_mode);
    info.id.volume = uint64_t(st.st_dev);
    info.id.index = uint64_t(st.st_ino);
}

int fd_of(SysFile f) {
    return int(f);
}

}  // namespace

// stat follows links, so a link reports its target and a dangling one fails.
bool sys_path_info(const std::string& path, SysFileInfo& info) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    fill(st, info);
    return true;
}

bool sys_dangling_link(const std::string& path) {
    struct stat st, own;
    // Dangling means that stat of the target fails while lstat finds the path itself to be a
    // symbolic link.
    return stat(path.c_str(), &st) != 0 && lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
}

bool sys_folder_names(const std::string& path, std::vector<std::string>& names) {
    DIR* dir = opendir(path.c_str());
    if (!dir) return false;
    while (dirent* e = readdir(dir)) {
        std::string child = e->d_name;
        if (child != "." && child != "..") names.push_back(child);
    }
    closedir(dir);
    return true;
}

bool sys_make_folder(const std::string& path) {
    // EEXIST counts as success whatever kind of entry already sits at the path.
    return mkdir(path.c_str(), 0777) == 0 || errno == EEXIST;
}

bool sys_rename(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

void sys_remove(const std::string& path) {
    std::remove(path.c_str());
}

SysFile sys_open_read(const std::string& path) {
    // O_CLOEXEC keeps the descriptor out of any child process.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd < 0 ? kNoFile : SysFile(fd);
}

SysFile sys_create(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return fd < 0 ? kNoFile : SysFile(fd);
}

bool sys_close(SysFile file) {
    return close(fd_of(file)) == 0;
}

bool sys_file_info(SysFile file, SysFileInfo& info) {
    struct stat st;
    if (fstat(fd_of(file), &st) != 0) return false;
    fill(st, info);
    return true;
}

long sys_read(SysFile file, uint8_t* data, size_t size) {
    for (;;) {
        // An interrupted read is retried. Other errors give -1, end of file gives 0, and a short
        // count is returned as it is.
        ssize_t n = read(fd_of(file), data, size);
        if (n < 0 && errno == EINTR) continue;
        return long(n);
    }
}

long sys_read_at(SysFile file, uint8_t* data, size_t size, uint64_t at) {
    size_t done = 0;
    while (done < size) {
        // Short reads are continued at the next offset; 0 means end of file, the only case that
        // returns fewer bytes.
        ssize_t n = pread(fd_of(file), data + done, size - done, off_t(at + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += size_t(n);
    }
    return long(done);
}

bool sys_write(SysFile file, const uint8_t* data, size_t size) {
    for (size_t at = 0; at < size;) {
        ssize_t n = write(fd_of(file), data + at, size - at);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure, so the loop cannot spin.
        if (n <= 0) return false;
        at += size_t(n);
    }
    return true;
}

bool sys_write_at(SysFile file, const uint8_t* data, size_t size, uint64_t at) {
    for (size_t done = 0; done < size;) {
        ssize_t n = pwrite(fd_of(file), data + done, size - done, off_t(at + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

uint64_t sys_copy_range(SysFile in, uint64_t* at, SysFile out, uint64_t size) {
    off_t from = off_t(*at);
    uint64_t copied = 0;
    while (copied < size) {
        // Each call is capped at 1 GiB. The kernel advances from and writes at out's current
        // position. A failure or 0 stops the loop, and *at still moves by exactly what was copied.
        ssize_t n = copy_file_range(fd_of(in), &from, fd_of(out), nullptr,
                                    size_t(std::min<uint64_t>(size - copied, 1 << 30)), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        copied += uint64_t(n);
    }
    *at = uint64_t(from);
    return copied;
}

bool sys_is_separator(char c) {
    return c == '/';
}

std::string sys_join(const std::string& folder, const std::string& name) {
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

size_t sys_name_start(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

std::string sys_strip_separators(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::vector<std::string> sys_installed_stub_folders(const std::string& program_folder) {
    // Stubs are looked for in share/brevix/stubs, one level above the program's folder.
    return {sys_join(program_folder, "../share/brevix/stubs")};
}

std::string sys_program_path() {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    // readlink does not terminate the text, so the returned length bounds the string.
    return n > 0 ? std::string(self, size_t(n)) : std::string();
}

std::string sys_getenv(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool sys_stderr_is_terminal() {
    // Descriptor 2 is stderr.
    return isatty(2);
}

unsigned sys_cores() {
    // std::thread::hardware_concurrency may give 0 when the count is unknown.
    return std::thread::hardware_concurrency();
}

SysMutex::SysMutex() : native(new std::mutex) {}
SysMutex::~SysMutex() {
    delete static_cast<std::mutex*>(native);
}
void SysMutex::lock() {
    static_cast<std::mutex*>(native)->lock();
}
void SysMutex::unlock() {
    static_cast<std::mutex*>(native)->unlock();
}

SysCondition::SysCondition() : native(new std::condition_variable) {}
SysCondition::~SysCondition() {
    delete static_cast<std::condition_variable*>(native);
}
void SysCondition::wait(SysMutex& mutex) {
    // adopt_lock takes over the already held mutex, and release() gives it up without unlocking.
    // The caller still holds the lock on return.
    std::unique_lock<std::mutex> lock(*static_cast<std::mutex*>(mutex.native), std::adopt_lock);
    static_cast<std::condition_variable*>(native)->wait(lock);
    lock.release();
}
void SysCondition::notify_one() {
    static_cast<std::condition_variable*>(native)->notify_one();
}
void SysCondition::notify_all() {
    static_cast<std::condition_variable*>(native)->notify_all();
}

SysThread::SysThread(std::function<void()> body) : native(new std::thread(std::move(body))) {}
SysThread::~SysThread() {
    // Joins first, so destroying a SysThread waits for its body to end.
    join();
    delete static_cast<std::thread*>(native);
}
void SysThread::join() {
    std::thread* t = static_cast<std::thread*>(native);
    if (t->joinable()) t->join();
}
