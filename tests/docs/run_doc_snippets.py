#!/usr/bin/python3
"""Runs the code blocks of a Markdown document as they are written there.

    run_doc_snippets.py DOC.md BUILD_DIR SOURCE_DIR

Every fenced block in C, shell or Python must be preceded by a marker line
that says how it runs:

    <!-- snippet: c NAME ARG... [| exit: N] [| check: COMMAND] -->
        compiled as NAME.c against the build's libraries, then run as
        ./NAME ARG...
    <!-- snippet: sh [| check: COMMAND] -->     run by bash -e
    <!-- snippet: python [| check: COMMAND] --> run by /usr/bin/python3
    <!-- snippet: none -->                     shown only (installation
                                                commands and the like)

Each block runs in a fresh copy of a folder of made-up images (see
make_fixtures), with the build's bin/ first on PATH; it must exit 0 (or the
N its marker names), and
then its check, a bash command run in the same folder, must exit 0 too. A
block without a marker fails the run, so that no example in the document
goes untried. Prints one line per block and a closing count.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

MARKER = re.compile(r"^<!-- snippet: (.*?) -->\s*$")
FENCE = re.compile(r"^```(\w*)\s*$")
RUN_LANGUAGES = {"c", "sh", "bash", "python"}
MAGICK = "/usr/bin/convert"


def blocks(path):
    """(line, marker text or None, language, code) of every fenced block."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    i, found = 0, []
    while i < len(lines):
        fence = FENCE.match(lines[i])
        if not fence:
            i += 1
            continue
        start, language = i, fence.group(1)
        end = i + 1
        while end < len(lines) and not lines[end].startswith("```"):
            end += 1
        marker = MARKER.match(lines[start - 1]) if start > 0 else None
        found.append((start + 1, marker.group(1) if marker else None, language,
                      "\n".join(lines[start + 1:end]) + "\n"))
        i = end + 1
    return found


def magick(*args):
    subprocess.run([MAGICK, *args], check=True, stdout=subprocess.DEVNULL)


def make_fixtures(folder):
    """Made-up inputs the snippets name: a colour photo, a gray page, a
    three-page TIFF, and a scans/ folder of mixed pages (gray, colour and
    1-bit fax pages, named .tif and .tiff) with files.txt listing it."""
    magick("-size", "96x64", "gradient:#2040c0-#f0d020", "-depth", "8", "-type", "TrueColor",
           os.path.join(folder, "photo.tif"))
    magick("-size", "80x60", "gradient:white-black", "-depth", "8", "-type", "Grayscale",
           os.path.join(folder, "page.png"))
    magick("-size", "64x48", "xc:red", "xc:green", "xc:blue", "-depth", "8",
           os.path.join(folder, "pages.tif"))
    scans = os.path.join(folder, "scans")
    os.makedirs(scans)
    for index, (name, options) in enumerate([
            ("page-1.tif", ["gradient:white-gray20", "-type", "Grayscale"]),
            ("page-2.tiff", ["plasma:fractal", "-seed", "7", "-type", "TrueColor"]),
            ("fax-3.tif", ["pattern:checkerboard", "-monochrome", "-compress", "Group4"]),
            ("fax-4.tiff", ["pattern:verticalsaw", "-monochrome", "-compress", "Group4"]),
            ("page-5.tif", ["gradient:#ffffff-#303030", "-type", "Grayscale"])]):
        magick("-size", "%dx%d" % (400 + index * 8, 300 + index * 4), *options[:1], *options[1:],
               "-density", "300", "-units", "PixelsPerInch", os.path.join(scans, name))
    with open(os.path.join(folder, "files.txt"), "w") as f:
        for name in sorted(os.listdir(scans)):
            f.write(os.path.join("scans", name) + "\n")


def split_marker(text):
    """The words of the command, its exit status and its check."""
    parts = text.split("|")
    words, status, check = parts[0].split(), 0, ""
    for i, part in enumerate(parts[1:], 1):
        key, _, value = part.strip().partition(":")
        if key == "exit":
            status = int(value)
        elif key == "check":
            check = "|".join(parts[i:]).strip()[len("check:"):].strip()
            break
    return words, status, check


def run_block(language, words, status, code, check, fixtures, build, source, where):
    work = tempfile.mkdtemp(prefix="doc-snippet-")
    try:
        folder = os.path.join(work, "run")
        shutil.copytree(fixtures, folder)
        env = dict(os.environ)
        env["PATH"] = os.path.join(build, "bin") + os.pathsep + env.get("PATH", "")
        if language == "c":
            name, args = words[1], words[2:]
            with open(os.path.join(folder, name + ".c"), "w") as f:
                f.write(code)
            lib = os.path.join(build, "lib")
            compile_ = ["cc", "-std=c11", "-Wall", "-Wextra", "-Werror",
                        *os.environ.get("UVO_SNIPPET_CFLAGS", "").split(), "-o", name, name + ".c",
                        "-I" + os.path.join(source, "qil", "include"),
                        "-I" + os.path.join(source, "platform", "basics", "include"),
                        "-L" + lib, "-Wl,-rpath," + lib, "-luvoqil", "-luvo_basics", "-lpthread"]
            built = subprocess.run(compile_, cwd=folder, capture_output=True, text=True)
            if built.returncode != 0:
                return "%s: does not compile:\n%s" % (where, built.stderr)
            command = ["./" + name, *args]
        elif language in ("sh", "bash"):
            command = ["bash", "-e", "-c", code]
        else:
            with open(os.path.join(folder, "snippet.py"), "w") as f:
                f.write(code)
            command = ["/usr/bin/python3", "snippet.py"]
        ran = subprocess.run(command, cwd=folder, env=env, capture_output=True, text=True, timeout=240)
        if ran.returncode != status:
            return "%s: exit %d, not %d\n%s%s" % (where, ran.returncode, status, ran.stdout, ran.stderr)
        if check:
            checked = subprocess.run(["bash", "-e", "-c", check], cwd=folder, env=env, capture_output=True,
                                     text=True, timeout=120)
            if checked.returncode != 0:
                return "%s: check `%s` failed:\n%s%s\n(the block printed:)\n%s%s" % (
                    where, check, checked.stdout, checked.stderr, ran.stdout, ran.stderr)
        return None
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    doc, build, source = sys.argv[1:]
    fixtures = tempfile.mkdtemp(prefix="doc-fixtures-")
    failures, ran, passed = [], 0, 0
    try:
        make_fixtures(fixtures)
        for line, marker, language, code in blocks(doc):
            where = "%s:%d" % (os.path.basename(doc), line)
            if marker is None:
                if language in RUN_LANGUAGES:
                    failures.append("%s: a %s block without a snippet marker" % (where, language))
                continue
            words, status, check = split_marker(marker)
            if words[0] == "none":
                continue
            if words[0] != language and not (words[0] == "sh" and language == "bash"):
                failures.append("%s: marker says %s, block is %s" % (where, words[0], language))
                continue
            ran += 1
            failure = run_block(words[0], words, status, code, check, fixtures, build, source, where)
            print("%s %s" % ("FAIL" if failure else "ok  ", where), flush=True)
            if failure:
                failures.append(failure)
            else:
                passed += 1
    finally:
        shutil.rmtree(fixtures, ignore_errors=True)
    for failure in failures:
        print(failure)
    print("%d passed, %d failed" % (passed, len(failures)))
    sys.exit(1 if failures or ran == 0 else 0)


if __name__ == "__main__":
    main()
