#!/usr/bin/python3
"""Holds the lists kept by hand to what they repeat.

    hand_kept_lists_test.py QILCONVERT

The README's and the manual page's lists of the formats read and of the
extensions written, the magic bytes by which scripts/fuzz_corpus.py sorts
the files it fetches and the types scripts/real_files.py takes from them
repeat the library's format table, as `qilconvert --list-formats=all`
prints it; the version that README.md and examples/CMakeLists.txt ask
find_package for repeats qil_core.h's; the most --memory-limit takes is
the same in --help, the manual page, the README and the option's own
refusal; the sizes at which a PDF image held whole and a PDF or PostScript
output's image stop whatever the bound are those of the PDF library's
sources, in all three. Exits 1 naming every difference.
"""
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "scripts"))

import fuzz_corpus  # noqa: E402
import real_files  # noqa: E402


def read(*parts):
    with open(os.path.join(ROOT, *parts)) as f:
        return f.read()


def table(qilconvert):
    """The rows of --list-formats=all, each a dict of heading to cell."""
    out = subprocess.run([qilconvert, "--list-formats=all"], capture_output=True, text=True,
                         check=True).stdout
    lines = [line for line in out.splitlines() if line.startswith("|")]
    cells = [[c.strip() for c in line.strip("|").split("|")] for line in lines]
    heads = cells[0]
    return [dict(zip(heads, row)) for row in cells[2:]]


def extensions(row):
    return [] if row["extensions"] == "-" else [e.lstrip(".") for e in row["extensions"].split()]


def signatures(row):
    if row["signature"] == "-":
        return []
    return [bytes(int(h, 16) for h in s.split()) for s in row["signature"].split(" or ")]


def short_name(row):
    """The name prose uses: "JPEG 2000" for both of its forms."""
    return re.sub(r" \(.*\)| code stream", "", row["type"])


def by_extension(rows, word):
    for row in rows:
        if word in extensions(row):
            return row
    return None


def check_formats(rows, faults):
    read_rows = [r for r in rows if "file" in r["read from"].split(", ") and
                 (signatures(r) or r["type"] == "camera raw")]
    written = [e for r in rows if "file" in r["written to"].split(", ") for e in extensions(r)]
    names = sorted({short_name(r) for r in read_rows})
    for where, text in (("README.md", read("README.md")),
                        ("tools/qilconvert/qilconvert.1", read("tools", "qilconvert", "qilconvert.1"))):
        plain = re.sub(r"\s+", " ", text.replace("\\-", "-"))
        said = re.search(r"reads any image the library reads \(([^;]*);", plain)
        if not said:
            faults.append(f"{where}: the list of formats read is not found")
        else:
            listed = set(re.split(r", | and ", said.group(1)))
            if listed != set(names):
                faults.append(f"{where} lists the formats read as {sorted(listed)}; the table reads {names}")
        ext = re.search(r"extension \(?`?((?:\.[a-z0-9]+ ?)+)`?\)?", plain)
        if not ext:
            faults.append(f"{where}: the list of extensions written is not found")
        elif sorted(ext.group(1).split()) != sorted("." + e for e in written):
            faults.append(f"{where} lists the extensions written as {ext.group(1).split()}; "
                          f"the table writes {['.' + e for e in written]}")


def check_magic(rows, faults):
    for magic, name in fuzz_corpus.MAGIC:
        row = by_extension(rows, name)
        if row is None:
            continue  # a source format the corpus converts from
        if row["read from"] == "-":
            continue  # written only: the corpus keeps such files as sources
        if not any(magic.startswith(s) or s.startswith(magic) for s in signatures(row)):
            faults.append(f"scripts/fuzz_corpus.py: magic {magic!r} of {name} is none of the "
                          f"signatures of {row['type']} ({row['signature']})")
    for name in sorted(real_files.READ | set(real_files.SPREAD)):
        row = by_extension(rows, name)
        if row is None or not signatures(row) or "file" not in row["read from"]:
            faults.append(f"scripts/real_files.py: {name} is no type the library reads by its first bytes")
        elif name not in {n for _, n in fuzz_corpus.MAGIC}:
            faults.append(f"scripts/real_files.py: {name} has no magic bytes in scripts/fuzz_corpus.py")


