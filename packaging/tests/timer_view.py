#!/usr/bin/env python3
"""Whether an Xvfb screen (its XWD frame buffer file, from Xvfb -fbdir) shows
Sorvane's timer view: the page's dark background over most of the window and
the timer's ring and button in its red. Writes the screen as PNG when asked.

Usage: timer_view.py XVFB_SCREEN_FILE [OUT.png | -v]"""
import struct
import sys
import zlib


def read_xwd(path):
    data = open(path, "rb").read()
    header = struct.unpack(">25I", data[:100])
    header_size, width, height = header[0], header[4], header[5]
    bits_per_pixel, bytes_per_line, ncolors = header[11], header[12], header[19]
    assert bits_per_pixel == 32, bits_per_pixel
    start = header_size + ncolors * 12
    return width, height, bytes_per_line, data[start:start + bytes_per_line * height]


def write_png(path, width, height, stride, raw):
    rows = b"".join(b"\0" + bytes(v for x in range(width) for v in
                                  (raw[y * stride + x * 4 + 2], raw[y * stride + x * 4 + 1], raw[y * stride + x * 4]))
                    for y in range(height))
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                  + chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))


def looks_like_timer_view(width, height, stride, raw):
    """The start button (a wide run of the accent red) with the big white
    digits of the countdown above it, on a mostly dark page."""
    def pixel(x, y):
        at = y * stride + x * 4
        return raw[at + 2], raw[at + 1], raw[at]
    button_row = None
    for y in range(height):
        run = best = 0
        for x in range(0, width, 2):
            r, g, b = pixel(x, y)
            run = run + 2 if (r > 170 and g < 80 and b < 80) else 0
            best = max(best, run)
        if best >= 120:
            button_row = y
            break
    if button_row is None:
        return False, "no start button"
    white = dark = total = 0
    for y in range(0, button_row, 2):
        for x in range(0, width, 2):
            r, g, b = pixel(x, y)
            total += 1
            white += r > 220 and g > 220 and b > 220
            dark += r < 48 and g < 48 and b < 48
    if white < 250:
        return False, f"no countdown digits above the button (white {white})"
    if dark < total * 0.8:
        return False, f"the page is not dark ({dark}/{total})"
    return True, f"button at y={button_row}, white {white}, dark {dark}/{total}"


def main():
    width, height, stride, raw = read_xwd(sys.argv[1])
    shown, why = looks_like_timer_view(width, height, stride, raw)
    if len(sys.argv) > 2 and sys.argv[2] == "-v":
        print(why)
    elif shown and len(sys.argv) > 2:
        write_png(sys.argv[2], width, height, stride, raw)
    return 0 if shown else 1


if __name__ == "__main__":
    sys.exit(main())
