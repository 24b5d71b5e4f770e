// Method 14: the Zip LZMA header (version, properties), then liblzma's raw decoder fed
// from the engine's input, decoding into the window, which is passed on whenever it fills.
#include "lzmadec/lzmadec.h"
#include "common/BxWin32.h"
#include "common/lebytes.h"
#include <lzma.h>
#include <cstdlib>
#include <cstring>
#include <new>
#include "sfxheadw/bxstate.h"
#include "sfxheadw/decio.h"

namespace {

// A 32-bit process rarely finds more than this in one piece; liblzma's raw decoder
// takes no memory limit, so the dictionary is measured against it before allocating.
constexpr uint64_t kMemoryLimit = 0x60000000;  // 1.5 GiB
constexpr uint32_t kInputChunk = 16384;

// The stream objects live until the last holder lets go; a read or write that
// abandons the entry unwinds through the holders, which release them.
class BxRefCounted {
public:
    void add_ref() { ++refs_; }
    void release() {
        if (--refs_ == 0) delete this;
    }

protected:
    virtual ~BxRefCounted() = default;

private:
    int refs_ = 1;
};

template <class T>
class BxRef {
public:
    explicit BxRef(T* p) : p_(p) {}
    ~BxRef() {
        if (p_) p_->release();
    }
    BxRef(const BxRef&) = delete;
    BxRef& operator=(const BxRef&) = delete;
    T* operator->() const { return p_; }
    T* get() const { return p_; }

private:
    T* p_;
};

// The dictionary is read back at random distances: it comes from the platform's large
// blocks, which spare most of the page faults and TLB misses of ordinary pages.
void* dictionary_alloc(void*, size_t nmemb, size_t size) {
    if (size != 0 && nmemb > SIZE_MAX / size) return nullptr;
    return bxw_alloc_large(nmemb * size);
}

void dictionary_free(void*, void* p) { bxw_free_large(p); }

const lzma_allocator kDictionaryAllocator = {dictionary_alloc, dictionary_free, nullptr};

class CInStreamDec : public BxRefCounted {
public:
    bool finished = false;
    uint8_t buffer[kInputChunk];

    // Never past the entry's data: once it has ended, every read yields nothing.
    uint32_t read(uint8_t* dest, uint32_t n) {
        if (finished) return 0;
        uint32_t count = input_take(dest, n);
        if (count < n) finished = true;
        return count;
    }
};

class COutStreamDec : public BxRefCounted {
public:
    uint32_t write(const uint8_t* data, uint32_t n) {
        if (n) write_output_block(data, n);
        return n;
    }
};

class CProgressDec : public BxRefCounted {
public:
    void set_ratio_info(uint64_t, uint64_t) {}
};

class CLzmaDecoder : public BxRefCounted {
public:
    lzma_stream stream = LZMA_STREAM_INIT;

    // props: the lc/lp/pb byte and the dictionary size. The output never passes
    // limit bytes, so no dictionary need be larger than that.
    int set_properties(const uint8_t* props, uint64_t limit) {
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
        lzma_ret r = lzma_properties_decode(&filters[0], nullptr, props, 5);
        if (r != LZMA_OK) return r == LZMA_MEM_ERROR ? 4 : 2;
        auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
        if (limit < options->dict_size) options->dict_size = limit < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : uint32_t(limit);
        int status = 0;
        uint64_t usage = lzma_raw_decoder_memusage(filters);
        if (usage == UINT64_MAX) {
            status = 2;
        } else if (usage > kMemoryLimit) {
            status = 4;
        } else {
            stream.allocator = &kDictionaryAllocator;
            r = lzma_raw_decoder(&stream, filters);
            if (r != LZMA_OK) status = (r == LZMA_MEM_ERROR || r == LZMA_MEMLIMIT_ERROR) ? 4 : 2;
        }
        std::free(options);
        return status;
    }

    // Decodes until the end marker or until limit bytes have come out.
    int run(CInStreamDec* in, COutStreamDec* out, CProgressDec* progress, uint64_t limit) {
        uint8_t* window = g_state.window;
        uint64_t produced = 0, consumed = 0;
        uint32_t fill = 0;
        int status = -1;
        while (status < 0) {
            if (stream.avail_in == 0 && !in->finished) {
                stream.next_in = in->buffer;
                stream.avail_in = in->read(in->buffer, kInputChunk);
            }
            uint64_t room = kWindowSize - fill;
            if (room > limit - produced) room = limit - produced;
            if (room == 0) {
                status = 0;  // the size is reached: whatever follows is not this entry's
                break;
            }
            size_t before_in = stream.avail_in;
            stream.next_out = window + fill;
            stream.avail_out = size_t(room);
            lzma_ret r = lzma_code(&stream, in->finished && stream.avail_in == 0 ? LZMA_FINISH : LZMA_RUN);
            uint32_t made = uint32_t(room - stream.avail_out);
            fill += made;
            produced += made;
            consumed += before_in - stream.avail_in;
            if (r == LZMA_STREAM_END) {
                status = 0;
            } else if (r != LZMA_OK) {
                status = (r == LZMA_MEM_ERROR || r == LZMA_MEMLIMIT_ERROR) ? 4 : 2;
            } else if (made == 0 && before_in == stream.avail_in && in->finished) {
                status = 2;  // the data ended inside the stream
            }
            if (fill == kWindowSize || (status >= 0 && fill > 0) || produced == limit) {
                out->write(window, fill);
                progress->set_ratio_info(consumed, produced);
                fill = 0;
            }
        }
        return status;
    }

protected:
    ~CLzmaDecoder() override { lzma_end(&stream); }
};

}  // namespace

int lzma_decode_entry(int64_t size) {
    BxRef<CLzmaDecoder> decoder(new (std::nothrow) CLzmaDecoder);
    BxRef<CInStreamDec> in(new (std::nothrow) CInStreamDec);
    BxRef<COutStreamDec> out(new (std::nothrow) COutStreamDec);
    BxRef<CProgressDec> progress(new (std::nothrow) CProgressDec);
    if (!decoder.get() || !in.get() || !out.get() || !progress.get()) return 4;

    uint8_t header[9];
    if (in->read(header, 4) < 4) return 2;
    if (le16(header + 2) != 5) return 54;
    if (in->read(header + 4, 5) < 5) return 2;

    // With the end marker the stream runs until its marker, but never more than one
    // byte past the recorded size: that byte is enough for the size check to fail.
    uint64_t limit = size >= 0 ? uint64_t(size) : g_entry.uncomp_size + 1;
    int status = decoder->set_properties(header + 4, limit);
    if (status != 0) return status;
    return decoder->run(in.get(), out.get(), progress.get(), limit);
}

int lzma_decode_current() {
    return lzma_decode_entry((g_state.gp_flags & 2) ? -1 : int64_t(g_entry.uncomp_size));
}
