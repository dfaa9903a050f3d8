#!/usr/bin/env python3
"""Draws the runtime's window icon, assets/vantrelix.png: a rounded tile with a dusk gradient, a
low sun and a broad "V" over it. Everything is computed here (4 x 4 supersampling for smooth
edges) and written as an 8-bit RGBA PNG with the standard library alone, so the picture is ours
and can be redrawn at will:

    python3 tools/make_icon.py assets/vantrelix.png
"""
import math
import struct
import sys
import zlib

SIZE = 128
SS = 4  # samples per pixel edge


def lerp(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def inside_rounded_square(x, y, r):
    # Unit square [0, 1) with corners rounded by radius r.
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def dist_to_segment(px, py, ax, ay, bx, by):
    vx, vy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy)))
    return math.hypot(px - (ax + t * vx), py - (ay + t * vy))


TOP = (24, 32, 72)       # night blue
BOTTOM = (196, 72, 64)   # ember red
SUN = (255, 196, 92)
V_COLOUR = (244, 244, 236)
V_SHADOW = (16, 20, 44)


def sample(x, y):
    """Colour (r, g, b, a) of the point (x, y) in the unit square, y downwards."""
    if not inside_rounded_square(x, y, 0.18):
        return (0, 0, 0, 0)
    colour = lerp(TOP, BOTTOM, y ** 1.4)
    # The sun, low behind the letter, with a soft halo.
    d = math.hypot(x - 0.5, y - 0.70)
    if d < 0.22:
        colour = SUN
    elif d < 0.34:
        colour = lerp(SUN, colour, (d - 0.22) / 0.12)
    # The letter: two strokes meeting at the bottom, with a drop shadow.
    strokes = ((0.22, 0.20, 0.50, 0.82), (0.78, 0.20, 0.50, 0.82))
    width = 0.085
    shadow = min(dist_to_segment(x - 0.025, y - 0.03, *s) for s in strokes)
    if shadow < width:
        colour = lerp(colour, V_SHADOW, 0.55)
    if min(dist_to_segment(x, y, *s) for s in strokes) < width:
        colour = V_COLOUR
    return (colour[0], colour[1], colour[2], 255)


def render():
    rows = []
    for py in range(SIZE):
        row = bytearray()
        for px in range(SIZE):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SS):
                for sx in range(SS):
                    r, g, b, a = sample((px + (sx + 0.5) / SS) / SIZE, (py + (sy + 0.5) / SS) / SIZE)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = SS * SS
            alpha = acc[3] / n
            if alpha > 0:
                row += bytes(int(round(acc[i] / acc[3])) for i in range(3))
            else:
                row += b"\0\0\0"
            row.append(int(round(alpha)))
        rows.append(bytes(row))
    return rows


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def write_png(path, rows):
    raw = b"".join(b"\0" + r for r in rows)
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    write_png(sys.argv[1] if len(sys.argv) > 1 else "assets/vantrelix.png", render())
