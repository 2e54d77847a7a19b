#!/usr/bin/env python3
"""product-stream.py INSTALLER OUT.lzma

Writes the installer's PRODUCT package as a .lzma file that xz can decode:
its LZMA stream unscrambled (the package key), with the body size from the
package header placed after the 5 property bytes. Reads the bundle's trailer
and table (docs/bundle.md) and the package header (docs/packages.md).
"""
import struct
import sys

KEY = b"8416093527"


def main():
    installer, out = sys.argv[1], sys.argv[2]
    with open(installer, "rb") as f:
        f.seek(-48, 2)
        trailer = f.read(48)
        count, table_offset, table_size = struct.unpack_from("<I", trailer, 4)[0], *struct.unpack_from("<QQ", trailer, 16)
        f.seek(table_offset)
        table = f.read(table_size)
        pos = 0
        for _ in range(count):
            (n,) = struct.unpack_from("<H", table, pos)
            name = table[pos + 2:pos + 2 + n].decode()
            offset, size = struct.unpack_from("<QQ", table, pos + 2 + n)
            pos += 2 + n + 20
            if name == "PRODUCT":
                break
        else:
            sys.exit("no PRODUCT resource")
        f.seek(offset)
        package = f.read(size)
    assert package[:4] == b"IPK5"
    body_size = struct.unpack_from("<I", package, 8)[0]
    stream = bytearray(package[12:])
    key = (KEY * (len(stream) // len(KEY) + 1))[:len(stream)]
    plain = (int.from_bytes(stream, "little") ^ int.from_bytes(key, "little")).to_bytes(len(stream), "little")
    with open(out, "wb") as f:
        f.write(plain[:5] + struct.pack("<Q", body_size) + plain[5:])


if __name__ == "__main__":
    main()
