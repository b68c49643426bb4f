#!/usr/bin/env python3
"""Prints the code point ranges of DisplayWidth.cpp from the Unicode character database that
Python's unicodedata carries (python3 DisplayWidthTables.py; the version is printed with them).

Zero columns: nonspacing and enclosing marks (Mn, Me) and format characters (Cf) but the soft
hyphen, and the Hangul medial vowels and final consonants that join a syllable. Two columns:
East Asian Wide and Fullwidth, and the two planes of CJK ideographs that are wide even where
unassigned. Gaps of unassigned code points between two ranges are bridged to keep the tables short.
"""
import unicodedata


def unassigned(cp):
    return unicodedata.category(chr(cp)) == "Cn"


def zero(cp):
    if cp == 0xAD:
        return False
    if 0x1160 <= cp <= 0x11FF:
        return True
    return unicodedata.category(chr(cp)) in ("Mn", "Me", "Cf")


def wide(cp):
    if 0x20000 <= cp <= 0x2FFFD or 0x30000 <= cp <= 0x3FFFD:
        return True
    if unassigned(cp) or zero(cp):
        return False
    return unicodedata.east_asian_width(chr(cp)) in ("W", "F")


def ranges(pred, bridge=True):
    out = []
    for cp in range(0x110000):
        if not pred(cp):
            continue
        if out and (out[-1][1] == cp - 1 or bridge and all(unassigned(c) for c in range(out[-1][1] + 1, cp))):
            out[-1][1] = cp
        else:
            out.append([cp, cp])
    return out


def emit(name, rs):
    print(f"constexpr CodePointRange {name}[] = {{")
    for i in range(0, len(rs), 4):
        row = ", ".join(f"{{0x{a:05X}, 0x{b:05X}}}" for a, b in rs[i:i + 4])
        print(f"    {row},")
    print("};")


if __name__ == "__main__":
    print(f"// Unicode {unicodedata.unidata_version}")
    emit("ZeroWidth", ranges(zero))
    emit("DoubleWidth", ranges(wide))
