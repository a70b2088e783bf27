#!/usr/bin/env python3
"""Writes src/textmachine/unicode_data.h, the character classes that -safe
and -check judge text by, from the Unicode Character Database.

    tools/gen_unicode_tables.py [--ucd DIR] [--out FILE]

DIR is the database as Debian's unicode-data package installs it
(/usr/share/unicode, with its emoji/ and extracted/ folders). The output
names the Unicode version and depends on nothing else, so the same database
always gives the same bytes: tests/textmachine/unicode_tables_test.cpp
regenerates it and compares. Python 3 standard library only.
"""

import argparse
import os
import re
import sys

MAX_CODE_POINT = 0x10FFFF

# The classes, lowest priority first: where a code point has several, the
# later one wins. The names are the enumerators of CharClass in
# src/textmachine/char_class.h, in the same order; kPlain (0) is every code
# point the table leaves out.
CLASSES = [
    "kPlain",
    "kJoiningWord",    # letter, mark or digit of a script that joins or has a virama
    "kVirama",         # canonical combining class 9 (virama, coeng, killer)
    "kIdeograph",      # Unified_Ideograph: base of the ideographic variation selectors
    "kEmoji",          # Extended_Pictographic or Emoji, above ASCII
    "kRegional",       # regional indicators, the letters of flags
    "kEmojiModifier",  # the five skin tones
    "kSpace",          # U+0020 and the other space separators (Zs)
    "kInvisible",      # format (Cf) and default-ignorable characters: replaced by -safe
    "kVisibleFormat",  # Prepended_Concatenation_Mark: format characters that show
    "kTag",            # tag characters U+E0020-U+E007E
    "kCancelTag",      # U+E007F, the end of an emoji tag sequence
    "kVariation",      # variation selectors
    "kZwnj",
    "kZwj",
    "kBom",            # U+FEFF
    "kBidiMark",       # LRM, RLM, ALM
    "kSeparator",      # U+2028, U+2029
    "kBidi",           # embeddings, overrides, isolates
    "kC1",             # U+0080-U+009F
    "kControl",        # U+0000-U+001F, U+007F
]
RANK = {name: rank for rank, name in enumerate(CLASSES)}


def read_lines(path):
    with open(path, encoding="utf-8") as stream:
        for line in stream:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def code_points(field):
    """A field such as 0600..0605 or 00AD: its first and last code point."""
    if ".." in field:
        first, last = field.split("..")
        return int(first, 16), int(last, 16)
    return int(field, 16), int(field, 16)


def property_sets(path, wanted):
    """{property: [(first, last)]} for the binary properties `wanted`."""
    found = {name: [] for name in wanted}
    for fields in read_lines(path):
        if fields[1] in found:
            found[fields[1]].append(code_points(fields[0]))
    for name, ranges in found.items():
        if not ranges:
            sys.exit(f"{path}: no {name}")
    return found


def file_version(path):
    """The version in a file's first line, such as '# PropList-15.0.0.txt'."""
    with open(path, encoding="utf-8") as stream:
        head = stream.readline()
    match = re.match(r"# \S+-(\d+\.\d+\.\d+)\.txt", head)
    if not match:
        sys.exit(f"{path}: no version in its first line: {head.strip()}")
    return match.group(1)


def emoji_version(path):
    with open(path, encoding="utf-8") as stream:
        for line in stream:
            match = re.match(r"# Used with Emoji Version (\d+\.\d+)", line)
            if match:
                return match.group(1)
            if not line.startswith("#"):
                break
    sys.exit(f"{path}: no emoji version in its header")


def unicode_data(path):
    """General category and canonical combining class of every assigned code point."""
    category, combining = {}, {}
    first = None
    for fields in read_lines(path):
        point = int(fields[0], 16)
        if fields[1].endswith(", First>"):
            first = point
            continue
        start = first if fields[1].endswith(", Last>") else point
        first = None
        for each in range(start, point + 1):
            category[each] = fields[2]
            combining[each] = int(fields[3])
    return category, combining


def scripts(ucd):
    """Script and script extensions (short names) of each code point that has them."""
    long_to_short = {}
    for fields in read_lines(os.path.join(ucd, "PropertyValueAliases.txt")):
        if fields[0] == "sc":
            long_to_short[fields[2]] = fields[1]
    of = {}
    for fields in read_lines(os.path.join(ucd, "Scripts.txt")):
        first, last = code_points(fields[0])
        for point in range(first, last + 1):
            of[point] = {long_to_short[fields[1]]}
    for fields in read_lines(os.path.join(ucd, "ScriptExtensions.txt")):
        first, last = code_points(fields[0])
        for point in range(first, last + 1):
            of[point] = set(fields[1].split())
    return of


