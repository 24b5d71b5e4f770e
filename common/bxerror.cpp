// Error reporting and the two recovery points; what the user sees goes through the hooks
// the front end installs, so that this bottom layer needs nothing above it.
#include "common/bxerror.h"
#include "common/BxWin32.h"
#include "resources/bxstring_ids.h"

BxErrorHooks g_error_hooks = {nullptr, nullptr};

void abort_run(int code) {
    throw BxAbort{code};
}

void fail_with_message(const CBxString& text) {
    if (g_error_hooks.message) g_error_hooks.message(text, BXMB_OK | BXMB_ICONERROR, nullptr);
    abort_run(2);
}

void fail_header_corrupt() {
    fail_with_message(CBxString::load(IDS_HEADER_CORRUPT));
}

void internal_error(const char* module, int line) {
    if (g_error_hooks.fatal_report) g_error_hooks.fatal_report(module, line);
    bxw_exit_process(1);
}
