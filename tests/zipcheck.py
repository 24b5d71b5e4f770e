"""The traditional Zip cipher's password check, for tests that need a wrong password it stops."""
import struct
import zlib


def passes_check_byte(archive, password):
    """Whether the traditional cipher's header of the archive's first entry accepts the password
    (bytes). It lets about one wrong password in 256 through, to a CRC error."""
    with open(archive, "rb") as f:
        data = f.read(30 + 65535 * 2 + 12)
    flags, mtime, crc = struct.unpack_from("<H", data, 6)[0], struct.unpack_from("<H", data, 10)[0], struct.unpack_from("<I", data, 14)[0]
    at = 30 + struct.unpack_from("<H", data, 26)[0] + struct.unpack_from("<H", data, 28)[0]
    step = lambda crc32, c: ~zlib.crc32(bytes([c]), ~crc32 & 0xFFFFFFFF) & 0xFFFFFFFF
    keys = [0x12345678, 0x23456789, 0x34567890]

    def update(c):
        keys[0] = step(keys[0], c)
        keys[1] = ((keys[1] + (keys[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        keys[2] = step(keys[2], keys[1] >> 24)
    for c in password:
        update(c)
    for c in data[at:at + 12]:
        t = (keys[2] | 2) & 0xFFFF
        plain = c ^ ((t * (t ^ 1)) >> 8) & 0xFF
        update(plain)
    return plain == ((mtime >> 8) if flags & 8 else (crc >> 24))