FILES = (
    "UnicodeData.txt", "PropList.txt", "DerivedCoreProperties.txt", "StandardizedVariants.txt",
    "Scripts.txt", "ScriptExtensions.txt", "PropertyValueAliases.txt",
    "extracted/DerivedJoiningType.txt", "emoji/emoji-data.txt",
    "emoji/emoji-variation-sequences.txt", "emoji/emoji-sequences.txt")


def database(ucd):
    """The paths of the files read, and the one Unicode version they are of."""
    paths = {name: os.path.join(ucd, name) for name in FILES}
    for path in paths.values():
        if not os.path.isfile(path):
            sys.exit(f"missing {path} (Debian: apt-get install unicode-data)")
    versions = {file_version(paths[name]) for name in (
        "PropList.txt", "DerivedCoreProperties.txt", "StandardizedVariants.txt",
        "Scripts.txt", "ScriptExtensions.txt", "extracted/DerivedJoiningType.txt")}
    if len(versions) != 1:
        sys.exit(f"{ucd}: files of different versions: {sorted(versions)}")
    version = versions.pop()
    emoji = emoji_version(paths["emoji/emoji-data.txt"])
    if not version.startswith(emoji + "."):
        sys.exit(f"{ucd}: emoji data {emoji} beside Unicode {version}")
    return paths, version


def joining_scripts(paths, script_of, combining):
    """Scripts in which ZWJ and ZWNJ change how letters join or stack: those
    with cursive joining (Arabic, Syriac, Mongolian, N'Ko, ...) and those with
    a virama (Devanagari, Bengali, Sinhala, Khmer, ...)."""
    joining = set()
    for fields in read_lines(paths["extracted/DerivedJoiningType.txt"]):
        if fields[1] in ("D", "L", "R"):
            first, last = code_points(fields[0])
            for point in range(first, last + 1):
                joining |= script_of.get(point, set())
    joining |= {script for point, ccc in combining.items() if ccc == 9
                for script in script_of.get(point, set())}
    return joining - {"Zyyy", "Zinh"}


def classify(ucd, paths):
    """The rank in CLASSES of every code point."""
    category, combining = unicode_data(paths["UnicodeData.txt"])
    props = property_sets(paths["PropList.txt"], [
        "Prepended_Concatenation_Mark", "Unified_Ideograph", "Variation_Selector",
        "Regional_Indicator"])
    props.update(property_sets(paths["DerivedCoreProperties.txt"], [
        "Alphabetic", "Default_Ignorable_Code_Point"]))
    props.update(property_sets(paths["emoji/emoji-data.txt"], [
        "Emoji", "Emoji_Modifier", "Extended_Pictographic"]))
    script_of = scripts(ucd)
    joining = joining_scripts(paths, script_of, combining)
    table = bytearray(MAX_CODE_POINT + 1)

    def mark(first, last, name):
        rank = RANK[name]
        for point in range(first, last + 1):
            if table[point] < rank:
                table[point] = rank

    for point, cat in category.items():
        word = cat[0] == "M" or cat == "Nd"
        if (word and point > 0x7F) and script_of.get(point, set()) & joining:
            mark(point, point, "kVirama" if combining[point] == 9 else "kJoiningWord")
        if cat == "Zs":
            mark(point, point, "kSpace")
        if cat == "Cf":
            mark(point, point, "kInvisible")
    for first, last in props["Alphabetic"]:
        for point in range(max(first, 0x80), last + 1):
            if script_of.get(point, set()) & joining:
                mark(point, point, "kJoiningWord")
    for name in ("Emoji", "Extended_Pictographic"):
        for first, last in props[name]:
            if last > 0x7F:
                mark(max(first, 0x80), last, "kEmoji")
    for prop, name in (("Unified_Ideograph", "kIdeograph"), ("Regional_Indicator", "kRegional"),
                       ("Emoji_Modifier", "kEmojiModifier"),
                       ("Default_Ignorable_Code_Point", "kInvisible"),
                       ("Prepended_Concatenation_Mark", "kVisibleFormat"),
                       ("Variation_Selector", "kVariation")):
        for first, last in props[prop]:
            mark(first, last, name)
    for first, last, name in (
            (0xE0000, 0xE007F, "kInvisible"),  # the whole Tags block, unassigned ones too
            (0xE0020, 0xE007E, "kTag"), (0xE007F, 0xE007F, "kCancelTag"),
            (0x200C, 0x200C, "kZwnj"), (0x200D, 0x200D, "kZwj"), (0xFEFF, 0xFEFF, "kBom"),
            (0x200E, 0x200F, "kBidiMark"), (0x061C, 0x061C, "kBidiMark"),
            (0x2028, 0x2029, "kSeparator"), (0x202A, 0x202E, "kBidi"), (0x2066, 0x2069, "kBidi"),
            (0x0080, 0x009F, "kC1"), (0x0000, 0x001F, "kControl"), (0x007F, 0x007F, "kControl")):
        mark(first, last, name)
    return table


