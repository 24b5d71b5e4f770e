#!/usr/bin/env python3
"""Makes a small seed corpus for fuzz_engine: archives from Info-ZIP zip, 7-Zip and Python's
zipfile covering every method, both ciphers, Zip64, Unicode names, folders and data
descriptors, plus a method-96 entry when bxjpeg96 is at hand.
usage: engine_seeds.py OUT_DIR [BIN_DIR holding bxjpeg96]"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

PASSWORD = "bxfuzz"  # the fuzz target's password


def run(*args, cwd):
    subprocess.run(list(args), cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def wav_bytes(frames):
    data = bytes((i * 7) & 0xFF for i in range(frames * 2))
    fmt = struct.pack("<HHIIHH", 1, 1, 8000, 16000, 2, 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def stored_local_entry(name, method, body, original):
    """One local header with its data and a central directory; the engine reads no further."""
    crc = zlib.crc32(original)
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, 0, 0x21, crc, len(body), len(original),
                        len(name), 0) + name + body
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, method, 0, 0x21, crc, len(body),
                          len(original), len(name), 0, 0, 0, 0, 0, 0) + name
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), len(local), 0)
    return local + central + end


def main():
    out = os.path.abspath(sys.argv[1])
    bin_dir = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else ""
    os.makedirs(out, exist_ok=True)
    tmp = tempfile.mkdtemp()
    try:
        src = os.path.join(tmp, "src")
        os.makedirs(os.path.join(src, "sub", "deeper"))
        with open(os.path.join(src, "text.txt"), "w") as f:
            f.write("the quick brown fox jumps over the lazy dog\n" * 40)
        with open(os.path.join(src, "sub", "bytes.bin"), "wb") as f:
            f.write(bytes(range(256)) * 4)
        with open(os.path.join(src, "sub", "gr\u00fc\u00dfe.txt"), "w") as f:
            f.write("Umlaut\n")
        open(os.path.join(src, "sub", "deeper", "empty"), "w").close()
        files = ["text.txt", "sub/bytes.bin", "sub/gr\u00fc\u00dfe.txt", "sub/deeper/empty"]

        def seed(name):
            return os.path.join(out, name)

        run("zip", "-q", "-r", seed("infozip-deflate.zip"), ".", cwd=src)
        run("zip", "-q", "-0", "-r", seed("infozip-stored.zip"), ".", cwd=src)
        run("zip", "-q", "-fz", "-r", seed("infozip-zip64.zip"), ".", cwd=src)
        run("zip", "-q", "-P", PASSWORD, "-r", seed("infozip-zipcrypto.zip"), ".", cwd=src)
        # Streamed to a pipe: sizes follow the data in descriptors.
        with open(seed("infozip-descriptors.zip"), "wb") as f:
            subprocess.run(["zip", "-q", "-", "text.txt", "sub/bytes.bin"], cwd=src, stdout=f, check=True)
        for method in ("Deflate64", "LZMA", "PPMd", "BZip2"):
            run("7z", "a", "-tzip", "-mm=" + method, seed("7z-%s.zip" % method.lower()), *files, cwd=src)
        for strength in ("AES128", "AES256"):
            run("7z", "a", "-tzip", "-mm=Deflate", "-mem=" + strength, "-p" + PASSWORD,
                seed("7z-%s.zip" % strength.lower()), "text.txt", cwd=src)
        run("7z", "a", "-tzip", "-mm=LZMA", "-mem=ZipCrypto", "-p" + PASSWORD, seed("7z-zipcrypto-lzma.zip"),
            "text.txt", cwd=src)

        wav = os.path.join(tmp, "a.wav")
        with open(wav, "wb") as f:
            f.write(wav_bytes(600))
        run("wavpack", "-q", "-y", wav, "-o", os.path.join(tmp, "a.wv"), cwd=tmp)
        with open(os.path.join(tmp, "a.wv"), "rb") as f:
            body = f.read()
        with open(wav, "rb") as f, open(seed("wavpack.zip"), "wb") as g:
            g.write(stored_local_entry(b"a.wav", 97, body, f.read()))

        bxjpeg96 = os.path.join(bin_dir, "bxjpeg96")
        if os.path.exists(bxjpeg96):
            run("convert", "-size", "24x16", "gradient:red-blue", "p.ppm", cwd=tmp)
            run("cjpeg", "-quality", "80", "-outfile", "p.jpg", "p.ppm", cwd=tmp)
            run(bxjpeg96, "enc", "p.jpg", "p.j96", "0", cwd=tmp)
            with open(os.path.join(tmp, "p.jpg"), "rb") as f, open(os.path.join(tmp, "p.j96"), "rb") as g:
                entry = stored_local_entry(b"p.jpg", 96, g.read(), f.read())
            with open(seed("method96.zip"), "wb") as f:
                f.write(entry)
    finally:
        shutil.rmtree(tmp)
    print(len(os.listdir(out)))


if __name__ == "__main__":
    main()
