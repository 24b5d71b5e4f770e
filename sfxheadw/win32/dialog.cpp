// The main dialog: placement, title and texts; Close and Cancel end it.
#include <windows.h>
#include <shlobj.h>
#include "common/bxerror.h"
#include "common/fileid.h"
#include "resources/resource.h"
#include "sfxheadw/bxstate.h"
#include "sfxheadw/bxui.h"
#include "sfxheadw/extract.h"
#include "sfxheadw/cleanup.h"
#include "sfxheadw/tempdir.h"
#include "sfxheadw/win32/winui.h"
#include "resources/bxstring_ids.h"

static UINT_PTR g_meter_timer = 0;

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
#ifdef BX_MODE_INSTALL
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
    CBxString intro = name.length() > 24 ? CBxString::format_id(IDS_INTRO, CBxString::load(IDS_THIS_FILE).text())
                                         : CBxString::format_id(IDS_INTRO, name.text());
    ansi_fits(intro, 300, 1);
    SetDlgItemTextW(dialog, IDC_INTRO, wide(intro));
    SendDlgItemMessageW(dialog, IDC_FOLDER, EM_LIMITTEXT, 260, 0);
    if (s.target_folder.length() == 0) {
        find_temp_base(&s.target_folder);
    } else if (s.target_folder.length() == 1 && s.target_folder.first() == u'.') {
        // Start-up made the stub's own folder the current one.
        bxchar here[MAX_PATH + 1];
        uint32_t n = bxw_get_current_directory(here, MAX_PATH + 1);
        if (n > 0 && n <= MAX_PATH) s.target_folder = CBxString(here, int32_t(n));
    }
    SetDlgItemTextW(dialog, IDC_FOLDER, wide(s.target_folder));
    if (s.config.command.not_empty()) {
        SendDlgItemMessageW(dialog, IDC_RUN_AFTER, BM_SETCHECK, BST_CHECKED, 0);
        CBxString label = CBxString::load(IDS_RUN_AFTER);
        if (s.config.command.length() > 10)
            SetDlgItemTextW(dialog, IDC_RUN_TEXT, wide(s.config.command));
        else
            label.append(s.config.command);
        ansi_fits(label, 100, 2);
        SetDlgItemTextW(dialog, IDC_RUN_AFTER, wide(label));
    } else if (!hidden) {
        ShowWindow(GetDlgItem(dialog, IDC_RUN_AFTER), SW_HIDE);
    }
    SetDlgItemTextW(dialog, IDC_STATUS, L"");
#endif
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
    return MessageBoxW(owner, wide(text), wide(CBxString::load(IDS_CAPTION)), style);
}

static void message_box(HWND owner, const CBxString& text, UINT style) {
    message_box_answer(owner, text, style);
}

#ifndef BX_MODE_INSTALL
static void unzip(HWND dialog) {
    ExtractState& s = g_state;
    make_close_default(dialog);
    EnableWindow(GetDlgItem(dialog, IDOK), FALSE);
    s.overwrite = SendDlgItemMessageW(dialog, IDC_OVERWRITE, BM_GETCHECK, 0, 0) == BST_CHECKED;
    wchar_t folder[2048] = L"";
#ifdef BX_ANSI
    GetDlgItemTextW(dialog, IDC_FOLDER, folder, 261);
#else
    GetDlgItemTextW(dialog, IDC_FOLDER, folder, 2048);
#endif
    s.target_folder = CBxString(reinterpret_cast<const bxchar*>(folder));
    if (s.target_folder.length() == 0) {
        message_box(dialog, CBxString::load(IDS_NO_FOLDER), MB_OK | MB_ICONERROR);
        EnableWindow(GetDlgItem(dialog, IDOK), TRUE);
        // Nobody can answer an invisible dialog.
        if (hidden()) {
            s.exit_code = BX_EXIT_FAILED;
            EndDialog(dialog, 1);
        }
        return;
    }
    SetDlgItemTextW(dialog, IDC_STATUS, L"");
    int result;
    if (!extract_with_meter(dialog, 500, &result)) return;
    if (result != 0) {
        SetDlgItemTextW(dialog, IDC_STATUS, wide(CBxString::load(IDS_ABORTED)));
        EndDialog(dialog, 1);
        EnableWindow(GetDlgItem(dialog, IDOK), TRUE);
        return;
    }
    CBxString done = CBxString::format_id(IDS_FILES_UNZIPPED, int(s.files_processed));
    SetDlgItemTextW(dialog, IDC_STATUS, wide(done));
    if (!s.auto_run && !hidden()) message_box(dialog, done, MB_OK);
    if (SendDlgItemMessageW(dialog, IDC_RUN_AFTER, BM_GETCHECK, 0, 0) == BST_CHECKED) {
        if (s.target_folder.length() && bxw_set_current_directory(s.target_folder.text())) {
            if (s.config.command.length()) {
                CBxString params = s.config.params;
                if (s.extra_args.length()) {
                    if (params.length()) params.append(u" ");
                    params.append(s.extra_args);
                }
                if (!run_command(s.config.command, params, nullptr)) s.exit_code = BX_EXIT_FAILED;
            }
            EndDialog(dialog, 1);
        } else {
            s.exit_code = BX_EXIT_FAILED;
            message_box(dialog, CBxString::load(IDS_CHDIR_ERROR), MB_OK);
        }
    }
    if (s.auto_run || hidden()) PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    EnableWindow(GetDlgItem(dialog, IDOK), TRUE);
}

