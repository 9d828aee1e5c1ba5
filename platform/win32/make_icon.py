#!/usr/bin/env python3
"""Writes corvane.ico: a pinball and two flippers on a dark table, at 16, 32 and 48 pixels.

Run it again after changing the drawing: python3 make_icon.py (writes next to this script), then
python3 make_icon.py --png ../../packaging/icons for the PNG icons of the Linux install, the same
drawing at 48, 128 and 256 pixels.
"""
import math
import os
import struct
import sys
import zlib

SIZES = (16, 32, 48)
PNG_SIZES = (48, 128, 256)
SUPERSAMPLE = 4


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def in_rounded_square(x, y, radius):
    dx = max(radius - x, 0.0, x - (1.0 - radius))
    dy = max(radius - y, 0.0, y - (1.0 - radius))
    return dx * dx + dy * dy <= radius * radius


def segment_distance(x, y, ax, ay, bx, by):
    vx, vy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * vx + (y - ay) * vy) / (vx * vx + vy * vy)))
    return math.hypot(x - (ax + t * vx), y - (ay + t * vy))


def shade(x, y):
    """Colour (r, g, b) and coverage 0 or 1 of one sample point in the unit square."""
    if not in_rounded_square(x, y, 0.2):
        return (0.0, 0.0, 0.0), 0.0
    colour = mix((40, 58, 150), (12, 16, 52), y)
    if not in_rounded_square((x - 0.5) / 0.88 + 0.5, (y - 0.5) / 0.88 + 0.5, 0.17):
        colour = (120, 140, 230)  # the table's rim
    # Flippers: round-ended bars, thicker at the pivot.
    for ax, ay, bx, by in ((0.17, 0.70, 0.43, 0.82), (0.83, 0.70, 0.57, 0.82)):
        d = segment_distance(x, y, ax, ay, bx, by)
        t = math.hypot(x - ax, y - ay) / math.hypot(bx - ax, by - ay)
        if d <= 0.075 - 0.03 * min(t, 1.0):
            return mix((255, 170, 60), (230, 90, 20), (y - 0.65) / 0.25), 1.0
    # The ball, lit from the top left.
    cx, cy, r = 0.5, 0.38, 0.2
    d = math.hypot(x - cx, y - cy)
    if d <= r:
        light = math.hypot(x - (cx - 0.07), y - (cy - 0.07)) / (r * 1.3)
        return mix((255, 255, 255), (110, 118, 140), min(light, 1.0)), 1.0
    return colour, 1.0


def render(size):
    pixels = []
    n = SUPERSAMPLE
    for row in range(size):
        for col in range(size):
            acc = [0.0, 0.0, 0.0]
            cover = 0.0
            for sy in range(n):
                for sx in range(n):
                    c, a = shade((col + (sx + 0.5) / n) / size, (row + (sy + 0.5) / n) / size)
                    acc = [p + q * a for p, q in zip(acc, c)]
                    cover += a
            alpha = cover / (n * n)
            rgb = [round(v / cover) if cover else 0 for v in acc]
            pixels.append((rgb[0], rgb[1], rgb[2], round(alpha * 255)))
    return pixels


def icon_image(size):
    pixels = render(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = bytearray()
    for row in reversed(range(size)):  # bottom-up rows
        for r, g, b, a in pixels[row * size:(row + 1) * size]:
            colour += bytes((b, g, r, a))
    mask_stride = (size + 31) // 32 * 4
    mask = bytearray()
    for row in reversed(range(size)):
        line = bytearray(mask_stride)
        for col in range(size):
            if pixels[row * size + col][3] == 0:
                line[col // 8] |= 0x80 >> (col % 8)
        mask += line
    return header + bytes(colour) + bytes(mask)


def png_image(size):
    rows = bytearray()
    pixels = render(size)
    for row in range(size):
        rows.append(0)  # no filter
        for r, g, b, a in pixels[row * size:(row + 1) * size]:
            # Finer sampling reaches the flippers' shading a little past its ends.
            rows += bytes(min(max(v, 0), 255) for v in (r, g, b, a))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9))
            + chunk(b"IEND", b""))


def write_pngs(folder):
    os.makedirs(folder, exist_ok=True)
    for size in PNG_SIZES:
        with open(os.path.join(folder, "corvane-%d.png" % size), "wb") as f:
            f.write(png_image(size))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--png":
        write_pngs(sys.argv[2])
        return
    images = [icon_image(s) for s in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    out += b"".join(images)
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corvane.ico")
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
