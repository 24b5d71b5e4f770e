"""A DLL lying beside a self-extractor is never loaded in place of a system one."""
import os
import subprocess
import unittest

import bxwine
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


class PlantedDll(StubCase):
    def test_uxtheme_beside_the_stub(self):
        source = os.path.join(self.dir, "planted.c")
        with open(source, "w") as f:
            f.write(PLANTED_C)
        dll = os.path.join(self.dir, "uxtheme.dll")
        subprocess.run(["i686-w64-mingw32-gcc", "-shared", "-O2", "-o", dll, source], check=True)
        out = os.path.join(self.dir, "out")
        path = self.pack("unzipstub-full-de", "--flag", "auto", "--folder", bxwine.wine_path(out),
                         name="planted.exe")
        # Windows looks beside the program first for a DLL that is not one of its known ones;
        # Wine takes its own copy unless told, for this program, to prefer the one it finds.
        reg("add", APP + r"\DllOverrides", "/v", "uxtheme", "/d", "native,builtin", "/f")
        try:
            self.d.start(path)
            self.assertEqual(self.d.exitcode(120), 0)  # the dialog shows, unzips and closes
        finally:
            reg("delete", APP, "/f")
        self.same_tree(out)
        self.assertFalse(os.path.exists(dll + ".loaded"))


if __name__ == "__main__":
    unittest.main()
