/* Map clean-up stage. The window holds the newest row and the B/2 rows
 * before it; the oldest is cleaned and handed out. Window counts are kept
 * per column as sums of per-row strips, so each pixel costs the same work
 * whatever the window size. */
#include "scan/map_cleanup.h"

#include <stdlib.h>
#include <string.h>

#include "core/row_window.h"
#include "core/stage_kit.h"
#include "scan/scan_window.h"

namespace {

constexpr const char *kWho = "QIL_improveMapGetRow";
/* Picture values a run of undecided pixels may pass before it is
 * decided as picture. */
constexpr int kRunBudget = 6;

uint8_t *newStrip(uint32_t cols, const char *name) {
  auto *strip = static_cast<uint8_t *>(malloc(cols ? cols : 1));
  if (strip == nullptr) QIL_LOG("%s: can't malloc %d bytes for%s\n", kWho, static_cast<int>(cols), name);
  return strip;
}

int32_t *newSum(uint32_t cols, const char *name) {
  auto *sum = static_cast<int32_t *>(calloc(cols ? cols : 1, sizeof(int32_t)));
  if (sum == nullptr) QIL_LOG("%s: can't malloc %d bytes for%s\n", kWho, static_cast<int>(4 * cols), name);
  return sum;
}

/* Allocates what a failed earlier attempt left missing, then sets every
 * strip to its starting value: no text, and background in the big window. */
bool allocateCounts(QIL_improveMapParams *p, uint32_t cols) {
  for (uint32_t k = 0; k <= p->bigWindow; ++k) {
    if (p->tStrip[k] == nullptr && (p->tStrip[k] = newStrip(cols, "tStrip")) == nullptr) return false;
    if (p->bStrip[k] == nullptr && (p->bStrip[k] = newStrip(cols, "bStrip")) == nullptr) return false;
    memset(p->tStrip[k], 0, cols);
    memset(p->bStrip[k], static_cast<int>(p->bigWindow), cols);
  }
  for (uint32_t k = 0; k <= p->smallWindow; ++k) {
    if (p->itStrip[k] == nullptr && (p->itStrip[k] = newStrip(cols, "itStrip")) == nullptr) return false;
    memset(p->itStrip[k], 0, cols);
  }
  if (p->tCnt == nullptr && (p->tCnt = newSum(cols, "tCnt")) == nullptr) return false;
  if (p->bCnt == nullptr && (p->bCnt = newSum(cols, "bCnt")) == nullptr) return false;
  if (p->itCnt == nullptr && (p->itCnt = newSum(cols, "itCnt")) == nullptr) return false;
  memset(p->tCnt, 0, size_t(cols) * sizeof(int32_t));
  memset(p->itCnt, 0, size_t(cols) * sizeof(int32_t));
  return true;
}

void addStrip(int32_t *sum, const uint8_t *strip, uint32_t cols) {
  for (uint32_t x = 0; x < cols; ++x) sum[x] += strip[x];
}

void replaceStrip(int32_t *sum, const uint8_t *newest, const uint8_t *oldest, uint32_t cols) {
  for (uint32_t x = 0; x < cols; ++x) sum[x] += int32_t(newest[x]) - int32_t(oldest[x]);
}

/* Strip 0 leaves, the others move down by one, the old strip 0 comes last. */
void rotateStrips(uint8_t **strips, uint32_t last) {
  uint8_t *oldest = strips[0];
  memmove(strips, strips + 1, last * sizeof(uint8_t *));
  strips[last] = oldest;
}

/* The next row of the window: the next upstream row while the image has
 * rows, else a row repeating the samples of `previous` with a map of all
 * background. NULL on failure; the end value when there is nothing at all. */
rowCDT *nextRow(Job *job, QIL_improveMapParams *p, const rowCDT *previous) {
  const ImageAttributes &up = job->prev->attributes;
  rowCDT *row = nullptr;
  if (p->rowCount < up.rows) {
    row = QIL_pullRow(job);
    if (row == nullptr) return nullptr;
  }
  if (p->rowCount < UINT32_MAX) ++p->rowCount;
  if (qil_isRow(row) && row != QIL_ROW_CONSUMED) {
    /* A row without a map counts as background. */
    if (!qil_fillRowTag(row, up.cols, QIL_MapBackground, false, kWho, "tag")) {
      qil_freeRow(row);
      return nullptr;
    }
    return row;
  }
  if (previous == nullptr) return QIL_END_OF_IMAGE;
  row = qil_newRowCopy(previous->data, previous->data != nullptr ? up.bytesPerRow : 0);
  if (row == nullptr) return nullptr;
  if (!qil_fillRowTag(row, up.cols, QIL_MapBackground, true, kWho, "bufIn[last]->tag")) {
    qil_freeRow(row);
    return nullptr;
  }
  return row;
}

/* First call: the strips, the sums, and the rows 0 .. H-1 counted with the
 * H all-background rows above the image. */
rowCDT *startWindow(Job *job, QIL_improveMapParams *p) {
  const uint32_t cols = job->prev->attributes.cols;
  const uint32_t B = p->bigWindow, S = p->smallWindow, H = B / 2, h = S / 2;
  if (!allocateCounts(p, cols)) return nullptr;
  for (uint32_t i = 0; i < H; ++i) {
    rowCDT *row = nextRow(job, p, i > 0 ? job->rowWindow[i - 1] : nullptr);
    if (!qil_isRow(row)) return row;
    job->rowWindow[i] = row;
  }
  for (uint32_t x = 0; x < cols; ++x) p->bCnt[x] = static_cast<int32_t>(B * H);
  /* The small window of the first rows reaches above the image, where it
   * sees copies of the first row. */
  for (uint32_t k = H; k < B; ++k) {
    const uint32_t smallRow = k + h >= B ? k + h - B : 0;
    improveMapWindowCounts(job->rowWindow[k - H]->tag, job->rowWindow[smallRow]->tag, p->tStrip[k],
                           p->bStrip[k], p->itStrip[k + S - B], cols, B, S);
    addStrip(p->tCnt, p->tStrip[k], cols);
    addStrip(p->bCnt, p->bStrip[k], cols);
    addStrip(p->itCnt, p->itStrip[k + S - B], cols);
  }
  return job->rowWindow[H - 1];
}

/* Decides the run of undecided pixels that follows the text pixel at x:
 * text when the run reaches another text pixel, picture when it meets a
 * value other than text, undecided or picture, passes kRunBudget picture
 * values or reaches the row's last column. Returns the column where the
 * search stopped; x .. that column - 1 get the decision. */
uint32_t resolveRun(uint8_t *map, uint32_t x, uint32_t last) {
  int budget = kRunBudget;
  uint8_t decision = QIL_MapPicture;
  uint32_t j = x + 1;
  for (; j <= last; ++j) {
    const uint8_t v = map[j];
    if (v == QIL_MapUndecided) continue;
    if (v == QIL_MapText) {
      decision = QIL_MapText;
      break;
    }
    if (v == QIL_MapPicture && --budget > 0) continue;
    break;
  }
  if (j > last) j = last; /* the last column keeps its value */
  memset(map + x, decision, j - x);
  return j;
}

void cleanRow(uint8_t *map, uint32_t cols, const QIL_improveMapParams *p) {
  if (cols < 2) return;
  const int32_t B = static_cast<int32_t>(p->bigWindow), S = static_cast<int32_t>(p->smallWindow);
  const uint32_t last = cols - 1;
  for (uint32_t x = 0; x < last;) {
    const int32_t T = p->tCnt[x], Bk = p->bCnt[x], O = B * B - T - Bk, Ts = p->itCnt[x];
    uint8_t &m = map[x];
    switch (m) {
      case QIL_MapBackground:
        if (Ts > S && T > 6 * O)
          m = QIL_MapText;
        else if (O > Bk)
          m = QIL_MapPicture;
        break;
      case QIL_MapPicture:
        if (T > 2 * O)
          m = QIL_MapText;
        else if (O < B)
          m = QIL_MapBackground;
        break;
      case QIL_MapText:
        if (T < O) m = 2 * O <= Bk ? QIL_MapBackground : QIL_MapPicture;
        if (map[x + 1] == QIL_MapUndecided) {
          x = resolveRun(map, x, last);
          continue;
        }
        break;
      default:
        m = QIL_MapPicture;
        break;
    }
    ++x;
  }
}

}  // namespace

