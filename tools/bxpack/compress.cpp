// Deflate through libdeflate, piece by piece, so that memory stays bounded whatever a file's size.
#include "tools/bxpack/compress.h"
#include <libdeflate.h>
#include <zlib.h>
#include <algorithm>

namespace {

// Stored blocks carry at most 65,535 bytes each.
Bytes stored_blocks(const uint8_t* data, size_t size, bool final) {
    Bytes out;
    out.reserve(size + 5 * (size / 65535 + 1));
    size_t at = 0;
    do {
        size_t n = std::min<size_t>(size - at, 65535);
        bool last = at + n == size;
        out.push_back(final && last ? 1 : 0);
        out.push_back(uint8_t(n));
        out.push_back(uint8_t(n >> 8));
        out.push_back(uint8_t(~n));
        out.push_back(uint8_t(~n >> 8));
        out.insert(out.end(), data + at, data + at + n);
        at += n;
    } while (at < size);
    return out;
}

// libdeflate always closes its stream with a final block. Reopen it as a sync flush would leave
// it: find that block's header by inflating up to each block boundary, clear its final bit, and
// append an empty stored block, which ends on a byte boundary.
bool reopen_stream(Bytes& s) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    static thread_local uint8_t sink[1 << 16];
    z.next_in = s.data();
    z.avail_in = uInt(s.size());
    uint64_t block = 0, end = 0;
    bool ok = false;
    for (;;) {
        z.next_out = sink;
        z.avail_out = sizeof sink;
        int rc = inflate(&z, Z_BLOCK);
        if (rc != Z_OK && rc != Z_STREAM_END) break;
        if (!(z.data_type & 128)) {
            if (rc == Z_STREAM_END) break;
            continue;
        }
        uint64_t here = uint64_t(z.total_in) * 8 - uint64_t(z.data_type & 7);
        if (z.data_type & 64) {
            end = here;
            ok = true;
            break;
        }
        block = here;
    }
    inflateEnd(&z);
    if (!ok || (end + 7) / 8 != s.size()) return false;
    s[block / 8] = uint8_t(s[block / 8] & ~(1u << (block % 8)));
    unsigned used = unsigned(end % 8);
    if (used) s.back() = uint8_t(s.back() & ((1u << used) - 1));
    // Three header bits (not final, stored), padding, then LEN 0 and NLEN 0xFFFF.
    if (used == 0 || used > 5) s.push_back(0);
    for (uint8_t b : {0x00, 0x00, 0xFF, 0xFF}) s.push_back(b);
    return true;
}

}  // namespace

Deflater::Deflater(int level_) : level(level_) {
    if (level > kStoreLevel) {
        compressor = libdeflate_alloc_compressor(level);
        if (!compressor) throw PackError("out of memory");
    }
}

Deflater::~Deflater() {
    if (compressor) libdeflate_free_compressor(compressor);
}

Bytes deflate_piece(Deflater& d, const uint8_t* data, size_t size, bool final) {
    size_t stored = size + 5 * (size / 65535 + 1);
    if (d.compressor && size > 0) {
        Bytes out(libdeflate_deflate_compress_bound(d.compressor, size));
        size_t n = libdeflate_deflate_compress(d.compressor, data, size, out.data(), out.size());
        out.resize(n);
        if (n > 0 && (final || reopen_stream(out)) && out.size() < stored) return out;
    }
    return stored_blocks(data, size, final);
}

uint32_t fast_crc32(uint32_t crc, const uint8_t* data, size_t size) {
    return libdeflate_crc32(crc, data, size);
}
