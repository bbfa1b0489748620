#!/usr/bin/env python3
"""Draws the launcher's five bitmaps and writes them to data/ as Windows BMP files.

The player builds these bytes into the program. Sizes, bit depths and palette sizes are fixed by
the launcher's layout: the hit areas and highlight positions in src/player/launcher.cpp fall on the
labels drawn here. Run from anywhere: python3 tools/make_launcher_bitmaps.py [output directory].
"""
import os
import struct
import sys

# A 5 x 7 pixel font, one string of five characters per row; '#' is ink.
FONT = {
    '0': [" ### ", "#   #", "#  ##", "# # #", "##  #", "#   #", " ### "],
    '1': ["  #  ", " ##  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "],
    '2': [" ### ", "#   #", "    #", "   # ", "  #  ", " #   ", "#####"],
    '3': ["#####", "   # ", "  #  ", "   # ", "    #", "#   #", " ### "],
    '4': ["   # ", "  ## ", " # # ", "#  # ", "#####", "   # ", "   # "],
    '5': ["#####", "#    ", "#### ", "    #", "    #", "#   #", " ### "],
    '6': ["  ## ", " #   ", "#    ", "#### ", "#   #", "#   #", " ### "],
    '7': ["#####", "    #", "   # ", "  #  ", " #   ", " #   ", " #   "],
    '8': [" ### ", "#   #", "#   #", " ### ", "#   #", "#   #", " ### "],
    '9': [" ### ", "#   #", "#   #", " ####", "    #", "   # ", " ##  "],
    ' ': ["     "] * 7,
    ':': ["     ", "  #  ", "  #  ", "     ", "  #  ", "  #  ", "     "],
    '.': ["     ", "     ", "     ", "     ", "     ", " ##  ", " ##  "],
    'x': ["     ", "     ", "#   #", " # # ", "  #  ", " # # ", "#   #"],
    'A': [" ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"],
    'B': ["#### ", "#   #", "#   #", "#### ", "#   #", "#   #", "#### "],
    'E': ["#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####"],
    'F': ["#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#    "],
    'M': ["#   #", "## ##", "# # #", "# # #", "#   #", "#   #", "#   #"],
    'O': [" ### ", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "],
    'Q': [" ### ", "#   #", "#   #", "#   #", "# # #", "#  # ", " ## #"],
    'R': ["#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #"],
    'S': [" ####", "#    ", "#    ", " ### ", "    #", "    #", "#### "],
    'V': ["#   #", "#   #", "#   #", "#   #", "#   #", " # # ", "  #  "],
    'a': ["     ", "     ", " ### ", "    #", " ####", "#   #", " ####"],
    'c': ["     ", "     ", " ### ", "#    ", "#    ", "#   #", " ### "],
    'd': ["    #", "    #", " ## #", "#  ##", "#   #", "#   #", " ####"],
    'e': ["     ", "     ", " ### ", "#   #", "#####", "#    ", " ### "],
    'g': ["     ", " ####", "#   #", "#   #", " ####", "    #", " ### "],
    'i': ["  #  ", "     ", " ##  ", "  #  ", "  #  ", "  #  ", " ### "],
    'l': [" ##  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "],
    'm': ["     ", "     ", "## # ", "# # #", "# # #", "#   #", "#   #"],
    'n': ["     ", "     ", "# ## ", "##  #", "#   #", "#   #", "#   #"],
    'o': ["     ", "     ", " ### ", "#   #", "#   #", "#   #", " ### "],
    'p': ["     ", "     ", "#### ", "#   #", "#### ", "#    ", "#    "],
    'r': ["     ", "     ", "# ## ", "##  #", "#    ", "#    ", "#    "],
    's': ["     ", "     ", " ####", "#    ", " ### ", "    #", "#### "],
    't': [" #   ", " #   ", "###  ", " #   ", " #   ", " #  #", "  ## "],
    'u': ["     ", "     ", "#   #", "#   #", "#   #", "#  ##", " ## #"],
    'v': ["     ", "     ", "#   #", "#   #", "#   #", " # # ", "  #  "],
}

# Palette indices of the background (eight colours).
BLACK, DARK, MID, BRIGHT = 0, 1, 2, 3
PANEL_PALETTE = [(0, 0, 0), (0, 64, 0), (0, 128, 0), (0, 255, 0),
                 (0, 192, 0), (0, 96, 0), (0, 32, 0), (128, 255, 128)]

WIDTH, HEIGHT = 313, 384

# Rows of the resolution column: label, highlight y (the frame is 20 pixels high at x 21).
RESOLUTIONS = [("320 x 240", 17), ("400 x 300", 40), ("512 x 384", 62), ("640 x 480", 85),
               ("800 x 600", 107), ("1024 x 768", 129), ("1280 x 720", 152), ("1280 x 800", 174),
               ("1280 x 960", 197), ("1280 x 1024", 219), ("1366 x 768", 242),
               ("1400 x 1050", 264), ("1440 x 900", 287), ("1600 x 1200", 309),
               ("1680 x 1050", 331), ("1920 x 1080", 354)]
# Rows of the aspect column: label, highlight y (the frame is 61 x 22 at x 194).
ASPECTS = [("4:3", 17), ("16:9", 39), ("16:10", 62)]
# The switches: label, y of the check box (11 x 12 at x 157).
SWITCHES = [("Fullscreen", 293), ("Antialiasing", 315), ("Music", 337), ("VBO support", 360)]
# The start button, as the pressed image covers it.
BUTTON_X, BUTTON_Y, BUTTON_W, BUTTON_H = 188, 163, 77, 46


class Canvas:
    def __init__(self, width, height, fill=0):
        self.width = width
        self.height = height
        self.pixels = [[fill] * width for _ in range(height)]

    def set(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y][x] = colour

    def rect(self, x, y, w, h, colour):
        for i in range(x, x + w):
            self.set(i, y, colour)
            self.set(i, y + h - 1, colour)
        for j in range(y, y + h):
            self.set(x, j, colour)
            self.set(x + w - 1, j, colour)

    def fill(self, x, y, w, h, colour):
        for j in range(y, y + h):
            for i in range(x, x + w):
                self.set(i, j, colour)


def text_width(text, scale):
    # Glyphs are drawn bold (one pixel wider) and spaced by one pixel.
    return len(text) * (6 * scale + 1) - 1


def draw_text(canvas, x, y, text, colour, scale=1, tall=2):
    """Draws text with its top-left at (x, y): each font pixel becomes scale x (scale * tall)."""
    for ch in text:
        glyph = FONT[ch]
        for row, line in enumerate(glyph):
            for col, mark in enumerate(line):
                if mark != '#':
                    continue
                for dy in range(scale * tall):
                    for dx in range(scale * 2):
                        canvas.set(x + col * scale + dx, y + row * scale * tall + dy, colour)
        x += 6 * scale + 1


def draw_text_centred(canvas, centre_x, y, text, colour, scale=1, tall=2):
    draw_text(canvas, centre_x - text_width(text, scale) // 2, y, text, colour, scale, tall)


def draw_button(canvas, x, y, fill, ink):
    canvas.fill(x, y, BUTTON_W, BUTTON_H, fill)
    canvas.rect(x, y, BUTTON_W, BUTTON_H, ink)
    canvas.rect(x + 2, y + 2, BUTTON_W - 4, BUTTON_H - 4, ink)
    draw_text_centred(canvas, x + BUTTON_W // 2, y + 7, "Start", ink)
    draw_text_centred(canvas, x + BUTTON_W // 2, y + 25, "demo", ink)


def panel():
    c = Canvas(WIDTH, HEIGHT, BLACK)
    c.rect(0, 0, WIDTH, HEIGHT, MID)
    c.rect(2, 2, WIDTH - 4, HEIGHT - 4, DARK)
    draw_text_centred(c, 70, 5, "Resolution", MID, tall=1)
    for label, y in RESOLUTIONS:
        draw_text_centred(c, 21 + 99 // 2, y + 3, label, BRIGHT)
    c.fill(136, 12, 1, 360, DARK)
    draw_text_centred(c, 224, 5, "Aspect ratio", MID, tall=1)
    for label, y in ASPECTS:
        draw_text_centred(c, 194 + 61 // 2, y + 4, label, BRIGHT)
    draw_text_centred(c, 226, 104, "Quorvel", MID, scale=2, tall=1)
    draw_text_centred(c, 226, 126, "Engine v0.257", DARK, tall=1)
    draw_button(c, BUTTON_X, BUTTON_Y, BLACK, BRIGHT)
    c.fill(146, 280, 160, 1, DARK)
    for label, y in SWITCHES:
        c.rect(157, y, 11, 12, BRIGHT)
        draw_text(c, 174, y - 1, label, BRIGHT)
    return c


def frame(width, height):
    c = Canvas(width, height, 0)
    c.rect(0, 0, width, height, 1)
    return c


def check_mark():
    # A box outline with a cross inside, one pixel clear of the outline.
    c = Canvas(11, 12, 0)
    c.rect(0, 0, 11, 12, 1)
    for j in range(8):
        x = 2 + (j * 6 + 3) // 7
        c.set(x, 2 + j, 1)
        c.set(10 - x, 2 + j, 1)
    return c


def pressed_button():
    # Index 0 black, 1 bright green: the button's colours swapped.
    c = Canvas(BUTTON_W, BUTTON_H, 0)
    draw_button(c, 0, 0, 1, 0)
    return c


def bmp_bytes(canvas, bits, palette):
    row_bits = canvas.width * bits
    row_size = (row_bits + 31) // 32 * 4
    rows = []
    for y in range(canvas.height - 1, -1, -1):  # bottom-up
        row = bytearray(row_size)
        for x, index in enumerate(canvas.pixels[y]):
            assert index < len(palette)
            bit = x * bits
            shift = 8 - bits - bit % 8
            row[bit // 8] |= index << shift
        rows.append(bytes(row))
    image = b"".join(rows)
    colours = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in palette)
    offset = 14 + 40 + len(colours)
    header = struct.pack("<2sIHHI", b"BM", offset + len(image), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, canvas.width, canvas.height, 1, bits, 0, len(image),
                       2835, 2835, len(palette), len(palette))
    return header + info + colours + image


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "data")
    os.makedirs(out, exist_ok=True)
    mono = [(0, 0, 0), (0, 255, 0)]
    images = [
        ("launcher_panel.bmp", panel(), 4, PANEL_PALETTE, 61526),
        ("resolution_highlight.bmp", frame(99, 20), 1, mono, 382),
        ("aspect_highlight.bmp", frame(61, 22), 1, mono, 238),
        ("check_mark.bmp", check_mark(), 1, mono, 110),
        ("start_button_pressed.bmp", pressed_button(), 4,
         [(0, 0, 0), (0, 255, 0), (0, 128, 0), (0, 64, 0)], 1910),
    ]
    for name, canvas, bits, palette, size in images:
        data = bmp_bytes(canvas, bits, palette)
        assert len(data) == size, (name, len(data), size)
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
