// Method 96: header blocks, the JPEG marker parser, and scan re-encoding.
#include "jpeg/junzip.h"
#include <lzma.h>
#include <cstdlib>
#include <cstring>
#include <new>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include "sfxheadw/bxstate.h"

// ---------------------------------------------------------------------------------
// Streams.

int BxBIO::get_byte() {
    // Refills only once every buffered byte is consumed, and adds the consumed count to position.
    // BxMIO's read reports its end as -1, which reaches callers here as -2, so callers treat any
    // negative value as the end of data.
    if (index >= fill) {
        position += index;
        fill -= index;
        if (fill > 0) std::memmove(buffer, buffer + index, size_t(fill));
        index = 0;
        int n = read(buffer + fill, kBufferSize - fill);
        if (n < 0) return -2;
        fill += n;
        if (fill == 0) return -1;
    }
    return buffer[index++];
}

// A full buffer is written out before the byte is stored. The flush's error code is passed back.
int BxBIO::put_byte(int b) {
    if (index >= kBufferSize) {
        int rc = flush_buffer();
        if (rc) return rc;
    }
    buffer[index++] = uint8_t(b);
    return 0;
}

// Returns -6 when write fails and -3 for a short write. Both index and fill are reset, so the
// buffer is empty for whatever follows.
int BxBIO::flush_buffer() {
    if (index > 0) {
        int n = write(buffer, index);
        if (n < 0) return -6;
        if (n < index) return -3;
        position += index;
    }
    index = fill = 0;
    return 0;
}

// Moves whole bytes from the top of the bitCount valid low bits of bitAcc into the buffer, with a
// 0 stuffed after each 0xFF as JPEG entropy-coded data requires.
void BxBIO::drain_bits() {
    while (bitCount >= 8) {
        // The four-byte path needs 32 waiting bits and room in the buffer, so that it can store
        // without put_byte's flush.
        if (bitCount >= 32 && index + 4 <= kBufferSize) {
            const uint32_t w = uint32_t(bitAcc >> (bitCount - 32));
            // Four bytes at once unless one of them is 0xFF and needs its stuffed 0.
            if ((((~w) - 0x01010101u) & w & 0x80808080u) == 0) {
                buffer[index] = uint8_t(w >> 24);
                buffer[index + 1] = uint8_t(w >> 16);
                buffer[index + 2] = uint8_t(w >> 8);
                buffer[index + 3] = uint8_t(w);
                index += 4;
                bitCount -= 32;
                continue;
            }
        }
        const int b = int((bitAcc >> (bitCount - 8)) & 0xFF);
        put_byte(b);
        if (b == 0xFF) put_byte(0);
        bitCount -= 8;
    }
}

// Pads the last partial byte with 1 bits. For example, 3 waiting bits 101 get pad 5 and become
// 10111111 = 0xBF, which needs no stuffing.
int BxBIO::flush_bits() {
    drain_bits();
    int rc = 0;
    if (bitCount > 0) {
        int pad = 8 - bitCount;
        int b = int(((bitAcc << pad) | ((1u << pad) - 1)) & 0xFF);
        rc = put_byte(b);
        if (!rc && b == 0xFF) rc = put_byte(0);
    }
    bitAcc = 0;
    bitCount = 0;
    return rc;
}

// Pending output is written first when writing is set. A failed rewind gives -4. All counters and
// bit state are cleared so that the next get_byte or put_byte starts from an empty buffer.
int BxBIO::reset_stream() {
    if (writing) {
        int rc = flush_buffer();
        if (rc) return rc;
    }
    if (rewind() < 0) return -4;
    position = 0;
    bitAcc = 0;
    bitCount = index = fill = 0;
    return 0;
}

// capacity is set only when the allocation succeeds. jpeg_decode_stream checks data for that
// failure.
BxMIO::BxMIO() {
    data = static_cast<uint8_t*>(std::malloc(1024));
    if (data) capacity = 1024;
}

BxMIO::~BxMIO() {
    std::free(data);
}

// Grows by at least half, rounded up to a multiple of 1024. For example, capacity 1024 and n 5000
// give 1536, then 5000, then 5120. On allocation failure the old buffer and length stay and the
// old length is returned, so callers compare the result with n. A smaller n only changes length.
int64_t BxMIO::resize(int64_t n) {
    if (capacity < n) {
        int64_t c = capacity + capacity / 2;
        if (c < n) c = n;
        c = (c + 1023) & ~int64_t(1023);
        uint8_t* d = static_cast<uint8_t*>(std::malloc(size_t(c)));
        if (!d) return length;
        if (length > 0) std::memcpy(d, data, size_t(length));
        std::free(data);
        data = d;
        capacity = c;
    }
    length = n;
    return n;
}

