#!/usr/bin/env python3
"""Writes the inputs of bench/text.sh: DIR/ascii, DIR/colour, DIR/utf8 and
DIR/random, each SIZE bytes, from a fixed seed (a block made once, repeated).

    bench/text_inputs.py DIR SIZE [KIND...]     only these kinds, when named
"""
import random
import sys

BLOCK = 1 << 20
WORDS = ("the quick brown fox jumps over lazy dog error warning info request "
         "served user session retry timeout").split()
MULTI = "éüßøжщяΩ田中太郎語😀🚀"  # Latin, Cyrillic, Greek, CJK, emoji


def line(rng):
    return " ".join(rng.choice(WORDS) for _ in range(rng.randint(5, 14)))


def block(kind, rng):
    out = []
    size = 0
    while size < BLOCK:
        if kind == "ascii":
            text = line(rng) + "\n"
        elif kind == "colour":
            # like grep --color: one marked word a line, about every 60 bytes
            words = line(rng).split(" ")
            i = rng.randrange(len(words))
            words[i] = "\x1b[01;31m\x1b[K" + words[i] + "\x1b[m\x1b[K"
            text = " ".join(words) + "\n"
        elif kind == "utf8":
            # about 30% of the characters multi-byte
            text = "".join(rng.choice(MULTI) if c != " " and rng.random() < 0.3 else c
                           for c in line(rng)) + "\n"
        else:
            return bytes(rng.getrandbits(8) for _ in range(BLOCK))
        data = text.encode()
        out.append(data)
        size += len(data)
    return b"".join(out)[:BLOCK]


def main():
    directory, size = sys.argv[1], int(sys.argv[2])
    for kind in sys.argv[3:] or ("ascii", "colour", "utf8", "random"):
        data = block(kind, random.Random(23))
        with open(f"{directory}/{kind}", "wb") as f:
            left = size
            while left > 0:
                f.write(data[:left])
                left -= len(data)


main()
