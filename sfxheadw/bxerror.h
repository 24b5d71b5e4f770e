// Error reporting and the two recovery points.
#pragma once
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
