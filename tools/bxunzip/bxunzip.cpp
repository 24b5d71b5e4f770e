// bxunzip: extracts a self-extractor made by bxpack, or a plain Zip, through the stubs' engine.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <strings.h>
#include <termios.h>
#include <unistd.h>
#include "bxutil/bxutil.h"
#include "common/bxerror.h"
#include "crypt/crypt.h"
#include "sfxheadw/archive.h"
#include "sfxheadw/decio.h"
#include "sfxheadw/extract.h"
#include "tools/common/console_ui.h"
#include "tools/common/zipdir.h"
#include "resources/bxstring_ids.h"

static const char kUsage[] =
    "usage: bxunzip [-d DIR] [-P PASSWORD] [-o | -n] [-O CODEPAGE] [-v DISK]... FILE\n"
    "  -d DIR       extract into DIR (default: the current folder)\n"
    "  -P PASSWORD  password of encrypted entries (on a terminal it is asked for when missing)\n"
    "  -o           overwrite existing files without asking\n"
    "  -n           never overwrite existing files\n"
    "  -O CODEPAGE  read names without the UTF-8 flag in CODEPAGE (932, CP932, SHIFT_JIS, ...)\n"
    "               instead of guessing between OEM (437), Windows-1252 and UTF-8; -I is the same\n"
    "  -v DISK      a folder that plays a disk of a spanned set (repeat for each disk)\n"
    "  -h, --help   this text\n"
    "A spanned set is read from FILE on disk 1 (NAME.EXE in a folder whose .windows-label\n"
    "says \"PKBACK# 001\"); its other disks are the -v folders, or else the folders beside\n"
    "disk 1's that carry such a label. Drive A: plays the drive.\n"
    "Without a terminal, questions are answered No (existing files are kept) and disk\n"
    "prompts Cancel.\n"
    "Exit codes: 0 every entry was extracted, 1 stopped after a message or left entries out,\n"
    "            2 usage, 3 internal error.\n";

// Reads the header of a self-extractor from the file's first megabyte; false for a plain
// Zip, and with *error set when the file cannot be read at all.
static bool read_sfx_header(const std::string& path, SfxHeader& header, int* error) {
    *error = 0;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *error = errno;
        return false;
    }
    uint8_t marker[8];
    sfx_marker(marker);
    // The header stands in a stub's initialised data; stubs stay well under a megabyte,
    // so a plain Zip is not scanned to its end.
    static uint8_t buffer[1 << 20];
    size_t n = std::fread(buffer, 1, sizeof buffer, f);
    if (std::ferror(f)) *error = errno ? errno : EIO;  // a folder opens, but does not read
    std::fclose(f);
    if (*error) return false;
    int64_t at = find_marker(buffer, n, marker);
    if (at < 0 || size_t(at) + sizeof(SfxHeader) > n) return false;
    parse_sfx_header(buffer + at, header);
    return sfx_header_is_own(buffer, n, at, header);
}

// Holds the password as the stubs hold a typed one: the ANSI bytes, and the
// UTF-8 bytes (what came in) for a second try.
static void hold_password(const char* typed) {
    ExtractState& s = g_state;
    if (s.password) {
        bx_wipe(s.password, std::strlen(s.password));
        std::free(s.password);
        s.password = nullptr;
    }
    crypt_set_utf8_password(nullptr);
    if (!typed || !*typed) return;
    CBxString wide(typed, BXCP_UTF8);
    const char* narrow = wide.to_narrow();
    s.password = static_cast<char*>(std::malloc(std::strlen(narrow) + 1));
    if (!s.password) return;
    std::strcpy(s.password, narrow);
    bx_wipe(const_cast<char*>(narrow), std::strlen(narrow));
    crypt_set_utf8_password(typed);
}

static std::string g_file;

// Names without the UTF-8 flag, in the code page named with -O.
static uint32_t g_name_code_page;

static CBxString name_in_code_page(const char* raw) {
    const int n = int(std::strlen(raw));
    if (n == 0) return CBxString();
    std::vector<char16_t> wide(size_t(n) + 1);
    const int units = bxw_multibyte_to_wide(g_name_code_page, 0, raw, n, wide.data(), n + 1);
    return units > 0 ? CBxString(wide.data(), units) : CBxString::null_string();
}

