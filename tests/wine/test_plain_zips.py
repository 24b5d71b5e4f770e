"""A plain Zip laid out as other tools lay it out, packed by bxpack and unzipped by the real stub."""
import os
import unittest

import bxwine
from handzip import Entry, make_zip
from stubtest import ENV, StubCase, setUpModule, stub  # noqa: F401


class PlainZips(StubCase):
    def test_every_layout_at_once(self):
        # Data in front and between entries, streamed entries, folders by their MS-DOS attribute,
        # Zip64 records of only the full fields, a damaged end record beside a sound Zip64 one and
        # bytes after it: the stub must write the tree that other tools list.
        entries = [
            Entry(b"dos", made_by=0, attributes=0x10),
            Entry(b"dos/streamed.txt", b"streamed line\r\n" * 500, method=8, streamed=True),
            Entry(b"dos/empty.txt", b"", streamed=True),
            Entry(b"ntfs", made_by=10 << 8, attributes=0x10),
            Entry(b"ntfs/sixty-four.txt", b"8 bytes!", zip64=("usize",)),
            Entry(b"top.bin", bytes(range(256)) * 30, method=8, zip64=("csize", "offset")),
        ]
        data = make_zip(entries, prefix=b"MZ" + os.urandom(2000), between=b"junk", trailing=b"appended",
                        zip64_end=True, damaged_end=True)
        archive = os.path.join(self.dir, "layouts.zip")
        with open(archive, "wb") as f:
            f.write(data)
        out = os.path.join(self.dir, "out")
        self.d.start(self.pack("unzipstub-full-de", zip_path=archive), "-auto", bxwine.wine_path(out))
        # The dialog shows and unzips without a click; a message box would be a failure.
        self.assertFalse(self.d.wait_window(90).is_messagebox)
        self.expect_exit(0, timeout=120)
        for e in entries:
            path = os.path.join(out, e.name.decode())
            if e.attributes & 0x10:
                self.assertTrue(os.path.isdir(path), e.name)
            else:
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), e.data, e.name)


if __name__ == "__main__":
    unittest.main()
