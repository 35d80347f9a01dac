/* Text map stage. The window holds the five rows around the row being
 * worked on; rows above the image are white rows and rows below it repeat
 * the last row's samples, both with tag bytes of the image's white. */
#include "scan/text_map.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "core/row_window.h"
#include "core/stage_kit.h"
#include "scan/scan_window.h"

namespace {

constexpr uint32_t kWindowRows = 5;
constexpr uint32_t kCentre = 2;

/* Sample i of a row of 8 or 16 bits. */
template <typename T>
inline int32_t sampleAt(const uint8_t *data, uint32_t i) {
  return reinterpret_cast<const T *>(data)[i];
}

template <typename T>
inline void setSample(uint8_t *data, uint32_t i, int32_t v) {
  reinterpret_cast<T *>(data)[i] = static_cast<T>(v);
}

/* What the tag bytes around column x say about the pixel. */
struct Neighbourhood {
  int32_t t; /* the centre's tag byte */
  int32_t c; /* text class - 1 */
  int32_t e; /* edge measure */
  int32_t s; /* strength: min(c, e) */
  int32_t q; /* the four tag bytes two pixels away */
};

Neighbourhood neighbourhood(const uint8_t *const *tags, uint32_t x) {
  auto T = [&](int dy, int dx) { return static_cast<int32_t>(tags[kCentre + dy][x + dx]); };
  Neighbourhood n;
  n.t = T(0, 0);
  n.c = (n.t & 7) - 1;
  const int32_t d1 = T(2, -1) + T(2, 1) - n.t - T(-1, 0);
  const int32_t d2 = T(-2, -1) + T(-2, 1) - n.t - T(1, 0);
  const int32_t d3 = T(1, 2) + T(-1, 2) - n.t - T(0, -1);
  const int32_t d4 = T(1, -2) + T(-1, -2) - n.t - T(0, 1);
  n.e = (3 * std::max({abs(d1), abs(d2), abs(d3), abs(d4)})) >> 6;
  n.s = std::min(n.c, n.e);
  n.q = T(0, -2) + T(0, 2) + T(-2, 0) + T(2, 0);
  return n;
}

/* The map value of an interior pixel whose samples are s[0 .. channels-1]. */
uint8_t mapValue(const Neighbourhood &n, const int32_t *s, uint32_t channels, const uint32_t thresholds[3],
                 int32_t half) {
  auto above = [&](int32_t limit) {
    for (uint32_t k = 0; k < channels; ++k)
      if (s[k] <= limit) return false;
    return true;
  };
  auto aboveThresholds = [&]() {
    for (uint32_t k = 0; k < channels; ++k)
      if (s[k] <= static_cast<int32_t>(thresholds[k])) return false;
    return true;
  };
  if (n.s == -1 && above(half)) return QIL_MapBackground;
  if (n.e == 0 && (channels == 1 || n.c == 0) && aboveThresholds()) return QIL_MapBackground;
  if (n.t < 40 && (n.t & 6) != 0) return QIL_MapText;
  if (n.s >= 1) return QIL_MapText;
  if ((n.t & 0xF8) != 0) return QIL_MapPicture;
  return QIL_MapUndecided;
}

inline int32_t clampShift11(int64_t v, int32_t maxValue) {
  if (v < 0) return 0;
  if (v > int64_t(maxValue) * 2048) return maxValue;
  return static_cast<int32_t>(v >> 11);
}

/* Enhanced samples of a text pixel (strength s >= 1) into s in place. */
void enhance(const Neighbourhood &n, int32_t *s, uint32_t channels, bool wide) {
  if (channels == 1) {
    const int32_t v = n.s <= 3 ? 12 * n.t - 2 * n.q : n.s <= 5 ? 16 * n.t - 3 * n.q : 20 * n.t - 4 * n.q;
    const int32_t g = v < 0 ? 0 : v > 1020 ? 255 : v >> 2;
    s[0] = wide ? g * 256 : g;
    return;
  }
  const int32_t v = (4 * n.s + 8) * n.t - n.s * n.q;
  const int64_t L = v < 0 ? 0 : v > 2040 ? 255 : v >> 3;
  int32_t u = 16 * s[2] - 4 * s[0] - 12 * s[1];
  int32_t w = 16 * s[0] - 12 * s[1] - 4 * s[2];
  if (n.s > 3) { /* the strongest text loses chroma; division rounds toward zero */
    const int32_t d = 1 << (wide ? 2 * n.s - 6 : n.s - 3);
    u /= d, w /= d;
  }
  const int64_t base = wide ? 524288 * L : 2048 * L;
  const int32_t maxValue = wide ? 65535 : 255;
  s[0] = clampShift11(base - 4 * int64_t(u) + 49 * int64_t(w), maxValue);
  s[1] = clampShift11(base - 21 * int64_t(u) - 21 * int64_t(w), maxValue);
  s[2] = clampShift11(base + 49 * int64_t(u) - 4 * int64_t(w), maxValue);
}

template <typename T>
void rowKernel(rowCDT *out, rowCDT *const *window, uint32_t cols, uint32_t channels,
               const uint32_t thresholds[3]) {
  const bool wide = sizeof(T) == 2;
  const uint8_t *tags[kWindowRows];
  for (uint32_t i = 0; i < kWindowRows; ++i) tags[i] = window[i]->tag;
  const uint8_t *in = window[kCentre]->data;
  uint8_t *dst = out->data;
  auto copyPixel = [&](uint32_t x) {
    for (uint32_t k = 0; k < channels; ++k)
      setSample<T>(dst, x * channels + k, sampleAt<T>(in, x * channels + k));
  };
  /* The two columns at each side have no full neighbourhood: background
   * with their samples kept. Rows of up to four columns have no others. */
  const uint32_t edge[4] = {0, 1, cols >= 2 ? cols - 2 : 0, cols - 1};
  for (uint32_t x : edge)
    if (x < cols) {
      copyPixel(x);
      out->tag[x] = QIL_MapBackground;
    }
  const int32_t half = wide ? 32896 : 128;
  for (uint32_t x = 2; x + 2 < cols; ++x) {
    const Neighbourhood n = neighbourhood(tags, x);
    int32_t s[3];
    for (uint32_t k = 0; k < channels; ++k) s[k] = sampleAt<T>(in, x * channels + k);
    out->tag[x] = mapValue(n, s, channels, thresholds, half);
    if ((n.t & 6) != 0 && n.s > 0) enhance(n, s, channels, wide);
    for (uint32_t k = 0; k < channels; ++k) setSample<T>(dst, x * channels + k, s[k]);
  }
}

}  // namespace

