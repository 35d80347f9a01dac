/* Grayness classification stage. The window holds the N rows around the
 * row being classified; rows above and below the image stand in as light
 * paper (tag bytes of 255). */
#include "scan/grayness.h"

#include <stdlib.h>

#include <algorithm>

#include "core/stage_kit.h"
#include "scan/gray_tag.h"
#include "scan/params_file.h"
#include "scan/scan_window.h"

namespace {

constexpr uint32_t kMaxWindow = 7;
constexpr uint8_t kLightTag = 255;
/* Bounds of the offset terms of the parameters file, which keep every
 * score within 32 bits. */
constexpr int32_t kMaxOffsetTerm = 1 << 20;

/* The sums of one window column (see graynessRow). */
struct ColumnValues {
  int32_t a = 0, c = 0, light = 0;
};

ColumnValues columnValues(uint8_t *const *tags, uint32_t n, uint32_t x, bool rgb) {
  int32_t dark = 0, darkNeutrality = 0, midDark = 0;
  ColumnValues v;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t t = tags[i][x];
    switch (t >> 6) {
      case 0:
        ++dark, darkNeutrality += t & 3;
        break;
      case 1:
        midDark += 2 - (t & 3);
        break;
      case 3:
        ++v.light;
        break;
      default:
        break;
    }
  }
  if (rgb) {
    v.a = darkNeutrality;
    v.c = midDark + 2 * dark - darkNeutrality;
  } else {
    v.a = 2 * dark;
  }
  return v;
}

/* Text class 0..7 from the window sums and the centre's halftone score. */
inline uint8_t textClass(int32_t sa, int32_t sc, int32_t sb, int32_t offset, uint32_t halftoneScore) {
  int32_t score;
  if (sb < 22) {
    score = 2 * (sa - 2 * sc) - offset;
  } else {
    const int32_t f = std::min(sb, 30) - 18;
    score = ((f * (sa - sc)) >> 1) - offset; /* arithmetic shift */
  }
  const int32_t k = score < 11 ? 0 : score > 85 ? 7 : (3 * score) >> 5;
  if (halftoneScore == 15 || sb > 45) return 0;
  const int32_t t = 2 * k - int32_t(halftoneScore) - 1;
  return static_cast<uint8_t>((t < 0 ? 0 : t >> 1) + 1);
}

/* The 5-bit gray of pixel x from the centre row's samples. */
template <typename T>
inline uint8_t gray5(const T *s, uint32_t x, bool rgb) {
  constexpr uint32_t shift = 8 * (sizeof(T) - 1);
  const uint32_t y = rgb ? (2u * s[3 * x] + 5u * s[3 * x + 1] + s[3 * x + 2]) >> (3 + shift) : s[x] >> shift;
  return static_cast<uint8_t>(y & 0xF8);
}

/* Gray rows count dark pixels twice and have no colour term, which is
 * what the RGB sums give when every dark pixel is neutral. */
template <typename T>
void graynessRow(const QIL_graynessParams &p, uint8_t *const *tags, const T *samples, uint32_t cols, bool rgb,
                 uint8_t *out) {
  const uint32_t n = p.windowSize, h = n / 2;
  const uint8_t *centre = tags[h];
  ColumnValues ring[kMaxWindow];
  int32_t sa = 0, sc = 0, sb = 0;
  /* Column c enters the window at x = c - h and leaves it when column
   * c + n enters, which reuses its ring slot. */
  auto enter = [&](uint32_t c) {
    ColumnValues &slot = ring[c % n];
    const ColumnValues v = columnValues(tags, n, c, rgb);
    sa += v.a - slot.a, sc += v.c - slot.c, sb += v.light - slot.light;
    slot = v;
  };
  for (uint32_t c = 0; c < h && c < cols; ++c) enter(c);
  uint32_t x = 0;
  for (; x + h < cols; ++x) {
    enter(x + h);
    const uint8_t cls = textClass(sa, sc, sb, p.offset, (centre[x] >> 2) & 15);
    out[x] = static_cast<uint8_t>(gray5(samples, x, rgb) | cls);
  }
  for (; x < cols; ++x) out[x] = 0;
}

