#!/usr/bin/env python3
"""Builds the fuzz corpus of real files: small images that other programs
wrote, one directory per fuzz target.

The images come from Debian packages that ship them (documentation, icon
and sample data packages), fetched with `apt-get download` and unpacked
with `dpkg -x` into the cache directory; nothing is installed. Files are
chosen by their magic bytes, not their names. Formats no package ships are
written from those images by Debian's own tools (ImageMagick, libtiff's
tiffcp and tiff2pdf, OpenJPEG, jxrlib, JBIG-KIT, bzip2, libjpeg-turbo,
qpdf); the headerless targets get the compressed strips of TIFF files and
the image data of PNG files with a geometry prefix in front.

Every file is under 64 KiB and the whole corpus under 10 MiB. A target's
directory that exists is kept as it is, so a second run fetches and writes
nothing; remove the cache to build it again. A target whose files changed
is named in ROUNDS: its directory is built again once, where the mark of
the round beside it (<target>.round<N>) is missing.

Usage: fuzz_corpus.py CACHE_DIR [target...]
The corpus lands in CACHE_DIR/corpus/<target>/.
"""
import base64
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

PACKAGES = [
    "libtiff-doc",        # the TIFF library's pictures
    "libpng-dev",         # the PNG library's test image
    "imagemagick-6-doc",  # the example images of ImageMagick's manual
    "ghostscript-doc",    # pictures and a PDF of Ghostscript's manual
    "gimp-data",          # brushes, patterns and icons (PNG, GIF, PGM)
    "python3-skimage",    # scikit-image's sample images
    "unpaper",            # scanned test pages of unpaper's manual
]
MOST_FILE = 64 * 1024
MOST_TARGET = 390 * 1024  # 26 targets stay under 10 MiB
MOST_FILES = 120
WORKERS = 4  # conversions at once
TARGETS = ["tiff", "jpeg", "bmp", "g4", "g3", "lzw", "flate", "rle", "png", "jp2", "j2k", "psd", "psb",
           "jpegxr", "pdf", "jbig", "jbig2", "asc85", "bzip2", "rlecodec", "psdreader", "stream",
           "streamline", "jbig2page", "wmpdecode", "dcraw"]

# Targets whose files changed after caches were built -> the round of the
# change: the crafted JBIG2 streams and PDF files of scripts/jbig2_files.py.
ROUNDS = {"jbig2": 2, "jbig2page": 2, "pdf": 2}


def cached(out, name):
    """Whether the cache holds the target's directory as this script builds
    it."""
    path = os.path.join(out, name)
    return os.path.isdir(path) and (name not in ROUNDS or os.path.exists("%s.round%d" % (path, ROUNDS[name])))


def run(*args, **kw):
    return subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60, **kw)


def fetch(cache, packages=None):
    """Downloads and unpacks the packages not yet in the cache. packages maps
    a package to the paths in it to unpack (shell patterns, as tar takes
    them; None: all of it); the default is PACKAGES, whole."""
    debs, root = os.path.join(cache, "debs"), os.path.join(cache, "packages")
    os.makedirs(debs, exist_ok=True)
    os.makedirs(root, exist_ok=True)
    for pkg, members in (packages or {p: None for p in PACKAGES}).items():
        into = os.path.join(root, pkg)
        if os.path.isdir(into):
            continue
        got = [f for f in os.listdir(debs) if f.startswith(pkg + "_")]
        if not got:
            download(pkg, debs)
            got = [f for f in os.listdir(debs) if f.startswith(pkg + "_")]
        deb = os.path.join(debs, sorted(got)[-1])
        part = into + ".part"
        shutil.rmtree(part, ignore_errors=True)
        if members is None:
            subprocess.run(["dpkg", "-x", deb, part], check=True)
        else:
            # only the named paths of a large package
            os.makedirs(part)
            tar = subprocess.Popen(["dpkg-deb", "--fsys-tarfile", deb], stdout=subprocess.PIPE)
            subprocess.run(["tar", "-x", "-C", part, "--wildcards", *members], stdin=tar.stdout, check=True)
            tar.stdout.close()
            if tar.wait() != 0:
                raise subprocess.CalledProcessError(tar.returncode, "dpkg-deb")
        os.rename(part, into)
    return root


