// The Deflate decoder run through the engine's own input and output routines: input
// from memory in refills of a chosen size, output recorded block by block.
#pragma once
#include <cstdint>
#include <vector>

#include "sfxheadw/bxstate.h"

struct BxInflateRun {
    int status = -1;
    std::vector<uint8_t> out;        // passed-on bytes plus the staging remainder
    std::vector<uint32_t> flushes;   // size of each block passed on while decoding
};

// Decodes stream with inflate_entry as the extraction loop would and adds the
// staging remainder to the output. refill is the largest refill count.
BxInflateRun harness_inflate(const std::vector<uint8_t>& stream, int deflate64,
                             uint32_t refill = kIoBlock);

// As the configuration block is read: into a memory sink of kConfigMaxInflated bytes,
// which fails the header when more arrive. Returns the status; *written gets the output.
int harness_inflate_config(const std::vector<uint8_t>& stream, std::vector<uint8_t>* written);

// Zero-fills the window, as at start-up.
void harness_clear_window();
// The window itself (kWindowSize bytes).
uint8_t* harness_window();
