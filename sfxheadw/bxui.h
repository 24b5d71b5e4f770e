// The one way user-visible text reaches the user: message boxes in the stubs,
// the console in the native tools. Styles and answers use the Win32 values.
#pragma once
#include <cstdint>
#include "common/CBxString.h"

enum : uint32_t {
    BXMB_OK = 0x0, BXMB_OKCANCEL = 0x1, BXMB_ABORTRETRYIGNORE = 0x2, BXMB_YESNOCANCEL = 0x3,
    BXMB_YESNO = 0x4, BXMB_ICONERROR = 0x10, BXMB_ICONQUESTION = 0x20, BXMB_ICONEXCLAMATION = 0x30,
    BXMB_DEFBUTTON2 = 0x100, BXMB_TASKMODAL = 0x2000, BXMB_NO_OWNER = 0x80000000u,
};
enum : int { BXID_OK = 1, BXID_CANCEL = 2, BXID_ABORT = 3, BXID_RETRY = 4, BXID_IGNORE = 5, BXID_YES = 6, BXID_NO = 7 };

// Shows text with the given caption (null: string 2000) and returns the answer.
// Owned by the main window once it exists unless BXMB_NO_OWNER is given.
int bx_message(const CBxString& text, uint32_t style, const CBxString* caption = nullptr);

// The fatal report for internal errors: never returns, exit code 1 in the stubs.
[[noreturn]] void bx_fatal_report(const char* module, int line);
// Takes waiting messages; true when the user asked to abort the run.
bool bx_pump_and_check_abort();
// Progress: move the meter (when visible) to a position and repaint the dialog.
void bx_ui_meter(bool move, uint16_t position);
// The status line's text for the entry being written, when the meter is hidden.
void bx_ui_status_text(const CBxString& text);
// Dispatches every waiting message (waits and clean-up keep the dialog alive).
void bx_ui_pump();
// Wait cursor during a run, arrow after it.
void bx_ui_busy(bool busy);
