#!/usr/bin/env python3
"""The JBIG2 streams of scripts/jbig2_files.py (the fuzzing seeds and the
fuzz corpus take theirs from there) hold their bitmaps in every coding
(MMR, arithmetic without and with typical prediction): Debian's jbig2dec
decodes each file, each page's segments alone and after global segments
to the bitmap; and qilconvert converts each as a PDF's /JBIG2Decode image,
with and without /JBIG2Globals, to the same bitmap (its 1-bit PNG output
read back here: ImageMagick takes seconds a file on a loaded machine).
A blank A4 page at 300 dpi in one region as large as the page, the most a
region may be, coded in the fewest bytes (MMR at one bit a row, typical
prediction at a fraction of a bit a row), goes the same ways.

Prints 'N passed, N failed' last; exits 77 (skipped) without jbig2dec or
tiffcp.

Usage: jbig2_streams_test.py QILCONVERT
"""
import os
import shutil
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import fuzz_corpus  # noqa: E402  (its PNG reading)
import hostile_files  # noqa: E402
import jbig2_files  # noqa: E402


def decoded(args):
    """The standard output of a command, or its error text."""
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    return r.stdout if r.returncode == 0 else "exit %d: %s" % (r.returncode, r.stdout.decode(errors="replace"))


def png_as_pbm(path):
    """A 1-bit gray PNG (0 black) as PBM (1 black), or what else it is (a
    palette counts as gray: qilconvert writes none)."""
    with open(path, "rb") as f:
        got = fuzz_corpus.png_image_data(f.read())
    if got is None or got[2:4] != (1, 1):
        return "not a 1-bit gray PNG: %s" % (got and got[:4],)
    width, height, idat = got[0], got[1], got[4]
    stride, raw = (width + 7) // 8, zlib.decompress(idat)
    rows, above = [], bytes(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left, up, corner = line[i - 1] if i else 0, above[i], above[i - 1] if i else 0
            guess = [0, left, up, (left + up) // 2, 0][kind]
            if kind == 4:
                p = left + up - corner
                guess = min((abs(p - left), 0, left), (abs(p - up), 1, up), (abs(p - corner), 2, corner))[2]
            line[i] = (line[i] + guess) & 255
        above = bytes(line)
        pad = (0xFF << (8 * stride - width)) & 0xFF
        rows.append(bytes(255 - b for b in line[:-1]) + bytes([(255 - line[-1]) & pad]))
    return b"P4\n%d %d\n" % (width, height) + b"".join(rows)


def converted(qilconvert, pdf, out):
    """The bitmap qilconvert makes of a PDF page, as PBM, or its error
    text."""
    got = decoded([qilconvert, "--quiet", pdf, out])
    return got if isinstance(got, str) else png_as_pbm(out)


def main():
    qilconvert = sys.argv[1]
    if not shutil.which("jbig2dec") or not shutil.which("tiffcp"):
        print("jbig2dec or tiffcp missing: skipped")
        return 77
    passed = failed = 0
    with tempfile.TemporaryDirectory() as work:
        def path(name, data=None):
            p = os.path.join(work, name)
            if data is not None:
                with open(p, "wb") as f:
                    f.write(data)
            return p

        bitmaps = dict(jbig2_files.BITMAPS)
        blank = "white-2480x3508"
        bitmaps[blank] = (2480, 3508, [[0] * 2480] * 3508)
        cases = [(name, coding) for name in jbig2_files.BITMAPS for coding in jbig2_files.CODINGS]
        cases += [(blank, "mmr"), (blank, "typical")]
        for name, coding in cases:
            w, h, bits = bitmaps[name]
            want = jbig2_files.pbm(w, h, bits)
            page = jbig2_files.coded_page(w, h, bits, coding)
            comment = jbig2_files.comment_globals(b"QIL")
            out = path("out.png")
            runs = {
                "jbig2dec file": lambda: decoded(["jbig2dec", "-t", "pbm", "-o", "-",
                                                  path("f.jb2", jbig2_files.file_of(page))]),
                "jbig2dec page": lambda: decoded(["jbig2dec", "-e", "-t", "pbm", "-o", "-", path("p.seg", page)]),
                "jbig2dec globals + page": lambda: decoded(["jbig2dec", "-e", "-t", "pbm", "-o", "-",
                                                            path("g.seg", comment), path("p.seg", page)]),
                "qilconvert PDF": lambda: converted(qilconvert, path("i.pdf", hostile_files.pdf_jbig2(w, h, page)), out),
                "qilconvert PDF with globals": lambda: converted(
                    qilconvert, path("i.pdf", hostile_files.pdf_jbig2(w, h, page, comment)), out),
            }
            for route, run in runs.items():
                if os.path.exists(out):
                    os.remove(out)
                got = run()
                if got == want:
                    passed += 1
                    print("%-14s %-10s %-28s ok" % (name, coding, route))
                else:
                    failed += 1
                    print("%-14s %-10s %-28s FAIL: %s" % (name, coding, route,
                                                         got if isinstance(got, str) else "other pixels"))
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
