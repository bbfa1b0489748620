#!/usr/bin/env python3
"""Writes the bundled demo's music, data/demo/quorvel_demo.xm: a FastTracker 2 module of six
64-row patterns (46 seconds at speed 6, 125 BPM), six channels and six 8-bit instruments whose
samples this script computes (saw, pulse and triangle waves, a kick drum, a snare and a hi-hat).
The tune runs A minor, F, C, G once per pattern: an intro of pad and kick, then bass and hi-hat,
the lead, the full band with the snare, a breakdown without drums, and a last full pattern that
fades out. The module is committed; run this script again only to change it.

Usage: make_demo_music.py OUTPUT.xm
"""
import math
import random
import struct
import sys

ROWS = 64
CHANNELS = 6
BASS, LEAD, ARP, DRUM, HAT, PAD = range(CHANNELS)
# Instruments, numbered from 1 as patterns name them.
I_BASS, I_LEAD, I_PAD, I_KICK, I_SNARE, I_HAT = range(1, 7)
NOTE_OFF = 97


def note(name, octave):
    """XM note number: C-0 is 1, so C-4 (the sample's own pitch) is 49."""
    return 1 + 12 * octave + ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#",
                              "B"].index(name)


def xm_header(orders, pattern_count, instrument_count):
    order_table = bytes(orders) + bytes(256 - len(orders))
    return (b"Extended Module: "
            + b"quorvel demo".ljust(20, b"\0")
            + b"\x1a"
            + b"make_demo_music.py".ljust(20, b"\0")
            + struct.pack("<H", 0x0104)
            # The header size counts itself and everything up to the end of the order table.
            + struct.pack("<IHHHHHHHH", 276, len(orders), 0, CHANNELS, pattern_count,
                          instrument_count, 1, 6, 125)
            + order_table)


def pattern(grid):
    """`grid[row][channel]` is None or (note, instrument, volume 0..64 or None)."""
    data = bytearray()
    for row in grid:
        for cell in row:
            if cell is None:
                data += b"\x80"
                continue
            n, instrument, volume = cell
            if n == NOTE_OFF:
                data += bytes([0x80 | 0x01, NOTE_OFF])
            elif volume is None:
                data += bytes([0x80 | 0x03, n, instrument])
            else:
                data += bytes([0x80 | 0x07, n, instrument, 0x10 + volume])
    return struct.pack("<IBHH", 9, 0, len(grid), len(data)) + bytes(data)


def instrument(name, wave, looped, volume, relative_note=0):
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
    loop_length = len(wave) if looped else 0
    sample_header = (struct.pack("<III", len(wave), 0, loop_length)
                     + bytes([volume, 0, 1 if looped else 0, 128, relative_note & 0xFF, 0])
                     + name.ljust(22, b"\0"))
    # Sample data is stored as differences between neighbouring values.
    deltas = bytearray()
    previous = 0
    for value in wave:
        value = max(-127, min(127, int(round(value))))
        deltas.append((value - previous) & 0xFF)
        previous = value
    return header + sample_header + bytes(deltas)


def samples():
    rate = 8363.0  # a sample played at C-4 runs at this many samples a second
    saw = [100 - 200 * i / 32 for i in range(32)]
    pulse = [70 if i < 10 else -70 for i in range(32)]
    triangle = [(-90 + 180 * i / 16) if i < 16 else (90 - 180 * (i - 16) / 16) for i in range(32)]
    kick, phase = [], 0.0
    for i in range(1300):
        t = i / rate
        phase += 2 * math.pi * (50 + 110 * math.exp(-t * 30)) / rate
        kick.append(120 * math.exp(-t * 14) * math.sin(phase))
    noise = random.Random(7)
    snare = [(90 * noise.uniform(-1, 1) + 40 * math.sin(2 * math.pi * 190 * i / rate))
             * math.exp(-i / rate * 22) for i in range(1100)]
    hat = [90 * noise.uniform(-1, 1) * math.exp(-i / rate * 70) for i in range(500)]
    return [instrument(b"bass", saw, True, 44, -12), instrument(b"lead", pulse, True, 30),
            instrument(b"pad", triangle, True, 26), instrument(b"kick", kick, False, 64),
            instrument(b"snare", snare, False, 50), instrument(b"hat", hat, False, 36)]


CHORDS = [("A", ["A", "C", "E"]), ("F", ["F", "A", "C"]), ("C", ["C", "E", "G"]),
          ("G", ["G", "B", "D"])]
# The lead over one pattern: (row, note name, octave), 16 rows a chord.
MELODY = [(0, "E", 5), (4, "D", 5), (6, "C", 5), (8, "A", 4), (12, "C", 5),
          (16, "F", 5), (20, "E", 5), (22, "C", 5), (24, "A", 4), (28, "C", 5),
          (32, "G", 5), (36, "E", 5), (38, "G", 5), (40, "C", 6), (44, "B", 5),
          (48, "D", 5), (52, "B", 4), (54, "D", 5), (56, "G", 5), (60, "F#", 5)]
BREAK_MELODY = [(0, "A", 5), (12, "G", 5), (16, "F", 5), (28, "E", 5), (32, "G", 5),
                (44, "E", 5), (48, "D", 5), (56, "B", 4)]


def build_pattern(index):
    grid = [[None] * CHANNELS for _ in range(ROWS)]
    bass = index >= 1 and index != 4
    lead = index in (2, 3, 5)
    drums = index != 4
    snare = index in (3, 5)
    for bar, (root, chord) in enumerate(CHORDS):
        base = bar * 16
        grid[base][PAD] = (note(root, 3), I_PAD, 40 if index != 4 else 52)
        for step in range(16):
            row = base + step
            if index >= 1 or step % 2 == 0:
                tone = chord[step % 3]
                grid[row][ARP] = (note(tone, 5 if index in (3, 5) else 4), I_PAD, 18 + (step % 4) * 3)
            if bass and step % 2 == 0:
                grid[row][BASS] = (note(root, 2 if step % 4 == 0 else 3), I_BASS, None)
            if drums and step % 4 == 0 and (index > 0 or row >= 32):
                grid[row][DRUM] = (note("C", 4), I_KICK, None)
            if snare and step % 8 == 4:
                grid[row][DRUM] = (note("C", 4), I_SNARE, None)
            if index >= 1 and drums and step % 2 == 1:
                grid[row][HAT] = (note("C", 5), I_HAT, 20 + 12 * (step % 4 == 3))
    if lead:
        for row, name, octave in MELODY:
            grid[row][LEAD] = (note(name, octave), I_LEAD, None)
    if index == 4:
        for row, name, octave in BREAK_MELODY:
            grid[row][LEAD] = (note(name, octave), I_LEAD, 34)
    if index == 5:
        # The last bar thins out and every voice stops by the end.
        for row in range(56, ROWS):
            for channel in (BASS, ARP, HAT, DRUM):
                grid[row][channel] = None
        grid[56][PAD] = (note("A", 3), I_PAD, 36)
        grid[56][LEAD] = (note("A", 5), I_LEAD, 28)
        for channel in (BASS, ARP):
            grid[56][channel] = (NOTE_OFF, 0, None)
        for channel in (LEAD, PAD):
            grid[63][channel] = (NOTE_OFF, 0, None)
    return pattern(grid)


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    patterns = [build_pattern(i) for i in range(6)]
    instruments = samples()
    module = xm_header(list(range(6)), len(patterns), len(instruments))
    module += b"".join(patterns) + b"".join(instruments)
    with open(sys.argv[1], "wb") as out:
        out.write(module)
    return 0


if __name__ == "__main__":
    sys.exit(main())