def download(pkg, debs):
    """apt-get download of pkg into debs; on a machine whose package lists
    are missing or stale, the lists are refreshed once and it is tried again."""
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    if subprocess.run(["apt-get", "download", pkg], cwd=debs, **quiet).returncode == 0:
        return
    update = ["apt-get", "update"] if os.geteuid() == 0 else ["sudo", "apt-get", "update"]
    subprocess.run(update, check=True, **quiet)
    subprocess.run(["apt-get", "download", pkg], cwd=debs, check=True, **quiet)


MAGIC = [
    (b"\x89PNG\r\n\x1a\n", "png"), (b"\xff\xd8\xff", "jpeg"), (b"II*\x00", "tiff"), (b"MM\x00*", "tiff"),
    (b"GIF8", "gif"), (b"%PDF", "pdf"), (b"8BPS", "psd"), (b"P5", "pgm"), (b"P6", "ppm"), (b"P4", "pbm"),
    (b"BM", "bmp"), (b"\x00\x00\x00\x0cjP  ", "jp2"), (b"\xff\x4f\xff\x51", "j2k"), (b"%!PS", "ps"),
]


def kind(path):
    with open(path, "rb") as f:
        head = f.read(12)
    for magic, name in MAGIC:
        if head.startswith(magic):
            return name
    return None


