#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Synthesises the four interface sounds into ui/sounds/ (22050 Hz, mono, 16-bit).

The WAV files are kept in the repository; run this only to remake them.
"""
import math
import os
import random
import struct
import wave

RATE = 22050
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ui", "sounds")


def write(name, samples):
    peak = max(1e-9, max(abs(s) for s in samples))
    with wave.open(os.path.join(OUT, name + ".wav"), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", int(s / peak * 0.5 * 32767)) for s in samples))


def env(i, n, attack=0.004, decay=8.0):
    t = i / RATE
    a = min(1.0, t / attack) if attack else 1.0
    return a * math.exp(-decay * i / n)


def click():  # button: a short, bright knock
    n = int(0.045 * RATE)
    return [env(i, n) * (math.sin(2 * math.pi * 1850 * i / RATE) + 0.4 * math.sin(2 * math.pi * 3700 * i / RATE))
            for i in range(n)]


def tick():  # pointer over a button: a quiet high tick
    n = int(0.022 * RATE)
    return [0.35 * env(i, n, 0.001, 10) * math.sin(2 * math.pi * 3200 * i / RATE) for i in range(n)]


def blip():  # format choice: two rising tones
    n = int(0.035 * RATE)
    out = []
    for f in (1250, 1680):
        out += [env(i, n, 0.002, 5) * math.sin(2 * math.pi * f * i / RATE) for i in range(n)]
    return out


def swoosh():  # panel folding: noise under a rising band
    random.seed(2003)
    n = int(0.16 * RATE)
    out, low = [], 0.0
    for i in range(n):
        x = i / n
        low += (random.uniform(-1, 1) - low) * (0.05 + 0.4 * x)
        shape = math.sin(math.pi * x) ** 2
        out.append(shape * (low + 0.25 * math.sin(2 * math.pi * (500 + 900 * x) * i / RATE)))
    return out


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    write("WAVBTN", click())
    write("WAVLINK", tick())
    write("WAVRDO", blip())
    write("WAVBAR", swoosh())
