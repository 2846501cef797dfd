#!/usr/bin/env python3
"""Draws the application icon (a page with a folded corner and a pen stroke)
at the sizes the program and its launcher use, as RGBA PNG files. The icons
are committed; run this again only to change the drawing."""
import struct
import sys
import zlib
from pathlib import Path


def png(width, height, rgba):
    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    rows = b"".join(b"\0" + bytes(rgba[y * width * 4:(y + 1) * width * 4]) for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def draw(n):
    px = bytearray(n * n * 4)
    ss = 4  # supersampling for smooth edges

    def sample(x, y):
        # unit square coordinates
        left, right, top, bottom, fold = 0.16, 0.84, 0.06, 0.94, 0.22
        inside = left <= x <= right and top <= y <= bottom and not (x > right - fold and y < top + fold and (x - (right - fold)) > (y - top))
        if not inside:
            return None
        # folded corner
        if x > right - fold and y < top + fold:
            return (200, 214, 236)
        # pen stroke: a diagonal band in the brand red
        d = abs((x - 0.30) - (0.78 - y) * 0.9)
        if 0.34 < y < 0.80 and d < 0.055:
            return (214, 48, 49)
        # page body
        if left + 0.002 < x < right - 0.002 and top + 0.002 < y < bottom - 0.002:
            return (250, 251, 253)
        return (60, 72, 96)

    for py in range(n):
        for pxx in range(n):
            acc = [0, 0, 0, 0]
            for sy in range(ss):
                for sx in range(ss):
                    c = sample((pxx + (sx + 0.5) / ss) / n, (py + (sy + 0.5) / ss) / n)
                    if c:
                        acc[0] += c[0]; acc[1] += c[1]; acc[2] += c[2]; acc[3] += 255
            hits = acc[3] // 255
            i = (py * n + pxx) * 4
            if hits:
                px[i:i + 4] = bytes([acc[0] // hits, acc[1] // hits, acc[2] // hits, acc[3] // (ss * ss)])
    return px


out = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "icons")
for size, name in [(16, "16x16.png"), (32, "32x32.png"), (48, "48x48.png"), (128, "128x128.png"),
                   (256, "128x128@2x.png"), (256, "256x256.png")]:
    (out / name).write_bytes(png(size, size, draw(size)))
