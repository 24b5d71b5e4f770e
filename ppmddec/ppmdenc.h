// Method 98 for the packer: PPMd var.I rev.1 encoding over the decoder's own model.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// The parameter word (order 2 to 16, model size 1 to 256 MiB, restoration method 0 to 2),
// then the stream with its end mark. False when the model memory is not available. The
// model block belongs to the calling thread and stays for its next call of the same size.
bool ppmd_encode(const uint8_t* data, size_t size, unsigned order, unsigned megabytes, unsigned restore,
                 std::vector<uint8_t>& out);
// Gives the calling thread's model block back.
void ppmd_encoder_release();
