// What a stub decodes and runs, and the checks that stop bxpack before it writes a
// self-extractor that would fail on the customer's machine.
#include "tools/bxpack/stubcaps.h"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <sstream>
#include "common/fileid.h"
#include "sfxheadw/bxstate.h"
#include "tools/common/zipdir.h"
#include "sfxheadw/command.h"

namespace {

// Stored method of an AES-encrypted entry; the method underneath it is kept in the AES extra
// field.
const uint16_t kMethodAes = 99;
// The installation dialog's text field: 180 x 40 dialog units, five lines of about 42
// average characters in the 8-point dialog font.
const unsigned kDialogLines = 5, kDialogColumns = 42;

// Empty pieces are dropped, so "a,,b," gives just "a" and "b", and empty text gives no pieces.
std::vector<std::string> split(const std::string& text, char by) {
    std::vector<std::string> out;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, by))
        if (!part.empty()) out.push_back(part);
    return out;
}

// The uint8_t cast keeps negative chars, such as UTF-8 bytes, away from tolower, which is
// undefined for them.
std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(uint8_t(c)));
    return s;
}

// The description is ';'-separated key=value pairs, and the first one starting with exactly "key="
// wins. From "methods=0,8;crypt=zip", the key "crypt" gives "zip", and a missing key gives "".
std::string value_in(const std::string& description, const std::string& key) {
    for (const std::string& pair : split(description, ';'))
        if (pair.compare(0, key.size() + 1, key + "=") == 0) return pair.substr(key.size() + 1);
    return "";
}

bool decodes(const StubInfo& info, uint16_t method) {
    return std::find(info.methods.begin(), info.methods.end(), method) != info.methods.end();
}

// Archive names are compared in this form: forward slashes, no leading "./", lower case. For
// example, "./Setup\App.EXE" becomes "setup/app.exe".
std::string archive_path(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    while (path.compare(0, 2, "./") == 0) path.erase(0, 2);
    return lower(path);
}

// Programs that every Windows keeps in its system folder or the Windows folder, where the
// installation stubs look for a program that is not in the archive.
bool system_program(std::string name) {
    static const char* const kPrograms[] = {"msiexec", "cmd", "rundll32", "regsvr32", "notepad", "explorer",
                                            "reg", "regedit", "wscript", "cscript", "control", "write", "mshta",
                                            "xcopy", "robocopy", "sc", "net",
                                            "windowspowershell/v1.0/powershell"};
    name = archive_path(name);
    size_t dot = name.rfind('.');
    // Only a trailing ".exe" is stripped, so "CMD.EXE" matches "cmd" while "cmd.bat" matches
    // nothing. Folders are kept, which is how the powershell entry matches.
    if (dot != std::string::npos && name.substr(dot) == ".exe") name.erase(dot);
    for (const char* p : kPrograms)
        if (name == p) return true;
    return false;
}

}  // namespace

EntryRecord central_entry(const Bytes& b, size_t at) {
    // The record must begin with the central header signature; anything else means the offset or
    // the directory is off.
    if (get32(b, at) != 0x02014B50) throw PackError("damaged central directory");
    EntryRecord e;
    e.flags = get16(b, at + 8);
    e.method = get16(b, at + 10);
    e.csize = get32(b, at + 20);
    e.usize = get32(b, at + 24);
    size_t name_length = get16(b, at + 28), extra_length = get16(b, at + 30);
    size_t name_at = at + 46, extra_at = name_at + name_length, extra_end = extra_at + extra_length;
    // The name and the extra area must lie inside the buffer before they are copied or walked.
    if (extra_end > b.size()) throw PackError("damaged central directory");
    e.name.assign(b.begin() + long(name_at), b.begin() + long(extra_at));
    const std::string path = zip_entry_path(e.name, b.data() + extra_at, extra_length);
    // path stays empty unless the Unicode-path name differs from the raw one, so an empty path
    // means "go by name".
    if (path != e.name) e.path = path;
    // Each extra block is a 16-bit id, a 16-bit length, then the data. A block running past the
    // extra area ends the walk, and the values read so far are kept.
    for (size_t x = extra_at; x + 4 <= extra_end;) {
        uint16_t id = get16(b, x), len = get16(b, x + 2);
        size_t v = x + 4, end = v + len;
        if (end > extra_end) break;
        if (id == 0x0001) {
            // Zip64 data holds only the sizes the header marked 0xFFFFFFFF, uncompressed first.
            // That is why v moves past the first only when it is present.
            if (e.usize == 0xFFFFFFFF && v + 8 <= end) e.usize = get64(b, v), v += 8;
            if (e.csize == 0xFFFFFFFF && v + 8 <= end) e.csize = get64(b, v);
        } else if (id == 0x9901 && len >= 7) {
            e.aes = true;
            e.aes_method = get16(b, v + 5);
        }
        x = end;
    }
    return e;
}

