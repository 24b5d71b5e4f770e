// The modules a build carries: the decoders beyond stored, Deflate and Deflate64,
// and the decryption hooks. Compiled once per stub with its BX_WITH_ switches.
#include "sfxheadw/decio.h"
#include "sfxheadw/extract.h"
#include "resources/bxstub.h"
#include "resources/bxstring_ids.h"
#ifdef BX_WITH_CRYPT
#include "crypt/crypt.h"
#endif
#ifdef BX_WITH_AES
#include "aesdcryp/aesdcryp.h"
#endif
#ifdef BX_WITH_LZMA
#include "lzmadec/lzmadec.h"
#endif
#ifdef BX_WITH_WAVPACK
#include "wunpack/wunpack.h"
#endif
#ifdef BX_WITH_PPMD
#include "ppmddec/ppmddec.h"
#endif
#ifdef BX_WITH_JPEG
#include "jpeg/junzip.h"
#endif

const BxDecoder g_decoders[] = {
#ifdef BX_WITH_LZMA
    {BX_METHOD_LZMA, lzma_decode_current, IDS_DO_LZMA},
#endif
#ifdef BX_WITH_WAVPACK
    {BX_METHOD_WAVPACK, wavpack_unpack_entry, IDS_DO_WAVPACK},
#endif
#ifdef BX_WITH_JPEG
    {BX_METHOD_JPEG, jpeg_decode_method96, IDS_DO_JPEG},
#endif
#ifdef BX_WITH_PPMD
    {BX_METHOD_PPMD, ppmd_decode_current, 0},
#endif
    {0xFFFF, nullptr, 0},  // keeps the table non-empty
};
const int g_decoder_count = int(sizeof g_decoders / sizeof g_decoders[0]) - 1;

void install_build_modules() {
#ifdef BX_WITH_CRYPT
    g_password_check = prepare_decryption;
    g_decrypt_hook = decrypt_input_block;
    g_authenticate = finish_decryption;
#endif
#ifdef BX_WITH_AES
    crypt_use_aes(aes_setup, aes_decrypt_block, aes_authenticate);
    g_have_aes = true;
#endif
}

void release_decoder_memory() {
#ifdef BX_WITH_PPMD
    ppmd_release_model();
#endif
}
