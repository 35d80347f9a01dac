/* JPEG streams whose scans are changed from a valid one's: progressive
 * streams with more scans than any image needs (its last first pass over AC
 * coefficients, the scan with the Huffman tables defined right before it,
 * repeated before the end-of-image marker; libjpeg reads each repetition as
 * a further pass over every block of the image, warning that the
 * progression is inconsistent), and streams keeping the scans of one
 * component only (libjpeg reads the other components of a progressive
 * stream as zero coefficients, without a word). */
#ifndef UVO_TEST_JPEG_SCAN_FIXTURE_H
#define UVO_TEST_JPEG_SCAN_FIXTURE_H

#include <stddef.h>
#include <stdint.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace uvo_test {

/* A marker segment of a JPEG stream from its marker on: [from, to), a
 * scan's entropy-coded data included. */
struct JpegPiece {
  uint8_t marker;
  size_t from, to;
};

/* The pieces of a whole stream after its start-of-image marker, up to its
 * end-of-image marker (the last piece, two bytes long). */
inline std::vector<JpegPiece> jpegPieces(const uint8_t *b, size_t size) {
  std::vector<JpegPiece> pieces;
  size_t at = 2;
  while (at + 2 <= size) {
    if (b[at] != 0xFF) throw std::runtime_error("no marker where one belongs");
    const uint8_t marker = b[at + 1];
    if (marker == 0xD9) {
      pieces.push_back({marker, at, at + 2});
      return pieces;
    }
    if (at + 4 > size) break;
    size_t next = at + 2 + (size_t(b[at + 2]) << 8 | b[at + 3]);
    if (marker == 0xDA) {
      /* Entropy-coded data runs to the next marker that is neither a
       * stuffed zero nor a restart marker. */
      while (next + 1 < size &&
             !(b[next] == 0xFF && b[next + 1] != 0 && (b[next + 1] < 0xD0 || b[next + 1] > 0xD7)))
        ++next;
    }
    pieces.push_back({marker, at, next});
    at = next;
  }
  throw std::runtime_error("not a whole JPEG stream");
}

/* jpeg holds the stream's bytes (any container of bytes with data(),
 * size() and a range constructor); copies more of the scan follow it. */
template <typename Bytes>
Bytes withRepeatedScan(const Bytes &jpeg, int copies) {
  const auto *b = reinterpret_cast<const uint8_t *>(jpeg.data());
  size_t tables = 0, from = 0, to = 0;
  const std::vector<JpegPiece> pieces = jpegPieces(b, jpeg.size());
  for (const JpegPiece &p : pieces) {
    if (p.marker == 0xC4 && tables == 0) tables = p.from;
    if (p.marker == 0xDA) {
      const size_t spectrum = p.from + 5 + 2 * size_t(b[p.from + 4]);
      if (spectrum + 2 < p.to && b[spectrum] > 0 && (b[spectrum + 2] >> 4) == 0) {
        from = tables != 0 ? tables : p.from;
        to = p.to;
      }
    }
    if (p.marker != 0xC4) tables = 0;
  }
  if (to == 0) throw std::runtime_error("not a progressive JPEG stream");
  const size_t end = pieces.back().from;
  Bytes out(jpeg.begin(), jpeg.begin() + long(end));
  for (int i = 0; i < copies; ++i) out.insert(out.end(), jpeg.begin() + long(from), jpeg.begin() + long(to));
  out.insert(out.end(), jpeg.begin() + long(end), jpeg.end());
  return out;
}

/* The stream without the scans that code any component but the one whose
 * identifier is given. */
template <typename Bytes>
Bytes withScansOfOneComponent(const Bytes &jpeg, uint8_t component) {
  const auto *b = reinterpret_cast<const uint8_t *>(jpeg.data());
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  for (const JpegPiece &p : jpegPieces(b, jpeg.size())) {
    if (p.marker == 0xDA && !(b[p.from + 4] == 1 && b[p.from + 5] == component)) continue;
    out.insert(out.end(), jpeg.begin() + long(p.from), jpeg.begin() + long(p.to));
  }
  return out;
}

}  // namespace uvo_test

#endif
