/* Whole-pixel mirror and column gather, with fixed-size copies for the
 * usual pixel sizes (8-bit gray, RGB, RGBA; 16-bit gray, RGB, RGBA) and a
 * sample-by-sample copy for the others; both give the same result. */
#include "core/pixel_ops.h"

#include <string.h>

#include <algorithm>
#include <type_traits>

namespace {

/* Buffer rows a gather tile covers. */
constexpr size_t kGatherTileRows = 64;

/* Calls fn with the pixel size as a compile-time constant where there is a
 * loop of its own for it, else as a plain number. */
template <typename Fn>
void withPixelSize(uint32_t pixelBytes, Fn &&fn) {
  switch (pixelBytes) {
    case 1:
      fn(std::integral_constant<size_t, 1>{});
      break;
    case 2:
      fn(std::integral_constant<size_t, 2>{});
      break;
    case 3:
      fn(std::integral_constant<size_t, 3>{});
      break;
    case 4:
      fn(std::integral_constant<size_t, 4>{});
      break;
    case 6:
      fn(std::integral_constant<size_t, 6>{});
      break;
    case 8:
      fn(std::integral_constant<size_t, 8>{});
      break;
    default:
      fn(static_cast<size_t>(pixelBytes));
      break;
  }
}

}  // namespace

void reversePixels(uint8_t *row, uint32_t cols, uint32_t pixelBytes) {
  if (cols < 2) return;
  withPixelSize(pixelBytes, [&](auto size) {
    const size_t P = size;
    for (size_t l = 0, r = static_cast<size_t>(cols - 1) * P; l < r; l += P, r -= P) {
      uint8_t *a = row + l, *b = row + r;
      for (size_t k = 0; k < P; ++k) std::swap(a[k], b[k]);
    }
  });
}

void gatherColumns(const uint8_t *buf, size_t slotBytes, uint32_t slots, uint32_t firstCol, bool rightToLeft,
                   uint32_t count, uint8_t *out, size_t outStride, uint32_t pixelBytes) {
  withPixelSize(pixelBytes, [&](auto size) {
    const size_t P = size;
    for (size_t j0 = 0; j0 < slots; j0 += kGatherTileRows) {
      const size_t j1 = std::min(j0 + kGatherTileRows, static_cast<size_t>(slots));
      for (size_t k = 0; k < count; ++k) {
        const size_t col = rightToLeft ? firstCol - k : firstCol + k;
        const uint8_t *src = buf + col * P;
        uint8_t *dst = out + k * outStride;
        for (size_t j = j0; j < j1; ++j) memcpy(dst + j * P, src + j * slotBytes, P);
      }
    }
  });
}

bool qil_rowsHoldWholePixels(const ImageAttributes &a) {
  const bool bitmap = a.bitsPerSample == 1 && a.channels == 1;
  const bool contone = (a.bitsPerSample == 8 || a.bitsPerSample == 16) && a.channels >= 1 && a.channels <= 6;
  return (bitmap || contone) && a.bytesPerRow >= qil_bytesPerRow(a.cols, a.channels, a.bitsPerSample);
}
