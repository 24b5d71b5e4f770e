// Settings of the native tools' message interface.
#pragma once

// Every Yes/No(/Cancel) question is answered No without being asked.
void console_ui_answer_no();
// Whether questions can be asked: stdin and stderr are a terminal.
bool console_ui_interactive();
// Existing files left alone without a question (-n, or no terminal to ask on).
int console_ui_kept_files();
