#!/usr/bin/env python3
"""TIFF files written byte by byte for the converter's TIFF tests: damaged
strip data, a planar page whose RowsPerStrip cannot be right, subsampled
YCbCr without JPEG compression, small files
that claim tiles and planar strips far larger than their data, pages
whose JPEG strips draw a warning each time they are read, and gray pages
of every depth stored min-is-white or min-is-black.

Usage: tiff_fixtures.py KIND OUT
KIND is one of the names of MAKERS below."""
import struct
import subprocess
import sys
import zlib

SHORT, LONG, RATIONAL = 3, 4, 5


def tiff(width, height, tags, chunks):
    """A little-endian one-page TIFF: tags {tag: (type, [values])} where a
    value "@i" stands for the offset of chunk i and "#i" for its length
    (a RATIONAL value is a pair), chunks written in order after the header,
    the directory last."""
    return tiff_pages([(width, height, tags, chunks)])


def tiff_pages(pages):
    """A little-endian TIFF of pages (width, height, tags, chunks) as tiff()
    takes them, each directory linked to the next."""
    body = bytearray(b"II*\0\0\0\0\0")
    link = 4  # where the offset of the next directory goes
    for width, height, tags, chunks in pages:
        offsets = []
        for c in chunks:
            offsets.append(len(body))
            body += c
            if len(body) % 2:
                body += b"\0"
        tags = dict(tags)
        tags.setdefault(256, (LONG, [width]))
        tags.setdefault(257, (LONG, [height]))
        resolved = {}
        for tag, (kind, values) in tags.items():
            resolved[tag] = (kind, [v if not isinstance(v, str) else
                                    offsets[int(v[1:])] if v[0] == "@" else len(chunks[int(v[1:])]) for v in values])
        # values that do not fit the entry go before the directory
        extra = {}
        for tag, (kind, values) in sorted(resolved.items()):
            packed = packed_values(kind, values)
            if len(packed) > 4:
                extra[tag] = len(body)
                body += packed
        directory = len(body)
        body += struct.pack("<H", len(resolved))
        for tag, (kind, values) in sorted(resolved.items()):
            body += struct.pack("<HHI", tag, kind, len(values))
            if tag in extra:
                body += struct.pack("<I", extra[tag])
            else:
                body += packed_values(kind, values).ljust(4, b"\0")
        body[link:link + 4] = struct.pack("<I", directory)
        link = len(body)
        body += b"\0\0\0\0"
    return bytes(body)


def packed_values(kind, values):
    if kind == RATIONAL:
        return b"".join(struct.pack("<II", *v) for v in values)
    return struct.pack("<%d%s" % (len(values), "H" if kind == SHORT else "I"), *values)


def deflated_zeros(total, chunk=1 << 24):
    """A zlib stream of total zero bytes. Each whole chunk is compressed
    once: a full flush after it lets the stream repeat its code."""
    raw = zlib.compressobj(9, zlib.DEFLATED, -15)
    whole, rest = divmod(total, chunk)
    body = [(raw.compress(bytes(chunk)) + raw.flush(zlib.Z_FULL_FLUSH)) * whole if whole else b"",
            raw.compress(bytes(rest)) + raw.flush()]
    check = 1
    for n in [chunk] * whole + [rest]:
        check = zlib.adler32(bytes(n), check)
    return b"\x78\xda" + b"".join(body) + struct.pack(">I", check)


def pattern(width, height, spp):
    return bytes((x * 7 + y * 3 + s * 85) & 255 for y in range(height) for x in range(width) for s in range(spp))


def rgb_page(width, height, strip_data, compression, rows_per_strip):
    return (width, height, {
        258: (SHORT, [8, 8, 8]), 259: (SHORT, [compression]), 262: (SHORT, [2]),
        273: (LONG, ["@%d" % i for i in range(len(strip_data))]), 277: (SHORT, [3]),
        278: (LONG, [rows_per_strip]), 279: (LONG, [len(s) for s in strip_data])}, strip_data)


def rgb_strips(width, height, strip_data, compression, rows_per_strip):
    return tiff_pages([rgb_page(width, height, strip_data, compression, rows_per_strip)])


def damaged_deflate_page():
    # RGB 64 x 32, one Deflate strip whose stream breaks off into garbage
    good = zlib.compress(pattern(64, 32, 3))
    return rgb_page(64, 32, [good[:12] + bytes((i * 91 + 17) & 255 for i in range(400))], 8, 32)


def damaged_deflate():
    """RGB 64 x 32, one Deflate strip whose stream breaks off into garbage
    after its first bytes: libtiff reports a decoding error on row 0."""
    return tiff_pages([damaged_deflate_page()])


