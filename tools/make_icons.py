#!/usr/bin/env python3
"""Draws the module's icons and writes them as 32-bit .ico files with alpha, each with an image
for every small-icon size of the usual scales (16 at 100 %, 20 at 125 %, 24 at 150 %, 32 at
200 %, 48 at 300 %): the drawings are made on a 16 x 16 grid and sampled at each size.

Run by hand after changing a drawing (python3 tools/make_icons.py); the build uses the
committed src/res/*.ico. Standard library only; the output is byte-for-byte reproducible.
"""
import os
import struct

GRID = 16  # the drawings' coordinates
SIZES = (16, 20, 24, 32, 48)
SAMPLES = 4  # per axis: 16 coverage samples a pixel give the edges their alpha


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x < x1 and y0 <= y < y1


def ellipse(cx, cy, rx, ry):
    return lambda x, y: ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0


def above(limit, shape):
    return lambda x, y: y < limit and shape(x, y)


def polygon(*points):
    def inside(x, y):
        hit = False
        n = len(points)
        for i in range(n):
            (xa, ya), (xb, yb) = points[i], points[(i + 1) % n]
            if (ya > y) != (yb > y) and x < xa + (y - ya) * (xb - xa) / (yb - ya):
                hit = not hit
        return hit
    return inside


def render(layers, size):
    """layers: (shape, (r, g, b)) painted in order, later ones over earlier ones."""
    scale = GRID / size
    pixels = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0, 0, 0]
            covered = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) * scale
                    y = (py + (sy + 0.5) / SAMPLES) * scale
                    colour = None
                    for shape, c in layers:
                        if shape(x, y):
                            colour = c
                    if colour:
                        covered += 1
                        for i in range(3):
                            acc[i] += colour[i]
            if covered:
                row.append(tuple(round(a / covered) for a in acc) + (round(255 * covered / SAMPLES ** 2),))
            else:
                row.append((0, 0, 0, 0))
        pixels.append(row)
    return pixels


def image_bytes(pixels):
    size = len(pixels)
    xor = b"".join(bytes((b, g, r, a)) for row in reversed(pixels) for (r, g, b, a) in row)
    mask_row = (size + 31) // 32 * 4
    mask = b""
    for row in reversed(pixels):
        bits = 0
        for i, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits |= 1 << (mask_row * 8 - 1 - i)
        mask += bits.to_bytes(mask_row, "big")
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    return header + xor + mask


def ico_bytes(layers):
    images = [image_bytes(render(layers, size)) for size in SIZES]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(SIZES, images):
        directory += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return directory + b"".join(images)


OUTLINE = (150, 105, 20)
FOLDER_BACK = (225, 170, 55)
FOLDER_FRONT = (250, 205, 90)
BLUE_EDGE = (30, 75, 150)
BLUE = (85, 140, 215)
LINE = (90, 90, 90)
SKIN = (240, 195, 150)
HAIR = (95, 60, 30)
SHIRT = (60, 130, 80)
SHIRT_EDGE = (35, 85, 50)


def outlined(x0, y0, x1, y1, edge, fill):
    return [(rect(x0, y0, x1, y1), edge), (rect(x0 + 1, y0 + 1, x1 - 1, y1 - 1), fill)]


ICONS = {
    "folder_closed.ico": [
        (rect(1, 3, 7, 6), OUTLINE), (rect(2, 4, 6, 6), FOLDER_BACK),  # tab
        *outlined(1, 5, 15, 14, OUTLINE, FOLDER_FRONT),
        (rect(2, 6, 14, 7), (255, 230, 150)),  # light along the top edge
    ],
    "folder_open.ico": [
        (rect(1, 3, 7, 6), OUTLINE), (rect(2, 4, 6, 6), FOLDER_BACK),
        *outlined(1, 5, 13, 14, OUTLINE, FOLDER_BACK),  # back panel
        (polygon((3.5, 8), (15.5, 8), (13, 14), (1, 14)), OUTLINE),  # front flap, tilted open
        (polygon((4.3, 9), (14.2, 9), (12.3, 13), (2.3, 13)), FOLDER_FRONT),
    ],
    "hierarchy.ico": [
        (rect(7, 5, 8, 9), LINE), (rect(3, 8, 13, 9), LINE),  # connectors
        (rect(3, 8, 4, 11), LINE), (rect(12, 8, 13, 11), LINE),
        *outlined(5, 1, 11, 6, BLUE_EDGE, BLUE),  # the group
        *outlined(0, 10, 7, 15, BLUE_EDGE, BLUE),  # two members
        *outlined(9, 10, 16, 15, BLUE_EDGE, BLUE),
    ],
    "person.ico": [
        (above(15, ellipse(8, 13.5, 6.5, 5.5)), SHIRT_EDGE),  # shoulders, cut at the bottom
        (above(15, ellipse(8, 13.8, 5.5, 4.6)), SHIRT),
        (ellipse(8, 5.5, 3.6, 3.9), HAIR), (ellipse(8, 6.2, 3.0, 3.1), SKIN),  # head
    ],
}


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "res")
    for name, layers in ICONS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(ico_bytes(layers))


if __name__ == "__main__":
    main()
