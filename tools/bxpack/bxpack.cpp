// bxpack: makes a self-extractor from a stub and a Zip archive.
#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "sfxheadw/bxstate.h"
#include "tools/bxpack/pack.h"
#include "tools/bxpack/zipwriter.h"

static const char kUsage[] =
    "usage: bxpack --stub STUB.exe --zip IN.zip -o OUT.exe [options]\n"
    "       bxpack --stub STUB.exe --add PATH... -o OUT.exe [options]\n"
    "  --add PATH...      build the Zip from these files and folders: JPEGs recompressed\n"
    "                     (method 96) where that is smallest, the rest Deflate or stored\n"
    "  -v, --verbose      with --add, one line per entry: method, size, packed size, name\n"
    "  --folder T         default folder (standard stubs)\n"
    "  --command T        command to run after unzipping\n"
    "  --params T         parameters of the command\n"
    "  --start-message T  message shown before the dialog\n"
    "  --caption T        caption of the start message (sets has-caption)\n"
    "  --about T          text shown by the About button\n"
    "  --dialog-text T    text of the dialog (installation stubs)\n"
    "  --info T           text shown by the -info option\n"
    "  --wait-program N   program to wait for (installation stubs, with --flag wait-program)\n"
    "  --flag NAME        overwrite, wait-program, has-caption, wait-done, password-first, auto,\n"
    "                     crc-from-sections, spanned, info-button, spanned-exe, run-shell, run-verb,\n"
    "                     caption-title, start-ask, start-okcancel, pass-argv0, hidden\n"
    "  --no-crc           do not protect the stub with a CRC\n"
    "Spanned sets: with --flag spanned and a split archive (IN.zip with IN.z01, IN.z02, ...\n"
    "beside it, as zip -s makes), -o DIR/NAME.EXE writes one folder per disk: DIR/disk1 holds\n"
    "NAME.EXE (stub and configuration) and NAME.ZIP (part 1), DIR/diskN holds NAME.ZIP (part N).\n"
    "With --flag spanned-exe as well, every volume is NAME.EXE and disk 1's carries part 1.\n"
    "Each folder gets a .windows-label \"PKBACK# 001\", \"PKBACK# 002\", ... for the disk's label.\n"
    "Exit codes: 0 made, 1 usage, 2 bad input (no output file is left behind).\n";

// DIR/NAME.EXE -> DIR/disk1, DIR/disk2, ... each with its volumes and its label file.
static void write_spanned_set(const Bytes& stub, const std::vector<std::string>& part_paths,
                              const std::string& out_path, const PackOptions& o) {
    std::vector<Bytes> parts;
    for (const std::string& p : part_paths) parts.push_back(read_file(p));
    size_t slash = out_path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : out_path.substr(0, slash);
    std::string name = slash == std::string::npos ? out_path : out_path.substr(slash + 1);
    size_t dot = name.rfind('.');
    std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    if (stem.empty()) throw PackError("-o needs a file name");
    std::vector<PackedDisk> disks = pack_spanned(stub, parts, stem, o);
    for (size_t d = 0; d < disks.size(); ++d) {
        std::string folder = dir + "/disk" + std::to_string(d + 1);
        if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) throw PackError("cannot create " + folder);
        for (const auto& file : disks[d].files) write_file_atomically(folder + "/" + file.first, file.second);
        std::string label = disks[d].label + "\n";
        write_file_atomically(folder + "/.windows-label", Bytes(label.begin(), label.end()));
    }
}

int main(int argc, char** argv) {
    std::string stub_path, zip_path, out_path;
    std::vector<std::string> add_paths;
    bool verbose = false;
    PackOptions o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "bxpack: %s needs a value\n", a.c_str());
                std::exit(1);
            }
            return argv[++i];
        };
        if (a == "--stub") stub_path = value();
        else if (a == "--zip") zip_path = value();
        else if (a == "-o") out_path = value();
        else if (a == "--add") {
            add_paths.push_back(value());
            while (i + 1 < argc && argv[i + 1][0] != '-') add_paths.push_back(argv[++i]);
        } else if (a == "-v" || a == "--verbose") verbose = true;
        else if (a == "--folder") o.folder = value(), o.has_folder = true;
        else if (a == "--command") o.command = value();
        else if (a == "--params") o.params = value();
        else if (a == "--start-message") o.start_message = value();
        else if (a == "--caption") o.caption = value(), o.flags |= SFXF_HAS_CAPTION;
        else if (a == "--about") o.about = value();
        else if (a == "--dialog-text") o.dialog_text = value(), o.has_dialog_text = true;
        else if (a == "--info") o.info = value();
        else if (a == "--wait-program") o.wait_program = value();
        else if (a == "--no-crc") o.crc = false;
        else if (a == "--flag") {
            std::string name = value();
            uint32_t flag = flag_by_name(name);
            if (!flag) {
                std::fprintf(stderr, "bxpack: unknown flag %s\n", name.c_str());
                return 1;
            }
            o.flags |= flag;
        } else if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "bxpack: unknown option %s\n%s", a.c_str(), kUsage);
            return 1;
        }
    }
    if (stub_path.empty() || zip_path.empty() == add_paths.empty() || out_path.empty()) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    try {
        Bytes stub = read_file(stub_path);
        if (!add_paths.empty()) {
            std::vector<ZipEntryReport> report;
            Bytes zip = build_zip(collect_sources(add_paths), &report);
            write_file_atomically(out_path, pack(stub, zip, o));
            for (const ZipEntryReport& e : report)
                if (verbose)
                        std::printf("%3u %12llu %12llu %s%s\n", unsigned(e.method), (unsigned long long)e.size,
                                (unsigned long long)e.packed, e.name.c_str(), e.jpeg ? " (jpeg)" : "");
            return 0;
        }
        std::vector<std::string> parts = split_parts(zip_path);
        // A Zip that is not split keeps the one-file layout, whatever its flags.
        if ((o.flags & SFXF_SPANNED) && parts.size() > 1) {
            write_spanned_set(stub, parts, out_path, o);
        } else {
            Bytes zip = read_file(zip_path);
            write_file_atomically(out_path, pack(stub, zip, o));
        }
    } catch (const PackError& e) {
        std::fprintf(stderr, "bxpack: %s\n", e.what());
        return 2;
    }
    return 0;
}
