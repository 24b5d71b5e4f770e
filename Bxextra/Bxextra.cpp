// Extra-field records: parsing by header id, and writing each record back in its own layout.
// A constructor throws to say "not my kind" or "damaged"; only the parser catches it.
#include "Bxextra/Bxextra.h"
#include <cstring>
#include "common/bxerror.h"
#include "common/lebytes.h"

namespace {

// Stores v little-endian, low byte first: 0x1234 becomes 0x34 then 0x12. Returns the position just
// past the two bytes so that calls can be chained.
uint8_t* put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    return p + 2;
}

// Writes the low half first, so the bytes keep little-endian order: 0x11223344 becomes 44 33 22
// 11.
uint8_t* put32(uint8_t* p, uint32_t v) {
    return put16(put16(p, static_cast<uint16_t>(v)), static_cast<uint16_t>(v >> 16));
}

uint8_t* put64(uint8_t* p, uint64_t v) {
    return put32(put32(p, static_cast<uint32_t>(v)), static_cast<uint32_t>(v >> 32));
}

// A zero count gives nullptr, not an empty block. Every writer therefore guards its memcpy with a
// count check. The caller owns the block and frees it with delete[].
uint8_t* copy_bytes(const uint8_t* data, uint32_t count) {
    if (count == 0) return nullptr;
    uint8_t* block = new uint8_t[count];
    std::memcpy(block, data, count);
    return block;
}

// A null out counts as too small, so every write returns nullptr on it instead of writing.
bool fits(const uint8_t* out, uint32_t capacity, uint32_t need) { return out && capacity >= need; }

// Shared by the two Unicode records: version 1, CRC-32, UTF-8 text.
void parse_unicode(const uint8_t* data, uint16_t size, uint32_t* crc, CBxString* text) {
    // At least six bytes are needed: the version byte, four CRC bytes and one text byte. A record
    // that is shorter or of another version is thrown as not this kind, so the parser keeps it as
    // generic.
    if (size <= 5 || data[0] != 1) throw BxGenericExtraData{};
    *crc = le32(data + 1);
    *text = CBxString(reinterpret_cast<const char*>(data + 5), static_cast<int32_t>(size - 5), BXCP_UTF8);
}

uint8_t* write_unicode(const BxExtraType& record, uint32_t crc, const CBxString& text, uint8_t* out,
                       uint32_t capacity) {
    // The whole record is rewritten from the stored size, so the capacity check uses data_size
    // rather than the converted text's length.
    const uint32_t need = 4u + record.data_size();
    if (!fits(out, capacity, need)) return nullptr;
    // to_codepage returns a block this function owns; it is freed with delete[] on both the
    // mismatch path and the success path.
    char* utf8 = text.to_codepage(BXCP_UTF8);
    // A text that does not come back to the stored bytes' length (invalid UTF-8,
    // an embedded zero) would no longer match the header's size.
    const size_t length = std::strlen(utf8);
    if (length + 5 != record.data_size()) {
        delete[] utf8;
        return nullptr;
    }
    // The capacity was checked above, so write_header cannot return nullptr here.
    uint8_t* p = record.write_header(out, capacity);
    *p++ = 1;
    p = put32(p, crc);
    std::memcpy(p, utf8, length);
    delete[] utf8;
    return p + length;
}

}  // namespace

// ---- BxExtraType ----

BxExtraType::BxExtraType(const uint8_t* record, uint32_t available) : id_(0), size_(0) {
    // Four bytes are needed to read the id and size at all.
    if (!record || available < 4) internal_error("Bxextra", FATAL_EXTRA_RECORD);
    id_ = le16(record);
    size_ = le16(record + 2);
    // available is known to be at least 4 here, so the subtraction cannot wrap. A size that
    // reaches past the readable bytes fails before any subclass reads data.
    if (available - 4 < size_) internal_error("Bxextra", FATAL_EXTRA_RECORD);
}

BxExtraType::~BxExtraType() = default;

void BxExtraType::expect_id(uint16_t id) const {
    if (id_ != id) internal_error("Bxextra", FATAL_EXTRA_ID);
}