def sources(root):
    """Every small file of the unpacked packages, by kind, in a stable order."""
    found = {}
    for top, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(top, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            size = os.path.getsize(path)
            if 0 < size < MOST_FILE:
                k = kind(path)
                if k:
                    found.setdefault(k, []).append(path)
    return found


def spread(items, count):
    """count items evenly spread over the list (the list is in path order)."""
    if len(items) <= count:
        return list(items)
    return [items[i * len(items) // count] for i in range(count)]


class Corpus:
    """One target's directory, held to the size limits; named by content."""

    def __init__(self, path, work):
        self.path, self.work, self.total, self.count = path, work, 0, 0
        os.makedirs(path)
        os.makedirs(work)

    def full(self):
        return self.count >= MOST_FILES or self.total >= MOST_TARGET

    def add(self, data, hint=""):
        if not data or len(data) >= MOST_FILE or self.full() or self.total + len(data) > MOST_TARGET:
            return False
        name = hashlib.sha1(data).hexdigest()[:16] + (("-" + hint) if hint else "")
        dest = os.path.join(self.path, name)
        if not os.path.exists(dest):
            with open(dest, "wb") as f:
                f.write(data)
            self.total += len(data)
            self.count += 1
        return True

    def add_file(self, path, hint=""):
        try:
            with open(path, "rb") as f:
                return self.add(f.read(), hint)
        except OSError:
            return False


def crafted_jbig2_pdfs():
    """PDF pages whose images are the bitmaps of scripts/jbig2_files.py under
    /JBIG2Decode in every coding, with and without /JBIG2Globals."""
    import hostile_files  # imported here: it reads this file's TIFF fields
    import jbig2_files
    return [make() for coding in jbig2_files.CODINGS for form in ("pdf", "pdf+globals")
            for make in hostile_files.jbig2_bitmaps(form, coding)]


def convert(src, dest, *opts):
    """ImageMagick: src (first frame) to dest (FORMAT:path or a path); the
    output's bytes or None."""
    r = run("convert", src + "[0]", *opts, dest)
    path = dest.split(":", 1)[1] if ":" in dest else dest
    return read(path) if r.returncode == 0 else None


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def tiff_fields(data):
    """The first directory of a TIFF file: tag -> list of values."""
    le = data[:2] == b"II"
    e = "<" if le else ">"
    off = struct.unpack(e + "I", data[4:8])[0]
    n = struct.unpack(e + "H", data[off:off + 2])[0]
    sizes = {1: 1, 2: 1, 3: 2, 4: 4, 16: 8}
    forms = {1: "B", 2: "B", 3: "H", 4: "I", 16: "Q"}
    out = {}
    for i in range(n):
        at = off + 2 + 12 * i
        tag, typ, count = struct.unpack(e + "HHI", data[at:at + 8])
        if typ not in sizes:
            continue
        size = sizes[typ] * count
        where = at + 8 if size <= 4 else struct.unpack(e + "I", data[at + 8:at + 12])[0]
        out[tag] = list(struct.unpack(e + forms[typ] * count, data[where:where + size]))
    return out


def prefix(cols, rows, channels, bits, extra):
    depth = 0 if bits == 1 else 1 if bits == 8 else 2
    return bytes([cols & 255, cols >> 8, rows & 255, rows >> 8, (channels - 1) | depth << 4, extra])


def first_strip(data):
    """(cols, rows, channels, bits, strip bytes) of a one-strip TIFF file,
    or None."""
    try:
        f = tiff_fields(data)
    except (struct.error, TypeError, IndexError):
        return None
    if 273 not in f or 279 not in f or 256 not in f or 257 not in f:
        return None
    cols, rows = f[256][0], f[257][0]
    bits, channels = f.get(258, [1])[0], f.get(277, [1])[0]
    offsets, counts = f[273], f[279]
    if len(offsets) != 1:
        return None
    return cols, rows, channels, bits, data[offsets[0]:offsets[0] + counts[0]]


def png_image_data(data):
    """(cols, rows, channels, bits, zlib stream) of a non-interlaced PNG, or None."""
    at, idat, head = 8, b"", None
    while at + 8 <= len(data):
        length, name = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if name == b"IHDR":
            head = struct.unpack(">IIBBBBB", body)
        elif name == b"IDAT":
            idat += body
        at += 12 + length
    if head is None or head[6] != 0:
        return None
    cols, rows, bits, colour = head[0], head[1], head[2], head[3]
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}.get(colour)
    if channels is None or bits not in (1, 8, 16) or cols > 65535 or rows > 65535:
        return None
    return cols, rows, channels, bits, idat


def build(cache, wanted):
    out = os.path.join(cache, "corpus")
    if all(cached(out, t) for t in (wanted or TARGETS)):
        return  # every directory asked for is in the cache
    root = fetch(cache)
    found = sources(root)
    work = tempfile.mkdtemp(prefix="uvo_corpus_")
    try:
        # The pictures every written format starts from: a spread of the
        # packages' PNG, JPEG, GIF and PNM files, made small (at most 160
        # pixels a side) so that every target runs fast on them.
        pictures = []
        for k, count in (("png", 40), ("jpeg", 12), ("gif", 6), ("pgm", 8), ("ppm", 4)):
            pictures += spread(found.get(k, []), count)
        def made(jobs):
            """Runs (src, dest, opts) conversions at once; the dests written."""
            with ThreadPoolExecutor(WORKERS) as pool:
                done = list(pool.map(lambda j: convert(*j[:2], *j[2]) is not None, jobs))
            return [j[1] for j, ok in zip(jobs, done) if ok]

        small = made([(src, os.path.join(work, "p%03d.png" % i), ["-resize", "160x160>"])
                      for i, src in enumerate(pictures)])
        # Variants every tool reads: grey and colour PNM, a bilevel PBM.
        pnm = made([(src, os.path.join(work, "p%03d.%s" % (i, "pgm" if i % 3 == 0 else "ppm")),
                     (["-colorspace", "gray"] if i % 3 == 0 else []) + ["-depth", "8"])
                    for i, src in enumerate(small)])
        pbm = made([(src, os.path.join(work, "b%03d.pbm" % i), ["-colorspace", "gray", "-threshold", "55%"])
                    for i, src in enumerate(small[::2])])

        def target(name, fill):
            if wanted and name not in wanted:
                return
            path = os.path.join(out, name)
            if cached(out, name):
                return
            shutil.rmtree(path + ".part", ignore_errors=True)
            part = Corpus(path + ".part", os.path.join(work, name))
            fill(part)
            shutil.rmtree(path, ignore_errors=True)  # of an earlier round
            os.rename(part.path, path)
            if name in ROUNDS:
                open("%s.round%d" % (path, ROUNDS[name]), "w").close()
            print("%s: %d files, %d bytes" % (name, part.count, part.total), flush=True)

        def tiffs(c):
            for p in found.get("tiff", []):
                c.add_file(p, "pkg")
            opts = [("none",), ("lzw",), ("zip",), ("jpeg",), ("packbits",)]
            for i, src in enumerate(small[:24]):
                o = opts[i % len(opts)]
                c.add(convert(src, os.path.join(c.work, "t.tif"), "-compress", o[0]), "im-" + o[0])
            # libtiff's own copier: predictors, tiles, strips, bilevel codings
            for i, src in enumerate(pnm[:24] + pbm[:12]):
                base = os.path.join(c.work, "base.tif")
                if convert(src, base) is None:
                    continue
                bilevel = src.endswith(".pbm")
                modes = ([["-c", "g4"], ["-c", "g3:2d"], ["-c", "g3:fill"], ["-c", "packbits"]] if bilevel else
                         [["-c", "lzw:2"], ["-c", "zip:2"], ["-t", "-w", "32", "-l", "32"], ["-r", "7"],
                          ["-c", "jpeg:50"], ["-p", "separate"]])
                m = modes[i % len(modes)]
                dest = os.path.join(c.work, "tc.tif")
                if run("tiffcp", *m, base, dest).returncode == 0:
                    c.add(read(dest), "tiffcp")

        def jpegs(c):
            for p in spread(found.get("jpeg", []), 30):
                c.add_file(p, "pkg")
            opts = [[], ["-progressive"], ["-arithmetic"], ["-quality", "20", "-sample", "2x2"],
                    ["-restart", "2"], ["-optimize"], ["-grayscale"], ["-quality", "95", "-sample", "1x1"]]
            for i, src in enumerate(pnm):
                o = opts[i % len(opts)]
                dest = os.path.join(c.work, "c.jpg")
                if run("cjpeg", *o, "-outfile", dest, src).returncode == 0:
                    c.add(read(dest), "cjpeg")

        def bmps(c):
            for p in found.get("bmp", []):
                c.add_file(p, "pkg")
            opts = [["BMP3:"], ["BMP:"], ["BMP2:"], ["BMP3:", "-type", "palette"], ["BMP3:", "-compress", "RLE",
                    "-type", "palette"], ["BMP:", "-type", "truecolormatte"], ["BMP3:", "-monochrome"]]
            for i, src in enumerate(small):
                o = opts[i % len(opts)]
                c.add(convert(src, o[0] + os.path.join(c.work, "b.bmp"), *o[1:]), "im")

        def pngs(c):
            # A spread over the packages' kinds: grey, palette, colour, alpha,
            # depths and interlacing, as `file` names them.
            seen = {}
            files = found.get("png", [])
            described = subprocess.run(["file", "-b", "-f", "-"], input="\n".join(files).encode(),
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
            for path, what in zip(files, described.decode(errors="replace").splitlines()):
                key = what.split(",", 2)[-1].strip()
                seen.setdefault(key, []).append(path)
            while not c.full():
                added = False
                for key in sorted(seen):
                    if seen[key]:
                        added = c.add_file(seen[key].pop(0), "pkg") or added
                if not added:
                    break

        def geometry_streams(c, codings):
            for i, src in enumerate(pbm + pnm):
                bilevel = src.endswith(".pbm")
                for coding, extra in codings(bilevel):
                    base, dest = os.path.join(c.work, "g.tif"), os.path.join(work, "g2.tif")
                    if convert(src, base) is None:
                        continue
                    if run("tiffcp", "-c", coding, "-r", "100000", base, dest).returncode != 0:
                        continue
                    strip = first_strip(read(dest))
                    if strip and strip[0] < 65536 and strip[1] < 65536:
                        cols, rows, channels, bits, body = strip
                        c.add(prefix(cols, rows, channels, bits, extra) + body, "tiffcp")

        def g4(c):
            geometry_streams(c, lambda bilevel: [("g4", 0)] if bilevel else [])

        def g3(c):
            geometry_streams(c, lambda bilevel: [("g3", 0), ("g3:2d", 0x11)] if bilevel else [])

        def lzw(c):
            geometry_streams(c, lambda bilevel: [("lzw", 0)])

        def rle(c):
            geometry_streams(c, lambda bilevel: [("packbits", 0)])

        def flate(c):
            # zlib streams of TIFF strips, and PNG image data with its row
            # filters undone by the PNG predictor
            geometry_streams(c, lambda bilevel: [("zip", 0)] if bilevel else [("zip", 0), ("zip:2", 1)])
            for p in found.get("png", []):
                if c.full():
                    break
                got = png_image_data(read(p))
                if got:
                    cols, rows, channels, bits, body = got
                    c.add(prefix(cols, rows, channels, bits, 6) + body, "png")

        def jp2s(c, ext):
            opts = [[], ["-r", "20,10"], ["-I", "-r", "40"], ["-n", "3", "-b", "16,16"], ["-t", "32,32"],
                    ["-p", "RPCL", "-SOP", "-EPH"], ["-M", "63"], ["-c", "[64,64],[32,32]"], ["-PLT", "-TLM"]]
            for p in found.get(ext, []):
                c.add_file(p, "pkg")
            for i, src in enumerate(pnm):
                o = opts[i % len(opts)]
                dest = os.path.join(c.work, "j." + ext)
                if run("opj_compress", "-i", src, "-o", dest, *o).returncode == 0:
                    c.add(read(dest), "opj")

        def psds(c, ext, prefix_name):
            for p in found.get("psd", []):
                c.add_file(p, "pkg")
            opts = [[], ["-compress", "RLE"], ["-compress", "None"], ["-alpha", "on"], ["-colorspace", "gray"],
                    ["-colorspace", "CMYK"], ["-depth", "16"], ["-type", "palette"], ["-monochrome"]]
            for i, src in enumerate(small):
                o = opts[i % len(opts)]
                c.add(convert(src, prefix_name + ":" + os.path.join(c.work, "d." + ext), *o), "im")
            # documents of several layers
            for i in range(0, min(len(small), 16) - 1, 2):
                dest = os.path.join(c.work, "layers." + ext)
                if run("convert", small[i], small[i + 1], "(", "-clone", "0,1", "-flatten", ")",
                       "-insert", "0", prefix_name + ":" + dest).returncode == 0:
                    c.add(read(dest), "layers")

        def jpegxrs(c):
            opts = [[], ["-q", "40"], ["-l", "0"], ["-l", "2", "-q", "60"], ["-f"], ["-d", "2"], ["-d", "1"],
                    ["-U", "2", "2", "-q", "30"], ["-a", "0"]]
            for i, src in enumerate(small):
                base = os.path.join(c.work, "x.bmp")
                if convert(src, "BMP3:" + base, "-type", "truecolor") is None:
                    continue
                o = opts[i % len(opts)]
                dest = os.path.join(c.work, "x.jxr")
                if run("JxrEncApp", "-i", base, "-o", dest, *o).returncode == 0:
                    c.add(read(dest), "jxr")

        def pdfs(c):
            for p in found.get("pdf", []):
                c.add_file(p, "pkg")
            # ImageMagick's own writer, libtiff's tiff2pdf (CCITT, JPEG,
            # Flate), and qpdf rewriting them (object streams, linearised)
            made = []
            opts = [[], ["-compress", "Zip"], ["-compress", "JPEG"], ["-compress", "LZW"], ["-compress", "RLE"],
                    ["-compress", "None"], ["-monochrome", "-compress", "Group4"], ["-compress", "Fax"]]
            for i, src in enumerate(small[:24]):
                o = opts[i % len(opts)]
                dest = os.path.join(c.work, "m%d.pdf" % i)
                if convert(src, dest, *o) is not None:
                    made.append(dest)
            for i, src in enumerate(pnm[:8] + pbm[:6]):
                base, dest = os.path.join(c.work, "p.tif"), os.path.join(work, "t%d.pdf" % i)
                bilevel = src.endswith(".pbm")
                if convert(src, base, "-compress", "group4" if bilevel else "lzw") is None:
                    continue
                o = [] if bilevel else [["-z"], ["-j", "-q", "50"], []][i % 3]
                if run("tiff2pdf", *o, "-o", dest, base).returncode == 0:
                    made.append(dest)
            for data in crafted_jbig2_pdfs():
                c.add(data, "jbig2")
            for i, p in enumerate(made):
                c.add(read(p), "made")
                q = os.path.join(c.work, "q.pdf")
                mode = [["--object-streams=generate"], ["--linearize"], ["--qdf"], ["--stream-data=uncompress"]][i % 4]
                if run("qpdf", *mode, p, q).returncode in (0, 3):
                    c.add(read(q), "qpdf")

        def jbigs(c):
            opts = [[], ["-p", "8"], ["-d", "3"], ["-l", "2"], ["-q"], ["-o", "0"], ["-s", "16"], ["-t", "1"],
                    ["-c"], ["-m", "0"]]
            for i, src in enumerate(pbm + pnm):
                o = opts[i % len(opts)]
                dest = os.path.join(c.work, "j.jbg")
                if run("pbmtojbg", *o, src, dest).returncode == 0:
                    c.add(read(dest), "jbigkit")

        def jbig2s(c):
            # No Debian package writes JBIG2: the streams inside the
            # packages' PDF files (JBIG2Decode) are the only real ones, and
            # the PDF files of crafted_jbig2_pdfs add valid streams of
            # generic regions.
            for data in [read(p) or b"" for p in found.get("pdf", [])] + crafted_jbig2_pdfs():
                at = data.find(b"/JBIG2Decode")
                while at >= 0:
                    s = data.find(b"stream", at)
                    e = data.find(b"endstream", s)
                    if s < 0 or e < 0:
                        break
                    body = data[s + 6:e].lstrip(b"\r\n")
                    # the embedded layout has no file header: give it one
                    c.add(b"\x97JB2\r\n\x1a\n\x01\x00\x00\x00\x01" + body, "pdf")
                    at = data.find(b"/JBIG2Decode", e)

        def asc85(c):
            # Ghostscript's ASCII85 encoder (PostScript level 2 image data)
            # and Python's, over the packages' files
            for i, src in enumerate(small[:20]):
                dest = os.path.join(c.work, "a.ps")
                data = convert(src, "PS2:" + dest)
                if data:
                    s = data.find(b"\n", data.find(b"image")) + 1
                    e = data.find(b"~>", s)
                    if s > 0 and e > s:
                        c.add(data[s:e + 2], "im")
            for p in spread(found.get("png", []) + found.get("gif", []) + found.get("pgm", []), 60):
                raw = read(p) or b""
                c.add(base64.a85encode(raw[:24000], adobe=True, wrapcol=72), "py")

        def bzip2s(c):
            files = spread(found.get("pgm", []) + found.get("ppm", []) + found.get("tiff", []) +
                           found.get("bmp", []) + found.get("png", []), 60)
            for i, p in enumerate(files + pnm[:30]):
                r = subprocess.run(["bzip2", "-c", "-%d" % (1 + i % 9), p], stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL)
                if r.returncode == 0:
                    c.add(r.stdout, "bzip2")

        def rlecodec(c):
            # PackBits data (the same run layout): strips of TIFF files
            geometry_streams(c, lambda bilevel: [("packbits", 0)])
            # raw bytes too: the test compresses whatever it is given
            for p in spread(found.get("pgm", []) + found.get("ppm", []), 20):
                c.add_file(p, "pnm")

        def raws(c):
            # No package ships camera raw files; LibRaw is offered every
            # file no signature names and TIFF-based raws, so the packages'
            # TIFF files and a few others stand in
            for p in found.get("tiff", []):
                c.add_file(p, "pkg")
            for k in ("jpeg", "pgm", "bmp"):
                for p in spread(found.get(k, []), 8):
                    c.add_file(p, k)

        def any_files(c):
            for k in ("pgm", "ppm", "png", "gif", "jpeg", "tiff", "pdf", "bmp"):
                for p in spread(found.get(k, []), 12):
                    c.add_file(p, k)

        fills = [
            ("tiff", tiffs),
            ("jpeg", jpegs),
            ("bmp", bmps),
            ("g4", g4),
            ("g3", g3),
            ("lzw", lzw),
            ("flate", flate),
            ("rle", rle),
            ("png", pngs),
            ("jp2", lambda c: jp2s(c, "jp2")),
            ("j2k", lambda c: jp2s(c, "j2k")),
            ("psd", lambda c: psds(c, "psd", "PSD")),
            ("psb", lambda c: psds(c, "psb", "PSB")),
            ("psdreader", lambda c: psds(c, "psd", "PSD")),
            ("jpegxr", jpegxrs),
            ("pdf", pdfs),
            ("jbig", jbigs),
            ("jbig2", jbig2s),
            ("jbig2page", jbig2s),
            ("wmpdecode", jpegxrs),
            ("dcraw", raws),
            ("asc85", asc85),
            ("bzip2", bzip2s),
            ("rlecodec", rlecodec),
            ("stream", any_files),
            ("streamline", any_files),
        ]
        # one target per worker: each writes only in its own directories
        with ThreadPoolExecutor(WORKERS) as pool:
            for _ in pool.map(lambda nf: target(*nf), fills):
                pass
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build(sys.argv[1], set(sys.argv[2:]))
