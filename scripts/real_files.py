#!/usr/bin/env python3
"""Builds the cache of real files that the converter's conversion matrix
test (tests/tools/real_files_test.py) runs: a few hundred images of every
type the library reads, as other programs wrote them.

Most come whole from Debian packages that ship test or sample images:
libpng's PNG suite and Go's image tests (progressive, CMYK and subsampled
JPEG, truncated files), the TIFF, BMP and CCITT pictures of Go's image
library, SDL_image's samples, and a spread of the pictures of the packages
scripts/fuzz_corpus.py fetches (libtiff's, ImageMagick's, Ghostscript's,
scikit-image's, GIMP's, unpaper's). The packages are fetched with
`apt-get download` into the same cache as the fuzz corpus and unpacked
with `dpkg`; nothing is installed. Layouts and types no package ships
(gray+alpha, CMYK and premultiplied TIFF, PSD, PSB, JPEG 2000, JPEG XR,
PDF pages, a Group 4 page from Ghostscript, damaged JPEG, a multi-page
TIFF with one 16-bit page) are written from those images by Debian's own
tools, one line of MADE each; TIFF files damaged as no package ships them
(strip data cut into garbage, a RowsPerStrip past what the strips hold)
are written by the converter tests' tests/tools/tiff_fixtures.py.

A few named test files come from Debian source packages (SOURCES): camera
raw, BigTIFF, EXIF-laden TIFF and progressive JPEG of exiftool and
exempi, TIFF of 6 to 32 bits and a BMP with the 56-byte header of
GraphicsMagick, PDF images of 2 and 4 bits and an ICC-based JPEG image of
PDFBox, and Pillow's JPEG 2000 files with components of a step past 1, gray
with alpha and YCbCr with alpha, its min-is-white TIFF of 2 and 4 bits, 32-bit
BMP bit fields of 11, 11 and 10 bits and a PNG with an ICC profile. No deb-src lines need be configured: `apt-get source
--download-only` runs with a private source list and package lists in the
cache (the system's are left as they are), and only the named files are
unpacked from the upstream tarball. The layouts of krita's test files
(whose source is too large to fetch) are MADE: mirrored and turned TIFF
orientations, subsampled YCbCr TIFF, Lab PSD, PDF images of 2 and 4 bits.

Every file is under 512 KiB and 600,000 pixels. The directory, once
built, is kept as it is; a new VERSION builds a new one.

Usage: real_files.py CACHE_DIR
The files land in CACHE_DIR/real-files-vVERSION/<package or made>/.
"""
import os
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fuzz_corpus  # noqa: E402  (the package fetch and the magic bytes)

VERSION = 7
IM = "/usr/bin/convert"
MOST_BYTES = 512 * 1024
MOST_PIXELS = 600 * 1000
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "tools", "tiff_fixtures.py")
# The types taken from the packages by their magic bytes (fuzz_corpus.MAGIC);
# the library's other types are MADE below. tests/tools/hand_kept_lists_test.py
# holds both to the format table.
READ = {"png", "jpeg", "tiff", "bmp", "pdf", "psd", "jp2", "j2k"}

# Test-data packages, only their image folders unpacked: every file of a
# type the library reads is taken.
WHOLE = {
    "golang-1.19-src": ["./usr/share/go-1.19/src/image/testdata/*",
                        "./usr/share/go-1.19/src/image/png/testdata/*"],
    "golang-golang-x-image-dev": ["./usr/share/gocode/src/golang.org/x/image/testdata/*"],
    "libsdl2-image-tests": ["./usr/libexec/installed-tests/SDL2_image/*"],
}
# Source packages and the files taken from their upstream tarball (tar
# patterns), each whole and regardless of its size in pixels: the files
# real users met that the binary packages do not ship.
SOURCES = {
    "libimage-exiftool-perl": ["*/t/images/CanonRaw.cr3", "*/t/images/DNG.dng", "*/t/images/PhaseOne.iiq",
                               "*/t/images/Panasonic.rw2", "*/t/images/BigTIFF.btf", "*/t/images/PDF2.pdf",
                               "*/t/images/ExifTool.tif", "*/t/images/GeoTiff.tif"],
    "exempi": ["*/samples/testfiles/BlueSquare.tif", "*/samples/testfiles/BlueSquare.jpg",
               "*/exempi/tests/fdo83313.jpg"],
    "graphicsmagick": ["*/PerlMagick/t/tiff/input_*.tiff", "*/PerlMagick/t/input_8888.bmp"],
    "libpdfbox2-java": ["*/ImageIOUtil/png_demo.pdf", "*/test/resources/input/eu-001.pdf"],
    "pillow": ["*/Tests/images/00r0_gray_l.jp2", "*/Tests/images/00r1_graya_la.jp2",
               "*/Tests/images/rgb_trns_ycbc.jp2", "*/Tests/images/16bit.cropped.jp2",
               "*/Tests/images/tiff_gray_2_4_bpp/hopper[24]I*.tif", "*/Tests/images/bmp/q/rgb32-111110.bmp",
               "*/Tests/images/bmp/q/rgb32fakealpha.bmp", "*/Tests/images/icc_profile.png"],
}
# The fuzz corpus's packages: a spread of so many files of each type.
SPREAD = {"png": 50, "jpeg": 25, "tiff": 20, "bmp": 10, "pdf": 6, "psd": 6, "jp2": 4, "j2k": 4}

