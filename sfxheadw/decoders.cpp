// The decoders this build carries beyond stored, Deflate and Deflate64.
#include "sfxheadw/extract.h"

const BxDecoder g_decoders[] = {
    {0xFFFF, nullptr, 0},  // none yet
};
const int g_decoder_count = 0;
