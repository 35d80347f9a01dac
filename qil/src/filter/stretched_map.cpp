/* Bilinear stretching of a small map over the image, shared by the spatial
 * look-up table and the fast unsharp masks. */
#include "filter/stretched_map.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "core/held_image.h"
#include "core/qil_log.h"

namespace {

/* The first map pixel and the number of pixels the window [start, start +
 * span) (16.16) touches along one side of n pixels; the start and span are
 * first brought inside the map. */
void windowSide(uint64_t &start, uint64_t &span, uint32_t n, uint32_t &first, uint32_t &count) {
  const uint64_t end = static_cast<uint64_t>(n) << 16;
  // A start at or past the end moves onto the last pixel, which leaves a span of at most one pixel
  // after the cut below.
  if (start >= end) start = static_cast<uint64_t>(n - 1) << 16;
  if (start + span > end) span = end - start;
  first = static_cast<uint32_t>(start >> 16);
  const uint64_t stop = start + span;
  // Counts from the first pixel through the one that holds the stop position. For n = 10, start
  // 2.5 and span 3.0, the stop is 5.5 and pixels 2 to 5 give c = 4.
  uint64_t c = ((stop - (static_cast<uint64_t>(first) << 16)) >> 16) + 1;
  // A stop between two pixels is interpolated from both, so the right-hand one is needed too: in
  // the example 5.5 blends pixels 5 and 6, and c becomes 5.
  if ((stop & 0xFFFF) != 0 && first + c < n) ++c;
  // A window that ends exactly at the map's edge counts one pixel too many above; the minimum
  // removes it.
  count = static_cast<uint32_t>(std::min<uint64_t>(c, n - first));
}

void *tableOf(const char *who, const char *name, uint64_t entries, uint64_t entryBytes) {
  const uint64_t bytes = entries * entryBytes;
  // An empty table still asks for one byte, so that a null result means failure and nothing else.
  // The contents are not initialised.
  void *p = bytes <= SIZE_MAX ? malloc(static_cast<size_t>(bytes ? bytes : 1)) : nullptr;
  if (p == nullptr) QIL_LOG("%s: can't malloc %d bytes for%s\n", who, qil_logBytes(bytes), name);
  return p;
}

/* Map row q enlarged to the image width into dst. A column on the map's
 * last column takes that column's value. */
void enlargeRow(const QIL_stretchedMap *m, uint32_t q, uint8_t *dst) {
  const uint32_t ch = m->channels, last = m->cols - 1;
  const uint8_t *src = m->map + static_cast<size_t>(q) * m->cols * ch;
  for (uint32_t c = 0; c < m->imageCols; ++c) {
    const uint32_t i = static_cast<uint32_t>(m->colInterpIndex[c]);
    const uint8_t *p = src + static_cast<size_t>(i) * ch;
    uint8_t *d = dst + static_cast<size_t>(c) * ch;
    // The last column has no right neighbour; reading p[k + ch] there would run into the next map
    // row or past the map.
    if (i >= last) {
      for (uint32_t k = 0; k < ch; ++k) d[k] = p[k];
    } else {
      const int32_t l = m->colInterpL[c], r = m->colInterpR[c];
      // The two weights add up to 256, so the result stays within a byte. Values 100 and 200 with
      // a right weight of 64 give (100 x 192 + 200 x 64) >> 8 = 125.
      for (uint32_t k = 0; k < ch; ++k) d[k] = static_cast<uint8_t>((p[k] * l + p[k + ch] * r) >> 8);
    }
  }
}

}  // namespace

// rows and cols must be nonzero, since one is subtracted from each. The fractions are written only
// for a window, so the struct must come in zeroed.
bool qil_setStretchedMap(QIL_stretchedMap *m, const uint8_t *map, uint32_t rows, uint32_t cols,
                         uint32_t channels, uint32_t windowX, uint32_t windowY, uint32_t windowWidth,
                         uint32_t windowHeight, const char *who, const char *copyName) {
  m->map = map;
  m->rows = rows;
  m->cols = cols;
  m->channels = channels;
  if (windowWidth == 0 || windowHeight == 0) {
    // The span runs from the first map pixel to the last, one less than their number, so the last
    // image column falls on the last map column.
    m->stretchWidth = static_cast<uint64_t>(cols - 1) << 16;
    m->stretchHeight = static_cast<uint64_t>(rows - 1) << 16;
    return true;
  }
  uint64_t x = windowX, y = windowY, w = windowWidth, h = windowHeight;
  uint32_t x0, y0, nCols, nRows;
  windowSide(x, w, cols, x0, nCols);
  windowSide(y, h, rows, y0, nRows);
  const uint64_t rowBytes = static_cast<uint64_t>(nCols) * channels;
  const uint64_t bytes = rowBytes * nRows;
  m->copy = bytes <= SIZE_MAX ? static_cast<uint8_t *>(malloc(static_cast<size_t>(bytes))) : nullptr;
  if (m->copy == nullptr) {
    QIL_LOG("%s: can't malloc %d bytes for%s\n", who, qil_logBytes(bytes), copyName);
    return false;
  }
  // Source rows are cols pixels apart in the caller's map, while the copy is packed to the
  // window's nCols.
  for (uint32_t r = 0; r < nRows; ++r)
    memcpy(m->copy + r * rowBytes, map + ((static_cast<size_t>(y0) + r) * cols + x0) * channels, rowBytes);
  m->map = m->copy;
  m->rows = nRows;
  m->cols = nCols;
  m->stretchWidth = w;
  m->stretchHeight = h;
  // The copy begins at the whole pixel of the start, so only the fraction remains to be added: a
  // start of 2.5 becomes column 0 of the copy plus 0.5.
  m->xFraction = static_cast<double>(x & 0xFFFF) / 65536.0;
  m->yFraction = static_cast<double>(y & 0xFFFF) / 65536.0;
  return true;
}

