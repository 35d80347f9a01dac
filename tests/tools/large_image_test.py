#!/usr/bin/python3
"""An image held whole above 2 GiB, converted under a raised bound.

    large_image_test.py QILCONVERT

An interlaced PNG is decoded whole before its first row is handed on; one
of 40000 x 17900 RGB pixels holds 2,148,000,000 bytes, past 2 GiB. Under
the default bound, and under --memory-limit 2048, it is refused by the
bound's message; under --memory-limit 3072 it converts, and a crop of its last rows, which every pass of the
interlacing fills, holds the pixels the file was made of (read back with
ImageMagick). The file is written here: each pass's rows after its first
differ from the row above by the same amounts, so that they are one row
filtered with PNG's Up filter, compressed once and repeated, and the file
is some 3 MB.
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

WIDTH, HEIGHT = 40000, 17900
# Sample c of pixel (x, y) is (x * SLOPE_X[c] + y * SLOPE_Y[c]) mod 256.
SLOPE_X, SLOPE_Y = (1, 3, 7), (5, 11, 2)
# Adam7: first column, first row, column step, row step of each pass.
PASSES = ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2))
ADLER_BASE = 65521


def sample(x, y, c):
    return (x * SLOPE_X[c] + y * SLOPE_Y[c]) & 255


def adler_combine(first, second, second_length):
    """The Adler-32 of two pieces from the checksums of each (zlib's
    adler32_combine)."""
    rem = second_length % ADLER_BASE
    low = first & 0xFFFF
    high = (rem * low) % ADLER_BASE
    low += (second & 0xFFFF) + ADLER_BASE - 1
    high += ((first >> 16) & 0xFFFF) + ((second >> 16) & 0xFFFF) + ADLER_BASE - rem
    low %= ADLER_BASE
    high %= ADLER_BASE
    return low | (high << 16)


def adler_repeated(adler, length, times):
    """The Adler-32 of a piece repeated times times."""
    result = 1
    while times:
        if times & 1:
            result = adler_combine(result, adler, length)
        adler = adler_combine(adler, adler, length)
        length *= 2
        times >>= 1
    return result


def deflate_block(data):
    """Raw deflate blocks of data that refer to nothing before them, ended
    on a byte boundary, so that copies of them may follow one another."""
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush(zlib.Z_SYNC_FLUSH)


def interlaced_png():
    pieces, adler = [], 1
    for x0, y0, dx, dy in PASSES:
        xs, ys = range(x0, WIDTH, dx), range(y0, HEIGHT, dy)
        if not xs or not ys:
            continue
        first = b"\0" + bytes(sample(x, y0, c) for x in xs for c in range(3))
        up = b"\2" + bytes((dy * SLOPE_Y[c]) & 255 for c in range(3)) * len(xs)
        pieces.append(deflate_block(first))
        adler = adler_combine(adler, zlib.adler32(first), len(first))
        rest = len(ys) - 1
        if rest:
            pieces.append(deflate_block(up) * rest)
            adler = adler_combine(adler, adler_repeated(zlib.adler32(up), len(up), rest), len(up) * rest)
    # zlib header, the blocks, an empty last block, the checksum.
    idat = b"\x78\x01" + b"".join(pieces) + b"\x03\x00" + struct.pack(">I", adler)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2, 0, 0, 1)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", idat) + chunk(b"IEND", b"")


def run(command):
    return subprocess.run(command, capture_output=True, text=True)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    qilconvert = sys.argv[1]
    faults = []
    with tempfile.TemporaryDirectory() as scratch:
        source = os.path.join(scratch, "large.png")
        with open(source, "wb") as f:
            f.write(interlaced_png())
        frame = WIDTH * HEIGHT * 3
        refusal = f"The PNG image's whole frame needs {frame} bytes"
        for bound in ([], ["--memory-limit", "2048"]):
            r = run([qilconvert] + bound + [source, os.path.join(scratch, "refused.png")])
            if r.returncode != 1 or refusal not in r.stdout + r.stderr:
                faults.append(f"{bound or 'the default bound'}: exit {r.returncode}, not refused by the bound:\n"
                              f"{r.stdout}{r.stderr}")
        # The last 10 rows and 16 columns: whole 8 x 8 blocks of every pass.
        left, top, cols, rows = WIDTH - 16, HEIGHT - 10, 16, 10
        crop = os.path.join(scratch, "crop.png")
        r = run([qilconvert, "--memory-limit", "3072", "--crop", f"{left},{top},{cols},{rows}", source, crop])
        if r.returncode != 0:
            faults.append(f"--memory-limit 3072: exit {r.returncode}:\n{r.stdout}{r.stderr}")
        else:
            pixels = subprocess.run(["/usr/bin/convert", crop, "-depth", "8", "rgb:-"], capture_output=True,
                                    check=True).stdout
            want = bytes(sample(x, y, c) for y in range(top, top + rows) for x in range(left, left + cols)
                         for c in range(3))
            if pixels != want:
                faults.append("the crop's pixels are not the image's")
    for fault in faults:
        print(fault)
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
