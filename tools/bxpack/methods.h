// The compression methods bxpack writes besides Deflate (LZMA, PPMd, WavPack), and the
// choice among them for each file.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include "tools/bxpack/pack.h"

const uint16_t kStored = 0, kDeflate = 8, kLzma = 14, kJpeg = 96, kWavPack = 97, kPpmd = 98;
// --method auto: the smallest of what the stub decodes.
const int kMethodAuto = -1;

// The method --method NAME means, or -2 for a name bxpack does not know.
int method_by_name(const std::string& name);
// The names --method takes, for messages.
const char* method_names();
// The Zip version needed to extract an entry of the method.
uint16_t version_needed(uint16_t method);

struct Deflater;
struct LzmaCoder;

// One thread's coders, kept from file to file.
struct Coders {
    explicit Coders(int level);
    ~Coders();
    Coders(const Coders&) = delete;
    Coders& operator=(const Coders&) = delete;
    int level;
    std::unique_ptr<Deflater> deflater;
    std::unique_ptr<LzmaCoder> lzma;
};

// Method 14 in the Zip framing: version, properties size and properties, then the raw stream
// without an end marker (the entry's size ends it).
Bytes lzma_encode(Coders& coders, const uint8_t* data, size_t size);
// Method 98: the parameter word, then the PPMd var.I rev.1 stream; order and model size
// follow the level and the file's size.
Bytes ppmd_encode(int level, const uint8_t* data, size_t size);

// What a file is stored with and its data in that method.
struct Choice {
    uint16_t method = 0;
    Bytes data;
    bool jpeg = false;        // looked like a JPEG
    std::string note;         // why a JPEG or WAV kept another method, for -v
};
// The method for one whole file: `forced` (kMethodAuto for the smallest of `allowed`), stored
// when nothing packs it smaller. Deterministic: the same file gives the same choice.
Choice choose_method(Coders& coders, const uint8_t* data, size_t size, int forced,
                     const std::vector<uint16_t>& allowed);
// True when a file of this size and method is packed whole rather than in Deflate pieces.
bool packed_whole(uint64_t size, int forced, const std::vector<uint16_t>& allowed);
