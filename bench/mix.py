"""A mix of real files copied from /usr for the packing benchmarks: about half shared
libraries and programs, a third text, the rest compressed already.
Usage: mix.py DEST MIB"""
import os, shutil, sys
dest, mib = sys.argv[1], int(sys.argv[2])
kinds = [("bin", 0.5, ["/usr/lib/x86_64-linux-gnu", "/usr/bin", "/usr/libexec", "/usr/lib/gcc"],
          lambda n: ".so" in n or "." not in n),
         ("text", 0.33, ["/usr/share/doc", "/usr/include", "/usr/lib/python3", "/usr/share/perl",
                         "/usr/share/man", "/usr/share/X11", "/usr/share/i18n"],
          lambda n: n.endswith((".h", ".py", ".txt", ".html", ".pm", ".pl", ".md", ".css", ".js", ".xml", "copyright"))
                    or n.startswith(("README", "changelog", "COPYING")) and not n.endswith(".gz")),
         ("packed", 0.17, ["/usr/share"], lambda n: n.endswith((".gz", ".png", ".jpg", ".xz", ".bz2", ".zip", ".jar", ".woff2", ".ttf")))]
for kind, share, roots, want in kinds:
    budget, seen = share * (mib << 20), set()
    for root in roots:
        for folder, dirs, files in os.walk(root):
            dirs.sort()
            for n in sorted(files):
                path = os.path.join(folder, n)
                if budget <= 0 or not os.path.isfile(path) or os.path.islink(path) or not want(n):
                    continue
                st = os.stat(path)
                if st.st_ino in seen or st.st_size > 64 << 20:
                    continue
                seen.add(st.st_ino)
                target = os.path.join(dest, kind, os.path.relpath(path, "/"))
                os.makedirs(os.path.dirname(target), exist_ok=True)
                try:
                    shutil.copyfile(path, target)
                except OSError:
                    continue
                budget -= st.st_size
