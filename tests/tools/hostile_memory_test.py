#!/usr/bin/env python3
"""Hostile files under --memory-limit 64: each crafted file of
scripts/hostile_files.py is converted by qilconvert with a bound of 64 MiB
on what is held whole, and the run must end within TIMEOUT seconds, either
refused with the bound named or written, as its row expects, with a peak
resident set (wait4's ru_maxrss of the child) under 64 MiB plus the peak
of the same conversion of a tiny file plus SLACK.

Rows (hostile_files.ROWS) are (name of the file in hostile_files.HOSTILE,
output extension, expectation): "written" (exit 0) or a refusal (exit 1)
whose message says why, as REASONS gives it for the expectation: "refused"
names the bound of 67108864 bytes an image may hold in memory, "short" the
data that cannot back the size it claims, "cut" the compressed data that
ends before the image, "scans" the scans a progressive JPEG cannot use,
"shared" tiles that share their data, "decoder" the JBIG2 decoder
program's reason for refusing a region beyond the bound, "fax" fax
data that ends before its image's rows. A row is added in one line. A row whose maker has no tool to
write its file fails. KNOWN_GAPS names rows that exceed the bound
today for a fault not yet mended: they are run and reported but do not
fail the test; removing a name makes its row count.

The peak is only meaningful in a build without sanitizers; CMake registers
the test only there. Prints 'N passed, N failed' last.

Usage: hostile_memory_test.py QILCONVERT
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import hostile_files  # noqa: E402

LIMIT_MIB = 64
SLACK_KIB = 12 * 1024
TIMEOUT = 120
REASONS = {
    "refused": re.compile(r"%d bytes an image may hold in memory" % (LIMIT_MIB << 20)),
    "short": re.compile(r"too short for the image size it declares"),
    "cut": re.compile(r"Not enough data at scanline"),
    "scans": re.compile(r"more scans than the \d+ its \d+ components can use"),
    "shared": re.compile(r"tiles or strips of the image share their data"),
    # The JBIG2 decoder program's own reason, passed on by the PDF reader.
    "decoder": re.compile(r"JBIG2 decoder program failed: region of \d+ x \d+ needs \d+ bytes, more than the limit of %d"
                          % (LIMIT_MIB << 20)),
    # Fax data that ends before the rows its image claims, as libtiff says.
    "fax": re.compile(r"fax data damaged at row 1: Fax4Decode: Premature EO[LF]"),
}

KNOWN_GAPS = set()


def run(qilconvert, source, target, options=()):
    """Runs one conversion, with further options if given; (exit status or
    None after the timeout, peak KiB, seconds, the output text)."""
    log = target + ".log"
    with open(log, "wb") as out:
        child = subprocess.Popen([qilconvert, "--memory-limit", str(LIMIT_MIB), *options, source, target],
                                 stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    start = time.monotonic()
    while True:
        pid, status, usage = os.wait4(child.pid, os.WNOHANG)
        if pid:
            break
        if time.monotonic() - start > TIMEOUT:
            os.kill(child.pid, signal.SIGKILL)
            pid, status, usage = os.wait4(child.pid, 0)
            status = None
            break
        time.sleep(0.02)
    child.returncode = 0  # reaped here, not by Popen
    seconds = time.monotonic() - start
    code = None if status is None else (os.WEXITSTATUS(status) if os.WIFEXITED(status) else -1)
    with open(log, "rb") as f:
        text = f.read().decode("utf-8", "replace")
    return code, usage.ru_maxrss, seconds, text


def verdict(expectation, code, text):
    if code is None:
        return "did not end within %d s" % TIMEOUT
    if expectation == "written":
        return None if code == 0 else "failed: %s" % text.strip()[:300]
    if code != 1:
        return "exit %s instead of a refusal" % code
    return None if REASONS[expectation].search(text) else "refused without the expected reason: %s" % text.strip()[:300]


def main():
    qilconvert = sys.argv[1]
    passed = failed = 0
    with tempfile.TemporaryDirectory() as work:
        tiny = os.path.join(work, "tiny.png")
        with open(tiny, "wb") as f:
            f.write(hostile_files.png_zeros(16, 16, 3, 0))
        overhead = max(run(qilconvert, tiny, os.path.join(work, "tiny-out." + ext))[1] for ext in ("png", "tif", "pdf", "ps"))
        bound = (LIMIT_MIB << 10) + overhead + SLACK_KIB
        print("overhead of a tiny file: %d KiB; bound: %d KiB" % (overhead, bound))
        # Written by a child: a child's peak starts at that of the process
        # it was forked from, and the makers hold large buffers.
        subprocess.run([sys.executable, hostile_files.__file__, "--files", work], check=True)
        for name, ext, expectation in hostile_files.ROWS:
            source = os.path.join(work, name)
            if not os.path.exists(source):
                print("%-34s -> %-3s %-8s FAIL: no tool wrote it (see scripts/deps/)" % (name, ext, expectation))
                failed += 1
                continue
            target = os.path.join(work, "out." + ext)
            code, peak, seconds, text = run(qilconvert, source, target)
            fault = verdict(expectation, code, text)
            if fault is None and peak > bound:
                fault = "peak %d KiB over the bound" % peak
            gap = (name, ext) in KNOWN_GAPS
            state = "ok" if fault is None else ("known gap: " if gap else "FAIL: ") + fault
            print("%-34s -> %-3s %-8s peak %8d KiB %6.1f s  %s" % (name, ext, expectation, peak, seconds, state))
            if fault is None or gap:
                passed += 1
            else:
                failed += 1
            for leftover in (target, target + ".log"):
                if os.path.exists(leftover):
                    os.remove(leftover)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
