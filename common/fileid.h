// Windows paths: splitting into root, folder, name and extension, validation,
// and the small helpers that build paths. Backslash and slash both separate.
#pragma once
#include "common/CBxString.h"

constexpr int32_t kBxMaxPath = 260;      // whole path, in units
constexpr int32_t kBxMaxPathPart = 256;  // folder, name and extension each

struct BxFileId {
    CBxString full;       // the path as given
    CBxString root;       // "", "C:" or "\\server\share"
    CBxString folder;     // between root and name, with its separators
    CBxString name;       // last component without its extension
    CBxString extension;  // after the last full stop of the last component
    bool valid = false;
};

// Splits and validates path; an invalid path leaves the four parts null.
bool fileid_split(const CBxString& path, BxFileId* id);

// A component naming a device (aux, con, prn, nul, com1-9, lpt1-9, with any extension).
bool fileid_is_reserved_name(const bxchar* component, int32_t length);

// True when the name, with both separators alike, climbs above the folder it is extracted to.
bool name_leaves_target(const CBxString& name);

inline bool fileid_is_separator(bxchar c) { return c == u'\\' || c == u'/'; }
// The text after the last separator.
CBxString fileid_file_name_part(const CBxString& path);
// The text up to and including the last separator ("" when there is none).
CBxString fileid_folder_part(const CBxString& path);
// Appends a backslash unless the path ends with a backslash or a slash.
CBxString fileid_add_trailing_backslash(const CBxString& path);
// Every slash turned into a backslash.
CBxString fileid_normalise_separators(const CBxString& path);
// path + name with exactly one separator between them (none after an empty path).
CBxString fileid_append_component(const CBxString& path, const CBxString& name);
// The path with the extension of its last component replaced (given without
// the full stop), or added when it has none.
CBxString fileid_replace_extension(const CBxString& path, const CBxString& extension);
// Takes the next component off the front of a folder text: a leading separator
// comes back as "\", else the text up to the next separator, which is dropped.
// False when the text is empty.
bool fileid_next_folder_component(CBxString* folder, CBxString* component);
// GetDriveTypeW of the path with a trailing backslash names a drive.
bool fileid_is_drive_root(const CBxString& path);