uint8_t* BxExtraType::write_header(uint8_t* out, uint32_t capacity) const {
    if (!fits(out, capacity, 4)) return nullptr;
    return put16(put16(out, id_), size_);
}

// ---- BxExtraGeneric ----

BxExtraGeneric::BxExtraGeneric(const uint8_t* record, uint32_t available)
    : BxExtraType(record, available), data_(copy_bytes(record + 4, size_)) {}

BxExtraGeneric::~BxExtraGeneric() { delete[] data_; }

uint8_t* BxExtraGeneric::write(uint8_t* out, uint32_t capacity) const {
    // The header and data are checked together, so nothing is written when only the header would
    // fit.
    if (!fits(out, capacity, 4u + size_)) return nullptr;
    uint8_t* p = write_header(out, capacity);
    if (size_) std::memcpy(p, data_, size_);
    return p + size_;
}

// ---- BxExtraZip64 ----

BxExtraZip64::BxExtraZip64(const uint8_t* record, uint32_t available) : BxExtraType(record, available) {
    expect_id(BXEXTRA_ZIP64);
    // The valid sizes are multiples of 4 from 0 to 28: up to three 8-byte values, then an optional
    // 4-byte disk number. A size of 6 or 32 is damaged, and the parser skips its size_ bytes.
    if (size_ % 4 != 0 || size_ > 28) throw BxBadExtraData{size_};
    const uint8_t* data = record + 4;
    // Integer division counts the whole 8-byte values. With size 20, count_ is 2 and the remaining
    // 4 bytes are the disk number.
    count_ = size_ / 8u;
    for (uint32_t i = 0; i < count_; ++i) values_[i] = le64(data + 8 * i);
    // An odd number of 4-byte words means a trailing disk field. Size 20 holds 5 words, so the
    // disk is read at offset 16. Size 24 holds 6 words, so there is no disk.
    has_disk_ = (size_ / 4u) % 2 == 1;
    if (has_disk_) disk_ = le32(data + size_ - 4);
}

uint64_t BxExtraZip64::value(uint32_t index) const {
    if (index > 2) internal_error("Bxextra", FATAL_ZIP64_INDEX);
    return values_[index];
}

void BxExtraZip64::resolve_local_sizes(uint64_t* uncompressed, uint64_t* compressed) const {
    // Only the fields holding 0xFFFFFFFF are replaced. Any other value is already the true size.
    const bool full_u = *uncompressed == 0xFFFFFFFFu, full_c = *compressed == 0xFFFFFFFFu;
    if (count_ >= 2) {
        if (full_u) *uncompressed = values_[0];
        if (full_c) *compressed = values_[1];
    } else if (count_ == 1) {
        // With a single value, it belongs to the first full field, taking uncompressed before
        // compressed. So a record that lists only the full size still resolves correctly.
        if (full_u) *uncompressed = values_[0];
        else if (full_c) *compressed = values_[0];
    }
}

uint8_t* BxExtraZip64::write(uint8_t* out, uint32_t capacity) const {
    // need is rebuilt from the parsed fields and must equal the stored size, so the header written
    // never disagrees with the bytes that follow it.
    const uint32_t need = 4 + 8 * count_ + (has_disk_ ? 4 : 0);
    if (need != 4u + size_ || !fits(out, capacity, need)) return nullptr;
    uint8_t* p = write_header(out, capacity);
    for (uint32_t i = 0; i < count_; ++i) p = put64(p, values_[i]);
    if (has_disk_) p = put32(p, disk_);
    return p;
}

// ---- BxExtraWin32Attr ----

BxExtraWin32Attr::BxExtraWin32Attr(const uint8_t* record, uint32_t available) : BxExtraType(record, available) {
    expect_id(BXEXTRA_WIN32_ATTR);
    // The fixed part is 4 reserved bytes, a 2-byte tag, a 2-byte size and three 8-byte times.
    // Bytes past these 32 are kept as further_.
    if (size_ < 32) throw BxGenericExtraData{};
    const uint8_t* data = record + 4;
    // The times are read in every case, but has_times is true only for tag 1 with a size of at
    // least 24.
    has_times_ = le16(data + 4) == 1 && le16(data + 6) >= 24;
    last_write_ = le64(data + 8);
    last_access_ = le64(data + 16);
    creation_ = le64(data + 24);
    // size_ is at least 32 here, so the count cannot wrap.
    further_count_ = static_cast<uint16_t>(size_ - 32);
    further_ = copy_bytes(data + 32, further_count_);
}

