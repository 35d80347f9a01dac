#!/usr/bin/env python3
"""Small crafted files that claim huge images, shared by the hostile-file
test (tests/tools/hostile_memory_test.py), its benchmark
(bench/hostile_memory.sh) and the fuzzing seeds (scripts/fuzz.sh).

Each maker returns the file's bytes (None when the tool that writes it is
missing). The files are valid as far as their decoders look before
allocating: a JPEG 2000 code stream whose packets are all empty (one byte
each), an interlaced PNG whose image data stops after a kilobyte or goes on
to the end, TIFF tiles and planar strips far larger than their data, a
progressive JPEG of thousands of scans, a JBIG2 region far beyond the bound,
a DNG whose tiles all share one tile's data, a JPEG XR file of a large black
image, PDF pages around such data; JPEG 2000 code streams of 65535 tiles or
millions of precincts, a PNG of large texts and one of a 2^31-byte row, a
JPEG of 250000 comments. Some are valid files that a few bytes rightly code
(arithmetic-coded JPEG and JBIG may drop the zero bytes that end their
data): arithmetic-coded JPEG of one empty scan, alone and as /DCTDecode,
beyond the bound and within it, and JBIG images of one stripe whose data
ends four bytes in. The fuzzing seeds add valid JBIG2 streams
(scripts/jbig2_files.py) alone and in PDF pages: nothing here writes JBIG2.

Usage: hostile_files.py SEED_DIR [target...]   the seeds of SEEDS
       hostile_files.py --files DIR [name...]  the files of HOSTILE
"""
import base64
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "bench"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "tools"))
from pdf_file import pdf_bytes  # noqa: E402  (the PDF writer the benchmarks share)
import tiff_fixtures  # noqa: E402  (the TIFF writer of the converter's TIFF tests)
import jbig2_files  # noqa: E402

# --- JPEG 2000 -----------------------------------------------------------------


def _marker(code, body):
    return struct.pack(">HH", code, len(body) + 2) + body


