/*
 * Ends a run by throwing BxAbort with its code; failures with a message show an error box first
 * and end with code 2.
 */
#include "sfxheadw/bxerror.h"
#include "sfxheadw/bxui.h"

void abort_run(int code) {
    // run_extraction catches this, deletes the entry's partial output and returns the code.
    throw BxAbort{code};
}

void fail_with_message(const CBxString& text) {
    bx_message(text, BXMB_OK | BXMB_ICONERROR);
    abort_run(2);
}

void fail_header_corrupt() {
    fail_with_message(CBxString::load(2002));
}

void internal_error(const char* module, int line) {
    bx_fatal_report(module, line);
}
