#!/usr/bin/env python3
"""File-system calls a stub makes per extracted file, under Wine, beside what a lean
extractor needs (create, write, set time and close per file, one call per new folder).
Not a test: it prints figures.

Needs a counting build of the stubs: a Win32 tree configured with
-DCMAKE_CXX_FLAGS=-DBX_COUNT_CALLS (the stubs then write their counts at exit).
usage: bench/stub_calls.py COUNTING_BIN BXPACK [FILES [FOLDERS]]
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "wine"))
import bxwine  # noqa: E402

STUBS = ("unzipstub-full-de", "unzipstub-aes-en-ansi")


def main():
    counting_bin, bxpack = sys.argv[1], sys.argv[2]
    files = int(sys.argv[3]) if len(sys.argv) > 3 else 400
    folders = int(sys.argv[4]) if len(sys.argv) > 4 else 40
    work = tempfile.mkdtemp(prefix="bxcalls-")
    try:
        src = os.path.join(work, "src")
        for i in range(files):
            folder = os.path.join(src, "d%02d" % (i % folders), "sub")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "f%04d.txt" % i), "wb") as f:
                f.write(b"line %d\r\n" % i * (1 + i % 50))
        archive = os.path.join(work, "in.zip")
        # Sorted names, as archivers store a tree: each folder's files together.
        subprocess.run(["zip", "-q", "-r", archive, "."], cwd=src, check=True)
        new_folders = folders * 2 + 1  # dNN, dNN\sub and the target itself
        lean = files * 4 + new_folders
        env = bxwine.WineEnv(win32_bin=counting_bin).start()
        try:
            print("%d files in %d new folders; a lean extractor: %d calls, %.2f per file" %
                  (files, new_folders, lean, lean / files))
            for name in STUBS:
                exe = os.path.join(work, name + ".exe")
                subprocess.run([bxpack, "--stub", env.bin(name + ".exe"), "--zip", archive, "-o", exe], check=True,
                               stdout=subprocess.DEVNULL)
                out = os.path.join(work, "out-" + name)
                counts = os.path.join(work, name + ".counts")
                e = dict(env.env, BX_CALL_COUNTS=bxwine.wine_path(counts))
                subprocess.run(["wine", exe, "-auto", bxwine.wine_path(out)], env=e, timeout=600, check=False,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                made = sum(len(fs) for _, _, fs in os.walk(out))
                if made != files or not os.path.exists(counts):
                    sys.exit("%s: %d of %d files extracted, counts %s" % (name, made, files,
                                                                            "written" if os.path.exists(counts) else "missing"))
                table = {}
                with open(counts) as f:
                    for line in f:
                        call, n = line.split()
                        if int(n):
                            table[call] = int(n)
                total = sum(table.values())
                print("%-24s %6d calls, %.2f per file: %s" % (name, total, total / files, ", ".join(
                    "%s %.2f" % (call, n / files) for call, n in sorted(table.items(), key=lambda kv: -kv[1]))))
        finally:
            env.stop()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
