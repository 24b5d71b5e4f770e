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

static INT_PTR CALLBACK password_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
    if (message == WM_INITDIALOG) {
        // What is typed is what is tried: never a password cut short without a word.
        SendDlgItemMessageW(dialog, IDC_PASSWORD, EM_LIMITTEXT, kMaxPasswordChars, 0);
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
        wchar_t text[kMaxPasswordChars + 1] = L"";
        GetDlgItemTextW(dialog, IDC_PASSWORD, text, kMaxPasswordChars + 1);
        if (!text[0]) return FALSE;
        free_password();
        char narrow[kMaxPassword + 1];
        BOOL lost = FALSE;
        int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, -1, narrow, sizeof narrow, nullptr, &lost);
        // Zip tools on other systems store the UTF-8 bytes of the same password.
        char utf8[kMaxPasswordChars * 3 + 1];
        if (WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, nullptr, nullptr) > 0)
            crypt_set_utf8_password(utf8);
        SecureZeroMemory(utf8, sizeof utf8);
        SecureZeroMemory(text, sizeof text);
        if (n <= 0) return FALSE;
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, SIZE_T(n));
        char* locked = block ? static_cast<char*>(GlobalLock(block)) : nullptr;
        if (!locked) {
            if (block) GlobalFree(block);
            SecureZeroMemory(narrow, sizeof narrow);
            return FALSE;
        }
        CopyMemory(locked, narrow, SIZE_T(n));
        SecureZeroMemory(narrow, sizeof narrow);
        g_password_block = block;
        g_state.password = locked;
        EndDialog(dialog, 1);
    }
    return FALSE;
}

// False when the user cancelled the prompt.
bool ask_password_first() {
    if (g_state.password_first) g_entry.flags |= ENTRY_ENCRYPTED;
    else g_entry.flags &= ~uint32_t(ENTRY_ENCRYPTED);
    if (!(g_entry.flags & ENTRY_ENCRYPTED)) return true;
    INT_PTR result = DialogBoxParamW(g_instance, MAKEINTRESOURCEW(IDD_PASSWORD), nullptr, password_proc, 0);
    return result != 0;
}
