// The method-96 encoder. The coefficient model is the decoder's own template; the
// coder mirrors the decoder's position and adaptation steps and keeps the code value
// as a digit string, so carries simply run back into it.
#include "jpeg/jzipenc.h"
#include <lzma.h>
#include <cstring>
#include <memory>
#include "jpeg/junzip.h"

namespace {

// Codes binary decisions under many contexts. It saves each context's adaptive state in its record
// whenever it switches away. The code value is kept as a big-endian byte string in digits, so
// adding a value at the tail can carry toward the front.
struct AdaptiveBitEncoder {
    static constexpr bool kEncode = true;
    std::vector<ContextRecord> contexts;
    // current is -1 while no context is loaded; state, misses, mps and step are working copies of
    // the loaded context's record.
    int current = -1, state = 0, misses = 0, mps = 0, step = 1024;
    // spent is the coding position within the trailing digit, limit is the position at which the
    // current state is promoted, and allow is the gap between them while spent is being rebased.
    int spent = 0, allow = 0, limit = 0;
    std::vector<uint8_t> digits;
    // Set when a carry would run past the first digit, which the caller reports as a range
    // failure.
    bool overflow = false;

    // Context 0 starts in state 48, which the demotion step in encode never changes.
    AdaptiveBitEncoder() : contexts(kJpegContextCount, ContextRecord{0, 0, 0, 16384, 0}) {
        contexts[0].state = 48;
    }
    // Begins a segment with two zero digits and no loaded context; the context records are not
    // reset, so adaptation carries over from earlier segments of the same coder.
    void start() {
        digits.assign(2, 0);
        spent = 4097;
        limit = 4097;
        current = -1;
    }
    // Every 8192 units of spent becomes one more trailing zero digit, so afterwards spent is below
    // 8192.
    void refill() {
        while (spent > 8191) {
            digits.push_back(0);
            spent -= 8192;
        }
    }
    // Adds v with its lowest byte aligned to the last digit, carrying toward index 0; e.g. digits
    // {01, FF} plus 1 gives {02, 00}.
    void add(uint32_t v) {
        size_t i = digits.size();
        while (v) {
            if (i == 0) {
                overflow = true;
                return;
            }
            --i;
            uint32_t s = digits[i] + (v & 0xFF);
            digits[i] = uint8_t(s);
            v = (v >> 8) + (s >> 8);
        }
    }
    // Stores the outgoing context's remaining distance to its limit so the context resumes from
    // the same point when it is loaded again.
    void switch_to(int c) {
        if (current != -1) contexts[current].allowance = uint16_t(limit - spent);
        current = c;
        const ContextRecord& r = contexts[c];
        state = r.state;
        misses = r.misses;
        mps = r.mps;
        limit = spent + r.allowance;
        step = kCoderStates[state].mpsCost;
        rebase();
    }
    // Keeps limit at or below 32767 by emitting whole digits from spent while preserving the
    // distance limit - spent.
    void rebase() {
        if (limit > 32767) {
            allow = limit - spent;
            refill();
            limit = spent + allow;
        }
    }
    // Called when an MPS run reaches limit; the next state depends on the state and the misses
    // counted since the last adjustment, and the new limit comes from that state's allowance.
    void promote() {
        ContextRecord& r = contexts[current];
        state = coder_promoted_state(state, misses);
        step = kCoderStates[state].mpsCost;
        r.state = uint8_t(state);
        misses = 0;
        r.misses = 0;
        limit = spent + kCoderStates[state].allowance;
        rebase();
    }
    // The MPS only advances the position by step. The LPS adds a value into the digits at the
    // current position and then advances by the state's lpsCost.
    void encode(int c, int bit) {
        if (c != current) switch_to(c);
        spent += step;
        if (bit == mps) {
            // Digits are emitted only once spent passes a byte, keeping the same distance to
            // limit.
            if (spent > 8191) {
                allow = limit - spent;
                refill();
                limit = spent + allow;
            }
            if (spent >= limit) promote();
            return;
        }
        // The distance is saved first because refill lowers spent.
        allow = limit - spent;
        refill();
        ++misses;
        // After refill spent is below 8192, so spent >> 10 is 0 to 7 and selects the shift, while
        // spent & 1023 indexes kUnitExp.
        add(uint32_t(kUnitExp[spent & 1023]) << (7 - (spent >> 10)));
        spent += kCoderStates[state].lpsCost;
        // The eleventh miss triggers a demotion for states below 48 and writes the context's mps
        // back. The miss count and step are then reset from the resulting state.
        if (misses >= 11) {
            if (state < 48) {
                state = coder_demoted_state(state, allow, mps);
                contexts[current].mps = uint8_t(mps);
            }
            misses = 0;
            allow = kCoderStates[state].allowance;
            step = kCoderStates[state].mpsCost;
            contexts[current].state = uint8_t(state);
        } else if (allow < 0) {
            allow = 0;
        }
        contexts[current].misses = uint8_t(misses);
        limit = spent + allow;
    }
    // Ends the segment and appends its bytes, with the carry bytes the decoder expects
    // after two 0xFF bytes (always zero: carries are already in the digits).
    void finish(std::vector<uint8_t>& out) {
        // Saves the loaded context's remaining allowance so the next segment of this coder
        // continues from it.
        if (current != -1) {
            contexts[current].allowance = uint16_t(limit - spent);
            current = -1;
        }
        refill();
        // Three 0xFF digits in a row come out as FF FF 00 FF: a zero follows each pair, and
        // resetting last stops the inserted zero from counting toward a new pair.
        uint8_t prev = digits[0], last = digits[1];
        out.push_back(prev);
        out.push_back(last);
        if (prev == 0xFF && last == 0xFF) {
            out.push_back(0);
            last = 0;
        }
        for (size_t i = 2; i < digits.size(); ++i) {
            if (last == 0xFF && prev == 0xFF) {
                out.push_back(0);
                last = 0;
            }
            prev = last;
            last = digits[i];
            out.push_back(last);
        }
    }
};

// Returns the requested bit, so model code that branches on the coded bit follows the path of the
// value being encoded.
inline int coder_bit(AdaptiveBitEncoder* e, int c, int want) {
    e->encode(c, want);
    return want;
}

// Builds canonical JPEG Huffman lookup bounds from the per-length code counts. For example,
// bits[1]=0 and bits[2]=2 give maxcode[1]=-1, mincode[2]=0, maxcode[2]=1 and valptr[2]=0.
struct HuffDecoder {
    int maxcode[17], mincode[17], valptr[17];
    const HuffmanTable* t;
    void build(const HuffmanTable& table) {
        t = &table;
        int code = 0, k = 0;
        for (int l = 1; l <= 16; ++l) {
            valptr[l] = k;
            mincode[l] = code;
            code += table.bits[l];
            k += table.bits[l];
            maxcode[l] = table.bits[l] ? code - 1 : -1;
            code <<= 1;
        }
    }
};

// Reads entropy-coded bits most significant first. A 0xFF must be followed by a stuffed 0x00,
// which is skipped. Any marker or the end of data sets bad and yields zero bits from then on.
struct BitReader {
    const uint8_t* p;
    size_t pos, end;
    uint32_t acc = 0;
    int cnt = 0;
    bool bad = false;
    int bit() {
        if (cnt == 0) {
            if (pos >= end) {
                bad = true;
                return 0;
            }
            uint8_t b = p[pos];
            if (b == 0xFF) {
                if (pos + 1 < end && p[pos + 1] == 0) pos += 2;
                else {
                    bad = true;
                    return 0;
                }
            } else {
                ++pos;
            }
            acc = b;
            cnt = 8;
        }
        --cnt;
        return (acc >> cnt) & 1;
    }
    int bits(int n) {
        int v = 0;
        while (n--) v = (v << 1) | bit();
        return v;
    }
    // Extends the code one bit per length until it falls within that length's range. A symbol
    // index beyond the table's value count, a failed read, or 16 bits without a match all give -1.
    int decode(const HuffDecoder& h) {
        int code = 0;
        for (int l = 1; l <= 16; ++l) {
            code = (code << 1) | bit();
            if (bad) return -1;
            if (code <= h.maxcode[l]) {
                int k = h.valptr[l] + code - h.mincode[l];
                return k < h.t->count ? h.t->values[k] : -1;
            }
        }
        return -1;
    }
};

// Maps an s-bit magnitude to a signed value as JPEG does: s=3, v=2 gives 2-8+1 = -5, v=5 stays 5,
// and s=0 gives 0.
int extend(int v, int s) {
    return s && v < (1 << (s - 1)) ? v - (1 << s) + 1 : v;
}

// Decodes the Huffman data of the scan starting at pos into per-component block grids;
// returns the position after the scan's last byte, or 0 on failure.
size_t huffman_decode_scan(const uint8_t* jpeg, size_t size, size_t pos, JpegFrameState& fs,
                           const ScanGeometry& g, std::vector<int16_t> grids[4], std::string& why) {
    const int ns = fs.scanComponents;
    HuffDecoder dc[4], ac[4];
    for (int i = 0; i < ns; ++i) {
        dc[i].build(fs.huffman[fs.scan[i].dc]);
        ac[i].build(fs.huffman[fs.scan[i].ac]);
        // Each component gets blocksPerRow × mcuY × scanV zeroed blocks of 64 coefficients, stored
        // in the order the scan codes them.
        grids[i].assign(size_t(g.blocksPerRow[i]) * g.mcuY * fs.scan[i].scanV * 64, 0);
    }
    BitReader br{jpeg, pos, size};
    int pred[4] = {0, 0, 0, 0};
    const bool restarts = (fs.markersSeen & kMarkDRI) && fs.restartInterval != 0;
    int since = 0, rst = 0;
    for (int y = 0; y < g.mcuY; ++y) {
        for (int x = 0; x < g.mcuX; ++x) {
            for (int i = 0; i < ns; ++i) {
                const int sh = fs.scan[i].scanH, sv = fs.scan[i].scanV;
                for (int v = 0; v < sv; ++v) {
                    for (int h = 0; h < sh; ++h) {
                        // Within an MCU, block (h, v) lies at block row y*sv+v and block column
                        // x*sh+h of the component grid.
                        int16_t* c = &grids[i][(size_t(y * sv + v) * g.blocksPerRow[i] + size_t(x * sh + h)) * 64];
                        int s = br.decode(dc[i]);
                        if (s < 0 || s > 16) {
                            why = "bad Huffman data (DC)";
                            return 0;
                        }
                        int diff = extend(br.bits(s), s);
                        // The running DC prediction wraps to 16 bits.
                        pred[i] = int16_t(uint16_t(pred[i] + diff));
                        c[0] = int16_t(pred[i]);
                        for (int k = 1; k < 64;) {
                            int rs = br.decode(ac[i]);
                            if (rs < 0) {
                                why = "bad Huffman data (AC)";
                                return 0;
                            }
                            // A zero size with run 15 skips 16 zero coefficients; any other zero
                            // size ends the block.
                            int r = rs >> 4, sz = rs & 15;
                            if (sz == 0) {
                                if (r == 15) {
                                    k += 16;
                                    continue;
                                }
                                break;
                            }
                            k += r;
                            if (k > 63) {
                                why = "coefficient index past 63";
                                return 0;
                            }
                            c[k++] = int16_t(extend(br.bits(sz), sz));
                        }
                        // A failed read inside bits() returns zeros, so the block is checked once
                        // it ends.
                        if (br.bad) {
                            why = "scan data ends early";
                            return 0;
                        }
                    }
                }
            }
            // No restart marker is expected after the final MCU.
            const bool last = y == g.mcuY - 1 && x == g.mcuX - 1;
            if (!last && restarts && ++since == fs.restartInterval) {
                since = 0;
                // Drops the partial byte's remaining bits so the marker is looked for at a byte
                // boundary. Markers must cycle through RST0 to RST7, and each one clears the DC
                // predictions.
                br.cnt = 0;
                if (br.pos + 1 >= size || jpeg[br.pos] != 0xFF || jpeg[br.pos + 1] != 0xD0 + rst) {
                    why = "restart marker not where expected";
                    return 0;
                }
                br.pos += 2;
                rst = (rst + 1) & 7;
                for (int& p : pred) p = 0;
            }
        }
    }
    // The scan starts after the SOS segment, so a successful end position is never 0, and 0 can
    // mean failure.
    return br.pos;
}

// Appends the low n bytes of v in little-endian order.
void put_le(std::vector<uint8_t>& out, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// Produces a raw LZMA1 stream at preset 9, with options adjusted for size u. Output that does not
// fit in u + u/2 + 1024 bytes, or a stream that does not finish, counts as failure.
bool lzma_pack(const uint8_t* data, size_t u, std::vector<uint8_t>& packed) {
    lzma_options_lzma opt;
    if (lzma_lzma_preset(&opt, 9)) return false;
    header_block_options(opt, u);
    // liblzma's encoder takes no dictionary below 4 KiB. A block is never longer than the
    // decoder's own dictionary, so no match reaches beyond what the decoder keeps.
    if (opt.dict_size < LZMA_DICT_SIZE_MIN) opt.dict_size = LZMA_DICT_SIZE_MIN;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&strm, filters) != LZMA_OK) return false;
    packed.resize(u + u / 2 + 1024);
    strm.next_in = data;
    strm.avail_in = u;
    strm.next_out = packed.data();
    strm.avail_out = packed.size();
    lzma_ret ret = lzma_code(&strm, LZMA_FINISH);
    bool ok = ret == LZMA_STREAM_END;
    packed.resize(strm.total_out);
    lzma_end(&strm);
    return ok;
}

