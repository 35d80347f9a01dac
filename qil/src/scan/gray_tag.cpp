/* Gray tag stage. It works one row late: the row it classifies is the
 * centre of a three-slot window and the row below it (upstream's next, or a
 * copy of the last row past the end of the image) feeds the line-delay
 * correction. */
#include "scan/gray_tag.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "core/stage_kit.h"
#include "scan/params_file.h"
#include "scan/scan_window.h"

namespace {

/* Thresholds of one sample depth. */
template <typename T>
struct Thresholds {
  // On the scale of T: 0 to 255 for 8-bit samples, the same values times 257 for 16-bit ones.
  uint32_t neutral, low, middle, high;
  const T *lut;
};

// The unnamed second argument only selects the overload, so templates can call thresholdsOf(p,
// T()). The table pointer refers into p, which must outlive the result.
Thresholds<uint8_t> thresholdsOf(const QIL_grayTagParams &p, uint8_t) {
  return {p.neutralThreshold, p.lowThreshold, p.middleThreshold, p.highThreshold, p.neutralLut};
}
Thresholds<uint16_t> thresholdsOf(const QIL_grayTagParams &p, uint16_t) {
  return {p.thresholds16[0], p.thresholds16[1], p.thresholds16[2], p.thresholds16[3], p.neutralLut16};
}

/* 2 when the three table values lie within t of each other, 1 within 2t,
 * else 0. */
inline uint8_t neutrality(int32_t a, int32_t b, int32_t c, int32_t t) {
  const int32_t d = std::max({abs(a - b), abs(b - c), abs(c - a)});
  // Both limits are inclusive: with t = 30, a spread of 30 gives 2, 31 to 60 give 1 and 61 gives
  // 0.
  return d > 2 * t ? 0 : d > t ? 1 : 2;
}

/* The class bits of luminance y, with the neutrality n for dark pixels. */
template <typename T>
inline uint8_t classBits(uint32_t y, const Thresholds<T> &th, uint8_t n) {
  // The high threshold itself still belongs to the class below. With 100, 150 and 180, y = 180
  // gives 128 and 181 gives 192, while 99 gives n alone and 100 gives 64 | n.
  if (y > th.high) return 192;
  if (y >= th.middle) return 128;
  return static_cast<uint8_t>(n | (y >= th.low ? 64 : 0));
}

template <typename T>
void tagRgbRow(const QIL_grayTagParams &p, T *s, const T *below, uint8_t *tag, uint32_t cols) {
  const Thresholds<T> th = thresholdsOf(p, T());
  /* The last pixel copies its left neighbour's tag; a row of one pixel has
   * none and is classified like the others. */
  const uint32_t computed = cols > 1 ? cols - 1 : cols;
  for (uint32_t x = 0; x < computed; ++x, s += 3) {
    if (p.lineDelay && cols > 1) {
      // The samples are corrected in place, so later stages see the result too. The row below is
      // only read here and still holds its own uncorrected samples when its turn as centre comes.
      // Red is taken from below; green is the mean of both rows, rounded up at a half.
      s[0] = below[3 * x];
      s[1] = static_cast<T>((uint32_t(s[1]) + below[3 * x + 1] + 1) >> 1);
    }
    // This test follows the correction, so pixels with a tag of 255 still get their samples
    // corrected.
    if (tag[x] == 255) continue;
    const uint32_t y = (uint32_t(s[0]) + 2u * s[1] + s[2]) >> 2;
    const uint8_t n =
        y < th.middle ? neutrality(th.lut[s[0]], th.lut[s[1]], th.lut[s[2]], int32_t(th.neutral)) : 0;
    // The OR keeps what earlier stages stored, such as the halftone score in bits 2-5, which the
    // grayness stage reads later.
    tag[x] |= classBits(y, th, n);
  }
  if (cols > 1) tag[cols - 1] = tag[cols - 2];
}

template <typename T>
void tagGrayRow(const QIL_grayTagParams &p, const T *s, uint8_t *tag, uint32_t cols, uint32_t whiteIsZero) {
  const Thresholds<T> th = thresholdsOf(p, T());
  // The inner cast is needed because ~ works on a promoted int; cut back to T it gives 255 or
  // 65535, so the XOR inverts the sample over its full range.
  const uint32_t flip = whiteIsZero ? static_cast<T>(~T(0)) : 0;
  for (uint32_t x = 0; x < cols; ++x) {
    if (tag[x] == 255) continue;
    const uint32_t y = uint32_t(s[x]) ^ flip;
    // A single channel has no colour spread, so dark pixels count as fully neutral: y = 120 with
    // thresholds 100 and 150 gives 64 | 2 = 66.
    tag[x] |= classBits(y, th, 2);
  }
}

template <typename T>
rowCDT *grayTagRow(Job *job, const char *who) {
  auto *p = static_cast<QIL_grayTagParams *>(job->params);
  const ImageAttributes &a = job->attributes;
  rowCDT *newest = qil_padTaggedRows(job, &p->rowsRead, kKeepTag, kKeepTag, who, "tag buffer");
  // Whatever is not a row goes to the caller unchanged, before the window is touched.
  if (!qil_isRow(newest)) return newest;
  const uint32_t centre = qil_windowCentre(job);
  rowCDT *row = job->rowWindow[centre];
  // A row of another depth than T is handed on with samples and tag as they are.
  if (a.bitsPerSample == 8 * sizeof(T)) {
    T *samples = reinterpret_cast<T *>(row->data);
    if (a.channels == 3)
      tagRgbRow(*p, samples, reinterpret_cast<const T *>(job->rowWindow[centre + 1]->data), row->tag, a.cols);
    else if (a.channels == 1)
      tagGrayRow(*p, samples, row->tag, a.cols, a.whiteIsZero);
  }
  // The caller takes over this row, so its slot must be emptied before the window moves on.
  job->rowWindow[centre] = nullptr;
  qil_slideWindow(job);
  ++p->rowCount;
  return row;
}

}  // namespace

