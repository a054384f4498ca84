#!/usr/bin/env python3
"""Draws the suite's icon: qolby.svg and the PNGs at the usual sizes, from one description.

A television with two antennas and a play sign on its screen, on a 256 x 256 grid. Run it
from this folder after changing the drawing; the outputs are committed. Python's standard
library only (PNG written with zlib, edges smoothed by 8 x 8 samples per pixel).
"""
import struct
import zlib

BODY = (0x1D, 0x4F, 0x9C)
SCREEN = (0x0D, 0x1B, 0x2E)
PLAY = (0xFF, 0xB5, 0x2E)
GLOSS = (0x3A, 0x7B, 0xD8)

# Shapes in drawing order: ("line", x1, y1, x2, y2, width, colour),
# ("rrect", left, top, right, bottom, radius, colour), ("poly", [(x, y)...], colour),
# ("circle", cx, cy, r, colour).
SHAPES = [
    ("line", 128, 50, 78, 10, 14, BODY),
    ("line", 128, 50, 178, 10, 14, BODY),
    ("circle", 128, 50, 14, BODY),
    ("rrect", 14, 46, 242, 230, 30, BODY),
    ("rrect", 22, 54, 234, 110, 24, GLOSS),
    ("rrect", 36, 68, 220, 208, 16, SCREEN),
    ("poly", [(102, 94), (102, 182), (176, 138)], PLAY),
]


def hexc(c):
    return "#%02x%02x%02x" % c


def svg():
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           '<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">']
    for s in SHAPES:
        if s[0] == "line":
            _, x1, y1, x2, y2, w, c = s
            out.append(f'  <line x1="{x1}" y1="{y1}" x2="{x2}" y2="{y2}" stroke="{hexc(c)}" '
                       f'stroke-width="{w}" stroke-linecap="round"/>')
        elif s[0] == "rrect":
            _, l, t, r, b, rad, c = s
            out.append(f'  <rect x="{l}" y="{t}" width="{r - l}" height="{b - t}" rx="{rad}" fill="{hexc(c)}"/>')
        elif s[0] == "poly":
            pts = " ".join(f"{x},{y}" for x, y in s[1])
            out.append(f'  <polygon points="{pts}" fill="{hexc(s[2])}"/>')
        elif s[0] == "circle":
            _, cx, cy, r, c = s
            out.append(f'  <circle cx="{cx}" cy="{cy}" r="{r}" fill="{hexc(c)}"/>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def inside(s, x, y):
    kind = s[0]
    if kind == "line":
        _, x1, y1, x2, y2, w, _c = s
        dx, dy = x2 - x1, y2 - y1
        t = max(0.0, min(1.0, ((x - x1) * dx + (y - y1) * dy) / float(dx * dx + dy * dy)))
        px, py = x1 + t * dx, y1 + t * dy
        return (x - px) ** 2 + (y - py) ** 2 <= (w / 2.0) ** 2
    if kind == "rrect":
        _, l, t, r, b, rad, _c = s
        if x < l or x > r or y < t or y > b:
            return False
        cx = min(max(x, l + rad), r - rad)
        cy = min(max(y, t + rad), b - rad)
        return (x - cx) ** 2 + (y - cy) ** 2 <= rad * rad
    if kind == "poly":
        pts = s[1]
        sign = None
        for i in range(len(pts)):
            (ax, ay), (bx, by) = pts[i], pts[(i + 1) % len(pts)]
            cross = (bx - ax) * (y - ay) - (by - ay) * (x - ax)
            if cross != 0:
                if sign is None:
                    sign = cross > 0
                elif sign != (cross > 0):
                    return False
        return True
    if kind == "circle":
        _, cx, cy, r, _c = s
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return False


def render(size, samples=8):
    scale = 256.0 / size
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) * scale
                    y = (py + (sy + 0.5) / samples) * scale
                    colour = None
                    for s in SHAPES:
                        if inside(s, x, y):
                            colour = s[-1]
                    if colour:
                        acc[0] += colour[0]
                        acc[1] += colour[1]
                        acc[2] += colour[2]
                        acc[3] += 1
            n = samples * samples
            a = acc[3] / n
            if acc[3]:
                row += bytes((round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]), round(a * 255)))
            else:
                row += bytes((0, 0, 0, 0))
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    with open("qolby.svg", "w") as f:
        f.write(svg())
    for size in (16, 22, 24, 32, 48, 64, 128, 256):
        with open(f"qolby-{size}.png", "wb") as f:
            f.write(png(size, render(size, 8 if size <= 64 else 4)))