def check_version(faults):
    core = read("qil", "include", "uvoqil", "qil_core.h")
    major = re.search(r"#define QIL_MAJOR_VERSION (\d+)", core).group(1)
    minor = re.search(r"#define QIL_MINOR_VERSION (\d+)", core).group(1)
    for where in ("README.md", os.path.join("examples", "CMakeLists.txt")):
        pinned = re.findall(r"find_package\(uvo (\d+)\.(\d+)", read(where))
        if not pinned:
            faults.append(f"{where}: no find_package(uvo X.Y ...) found")
        for found in pinned:
            if found != (major, minor):
                faults.append(f"{where} asks for uvo {'.'.join(found)}; qil_core.h is {major}.{minor}")


def check_memory_ceiling(qilconvert, faults):
    help_text = subprocess.run([qilconvert, "--help"], capture_output=True, text=True).stdout
    refused = subprocess.run([qilconvert, "--memory-limit", "0", "in.png", "out.png"], capture_output=True,
                             text=True)
    manual = read("tools", "qilconvert", "qilconvert.1").replace("\\-", "-")
    said = {
        "--help": re.search(r"--memory-limit MB.*?\(1 to (\d+)", help_text, re.S),
        "the refusal of --memory-limit 0": re.search(r"--memory-limit needs MiB from 1 to (\d+)",
                                                     refused.stdout + refused.stderr),
        "tools/qilconvert/qilconvert.1": re.search(r"memory-limit \" MB\"\n.*?\(1 to (\d+)", manual, re.S),
        "README.md": re.search(r"^\| `--memory-limit MB` \|[^\n]*?\(1 to (\d+)", read("README.md"), re.M),
    }
    ceilings = {where: found.group(1) if found else None for where, found in said.items()}
    for where, ceiling in ceilings.items():
        if ceiling is None:
            faults.append(f"{where}: the most --memory-limit takes is not found")
    if len({c for c in ceilings.values() if c is not None}) > 1:
        faults.append(f"the most --memory-limit takes differs: {ceilings}")


# The PDF library's ceilings that hold whatever --memory-limit says: what
# the documents call each, and the source that sets it.
PDF_CEILINGS = {
    "a PDF image held whole stops at": os.path.join("platform", "vortra", "src", "pdf_image_source.h"),
    "a PDF or PostScript output's image at": os.path.join("platform", "vortra", "src", "vortra_writer.cpp"),
}


def check_pdf_ceilings(qilconvert, faults):
    help_text = subprocess.run([qilconvert, "--help"], capture_output=True, text=True).stdout
    documents = {
        "--help": help_text,
        "tools/qilconvert/qilconvert.1": read("tools", "qilconvert", "qilconvert.1").replace("\\-", "-"),
        "README.md": read("README.md"),
    }
    for phrase, source in PDF_CEILINGS.items():
        shift = re.search(r"kMaxImageBytes = uint64_t\(1\) << (\d+);", read(source))
        if not shift:
            faults.append(f"{source}: kMaxImageBytes not found")
            continue
        mib = str(1 << (int(shift.group(1)) - 20))
        pattern = r"\s+".join(map(re.escape, phrase.split())) + r"\s+(\d+)\s+MiB"
        for where, text in documents.items():
            said = re.findall(pattern, text)
            if not said:
                faults.append(f"{where}: \"{phrase} N MiB\" not found")
            for found in said:
                if found != mib:
                    faults.append(f"{where} says {phrase} {found} MiB; {source} sets {mib} MiB")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    rows = table(sys.argv[1])
    faults = []
    check_formats(rows, faults)
    check_magic(rows, faults)
    check_version(faults)
    check_memory_ceiling(sys.argv[1], faults)
    check_pdf_ceilings(sys.argv[1], faults)
    for fault in faults:
        print(fault)
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