rowCDT *grayTagGetRow16(Job *job) {
  QIL_CHECK(job->attributes.bitsPerSample == 16);
  return grayTagRow<uint16_t>(job, "grayTagGetRow16");
}

rowCDT *grayTagGetRow(Job *job) {
  if (job->attributes.bitsPerSample == 16) return grayTagGetRow16(job);
  return grayTagRow<uint8_t>(job, "grayTagGetRow");
}

// The params are cast unchecked, so the job must be a gray-tag one; setGrayness compares its
// GetRow first.
void qil_setGrayTagMiddleThreshold(Job *grayTagJob, uint8_t threshold) {
  auto *p = static_cast<QIL_grayTagParams *>(grayTagJob->params);
  p->middleThreshold = threshold;
  p->thresholds16[2] = static_cast<uint16_t>(threshold * 257u);
}

int setGrayTag(ProcessADT *process, uint32_t dpi, const uint8_t *neutralLut, const uint16_t *neutralLut16,
               uint32_t flags, FILE *stream) {
  if (!QIL_CHECK(process != nullptr) || !qil_canAppendStage(process)) return -1;
  auto *p = qil_newStageParams<QIL_grayTagParams>("setGrayTag");
  if (p == nullptr) return -1;
  const bool high = dpi >= 300;
  p->neutralThreshold = high ? 30 : 56;
  if (stream != nullptr) {
    int32_t t = 0;
    if (!qil_readParamInt(stream, 0, 255, &t)) {
      QIL_LOG("QIL_setGrayTag: error reading parameters file\n");
      // No stage owns the record yet, so it is released here.
      free(p);
      return -1;
    }
    p->neutralThreshold = static_cast<uint8_t>(t);
  }
  p->lineDelay = (flags & kGrayTagLineDelay) && !(flags & kGrayTagNoLineDelay) ? 1 : 0;
  p->lowThreshold = 100;
  p->middleThreshold = high ? 150 : 152;
  p->highThreshold = 180;
  const uint8_t eight[4] = {p->neutralThreshold, p->lowThreshold, p->middleThreshold, p->highThreshold};
  // Runs after the stream value is stored, so the 16-bit copies include it. The factor 257 maps
  // 255 to 65535, and a threshold of 30 becomes 7710.
  for (int i = 0; i < 4; ++i) p->thresholds16[i] = static_cast<uint16_t>(eight[i] * 257u);
  if (neutralLut != nullptr) memcpy(p->neutralLut, neutralLut, sizeof(p->neutralLut));
  if (neutralLut16 != nullptr) memcpy(p->neutralLut16, neutralLut16, sizeof(p->neutralLut16));
  // Three slots give a centre with one row below it. The function registered must stay
  // grayTagGetRow, which picks the depth per call, because setGrayness recognises the stage by
  // that pointer.
  if (qil_appendWindowedStage(process, "setGrayTag", p, 3, grayTagGetRow, passThroughGetAttribute,
                              QIL_destroyPlainParams) == nullptr)
    return -1;
  QIL_LOG("setGrayTag() ok\n");
  return 0;
}
