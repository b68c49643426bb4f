#!/usr/bin/env python3
"""Prints the code point ranges of ControlCharacters.cpp from the Unicode character database that
Python's unicodedata carries (python3 ControlCharactersTables.py; the version is printed with them).

Invisible: characters that show nothing themselves yet can reorder the text around them, hide it
or make a name look like another one or like no name at all.
- Every format character (Cf): the bidirectional embeddings, overrides and isolates, the
  zero-width space, joiners and marks, the soft hyphen, U+FEFF, the interlinear annotation marks
  (which hide the text between them), the tag characters.
- The line and paragraph separators (Zl, Zp): line breaks in disguise, and a paragraph separator
  ends every bidirectional embedding before it.
- The Hangul fillers, which show as blanks and have no part in modern text.
- The code points reserved for future default-ignorable characters while they are unassigned:
  a newer terminal may give them a meaning (U+2065 sits among the bidirectional isolates).
Kept: variation selectors and combining marks. They change only the look of the character before
them (an emoji's colour form needs U+FE0F), hide nothing and reorder nothing.
Unassigned gaps are not bridged: a character assigned there later may well be visible.
"""
import unicodedata

from DisplayWidthTables import emit, ranges

HANGUL_FILLERS = [0x115F, 0x1160, 0x3164, 0xFFA0]
RESERVED_DEFAULT_IGNORABLE = [(0x2065, 0x2065), (0xFFF0, 0xFFF8), (0xE0000, 0xE0FFF)]


def invisible(cp):
    category = unicodedata.category(chr(cp))
    if category in ("Cf", "Zl", "Zp") or cp in HANGUL_FILLERS:
        return True
    return category == "Cn" and any(first <= cp <= last for first, last in RESERVED_DEFAULT_IGNORABLE)


print(f"// Unicode {unicodedata.unidata_version}")
emit("Invisible", ranges(invisible, bridge=False))