# A PSD file's colour mode (the header's last field) set to Lab.
PSD_LAB = ["python3", "-c", "import sys; d = bytearray(open(sys.argv[1], 'rb').read()); d[24:26] = b'\\0\\x09';"
           " open(sys.argv[2], 'wb').write(d)", "IN", "OUT.psd"]
# Files written from the packages' pictures: name, source (a file name
# taken above), and the commands (IN: the source or the previous step's
# output, OUT: this step's output).
MADE = [
    ("gray-alpha.tif", "basn4a08.png", [[IM, "IN", "OUT.tif"]]),
    ("gray-alpha-16.tif", "basn4a16.png", [[IM, "IN", "OUT.tif"]]),
    ("gray-alpha-planar.tif", "basn4a08.png", [[IM, "IN", "OUT.tif"], ["tiffcp", "-p", "separate", "IN", "OUT"]]),
    ("rgb-planar.tif", "video-001.png", [[IM, "IN", "OUT.tif"], ["tiffcp", "-p", "separate", "IN", "OUT"]]),
    ("rgba-associated.tif", "basn6a08.png", [[IM, "IN", "-define", "tiff:alpha=associated", "OUT.tif"]]),
    ("rgba-unspecified.tif", "basn6a08.png", [[IM, "IN", "-define", "tiff:alpha=unspecified", "OUT.tif"]]),
    ("rgba-16.tif", "basn6a16.png", [[IM, "IN", "OUT.tif"]]),
    ("cmyk.tif", "video-001.png", [[IM, "IN", "-colorspace", "CMYK", "OUT.tif"]]),
    ("cmyk-alpha.tif", "basn6a08.png", [[IM, "IN", "-colorspace", "CMYK", "OUT.tif"]]),
    ("rgb-jpeg.tif", "video-001.png", [[IM, "IN", "-compress", "jpeg", "OUT.tif"]]),
    ("rgb-tiled-lzw.tif", "video-001.png", [[IM, "IN", "OUT.tif"],
                                            ["tiffcp", "-c", "lzw:2", "-t", "-w", "32", "-l", "32", "IN", "OUT"]]),
    ("gray-float.tif", "video-005.gray.png", [[IM, "IN", "-define", "quantum:format=floating-point", "-depth", "32",
                                               "OUT.tif"]]),
    ("lab.tif", "video-001.png", [[IM, "IN", "-colorspace", "Lab", "OUT.tif"]]),
    # two pages, as Ghostscript writes a fax document
    ("bw-g4-ghostscript.tif", "bw-gopher.png", [[IM, "IN", "-monochrome", "-compress", "group4", "OUT.tif"],
                                                ["tiff2pdf", "-o", "OUT", "IN"],
                                                ["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-r300",
                                                 "-sDEVICE=tiffg4", "-sOutputFile=OUT", "IN", "IN"]]),
    # five pages joined by tiffcp, the third 16-bit Deflate RGB
    ("pages-with-16-bit.tif", "video-001.png",
     [["sh", "-c", IM + ' "$0" -depth 8 -compress zip p8.tif && ' + IM + ' "$0" -depth 16 -compress zip p16.tif'
       ' && tiffcp p8.tif p8.tif p16.tif p8.tif p8.tif "$1"', "IN", "OUT.tif"]]),
    # written byte by byte (the source is not read)
    ("damaged-deflate.tif", "video-001.png", [["python3", FIXTURES, "damaged-deflate", "OUT.tif"]]),
    ("damaged-lzw.tif", "video-001.png", [["python3", FIXTURES, "damaged-lzw", "OUT.tif"]]),
    ("strip-past-end.tif", "video-001.png", [["python3", FIXTURES, "strip-past-end", "OUT.tif"]]),
    ("overflow-rows-per-strip.tif", "video-001.png", [["python3", FIXTURES, "overflow-rows-per-strip", "OUT.tif"]]),
    ("cmyk.jpg", "video-001.png", [[IM, "IN", "-colorspace", "CMYK", "OUT.jpg"]]),
    ("arithmetic.jpg", "video-001.png", [[IM, "IN", "OUT.ppm"], ["cjpeg", "-arithmetic", "-outfile", "OUT", "IN"]]),
    ("cut-short.jpg", "video-001.jpeg", [["head", "-c", "3000", "IN"]]),
    ("rgb.psd", "video-001.png", [[IM, "IN", "PSD:OUT"]]),
    ("gray.psd", "video-005.gray.png", [[IM, "IN", "PSD:OUT"]]),
    ("rgba.psd", "basn6a08.png", [[IM, "IN", "PSD:OUT"]]),
    ("gray-alpha.psd", "basn4a08.png", [[IM, "IN", "PSD:OUT"]]),
    ("cmyk.psd", "video-001.png", [[IM, "IN", "-colorspace", "CMYK", "PSD:OUT"]]),
    ("cmyk-alpha.psd", "basn6a08.png", [[IM, "IN", "-colorspace", "CMYK", "PSD:OUT"]]),
    ("rgb-16.psd", "basn2c16.png", [[IM, "IN", "PSD:OUT"]]),
    ("rgb.psb", "video-001.png", [[IM, "IN", "PSB:OUT"]]),
    ("rgb.jp2", "video-001.png", [[IM, "IN", "OUT.ppm"], ["opj_compress", "-i", "IN", "-o", "OUT.jp2"]]),
    ("gray.j2k", "video-005.gray.png", [[IM, "IN", "OUT.pgm"], ["opj_compress", "-i", "IN", "-o", "OUT.j2k"]]),
    ("gray-16.jp2", "basn0g16.png", [[IM, "IN", "-depth", "16", "OUT.pgm"],
                                     ["opj_compress", "-i", "IN", "-o", "OUT.jp2"]]),
    ("rgb-lossy.jp2", "video-001.png", [[IM, "IN", "OUT.ppm"],
                                                ["opj_compress", "-r", "20", "-i", "IN", "-o", "OUT.jp2"]]),
    ("rgb.jxr", "video-001.png", [[IM, "IN", "-type", "truecolor", "BMP3:OUT.bmp"],
                                  ["JxrEncApp", "-i", "IN", "-o", "OUT.jxr", "-q", "1"]]),
    # 32bppBGRA: alpha in a plane of its own (-a 2) or beside the colour (-a 3)
    ("rgba-planar-alpha.jxr", "basn6a08.png", [[IM, "IN", "-compress", "none", "OUT.tif"],
                                               ["JxrEncApp", "-i", "IN", "-o", "OUT.jxr", "-c", "22", "-a", "2",
                                                "-q", "1"]]),
    ("rgba-interleaved-alpha.jxr", "basn6a08.png", [[IM, "IN", "-compress", "none", "OUT.tif"],
                                                    ["JxrEncApp", "-i", "IN", "-o", "OUT.jxr", "-c", "22", "-a",
                                                     "3", "-q", "1"]]),
    ("rgba-planar-alpha-lossy.jxr", "basn6a08.png", [[IM, "IN", "-compress", "none", "OUT.tif"],
                                                     ["JxrEncApp", "-i", "IN", "-o", "OUT.jxr", "-c", "22", "-a",
                                                      "2", "-q", "30"]]),
    ("rgb-flate.pdf", "video-001.png", [[IM, "IN", "OUT.tif"], ["tiff2pdf", "-z", "-o", "OUT", "IN"]]),
    ("gray-flate.pdf", "video-005.gray.png", [[IM, "IN", "OUT.tif"], ["tiff2pdf", "-z", "-o", "OUT", "IN"]]),
    ("photo-jpeg.pdf", "video-001.png", [[IM, "IN", "OUT.tif"], ["tiff2pdf", "-j", "-q", "85", "-o", "OUT", "IN"]]),
    ("bw-g4.pdf", "bw-gopher.png", [[IM, "IN", "-monochrome", "-compress", "group4", "OUT.tif"],
                                    ["tiff2pdf", "-o", "OUT", "IN"]]),
    ("rgb-300dpi.pdf", "video-001.png", [[IM, "IN", "-density", "300", "-units", "PixelsPerInch", "OUT.tif"],
                                         ["tiff2pdf", "-z", "-o", "OUT", "IN"]]),
    # krita's TIFF orientation tests: each of the eight orientations tagged
    # on the same pixels
    *[("orientation-%d.tif" % o, "video-001.png", [[IM, "IN", "-compress", "lzw", "OUT.tif"],
                                                    ["sh", "-c", 'cp "$0" "$1" && tiffset -s 274 %d "$1"' % o,
                                                     "IN", "OUT.tif"]]) for o in range(1, 9)],
    # krita's ycbcr-cat.tif and quad-lzw-tile-subsamp.tif: YCbCr subsampled
    # 2x2 without JPEG, in strips and in Deflate tiles (written byte by
    # byte: libtiff's tools copy no subsampled page)
    ("ycbcr-subsampled.tif", "video-001.png", [["python3", FIXTURES, "ycbcr-subsampled", "OUT.tif"]]),
    ("ycbcr-subsampled-tiled.tif", "video-001.png", [["python3", FIXTURES, "ycbcr-subsampled-tiled", "OUT.tif"]]),
    # krita's 100x100lab8.psd and lab16: ImageMagick writes Lab samples
    # under the RGB mode, which is set to Lab (9) after
    ("lab.psd", "video-001.png", [[IM, "IN", "-colorspace", "Lab", "-depth", "8", "PSD:OUT"], PSD_LAB]),
    ("lab-16.psd", "basn2c16.png", [[IM, "IN", "-colorspace", "Lab", "-depth", "16", "PSD:OUT"], PSD_LAB]),
    # PDF images of 2 and 4 bits (pdf.js's issue14256.pdf, qpdf's png-filters.pdf)
    ("gray-4-bit.pdf", "input_gray_04bit.tiff", [["tiff2pdf", "-o", "OUT", "IN"]]),
    ("gray-2-bit.pdf", "video-005.gray.png", [[IM, "IN", "-depth", "2", "OUT.tif"], ["tiff2pdf", "-o", "OUT", "IN"]]),
    ("rgb-rle.bmp", "video-001.png", [[IM, "IN", "-type", "palette", "-compress", "RLE", "BMP3:OUT"]]),
    ("rgb.bmp", "video-001.png", [[IM, "IN", "-type", "truecolor", "BMP3:OUT"]]),
    ("gray-palette.bmp", "video-005.gray.png", [[IM, "IN", "-type", "grayscale", "-compress", "None", "BMP3:OUT"]]),
]


