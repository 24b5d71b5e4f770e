// The main dialog: placement, title and texts; Close and Cancel end it.
#include <windows.h>
#include "common/bxerror.h"
#include "common/fileid.h"
#include "resources/resource.h"
#include "sfxheadw/bxstate.h"
#include "sfxheadw/bxui.h"
#include "sfxheadw/extract.h"
#include "sfxheadw/win32/winui.h"
#include "resources/bxstring_ids.h"

static UINT_PTR g_meter_timer = 0;

// What differs between the modes comes from the one mode file that the build names in
// BX_DIALOG_MODE (mode_standard.inc, mode_install.inc), included below as part of this
// unit: the stubs are at their size budget, and in one unit the compiler may inline
// across the two halves.
static void init_mode_controls(HWND dialog);
// IDOK and the mode's own buttons.
static void mode_command(HWND dialog, WORD id);
// Close or Cancel while no extraction runs.
static void mode_cancel(HWND dialog);
static void mode_end_session(HWND dialog);

// The ANSI build builds these texts in buffers of fixed size: a text that does not
// fit (in bytes of the ANSI code page, with its terminator) is an internal error.
static void ansi_fits([[maybe_unused]] const CBxString& text, [[maybe_unused]] int capacity,
                      [[maybe_unused]] int which) {
#ifdef BX_ANSI
    int bytes = bxw_wide_to_multibyte(BX_CP_ACP, BX_WC_NO_BEST_FIT_CHARS, text.text(), text.length(), nullptr, 0, nullptr);
    if (bytes + 1 > capacity) internal_error("sfxhead", FATAL_ANSI_TEXT + which);
#endif
}

static void place_window(HWND dialog) {
    const SfxHeader& h = *g_state.header;
    if (h.flags & SFXF_HIDDEN) {
        SetWindowLongW(dialog, GWL_STYLE, GetWindowLongW(dialog, GWL_STYLE) & ~WS_VISIBLE);
        SetWindowLongW(dialog, GWL_EXSTYLE, GetWindowLongW(dialog, GWL_EXSTYLE) | 0xC0);
        return;
    }
    RECT r;
    GetWindowRect(dialog, &r);
    int x = (GetSystemMetrics(SM_CXSCREEN) + r.left - r.right) / 2;
    int y = (GetSystemMetrics(SM_CYSCREEN) + r.top - r.bottom) / 2;
    SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOZORDER);
}

static CBxString window_title() {
    const SfxHeader& h = *g_state.header;
    CBxString name = fileid_file_name_part(g_state.module_path);
    CBxString title = CBxString::format(u"%s - %s", CBxString::load(IDS_CAPTION).text(), name.text());
    if (h.flags & SFXF_CAPTION_TITLE)
        title = g_state.config.caption.not_empty() ? g_state.config.caption : CBxString::load(IDS_SETUP);
    return title;
}

static void init_dialog(HWND dialog) {
    ExtractState& s = g_state;
    const SfxHeader& h = *s.header;
    bool hidden = (h.flags & SFXF_HIDDEN) != 0;
    place_window(dialog);
    if (!hidden) ShowWindow(GetDlgItem(dialog, IDC_METER), SW_HIDE);
    s.extraction_active = false;
    init_mode_controls(dialog);
    CBxString title = window_title();
    ansi_fits(title, 300, 3);
    SetWindowTextW(dialog, wide(title));
    g_main_window = dialog;
    if (!hidden) {
        SetForegroundWindow(dialog);
        SetActiveWindow(dialog);
    }
}

static bool hidden() {
    return (g_state.header->flags & SFXF_HIDDEN) != 0;
}

static void meter_start(HWND dialog, UINT period) {
    ExtractState& s = g_state;
    s.meter_visible = false;
    HWND meter = GetDlgItem(dialog, IDC_METER);
    if (!meter || hidden()) return;
    SendMessageW(meter, MTR_SETPOS, 0, 0);
    SendMessageW(meter, MTR_SETRANGE, 100, 0);
    g_meter_timer = 0;
    bool at_once = s.header->end_record_offset >= 0x80000 || (s.header->flags & SFXF_SPANNED);
    if (!at_once) g_meter_timer = SetTimer(dialog, IDT_SHOW_METER, period, nullptr);
    if (at_once || !g_meter_timer) {
        ShowWindow(GetDlgItem(dialog, IDC_STATUS), SW_HIDE);
        ShowWindow(meter, SW_SHOW);
        s.meter_visible = true;
    }
}

