// Rewriting the resource section of a stub copy: the icon and the version resource.
#pragma once
#include <string>
#include <utility>
#include <vector>
#include "tools/bxpack/pack.h"

// The stub with the icon of the .ico file (when icon_path is given) and a version resource
// made of the KEY=VALUE pairs (when any), its PE headers, sizes and checksum kept valid.
Bytes with_resources(const Bytes& stub, const std::string* icon_path,
                     const std::vector<std::pair<std::string, std::string>>& version);
// The PE checksum of an image whose checksum field is at `field`.
uint32_t pe_checksum(const Bytes& image, size_t field);
