// Deflate and Deflate64 decoding into the window buffer and on to the output
// staging buffer. Module-level state: one stream at a time.
#pragma once
#include <cstdint>

// Decodes one complete stream of the current input (decio.h). deflate64 is
// nonzero for method 9. 0: final block done and all output staged; 1: bad
// data or the input ran out; 2: block type 3 or an over-subscribed code.
int inflate_entry(int deflate64);

// Hands window bytes 0 to count - 1 to the output (output_put).
void flush_window(uint32_t count);
