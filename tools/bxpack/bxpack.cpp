// bxpack: makes a self-extractor from a stub and a Zip archive.
#include <algorithm>
#include <set>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "sfxheadw/bxstate.h"
#include "tools/bxpack/compress.h"
#include "tools/bxpack/methods.h"
#include "tools/bxpack/pack.h"
#include "tools/bxpack/peres.h"
#include "tools/bxpack/stubcaps.h"
#include "tools/bxpack/progress.h"
#include "tools/bxpack/sysio.h"
#include "tools/bxpack/winnames.h"
#include "tools/bxpack/zipwriter.h"

// Printed to stdout by -h or --help, which then exits with 0. The exit codes at its end match
// bxpack_main: 1 comes from usage_error and the level and jobs checks, and 2 comes from a caught
// PackError or from --list-stubs finding nothing.
static const char kUsage[] =
    "usage: bxpack --stub STUB --zip IN.zip -o OUT.exe [options]\n"
    "       bxpack --stub STUB --add PATH... -o OUT.exe [options]\n"
    "       bxpack --list-stubs\n"
    "  --stub STUB        the stub: a file, or the name of an installed stub (unzipstub-full-de)\n"
    "  --list-stubs       the installed stubs and what each can do\n"
    "  --add PATH...      build the Zip from these files and folders, each with the method that\n"
    "                     packs it smallest among those the stub decodes (see --method).\n"
    "                     --add DIR keeps DIR as the top folder, --add DIR/. packs what DIR\n"
    "                     holds; links are followed, the output file is left out\n"
    "  --method M         with --add: auto (the default) picks per file among stored, Deflate,\n"
    "                     LZMA, PPMd, WavPack (PCM WAVs) and recompressed JPEG (sequential JPEGs),\n"
    "                     as far as the stub decodes them; stored, deflate, lzma or ppmd force one\n"
    "                     method (stored where it would not shrink a file), wavpack or jpeg force\n"
    "                     it for the files it suits. 7-Zip reads them all but WavPack and JPEG\n"
    "  --jpeg-deflate     with --add, keep JPEGs out of method 96, for archives that every Zip\n"
    "                     tool can test\n"
    "  --rename-names     with --add, rename what Windows cannot hold instead of refusing it:\n"
    "                     each of * ? : < > | \" \\ and control characters (and for the ANSI\n"
    "                     stub each character outside Windows-1252) becomes _, as does a trailing\n"
    "                     dot or space; a device name gets a leading _ (aux.txt: _aux.txt); a file\n"
    "                     whose name another entry holds in other case gets ~2, ~3, ... before\n"
    "                     its extension (readme~2.txt beside README.txt)\n"
    "  --mtime TIME       with --add, give every entry this time: @SECONDS or\n"
    "                     YYYY-MM-DD[THH:MM[:SS]], UTC\n"
    "  -0 ... -12         with --add: -0 stores, -1 fastest ... -12 smallest (default -6); at\n"
    "                     -12 every method is tried on every file\n"
    "  -j, --jobs N       with --add, compress on N threads (default: one per core); the\n"
    "                     archive is the same whatever N is\n"
    "  -v, --verbose      with --add, one line per entry: method, size, packed size, name,\n"
    "                     method name and why a JPEG or WAV took another method\n"
    "  -q, --quiet        no progress line (shown only when stderr is a terminal)\n"
    "  --folder T         default folder (standard stubs)\n"
    "  --command T        command to run after unzipping (required by installation stubs)\n"
    "  --params T         parameters of the command\n"
    "  --start-message T  message shown before the dialog\n"
    "  --caption T        caption of the start message (sets has-caption)\n"
    "  --about T          text shown by the About button\n"
    "  --dialog-text T    text of the dialog (installation stubs; five lines at most)\n"
    "  --info T           text shown by the -info option\n"
    "  --wait-program N   program to wait for (installation stubs, with --flag wait-program)\n"
    "  --icon FILE.ico    the icon the self-extractor shows\n"
    "  --version-info KEY=VALUE...  version resource: FileDescription, ProductName, CompanyName,\n"
    "                     FileVersion, ProductVersion, LegalCopyright\n"
    "  --no-crc           do not protect the stub with a CRC\n"
    "  --no-crc-from-sections  the CRC covers the PE headers too (see Signing below)\n"
    "  --flag NAME        set a header flag:\n"
    "     overwrite          standard stubs: overwrite files without asking, at first\n"
    "     wait-program       installation stubs: wait for the program named by --wait-program\n"
    "     has-caption        the caption is meaningful (--caption sets it)\n"
    "     wait-done          installation stubs: a Done button ends the wait for the command\n"
    "     password-first     ask for the password before unzipping (set for encrypted entries)\n"
    "     auto               unzip without a click and close when done\n"
    "     crc-from-sections  set unless --no-crc-from-sections: the CRC leaves out the PE\n"
    "                        headers, which signing with Authenticode changes\n"
    "     spanned            the archive spans several disks (see below)\n"
    "     info-button        installation stubs: the About button reads Info...\n"
    "     spanned-exe        every volume of a spanned set is NAME.EXE\n"
    "     run-shell          start the command through the shell (open documents too)\n"
    "     run-verb           start the command through the shell with the verb Install\n"
    "     caption-title      the dialog's title is the caption (or Setup)\n"
    "     start-ask          the start message asks Yes/No\n"
    "     start-okcancel     with start-ask: OK/Cancel instead of Yes/No\n"
    "     pass-argv0         append -argv0 and the self-extractor's path to the parameters\n"
    "     hidden             no start message, no visible dialog or meter\n"
    "Signing: the result can be signed (osslsigncode, signtool) as it is. The stub's CRC then\n"
    "leaves out the DOS and PE headers (Windows checks them as it loads the program, and a\n"
    "signature covers them); --no-crc-from-sections covers them too, for a self-extractor\n"
    "that is never signed: signed, it reports a damaged header on every machine.\n"
    "Spanned sets: with --flag spanned and a split archive (IN.zip with IN.z01, IN.z02, ...\n"
    "beside it, as zip -s makes), -o DIR/NAME.EXE writes one folder per disk: DIR/disk1 holds\n"
    "NAME.EXE (stub and configuration) and NAME.ZIP (part 1), DIR/diskN holds NAME.ZIP (part N).\n"
    "With --flag spanned-exe as well, every volume is NAME.EXE and disk 1's carries part 1.\n"
    "Each folder gets a .windows-label \"PKBACK# 001\", \"PKBACK# 002\", ... for the disk's label.\n"
    "Reproducible output: the same input gives the same bytes on any machine. Times are stored\n"
    "in UTC (DOS time and the extended-timestamp record), modes from the owner's bits only\n"
    "(644, 755, read-only kept), entries in name order. With SOURCE_DATE_EPOCH set, no time\n"
    "later than it is stored.\n"
    "Exit codes: 0 made, 1 usage, 2 bad input (no output file is left behind).\n";