def damaged_second_page():
    """Two pages: a sound uncompressed RGB 64 x 32, then damaged_deflate's."""
    return tiff_pages([rgb_page(64, 32, [pattern(64, 32, 3)], 1, 32), damaged_deflate_page()])


def damaged_second_page_first():
    """The sound first page of damaged_second_page alone."""
    return rgb_strips(64, 32, [pattern(64, 32, 3)], 1, 32)


def damaged_lzw():
    """RGB 64 x 32, one LZW strip of codes that name no entry yet."""
    return rgb_strips(64, 32, [b"\x80" + bytes([0xFF] * 300)], 5, 32)


def strip_past_end():
    """RGB 64 x 32 uncompressed in two strips, the second one's offset
    past the file's end."""
    data = bytearray(rgb_strips(64, 32, [pattern(64, 16, 3), pattern(64, 16, 3)], 1, 16))
    directory = struct.unpack("<I", data[4:8])[0]
    count = struct.unpack("<H", data[directory:directory + 2])[0]
    for i in range(count):
        at = directory + 2 + 12 * i
        tag, _, n, value = struct.unpack("<HHII", data[at:at + 12])
        if tag == 273:
            second = value + 4
            data[second:second + 4] = struct.pack("<I", len(data) + 4096)
    return bytes(data)


def overflow_rows_per_strip():
    """Planar RGB 278 x 374 uncompressed, 13 strips of 29 rows per plane,
    RowsPerStrip 2^31 + 1 (as Pillow's tiff_overflow_rows_per_strip.tif)."""
    width, height, rows = 278, 374, 29
    pixels = pattern(width, height, 3)
    strips = []
    for s in range(3):
        plane = bytes(pixels[i] for i in range(s, len(pixels), 3))
        for first in range(0, height, rows):
            strips.append(plane[first * width:min(height, first + rows) * width])
    return tiff(width, height, {
        258: (SHORT, [8, 8, 8]), 259: (SHORT, [1]), 262: (SHORT, [2]),
        273: (LONG, ["@%d" % i for i in range(len(strips))]), 277: (SHORT, [3]),
        278: (LONG, [2 ** 31 + 1]), 279: (LONG, [len(s) for s in strips]), 284: (SHORT, [2])}, strips)


def overflow_rows_per_strip_reference():
    """The same pixels as overflow_rows_per_strip, interleaved in one strip."""
    return rgb_strips(278, 374, [pattern(278, 374, 3)], 1, 374)


def one_tile(side, spp, data):
    """A side x side image of 8-bit gray (spp 1) or RGB (spp 3) samples in
    one Deflate tile stored as data."""
    return tiff(side, side, {258: (SHORT, [8] * spp), 259: (SHORT, [8]), 262: (SHORT, [1 if spp == 1 else 2]),
                             277: (SHORT, [spp]), 322: (LONG, [side]), 323: (LONG, [side]), 324: (LONG, ["@0"]),
                             325: (LONG, ["#0"])}, [data])


def huge_tile():
    """Gray 28416 x 28416 in one Deflate tile of zeros: 807 MB decoded
    from some 780 KB."""
    return one_tile(28416, 1, deflated_zeros(28416 * 28416))


def huge_tile_cut():
    """huge_tile with only the first 8 KB of its Deflate data."""
    return one_tile(28416, 1, deflated_zeros(28416 * 28416)[:8192])


def huge_planar_strips():
    """Planar RGB 18000 x 18000, one Deflate strip per plane (324 MB each)
    and only a few bytes of data behind them."""
    side = 18000
    data = zlib.compress(bytes(64))
    return tiff(side, side, {
        258: (SHORT, [8, 8, 8]), 259: (SHORT, [8]), 262: (SHORT, [2]), 273: (LONG, ["@0", "@0", "@0"]),
        277: (SHORT, [3]), 278: (LONG, [side]), 279: (LONG, [len(data)] * 3), 284: (SHORT, [2])}, [data])


def jpeg_warning_pages():
    """Three gray 64 x 32 pages, each one JPEG strip (cjpeg's) with three
    bytes between its last table and its scan: libjpeg warns of them every
    time it reads the strip, and decodes every pixel."""
    ppm = b"P5\n64 32\n255\n" + pattern(64, 32, 1)
    jpeg = subprocess.run(["/usr/bin/cjpeg", "-grayscale"], input=ppm, stdout=subprocess.PIPE,
                          check=True).stdout
    scan = jpeg.index(b"\xff\xda")
    strip = jpeg[:scan] + bytes(3) + jpeg[scan:]
    page = (64, 32, {258: (SHORT, [8]), 259: (SHORT, [7]), 262: (SHORT, [1]), 273: (LONG, ["@0"]),
                     277: (SHORT, [1]), 278: (LONG, [32]), 279: (LONG, ["#0"])}, [strip])
    return tiff_pages([page] * 3)


