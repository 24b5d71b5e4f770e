// Message boxes, the message pump of a running extraction and the fatal report.
#include <windows.h>
#include <shlobj.h>
#include "resources/resource.h"
#include "sfxheadw/bxstate.h"
#include "sfxheadw/bxui.h"
#include "sfxheadw/win32/winui.h"
#include "resources/bxstring_ids.h"

// Null until the dialog sets it; the meter and status helpers then do nothing and message boxes
// get no owner.
HWND g_main_window = nullptr;
HCURSOR g_wait_cursor = nullptr;
HCURSOR g_arrow_cursor = nullptr;

// Stays invalid without a log path or when creation fails, and bx_log then writes nothing.
static HANDLE g_log = INVALID_HANDLE_VALUE;

// CREATE_ALWAYS empties an older log of the same name; readers may share it while it is written.
void bx_log_open() {
    if (g_state.log_path.not_empty())
        g_log = CreateFileW(wide(g_state.log_path), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
}

void bx_log(const CBxString& text) {
    if (g_log == INVALID_HANDLE_VALUE) return;
    // The converted copy belongs to this function and is freed with delete[] below.
    char* utf8 = text.to_codepage(BXCP_UTF8);
    if (!utf8) return;
    // One line per message: its own line breaks become blanks.
    int n = 0;
    for (char* p = utf8; *p; ++p) {
        bool blank = *p == '\r' || *p == '\n' || *p == '\t';
        // Breaks at the start, or after a blank already written, are skipped, e.g. "a\r\n\tb"
        // becomes "a b".
        if (blank && (n == 0 || utf8[n - 1] == ' ')) continue;
        utf8[n++] = blank ? ' ' : *p;
    }
    while (n > 0 && utf8[n - 1] == ' ') --n;
    DWORD done;
    WriteFile(g_log, utf8, DWORD(n), &done, nullptr);
    WriteFile(g_log, "\r\n", 2, &done, nullptr);
    delete[] utf8;
}

// The answer nobody gave: the one that changes nothing (No, Cancel, Abort).
static int unattended_answer(uint32_t style) {
    // The low four bits choose the button set.
    switch (style & 0xF) {
    case BXMB_YESNO: return BXID_NO;
    case BXMB_YESNOCANCEL: case BXMB_OKCANCEL: return BXID_CANCEL;
    case BXMB_ABORTRETRYIGNORE: return BXID_ABORT;
    default: return BXID_OK;
    }
}

int bx_message_box(HWND owner, const CBxString& text, uint32_t style, const CBxString* caption) {
    const ExtractState& s = g_state;
    // Every text is logged first, whether shown or not.
    bx_log(text);
    // Nobody is there to read it: the run ends (or goes on) as after OK, with its exit code.
    if (s.silent || (s.unattended && (style & 0xF) == BXMB_OK && !(style & BXMB_WANTED))) return unattended_answer(style);
    CBxString title = caption && caption->not_empty() ? *caption : CBxString::load(IDS_CAPTION);
    // The two private bits are cleared so MessageBox sees only its own style bits.
    UINT flags = style & ~(BXMB_NO_OWNER | BXMB_WANTED);
#ifdef BX_ANSI
    // to_narrow rotates six buffers; both texts stay valid for the call.
    return MessageBoxA(owner, text.to_narrow(), title.to_narrow(), flags);
#else
    return MessageBoxW(owner, wide(text), wide(title), flags);
#endif
}

int bx_message(const CBxString& text, uint32_t style, const CBxString* caption) {
    return bx_message_box((style & BXMB_NO_OWNER) ? nullptr : g_main_window, text, style, caption);
}

static bool belongs_to_dialog(HWND window) {
    return g_main_window && (window == g_main_window || GetParent(window) == g_main_window);
}

bool ask_abort_run() {
    // One question at a time: a close request that arrives while it is open adds none.
    static bool asking = false;
    ExtractState& s = g_state;
    // A call while the question is open, or after a Yes, only returns the current flag.
    if (asking || s.abort_requested) return s.abort_requested;
    asking = true;
    // DEFBUTTON2 makes No the default, so Enter does not abort.
    bool yes = bx_message(CBxString::load(IDS_ABORT_UNZIP), BXMB_YESNO | BXMB_ICONQUESTION | BXMB_DEFBUTTON2) == BXID_YES;
    asking = false;
    // A No never clears an earlier Yes.
    if (yes) s.abort_requested = true;
    return yes;
}

bool bx_pump_and_check_abort() {
    MSG msg;
    // Pumping stops once an abort is set, leaving the rest queued.
    while (!g_state.abort_requested && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        switch (msg.message) {
        // Pointer movement only sets the wait cursor and is not dispatched.
        case WM_SETCURSOR:
        case WM_MOUSEMOVE:
        case WM_NCMOUSEMOVE:
            SetCursor(g_wait_cursor);
            break;
        case WM_CHAR:
            // Only a WM_CHAR with bit 31 set (key released) asks; others are swallowed.
            if (!(msg.lParam & 0x80000000)) break;
            [[fallthrough]];
        case WM_KEYDOWN:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
        case WM_NCLBUTTONDOWN:
        case WM_NCLBUTTONDBLCLK:
        case WM_VKEYTOITEM:
            // Clicks and keys are never dispatched: on the dialog or its children they raise the
            // question, elsewhere they are dropped.
            if (belongs_to_dialog(msg.hwnd)) ask_abort_run();
            break;
        default:
            // A close request (Alt+F4, WM_CLOSE) reaches the dialog this way and asks there.
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    // Also a Yes given inside another modal loop (a message box's) since the last look.
    return g_state.abort_requested;
}

void bx_ui_meter(bool move, uint16_t position) {
    if (!g_main_window) return;
    HWND meter = GetDlgItem(g_main_window, IDC_METER);
    // With move false the position stays and only a repaint is asked.
    if (move) SendMessageW(meter, MTR_SETPOS, position, 0);
    InvalidateRect(meter, nullptr, FALSE);
    UpdateWindow(g_main_window);
}

void bx_ui_status_text(const CBxString& text) {
    if (!g_main_window) return;
    HWND status = GetDlgItem(g_main_window, IDC_STATUS);
    SetWindowTextW(status, wide(text));
    // TRUE erases the background so a shorter text leaves nothing of a longer one.
    InvalidateRect(status, nullptr, TRUE);
}

// Dispatches all input too, unlike bx_pump_and_check_abort.
void bx_ui_pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void bx_ui_busy(bool busy) {
    SetCursor(busy ? g_wait_cursor : g_arrow_cursor);
}

static LONG g_fatal_entries = 0;

void bx_fatal_report(const char* module, int line) {
    // Only the first entry reports; any later or nested entry, such as a failure inside this
    // report, ends the process at once.
    if (InterlockedIncrement(&g_fatal_entries) != 1) ExitProcess(1);
    CBxString modname(module, BXCP_ANSI);
    CBxString text = CBxString::format_id(IDS_INTERNAL_ERROR, modname.text(), line);
    bx_message_box(g_main_window, text, MB_OK | MB_ICONEXCLAMATION);

    wchar_t path[MAX_PATH + 16] = L"";
    LPITEMIDLIST items = nullptr;
    if (SUCCEEDED(SHGetSpecialFolderLocation(g_main_window, CSIDL_DESKTOP, &items)) && items) {
        // Without a desktop path the bare file name is created relative to the current folder.
        if (SHGetPathFromIDListW(items, path)) lstrcatW(path, L"\\");
        CoTaskMemFree(items);
    }
    lstrcatW(path, L"REDOZ32.ARI");
    HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_ARCHIVE, nullptr);
    // Without the file there is no second box; the process ends with code 1.
    if (file == INVALID_HANDLE_VALUE) ExitProcess(1);

    auto put = [&](const CBxString& s) {
        // The narrow text is written without its terminator.
        const char* narrow = s.to_narrow();
        DWORD done = 0;
        WriteFile(file, narrow, lstrlenA(narrow), &done, nullptr);
    };
    text.append(u"\r\n");
    put(text);
    SYSTEMTIME now;
    GetSystemTime(&now);
    put(CBxString::format_id(IDS_REPORT_TIME, int(now.wMonth), int(now.wDay), int(now.wYear), int(now.wHour), int(now.wMinute)));
    wchar_t self[MAX_PATH + 1] = L"";
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    put(CBxString::format_id(IDS_REPORT_MODULE, reinterpret_cast<const bxchar*>(self)));
    OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof info;
    GetVersionExW(&info);
    put(CBxString::format_id(IDS_REPORT_OS_VERSION, int(info.dwMajorVersion), int(info.dwMinorVersion)));
    DWORD version = GetVersion();
    // The high bit is clear on NT-based systems; otherwise a major version below 4 picks Win32s
    // over Windows 9x.
    if (!(version & 0x80000000u))
        put(CBxString::load(IDS_REPORT_WINNT));
    else
        put(CBxString::load((version & 0xFF) < 4 ? IDS_REPORT_WIN32S : IDS_REPORT_WIN9X));
    put(CBxString::format_id(IDS_REPORT_VERSION, int(version & 0xFF), int((version >> 8) & 0xFF)));
    MEMORYSTATUS memory = {};
    memory.dwLength = sizeof memory;
    GlobalMemoryStatus(&memory);
    put(CBxString::format_id(IDS_REPORT_MEMORY_LOAD, long(memory.dwMemoryLoad)));
    // Shifted right by 10 to give kilobytes.
    put(CBxString::format_id(IDS_REPORT_TOTAL_PHYS, long(memory.dwTotalPhys >> 10)));
    put(CBxString::format_id(IDS_REPORT_AVAIL_PHYS, long(memory.dwAvailPhys >> 10)));
    put(CBxString::format_id(IDS_REPORT_TOTAL_VIRTUAL, long(memory.dwTotalVirtual >> 10)));
    put(CBxString::format_id(IDS_REPORT_AVAIL_VIRTUAL, long(memory.dwAvailVirtual >> 10)));
    CloseHandle(file);

    bx_message_box(g_main_window, CBxString::format_id(IDS_REPORT_SAVED, u"REDOZ32.ARI"), MB_OK | MB_ICONEXCLAMATION);
    // Every path through the report ends the process.
    ExitProcess(1);
}

// The default terminate handler prints a demangled type name, which drags the whole
// demangler (tens of kilobytes) into every stub. Nothing here can use that text.
namespace __gnu_cxx {
void __verbose_terminate_handler() {
    // Ends at once with the internal-error code, printing nothing.
    ExitProcess(BX_EXIT_INTERNAL);
}
}  // namespace __gnu_cxx