// DIR/NAME.EXE -> DIR/disk1, DIR/disk2, ... each with its volumes and its label file.
static void write_spanned_set(const Bytes& stub, const std::vector<std::string>& part_paths,
                              const std::string& out_path, const PackOptions& o) {
    // Every part is read whole into memory before pack_spanned runs and before any disk folder is
    // made.
    std::vector<Bytes> parts;
    for (const std::string& p : part_paths) parts.push_back(read_file(p));
    // The name begins at start, so dir keeps everything before it; with no folder in the path, dir
    // is ".".
    size_t start = sys_name_start(out_path);
    std::string dir = start == 0 ? "." : out_path.substr(0, start);
    std::string name = out_path.substr(start);
    size_t dot = name.rfind('.');
    // Example: "dist/SETUP.EXE" gives dir "dist/", name "SETUP.EXE" and stem "SETUP". A name
    // without a dot, or with its only dot first (".exe"), is kept whole as the stem.
    std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    // The stem is empty only when the name is, as when -o ends in a separator.
    if (stem.empty()) throw PackError("-o needs a file name");
    std::vector<PackedDisk> disks = pack_spanned(stub, parts, stem, o);
    // Disks are numbered from 1, so disks[0] goes to disk1, disks[1] to disk2, and so on.
    for (size_t d = 0; d < disks.size(); ++d) {
        std::string folder = sys_join(dir, "disk" + std::to_string(d + 1));
        if (!sys_make_folder(folder)) throw PackError("cannot create " + folder);
        // Each disk's files are written under the names pack_spanned gave them, inside that disk's
        // folder.
        for (const auto& file : disks[d].files) write_file_atomically(sys_join(folder, file.first), file.second);
        // The label is written with a trailing newline, e.g. "PKBACK# 001\n" per the usage text.
        std::string label = disks[d].label + "\n";
        write_file_atomically(sys_join(folder, ".windows-label"), Bytes(label.begin(), label.end()));
    }
}

