/* A small GUI program that exercises the test driver the way the stubs will:
 *   demo_target              Yes/No message box, then a dialog from an in-memory
 *                            template; the exit code encodes the answers
 *                            (1 Yes, 2 OK, 4 the expected name typed, 8 box checked)
 *   demo_target hidden       a window that is never shown; exits with 5 after a second
 *   demo_target volume A:\   the volume label and drive type in a message box,
 *                            read again after each OK until Cancel
 *   demo_target child        runs "demo_target" as a child process, waits for it
 *                            and exits with its code plus 100 */
#include <windows.h>
#include <string.h>
#include <wchar.h>

#define ID_NAME 100
#define ID_LABEL 101
#define ID_REMEMBER 102

static const wchar_t EXPECTED_NAME[] = L"Gr\u00fc\u00dfe aus Wine";
static wchar_t g_name[256];
static int g_remember;

static INT_PTR CALLBACK demo_dialog(HWND dlg, UINT msg, WPARAM wp, LPARAM lp)
{
    (void)lp;
    switch (msg) {
    case WM_INITDIALOG:
        SetDlgItemTextW(dlg, ID_NAME, L"type here");
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wp) == IDOK) {
            GetDlgItemTextW(dlg, ID_NAME, g_name, 256);
            g_remember = IsDlgButtonChecked(dlg, ID_REMEMBER) == BST_CHECKED;
            EndDialog(dlg, 1);
            return TRUE;
        }
        if (LOWORD(wp) == IDCANCEL) {
            EndDialog(dlg, 0);
            return TRUE;
        }
        break;
    default:
        break;
    }
    return FALSE;
}

/* ---- in-memory dialog template ---------------------------------------------- */

static WORD g_tmpl[1024];
static size_t g_pos;

static void put_word(WORD w) { g_tmpl[g_pos++] = w; }
static void put_dword(DWORD d) { put_word(LOWORD(d)); put_word(HIWORD(d)); }
static void put_string(const wchar_t *s)
{
    do
        put_word(*s);
    while (*s++);
}
static void align_dword(void)
{
    if (g_pos & 1)
        put_word(0);
}

static void put_item(DWORD style, short x, short y, short cx, short cy, WORD id, WORD cls, const wchar_t *text)
{
    align_dword();
    put_dword(style | WS_CHILD | WS_VISIBLE);
    put_dword(0);
    put_word((WORD)x);
    put_word((WORD)y);
    put_word((WORD)cx);
    put_word((WORD)cy);
    put_word(id);
    put_word(0xFFFF);
    put_word(cls);
    put_string(text);
    put_word(0); /* no creation data */
}

static const DLGTEMPLATE *demo_template(void)
{
    g_pos = 0;
    put_dword(DS_MODALFRAME | DS_SETFONT | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE);
    put_dword(0);
    put_word(5); /* items */
    put_word(0);
    put_word(0);
    put_word(200);
    put_word(80);
    put_word(0); /* no menu */
    put_word(0); /* standard class */
    put_string(L"Demo dialog");
    put_word(8);
    put_string(L"MS Shell Dlg");
    put_item(SS_LEFT, 7, 9, 50, 10, ID_LABEL, 0x0082, L"Your name:");
    put_item(ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 60, 7, 133, 14, ID_NAME, 0x0081, L"");
    put_item(BS_AUTOCHECKBOX | WS_TABSTOP, 60, 28, 100, 10, ID_REMEMBER, 0x0080, L"Remember me");
    put_item(BS_DEFPUSHBUTTON | WS_TABSTOP, 89, 59, 50, 14, IDOK, 0x0080, L"OK");
    put_item(BS_PUSHBUTTON | WS_TABSTOP, 143, 59, 50, 14, IDCANCEL, 0x0080, L"Cancel");
    return (const DLGTEMPLATE *)g_tmpl;
}

/* ---- modes ---------------------------------------------------------------------- */

static int run_questions(HINSTANCE inst)
{
    int code = 0;
    if (MessageBoxW(NULL, L"Continue with the demo?\nThe next step shows a dialog.", L"Demo target",
                    MB_YESNO | MB_ICONQUESTION) == IDYES)
        code |= 1;
    if (DialogBoxIndirectParamW(inst, demo_template(), NULL, demo_dialog, 0) == 1) {
        code |= 2;
        if (!wcscmp(g_name, EXPECTED_NAME))
            code |= 4;
        if (g_remember)
            code |= 8;
    }
    return code;
}

static LRESULT CALLBACK hidden_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_TIMER) {
        PostQuitMessage(5);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

static int run_hidden(HINSTANCE inst)
{
    WNDCLASSW wc;
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = hidden_proc;
    wc.hInstance = inst;
    wc.lpszClassName = L"DemoHidden";
    RegisterClassW(&wc);
    HWND hwnd = CreateWindowExW(0, L"DemoHidden", L"Hidden demo window", WS_OVERLAPPEDWINDOW, 10, 10, 200,
                                100, NULL, NULL, inst, NULL);
    SetTimer(hwnd, 1, 1000, NULL);
    MSG msg;
    while (GetMessageW(&msg, NULL, 0, 0) > 0)
        DispatchMessageW(&msg);
    return (int)msg.wParam;
}

/* Asks again after OK, so that a test can swap the disk in between. */
static int run_volume(const wchar_t *root)
{
    wchar_t label[MAX_PATH + 1], text[400];
    do {
        DWORD serial = 0, maxlen = 0, flags = 0;
        label[0] = 0;
        BOOL ok = GetVolumeInformationW(root, label, MAX_PATH + 1, &serial, &maxlen, &flags, NULL, 0);
        wsprintfW(text, L"label=%s type=%u ok=%d", label, GetDriveTypeW(root), ok ? 1 : 0);
    } while (MessageBoxW(NULL, text, L"Volume", MB_OKCANCEL) == IDOK);
    return 0;
}

static int run_child(void)
{
    wchar_t self[MAX_PATH], cmd[MAX_PATH + 4];
    GetModuleFileNameW(NULL, self, MAX_PATH);
    wsprintfW(cmd, L"\"%s\"", self);
    STARTUPINFOW si;
    PROCESS_INFORMATION pi;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    if (!CreateProcessW(NULL, cmd, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi))
        return 99;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return 100 + (int)code;
}

int WINAPI wWinMain(HINSTANCE inst, HINSTANCE prev, PWSTR cmdline, int show)
{
    (void)prev;
    (void)show;
    while (*cmdline == L' ')
        ++cmdline;
    if (!wcscmp(cmdline, L"hidden"))
        return run_hidden(inst);
    if (!wcsncmp(cmdline, L"volume ", 7))
        return run_volume(cmdline + 7);
    if (!wcscmp(cmdline, L"child"))
        return run_child();
    return run_questions(inst);
}