// Gives -1 at or past length. Otherwise it copies up to n bytes from cursor.
int BxMIO::read(uint8_t* destination, int n) {
    if (n <= 0) return n;
    if (cursor >= length) return -1;
    int64_t k = length - cursor;
    if (k > n) k = n;
    std::memcpy(destination, data + cursor, size_t(k));
    cursor += k;
    return int(k);
}

// Writes at cursor, overwriting bytes already there and growing length when the write runs past
// it. If growth fails, length is restored and -1 is returned.
int BxMIO::write(const uint8_t* source, int n) {
    if (n <= 0) return n;
    if (cursor + n > length) {
        int64_t old = length;
        if (resize(cursor + n) != cursor + n) {
            length = old;
            return -1;
        }
    }
    std::memcpy(data + cursor, source, size_t(n));
    cursor += n;
    return n;
}

// ---------------------------------------------------------------------------------
// Marker parser. Every byte read is copied to the output first.

[[noreturn]] static void end_of_data() {
    // The int thrown here is caught in jpeg_decode_stream and becomes 51. It unwinds through the
    // marker parser and through the coder's byte callbacks alike.
    throw 1;
}

// Each segment byte is echoed to the output as it is read, so the header bytes come out exactly as
// they went in.
static int seg_byte(JpegFrameState& fs) {
    int b = fs.input->get_byte();
    if (b < 0) end_of_data();
    fs.output->put_byte(b);
    return b;
}

// Big-endian. The high byte is read in its own statement so that the two reads happen in order.
static int seg_word(JpegFrameState& fs) {
    int hi = seg_byte(fs);
    return (hi << 8) | seg_byte(fs);
}

// Zeroes every table. A quantization table that no DQT segment defined stays all zero, which
// decode_scan refuses.
void frame_state_init(JpegFrameState& fs, BxBIO* input, BxBIO* output) {
    std::memset(&fs, 0, sizeof fs);
    fs.input = input;
    fs.output = output;
}

// Copies bytes up to a 0xFF that is followed by something other than 0 or 0xFF. Runs of 0xFF fill
// bytes fold into one marker, and FF 00 is passed over as stuffed data. The end of input counts as
// EOI (0xD9), so a short header block ends parsing instead of throwing.
static int next_marker(JpegFrameState& fs) {
    for (;;) {
        int b = fs.input->get_byte();
        if (b < 0) return 0xD9;
        fs.output->put_byte(b);
        if (b != 0xFF) continue;
        for (;;) {
            b = fs.input->get_byte();
            if (b < 0) return 0xD9;
            fs.output->put_byte(b);
            if (b == 0xFF) continue;
            if (b == 0) break;
            return b;
        }
    }
}

// The length includes its own two bytes: 2 means an empty segment, and less than 2 is malformed.
static int copy_segment(JpegFrameState& fs) {
    int len = seg_word(fs);
    if (len < 2) return 2;
    for (int i = 2; i < len; ++i) seg_byte(fs);
    return 0;
}

// Accepts precision 8 or 12 with 1 to 4 components. The length must be 8 + 3 * nf, for example 17
// for three components. Returns 3 for an unsupported frame and 2 for a malformed one. tq is masked
// so that it always indexes one of the four quantization tables.
static int parse_frame(JpegFrameState& fs) {
    int len = seg_word(fs);
    if (len < 8) return 2;
    int p = seg_byte(fs);
    int y = seg_word(fs);
    int x = seg_word(fs);
    int nf = seg_byte(fs);
    if ((p != 8 && p != 12) || y < 1 || x < 1 || nf < 1 || nf > 4) return 3;
    if (len - 8 != 3 * nf) return 2;
    fs.height = y;
    fs.width = x;
    fs.frameComponents = nf;
    for (int i = 0; i < nf; ++i) {
        fs.frame[i].id = seg_byte(fs);
        int hv = seg_byte(fs);
        fs.frame[i].h = hv >> 4;
        fs.frame[i].v = hv & 15;
        fs.frame[i].tq = seg_byte(fs) & 3;
        if (fs.frame[i].h < 1 || fs.frame[i].h > 4 || fs.frame[i].v < 1 || fs.frame[i].v > 4) return 2;
    }
    return 0;
}

