#!/usr/bin/env python3
"""Writes the title-strip and button bitmaps and the program icon as PNG files into res/,
and the icon once more as SVG (icon.svg).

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


# The camera, in 0..1 coordinates: body and the bump on top of it (x0, y0, x1, y1, corner
# radius), the lens (centre and radius) with its glint, and the red lamp. The PNG sizes and
# the scalable SVG are drawn from the same figures.
BODY = (0.04, 0.30, 0.96, 0.88, 0.10)
BUMP = (0.26, 0.16, 0.60, 0.36, 0.05)
LENS = (0.50, 0.60, 0.23)
GLINT_OFFSET, GLINT_RADIUS = 0.08, 0.06
LAMP = (0.82, 0.43, 0.05)
OUTLINE = (0x1E, 0x24, 0x2C)
FILL = (0xEE, 0xF0, 0xF2)
LAMP_COLOUR = (0xD8, 0x2A, 0x2A)
LINE = 1 / 16  # the outline's width; the lens ring is 1.4 times that


def lens_colour(shade):
    """The lens at shade 0 (centre) to 1 (its rim): lighter towards the middle."""
    return (int(0x2F + 0x30 * (1 - shade)), int(0x5F + 0x40 * (1 - shade)), 0xB0)


def camera_sample(px, py, size):
    """Colour (r, g, b, a) of the icon at a point in 0..1 coordinates."""
    line = max(1.0, size / 16.0) / size  # the outline stays one pixel at 16 px
    outline = OUTLINE + (255,)
    body = FILL + (255,)
    d_body = rounded_rect_distance(px, py, *BODY)
    d_bump = rounded_rect_distance(px, py, *BUMP)
    d = min(d_body, d_bump)
    colour = None
    if d < 0:
        colour = outline if d > -line else body
    lens_x, lens_y, lens_r = LENS
    dl = math.hypot(px - lens_x, py - lens_y)
    if dl < lens_r:
        if dl > lens_r - line * 1.4:
            colour = outline
        else:
            colour = lens_colour(dl / lens_r) + (255,)
            if math.hypot(px - (lens_x - GLINT_OFFSET),
                          py - (lens_y - GLINT_OFFSET)) < max(GLINT_RADIUS, 0.8 / size):
                colour = (255, 255, 255, 255)
    if math.hypot(px - LAMP[0], py - LAMP[1]) < max(LAMP[2], 0.7 / size):
        colour = LAMP_COLOUR + (255,)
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


def camera_svg():
    """The icon as SVG on a 64-unit square: the same shapes as camera_sample at any size."""
    unit = 64

    def n(v):
        return "%g" % round(v * unit, 4)

    def rect(x0, y0, x1, y1, radius, inset=0.0):
        # An outline drawn inside a rounded rectangle leaves a smaller one with a smaller
        # corner, square once the corner is narrower than the line.
        r = max(radius - inset, 0.0)
        return (f'<rect x="{n(x0 + inset)}" y="{n(y0 + inset)}" width="{n(x1 - x0 - 2 * inset)}" '
                f'height="{n(y1 - y0 - 2 * inset)}" rx="{n(r)}"/>')

    def colour(rgb):
        return "#%02X%02X%02X" % rgb

    lens_x, lens_y, lens_r = LENS
    inner = lens_r - LINE * 1.4
    lines = [
        '<?xml version="1.0" encoding="UTF-8"?>',
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{unit}" height="{unit}" '
        f'viewBox="0 0 {unit} {unit}">',
        "  <title>Ovisto</title>",
        "  <defs>",
        f'    <radialGradient id="lens" gradientUnits="userSpaceOnUse" cx="{n(lens_x)}" '
        f'cy="{n(lens_y)}" r="{n(lens_r)}">',
        f'      <stop offset="0" stop-color="{colour(lens_colour(0))}"/>',
        f'      <stop offset="1" stop-color="{colour(lens_colour(1))}"/>',
        "    </radialGradient>",
        f'    <clipPath id="glass"><circle cx="{n(lens_x)}" cy="{n(lens_y)}" r="{n(inner)}"/>'
        "</clipPath>",
        "  </defs>",
        f'  <g fill="{colour(OUTLINE)}">{rect(*BODY)}{rect(*BUMP)}</g>',
        f'  <g fill="{colour(FILL)}">{rect(*BODY, inset=LINE)}{rect(*BUMP, inset=LINE)}</g>',
        f'  <circle cx="{n(lens_x)}" cy="{n(lens_y)}" r="{n(lens_r)}" fill="{colour(OUTLINE)}"/>',
        f'  <circle cx="{n(lens_x)}" cy="{n(lens_y)}" r="{n(inner)}" fill="url(#lens)"/>',
        f'  <circle cx="{n(lens_x - GLINT_OFFSET)}" cy="{n(lens_y - GLINT_OFFSET)}" '
        f'r="{n(GLINT_RADIUS)}" fill="#FFFFFF" clip-path="url(#glass)"/>',
        f'  <circle cx="{n(LAMP[0])}" cy="{n(LAMP[1])}" r="{n(LAMP[2])}" fill="{colour(LAMP_COLOUR)}"/>',
        "</svg>",
    ]
    return "\n".join(lines) + "\n"


def main():
    write_png(os.path.join(HERE, "bitmap_104.png"), 1, 17, [[hex_colour(c)] for c in STRIP], False)
    for number, glyph in ((105, glyph_close()), (106, glyph_settings()), (107, glyph_hide())):
        write_png(os.path.join(HERE, "bitmap_%d.png" % number), 13, 13, raised_button(glyph), False)
    # 16 to 64 are built into the program; the larger ones and the SVG are for the desktop's
    # menus and launchers.
    for size in (16, 24, 32, 64, 128, 256):
        write_png(os.path.join(HERE, "icon_%d.png" % size), size, size, camera_icon(size), True)
    with open(os.path.join(HERE, "icon.svg"), "w", encoding="utf-8", newline="\n") as f:
        f.write(camera_svg())


if __name__ == "__main__":
    main()
