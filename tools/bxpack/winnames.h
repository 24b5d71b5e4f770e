// Entry names that Windows cannot hold: found before anything is written, or renamed.
#pragma once
#include <string>
#include <vector>

// One line per name that would fail on the customer's machine (characters Windows does not
// allow, a reserved device name, a trailing dot or space, a name that differs from another
// only in case, and for an ANSI stub characters outside Windows-1252). Names are UTF-8 with
// '/' between folders, folders ending in '/'; a bad folder is named once, not with each of
// its entries.
std::vector<std::string> windows_name_problems(const std::vector<std::string>& names, bool ansi);

// The same names with every problem renamed, in the same order: each character Windows does
// not allow (and for an ANSI stub each one outside Windows-1252, and each byte that is not
// UTF-8) becomes '_', as does each trailing dot or space; a device name gets a leading '_'
// (aux.txt: _aux.txt); a file whose name another entry already holds, whatever the case,
// gets ~2, ~3, ... before its extension (README.txt, readme~2.txt).
std::vector<std::string> windows_names(const std::vector<std::string>& names, bool ansi);
