/* Threshold and halftone screens. The stage converts in place and allocates
 * nothing per row; a screen is tiled to the image width once, at set-up, so
 * that each row compares against one contiguous row of thresholds. */
#include "colour/threshold.h"
#include "core/stage_kit.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <limits>

#include "uvoqil.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

/* Each byte value with its bit order reversed: movemask gives the first
 * pixel in the lowest bit, the packed row wants it in the highest. */
struct BitReverseTable {
  uint8_t v[256];
  constexpr BitReverseTable() : v() {
    for (int i = 0; i < 256; ++i) {
      // Bit b of the index lands on bit 7 - b, so 0x01 becomes 0x80 and 0x03 becomes 0xC0.
      int r = 0;
      for (int b = 0; b < 8; ++b) r |= ((i >> b) & 1) << (7 - b);
      v[i] = static_cast<uint8_t>(r);
    }
  }
};
constexpr BitReverseTable kReverse;

// Screen sizes are computed in 64 bits and held to this cap before malloc; the cap also lets the
// byte count in the log messages fit an int.
constexpr uint64_t kMaxScreenBytes = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());

/* Packs the bits of pixels start..n-1 (start a multiple of 8); pixels past
 * n count as above their threshold. */
template <typename T, typename ThresholdAt>
void packGreater(const T *src, uint8_t *dst, uint32_t start, uint32_t n, ThresholdAt threshold,
                 uint8_t flip) {
  // One output byte a step. With n = 10 the second byte holds pixels 8 and 9 in its top two bits
  // and six padding ones, which a flip of 0xFF turns into zeros.
  for (uint32_t x = start; x < n; x += 8) {
    uint32_t byte = 0;
    for (uint32_t k = 0; k < 8; ++k) {
      const uint32_t i = x + k;
      // The i >= n test comes first, so neither the samples nor the thresholds are read past the
      // row. Both sides are compared as int32_t, which keeps a level of -1 below every sample.
      const bool bit = i >= n || static_cast<int32_t>(src[i]) > threshold(i);
      byte = byte << 1 | (bit ? 1u : 0u);
    }
    // Stored after all eight samples of the step are read; since x / 8 is at most x, an in-place
    // call overwrites no sample still to be read.
    dst[x >> 3] = static_cast<uint8_t>(byte ^ flip);
  }
}

/* Sixteen pixels a step; returns the pixels done. thresholds NULL compares
 * with level, which must lie in 0..254. */
uint32_t packGreater8Wide(const uint8_t *src, uint8_t *dst, uint32_t n, const uint8_t *thresholds,
                          int32_t level, uint8_t flip) {
  // Stays a multiple of 16, and 0 without SSE2, so the caller can pass it to packGreater as a
  // start on a byte boundary.
  uint32_t x = 0;
#if defined(__SSE2__)
  // SSE2 compares bytes as signed values. Flipping the top bit of both sides maps 0..255 to
  // -128..127 in the same order: 200 becomes 72 and 100 becomes -28, so 200 still compares
  // greater.
  const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i fixed = _mm_set1_epi8(static_cast<char>(level ^ 0x80));
  for (; x + 16 <= n; x += 16) {
    const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src + x)), bias);
    const __m128i t =
        thresholds == nullptr
            ? fixed
            : _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(thresholds + x)), bias);
    // Bit k of the mask is pixel k of the sixteen, so the low byte holds the first eight pixels
    // and goes out first.
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(v, t)));
    dst[x >> 3] = kReverse.v[mask & 0xFF] ^ flip;
    dst[(x >> 3) + 1] = kReverse.v[mask >> 8] ^ flip;
  }
#endif
  return x;
}

template <typename T>
void thresholdRow(const T *src, uint8_t *dst, uint32_t n, const T *thresholds, int32_t level, uint8_t flip) {
  uint32_t done = 0;
  if constexpr (sizeof(T) == 1) {
    // The wide path keeps just the low byte of level: 300 would act as 44, and -1 as 255. Levels
    // outside 0..254 are therefore left to the scalar loop, which compares them in full.
    if (thresholds != nullptr || (level >= 0 && level < 255))
      done = packGreater8Wide(src, dst, n, thresholds, level, flip);
  }
  if (thresholds != nullptr)
    packGreater(
        src, dst, done, n, [thresholds](uint32_t i) { return static_cast<int32_t>(thresholds[i]); }, flip);
  else
    packGreater(
        src, dst, done, n, [level](uint32_t) { return level; }, flip);
}

