// Error reporting and the two recovery points: the bottom layer, which every module may
// call. It reaches the user only through the hooks the front end installs at start-up.
#pragma once
#include <cstdint>
#include "common/CBxString.h"

// Thrown by abort_run; caught only at the start-up and extraction recovery points.
struct BxAbort {
    int code;  // 1: Cancel at the overwrite prompt, 2: every other error or abort
};

[[noreturn]] void abort_run(int code);
[[noreturn]] void fail_with_message(const CBxString& text);
[[noreturn]] void fail_header_corrupt();
// Ends the process with exit code 1 after the fatal report; never returns. The report
// shows the module name and one of the codes below as its "line".
[[noreturn]] void internal_error(const char* module, int line);

// Report codes of internal_error, one per check, so that a report from the field points at
// that check after any edit. Some are published and must keep their numbers; a retired code
// is never reused. The comment names the module the call passes.
enum BxFatal : int {
    FATAL_CODEPAGE_SELECTOR = 107,    // BxGutz: a code-page selector outside the list
    FATAL_WIDEN_SIZE = 1170,          // BxGutz: the system cannot size a conversion to UTF-16
    FATAL_WIDEN = 1188,               // BxGutz: a conversion to UTF-16 failed
    FATAL_NARROW_TOO_LONG = 4592,     // BxGutz: text too long for the rotating narrow buffers
    FATAL_NARROW_FAILED = 4596,       // BxGutz: a conversion to a code page failed
    FATAL_NARROW_OVERFLOW = 4598,     // BxGutz: a converted text does not fit the narrow buffer
    FATAL_NARROW_SIZE = 4630,         // BxGutz: the system cannot size a conversion to a code page
    FATAL_NARROW_OWNED = 4636,        // BxGutz: a sized conversion to a code page failed
    FATAL_STRING_MISSING = 3241,      // BxGutz: a string id the build does not carry
    FATAL_NULL_STRING = 2030,         // CBxString: a null string where a text is required
    FATAL_BUFFER_MODE = 169,          // CBxBuffer: an unknown growth mode
    FATAL_STREAM_MODE = 109,          // bxutil: an unknown stream mode
    FATAL_OPEN_FLAGS = 358,           // bxutil: open flags other than 0 or with 0x8000
    FATAL_OPEN_MODE = 367,            // bxutil: an unknown open mode
    FATAL_EXTRA_RECORD = 112,         // Bxextra: a record that does not fit its buffer
    FATAL_EXTRA_ID = 117,             // Bxextra: a record given to a class of another header id
    FATAL_ZIP64_INDEX = 295,          // Bxextra: a Zip64 value index above 2
    FATAL_EXTRA_KEY_BITS = 556,       // Bxextra: AES key bits other than 128, 192 or 256
    FATAL_AES_STRENGTH = 63,          // aesdcryp: AES key bits other than 128, 192 or 256
    FATAL_AES_KEY_SETUP = 91,         // aesdcryp: the cipher refuses a derived key
    FATAL_AES_DECRYPT = 109,          // aesdcryp: decryption without a buffer or a context
    FATAL_AES_FINISH = 136,           // aesdcryp: authentication without a context
    FATAL_CRYPT_BX_ENTRY = 135,       // crypt: an entry of the other encryption reached Zip decryption
    FATAL_CRYPT_NO_AES = 137,         // crypt: an AES entry in a build without AES
    FATAL_WRITE_OUTPUT_BLOCK = 993,   // sfxheadw: write_output_block without data
    FATAL_VERSION_INFO = 412,         // sfxheadw: the system version cannot be read
    FATAL_TEST_SWITCH = 9999,         // sfxheadw: the test switch that forces a report
    FATAL_ANSI_CONFIG = 1288,         // sfxhead: a configuration text too long for the ANSI build
    FATAL_ANSI_TEXT = 1000,           // sfxhead: plus the slot: a dialog text too long for it
};

// Message box styles and answers, in the Win32 values.
enum : uint32_t {
    BXMB_OK = 0x0, BXMB_OKCANCEL = 0x1, BXMB_ABORTRETRYIGNORE = 0x2, BXMB_YESNOCANCEL = 0x3,
    BXMB_YESNO = 0x4, BXMB_ICONERROR = 0x10, BXMB_ICONQUESTION = 0x20, BXMB_ICONEXCLAMATION = 0x30,
    BXMB_DEFBUTTON2 = 0x100, BXMB_TASKMODAL = 0x2000, BXMB_NO_OWNER = 0x80000000u,
    // Shown in an automatic or hidden run too (not a silent one): what the shipper or the caller asked to see.
    BXMB_WANTED = 0x40000000u,
};
enum : int { BXID_OK = 1, BXID_CANCEL = 2, BXID_ABORT = 3, BXID_RETRY = 4, BXID_IGNORE = 5, BXID_YES = 6, BXID_NO = 7 };

struct BxErrorHooks {
    // The front end's message box (bx_message): text, style, caption (null: IDS_CAPTION).
    int (*message)(const CBxString& text, uint32_t style, const CBxString* caption);
    // The fatal report; does not return.
    void (*fatal_report)(const char* module, int line);
};
// Empty until the front end fills it in: before that an error shows nothing and an
// internal error ends the process at once.
extern BxErrorHooks g_error_hooks;
