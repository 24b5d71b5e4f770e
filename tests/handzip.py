"""Zip archives written byte by byte, for layouts that no tool makes on purpose, and streamed ones
written to a pipe by other tools."""
import os
import struct
import subprocess
import zipfile
import zlib


class Entry:
    """One entry of a hand-made Zip; the local_* fields let the local header say something else."""

    def __init__(self, name, data=b"", method=0, flags=0, made_by=20, attributes=0, zip64=(), **local):
        self.name, self.data, self.method, self.flags = name, data, method, flags
        self.made_by, self.attributes = made_by, attributes
        self.body = data if method == 0 else zlib.compress(data, 9)[2:-4]
        self.crc = zlib.crc32(data)
        self.zip64 = zip64  # fields ("usize", "csize", "offset") written as 0xFFFFFFFF with a Zip64 value
        self.local = local
        self.offset = None
        self.inside = None  # (entry, k): the local header stands k bytes into that entry's data

    def sizes(self, fields, offset=None):
        """The 32-bit header values and the Zip64 record of only the fields it stands for."""
        values = {"usize": len(self.data), "csize": len(self.body), "offset": offset}
        extra = b"".join(struct.pack("<Q", values[f]) for f in ("usize", "csize", "offset") if f in fields)
        plain = {f: 0xFFFFFFFF if f in fields else values[f] for f in values}
        return plain, (struct.pack("<HH", 1, len(extra)) + extra if extra else b"")

    def local_header(self):
        lo = self.local
        plain, extra = self.sizes([f for f in self.zip64 if f != "offset"])
        streamed = lo.get("streamed", False)
        flags = lo.get("local_flags", self.flags | (8 if streamed else 0))
        name = lo.get("local_name", self.name)
        header = struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, flags, lo.get("local_method", self.method), 0x6000,
                             0x5021, 0 if streamed else self.crc, 0 if streamed else plain["csize"],
                             0 if streamed else lo.get("local_usize", plain["usize"]), len(name), len(extra))
        out = header + name + extra + self.body
        if streamed:
            out += struct.pack("<IIII", 0x08074B50, self.crc, len(self.body), len(self.data))
        return out

    def central_record(self, base=0):
        plain, extra = self.sizes(self.zip64, self.offset - base)
        flags = self.flags | (8 if self.local.get("streamed") else 0)
        return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, self.made_by, 45, flags, self.method, 0x6000, 0x5021,
                           self.crc, plain["csize"], plain["usize"], len(self.name), len(extra), 0, 0, 0,
                           self.attributes, plain["offset"]) + self.name + extra


def make_zip(entries, prefix=b"", between=b"", trailing=b"", shared=(), zip64_end=False, damaged_end=False,
             adjusted=False):
    """Local entries (with `between` after each), the central directory and the end records.
    Offsets count from the first entry unless `adjusted` (as zip -A leaves them); entries named in
    `shared` point at the local header of the entry before them."""
    out = bytearray(prefix)
    base = 0 if adjusted else len(prefix)
    for e in entries:
        if e.name in shared:
            e.offset = previous.offset
            continue
        if e.inside:
            host, k = e.inside
            e.offset = host.offset + len(host.local_header()) - len(host.body) + k
            continue
        e.offset = len(out)
        out += e.local_header() + between
        previous = e
    cd = len(out)
    for e in entries:
        out += e.central_record(base)
    cd_size = len(out) - cd
    n = len(entries)
    if zip64_end:
        record = len(out)
        out += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, n, n, cd_size, cd - base)
        out += struct.pack("<IIQI", 0x07064B50, 0, record - base, 1)
    if damaged_end:
        # Disk numbers and every field full: what some writers leave beside a Zip64 record.
        out += struct.pack("<IHHHHIIH", 0x06054B50, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    else:
        out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, n, n, cd_size, cd - base, 0)
    return bytes(out + trailing)


def streamed_by_pipe(kind, src, names):
    """An archive written to a pipe, by Info-ZIP zip or Python's zipfile."""
    if kind == "zip -":
        return subprocess.run(["zip", "-q", "-", *names], cwd=src, stdout=subprocess.PIPE, check=True).stdout

    class Pipe:
        def __init__(self):
            self.data = bytearray()

        def write(self, b):
            self.data += b
            return len(b)

        def flush(self):
            pass

    pipe = Pipe()
    with zipfile.ZipFile(pipe, "w", zipfile.ZIP_DEFLATED) as z:
        for name in names:
            with open(os.path.join(src, name), "rb") as f, z.open(name, "w") as out:
                out.write(f.read())
    return bytes(pipe.data)
