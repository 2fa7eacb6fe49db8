#!/usr/bin/env python3
"""Writes the small pictures the decoder tests read: 2 x 2 pixels, top-left
opaque red, top-right opaque green, bottom-left opaque blue, bottom-right
white at alpha 0x80 (BMP without alpha: opaque white)."""
import struct
import zlib

PIXELS = [[(255, 0, 0, 255), (0, 255, 0, 255)],
          [(0, 0, 255, 255), (255, 255, 255, 0x80)]]


def png():
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(
            ">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + bytes(c for p in row for c in p) for row in PIXELS)
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 2, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def bmp(bits, top_down=False):
    rows = []
    for row in (PIXELS if top_down else PIXELS[::-1]):
        data = b""
        for r, g, b, a in row:
            if bits == 24:
                data += bytes((b, g, r))
            elif bits == 32:
                data += bytes((b, g, r, a))
            else:
                data += bytes((PALETTE.index((r, g, b)),))
        rows.append(data + b"\0" * (-len(data) % 4))
    pixels = b"".join(rows)
    if bits == 32:
        header = struct.pack("<IiiHHIIiiII", 56, 2, -2 if top_down else 2, 1,
                             32, 3, len(pixels), 2835, 2835, 0, 0)
        header += struct.pack("<IIII", 0xFF0000, 0xFF00, 0xFF, 0xFF000000)
        palette = b""
    else:
        header = struct.pack("<IiiHHIIiiII", 40, 2, -2 if top_down else 2, 1,
                             bits, 0, len(pixels), 2835, 2835,
                             len(PALETTE) if bits == 8 else 0, 0)
        palette = b"".join(bytes((b, g, r, 0)) for r, g, b in PALETTE) \
            if bits == 8 else b""
    offset = 14 + len(header) + len(palette)
    return (b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) +
            header + palette + pixels)


PALETTE = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)]

for name, data in {
        "quad.png": png(),
        "quad24.bmp": bmp(24),
        "quad32_top_down.bmp": bmp(32, top_down=True),
        "quad8.bmp": bmp(8),
}.items():
    with open(name, "wb") as out:
        out.write(data)
