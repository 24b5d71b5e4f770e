/* A program for the tests to start: writes its command line and current folder to
   marker.txt beside the document or program it was given, then exits with 0. */
#include <windows.h>
#include <stdio.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR args, int show) {
    (void)instance, (void)previous, (void)args, (void)show;
    wchar_t folder[MAX_PATH] = L"";
    GetCurrentDirectoryW(MAX_PATH, folder);
    FILE* f = _wfopen(L"marker.txt", L"w, ccs=UTF-8");
    if (!f) return 2;
    fwprintf(f, L"%ls\n%ls\n", GetCommandLineW(), folder);
    fclose(f);
    return 0;
}
