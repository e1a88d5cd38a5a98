#!/usr/bin/env python3
"""Draws the main window's lamps and the program icon as small palette PNGs.

The lamps are 8 x 8 pixels in 16 colours: a dark and a lit round lamp of each
colour (Ok yellow, Rx blue, Tx green, Erro red). Run it again after changing a
colour; the PNGs are committed so the build needs no Python.
"""
import struct
import zlib
from pathlib import Path

OUT = Path(__file__).resolve().parent / "images"

LAMP = [
    "..####..",
    ".#####o.",
    "####oo##",
    "######o#",
    "########",
    "########",
    ".######.",
    "..####..",
]

COLOURS = {  # name: (dark, lit, highlight)
    "ok": ((96, 88, 0), (255, 230, 0), (255, 255, 200)),
    "rx": ((0, 40, 110), (40, 120, 255), (200, 225, 255)),
    "tx": ((0, 80, 0), (0, 230, 60), (200, 255, 210)),
    "erro": ((100, 0, 0), (255, 30, 30), (255, 200, 200)),
}


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def palette_png(path, rows, palette, transparent_index=0):
    """rows: list of lists of palette indices (4 bits)."""
    h, w = len(rows), len(rows[0])
    raw = b""
    for r in rows:
        line = bytearray([0])  # filter: none
        for i in range(0, w, 2):
            hi = r[i]
            lo = r[i + 1] if i + 1 < w else 0
            line.append((hi << 4) | lo)
        raw += bytes(line)
    plte = b"".join(bytes(c) for c in palette) + bytes(3 * (16 - len(palette)))
    trns = bytes(255 if i != transparent_index else 0 for i in range(16))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 4, 3, 0, 0, 0))
    png += chunk(b"PLTE", plte)
    png += chunk(b"tRNS", trns)
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    path.write_bytes(png)


def lamps():
    edge = (40, 40, 40)
    for name, (dark, lit, hl) in COLOURS.items():
        for state, body in (("dark", dark), ("lit", lit)):
            highlight = hl if state == "lit" else tuple(min(255, c + 40) for c in dark)
            palette = [(0, 0, 0), body, highlight, edge]
            rows = []
            for y, text in enumerate(LAMP):
                row = []
                for x, ch in enumerate(text):
                    if ch == ".":
                        row.append(0)
                    elif ch == "o":
                        row.append(2)
                    else:
                        row.append(1)
                rows.append(row)
            palette_png(OUT / f"lamp_{name}_{state}.png", rows, palette)


def icon(size):
    """A blue rounded tile with a white handset-like V."""
    blue, white, shade = (20, 70, 160), (250, 250, 250), (10, 40, 100)
    palette = [(0, 0, 0), blue, white, shade]
    rows = []
    r = size // 5
    for y in range(size):
        row = []
        for x in range(size):
            cx = min(x, size - 1 - x)
            cy = min(y, size - 1 - y)
            inside = not (cx < r and cy < r and (r - cx) ** 2 + (r - cy) ** 2 > r * r)
            if not inside:
                row.append(0)
                continue
            # the letter: two strokes meeting at the bottom centre
            u = x / (size - 1)
            v = y / (size - 1)
            stroke = 0.09
            left = abs((u - 0.2) - (v - 0.2) * 0.3 / 0.6) < stroke and 0.2 <= v <= 0.8
            right = abs((0.8 - u) - (v - 0.2) * 0.3 / 0.6) < stroke and 0.2 <= v <= 0.8
            if left or right:
                row.append(2)
            elif y >= size - 2 or x >= size - 2:
                row.append(3)
            else:
                row.append(1)
        rows.append(row)
    palette_png(OUT / f"vorn_{size}.png", rows, palette)


if __name__ == "__main__":
    OUT.mkdir(exist_ok=True)
    lamps()
    for s in (16, 32, 48):
        icon(s)