// Each table takes 17 bytes (class and id plus 16 counts) followed by its values. The class bit
// 0x10 moves to bit 2 and joins the low two id bits, so DC tables land in 0 to 3 and AC tables in
// 4 to 7. For example, 0x11 selects table 5. Redefining a table clears encoderBuilt, so
// decode_scan rebuilds its codes.
static int parse_dht(JpegFrameState& fs) {
    int n = seg_word(fs) - 2;
    if (n < 0) return 2;
    while (n > 0) {
        n -= 17;
        if (n < 0) return 2;
        int b = seg_byte(fs);
        HuffmanTable& t = fs.huffman[((b >> 2) & 4) | (b & 3)];
        t.encoderBuilt = false;
        int total = 0;
        for (int l = 1; l <= 16; ++l) {
            t.bits[l] = uint8_t(seg_byte(fs));
            total += t.bits[l];
        }
        if (total > 256) return 2;
        n -= total;
        if (n < 0) return 2;
        t.count = uint16_t(total);
        for (int i = 0; i < total; ++i) t.values[i] = uint8_t(seg_byte(fs));
    }
    return 0;
}

// Bit 0x10 selects 16-bit entries, 129 bytes per table against 65. A zero entry is stored as 1, so
// decode_scan's zero check only catches tables that were never defined.
static int parse_dqt(JpegFrameState& fs) {
    int n = seg_word(fs) - 2;
    if (n < 0) return 2;
    while (n > 0) {
        int b = seg_byte(fs);
        uint16_t* q = fs.quant[b & 3];
        bool wide = (b & 0x10) != 0;
        n -= wide ? 129 : 65;
        if (n < 0) return 2;
        for (int i = 0; i < 64; ++i) {
            int v = wide ? seg_word(fs) : seg_byte(fs);
            q[i] = uint16_t(v ? v : 1);
        }
    }
    return 0;
}

// The length must be 6 + 2 * ns. lastH and lastV keep the sampling of the last listed component,
// which scan_geometry uses for a single-component scan, and such a scan codes one block per MCU.
// Adding 4 to the AC index matches parse_dht's layout. The three trailing bytes are copied without
// being checked.
static int parse_sos(JpegFrameState& fs) {
    int len = seg_word(fs);
    if (len < 3) return 2;
    int ns = seg_byte(fs);
    if (ns < 1 || ns > fs.frameComponents || len - 3 - 2 * ns != 3) return 2;
    fs.scanComponents = ns;
    for (int i = 0; i < ns; ++i) {
        int id = seg_byte(fs);
        int f = 0;
        while (f < fs.frameComponents && fs.frame[f].id != id) ++f;
        if (f == fs.frameComponents) return 2;
        fs.lastH = fs.frame[f].h;
        fs.lastV = fs.frame[f].v;
        fs.scan[i].scanH = ns > 1 ? fs.frame[f].h : 1;
        fs.scan[i].scanV = ns > 1 ? fs.frame[f].v : 1;
        fs.scan[i].tq = fs.frame[f].tq;
        int b = seg_byte(fs);
        fs.scan[i].dc = (b >> 4) & 3;
        fs.scan[i].ac = (b & 3) + 4;
    }
    for (int i = 0; i < 3; ++i) seg_byte(fs);
    return 0;
}

// Returns 0 to go on, 2 for malformed data and 3 for something unsupported. Only SOF0 and SOF1 are
// parsed as frames. Other frame types fall to the end, where they are copied and then refused with
// 3. Restart markers outside a scan are errors, while APPn and COM segments pass through silently.
static int handle_marker(JpegFrameState& fs, int m) {
    if (m < 0xC0) return 3;
    switch (m) {
    case 0xC0:
    case 0xC1:
        fs.markersSeen |= kMarkSOF;
        return parse_frame(fs);
    case 0xC4:
        fs.markersSeen |= kMarkDHT;
        return parse_dht(fs);
    case 0xD8:
        fs.markersSeen |= kMarkSOI;
        return 0;
    case 0xD9:
        fs.markersSeen |= kMarkEOI;
        return 0;
    case 0xDA:
        fs.markersSeen |= kMarkSOS;
        return parse_sos(fs);
    case 0xDB:
        fs.markersSeen |= kMarkDQT;
        return parse_dqt(fs);
    case 0xDD: {
        fs.markersSeen |= kMarkDRI;
        if (seg_word(fs) != 4) return 2;
        fs.restartInterval = seg_word(fs);
        return 0;
    }
    default:
        break;
    }
    if (m >= 0xD0 && m <= 0xD7) return 2;
    if ((m >= 0xE0 && m <= 0xEF) || m == 0xFE) return copy_segment(fs);
    int rc = copy_segment(fs);
    return rc ? rc : 3;
}

// Clearing the wanted bits first means only a new sighting ends the search. Once EOI has been
// seen, the call returns at once without reading.
int parse_until(JpegFrameState& fs, int wanted) {
    fs.markersSeen &= ~wanted;
    if (fs.markersSeen & kMarkEOI) return 0;
    for (;;) {
        int rc = handle_marker(fs, next_marker(fs));
        if (rc) return rc;
        if (fs.markersSeen & (wanted | kMarkEOI)) return 0;
    }
}