// A code page by number, as CPnnn, or by one of the names unzip's -O users know; 0 when unknown.
static uint32_t code_page_named(const char* name) {
    static const struct {
        const char* name;
        uint32_t page;
    } kNames[] = {{"SHIFT_JIS", 932}, {"SHIFT-JIS", 932}, {"SJIS", 932}, {"GBK", 936}, {"GB2312", 936},
                  {"EUC-KR", 949}, {"BIG5", 950}, {"UTF-8", 65001}, {"UTF8", 65001}};
    for (const auto& known : kNames)
        if (strcasecmp(name, known.name) == 0) return known.page;
    const char* digits = strncasecmp(name, "CP", 2) == 0 ? name + 2 : name;
    char* end = nullptr;
    unsigned long page = std::strtoul(digits, &end, 10);
    if (!*digits || *end || page == 0 || page > 65535) return 0;
    // One the platform cannot convert is refused now, not guessed at for every name.
    char16_t unit;
    return bxw_multibyte_to_wide(uint32_t(page), 0, "a", 1, &unit, 1) == 1 ? uint32_t(page) : 0;
}

// An encrypted entry and no password: asked on the terminal without echo, as unzip does.
static void ask_missing_password() {
    if (!console_ui_interactive()) return;
    termios before;
    bool quiet = tcgetattr(STDIN_FILENO, &before) == 0;
    if (quiet) {
        termios silent = before;
        silent.c_lflag &= ~tcflag_t(ECHO);
        silent.c_lflag |= ECHONL;
        quiet = tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent) == 0;
    }
    char* name = g_state.unicode_name.to_codepage(BXCP_UTF8);
    std::fprintf(stderr, "[%s] %s password: ", g_file.c_str(), name ? name : "");
    std::fflush(stderr);
    delete[] name;
    char line[1024];
    bool got = std::fgets(line, sizeof line, stdin) != nullptr;
    if (quiet) tcsetattr(STDIN_FILENO, TCSAFLUSH, &before);
    if (!got) {
        std::fputc('\n', stderr);
        return;
    }
    line[std::strcspn(line, "\r\n")] = 0;
    hold_password(line);
    bx_wipe(line, sizeof line);
}

// The folders that may play the disks of a spanned set, and the one in the drive.
static std::vector<std::string> g_disks;
static std::string g_drive_folder;

static void put_in_drive(const std::string& folder) {
    g_drive_folder = folder;
    setenv("BX_DRIVE_A", folder.c_str(), 1);
}

// The number the engine reads from the folder's label, 0xFFFF without one.
static uint16_t disk_number(const std::string& folder) {
    std::string before = g_drive_folder;
    put_in_drive(folder);
    uint16_t n = read_volume_number(CBxString(u"A:\\"));
    put_in_drive(before);
    return n;
}

// Puts the folder labelled as disk `wanted` (0: the highest number) in drive A:.
static bool insert_disk(uint16_t wanted) {
    std::string best;
    uint16_t best_number = 0;
    for (const std::string& folder : g_disks) {
        uint16_t n = disk_number(folder);
        if (n == 0xFFFF) continue;
        if (wanted != 0 ? n == wanted : n >= best_number) best = folder, best_number = n;
        if (wanted != 0 && n == wanted) break;
    }
    if (best.empty()) return false;
    put_in_drive(best);
    return true;
}