void read_capabilities(const std::string& text, StubInfo& info) {
    // The description ends at the first NUL, so any padding after the embedded text is ignored.
    std::string description = text.substr(0, text.find('\0'));
    info.methods.clear();
    for (const std::string& m : split(value_in(description, "methods"), ','))
        info.methods.push_back(uint16_t(std::strtoul(m.c_str(), nullptr, 10)));
    std::vector<std::string> ciphers = split(value_in(description, "crypt"), ',');
    // Ciphers match as whole words: "zip" sets Zip crypto and "aes" sets AES, and any other word
    // is ignored.
    info.zip_crypto = std::find(ciphers.begin(), ciphers.end(), "zip") != ciphers.end();
    info.aes = std::find(ciphers.begin(), ciphers.end(), "aes") != ciphers.end();
}

std::string method_name(uint16_t method) {
    switch (method) {
    case 0: return "stored";
    case 8: return "Deflate";
    case 9: return "Deflate64";
    case 12: return "bzip2";
    case 14: return "LZMA";
    case 93: return "Zstandard";
    case 95: return "xz";
    case 96: return "JPEG";
    case 97: return "WavPack";
    case 98: return "PPMd";
    case 99: return "AES";
    }
    // An unknown number still reads plainly, e.g. 20 gives "method 20".
    return "method " + std::to_string(method);
}

std::string method_list(const StubInfo& info) {
    std::string out;
    // Methods come first, then ciphers. Methods 0 and 8 with both ciphers give
    // "stored,Deflate,zip-crypto,AES".
    for (uint16_t m : info.methods) out += (out.empty() ? "" : ",") + method_name(m);
    if (info.zip_crypto) out += ",zip-crypto";
    if (info.aes) out += ",AES";
    return out;
}

unsigned dialog_lines(const std::string& text) {
    unsigned lines = 0;
    std::istringstream in(text);
    std::string paragraph;
    // Each newline starts a paragraph, and each paragraph takes at least one line, even an empty
    // one.
    while (std::getline(in, paragraph)) {
        // Drops the \r so that CRLF text counts the same as LF text.
        if (!paragraph.empty() && paragraph.back() == '\r') paragraph.pop_back();
        // Greedy word wrap, as the static control does; a word wider than a line is broken.
        unsigned used = 0;
        ++lines;
        for (const std::string& word : split(paragraph, ' ')) {
            size_t n = 0;
            // UTF-8 continuation bytes (10xxxxxx) are skipped, so "é" counts as one character.
            for (char c : word) n += (uint8_t(c) & 0xC0) != 0x80;  // characters, not UTF-8 bytes
            // A word that does not fit after a space starts a new line. With 40 columns used, a
            // 5-character word needs 46 > 42 and wraps.
            if (used && used + 1 + n > kDialogColumns) ++lines, used = 0;
            // An overlong word fills whole lines. A 100-character word on an empty line sets used
            // to 100, and the loop below takes it down to 58 and then 16, two extra lines.
            used += (used ? 1 : 0) + unsigned(n);
            while (used > kDialogColumns) ++lines, used -= kDialogColumns;
        }
    }
    return lines;
}

void check_options(const StubInfo& info, const PackOptions& o) {
    // Installation stubs run a command and show the dialog text. Standard stubs have neither, so a
    // wait program given to one is refused.
    if (info.installation) {
        // An explicitly empty command is the shipper's choice: the stub then says none is defined.
        if (!o.has_command) throw PackError("an installation stub needs --command, the program it runs after unzipping");
        // For example, six short paragraphs need six lines and are refused, whatever their length.
        unsigned lines = dialog_lines(o.dialog_text);
        if (lines > kDialogLines)
            throw PackError("--dialog-text needs " + std::to_string(lines) + " lines; the installation dialog shows " +
                            std::to_string(kDialogLines) + " of about " + std::to_string(kDialogColumns) + " characters");
    } else if (!o.wait_program.empty()) {
        throw PackError("--wait-program is for installation stubs; this is a standard stub");
    }
}

