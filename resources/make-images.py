#!/usr/bin/env python3
"""Draws the images of the ORVO setup and writes them as PNG files.

Only the Python standard library is used (zlib and struct for the PNG format).
Shapes are described by signed distance functions and drawn with one-pixel
anti-aliasing, so the images stay small and crisp.

Written files (relative to this script's folder):
  setup/header.png, setup/header_dark.png    wizard header, 1280 x 106 (2x of 640 x 53)
  setup/wizard_light.png, setup/wizard_dark.png
                                             side image of the full-screen pages,
                                             376 x 870 (2x of 188 x 435)
  setup/addon.png                            picture of the offered add-on, 96 x 96
  product/Icons/ORVO.png                     the player's icon, 256 x 256
  flags/*.png                                16 x 16 flags of the setup languages

The flags are also stored in the language files: the "Icon" value of section
"File" in setup/English.lng, setup/German.lng and setup/Russian.lng is replaced
by the hexadecimal bytes of the matching flag. Run again after changing a flag.
"""

import math
import os
import re
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

ACCENT_LIGHT = (222, 140, 51)
ACCENT_DARK = (172, 103, 28)
WHITE = (255, 255, 255)


# ---------------------------------------------------------------- PNG output

def png_bytes(width, height, pixels):
    """pixels: bytearray of RGBA rows, top to bottom."""
    stride = width * 4
    raw = bytearray()
    prev = bytearray(stride)
    for y in range(height):
        row = pixels[y * stride:(y + 1) * stride]
        # Pick the cheapest of the filters None, Sub and Up for each row.
        sub = bytearray(stride)
        up = bytearray(stride)
        for i in range(stride):
            left = row[i - 4] if i >= 4 else 0
            sub[i] = (row[i] - left) & 0xFF
            up[i] = (row[i] - prev[i]) & 0xFF
        candidates = [(0, row), (1, sub), (2, up)]
        ftype, data = min(candidates, key=lambda c: sum(b if b < 128 else 256 - b for b in c[1]))
        raw.append(ftype)
        raw += data
        prev = row

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


# ---------------------------------------------------------------- drawing

def clamp(v, lo=0.0, hi=1.0):
    return lo if v < lo else hi if v > hi else v


class Canvas:
    def __init__(self, width, height, color=(0, 0, 0), alpha=1.0):
        self.w, self.h = width, height
        self.px = [[color[0], color[1], color[2], alpha] for _ in range(width * height)]

    def gradient(self, top, bottom, x0=None, x1=None):
        """Vertical gradient over the whole canvas."""
        for y in range(self.h):
            t = y / max(1, self.h - 1)
            c = [top[i] + (bottom[i] - top[i]) * t for i in range(3)]
            for x in range(self.w):
                p = self.px[y * self.w + x]
                p[0], p[1], p[2], p[3] = c[0], c[1], c[2], 1.0

    def shape(self, sdf, bbox, color, alpha=1.0):
        """Blends `color` where the signed distance `sdf(x, y)` is negative."""
        x0, y0, x1, y1 = bbox
        x0 = max(0, int(math.floor(x0)) - 1)
        y0 = max(0, int(math.floor(y0)) - 1)
        x1 = min(self.w, int(math.ceil(x1)) + 2)
        y1 = min(self.h, int(math.ceil(y1)) + 2)
        for y in range(y0, y1):
            cy = y + 0.5
            for x in range(x0, x1):
                cov = clamp(0.5 - sdf(x + 0.5, cy)) * alpha
                if cov <= 0.0:
                    continue
                p = self.px[y * self.w + x]
                # "over" compositing, straight alpha
                a_out = cov + p[3] * (1 - cov)
                if a_out <= 0:
                    continue
                for i in range(3):
                    p[i] = (color[i] * cov + p[i] * p[3] * (1 - cov)) / a_out
                p[3] = a_out

    def save(self, path):
        buf = bytearray()
        for p in self.px:
            buf += bytes((int(round(clamp(p[0], 0, 255))), int(round(clamp(p[1], 0, 255))),
                          int(round(clamp(p[2], 0, 255))), int(round(clamp(p[3]) * 255))))
        data = png_bytes(self.w, self.h, buf)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return data


