/* A program for the tests that races a self-extractor for its setup program.
   racer FILE SECONDS: for that long, or until %BX_MARKER% exists, whenever FILE exists it
   tries, from 200 ms after it first sees it, to put a copy of itself in its place
   (overwrite, rename away, delete); then prints
   "replaced N" (the times it succeeded) and "sddl TEXT", the access rules of FILE's folder
   as it last saw them.
   Started with no arguments (as the replaced program would be) it writes "replaced" to
   %BX_MARKER%. */
#include <windows.h>
#include <sddl.h>
#include <stdio.h>
#include <stdlib.h>

static void remember_rules(const wchar_t* file, wchar_t* sddl, size_t capacity) {
    wchar_t folder[MAX_PATH];
    lstrcpynW(folder, file, MAX_PATH);
    wchar_t* slash = wcsrchr(folder, L'\\');
    if (!slash) return;
    *slash = 0;
    BYTE buffer[4096];
    DWORD needed = 0;
    if (!GetFileSecurityW(folder, DACL_SECURITY_INFORMATION, buffer, sizeof buffer, &needed)) return;
    wchar_t* text = NULL;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(buffer, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                             &text, NULL)) {
        lstrcpynW(sddl, text, (int)capacity);
        LocalFree(text);
    }
}

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        wchar_t out[MAX_PATH] = L"";
        if (!GetEnvironmentVariableW(L"BX_MARKER", out, MAX_PATH)) return 1;
        FILE* f = _wfopen(out, L"w");
        if (f) fputs("replaced\n", f), fclose(f);
        return 0;
    }
    const wchar_t* file = argv[1];
    wchar_t marker[MAX_PATH] = L"";
    GetEnvironmentVariableW(L"BX_MARKER", marker, MAX_PATH);
    wchar_t self[MAX_PATH], away[MAX_PATH + 8], sddl[1024] = L"";
    GetModuleFileNameW(NULL, self, MAX_PATH);
    lstrcpyW(away, file);
    lstrcatW(away, L".old");
    DWORD until = GetTickCount() + (DWORD)_wtoi(argv[2]) * 1000;
    int replaced = 0, seen = 0;
    printf("ready\n");
    fflush(stdout);
    while ((int)(GetTickCount() - until) < 0 && GetFileAttributesW(marker) == INVALID_FILE_ATTRIBUTES) {
        if (GetFileAttributesW(file) == INVALID_FILE_ATTRIBUTES) {
            Sleep(0);
            continue;
        }
        /* As one that replaces it while later entries unzip: the moment between its
           writing and the hold on it is not what this races. */
        if (!seen) {
            seen = 1;
            Sleep(200);
        }
        remember_rules(file, sddl, 1024);
        if (CopyFileW(self, file, FALSE)) ++replaced;
        if (MoveFileExW(file, away, MOVEFILE_REPLACE_EXISTING)) {
            ++replaced;
            CopyFileW(self, file, FALSE);
        }
        if (DeleteFileW(file)) {
            ++replaced;
            CopyFileW(self, file, FALSE);
        }
    }
    printf("replaced %d\nsddl %ls\n", replaced, sddl);
    return 0;
}
