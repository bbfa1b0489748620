#!/usr/bin/env python3
"""Writes the image fixtures of the texture loader tests to tests/data/images/.

Every file holds the same 5 x 3 picture (rows of 15 or 20 bytes, so no row is a multiple of four
bytes long), written in one of the formats and colour layouts that the player's image decoder
reads. PNG, BMP, TGA and PNM files are written here byte by byte; the progressive JPEG, the GIF
and the PSD come from ImageMagick's convert, fed a PAM written here. The tests compute the same
picture themselves (PixelAt in tests/player/load_textures_test.cpp) and compare texels with it.
One file is damaged: "progressive_without_tables.jpg", the progressive JPEG without its Huffman
tables, whose scans use tables that the file never defines.
Run from anywhere: python3 tools/make_texture_images.py [output directory].
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

WIDTH, HEIGHT = 5, 3


def pixel(x, y):
    """Red, green, blue and alpha of pixel (x, y), row y = 0 at the top."""
    return (x * 50 + 10, y * 80 + 20, 200 - x * 10 - y * 20, 255 - x * 40 - y * 15)


def grey(x, y):
    return (x * 3 + y * 5) * 11


def rows():
    return [[pixel(x, y) for x in range(WIDTH)] for y in range(HEIGHT)]


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def pack_bits(values, depth):
    """Packs samples of `depth` bits (1, 2, 4, 8 or 16) into bytes, most significant first."""
    if depth == 16:
        return b"".join(struct.pack(">H", v) for v in values)
    if depth == 8:
        return bytes(values)
    out, acc, bits = bytearray(), 0, 0
    for v in values:
        acc = (acc << depth) | v
        bits += depth
        if bits == 8:
            out.append(acc)
            acc, bits = 0, 0
    if bits:
        out.append(acc << (8 - bits))
    return bytes(out)


def png(colour_type, depth, sample_rows, extra_chunks=b""):
    raw = b"".join(b"\0" + pack_bits(row, depth) for row in sample_rows)
    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, depth, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + extra_chunks +
            png_chunk(b"IDAT", zlib.compress(raw, 9)) + png_chunk(b"IEND", b""))


def png_files():
    files = {}
    # 16-bit samples are v * 257, whose high byte is v: the decoder keeps the high byte.
    for depth in (8, 16):
        scale = 257 if depth == 16 else 1
        files["rgb%d.png" % depth] = png(
            2, depth, [[c * scale for p in row for c in p[:3]] for row in rows()])
        files["rgba%d.png" % depth] = png(
            6, depth, [[c * scale for p in row for c in p] for row in rows()])
        files["grey_alpha%d.png" % depth] = png(
            4, depth, [[c * scale for x in range(WIDTH) for c in (grey(x, y), 200)]
                       for y in range(HEIGHT)])
    for depth in (1, 2, 4, 8, 16):
        top = (1 << depth) - 1
        files["grey%d.png" % depth] = png(
            0, depth, [[grey(x, y) * top // 255 for x in range(WIDTH)] for y in range(HEIGHT)])
    # Palette images: index = y * WIDTH + x, one entry per pixel; with a transparency chunk the
    # decoder gives four channels, without it three.
    palette = b"".join(bytes(pixel(x, y)[:3]) for y in range(HEIGHT) for x in range(WIDTH))
    alphas = bytes(pixel(x, y)[3] for y in range(HEIGHT) for x in range(WIDTH))
    indices = [[y * WIDTH + x for x in range(WIDTH)] for y in range(HEIGHT)]
    files["palette8.png"] = png(3, 8, indices, png_chunk(b"PLTE", palette))
    files["palette4_alpha.png"] = png(
        3, 4, indices, png_chunk(b"PLTE", palette) + png_chunk(b"tRNS", alphas))
    return files


def bmp24():
    stride = (WIDTH * 3 + 3) & ~3
    data = b""
    for row in reversed(rows()):  # bottom-up
        line = b"".join(bytes((p[2], p[1], p[0])) for p in row)
        data += line + b"\0" * (stride - len(line))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    return header + info + data


def tga(bits, rle, top_first):
    channels = bits // 8
    ordered = rows() if top_first else list(reversed(rows()))
    pixels = [bytes((p[2], p[1], p[0], p[3])[:channels]) for row in ordered for p in row]
    if rle:
        # One raw packet per row: a header byte of count - 1, then the pixels.
        data = b""
        for y in range(HEIGHT):
            data += bytes((WIDTH - 1,)) + b"".join(pixels[y * WIDTH:(y + 1) * WIDTH])
    else:
        data = b"".join(pixels)
    descriptor = (0x20 if top_first else 0) | (8 if bits == 32 else 0)
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 10 if rle else 2, 0, 0, 0, 0, 0, WIDTH, HEIGHT,
                         bits, descriptor)
    return header + data


def ppm():
    body = b"".join(bytes(p[:3]) for row in rows() for p in row)
    return b"P6\n%d %d\n255\n" % (WIDTH, HEIGHT) + body


def pgm():
    body = bytes(grey(x, y) for y in range(HEIGHT) for x in range(WIDTH))
    return b"P5\n%d %d\n255\n" % (WIDTH, HEIGHT) + body


def pam_rgb():
    body = b"".join(bytes(p[:3]) for row in rows() for p in row)
    return (b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n" %
            (WIDTH, HEIGHT) + body)


def converted(source, arguments, suffix):
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "source.pam")
        out = os.path.join(tmp, "out" + suffix)
        with open(src, "wb") as f:
            f.write(source)
        subprocess.run(["convert", src] + arguments + [out], check=True)
        with open(out, "rb") as f:
            return f.read()


def without_huffman_tables(jpeg):
    """The JPEG with its Huffman table segments (marker FF C4) left out."""
    out, at = bytearray(jpeg[:2]), 2
    while at < len(jpeg):
        marker = jpeg[at + 1]
        if marker == 0xD9:  # end of image
            out += jpeg[at:at + 2]
            break
        end = at + 2 + struct.unpack(">H", jpeg[at + 2:at + 4])[0]
        if marker == 0xDA:
            # A scan's coded data runs to the next marker: FF followed by neither a stuffed 00 nor
            # a restart marker D0 to D7.
            while not (jpeg[end] == 0xFF and jpeg[end + 1] != 0 and
                       not 0xD0 <= jpeg[end + 1] <= 0xD7):
                end += 1
        if marker != 0xC4:
            out += jpeg[at:end]
        at = end
    return bytes(out)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "tests", "data",
                                                                  "images")
    os.makedirs(out_dir, exist_ok=True)
    files = png_files()
    files["rgb24.bmp"] = bmp24()
    files["rgb24.tga"] = tga(24, rle=False, top_first=False)
    files["rgba32_rle.tga"] = tga(32, rle=True, top_first=True)
    files["rgb.ppm"] = ppm()
    files["grey.pgm"] = pgm()
    files["progressive.jpg"] = converted(
        pam_rgb(), ["-quality", "100", "-sampling-factor", "1x1", "-interlace", "Plane"], ".jpg")
    files["progressive_without_tables.jpg"] = without_huffman_tables(files["progressive.jpg"])
    files["rgb.gif"] = converted(pam_rgb(), [], ".gif")
    files["rgb.psd"] = converted(pam_rgb(), [], ".psd")
    files["not_an_image.txt"] = b"These bytes are no picture in any format.\n"
    for name, data in sorted(files.items()):
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
