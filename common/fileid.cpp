// Windows path rules, written out here rather than asked of the system so that the
// native tools judge a name exactly as a stub would.
#include "common/fileid.h"
#include "common/BxWin32.h"

namespace {

// Folds only A to Z, so every name comparison in this file is ASCII-only and other letters keep
// their case.
bxchar lower_ascii(bxchar c) { return c >= u'A' && c <= u'Z' ? static_cast<bxchar>(c + 32) : c; }

// The ascii text must be lower case, and text must hold at least n units; only the first n are
// compared.
bool equals_ascii_nocase(const bxchar* text, const char* ascii, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        if (lower_ascii(text[i]) != static_cast<bxchar>(ascii[i])) return false;
    return true;
}

// Reports whether any unit of s is in the zero-terminated set.
bool contains_any(const CBxString& s, const bxchar* set) {
    for (int32_t i = 0; i < s.length(); ++i)
        for (const bxchar* p = set; *p; ++p)
            if (s.at(i) == *p) return true;
    return false;
}

// Gives -1 when there is no separator, so a caller's "+ 1" lands on 0 and treats the whole path as
// a name.
int32_t last_separator(const CBxString& path) {
    for (int32_t i = path.length() - 1; i >= 0; --i)
        if (fileid_is_separator(path.at(i))) return i;
    return -1;
}

// A colon anywhere in the folder fails it. Each text between separators is checked as a device
// name; empty ones, such as before a leading separator, pass. For example, "\dir\con.txt\" fails
// on "con.txt".
bool folder_valid(const CBxString& folder) {
    if (folder.length() > kBxMaxPathPart || contains_any(folder, u":")) return false;
    const bxchar* text = folder.text();
    int32_t start = 0;
    for (int32_t i = 0; i <= folder.length(); ++i) {
        if (i == folder.length() || fileid_is_separator(text[i])) {
            if (fileid_is_reserved_name(text + start, i - start)) return false;
            start = i + 1;
        }
    }
    return true;
}

}  // namespace

// Only the stem before the first full stop counts. "CON.txt" gives n = 3 and matches con;
// "console" gives n = 7 and passes; "com0" passes because the fourth unit must be 1 to 9.
bool fileid_is_reserved_name(const bxchar* component, int32_t length) {
    int32_t n = 0;
    while (n < length && component[n] != u'.') ++n;
    if (n == 3)
        return equals_ascii_nocase(component, "aux", 3) || equals_ascii_nocase(component, "con", 3) ||
               equals_ascii_nocase(component, "prn", 3) || equals_ascii_nocase(component, "nul", 3);
    if (n == 4 && component[3] >= u'1' && component[3] <= u'9')
        return equals_ascii_nocase(component, "lpt", 3) || equals_ascii_nocase(component, "com", 3);
    return false;
}

bool fileid_split(const CBxString& path, BxFileId* id) {
    *id = BxFileId();
    // full is kept even on failure; the four parts are set null first and are filled only once
    // every check passes.
    id->full = path;
    id->root = id->folder = id->name = id->extension = CBxString::null_string();
    if (!path.is_present() || path.length() > kBxMaxPath) return false;

    const int32_t length = path.length();
    const bxchar* text = path.text();
    int32_t root_end = 0;
    bool root_valid = true;
    // A drive root needs an ASCII letter before the colon. Anything else, such as "1:", still
    // takes two units as the root but makes the path invalid.
    if (length >= 2 && text[1] == u':') {
        const bxchar d = lower_ascii(text[0]);
        root_valid = d >= u'a' && d <= u'z';
        root_end = 2;
    } else if (length >= 2 && fileid_is_separator(text[0]) && fileid_is_separator(text[1])) {
        // \\server\share: the root ends at the separator after the share name.
        int32_t server_end = 2;
        while (server_end < length && !fileid_is_separator(text[server_end])) ++server_end;
        // For "\\srv\share\a.txt", server_end stops at 5 and share_end at 11, so the root is
        // "\\srv\share". Both the server and the share must be non-empty.
        int32_t share_end = server_end < length ? server_end + 1 : length;
        while (share_end < length && !fileid_is_separator(text[share_end])) ++share_end;
        root_valid = server_end > 2 && share_end > server_end + 1;
        root_end = share_end;
    }

    // The search stops at root_end, so the separators inside a UNC root never start the name.
    int32_t name_start = root_end;
    for (int32_t i = length - 1; i >= root_end; --i)
        if (fileid_is_separator(text[i])) {
            name_start = i + 1;
            break;
        }
    // The full stop is looked for only in the last component: "a.b.c" gives the name "a.b" and the
    // extension "c", and ".profile" gives an empty name.
    int32_t dot = -1;
    for (int32_t i = length - 1; i >= name_start; --i)
        if (text[i] == u'.') {
            dot = i;
            break;
        }
    const int32_t name_end = dot < 0 ? length : dot;

    const CBxString root(text, root_end);
    const CBxString folder(text + root_end, name_start - root_end);
    const CBxString name(text + name_start, name_end - name_start);
    const CBxString extension = dot < 0 ? CBxString() : CBxString(text + dot + 1, length - dot - 1);

    // The device check runs over the whole last component, extension included. A colon past the
    // root makes the path invalid, for example "C:a:b".
    const bool valid = root_valid && folder_valid(folder) && name.length() <= kBxMaxPathPart &&
                       !contains_any(name, u"\\/:") &&
                       !fileid_is_reserved_name(text + name_start, length - name_start) &&
                       extension.length() <= kBxMaxPathPart && !contains_any(extension, u"\\/:.");
    if (!valid) return false;
    id->root = root;
    id->folder = folder;
    id->name = name;
    id->extension = extension;
    id->valid = true;
    return true;
}

