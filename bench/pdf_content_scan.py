#!/usr/bin/env python3
"""Times qilconvert reading a PDF page of long content, so that the cost of
finding the images a page draws shows per MiB of its content:

- text: a page whose Flate content holds that many MiB of text and
  marked-content operators (literal strings with escapes, hex strings,
  arrays, dictionaries, names with '#' escapes), then draws one 8 x 8 image;
- white: the same page whose content is white space (NUL bytes) before it
  draws the image, as the hostile-file table has it at 900 MB.

Each goes to TIFF; a cell holds the CPU time (user and system), the peak
resident set and the CPU milliseconds per MiB of content. The scan holds a
piece of the content at a time, so the peak stays flat from the smaller
document to the larger, and the time per MiB too. Runs are made and
measured as bench/pdf_many_pages.py makes and measures them (BENCH_LIMIT
seconds at most, an address space of 6 GiB). Not run by CI.

    bench/pdf_content_scan.py [BUILD_DIR [OTHER_BUILD_DIR]]
      (default: build/; OTHER_BUILD_DIR adds the cells of another build's
       qilconvert, a baseline say)
"""
import zlib

import pdf_file
from pdf_many_pages import run

TEXT = (b"BT /F1 12 Tf 72 712 Td (Text with \\(escapes\\), a \\\\ and a \\) paren) Tj "
        b"[(Kerned) -120 (text)] TJ <48656C6C6F20776F726C64> Tj ET\n"
        b"/Span <</ActualText (x)>> BDC /P#20x <</MCID 3 /K [1 2]>> BDC EMC EMC "
        b"% a comment /Im0 Do\n0 0 m 100 100 l S 1 0 0 RG\n")
DOCUMENTS = [("text", 10, TEXT), ("text", 100, TEXT), ("white", 90, b"\0"), ("white", 900, b"\0")]


def page_pdf(mib, unit):
    """One page whose Flate content holds mib MiB of whole units, then
    draws an 8 x 8 gray image."""
    per_block = (4 << 20) // len(unit)
    units = (mib << 20) // len(unit)
    coder = zlib.compressobj(6)
    data = [coder.compress(unit * per_block) for _ in range(units // per_block)]
    data.append(coder.compress(unit * (units % per_block)))
    data.append(coder.compress(b"\nq 72 0 0 72 0 0 cm /Im0 Do Q") + coder.flush())
    data = b"".join(data)
    image = bytes(range(0, 256, 4))
    return pdf_file.pdf_bytes([
        b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] /Contents 4 0 R"
        b" /Resources << /XObject << /Im0 5 0 R >> >> >>",
        b"<< /Filter /FlateDecode /Length %d >>\nstream\n" % len(data) + data + b"\nendstream",
        b"<< /Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8"
        b" /Length %d >>\nstream\n" % len(image) + image + b"\nendstream"])


def main():
    run("pdf_content_scan.py", [(name, mib, lambda mib, unit=unit: page_pdf(mib, unit))
                                for name, mib, unit in DOCUMENTS], ("tif",), "MiB")


if __name__ == "__main__":
    main()
