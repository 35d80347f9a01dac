#!/usr/bin/env python3
"""The converter on real files: every file of the real-file cache
(scripts/real_files.py) converted by qilconvert with default options to
PNG, TIFF, JPEG and PDF, and a spread of them through one operation of
each family. Each run either succeeds with an output that an independent
decoder reads and whose pixels match that decoder's reading of the input,
or is refused with one of the reasons real_files_expected.tsv lists (what
the library does not do, each with the message the failed run prints).

Independent decoders: ImageMagick (/usr/bin/convert, which reads PNG,
JPEG, TIFF, BMP, PSD, JPEG 2000 with libpng, libjpeg, libtiff, OpenJPEG
and its own PSD reader), poppler's pdfimages for the images of PDF files
(input and output), jxrlib's JxrDecApp for JPEG XR. A PDF output's page
box must hold the drawn image (qpdf shows the page and its content).

Pixels are compared as 16-bit samples: exact where the run is lossless
(one 8-bit step where one side holds 8 bits and the other 16), within
TOLERANCE where JPEG coding lies on the way (the input or the output is
JPEG) or a colour or resampling operation of the library stands against
ImageMagick's. Colour under fully transparent pixels is not compared.
Gray and RGB compare channel by channel after gray is widened; an output
without alpha is compared without the input's alpha.

real_files_known_faults.tsv lists runs that fail today for faults not yet
mended; they are reported but do not fail the test. Emptying that file
(its comment lines may stay) makes them count.

Usage: real_files_test.py QILCONVERT [--report FILE] [--only GLOB] [--every N]
The cache is $UVO_FUZZ_CORPUS (default ~/.cache/uvo/fuzz-corpus); without
it the test is skipped (exit 77). Prints 'N passed, N failed' last.
"""
import argparse
import array
import fnmatch
import math
import operator
import os
import re
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
import fuzz_corpus  # noqa: E402
import real_files  # noqa: E402

IM = "/usr/bin/convert"
SKIP = 77
OUTPUTS = ["png", "tif", "jpg", "pdf"]
# Largest differences allowed, in 16-bit units: (mean over the samples, peak)
TOLERANCE = {
    "exact": (0, 0),
    "depth": (257, 257),           # one side 8-bit, the other 16-bit
    "jpeg": (5 * 257, 96 * 257),   # JPEG coding on the way (default quality)
    "colour": (10 * 257, 65535),   # the library's ICC conversion against ImageMagick's
    "approx": (20 * 257, 65535),   # an operation of the library against ImageMagick's of the same kind
}
# One operation of each family, on every OPS_EVERY-th file and on every
# file written from the packages' pictures (the layouts): the option,
# the output, ImageMagick's like operation and the tolerance. {half},
# {low}, {size} and {corners} stand for sizes of the image (op_sizes).
LUMA = " ".join(["0.299 0.587 0.114"] * 3)  # gray as the stored samples weigh (Rec. 601)
UNSHARP_AMOUNT, UNSHARP_RADIUS = 1.5, 2
OPS = [
    ("rotate", ["--rotate", "90"], "png", ["-rotate", "90"], "exact"),
    ("invert", ["--invert"], "png", ["-channel", "RGB", "-negate", "+channel"], "exact"),
    ("gray", ["--gray"], "png", ["-set", "colorspace", "sRGB", "-color-matrix", LUMA], "approx"),
    ("rescale", ["--rescale", "{half}"], "png", ["-filter", "Box", "-resize", "{half}!"], "approx"),
    # The converter's unsharp mask of amount A and radius R: the image plus
    # A times its difference from its low-pass, which is the image
    # area-averaged to 1/R of its size and enlarged again bilinearly with
    # the corner pixels' centres kept in place (a Gaussian blur, as
    # ImageMagick's -unsharp takes, is another low-pass: on a 16-pixel icon
    # of hard edges the two masks lie a mean of 20.8 apart). ImageMagick
    # builds the same low-pass (a Box resize, an affine distortion from
    # corner centres to corner centres) and takes (1 + A) x image - A x
    # low-pass; the converter drops the alpha channel, the reference too.
    ("unsharp", ["--unsharp", "%g,%g" % (UNSHARP_AMOUNT, UNSHARP_RADIUS)], "png",
     ["-alpha", "off", "(", "+clone", "-filter", "Box", "-resize", "{low}!", "-virtual-pixel", "edge",
      "-interpolate", "bilinear", "-filter", "point", "-define", "distort:viewport={size}+0+0",
      "-distort", "Affine", "{corners}", ")", "-compose", "Mathematics",
      "-define", "compose:args=0,%g,%g,0" % (-UNSHARP_AMOUNT, 1 + UNSHARP_AMOUNT), "-composite"], "approx"),
    ("to-cmyk", ["--to-cmyk"], "tif", ["-profile", "/usr/share/color/icc/ghostscript/srgb.icc",
                                       "-profile", "/usr/share/color/icc/ghostscript/default_cmyk.icc"], "colour"),
    # ImageMagick's gray, brought to 8 bits and thresholded here: above 128 is white
    ("threshold", ["--gray", "--threshold", "128"], "png", ["-set", "colorspace", "sRGB", "-color-matrix", LUMA],
     "threshold"),
]
OPS_EVERY = 10
CMYK_TO_RGB = ["-profile", "/usr/share/color/icc/ghostscript/default_cmyk.icc",
               "-profile", "/usr/share/color/icc/ghostscript/srgb.icc"]


