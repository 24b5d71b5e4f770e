// Stand-ins for the engine routines the Deflate decoder uses: input from
// memory in refills of a chosen size, output collected per flush.
#pragma once
#include <cstdint>
#include <vector>

#include "sfxheadw/bxstate.h"

// What fail_with_message and fail_header_corrupt throw here.
struct BxHarnessFailure {
    enum Kind { message, header_corrupt } kind;
};

struct BxInflateRun {
    int status = -1;
    std::vector<uint8_t> out;        // flushed bytes plus the staging remainder
    std::vector<uint32_t> flushes;   // staging fill at each flush_output
};

// Decodes stream with inflate_entry as the extraction loop would and adds the
// staging remainder to the output. refill is the largest fill_input count.
BxInflateRun harness_inflate(const std::vector<uint8_t>& stream, int deflate64,
                             uint32_t refill = kIoBlock);

// Configuration mode into a buffer of kConfigMaxInflated bytes. Returns the
// status; *written gets how far the output pointer moved.
int harness_inflate_config(const std::vector<uint8_t>& stream, std::vector<uint8_t>* written);

// Zero-fills the window, as at start-up.
void harness_clear_window();
// The window itself (kWindowSize bytes).
uint8_t* harness_window();