// Copies everything left in the header block after EOI without parsing it.
void copy_rest(JpegFrameState& fs) {
    for (;;) {
        int b = fs.input->get_byte();
        if (b < 0) return;
        fs.output->put_byte(b);
    }
}

// ---------------------------------------------------------------------------------
// Scans.

void scan_geometry(const JpegFrameState& fs, ScanGeometry& g) {
    // For an interleaved scan, an MCU covers maxH by maxV blocks: a width of 1000 with maxH 2
    // gives 125 blocks and so 63 MCUs. A single-component scan counts that component's own blocks:
    // h 1 of maxH 2 at width 1000 gives 500 pixels and 63 blocks. slots is the most blocks any
    // component has in one MCU.
    int maxH = 1, maxV = 1;
    for (int i = 0; i < fs.frameComponents; ++i) {
        if (fs.frame[i].h > maxH) maxH = fs.frame[i].h;
        if (fs.frame[i].v > maxV) maxV = fs.frame[i].v;
    }
    if (fs.scanComponents > 1) {
        g.mcuX = ((fs.width + 7) / 8 + maxH - 1) / maxH;
        g.mcuY = ((fs.height + 7) / 8 + maxV - 1) / maxV;
        g.slots = maxH * maxV;
        for (int i = 0; i < fs.scanComponents; ++i) g.blocksPerRow[i] = fs.scan[i].scanH * g.mcuX;
    } else {
        g.mcuX = ((fs.width * fs.lastH + maxH - 1) / maxH + 7) / 8;
        g.mcuY = ((fs.height * fs.lastV + maxV - 1) / maxV + 7) / 8;
        g.slots = 1;
        g.blocksPerRow[0] = g.mcuX;
    }
}

// budget is in MCUs per band, and the result evens out the band heights. For example, budget 120,
// mcuX 30 and mcuY 9 give 4 rows a band and so 3 bands, then 3 rows each instead of 4, 4 and 1. A
// budget below 1 keeps the whole picture in one band.
int rows_per_band(int32_t budget, int mcuX, int mcuY) {
    if (budget < 1) return mcuY;
    int perBand = budget / mcuX;
    if (perBand < 1) perBand = 1;
    int bands = (mcuY + perBand - 1) / perBand;
    return (mcuY + bands - 1) / bands;
}

// Assigns canonical codes from the length counts, with sized[symbol] = code << 5 | length. For
// example, two codes of length 2 give 2 and 34, and a symbol without a code stays 0. small[run][v
// & 31] pre-joins the code for run and size with the value bits of v for -15 to 15, which maps
// negative v to slots 17 to 31. The total length of at most 20 fits the low five bits.
void huffman_build(HuffmanTable& t) {
    std::memset(t.sized, 0, sizeof t.sized);
    uint32_t code = 0;
    int k = 0;
    for (int l = 1; l <= 16; ++l) {
        for (int i = 0; i < t.bits[l] && k < t.count; ++i, ++k) {
            t.sized[t.values[k]] = code << 5 | uint32_t(l);
            ++code;
        }
        code <<= 1;
    }
    for (int run = 0; run < 16; ++run) {
        t.small[run][0] = 0;
        for (int v = -15; v <= 15; ++v) {
            if (!v) continue;
            const int s = bitlen(uint32_t(v < 0 ? -v : v));
            const uint32_t c = t.sized[run << 4 | s];
            const uint32_t bits = uint32_t(v < 0 ? v + (1 << s) - 1 : v);
            t.small[run][v & 31] = c ? ((c >> 5 << s | bits) << 5 | ((c & 31) + uint32_t(s))) : 0;
        }
    }
    t.encoderBuilt = true;
}

// Bit k set for each non-zero coefficient k.
static uint64_t nonzero_mask(const int16_t* coef) {
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    uint64_t m = 0;
    for (int i = 0; i < 4; ++i) {
        // Packing the 0 or -1 compare results to bytes keeps one byte per coefficient, so movemask
        // gives one bit per zero in coefficient order, and inverting it marks the non-zero ones.
        const __m128i a = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + 16 * i)), zero);
        const __m128i b = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + 16 * i + 8)), zero);
        m |= uint64_t(uint16_t(~_mm_movemask_epi8(_mm_packs_epi16(a, b)))) << (16 * i);
    }
    return m;
#else
    uint64_t m = 0;
    for (int k = 0; k < 64; ++k) m |= uint64_t(coef[k] != 0) << k;
    return m;
#endif
}