// Where stubs named without a path are looked for: the installed stubs beside bxpack,
// $BX_STUB_DIR, and the Win32 build when this bxpack runs from its build tree.
static std::vector<std::string> stub_folders() {
    // The order of out is the search order: find_stub takes the first folder that holds the name,
    // and list_stubs shows the first stub of each name.
    std::vector<std::string> out;
    std::string dir = sys_program_path();
    size_t start = sys_name_start(dir);
    if (start > 0) {
        // Erasing from start - 1 drops the separator and the program's name, e.g.
        // "/opt/bx/bin/bxpack" becomes "/opt/bx/bin".
        dir.erase(start - 1);
        out = sys_installed_stub_folders(dir);
    } else {
        // A program path with no folder part yields no installed folders, and the build-tree test
        // below is skipped.
        dir.clear();
    }
    // $BX_STUB_DIR comes after the installed folders, so an installed stub of the same name wins.
    std::string env = sys_getenv("BX_STUB_DIR");
    if (!env.empty()) out.push_back(env);
#if defined(BX_BUILD_BIN_DIR) && defined(BX_WIN32_BIN_DIR)
    SysFileInfo a, b;
    // File ids are compared rather than path strings, so the build-tree case holds however the two
    // paths are spelled. An empty BX_WIN32_BIN_DIR adds nothing.
    if (!dir.empty() && sys_path_info(dir, a) && sys_path_info(BX_BUILD_BIN_DIR, b) && a.id == b.id && *BX_WIN32_BIN_DIR)
        out.push_back(BX_WIN32_BIN_DIR);
#endif
    return out;
}

// True only for a path that exists and that sys_path_info reports as a file; a folder gives false.
static bool is_file(const std::string& path) {
    SysFileInfo st;
    return sys_path_info(path, st) && st.file;
}

// Case-sensitive, and it needs at least one character before the suffix: "a.exe" matches, while
// "A.EXE" and ".exe" do not.
static bool has_exe_suffix(const std::string& name) {
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0;
}

static std::string find_stub(const std::string& given) {
    // A path that is a file, or any given text with a folder part, is returned unchanged even if
    // missing; only bare names are searched for.
    if (is_file(given) || sys_name_start(given) != 0) return given;
    // Example: "unzipstub-full-de" is looked for as "unzipstub-full-de.exe", and "x.exe" is looked
    // for as it stands.
    std::string file = has_exe_suffix(given) ? given : given + ".exe";
    for (const std::string& dir : stub_folders())
        if (is_file(sys_join(dir, file))) return sys_join(dir, file);
    throw PackError("no stub " + given + " (not a file, and not among the stubs bxpack --list-stubs shows)");
}