template <typename T>
rowCDT *graynessRows(Job *job, const char *who) {
  auto *p = static_cast<QIL_graynessParams *>(job->params);
  const ImageAttributes &a = job->attributes;
  rowCDT *newest = qil_padTaggedRows(job, &p->rowsRead, kLightTag, kLightTag, who, "tag buffer");
  if (!qil_isRow(newest)) return newest;
  rowCDT *out = qil_newRow(0);
  if (out == nullptr) return nullptr;
  out->tag = static_cast<uint8_t *>(malloc(a.cols ? a.cols : 1));
  if (out->tag == nullptr) {
    QIL_LOG("%s: can't malloc %d bytes fortag buffer\n", who, static_cast<int>(a.cols));
    free(out);
    return nullptr;
  }
  uint8_t *tags[kMaxWindow] = {};
  for (uint32_t i = 0; i < p->windowSize; ++i) tags[i] = job->rowWindow[i]->tag;
  rowCDT *centre = job->rowWindow[qil_windowCentre(job)];
  graynessRow(*p, tags, reinterpret_cast<const T *>(centre->data), a.cols, a.channels == 3, out->tag);
  out->data = centre->data;
  centre->data = nullptr;
  qil_slideWindow(job);
  return out;
}

/* Reads count integers, each within its bounds; false when one is missing
 * or out of bounds. */
bool readInts(FILE *stream, uint32_t count, const int32_t (*bounds)[2], int32_t *values) {
  for (uint32_t i = 0; i < count; ++i)
    if (!qil_readParamInt(stream, bounds[i][0], bounds[i][1], &values[i])) return false;
  return true;
}

/* The eleven integers of the parameters file: the gray tag's middle
 * threshold (from the second) and the offset. */
bool readParameters(FILE *stream, int32_t *middle, int32_t *offset) {
  constexpr int32_t lo = INT32_MIN, hi = INT32_MAX, m = kMaxOffsetTerm;
  /* The middle threshold, the second value rounded up to a multiple of 4,
   * must fit its 8 bits. */
  const int32_t first[3][2] = {{lo, hi}, {0, 252}, {lo, hi}};
  const int32_t second[3][2] = {{-m, m}, {-m, m}, {-m, m}};
  const int32_t unused[4][2] = {{lo, hi}, {lo, hi}, {lo, hi}, {lo, hi}};
  int32_t a[3], b[3], rest[4];
  static const char *const kRead[4] = {"1st", "2nd", "3rd", "4th"};
  int failed = !readInts(stream, 3, first, a)       ? 0
               : !readInts(stream, 3, second, b)    ? 1
               : !readInts(stream, 4, unused, rest) ? 2
               : !readInts(stream, 1, unused, rest) ? 3
                                                    : -1;
  if (failed >= 0) {
    QIL_LOG("QIL_setGrayness: error reading parameters file (%s time)\n", kRead[failed]);
    return false;
  }
  *middle = (a[1] + 3) & ~3;
  *offset = b[0] - 3 * (b[1] + b[2]);
  return true;
}

}  // namespace

rowCDT *graynessGetRow16(Job *job) { return graynessRows<uint16_t>(job, "graynessGetRow16"); }

rowCDT *graynessGetRow(Job *job) {
  const ImageAttributes &a = job->attributes;
  if ((a.bitsPerSample != 8 && a.bitsPerSample != 16) || (a.channels != 1 && a.channels != 3))
    return QIL_pullRow(job);
  if (a.bitsPerSample == 16) return graynessGetRow16(job);
  return graynessRows<uint8_t>(job, "graynessGetRow");
}

int setGrayness(ProcessADT *process, uint32_t dpi, FILE *stream) {
  if (!QIL_CHECK(process != nullptr) || !qil_canAppendStage(process)) return -1;
  const bool high = dpi >= 300;
  int32_t middle = -1, offset = high ? -40 : -21;
  if (stream != nullptr && !readParameters(stream, &middle, &offset)) return -1;
  auto *p = qil_newStageParams<QIL_graynessParams>("setGrayness");
  if (p == nullptr) return -1;
  p->windowSize = high ? 7 : 5;
  p->offset = offset;
  Job *grayTag = process->tail;
  if (qil_appendWindowedStage(process, "setGrayness", p, p->windowSize, graynessGetRow,
                              passThroughGetAttribute, QIL_destroyPlainParams) == nullptr)
    return -1;
  /* The threshold belongs to the gray tag right before this stage; any
   * other job has no place for it. */
  if (middle >= 0) {
    if (grayTag != nullptr && grayTag->GetRow == grayTagGetRow)
      qil_setGrayTagMiddleThreshold(grayTag, static_cast<uint8_t>(middle));
    else
      QIL_LOG("QIL_setGrayness: WARNING - no gray tag right before, middle threshold %d not used\n", middle);
  }
  QIL_LOG("setGrayness() ok\n");
  return 0;
}