void improveMapWindowCounts(const uint8_t *bigRow, const uint8_t *smallRow, uint8_t *tStrip, uint8_t *bStrip,
                            uint8_t *itStrip, uint32_t cols, uint32_t bigWindow, uint32_t smallWindow) {
  if (cols < bigWindow) return; /* no column has the whole window inside the row */
  const uint32_t H = bigWindow / 2, h = smallWindow / 2;
  uint32_t t = 0, b = 0, it = 0;
  for (uint32_t c = 0; c < bigWindow; ++c) t += bigRow[c] == QIL_MapText, b += bigRow[c] == QIL_MapBackground;
  for (uint32_t c = H - h; c < H + h; ++c) it += smallRow[c] == QIL_MapText;
  for (uint32_t x = H; x + H < cols; ++x) {
    tStrip[x] = static_cast<uint8_t>(t);
    bStrip[x] = static_cast<uint8_t>(b);
    itStrip[x] = static_cast<uint8_t>(it);
    if (x + H + 1 >= cols) break;
    t += (bigRow[x + H] == QIL_MapText) - (bigRow[x - H] == QIL_MapText);
    b += (bigRow[x + H] == QIL_MapBackground) - (bigRow[x - H] == QIL_MapBackground);
    it += (smallRow[x + h] == QIL_MapText) - (smallRow[x - h] == QIL_MapText);
  }
}

