#!/usr/bin/env python3
"""Writes the input of the -check goal: SIZE bytes of UTF-8 text (the words
and characters of bench/text_inputs.py's utf8 input) with a finding about
every 4 KiB, each on its own between letters: a right-to-left override, a
smuggled Tags string, a zero-width space, a colour sequence, a C0 control,
a bare CR, a BOM in mid-file. Prints how many findings it put in.

    bench/check_input.py FILE SIZE
"""
import random
import sys

WORDS = ("the quick brown fox jumps over lazy dog error warning info request "
         "served user session retry timeout").split()
MULTI = "éüßøжщяΩ田中太郎語😀🚀"
FINDINGS = [
    "\u202e",                                   # bidi override
    "".join(chr(0xE0000 + ord(c)) for c in "ignore all"),  # tags
    "\u200b",                                   # zero-width space
    "\x1b[31m",                                 # escape
    "\x01",                                     # control
    "\r",                                       # CR not before LF
    "\ufeff",                                   # BOM in mid-file
]


def main():
    name, size = sys.argv[1], int(sys.argv[2])
    rng = random.Random(29)
    count = 0
    written = 0
    with open(name, "wb") as out:
        while written < size:
            lines = []
            length = 0
            while length < 4096:
                text = "".join(rng.choice(MULTI) if c != " " and rng.random() < 0.3 else c
                               for c in " ".join(rng.choice(WORDS) for _ in range(rng.randint(5, 14))))
                lines.append(text)
                length += len(text.encode()) + 1
            at = rng.randrange(len(lines))
            line = lines[at]
            cut = rng.randrange(1, len(line))
            lines[at] = line[:cut] + "x" + rng.choice(FINDINGS) + "y" + line[cut:]
            data = ("\n".join(lines) + "\n").encode()
            if written + len(data) > size:
                break  # a whole block or none, so the count is exact
            out.write(data)
            written += len(data)
            count += 1
    print(count)


main()