static int CALLBACK browse_callback(HWND window, UINT message, LPARAM, LPARAM) {
    if (message == BFFM_INITIALIZED) {
        SetWindowLongW(window, GWL_STYLE, GetWindowLongW(window, GWL_STYLE) & ~DS_CONTEXTHELP);
        SetWindowLongW(window, GWL_EXSTYLE, GetWindowLongW(window, GWL_EXSTYLE) & ~WS_EX_CONTEXTHELP);
    }
    return 0;
}

static void browse(HWND dialog) {
    IMalloc* allocator = nullptr;
    if (FAILED(SHGetMalloc(&allocator)) || !allocator) return;
    wchar_t display[MAX_PATH] = L"";
    CBxString title = CBxString::load(IDS_BROWSE_TITLE);
    BROWSEINFOW info = {};
    info.hwndOwner = dialog;
    info.pszDisplayName = display;
    info.lpszTitle = wide(title);
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_DONTGOBELOWDOMAIN | (g_state.platform.nt6 ? BIF_NEWDIALOGSTYLE : 0);
    info.lpfn = browse_callback;
    LPITEMIDLIST items = SHBrowseForFolderW(&info);
    if (items) {
        wchar_t path[MAX_PATH] = L"";
        if (SHGetPathFromIDListW(items, path)) {
            g_state.target_folder = CBxString(reinterpret_cast<const bxchar*>(path));
            SetDlgItemTextW(dialog, IDC_FOLDER, path);
        }
        allocator->Free(items);
    }
    allocator->Release();
}
#endif

#ifdef BX_MODE_INSTALL
static bool g_command_running = false;
static bool g_waiting_done = false;

static void clean_up(HWND dialog) {
    ExtractState& s = g_state;
    g_command_running = false;
    CBxString parent = fileid_append_component(s.target_folder, CBxString(u".."));
    if (s.target_folder.length() && bxw_set_current_directory(parent.text())) {
        HWND status = GetDlgItem(dialog, IDC_STATUS);
        ShowWindow(status, SW_SHOW);
        SetWindowTextW(status, wide(CBxString::load(IDS_DELETING_TEMP)));
        UpdateWindow(dialog);
        bx_ui_pump();
        remove_folder_tree(s.target_folder);
    }
    EndDialog(dialog, 1);
    if (s.auto_run || hidden()) PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    EnableWindow(GetDlgItem(dialog, IDOK), TRUE);
}

static void pump_for(uint32_t ms) {
    uint32_t until = GetTickCount() + ms;
    while (!g_state.cancel && int32_t(GetTickCount() - until) < 0) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        bx_ui_pump();
    }
}