// The bit writer's state in registers for one block; written back before every drain.
struct BlockBits {
    BxBIO& out;
    uint64_t acc;
    int count;
    int index;
    // Copies the bit state and write index into locals. The destructor writes them back, so every
    // return from encode_block leaves the BxBIO consistent.
    explicit BlockBits(BxBIO& o) : out(o), acc(o.bitAcc), count(o.bitCount), index(o.index) {}
    ~BlockBits() { sync(); }
    void sync() {
        out.bitAcc = acc;
        out.bitCount = count;
        out.index = index;
    }
    // n <= 32; fewer than 32 bits wait before and after.
    void put(uint64_t value, int n) {
        acc = (acc << n) | value;
        count += n;
        // Whether 32 bits are waiting is as random as the data: rather than branch on
        // it, the word is stored every time and kept only then.
        const int full = count >> 5;
        // The mask keeps the shift in range when fewer than 32 bits wait. The word is then
        // meaningless, but index and count do not move past it.
        const uint32_t w = uint32_t(acc >> ((count - 32) & 63));
        const int ff = (((~w) - 0x01010101u) & w & 0x80808080u) != 0;
        if (full & (ff | (index > BxBIO::kBufferSize - 4))) {
            sync();
            out.drain_bits();  // stuffing after 0xFF, or a full buffer
            // After drain_bits fewer than 8 bits wait, and index may have been reset by a flush.
            count = out.bitCount;
            index = out.index;
            return;
        }
        out.buffer[index] = uint8_t(w >> 24);
        out.buffer[index + 1] = uint8_t(w >> 16);
        out.buffer[index + 2] = uint8_t(w >> 8);
        out.buffer[index + 3] = uint8_t(w);
        index += 4 * full;
        count -= 32 * full;
    }
    // A symbol and the n (<= 16) extra bits after it; false when the table has no code for it.
    bool coded(const HuffmanTable& t, int symbol, uint32_t bits, int n) {
        const uint32_t c = t.sized[symbol];
        if (!c) return false;
        // The code is shifted above the n extra bits. At most 16 plus 16 bits keeps put's limit of
        // 32.
        put(uint64_t(c >> 5) << n | bits, int(c & 31) + n);
        return true;
    }
};

// The s value bits of v (v + 2^s - 1 when negative), without a branch on the sign.
static inline uint32_t value_bits(int v, int s) {
    // For negative v, v + (v >> 31) is v - 1, and masking to s bits equals v + 2^s - 1. For
    // example, v = -5 and s = 3 give -6 & 7 = 2.
    return uint32_t(v + (v >> 31)) & ((1u << s) - 1);
}

// Not inlined: within the band loop it ran short of registers and rebuilt the tables'
// addresses for every symbol.
__attribute__((noinline)) static int encode_block(BxBIO& output, const HuffmanTable& dc, const HuffmanTable& ac,
                                                  int16_t& lastDC, const int16_t* coef) {
    BlockBits out(output);
    // The difference wraps to 16 bits. lastDC is updated even when coding then fails. A missing
    // code returns 2, which decode_scan turns into 50.
    const int diff = int16_t(uint16_t(coef[0] - lastDC));
    lastDC = coef[0];
    int s = bitlen(uint32_t(diff < 0 ? -diff : diff));
    if (!out.coded(dc, s, value_bits(diff, s), s)) return 2;
    // Bit 0, the DC term, is removed, so the loop visits non-zero AC positions in rising order,
    // with run counting the zeros since the last coded one. Each full 16 zeros costs one 0xF0
    // symbol.
    uint64_t nz = nonzero_mask(coef) & ~uint64_t(1);
    int k = 1;
    while (nz) {
        const int j = __builtin_ctzll(nz);
        nz &= nz - 1;
        int run = j - k;
        for (; run >= 16; run -= 16)
            if (!out.coded(ac, 0xF0, 0, 0)) return 2;
        const int v = coef[j];
        // The unsigned compare accepts v from -15 to 15 in one test. v is never 0 here, and an
        // empty small entry falls back to the two-part path.
        if (uint32_t(v + 15) < 31) {
            const uint32_t c = ac.small[run][v & 31];
            if (c) {
                out.put(c >> 5, int(c & 31));
                k = j + 1;
                continue;
            }
        }
        s = bitlen(uint32_t(v < 0 ? -v : v));
        if (!out.coded(ac, (run << 4) | s, value_bits(v, s), s)) return 2;
        k = j + 1;
    }
    // When position 63 was coded, k is 64 and no end-of-block symbol follows.
    if (k < 64 && !out.coded(ac, 0x00, 0, 0)) return 2;
    return 0;
}