/* Tag mode: bit 1 where the tag byte is at most the level; the tag plane
 * keeps its size, and the byte after the packed bytes is cleared when the
 * width is a multiple of 8. */
void thresholdTagPlane(uint8_t *tag, uint32_t cols, int32_t level) {
  // The kernel sets a bit for tag > level; the flip turns that into tag <= level, so with level
  // 100 a tag of 100 gives 1. The padding bits become 0.
  qil_thresholdRow8(tag, tag, cols, nullptr, level, 0xFF);
  // With cols = 16 the packed bits fill bytes 0 and 1 and byte 2 is cleared. The second test keeps
  // a zero-width row from being written to.
  if (cols % 8 == 0 && cols / 8 < cols) tag[cols / 8] = 0;
}

/* Replaces the copy of the caller's screen by the screen tiled to cols
 * values a row, every row starting at screen column 0. */
template <typename T>
bool tileScreen(T *&screen, uint32_t screenRows, uint32_t screenCols, uint32_t cols) {
  const uint64_t bytes = static_cast<uint64_t>(cols) * screenRows * sizeof(T);
  // At least one byte is asked for, because malloc(0) may return NULL and would be taken for a
  // failure.
  T *tiled = bytes <= kMaxScreenBytes ? static_cast<T *>(malloc(std::max<uint64_t>(bytes, 1))) : nullptr;
  if (tiled == nullptr) {
    QIL_LOG("thresholdGetAttribute: can't malloc %d bytes forscreen\n",
            static_cast<int>(std::min(bytes, kMaxScreenBytes)));
    // The caller's copy is still in place here and remains owned by the params record.
    return false;
  }
  for (uint32_t r = 0; r < screenRows; ++r) {
    const T *from = screen + static_cast<uint64_t>(r) * screenCols;
    T *to = tiled + static_cast<uint64_t>(r) * cols;
    // The last copy is cut to what is left: cols = 10 with screenCols = 4 copies 4, 4 and 2
    // values. screenCols must not be 0, or x would not advance; setHalftoneScreen refuses that.
    for (uint32_t x = 0; x < cols; x += screenCols)
      memcpy(to + x, from, std::min(screenCols, cols - x) * sizeof(T));
  }
  // screen refers to the field in the params record, so the record now owns the tiled buffer. Its
  // rows are cols values long while screenCols keeps the caller's width, so tiling the same record
  // again would read with the wrong stride.
  free(screen);
  screen = tiled;
  return true;
}

/* A screen works only on samples of its own depth; it is then tiled. */
template <typename T>
bool prepareScreen(const QIL_thresholdParams *params, T *&screen, const ImageAttributes &a) {
  const int bits = 8 * sizeof(T);
  if (a.bitsPerSample != static_cast<uint32_t>(bits)) {
    QIL_LOG(
        "QIL_thresholdGetAttribute: ERROR - thresholding with %d bit screen will only work with %d bit "
        "image.\n",
        bits, bits);
    return false;
  }
  return tileScreen(screen, params->screenRows, params->screenCols, a.cols);
}

/* A zeroed params record for the threshold job, once the streamline may
 * still grow; name is the call's short name. */
QIL_thresholdParams *newThresholdParams(ProcessADT *process, const char *name) {
  if (!qil_canAppendStage(process)) return nullptr;
  return qil_newStageParams<QIL_thresholdParams>(name);
}

/* Appends the threshold job for its filled record (released on failure). */
int appendThreshold(ProcessADT *process, QIL_thresholdParams *params, QIL_GetAttributeFn getAttribute) {
  return qil_appendStage(process, params, QIL_thresholdGetRow, getAttribute, QIL_destroyThresholdParams) ? 0
                                                                                                         : -1;
}

