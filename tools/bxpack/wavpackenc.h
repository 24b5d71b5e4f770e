// Method 97: PCM WAV files through libwavpack's encoder, lossless, with the RIFF header and
// trailing chunks kept as the wrapper the stub writes back around the samples.
#pragma once
#include <string>
#include "tools/bxpack/pack.h"

// False for what is not a PCM WAV WavPack can carry exactly (why says what, empty when the
// file is no WAV at all); the file then takes another method.
bool wavpack_encode(const uint8_t* data, size_t size, Bytes& out, std::string& why);
