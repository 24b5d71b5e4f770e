// The method-96 encoder: the exact inverse of the decoder (native tools only).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Turns a sequential Huffman JPEG into a method-96 stream with band exponent bandExp
// (stream header byte 3). Returns false, with the reason, when the file cannot be
// reproduced byte for byte; every result is verified by decoding it.
bool jpeg96_encode(const uint8_t* jpeg, size_t size, int bandExp, std::vector<uint8_t>& out,
                   std::string& why);

// Decodes a method-96 stream in memory; the decoder's result code.
int jpeg96_decode(const uint8_t* data, size_t size, std::vector<uint8_t>& out);
