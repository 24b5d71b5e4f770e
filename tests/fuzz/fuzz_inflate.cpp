// libFuzzer target for the Deflate decoder. First byte: bit 0 Deflate64,
// bits 1-2 the refill size. Plain streams that decode with status 0 must give
// what zlib gives whenever zlib accepts them too.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/bxerror.h"
#include "tests/unit/inflate_harness.h"

namespace {

bool zlib_inflate(const std::vector<uint8_t>& stream, std::vector<uint8_t>* out) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = const_cast<uint8_t*>(stream.data());
    z.avail_in = uInt(stream.size());
    int r = Z_OK;
    uint8_t chunk[65536];
    while (r == Z_OK) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        r = inflate(&z, Z_NO_FLUSH);
        out->insert(out->end(), chunk, chunk + (sizeof chunk - z.avail_out));
        if (out->size() > (64u << 20)) break;
    }
    inflateEnd(&z);
    return r == Z_STREAM_END;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int deflate64 = data[0] & 1;
    static const uint32_t refills[4] = {1, 5, 4096, kIoBlock};
    const uint32_t refill = refills[(data[0] >> 1) & 3];
    const std::vector<uint8_t> stream(data + 1, data + size);
    BxInflateRun run;
    try {
        run = harness_inflate(stream, deflate64, refill);
    } catch (const BxAbort&) {
        std::abort();  // no table can run out of memory here
    }
    if (run.status < 0 || run.status > 2) std::abort();
    for (uint32_t f : run.flushes)
        if (f != kIoBlock) std::abort();
    if (!deflate64 && run.status == 0) {
        std::vector<uint8_t> expected;
        if (zlib_inflate(stream, &expected) && expected != run.out) std::abort();
    }
    return 0;
}