def table(path):
    """The rows of a tab- or space-separated table, comments dropped."""
    rows = []
    with open(path) as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                rows.append(line.split(None, 3))
    return rows


def names(name, run, pattern, runs):
    """Whether a row's file glob and runs (globs, comma-separated) name a run."""
    return fnmatch.fnmatch(name, pattern) and any(fnmatch.fnmatch(run, r) for r in runs.split(","))


class Expectations:
    def __init__(self):
        self.reasons, self.refusals, self.allowed, self.tolerances, self.unchecked = {}, [], [], [], []
        for row in table(os.path.join(HERE, "real_files_expected.tsv")):
            if row[0] == "reason":
                self.reasons[row[1]] = row[2] + ((" " + row[3]) if len(row) > 3 else "")
            elif row[0] == "refuse":
                self.refusals.append((row[1], row[2], row[3]))
            elif row[0] == "allow":
                self.allowed.append((row[1], row[2], row[3]))
            elif row[0] == "unchecked":
                self.unchecked.append((row[1], row[2], row[3] if len(row) > 3 else ""))
            elif row[0] == "tolerance":
                self.tolerances.append((row[1], row[2], row[3]))
            else:
                raise ValueError("real_files_expected.tsv: unknown row %s" % row)
        for _, _, reason in self.refusals + self.allowed:
            if reason not in self.reasons:
                raise ValueError("real_files_expected.tsv: no reason named %s" % reason)
        self.faults = []
        for row in table(os.path.join(HERE, "real_files_known_faults.tsv")):
            item, _, cause = row[2].partition(" ") if len(row) == 3 else (row[2], "", row[3])
            self.faults.append((row[0], row[1], item, cause.strip()))

    @staticmethod
    def match(rows, name, run):
        for pattern, runs, value in rows:
            if names(name, run, pattern, runs):
                return value
        return None

    def refusal(self, name, run):
        return self.match(self.refusals, name, run)

    def allowed_refusal(self, name, run):
        return self.match(self.allowed, name, run)

    def tolerance(self, name, run):
        return self.match(self.tolerances, name, run)

    def fault(self, name, run, detail):
        """The issue item a failed run is listed under, or None."""
        for pattern, runs, item, cause in self.faults:
            if names(name, run, pattern, runs) and cause in detail:
                return item
        return None


def tool(args, timeout=120, env=None):
    try:
        r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout, env=env)
        return r.returncode, r.stdout, r.stderr.decode(errors="replace")
    except subprocess.TimeoutExpired:
        return -1, b"", "timed out after %d s" % timeout


class Image:
    """Decoded samples: planes of colour (1 gray, 3 RGB, 4 CMYK), an alpha
    plane or None, all scaled to 16 bits."""

    def __init__(self, width, height, colour, alpha, bits, pam=b""):
        self.width, self.height, self.colour, self.alpha, self.bits = width, height, colour, alpha, bits
        self.pam = pam  # the PAM file it was read from


