"""A DLL lying beside a self-extractor is never loaded in place of a system one."""
import os
import shutil
import subprocess
import unittest

import bxwine
import stubtest
from stubtest import StubCase, reg, setUpModule  # noqa: F401

APP = r"HKCU\Software\Wine\AppDefaults\planted.exe"

# Leaves NAME.loaded beside itself when a process loads it.
PLANTED_C = r"""
#include <windows.h>
BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
    wchar_t path[MAX_PATH + 8];
    DWORD n = GetModuleFileNameW(self, path, MAX_PATH);
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH && n && n < MAX_PATH) {
        lstrcpyW(path + n, L".loaded");
        CloseHandle(CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL));
    }
    return TRUE;
}
"""


# Every DLL the stubs and the system DLLs they use load under Wine (WINEDEBUG=+loaddll), but
# those the loader maps before the program's first instruction: KERNEL32 and the C runtime
# (msvcrt, with Wine's ucrtbase and kernelbase under it), which Windows takes from its
# KnownDLLs and never from beside the program.
NAMES = ("advapi32", "combase", "comctl32", "gdi32", "imm32", "msimg32", "ole32", "oleaut32", "rpcrt4", "sechost",
         "shcore", "shell32", "shlwapi", "user32", "uxtheme", "version", "actxprxy", "cryptbase", "dwmapi",
         "propsys", "profapi", "winmm", "comdlg32", "userenv")


class PlantedDll(StubCase):
    def plant(self):
        source = os.path.join(self.dir, "planted.c")
        with open(source, "w") as f:
            f.write(PLANTED_C)
        first = os.path.join(self.dir, NAMES[0] + ".dll")
        subprocess.run(["i686-w64-mingw32-gcc", "-shared", "-O2", "-o", first, source], check=True)
        for name in NAMES[1:]:
            shutil.copy(first, os.path.join(self.dir, name + ".dll"))
        # Windows looks beside the program first for a DLL that is not one of its known ones;
        # Wine takes its own copy unless told, for this program, to prefer the one it finds.
        for name in NAMES:
            reg("add", APP + r"\DllOverrides", "/v", name, "/d", "native,builtin", "/f")

    def loaded(self):
        # Wine 8 resolves the delay-loaded imports of its own system DLLs (uxtheme's msimg32,
        # ole32) by a search that ignores SetDefaultDllDirectories and looks beside the program;
        # Windows keeps to system32 for those (ole32 is also a KnownDLL).
        return [n for n in NAMES if os.path.exists(os.path.join(self.dir, n + ".dll.loaded"))
                and n not in ("ole32", "msimg32")]

    def test_no_dll_beside_the_stub_is_loaded_in_either_mode(self):
        self.plant()
        try:
            # Standard mode: About, the password prompt, the extraction, Close.
            out = os.path.join(self.dir, "out")
            encrypted = os.path.join(self.dir, "enc.zip")
            subprocess.run(["zip", "-q", "-r", "-P", "secret", encrypted, "."], cwd=self.src, check=True)
            path = self.pack("unzipstub-full-de", "--about", "planted", "--folder", bxwine.wine_path(out),
                             name="planted.exe", zip_path=encrypted)
            self.d.start(path)
            dialog = self.d.wait_window(120)
            self.d.click(dialog, 112)  # About
            self.d.click(self.d.wait_window(30), "OK")
            self.d.click(dialog, 1)
            prompt = self.d.wait_window(30)
            self.d.settext(prompt, 402, "secret")
            self.d.click(prompt, 1)
            self.d.click(self.d.wait_window(120), "OK")
            self.d.click(dialog, 2)
            self.assertEqual(self.d.exitcode(60), 0)
            self.same_tree(out)
            self.assertEqual(self.loaded(), [])
            # Installation mode: the temporary folder, the command it runs, the clean-up.
            shutil.copy(stubtest.ENV.bin("marker.exe"), os.path.join(self.src, "setup.exe"))
            os.remove(self.zip)
            subprocess.run(["zip", "-q", "-r", self.zip, "."], cwd=self.src, check=True)
            marker = os.path.join(self.dir, "marker.txt")
            self.d.setenv("BX_MARKER", bxwine.wine_path(marker))
            path = self.pack("setupstub-full-en", "--flag", "auto", "--flag", "wait-program", "--command",
                             "setup.exe", name="planted.exe")
            self.d.start(path)
            self.assertEqual(self.d.exitcode(120), 0)
            self.assertTrue(os.path.exists(marker), "the command did not run")
            self.assertEqual(self.loaded(), [])
        finally:
            self.d.setenv("BX_MARKER")
            reg("delete", APP, "/f")

if __name__ == "__main__":
    unittest.main()
