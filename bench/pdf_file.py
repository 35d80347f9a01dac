"""The bytes of a PDF file whose objects are given in order, numbered from
1; the first is the catalogue. Imported by the benchmark scripts that write
their PDF inputs with Python, and by the tests of many-page documents."""
import zlib


def pdf_bytes(objects):
    pdf = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(pdf))
        pdf += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(pdf)
    pdf += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        pdf += b"%010d 00000 n \n" % offset
    pdf += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(pdf)


def _one_pixel_pages(kids):
    """A document whose pages each draw one 1 x 1 gray image shared by
    all of them; kids(page) gives the /Kids entries of the page tree for
    the page object numbered page."""
    image = zlib.compress(b"\x80")
    content = b"q 72 0 0 72 0 0 cm /Im0 Do Q"
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", None,
               b"<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray"
               b" /BitsPerComponent 8 /Filter /FlateDecode /Length %d >>\nstream\n" % len(image)
               + image + b"\nendstream",
               b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream"]
    page = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] /Contents 4 0 R" \
           b" /Resources << /XObject << /Im0 3 0 R >> >> >>"
    entries = kids(lambda: objects.append(page) or len(objects))
    objects[1] = b"<< /Type /Pages /Kids [" + b" ".join(b"%d 0 R" % k for k in entries) + \
        b"] /Count %d >>" % len(entries)
    return pdf_bytes(objects)


def many_pages_pdf(count):
    """count pages, each an object of its own, all drawing one 1 x 1 image."""
    return _one_pixel_pages(lambda add_page: [add_page() for _ in range(count)])


def repeated_kids_pdf(count):
    """One page listed count times in the page tree's /Kids: a reader warns
    of every repetition but the first and makes each a page of its own."""
    return _one_pixel_pages(lambda add_page: [add_page()] * count)