def j2k_empty(width, height, components, levels=5, tile=None, precinct=None, block=6, packet_bytes=None):
    """A J2K code stream whose every packet is empty: 8-bit components,
    reversible 5-3 wavelet with `levels` decompositions, one layer, tiles of
    tile x tile (one tile when None), precincts of 2^precinct each way (the
    default 2^15 when None), code-blocks of 2^block. Every tile has one
    tile-part; with packet_bytes the one tile's packets are that many bytes
    of 0 instead of one a packet."""
    tw, th = (tile, tile) if tile else (width, height)
    siz = struct.pack(">HIIIIIIIIH", 0, width, height, 0, 0, tw, th, 0, 0, components)
    siz += bytes([7, 1, 1]) * components
    mct = 1 if components == 3 else 0
    cod = struct.pack(">BBHBBBBBB", 1 if precinct else 0, 0, 1, mct, levels, block - 2, block - 2, 0, 1)
    if precinct:
        cod += bytes([precinct | precinct << 4]) * (levels + 1)
    # No quantisation: one exponent a sub-band, LL then HL, LH, HH a level.
    qcd = bytes([0x40, 8 << 3]) + bytes([9 << 3, 9 << 3, 10 << 3]) * levels
    tiles = b""
    for index in range(-(-width // tw) * -(-height // th)):
        x0, y0 = index % -(-width // tw) * tw, index // -(-width // tw) * th
        x1, y1 = min(x0 + tw, width), min(y0 + th, height)
        packets = 0
        for r in range(levels + 1):
            shift, side = levels - r, 1 << (precinct or 15)
            w = -(-x1 // (1 << shift)) - -(-x0 // (1 << shift))
            h = -(-y1 // (1 << shift)) - -(-y0 // (1 << shift))
            packets += -(-w // side) * -(-h // side) if w and h else 0
        body = bytes(packet_bytes if packet_bytes is not None else packets * components)  # an empty packet is one byte of 0
        tiles += _marker(0xFF90, struct.pack(">HIBB", index, 12 + 2 + len(body), 0, 1)) + b"\xff\x93" + body
    return (b"\xff\x4f" + _marker(0xFF51, siz) + _marker(0xFF52, cod) + _marker(0xFF5C, qcd) + tiles +
            b"\xff\xd9")


# --- PDF -------------------------------------------------------------------------


def pdf_with_image(width, height, colour, bits, filters, data, parms=b"", extra=()):
    """A one-page PDF whose page draws one image XObject stored as data under
    filters (a list of names without the slash); parms goes into the image's
    dictionary as it is (a /DecodeParms entry), extra are further objects
    from number 6 on that it may refer to."""
    names = " ".join("/" + f for f in filters)
    filt = ("/Filter [%s]" % names) if len(filters) > 1 else ("/Filter %s" % names if filters else "")
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 612] /Resources << /XObject << /Im0 4 0 R >> >>"
        b" /Contents 5 0 R >>",
        (b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /%s /BitsPerComponent %d"
         b" %s%s /Length %d >>\nstream\n" % (width, height, colour.encode(), bits, filt.encode(),
                                            b" " + parms if parms else b"", len(data)) + data + b"\nendstream"),
    ]
    objects.append(pdf_stream(b"q 612 0 0 612 0 0 cm /Im0 Do Q"))
    return pdf_bytes(objects + list(extra))


def ascii85(data):
    """data as ASCII85 text with its end marker, as /ASCII85Decode reads it."""
    return base64.a85encode(data, wrapcol=76) + b"~>"


def lzw_zeros(total):
    """An LZW stream (PDF's: codes of 9 to 12 bits, early change) of total
    zero bytes. On data of one byte value the n-th code after a clear
    stands for n bytes and is the entry the decoder is just making; the
    table is cleared before it fills."""
    codes = [256]
    left, run = total, 0
    while left:
        run += 1
        take = min(run, left)
        codes.append(0 if take == 1 else 256 + take)
        left -= take
        if run == 3800 and left:
            codes.append(256)
            run = 0
    codes.append(257)
    out, acc, held, table = bytearray(), 0, 0, 258
    for i, code in enumerate(codes):
        width = 12 if table + 1 >= 2048 else 11 if table + 1 >= 1024 else 10 if table + 1 >= 512 else 9
        acc = (acc << width) | code
        held += width
        while held >= 8:
            held -= 8
            out.append((acc >> held) & 0xFF)
        acc &= (1 << held) - 1
        # The decoder adds an entry for every code but the first after a clear.
        if code == 256:
            table = 258
        elif i > 0 and codes[i - 1] != 256:
            table += 1
    if held:
        out.append((acc << (8 - held)) & 0xFF)
    return bytes(out)


def pdf_stream(data):
    """An object of a stream holding data unfiltered."""
    return b"<< /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def pdf_jpx(width, height, components):
    """A PDF page whose image is an empty-packet J2K code stream under
    /JPXDecode."""
    colour = "DeviceGray" if components == 1 else "DeviceRGB"
    return pdf_with_image(width, height, colour, 8, ["JPXDecode"], j2k_empty(width, height, components))


def deflated_zeros_then(total, tail):
    """A zlib stream of total zero bytes and then tail. Each whole chunk of
    zeros is compressed once: a full flush after it lets the stream repeat
    its code."""
    chunk = 1 << 24
    raw = zlib.compressobj(9, zlib.DEFLATED, -15)
    whole, rest = divmod(total, chunk)
    body = (raw.compress(bytes(chunk)) + raw.flush(zlib.Z_FULL_FLUSH)) * whole if whole else b""
    body += raw.compress(bytes(rest) + tail) + raw.flush()
    check = 1
    for n in [chunk] * whole + [rest]:
        check = zlib.adler32(bytes(n), check)
    return b"\x78\xda" + body + struct.pack(">I", zlib.adler32(tail, check))


def pdf_page_of_images(images, contents, extra=()):
    """A one-page PDF drawing image objects (dictionary entries and data,
    numbered from 4 and named /Im0, /Im1, ...) by contents, an object of
    the content stream; extra are further objects numbered after them."""
    names = b" ".join(b"/Im%d %d 0 R" % (i, 4 + i) for i in range(len(images)))
    contents_number = 4 + len(images)
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 612] /Resources << /XObject << %s >> >>"
        b" /Contents %d 0 R >>" % (names, contents_number),
    ]
    for entries, data in images:
        objects.append(b"<< /Type /XObject /Subtype /Image %s /Length %d >>\nstream\n" % (entries, len(data)) +
                       data + b"\nendstream")
    objects.append(contents)
    return pdf_bytes(objects + list(extra))


def pdf_long_contents(zeros):
    """A page whose Flate content stream holds zeros NUL bytes (white space
    to a content parser) before it draws one 8 x 8 gray image."""
    draw = b"\nq 612 0 0 612 0 0 cm /Im0 Do Q"
    data = deflated_zeros_then(zeros, draw)
    contents = b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(data) + data + b"\nendstream"
    image = (b"/Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8", bytes(range(0, 256, 4)))
    return pdf_page_of_images([image], contents)


def pdf_icc_profile_zeros(count, zeros):
    """A page of count 8 x 8 gray images in [/ICCBased s], all naming one
    profile stream s whose Flate data inflates to zeros NUL bytes."""
    profile = tiff_fixtures.deflated_zeros(zeros)
    profile_number = 4 + count + 1
    image = (b"/Width 8 /Height 8 /ColorSpace [/ICCBased %d 0 R] /BitsPerComponent 8" % profile_number,
             bytes(range(0, 256, 4)))
    draw = b" ".join(b"q 8 0 0 8 %d 0 cm /Im%d Do Q" % (10 * i, i) for i in range(count))
    profile_object = (b"<< /N 1 /Length %d /Filter /FlateDecode >>\nstream\n" % len(profile) + profile +
                      b"\nendstream")
    return pdf_page_of_images([image] * count, pdf_stream(draw), [profile_object])


def pdf_fax_one_row(side):
    """A page whose side x side /CCITTFaxDecode image (K -1) is coded as one
    white row (the vertical code V0, the bit 1) and the end-of-block mark
    (two EOL codes), whatever the width."""
    return pdf_with_image(side, side, "DeviceGray", 1, ["CCITTFaxDecode"], bytes([0x80, 0x08, 0x00, 0x80]),
                          b"/DecodeParms << /K -1 /Columns %d /Rows %d >>" % (side, side))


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


def png_texts(width, height, count, inflated):
    """A black gray PNG with count zTXt chunks before its image data, each
    inflating to `inflated` bytes of spaces."""
    text = _chunk(b"zTXt", b"Comment\0\0" + zlib.compress(b" " * inflated, 9))
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", ihdr) + text * count +
            _chunk(b"IDAT", _deflated_zeros(_zero_rows(width, height, 1, 0))) + _chunk(b"IEND", b""))


# --- TIFF ------------------------------------------------------------------------


def tiff_tile_rgb(side, data):
    """RGB side x side in one Deflate tile stored as data."""
    return tiff_fixtures.one_tile(side, 3, data)


# --- JPEG ------------------------------------------------------------------------


def _huffman_one(table_class, symbol):
    """A DHT body of table 0 of the class (0 DC, 1 AC) holding one symbol,
    coded as the one bit 0."""
    return bytes([table_class << 4]) + bytes([1] + [0] * 15) + bytes([symbol])


def jpeg_eob_scans(width, height, scans):
    """A progressive gray JPEG: its DC scan, then `scans` first passes over
    the AC coefficients, each of EOB runs of 16384 blocks (the symbol 0xE0
    coded as the bit 0 and 14 bits of 0) over the whole image. Every block
    is zero; the blocks must come in whole runs."""
    blocks = -(-width // 8) * -(-height // 8)
    if blocks % 16384:
        raise ValueError("%d blocks are no whole number of runs of 16384" % blocks)
    bits = 15 * (blocks // 16384)
    runs = bytes(bits // 8) + (bytes([(1 << (8 - bits % 8)) - 1]) if bits % 8 else b"")
    ac_scan = _marker(0xFFDA, bytes([1, 1, 0, 1, 63, 0])) + runs
    return (b"\xff\xd8" + _marker(0xFFDB, bytes(1) + bytes([1]) * 64) +
            _marker(0xFFC2, struct.pack(">BHHB", 8, height, width, 1) + bytes([1, 0x11, 0])) +
            _marker(0xFFC4, _huffman_one(0, 0)) + _marker(0xFFC4, _huffman_one(1, 0xE0)) +
            _marker(0xFFDA, bytes([1, 1, 0, 0, 0, 0])) + bytes(blocks // 8) + ac_scan * scans + b"\xff\xd9")


def jpeg_arithmetic_dc(width, height):
    """A progressive gray JPEG coded arithmetically (SOF10) whose one scan,
    the first DC pass, holds no data at all: the encoder drops the zero
    bytes that end the data, and the decoder reads them back as blocks of
    one colour. A valid flat image; djpeg reads it without a word."""
    return (b"\xff\xd8" + _marker(0xFFDB, bytes(1) + bytes([1]) * 64) +
            _marker(0xFFCA, struct.pack(">BHHB", 8, height, width, 1) + bytes([1, 0x11, 0])) +
            _marker(0xFFDA, bytes([1, 1, 0, 0, 0, 0])) + b"\xff\xd9")


def jpeg_comments(count):
    """A baseline gray JPEG of 8 x 8 pixels of mid-gray after count empty
    comment segments."""
    return (b"\xff\xd8" + b"\xff\xfe\x00\x02" * count + _marker(0xFFDB, bytes(1) + bytes([1]) * 64) +
            _marker(0xFFC0, struct.pack(">BHHB", 8, 8, 8, 1) + bytes([1, 0x11, 0])) +
            _marker(0xFFC4, _huffman_one(0, 0)) + _marker(0xFFC4, _huffman_one(1, 0)) +
            _marker(0xFFDA, bytes([1, 1, 0, 0, 63, 0])) + b"\x3f\xff\xd9")


def pdf_dct_stream(width, height, jpeg):
    """A PDF page whose gray image is the JPEG stream under /DCTDecode."""
    return pdf_with_image(width, height, "DeviceGray", 8, ["DCTDecode"], jpeg)


def pdf_dct(width, height, scans):
    """A PDF page whose image is jpeg_eob_scans' stream under /DCTDecode."""
    return pdf_with_image(width, height, "DeviceGray", 8, ["DCTDecode"], jpeg_eob_scans(width, height, scans))


# --- JBIG2 -----------------------------------------------------------------------


def jbig2_huge_region():
    """A 96 x 96 page whose one immediate generic region (arithmetic coded,
    template 0) claims 3866624 x 1610612736 pixels on four bytes of data."""
    region = jbig2_files.generic(3866624, 1610612736, 0, bytes([0, 0, 0xFF, 0xAC]))
    return jbig2_files.page(96, 96, [(38, region)])


def pdf_jbig2(width, height, embedded, globals_segments=None):
    """A PDF page whose image is a page's JBIG2 segments under
    /JBIG2Decode, with the global segments in a /JBIG2Globals stream when
    given."""
    if globals_segments is None:
        return pdf_with_image(width, height, "DeviceGray", 1, ["JBIG2Decode"], embedded)
    return pdf_with_image(width, height, "DeviceGray", 1, ["JBIG2Decode"], embedded,
                          b"/DecodeParms << /JBIG2Globals 6 0 R >>", [pdf_stream(globals_segments)])


# --- JBIG ------------------------------------------------------------------------


def jbig_one_stripe(side, options):
    """A JBIG image of side x side pixels in one stripe (options: 0, or 8
    for typical prediction) whose stripe holds four bytes of data: the
    encoder drops the zero bytes that end a stripe's data, and JBIG-KIT
    decodes the rest of its rows from them (jbgtopbm reads it)."""
    header = bytes([0, 0, 1, 0]) + struct.pack(">III", side, side, side) + bytes([0, 0, 0, options])
    return header + b"\x12\x34\x56\x78\xff\x02"


# --- camera raw ------------------------------------------------------------------


def lossless_jpeg(width, height, samples):
    """A lossless JPEG (SOF3, predictor 1) of one 16-bit component."""
    bits = [0, 2, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0]
    code, length = {}, {}
    nxt, symbol = 0, 0
    for n in range(1, 17):
        for _ in range(bits[n - 1]):
            code[symbol], length[symbol] = nxt, n
            nxt += 1
            symbol += 1
        nxt <<= 1
    out, acc, held = bytearray(), 0, 0

    def put(value, count):
        nonlocal acc, held
        acc = (acc << count) | (value & ((1 << count) - 1))
        held += count
        while held >= 8:
            byte = (acc >> (held - 8)) & 0xFF
            out.append(byte)
            if byte == 0xFF:
                out.append(0)
            held -= 8
        acc &= (1 << held) - 1

    for y in range(height):
        for x in range(width):
            at = y * width + x
            predicted = samples[at - 1] if x else samples[at - width] if y else 32768
            diff = ((samples[at] - predicted + 32768) & 0xFFFF) - 32768
            category = abs(diff).bit_length()
            put(code[category], length[category])
            if 0 < category < 16:
                put(diff if diff > 0 else diff + (1 << category) - 1, category)
    if held:
        put(0xFF, 8 - held)
    head = bytes([0xFF, 0xD8, 0xFF, 0xC3, 0, 11, 16]) + struct.pack(">HH", height, width)
    head += bytes([1, 1, 0x11, 0, 0xFF, 0xC4, 0, 2 + 1 + 16 + 17, 0]) + bytes(bits) + bytes(range(17))
    head += bytes([0xFF, 0xDA, 0, 8, 1, 1, 0, 1, 0, 0])
    return head + bytes(out) + bytes([0xFF, 0xD9])


def dng_shared_tiles(side, tile=256):
    """A DNG of side x side 16-bit CFA samples in lossless-JPEG tiles that
    all point at the data of one flat tile, with the DNG tags LibRaw needs."""
    block = lossless_jpeg(tile, tile, [2000] * (tile * tile))
    count = ((side + tile - 1) // tile) ** 2
    model = b"QIL Test Camera\0"
    matrix = b"".join(struct.pack("<ii", 10000 if i % 4 == 0 else 0, 10000) for i in range(9))
    entries = [
        (254, 4, 1, struct.pack("<I", 0)), (256, 4, 1, struct.pack("<I", side)),
        (257, 4, 1, struct.pack("<I", side)), (258, 3, 1, struct.pack("<HH", 16, 0)),
        (259, 3, 1, struct.pack("<HH", 7, 0)), (262, 3, 1, struct.pack("<HH", 32803, 0)),
        (277, 3, 1, struct.pack("<HH", 1, 0)), (284, 3, 1, struct.pack("<HH", 1, 0)),
        (322, 4, 1, struct.pack("<I", tile)), (323, 4, 1, struct.pack("<I", tile)),
        (324, 4, count, None), (325, 4, count, struct.pack("<I", len(block)) * count),
        (33421, 3, 2, struct.pack("<HH", 2, 2)), (33422, 1, 4, bytes([0, 1, 1, 2])),
        (50706, 1, 4, bytes([1, 4, 0, 0])), (50708, 2, len(model), model),
        (50717, 3, 1, struct.pack("<HH", 8000, 0)), (50721, 10, 9, matrix),
        (50728, 5, 3, struct.pack("<IIIIII", 1, 1, 1, 1, 1, 1)),
    ]
    after = 8 + 2 + 12 * len(entries) + 4
    values, offsets_at, packed = bytearray(), None, []
    for tag, kind, n, value in entries:
        if value is None:
            offsets_at, value = len(values), bytes(4 * count)
        if len(value) > 4:
            packed.append((tag, kind, n, struct.pack("<I", after + len(values))))
            values += value
        else:
            packed.append((tag, kind, n, value))
    values[offsets_at:offsets_at + 4 * count] = struct.pack("<I", after + len(values)) * count
    dng = bytearray(b"II*\0" + struct.pack("<IH", 8, len(packed)))
    for tag, kind, n, value in packed:
        dng += struct.pack("<HHI", tag, kind, n) + value
    return bytes(dng + struct.pack("<I", 0) + values + block)


# --- JPEG XR ---------------------------------------------------------------------


def jxr_black(width, height):
    """A JPEG XR file that JxrEncApp (package libjxr-tools) writes from a
    black RGB image at its highest quality; None without JxrEncApp."""
    encoder = shutil.which("JxrEncApp")
    if encoder is None:
        return None
    with tempfile.TemporaryDirectory() as work:
        source, target = os.path.join(work, "black.ppm"), os.path.join(work, "black.jxr")
        with open(source, "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (width, height))
            row = bytes(width * 3)
            for _ in range(height):
                f.write(row)
        subprocess.run([encoder, "-i", source, "-o", target, "-q", "255"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(target, "rb") as f:
            return f.read()


# --- the kinds of crafted file ----------------------------------------------------

# name -> maker of the file's bytes. The hostile-file test, the benchmark and
# the fuzzing seeds take their files from here.
HOSTILE = {
    "j2k-60000-rgb-empty.j2k": lambda: j2k_empty(60000, 60000, 3),
    "j2k-30000-gray-empty.j2k": lambda: j2k_empty(30000, 30000, 1),
    "jpx-30000-gray-empty.pdf": lambda: pdf_jpx(30000, 30000, 1),
    "jpx-7000-gray-49mb.pdf": lambda: pdf_jpx(7000, 7000, 1),
    "pdf-12000-gray-a85-flate.pdf": lambda: pdf_with_image(
        12000, 12000, "DeviceGray", 8, ["ASCII85Decode", "FlateDecode"],
        ascii85(tiff_fixtures.deflated_zeros(12000 * 12000))),
    "pdf-7800-gray-lzw.pdf": lambda: pdf_with_image(7800, 7800, "DeviceGray", 8, ["LZWDecode"],
                                                    lzw_zeros(7800 * 7800)),
    "png-36000-rgb-interlaced-1k.png": lambda: png_zeros(36000, 36000, 3, 1, 1024),
    "png-6000-rgb-interlaced.png": lambda: png_zeros(6000, 6000, 3, 1),
    "png-4000-rgb-interlaced.png": lambda: png_zeros(4000, 4000, 3, 1),
    "png-8000-rgb.png": lambda: png_zeros(8000, 8000, 3, 0),
    "tiff-16384-rgb-tile-64b.tif": lambda: tiff_tile_rgb(16384, zlib.compress(bytes(64))),
    "tiff-16384-rgb-tile-zeros.tif": lambda: tiff_tile_rgb(16384, tiff_fixtures.deflated_zeros(16384 * 16384 * 3)),
    "tiff-18000-planar-strips.tif": tiff_fixtures.huge_planar_strips,
    "jpeg-1024-gray-6000-scans.jpg": lambda: jpeg_eob_scans(1024, 1024, 6000),
    "dct-1024-gray-6000-scans.pdf": lambda: pdf_dct(1024, 1024, 6000),
    "jbig2-huge-region.pdf": lambda: pdf_jbig2(96, 96, jbig2_huge_region()),
    "dng-20000-shared-tiles.dng": lambda: dng_shared_tiles(20000),
    "jxr-5000-rgb-black.jxr": lambda: jxr_black(5000, 5000),
    "pdf-contents-900mb-zeros.pdf": lambda: pdf_long_contents(900 << 20),
    "pdf-icc-400mb-4-images.pdf": lambda: pdf_icc_profile_zeros(4, 400 << 20),
    "pdf-predictor-columns-2g.pdf": lambda: pdf_with_image(
        8, 8, "DeviceGray", 8, ["FlateDecode"], zlib.compress(bytes(72)),
        b"/DecodeParms << /Predictor 12 /Columns 2147483647 >>"),
    "pdf-fax-20000-one-row.pdf": lambda: pdf_fax_one_row(20000),
    "j2k-255x257-gray-1x1-tiles.j2k": lambda: j2k_empty(255, 257, 1, levels=0, tile=1),
    "j2k-4000-gray-2x2-precincts.j2k": lambda: j2k_empty(4000, 4000, 1, precinct=1, block=2, packet_bytes=64),
    "png-8-gray-100-ztxt.png": lambda: png_texts(8, 8, 100, 8000000),
    "png-2000000000x1-gray-10b.png": lambda: _png(2000000000, 1, 0, 0, _deflated_zeros([(2000000001, 1)], 10)),
    "jpeg-22000-arith-empty-dc.jpg": lambda: jpeg_arithmetic_dc(22000, 22000),
    "dct-22000-arith-empty-dc.pdf": lambda: pdf_dct_stream(22000, 22000, jpeg_arithmetic_dc(22000, 22000)),
    "jpeg-5600-arith-empty-dc.jpg": lambda: jpeg_arithmetic_dc(5600, 5600),
    "dct-4000-arith-empty-dc.pdf": lambda: pdf_dct_stream(4000, 4000, jpeg_arithmetic_dc(4000, 4000)),
    "jpeg-8-gray-250000-comments.jpg": lambda: jpeg_comments(250000),
    # Read through libryxcore only (the converter reads no JBIG).
    "jbig-48000-one-stripe-26b.jbg": lambda: jbig_one_stripe(48000, 0),
    "jbig-48000-one-stripe-tpbon-26b.jbg": lambda: jbig_one_stripe(48000, 8),
}

# The conversions of the crafted files under --memory-limit 64 that the
# hostile-file test asserts and the benchmark measures: (name in HOSTILE,
# output extension, what the test expects; see its REASONS).
ROWS = [
    ("j2k-60000-rgb-empty.j2k", "png", "refused"),
    ("j2k-30000-gray-empty.j2k", "png", "refused"),
    ("jpx-30000-gray-empty.pdf", "png", "refused"),
    ("jpx-7000-gray-49mb.pdf", "png", "refused"),
    ("pdf-12000-gray-a85-flate.pdf", "png", "written"),
    ("pdf-7800-gray-lzw.pdf", "png", "written"),
    ("png-36000-rgb-interlaced-1k.png", "png", "refused"),
    ("png-6000-rgb-interlaced.png", "png", "refused"),
    ("png-4000-rgb-interlaced.png", "png", "written"),
    ("png-4000-rgb-interlaced.png", "tif", "written"),
    ("png-8000-rgb.png", "pdf", "written"),
    ("png-8000-rgb.png", "ps", "written"),
    ("tiff-16384-rgb-tile-64b.tif", "png", "refused"),
    ("tiff-16384-rgb-tile-zeros.tif", "png", "refused"),
    ("tiff-18000-planar-strips.tif", "png", "cut"),
    ("jpeg-1024-gray-6000-scans.jpg", "png", "scans"),
    ("dct-1024-gray-6000-scans.pdf", "png", "scans"),
    ("jbig2-huge-region.pdf", "png", "decoder"),
    ("dng-20000-shared-tiles.dng", "png", "shared"),
    ("jxr-5000-rgb-black.jxr", "png", "refused"),
    ("pdf-contents-900mb-zeros.pdf", "png", "written"),
    ("pdf-contents-900mb-zeros.pdf", "ps", "written"),
    ("pdf-icc-400mb-4-images.pdf", "png", "written"),
    ("pdf-predictor-columns-2g.pdf", "png", "refused"),
    ("pdf-fax-20000-one-row.pdf", "png", "fax"),
    ("j2k-255x257-gray-1x1-tiles.j2k", "png", "refused"),
    ("j2k-255x257-gray-1x1-tiles.j2k", "pdf", "refused"),
    ("j2k-4000-gray-2x2-precincts.j2k", "png", "short"),
    ("png-8-gray-100-ztxt.png", "png", "written"),
    ("png-8-gray-100-ztxt.png", "pdf", "written"),
    ("png-2000000000x1-gray-10b.png", "png", "short"),
    ("jpeg-22000-arith-empty-dc.jpg", "png", "refused"),
    ("dct-22000-arith-empty-dc.pdf", "png", "refused"),
    ("jpeg-5600-arith-empty-dc.jpg", "png", "written"),
    ("dct-4000-arith-empty-dc.pdf", "png", "written"),
    ("jpeg-8-gray-250000-comments.jpg", "png", "written"),
]



def jbig2_bitmaps(form, coding):
    """Makers of each bitmap of jbig2_files.BITMAPS in one generic region
    coded as jbig2_files.CODINGS names, in the form asked for: "file",
    "page" (a PDF stream's segments), "page+globals" (the global segments in
    front, as one stream), "pdf" and "pdf+globals" (a /JBIG2Decode image,
    the global segments in a /JBIG2Globals stream)."""
    def maker(w, h, bits):
        def make():
            page = jbig2_files.coded_page(w, h, bits, coding)
            globals_segments = jbig2_files.comment_globals(b"QIL")
            return {"file": lambda: jbig2_files.file_of(page), "page": lambda: page,
                    "page+globals": lambda: globals_segments + page,
                    "pdf": lambda: pdf_jbig2(w, h, page),
                    "pdf+globals": lambda: pdf_jbig2(w, h, page, globals_segments)}[form]()
        return make
    return [maker(*bitmap) for bitmap in jbig2_files.BITMAPS.values()]


# Fuzz target -> makers of seeds of each kind, at sizes a fuzzer replays in
# well under a second once they are refused or decoded (the harness skips
# decoding images of more than 2^20 pixels). The JBIG2 targets get valid
# streams too: no Debian package writes JBIG2 for the corpus.
SEEDS = {
    "j2k": [HOSTILE["j2k-60000-rgb-empty.j2k"], HOSTILE["j2k-30000-gray-empty.j2k"],
            lambda: j2k_empty(1500, 1000, 3), lambda: j2k_empty(64, 64, 1, levels=0, tile=1),
            HOSTILE["j2k-4000-gray-2x2-precincts.j2k"]],
    "pdf": [HOSTILE["jpx-30000-gray-empty.pdf"], lambda: pdf_jpx(1500, 1000, 1), lambda: pdf_dct(1024, 1024, 1200),
            HOSTILE["jbig2-huge-region.pdf"], HOSTILE["pdf-predictor-columns-2g.pdf"],
            HOSTILE["dct-22000-arith-empty-dc.pdf"], lambda: pdf_fax_one_row(1000), lambda: pdf_long_contents(4 << 20),
            lambda: pdf_icc_profile_zeros(4, 20 << 20)] + jbig2_bitmaps("pdf", "mmr") + jbig2_bitmaps("pdf", "typical") +
           jbig2_bitmaps("pdf+globals", "arithmetic"),
    "png": [HOSTILE["png-36000-rgb-interlaced-1k.png"], lambda: png_zeros(1500, 1500, 3, 1),
            lambda: png_zeros(1500, 1500, 1, 1, 700), lambda: png_texts(8, 8, 10, 1 << 20),
            HOSTILE["png-2000000000x1-gray-10b.png"]],
    "tiff": [HOSTILE["tiff-16384-rgb-tile-64b.tif"], HOSTILE["tiff-18000-planar-strips.tif"],
             lambda: tiff_tile_rgb(1024, tiff_fixtures.deflated_zeros(1024 * 1024 * 3))],
    "jpeg": [lambda: jpeg_eob_scans(1024, 1024, 1200), lambda: jpeg_eob_scans(1024, 1024, 3),
             HOSTILE["jpeg-22000-arith-empty-dc.jpg"], lambda: jpeg_comments(2500)],
    "jbig2": [lambda: jbig2_files.file_of(jbig2_huge_region())] + [
        make for coding in jbig2_files.CODINGS for make in jbig2_bitmaps("file", coding)],
    "jbig2page": [jbig2_huge_region, lambda: jbig2_files.file_of(jbig2_huge_region())] + [
        make for coding in jbig2_files.CODINGS for form in ("page", "page+globals", "file")
        for make in jbig2_bitmaps(form, coding)],
    "dcraw": [HOSTILE["dng-20000-shared-tiles.dng"], lambda: dng_shared_tiles(1024)],
    "jbig": [lambda: jbig_one_stripe(3000, 0), lambda: jbig_one_stripe(3000, 8)],
    "jpegxr": [HOSTILE["jxr-5000-rgb-black.jxr"], lambda: jxr_black(1000, 1000)],
    "wmpdecode": [HOSTILE["jxr-5000-rgb-black.jxr"], lambda: jxr_black(1000, 1000)],
}


def write_seeds(directory, targets):
    """Writes the seeds of the targets asked for (all when none) into
    directory/<target>/hostile-<n>; a seed no tool here can write is left
    out."""
    for target, makers in SEEDS.items():
        if targets and target not in targets:
            continue
        os.makedirs(os.path.join(directory, target), exist_ok=True)
        for n, make in enumerate(makers):
            data = make()
            if data is not None:
                with open(os.path.join(directory, target, "hostile-%d" % n), "wb") as f:
                    f.write(data)


def write_files(directory, names):
    """Writes the files of HOSTILE named (all when none) into directory
    under their names; a file no tool here can write is left out."""
    for name in names or HOSTILE:
        data = HOSTILE[name]()
        if data is not None:
            with open(os.path.join(directory, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "--files":
        write_files(sys.argv[2], sys.argv[3:])
    elif len(sys.argv) >= 2 and not sys.argv[1].startswith("-"):
        write_seeds(sys.argv[1], set(sys.argv[2:]))
    else:
        sys.exit("usage: hostile_files.py SEED_DIR [target...] | hostile_files.py --files DIR [name...]")
