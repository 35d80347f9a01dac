#!/usr/bin/env python3
"""Small crafted files that claim huge images, shared by the hostile-file
test (tests/tools/hostile_memory_test.py), its benchmark
(bench/hostile_memory.sh) and the fuzzing seeds (scripts/fuzz.sh).

Each maker returns the file's bytes. The files are valid as far as their
decoders look before allocating: a JPEG 2000 code stream whose packets are
all empty (one byte each), an interlaced PNG whose image data stops after a
kilobyte or goes on to the end, PDF pages around such data.
"""
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench"))
from pdf_file import pdf_bytes  # noqa: E402  (the PDF writer the benchmarks share)

# --- JPEG 2000 -----------------------------------------------------------------


def _marker(code, body):
    return struct.pack(">HH", code, len(body) + 2) + body


def j2k_empty(width, height, components, levels=5):
    """A J2K code stream of one tile whose every packet is empty: 8-bit
    components, reversible 5-3 wavelet with `levels` decompositions, one
    layer, the default precincts of 2^15."""
    siz = struct.pack(">HIIIIIIIIH", 0, width, height, 0, 0, width, height, 0, 0, components)
    siz += bytes([7, 1, 1]) * components
    mct = 1 if components == 3 else 0
    cod = struct.pack(">BBHBBBBBB", 0, 0, 1, mct, levels, 4, 4, 0, 1)
    # No quantisation: one exponent a sub-band, LL then HL, LH, HH a level.
    qcd = bytes([0x40, 8 << 3]) + bytes([9 << 3, 9 << 3, 10 << 3]) * levels
    packets = 0
    for r in range(levels + 1):
        shift = levels - r
        w, h = -(-width // (1 << shift)), -(-height // (1 << shift))
        packets += -(-w // 32768) * -(-h // 32768)
    body = bytes(packets * components)  # an empty packet is one byte of 0
    sot = struct.pack(">HIBB", 0, 12 + 2 + len(body), 0, 1)
    return (b"\xff\x4f" + _marker(0xFF51, siz) + _marker(0xFF52, cod) + _marker(0xFF5C, qcd) +
            _marker(0xFF90, sot) + b"\xff\x93" + body + b"\xff\xd9")


# --- PDF -------------------------------------------------------------------------


def pdf_with_image(width, height, colour, bits, filters, data):
    """A one-page PDF whose page draws one image XObject stored as data under
    filters (a list of names without the slash)."""
    names = " ".join("/" + f for f in filters)
    filt = ("/Filter [%s]" % names) if len(filters) > 1 else ("/Filter %s" % names if filters else "")
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 612] /Resources << /XObject << /Im0 4 0 R >> >>"
        b" /Contents 5 0 R >>",
        (b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /%s /BitsPerComponent %d"
         b" %s /Length %d >>\nstream\n" % (width, height, colour.encode(), bits, filt.encode(), len(data)) +
         data + b"\nendstream"),
    ]
    content = b"q 612 0 0 612 0 0 cm /Im0 Do Q"
    objects.append(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
    return pdf_bytes(objects)


def pdf_jpx(width, height, components):
    """A PDF page whose image is an empty-packet J2K code stream under
    /JPXDecode."""
    colour = "DeviceGray" if components == 1 else "DeviceRGB"
    return pdf_with_image(width, height, colour, 8, ["JPXDecode"], j2k_empty(width, height, components))


# --- PNG -------------------------------------------------------------------------

ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def _chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def _png(width, height, colour_type, interlace, idat):
    ihdr = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, interlace)
    return (b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", ihdr) + _chunk(b"IDAT", idat) + _chunk(b"IEND", b""))


def _zero_rows(width, height, channels, interlace):
    """The lengths of the filtered rows (filter byte included) of an image of
    zeros, pass by pass for an interlaced one."""
    if not interlace:
        return [(1 + width * channels, height)]
    rows = []
    for x0, y0, dx, dy in ADAM7:
        w, h = -(-(width - x0) // dx) if width > x0 else 0, -(-(height - y0) // dy) if height > y0 else 0
        if w and h:
            rows.append((1 + w * channels, h))
    return rows


def _deflated_zeros(rows, stop_after=None):
    z = zlib.compressobj(9)
    out = []
    produced = 0
    for length, count in rows:
        block = bytes(length) * max(1, (1 << 22) // length)
        per_block = len(block) // length
        left = count
        while left:
            n = min(left, per_block)
            piece = z.compress(block[:n * length])
            out.append(piece)
            produced += len(piece)
            left -= n
            if stop_after is not None and produced >= stop_after:
                return b"".join(out)[:stop_after]
    out.append(z.flush())
    data = b"".join(out)
    return data if stop_after is None else data[:stop_after]


def png_zeros(width, height, channels=3, interlace=1, idat_bytes=None):
    """A black PNG of 8-bit gray (1) or RGB (3) samples; with idat_bytes its
    image data stops after that many bytes."""
    colour_type = 0 if channels == 1 else 2
    rows = _zero_rows(width, height, channels, interlace)
    return _png(width, height, colour_type, interlace, _deflated_zeros(rows, idat_bytes))


# --- the kinds of crafted file ----------------------------------------------------

# name -> maker of the file's bytes. The hostile-file test, the benchmark and
# the fuzzing seeds take their files from here.
HOSTILE = {
    "j2k-60000-rgb-empty.j2k": lambda: j2k_empty(60000, 60000, 3),
    "j2k-30000-gray-empty.j2k": lambda: j2k_empty(30000, 30000, 1),
    "jpx-30000-gray-empty.pdf": lambda: pdf_jpx(30000, 30000, 1),
    "jpx-7000-gray-49mb.pdf": lambda: pdf_jpx(7000, 7000, 1),
    "png-36000-rgb-interlaced-1k.png": lambda: png_zeros(36000, 36000, 3, 1, 1024),
    "png-6000-rgb-interlaced.png": lambda: png_zeros(6000, 6000, 3, 1),
    "png-4000-rgb-interlaced.png": lambda: png_zeros(4000, 4000, 3, 1),
    "png-8000-rgb.png": lambda: png_zeros(8000, 8000, 3, 0),
}

# Fuzz target -> makers of seeds of each kind, at sizes a fuzzer replays in
# well under a second once they are refused or decoded.
SEEDS = {
    "j2k": [HOSTILE["j2k-60000-rgb-empty.j2k"], HOSTILE["j2k-30000-gray-empty.j2k"],
            lambda: j2k_empty(1500, 1000, 3)],
    "pdf": [HOSTILE["jpx-30000-gray-empty.pdf"], lambda: pdf_jpx(1500, 1000, 1)],
    "png": [HOSTILE["png-36000-rgb-interlaced-1k.png"], lambda: png_zeros(1500, 1500, 3, 1),
            lambda: png_zeros(1500, 1500, 1, 1, 700)],
}


def write_seeds(directory, targets):
    """Writes the seeds of the targets asked for (all when none) into
    directory/<target>/hostile-<n>."""
    for target, makers in SEEDS.items():
        if targets and target not in targets:
            continue
        os.makedirs(os.path.join(directory, target), exist_ok=True)
        for n, make in enumerate(makers):
            with open(os.path.join(directory, target, "hostile-%d" % n), "wb") as f:
                f.write(make())


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: hostile_files.py SEED_DIR [target...]")
    write_seeds(sys.argv[1], set(sys.argv[2:]))
