// LZMA through liblzma's raw encoder, PPMd through our own encoder over the decoder's model,
// and the per-file choice: what the stub decodes, the smallest that cheap evidence points to.
#include "tools/bxpack/methods.h"
#include <lzma.h>
#include <algorithm>
#include <cstring>
#include "jpeg/jzipenc.h"
#include "ppmddec/ppmdenc.h"
#include "tools/bxpack/compress.h"
#include "tools/bxpack/wavpackenc.h"

namespace {

// What version of the LZMA coder wrote the stream: read by nobody, so fixed, and the same
// archive comes out whichever liblzma bxpack was built with.
const uint8_t kLzmaVersion[2] = {5, 4};
// 4,096 MCUs per band keeps the stub's coefficient buffer to a few MiB on large photos.
const int kBandExponent = 6;
// Files up to this size get every candidate method in full; above, a trial on their start
// decides between LZMA and PPMd.
const size_t kTrialSize = 128 << 10;
// Model memory: a 32-bit stub must find it in one piece, and each packing thread has one.
const unsigned kPpmdMaxMegabytes = 64;
// Files above this go in Deflate pieces unless a method is forced: the other methods hold a
// file whole, and memory must stay bounded.
const uint64_t kWholeLimit = 32 << 20;

bool has(const std::vector<uint16_t>& allowed, uint16_t method) {
    return std::find(allowed.begin(), allowed.end(), method) != allowed.end();
}

bool looks_like_jpeg(const uint8_t* data, size_t size) {
    return size > 4 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

// Text: printable ASCII, line ends, tabs and UTF-8, in the first bytes.
bool looks_like_text(const uint8_t* data, size_t size) {
    size_t n = std::min<size_t>(size, 64 << 10), plain = 0;
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = data[i];
        if (c == 0) return false;
        plain += (c >= 32 && c < 127) || c == '\n' || c == '\r' || c == '\t' || c >= 0x80;
    }
    return plain * 20 >= n * 19;
}

unsigned lzma_preset(int level) {
    return unsigned(std::min(std::max(level, 1), 9));
}

// Replaces best when `data` is smaller.
void keep_smaller(Choice& best, uint16_t method, Bytes&& data) {
    if (data.size() < best.data.size()) {
        best.method = method;
        best.data = std::move(data);
    }
}

}  // namespace

struct LzmaCoder {
    lzma_stream stream = LZMA_STREAM_INIT;
    ~LzmaCoder() { lzma_end(&stream); }
};

Coders::Coders(int level_) : level(level_), deflater(new Deflater(level_)), lzma(new LzmaCoder) {}

Coders::~Coders() { ppmd_encoder_release(); }

int method_by_name(const std::string& name) {
    static const struct {
        const char* name;
        int method;
    } kNames[] = {{"auto", kMethodAuto}, {"stored", kStored}, {"deflate", kDeflate}, {"lzma", kLzma},
                  {"ppmd", kPpmd},       {"wavpack", kWavPack}, {"jpeg", kJpeg}};
    for (const auto& n : kNames)
        if (name == n.name) return n.method;
    return -2;
}

const char* method_names() { return "auto, stored, deflate, lzma, ppmd, wavpack, jpeg"; }

uint16_t version_needed(uint16_t method) {
    switch (method) {
    case kStored: return 10;
    case kDeflate: return 20;
    default: return 63;  // LZMA, PPMd, WavPack, JPEG
    }
}

Bytes lzma_encode(Coders& coders, const uint8_t* data, size_t size) {
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, lzma_preset(coders.level))) throw PackError("liblzma failed");
    // No dictionary larger than the file: the stub allocates what the header names.
    uint32_t dict = LZMA_DICT_SIZE_MIN;
    while (dict < size && dict < options.dict_size) dict <<= 1;
    options.dict_size = std::min(dict, options.dict_size);
    options.ext_flags = 0;  // no end marker: the entry's size ends the stream
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    Bytes out(9);
    out[0] = kLzmaVersion[0];
    out[1] = kLzmaVersion[1];
    out[2] = 5;
    out[3] = 0;
    if (lzma_properties_encode(filters, out.data() + 4) != LZMA_OK) throw PackError("liblzma failed");
    filters[0].id = LZMA_FILTER_LZMA1EXT;
    lzma_stream& z = coders.lzma->stream;
    lzma_ret r = lzma_raw_encoder(&z, filters);
    if (r != LZMA_OK) throw PackError(r == LZMA_MEM_ERROR ? "out of memory" : "liblzma failed");
    out.resize(9 + size + size / 16 + 4096);
    z.next_in = data;
    z.avail_in = size;
    z.next_out = out.data() + 9;
    z.avail_out = out.size() - 9;
    for (;;) {
        r = lzma_code(&z, LZMA_FINISH);
        if (r == LZMA_STREAM_END) break;
        if (r != LZMA_OK && r != LZMA_BUF_ERROR) throw PackError(r == LZMA_MEM_ERROR ? "out of memory" : "liblzma failed");
        size_t used = out.size() - z.avail_out;
        out.resize(out.size() * 2);
        z.next_out = out.data() + used;
        z.avail_out = out.size() - used;
    }
    out.resize(out.size() - z.avail_out);
    return out;
}