def parse_pam(data):
    head, _, body = data.partition(b"ENDHDR\n")
    fields = dict(line.split(None, 1) for line in head.decode("latin-1").splitlines()[1:]
                  if " " in line and not line.startswith("#"))
    width, height, depth, maxval = (int(fields[k]) for k in ("WIDTH", "HEIGHT", "DEPTH", "MAXVAL"))
    kind = fields.get("TUPLTYPE", "").strip()
    if maxval > 255:
        samples = array.array("H")
        samples.frombytes(body[:width * height * depth * 2])
        if sys.byteorder == "little":
            samples.byteswap()
    else:
        samples = array.array("B", body[:width * height * depth])
        scale = 65535 // maxval
        samples = array.array("H", map(scale.__mul__, samples))
    planes = [samples[c::depth] for c in range(depth)]
    has_alpha = kind.endswith("_ALPHA")
    colour = planes[:-1] if has_alpha else planes
    return Image(width, height, colour, planes[-1] if has_alpha else None, 16 if maxval > 255 else 8, data)


def decode(path, extra=()):
    """ImageMagick's reading of path's first image stood upright as its
    orientation tag says (the library reads every image upright), or an
    error text."""
    rc, out, err = tool([IM, path + "[0]", "-auto-orient", *extra, "pam:-"])
    if rc == 0 and re.search(rb"MAXVAL (1|3|15)\n(.*\n)*TUPLTYPE GRAYSCALE_ALPHA\n", out.partition(b"ENDHDR")[0]):
        # ImageMagick writes gray with alpha below 8 bits with the alpha
        # turned over (transparent as opaque); at 8 bits it writes the alpha
        # it read, the same samples widened.
        rc, out, err = tool([IM, path + "[0]", "-auto-orient", *extra, "-depth", "8", "pam:-"])
    if rc != 0 or not out.startswith(b"P7"):
        return "ImageMagick cannot read it: " + (err.strip().splitlines() or ["exit %d" % rc])[0]
    try:
        return parse_pam(out)
    except (ValueError, KeyError):
        return "ImageMagick's reading is no PAM image"


def pdf_image(path, work, extra=()):
    """The first image of a PDF file, or an error text. poppler's pdfimages
    finds it; JPEG data is taken out as it is stored (pdfimages -j) and read
    by ImageMagick, Flate or unfiltered samples of 8 or 16 bits are taken
    out by qpdf (poppler writes 16-bit samples wrongly and would bring
    ICC-based colour to sRGB), 1-bit and fax-coded images are decoded by
    pdfimages itself."""
    rc, listing, err = tool(["pdfimages", "-list", "-f", "1", "-l", "1", path])
    rows = listing.decode(errors="replace").splitlines()[2:]
    if rc != 0 or not rows:
        return "pdfimages finds no image: " + err.strip()
    f = rows[0].split()
    width, height, bits, encoding, obj = int(f[3]), int(f[4]), int(f[7]), f[8], f[10]
    prefix = os.path.join(work, "pdfimage")
    if encoding == "image" and bits in (8, 16):
        rc, data, err = tool(["qpdf", "--show-object=" + obj, "--filtered-stream-data", path])
        size = width * height * bits // 8
        if rc not in (0, 3) or size == 0 or len(data) % size or len(data) // size not in (1, 3, 4):
            return "qpdf cannot take out the image's samples: " + err.strip()
        depth = len(data) // size
        kind = {1: "GRAYSCALE", 3: "RGB", 4: "CMYK"}[depth]
        head = "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n" % (
            width, height, depth, 255 if bits == 8 else 65535, kind)
        if not extra:
            image = parse_pam(head.encode() + data)
        else:
            pam = os.path.join(work, "pdfimage.pam")
            with open(pam, "wb") as f:
                f.write(head.encode() + data)
            image = decode(pam, extra)
            os.remove(pam)
        if not isinstance(image, str):
            image.encoding = encoding
        return image
    rc, _, err = tool(["pdfimages", "-j" if encoding == "jpeg" else "-tiff", "-f", "1", "-l", "1", path, prefix])
    got = sorted(f for f in os.listdir(work) if f.startswith("pdfimage"))
    if rc != 0 or not got:
        return "pdfimages cannot take out the image: " + err.strip()
    image = decode(os.path.join(work, got[0]), extra)
    for f in got:
        os.remove(os.path.join(work, f))
    if not isinstance(image, str):
        image.encoding = encoding
    return image


