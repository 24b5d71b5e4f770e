// The one way user-visible text reaches the user: message boxes in the stubs,
// the console in the native tools. Styles and answers (BXMB_, BXID_) are in common/bxerror.h.
#pragma once
#include <cstdint>
#include "common/bxerror.h"
#include "common/CBxString.h"

// Shows text with the given caption (null: IDS_CAPTION) and returns the answer.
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

// Points the error entry points at this front end's message box and fatal report; every
// front end calls it once at start-up.
inline void bx_ui_connect_errors() {
    g_error_hooks.message = bx_message;
    g_error_hooks.fatal_report = bx_fatal_report;
}
