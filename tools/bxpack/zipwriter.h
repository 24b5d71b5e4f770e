// Building the Zip from files and folders, choosing each entry's method.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "tools/bxpack/pack.h"

// One entry to write: where it comes from on disk and its name in the archive
// (relative, forward slashes, folders ending in a slash).
struct ZipSource {
    std::string path;
    std::string name;
    bool folder = false;
};

// Walks the paths given on the command line: a file becomes an entry under its own
// name, a folder an entry for itself and everything below it, in name order. The file
// `output` names, when it exists, is left out.
std::vector<ZipSource> collect_sources(const std::vector<std::string>& paths, const std::string& output = "");

// What became of one entry, for the verbose listing.
struct ZipEntryReport {
    std::string name;
    uint16_t method = 0;
    uint64_t size = 0, packed = 0;
    bool jpeg = false;
    std::string note;  // why a JPEG or WAV took another method
};

// "@SECONDS" (since 1970) or "YYYY-MM-DD[THH:MM[:SS]][Z]", always UTC.
bool parse_utc_time(const std::string& text, int64_t& t);

struct ZipWriteOptions {
    int level = 6;         // as zip -r; 0 stores, 1 to 12 from fastest to smallest
    unsigned jobs = 0;     // files compressed at once; 0: one per core
    bool jpeg96 = true;    // method 96 for JPEGs where it is smallest
    // Every entry's time (--mtime) instead of its file's; no time after `clamp`
    // (SOURCE_DATE_EPOCH). Seconds since 1970, UTC.
    bool has_mtime = false, has_clamp = false;
    int64_t mtime = 0, clamp = 0;
    int method = -1;       // a method forced by --method, or kMethodAuto
    std::vector<uint16_t> allowed = {0, 8};  // what the stub decodes
};

// Appends the Zip archive of `sources` to `out` (no data descriptors, no Zip64; above 2 GiB is
// refused). Files are read and compressed in bounded pieces on `jobs` threads; the archive is
// the same whatever their number.
ArchiveEnd write_zip(PackOutput& out, const std::vector<ZipSource>& sources, const ZipWriteOptions& options,
                     Progress& progress, std::vector<ZipEntryReport>* report = nullptr);
