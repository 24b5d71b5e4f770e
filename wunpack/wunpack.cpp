// Method 97: libwavpack reads the entry through reader callbacks over the engine's input;
// the WAV wrapper and the samples are written back byte for byte.
#include "wunpack/wunpack.h"
#include <wavpack/wavpack.h>
#include <cstdint>
#include <exception>
#include <new>
#include "sfxheadw/bxstate.h"
#include "sfxheadw/decio.h"

namespace {

constexpr int32_t kSamplesPerRound = 131072;
// libwavpack refuses streams with more channels than this.
constexpr int kMaxChannels = 4096;

struct BxWavpackReader {
    uint8_t* out = nullptr;
    int32_t out_count = 0;
    bool pushed = false;
    uint8_t pushed_byte = 0;
    int32_t delivered = 0;
    uint32_t length = 0;
    // A failed read or a user's abort leaves the engine by an exception, which must
    // not cross libwavpack's C frames: it waits here until the library has returned.
    std::exception_ptr failure;
};

int32_t read_bytes(void* id, void* data, int32_t bcount) {
    auto* r = static_cast<BxWavpackReader*>(id);
    auto* dest = static_cast<uint8_t*>(data);
    int32_t n = 0;
    if (r->failure) return 0;
    if (bcount > 0 && r->pushed) {
        dest[n++] = r->pushed_byte;
        r->pushed = false;
    }
    try {
        if (n < bcount) n += int32_t(input_take(dest + n, uint32_t(bcount - n)));
    } catch (...) {
        r->failure = std::current_exception();
    }
    r->delivered += n;
    return n;
}

uint32_t get_pos(void* id) { return uint32_t(static_cast<BxWavpackReader*>(id)->delivered); }
// The entry's data is read once, front to back.
int set_pos_abs(void*, uint32_t) { return -1; }
int set_pos_rel(void*, int32_t, int) { return -1; }

int push_back_byte(void* id, int c) {
    auto* r = static_cast<BxWavpackReader*>(id);
    if (r->pushed) return -1;
    r->pushed_byte = uint8_t(c);
    r->pushed = true;
    return c;
}

uint32_t get_length(void* id) { return static_cast<BxWavpackReader*>(id)->length; }
int can_seek(void*) { return 0; }

class BxWavpackOutput {
public:
    explicit BxWavpackOutput(BxWavpackReader& r) : r_(r) {}
    void byte(uint8_t b) {
        if (r_.out_count == int32_t(kWindowSize)) flush();
        r_.out[r_.out_count++] = b;
    }
    void bytes(const uint8_t* p, uint32_t n) {
        while (n--) byte(*p++);
    }
    bool flush() {
        int32_t n = r_.out_count;
        r_.out_count = 0;
        return n == 0 || write_output_block(r_.out, uint32_t(n)) == 0;
    }

private:
    BxWavpackReader& r_;
};

// Closes the library context and releases the samples on every way out.
struct BxWavpackSession {
    WavpackContext* context = nullptr;
    int32_t* samples = nullptr;
    ~BxWavpackSession() {
        delete[] samples;
        if (context) WavpackCloseFile(context);
    }
};

void rethrow_failure(const BxWavpackReader& r) {
    if (r.failure) std::rethrow_exception(r.failure);
}

// Leading or trailing wrapper: the RIFF header, or the chunks after the audio.
bool copy_wrapper(WavpackContext* context, BxWavpackOutput& out) {
    uint32_t n = WavpackGetWrapperBytes(context);
    if (n == 0) return false;
    out.bytes(WavpackGetWrapperData(context), n);
    WavpackFreeWrapper(context);
    return true;
}

int unpack(BxWavpackReader& r, BxWavpackSession& session) {
    static WavpackStreamReader reader = {read_bytes, get_pos, set_pos_abs, set_pos_rel,
                                         push_back_byte, get_length, can_seek, nullptr};
    char error[80];
    session.context = WavpackOpenFileInputEx(&reader, &r, nullptr, error, OPEN_WRAPPER, 0);
    rethrow_failure(r);
    if (!session.context) return 2;
    BxWavpackOutput out(r);
    if (!copy_wrapper(session.context, out)) return 2;

    int channels = WavpackGetNumChannels(session.context);
    int bytes_per_sample = WavpackGetBytesPerSample(session.context);
    if (channels < 1 || channels > kMaxChannels) return 2;
    session.samples = new (std::nothrow) int32_t[size_t(channels) * kSamplesPerRound];
    if (!session.samples) return 4;
    for (;;) {
        uint32_t count = WavpackUnpackSamples(session.context, session.samples, kSamplesPerRound);
        rethrow_failure(r);
        if (count == 0) break;
        if (bytes_per_sample < 1 || bytes_per_sample > 4) return 50;
        const int32_t* value = session.samples;
        const int32_t* end = value + size_t(count) * size_t(channels);
        if (bytes_per_sample == 1) {
            for (; value < end; ++value) out.byte(uint8_t(*value + 128));
        } else {
            for (; value < end; ++value) {
                uint32_t v = uint32_t(*value);
                for (int i = 0; i < bytes_per_sample; ++i, v >>= 8) out.byte(uint8_t(v));
            }
        }
    }
    delete[] session.samples;
    session.samples = nullptr;
    copy_wrapper(session.context, out);
    WavpackCloseFile(session.context);
    session.context = nullptr;
    return out.flush() ? 0 : 50;
}

}  // namespace

int wavpack_unpack_entry() {
    BxWavpackReader r;
    r.out = g_state.window;
    // What the decoder will see: after any encryption header, salt or authentication code.
    int64_t net = input_remaining();
    r.length = net < 0 ? 0 : net > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(net);
    BxWavpackSession session;
    return unpack(r, session);
}
