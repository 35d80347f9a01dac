#!/usr/bin/env python3
"""Times qilconvert on PDF inputs of many pages, so that the cost per page
shows whether reading a document grows with its pages (linear) or with
pages x document (each page's set-up parsing the whole document again, or
the log replaying a warning per page):

- documents of 100, 1000 and 4000 pages, each page drawing one shared 1 x 1
  image (bench/pdf_file.py's many_pages_pdf);
- a page tree whose /Kids lists one page 1000 and 5000 times
  (repeated_kids_pdf): the reader warns of every repetition.

Each goes to PDF and to TIFF; a cell holds the CPU time (user and system),
the peak resident set and the CPU milliseconds per page. CPU time per page
that stays flat from 100 to 4000 pages is a cost linear in the document.
The documents are made first and measured once they are two seconds old,
past the time in which the PDF library tells a file by the digest of its
bytes as well as by its stamp. A run longer than BENCH_LIMIT seconds (default 300)
is stopped, and one has an address space of 6 GiB at most. Not run by CI.

    bench/pdf_many_pages.py [BUILD_DIR [OTHER_BUILD_DIR]]
      (default: build/; OTHER_BUILD_DIR adds the cells of another build's
       qilconvert, a baseline say)
"""
import os
import resource
import signal
import sys
import tempfile
import time

import pdf_file

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LIMIT = float(os.environ.get("BENCH_LIMIT", "300"))
TYPES = {"pdf": "PDF", "tif": "TIFF"}
DOCUMENTS = [("pages", n, pdf_file.many_pages_pdf) for n in (100, 1000, 4000)] + \
            [("repeated-kids", n, pdf_file.repeated_kids_pdf) for n in (1000, 5000)]


def measure(qilconvert, source, target):
    """CPU seconds, peak KiB and exit status of one conversion (status None
    when stopped at the limit)."""
    pid = os.fork()
    if pid == 0:
        # An address space of 6 GiB at most, so that a build whose use grows
        # with the pages squared fails instead of taking the machine.
        resource.setrlimit(resource.RLIMIT_AS, (6 << 30, 6 << 30))
        fd = os.open(os.devnull, os.O_WRONLY)
        os.dup2(fd, 1)
        os.dup2(fd, 2)
        os.execv(qilconvert, [qilconvert, "-q", source, target])
    start = time.monotonic()
    while True:
        done, status, usage = os.wait4(pid, os.WNOHANG)
        if done:
            code = os.WEXITSTATUS(status) if os.WIFEXITED(status) else -1
            break
        if time.monotonic() - start > LIMIT:
            os.kill(pid, signal.SIGKILL)
            _, status, usage = os.wait4(pid, 0)
            code = None
            break
        time.sleep(0.01)
    return usage.ru_utime + usage.ru_stime, usage.ru_maxrss, code


def cell(pages, result):
    cpu, peak, code = result
    if code is None:
        return ">%.0f s" % LIMIT
    if code != 0:
        return "failed (%d)" % code
    return "%.2fs %dMiB %.2fms" % (cpu, peak // 1024, cpu * 1000 / pages)


def run(script, documents, targets, unit):
    """Makes the documents (name, count, make(count)) and prints a row for
    each: a cell per build given on the command line and target type."""
    builds = [sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")] + sys.argv[2:3]
    for build in builds:
        if not os.access(os.path.join(build, "bin", "qilconvert"), os.X_OK):
            sys.exit("%s: %s/bin/qilconvert is missing" % (script, build))
    with tempfile.TemporaryDirectory(prefix="qilpdf.") as work:
        paths = []
        for name, count, make in documents:
            path = os.path.join(work, "%s-%d.pdf" % (name, count))
            with open(path, "wb") as f:
                f.write(make(count))
            paths.append((path, count))
        time.sleep(2.1)
        header = "%-22s %6s" % ("document", unit)
        for i, _ in enumerate(builds):
            tag = "" if i == 0 else " (other)"
            header += "  " + "".join("%-26s" % ("to %s%s" % (TYPES[ext], tag)) for ext in targets)
        print(header)
        for path, count in paths:
            row = "%-22s %6d" % (os.path.basename(path)[:-4], count)
            for build in builds:
                qilconvert = os.path.join(build, "bin", "qilconvert")
                for ext in targets:
                    target = os.path.join(work, "out." + ext)
                    if os.path.exists(target):
                        os.remove(target)
                    row += "  %-24s" % cell(count, measure(qilconvert, path, target))
            print(row, flush=True)


def main():
    run("pdf_many_pages.py", DOCUMENTS, ("pdf", "tif"), "pages")


if __name__ == "__main__":
    main()
