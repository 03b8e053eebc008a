#!/usr/bin/env python3
"""Draws the application symbol and writes every image made from it.

The symbol is a keyhole in the centre of a ring of rounded bars and dots,
in three orange tones. This script writes src/config/pages/symbol.svg (the start
page's copy), the bundle icons icons/32x32.png, 128x128.png,
128x128@2x.png, icon.ico and icon.icns, and icons/window-32x32.rgba, the
raw 32 x 32 RGBA window icon that the build embeds. The icons show the
symbol on a white disc with a transparent surround.

Run it again after changing the drawing: python3 icons/make_icons.py
"""
import math
import os
import struct
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
VIEW = (154.0, 52.0, 380.0, 380.0)
CX, CY = 344.0, 242.0
LIGHT, MID, DARK = "#ffa030", "#f07000", "#d04800"
BARS, DOTS_PER_GAP = 7, 2
BAR_IN, BAR_OUT, BAR_R = 122.0, 172.0, 13.0
DOT_RING, DOT_R = 150.0, 10.5
KEY_CY, KEY_R = 214.0, 40.0
KEY_TOP_HALF, KEY_BOTTOM_HALF, KEY_TOP, KEY_BOTTOM = 17.0, 30.0, 236.0, 314.0


def shapes():
    """(kind, colour, geometry) for the 22 filled shapes, keyhole first."""
    out = [("keyhole", DARK, None)]
    for k in range(BARS):
        a = -math.pi / 2 + 2 * math.pi * k / BARS
        p1 = (CX + BAR_IN * math.cos(a), CY + BAR_IN * math.sin(a))
        p2 = (CX + BAR_OUT * math.cos(a), CY + BAR_OUT * math.sin(a))
        out.append(("bar", MID, (p1, p2, BAR_R)))
    for k in range(BARS):
        for j in range(DOTS_PER_GAP):
            a = -math.pi / 2 + 2 * math.pi * (k + (j + 1) / (DOTS_PER_GAP + 1)) / BARS
            colour = LIGHT if j % 2 == 0 else MID
            out.append(("dot", colour, ((CX + DOT_RING * math.cos(a), CY + DOT_RING * math.sin(a)), DOT_R)))
    return out


def f(v):
    return ("%.2f" % v).rstrip("0").rstrip(".")


def svg_path(kind, geo):
    if kind == "keyhole":
        dx = math.sqrt(KEY_R ** 2 - (KEY_TOP - KEY_CY) ** 2)
        return ("M%s %s A%s %s 0 1 1 %s %s L%s %s Q%s %s %s %s L%s %s Q%s %s %s %s Z" % (
            f(CX - dx), f(KEY_TOP), f(KEY_R), f(KEY_R), f(CX + dx), f(KEY_TOP),
            f(CX + KEY_BOTTOM_HALF), f(KEY_BOTTOM - 6), f(CX + KEY_BOTTOM_HALF + 1.5), f(KEY_BOTTOM),
            f(CX + KEY_BOTTOM_HALF - 6), f(KEY_BOTTOM),
            f(CX - KEY_BOTTOM_HALF + 6), f(KEY_BOTTOM), f(CX - KEY_BOTTOM_HALF - 1.5), f(KEY_BOTTOM),
            f(CX - KEY_BOTTOM_HALF), f(KEY_BOTTOM - 6)))
    if kind == "bar":
        (x1, y1), (x2, y2), r = geo
        length = math.hypot(x2 - x1, y2 - y1)
        nx, ny = -(y2 - y1) / length * r, (x2 - x1) / length * r
        return ("M%s %s L%s %s A%s %s 0 0 1 %s %s L%s %s A%s %s 0 0 1 %s %s Z" % (
            f(x1 + nx), f(y1 + ny), f(x2 + nx), f(y2 + ny), f(r), f(r), f(x2 - nx), f(y2 - ny),
            f(x1 - nx), f(y1 - ny), f(r), f(r), f(x1 + nx), f(y1 + ny)))
    (x, y), r = geo
    return "M%s %s a%s %s 0 1 0 %s 0 a%s %s 0 1 0 %s 0 Z" % (
        f(x - r), f(y), f(r), f(r), f(2 * r), f(r), f(r), f(-2 * r))


