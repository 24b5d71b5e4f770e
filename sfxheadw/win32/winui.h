// Win32-only user-interface globals shared by the stub's modules.
#pragma once
#include <windows.h>
#include "common/CBxString.h"

// Our strings hold UTF-16 units: what the W functions take, as they stand.
inline const wchar_t* wide(const CBxString& s) {
    return reinterpret_cast<const wchar_t*>(s.text());
}

extern HWND g_main_window;
extern HCURSOR g_wait_cursor;
extern HCURSOR g_arrow_cursor;
extern HICON g_app_icon;
extern HINSTANCE g_instance;

INT_PTR CALLBACK main_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
void register_meter_class(HINSTANCE instance);
// Messages of the meter control; the numbers are the control's published interface.
enum : UINT { MTR_SETRANGE = 0x400, MTR_GETRANGE = 0x401, MTR_SETPOS = 0x402, MTR_GETPOS = 0x403 };
bool ask_password_first();
// The prompt again after a wrong password; false when the user cancelled it.
bool ask_password_again();
// Every message box of the stub: logged, and in an unattended run answered without a box.
int bx_message_box(HWND owner, const CBxString& text, uint32_t style, const CBxString* caption = nullptr);
// The -log= file: opened once at start-up; a line per message.
void bx_log_open();
void bx_log(const CBxString& text);
void free_password();
// "Abort unzip operation?"; a Yes is kept in the state for the extraction's next look.
bool ask_abort_run();
