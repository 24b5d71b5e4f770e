/* A program for the tests to start. It writes, to %BX_MARKER% (else marker.txt in its
   current folder), its command line, its current folder, its own path and the files it
   sees there, one per line. With %BX_MARKER_WAIT% it first waits until that file exists. */
#include <windows.h>
#include <stdio.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR args, int show) {
    (void)instance, (void)previous, (void)args, (void)show;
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
    return 0;
}
