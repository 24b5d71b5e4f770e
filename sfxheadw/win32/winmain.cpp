// The stub's entry point: the start-up sequence, then the main dialog.
#include <windows.h>
#include "bxutil/bxutil.h"
#include "common/bxerror.h"
#include "sfxheadw/archive.h"
#include "sfxheadw/bxui.h"
#include "sfxheadw/cmdline.h"
#include "sfxheadw/extract.h"
#include "sfxheadw/win32/winui.h"
#include "resources/bxstring_ids.h"

#ifdef BX_MODE_INSTALL
static const BxMode kMode = BxMode::installation;
#else
static const BxMode kMode = BxMode::standard;
#endif
#ifdef BX_ANSI
static const bool kAnsi = true;
#else
static const bool kAnsi = false;
#endif

// The packer finds this record by its marker and fills in the fields after it.
extern "C" {
__attribute__((used, aligned(4))) SfxHeader g_sfx_header = {
    {'K', 'R', 'V', 0x01, 's', 'f', 'x', 0x02}, 0, 0, 0, 0, 0, 0, {0}, 0, 8, {0}, 0};
}

HICON g_app_icon = nullptr;
HINSTANCE g_instance = nullptr;
static SfxHeader g_header_copy;

// A DLL lying beside a downloaded self-extractor must never be loaded in place of a system one.
static void restrict_dll_search() {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    typedef BOOL(WINAPI * SetDefaultDirs)(DWORD);
    typedef BOOL(WINAPI * SetDllDir)(LPCWSTR);
    auto set_default = reinterpret_cast<SetDefaultDirs>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
    if (set_default && set_default(0x00000800 /* LOAD_LIBRARY_SEARCH_SYSTEM32 */)) return;
    auto set_dir = reinterpret_cast<SetDllDir>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetDllDirectoryW")));
    if (set_dir) set_dir(L"");
}

static void detect_windows_version() {
    OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof info;
    if (!GetVersionExW(&info)) internal_error("sfxheadw", FATAL_VERSION_INFO);
    BxPlatformFlags& f = g_state.platform;
    if (info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && info.dwMinorVersion >= 10) {
        f.use_ansi_file_calls = true;
        f.win_me = info.dwMinorVersion >= 90;
    } else if (info.dwPlatformId == VER_PLATFORM_WIN32_NT) {
        f.nt = true;
        f.nt5 = info.dwMajorVersion >= 5;
        f.nt52 = info.dwMajorVersion == 5 && info.dwMinorVersion == 2;
        f.nt51 = info.dwMajorVersion > 5 || (info.dwMajorVersion == 5 && info.dwMinorVersion >= 1);
        f.nt6 = info.dwMajorVersion >= 6;
    }
    g_use_ansi_file_calls = f.use_ansi_file_calls;
}

static CBxString long_module_path() {
    wchar_t path[261] = L"";
    DWORD n = GetModuleFileNameW(nullptr, path, 261);
    CBxString result(reinterpret_cast<const bxchar*>(path), int32_t(n < 261 ? n : 0));
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(path, &found);
    if (search != INVALID_HANDLE_VALUE) {
        FindClose(search);
        int32_t slash = -1;
        for (int32_t i = 0; i < result.length(); ++i)
            if (result.at(i) == u'\\' || result.at(i) == u'/') slash = i;
        result = result.substring(0, slash + 1);
        result.append(reinterpret_cast<const bxchar*>(found.cFileName));
    }
    return result;
}

static void show_start_message() {
    ExtractState& s = g_state;
    const SfxHeader& h = *s.header;
    if (s.config.start_message.not_empty() && !(h.flags & SFXF_HIDDEN)) {
        CBxString caption = (h.flags & SFXF_HAS_CAPTION) && s.config.caption.not_empty() ? s.config.caption
                                                                                          : CBxString::load(IDS_CAPTION);
        uint32_t buttons = BXMB_OK;
        if (h.flags & SFXF_START_ASK) buttons = (h.flags & SFXF_START_OKCANCEL) ? BXMB_OKCANCEL : BXMB_YESNO;
        int answer = bx_message(s.config.start_message, buttons | BXMB_TASKMODAL | BXMB_NO_OWNER | BXMB_WANTED, &caption);
        if (answer == BXID_NO || answer == BXID_CANCEL) throw BxAbort{0};
    }
    s.config.start_message = CBxString();
}

static CBxString command_line_text() {
#ifdef BX_ANSI
    // The text after the program name, as WinMain receives it.
    const char* line = GetCommandLineA();
    bool quoted = false;
    while (*line && (quoted || (*line != ' ' && *line != '\t'))) {
        if (*line == '"') quoted = !quoted;
        ++line;
    }
    while (*line == ' ' || *line == '\t') ++line;
    return CBxString(line, BXCP_ANSI);
#else
    const wchar_t* line = GetCommandLineW();
    bool quoted = false;
    while (*line && (quoted || (*line != L' ' && *line != L'\t'))) {
        if (*line == L'"') quoted = !quoted;
        ++line;
    }
    while (*line == L' ' || *line == L'\t') ++line;
    return CBxString(reinterpret_cast<const bxchar*>(line));
#endif
}

