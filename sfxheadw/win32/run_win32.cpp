// Starting the configured command, and the archive manager.
#include <windows.h>
#include <shellapi.h>
#include "common/fileid.h"
#include "resources/resource.h"
#include "sfxheadw/bxstate.h"
#include "sfxheadw/bxui.h"
#include "sfxheadw/win32/winui.h"
#include "resources/bxstring_ids.h"

// Each launch failure ends here as an OK-only box, owned by g_main_window.
static void report(const CBxString& text, UINT icon) {
    bx_message(text, BXMB_OK | icon);
}

#ifdef BX_MODE_INSTALL
// The setup program is named by its full path inside the temporary folder, so that a
// program lying beside the downloaded self-extractor is never started in its place.
static CBxString full_path_in_current_folder(const CBxString& file) {
    // Relative unless it starts with a separator or has a drive colon second, e.g. setup.exe is
    // relative, C:\x\setup.exe is not.
    bool relative = !(file.length() > 0 && fileid_is_separator(file.first())) &&
                    !(file.length() > 1 && file.at(1) == u':');
    if (!relative) return file;
    wchar_t folder[MAX_PATH + 1] = L"";
    DWORD n = GetCurrentDirectoryW(MAX_PATH, folder);
    // GetCurrentDirectoryW gives 0 on failure and the needed size when MAX_PATH is too small;
    // either way the name goes on as given.
    if (n == 0 || n > MAX_PATH) return file;
    return fileid_append_component(CBxString(reinterpret_cast<const bxchar*>(folder)), file);
}

// Returns a value above 32 on success, storing the process handle when process is non-null, or 0
// after reporting the failure.
INT_PTR run_command(const CBxString& file, const CBxString& params, HANDLE* process) {
    const uint32_t flags = g_state.header->flags;
    CBxString path = full_path_in_current_folder(file);
    INT_PTR result;
    // Both flags are needed for the shell; either one alone takes the CreateProcessW path.
    if ((flags & SFXF_RUN_SHELL) && (flags & SFXF_RUN_VERB)) {
        SHELLEXECUTEINFOW info = {};
        info.cbSize = sizeof info;
        // NOCLOSEPROCESS fills hProcess so it can be handed back; NO_UI leaves reporting to the
        // check below.
        info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_DDEWAIT | SEE_MASK_FLAG_NO_UI;
        info.hwnd = g_main_window;
        info.lpVerb = L"Install";
        info.lpFile = wide(path);
        // The parameters go along: without them -argv0 and -args would never reach the program.
        info.lpParameters = params.length() ? wide(params) : nullptr;
        info.nShow = SW_SHOWNORMAL;
        ShellExecuteExW(&info);
        // hInstApp is above 32 on success, otherwise an error code that the shared check reports.
        result = reinterpret_cast<INT_PTR>(info.hInstApp);
        if (process) *process = info.hProcess;
    } else {
        // Quoting keeps a path with blanks as one program name.
        CBxString line(u"\"");
        line.append(path);
        line.append(u"\"");
        if (params.length()) {
            line.append(u" ");
            line.append(params);
        }
        // CreateProcessW needs a writable command line; the extra unit holds the terminator.
        wchar_t* mutable_line = static_cast<wchar_t*>(LocalAlloc(LPTR, (size_t(line.length()) + 1) * sizeof(wchar_t)));
        if (!mutable_line) return 0;
        lstrcpyW(mutable_line, wide(line));
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_SHOWDEFAULT;
        PROCESS_INFORMATION started = {};
        BOOL ok = CreateProcessW(nullptr, mutable_line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started);
        // Taken before LocalFree, so later calls cannot replace it.
        DWORD error = GetLastError();
        LocalFree(mutable_line);
        if (!ok) {
            wchar_t text[1024] = L"";
            FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                           MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, 1024, nullptr);
            report(CBxString(reinterpret_cast<const bxchar*>(text)), 0);
            return 0;
        }
        CloseHandle(started.hThread);
        if (process) *process = started.hProcess;
        // 33 is the smallest value the check below accepts, so both paths share it.
        result = 33;
    }
    if (result <= 32) {
        // The message names the file as given, not the completed path.
        report(CBxString::format_id(IDS_RUN_ERROR, int(result), file.text()), 0);
        return 0;
    }
    return result;
}

