#!/usr/bin/env python3
"""Writes demo/korvane-demo.mod: the project's own small 4-channel module (synthesised samples and a
short tune) that run.sh shows and renders. Usage: make_demo_module.py [output path]"""
import math
import os
import struct
import sys

# Amiga periods, three octaves from C (the range every 4-channel tracker plays).
PERIODS = [856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
           428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
           214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113]
NOTE_NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]


def period(name):
    """'C-1' .. 'B-3' to an Amiga period."""
    note, octave = name.rsplit("-", 1)
    return PERIODS[(int(octave) - 1) * 12 + NOTE_NAMES.index(note)]


def signed_bytes(values):
    return bytes((max(-128, min(127, int(round(v)))) & 0xFF) for v in values)


def square(length=32, level=48):
    return signed_bytes(level if i < length // 2 else -level for i in range(length))


def saw(length=64, level=60):
    return signed_bytes(-level + 2 * level * i / length for i in range(length))


def kick(length=1600):
    out, phase = [], 0.0
    for i in range(length):
        freq = 180.0 * math.exp(-i / 300.0) + 45.0
        phase += 2 * math.pi * freq / 8287.0
        out.append(120 * math.exp(-i / 500.0) * math.sin(phase))
    return signed_bytes(out)


def hihat(length=500):
    state, out = 12345, []
    for i in range(length):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        out.append(((state >> 16) % 200 - 100) * math.exp(-i / 90.0))
    return signed_bytes(out)


# name, data, volume, looped
SAMPLES = [("korvane lead", square(), 40, True),
           ("korvane bass", saw(), 48, True),
           ("korvane kick", kick(), 64, False),
           ("korvane hat", hihat(), 32, False)]

CHORDS = [("C", "E", "G"), ("A", "C", "E"), ("F", "A", "C"), ("G", "B", "D")]
BASS = ["C-1", "A-1", "F-1", "G-1"]
MELODIES = [["E-3", "G-3", "C-3", "G-3"], ["E-3", "D-3", "C-3", "D-3"]]


def pattern(variation):
    rows = [[(0, 0, 0, 0)] * 4 for _ in range(64)]
    for bar, chord in enumerate(CHORDS):
        start = bar * 16
        for step in range(4):
            row = start + step * 4
            # Lead: a quick arpeggio over the chord, the melody note on the beat.
            note = MELODIES[variation][step] if step % 2 == 0 else chord[step % 3] + "-3"
            rows[row][0] = (period(note), 1, 0, 0)
            rows[row][1] = (period(BASS[bar]), 2, 0, 0) if step % 2 == 0 else (0, 0, 0xC, 0x20)
            rows[row + 2][3] = (period("C-3"), 4, 0, 0)
        rows[start][2] = (period("C-2"), 3, 0, 0)
        rows[start + 8][2] = (period("C-2"), 3, 0, 0)
    if variation == 1:
        rows[63][0] = (0, 0, 0xD, 0)  # next order at the end
    return rows


def build():
    out = bytearray(b"korvane demo".ljust(20, b"\0"))
    for index in range(31):
        if index < len(SAMPLES):
            name, data, volume, looped = SAMPLES[index]
            words = len(data) // 2
            loop_start, loop_words = (0, words) if looped else (0, 1)
            out += name.encode().ljust(22, b"\0") + struct.pack(">HBBHH", words, 0, volume, loop_start, loop_words)
        else:
            out += bytes(22) + struct.pack(">HBBHH", 0, 0, 0, 0, 1)
    orders = [0, 1]
    out += bytes([len(orders), 127]) + bytes(orders).ljust(128, b"\0") + b"M.K."
    for variation in (0, 1):
        for row in pattern(variation):
            for per, instrument, effect, param in row:
                out += bytes([(instrument & 0xF0) | (per >> 8), per & 0xFF, ((instrument & 0x0F) << 4) | effect, param])
    for _, data, _, _ in SAMPLES:
        out += data
    return bytes(out)


def main():
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "demo", "korvane-demo.mod")
    with open(target, "wb") as f:
        f.write(build())


if __name__ == "__main__":
    main()
