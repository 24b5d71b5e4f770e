/* A program for the tests to start. It writes, to %BX_MARKER% (else marker.txt in its
   current folder), its command line, its current folder, its own path and the files it
   sees there, one per line. With %BX_MARKER_WAIT% it first waits until that file exists.
   With %BX_MARKER_HOLD% it starts a copy of itself that keeps hold.dat in the current
   folder open, unshared, for that many seconds, and then goes on. It ends with the
   exit code %BX_MARKER_EXIT% (else 0). Its arguments, as CommandLineToArgvW splits them,
   go to the marker's name + ".args", one per line. */
#include <windows.h>
#include <shellapi.h>
#include <stdio.h>
#include <stdlib.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR args, int show) {
    (void)instance, (void)previous, (void)args, (void)show;
    wchar_t hold[32] = L"";
    if (GetEnvironmentVariableW(L"BX_MARKER_HOLDING", hold, 32)) {
        HANDLE held = CreateFileW(L"hold.dat", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        Sleep((DWORD)_wtoi(hold) * 1000);
        CloseHandle(held);
        return 0;
    }
    if (GetEnvironmentVariableW(L"BX_MARKER_HOLD", hold, 32)) {
        wchar_t self_path[MAX_PATH] = L"";
        GetModuleFileNameW(NULL, self_path, MAX_PATH);
        SetEnvironmentVariableW(L"BX_MARKER_HOLDING", hold);
        SetEnvironmentVariableW(L"BX_MARKER_HOLD", NULL);
        STARTUPINFOW startup;
        ZeroMemory(&startup, sizeof startup);
        startup.cb = sizeof startup;
        PROCESS_INFORMATION child;
        if (CreateProcessW(self_path, NULL, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &child)) {
            CloseHandle(child.hThread);
            CloseHandle(child.hProcess);
            for (int i = 0; i < 100 && GetFileAttributesW(L"hold.dat") == INVALID_FILE_ATTRIBUTES; ++i) Sleep(50);
        }
    }
    wchar_t wait_for[MAX_PATH] = L"";
    if (GetEnvironmentVariableW(L"BX_MARKER_WAIT", wait_for, MAX_PATH)) {
        for (int i = 0; i < 1200 && GetFileAttributesW(wait_for) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(100);
    }
    wchar_t out[MAX_PATH] = L"marker.txt";
    GetEnvironmentVariableW(L"BX_MARKER", out, MAX_PATH);
    wchar_t folder[MAX_PATH] = L"", self[MAX_PATH] = L"";
    GetCurrentDirectoryW(MAX_PATH, folder);
    GetModuleFileNameW(NULL, self, MAX_PATH);
    FILE* f = _wfopen(out, L"w, ccs=UTF-8");
    if (!f) return 2;
    fwprintf(f, L"%ls\n%ls\n%ls\n", GetCommandLineW(), folder, self);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(L"*", &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (found.cFileName[0] != L'.') fwprintf(f, L"%ls\n", found.cFileName);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    fclose(f);
    wcscat(out, L".args");
    f = _wfopen(out, L"w, ccs=UTF-8");
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    for (int i = 1; f && argv && i < argc; ++i) fwprintf(f, L"%ls\n", argv[i]);
    if (f) fclose(f);
    wchar_t code[16] = L"";
    return GetEnvironmentVariableW(L"BX_MARKER_EXIT", code, 16) ? _wtoi(code) : 0;
}
