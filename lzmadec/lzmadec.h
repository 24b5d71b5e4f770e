// Zip method 14 (LZMA): the Zip framing, read through the engine's input routines.
#pragma once
#include <cstdint>

// Decodes the current entry's data. size: the uncompressed size, or -1 when the
// stream ends with its end-of-stream marker. Result 0, 2, 4 or 54.
int lzma_decode_entry(int64_t size);
// The extraction table's entry point: the size from the entry's header and flags.
int lzma_decode_current();
