/* Progressive JPEG streams with more scans than any image needs, made from
 * a valid one: its last first pass over AC coefficients (the scan with the
 * Huffman tables defined right before it) is repeated before the
 * end-of-image marker. libjpeg reads each repetition as a further pass over
 * every block of the image, warning that the progression is inconsistent. */
#ifndef UVO_TEST_JPEG_SCAN_FIXTURE_H
#define UVO_TEST_JPEG_SCAN_FIXTURE_H

#include <stddef.h>
#include <stdint.h>

#include <stdexcept>
#include <string>

namespace uvo_test {

/* jpeg holds the stream's bytes (any container of bytes with data(),
 * size() and a range constructor); copies more of the scan follow it. */
template <typename Bytes>
Bytes withRepeatedScan(const Bytes &jpeg, int copies) {
  const auto *b = reinterpret_cast<const uint8_t *>(jpeg.data());
  const size_t size = jpeg.size();
  size_t at = 2, tables = 0, from = 0, to = 0, end = 0;
  while (at + 2 <= size) {
    if (b[at] != 0xFF) throw std::runtime_error("no marker where one belongs");
    const uint8_t marker = b[at + 1];
    if (marker == 0xD9) {
      end = at;
      break;
    }
    if (at + 4 > size) break;
    size_t next = at + 2 + (size_t(b[at + 2]) << 8 | b[at + 3]);
    if (marker == 0xC4 && tables == 0) tables = at;
    if (marker == 0xDA) {
      const size_t spectrum = at + 5 + 2 * size_t(b[at + 4]);
      /* Entropy-coded data runs to the next marker that is neither a
       * stuffed zero nor a restart marker. */
      while (next + 1 < size &&
             !(b[next] == 0xFF && b[next + 1] != 0 && (b[next + 1] < 0xD0 || b[next + 1] > 0xD7)))
        ++next;
      if (spectrum + 2 < size && b[spectrum] > 0 && (b[spectrum + 2] >> 4) == 0) {
        from = tables != 0 ? tables : at;
        to = next;
      }
    }
    if (marker != 0xC4) tables = 0;
    at = next;
  }
  if (to == 0 || end == 0) throw std::runtime_error("not a whole progressive JPEG stream");
  Bytes out(jpeg.begin(), jpeg.begin() + long(end));
  for (int i = 0; i < copies; ++i) out.insert(out.end(), jpeg.begin() + long(from), jpeg.begin() + long(to));
  out.insert(out.end(), jpeg.begin() + long(end), jpeg.end());
  return out;
}

}  // namespace uvo_test

#endif