// Counts depth one component at a time. "." and empty components leave it alone, ".." lowers it,
// and anything else raises it. "a/../../b" goes 1, 0, -1 and returns true; "./a/.." ends at 0 and
// returns false.
bool name_leaves_target(const CBxString& name) {
    int depth = 0;
    int32_t i = 0, n = name.length();
    while (i < n) {
        int32_t start = i;
        while (i < n && !fileid_is_separator(name.at(i))) ++i;
        int32_t len = i - start;
        if (len == 2 && name.at(start) == u'.' && name.at(start + 1) == u'.') {
            if (--depth < 0) return true;
        } else if (len > 0 && !(len == 1 && name.at(start) == u'.')) {
            ++depth;
        }
        // Steps over the separator that ended the component.
        ++i;
    }
    return false;
}

CBxString fileid_file_name_part(const CBxString& path) { return path.rest(last_separator(path) + 1); }

CBxString fileid_folder_part(const CBxString& path) { return path.substring(0, last_separator(path) + 1); }

CBxString fileid_add_trailing_backslash(const CBxString& path) {
    CBxString out(path);
    if (!fileid_is_separator(path.last())) out.append(u"\\");
    return out;
}

CBxString fileid_normalise_separators(const CBxString& path) {
    // A path with no slash and no zero unit comes back unchanged, with no copy made.
    if (path.find_char(u'/') < 0 && path.find_char(0) < 0) return path;
    // One copy rather than one allocation per character: every entry's path comes through
    // here. Units of zero are dropped, as appending them always did.
    bxchar* text = new bxchar[path.length() + 1];
    // n can end below the length, because zero units are skipped rather than copied.
    int32_t n = 0;
    for (int32_t i = 0; i < path.length(); ++i)
        if (path.at(i) != 0) text[n++] = path.at(i) == u'/' ? u'\\' : path.at(i);
    text[n] = 0;
    CBxString out(text, n);
    delete[] text;
    return out;
}

// A null path is treated as empty. "C:\dir" + "a" and "C:\dir\" + "\a" both give "C:\dir\a", and
// "" + "a" gives "a".
CBxString fileid_append_component(const CBxString& path, const CBxString& name) {
    CBxString out(path.is_present() ? path : CBxString());
    const bool path_sep = fileid_is_separator(path.last());
    const bool name_sep = fileid_is_separator(name.first());
    if (path.not_empty() && !path_sep && !name_sep) out.append(u"\\");
    // When both sides have a separator, the name's first unit is dropped so that the path's
    // separator stands alone.
    if (path_sep && name_sep) out.append(name.rest(1));
    else if (name.is_present()) out.append(name);
    return out;
}

CBxString fileid_replace_extension(const CBxString& path, const CBxString& extension) {
    // The full stop is looked for only after the last separator, so "dir.v\file" gets its
    // extension added rather than cutting "dir.v".
    const int32_t name_start = last_separator(path) + 1;
    int32_t dot = -1;
    for (int32_t i = path.length() - 1; i >= name_start; --i)
        if (path.at(i) == u'.') {
            dot = i;
            break;
        }
    CBxString out = dot < 0 ? CBxString(path.text()) : path.substring(0, dot);
    out.append_char(u'.');
    // A null extension leaves the path ending in a bare full stop, for example "a.txt" becomes
    // "a.".
    if (extension.is_present()) out.append(extension);
    return out;
}

bool fileid_next_folder_component(CBxString* folder, CBxString* component) {
    if (!folder->not_empty()) return false;
    // A leading separator comes back as its own component, so "\a\b" yields "\", then "a", then
    // "b". A doubled separator yields an extra "\".
    if (fileid_is_separator(folder->first())) {
        *component = CBxString(u"\\");
        *folder = folder->rest(1);
        return true;
    }
    int32_t end = 0;
    while (end < folder->length() && !fileid_is_separator(folder->at(end))) ++end;
    *component = folder->substring(0, end);
    *folder = folder->rest(end + 1);
    return true;
}

bool fileid_is_drive_root(const CBxString& path) {
    const uint32_t type = bxw_get_drive_type(fileid_add_trailing_backslash(path).text());
    // Any type other than unknown or no-root-directory counts as a drive.
    return type != BX_DRIVE_UNKNOWN && type != BX_DRIVE_NO_ROOT_DIR;
}
