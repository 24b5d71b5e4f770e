/* Zip method numbers of the optional decoders and the capability list a stub's BXSTUB
   resource carries. Plain preprocessor text: decoders.cpp and the resource compiler both
   read it, so the list follows the same BX_WITH_ switches that pick the decoders. */
#ifndef BX_BXSTUB_H
#define BX_BXSTUB_H

#define BX_METHOD_LZMA    14
#define BX_METHOD_JPEG    96
#define BX_METHOD_WAVPACK 97
#define BX_METHOD_PPMD    98

#define BX_STUB_STR2(x) #x
#define BX_STUB_STR(x) BX_STUB_STR2(x)

#ifdef BX_WITH_LZMA
#define BX_STUB_M_LZMA "," BX_STUB_STR(BX_METHOD_LZMA)
#else
#define BX_STUB_M_LZMA ""
#endif
#ifdef BX_WITH_JPEG
#define BX_STUB_M_JPEG "," BX_STUB_STR(BX_METHOD_JPEG)
#else
#define BX_STUB_M_JPEG ""
#endif
#ifdef BX_WITH_WAVPACK
#define BX_STUB_M_WAVPACK "," BX_STUB_STR(BX_METHOD_WAVPACK)
#else
#define BX_STUB_M_WAVPACK ""
#endif
#ifdef BX_WITH_PPMD
#define BX_STUB_M_PPMD "," BX_STUB_STR(BX_METHOD_PPMD)
#else
#define BX_STUB_M_PPMD ""
#endif
#ifdef BX_WITH_CRYPT
#define BX_STUB_C_ZIP "zip"
#else
#define BX_STUB_C_ZIP ""
#endif
#ifdef BX_WITH_AES
#define BX_STUB_C_AES ",aes"
#else
#define BX_STUB_C_AES ""
#endif

/* Stored, Deflate and Deflate64 are in every build. */
#define BX_STUB_CAPS ";methods=0,8,9" BX_STUB_M_LZMA BX_STUB_M_JPEG BX_STUB_M_WAVPACK BX_STUB_M_PPMD \
                     ";crypt=" BX_STUB_C_ZIP BX_STUB_C_AES

#endif