Bytes ppmd_encode(int level, const uint8_t* data, size_t size) {
    // 7-Zip's settings for its levels 1 to 9: orders 4 to 12, model sizes up to 256 MiB but
    // no larger than sixteen times the file; cut-off restoration from level 7 on.
    int l = std::min(std::max(level, 1), 9);
    unsigned order = unsigned(3 + l) + (level > 9 ? unsigned(level - 9) : 0);
    unsigned megabytes = 1;
    uint64_t enough = uint64_t(size) * 16;
    unsigned cap = std::min(1u << (l - 1), kPpmdMaxMegabytes);
    while (megabytes < cap && (uint64_t(megabytes) << 20) < enough) megabytes <<= 1;
    Bytes out;
    if (!ppmd_encode(data, size, order, megabytes, l >= 7 ? 1 : 0, out)) throw PackError("out of memory");
    return out;
}

bool packed_whole(uint64_t size, int forced, const std::vector<uint16_t>& allowed) {
    if (forced == kStored || forced == kDeflate) return false;
    if (forced != kMethodAuto) return true;
    return size <= kWholeLimit && (has(allowed, kLzma) || has(allowed, kPpmd) || has(allowed, kWavPack));
}

Choice choose_method(Coders& coders, const uint8_t* data, size_t size, int forced, const std::vector<uint16_t>& allowed) {
    Choice best;
    best.data.assign(data, data + size);
    if (coders.level == kStoreLevel || forced == kStored) return best;
    bool all = forced == kMethodAuto || forced == kJpeg || forced == kWavPack;
    bool jpeg = looks_like_jpeg(data, size);
    best.jpeg = jpeg;
    if (jpeg && has(allowed, kJpeg) && (all || forced == kJpeg)) {
        std::vector<uint8_t> packed;
        std::string why;
        // The encoder decodes its result and refuses whatever it cannot give back exactly.
        if (jpeg96_encode(data, size, kBandExponent, packed, why)) {
            keep_smaller(best, kJpeg, Bytes(packed.begin(), packed.end()));
            if (forced == kJpeg) return best;
        } else {
            best.note = why;
        }
    }
    if (has(allowed, kWavPack) && (all || forced == kWavPack)) {
        Bytes packed;
        std::string why;
        if (wavpack_encode(data, size, packed, why)) {
            keep_smaller(best, kWavPack, std::move(packed));
            if (best.method == kWavPack) return best;
        } else if (forced == kWavPack && !why.empty()) {
            best.note = why;
        }
    }
    if (forced == kDeflate || (all && has(allowed, kDeflate)))
        keep_smaller(best, kDeflate, deflate_piece(*coders.deflater, data, size, true));
    if (forced == kLzma) {
        keep_smaller(best, kLzma, lzma_encode(coders, data, size));
        return best;
    }
    if (forced == kPpmd) {
        keep_smaller(best, kPpmd, ppmd_encode(coders.level, data, size));
        return best;
    }
    bool lzma = has(allowed, kLzma), ppmd = has(allowed, kPpmd);
    if (!all || (!lzma && !ppmd) || best.method == kJpeg) return best;
    // What Deflate cannot shrink by a twentieth is already compressed: the others fare no better.
    if (best.data.size() * 20 >= size * 19) return best;
    if (coders.level < kMaxLevel && size > kTrialSize && lzma && ppmd) {
        Bytes a = lzma_encode(coders, data, kTrialSize), b = ppmd_encode(coders.level, data, kTrialSize);
        bool text = looks_like_text(data, size);
        // PPMd's lead on a sample shrinks over a long file; text keeps it.
        bool use_ppmd = text ? b.size() <= a.size() + a.size() / 50 : b.size() + b.size() / 20 < a.size();
        (use_ppmd ? lzma : ppmd) = false;
    }
    if (lzma) keep_smaller(best, kLzma, lzma_encode(coders, data, size));
    if (ppmd) keep_smaller(best, kPpmd, ppmd_encode(coders.level, data, size));
    return best;
}