def sd_circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def sd_ring(cx, cy, r, width):
    return lambda x, y: abs(math.hypot(x - cx, y - cy) - r) - width / 2


def sd_arc(cx, cy, r, width, a0, a1):
    """Ring limited to the angles a0..a1 (radians, y pointing down), round caps."""
    ends = [(cx + r * math.cos(a), cy + r * math.sin(a)) for a in (a0, a1)]

    def f(x, y):
        a = math.atan2(y - cy, x - cx)
        while a < a0:
            a += 2 * math.pi
        if a <= a1:
            return abs(math.hypot(x - cx, y - cy) - r) - width / 2
        return min(math.hypot(x - ex, y - ey) for ex, ey in ends) - width / 2
    return f


def sd_capsule(ax, ay, bx, by, r):
    dx, dy = bx - ax, by - ay
    ll = dx * dx + dy * dy or 1e-9

    def f(x, y):
        t = clamp(((x - ax) * dx + (y - ay) * dy) / ll)
        return math.hypot(x - ax - t * dx, y - ay - t * dy) - r
    return f


def sd_round_rect(x0, y0, x1, y1, rad):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hw, hh = (x1 - x0) / 2 - rad, (y1 - y0) / 2 - rad

    def f(x, y):
        qx, qy = abs(x - cx) - hw, abs(y - cy) - hh
        return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - rad
    return f


def sd_polygon(points):
    """Convex polygon, points in clockwise order on screen (y down)."""
    edges = []
    n = len(points)
    for i in range(n):
        ax, ay = points[i]
        bx, by = points[(i + 1) % n]
        nx, ny = by - ay, -(bx - ax)
        ln = math.hypot(nx, ny)
        edges.append((ax, ay, nx / ln, ny / ln))
    return lambda x, y: max((x - ax) * nx + (y - ay) * ny for ax, ay, nx, ny in edges)


def play_triangle(cx, cy, size):
    """A right-pointing triangle centred optically in a circle."""
    h = size
    w = size * 0.87
    x0 = cx - w * 0.42
    return [(x0, cy - h / 2), (x0 + w, cy), (x0, cy + h / 2)]


def bbox_of(points, pad=0):
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return (min(xs) - pad, min(ys) - pad, max(xs) + pad, max(ys) + pad)


def draw_logo(c, cx, cy, r, disc, mark):
    """The ORVO mark: a disc with a play triangle and a sound arc."""
    c.shape(sd_circle(cx, cy, r), (cx - r, cy - r, cx + r, cy + r), disc)
    tri = play_triangle(cx + r * 0.06, cy, r * 0.9)
    c.shape(sd_polygon(tri), bbox_of(tri), mark)
    c.shape(sd_arc(cx, cy, r * 0.72, r * 0.1, -0.9, 0.9),
            (cx - r, cy - r, cx + r, cy + r), mark, 0.9)


def draw_wordmark(c, x, y, height, color, alpha=1.0):
    """Draws the letters O R V O with their top-left corner at (x, y)."""
    s = height * 0.16          # stroke width
    r = s / 2
    h = height
    gap = height * 0.22
    # O
    rad = h / 2 - r
    ox = x + h / 2
    c.shape(sd_ring(ox, y + h / 2, rad, s), (x, y, x + h, y + h), color, alpha)
    x += h + gap
    # R
    w = h * 0.62
    bowl = h * 0.52
    br = (bowl - s) / 2
    sx = x + r
    c.shape(sd_capsule(sx, y + r, sx, y + h - r, r), (x, y, x + s, y + h), color, alpha)
    xm = x + w - br - r
    c.shape(sd_capsule(sx, y + r, xm, y + r, r), (x, y, xm + r, y + s), color, alpha)
    c.shape(sd_capsule(sx, y + bowl - r, xm, y + bowl - r, r), (x, y + bowl - s, xm + r, y + bowl), color, alpha)
    c.shape(sd_arc(xm, y + bowl / 2, br, s, -math.pi / 2, math.pi / 2),
            (xm - r, y, xm + br + s, y + bowl), color, alpha)
    c.shape(sd_capsule(x + w * 0.45, y + bowl - r, x + w - r, y + h - r, r),
            (x, y + bowl - s, x + w, y + h), color, alpha)
    x += w + gap
    # V
    w = h * 0.8
    c.shape(sd_capsule(x + r, y + r, x + w / 2, y + h - r, r), (x, y, x + w, y + h), color, alpha)
    c.shape(sd_capsule(x + w - r, y + r, x + w / 2, y + h - r, r), (x, y, x + w, y + h), color, alpha)
    x += w + gap
    # O
    ox = x + h / 2
    c.shape(sd_ring(ox, y + h / 2, rad, s), (x, y, x + h, y + h), color, alpha)
    return x + h