static void setup(HWND dialog) {
    ExtractState& s = g_state;
    if (!s.wait_done) make_close_default(dialog);
    EnableWindow(GetDlgItem(dialog, IDOK), FALSE);
    if (!create_temp_folder(&s.target_folder)) {
        s.exit_code = BX_EXIT_FAILED;
        message_box(GetTopWindow(nullptr), CBxString::load(IDS_NO_TEMP_FOLDER), MB_OK | MB_ICONERROR);
        if (hidden()) EndDialog(dialog, 1);
        return;
    }
    int result;
    if (!extract_with_meter(dialog, 10, &result)) return;
    if (result != 0) {
        remove_folder_tree(s.target_folder);
        SetDlgItemTextW(dialog, IDC_STATUS, wide(CBxString::load(IDS_ABORTED)));
        EndDialog(dialog, 1);
        EnableWindow(GetDlgItem(dialog, IDOK), TRUE);
        return;
    }
    if (s.target_folder.length() == 0 || !bxw_set_current_directory(s.target_folder.text())) {
        s.exit_code = BX_EXIT_FAILED;
        message_box(dialog, CBxString::load(IDS_CHDIR_ERROR), MB_OK);
        if (s.auto_run || hidden()) PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        EnableWindow(GetDlgItem(dialog, IDOK), TRUE);
        return;
    }
    CBxString params = s.config.params;
    if (s.config.command.length() && s.extra_args.length()) {
        if (params.length()) params.append(u" ");
        params.append(s.extra_args);
    }
    if (s.config.command.length()) {
        HANDLE process = nullptr;
        if (run_command(s.config.command, params, &process)) {
            g_command_running = true;
            s.cancel = false;
            while (!s.cancel && process && WaitForSingleObject(process, 50) == WAIT_TIMEOUT) bx_ui_pump();
            // The stub waited for the setup program: a script sees how that went.
            DWORD code;
            if (!s.cancel && process && GetExitCodeProcess(process, &code)) s.exit_code = int(code);
            if (s.wait_done) {
                SetDlgItemTextW(dialog, IDOK, wide(CBxString::load(IDS_DONE_BUTTON)));
                EnableWindow(GetDlgItem(dialog, IDOK), TRUE);
                g_waiting_done = true;
                while (!s.cancel && g_waiting_done) {
                    WaitMessage();
                    bx_ui_pump();
                }
                return;
            }
            if ((s.header->flags & SFXF_WAIT_PROGRAM) && s.header->wait_program[0]) {
                pump_for(10000);
                wait_for_program();
            }
            clean_up(dialog);
            return;
        }
    } else {
        message_box(dialog, CBxString::load(IDS_NO_COMMAND), MB_OK | MB_ICONERROR);
    }
    s.exit_code = BX_EXIT_FAILED;
    s.keep_temporary = true;
    clean_up(dialog);
}

static void done(HWND dialog) {
    if (message_box_answer(dialog, CBxString::load(IDS_SETUP_DONE_QUESTION), MB_YESNO | MB_ICONQUESTION) != IDYES) return;
    g_waiting_done = false;
    clean_up(dialog);
}

static void cancel(HWND dialog) {
    ExtractState& s = g_state;
    if (g_waiting_done) {
        if (message_box_answer(dialog, CBxString::load(IDS_CANCEL_TEMP_QUESTION), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
            return;
        s.cancel = true;
    } else if (g_command_running) {
        CBxString text = CBxString::format_id(IDS_STILL_RUNNING, s.config.command.text());
        if (message_box_answer(dialog, text, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES) return;
        s.cancel = true;
        s.keep_temporary = true;
        s.exit_code = BX_EXIT_CANCELLED;
    } else {
        s.cancel = true;
    }
    EndDialog(dialog, 1);
}
#endif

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
#ifdef BX_MODE_INSTALL
            cancel(dialog);
#else
            g_state.cancel = true;
            EndDialog(dialog, 1);
#endif
            return TRUE;
        case IDC_ABOUT:
            show_about(dialog);
            break;
#ifdef BX_MODE_INSTALL
        case IDOK:
            if (g_waiting_done)
                done(dialog);
            else
                setup(dialog);
            break;
#endif
#ifndef BX_MODE_INSTALL
        case IDOK:
            unzip(dialog);
            break;
        case IDC_HELP:
            message_box(g_main_window, CBxString::format_id(IDS_HELP, fileid_file_name_part(g_state.module_path).text()),
                        MB_OK);
            break;
        case IDC_BROWSE:
            browse(dialog);
            break;
        case IDC_RUN_MANAGER:
            if (launch_archive_manager()) EndDialog(dialog, 1);
            break;
#endif
        }
        break;
    case WM_TIMER:
        if (wparam == IDT_SHOW_METER) meter_timer(dialog);
        break;
#ifdef BX_MODE_INSTALL
    case WM_QUERYENDSESSION:
        clean_up(dialog);
        break;
#endif
    }
    if (g_state.header && (g_state.header->flags & SFXF_HIDDEN) && IsWindowVisible(dialog)) ShowWindow(dialog, SW_HIDE);
    return FALSE;
}
