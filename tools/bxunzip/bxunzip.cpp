// bxunzip: extracts a self-extractor made by bxpack, or a plain Zip, through the stubs' engine.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include "bxutil/bxutil.h"
#include "sfxheadw/archive.h"
#include "sfxheadw/bxerror.h"
#include "sfxheadw/extract.h"
#include "tools/common/console_ui.h"

static const char kUsage[] =
    "usage: bxunzip [-d DIR] [-P PASSWORD] [-o | -n] FILE\n"
    "  -d DIR       extract into DIR (default: the current folder)\n"
    "  -P PASSWORD  password of encrypted entries\n"
    "  -o           overwrite existing files without asking\n"
    "  -n           never overwrite existing files\n"
    "Without a terminal, questions are answered No (and disk prompts Cancel).\n"
    "Exit codes: 0 the whole archive was read, 1 stopped after a message,\n"
    "            2 usage, 3 internal error.\n";

// Finds the header of a self-extractor the way the packer does: the first marker.
static bool read_sfx_header(const std::string& path, SfxHeader& header) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t marker[8];
    sfx_marker(marker);
    // The header stands in the stub's data, well inside its first megabytes.
    static uint8_t buffer[8 << 20];
    size_t n = std::fread(buffer, 1, sizeof buffer, f);
    std::fclose(f);
    int64_t at = find_marker(buffer, n, marker);
    if (at < 0 || size_t(at) + sizeof(SfxHeader) > n) return false;
    parse_sfx_header(buffer + at, header);
    return header.completion != 0;
}

int main(int argc, char** argv) {
    std::string dir, password, file;
    bool overwrite = false, never = false;
    int opt;
    while ((opt = getopt(argc, argv, "d:P:onh")) != -1) {
        switch (opt) {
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
    file = argv[optind];
    if (dir.empty()) {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd)) return 1;
        dir = cwd;
    }

    static SfxHeader header;
    bool sfx = read_sfx_header(file, header);
    if (!sfx) {
        std::memset(&header, 0, sizeof header);  // a plain Zip: the archive starts at 0
    }
    install_build_modules();
    ExtractState& s = g_state;
    s.header = &header;
    s.mode = BxMode::standard;
    s.comp_remaining = -1;
    CBxString module(file.c_str(), BXCP_UTF8);
    bxw_set_module_file_name(module.text());
    s.module_path = module;
    try {
        prepare_archive();
    } catch (const BxAbort&) {
        return 1;
    }
    s.overwrite = overwrite;
    if (never) console_ui_answer_no();
    s.target_folder = CBxString(dir.c_str(), BXCP_UTF8);
    if (!password.empty()) {
        CBxString wide(password.c_str(), BXCP_UTF8);
        const char* narrow = wide.to_narrow();
        s.password = static_cast<char*>(std::malloc(std::strlen(narrow) + 1));
        std::strcpy(s.password, narrow);
    }
    int result = run_extraction();
    std::free(s.password);
    s.password = nullptr;
    release_archive();
    if (result != 0) return 1;
    std::fprintf(stderr, "%d file(s) unzipped\n", s.files_processed);
    return 0;
}
