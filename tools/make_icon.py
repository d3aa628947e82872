#!/usr/bin/env python3
"""Draws the application icon (mountains under a crescent moon) and writes an .ico file
with 16, 32 and 48 px images at 32 bits per pixel.  usage: make_icon.py OUT.ico"""
import struct
import sys

SIZES = (16, 32, 48)
SUPERSAMPLE = 4


def inside_rounded_square(x, y, r=0.18):
    # Unit square with rounded corners.
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def colour_at(x, y):
    """RGBA of the picture at (x, y) in [0,1]^2, y going down."""
    if not inside_rounded_square(x, y):
        return (0, 0, 0, 0)
    # Sky: deep blue to teal.
    t = y
    sky = (int(20 + 30 * t), int(60 + 90 * t), int(140 + 60 * t), 255)
    # Crescent moon: a disc minus an offset disc.
    mx, my, mr = 0.68, 0.30, 0.15
    if (x - mx) ** 2 + (y - my) ** 2 <= mr * mr and (x - mx + 0.07) ** 2 + (y - my + 0.04) ** 2 > mr * mr:
        return (250, 236, 180, 255)
    # Two mountain ridges; the nearer one darker.
    far = 0.62 - 0.42 * max(0.0, 1 - abs(x - 0.35) / 0.38)
    near = 0.80 - 0.40 * max(0.0, 1 - abs(x - 0.62) / 0.42)
    if y >= near:
        return (18, 48, 62, 255)
    if y >= far:
        return (64, 112, 128, 255)
    return sky


def render(size):
    pixels = []
    n = SUPERSAMPLE
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(n):
                for sx in range(n):
                    r, g, b, a = colour_at((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            a = acc[3] / (n * n)
            if acc[3]:
                row.append((round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]), round(a)))
            else:
                row.append((0, 0, 0, 0))
        pixels.append(row)
    return pixels


def dib(size, pixels):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    xor = bytearray()
    for row in reversed(pixels):  # bottom-up
        for r, g, b, a in row:
            xor += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(pixels):
        bits = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + bytes(xor) + bytes(mask)


def main():
    images = [dib(s, render(s)) for s in SIZES]
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for s, data in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", s, s, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for data in images:
        out += data
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