namespace {

std::string utf8_of(const CBxString& text) {
    // The caller owns the buffer and frees it with delete[]; a null return is read as empty text.
    char* bytes = text.to_codepage(BXCP_UTF8);
    std::string out = bytes ? bytes : "";
    delete[] bytes;
    return out;
}

// The stub runs a program from the archive, by an absolute path, or from the Windows
// folders; anything else fails on the customer's machine.
std::vector<std::string> command_warnings(const PackOptions& o, const std::vector<EntryRecord>& entries) {
    std::vector<std::string> out;
    std::u16string command = utf16(o.command);
    CBxString program, arguments;
    // The command is split by the same command_split the stub code uses, so the checks below see
    // the program the stub would start.
    command_split(CBxString(command.c_str(), int32_t(command.size())), &program, &arguments);
    if ((o.flags & SFXF_PASS_ARGV0) && command_runs_through_cmd(program))
        out.push_back("--flag pass-argv0 with a batch file: cmd reads the self-extractor's path, and the stub "
                      "refuses to start it from a path that holds % or !");
    std::string name = utf8_of(program);
    // Absolute means a leading slash or backslash, or a colon at index 1 (so "C:setup.exe"
    // counts). Such programs and an empty name are not checked further.
    bool absolute = !name.empty() && (name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':'));
    if (name.empty() || absolute) return out;
    std::string wanted = archive_path(name), exe = wanted + ".exe";
    // The stub never looks above its temporary folder: that is %TEMP%, open to anyone.
    if (("/" + wanted + "/").find("/../") == std::string::npos) {
        // bare: the last component has no dot, so "setup" also matches an entry "setup.exe", while
        // "setup.cmd" must match exactly.
        bool bare = wanted.find('.', wanted.rfind('/') + 1) == std::string::npos;
        for (const EntryRecord& e : entries)
            if (archive_path(e.name) == wanted || (bare && archive_path(e.name) == exe)) return out;
        if (system_program(name)) return out;
    }
    out.push_back("--command runs " + name +
                  ", which is neither in the archive nor an absolute path nor a program in the Windows folders");
    return out;
}

}  // namespace

std::string name_refusal(const StubInfo& info, const EntryRecord& e) {
    // ANSI stubs read names of at most 260 bytes; other stubs read up to kMaxRawName.
    const size_t limit = info.ansi ? 260 : kMaxRawName;
    if (e.name.size() > limit) return "a name longer than the stub reads (" + std::to_string(limit) + " bytes)";
    // The Unicode-path name, where present, is the one the stub writes, so the checks from here on
    // use it.
    const CBxString path(e.path.empty() ? e.name.c_str() : e.path.c_str(), BXCP_UTF8);
    // The limit is checked again in decoded characters, since the byte check alone counts
    // multi-byte UTF-8 several times.
    if (path.length() > int32_t(limit)) return "a name longer than the stub reads (" + std::to_string(limit) + " characters)";
    if (path.length() == 0) return "an empty name";
    if (fileid_is_separator(path.first())) return "an absolute path";
    if (path.find_char(u':') >= 0) return "a drive or a colon in the name";
    if (name_leaves_target(path)) return "a path that climbs out of the folder it is unzipped to";
    // The shortest folder it can go to is a drive's root.
    if (path.length() + 4 > kBxMaxPath) return "a path too long for Windows";
    // i runs one past the end, so the last component, which has no separator after it, is checked
    // too. "a/con/b" checks "a", "con" and "b".
    for (int32_t start = 0, i = 0; i <= path.length(); ++i) {
        if (i < path.length() && !fileid_is_separator(path.at(i))) continue;
        if (fileid_is_reserved_name(path.text() + start, i - start)) return "a device name";
        if (i - start > kBxMaxPathPart) return "a path too long for Windows";
        start = i + 1;
    }
    return "";
}

PackOptions checked_for_entries(const StubInfo& info, const PackOptions& given, const std::vector<EntryRecord>& entries) {
    PackOptions o = given;
    for (const EntryRecord& e : entries) {
        bool encrypted = (e.flags & 1) != 0;
        // With the AES extra field, the method under the encryption is the one checked. An entry
        // stored as 99 without that field is checked as 99.
        uint16_t method = e.method == kMethodAes && e.aes ? e.aes_method : e.method;
        std::string why = name_refusal(info, e);
        // Name refusals quote the path the stub would write; decoding refusals below quote the raw
        // name.
        if (!why.empty()) throw PackError((e.path.empty() ? e.name : e.path) + ": " + why);
        // The first reason that applies wins: strong encryption, then the missing cipher, then the
        // method.
        if (encrypted && (e.flags & 0x40)) why = "strong encryption";
        else if (encrypted && e.method == kMethodAes && !info.aes) why = "AES encryption";
        else if (encrypted && e.method != kMethodAes && !info.zip_crypto) why = "Zip encryption";
        else if (!decodes(info, method)) why = method_name(method) + " (method " + std::to_string(method) + ")";
        if (!why.empty()) throw PackError(e.name + ": " + why + " is not decoded by the stub " + o.stub_name);
        // The stub asks for a password only when its header says so.
        if (encrypted) o.flags |= SFXF_PASSWORD_FIRST;
    }
    // Warnings are printed only after every entry has passed; any refusal throws before them.
    for (const std::string& w : command_warnings(o, entries)) std::fprintf(stderr, "bxpack: warning: %s\n", w.c_str());
    return o;
}
