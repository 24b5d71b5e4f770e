// Settings of the native tools' message interface.
#pragma once

// Every Yes/No(/Cancel) question is answered No without being asked.
void console_ui_answer_no();
