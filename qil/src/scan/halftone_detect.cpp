/* Halftone detection stage. The window holds the row being handed out (its
 * centre) and the ten rows below it: the features of a row are counted when
 * it is eight rows below the row being scored and its light blocks when it
 * is nine below, and the strip FIFOs keep the counts of the rows above for
 * the vertical windows. Every pixel is touched a constant number of times:
 * horizontal windows are running sums along the row, vertical windows
 * per-column sums that add the newest strip and remove the one leaving. */
#include "scan/halftone_detect.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "core/stage_kit.h"
#include "scan/scan_window.h"

namespace {

constexpr const char *kWho = "QIL_halftoneDetectGetRow";
/* Rows below the scored one that the window holds. */
constexpr uint32_t kLookAhead = 10;
constexpr uint32_t kWindow = 2 * kLookAhead + 1;
/* The kernel reads the first 32 columns as one block. */
constexpr uint32_t kMinWidth = 33;
/* Largest scaled sensitivity for which sensitivity x (256 - b) x b stays
 * within 32 bits. */
constexpr int32_t kMaxSensitivity = INT32_MAX / (128 * 128);

template <typename T>
bool allocBuffers(T **buffers, uint32_t count, uint32_t width, const char *name) {
  const size_t bytes = sizeof(T) * (width ? width : 1);
  for (uint32_t i = 0; i < count; ++i) {
    if (buffers[i] != nullptr) continue; /* made by a first call that failed further on */
    buffers[i] = static_cast<T *>(calloc(1, bytes));
    if (buffers[i] == nullptr) {
      QIL_LOG("%s: can't malloc %d bytes for%s\n", kWho, static_cast<int>(bytes), name);
      return false;
    }
  }
  return true;
}

/* Every buffer, cleared; false after the message naming the first that
 * could not be had (the record keeps those made, for its release). */
bool allocAll(QIL_halftoneDetectParams *p, uint32_t w) {
  return allocBuffers(p->lStrip, kHalftoneStrips, w, "lStrip") &&
         allocBuffers(p->bStrip, kHalftoneStrips, w, "bStrip") &&
         allocBuffers(p->vStrip, kHalftoneStrips, w, "vStrip") &&
         allocBuffers(p->iStrip, kHalftoneStrips, w, "iStrip") &&
         allocBuffers(p->hStrip, kHalftoneStrips - 1, w, "hStrip") && allocBuffers(p->gAvg, 4, w, "gAvg") &&
         allocBuffers(&p->lBin, 1, w, "lBin") && allocBuffers(&p->lCnt, 1, w, "lCnt") &&
         allocBuffers(&p->bCnt, 1, w, "bCnt") && allocBuffers(&p->vCnt, 1, w, "vCnt") &&
         allocBuffers(&p->hCnt, 1, w, "hCnt") && allocBuffers(&p->iCnt, 1, w, "iCnt") &&
         allocBuffers(p->bits, 5, w, "bits");
}

/* Moves the buffer at index 0 to the end and the others down by one. */
template <typename T, size_t N>
void advance(T *(&fifo)[N], size_t count = N) {
  T *oldest = fifo[0];
  memmove(fifo, fifo + 1, (count - 1) * sizeof(T *));
  fifo[count - 1] = oldest;
}

void addStrip(int32_t *count, const uint8_t *add, const uint8_t *remove, uint32_t w) {
  for (uint32_t x = 0; x < w; ++x) count[x] += int32_t(add[x]) - int32_t(remove[x]);
}

/* Column k of the centre row is a line pixel (p[r] is the row r - 2 rows
 * from the centre, all terms set pixels). */
inline bool linePixel(const uint8_t *const p[5], uint32_t k, bool shallowAndSteep) {
  const uint8_t *m2 = p[0], *m1 = p[1], *c = p[2], *p1 = p[3], *p2 = p[4];
  if (!c[k]) return false;
  if (m2[k] & m1[k] & p1[k] & p2[k]) return true;
  if (c[k - 2] & c[k - 1] & c[k + 1] & c[k + 2]) return true;
  if (m1[k - 1] & p1[k + 1] &
      (((m2[k - 2] | m2[k - 1]) & (p2[k + 2] | p2[k + 1])) |
       ((m2[k - 2] | m1[k - 2]) & (p2[k + 2] | p1[k + 2]))))
    return true;
  if (m1[k + 1] & p1[k - 1] &
      (((m2[k + 2] | m2[k + 1]) & (p2[k - 2] | p2[k - 1])) |
       ((m2[k + 2] | m1[k + 2]) & (p2[k - 2] | p1[k - 2]))))
    return true;
  if (!shallowAndSteep) return false;
  return (m1[k - 2] & p1[k + 2] & (m1[k - 1] | c[k - 1]) & (c[k + 1] | p1[k + 1])) |
         (m1[k + 2] & p1[k - 2] & (m1[k + 1] | c[k + 1]) & (c[k - 1] | p1[k - 1])) |
         (m2[k - 1] & p2[k + 1] & (m1[k] | m1[k - 1]) & (p1[k] | p1[k + 1])) |
         (m2[k + 1] & p2[k - 1] & (m1[k] | m1[k + 1]) & (p1[k] | p1[k - 1]));
}

/* The 4-pixel luminance means of one row into m. */
template <typename T>
void luminanceMeans(const T *s, uint32_t w, uint32_t channels, uint8_t *m) {
  constexpr uint32_t shift = 8 * (sizeof(T) - 1);
  if (channels == 3) {
    /* L(x) = (R + 2G + B) >> 4 (8 bits), columns left of the image 0. */
    auto lum = [&](uint32_t x) {
      return (uint32_t(s[3 * x]) + 2u * s[3 * x + 1] + s[3 * x + 2]) >> (4 + shift);
    };
    uint32_t l2 = 0, l1 = 0, l0 = w > 0 ? lum(0) : 0;
    for (uint32_t x = 0; x + 1 < w; ++x) {
      const uint32_t next = lum(x + 1);
      m[x] = static_cast<uint8_t>(l2 + l1 + l0 + next);
      l2 = l1, l1 = l0, l0 = next;
    }
  } else {
    if (w < 5) return;
    /* m[x] = (g[x-2] + g[x-1] + g[x] + g[x+1]) >> 2 for x = 3..w-2. */
    uint32_t sum = uint32_t(s[1]) + s[2] + s[3];
    for (uint32_t x = 3; x + 1 < w; ++x) {
      sum += s[x + 1];
      m[x] = static_cast<uint8_t>(sum >> (2 + shift));
      sum -= s[x - 2];
    }
  }
}

void unpackBits(const uint8_t *packed, uint32_t w, uint8_t *bits) {
  for (uint32_t k = 0; k < w; ++k) bits[k] = (packed[k >> 3] >> (7 - (k & 7))) & 1;
}

/* Row `row` of the image (counted from 0) becomes the newest row of the
 * unpacked ring. */
void unpackRow(QIL_halftoneDetectParams *p, const rowCDT *row, uint32_t w) {
  unpackBits(row->tag, w, p->bits[p->rowsUnpacked % 5]);
  ++p->rowsUnpacked;
}

/* The kernel on the five newest unpacked rows into strip index s (h: s - 1). */
void countFeatures(QIL_halftoneDetectParams *p, uint32_t s, uint32_t w) {
  const uint8_t *rows[5];
  for (uint32_t j = 0; j < 5; ++j) rows[j] = p->bits[(p->rowsUnpacked - 5 + j) % 5];
  halftoneFeatureCounts(rows, p->bStrip[s], p->vStrip[s], p->hStrip[s - 1], p->iStrip[s], w, p->dpi);
}

/* Makes `row` the newest luminance row: its means into ring position 3,
 * the light flags of the 4 x 4 blocks ending in it, and strip s of the
 * light counts. */
void newestLuminanceRow(QIL_halftoneDetectParams *p, const ImageAttributes &a, const rowCDT *row,
                        uint32_t s) {
  const uint32_t w = a.cols;
  if (a.bitsPerSample == 16)
    luminanceMeans(reinterpret_cast<const uint16_t *>(row->data), w, a.channels, p->gAvg[3]);
  else
    luminanceMeans(row->data, w, a.channels, p->gAvg[3]);
  const uint32_t from = a.channels == 3 ? 0 : 3;
  for (uint32_t x = from; x + 1 < w; ++x)
    p->lBin[x] = uint32_t(p->gAvg[0][x]) + p->gAvg[1][x] + p->gAvg[2][x] + p->gAvg[3][x] > 740 ? 1 : 0;
  uint8_t *l = p->lStrip[s];
  if (w < 34) return;
  uint32_t sum = 0;
  for (uint32_t k = 1; k <= 32; ++k) sum += p->lBin[k];
  for (uint32_t x = 16; x + 18 <= w; ++x) {
    l[x] = static_cast<uint8_t>(sum);
    sum += uint32_t(p->lBin[x + 17]) - p->lBin[x - 15];
  }
}

/* The first ten rows: counts of the rows whose strips the first scored
 * row's windows reach (rows above the image count nothing). */
void prime(QIL_halftoneDetectParams *p, const Job *job) {
  const ImageAttributes &a = job->attributes;
  const uint32_t w = a.cols;
  const rowCDT *const *window = job->rowWindow + kLookAhead; /* image row r at window[r] */
  for (uint32_t r = 0; r < 3; ++r) {
    if (a.bitsPerSample == 16)
      luminanceMeans(reinterpret_cast<const uint16_t *>(window[r]->data), w, a.channels, p->gAvg[r]);
    else
      luminanceMeans(window[r]->data, w, a.channels, p->gAvg[r]);
  }
  for (uint32_t r = 0; r < 4; ++r) unpackRow(p, window[r], w);
  for (uint32_t s = 10; s <= 15; ++s) {
    unpackRow(p, window[s - 6], w);
    countFeatures(p, s, w);
    addStrip(p->bCnt, p->bStrip[s], p->bStrip[0], w);
    addStrip(p->vCnt, p->vStrip[s], p->vStrip[0], w);
    addStrip(p->hCnt, p->hStrip[s - 1], p->hStrip[0], w);
    if (s <= 11) addStrip(p->iCnt, p->iStrip[s], p->iStrip[0], w);
    newestLuminanceRow(p, a, window[s - 7], s);
    addStrip(p->lCnt, p->lStrip[s], p->lStrip[0], w);
    advance(p->gAvg);
  }
}

inline uint8_t score(const QIL_halftoneDetectParams *p, uint32_t x) {
  const int32_t b = p->bCnt[x], i = p->iCnt[x], v = p->vCnt[x], h = p->hCnt[x], l = p->lCnt[x];
  const int32_t t = (p->sensitivity * (256 - b) * b) >> 16;
  const int32_t e = b < 56 ? 9 : ((3 * b * b) >> 10) + 1;
  int32_t s = e - 3 * i;
  s = s > 0 ? s * s : std::max(s, -40);
  s += v + h - t + 2 * std::max(0, 32 - l);
  const uint32_t g = uint32_t(p->gAvg[0][x]) + p->gAvg[1][x] + p->gAvg[2][x] + p->gAvg[3][x];
  if (g > 780 && l > 128 && (b + i < 16 || v + h < 32)) s = 255;
  const int32_t sc = s < 0 ? 0 : s == 255 ? 15 : s > 29 ? 14 : s >> 1;
  return static_cast<uint8_t>(sc << 2);
}

}  // namespace