BxExtraWin32Attr::~BxExtraWin32Attr() { delete[] further_; }

uint8_t* BxExtraWin32Attr::write(uint8_t* out, uint32_t capacity) const {
    const uint32_t need = 4u + 32 + further_count_;
    if (need != 4u + size_ || !fits(out, capacity, need)) return nullptr;
    uint8_t* p = write_header(out, capacity);
    // The reserved word, tag 1 and size 24 are written as constants, not taken from the bytes that
    // were read.
    p = put32(p, 0);
    p = put16(p, 1);
    p = put16(p, 24);
    p = put64(p, last_write_);
    p = put64(p, last_access_);
    p = put64(p, creation_);
    if (further_count_) std::memcpy(p, further_, further_count_);
    return p + further_count_;
}

// ---- BxExtraTimestamp ----

BxExtraTimestamp::BxExtraTimestamp(const uint8_t* record, uint32_t available) : BxExtraType(record, available) {
    expect_id(BXEXTRA_TIMESTAMP);
    // The flags byte is the only required content. An empty record is kept as generic.
    if (size_ < 1) throw BxGenericExtraData{};
    const uint8_t* data = record + 4;
    flags_ = data[0];
    uint32_t at = 1;
    for (uint32_t i = 0; i < 3; ++i) {
        // A set flag with no room left is skipped, not treated as damaged. For example, flags 3
        // with size 5 read only the modification time, and present_ becomes 1.
        if (!(flags_ & (1u << i)) || at + 4 > size_) continue;
        seconds_[i] = le32(data + at);
        present_ = uint8_t(present_ | 1u << i);
        at += 4;
    }
    // at never exceeds size_, since each read is guarded. The rest may be zero bytes.
    further_count_ = static_cast<uint16_t>(size_ - at);
    further_ = copy_bytes(data + at, further_count_);
}

BxExtraTimestamp::~BxExtraTimestamp() { delete[] further_; }

uint8_t* BxExtraTimestamp::write(uint8_t* out, uint32_t capacity) const {
    // The flags, the present times and further_ add up to exactly size_, so checking 4 + size_
    // covers everything this method writes.
    if (!fits(out, capacity, 4u + size_)) return nullptr;
    uint8_t* p = write_header(out, capacity);
    *p++ = flags_;
    for (uint32_t i = 0; i < 3; ++i)
        if (present_ & (1u << i)) p = put32(p, seconds_[i]);
    if (further_count_) std::memcpy(p, further_, further_count_);
    return p + further_count_;
}

// ---- BxExtraPKCrypt ----

BxExtraPKCrypt::BxExtraPKCrypt(const uint8_t* record, uint32_t available) : BxExtraType(record, available) {
    expect_id(BXEXTRA_PK_CRYPT);
    // When the parser catches this count, it steps over size_ + 4 bytes, which drops just this
    // record.
    if (size_ < 8) throw BxBadExtraData{size_};
    const uint8_t* data = record + 4;
    // Only format 2 is read as this class. Any other format falls back to a generic record.
    if (le16(data) != 2) throw BxGenericExtraData{};
    format_ = le16(data);
    algorithm_ = le16(data + 2);
    bit_length_ = le16(data + 4);
    flags_ = le16(data + 6);
    cert_length_ = static_cast<uint16_t>(size_ - 8);
    cert_ = copy_bytes(data + 8, cert_length_);
}

BxExtraPKCrypt::~BxExtraPKCrypt() { delete[] cert_; }

