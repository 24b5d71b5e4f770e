// Test tool: bxjpeg96 enc IN.jpg OUT [band-exponent] | bxjpeg96 dec IN OUT.jpg
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "jpeg/junzip.h"
#include "jpeg/jzipenc.h"

// Appends the whole file to data. The size from ftell only reserves capacity, so a file whose end
// cannot be found is still read in 64 KiB pieces. A read error ends the loop like end of file, and
// the result is still true.
static bool load(const char* path, std::vector<uint8_t>& data) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        const long n = std::ftell(f);
        if (n > 0) data.reserve(size_t(n));
        std::rewind(f);
    }
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    std::fclose(f);
    return true;
}

// True only when every byte was written and fclose succeeded, because buffered bytes can still
// fail to reach the file at close.
static bool save(const char* path, const std::vector<uint8_t>& data) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

// The decoder's output goes straight to the file: a 12-megapixel JPEG collected in
// memory costs more in copies and page faults than its Huffman coding.
class BxFileIO : public BxBIO {
public:
    // Setting writing makes reset_stream flush before it rewinds. Reads always fail with -1,
    // because this object only takes output.
    explicit BxFileIO(FILE* f) : file(f) { writing = true; }
    int read(uint8_t*, int) override { return -1; }
    // A short fwrite counts as failure (-1), which flush_buffer turns into -6.
    int write(const uint8_t* source, int length) override {
        return std::fwrite(source, 1, size_t(length), file) == size_t(length) ? length : -1;
    }
    int rewind() override { return 0; }
    FILE* file;
};

static int decode_to_file(const std::vector<uint8_t>& in, const char* path) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return -1;
    // Static so that the buffer outlives the stream until the fclose below, as setvbuf requires.
    static char vbuf[1 << 16];
    std::setvbuf(f, vbuf, _IOFBF, sizeof vbuf);
    BxMemorySource src{in.data(), in.size(), 0};
    JpegEntryReader reader;
    reader_init(reader, memory_next, &src);
    BxFileIO out(f);
    int rc = jpeg_decode_stream(reader, out);
    // A failed final flush or close becomes -1, the same code as a file that cannot be opened, so
    // main reports it as a write error.
    if (!rc && out.flush_buffer()) rc = -1;
    if (std::fclose(f) != 0 && !rc) rc = -1;
    // Any failure deletes the partial output file.
    if (rc) std::remove(path);
    return rc;
}

int main(int argc, char** argv) {
    // Exit code 2 means usage or I/O trouble, and 1 means the picture could not be encoded or
    // decoded.
    if (argc < 4 || (std::strcmp(argv[1], "enc") && std::strcmp(argv[1], "dec"))) {
        std::fprintf(stderr, "usage: bxjpeg96 enc IN.jpg OUT [band-exponent] | dec IN OUT.jpg\n");
        return 2;
    }
    std::vector<uint8_t> in, out;
    if (!load(argv[2], in)) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 2;
    }
    if (!std::strcmp(argv[1], "enc")) {
        // atoi gives 0 for text that is not a number.
        int e = argc > 4 ? std::atoi(argv[4]) : 0;
        std::string why;
        if (!jpeg96_encode(in.data(), in.size(), e, out, why)) {
            std::fprintf(stderr, "%s: %s\n", argv[2], why.c_str());
            return 1;
        }
        return save(argv[3], out) ? 0 : 2;
    }
    int rc = decode_to_file(in, argv[3]);
    // A negative rc means the output could not be created or written. Positive codes come from
    // jpeg_decode_stream.
    if (rc < 0) {
        std::fprintf(stderr, "cannot write %s\n", argv[3]);
        return 2;
    }
    if (rc) {
        std::fprintf(stderr, "decoding failed: %d\n", rc);
        return 1;
    }
    return 0;
}
