// Deflate for bxpack: libdeflate on bounded pieces of a file, joined into one stream when a
// file needs several, so that no file is ever held whole.
#pragma once
#include <cstddef>
#include <cstdint>
#include "tools/bxpack/pack.h"

struct libdeflate_compressor;

const int kStoreLevel = 0;
const int kMaxLevel = 12;     // libdeflate's slowest and smallest

// One compressor per thread (libdeflate's state is not shared).
struct Deflater {
    explicit Deflater(int level);
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    int level;
    libdeflate_compressor* compressor = nullptr;
};

// Raw Deflate of one piece. With `final` the stream ends here; without, it stays open and ends on
// a byte boundary, so that the next piece's stream can simply follow. Pieces Deflate cannot
// shrink go into stored blocks.
Bytes deflate_piece(Deflater& deflater, const uint8_t* data, size_t size, bool final);

uint32_t fast_crc32(uint32_t crc, const uint8_t* data, size_t size);