def page_rotation(pdf):
    """The first page's /Rotate in degrees (0 when it has none): the page
    shows its image turned by it."""
    rc, out, _ = tool(["qpdf", "--show-pages", pdf])
    words = out.split()
    rc2, obj, _ = tool(["qpdf", "--show-object=" + words[2].decode(), pdf]) \
        if rc in (0, 3) and words[:2] == [b"page", b"1:"] else (1, b"", "")
    found = re.search(rb"/Rotate\s+(-?\d+)", obj) if rc2 in (0, 3) else None
    return int(found.group(1)) % 360 if found else 0


def page_holds_image(pdf, work):
    """None when the first page's box holds the image drawn on it, else why not."""
    qdf = os.path.join(work, "page.qdf")
    rc, _, err = tool(["qpdf", "--qdf", "--object-streams=disable", pdf, qdf])
    if rc not in (0, 3):
        return "qpdf cannot read it: " + err.strip()
    with open(qdf, "rb") as f:
        text = f.read().decode("latin-1")
    os.remove(qdf)
    num = r"(-?[0-9.]+)"
    box = re.search(r"/MediaBox\s*\[\s*%s\s+%s\s+%s\s+%s\s*\]" % (num, num, num, num), text)
    cm = re.search(r"%s\s+%s\s+%s\s+%s\s+%s\s+%s\s+cm\s+/\w+\s+Do" % ((num,) * 6), text)
    if not box or not cm:
        return None  # a page drawn otherwise: nothing to hold against
    x0, y0, x1, y1 = (float(v) for v in box.groups())
    a, b, c, d, e, f = (float(v) for v in cm.groups())
    xs = [e, e + a, e + c, e + a + c]
    ys = [f, f + b, f + d, f + b + d]
    slack = 0.01
    if min(xs) < x0 - slack or max(xs) > x1 + slack or min(ys) < y0 - slack or max(ys) > y1 + slack:
        return "the page box %.2f x %.2f pt does not hold the image drawn at %.2f x %.2f pt" % (
            x1 - x0, y1 - y0, max(xs) - min(xs), max(ys) - min(ys))
    return None


def reference(path, work, extra=()):
    """The independent decoder's reading of an input file."""
    k = fuzz_corpus.kind(path)
    if k == "pdf":
        return pdf_image(path, work, extra)
    with open(path, "rb") as f:
        head = f.read(4)
    if head[:3] == b"II\xbc":  # JPEG XR: jxrlib's own decoder, then ImageMagick
        tif = os.path.join(work, "jxr.tif")
        rc, _, err = tool(["JxrDecApp", "-i", path, "-o", tif])
        if rc != 0:
            return "JxrDecApp cannot read it: " + err.strip()
        return decode(tif, extra)
    return decode(path, extra)


def widen(planes, count):
    return planes * count if len(planes) == 1 else planes


def difference(a, b):
    """(mean, peak) of |a - b| over two planes of equal length."""
    if a == b:
        return 0, 0
    diffs = list(map(abs, map(operator.sub, a, b)))
    return sum(diffs) / len(diffs), max(diffs)


