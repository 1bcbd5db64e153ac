#!/usr/bin/env python3
"""Draws the program's icon (ICO, 16 to 256 px, so that every display scale finds its size)
and header banner (PNG, twice the size it has at 100 %, so that it is filtered down rather
than stretched up at up to 200 %) with the Python standard library only: a light glider
over a dusk gradient.

    make_art.py ICON_PATH BANNER_PATH
"""
import math
import struct
import sys
import zlib


def glider_alpha(x, y, w, h):
    """Coverage of the glider shape at a pixel, 0..1, in a w x h box."""
    cx, cy = w * 0.5, h * 0.55
    u, v = (x - cx) / w, (y - cy) / h
    wing = abs(v + 0.08 * abs(u) * 2) < 0.035 and abs(u) < 0.47          # long slim wings
    body = abs(v - 0.0) < 0.05 and -0.08 < u < 0.28                     # fuselage
    nose = (u + 0.12) ** 2 / 0.004 + (v / 0.06) ** 2 < 1                 # rounded nose
    tail = 0.22 < u < 0.30 and -0.22 < v < 0.0 and v > -(u - 0.22) * 3   # fin
    stab = abs(v + 0.2) < 0.025 and 0.18 < u < 0.34                      # tailplane
    return 1.0 if (wing or body or nose or tail or stab) else 0.0


def background(x, y, w, h):
    t = y / max(1, h - 1)
    r, g, b = 24 + 40 * t, 24 + 30 * t, 40 + 70 * t
    # a faint sun glow low on the right
    d = math.hypot((x - w * 0.8) / w, (y - h * 0.85) / h)
    glow = max(0.0, 1 - d * 3)
    return min(255, r + 150 * glow), min(255, g + 90 * glow), min(255, b + 20 * glow)


def pixel(x, y, w, h, box=None):
    """The glider drawn into `box` (left, width, height) over the background."""
    left, bw, bh = box or (0, w, h)
    r, g, b = background(x, y, w, h)
    a = 0.0
    for sx, sy in ((0.25, 0.25), (0.75, 0.25), (0.25, 0.75), (0.75, 0.75)):  # 4x supersampling
        a += glider_alpha(x - left + sx, y + sy, bw, bh) / 4
    return (int(r + (230 - r) * a), int(g + (230 - g) * a), int(b + (236 - b) * a))


def png(w, h, draw):
    rows = b"".join(b"\x00" + bytes(c for x in range(w) for c in draw(x, y, w, h)) for y in range(h))
    chunk = lambda tag, data: struct.pack(">I", len(data)) + tag + data + struct.pack(
        ">I", zlib.crc32(tag + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def ico(sizes):
    images = [png(s, s, pixel) for s in sizes]
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for size, data in zip(sizes, images):
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return header + entries + b"".join(images)


def banner(x, y, w, h):
    width = int(h * 2.4)
    return pixel(x, y, w, h, ((w - width) // 2, width, h))


if __name__ == "__main__":
    icon_path, banner_path = sys.argv[1:3]
    with open(icon_path, "wb") as f:
        f.write(ico([16, 20, 24, 32, 40, 48, 64, 256]))
    with open(banner_path, "wb") as f:
        f.write(png(1200, 270, banner))
