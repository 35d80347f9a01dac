// TIFF module: what a JPEG stream says about itself, read from its markers
// without decoding it, to decide whether it can stand as the one strip of a
// JPEG-compressed TIFF page as it is.
#include <string.h>

#include "ryxtiff_internal.h"

namespace {

uint32_t be16(const uint8_t *p) { return uint32_t(p[0]) << 8 | p[1]; }

// Frame markers a TIFF strip can hold: baseline and extended sequential
// Huffman coding. Progressive, lossless and arithmetic coding cannot.
bool sequentialHuffman(uint8_t marker) { return marker == 0xC0 || marker == 0xC1; }
bool isFrame(uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

}  // namespace

int jpegStreamLayout(const uint8_t *bytes, size_t size, JpegStreamLayout &layout) {
  layout = JpegStreamLayout();
  if (size < 4) return -1;
  if (bytes[0] != 0xFF || bytes[1] != 0xD8) return 0;
  bool frame = false, jfif = false, adobe = false;
  uint8_t adobeTransform = 0;
  uint8_t ids[4] = {0, 0, 0, 0};
  size_t at = 2;
  bool scan = false;
  while (at + 4 <= size) {
    if (bytes[at] != 0xFF) return 0;
    const uint8_t marker = bytes[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    const uint32_t length = be16(bytes + at + 2);
    if (length < 2) return 0;
    if (at + 2 + length > size) return -1;
    const uint8_t *body = bytes + at + 4;
    if (marker == 0xE0 && length >= 7 && memcmp(body, "JFIF\0", 5) == 0) jfif = true;
    static const char kXmp[] = "http://ns.adobe.com/xap/1.0/";  // and its zero
    if (marker == 0xE1 && length >= 2 + 6 + 8 && memcmp(body, "Exif\0\0", 6) == 0 && layout.exifLength == 0) {
      layout.exifAt = at + 4 + 6;
      layout.exifLength = length - 2 - 6;
    }
    if (marker == 0xE1 && length > 2 + sizeof kXmp && memcmp(body, kXmp, sizeof kXmp) == 0 &&
        layout.xmpLength == 0) {
      layout.xmpAt = at + 4 + sizeof kXmp;
      layout.xmpLength = length - 2 - sizeof kXmp;
    }
    if (marker == 0xFE && length > 2 && layout.commentLength == 0) {
      layout.commentAt = at + 4;
      layout.commentLength = length - 2;
    }
    if (marker == 0xEE && length >= 14 && memcmp(body, "Adobe", 5) == 0) {
      adobe = true;
      adobeTransform = body[11];
    }
    if (isFrame(marker)) {
      if (frame || !sequentialHuffman(marker) || length < 8) return 0;
      frame = true;
      layout.precision = body[0];
      layout.height = be16(body + 1);
      layout.width = be16(body + 3);
      layout.components = body[5];
      if (layout.components < 1 || layout.components > 4 || length < 8 + 3u * layout.components) return 0;
      for (uint32_t c = 0; c < layout.components; ++c) {
        ids[c] = body[6 + 3 * c];
        layout.h[c] = body[7 + 3 * c] >> 4;
        layout.v[c] = body[7 + 3 * c] & 15;
      }
    }
    if (marker == 0xDA) {
      // The entropy-coded data runs to the end of the image.
      if (!frame) return 0;
      scan = true;
      break;
    }
    at += 2 + length;
  }
  if (!scan) return -1;
  if (layout.precision != 8 || layout.width == 0 || layout.height == 0) return 0;
  // What the three components mean, as libjpeg decides it: an Adobe marker
  // says it outright; else a JFIF marker means YCbCr, and components named
  // R, G and B mean RGB.
  if (layout.components == 3) {
    if (adobe)
      layout.ycbcr = adobeTransform == 1;
    else
      layout.ycbcr = jfif || !(ids[0] == 'R' && ids[1] == 'G' && ids[2] == 'B');
  }
  // Four components (CMYK or YCCK, often stored inverted) are decoded.
  return layout.components == 1 || layout.components == 3 ? 1 : 0;
}
