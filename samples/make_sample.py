#!/usr/bin/env python3
"""Writes sample.twav: about 4 s of a soft A-major chord as 44.1 kHz stereo 16-bit PCM RIFF WAV.

Deterministic and standard-library only, so the committed file can be regenerated bit for bit:
    python3 samples/make_sample.py [output path]
"""
import math
import os
import struct
import sys
import wave

RATE = 44100
SECONDS = 4.0
FADE_IN = 0.25
FADE_OUT = 0.75
# (frequency Hz, amplitude, left/right balance from -1 to 1)
PARTIALS = [
    (220.00, 0.30, -0.3),
    (277.18, 0.22, 0.3),
    (329.63, 0.20, 0.0),
    (440.00, 0.10, -0.1),
    (659.26, 0.05, 0.2),
]


def envelope(t):
    """Fade in and out, with a slow swell so the chord breathes a little."""
    e = 1.0
    if t < FADE_IN:
        e = t / FADE_IN
    elif t > SECONDS - FADE_OUT:
        e = max(0.0, (SECONDS - t) / FADE_OUT)
    return e * (0.85 + 0.15 * math.sin(2 * math.pi * 0.5 * t))


def frames():
    n = int(RATE * SECONDS)
    out = bytearray()
    for i in range(n):
        t = i / RATE
        left = right = 0.0
        for freq, amp, pan in PARTIALS:
            v = amp * math.sin(2 * math.pi * freq * t)
            left += v * (1 - pan) / 2
            right += v * (1 + pan) / 2
        e = envelope(t)
        for v in (left, right):
            s = int(round(v * e * 32767))
            out += struct.pack("<h", max(-32768, min(32767, s)))
    return bytes(out)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "sample.twav")
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(frames())
    print(path)


if __name__ == "__main__":
    main()
