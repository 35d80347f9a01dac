#!/usr/bin/env python3
"""JBIG2 streams written byte by byte: no Debian package writes JBIG2, so the
fuzzing seeds, the fuzz corpus (scripts/fuzz_corpus.py) and the hostile
files (scripts/hostile_files.py) make theirs here.

A page is the segments a PDF's /JBIG2Decode stream holds (page
information, its regions, end of page; no file header); a file puts the
JBIG2 file header in front. The bitmaps go into immediate generic regions
coded with MMR, whose data is the bitmap's CCITT Group 4 code as libtiff's
tiffcp writes it (1 is black in both).

Usage: jbig2_files.py DIR   writes every bitmap of BITMAPS as NAME.jb2 (a
file), NAME.page (the page's segments), NAME.globals (global segments for
the page) and NAME.pbm (the bitmap) into DIR.
"""
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "tools"))
import fuzz_corpus  # noqa: E402  (its TIFF reading)
import tiff_fixtures  # noqa: E402  (the TIFF writer of the converter's TIFF tests)

FILE_ID = b"\x97JB2\r\n\x1a\n"


def segment(number, kind, page, data):
    """A segment that refers to no other: header (number, type, no referred
    segments, one byte of page association, data length) and data."""
    return struct.pack(">IBBBI", number, kind, 0, page, len(data)) + data


def page(width, height, regions):
    """The segments of page 1 as a PDF stream holds them: page information,
    the region segments given as (type, data), end of page."""
    out = segment(0, 48, 1, struct.pack(">IIIIBH", width, height, 0, 0, 0, 0))
    for n, (kind, data) in enumerate(regions, 1):
        out += segment(n, kind, 1, data)
    return out + segment(len(regions) + 1, 49, 1, b"")


def file_of(embedded):
    """A JBIG2 file of one page in sequential order around a page's
    segments."""
    return FILE_ID + b"\x01" + struct.pack(">I", 1) + embedded


def generic(width, height, flags, data, x=0, y=0):
    """An immediate generic region segment's data: region information (the
    OR operator), the generic region flags, and for arithmetic coding with
    template 0 its four adaptive pixels at their nominal places."""
    at = b"" if flags & 1 else bytes([3, 0xFF, 0xFD, 0xFF, 2, 0xFE, 0xFE, 0xFE])
    return struct.pack(">IIIIB", width, height, x, y, 0) + bytes([flags]) + at + data


def comment_globals(text):
    """Global segments for a PDF's /JBIG2Globals: one extension segment of
    page 0 holding an ASCII comment (name and value)."""
    return segment(100, 62, 0, struct.pack(">I", 0x20000000) + b"Title\0" + text + b"\0\0")


# --- bitmaps ---------------------------------------------------------------------


def packed(width, rows):
    """Rows of 0/1 (1 black) packed eight pixels a byte, first pixel in the
    high bit, each row padded to whole bytes."""
    out = bytearray()
    for row in rows:
        for x in range(0, width, 8):
            byte = 0
            for i, bit in enumerate(row[x:x + 8]):
                byte |= bit << (7 - i)
            out.append(byte)
    return bytes(out)


def text_like(width, height, seed):
    """Lines of word-like black blobs of letter-like columns on white."""
    rows = [[0] * width for _ in range(height)]
    state = seed
    y = 2
    while y + 9 <= height:
        x = 2 + state % 5
        while x < width - 3:
            state = (state * 1103515245 + 12345) & 0x7FFFFFFF
            word = 3 + state % 6
            for letter in range(word):
                glyph = (state >> (letter * 3)) & 7
                left = x + letter * 5
                if left + 4 >= width:
                    break
                for dy in range(7):
                    for dx in range(4):
                        stroke = dx == 0 or (glyph & 1 and dy in (0, 3)) or (glyph & 2 and dx == 3) or \
                                 (glyph & 4 and dy == 6)
                        if stroke:
                            rows[y + dy][left + dx] = 1
            x += word * 5 + 4
        y += 10
    return rows


def pattern(width, height):
    """A pattern that changes colour at every kind of distance."""
    return [[1 if (x * x + 3 * y + x * y // 3) % 7 < 3 else 0 for x in range(width)] for y in range(height)]


# name -> (width, height, rows)
BITMAPS = {
    "black-1x1": (1, 1, [[1]]),
    "white-1x1": (1, 1, [[0]]),
    "pattern-13x7": (13, 7, pattern(13, 7)),
    "text-97x31": (97, 31, text_like(97, 31, 7)),
    "text-203x64": (203, 64, text_like(203, 64, 11)),
}


def g4(width, height, rows):
    """The CCITT Group 4 code of the bitmap, by tiffcp (package
    libtiff-tools) from an uncompressed TIFF of one strip."""
    with tempfile.TemporaryDirectory() as work:
        plain, coded = os.path.join(work, "plain.tif"), os.path.join(work, "g4.tif")
        with open(plain, "wb") as f:
            f.write(tiff_fixtures.tiff(width, height, {
                258: (tiff_fixtures.SHORT, [1]), 259: (tiff_fixtures.SHORT, [1]), 262: (tiff_fixtures.SHORT, [0]),
                273: (tiff_fixtures.LONG, ["@0"]), 277: (tiff_fixtures.SHORT, [1]),
                278: (tiff_fixtures.LONG, [height]), 279: (tiff_fixtures.LONG, ["#0"])}, [packed(width, rows)]))
        subprocess.run(["tiffcp", "-c", "g4", "-r", str(height), plain, coded], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(coded, "rb") as f:
            return fuzz_corpus.first_strip(f.read())[4]


def mmr_page(width, height, rows):
    """A page of the bitmap's size holding it in one MMR generic region."""
    return page(width, height, [(38, generic(width, height, 1, g4(width, height, rows)))])


def pbm(width, height, rows):
    return b"P4\n%d %d\n" % (width, height) + packed(width, rows)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    os.makedirs(sys.argv[1], exist_ok=True)
    for name, (w, h, bits) in BITMAPS.items():
        embedded = mmr_page(w, h, bits)
        for ext, data in (("jb2", file_of(embedded)), ("page", embedded), ("globals", comment_globals(b"QIL")),
                          ("pbm", pbm(w, h, bits))):
            with open(os.path.join(sys.argv[1], name + "." + ext), "wb") as f:
                f.write(data)
