#!/usr/bin/env python3
"""JBIG2 streams written byte by byte: no Debian package writes JBIG2, so the
fuzzing seeds, the fuzz corpus (scripts/fuzz_corpus.py) and the hostile
files (scripts/hostile_files.py) make theirs here.

A page is the segments a PDF's /JBIG2Decode stream holds (page
information, its regions, end of page; no file header); a file puts the
JBIG2 file header in front. The bitmaps go into immediate generic regions
coded with MMR, whose data is the bitmap's CCITT Group 4 code as libtiff's
tiffcp writes it (1 is black in both), or with the arithmetic coder of
MqEncoder, with and without typical prediction.

Usage: jbig2_files.py DIR   writes every bitmap of BITMAPS as
NAME-CODING.jb2 (a file), NAME-CODING.page (the page's segments),
NAME.globals (global segments for the page) and NAME.pbm (the bitmap) into
DIR.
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
    "white-40x9": (40, 9, [[0] * 40 for _ in range(9)]),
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


# --- arithmetic coding ------------------------------------------------------------

# The MQ coder's states: (Qe, next state after an MPS, after an LPS, whether
# an LPS switches the MPS).
QE = [(0x5601, 1, 1, 1), (0x3401, 2, 6, 0), (0x1801, 3, 9, 0), (0x0AC1, 4, 12, 0), (0x0521, 5, 29, 0),
      (0x0221, 38, 33, 0), (0x5601, 7, 6, 1), (0x5401, 8, 14, 0), (0x4801, 9, 14, 0), (0x3801, 10, 14, 0),
      (0x3001, 11, 17, 0), (0x2401, 12, 18, 0), (0x1C01, 13, 20, 0), (0x1601, 29, 21, 0), (0x5601, 15, 14, 1),
      (0x5401, 16, 14, 0), (0x5101, 17, 15, 0), (0x4801, 18, 16, 0), (0x3801, 19, 17, 0), (0x3401, 20, 18, 0),
      (0x3001, 21, 19, 0), (0x2801, 22, 19, 0), (0x2401, 23, 20, 0), (0x2201, 24, 21, 0), (0x1C01, 25, 22, 0),
      (0x1801, 26, 23, 0), (0x1601, 27, 24, 0), (0x1401, 28, 25, 0), (0x1201, 29, 26, 0), (0x1101, 30, 27, 0),
      (0x0AC1, 31, 28, 0), (0x09C1, 32, 29, 0), (0x08A1, 33, 30, 0), (0x0521, 34, 31, 0), (0x0441, 35, 32, 0),
      (0x02A1, 36, 33, 0), (0x0221, 37, 34, 0), (0x0141, 38, 35, 0), (0x0111, 39, 36, 0), (0x0085, 40, 37, 0),
      (0x0049, 41, 38, 0), (0x0025, 42, 39, 0), (0x0015, 43, 40, 0), (0x0009, 44, 41, 0), (0x0005, 45, 42, 0),
      (0x0001, 45, 43, 0), (0x5601, 46, 46, 0)]


class MqEncoder:
    """The arithmetic encoder of JBIG2 (the MQ coder), contexts by number."""

    def __init__(self):
        self.a, self.c, self.ct = 0x8000, 0, 12
        self.out = [0]  # the byte before the first, left out at the end
        self.states = {}

    def _byteout(self):
        if self.out[-1] == 0xFF:
            self.out.append(self.c >> 20)
            self.c &= 0xFFFFF
            self.ct = 7
            return
        if self.c >= 0x8000000:
            self.out[-1] += 1
            self.c &= 0x7FFFFFF
            if self.out[-1] == 0xFF:
                self.out.append(self.c >> 20)
                self.c &= 0xFFFFF
                self.ct = 7
                return
        self.out.append(self.c >> 19)
        self.c &= 0x7FFFF
        self.ct = 8

    def _renorm(self):
        while True:
            self.a <<= 1
            self.c <<= 1
            self.ct -= 1
            if self.ct == 0:
                self._byteout()
            if self.a & 0x8000:
                break

    def encode(self, context, bit):
        index, mps = self.states.get(context, (0, 0))
        qe, nmps, nlps, switch = QE[index]
        self.a -= qe
        if bit == mps:
            if self.a & 0x8000:
                self.c += qe
                return
            if self.a < qe:
                self.a = qe
            else:
                self.c += qe
            self.states[context] = (nmps, mps)
        else:
            if self.a < qe:
                self.c += qe
            else:
                self.a = qe
            self.states[context] = (nlps, 1 - mps if switch else mps)
        self._renorm()

    def finish(self):
        """The coded bytes with the marker 0xFF 0xAC that ends them."""
        top = self.c + self.a
        self.c |= 0xFFFF
        if self.c >= top:
            self.c -= 0x8000
        self.c <<= self.ct
        self._byteout()
        self.c <<= self.ct
        self._byteout()
        if self.out[-1] != 0xFF:
            self.out.append(0xFF)
        self.out.append(0xAC)
        return bytes(self.out[1:])


def arithmetic(width, height, rows, typical):
    """The bitmap coded as a generic region of template 0 with its adaptive
    pixels at their nominal places; with typical, a row equal to the one
    above is coded as one bit (TPGDON)."""
    coder = MqEncoder()

    def at(x, y):
        return rows[y][x] if 0 <= x < width and y >= 0 else 0

    near = [(-1, 0), (-2, 0), (-3, 0), (-4, 0), (3, -1), (2, -1), (1, -1), (0, -1), (-1, -1), (-2, -1), (-3, -1),
            (2, -2), (1, -2), (0, -2), (-1, -2), (-2, -2)]
    was_typical = 0
    for y in range(height):
        if typical:
            same = int(rows[y] == (rows[y - 1] if y else [0] * width))
            coder.encode(0x9B25, same ^ was_typical)
            was_typical = same
            if same:
                continue
        for x in range(width):
            context = 0
            for n, (dx, dy) in enumerate(near):
                context |= at(x + dx, y + dy) << n
            coder.encode(context, rows[y][x])
    return coder.finish()


# How a page's generic region codes its bitmap: MMR, or arithmetic coding
# without and with typical prediction.
CODINGS = ("mmr", "arithmetic", "typical")


def coded_page(width, height, rows, coding):
    """A page of the bitmap's size holding it in one immediate generic region
    coded as CODINGS names."""
    if coding == "mmr":
        flags, data = 1, g4(width, height, rows)
    else:
        flags, data = (8, arithmetic(width, height, rows, True)) if coding == "typical" else \
            (0, arithmetic(width, height, rows, False))
    return page(width, height, [(38, generic(width, height, flags, data))])


def pbm(width, height, rows):
    return b"P4\n%d %d\n" % (width, height) + packed(width, rows)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    os.makedirs(sys.argv[1], exist_ok=True)
    for name, (w, h, bits) in BITMAPS.items():
        made = {name + ".globals": comment_globals(b"QIL"), name + ".pbm": pbm(w, h, bits)}
        for coding in CODINGS:
            embedded = coded_page(w, h, bits, coding)
            made["%s-%s.jb2" % (name, coding)] = file_of(embedded)
            made["%s-%s.page" % (name, coding)] = embedded
        for file_name, data in made.items():
            with open(os.path.join(sys.argv[1], file_name), "wb") as f:
                f.write(data)