def run(args, cwd):
    return subprocess.run(args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120)


def pixels(path):
    """Width x height of the first image, as ImageMagick pings it; 0 when it
    cannot (PDF: the library's own rule is the page, taken as small)."""
    if fuzz_corpus.kind(path) == "pdf":
        return 1
    r = subprocess.run([IM.replace("convert", "identify"), "-ping", "-format", "%w %h\n", path + "[0]"],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60)
    try:
        w, h = r.stdout.split()[:2]
        return int(w) * int(h)
    except ValueError:
        return 0


def fits(path):
    size = os.path.getsize(path)
    return 0 < size <= MOST_BYTES and fuzz_corpus.kind(path) in READ


def images_of(root):
    """The files of a type the library reads under root, in path order."""
    out = []
    for top, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(top, name)
            if not os.path.islink(path) and os.path.isfile(path) and fits(path):
                out.append(path)
    return out


class Target:
    """The output folder: each file once (by content), named by its own
    name, or with its folder's in front when the name is taken."""

    def __init__(self, path):
        self.path, self.seen = path, set()

    def add(self, pkg, src):
        with open(src, "rb") as f:
            data = f.read()
        if data in self.seen:
            return False
        folder = os.path.join(self.path, pkg)
        os.makedirs(folder, exist_ok=True)
        name = os.path.basename(src)
        if os.path.exists(os.path.join(folder, name)):
            name = os.path.basename(os.path.dirname(src)) + "_" + name
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        self.seen.add(data)
        return True


