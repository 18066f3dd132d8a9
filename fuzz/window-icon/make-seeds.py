#!/usr/bin/env python3
"""Writes the icon decoder's seed files into corpus/: small .ico files with entries of 16 and 32
pixels in every bit depth the decoder reads, with and without alpha, plus entries it must pass
over (a PNG, a 256-pixel one). Run it again only to change the seeds."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def dib(size, bits, alpha=True, palette_size=None):
    xor_stride = ((size * bits + 31) // 32) * 4
    and_stride = ((size + 31) // 32) * 4
    palette = b""
    if bits <= 8:
        count = palette_size if palette_size is not None else 1 << bits
        palette = b"".join(struct.pack("<BBBB", (i * 37) % 256, (i * 91) % 256, (i * 13) % 256, 0) for i in range(count))
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bits, 0, 0, 0, 0,
                         (len(palette) // 4) if bits <= 8 else 0, 0)
    rows = bytearray()
    for y in range(size):
        row = bytearray(xor_stride)
        for x in range(size):
            if bits == 32:
                row[x * 4:x * 4 + 4] = bytes((x * 8 % 256, y * 8 % 256, 128, (x * y) % 256 if alpha else 0))
            elif bits == 24:
                row[x * 3:x * 3 + 3] = bytes((x * 8 % 256, y * 8 % 256, 200))
            else:
                limit = palette_size if palette_size is not None else 1 << bits
                index = (x + y) % limit
                bit = x * bits
                row[bit // 8] |= index << (8 - bits - bit % 8)
        rows += row
    mask = bytearray()
    for y in range(size):
        row = bytearray(and_stride)
        for x in range(size):
            if (x < size // 2) != (y < size // 2):
                row[x // 8] |= 0x80 >> (x % 8)
        mask += row
    return header + palette + bytes(rows) + bytes(mask)


def ico(entries):
    directory = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    body = b""
    for width, image, bits in entries:
        directory += struct.pack("<BBBBHHII", width % 256, width % 256, 0, 0, 1, bits, len(image), offset + len(body))
        body += image
    return directory + body


PNG = b"\x89PNG\r\n\x1a\n" + bytes(40)

SEEDS = {
    "32-bit-alpha-16": ico([(16, dib(16, 32), 32)]),
    "32-bit-no-alpha-32": ico([(32, dib(32, 32, alpha=False), 32)]),
    "24-bit-16": ico([(16, dib(16, 24), 24)]),
    "8-bit-short-palette-16": ico([(16, dib(16, 8, palette_size=7), 8)]),
    "4-bit-16": ico([(16, dib(16, 4), 4)]),
    "1-bit-32": ico([(32, dib(32, 1), 1)]),
    "both-sizes-and-png": ico([(32, PNG, 32), (16, dib(16, 24), 24), (32, dib(32, 4), 4), (0, PNG, 32)]),
}

for name, data in SEEDS.items():
    with open(os.path.join(HERE, "corpus", name), "wb") as f:
        f.write(data)
