// Zip method 98: PPMd variant I revision 1.
#pragma once

// Decodes the current entry into the window buffer and on to write_output_block.
// Throws its integer code on failure: 50 bad parameter word or failed output,
// 4 model memory not available, 51 compressed data ended early, 2 damaged data.
void ppmd_decode_entry();
// Most entries are small and each starts a fresh model: allocating and faulting in
// its block per entry would cost more than decoding. A good entry leaves the block
// for the next; a failed one releases it. The run releases it when it ends.
void ppmd_release_model();
// The extraction table's entry point: 0, or message IDS_PPMD_ERROR with the thrown code.
int ppmd_decode_current();