def make(name, src, steps, work, dest):
    """Runs one MADE line in a folder of its own; True when it wrote dest.
    Each step reads IN (the source, then the previous step's output) and
    writes OUT, which may carry an extension (OUT.ppm) or a type (PSD:OUT)."""
    here = os.path.join(work, name)
    os.makedirs(here)
    current = src
    for i, step in enumerate(steps):
        base = os.path.join(here, "s%d" % i)
        out = None
        args = []
        for a in step:
            if a == "IN":
                a = current
            elif "OUT" in a:
                out = base + a.split("OUT", 1)[1]
                a = a.replace("OUT", base)
            args.append(a)
        if step[0] == "head":  # a copy cut short: the first N bytes
            with open(current, "rb") as f:
                data = f.read(int(step[2]))
            out = base
            with open(out, "wb") as f:
                f.write(data)
        elif out is None or run(args, here).returncode != 0 or not os.path.isfile(out):
            return False
        current = out
    shutil.copyfile(current, dest)
    return True


def fetch_sources(cache):
    """The SOURCES files, unpacked into <cache>/sources/<package>/. apt reads
    a deb-src line of the system's Debian release (its codename) from a
    source list of the cache's own, into package lists of its own: the
    system's sources and lists are left as they are."""
    root = os.path.join(cache, "sources")
    apt = os.path.join(cache, "apt-sources")
    lists = os.path.join(apt, "lists")
    options = ["-o", "Dir::Etc::SourceList=" + os.path.join(apt, "sources.list"),
               "-o", "Dir::Etc::SourceParts=/dev/null", "-o", "Dir::State::Lists=" + lists,
               "-o", "Dir::Cache=" + os.path.join(apt, "cache")]
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    for pkg, members in SOURCES.items():
        into = os.path.join(root, pkg)
        if os.path.isdir(into):
            continue
        if not os.path.isdir(lists) or not any("Sources" in f for f in os.listdir(lists)):
            os.makedirs(os.path.join(lists, "partial"), exist_ok=True)
            os.makedirs(os.path.join(apt, "cache", "archives", "partial"), exist_ok=True)
            with open("/etc/os-release") as f:
                release = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
            suite = release.get("VERSION_CODENAME", "bookworm").strip('"')
            with open(os.path.join(apt, "sources.list"), "w") as f:
                f.write("deb-src http://deb.debian.org/debian %s main\n" % suite)
            subprocess.run(["apt-get", *options, "update"], check=True, **quiet)
        download = os.path.join(apt, "download", pkg)
        os.makedirs(download, exist_ok=True)
        if not [f for f in os.listdir(download) if ".orig." in f]:
            subprocess.run(["apt-get", *options, "source", "--download-only", pkg], cwd=download, check=True,
                           **quiet)
        tarball = [f for f in os.listdir(download) if ".orig.tar." in f and not f.endswith(".asc")][0]
        part = into + ".part"
        shutil.rmtree(part, ignore_errors=True)
        os.makedirs(part)
        subprocess.run(["tar", "-x", "-f", os.path.join(download, tarball), "-C", part, "--wildcards", *members],
                       check=True, **quiet)
        os.rename(part, into)
        shutil.rmtree(download)  # only the files taken are kept
    return root


