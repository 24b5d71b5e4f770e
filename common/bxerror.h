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
// Ends the process with exit code 1 after the fatal report; never returns.
[[noreturn]] void internal_error(const char* module, int line);

// Message box styles and answers, in the Win32 values.
enum : uint32_t {
    BXMB_OK = 0x0, BXMB_OKCANCEL = 0x1, BXMB_ABORTRETRYIGNORE = 0x2, BXMB_YESNOCANCEL = 0x3,
    BXMB_YESNO = 0x4, BXMB_ICONERROR = 0x10, BXMB_ICONQUESTION = 0x20, BXMB_ICONEXCLAMATION = 0x30,
    BXMB_DEFBUTTON2 = 0x100, BXMB_TASKMODAL = 0x2000, BXMB_NO_OWNER = 0x80000000u,
};
enum : int { BXID_OK = 1, BXID_CANCEL = 2, BXID_ABORT = 3, BXID_RETRY = 4, BXID_IGNORE = 5, BXID_YES = 6, BXID_NO = 7 };

struct BxErrorHooks {
    // The front end's message box (bx_message): text, style, caption (null: string 2000).
    int (*message)(const CBxString& text, uint32_t style, const CBxString* caption);
    // The fatal report; does not return.
    void (*fatal_report)(const char* module, int line);
};
// Empty until the front end fills it in: before that an error shows nothing and an
// internal error ends the process at once.
extern BxErrorHooks g_error_hooks;