void halftoneFeatureCounts(const uint8_t *const rows[5], uint8_t *b, uint8_t *v, uint8_t *h, uint8_t *i,
                           uint32_t width, int32_t dpi) {
  const uint32_t w8 = width & ~7u;
  if (w8 < 25) return;
  const uint8_t *above = rows[1], *c = rows[2];
  const bool shallowAndSteep = dpi == 300;
  /* Sums of the windows of column 8, then moved one column a step. */
  uint32_t sb = 0, sv = 0, sh = 0, si = 0;
  for (uint32_t k = 1; k <= 16; ++k) sb += c[k], sh += above[k] != c[k];
  for (uint32_t k = 1; k <= 15; ++k) sv += c[k] != c[k + 1];
  for (uint32_t k = 4; k <= 12; ++k) si += linePixel(rows, k, shallowAndSteep);
  for (uint32_t x = 8;; ++x) {
    b[x] = static_cast<uint8_t>(sb);
    v[x] = static_cast<uint8_t>(sv);
    h[x] = static_cast<uint8_t>(sh);
    i[x] = static_cast<uint8_t>(si);
    if (x + 17 >= w8) break;
    sb += uint32_t(c[x + 9]) - c[x - 7];
    sh += uint32_t(above[x + 9] != c[x + 9]) - uint32_t(above[x - 7] != c[x - 7]);
    sv += uint32_t(c[x + 8] != c[x + 9]) - uint32_t(c[x - 7] != c[x - 6]);
    si +=
        uint32_t(linePixel(rows, x + 5, shallowAndSteep)) - uint32_t(linePixel(rows, x - 4, shallowAndSteep));
  }
}