static int run_startup(HINSTANCE instance) {
    ExtractState& s = g_state;
    bx_ui_connect_errors();
    install_build_modules();
    s.mode = kMode;
    s.ansi_build = kAnsi;
    // Loaded only now, after the search is restricted: its own dependencies (uxtheme.dll)
    // would otherwise be looked for beside the self-extractor first.
    if (HMODULE controls = LoadLibraryW(L"comctl32.dll")) {
        auto init = reinterpret_cast<void(WINAPI*)()>(
            reinterpret_cast<void*>(GetProcAddress(controls, "InitCommonControls")));
        if (init) init();
    }
    detect_windows_version();
    g_wait_cursor = LoadCursorW(nullptr, IDC_WAIT);
    g_arrow_cursor = LoadCursorW(nullptr, IDC_ARROW);
    {
        wchar_t path[512];
        DWORD n = GetModuleFileNameW(nullptr, path, 512);
        if (n > 0 && n < 512) {
            wchar_t* slash = nullptr;
            for (wchar_t* p = path; *p; ++p)
                if (*p == L'\\') slash = p;
            if (slash) {
                slash[1] = 0;
                SetCurrentDirectoryW(path);
            }
        }
    }
    g_instance = instance;
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    DWORD version = GetVersion();
    s.module_path = long_module_path();

    // The header is read once, through a copy, so the compiler never folds its initial values.
    CopyMemory(&g_header_copy, const_cast<const SfxHeader*>(&g_sfx_header), sizeof g_header_copy);
    s.header = &g_header_copy;
    const SfxHeader& h = g_header_copy;

    CBxString line = command_line_text();
    // Known before anything can fail: whether a person is there, and where messages go.
    CBxString bad_option = take_unattended_options(&line);
    // A silent run is a hidden one (no window, no start message) that nobody answers.
    if (s.silent) g_header_copy.flags |= SFXF_HIDDEN;
    s.unattended = (h.flags & (SFXF_AUTO | SFXF_HIDDEN)) != 0;
    bx_log_open();
#ifdef BX_TEST_HOOKS
    // Test builds only: a fatal internal error on demand, since no real data can cause one.
    for (int32_t i = 0; i + 1 < line.length(); ++i)
        if (line.rest(i).compare_nocase(CBxString(u"-bx-fatal"), 9) == 0) internal_error("sfxheadw", FATAL_TEST_SWITCH);
#endif
    try {
        prepare_archive();
        g_app_icon = LoadIconW(instance, MAKEINTRESOURCEW(1));
        if (!verify_entry_point()) {
            bx_message(CBxString::load(IDS_DAMAGED), BXMB_OK | BXMB_ICONERROR | BXMB_NO_OWNER);
            return BX_EXIT_FAILED;
        }
        if (bad_option.is_present()) {
            bx_message(bad_option, BXMB_OK | BXMB_NO_OWNER);
            return BX_EXIT_FAILED;
        }
        if (!scan_command_line(line, kAnsi)) return s.exit_code;
        if ((version & 0xFF) < 4) {
            bx_message(CBxString::load(IDS_NEEDS_WIN32), BXMB_OK | BXMB_NO_OWNER);
            return BX_EXIT_FAILED;
        }
        if (h.completion == 0) {
            bx_message(CBxString::load(IDS_INCOMPLETE), BXMB_OK | BXMB_ICONERROR | BXMB_NO_OWNER);
            return BX_EXIT_FAILED;
        }
        if (kMode == BxMode::installation) {
            s.wait_done = (h.flags & SFXF_WAIT_DONE) != 0;
            s.overwrite = true;
        } else {
            s.overwrite = (h.flags & SFXF_OVERWRITE) != 0;
            s.target_folder = s.config.default_folder;
        }
        s.password_first = (h.flags & SFXF_PASSWORD_FIRST) != 0;
        if (s.password_first) g_entry.flags |= ENTRY_ENCRYPTED;
        register_meter_class(instance);
        show_start_message();
        if (h.flags & SFXF_AUTO) s.auto_run = true;
        parse_mode_options(line, kMode, kAnsi);
        if (s.silent) {
            s.auto_run = true;
            s.wait_done = false;  // no Done button anybody could press
            if (kMode == BxMode::standard) s.overwrite = true;
        }
        if (s.keep_existing && kMode == BxMode::standard) s.overwrite = false;
        // -noauto: a person clicks, and reads what is shown.
        if (!s.auto_run && !(h.flags & SFXF_HIDDEN)) s.unattended = false;
        if (!s.unattended) g_ask_password_again = ask_password_again;
    } catch (const BxAbort& abort) {
        // Code 0 is the start message's No or Cancel; everything else is a damaged file.
        return abort.code == 0 ? BX_EXIT_OK : BX_EXIT_FAILED;
    }
    DialogBoxParamW(instance, MAKEINTRESOURCEW(100), nullptr, main_dialog_proc, 0);
    release_archive();
    return s.exit_code;
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
    restrict_dll_search();
    return run_startup(instance);
}
