#!/usr/bin/env python3
"""Copies a fixed choice of regular files from /usr/share and /usr/lib into OUT: names Windows
accepts, at most one of each name when case is ignored, 4 MiB at most each.
usage: bench/realfiles.py OUT COUNT"""
import os
import re
import shutil
import sys

BAD = re.compile(r'[<>:"|?*\\\x00-\x1f]')
RESERVED = {"con", "prn", "aux", "nul"} | {"com%d" % i for i in range(1, 10)} | {"lpt%d" % i for i in range(1, 10)}


def fine(rel):
    if len(rel) > 150 or BAD.search(rel) or not rel.isascii():
        return False
    for part in rel.split("/"):
        if part.split(".")[0].lower() in RESERVED or part.endswith((".", " ")):
            return False
    return True


def main():
    out, want = sys.argv[1], int(sys.argv[2])
    found = []
    for top in ("/usr/share", "/usr/lib"):
        for d, dirs, files in os.walk(top):
            dirs.sort()
            for f in sorted(files):
                p = os.path.join(d, f)
                try:
                    st = os.lstat(p)
                except OSError:
                    continue
                if os.path.isfile(p) and not os.path.islink(p) and 0 < st.st_size <= 4 << 20 and fine(p[1:]) \
                   and os.access(p, os.R_OK):
                    found.append(p)
    step = max(1, len(found) // want)
    seen = set()
    for p in found[::step][:want]:
        # Windows would see two names that differ only in case as one file.
        key = p.lower()
        if key in seen:
            continue
        seen.add(key)
        t = os.path.join(out, p[1:])
        os.makedirs(os.path.dirname(t), exist_ok=True)
        shutil.copyfile(p, t)
        os.chmod(t, 0o644)


if __name__ == "__main__":
    main()