def build(cache):
    out = os.path.join(cache, "real-files-v%d" % VERSION)
    if os.path.isdir(out):
        return out
    packages = dict(WHOLE)
    packages.update({p: None for p in fuzz_corpus.PACKAGES})
    root = fuzz_corpus.fetch(cache, packages)
    part = out + ".part"
    shutil.rmtree(part, ignore_errors=True)
    target = Target(part)
    by_name = {}
    with ThreadPoolExecutor(4) as pool:
        for pkg in list(WHOLE) + fuzz_corpus.PACKAGES:
            found = images_of(os.path.join(root, pkg))
            if pkg not in WHOLE:
                kinds = {}
                for path in found:
                    kinds.setdefault(fuzz_corpus.kind(path), []).append(path)
                found = []
                for k in sorted(kinds):
                    # pinged in path order until the type's count is met
                    small = [p for p, n in zip(kinds[k], pool.map(pixels, kinds[k][:SPREAD[k] * 3]))
                             if 0 < n <= MOST_PIXELS]
                    found += fuzz_corpus.spread(small, SPREAD[k])
            else:
                found = [p for p, n in zip(found, pool.map(pixels, found)) if 0 < n <= MOST_PIXELS]
            for path in found:
                if target.add(pkg, path):
                    by_name.setdefault(os.path.basename(path), path)
        sources = fetch_sources(cache)
        for pkg in SOURCES:
            for top, _, files in sorted(os.walk(os.path.join(sources, pkg))):
                for name in sorted(files):
                    if target.add(pkg, os.path.join(top, name)):
                        by_name.setdefault(name, os.path.join(top, name))
        work = tempfile.mkdtemp(prefix="uvo_real_")
        try:
            made = os.path.join(part, "made")
            os.makedirs(made)
            jobs = [(n, by_name[s], steps, work, os.path.join(made, n)) for n, s, steps in MADE if s in by_name]
            for job, ok in zip(jobs, pool.map(lambda j: make(*j), jobs)):
                if not ok:
                    print("real files: %s not made" % job[0], file=sys.stderr)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    count = sum(len(f) for _, _, f in os.walk(part))
    os.rename(part, out)
    print("real files: %d in %s" % (count, out), flush=True)
    return out


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build(sys.argv[1])