def ycbcr_blocks(x0, y0, width, height):
    """The 2 x 2 blocks of a YCbCr area subsampled 2 x 2, row by row: each
    four Y samples, then one Cb and one Cr (a ramp of luma across, chroma
    changing from block to block of the whole image)."""
    data = bytearray()
    for by in range(y0, y0 + height, 2):
        for bx in range(x0, x0 + width, 2):
            data += bytes([(bx * 3 + dy * 7 + dx) % 256 for dy in (0, 1) for dx in (0, 1)])
            data += bytes([64 + bx * 2, 192 - by * 3])
    return bytes(data)


YCBCR_TAGS = {258: (SHORT, [8, 8, 8]), 259: (SHORT, [1]), 262: (SHORT, [6]), 277: (SHORT, [3]),
              284: (SHORT, [1]), 530: (SHORT, [2, 2])}


def ycbcr_subsampled():
    """YCbCr 64 x 32 subsampled 2 x 2 without JPEG compression, in two
    strips of 16 rows."""
    tags = dict(YCBCR_TAGS)
    tags.update({273: (LONG, ["@0", "@1"]), 278: (LONG, [16]), 279: (LONG, ["#0", "#1"])})
    return tiff(64, 32, tags, [ycbcr_blocks(0, 0, 64, 16), ycbcr_blocks(0, 16, 64, 16)])


def ycbcr_subsampled_tiled(deflate=True):
    """The pixels of ycbcr_subsampled in tiles of 16 x 16, Deflate or
    uncompressed."""
    chunks = [ycbcr_blocks(x, y, 16, 16) for y in (0, 16) for x in (0, 16, 32, 48)]
    tags = dict(YCBCR_TAGS)
    tags.update({259: (SHORT, [8 if deflate else 1]), 322: (LONG, [16]), 323: (LONG, [16]),
                 324: (LONG, ["@%d" % i for i in range(8)]), 325: (LONG, ["#%d" % i for i in range(8)])})
    return tiff(64, 32, tags, [zlib.compress(c) for c in chunks] if deflate else chunks)


def gray_page(bits, photometric):
    """A 24 x 8 gray page of bits per sample at 72 pixels per inch, one
    uncompressed strip, photometric 0 (min-is-white) or 1 (min-is-black):
    every level of a shallow depth, 16-bit samples whose low bytes differ
    from their high bytes."""
    width, height, top = 24, 8, (1 << bits) - 1
    rows = bytearray()
    for y in range(height):
        levels = [(x + 3 * y) % (top + 1) if bits < 8 else (x * 37 + y * 29) * top // (23 * 37 + 7 * 29)
                  for x in range(width)]
        if bits == 16:
            rows += struct.pack("<%dH" % width, *levels)
        elif bits == 8:
            rows += bytes(levels)
        else:
            packed = 0
            for v in levels:
                packed = packed << bits | v
            rows += (packed << (-width * bits % 8)).to_bytes((width * bits + 7) // 8, "big")
    return tiff(width, height, {
        258: (SHORT, [bits]), 259: (SHORT, [1]), 262: (SHORT, [photometric]), 273: (LONG, ["@0"]),
        277: (SHORT, [1]), 278: (LONG, [height]), 279: (LONG, ["#0"]), 282: (RATIONAL, [(72, 1)]),
        283: (RATIONAL, [(72, 1)]), 296: (SHORT, [2])}, [bytes(rows)])


MAKERS = {
    "damaged-deflate": damaged_deflate,
    "damaged-lzw": damaged_lzw,
    "damaged-second-page": damaged_second_page,
    "damaged-second-page-first": damaged_second_page_first,
    "strip-past-end": strip_past_end,
    "overflow-rows-per-strip": overflow_rows_per_strip,
    "overflow-rows-per-strip-reference": overflow_rows_per_strip_reference,
    "huge-tile": huge_tile,
    "huge-tile-cut": huge_tile_cut,
    "huge-planar-strips": huge_planar_strips,
    "jpeg-warning-pages": jpeg_warning_pages,
    "ycbcr-subsampled": ycbcr_subsampled,
    "ycbcr-subsampled-tiled": ycbcr_subsampled_tiled,
    "ycbcr-subsampled-tiled-uncompressed": lambda: ycbcr_subsampled_tiled(False),
}
for _bits in (1, 2, 4, 8, 16):
    for _name, _photometric in (("white", 0), ("black", 1)):
        MAKERS["gray-%d-min-is-%s" % (_bits, _name)] = lambda b=_bits, p=_photometric: gray_page(b, p)

if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in MAKERS:
        sys.exit(__doc__)
    data = MAKERS[sys.argv[1]]()
    with open(sys.argv[2], "wb") as f:
        f.write(data)
