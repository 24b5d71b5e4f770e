// Names Windows cannot hold. Windows compares names without regard to case and drops a
// trailing dot or space, so such names collide or change on the customer's machine; the
// ANSI stub writes names in the code page it was made for, Windows-1252.
#include "tools/bxpack/winnames.h"
#include <map>
#include <set>
#include "common/BxWin32.h"

namespace {

using Codes = std::u32string;
// A byte that is not part of valid UTF-8, kept apart from every character.
const char32_t kBadByte = 0x110000;

// Decodes UTF-8 into code points. Each byte that does not start a valid sequence becomes kBadByte
// plus that byte, so encode gives back the same bytes. For example, "\xC0\x80" decodes to two bad
// bytes, not to U+0000.
Codes decode(const std::string& s) {
    Codes out;
    for (size_t i = 0; i < s.size();) {
        uint8_t c = uint8_t(s[i]);
        int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        char32_t cp = extra == 0 ? c : extra == 1 ? c & 0x1F : extra == 2 ? c & 0x0F : c & 0x07;
        // For extra == 0 this always holds. Otherwise it requires all extra continuation bytes to
        // lie inside the string.
        bool ok = extra >= 0 && i + size_t(extra) < s.size() + (extra == 0);
        for (int k = 1; ok && k <= extra; ++k) {
            uint8_t d = uint8_t(s[i + size_t(k)]);
            ok = (d & 0xC0) == 0x80;
            cp = cp << 6 | (d & 0x3F);
        }
        static const char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        // Rejects overlong forms (below kLeast), values past U+10FFFF and surrogates. Since !ok is
        // tested first, kLeast is never indexed with -1. Only the lead byte is marked bad;
        // decoding resumes at the next byte, which is then judged on its own.
        if (!ok || cp < kLeast[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) {
            out.push_back(kBadByte + c);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += size_t(extra) + 1;
    }
    return out;
}

// Inverse of decode: code points go back to UTF-8 and bad bytes go back to their raw byte.
std::string encode(const Codes& codes) {
    std::string out;
    for (char32_t c : codes) {
        if (c >= kBadByte) out.push_back(char(c - kBadByte));
        else if (c < 0x80) out.push_back(char(c));
        else if (c < 0x800) out += {char(0xC0 | c >> 6), char(0x80 | (c & 0x3F))};
        else if (c < 0x10000) out += {char(0xE0 | c >> 12), char(0x80 | (c >> 6 & 0x3F)), char(0x80 | (c & 0x3F))};
        else
            out += {char(0xF0 | c >> 18), char(0x80 | (c >> 12 & 0x3F)), char(0x80 | (c >> 6 & 0x3F)),
                    char(0x80 | (c & 0x3F))};
    }
    return out;
}

// '/' is not listed because names are split on it before any part is checked.
bool forbidden(char32_t c) {
    return c < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*' || c == '\\';
}

// True when Windows-1252 holds c exactly. ASCII always passes, bad bytes never do. For other
// characters, the check converts UTF-16 (a surrogate pair above U+FFFF) without best-fit and fails
// if the default character was used, so U+20AC passes and U+0100 fails.
bool in_1252(char32_t c) {
    if (c < 0x80) return true;
    if (c >= kBadByte) return false;
    // bxpack's stand-ins for the code-page bytes of a name without the UTF-8 flag.
    if (c >= 0xE080 && c <= 0xE0FF) return true;
    char16_t wide[2];
    int n = 1;
    if (c >= 0x10000) wide[0] = char16_t(0xD800 + ((c - 0x10000) >> 10)), wide[1] = char16_t(0xDC00 + (c & 0x3FF)), n = 2;
    else wide[0] = char16_t(c);
    bool lost = false;
    int made = bxw_wide_to_multibyte(1252, BX_WC_NO_BEST_FIT_CHARS, wide, n, nullptr, 0, &lost);
    return made > 0 && !lost;
}

bool trailing_dot_or_space(const Codes& part) {
    return !part.empty() && (part.back() == '.' || part.back() == ' ');
}

// CON, PRN, AUX, NUL, COM0-9, LPT0-9 (and COM/LPT with a superscript digit), CONIN$, CONOUT$,
// with any extension: Windows opens the device instead of the file.
bool device_name(const Codes& part) {
    // Only the stem before the first dot counts, with trailing spaces dropped, so "con .txt"
    // counts as a device.
    Codes stem = part.substr(0, part.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    std::string upper;
    for (char32_t c : stem) {
        if (c == 0xB9 || c == 0xB2 || c == 0xB3) c = '1';
        if (c >= 0x80) return false;
        upper.push_back(char(c >= 'a' && c <= 'z' ? c - 32 : c));
    }
    static const std::set<std::string> kFixed = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    if (kFixed.count(upper)) return true;
    // Exactly three letters and one digit: "LPT10" has five characters and passes.
    return upper.size() == 4 && (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0) &&
           upper[3] >= '0' && upper[3] <= '9';
}

// Returns the first problem found in a part, or an empty string when there is none. Control
// characters are tested before forbidden so they get their own message.
std::string part_problem(const Codes& part, bool ansi) {
    for (char32_t c : part) {
        if (c >= kBadByte) return "is not valid UTF-8";
        if (c < 0x20) return "holds a control character, which Windows does not allow";
        if (forbidden(c)) return std::string("holds ") + char(c) + ", which Windows does not allow in a name";
    }
    // The code-page test runs only after every character has passed the Windows checks.
    for (char32_t c : part)
        if (ansi && !in_1252(c)) return "holds characters outside the ANSI stub's code page (Windows-1252)";
    if (trailing_dot_or_space(part)) return "ends in a dot or space, which Windows drops";
    if (device_name(part)) return "is a device name on Windows";
    return "";
}

// Applies the same rules as part_problem, but repairs instead of reporting.
Codes fixed_part(Codes part, bool ansi) {
    for (char32_t& c : part)
        if (c >= kBadByte || forbidden(c) || (ansi && !in_1252(c))) c = '_';
    // Every trailing dot or space is replaced, not only the last: "a. ." becomes "a___".
    for (size_t i = part.size(); i-- > 0 && (part[i] == '.' || part[i] == ' ');) part[i] = '_';
    // The device test runs on the repaired part. The added '_' makes the stem "_AUX", which is no
    // longer a device.
    if (device_name(part)) part.insert(part.begin(), '_');
    return part;
}

// Windows' upper case for the letters of Latin, Greek and Cyrillic names.
char32_t upper(char32_t c) {
    // Pairs in the ranges below each differ by a fixed amount: Latin-1, Greek and basic Cyrillic
    // lower-case letters are 32 above their capitals, and U+0450 to U+045F are 80 above theirs.
    if (c >= 'a' && c <= 'z') return c - 32;
    if (c < 0x80) return c;
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) || (c >= 0x430 && c <= 0x44F))
        return c - 32;
    if (c == 0xFF) return 0x178;
    if (c == 0x3C2) return 0x3A3;
    if (c >= 0x450 && c <= 0x45F) return c - 80;
    bool even_upper = (c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177) || (c >= 0x460 && c <= 0x4BF);
    bool odd_upper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    // In these ranges capitals and small letters alternate. The first ranges put capitals on even
    // code points (U+0101 gives U+0100); U+0139 to U+0148 and U+0179 to U+017E put them on odd
    // ones (U+013A gives U+0139).
    if ((even_upper && (c & 1)) || (odd_upper && !(c & 1))) return c - 1;
    return c;
}

// Trailing '/' is stripped so a file "docs" and a folder "Docs/" share the key "DOCS" and count as
// a clash.
std::string key_of(const std::string& name) {
    Codes codes = decode(name);
    while (!codes.empty() && codes.back() == '/') codes.pop_back();
    for (char32_t& c : codes) c = upper(c);
    return encode(codes);
}

// A '/' ends a part even when the part is empty, but the empty part after a final '/' is dropped.
std::vector<Codes> parts_of(const std::string& name) {
    std::vector<Codes> parts;
    Codes codes = decode(name), part;
    for (char32_t c : codes) {
        if (c == '/') parts.push_back(part), part.clear();
        else part.push_back(c);
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

bool is_folder(const std::string& name) {
    return !name.empty() && name.back() == '/';
}

// The folders above an entry, each ending in '/'.
std::vector<std::string> folders_above(const std::string& name) {
    std::vector<std::string> out;
    for (size_t at = name.find('/'); at != std::string::npos && at + 1 < name.size(); at = name.find('/', at + 1))
        out.push_back(name.substr(0, at + 1));
    return out;
}

}  // namespace

std::vector<std::string> windows_name_problems(const std::vector<std::string>& names, bool ansi) {
    std::vector<std::string> out;
    std::set<std::string> reported;
    for (const std::string& name : names) {
        std::vector<Codes> parts = parts_of(name);
        Codes prefix;
        for (size_t i = 0; i < parts.size(); ++i) {
            prefix += parts[i];
            std::string why = part_problem(parts[i], ansi);
            // A part is a folder when more parts follow it or when the whole name ends in '/'.
            bool folder = i + 1 < parts.size() || is_folder(name);
            if (!why.empty()) {
                std::string shown = encode(prefix) + (folder ? "/" : "");
                // The reported set makes a bad folder appear once, however many entries lie below
                // it.
                if (reported.insert(shown).second) out.push_back(shown + ": " + why);
                break;
            }
            prefix.push_back('/');
        }
    }
    // A file and another entry whose names differ only in case: Windows keeps one of them. Two
    // such folders are one folder there, which harms nothing.
    std::map<std::string, std::string> first;
    for (const std::string& name : names) {
        // Ancestor folders are keyed too, so a file "a" and an entry "a/b" clash through the
        // folder "a/".
        std::vector<std::string> all = folders_above(name);
        all.push_back(name);
        for (const std::string& n : all) {
            auto seen = first.emplace(key_of(n), n);
            if (seen.second) continue;
            const std::string& other = seen.first->second;
            if (is_folder(other) && is_folder(n)) continue;
            if (other == n) {
                // Ancestor folders repeat across entries by nature, so an exact repeat is reported
                // only when it is the entry itself.
                if (&n == &all.back() && reported.insert(n).second) out.push_back(n + ": is in the archive twice");
                continue;
            }
            if (reported.insert(n).second)
                out.push_back(n + ": differs only in case from " + other + "; Windows holds one of them");
        }
    }
    return out;
}

std::vector<std::string> windows_names(const std::vector<std::string>& names, bool ansi) {
    std::vector<std::string> out;
    std::set<std::string> taken;
    for (const std::string& name : names) {
        Codes joined;
        for (const Codes& part : parts_of(name)) {
            if (!joined.empty()) joined.push_back('/');
            joined += fixed_part(part, ansi);
        }
        out.push_back(encode(joined) + (is_folder(name) ? "/" : ""));
        // Folder keys, ancestors included, are recorded before any file is placed, so only files
        // are renamed.
        for (const std::string& folder : folders_above(out.back())) taken.insert(key_of(folder));
        if (is_folder(out.back())) taken.insert(key_of(out.back()));
    }
    // Folders keep their names; a file that meets a taken name moves aside.
    for (std::string& name : out) {
        // Files claim keys in order, so the first holder keeps its name. A renamed file's
        // candidate also enters taken, so a later file that meets it is renamed in turn.
        if (is_folder(name) || taken.insert(key_of(name)).second) continue;
        // For a top-level name rfind returns npos, and adding 1 wraps to 0.
        size_t start = name.rfind('/') + 1;
        size_t dot = name.rfind('.');
        // With no dot, or a leading dot as in ".profile", the suffix goes at the end:
        // ".profile~2".
        if (dot == std::string::npos || dot <= start) dot = name.size();
        for (unsigned n = 2;; ++n) {
            std::string candidate = name.substr(0, dot) + "~" + std::to_string(n) + name.substr(dot);
            if (taken.insert(key_of(candidate)).second) {
                name = candidate;
                break;
            }
        }
    }
    return out;
}
