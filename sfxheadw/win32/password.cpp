// The password prompt: asked before a run when the header says so.
#include <windows.h>
#include "common/bxerror.h"
#include "crypt/crypt.h"
#include "resources/resource.h"
#include "sfxheadw/bxstate.h"
#include "sfxheadw/win32/winui.h"

static HGLOBAL g_password_block = nullptr;

void free_password() {
    if (g_password_block) {
        // The password must not linger in freed memory.
        SecureZeroMemory(GlobalLock(g_password_block), GlobalSize(g_password_block));
        GlobalUnlock(g_password_block);
        GlobalUnlock(g_password_block);
        GlobalFree(g_password_block);
    }
    g_password_block = nullptr;
    g_state.password = nullptr;
    crypt_set_utf8_password(nullptr);
}

// Holds a typed password as the ciphers take it: the ANSI bytes, and the UTF-8 bytes for a
// second try. False when it cannot be held.
static bool hold_password(const wchar_t* text) {
    free_password();
    char narrow[2048 * 2 + 1];
    BOOL lost = FALSE;
    int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, -1, narrow, sizeof narrow, nullptr, &lost);
    // Zip tools on other systems store the UTF-8 bytes of the same password.
    char utf8[2048 * 3 + 1];
    if (WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, nullptr, nullptr) > 0) crypt_set_utf8_password(utf8);
    SecureZeroMemory(utf8, sizeof utf8);
    if (n <= 0) return false;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, SIZE_T(n));
    char* locked = block ? static_cast<char*>(GlobalLock(block)) : nullptr;
    if (!locked) {
        if (block) GlobalFree(block);
        SecureZeroMemory(narrow, sizeof narrow);
        return false;
    }
    CopyMemory(locked, narrow, SIZE_T(n));
    SecureZeroMemory(narrow, sizeof narrow);
    g_password_block = block;
    g_state.password = locked;
    return true;
}

static INT_PTR CALLBACK password_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
    if (message == WM_INITDIALOG) {
        RECT r;
        GetWindowRect(dialog, &r);
        int x = (GetSystemMetrics(SM_CXSCREEN) + r.left - r.right) / 2;
        int y = (GetSystemMetrics(SM_CYSCREEN) + r.top - r.bottom) / 2;
        SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOZORDER);
        return TRUE;
    }
    if (message != WM_COMMAND) return FALSE;
    if (LOWORD(wparam) == IDCANCEL) {
        EndDialog(dialog, 0);
    } else if (LOWORD(wparam) == IDOK) {
        wchar_t text[2048] = L"";
        GetDlgItemTextW(dialog, IDC_PASSWORD, text, 2048);
        bool held = text[0] && hold_password(text);
        SecureZeroMemory(text, sizeof text);
        if (!held) return FALSE;
        EndDialog(dialog, 1);
    }
    return FALSE;
}

// False when the user cancelled the prompt.
bool ask_password_first() {
    ExtractState& s = g_state;
    // Given on the command line: no prompt, and without it a silent run asks nobody.
    if (s.given_password.not_empty()) {
        hold_password(wide(s.given_password));
        return true;
    }
    if (s.password_first) g_entry.flags |= ENTRY_ENCRYPTED;
    else g_entry.flags &= ~uint32_t(ENTRY_ENCRYPTED);
    if (!(g_entry.flags & ENTRY_ENCRYPTED) || s.silent) return true;
    INT_PTR result = DialogBoxParamW(g_instance, MAKEINTRESOURCEW(IDD_PASSWORD), nullptr, password_proc, 0);
    return result != 0;
}

bool ask_password_again() {
    return DialogBoxParamW(g_instance, MAKEINTRESOURCEW(IDD_PASSWORD), nullptr, password_proc, 0) > 0;
}
