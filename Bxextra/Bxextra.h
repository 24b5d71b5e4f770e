// Typed records of a Zip extra field. Each class's constructor takes a whole
// record (4-byte header and data) and validates it; the parser turns a record
// that is not of its class's kind into a generic one and drops a damaged one, so
// one bad record never hides the others.
#pragma once
#include <cstdint>
#include "common/CBxString.h"

enum : uint16_t {
    BXEXTRA_ZIP64 = 0x0001,
    BXEXTRA_WIN32_ATTR = 0x000A,
    BXEXTRA_PK_CRYPT = 0x0017,
    BXEXTRA_TIMESTAMP = 0x5455,
    BXEXTRA_UNICODE_COMMENT = 0x6375,
    BXEXTRA_UNICODE_PATH = 0x7075,
    BXEXTRA_CRYPT = 0x9901,
};

// Vendor ids of 0x9901 records as their two bytes read little-endian.
enum : uint16_t {
    BXEXTRA_VENDOR_AE = 0x4541,  // "AE"
    BXEXTRA_VENDOR_BX = 0x5842,  // "BX"
};

// The record is not of the constructor's kind: the parser keeps it as generic.
struct BxGenericExtraData {};

// The record is damaged: the parser drops it and moves count + 4 bytes on.
struct BxBadExtraData {
    uint32_t count;
};

class BxExtraType {
public:
    virtual ~BxExtraType();
    // Writes the record at out; the pointer just after it, or nullptr (nothing
    // written) when capacity is too small or the object cannot be written back.
    virtual uint8_t* write(uint8_t* out, uint32_t capacity) const = 0;

    // The 4-byte record header; nullptr when capacity is below 4.
    uint8_t* write_header(uint8_t* out, uint32_t capacity) const;

    uint16_t header_id() const { return id_; }
    uint16_t data_size() const { return size_; }

    BxExtraType(const BxExtraType&) = delete;
    BxExtraType& operator=(const BxExtraType&) = delete;

protected:
    // record: header and data; available: bytes readable at record. A record
    // reaching past available is an internal error.
    BxExtraType(const uint8_t* record, uint32_t available);
    // A record of another id reaching a class's constructor is an internal error.
    void expect_id(uint16_t id) const;

    uint16_t id_;
    uint16_t size_;
};

class BxExtraGeneric : public BxExtraType {
public:
    BxExtraGeneric(const uint8_t* record, uint32_t available);
    ~BxExtraGeneric() override;
    uint8_t* write(uint8_t* out, uint32_t capacity) const override;

private:
    uint8_t* data_;
};

class BxExtraZip64 : public BxExtraType {
public:
    BxExtraZip64(const uint8_t* record, uint32_t available);
    uint8_t* write(uint8_t* out, uint32_t capacity) const override;

    uint32_t value_count() const { return count_; }
    // index 0 to 2; values beyond the count are 0.
    uint64_t value(uint32_t index) const;
    bool has_disk_start() const { return has_disk_; }
    uint32_t disk_start() const { return disk_; }
    // The sizes of a local header whose 32-bit fields hold 0xFFFFFFFF. The record should carry
    // both sizes, but writers that follow the central header's rule give only the full ones.
    void resolve_local_sizes(uint64_t* uncompressed, uint64_t* compressed) const;

private:
    uint32_t count_ = 0;
    uint64_t values_[3] = {0, 0, 0};
    uint32_t disk_ = 0;
    bool has_disk_ = false;
};

class BxExtraWin32Attr : public BxExtraType {
public:
    BxExtraWin32Attr(const uint8_t* record, uint32_t available);
    ~BxExtraWin32Attr() override;
    uint8_t* write(uint8_t* out, uint32_t capacity) const override;

    uint64_t creation_time() const { return creation_; }
    uint64_t last_access_time() const { return last_access_; }
    uint64_t last_write_time() const { return last_write_; }
    uint16_t further_count() const { return further_count_; }
    // The three times are file times only under tag 1 with room for them; other writers'
    // tags are kept as they stand but mean nothing here.
    bool has_times() const { return has_times_; }

private:
    bool has_times_ = false;
    uint64_t creation_ = 0;
    uint64_t last_access_ = 0;
    uint64_t last_write_ = 0;
    uint8_t* further_ = nullptr;
    uint16_t further_count_ = 0;
};

// The extended timestamp (Info-ZIP "UT"): a flags byte, then for each of its bits 0 to 2
// (modification, access, creation) that is set, 4 bytes of seconds since 1970 in UTC, as far
// as the record holds them: a central record carries the modification time alone under the
// local header's flags.
class BxExtraTimestamp : public BxExtraType {
public:
    enum : uint8_t { MODIFIED = 1, ACCESSED = 2, CREATED = 4 };
    BxExtraTimestamp(const uint8_t* record, uint32_t available);
    ~BxExtraTimestamp() override;
    uint8_t* write(uint8_t* out, uint32_t capacity) const override;

    uint8_t flags() const { return flags_; }
    // Which times the record holds (the flags' bits that have their 4 bytes).
    uint8_t present() const { return present_; }
    // index 0 modification, 1 access, 2 creation; 0 when absent.
    uint32_t seconds(uint32_t index) const { return index < 3 ? seconds_[index] : 0; }

private:
    uint8_t flags_ = 0;
    uint8_t present_ = 0;
    uint32_t seconds_[3] = {0, 0, 0};
    // Bytes after the times, kept so that the record is written back as it was read.
    uint8_t* further_ = nullptr;
    uint16_t further_count_ = 0;
};