static std::string absolute(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// Disk 1's folder and every folder beside it that carries a label.
static void find_disks_beside(const std::string& first) {
    g_disks.push_back(first);
    std::string parent = first.substr(0, first.rfind('/'));
    if (parent.empty()) parent = "/";
    DIR* d = opendir(parent.c_str());
    if (!d) return;
    std::vector<std::string> found;
    while (struct dirent* entry = readdir(d)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string folder = (parent == "/" ? "" : parent) + "/" + name;
        if (folder != first && access((folder + "/.windows-label").c_str(), R_OK) == 0) found.push_back(folder);
    }
    closedir(d);
    std::sort(found.begin(), found.end());
    g_disks.insert(g_disks.end(), found.begin(), found.end());
}

// A plain Zip is read by its central directory, as other Zip tools read it; one without an end
// record goes by its local headers, as the stubs go.
static std::vector<ZipEntry> g_listed;

static bool read_directory(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    off_t size = lseek(fd, 0, SEEK_END);
    ZipReadAt read = [fd](uint64_t at, void* buffer, size_t n) {
        return pread(fd, buffer, n, off_t(at)) == ssize_t(n);
    };
    bool found = false;
    try {
        if (size >= 0) g_listed = read_zip_directory(read, uint64_t(size), &found).entries;
    } catch (const ZipDirError&) {
        found = false;
    }
    close(fd);
    // An empty one gets the stubs' answer.
    return found && !g_listed.empty();
}

static const ZipEntry* g_current;

static void walk_listed() {
    ExtractState& s = g_state;
    for (const ZipEntry& z : g_listed) {
        uint8_t sig[4];
        if (seek_handle(s.archive, int64_t(z.local), 0) < 0 || read_handle(s.archive, sig, 4) != 4) read_error(9);
        if (std::memcmp(sig, s.sig_local, 4) != 0) fail_with_message(CBxString::load(IDS_BAD_HEADER));
        g_current = &z;
        extract_entry();
    }
}

// The entry goes by the directory's name, as with other tools.
static void take_directory_name() {
    ExtractState& s = g_state;
    const std::string& name = g_current->name;
    if (name.size() > kMaxRawName) fail_with_message(CBxString::load(IDS_NAMES_TOO_LONG));
    std::memcpy(s.raw_name, name.c_str(), name.size() + 1);
}

// The directory's sizes and CRC: a streamed entry has them nowhere else, and its descriptor is
// not needed.
static void take_directory_facts() {
    ExtractState& s = g_state;
    EntryInfo& e = g_entry;
    e.comp_size = g_current->csize;
    e.uncomp_size = g_current->usize;
    e.crc = g_current->crc;
    s.data_descriptor = false;
    const CBxString& path = s.entry_path;
    bool slash = path.length() > 0 && (path.last() == u'/' || path.last() == u'\\');
    if (g_current->folder() && !slash) s.entry_path.append(u"/");
}

int main(int argc, char** argv) {
    std::string dir, password;
    bool overwrite = false, never = false;
    int opt;
    std::vector<std::string> disks;
    static const option kLong[] = {{"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
    while ((opt = getopt_long(argc, argv, "d:P:onv:O:I:h", kLong, nullptr)) != -1) {
        switch (opt) {
        case 'O':
        case 'I':
            g_name_code_page = code_page_named(optarg);
            if (!g_name_code_page) {
                std::fprintf(stderr, "bxunzip: unknown code page %s\n", optarg);
                return 2;
            }
            g_read_plain_name = name_in_code_page;
            break;
        case 'v': disks.push_back(absolute(optarg)); break;
        case 'd': dir = optarg; break;
        case 'P': password = optarg; break;
        case 'o': overwrite = true; break;
        case 'n': never = true; break;
        case 'h': std::fputs(kUsage, stdout); return 0;
        default: std::fputs(kUsage, stderr); return 2;
        }
    }
    if (optind + 1 != argc || (overwrite && never)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string file = g_file = argv[optind];
    if (dir.empty()) {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd)) return 1;
        dir = cwd;
    }

    static SfxHeader header;
    int error = 0;
    bool sfx = read_sfx_header(file, header, &error);
    if (error) {
        std::fprintf(stderr, "cannot open %s: %s\n", file.c_str(), std::strerror(error));
        return 1;
    }
    if (!sfx) {
        std::memset(&header, 0, sizeof header);  // a plain Zip: the archive starts at 0
    }
    install_build_modules();
    ExtractState& s = g_state;
    s.header = &header;
    s.mode = BxMode::standard;
    std::string module_name = file;
    if (sfx && (header.flags & SFXF_SPANNED)) {
        // The engine reads its disks through a drive letter and their labels.
        std::string path = absolute(file);
        size_t slash = path.rfind('/');
        std::string folder = path.substr(0, slash == 0 ? 1 : slash);
        if (disks.empty()) find_disks_beside(folder);
        else g_disks = disks;
        put_in_drive(folder);
        g_insert_disk = insert_disk;
        module_name = "A:\\" + path.substr(slash + 1);
    }
    CBxString module(module_name.c_str(), BXCP_UTF8);
    bxw_set_module_file_name(module.text());
    s.module_path = module;
    try {
        prepare_archive();
    } catch (const BxAbort&) {
        return 1;
    }
    if (!sfx && read_directory(file)) {
        g_walk_entries = walk_listed;
        g_directory_name = take_directory_name;
        g_directory_facts = take_directory_facts;
    }
    s.overwrite = overwrite;
    if (never) console_ui_answer_no();
    s.target_folder = CBxString(dir.c_str(), BXCP_UTF8);
    hold_password(password.c_str());
    bx_wipe(&password[0], password.size());
    g_ask_missing_password = ask_missing_password;
    int result = run_extraction();
    hold_password(nullptr);
    release_archive();
    if (int kept = console_ui_kept_files())
        std::fprintf(stderr, never ? "%d existing file(s) kept\n" : "%d existing file(s) kept (-o overwrites them)\n",
                     kept);
    if (result != 0) return 1;
    std::fprintf(stderr, "%d file(s) unzipped\n", s.files_processed);
    return 0;
}
