// The main dialog: placement, title and texts; Close and Cancel end it.
#include <windows.h>
#include "common/fileid.h"
#include "resources/resource.h"
#include "sfxheadw/bxstate.h"
#include "sfxheadw/winui.h"

static const wchar_t* wide(const CBxString& s) {
    // Depends on wchar_t being 16 bits, as it is on Windows.
    return reinterpret_cast<const wchar_t*>(s.text());
}

static void place_window(HWND dialog) {
    const SfxHeader& h = *g_state.header;
    // A hidden run removes WS_VISIBLE and adds extended-style bits instead of placing the window.
    if (h.flags & SFXF_HIDDEN) {
        SetWindowLongW(dialog, GWL_STYLE, GetWindowLongW(dialog, GWL_STYLE) & ~WS_VISIBLE);
        SetWindowLongW(dialog, GWL_EXSTYLE, GetWindowLongW(dialog, GWL_EXSTYLE) | 0xC0);
        return;
    }
    RECT r;
    GetWindowRect(dialog, &r);
    // Centred: a 400-pixel-wide window on a 1920-pixel screen gets x = (1920 - 400) / 2 = 760.
    int x = (GetSystemMetrics(SM_CXSCREEN) + r.left - r.right) / 2;
    int y = (GetSystemMetrics(SM_CYSCREEN) + r.top - r.bottom) / 2;
    SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOZORDER);
}

static CBxString window_title() {
    const SfxHeader& h = *g_state.header;
    CBxString name = fileid_file_name_part(g_state.module_path);
    CBxString title = CBxString::format(u"%s - %s", CBxString::load(2000).text(), name.text());
    // The caption flag replaces the composed title with the configured caption, or with a loaded
    // text when there is none.
    if (h.flags & SFXF_CAPTION_TITLE)
        title = g_state.config.caption.not_empty() ? g_state.config.caption : CBxString::load(1008);
    return title;
}

static void init_dialog(HWND dialog) {
    ExtractState& s = g_state;
    const SfxHeader& h = *s.header;
    bool hidden = (h.flags & SFXF_HIDDEN) != 0;
    place_window(dialog);
    // The meter starts hidden in a visible window; a hidden run leaves its state alone.
    if (!hidden) ShowWindow(GetDlgItem(dialog, IDC_METER), SW_HIDE);
    s.extraction_active = false;
#ifdef BX_MODE_INSTALL
    // With an icon, the dialog gets a taskbar button and loses its system menu.
    if (g_app_icon) {
        SendDlgItemMessageW(dialog, IDC_ICON, STM_SETICON, reinterpret_cast<WPARAM>(g_app_icon), 0);
        SetWindowLongW(dialog, GWL_EXSTYLE, GetWindowLongW(dialog, GWL_EXSTYLE) | WS_EX_APPWINDOW);
        SetWindowLongW(dialog, GWL_STYLE, GetWindowLongW(dialog, GWL_STYLE) & ~WS_SYSMENU);
        SendMessageW(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(g_app_icon));
    }
    SetDlgItemTextW(dialog, IDC_INTRO, wide(s.config.dialog_text));
    if (h.flags & SFXF_INFO_BUTTON) SetDlgItemTextW(dialog, IDC_ABOUT, L"&Info...");
#else
    SendDlgItemMessageW(dialog, IDC_OVERWRITE, BM_SETCHECK, s.overwrite ? BST_CHECKED : BST_UNCHECKED, 0);
    CBxString name = fileid_file_name_part(s.module_path);
    // A file name over 24 characters is replaced in the intro by a loaded text.
    CBxString intro = name.length() > 24 ? CBxString::format_id(1032, CBxString::load(1063).text())
                                         : CBxString::format_id(1032, name.text());
    SetDlgItemTextW(dialog, IDC_INTRO, wide(intro));
    // The folder field takes at most 260 characters, the same limit the command line puts on a
    // folder.
    SendDlgItemMessageW(dialog, IDC_FOLDER, EM_LIMITTEXT, 260, 0);
    SetDlgItemTextW(dialog, IDC_FOLDER, wide(s.target_folder));
    if (s.config.command.not_empty()) {
        SendDlgItemMessageW(dialog, IDC_RUN_AFTER, BM_SETCHECK, BST_CHECKED, 0);
        CBxString label = CBxString::load(1035);
        // A command over 10 characters goes into its own text control; a shorter one is appended
        // to the checkbox label.
        if (s.config.command.length() > 10)
            SetDlgItemTextW(dialog, IDC_RUN_TEXT, wide(s.config.command));
        else
            label.append(s.config.command);
        SetDlgItemTextW(dialog, IDC_RUN_AFTER, wide(label));
    } else if (!hidden) {
        ShowWindow(GetDlgItem(dialog, IDC_RUN_AFTER), SW_HIDE);
    }
    SetDlgItemTextW(dialog, IDC_STATUS, L"");
#endif
    SetWindowTextW(dialog, wide(window_title()));
    g_main_window = dialog;
    if (!hidden) {
        SetForegroundWindow(dialog);
        SetActiveWindow(dialog);
    }
}

INT_PTR CALLBACK main_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        init_dialog(dialog);
        return TRUE;
    case WM_COMMAND:
        // Cancel and Close both end the dialog with 1.
        if (LOWORD(wparam) == IDCANCEL) {
            EndDialog(dialog, 1);
            return TRUE;
        }
        break;
    }
    // Any message that is not handled re-hides the dialog of a hidden run whenever it has become
    // visible.
    if (g_state.header && (g_state.header->flags & SFXF_HIDDEN) && IsWindowVisible(dialog)) ShowWindow(dialog, SW_HIDE);
    return FALSE;
}
