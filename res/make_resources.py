#!/usr/bin/env python3
"""Writes the title-strip and button bitmaps and the program icon as PNG files into res/.

The bitmaps are drawn pixel by pixel from their tables; the icon is a small camera drawn
with anti-aliased shapes. Standard library only: python3 res/make_resources.py
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write_png(path, width, height, rows, alpha):
    """rows: list of rows, each a list of (r, g, b) or (r, g, b, a) tuples."""
    raw = bytearray()
    for row in rows:
        raw.append(0)  # no filter
        for px in row:
            raw.extend(px[:4] if alpha else px[:3])

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    colour_type = 6 if alpha else 2
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def hex_colour(text):
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))


# Title-strip background, top row first.
STRIP = ["#4E78A3", "#4E79A3", "#517CA6", "#547FAB", "#547FAB", "#5885AF", "#5B8AB5", "#6090BA",
         "#6496C0", "#699BC6", "#6DA1CC", "#70A5D0", "#73A9D4", "#73A9D4", "#75ACD6", "#75ACD6",
         "#4E78A3"]

LIGHT = hex_colour("#FFFFFF")
DARK = hex_colour("#404040")
SHADOW = hex_colour("#808080")
FACE = hex_colour("#D4D0C8")
GLYPH = hex_colour("#233B53")


def glyph_close():
    cells = {3: [3, 4, 7, 8], 4: [4, 5, 6, 7], 5: [5, 6], 6: [4, 5, 6, 7], 7: [3, 4, 7, 8]}
    return {(x, y) for y, xs in cells.items() for x in xs}


def glyph_settings():
    cells = set()
    for top in (2, 5, 8):
        for y in (top, top + 1):
            cells |= {(2, y), (3, y)}
        cells |= {(x, top + 1) for x in range(5, 10)}
    return cells


def glyph_hide():
    return {(x, y) for y in (7, 8) for x in range(3, 9)}


def raised_button(glyph):
    """13 x 13: light top row and left column, a dark bottom row and right column with a
    mid-grey line inside them, the face, then the glyph. Where the edges meet, the dark edge
    runs the whole right column and bottom row and the light edge stops short of it; the
    mid-grey line stops short of the light edge."""
    rows = []
    for y in range(13):
        row = []
        for x in range(13):
            if x == 12 or y == 12:
                c = DARK
            elif x == 0 or y == 0:
                c = LIGHT
            elif x == 11 or y == 11:
                c = SHADOW
            else:
                c = FACE
            if (x, y) in glyph:
                c = GLYPH
            row.append(c)
        rows.append(row)
    return rows


def rounded_rect_distance(px, py, x0, y0, x1, y1, radius):
    """Signed distance to a rounded rectangle (negative inside)."""
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - radius, (y1 - y0) / 2 - radius
    qx, qy = abs(px - cx) - hx, abs(py - cy) - hy
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    inside = min(max(qx, qy), 0.0)
    return outside + inside - radius


def camera_sample(px, py, size):
    """Colour (r, g, b, a) of the icon at a point in 0..1 coordinates."""
    line = max(1.0, size / 16.0) / size  # the outline stays one pixel at 16 px
    outline = (0x1E, 0x24, 0x2C, 255)
    body = (0xEE, 0xF0, 0xF2, 255)
    d_body = rounded_rect_distance(px, py, 0.04, 0.30, 0.96, 0.88, 0.10)
    d_bump = rounded_rect_distance(px, py, 0.26, 0.16, 0.60, 0.36, 0.05)
    d = min(d_body, d_bump)
    colour = None
    if d < 0:
        colour = outline if d > -line else body
    lens_x, lens_y, lens_r = 0.50, 0.60, 0.23
    dl = math.hypot(px - lens_x, py - lens_y)
    if dl < lens_r:
        if dl > lens_r - line * 1.4:
            colour = outline
        else:
            shade = dl / lens_r
            colour = (int(0x2F + 0x30 * (1 - shade)), int(0x5F + 0x40 * (1 - shade)), 0xB0, 255)
            if math.hypot(px - (lens_x - 0.08), py - (lens_y - 0.08)) < max(0.06, 0.8 / size):
                colour = (255, 255, 255, 255)
    if math.hypot(px - 0.82, py - 0.43) < max(0.05, 0.7 / size):
        colour = (0xD8, 0x2A, 0x2A, 255)
    return colour or (0, 0, 0, 0)


def camera_icon(size, samples=4):
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(samples):
                for sx in range(samples):
                    r, g, b, a = camera_sample((x + (sx + 0.5) / samples) / size,
                                               (y + (sy + 0.5) / samples) / size, size)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = samples * samples
            a = acc[3] / n
            if a <= 0:
                row.append((0, 0, 0, 0))
            else:
                row.append((round(acc[0] / acc[3]), round(acc[1] / acc[3]),
                            round(acc[2] / acc[3]), round(a)))
        rows.append(row)
    return rows


def main():
    write_png(os.path.join(HERE, "bitmap_104.png"), 1, 17, [[hex_colour(c)] for c in STRIP], False)
    for number, glyph in ((105, glyph_close()), (106, glyph_settings()), (107, glyph_hide())):
        write_png(os.path.join(HERE, "bitmap_%d.png" % number), 13, 13, raised_button(glyph), False)
    for size in (16, 24, 32, 64):
        write_png(os.path.join(HERE, "icon_%d.png" % size), size, size, camera_icon(size), True)


if __name__ == "__main__":
    main()