void textEnhanceAndTagRow(rowCDT *out, rowCDT *const *window, uint32_t cols, uint32_t channels,
                          const uint32_t thresholds[3], uint32_t bits) {
  if (!QIL_CHECK(channels == 1 || channels == 3)) return;
  if (bits == 16)
    rowKernel<uint16_t>(out, window, cols, channels, thresholds);
  else
    rowKernel<uint8_t>(out, window, cols, channels, thresholds);
}

rowCDT *textEnhanceAndTagGetRow(Job *job) {
  static const char *const who = "textEnhanceAndTagGetRow";
  auto *p = static_cast<QIL_textEnhanceAndTagParams *>(job->params);
  const ImageAttributes &a = job->attributes;
  if ((a.bitsPerSample != 8 && a.bitsPerSample != 16) || (a.channels != 1 && a.channels != 3)) {
    QIL_LOG("%s: ERROR - rows of %d channels at %d bits are not supported\n", who,
            static_cast<int>(a.channels), static_cast<int>(a.bitsPerSample));
    return nullptr;
  }
  const int white = a.whiteIsZero ? 0 : 255;
  rowCDT *newest = qil_padTaggedRows(job, &p->rowCount, white, white, who, "tag buffer");
  if (!qil_isRow(newest)) return newest;
  rowCDT *out = qil_newRow(a.bytesPerRow);
  if (out == nullptr) return nullptr;
  if (!qil_fillRowTag(out, a.cols, QIL_MapBackground, false, who, "tag buffer")) {
    qil_freeRow(out);
    return nullptr;
  }
  textEnhanceAndTagRow(out, job->rowWindow, a.cols, a.channels, p->thresholds, a.bitsPerSample);
  qil_slideWindow(job);
  return out;
}

int setTextEnhanceAndTag(ProcessADT *process, int32_t mode, const uint32_t backgroundThresholds[3]) {
  if (!QIL_CHECK(process != nullptr) || !qil_canAppendStage(process)) return -1;
  QIL_CHECK(mode >= 0 && mode <= 3);
  if (!QIL_CHECK(backgroundThresholds != nullptr)) return -1;
  static const char *const who = "setTextEnhanceAndTag";
  auto *p = qil_newStageParams<QIL_textEnhanceAndTagParams>(who);
  if (p == nullptr) return -1;
  p->mode = mode;
  for (int k = 0; k < 3; ++k) p->thresholds[k] = backgroundThresholds[k] - 8u;
  if (qil_appendWindowedStage(process, who, p, kWindowRows, textEnhanceAndTagGetRow, passThroughGetAttribute,
                              QIL_destroyPlainParams) == nullptr)
    return -1;
  QIL_LOG("setTextEnhanceAndTag() ok\n");
  return 0;
}