uint8_t* BxExtraPKCrypt::write(uint8_t* out, uint32_t capacity) const {
    const uint32_t need = 4u + 8 + cert_length_;
    if (need != 4u + size_ || !fits(out, capacity, need)) return nullptr;
    uint8_t* p = write_header(out, capacity);
    p = put16(p, format_);
    p = put16(p, algorithm_);
    p = put16(p, bit_length_);
    p = put16(p, flags_);
    if (cert_length_) std::memcpy(p, cert_, cert_length_);
    return p + cert_length_;
}

// ---- Unicode records ----

BxExtraUnicodeComment::BxExtraUnicodeComment(const uint8_t* record, uint32_t available)
    : BxExtraType(record, available) {
    expect_id(BXEXTRA_UNICODE_COMMENT);
    parse_unicode(record + 4, size_, &crc_, &text_);
}

uint8_t* BxExtraUnicodeComment::write(uint8_t* out, uint32_t capacity) const {
    return write_unicode(*this, crc_, text_, out, capacity);
}

BxExtraUnicodeFilename::BxExtraUnicodeFilename(const uint8_t* record, uint32_t available)
    : BxExtraType(record, available) {
    expect_id(BXEXTRA_UNICODE_PATH);
    parse_unicode(record + 4, size_, &crc_, &text_);
}

uint8_t* BxExtraUnicodeFilename::write(uint8_t* out, uint32_t capacity) const {
    return write_unicode(*this, crc_, text_, out, capacity);
}

// ---- encryption records ----

BxExtraCrypt::BxExtraCrypt(const uint8_t* record, uint32_t available) : BxExtraType(record, available) {
    expect_id(BXEXTRA_CRYPT);
    // Four bytes are needed for the vendor version and vendor id read below.
    if (size_ <= 3) throw BxBadExtraData{size_};
    vendor_version_ = le16(record + 4);
    vendor_id_ = le16(record + 6);
}

uint8_t* BxExtraCrypt::write_vendor(uint8_t* out) const {
    // A capacity of 4 only satisfies write_header's own check. The callers have already checked
    // the whole record.
    uint8_t* p = write_header(out, 4);
    p = put16(p, vendor_version_);
    return put16(p, vendor_id_);
}

BxExtraAesCrypt::BxExtraAesCrypt(const uint8_t* record, uint32_t available) : BxExtraCrypt(record, available) {
    // A wrong vendor is not damage: make_crypt_record then tries the CryptoAPI layout, and then
    // the generic one.
    if ((vendor_version_ != 1 && vendor_version_ != 2) || vendor_id_ != BXEXTRA_VENDOR_AE)
        throw BxGenericExtraData{};
    // The vendor fields are checked first, so a record of another vendor with an odd size still
    // falls through to the next class.
    if (size_ != 7) throw BxBadExtraData{size_};
    const uint8_t* data = record + 4;
    switch (data[4]) {
    case 1: key_bits_ = 128; break;
    case 2: key_bits_ = 192; break;
    case 3: key_bits_ = 256; break;
    // An unknown strength byte drops the record. The count 7 equals size_, so the parser steps
    // over exactly this record.
    default: throw BxBadExtraData{7};
    }
    method_ = le16(data + 5);
}

uint8_t* BxExtraAesCrypt::write(uint8_t* out, uint32_t capacity) const {
    if (size_ != 7 || !fits(out, capacity, 4 + 7)) return nullptr;
    uint8_t strength = 0;
    // key_bits_ can be changed through set_key_bits. Only the three AES sizes map back to a
    // strength byte, and nothing is written before this check.
    switch (key_bits_) {
    case 128: strength = 1; break;
    case 192: strength = 2; break;
    case 256: strength = 3; break;
    default: internal_error("Bxextra", FATAL_EXTRA_KEY_BITS);
    }
    uint8_t* p = write_vendor(out);
    *p++ = strength;
    return put16(p, method_);
}

BxExtraCryptoAPI::BxExtraCryptoAPI(const uint8_t* record, uint32_t available) : BxExtraCrypt(record, available) {
    if (vendor_version_ != 1 || vendor_id_ != BXEXTRA_VENDOR_BX) throw BxGenericExtraData{};
    if (size_ != 12) throw BxBadExtraData{size_};
    const uint8_t* data = record + 4;
    key_bits_ = le16(data + 4);
    method_ = le16(data + 6);
    value1_ = le16(data + 8);
    value2_ = le16(data + 10);
}

