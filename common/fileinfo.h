// Whether a path exists and what it is.
#pragma once
#include <cstdint>
#include "common/CBxString.h"
#include "common/datetime.h"

// Mode bits in the style of the run-time library's stat.
enum : uint32_t {
    BX_S_IFDIR = 0x4000, BX_S_IFREG = 0x8000,
    BX_S_IREAD = 0x100, BX_S_IWRITE = 0x80, BX_S_IEXEC = 0x40,
};

struct BxFileInfo {
    uint32_t mode;        // BX_S_IFDIR or BX_S_IFREG, permissions for owner, group and other
    uint32_t attributes;  // Win32 attributes
    BxDateTime created, accessed, modified;  // local time; empty when unknown
};

// True when something exists at path; fills *info then. Wildcards and paths that
// do not validate never exist; the root of an existing drive is always a folder.
bool stat(const CBxString& path, BxFileInfo* info);