rowCDT *QIL_improveMapGetRow(Job *job) {
  auto *p = static_cast<QIL_improveMapParams *>(job->params);
  const uint32_t cols = job->attributes.cols;
  const uint32_t B = p->bigWindow, S = p->smallWindow, H = B / 2, h = S / 2;
  if (p->rowCount == 0) {
    rowCDT *r = startWindow(job, p);
    if (!qil_isRow(r)) return r;
  } else if (job->rowWindow[H - 1] == nullptr) {
    return nullptr; /* the first call failed part-way */
  }
  rowCDT *newest = nextRow(job, p, job->rowWindow[H - 1]);
  if (!qil_isRow(newest)) return newest;
  job->rowWindow[H] = newest;
  improveMapWindowCounts(newest->tag, job->rowWindow[h]->tag, p->tStrip[B], p->bStrip[B], p->itStrip[S], cols,
                         B, S);
  replaceStrip(p->tCnt, p->tStrip[B], p->tStrip[0], cols);
  replaceStrip(p->bCnt, p->bStrip[B], p->bStrip[0], cols);
  replaceStrip(p->itCnt, p->itStrip[S], p->itStrip[0], cols);
  rotateStrips(p->tStrip, B);
  rotateStrips(p->bStrip, B);
  rotateStrips(p->itStrip, S);
  rowCDT *out = job->rowWindow[0];
  cleanRow(out->tag, cols, p);
  memmove(job->rowWindow, job->rowWindow + 1, H * sizeof(rowCDT *));
  job->rowWindow[H] = nullptr;
  return out;
}

int QIL_destroyImproveMapParams(void *params) {
  auto *p = static_cast<QIL_improveMapParams *>(params);
  if (p == nullptr) return 0;
  for (uint8_t *s : p->tStrip) free(s);
  for (uint8_t *s : p->bStrip) free(s);
  for (uint8_t *s : p->itStrip) free(s);
  free(p->tCnt);
  free(p->bCnt);
  free(p->itCnt);
  free(p);
  return 0;
}

int setImproveMap(ProcessADT *process, uint32_t mapDpi) {
  if (!QIL_CHECK(process != nullptr) || !qil_canAppendStage(process)) return -1;
  static const char *const who = "setImproveMap";
  uint32_t big;
  switch (mapDpi) {
    case 300:
      big = 16;
      break;
    case 200:
      big = 12;
      break;
    case 150:
      big = 8;
      break;
    default:
      QIL_LOG("QIL_setImproveMap: unsupported map resolution\n");
      return -1;
  }
  auto *p = qil_newStageParams<QIL_improveMapParams>(who);
  if (p == nullptr) return -1;
  p->bigWindow = big;
  p->smallWindow = big / 2;
  if (qil_appendWindowedStage(process, who, p, big / 2 + 1, QIL_improveMapGetRow, passThroughGetAttribute,
                              QIL_destroyImproveMapParams) == nullptr)
    return -1;
  return 0;
}
