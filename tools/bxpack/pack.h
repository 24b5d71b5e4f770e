// Making a self-extractor: stub + compressed configuration block + Zip archive.
#pragma once
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>
#include "tools/bxpack/sysio.h"

using Bytes = std::vector<uint8_t>;

// Bad input: one line for the user, exit code 2.
struct PackError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct StubInfo {
    bool installation = false;
    bool ansi = false;
    std::string language;   // "en" or "de"
    std::vector<uint16_t> methods;   // the Zip methods it decodes
    bool zip_crypto = false, aes = false;
    size_t header_offset = 0;
    uint32_t entry_point = 0;
    uint32_t pe_offset = 0;
};

struct PackOptions {
    std::string folder, command, params, start_message, caption, about, dialog_text, info;
    bool has_folder = false, has_dialog_text = false, has_command = false;
    std::string wait_program;
    uint32_t flags = 0;
    bool crc = true;
    std::string stub_name;  // for messages
};

// Reads the stub's PE headers, its header record and its build description.
StubInfo inspect_stub(const Bytes& stub);
// The raw Deflate configuration block for the stub's mode (empty when every string is empty).
Bytes make_config_block(const StubInfo& stub, const PackOptions& options);
// The self-extractor while it is written: OUT.part, written through a large buffer, renamed to
// OUT by commit() and removed if it is never committed.
struct PackOutput {
    explicit PackOutput(const std::string& path);
    ~PackOutput();
    PackOutput(const PackOutput&) = delete;
    PackOutput& operator=(const PackOutput&) = delete;
    void write(const uint8_t* data, size_t size);
    void write(const Bytes& data) { write(data.data(), data.size()); }
    // Overwrites bytes written before (a header whose sizes were not known yet).
    void patch(uint64_t at, const Bytes& data);
    // Appends `size` bytes of another file from `at` on.
    void copy_from(SysFile file, uint64_t at, uint64_t size);
    uint64_t position() const { return written + buffer.size(); }
    void commit();

private:
    void flush();
    void write_all(const uint8_t* data, size_t size);
    void fail();
    std::string path, temp;
    SysFile fd = kNoFile;
    Bytes buffer;
    uint64_t written = 0;
};

// Where the archive's end record lies in the self-extractor and the sum of its entries'
// uncompressed sizes, for the stub's header.
struct EntryRecord;
struct ArchiveEnd {
    uint64_t end_record = 0, total = 0;
    std::vector<EntryRecord> entries;  // for the checks against the stub
};

struct Progress;

// Copies a Zip behind what `out` holds so far, block by block: every offset moved, sizes and CRC
// in every local header. Only the central directory is held in memory.
ArchiveEnd relocate_zip(const std::string& zip_path, PackOutput& out, Progress& progress);

// Writes the whole self-extractor to out_path: the stub and configuration block, then the archive
// that `write_archive` appends, then the stub's header filled in.
void pack_to_file(const Bytes& stub, const PackOptions& options, const std::string& out_path,
                  const std::function<ArchiveEnd(PackOutput&)>& write_archive);
// One disk of a spanned set: its volume label and its files (name, contents).
struct PackedDisk {
    std::string label;
    std::vector<std::pair<std::string, Bytes>> files;
};
// The parts of a split archive in disk order: IN.z01, IN.z02, ... as far as they exist, then IN.zip.
std::vector<std::string> split_parts(const std::string& zip_path);
// A spanned set from the parts of a split archive (options.flags holds SFXF_SPANNED).
// The volumes are named stem + ".EXE" or ".ZIP", the extensions the stub asks for.
std::vector<PackedDisk> pack_spanned(const Bytes& stub, const std::vector<Bytes>& parts, const std::string& stem,
                                     const PackOptions& options);
// Flag value of a --flag name, or 0 when unknown.
uint32_t flag_by_name(const std::string& name);

// Little-endian fields; reading past the end is a PackError.
uint16_t get16(const Bytes& b, size_t at);
uint32_t get32(const Bytes& b, size_t at);
uint64_t get64(const Bytes& b, size_t at);
// Little-endian fields written in place (inside b) or at its end.
void put16(Bytes& b, size_t at, uint16_t v);
void put32(Bytes& b, size_t at, uint32_t v);
void put64(Bytes& b, size_t at, uint64_t v);
void append16(Bytes& b, uint32_t v);
void append32(Bytes& b, uint32_t v);

// UTF-8 to UTF-16; invalid UTF-8 is a PackError.
std::u16string utf16(const std::string& s);

Bytes read_file(const std::string& path);
void write_file_atomically(const std::string& path, const Bytes& data);
uint32_t crc32_of(const uint8_t* data, size_t n, uint32_t crc = 0);
