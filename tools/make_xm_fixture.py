#!/usr/bin/env python3
"""Writes a small FastTracker 2 (XM) module for the music tests: two channels, two looped 8-bit
instruments (a square wave and a triangle wave) and two patterns of 8 rows, about 2 s of music.

Usage: make_xm_fixture.py OUTPUT.xm
"""
import struct
import sys

ROWS = 8
CHANNELS = 2


def xm_header(pattern_count, instrument_count, orders):
    order_table = bytes(orders) + bytes(256 - len(orders))
    return (b"Extended Module: "
            + b"quorvel test tune".ljust(20, b"\0")
            + b"\x1a"
            + b"make_xm_fixture.py".ljust(20, b"\0")
            + struct.pack("<H", 0x0104)
            # Header size counts itself and everything up to the end of the order table.
            + struct.pack("<IHHHHHHHH", 276, len(orders), 0, CHANNELS, pattern_count,
                          instrument_count, 1, 6, 125)
            + order_table)


def pattern(rows):
    """`rows` holds one (note, instrument) pair or None per channel per row; a pair is written in
    full, an empty cell as the packed byte 0x80 (no fields follow)."""
    data = bytearray()
    for row in rows:
        for cell in row:
            if cell is None:
                data += b"\x80"
            else:
                note, instrument = cell
                data += bytes([note, instrument, 0x40, 0, 0])
    return struct.pack("<IBHH", 9, 0, len(rows), len(data)) + bytes(data)


def instrument(name, wave):
    """One instrument with one forward-looped 8-bit sample holding `wave` (signed values)."""
    header = (struct.pack("<I", 263)
              + name.ljust(22, b"\0")
              + b"\0"                      # type
              + struct.pack("<H", 1)       # sample count
              + struct.pack("<I", 40)      # sample header size
              + bytes(96)                  # every note plays sample 0
              + bytes(48) + bytes(48)      # volume and panning envelopes (unused)
              + bytes(2)                   # envelope point counts
              + bytes(6)                   # sustain and loop points
              + bytes(2)                   # envelope types: off
              + bytes(4)                   # vibrato
              + struct.pack("<H", 0)       # fadeout
              + bytes(22))                 # reserved
    assert len(header) == 263
    sample_header = (struct.pack("<III", len(wave), 0, len(wave))
                     + bytes([48, 0, 1, 128, 0, 0])   # volume, finetune, forward loop, pan, note, reserved
                     + name.ljust(22, b"\0"))
    assert len(sample_header) == 40
    # Sample data is stored as differences between neighbouring values.
    deltas = bytearray()
    previous = 0
    for value in wave:
        deltas.append((value - previous) & 0xFF)
        previous = value
    return header + sample_header + bytes(deltas)


def main():
    square = [60 if i < 16 else -60 for i in range(32)]
    triangle = [(-64 + 8 * i) if i < 16 else (64 - 8 * (i - 16)) for i in range(32)]
    c4, e4, g4, c5 = 49, 53, 56, 61
    first = [[(c4, 1), (c5, 2)], [None, None], [(e4, 1), None], [None, (g4, 2)],
             [(g4, 1), None], [None, (e4, 2)], [(c5, 1), None], [None, None]]
    second = [[(g4, 2), (c4, 1)], [None, None], [(e4, 2), None], [None, (g4, 1)],
              [(c4, 2), None], [None, None], [(c4, 2), (c4, 1)], [None, None]]
    module = (xm_header(2, 2, [0, 1, 0])
              + pattern(first) + pattern(second)
              + instrument(b"square", square) + instrument(b"triangle", triangle))
    with open(sys.argv[1], "wb") as out:
        out.write(module)


if __name__ == "__main__":
    main()
