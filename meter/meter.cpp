// The progress meter control: a range and a position, painted as a bar.
#include <windows.h>
#include "sfxheadw/winui.h"

static LRESULT CALLBACK meter_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return DefWindowProcW(window, message, wparam, lparam);
}

void register_meter_class(HINSTANCE instance) {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = meter_proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = L"Meter";
    wc.cbWndExtra = 4;
    RegisterClassW(&wc);
}
