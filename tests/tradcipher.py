"""The traditional Zip cipher, for tests that make encrypted data or need a wrong password it stops."""
import struct
import zlib


class Keys:
    """The cipher's three keys, set up from a password (bytes)."""

    def __init__(self, password):
        self.k = [0x12345678, 0x23456789, 0x34567890]
        for b in password:
            self.update(b)

    def update(self, plain_byte):
        def crc(c, b):
            return zlib.crc32(bytes([b]), c ^ 0xFFFFFFFF) ^ 0xFFFFFFFF
        k = self.k
        k[0] = crc(k[0], plain_byte)
        k[1] = ((k[1] + (k[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        k[2] = crc(k[2], k[1] >> 24)

    def stream_byte(self):
        t = (self.k[2] & 0xFFFF) | 2
        return ((t * (t ^ 1)) >> 8) & 0xFF


def zip_crypto(password, plain):
    keys = Keys(password)
    out = bytearray()
    for p in plain:
        out.append(p ^ keys.stream_byte())
        keys.update(p)
    return bytes(out)


def passes_check_byte(archive, password):
    """Whether the encryption header of the archive's first entry accepts the password (bytes).
    The check lets about one wrong password in 256 through, to a CRC error."""
    with open(archive, "rb") as f:
        data = f.read(30 + 65535 * 2 + 12)
    flags, mtime, crc = struct.unpack_from("<HxxHxxI", data, 6)
    at = 30 + sum(struct.unpack_from("<HH", data, 26))
    keys = Keys(password)
    for c in data[at:at + 12]:
        plain = c ^ keys.stream_byte()
        keys.update(plain)
    return plain == ((mtime >> 8) if flags & 8 else (crc >> 24))