// Writes the sizes and then the bytes of one header block; c = 0 means stored uncompressed. Sizes
// take 2 bytes each, or 4 each after a 0xFFFFFFFF escape once either reaches 0xFFFF. For example,
// u=100 packed to 80 writes 64 00 50 00 and 80 bytes.
bool put_header_block(const uint8_t* data, size_t u, std::vector<uint8_t>& out, std::string& why) {
    if (u > 16777216) {
        why = "header block over 16 MiB";
        return false;
    }
    std::vector<uint8_t> packed;
    size_t c = 0;
    // Compression is tried only above 64 bytes and kept only if it shrinks the block.
    if (u > 64 && lzma_pack(data, u, packed) && packed.size() < u) c = packed.size();
    if (u >= 0xFFFF || c >= 0xFFFF) {
        put_le(out, 0xFFFFFFFFu, 4);
        put_le(out, uint32_t(u), 4);
        put_le(out, uint32_t(c), 4);
    } else {
        put_le(out, uint32_t(u), 2);
        put_le(out, uint32_t(c), 2);
    }
    if (c) out.insert(out.end(), packed.begin(), packed.end());
    else out.insert(out.end(), data, data + u);
    return true;
}

}  // namespace

// Runs the stream decoder over an encoded buffer into memory, returning the decoder's result code.
int jpeg96_decode(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    BxMemorySource src{data, size, 0};
    JpegEntryReader reader;
    reader_init(reader, memory_next, &src);
    BxMIO mio;
    mio.writing = true;
    int rc = jpeg_decode_stream(reader, mio);
    mio.flush_buffer();
    out.assign(mio.data, mio.data + mio.length);
    return rc;
}

