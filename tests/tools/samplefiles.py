"""Sample files for the packing tests: real text, and small PCM WAV files of every sample width
with the chunks and odd bytes real ones carry."""
import glob
import math
import os
import random
import struct


def wav(bits, channels, frames, fmt=1, trailer=b"", odd=b"", lie=0):
    rng = random.Random(bits * 7 + channels)
    width = bits // 8
    samples = bytearray()
    for i in range(frames):
        for c in range(channels):
            v = int(math.sin(i * 0.01 * (c + 1)) * (2 ** (bits - 2))) + rng.randint(-3, 3)
            samples += bytes([(v + 128) & 255]) if bits == 8 else struct.pack("<i", v)[:width]
    data = bytes(samples) + odd
    head = struct.pack("<HHIIHH", fmt, channels, 44100, 44100 * channels * width, channels * width, bits)
    body = (b"WAVEfmt " + struct.pack("<I", len(head)) + head + b"data" + struct.pack("<I", len(data) + lie) + data +
            (b"\0" if len(data) % 2 else b"") + trailer)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def wav_set():
    """name -> (bytes, whether WavPack takes it)"""
    info = b"LIST" + struct.pack("<I", 8) + b"INFOabcd"
    return {
        "stereo16.wav": (wav(16, 2, 40000, trailer=info), True),
        "mono8.wav": (wav(8, 1, 20000), True),
        "odd24.wav": (wav(24, 2, 15000, odd=b"\x01"), True),
        "quad32.wav": (wav(32, 4, 5000), True),
        "float.wav": (wav(32, 1, 3000, fmt=3), False),
    }


def real_text(n):
    """n bytes of the license texts every Debian system has."""
    out = b""
    for path in sorted(glob.glob("/usr/share/common-licenses/*")):
        if os.path.isfile(path):
            with open(path, "rb") as f:
                out += f.read()
        if len(out) >= n:
            break
    return out[:n]
