// A plain Zip read by its central directory, as other Zip tools read it: data in front of the
// archive or between its entries, bytes after its end record, streamed entries and Zip64
// records that hold only the fields they stand for. bxunzip extracts by it; bxpack rewrites
// the archive from it into the layout the stubs' walk over local headers reads.
#pragma once
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// What is wrong with the archive, in a few words.
struct ZipDirError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads exactly n bytes at `at`; false when it cannot.
using ZipReadAt = std::function<bool(uint64_t at, void* buffer, size_t n)>;

// One central record, its Zip64 values resolved.
struct ZipEntry {
    std::string name;  // the bytes as stored
    uint16_t made_by = 0, flags = 0, method = 0, dos_time = 0, dos_date = 0;
    uint32_t crc = 0, external_attributes = 0;
    uint64_t csize = 0, usize = 0;
    uint64_t local = 0;         // where its local header stands in the file
    size_t record = 0;          // the record's place in ZipDirectory::bytes
    size_t record_size = 0;     // with name, extra field and comment
    size_t offset_field = 0;    // where in the record its local-header offset is written
    bool offset64 = false;      // that place holds 8 bytes (in the Zip64 extra field)
    // A trailing separator, or the MS-DOS folder attribute (as an archiver on FAT leaves it).
    bool folder() const;
};

// The local header of an entry, read as the stubs read it.
struct ZipLocal {
    uint16_t flags = 0, method = 0;
    uint32_t crc = 0;
    uint64_t csize = 0, usize = 0;
    std::string name;
    std::vector<uint8_t> extra;
    uint64_t data = 0;  // where its data begins
};

struct ZipDirectory {
    std::vector<ZipEntry> entries;
    // From the first central record to the end records; what follows the records (a
    // signature record) is kept as it is.
    std::vector<uint8_t> bytes;
    size_t records_end = 0;
    uint64_t zip64_record = UINT64_MAX;  // where the Zip64 end record stands, if any
    uint64_t end_record = 0;             // where the classic end record stands
    std::vector<uint8_t> comment;        // the archive comment
};

// Reads the directory of an archive of `size` bytes; ZipDirError when it has no end record
// (`found` false) or when what it points to is damaged or spread over several disks.
ZipDirectory read_zip_directory(const ZipReadAt& read, uint64_t size, bool* found = nullptr);
// The name an entry goes by, in UTF-8 where its Unicode-path record gives it: the record's when
// it belongs to the stored name, else the stored bytes.
std::string zip_entry_path(const std::string& raw, const uint8_t* extra, size_t extra_size);
// The CRC-32 of a name, as a Unicode-path record holds it.
uint32_t zip_name_crc(const std::string& raw);
// The local header of an entry; ZipDirError when it is not where its record says.
ZipLocal read_zip_local(const ZipReadAt& read, uint64_t size, const ZipEntry& entry);