// Shared body of the 8-bit and 16-bit halftone calls; field selects the record member that
// receives the screen. The screen is copied, so the caller's array need not outlive the call.
template <typename T>
int setHalftoneScreen(ProcessADT *process, uint32_t screenRows, uint32_t screenCols, const T *screen,
                      uint32_t polarity, const char *name, T *QIL_thresholdParams::*field) {
  if (!QIL_CHECK(process != nullptr) || !QIL_CHECK(screenRows != 0 && screenCols != 0) ||
      !QIL_CHECK(screen != nullptr))
    return -1;
  QIL_thresholdParams *params = newThresholdParams(process, name);
  if (params == nullptr) return -1;
  const uint64_t bytes = static_cast<uint64_t>(screenRows) * screenCols * sizeof(T);
  T *copy = bytes <= kMaxScreenBytes ? static_cast<T *>(malloc(bytes)) : nullptr;
  if (copy == nullptr) {
    QIL_LOG("%s: can't malloc %d bytes forscreen\n", name,
            static_cast<int>(std::min(bytes, kMaxScreenBytes)));
    // No job owns the record yet, so it is released here; its screen pointers are still NULL from
    // the zeroing.
    QIL_destroyThresholdParams(params);
    return -1;
  }
  memcpy(copy, screen, bytes);
  params->*field = copy;
  params->screenRows = screenRows;
  params->screenCols = screenCols;
  params->level = -1;
  params->polarity = polarity;
  // The record is not released here on failure, as appendThreshold has already seen to that; a
  // second release would free it twice.
  if (appendThreshold(process, params, QIL_thresholdGetAttribute) != 0) return -1;
  QIL_LOG("%s() ok\n", name);
  return 0;
}

}  // namespace

void qil_thresholdRow8(const uint8_t *src, uint8_t *dst, uint32_t n, const uint8_t *thresholds, int32_t level,
                       uint8_t flip) {
  thresholdRow(src, dst, n, thresholds, level, flip);
}

void qil_thresholdRow16(const uint16_t *src, uint8_t *dst, uint32_t n, const uint16_t *thresholds,
                        int32_t level, uint8_t flip) {
  thresholdRow(src, dst, n, thresholds, level, flip);
}

int QIL_destroyThresholdParams(void *params) {
  auto *p = static_cast<QIL_thresholdParams *>(params);
  // A record may hold one screen or none; free ignores the NULL pointers.
  if (p != nullptr) {
    free(p->screen8);
    free(p->screen16);
    free(p);
  }
  return 0;
}

ImageAttributes *QIL_thresholdGetAttribute(ProcessADT *process, Job *job) {
  // Besides saving work, this early return keeps an already tiled screen from being tiled again.
  if (job->attributesSet) return &job->attributes;
  ImageAttributes *a = passThroughGetAttribute(process, job);
  if (a == nullptr) return nullptr;
  auto *params = static_cast<QIL_thresholdParams *>(job->params);
  const uint32_t upstreamBits = a->bitsPerSample;
  // Set for 1-bit input too, where QIL_thresholdGetRow inverts the bits if the upstream sense
  // differs.
  a->whiteIsZero = params->polarity;
  // Input that is already 1-bit skips the channel and screen checks: its level or screen is not
  // applied, and depth and row size stay as they are.
  if (upstreamBits != 1) {
    bool ok = true;
    if (a->channels != 1) {
      QIL_LOG("QIL_thresholdGetAttribute: ERROR - thresholding only works for gray image!\n");
      ok = false;
    } else if (params->screen8 != nullptr) {
      ok = prepareScreen(params, params->screen8, *a);
    } else if (params->screen16 != nullptr) {
      ok = prepareScreen(params, params->screen16, *a);
    }
    if (!ok) {
      // Makes a later call run the checks again instead of returning the attributes as if set-up
      // had succeeded.
      job->attributesSet = 0;
      return nullptr;
    }
    a->bitsPerSample = 1;
    a->bytesPerRow = (a->cols + 7) >> 3;
  }
  return a;
}

