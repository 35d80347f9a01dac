#!/usr/bin/env python3
"""PDF documents of many pages through qilconvert, under --memory-limit 64
as the hostile-file test runs its files:

- a page tree whose /Kids lists one page REPEATS times: the reader warns of
  each repetition and makes it a page of its own. The TIFF of every page is
  written with a peak resident set (wait4's ru_maxrss of the child) within
  SLACK_KIB of the same conversion of a one-page document, each warning is
  reported once, and the report keeps the first warnings and says how many
  more it dropped instead of growing with the pages;
- a document of PAGES pages whose cross-reference table is lost: qpdf warns
  that the file is damaged each time it parses it, and the log of the run
  (--verbose) shows that warning once, as the document is parsed once for
  every page's set-up.

The documents are made by bench/pdf_file.py's generators and converted at
once: the PDF library tells a file written in the last two seconds by the
digest of its bytes, and keeps what it read of it as of a settled file.
Prints 'N passed, N failed' last.

Usage: pdf_many_pages_test.py QILCONVERT
"""
import os
import re
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "bench"))
sys.path.insert(0, here)
import pdf_file  # noqa: E402
from hostile_memory_test import run  # noqa: E402

REPEATS = 1000
PAGES = 300
SLACK_KIB = 24 * 1024
REPORTED = 100  # the warnings a run reports before it counts the rest


def tiff_pages(path):
    out = subprocess.run(["tiffinfo", path], capture_output=True, text=True).stdout
    return out.count("TIFF Directory at offset")


def main():
    qilconvert = sys.argv[1]
    faults = []
    checks = 0

    def check(ok, what):
        nonlocal checks
        checks += 1
        if not ok:
            faults.append(what)
        print("%-4s %s" % ("ok" if ok else "FAIL", what))

    with tempfile.TemporaryDirectory() as work:
        one = os.path.join(work, "one.pdf")
        repeated = os.path.join(work, "repeated.pdf")
        damaged = os.path.join(work, "damaged.pdf")
        with open(one, "wb") as f:
            f.write(pdf_file.repeated_kids_pdf(1))
        with open(repeated, "wb") as f:
            f.write(pdf_file.repeated_kids_pdf(REPEATS))
        many = pdf_file.many_pages_pdf(PAGES)
        at = many.rindex(b"startxref\n")
        with open(damaged, "wb") as f:
            f.write(many[:at] + b"startxref\n999999\n%%EOF\n")

        code, base, _, text = run(qilconvert, one, os.path.join(work, "one.tif"))
        check(code == 0, "a one-page document converts: %s" % text.strip()[:200])

        out = os.path.join(work, "repeated.tif")
        code, peak, seconds, text = run(qilconvert, repeated, out)
        print("repeated /Kids: peak %d KiB (one page: %d KiB), %.1f s" % (peak, base, seconds))
        check(code == 0, "the repeated /Kids document converts: %s" % text.strip()[-300:])
        check(tiff_pages(out) == REPEATS, "every listed page is a page of the TIFF")
        check(peak <= base + SLACK_KIB, "peak %d KiB within %d KiB of a one-page document's" % (peak, SLACK_KIB))
        first = re.compile(r"kid 1 \(from 0\) appears more than once")
        check(len(first.findall(text)) == 1, "the first repetition's warning is reported once")
        warnings = [line for line in text.splitlines() if "appears more than once" in line]
        check(len(warnings) == REPORTED, "%d warnings reported, the first %d" % (len(warnings), REPORTED))
        dropped = re.search(r"qilconvert: library: (\d+) more warnings dropped", text)
        check(dropped is not None and int(dropped.group(1)) == REPEATS - 1 - REPORTED,
              "the report counts the warnings it dropped: %s" % (dropped.group(0) if dropped else "none"))

        out = os.path.join(work, "damaged.tif")
        code, _, seconds, text = run(qilconvert, damaged, out, ["--verbose"])
        print("damaged, %d pages: %.1f s" % (PAGES, seconds))
        check(code == 0, "the damaged document converts: %s" % text.strip()[-300:])
        check(tiff_pages(out) == PAGES, "every page is a page of the TIFF")
        parses = len(re.findall(r"qilconvert: log: vortra: WARNING - .*file is damaged", text))
        check(parses == 1, "the log shows the document parsed once (%d times)" % parses)

    print("%d passed, %d failed" % (checks - len(faults), len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