uint8_t* BxExtraCryptoAPI::write(uint8_t* out, uint32_t capacity) const {
    if (size_ != 12 || !fits(out, capacity, 4 + 12)) return nullptr;
    uint8_t* p = write_vendor(out);
    p = put16(p, key_bits_);
    p = put16(p, method_);
    p = put16(p, value1_);
    return put16(p, value2_);
}

// ---- parser ----

namespace {

BxExtraType* make_crypt_record(const uint8_t* record, uint32_t available) {
    // A BxBadExtraData from the AES constructor is not caught here, so it passes straight to the
    // list parser.
    try {
        return new BxExtraAesCrypt(record, available);
    } catch (const BxGenericExtraData&) {
    }
    // If this also throws BxGenericExtraData, make_record catches it and keeps the record as
    // generic.
    return new BxExtraCryptoAPI(record, available);
}

BxExtraType* make_record(const uint8_t* record, uint32_t available) {
    try {
        // The list guarantees at least 4 readable bytes, so the id can be read before any
        // constructor checks it.
        switch (le16(record)) {
        case BXEXTRA_ZIP64: return new BxExtraZip64(record, available);
        case BXEXTRA_WIN32_ATTR: return new BxExtraWin32Attr(record, available);
        case BXEXTRA_PK_CRYPT: return new BxExtraPKCrypt(record, available);
        case BXEXTRA_TIMESTAMP: return new BxExtraTimestamp(record, available);
        case BXEXTRA_UNICODE_COMMENT: return new BxExtraUnicodeComment(record, available);
        case BXEXTRA_UNICODE_PATH: return new BxExtraUnicodeFilename(record, available);
        case BXEXTRA_CRYPT: return make_crypt_record(record, available);
        default: break;
        }
    } catch (const BxGenericExtraData&) {
    }
    // This is reached for unknown ids and for any record a typed constructor rejected as not its
    // kind. Damaged records never get here, because BxBadExtraData is not caught.
    return new BxExtraGeneric(record, available);
}

}  // namespace

BxExtraList::BxExtraList(const uint8_t* buffer, uint32_t length) {
    if (!buffer) return;
    try {
        uint32_t left = length;
        const uint8_t* p = buffer;
        // Fewer than 4 trailing bytes cannot hold a header and are ignored.
        while (left >= 4) {
            uint32_t step = 4u + le16(p + 2);
            // A record claiming more bytes than remain ends the parse. The records before it are
            // kept.
            if (step > left) break;
            try {
                append(make_record(p, step));
            } catch (const BxBadExtraData& bad) {
                // The count never exceeds the record's own size; should it, the
                // rest cannot be framed any more.
                if (bad.count > step - 4) break;
                // The record is dropped but not appended, and the parse resumes count + 4 bytes
                // on, which is never past the record's own end.
                step = bad.count + 4;
            }
            p += step;
            left -= step;
        }
    } catch (...) {
        // Any other exception, such as a failed allocation, frees the records already appended
        // before it propagates, since the destructor does not run for a constructor that throws.
        release();
        throw;
    }
}

BxExtraList::~BxExtraList() { release(); }

void BxExtraList::release() {
    for (uint32_t i = 0; i < count_; ++i) delete items_[i];
    delete[] items_;
    items_ = nullptr;
    count_ = capacity_ = 0;
}

void BxExtraList::append(BxExtraType* record) {
    if (count_ == capacity_) {
        BxExtraType** bigger = nullptr;
        // The capacity starts at 4 and doubles: 4, 8, 16, and so on.
        const uint32_t grown = capacity_ ? capacity_ * 2 : 4;
        try {
            bigger = new BxExtraType*[grown];
        } catch (...) {
            // The list already owns the record passed in, so it is freed here and not lost when
            // the allocation fails.
            delete record;
            throw;
        }
        for (uint32_t i = 0; i < count_; ++i) bigger[i] = items_[i];
        delete[] items_;
        items_ = bigger;
        capacity_ = grown;
    }
    items_[count_++] = record;
}
