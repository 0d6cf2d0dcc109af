#!/usr/bin/env python3
"""Draws kelvra's application icon as PNG files (16, 32, 48, 256 px).

Run from the repository root: python3 resources/make_icons.py
The PNGs are committed; this script only documents how they were made.
"""
import struct
import zlib


def inside_rounded_square(x, y, size):
    radius = size * 0.2
    lo, hi = radius, size - radius
    cx = min(max(x, lo), hi)
    cy = min(max(y, lo), hi)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def inside_triangle(x, y, size):
    # A play triangle pointing right, slightly off centre to look balanced.
    ax, ay = size * 0.36, size * 0.26
    bx, by = size * 0.36, size * 0.74
    cx, cy = size * 0.76, size * 0.50

    def side(px, py, qx, qy, rx, ry):
        return (px - rx) * (qy - ry) - (qx - rx) * (py - ry)

    d1 = side(x, y, ax, ay, bx, by)
    d2 = side(x, y, bx, by, cx, cy)
    d3 = side(x, y, cx, cy, ax, ay)
    negative = d1 < 0 or d2 < 0 or d3 < 0
    positive = d1 > 0 or d2 > 0 or d3 > 0
    return not (negative and positive)


def pixel(x, y, size):
    # 4x4 supersampling for smooth edges.
    r = g = b = a = 0.0
    samples = 4
    for sy in range(samples):
        for sx in range(samples):
            px = x + (sx + 0.5) / samples
            py = y + (sy + 0.5) / samples
            if not inside_rounded_square(px, py, size):
                continue
            if inside_triangle(px, py, size):
                cr, cg, cb = 250, 250, 250
            else:
                t = py / size
                cr, cg, cb = 30 + 20 * t, 70 + 40 * t, 160 + 50 * t
            r += cr
            g += cg
            b += cb
            a += 255
    n = samples * samples
    if a == 0:
        return (0, 0, 0, 0)
    return (int(r / (a / 255)), int(g / (a / 255)), int(b / (a / 255)), int(a / n))


def write_png(path, size):
    rows = bytearray()
    for y in range(size):
        rows.append(0)
        for x in range(size):
            rows.extend(bytes(pixel(x, y, size)))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as out:
        out.write(png)


if __name__ == "__main__":
    for size in (16, 32, 48, 256):
        write_png(f"resources/icons/kelvra-{size}.png", size)
