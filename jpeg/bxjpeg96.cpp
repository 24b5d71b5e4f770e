// Test tool: bxjpeg96 enc IN.jpg OUT [band-exponent] | bxjpeg96 dec IN OUT.jpg
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "jpeg/jzipenc.h"

static bool load(const char* path, std::vector<uint8_t>& data) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    std::fclose(f);
    return true;
}

static bool save(const char* path, const std::vector<uint8_t>& data) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

int main(int argc, char** argv) {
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
        int e = argc > 4 ? std::atoi(argv[4]) : 0;
        std::string why;
        if (!jpeg96_encode(in.data(), in.size(), e, out, why)) {
            std::fprintf(stderr, "%s: %s\n", argv[2], why.c_str());
            return 1;
        }
    } else {
        int rc = jpeg96_decode(in.data(), in.size(), out);
        if (rc) {
            std::fprintf(stderr, "decoding failed: %d\n", rc);
            return 1;
        }
    }
    return save(argv[3], out) ? 0 : 2;
}