class BxExtraPKCrypt : public BxExtraType {
public:
    BxExtraPKCrypt(const uint8_t* record, uint32_t available);
    ~BxExtraPKCrypt() override;
    uint8_t* write(uint8_t* out, uint32_t capacity) const override;

    uint16_t format() const { return format_; }
    uint16_t algorithm_id() const { return algorithm_; }
    uint16_t bit_length() const { return bit_length_; }
    uint16_t flags() const { return flags_; }
    uint16_t certificate_length() const { return cert_length_; }

private:
    uint16_t format_ = 2;
    uint16_t algorithm_ = 0x660E;
    uint16_t bit_length_ = 128;
    uint16_t flags_ = 1;
    uint8_t* cert_ = nullptr;
    uint16_t cert_length_ = 0;
};

class BxExtraUnicodeComment : public BxExtraType {
public:
    BxExtraUnicodeComment(const uint8_t* record, uint32_t available);
    uint8_t* write(uint8_t* out, uint32_t capacity) const override;

    uint32_t header_crc() const { return crc_; }
    const CBxString& text() const { return text_; }

private:
    uint32_t crc_ = 0;
    CBxString text_;
};

class BxExtraUnicodeFilename : public BxExtraType {
public:
    BxExtraUnicodeFilename(const uint8_t* record, uint32_t available);
    uint8_t* write(uint8_t* out, uint32_t capacity) const override;

    uint32_t header_crc() const { return crc_; }
    const CBxString& text() const { return text_; }
    // raw_name_crc: CRC-32 over the raw name's bytes exactly as stored in the
    // header, up to its terminator, before any code-page conversion. A caller
    // without a raw name must treat the record as not matching.
    bool matches(uint32_t raw_name_crc) const { return raw_name_crc == crc_; }

private:
    uint32_t crc_ = 0;
    CBxString text_;
};

class BxExtraCrypt : public BxExtraType {
public:
    virtual uint16_t actual_method() const = 0;
    virtual void set_actual_method(uint16_t method) = 0;
    virtual uint16_t key_bits() const = 0;
    virtual void set_key_bits(uint16_t bits) = 0;

    uint16_t vendor_version() const { return vendor_version_; }

protected:
    // Reads the vendor fields; a record of 3 bytes or less is damaged.
    BxExtraCrypt(const uint8_t* record, uint32_t available);
    // Header and vendor fields; the caller has checked the capacity.
    uint8_t* write_vendor(uint8_t* out) const;

    uint16_t vendor_version_ = 0;
    uint16_t vendor_id_ = 0;
};

// Vendor "AE", versions 1 and 2.
class BxExtraAesCrypt : public BxExtraCrypt {
public:
    BxExtraAesCrypt(const uint8_t* record, uint32_t available);
    uint8_t* write(uint8_t* out, uint32_t capacity) const override;

    uint16_t actual_method() const override { return method_; }
    void set_actual_method(uint16_t method) override { method_ = method; }
    uint16_t key_bits() const override { return key_bits_; }
    void set_key_bits(uint16_t bits) override { key_bits_ = bits; }

private:
    uint16_t key_bits_ = 128;
    uint16_t method_ = 0;
};

// Vendor "BX", version 1.
class BxExtraCryptoAPI : public BxExtraCrypt {
public:
    BxExtraCryptoAPI(const uint8_t* record, uint32_t available);
    uint8_t* write(uint8_t* out, uint32_t capacity) const override;

    uint16_t actual_method() const override { return method_; }
    void set_actual_method(uint16_t method) override { method_ = method; }
    uint16_t key_bits() const override { return key_bits_; }
    void set_key_bits(uint16_t bits) override { key_bits_ = bits; }
    uint16_t value1() const { return value1_; }
    uint16_t value2() const { return value2_; }

private:
    uint16_t key_bits_ = 0;
    uint16_t method_ = 0;
    uint16_t value1_ = 0;
    uint16_t value2_ = 0;
};

// The records of one extra field in the order in which they stand; owns them.
class BxExtraList {
public:
    BxExtraList() = default;
    // A missing buffer or a length of 0 gives an empty list.
    BxExtraList(const uint8_t* buffer, uint32_t length);
    ~BxExtraList();
    BxExtraList(const BxExtraList&) = delete;
    BxExtraList& operator=(const BxExtraList&) = delete;

    uint32_t count() const { return count_; }
    BxExtraType* at(uint32_t index) const { return index < count_ ? items_[index] : nullptr; }
    BxExtraType* const* begin() const { return items_; }
    BxExtraType* const* end() const { return items_ + count_; }

    // The first record of class T (or derived from it), nullptr when none.
    template <class T>
    T* find_first() const {
        for (uint32_t i = 0; i < count_; ++i)
            if (T* record = dynamic_cast<T*>(items_[i])) return record;
        return nullptr;
    }

private:
    void append(BxExtraType* record);
    void release();

    BxExtraType** items_ = nullptr;
    uint32_t count_ = 0;
    uint32_t capacity_ = 0;
};