def wordmark_width(height):
    gap = height * 0.22
    return height + gap + height * 0.62 + gap + height * 0.8 + gap + height


# ---------------------------------------------------------------- images

def header(dark):
    w, h = 1280, 106
    bg = (42, 42, 42) if dark else (255, 255, 255)
    accent = ACCENT_DARK if dark else ACCENT_LIGHT
    c = Canvas(w, h, bg)
    # a soft accent glow behind the mark, fading to the right
    for x in range(0, 420):
        t = x / 420
        a = (1 - t) ** 2 * (0.18 if dark else 0.10)
        c.shape(lambda px, py, X=x: abs(px - (X + 0.5)) - 0.5, (x, 0, x, h - 1), accent, a)
    draw_logo(c, 56, 53, 34, accent, bg)
    draw_wordmark(c, 106, 35, 36, (240, 240, 240) if dark else (48, 48, 48))
    return c


def wizard(dark):
    w, h = 376, 870
    c = Canvas(w, h)
    if dark:
        c.gradient((112, 68, 22), (40, 28, 16))
    else:
        c.gradient((238, 160, 74), (196, 108, 28))
    cx, cy = w / 2, 300
    # sound rings around the mark
    for i, rad in enumerate((120, 170, 225, 285, 350)):
        c.shape(sd_ring(cx, cy, rad, 3), (cx - rad - 3, cy - rad - 3, cx + rad + 3, cy + rad + 3),
                WHITE, 0.22 - i * 0.035)
    disc = (250, 250, 250) if not dark else (236, 236, 236)
    mark = ACCENT_LIGHT if not dark else ACCENT_DARK
    draw_logo(c, cx, cy, 84, disc, mark)
    ww = wordmark_width(44)
    draw_wordmark(c, (w - ww) / 2, 430, 44, WHITE)
    # equaliser bars at the bottom
    heights = [70, 120, 95, 160, 210, 140, 185, 110, 150, 90, 60]
    bw, gap = 22, 10
    total = len(heights) * bw + (len(heights) - 1) * gap
    x = (w - total) / 2
    base = h - 60
    for hh in heights:
        c.shape(sd_round_rect(x, base - hh, x + bw, base, 5), (x, base - hh, x + bw, base), WHITE, 0.28)
        x += bw + gap
    return c


def addon():
    s = 96
    c = Canvas(s, s, (0, 0, 0), 0.0)
    # tile with a teal gradient: draw rows clipped by the rounded square
    tile = sd_round_rect(4, 4, 92, 92, 18)
    for y in range(s):
        t = y / (s - 1)
        col = (int(38 + 20 * t), int(170 - 50 * t), int(190 - 40 * t))
        c.shape(lambda x, yy, Y=y: max(tile(x, yy), abs(yy - (Y + 0.5)) - 0.5), (0, y, s, y), col)
    c.shape(sd_circle(64, 32, 9), (55, 23, 73, 41), (255, 214, 90))
    back = [(14, 78), (40, 44), (64, 78)]
    front = [(36, 78), (60, 52), (84, 78)]
    c.shape(sd_polygon(back), bbox_of(back), (235, 250, 250), 0.85)
    c.shape(sd_polygon(front), bbox_of(front), WHITE)
    c.shape(sd_round_rect(12, 76, 84, 80, 2), (12, 76, 84, 80), WHITE)
    return c