rowCDT *QIL_thresholdGetRow(Job *job) {
  rowCDT *row = QIL_pullRow(job);
  // A result that is not a row is handed on unchanged, and the screen position does not move.
  if (!qil_isRow(row)) return row;
  auto *params = static_cast<QIL_thresholdParams *>(job->params);
  // The samples still have the upstream format; this job's own attributes describe the packed
  // output.
  const ImageAttributes &up = job->prev->attributes;
  const uint32_t cols = job->attributes.cols;
  if (params->tagMode) {
    if (row->tag == nullptr)
      QIL_LOG("QIL_thresholdGetRow: WARNING - no tag to be thresholded!\n");
    else
      thresholdTagPlane(row->tag, cols, params->level);
    return row;
  }
  // The kernels give 1 for the larger samples. If upstream has whiteIsZero 0 and polarity is 1, a
  // sample of 200 against level 127 gives 1, and the flip makes it 0, as the output sense wants.
  const bool invert = up.whiteIsZero != params->polarity;
  if (up.bitsPerSample == 1) {
    if (invert) invertBytes(row->data, up.bytesPerRow);
    return row;
  }
  const uint8_t flip = invert ? 0xFF : 0x00;
  // The stride is cols, not screenCols, because set-up has tiled the screen: at cols = 1000,
  // screen row 3 starts at value 3000.
  const uint64_t screenOffset = static_cast<uint64_t>(params->screenRow) * cols;
  if (up.bitsPerSample == 8) {
    const uint8_t *screen = params->screen8 ? params->screen8 + screenOffset : nullptr;
    qil_thresholdRow8(row->data, row->data, cols, screen, params->level, flip);
    free(row->tag);
    row->tag = nullptr;
  } else {
    const uint16_t *screen = params->screen16 ? params->screen16 + screenOffset : nullptr;
    qil_thresholdRow16(reinterpret_cast<const uint16_t *>(row->data), row->data, cols, screen, params->level,
                       flip);
  }
  // Moves down one screen row per thresholded image row and wraps, so four screen rows run 0, 1,
  // 2, 3, 0. With a fixed level screenRows is 0 and nothing moves.
  if (params->screenRows != 0 && ++params->screenRow >= params->screenRows) params->screenRow = 0;
  return row;
}

int QIL_setThreshold(ProcessADT *process, int32_t level, uint32_t polarity) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  QIL_CHECK(level >= 0 && level <= 65535);
  QIL_thresholdParams *params = newThresholdParams(process, "setThreshold");
  if (params == nullptr) return -1;
  // Both screen pointers stay NULL from the zeroing, which is what makes the row function use
  // level.
  params->level = level;
  params->polarity = polarity;
  if (appendThreshold(process, params, QIL_thresholdGetAttribute) != 0) return -1;
  QIL_LOG("setThreshold() ok\n");
  return 0;
}

int QIL_setHalftone(ProcessADT *process, uint32_t screenRows, uint32_t screenCols, const uint8_t *screen,
                    uint32_t polarity) {
  return setHalftoneScreen(process, screenRows, screenCols, screen, polarity, "setHalftone",
                           &QIL_thresholdParams::screen8);
}

int QIL_setHalftone16(ProcessADT *process, uint32_t screenRows, uint32_t screenCols, const uint16_t *screen,
                      uint32_t polarity) {
  return setHalftoneScreen(process, screenRows, screenCols, screen, polarity, "setHalftone16",
                           &QIL_thresholdParams::screen16);
}

int setThresholdTag(ProcessADT *process, int32_t level) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  QIL_CHECK(level >= 0 && level <= 255);
  QIL_thresholdParams *params = newThresholdParams(process, "setThresholdTag");
  if (params == nullptr) return -1;
  params->level = level;
  params->polarity = 1;
  params->tagMode = 1;
  // Tag mode leaves the samples alone, so the attributes pass through and the depth and channel
  // checks of QIL_thresholdGetAttribute do not apply.
  if (appendThreshold(process, params, passThroughGetAttribute) != 0) return -1;
  QIL_LOG("setThresholdTag() ok\n");
  return 0;
}