static std::string stub_name_of(const std::string& path) {
    std::string name = path.substr(sys_name_start(path));
    if (has_exe_suffix(name)) name.erase(name.size() - 4);
    return name;
}

static int list_stubs() {
    // The name is inserted only after inspect_stub accepts the file, so a non-stub never hides a
    // real stub of the same name in a later folder.
    std::set<std::string> seen;
    for (const std::string& dir : stub_folders()) {
        std::vector<std::string> names;
        if (!sys_folder_names(dir, names)) continue;
        // Names are sorted within each folder; folders keep stub_folders' order.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            if (!has_exe_suffix(name)) continue;
            std::string path = sys_join(dir, name);
            StubInfo info;
            try {
                info = inspect_stub(read_file(path));
            } catch (const PackError&) {
                continue;  // not a stub (the test programs beside them)
            }
            if (!seen.insert(stub_name_of(path)).second) continue;
            // Two lines per stub: name, kind, language, character set and decoded methods, then
            // the path on its own indented line.
            std::printf("%-24s %-12s %-2s %-7s %s\n    %s\n", stub_name_of(path).c_str(),
                        info.installation ? "installation" : "standard", info.language.c_str(),
                        info.ansi ? "ansi" : "unicode", method_list(info).c_str(), path.c_str());
        }
    }
    if (seen.empty()) std::fputs("bxpack: no stubs found\n", stderr);
    // No stub listed in any folder means exit code 2.
    return seen.empty() ? 2 : 0;
}

// Every name Windows cannot hold, one line each, then the refusal: nothing is written.
static void refuse_bad_names(const std::vector<std::string>& names, bool ansi, bool add) {
    // Every problem is printed before the single throw, so one run reports all bad names. The add
    // argument only picks which hint ends the error.
    std::vector<std::string> problems = windows_name_problems(names, ansi);
    if (problems.empty()) return;
    for (const std::string& p : problems) std::fprintf(stderr, "bxpack: %s\n", p.c_str());
    throw PackError(std::to_string(problems.size()) + " name(s) that Windows cannot hold" +
                    (add ? "; --rename-names renames them" : "; rename them in the archive"));
}

// Renames what Windows cannot hold, and says so for each entry whose own name changed.
static void rename_bad_names(std::vector<ZipSource>& sources, bool ansi) {
    std::vector<std::string> names;
    for (const ZipSource& s : sources) names.push_back(s.name);
    // fixed is read by index below, so it is taken to match names entry for entry.
    std::vector<std::string> fixed = windows_names(names, ansi);
    // Last path component, ignoring a folder entry's trailing slash: "a/b/" gives "b", "a/c.txt"
    // gives "c.txt", and "/" gives "".
    auto last = [](const std::string& n) {
        size_t end = n.size() - (!n.empty() && n.back() == '/');
        size_t slash = end ? n.rfind('/', end - 1) : std::string::npos;
        size_t start = slash == std::string::npos ? 0 : slash + 1;
        return n.substr(start, end - start);
    };
    for (size_t i = 0; i < sources.size(); ++i) {
        // Only a change in an entry's own last component is reported. After "a:b/" becomes "a_b/",
        // the entry "a:b/x.txt" becomes "a_b/x.txt" silently, though its name is still replaced.
        if (last(fixed[i]) != last(names[i]))
            std::fprintf(stderr, "bxpack: renamed %s to %s\n", names[i].c_str(), fixed[i].c_str());
        sources[i].name = fixed[i];
    }
}

// Names from a Zip without the UTF-8 flag are in a code page; their high bytes stand for
// characters the check cannot name, and that any code page holds.
static std::string checked_name(const EntryRecord& e) {
    // Bit 0x800 is the Zip general-purpose flag for UTF-8 names; such names are checked as they
    // are stored.
    if (e.flags & 0x800) return e.name;
    std::string out;
    for (char c : e.name) {
        uint8_t b = uint8_t(c);
        if (b < 0x80) out.push_back(c);
        else out += {char(0xEE), char(0x80 | (b >> 6)), char(0x80 | (b & 0x3F))};  // U+E000 + b
    }
    return out;
}