def differences(ref, out, premultiplied=False):
    """The (mean, peak) of each plane's |out - ref|, or why they cannot be
    compared. premultiplied: colour weighed by alpha (resampled images)."""
    if (ref.width, ref.height) != (out.width, out.height):
        return "size %dx%d, the input's is %dx%d" % (out.width, out.height, ref.width, ref.height)
    rc, oc = ref.colour, out.colour
    if len(rc) != len(oc):
        if len(rc) == 1 or len(oc) == 1:
            rc, oc = widen(rc, len(oc)), widen(oc, len(rc))
        else:
            return "%d colour channels, the input's %d" % (len(oc), len(rc))
    planes = list(zip(rc, oc))
    if ref.alpha is not None:
        if premultiplied:
            weigh = lambda p, a: array.array("H", (v * w // 65535 for v, w in zip(p, a)))
            planes = [(weigh(p, ref.alpha), weigh(q, out.alpha or ref.alpha)) for p, q in planes]
        elif min(ref.alpha) == 0:
            # colour under fully transparent pixels is not compared
            clear = [i for i, v in enumerate(ref.alpha) if v == 0]
            planes = [(p, array.array("H", q)) for p, q in planes]
            for p, q in planes:
                for i in clear:
                    q[i] = p[i]
    if out.alpha is not None:
        planes.append((ref.alpha if ref.alpha is not None else array.array("H", [65535]) * len(out.alpha), out.alpha))
    return [difference(p, q) for p, q in planes]


def bilevel(image):
    return all(set(p) <= {0, 65535} for p in image.colour)


def compare(ref, out, tolerance):
    """None when out matches ref within the tolerance (a name of TOLERANCE
    or (mean, peak)), else why not."""
    if tolerance == "approx" and bilevel(out) and not bilevel(ref):
        # a 1-bit result (a reduced fax page) against ImageMagick's gray one thresholded at half
        ref = Image(ref.width, ref.height, [array.array("H", (65535 if v >= 32768 else 0 for v in p))
                                            for p in ref.colour], ref.alpha, ref.bits)
    diffs = differences(ref, out, premultiplied=tolerance == "approx")
    if isinstance(diffs, str):
        return diffs
    if tolerance == "exact" and ref.bits != out.bits:
        tolerance = "depth"
    name = tolerance if isinstance(tolerance, str) else "jpeg"
    most_mean, most_peak = TOLERANCE[tolerance] if isinstance(tolerance, str) else tolerance
    for i, (mean, peak) in enumerate(diffs):
        if mean > most_mean or peak > most_peak:
            where = " in alpha" if out.alpha is not None and i == len(diffs) - 1 else ""
            return "pixels differ%s: mean %.1f, peak %d (of 255), allowed %s (mean %.1f, peak %d)" % (
                where, mean / 257, peak // 257, name, most_mean / 257, most_peak // 257)
    return None


def jpeg_tolerance(work, ref):
    """What JPEG coding may change: twice what libjpeg's own coding at
    quality 75 changes in the reference pixels (ImageMagick writes and
    reads it), and two steps more."""
    if isinstance(ref, str):
        return TOLERANCE["jpeg"]
    pam, tmp = os.path.join(work, "ref.pam"), os.path.join(work, "libjpeg.jpg")
    with open(pam, "wb") as f:
        f.write(ref.pam)
    rc, out, _ = tool([IM, pam, "-alpha", "off", "-quality", "75", "-write", "jpg:" + tmp, "+delete", tmp, "pam:-"])
    diffs = differences(ref, parse_pam(out)) if rc == 0 and out.startswith(b"P7") else "no JPEG"
    if isinstance(diffs, str):
        return TOLERANCE["jpeg"]
    mean = max(m for m, _ in diffs)
    peak = max(p for _, p in diffs)
    return (2 * mean + 2 * 257, min(65535, 1.5 * peak + 32 * 257))


class Run:
    def __init__(self, name, run, result, detail=""):
        self.name, self.run, self.result, self.detail = name, run, result, detail


def first_error(text):
    """What the converter printed, on one line, paths of the test left out."""
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    return re.sub(r"\S*/uvo_real_\w+/|\S*/real-files-v\d+/", "", " / ".join(lines))[:400] or "(nothing printed)"


def convert_one(args, expect, name, path, run_name, qil_args, ext, ref, tolerance, work):
    """One qilconvert run and its check."""
    out = os.path.join(work, "out." + ext)
    if os.path.exists(out):
        os.remove(out)
    rc, _, err = tool([args.qilconvert, "--quiet", *qil_args, path, out], timeout=300)
    refusal = expect.refusal(name, run_name)
    if refusal is None and isinstance(ref, str) and not (rc == 0 and expect.match(expect.unchecked, name, run_name)):
        refusal = "damaged"  # the input's own decoder refuses it too
    allowed = expect.allowed_refusal(name, run_name)
    if refusal is None and allowed is not None and rc in (1, 2) and re.search(expect.reasons[allowed], err):
        return Run(name, run_name, "refused", allowed)
    if refusal is not None:
        message = expect.reasons[refusal]
        if rc in (1, 2) and re.search(message, err) and not os.path.exists(out):
            return Run(name, run_name, "refused", refusal)
        if rc == 0:
            return Run(name, run_name, "fail", "converted, but %s is expected to be refused (%s)" % (name, refusal))
        return Run(name, run_name, "fail", "refused with exit %d, not for %s: %s" % (rc, refusal, first_error(err)))
    if rc != 0:
        return Run(name, run_name, "fail", "exit %d: %s" % (rc, first_error(err)))
    if not os.path.isfile(out):
        return Run(name, run_name, "fail", "exit 0 without an output file")
    if isinstance(ref, str):
        return Run(name, run_name, "ok", "converted; its own decoder refuses the input, no pixels to compare")
    if ext == "pdf":
        box = page_holds_image(out, work)
        if box:
            return Run(name, run_name, "fail", box)
        turn = page_rotation(out)
        got = pdf_image(out, work, ["-rotate", str(turn)] if turn else ())
        if not isinstance(got, str) and not qil_args and fuzz_corpus.kind(path) == "jpeg" and got.encoding != "jpeg":
            # without --compression a JPEG goes into PDF as it is
            return Run(name, run_name, "fail", "the JPEG input is stored recoded (%s), not as it is" % got.encoding)
    else:
        got = decode(out)
    if isinstance(got, str):
        return Run(name, run_name, "fail", "output unreadable: " + got)
    if expect.match(expect.unchecked, name, run_name):
        return Run(name, run_name, "ok", "converted and readable; its pixels are not compared")
    why = compare(ref, got, expect.tolerance(name, run_name) or tolerance)
    return Run(name, run_name, "fail", why) if why else Run(name, run_name, "ok")


def lossy_input(path):
    """JPEG data on the way: a JPEG file, a TIFF or PDF holding JPEG."""
    k = fuzz_corpus.kind(path)
    if k == "jpeg":
        return True
    with open(path, "rb") as f:
        data = f.read()
    if k == "pdf":
        return b"/DCTDecode" in data
    if k == "tiff":
        rc, out, _ = tool(["tiffinfo", path])
        return b"Compression Scheme: JPEG" in out
    return k == "jp2" and b"-lossy" in path.encode() or path.endswith(".jxr")


def op_sizes(ref):
    """What the placeholders of OPS stand for with an image of ref's size:
    {half} its half size, {low} the size of the unsharp mask's low-pass (as
    the converter rounds it), {size} its own, {corners} the control points
    that take the low-pass's corner pixel centres to the image's."""
    width, height = (ref.width, ref.height) if not isinstance(ref, str) else (1, 1)
    low = [max(1, math.floor(n / UNSHARP_RADIUS + 0.5)) for n in (width, height)]
    # A low-pass of one column or row is the same everywhere: any mapping will do.
    far = [(n - 0.5, m - 0.5) if n > 1 else (1.5, 1.5) for n, m in zip(low, (width, height))]
    return {
        "{half}": "%dx%d" % (max(1, width // 2), max(1, height // 2)),
        "{low}": "%dx%d" % tuple(low),
        "{size}": "%dx%d" % (width, height),
        "{corners}": "0.5,0.5 0.5,0.5  %g,0.5 %g,0.5  0.5,%g 0.5,%g" % (far[0] + far[1]),
    }


def place(words, sizes):
    """words with the placeholders of OPS filled in."""
    for key, value in sizes.items():
        words = [w.replace(key, value) for w in words]
    return words


def check_file(args, expect, corpus, rel, index):
    path = os.path.join(corpus, rel)
    name = rel
    work = tempfile.mkdtemp(prefix="uvo_real_")
    runs = []
    try:
        ref = reference(path, work)
        lossy = lossy_input(path)
        jpeg = []

        def jpeg_once():
            if not jpeg:
                jpeg.append(jpeg_tolerance(work, ref))
            return jpeg[0]

        cmyk_in = not isinstance(ref, str) and len(ref.colour) == 4
        for ext in OUTPUTS:
            tolerance = jpeg_once() if lossy or ext == "jpg" else "exact"
            this_ref = ref
            if cmyk_in and ext in ("png",):
                # CMYK to an RGB output goes through the default CMYK profile
                this_ref, tolerance = reference(path, work, CMYK_TO_RGB), "colour"
            runs.append(convert_one(args, expect, name, path, ext, [], ext, this_ref, tolerance, work))
        if index % args.ops_every == 0 or rel.startswith("made/"):
            sizes = op_sizes(ref)
            for op, qil_args, ext, im_args, tolerance in OPS:
                qil_args, im_args = place(qil_args, sizes), place(im_args, sizes)
                if cmyk_in and ext == "png":
                    # The operation works on the inks (every one of them),
                    # then the default CMYK profile brings them to RGB.
                    inks = ["CMYK" if a == "RGB" else a for a in im_args]
                    op_ref, tolerance = reference(path, work, inks + CMYK_TO_RGB), "colour"
                else:
                    op_ref = reference(path, work, im_args)
                if tolerance == "threshold":
                    tolerance = "approx"
                    if not isinstance(op_ref, str):
                        op_ref.colour = [array.array("H", (65535 if (v + 128) // 257 > 128 else 0 for v in p))
                                         for p in op_ref.colour[:1]]
                if lossy and tolerance == "exact":
                    tolerance = jpeg_tolerance(work, op_ref)
                runs.append(convert_one(args, expect, name, path, "op:" + op, qil_args, ext, op_ref, tolerance, work))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return runs


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("qilconvert")
    parser.add_argument("--report", help="write every run's outcome to this file (tab-separated)")
    parser.add_argument("--only", default="*", help="only the files matching this pattern")
    parser.add_argument("--every", type=int, default=1, help="only every N-th file")
    parser.add_argument("--ops-every", type=int, default=OPS_EVERY, help="operations on every N-th file")
    parser.add_argument("--jobs", type=int, default=min(4, len(os.sched_getaffinity(0))))
    args = parser.parse_args()
    cache = os.environ.get("UVO_FUZZ_CORPUS") or os.path.join(os.path.expanduser("~"), ".cache/uvo/fuzz-corpus")
    corpus = os.path.join(cache, "real-files-v%d" % real_files.VERSION)
    if not os.path.isdir(corpus):
        print("no real files at %s (scripts/real_files.py fetches them): skipped" % corpus)
        return SKIP
    expect = Expectations()
    files = sorted(os.path.relpath(os.path.join(top, f), corpus) for top, _, fs in os.walk(corpus) for f in fs)
    files = [f for f in files if fnmatch.fnmatch(f, args.only)][::args.every]
    with ThreadPoolExecutor(args.jobs) as pool:
        runs = [r for rs in pool.map(lambda fi: check_file(args, expect, corpus, fi[1], fi[0]), enumerate(files))
                for r in rs]
    passed, failed, known = [], [], []
    for r in runs:
        fault = expect.fault(r.name, r.run, r.detail) if r.result == "fail" else None
        if r.result == "fail":
            (known if fault else failed).append((r, fault))
        else:
            passed.append(r)
    if args.report:
        with open(args.report, "w") as f:
            for r in runs:
                fault = expect.fault(r.name, r.run, r.detail) if r.result == "fail" else None
                f.write("%s\t%s\t%s\t%s\t%s\n" % (r.name, r.run, r.result, fault or "", r.detail))
    for title, items in (("known faults (real_files_known_faults.tsv)", known), ("FAILED", failed)):
        if items:
            print("%s:" % title)
            for r, fault in items:
                print("  %s -> %s: %s%s" % (r.name, r.run, r.detail, ("  [%s]" % fault) if fault else ""))
    used = {(p, r, i, c) for p, r, i, c in expect.faults
            if any(names(k.name, k.run, p, r) and c in k.detail for k, _ in known)}
    for p, r, i, c in expect.faults:
        if (p, r, i, c) not in used and any(fnmatch.fnmatch(f, p) for f in files):
            print("known fault no longer seen (mended?): %s %s %s %s" % (p, r, i, c))
    refused = sum(1 for r in passed if r.result == "refused")
    print("%d files, %d runs: %d converted and matched, %d refused as expected, %d known faults" % (
        len(files), len(runs), len(passed) - refused, refused, len(known)))
    print("%d passed, %d failed" % (len(passed) + len(known), len(failed)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
