// Win32-only user-interface globals shared by the stub's modules.
#pragma once
#include <windows.h>

extern HWND g_main_window;
extern HCURSOR g_wait_cursor;
extern HCURSOR g_arrow_cursor;
extern HICON g_app_icon;
extern HINSTANCE g_instance;

INT_PTR CALLBACK main_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
void register_meter_class(HINSTANCE instance);