// Returns 1 for the caller to return. The value lambda instead passes it to std::exit, because it
// cannot return from bxpack_main.
static int usage_error(const std::string& what) {
    std::fprintf(stderr, "bxpack: %s (bxpack --help lists the options)\n", what.c_str());
    return 1;
}

// Arguments in UTF-8 on every system.
static int bxpack_main(int argc, char** argv) {
    std::string stub_path, zip_path, out_path, icon_path;
    std::vector<std::string> add_paths;
    std::vector<std::pair<std::string, std::string>> version;
    // whole_crc records --no-crc-from-sections; the flag itself is set or cleared only after every
    // option is read, so a later --flag crc-from-sections cannot override it.
    bool verbose = false, quiet = false, rename_names = false, whole_crc = false;
    ZipWriteOptions zip_options;
    PackOptions o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            // A value is always the next argument, even if it starts with '-': "--caption -x" sets
            // the caption to "-x".
            if (i + 1 >= argc) std::exit(usage_error(a + " needs a value"));
            return argv[++i];
        };
        if (a == "--stub") stub_path = value();
        else if (a == "--zip") zip_path = value();
        else if (a == "-o") out_path = value();
        else if (a == "--add") {
            add_paths.push_back(value());
            while (i + 1 < argc && argv[i + 1][0] != '-') add_paths.push_back(argv[++i]);
        } else if (a == "--version-info") {
            do {
                std::string kv = value();
                size_t eq = kv.find('=');
                // The split is at the first '=', so "A=b=c" gives key "A" and value "b=c"; an
                // empty key is refused, and an empty value is allowed.
                if (eq == std::string::npos || eq == 0) return usage_error("--version-info takes KEY=VALUE, not " + kv);
                version.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
            } while (i + 1 < argc && argv[i + 1][0] != '-');
        } else if (a == "-v" || a == "--verbose") verbose = true;
        else if (a == "--jpeg-deflate") zip_options.jpeg96 = false;
        else if (a == "--rename-names") rename_names = true;
        else if (a == "--mtime") {
            std::string t = value();
            if (!parse_utc_time(t, zip_options.mtime))
                return usage_error("--mtime takes @SECONDS or YYYY-MM-DD[THH:MM[:SS]] (UTC), not " + t);
            zip_options.has_mtime = true;
        } else if (a == "--method") {
            std::string name = value();
            zip_options.method = method_by_name(name);
            // Only -2 is refused here. A non-negative method is a forced one, checked against the
            // stub's methods once the stub is read.
            if (zip_options.method == -2) return usage_error("--method takes one of " + std::string(method_names()) + ", not " + name);
        }
        else if (a == "--icon") icon_path = value();
        else if (a == "-q" || a == "--quiet") quiet = true;
        else if (a == "-j" || a == "--jobs") {
            std::string n = value();
            char* end = nullptr;
            unsigned long jobs = std::strtoul(n.c_str(), &end, 10);
            // strtoul must consume the whole text: "4x", "" and "0" are refused, as is anything
            // above 1024.
            if (n.empty() || *end || jobs < 1 || jobs > 1024) {
                std::fprintf(stderr, "bxpack: %s takes a number of threads from 1 to 1024\n", a.c_str());
                return 1;
            }
            zip_options.jobs = unsigned(jobs);
        } else if (a.size() >= 2 && a.size() <= 3 && a[0] == '-' && std::isdigit(uint8_t(a[1])) &&
                   (a.size() == 2 || std::isdigit(uint8_t(a[2])))) {
            // Example: "-7" gives 7 and "-13" gives 13, which fails if it exceeds kMaxLevel.
            int level = std::atoi(a.c_str() + 1);
            if (level > kMaxLevel) {
                std::fprintf(stderr, "bxpack: levels go from -0 to -%d\n", kMaxLevel);
                return 1;
            }
            zip_options.level = level;
        }
        else if (a == "--folder") o.folder = value(), o.has_folder = true;
        else if (a == "--command") o.command = value(), o.has_command = true;
        else if (a == "--params") o.params = value();
        else if (a == "--start-message") o.start_message = value();
        else if (a == "--caption") o.caption = value(), o.flags |= SFXF_HAS_CAPTION;
        else if (a == "--about") o.about = value();
        else if (a == "--dialog-text") o.dialog_text = value(), o.has_dialog_text = true;
        else if (a == "--info") o.info = value();
        else if (a == "--wait-program") o.wait_program = value();
        else if (a == "--no-crc") o.crc = false;
        else if (a == "--no-crc-from-sections") whole_crc = true;
        else if (a == "--flag") {
            std::string name = value();
            uint32_t flag = flag_by_name(name);
            // flag_by_name returns 0 for a name it does not know.
            if (!flag) return usage_error("unknown flag " + name);
            o.flags |= flag;
        } else if (a == "--list-stubs") {
            // Returns at once: arguments after --list-stubs are never parsed, and the checks below
            // never run.
            return list_stubs();
        } else if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            return usage_error("unknown option " + a);
        }
    }
    // Nearly every shipper signs what they ship; a signature changes the PE headers.
    if (whole_crc) o.flags &= ~uint32_t(SFXF_CRC_FROM_SECTIONS);
    else o.flags |= SFXF_CRC_FROM_SECTIONS;
    // These checks run after the whole command line is read, so options may come in any order.
    if (stub_path.empty()) return usage_error("--stub is missing: the stub to pack into");
    if (zip_path.empty() && add_paths.empty()) return usage_error("--zip or --add is missing: what to pack");
    if (!zip_path.empty() && !add_paths.empty()) return usage_error("--zip and --add cannot be used together");
    // --mtime is refused with --zip, while --method, levels and jobs are ignored there.
    if (!zip_path.empty() && zip_options.has_mtime) return usage_error("--mtime is for --add; --zip keeps the archive's times");
    if (out_path.empty()) return usage_error("-o is missing: the self-extractor to write");
    // The reproducible-builds convention: no stored time later than this.
    std::string epoch = sys_getenv("SOURCE_DATE_EPOCH");
    if (!epoch.empty()) {
        // Prefixing "@" reuses the --mtime parser: SOURCE_DATE_EPOCH=0 is read as "@0".
        if (!parse_utc_time("@" + epoch, zip_options.clamp))
            return usage_error("SOURCE_DATE_EPOCH is not a number of seconds since 1970: " + epoch);
        zip_options.has_clamp = true;
    }
    // Made before the try, so the catch can call finish before printing the error.
    Progress progress(quiet);
    try {
        // A missing or misnamed stub throws PackError here and exits with 2.
        stub_path = find_stub(stub_path);
        o.stub_name = stub_name_of(stub_path);
        Bytes stub = read_file(stub_path);
        if (!icon_path.empty() || !version.empty())
            stub = with_resources(stub, icon_path.empty() ? nullptr : &icon_path, version);
        if (!add_paths.empty()) {
            StubInfo info = inspect_stub(stub);
            // The options are checked against the stub before any input file is collected.
            check_options(info, o);
            bool stub_jpeg = std::find(info.methods.begin(), info.methods.end(), 96) != info.methods.end();
            std::vector<ZipEntryReport> report;
            // A forced method (>= 0) must be one the stub decodes, or packing is refused before
            // any source is read.
            if (zip_options.method >= 0 && std::find(info.methods.begin(), info.methods.end(), zip_options.method) == info.methods.end())
                throw PackError("--method: " + method_name(uint16_t(zip_options.method)) + " (method " +
                                std::to_string(zip_options.method) + ") is not decoded by the stub " + o.stub_name);
            // out_path is passed so the output file is left out of what is packed, as the usage
            // text says.
            std::vector<ZipSource> sources = collect_sources(add_paths, out_path);

            // Recompressed JPEG stays on only if --jpeg-deflate was not given and the stub decodes
            // method 96.
            zip_options.jpeg96 = zip_options.jpeg96 && stub_jpeg;
            zip_options.allowed = info.methods;
            // With JPEG recompression off, kJpeg is removed from the methods auto may choose.
            if (!zip_options.jpeg96)
                zip_options.allowed.erase(std::remove(zip_options.allowed.begin(), zip_options.allowed.end(), kJpeg),
                                          zip_options.allowed.end());
            // Whatever the callback returns is handed back to pack_to_file along with the stub and
            // options.
            pack_to_file(stub, o, out_path, [&](PackOutput& out) {
                // After the options' checks, before any file is read.
                if (rename_names) {
                    // Renaming is done before write_zip, so entries are written under their new
                    // names.
                    rename_bad_names(sources, info.ansi);
                } else {
                    std::vector<std::string> names;
                    for (const ZipSource& s : sources) names.push_back(s.name);
                    refuse_bad_names(names, info.ansi, true);
                }
                return write_zip(out, sources, zip_options, progress, &report);
            });
            for (const ZipEntryReport& e : report) {
                // The report is always filled, but it is printed only with -v, after packing has
                // finished.
                if (!verbose) continue;
                // For a note N, a JPEG entry gets " (N; method 96 carries sequential JPEGs only)"
                // and any other entry gets " (N)"; with no note the suffix is empty.
                std::string why = e.note.empty() ? "" : " (" + e.note + (e.jpeg ? "; method 96 carries sequential JPEGs only)" : ")");
                std::printf("%3u %12llu %12llu %s  %s%s\n", unsigned(e.method), (unsigned long long)e.size,
                            (unsigned long long)e.packed, e.name.c_str(), method_name(e.method).c_str(), why.c_str());
            }
            return 0;
        }
        std::vector<std::string> parts = split_parts(zip_path);
        // A Zip that is not split keeps the one-file layout, whatever its flags.
        if ((o.flags & SFXF_SPANNED) && parts.size() > 1) {
            // Spanned output is made only with --flag spanned and more than one part; a spanned
            // flag on a single Zip goes to the one-file branch.
            write_spanned_set(stub, parts, out_path, o);
        } else {
            bool ansi = inspect_stub(stub).ansi;
            pack_to_file(stub, o, out_path, [&](PackOutput& out) {
                // Names are checked after relocate_zip runs, from the entries it returns, each
                // mapped through checked_name.
                ArchiveEnd end = relocate_zip(zip_path, out, progress);
                std::vector<std::string> names;
                for (const EntryRecord& e : end.entries) names.push_back(checked_name(e));
                // Here the hint says to rename in the archive, because --rename-names applies only
                // to --add.
                refuse_bad_names(names, ansi, false);
                return end;
            });
        }
    } catch (const PackError& e) {
        progress.finish();
        std::fprintf(stderr, "bxpack: %s\n", e.what());
        // Every PackError in packing, reading or name checks ends with exit code 2.
        return 2;
    }
    return 0;
}

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    // On Windows the arguments are turned into UTF-8 strings first, so bxpack_main sees the same
    // encoding on every system.
    std::vector<std::string> args = sys_arguments(argc, argv);
    std::vector<char*> pointers;
    // The pointers point into args, which outlives the call to bxpack_main.
    for (std::string& a : args) pointers.push_back(&a[0]);
    // The trailing null mirrors the argv[argc] == NULL that a C main receives.
    pointers.push_back(nullptr);
    return bxpack_main(argc, pointers.data());
}
#else
int main(int argc, char** argv) {
    // Elsewhere, argv is handed over as it stands.
    return bxpack_main(argc, argv);
}
#endif
