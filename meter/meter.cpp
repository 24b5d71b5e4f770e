// The progress meter control: a range and a position, painted as a bar with the
// progress text centred over it, inverted where the bar has passed under it.
#include <windows.h>
#include "sfxheadw/progress.h"
#include "sfxheadw/win32/winui.h"

// select: create the meter font and select it (returns the previous font);
// otherwise select `font` back and delete the meter font it replaces.
static HFONT set_meter_font(HDC dc, HFONT font, bool select) {
    // SelectObject returns the meter font it displaces, so restoring the old font and deleting
    // that result in one call frees the font made below; the caller must pass the font it got back
    // from the select call.
    if (!select) {
        DeleteObject(SelectObject(dc, font));
        return nullptr;
    }
    // An information context on the display gives the screen's vertical DPI without painting
    // anything.
    HDC info = CreateICW(L"DISPLAY", nullptr, nullptr, nullptr);
    LOGFONTW lf = {};
    lstrcpyW(lf.lfFaceName, L"MS Shell Dlg");
    // An 8-point height, negative so it is a character height: at 96 DPI, 96 * -8 / 72 = -10, as
    // integer division truncates toward zero; -11 is used when no information context could be
    // made.
    lf.lfHeight = info ? GetDeviceCaps(info, LOGPIXELSY) * -8 / 72 : -11;
    HFONT created = CreateFontIndirectW(&lf);
    if (info) DeleteDC(info);
    // When the font cannot be made, nullptr comes back, the DC keeps its own font and paint skips
    // the restore.
    return created ? static_cast<HFONT>(SelectObject(dc, created)) : nullptr;
}

static void paint(HWND window) {
    int range = int(SendMessageW(window, MTR_GETRANGE, 0, 0));
    int position = int(SendMessageW(window, MTR_GETPOS, 0, 0));
    // A zero range would divide by zero below, so it is drawn as an empty bar out of one.
    if (range == 0) range = 1, position = 0;
    CBxString text = progress_text(260);
    const wchar_t* t = reinterpret_cast<const wchar_t*>(text.text());

    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    HFONT old = set_meter_font(dc, nullptr, true);
    COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT), highlight_text = GetSysColor(COLOR_HIGHLIGHTTEXT);
    SetTextAlign(dc, TA_CENTER | TA_TOP);
    SetTextColor(dc, highlight_text);
    SetBkColor(dc, highlight);

    RECT client;
    GetClientRect(window, &client);
    int width = client.right, height = client.bottom;
    // The bar's right edge scales the position into the client width: range 100, position 50,
    // width 200 gives 100; a position above the range is clamped to the full width.
    RECT filled = {0, 0, position * width / range, height};
    if (filled.right > width) filled.right = width;
    SIZE size;
    int x = width / 2, y = 0;
    if (GetTextExtentPoint32W(dc, L"X", 1, &size)) {
        // The text sits a quarter of the spare height from the top: height 20 and a text height of
        // 12 give y = 2.
        y = int(unsigned(height - size.cy) >> 2);
        // ETO_OPAQUE fills the bar rectangle with the highlight colour, and ETO_CLIPPED keeps the
        // centred text inside it, so only the part of the string over the bar shows here.
        ExtTextOutW(dc, x, y, ETO_CLIPPED | ETO_OPAQUE, &filled, t, UINT(text.length()), nullptr);
    }
    RECT empty = {filled.right, 0, width, height};
    // Colours are swapped for the rest of the control, and the same x and y are used, so the two
    // clipped halves join into one string that is inverted where the bar lies under it.
    SetTextColor(dc, highlight);
    SetBkColor(dc, highlight_text);
    ExtTextOutW(dc, x, y, ETO_CLIPPED | ETO_OPAQUE, &empty, t, UINT(text.length()), nullptr);
    if (old) set_meter_font(dc, old, false);
    EndPaint(window, &ps);
}

static LRESULT CALLBACK meter_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_CREATE:
        SendMessageW(window, MTR_SETRANGE, 100, 0);
        SendMessageW(window, MTR_SETPOS, 50, 0);
        return 0;
    case MTR_SETRANGE:
    case MTR_SETPOS: {
        // The range is kept in the low word and the position in the high word of the window's
        // extra long; only the low word of wparam is kept, so values above 65535 wrap.
        LONG value = GetWindowLongW(window, 0);
        WORD v = LOWORD(wparam);
        value = message == MTR_SETRANGE ? MAKELONG(v, HIWORD(value)) : MAKELONG(LOWORD(value), v);
        SetWindowLongW(window, 0, value);
        // Painting right away, rather than when the message queue is next empty, lets the meter
        // move even while the caller is busy; both rectangles are filled opaquely, so no erase is
        // needed.
        InvalidateRect(window, nullptr, FALSE);
        UpdateWindow(window);
        return 0;
    }
    case MTR_GETRANGE:
        return LOWORD(GetWindowLongW(window, 0));
    case MTR_GETPOS:
        return HIWORD(GetWindowLongW(window, 0));
    case WM_GETDLGCODE:
        return DLGC_STATIC;
    case WM_PAINT:
        paint(window);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

void register_meter_class(HINSTANCE instance) {
    WNDCLASSW wc = {};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = meter_proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = L"Meter";
    // Four extra bytes hold the packed range and position that GetWindowLongW reads at offset 0.
    wc.cbWndExtra = 4;
    RegisterClassW(&wc);
}
