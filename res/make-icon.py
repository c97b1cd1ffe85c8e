#!/usr/bin/env python3
"""Draws icon 128, the Tarvex icon: a 3 x 3 penetrance table as a heat map on
a blue tile, the joint genotypes of a 2-way model with the risk rising toward
the minor-allele corner. Writes icon128.png (32 x 32, RGBA) beside this file.
Standard library only; 4 x 4 supersampling for smooth edges."""
import os
import struct
import zlib

SIZE = 32
SS = 4  # samples per pixel along each axis


def rounded_box(x, y, x0, y0, x1, y1, r):
    """True if (x, y) lies in the box with corners rounded by r."""
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


TILE_TOP, TILE_BOTTOM = (40, 86, 160), (18, 42, 92)
LOW, HIGH = (255, 236, 170), (214, 40, 40)
# penetrance of cell (g1, g2), in cell order: rising with the minor alleles
RISK = [[0.05, 0.15, 0.30],
        [0.15, 0.45, 0.70],
        [0.30, 0.70, 1.00]]
CELL, GAP, ORIGIN = 7.0, 1.5, 4.0


def sample(x, y):
    """Colour and coverage of one sample point."""
    if not rounded_box(x, y, 0.5, 0.5, 31.5, 31.5, 5.0):
        return (0, 0, 0), 0.0
    for row in range(3):
        for col in range(3):
            x0 = ORIGIN + col * (CELL + GAP)
            y0 = ORIGIN + row * (CELL + GAP)
            if rounded_box(x, y, x0, y0, x0 + CELL, y0 + CELL, 1.2):
                return mix(LOW, HIGH, RISK[row][col]), 1.0
    return mix(TILE_TOP, TILE_BOTTOM, y / SIZE), 1.0


def pixel(px, py):
    r = g = b = a = 0.0
    for sy in range(SS):
        for sx in range(SS):
            colour, cover = sample(px + (sx + 0.5) / SS, py + (sy + 0.5) / SS)
            r += colour[0] * cover
            g += colour[1] * cover
            b += colour[2] * cover
            a += cover
    if a == 0:
        return (0, 0, 0, 0)
    return (round(r / a), round(g / a), round(b / a), round(255 * a / (SS * SS)))


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "icon128.png")
with open(out, "wb") as f:
    f.write(png(SIZE, SIZE, rows))