// True when name.exe cannot be opened at all or can be opened with no sharing; false when it opens
// shared but not exclusively.
bool program_is_free(const char* name) {
    CBxString path(name, BXCP_ANSI);
    path.append(u".exe");
    HANDLE shared = CreateFileW(wide(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (shared == INVALID_HANDLE_VALUE) return true;
    CloseHandle(shared);
    HANDLE alone = CreateFileW(wide(path), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (alone == INVALID_HANDLE_VALUE) return false;
    CloseHandle(alone);
    return true;
}

void wait_for_program() {
    char name[11] = {};
    // The header field has 10 bytes and no terminator of its own; the eleventh zero ends the name.
    CopyMemory(name, g_state.header->wait_program, 10);
    // The timer makes GetMessageW return at least every 10 seconds, so the file is checked again
    // even when nothing else arrives.
    UINT_PTR timer = SetTimer(g_main_window, IDT_WAIT_PROGRAM, 10000, nullptr);
    for (;;) {
        if (program_is_free(name) || g_state.cancel) break;
        if (timer) {
            MSG msg;
            BOOL got = GetMessageW(&msg, nullptr, 0, 0);
            if (got == 0) {
                // The WM_QUIT just taken is posted again so an outer loop still sees it.
                PostQuitMessage(1);
                return;
            }
            if (got > 0) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
        // Without a timer this pump is the only message handling, and the loop polls the file
        // continuously.
        bx_ui_pump();
    }
    if (timer) KillTimer(g_main_window, timer);
}
#else
// Runs a program or opens a document with its associated program.
static INT_PTR shell_start(const CBxString& file, const CBxString& params, const wchar_t* verb) {
    wchar_t program[MAX_PATH] = L"";
    // Its result uses the same rule: above 32 means a program was found.
    INT_PTR found = reinterpret_cast<INT_PTR>(FindExecutableW(wide(file), nullptr, program));
    if (found == SE_ERR_NOASSOC) {
        report(CBxString::format_id(IDS_NO_ASSOCIATION, file.text()), BXMB_ICONERROR);
        return 0;
    }
    INT_PTR result = found;
    // Any other FindExecutableW failure, or a ShellExecuteW failure, is reported with its code.
    if (found > 32) {
        result = reinterpret_cast<INT_PTR>(ShellExecuteW(g_main_window, verb, wide(file),
                                                         params.length() ? wide(params) : nullptr, nullptr,
                                                         SW_SHOWNORMAL));
        if (result > 32) return result;
    }
    report(CBxString::format_id(IDS_RUN_ERROR, int(result), file.text()), 0);
    return 0;
}

INT_PTR run_command(const CBxString& file, const CBxString& params, HANDLE*) {
    // A null verb lets the shell use the file's default action.
    return shell_start(file, params, (g_state.header->flags & SFXF_RUN_VERB) ? L"Install" : nullptr);
}

// The manager gets the default verb ("Install" belongs to the configured command) and
// its path without the quotes of the registered command.
static INT_PTR open_with_default_verb(const CBxString& program, const CBxString& document) {
    CBxString bare = program;
    // Only quotes around the whole value are stripped, e.g. "C:\x\b.exe" becomes C:\x\b.exe.
    if (bare.length() >= 2 && bare.first() == u'"' && bare.last() == u'"') bare = bare.substring(1, bare.length() - 2);
    return shell_start(bare, document, nullptr);
}

static CBxString registered_manager() {
    LONG size = 0;
    // This first query only measures; the size is in bytes with the terminator, so 2 or less means
    // an empty value.
    if (RegQueryValueW(HKEY_CLASSES_ROOT, L"brevix\\shell\\open\\command", nullptr, &size) != ERROR_SUCCESS || size <= 2)
        return CBxString();
    // The extra unit keeps a terminator even if the stored value has none.
    wchar_t* value = static_cast<wchar_t*>(LocalAlloc(LPTR, SIZE_T(size) + sizeof(wchar_t)));
    if (!value) return CBxString();
    CBxString text;
    if (RegQueryValueW(HKEY_CLASSES_ROOT, L"brevix\\shell\\open\\command", value, &size) == ERROR_SUCCESS)
        text = CBxString(reinterpret_cast<const bxchar*>(value));
    LocalFree(value);
    return text;
}

bool launch_archive_manager() {
    ExtractState& s = g_state;
    CBxString command;
    // Holding Shift skips the registry and leads to the missing-manager message.
    if (GetKeyState(VK_SHIFT) >= 0) command = registered_manager();
    for (int32_t i = 0; i + 1 < command.length(); ++i) {
        if (command.at(i) == u'%' && command.at(i + 1) == u'1') {
            // A value that is nothing but the placeholder names no program.
            command = i == 0 ? CBxString() : command.substring(0, i - 1);
            break;
        }
    }
    command = command.trimmed();
    if (command.length() == 0) {
        bx_message(CBxString::load(IDS_MANAGER_MISSING), BXMB_OK);
        return false;
    }
    CBxString document = s.module_path;
    // A spanned archive whose pieces are not executables is opened by its .zip name instead of
    // this module.
    if ((s.header->flags & SFXF_SPANNED) && !(s.header->flags & SFXF_SPANNED_EXE))
        document = fileid_replace_extension(document, CBxString(u"zip"));
    // Quoted once so a path with blanks arrives as one argument.
    if (!(document.length() >= 2 && document.first() == u'"' && document.last() == u'"')) {
        CBxString quoted(u"\"");
        quoted.append(document);
        quoted.append(u"\"");
        document = quoted;
    }
    return open_with_default_verb(command, document) > 32;
}
#endif
