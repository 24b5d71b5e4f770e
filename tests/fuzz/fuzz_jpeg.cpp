// libFuzzer target for the method-96 decoder: arbitrary bytes as an entry's data,
// read one byte at a time the way the engine hands them over. The output is only
// counted, and refused past kOutputCap: a stream may legitimately expand that far
// (header blocks are LZMA), so the cap keeps runs fast rather than marking a fault.
//
// Seeds: tests/fuzz/jpeg_seeds.sh DIR makes a few streams with bxjpeg96. Run with
//   fuzz_jpeg -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=4096 CORPUS DIR
// The band buffer is sized from the frame header, up to just below 4 GiB, before any
// coefficient arrives; -malloc_limit_mb=256 shows those requests.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "jpeg/junzip.h"

namespace {

constexpr int64_t kOutputCap = int64_t(64) << 20;

class CountingSink : public BxBIO {
public:
    CountingSink() { writing = true; }
    int read(uint8_t*, int) override { return -1; }
    int write(const uint8_t*, int length) override {
        if (length < 0) std::abort();
        if (total + length > kOutputCap) {
            ++refused;
            return -1;
        }
        total += length;
        return length;
    }
    int rewind() override { return 0; }
    int64_t total = 0;
    int refused = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    BxMemorySource src{data, size, 0};
    JpegEntryReader reader;
    reader_init(reader, memory_next, &src);
    CountingSink sink;
    const int rc = jpeg_decode_stream(reader, sink);
    // The reader's models belong to one scan and must be gone on every way out.
    for (ComponentModel* m : reader.models)
        if (m) std::abort();
    if (rc < 0) std::abort();
    return 0;
}