static ComponentModel* model_create(const uint16_t* quant, int blocksPerRow, BxByteSource source, void* data) {
    ComponentModel* m = static_cast<ComponentModel*>(std::malloc(sizeof(ComponentModel)));
    if (!m) return nullptr;
    m->coder = coder_create(source, data, kJpegContextCount);
    // prevRow and curRow are the two halves of one allocation of 2 * blocksPerRow records.
    BlockRecord* rows = static_cast<BlockRecord*>(std::malloc(sizeof(BlockRecord) * 2 * size_t(blocksPerRow)));
    if (!m->coder || !rows) {
        coder_destroy(m->coder);
        std::free(rows);
        std::free(m);
        return nullptr;
    }
    coder_set_context(m->coder, 0, 48, 0);
    model_set_quant(*m, quant);
    m->blocksPerRow = blocksPerRow;
    m->prevRow = rows;
    m->curRow = rows + blocksPerRow;
    m->pos = -1;
    m->rowsDone = 0;
    m->failed = false;
    return m;
}

static void model_destroy(ComponentModel* m) {
    if (!m) return;
    coder_destroy(m->coder);
    // The lower of the two row pointers is the start of the allocation, whichever order they are
    // in.
    std::free(m->prevRow < m->curRow ? m->prevRow : m->curRow);
    std::free(m);
}

int byte_source(void* data) {
    JpegEntryReader& r = *static_cast<JpegEntryReader*>(data);
    // Once the end has been reached, every later call throws again instead of calling next.
    if (r.endOfData) end_of_data();
    int b = r.next(r.nextData);
    if (b < 0) {
        r.endOfData = true;
        end_of_data();
    }
    return b;
}

// byte_source for a reader over memory_next, without the second indirect call per byte.
static int memory_byte_source(void* data) {
    // Chosen by decode_scan only when next is memory_next, so nextData is known to be a
    // BxMemorySource.
    JpegEntryReader& r = *static_cast<JpegEntryReader*>(data);
    BxMemorySource& s = *static_cast<BxMemorySource*>(r.nextData);
    if (s.used < s.size) return s.data[s.used++];
    r.endOfData = true;
    end_of_data();
}

// Models and the band buffer live for one scan; released on every way out.
struct ScanResources {
    JpegEntryReader& reader;
    int16_t* band = nullptr;
    explicit ScanResources(JpegEntryReader& r) : reader(r) {}
    // Resets the model pointers to null so the next scan and the next destructor find none.
    ~ScanResources() {
        std::free(band);
        for (auto& m : reader.models) {
            model_destroy(m);
            m = nullptr;
        }
        reader.openComponent = -1;
    }
};

// A null dst ends the component's coder run. Each component's blocks of a band are decoded between
// one coder_start and one coder_finish, in the order of decode_scan's loops.
static void block_callback(JpegEntryReader& r, int i, int16_t* dst) {
    ComponentModel* m = r.models[i];
    if (!dst) {
        coder_finish(m->coder);
        r.openComponent = -1;
        return;
    }
    if (r.openComponent != i) {
        coder_start(m->coder);
        r.openComponent = i;
    }
    model_code_block(*m, dst);
}

