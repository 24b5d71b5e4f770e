// libFuzzer target for the whole extraction: the input is an archive (a plain Zip, or a
// self-extractor when it carries the header marker) run through prepare_archive and
// run_extraction with every decoder and both ciphers, extracting into a scratch folder.
// Faults: a sanitizer report, an internal error, or a file anywhere but inside the target
// folder.
//
// Seeds: tests/fuzz/engine_seeds.sh DIR. Encrypted seeds use the password below.
// Output files are capped by RLIMIT_FSIZE so that small bombs cannot fill the disk; a
// write past the cap fails like a full disk, which the engine reports.
#include <dirent.h>
#include <ftw.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/bxerror.h"
#include "sfxheadw/archive.h"
#include "sfxheadw/extract.h"
#include "tests/unit/test_ui.h"

namespace {

constexpr char kPassword[] = "bxfuzz";
constexpr rlim_t kFileCap = rlim_t(8) << 20;

std::string g_root;  // holds the archive and the target folder, nothing else

int remove_one(const char* path, const struct stat*, int, struct FTW*) {
    return std::remove(path);
}

void empty_folder(const std::string& dir) {
    nftw(dir.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS);
}

// Names in the scratch root other than the archive and the target folder.
bool stray_files() {
    DIR* d = opendir(g_root.c_str());
    if (!d) return true;
    bool stray = false;
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != ".." && name != "in.zip" && name != "out") stray = true;
    }
    closedir(d);
    return stray;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Memory-backed when the system has it: a run creates and removes a folder tree.
    std::string tmpl = access("/dev/shm", W_OK) == 0 ? "/dev/shm/bxfuzz-XXXXXX" : "/tmp/bxfuzz-XXXXXX";
    if (!mkdtemp(&tmpl[0])) std::abort();
    g_root = tmpl;
    setenv("TZ", "UTC", 1);  // file times without a look at /etc/localtime per file
    std::atexit([] { empty_folder(g_root); });
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit cap = {kFileCap, kFileCap};
    setrlimit(RLIMIT_FSIZE, &cap);
    install_build_modules();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string archive = g_root + "/in.zip", target = g_root + "/out";
    FILE* f = std::fopen(archive.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    if (mkdir(target.c_str(), 0700) != 0) std::abort();

    static SfxHeader header;
    std::memset(&header, 0, sizeof header);
    uint8_t marker[8];
    sfx_marker(marker);
    int64_t at = find_marker(data, size, marker);
    if (at >= 0 && size_t(at) + sizeof(SfxHeader) <= size) {
        parse_sfx_header(data + at, header);
        header.flags &= ~uint32_t(SFXF_SPANNED | SFXF_SPANNED_EXE);  // no disks to offer
    }

    reset_test_ui();
    g_state = ExtractState();
    g_entry = EntryInfo();
    ExtractState& s = g_state;
    s.header = &header;
    s.mode = BxMode::standard;
    s.overwrite = true;
    s.module_path = CBxString(archive.c_str(), BXCP_UTF8);
    s.target_folder = CBxString(target.c_str(), BXCP_UTF8);
    char password[sizeof kPassword];
    std::memcpy(password, kPassword, sizeof kPassword);
    try {
        bxw_set_module_file_name(s.module_path.text());
        bool prepared = false;
        try {
            prepare_archive();
            prepared = true;
        } catch (const BxAbort&) {
        }
        if (prepared) {
            s.password = password;
            run_extraction();
            s.password = nullptr;
        }
    } catch (const TestFatal& fatal) {
        std::fprintf(stderr, "internal error %s %d\n", fatal.module.c_str(), fatal.line);
        std::abort();
    }
    s.password = nullptr;
    release_archive();
    bxw_set_module_file_name(nullptr);
    if (stray_files()) {
        std::fprintf(stderr, "a file was written outside the target folder\n");
        std::abort();
    }
    empty_folder(target);
    std::remove(archive.c_str());
    return 0;
}
