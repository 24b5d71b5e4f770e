// The modules a build carries: the decoders beyond stored, Deflate and Deflate64,
// and the decryption hooks. Compiled once per stub with its BX_WITH_ switches.
#include "sfxheadw/decio.h"
#include "sfxheadw/extract.h"

const BxDecoder g_decoders[] = {
    {0xFFFF, nullptr, 0},  // keeps the table non-empty
};
const int g_decoder_count = int(sizeof g_decoders / sizeof g_decoders[0]) - 1;

void install_build_modules() {
}