int decode_scan(JpegEntryReader& r, JpegFrameState& fs) {
    model_tables_init();
    ScanResources res(r);
    const int ns = fs.scanComponents;
    ScanGeometry g;
    scan_geometry(fs, g);
    // Every block costs at least two bits of output (a DC code and an end of block): a
    // picture that cannot fit the entry's recorded size is damaged, and is refused
    // before its buffers are asked for.
    if (r.recordedSize >= 0 && int64_t(g.mcuX) * g.mcuY * ns > r.recordedSize * 4) return 50;
    for (int i = 0; i < ns; ++i) {
        // A table no DQT segment defined would divide by zero in the model.
        const uint16_t* q = fs.quant[fs.scan[i].tq];
        for (int k = 0; k < 64; ++k)
            if (!q[k]) return 50;
    }
    for (int i = 0; i < ns; ++i) {
        r.models[i] = model_create(fs.quant[fs.scan[i].tq], g.blocksPerRow[i],
                                   r.next == memory_next ? memory_byte_source : byte_source, &r);
        if (!r.models[i]) return 4;
    }
    r.openComponent = -1;
    r.frameState = &fs;

    for (int i = 0; i < ns; ++i) {
        HuffmanTable& dc = fs.huffman[fs.scan[i].dc];
        HuffmanTable& ac = fs.huffman[fs.scan[i].ac];
        if (!dc.encoderBuilt) huffman_build(dc);
        if (!ac.encoderBuilt) huffman_build(ac);
    }
    const int rows = rows_per_band(fs.bandBudget, g.mcuX, g.mcuY);
    // Each block is 64 int16 values, 128 bytes. The band is laid out by row, component, MCU column
    // and slot.
    const int64_t blocks = int64_t(rows) * g.slots * g.mcuX * ns;
    // As a 32-bit stub is capped, so that every build gives the same answer.
    if (blocks > int64_t(kMaxAllocation) / 128) return 4;
    res.band = static_cast<int16_t*>(std::malloc(size_t(blocks) * 128));
    if (!res.band) return 4;
    // DC predictions start from zero for each scan and again after each restart marker.
    for (auto& s : fs.scan) s.lastDC = 0;
    fs.restartIndex = 0;
    int sinceRestart = 0;
    const bool restarts = (fs.markersSeen & kMarkDRI) && fs.restartInterval != 0;

    // Each band takes two passes. The first decodes every component's blocks from its model into
    // the band. The second Huffman-codes them MCU by MCU in interleaved JPEG order.
    for (int b0 = 0; b0 < g.mcuY; b0 += rows) {
        const int rr = g.mcuY - b0 < rows ? g.mcuY - b0 : rows;
        for (int i = 0; i < ns; ++i) {
            const int sh = fs.scan[i].scanH, sv = fs.scan[i].scanV;
            for (int row = 0; row < rr; ++row)
                for (int v = 0; v < sv; ++v)
                    for (int x = 0; x < g.mcuX; ++x)
                        for (int h = 0; h < sh; ++h) {
                            // Within an MCU, the block at row v and column h goes to slot sh * v +
                            // h, so the second pass reads them row by row. With sh and sv both 2
                            // the slots run (0,0), (0,1), (1,0), (1,1).
                            int64_t slot = ((int64_t(ns) * row + i) * g.mcuX + x) * g.slots + sh * v + h;
                            block_callback(r, i, res.band + slot * 64);
                        }
            block_callback(r, i, nullptr);
        }
        for (int row = 0; row < rr; ++row) {
            for (int x = 0; x < g.mcuX; ++x) {
                for (int i = 0; i < ns; ++i) {
                    const int nb = fs.scan[i].scanH * fs.scan[i].scanV;
                    const HuffmanTable& dc = fs.huffman[fs.scan[i].dc];
                    const HuffmanTable& ac = fs.huffman[fs.scan[i].ac];
                    for (int b = 0; b < nb; ++b) {
                        int64_t slot = ((int64_t(ns) * row + i) * g.mcuX + x) * g.slots + b;
                        if (encode_block(*fs.output, dc, ac, fs.scan[i].lastDC, res.band + slot * 64)) return 50;
                    }
                }
                // No restart follows the final MCU. flush_bits pads the byte before the marker,
                // and the index cycles through D0 to D7.
                const bool last = b0 + row == g.mcuY - 1 && x == g.mcuX - 1;
                if (!last && restarts && ++sinceRestart == fs.restartInterval) {
                    sinceRestart = 0;
                    for (auto& s : fs.scan) s.lastDC = 0;
                    fs.output->flush_bits();
                    fs.output->put_byte(0xFF);
                    fs.output->put_byte(0xD0 + fs.restartIndex);
                    fs.restartIndex = (fs.restartIndex + 1) & 7;
                }
            }
        }
    }
    // Pads the scan's last byte. Output then goes on with whatever the next header block holds
    // after the scan.
    fs.output->flush_bits();
    return 0;
}

// ---------------------------------------------------------------------------------
// Entry.

void reader_init(JpegEntryReader& r, int (*next)(void*), void* data) {
    // Zeroing leaves endOfData false and the models null. recordedSize -1 turns off decode_scan's
    // size check.
    std::memset(&r, 0, sizeof r);
    r.openComponent = -1;
    r.recordedSize = -1;
    r.next = next;
    r.nextData = data;
}

int memory_next(void* source) {
    BxMemorySource& s = *static_cast<BxMemorySource*>(source);
    return s.used < s.size ? s.data[s.used++] : -1;
}

// Returns 51 when the input ends early. The end is sticky, so later calls fail without reading.
int read_exact(JpegEntryReader& r, uint8_t* destination, int64_t n) {
    if (n <= 0) return 0;
    if (r.endOfData) return 51;
    for (int64_t i = 0; i < n; ++i) {
        int b = r.next(r.nextData);
        if (b < 0) {
            r.endOfData = true;
            return 51;
        }
        destination[i] = uint8_t(b);
    }
    return 0;
}