// Call once per map. On failure the tables already made stay in the struct for
// qil_releaseStretchedMap to free.
bool qil_prepareStretchedMap(QIL_stretchedMap *m, uint32_t imageRows, uint32_t imageCols, const char *who,
                             const char *rowName) {
  m->imageRows = imageRows;
  m->imageCols = imageCols;
  const uint64_t rowBytes = static_cast<uint64_t>(imageCols) * m->channels;
  if (!(m->rowInterpT = static_cast<int32_t *>(tableOf(who, "rowInterpT", imageRows, 4))) ||
      !(m->rowInterpB = static_cast<int32_t *>(tableOf(who, "rowInterpB", imageRows, 4))) ||
      !(m->colInterpIndex = static_cast<int32_t *>(tableOf(who, "colInterpIndex", imageCols, 4))) ||
      !(m->colInterpL = static_cast<int32_t *>(tableOf(who, "colInterpL", imageCols, 4))) ||
      !(m->colInterpR = static_cast<int32_t *>(tableOf(who, "colInterpR", imageCols, 4))) ||
      !(m->rowBuffers[0] = static_cast<uint8_t *>(tableOf(who, rowName, rowBytes, 1))) ||
      !(m->rowBuffers[1] = static_cast<uint8_t *>(tableOf(who, rowName, rowBytes, 1))) ||
      !(m->blended = static_cast<uint8_t *>(tableOf(who, rowName, rowBytes, 1))))
    return false;
  // Dividing by one less than the row count puts the last image row at the end of the span: 3 map
  // rows over 5 image rows give steps of 0.5. A one-row image divides by 1 instead of 0.
  m->rowStep = static_cast<double>(m->stretchHeight) / 65536.0 / (imageRows > 1 ? imageRows - 1 : 1);
  m->colStep = static_cast<double>(m->stretchWidth) / 65536.0 / (imageCols > 1 ? imageCols - 1 : 1);
  for (uint32_t r = 0; r < imageRows; ++r) {
    // qil_advanceStretchedMap computes the same position to choose the map rows; the two formulas
    // must stay identical, or weights and rows no longer belong together.
    const double p = m->rowStep * r + m->yFraction;
    m->rowInterpB[r] = static_cast<int32_t>((p - trunc(p)) * 256);
    m->rowInterpT[r] = 256 - m->rowInterpB[r];
  }
  for (uint32_t c = 0; c < imageCols; ++c) {
    const double q = m->colStep * c + m->xFraction;
    // A window reaching the map's edge can put positions at or beyond the last column; the cap
    // keeps the index inside the map, and enlargeRow then ignores the weights.
    m->colInterpIndex[c] = static_cast<int32_t>(std::min<double>(trunc(q), m->cols - 1));
    m->colInterpR[c] = static_cast<int32_t>((q - trunc(q)) * 256);
    m->colInterpL[c] = 256 - m->colInterpR[c];
  }
  return true;
}

void qil_advanceStretchedMap(QIL_stretchedMap *m, uint32_t r) {
  const uint32_t lastRow = m->rows - 1;
  const double p = m->rowStep * r + m->yFraction;
  const uint32_t n = static_cast<uint32_t>(std::min<double>(trunc(p), lastRow));
  // The first call fills the buffers with map rows 0 and 1, or row 0 twice for a one-row map.
  if (!m->started) {
    m->started = 1;
    m->upper = m->rowBuffers[0];
    m->lower = m->rowBuffers[1];
    m->upperIndex = 0;
    enlargeRow(m, 0, m->upper);
    enlargeRow(m, std::min<uint32_t>(1, lastRow), m->lower);
  }
  // When the image is taller than the map, several image rows fall between the same two map rows
  // and reuse the buffers. An earlier row would also stop here, hence the need to ask in order.
  if (n <= m->upperIndex) return;
  if (n == m->upperIndex + 1) {
    // One step down, the old lower row is already the new upper one, so swapping the pointers
    // saves enlarging it again.
    std::swap(m->upper, m->lower);
  } else {
    // A map with more rows than the image can skip rows, and then neither buffer holds row n.
    enlargeRow(m, n, m->upper);
  }
  // Below the last map row that row is repeated, so the blend returns its values unchanged
  // whatever the weights.
  enlargeRow(m, std::min(n + 1, lastRow), m->lower);
  m->upperIndex = n;
}

// The result lives in the struct's blended buffer and is overwritten by the next call.
const uint8_t *qil_blendStretchedRow(QIL_stretchedMap *m, uint32_t r) {
  const size_t n = static_cast<size_t>(m->imageCols) * m->channels;
  const int32_t t = m->rowInterpT[r], b = m->rowInterpB[r];
  const uint8_t *up = m->upper, *lo = m->lower;
  uint8_t *dst = m->blended;
  for (size_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>((up[i] * t + lo[i] * b) >> 8);
  return dst;
}

// A map borrowed from the caller is not freed, and upper and lower need no free of their own as
// they point into rowBuffers. Zeroing the struct makes a second release harmless.
void qil_releaseStretchedMap(QIL_stretchedMap *m) {
  free(m->copy);
  free(m->rowInterpT);
  free(m->rowInterpB);
  free(m->colInterpIndex);
  free(m->colInterpL);
  free(m->colInterpR);
  free(m->rowBuffers[0]);
  free(m->rowBuffers[1]);
  free(m->blended);
  memset(m, 0, sizeof *m);
}