def write_svg():
    lines = ['<svg xmlns="http://www.w3.org/2000/svg" viewBox="%s %s %s %s">' % tuple(f(v) for v in VIEW),
             '  <g stroke="none">']
    for kind, colour, geo in shapes():
        lines.append('    <path fill="%s" d="%s"/>' % (colour, svg_path(kind, geo)))
    lines += ["  </g>", "</svg>", ""]
    with open(os.path.join(ROOT, "local", "symbol.svg"), "w") as out:
        out.write("\n".join(lines))


def inside(kind, geo, x, y):
    if kind == "keyhole":
        if (x - CX) ** 2 + (y - KEY_CY) ** 2 <= KEY_R ** 2:
            return True
        if KEY_TOP <= y <= KEY_BOTTOM:
            t = (y - KEY_TOP) / (KEY_BOTTOM - KEY_TOP)
            return abs(x - CX) <= KEY_TOP_HALF + t * (KEY_BOTTOM_HALF - KEY_TOP_HALF)
        return False
    if kind == "bar":
        (x1, y1), (x2, y2), r = geo
        dx, dy = x2 - x1, y2 - y1
        t = max(0.0, min(1.0, ((x - x1) * dx + (y - y1) * dy) / (dx * dx + dy * dy)))
        return (x - x1 - t * dx) ** 2 + (y - y1 - t * dy) ** 2 <= r * r
    (cx, cy), r = geo
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def rgb(colour):
    return tuple(int(colour[i:i + 2], 16) for i in (1, 3, 5))


def render(size):
    """RGBA bytes: the symbol on a white disc, transparent outside it."""
    sub = 4 if size <= 64 else 3
    items = [(k, rgb(c), g) for k, c, g in shapes()]
    disc_r = size / 2.0 - 0.5
    # The symbol's ring spans about 185 units around the centre; fit it in
    # 80 % of the disc.
    scale = (disc_r * 0.8) / 185.0
    out = bytearray()
    for py in range(size):
        for px in range(size):
            acc = [0.0, 0.0, 0.0]
            cover = 0
            for sy in range(sub):
                for sx in range(sub):
                    x = px + (sx + 0.5) / sub
                    y = py + (sy + 0.5) / sub
                    dx, dy = x - size / 2.0, y - size / 2.0
                    if dx * dx + dy * dy > disc_r * disc_r:
                        continue
                    cover += 1
                    ux, uy = CX + dx / scale, CY + dy / scale
                    colour = (255, 255, 255)
                    for kind, c, geo in items:
                        if inside(kind, geo, ux, uy):
                            colour = c
                            break
                    for i in range(3):
                        acc[i] += colour[i]
            n = sub * sub
            if cover == 0:
                out += bytes((0, 0, 0, 0))
            else:
                out += bytes((round(acc[0] / cover), round(acc[1] / cover), round(acc[2] / cover),
                              round(255 * cover / n)))
    return bytes(out)


def png(size, rgba):
    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + rgba[y * size * 4:(y + 1) * size * 4] for y in range(size))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    write_svg()
    icons = os.path.join(ROOT, "icons")
    images = {s: render(s) for s in (32, 128, 256)}
    with open(os.path.join(icons, "window-32x32.rgba"), "wb") as out:
        out.write(images[32])
    pngs = {s: png(s, images[s]) for s in images}
    for name, s in (("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256)):
        with open(os.path.join(icons, name), "wb") as out:
            out.write(pngs[s])
    # An ICO holding PNG images.
    entries = [(32, pngs[32]), (128, pngs[128]), (256, pngs[256])]
    head = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    directory, body = b"", b""
    for s, data in entries:
        directory += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    with open(os.path.join(icons, "icon.ico"), "wb") as out:
        out.write(head + directory + body)
    # An ICNS holding the 128 and 256 pixel PNG images.
    parts = b"".join(tag + struct.pack(">I", 8 + len(data)) + data
                     for tag, data in ((b"ic07", pngs[128]), (b"ic08", pngs[256])))
    with open(os.path.join(icons, "icon.icns"), "wb") as out:
        out.write(b"icns" + struct.pack(">I", 8 + len(parts)) + parts)


if __name__ == "__main__":
    main()
