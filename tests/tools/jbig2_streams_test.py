#!/usr/bin/env python3
"""The JBIG2 streams of scripts/jbig2_files.py (the fuzzing seeds and the
fuzz corpus take theirs from there) hold their bitmaps: Debian's jbig2dec
decodes each file, each page's segments alone and after global segments
to the bitmap; and qilconvert converts each as a PDF's /JBIG2Decode image,
with and without /JBIG2Globals, to the same bitmap (its PNG output read
back with ImageMagick).

Prints 'N passed, N failed' last; exits 77 (skipped) without jbig2dec or
tiffcp.

Usage: jbig2_streams_test.py QILCONVERT
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import hostile_files  # noqa: E402
import jbig2_files  # noqa: E402


def decoded(args):
    """The standard output of a command, or its error text."""
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    return r.stdout if r.returncode == 0 else "exit %d: %s" % (r.returncode, r.stdout.decode(errors="replace"))


def converted(qilconvert, pdf, out):
    """The bitmap qilconvert makes of a PDF page, as PBM, or its error
    text."""
    got = decoded([qilconvert, "--quiet", pdf, out])
    return got if isinstance(got, str) else decoded(["/usr/bin/convert", out, "pbm:-"])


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

        for name, (w, h, bits) in jbig2_files.BITMAPS.items():
            want = jbig2_files.pbm(w, h, bits)
            page = jbig2_files.mmr_page(w, h, bits)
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
                    print("%-14s %-28s ok" % (name, route))
                else:
                    failed += 1
                    print("%-14s %-28s FAIL: %s" % (name, route, got if isinstance(got, str) else "other pixels"))
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