def ranges_of(table):
    """(first, last, class name) of each run of one class but kPlain."""
    ranges = []
    start = 0
    for point in range(1, MAX_CODE_POINT + 2):
        if point > MAX_CODE_POINT or table[point] != table[start]:
            if table[start]:
                ranges.append((start, point - 1, CLASSES[table[start]]))
            start = point
    return ranges


def variation_pairs(paths):
    pairs = set()
    for name in ("StandardizedVariants.txt", "emoji/emoji-variation-sequences.txt"):
        for fields in read_lines(paths[name]):
            sequence = [int(part, 16) for part in fields[0].split()]
            if len(sequence) != 2:
                sys.exit(f"{paths[name]}: not a pair: {fields[0]}")
            pairs.add(tuple(sequence))
    return sorted(pairs)


def tag_sequences(paths):
    """(base, the tags spelt in ASCII) of each recommended emoji tag sequence."""
    tags = []
    for fields in read_lines(paths["emoji/emoji-sequences.txt"]):
        if fields[1] != "RGI_Emoji_Tag_Sequence":
            continue
        sequence = [int(part, 16) for part in fields[0].split()]
        letters = sequence[1:-1]
        if sequence[-1] != 0xE007F or not all(0xE0020 <= tag <= 0xE007E for tag in letters):
            sys.exit(f"not a tag sequence: {fields[0]}")
        tags.append((sequence[0], "".join(chr(tag - 0xE0000) for tag in letters)))
    if not tags:
        sys.exit("no RGI_Emoji_Tag_Sequence in emoji-sequences.txt")
    return sorted(tags)


def build(ucd):
    paths, version = database(ucd)
    return version, ranges_of(classify(ucd, paths)), variation_pairs(paths), tag_sequences(paths)


MAX_TAG_LETTERS = 7  # kMaxTagLetters in char_class.h


def render(version, ranges, pairs, tags):
    out = []
    out.append("// Made by tools/gen_unicode_tables.py from the Unicode Character Database;")
    out.append("// do not edit: run the script again (tests/textmachine/unicode_tables_test.cpp")
    out.append("// fails while this file and the database differ).")
    out.append("#pragma once")
    out.append("")
    out.append('#include "textmachine/char_class.h"')
    out.append("")
    out.append("namespace tidy::unicode {")
    out.append("")
    out.append(f'inline constexpr char kUnicodeVersion[] = "{version}";')
    out.append("")
    out.append("// Every code point not in a range is kPlain.")
    out.append("inline constexpr CharRange kCharRanges[] = {")
    for first, last, name in ranges:
        out.append(f"    {{0x{first:04X}, 0x{last:04X}, CharClass::{name}}},")
    out.append("};")
    out.append("")
    out.append("// Standardized and emoji variation sequences: base, selector.")
    out.append("inline constexpr VariationPair kVariationPairs[] = {")
    for at in range(0, len(pairs), 4):
        row = " ".join(f"{{0x{base:04X}, 0x{selector:04X}}},"
                       for base, selector in pairs[at:at + 4])
        out.append(f"    {row}")
    out.append("};")
    out.append("")
    out.append("// Recommended emoji tag sequences: base, then the tags spelt in ASCII, then")
    out.append("// U+E007F.")
    out.append("inline constexpr TagSequence kTagSequences[] = {")
    for base, letters in tags:
        if len(letters) > MAX_TAG_LETTERS:
            sys.exit(f"tag sequence longer than {MAX_TAG_LETTERS}: {letters}")
        out.append(f'    {{0x{base:04X}, "{letters}"}},')
    out.append("};")
    out.append("")
    out.append("}  // namespace tidy::unicode")
    return "\n".join(out) + "\n"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--ucd", default="/usr/share/unicode")
    parser.add_argument("--out", default=os.path.join(here, "..", "src", "textmachine",
                                                      "unicode_data.h"))
    args = parser.parse_args()
    text = render(*build(args.ucd))
    with open(args.out, "w", encoding="ascii", newline="\n") as stream:
        stream.write(text)


if __name__ == "__main__":
    main()