// Little-endian value of n bytes.
static uint32_t le(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

void header_block_options(lzma_options_lzma& opt, uint64_t u) {
    // The dictionary is the uncompressed size rounded up to 512 and kept between 1024 and 524288:
    // 3000 gives 3072. The other LZMA settings are fixed, because the block header carries only
    // the two sizes.
    const uint64_t dict = (u + 511) & ~uint64_t(511);
    opt.dict_size = uint32_t(dict < 1024 ? 1024 : dict > 524288 ? 524288 : dict);
    opt.lc = 3;
    opt.lp = 0;
    opt.pb = 2;
}

// 0 only when exactly u bytes were produced, whatever input is left over. Setup failure gives 4
// when it is out of memory and 2 otherwise.
static int unpack_header_block(const uint8_t* in, uint32_t c, uint8_t* out, uint32_t u) {
    lzma_options_lzma opt;
    std::memset(&opt, 0, sizeof opt);
    header_block_options(opt, u);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream strm = LZMA_STREAM_INIT;
    lzma_ret ret = lzma_raw_decoder(&strm, filters);
    if (ret != LZMA_OK) {
        lzma_end(&strm);
        return ret == LZMA_MEM_ERROR ? 4 : 2;
    }
    strm.next_in = in;
    strm.avail_in = c;
    strm.next_out = out;
    strm.avail_out = u;
    int rc = 2;
    // Stops at U bytes: an end marker that other encoders add after them is not needed.
    while (strm.avail_out > 0) {
        size_t before = strm.avail_out + strm.avail_in;
        ret = lzma_code(&strm, LZMA_RUN);
        // Stops on an error, on the end of stream, or when a call consumed and produced nothing.
        if (ret != LZMA_OK || strm.avail_out + strm.avail_in == before) break;
    }
    if (strm.avail_out == 0) rc = 0;
    lzma_end(&strm);
    return rc;
}

static int read_header_block(JpegEntryReader& r, BxMIO& mio) {
    uint8_t h[8];
    int rc = read_exact(r, h, 4);
    if (rc) return rc;
    // Two 16-bit sizes, uncompressed then compressed. Both set to 0xFFFF escape to 32-bit sizes in
    // the next 8 bytes.
    uint32_t u = le(h, 2), c = le(h + 2, 2);
    if (u == 0xFFFF && c == 0xFFFF) {
        rc = read_exact(r, h, 8);
        if (rc) return rc;
        u = le(h, 4);
        c = le(h + 4, 4);
    }
    // Either size above 16 MiB gives 54.
    if (u > 16777216 || c > 16777216) return 54;
    // resize sets mio's length to u, so the marker parser sees exactly this block. A compressed
    // size of 0 means the bytes are stored as they are.
    if (mio.resize(u) < int64_t(u)) return 4;
    if (c == 0) return read_exact(r, mio.data, u);
    uint8_t* packed = static_cast<uint8_t*>(std::malloc(c));
    if (!packed) return 4;
    struct Free {
        uint8_t* p;
        ~Free() { std::free(p); }
    } guard{packed};
    rc = read_exact(r, packed, c);
    if (rc) return rc;
    return unpack_header_block(packed, c, mio.data, u);
}

int jpeg_decode_stream(JpegEntryReader& r, BxBIO& output) {
    uint8_t h[4];
    int rc = read_exact(r, h, 4);
    if (rc) return rc;
    // Byte 0 must be 4 and byte 2 must be 1. The low five bits of byte 3 set the band budget of
    // 2^(e + 6) MCUs, for example 1024 for e = 4, and 0 means the whole picture.
    if (h[0] != 4 || h[2] != 1) return 54;
    const int e = h[3] & 31;
    const int32_t budget = e == 0 ? 0 : int32_t(uint32_t(1) << ((e + 6) & 31));
    BxMIO mio;
    if (!mio.data) return 4;
    JpegFrameState* fs = static_cast<JpegFrameState*>(std::malloc(sizeof(JpegFrameState)));
    if (!fs) return 4;
    struct Free {
        JpegFrameState* p;
        ~Free() { std::free(p); }
    } guard{fs};
    // The frame state lives across header blocks, so tables defined in an earlier block still hold
    // for later scans.
    frame_state_init(*fs, &mio, &output);
    try {
        for (;;) {
            // Each header block supplies JPEG bytes up to an SOS segment or the end. The scan
            // after it is decoded from the models over the same reader, and the loop then goes on
            // with the next block.
            rc = read_header_block(r, mio);
            if (rc) return rc;
            mio.reset_stream();
            // Any marker parser error becomes 50.
            if (parse_until(*fs, kMarkSOS)) return 50;
            // EOI ends the stream. The rest of the block is copied and the staged output is
            // flushed.
            if (fs->markersSeen & kMarkEOI) {
                copy_rest(*fs);
                output.flush_buffer();
                return 0;
            }
            fs->bandBudget = budget;
            rc = decode_scan(r, *fs);
            if (rc) return rc;
        }
    } catch (int) {
        return 51;
    }
}