def product_icon():
    s = 256
    c = Canvas(s, s, (0, 0, 0), 0.0)
    tile = sd_round_rect(12, 12, 244, 244, 48)
    for y in range(s):
        t = y / (s - 1)
        col = tuple(int(ACCENT_LIGHT[i] + (ACCENT_DARK[i] - ACCENT_LIGHT[i]) * t) for i in range(3))
        c.shape(lambda x, yy, Y=y: max(tile(x, yy), abs(yy - (Y + 0.5)) - 0.5), (0, y, s, y), col)
    draw_logo(c, 128, 128, 82, WHITE, ACCENT_LIGHT)
    return c


def flag(stripes, canton=None):
    """Horizontal stripes (list of colours) with an optional US-style canton."""
    c = Canvas(16, 16, (0, 0, 0), 0.0)
    top, bottom = 3, 13  # a 16 x 10 flag centred in the icon
    n = len(stripes)
    for i, col in enumerate(stripes):
        y0 = top + (bottom - top) * i / n
        y1 = top + (bottom - top) * (i + 1) / n
        c.shape(lambda x, y, A=y0, B=y1: max(A - y, y - B, 0 - x, x - 16), (0, y0, 16, y1), col)
    if canton:
        c.shape(lambda x, y: max(top - y, y - (top + 5.4), 0 - x, x - 7), (0, top, 7, top + 6), canton)
        for sx in (1.5, 3.5, 5.5):
            for sy in (top + 1.3, top + 3.7):
                c.shape(sd_circle(sx, sy, 0.45), (sx - 1, sy - 1, sx + 1, sy + 1), WHITE)
    # a thin frame keeps light flags visible on light backgrounds
    c.shape(lambda x, y: abs(max(top - y, y - bottom, 0 - x, x - 16)) - 0.25, (0, top, 16, bottom),
            (90, 90, 90), 0.6)
    return c


def build_flags():
    return {
        "English": flag([(178, 34, 52), WHITE, (178, 34, 52), WHITE, (178, 34, 52), WHITE, (178, 34, 52)],
                        canton=(60, 59, 110)),
        "German": flag([(0, 0, 0), (221, 0, 0), (255, 206, 0)]),
        "Russian": flag([WHITE, (0, 57, 166), (213, 43, 30)]),
    }


def store_icon(lng_path, data):
    """Replaces the Icon value of section File in a language file (UTF-8 with BOM)."""
    with open(lng_path, "rb") as f:
        text = f.read().decode("utf-8-sig")
    newline = "\r\n" if "\r\n" in text else "\n"
    lines = text.split(newline)
    section = None
    done = False
    for i, line in enumerate(lines):
        if line.startswith("["):
            if section == "file" and not done:
                lines.insert(i, "Icon=" + data.hex().upper())
                done = True
                break
            section = line[1:-1].lower()
        elif section == "file" and line.startswith("Icon="):
            lines[i] = "Icon=" + data.hex().upper()
            done = True
            break
    if not done:
        raise SystemExit("%s: no [File] section" % lng_path)
    with open(lng_path, "wb") as f:
        f.write(b"\xef\xbb\xbf" + newline.join(lines).encode("utf-8"))


def main():
    out = lambda *p: os.path.join(HERE, *p)
    jobs = [
        ("setup/header.png", lambda: header(False)),
        ("setup/header_dark.png", lambda: header(True)),
        ("setup/wizard_light.png", lambda: wizard(False)),
        ("setup/wizard_dark.png", lambda: wizard(True)),
        ("setup/addon.png", addon),
        ("product/Icons/ORVO.png", product_icon),
    ]
    for name, make in jobs:
        make().save(out(name))
        print("wrote", name)
    for lang, canvas in build_flags().items():
        data = canvas.save(out("flags", lang + ".png"))
        lng = out("setup", lang + ".lng")
        if os.path.exists(lng):
            store_icon(lng, data)
            print("wrote flags/%s.png and the Icon of setup/%s.lng" % (lang, lang))
        else:
            print("wrote flags/%s.png (setup/%s.lng not found)" % (lang, lang), file=sys.stderr)


if __name__ == "__main__":
    main()