static void meter_end(HWND dialog) {
    if (hidden()) return;
    if (g_meter_timer) KillTimer(dialog, g_meter_timer);
    g_meter_timer = 0;
    HWND meter = GetDlgItem(dialog, IDC_METER);
    SendMessageW(meter, MTR_SETPOS, 100, 0);
    InvalidateRect(dialog, nullptr, TRUE);
    UpdateWindow(dialog);
    if (meter && g_state.meter_visible) ShowWindow(meter, SW_HIDE);
    ShowWindow(GetDlgItem(dialog, IDC_STATUS), SW_SHOW);
    InvalidateRect(dialog, nullptr, TRUE);
    UpdateWindow(dialog);
}

static void meter_timer(HWND dialog) {
    ExtractState& s = g_state;
    if (GetLastActivePopup(dialog) != dialog) return;
    KillTimer(dialog, g_meter_timer);
    g_meter_timer = 0;
    HWND meter = GetDlgItem(dialog, IDC_METER);
    if (meter && s.extraction_active && s.bytes_processed < s.header->total_size / 3) {
        ShowWindow(GetDlgItem(dialog, IDC_STATUS), SW_HIDE);
        s.meter_visible = true;
        ShowWindow(meter, SW_SHOW);
        InvalidateRect(meter, nullptr, FALSE);
    }
}

// The password first when the header asks for it, then one run with the meter.
// False when the prompt was cancelled (the button is enabled again).
static bool extract_with_meter(HWND dialog, UINT meter_period, int* result) {
    ExtractState& s = g_state;
    if (!ask_password_first()) {
        s.exit_code = BX_EXIT_CANCELLED;
        EnableWindow(GetDlgItem(dialog, IDOK), TRUE);
        // Nobody can answer an invisible dialog.
        if (hidden()) EndDialog(dialog, 1);
        return false;
    }
    meter_start(dialog, meter_period);
    s.bytes_processed = s.bytes_at_meter = 0;
    s.files_processed = 0;
    s.abort_requested = false;
    s.names_refused = 0;
    *result = run_extraction();
    // A Yes that came after the last look must still stop what follows the run.
    if (*result == 0 && s.abort_requested) *result = 2;
    if (*result == 0)
        s.exit_code = s.names_refused ? BX_EXIT_FAILED : BX_EXIT_OK;
    else
        s.exit_code = *result == 1 || s.abort_requested ? BX_EXIT_CANCELLED : BX_EXIT_FAILED;
    free_password();
    meter_end(dialog);
    SetDlgItemTextW(dialog, IDC_STATUS, L"");
    return true;
}

static void make_close_default(HWND dialog) {
    SendMessageW(dialog, DM_SETDEFID, IDCANCEL, 0);
    SendDlgItemMessageW(dialog, IDOK, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    SendDlgItemMessageW(dialog, IDCANCEL, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
}

static int message_box_answer(HWND owner, const CBxString& text, UINT style) {
    return bx_message_box(owner, text, style);
}

static void message_box(HWND owner, const CBxString& text, UINT style) {
    message_box_answer(owner, text, style);
}

#include BX_DIALOG_MODE

static void show_about(HWND dialog) {
    CBxString product = CBxString::load(IDS_ABOUT_PRODUCT);
    CBxString text = g_state.config.about.not_empty()
                         ? CBxString::format_id(IDS_ABOUT_JOIN, g_state.config.about.text(), product.text())
                         : product;
    message_box(dialog, text, MB_OK);
}

INT_PTR CALLBACK main_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        init_dialog(dialog);
        if (g_state.auto_run || hidden()) PostMessageW(dialog, WM_COMMAND, IDOK, 0);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wparam)) {
        case IDCANCEL:
            // Alt+F4 and WM_CLOSE arrive here too; during a run they may only ask.
            if (g_state.extraction_active) {
                ask_abort_run();
                return TRUE;
            }
            mode_cancel(dialog);
            return TRUE;
        case IDC_ABOUT:
            show_about(dialog);
            break;
        default:
            mode_command(dialog, LOWORD(wparam));
            break;
        }
        break;
    case WM_TIMER:
        if (wparam == IDT_SHOW_METER) meter_timer(dialog);
        break;
    case WM_QUERYENDSESSION:
        mode_end_session(dialog);
        break;
    }
    if (g_state.header && (g_state.header->flags & SFXF_HIDDEN) && IsWindowVisible(dialog)) ShowWindow(dialog, SW_HIDE);
    return FALSE;
}
