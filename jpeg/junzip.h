// Method 96: rebuilds a JPEG file from its recompressed form.
#pragma once
#include <cstddef>
#include <cstdint>
#include <lzma.h>
#include "jpeg/jzip.h"

// Buffered byte stream with a JPEG bit writer.
class BxBIO {
public:
    virtual ~BxBIO() {}
    virtual int read(uint8_t* destination, int length) = 0;
    virtual int write(const uint8_t* source, int length) = 0;
    virtual int rewind() = 0;

    int get_byte();
    int put_byte(int b);
    // Appends the n (at most 32) low bits of value, which has no others.
    void put_bits(uint32_t value, int n) {
        bitAcc = (bitAcc << n) | value;
        bitCount += n;
        if (bitCount >= 32) drain_bits();
    }
    // Writes out every whole byte, with a 0 after each 0xFF.
    void drain_bits();
    int flush_bits();
    int flush_buffer();
    int reset_stream();

    static constexpr int kBufferSize = 512;
    // Four spare bytes: the block encoder stores whole words ahead of index.
    uint8_t buffer[kBufferSize + 4];
    bool writing = false;
    int64_t position = 0;
    uint64_t bitAcc = 0;
    int bitCount = 0;
    int index = 0;
    int fill = 0;
};

// The entry's output: collects in the engine's window and passes it on in large blocks.
class BxJIO : public BxBIO {
public:
    BxJIO() { writing = true; }
    int read(uint8_t*, int) override { return -1; }
    int write(const uint8_t* source, int length) override;
    int rewind() override { return 0; }
    void flush_pending();
    uint32_t pending = 0;
};

// Bytes in memory.
class BxMIO : public BxBIO {
public:
    BxMIO();
    ~BxMIO() override;
    int read(uint8_t* destination, int length) override;
    int write(const uint8_t* source, int length) override;
    int rewind() override {
        cursor = 0;
        return 0;
    }
    int64_t resize(int64_t n);
    uint8_t* data = nullptr;
    int64_t capacity = 0;
    int64_t length = 0;
    int64_t cursor = 0;
};

struct HuffmanTable {
    uint16_t count;
    uint8_t bits[17];   // bits[1..16]
    uint8_t values[256];
    bool encoderBuilt;
    // Each symbol's canonical code and length, code << 5 | size, in one word for the
    // encoder's inner loop; 0: no code.
    uint32_t sized[256];
    // As AC codes: [run][v & 31] for 0 < |v| < 16 (most values), the symbol with
    // its value bits after it, (code << s | bits) << 5 | size + s; 0: no code.
    uint32_t small[16][32];
};

struct JpegFrameState {
    BxBIO* input;
    BxBIO* output;
    int markersSeen;
    int32_t bandBudget;
    int frameComponents;
    int scanComponents;
    int height, width;
    int restartInterval;
    int restartIndex;
    int lastH, lastV;
    struct { int id, h, v, tq; } frame[4];
    struct { int scanH, scanV, tq, dc, ac; int16_t lastDC; } scan[4];
    uint16_t quant[4][64];
    HuffmanTable huffman[8];
};

enum : int {
    kMarkSOI = 0x01, kMarkSOF = 0x02, kMarkDHT = 0x04, kMarkDQT = 0x08,
    kMarkDRI = 0x10, kMarkSOS = 0x20, kMarkEOI = 0x40,
};

void frame_state_init(JpegFrameState& fs, BxBIO* input, BxBIO* output);
// 0, 2 (malformed) or 3 (unsupported); the input running out inside a segment throws 1.
int parse_until(JpegFrameState& fs, int wanted);
void copy_rest(JpegFrameState& fs);

using ComponentModel = ComponentModelT<AdaptiveBitDecoder>;

struct JpegEntryReader {
    bool endOfData;
    JpegFrameState* frameState;  // unread: set per scan for whoever inspects a reader; decoding passes the state itself
    int openComponent;
    ComponentModel* models[4];
    // Where entry bytes come from: the next byte, or -1 at the end of the data.
    int (*next)(void* data);
    void* nextData;
    // The entry's recorded uncompressed size; -1 when unknown.
    int64_t recordedSize;
};

// Scan geometry, shared with the encoder.
struct ScanGeometry {
    int mcuX, mcuY, slots, blocksPerRow[4];
};
void scan_geometry(const JpegFrameState& fs, ScanGeometry& g);
int rows_per_band(int32_t budget, int mcuX, int mcuY);
void huffman_build(HuffmanTable& t);

// A cleared reader taking the entry's bytes from next(data).
void reader_init(JpegEntryReader& r, int (*next)(void*), void* data);
// Entry bytes from memory, for the tools and tests: reader_init(r, memory_next, &source).
struct BxMemorySource {
    const uint8_t* data;
    size_t size, used;
};
int memory_next(void* source);

int read_exact(JpegEntryReader& r, uint8_t* destination, int64_t n);
// LZMA parameters of a header block of u bytes: lc 3, lp 0, pb 2, the dictionary u
// rounded up to 512 and kept within 1 KiB..512 KiB. Other fields are left as they are.
void header_block_options(lzma_options_lzma& opt, uint64_t u);
int byte_source(void* reader);
int decode_scan(JpegEntryReader& r, JpegFrameState& fs);
// The decoder over any byte source and output stream; 0 or a result code.
int jpeg_decode_stream(JpegEntryReader& r, BxBIO& output);
// The engine's method-96 entry point, with a cleared reader.
int jpeg_decode_entry(JpegEntryReader& reader);
// The same for the engine's decoder table.
int jpeg_decode_method96();
