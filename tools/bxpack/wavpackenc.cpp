// Method 97 for the packer: the WAV's samples through libwavpack's lossless encoder, the bytes
// before them (RIFF header, fmt and other chunks) and after them as the stream's wrapper.
#include "tools/bxpack/wavpackenc.h"
#include <wavpack/wavpack.h>
#include <cstring>

namespace {

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

int append_block(void* id, void* data, int32_t count) {
    Bytes& out = *static_cast<Bytes*>(id);
    const uint8_t* b = static_cast<const uint8_t*>(data);
    out.insert(out.end(), b, b + count);
    return 1;
}

struct Context {
    WavpackContext* wpc = nullptr;
    ~Context() {
        if (wpc) WavpackCloseFile(wpc);
    }
};

// KSDATAFORMAT_SUBTYPE_PCM after its first two bytes.
const uint8_t kPcmGuid[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

}  // namespace

bool wavpack_encode(const uint8_t* data, size_t size, Bytes& out, std::string& why) {
    why.clear();
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0) return false;
    const uint8_t* fmt = nullptr;
    uint32_t fmt_size = 0;
    size_t at = 12;
    for (;;) {
        if (size - at < 8) {
            why = "WAV without a data chunk";
            return false;
        }
        uint32_t chunk = le32(data + at + 4);
        if (std::memcmp(data + at, "data", 4) == 0) {
            if (chunk > size - at - 8) throw PackError("a WAV whose data chunk claims more bytes than the file holds");
            break;
        }
        if (chunk > size - at - 8) {
            why = "WAV chunk past the end of the file";
            return false;
        }
        if (std::memcmp(data + at, "fmt ", 4) == 0) fmt = data + at + 8, fmt_size = chunk;
        at += 8 + size_t(chunk) + (chunk & 1);
    }
    if (!fmt || fmt_size < 16) {
        why = "WAV without a format before its data";
        return false;
    }
    uint16_t format = le16(fmt), channels = le16(fmt + 2), align = le16(fmt + 12), bits = le16(fmt + 14);
    uint32_t rate = le32(fmt + 4), mask = 0;
    if (format == 0xFFFE && fmt_size >= 40 && le16(fmt + 18) == bits && le16(fmt + 24) == 1 &&
        std::memcmp(fmt + 26, kPcmGuid, 14) == 0) {
        mask = le32(fmt + 20);
        format = 1;
    }
    unsigned bytes = bits / 8u;
    if (format != 1 || bits % 8 || bytes < 1 || bytes > 4 || channels < 1 || channels > 32 ||
        align != channels * bytes || rate == 0) {
        why = "not a PCM WAV of whole bytes per sample";
        return false;
    }
    size_t start = at + 8, length = le32(data + at + 4);
    uint64_t samples = length / align;
    size_t end = start + size_t(samples) * align;
    Context c;
    out.clear();
    c.wpc = WavpackOpenFileOutput(append_block, &out, nullptr);
    if (!c.wpc) throw PackError("out of memory");
    WavpackConfig config;
    std::memset(&config, 0, sizeof config);
    config.bytes_per_sample = int(bytes);
    config.bits_per_sample = bits;
    config.num_channels = channels;
    config.channel_mask = int32_t(mask ? mask : channels == 1 ? 4 : channels == 2 ? 3 : 0);
    config.sample_rate = int32_t(rate);
    config.flags = CONFIG_HIGH_FLAG;
    if (!WavpackSetConfiguration64(c.wpc, &config, int64_t(samples), nullptr) ||
        !WavpackAddWrapper(c.wpc, const_cast<uint8_t*>(data), uint32_t(start)) || !WavpackPackInit(c.wpc)) {
        why = "WavPack refused the format";
        return false;
    }
    std::vector<int32_t> buffer;
    const size_t kStep = 65536;
    for (uint64_t done = 0; done < samples;) {
        size_t n = size_t(std::min<uint64_t>(kStep, samples - done));
        buffer.resize(n * channels);
        const uint8_t* p = data + start + size_t(done) * align;
        for (size_t i = 0; i < n * channels; ++i, p += bytes) {
            switch (bytes) {
            case 1: buffer[i] = int32_t(p[0]) - 128; break;
            case 2: buffer[i] = int16_t(le16(p)); break;
            case 3: buffer[i] = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8; break;
            default: buffer[i] = int32_t(le32(p)); break;
            }
        }
        if (!WavpackPackSamples(c.wpc, buffer.data(), uint32_t(n))) throw PackError("WavPack failed");
        done += n;
    }
    if (!WavpackFlushSamples(c.wpc)) throw PackError("WavPack failed");
    // What follows the samples: an odd byte left over, the pad byte, the chunks after the data.
    if (end < size) {
        if (!WavpackAddWrapper(c.wpc, const_cast<uint8_t*>(data + end), uint32_t(size - end)) || !WavpackFlushSamples(c.wpc))
            throw PackError("WavPack failed");
    }
    return true;
}