// Output is a four-byte header and then, for each scan, a header block with the JPEG bytes up to
// the end of its SOS segment, followed by the scan's coded bands. A final header block carries the
// bytes from the last scan to the end of the file.
bool jpeg96_encode(const uint8_t* jpeg, size_t size, int bandExp, std::vector<uint8_t>& out,
                   std::string& why) {
    coder_tables_init();
    model_tables_init();
    out.clear();
    out.push_back(4);
    out.push_back(0);
    out.push_back(1);
    out.push_back(uint8_t(bandExp & 31));
    const int e = bandExp & 31;
    // Band budget is 2^(e+6) for nonzero e, e.g. e=10 gives 65536, and 0 when e is 0.
    const int32_t budget = e == 0 ? 0 : int32_t(uint32_t(1) << ((e + 6) & 31));

    BxMIO in, sink;
    sink.writing = true;
    if (in.resize(int64_t(size)) != int64_t(size)) {
        why = "out of memory";
        return false;
    }
    if (size) std::memcpy(in.data, jpeg, size);
    std::unique_ptr<JpegFrameState> fs(new JpegFrameState);
    frame_state_init(*fs, &in, &sink);
    size_t start = 0;
    try {
        for (;;) {
            int rc = parse_until(*fs, kMarkSOS);
            if (rc) {
                why = rc == 3 ? "not a sequential Huffman JPEG" : "malformed JPEG header";
                return false;
            }
            sink.reset_stream();
            sink.length = 0;
            // Once EOI has been parsed, every remaining byte goes into the final header block.
            if (fs->markersSeen & kMarkEOI) {
                if (!put_header_block(jpeg + start, size - start, out, why)) return false;
                break;
            }
            // The SOS segment ends at the parser's current read position in the copied input.
            const size_t sosEnd = size_t(in.position + in.index);
            if (!put_header_block(jpeg + start, sosEnd - start, out, why)) return false;
            ScanGeometry g;
            scan_geometry(*fs, g);
            std::vector<int16_t> grids[4];
            size_t scanEnd = huffman_decode_scan(jpeg, size, sosEnd, *fs, g, grids, why);
            if (!scanEnd) return false;
            const int ns = fs->scanComponents;
            std::unique_ptr<AdaptiveBitEncoder> coders[4];
            ComponentModelT<AdaptiveBitEncoder> models[4];
            std::vector<BlockRecord> rows[4];
            // Every quantisation entry must be nonzero before the model is given the table.
            for (int i = 0; i < ns; ++i) {
                const uint16_t* q = fs->quant[fs->scan[i].tq];
                for (int k = 0; k < 64; ++k)
                    if (!q[k]) {
                        why = "quantisation table not defined";
                        return false;
                    }
                // One coder per component per scan, so context adaptation carries across all bands
                // of that component.
                coders[i].reset(new AdaptiveBitEncoder);
                // Two block rows of blocksPerRow records each, handed to the model as two separate
                // row pointers.
                rows[i].assign(2 * size_t(g.blocksPerRow[i]), BlockRecord{});
                models[i] = ComponentModelT<AdaptiveBitEncoder>{coders[i].get(), {}, g.blocksPerRow[i], rows[i].data(),
                                                               rows[i].data() + g.blocksPerRow[i], -1, 0, false, {}};
                model_set_quant(models[i], q);
            }
            // Each band covers up to perBand MCU rows, the last band taking the remainder. Within
            // a band, each component is finished as its own segment, appended in component order.
            const int perBand = rows_per_band(budget, g.mcuX, g.mcuY);
            for (int b0 = 0; b0 < g.mcuY; b0 += perBand) {
                const int rr = g.mcuY - b0 < perBand ? g.mcuY - b0 : perBand;
                for (int i = 0; i < ns; ++i) {
                    const int sv = fs->scan[i].scanV, bpr = g.blocksPerRow[i];
                    coders[i]->start();
                    for (int y = b0 * sv; y < (b0 + rr) * sv; ++y)
                        for (int x = 0; x < bpr; ++x)
                            model_code_block(models[i], &grids[i][(size_t(y) * bpr + size_t(x)) * 64]);
                    coders[i]->finish(out);
                    if (models[i].failed || coders[i]->overflow) {
                        why = "coefficients outside the model's range";
                        return false;
                    }
                }
            }
            // Continue parsing right after the scan's entropy data.
            in.cursor = int64_t(scanEnd);
            in.position = int64_t(scanEnd);
            // Clearing index and fill makes the parser read fresh data from scanEnd instead of its
            // old buffer.
            in.index = in.fill = 0;
            start = scanEnd;
        }
    } catch (int) {
        why = "JPEG header ends inside a segment";
        return false;
    }
    // The result is accepted only if decoding it reproduces the input JPEG exactly.
    std::vector<uint8_t> check;
    int rc = jpeg96_decode(out.data(), out.size(), check);
    if (rc != 0 || check.size() != size || (size && std::memcmp(check.data(), jpeg, size) != 0)) {
        why = "not reproduced byte for byte (result " + std::to_string(rc) + ")";
        return false;
    }
    return true;
}