rowCDT *QIL_halftoneDetectGetRow(Job *job) {
  auto *p = static_cast<QIL_halftoneDetectParams *>(job->params);
  const ImageAttributes &a = job->attributes;
  const uint32_t w = a.cols;
  /* Rows too narrow for the kernel, and samples the luminance means cannot
   * read, score 0 everywhere. */
  if (w < kMinWidth || (a.bitsPerSample != 8 && a.bitsPerSample != 16) ||
      (a.channels != 1 && a.channels != 3)) {
    rowCDT *row = QIL_pullRow(job);
    if (qil_isRow(row) && !qil_fillRowTag(row, w, 0, true, kWho, "tag")) {
      qil_freeRow(row);
      return nullptr;
    }
    return row;
  }
  const bool first = p->rowCounter == 0;
  if (first && !allocAll(p, w)) return nullptr;
  rowCDT *newest = qil_padTaggedRows(job, &p->rowCounter, kKeepTag, 0, kWho, "bufIn[last]->tag");
  if (!qil_isRow(newest)) return newest;
  if (first) prime(p, job);
  const rowCDT *const *window = job->rowWindow + kLookAhead; /* the scored row at window[0] */
  unpackRow(p, window[10], w);
  countFeatures(p, 16, w);
  newestLuminanceRow(p, a, window[9], 16);
  addStrip(p->lCnt, p->lStrip[16], p->lStrip[0], w);
  addStrip(p->bCnt, p->bStrip[16], p->bStrip[0], w);
  addStrip(p->vCnt, p->vStrip[16], p->vStrip[0], w);
  addStrip(p->hCnt, p->hStrip[15], p->hStrip[0], w);
  addStrip(p->iCnt, p->iStrip[12], p->iStrip[3], w);
  advance(p->gAvg);
  advance(p->lStrip);
  advance(p->bStrip);
  advance(p->vStrip);
  advance(p->hStrip);
  advance(p->iStrip);
  rowCDT *row = job->rowWindow[kLookAhead];
  for (uint32_t x = 0; x < w; ++x) row->tag[x] = score(p, x);
  job->rowWindow[kLookAhead] = nullptr;
  qil_slideWindow(job);
  return row;
}

