// The installation command as Windows will read it: the program, its arguments, and how
// text the stub adds is quoted so that it arrives as one argument.
#pragma once
#include "common/CBxString.h"

// The program is the command's first word, or its quoted part; the rest, trimmed, are
// arguments that come before the configured parameters.
void command_split(const CBxString& command, CBxString* program, CBxString* arguments);
// Appends a blank and the argument, quoted so that CommandLineToArgvW and the C runtime
// give it back unchanged whatever it holds.
void command_append_argument(CBxString* line, const CBxString& argument);
// A .bat or .cmd file: Windows starts it through cmd, which reads & | < > ^ and % itself.
bool command_runs_through_cmd(const CBxString& program);
// Text that cmd changes even inside double quotes: % expands variables, and so does !
// where delayed expansion is on. Nothing the stub adds to a batch file's command line
// may hold them.
bool command_unsafe_for_cmd(const CBxString& text);
