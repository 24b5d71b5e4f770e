// Making a self-extractor: stub + compressed configuration block + Zip archive.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Bad input: one line for the user, exit code 2.
struct PackError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct StubInfo {
    bool installation = false;
    bool ansi = false;
    std::string language;   // "en" or "de"
    std::string decoders;   // "full", "jpeg" or "aes"
    std::vector<uint16_t> methods;   // the Zip methods it decodes
    bool zip_crypto = false, aes = false;
    size_t header_offset = 0;
    uint32_t entry_point = 0;
    uint32_t pe_offset = 0;
};

struct PackOptions {
    std::string folder, command, params, start_message, caption, about, dialog_text, info;
    bool has_folder = false, has_dialog_text = false, has_caption = false, has_command = false;
    std::string wait_program;
    uint32_t flags = 0;
    bool crc = true;
    std::string stub_name;  // for messages
};

// Reads the stub's PE headers, its header record and its build description.
StubInfo inspect_stub(const Bytes& stub);
// The raw Deflate configuration block for the stub's mode (empty when every string is empty).
Bytes make_config_block(const StubInfo& stub, const PackOptions& options);
// Rebuilds a Zip so that it can follow `prefix` bytes: every offset moved, sizes and CRC
// in every local header. total_size receives the sum of the uncompressed sizes and
// end_record the offset of the end record inside the result; entries, when given, every entry.
struct EntryRecord;
Bytes relocate_zip(const Bytes& zip, uint64_t prefix, uint64_t& total_size, uint64_t& end_record,
                   std::vector<EntryRecord>* entries = nullptr);
// The whole self-extractor.
Bytes pack(const Bytes& stub, const Bytes& zip, const PackOptions& options);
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

// UTF-8 to UTF-16; invalid UTF-8 is a PackError.
std::u16string utf16(const std::string& s);

Bytes read_file(const std::string& path);
void write_file_atomically(const std::string& path, const Bytes& data);
uint32_t crc32_of(const uint8_t* data, size_t n, uint32_t crc = 0);