int QIL_destroyHalftoneDetectParams(void *params) {
  auto *p = static_cast<QIL_halftoneDetectParams *>(params);
  if (p == nullptr) return 0;
  for (uint32_t k = 0; k < kHalftoneStrips; ++k) {
    free(p->lStrip[k]);
    free(p->bStrip[k]);
    free(p->vStrip[k]);
    free(p->iStrip[k]);
    if (k + 1 < kHalftoneStrips) free(p->hStrip[k]);
  }
  for (uint8_t *g : p->gAvg) free(g);
  for (uint8_t *b : p->bits) free(b);
  free(p->lBin);
  free(p->lCnt);
  free(p->bCnt);
  free(p->vCnt);
  free(p->hCnt);
  free(p->iCnt);
  free(p);
  return 0;
}

int setHalftoneDetect(ProcessADT *process, int32_t dpi, double sensitivity) {
  if (!QIL_CHECK(process != nullptr) || !qil_canAppendStage(process)) return -1;
  const double scaled = ((sensitivity * 4.0) * 16.0) * 15.0 + 0.5;
  if (!(scaled >= 0.0 && scaled < double(kMaxSensitivity) + 1.0)) {
    QIL_LOG("setHalftoneDetect: ERROR - sensitivity %g out of range\n", sensitivity);
    return -1;
  }
  auto *p = qil_newStageParams<QIL_halftoneDetectParams>("setHalftoneDetect");
  if (p == nullptr) return -1;
  p->dpi = dpi;
  p->sensitivity = static_cast<int32_t>(scaled);
  if (qil_appendWindowedStage(process, "setHalftoneDetect", p, kWindow, QIL_halftoneDetectGetRow,
                              passThroughGetAttribute, QIL_destroyHalftoneDetectParams) == nullptr)
    return -1;
  return 0;
}
