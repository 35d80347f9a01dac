/* Rescale and resample stages: the three set-up calls, the shared set-up of
 * the jobs' attributes and steps, the dispatchers, and the one-dimension
 * rows of point sampling and linear interpolation. Positions walk a 2^18
 * fixed-point accumulator; linear weights are 4-bit phases. */
#include "geometry/rescale.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "core/stage_kit.h"

namespace {

// The reference points into the previous job's own record, so it needs job->prev to be set: the
// row functions run checkJob before they or their helpers call this.
const ImageAttributes &inputOf(const Job *job) { return job->prev->attributes; }

/* A 1-bit pixel as a gray level: black 0, white 255. */
inline uint8_t bwLevel(const uint8_t *row, uint32_t x, uint32_t whiteIsZero) {
  // Pixels are packed from the high bit down: pixel 0 is bit 7 of the first byte, pixel 9 is bit 6
  // of the second.
  const bool set = (row[x >> 3] >> (7 - (x & 7))) & 1;
  // A bit that equals the flag is black. With whiteIsZero set, a 1 bit gives 0 and a 0 bit gives
  // 255; with it clear, the two swap.
  return set == (whiteIsZero != 0) ? 0 : 255;
}

bool checkJob(Job *job) { return QIL_CHECK(job && job->params && job->prev); }

/* --- horizontal rows ---------------------------------------------------- */

/* Linear enlargement of one row of samples T. */
template <typename T>
void linearRow(const T *in, uint32_t inCols, T *out, uint32_t outCols, uint32_t ch, uint32_t step) {
  // cur is the input pixel to the left of the output position and acc the distance past it, kept
  // below 2^18. One subtraction per output pixel is enough only because an enlargement's step is
  // smaller than one pixel.
  uint32_t acc = 0, cur = 0;
  for (uint32_t x = 0; x < outCols; ++x, out += ch) {
    const T *p = in + static_cast<size_t>(cur) * ch;
    // The last input pixel has no right neighbour to blend with, so it is copied; reading p[c +
    // ch] here would run past the row.
    if (cur + 1 >= inCols) {
      memcpy(out, p, ch * sizeof(T));
    } else {
      // The top four bits of the 18-bit fraction give a phase of 0 to 15, and the two weights sum
      // to 16. Halfway, acc = 131072 gives phase 8 and keep 8: samples 10 and 21 become (80 + 168
      // + 8) >> 4 = 16, the 8 rounding to nearest.
      const uint32_t phase = acc >> 14, keep = 16 - phase;
      for (uint32_t c = 0; c < ch; ++c) out[c] = static_cast<T>((keep * p[c] + phase * p[c + ch] + 8) >> 4);
    }
    acc += step;
    if (acc >= kRescaleOne) {
      acc -= kRescaleOne;
      ++cur;
    }
  }
}

/* Replication: each output pixel copies the current input pixel. */
void replicateRow(const uint8_t *in, uint32_t inCols, uint8_t *out, uint32_t outCols, uint32_t pixelBytes,
                  uint32_t step) {
  uint32_t acc = 0, cur = 0;
  for (uint32_t x = 0; x < outCols; ++x, out += pixelBytes) {
    memcpy(out, in + static_cast<size_t>(cur) * pixelBytes, pixelBytes);
    acc += step;
    if (acc >= kRescaleOne) {
      acc -= kRescaleOne;
      // The clamp keeps cur on the last input pixel, so that pixel is repeated rather than the row
      // overrun.
      if (cur + 1 < inCols) ++cur;
    }
  }
}

/* A new 8-bit row from one pulled row; the pulled row is freed. */
template <typename Fill>
rowCDT *newRowFrom(Job *job, Fill fill) {
  // A pull that yields no row is handed back as it came, so the end value and failures travel down
  // the chain unchanged. Otherwise the input is freed whether or not the output could be
  // allocated, and only after fill has read it.
  rowCDT *in = QIL_pullRow(job);
  if (!qil_isRow(in)) return in;
  rowCDT *out = qil_newRow(job->attributes.bytesPerRow);
  if (out != nullptr) fill(in->data, out->data);
  qil_freeRow(in);
  return out;
}

/* Selection: the pixels whose step reaches a new 2^18 move to the front of
 * the row, with their tag bytes; the row is handed on. */
rowCDT *selectColumnsInPlace(Job *job, uint32_t step) {
  // Works in the pulled row itself: k never passes i, so a pixel is overwritten only after it has
  // been looked at. Going from 4 columns to 2 the step is 131073, the sum reaches 2^18 at pixels 1
  // and 3, and those two end up in places 0 and 1.
  rowCDT *row = QIL_pullRow(job);
  if (!qil_isRow(row)) return row;
  const ImageAttributes &in = inputOf(job);
  const uint32_t outCols = job->attributes.cols;
  const size_t pb = static_cast<size_t>(in.channels) * (in.bitsPerSample / 8);
  uint32_t acc = 0, k = 0;
  for (uint32_t i = 0; i < in.cols && k < outCols; ++i) {
    acc += step;
    if (acc < kRescaleOne) continue;
    acc -= kRescaleOne;
    if (k != i) {
      memmove(row->data + k * pb, row->data + i * pb, pb);
      if (row->tag) row->tag[k] = row->tag[i];
    }
    ++k;
  }
  return row;
}

/* Selection from a 1-bit row into a new gray row; the tag plane is dropped. */
rowCDT *selectBitColumns(Job *job, uint32_t step) {
  const ImageAttributes &in = inputOf(job);
  const uint32_t outCols = job->attributes.cols, wiz = in.whiteIsZero;
  return newRowFrom(job, [&](const uint8_t *src, uint8_t *dst) {
    uint32_t acc = 0, k = 0;
    for (uint32_t i = 0; i < in.cols && k < outCols; ++i) {
      acc += step;
      if (acc < kRescaleOne) continue;
      acc -= kRescaleOne;
      dst[k++] = bwLevel(src, i, wiz);
    }
    // Should the walk end before the row is full, the last selected gray level fills the rest, or
    // white when nothing was selected, so no output byte is left unset.
    if (k < outCols) memset(dst + k, k ? dst[k - 1] : 255, outCols - k);
  });
}

/* Linear enlargement of a 1-bit row: the held colour blends the current and
 * next pixels, weighted by the step, wherever they differ. */
rowCDT *linearBitRow(Job *job) {
  const ImageAttributes &in = inputOf(job);
  const uint32_t outCols = job->attributes.cols, step = static_cast<RescaleParams *>(job->params)->hStep;
  return newRowFrom(job, [&](const uint8_t *src, uint8_t *dst) {
    auto colour = [&](uint32_t i) -> uint32_t {
      return bwLevel(src, std::min(i, in.cols - 1), in.whiteIsZero);
    };
    // held is the colour of the next output pixel: the first output takes input pixel 0 unblended,
    // and each later one is worked out at the end of the turn before it.
    uint32_t acc = 0, cur = 0;
    uint32_t held = colour(0);
    for (uint32_t x = 0; x < outCols; ++x) {
      dst[x] = static_cast<uint8_t>(held);
      acc += step;
      if (acc >= kRescaleOne) {
        acc -= kRescaleOne;
        if (cur + 1 < in.cols) ++cur;
      }
      // colour() clamps its index, so at the last pixel both reads give the same level and no
      // blend is made. With a step of 131071, a black pixel followed by a white one gives 255 *
      // 131071 >> 18 = 127.
      const uint32_t a = colour(cur), b = colour(cur + 1);
      held = a;
      if (a != b)
        held = static_cast<uint32_t>((uint64_t(a) * (kRescaleOne - step) + uint64_t(b) * step) >> 18);
    }
  });
}

/* --- vertical rows ------------------------------------------------------ */

/* Selection of whole rows: the first row whose step reaches a new 2^18 is
 * handed on with its tag plane; the rows before it are freed. */
rowCDT *selectRows(Job *job) {
  // The position is kept in the params between calls, so each call goes on where the last one
  // stopped. Halving the rows gives a step of 131073: the first row is freed, the second handed
  // on, and so forth. The step must not be 0 or the loop would not end; stepFor adds 1 when
  // reducing.
  auto *p = static_cast<RescaleParams *>(job->params);
  for (;;) {
    rowCDT *row = QIL_pullRowRepeatingLast(job);
    if (!qil_isRow(row)) return row;
    p->accumulator += p->vStep;
    if (p->accumulator >= kRescaleOne) {
      p->accumulator -= kRescaleOne;
      return row;
    }
    qil_freeRow(row);
  }
}

/* Pulls the next input row into window slot `slot`; false on failure (the
 * end value cannot come once a row was seen: the pull repeats the last). */
bool pullIntoWindow(Job *job, uint32_t slot) {
  rowCDT *row = QIL_pullRowRepeatingLast(job);
  if (!qil_isRow(row)) return false;
  qil_freeRow(job->rowWindow[slot]);
  job->rowWindow[slot] = row;
  return true;
}

// Each output row blends the two window rows by the phase of the accumulator. The first call fills
// both slots; later calls move the window down by one row when the position has passed a whole
// row. The position advances after a row is made but the window moves only on the next call, so no
// row is pulled that no output asks for.
template <typename T>
rowCDT *linearRows(Job *job) {
  auto *p = static_cast<RescaleParams *>(job->params);
  if (!QIL_CHECK(job->rowWindow && job->windowSize >= 2)) return nullptr;
  rowCDT **w = job->rowWindow;
  while (p->rowsPulled < 2) {
    rowCDT *row = QIL_pullRowRepeatingLast(job);
    if (!qil_isRow(row)) return row;
    w[p->rowsPulled++] = row;
  }
  if (p->accumulator >= kRescaleOne) {
    p->accumulator -= kRescaleOne;
    qil_freeRow(w[0]);
    w[0] = w[1];
    // The lower row now belongs to slot 0. Slot 1 must be emptied first, because pullIntoWindow
    // frees whatever the slot holds and would free the row still in use.
    w[1] = nullptr;
    if (!pullIntoWindow(job, 1)) return nullptr;
  }
  const uint32_t bytes = job->attributes.bytesPerRow;
  rowCDT *out = qil_newRow(bytes);
  if (out == nullptr) return nullptr;
  const uint32_t phase = p->accumulator >> 14, keep = 16 - phase;
  const T *a = reinterpret_cast<const T *>(w[0]->data), *b = reinterpret_cast<const T *>(w[1]->data);
  T *o = reinterpret_cast<T *>(out->data);
  // Channels need no separate handling: both window rows and the output share one layout, so
  // samples are blended by their index in the row. The weights are the same sixteenths as in
  // linearRow.
  for (size_t i = 0, n = bytes / sizeof(T); i < n; ++i)
    o[i] = static_cast<T>((keep * a[i] + phase * b[i] + 8) >> 4);
  p->accumulator += p->vStep;
  return out;
}

/* --- set-up ------------------------------------------------------------- */

bool isFastOrPointHorizontal(const Job *job) {
  // A job's kind is read from its GetRow pointer, so the pointer must be set before the attributes
  // are asked for.
  return job->GetRow == fastRescaleHorizontalGetRow || job->GetRow == pointSampleHorizontalGetRow;
}
bool isFastOrPointVertical(const Job *job) {
  return job->GetRow == fastRescaleVerticalGetRow || job->GetRow == pointSampleVerticalGetRow;
}

/* The step along one dimension of in samples becoming out samples. A
 * one-sample input counts as a span of one, so that no step divides by
 * zero. */
uint32_t stepFor(uint32_t out, uint32_t in, bool fastOrPoint, bool enlarging) {
  // When reducing, the step is the share of an output sample that each input sample adds; the 1
  // added before truncation keeps the walk from falling short of the last output. From 4 to 2,
  // fast and point jobs get 131073, while the others divide by in - 1 and get 174763.
  if (!enlarging) {
    const float ratio = fastOrPoint ? static_cast<float>(out) / static_cast<float>(in)
                                    : static_cast<float>(out) / static_cast<float>(std::max(in - 1, 1u));
    return static_cast<uint32_t>(262144.0f * ratio + 1.0f);
  }
  // When enlarging, the step is the input distance per output sample. From 2 to 4 it is 131072,
  // lowered to 131071 for fast and point rows so that the walk stays inside the input, and raised
  // to 131073 for the others. The test for 0 stops the subtraction from wrapping round.
  const uint32_t s = static_cast<uint32_t>(262144.0 * in / out);
  if (fastOrPoint) return s == 0 ? 0 : s - 1;
  return s + 1;
}

/* The linear steps of bilinear resampling: first and last samples map onto
 * each other. */
uint32_t spanStep(uint32_t out, uint32_t in) {
  // out must be above 1, which holds because callers come here only when out exceeds in. From 2 to
  // 4 the step is 87381 - 1 = 87380, so the fourth output lies at 262140, just short of the second
  // input sample. A one-sample input gives -1, returned as 0, and every output stays on that
  // sample.
  const double s = trunc(262144.0 * (in - 1.0) / (out - 1.0)) - 1.0;
  return s < 0 ? 0 : static_cast<uint32_t>(s);
}

// calloc leaves both slots null, which the row functions rely on: a null slot means no row is held
// yet. Linear rows use both slots, point sampling only the first. A window that already exists is
// kept.
bool allocWindow(Job *job) {
  if (job->rowWindow != nullptr) return true;
  job->rowWindow = static_cast<rowCDT **>(calloc(2, sizeof(rowCDT *)));
  if (job->rowWindow == nullptr) {
    QIL_LOG("rescaleGetAttribute: can't malloc %d bytes forbufIn\n", static_cast<int>(2 * sizeof(rowCDT *)));
    return false;
  }
  job->windowSize = 2;
  return true;
}

// Until set-up, the job's attributes hold the wanted size and any preset resolution; these are
// read out before the record is cleared and filled from the input's. The size then decides which
// combinations are refused, which steps apply, and whether a window or the area-average and cubic
// record is needed.
ImageAttributes *setUpRescaleJob(ProcessADT *process, Job *job, bool resample) {
  if (!QIL_CHECK(job && job->params)) return nullptr;
  const uint32_t ownX = job->attributes.xdpi, ownY = job->attributes.ydpi;
  if (job->attributesSet) return &job->attributes;
  const ImageAttributes *in = QIL_upstreamAttributes(process, job);
  if (in == nullptr) return nullptr;
  auto *p = static_cast<RescaleParams *>(job->params);
  const char *who = resample ? "resampleGetAttribute" : "rescaleGetAttribute";
  uint32_t rows = job->attributes.rows, cols = job->attributes.cols;
  if (!resample) {
    if (cols == 0) cols = in->cols;
    if (rows == 0) rows = in->rows;
  }
  // The steps and the resolutions below divide by these two counts.
  if (in->rows == 0 || in->cols == 0) {
    QIL_LOG("%s: ERROR - input image has no pixels\n", who);
    return nullptr;
  }
  const bool rescaleJob = job->GetRow == rescaleGetRow;
  // reducing means that at least one dimension shrinks, enlarging that at least one grows. Both
  // hold only for a mixed change, which is refused for rescale and resample jobs but allowed for
  // fast and point jobs, since each of those handles one dimension.
  const bool reducing = !(rows >= in->rows && cols >= in->cols);
  const bool enlarging = rows > in->rows || cols > in->cols;
  if (rescaleJob || resample) {
    if ((cols < in->cols && rows > in->rows) || (cols > in->cols && rows < in->rows)) {
      QIL_LOG("%s: ERROR - we don't allow upsample in one dimension and downsample in the other\n", who);
      return nullptr;
    }
    if (rescaleJob && reducing && in->channels != 1 && in->channels != 3) {
      QIL_LOG("rescaleGetAttribute: ERROR - input to downsample must be B&W, gray, or RGB only\n");
      return nullptr;
    }
    if (rescaleJob && enlarging && in->bitsPerSample == 1) {
      QIL_LOG(
          "rescaleGetAttribute: ERROR - we don't support rescaling up of 1-bit input images (but we "
          "support FAST rescale up)\n");
      return nullptr;
    }
    if (resample && reducing && in->channels > 4) {
      QIL_LOG("resampleGetAttribute: ERROR - we don't support downsampling images with 5 or more channels\n");
      return nullptr;
    }
  }
  // When enlarging, the first resample job only widens, so it keeps the input's row count and
  // leaves the rows to the second. When reducing, it keeps both target sizes and averages both
  // dimensions at once; the second job then finds equal sizes and passes rows through.
  if (resample && job->GetRow == resampleHorizontalGetRow && !reducing) rows = in->rows;

  const uint32_t bits = in->bitsPerSample == 16 ? 16 : 8;
  // The row length is computed in 64 bits and tested before it is narrowed to the 32-bit field.
  const uint64_t bytes = static_cast<uint64_t>(in->channels) * cols * (bits / 8);
  if (!qil_fitsU32(bytes)) {
    QIL_LOG("%s: ERROR - rows of %u columns are too long\n", who, cols);
    return nullptr;
  }
  ImageAttributes &a = job->attributes;
  a = ImageAttributes{};
  a.rows = rows;
  a.cols = cols;
  a.channels = in->channels;
  a.alphaCount = in->alphaCount;
  a.bitsPerSample = bits;
  a.bytesPerRow = static_cast<uint32_t>(bytes);
  // One-bit input leaves as 8-bit gray with black at 0, whatever its polarity, so the flag must be
  // cleared or the image would later be read as inverted.
  a.whiteIsZero = in->bitsPerSample == 1 ? 0 : in->whiteIsZero;
  a.orientation = in->orientation;
  a.colorantNames = in->colorantNames;
  /* The colours stay what they were: their profile goes on (shared, the
   * input job's). */
  a.iccProfile = in->iccProfile;
  // The resolution scales with the pixel count so that the printed size stays the same: 300 dpi
  // over 100 columns becomes 150 over 50. The 0.5 rounds to nearest, and a resolution preset on
  // the job takes precedence.
  a.xdpi = static_cast<uint32_t>(static_cast<double>(uint64_t(in->xdpi) * cols) / in->cols + 0.5);
  a.ydpi = static_cast<uint32_t>(static_cast<double>(uint64_t(in->ydpi) * rows) / in->rows + 0.5);
  if (ownX != 0) a.xdpi = ownX;
  if (ownY != 0) a.ydpi = ownY;

  if (resample) {
    p->hStep = cols > in->cols ? spanStep(cols, in->cols) : stepFor(cols, in->cols, false, false);
    p->vStep = rows > in->rows ? spanStep(rows, in->rows) : stepFor(rows, in->rows, false, false);
    if (!reducing) {
      if (job->GetRow == resampleVerticalGetRow && rows > in->rows && !allocWindow(job)) return nullptr;
    } else if (initResample(in, job) != 0) {
      return nullptr;
    }
  } else {
    /* A cubic enlargement steps through the rows by the input-to-output
     * ratio even when their count stays. */
    const bool cubic = rescaleJob && !reducing;
    p->hStep = stepFor(cols, in->cols, isFastOrPointHorizontal(job), cols > in->cols || cubic);
    p->vStep = stepFor(rows, in->rows, isFastOrPointVertical(job), rows > in->rows || cubic);
    // Only an enlargement needs to hold rows between calls; selecting rows frees or hands on each
    // one at once.
    if (isFastOrPointVertical(job) && rows > in->rows && !allocWindow(job)) return nullptr;
    if (rescaleJob && initResample(in, job) != 0) return nullptr;
  }
  // Set last, so that a set-up that failed part way is not taken for a finished one.
  job->attributesSet = 1;
  return &a;
}

/* Appends one rescale job with its preset size and slots. */
Job *appendRescaleJob(ProcessADT *process, uint32_t rows, uint32_t cols, QIL_GetRowFn getRow,
                      QIL_GetAttributeFn getAttribute) {
  Job *job = initRescale(process, rows, cols);
  if (job == nullptr) return nullptr;
  job->GetRow = getRow;
  job->GetAttribute = getAttribute;
  return job;
}

bool sizesGiven(uint32_t rows, uint32_t cols) {
  if (rows != 0 && cols != 0) return true;
  QIL_LOG("ERROR - output dimension is zero\n");
  return false;
}

}  // namespace

/* --- interface calls ---------------------------------------------------- */

int QIL_setRescale(ProcessADT *process, uint32_t rows, uint32_t cols) {
  if (!QIL_CHECK(process)) return -1;
  if (!sizesGiven(rows, cols)) return -1;
  if (appendRescaleJob(process, rows, cols, rescaleGetRow, rescaleGetAttribute) == nullptr) return -1;
  QIL_LOG("setRescale() ok\n");
  return 0;
}

int QIL_setFastRescale(ProcessADT *process, uint32_t rows, uint32_t cols) {
  if (!QIL_CHECK(process)) return -1;
  if (!sizesGiven(rows, cols)) return -1;
  // The first job changes only the width; its row count of 0 is replaced by the input's at set-up.
  // The second job then works on rows that already have their final width.
  if (appendRescaleJob(process, 0, cols, fastRescaleHorizontalGetRow, rescaleGetAttribute) == nullptr)
    return -1;
  if (appendRescaleJob(process, rows, cols, fastRescaleVerticalGetRow, rescaleGetAttribute) == nullptr)
    return -1;
  QIL_LOG("setFastRescale() ok\n");
  return 0;
}

int QIL_setResample(ProcessADT *process, uint32_t rows, uint32_t cols, uint32_t method) {
  if (!QIL_CHECK(process)) return -1;
  if (!sizesGiven(rows, cols)) return -1;
  // Point sampling splits the work by dimension, so its first job is given 0 rows, meaning the
  // input's count. The linear method passes the real count, because a reduction is done wholly in
  // the first job.
  Job *first = initRescale(process, method ? rows : 0, cols);
  if (first == nullptr) return -1;
  Job *second = initRescale(process, rows, cols);
  if (second == nullptr) return -1;
  if (method > 1) {
    QIL_LOG("QIL_setResample: WARNING - unsupported resampling method. Default to bilinear interpolation.\n");
    method = 1;
  }
  static_cast<RescaleParams *>(first->params)->method = method;
  static_cast<RescaleParams *>(second->params)->method = method;
  if (method == 0) {
    first->GetRow = pointSampleHorizontalGetRow;
    second->GetRow = pointSampleVerticalGetRow;
    first->GetAttribute = second->GetAttribute = rescaleGetAttribute;
  } else {
    first->GetRow = resampleHorizontalGetRow;
    second->GetRow = resampleVerticalGetRow;
    first->GetAttribute = second->GetAttribute = resampleGetAttribute;
  }
  QIL_LOG("setResample() ok\n");
  return 0;
}

// The row and attribute functions are left null here, and the caller must fill them in. The steps
// are only starting values, replaced when the attributes are set up.
Job *initRescale(ProcessADT *process, uint32_t rows, uint32_t cols) {
  if (!qil_canAppendStage(process)) return nullptr;
  auto *p = qil_newStageParams<RescaleParams>("initRescale");
  if (p == nullptr) return nullptr;
  p->method = 1;
  p->hStep = p->vStep = 65536;
  Job *job = qil_appendStage(process, p, nullptr, nullptr, QIL_destroyRescaleParams);
  if (job == nullptr) return nullptr;
  job->attributes.rows = rows;
  job->attributes.cols = cols;
  job->attributes.bitsPerSample = 8;
  job->attributes.whiteIsZero = 0;
  return job;
}

// accRow and carryRow are not freed here, since they point into the work record that goes with
// rsmpl. rsmpl must be destroyed before the params that hold its pointer.
int QIL_destroyRescaleParams(void *params) {
  auto *p = static_cast<RescaleParams *>(params);
  if (p == nullptr) return 0;
  destroyResampleStruct(p->rsmpl);
  free(p);
  return 0;
}

ImageAttributes *rescaleGetAttribute(ProcessADT *process, Job *job) {
  return setUpRescaleJob(process, job, false);
}

ImageAttributes *resampleGetAttribute(ProcessADT *process, Job *job) {
  return setUpRescaleJob(process, job, true);
}

/* --- dispatchers -------------------------------------------------------- */

namespace {

/* Same size: rows pass (1-bit rows become gray); an enlargement goes to
 * `enlarge`, anything else to the area average. */
rowCDT *dispatchBySize(Job *job, QIL_GetRowFn enlarge) {
  if (!checkJob(job)) return nullptr;
  const ImageAttributes &in = inputOf(job), &out = job->attributes;
  if (out.rows == in.rows && out.cols == in.cols)
    return in.bitsPerSample == 1 ? expandBWGetRow(job) : QIL_pullRow(job);
  // Equal sizes were dealt with above, so at least one dimension grows here. A size that shrinks
  // in either dimension falls through to the area average.
  if (out.rows >= in.rows && out.cols >= in.cols) return enlarge(job);
  return downsampleGetRow(job);
}

}  // namespace

rowCDT *rescaleGetRow(Job *job) { return dispatchBySize(job, upsampleGetRow); }

rowCDT *resampleHorizontalGetRow(Job *job) { return dispatchBySize(job, fastRescaleHorizontalGetRow); }

// Any reduction was completed by the horizontal job, so what is left is either nothing to do or a
// linear enlargement of the rows.
rowCDT *resampleVerticalGetRow(Job *job) {
  if (!checkJob(job)) return nullptr;
  if (job->attributes.rows == inputOf(job).rows && job->attributes.cols == inputOf(job).cols)
    return QIL_pullRow(job);
  return fastRescaleVerticalGetRow(job);
}

rowCDT *expandBWGetRow(Job *job) {
  if (!checkJob(job)) return nullptr;
  const ImageAttributes &in = inputOf(job);
  return newRowFrom(job, [&](const uint8_t *src, uint8_t *dst) {
    // Both levels are picked once per row. With whiteIsZero clear, the bits 1010 become 255, 0,
    // 255, 0.
    const uint8_t set = in.whiteIsZero ? 0 : 255, clear = 255 - set;
    for (uint32_t x = 0; x < in.cols; ++x) dst[x] = ((src[x >> 3] >> (7 - (x & 7))) & 1) ? set : clear;
  });
}

namespace {

/* The horizontal fast and point rows when the width stays or shrinks:
 * rows pass (1-bit rows become gray) or columns are selected. */
rowCDT *keepOrSelectColumns(Job *job) {
  const ImageAttributes &in = inputOf(job);
  const uint32_t step = static_cast<RescaleParams *>(job->params)->hStep;
  if (job->attributes.cols == in.cols) return in.bitsPerSample == 1 ? expandBWGetRow(job) : QIL_pullRow(job);
  return in.bitsPerSample == 1 ? selectBitColumns(job, step) : selectColumnsInPlace(job, step);
}

}  // namespace

rowCDT *fastRescaleHorizontalGetRow(Job *job) {
  if (!checkJob(job)) return nullptr;
  const ImageAttributes &in = inputOf(job), &out = job->attributes;
  const uint32_t step = static_cast<RescaleParams *>(job->params)->hStep;
  if (out.cols <= in.cols) return keepOrSelectColumns(job);
  // Wider samples must be blended as whole 16-bit numbers; blending their bytes separately would
  // lose the carry between them. One-bit rows need unpacking first and have their own routine.
  if (in.bitsPerSample == 16) return fastRescaleHorizontalGetRow16(job);
  if (in.bitsPerSample == 1) return linearBitRow(job);
  return newRowFrom(job, [&](const uint8_t *src, uint8_t *dst) {
    linearRow(src, in.cols, dst, out.cols, in.channels, step);
  });
}

rowCDT *fastRescaleHorizontalGetRow16(Job *job) {
  if (!checkJob(job)) return nullptr;
  const ImageAttributes &in = inputOf(job), &out = job->attributes;
  const uint32_t step = static_cast<RescaleParams *>(job->params)->hStep;
  return newRowFrom(job, [&](const uint8_t *src, uint8_t *dst) {
    linearRow(reinterpret_cast<const uint16_t *>(src), in.cols, reinterpret_cast<uint16_t *>(dst), out.cols,
              in.channels, step);
  });
}

rowCDT *pointSampleHorizontalGetRow(Job *job) {
  if (!checkJob(job)) return nullptr;
  const ImageAttributes &in = inputOf(job), &out = job->attributes;
  const uint32_t step = static_cast<RescaleParams *>(job->params)->hStep;
  if (out.cols <= in.cols) return keepOrSelectColumns(job);
  // One-bit pixels cannot be copied as bytes, so this walk repeats what replicateRow does but
  // turns each pixel into a gray level on the way.
  if (in.bitsPerSample == 1) {
    return newRowFrom(job, [&](const uint8_t *src, uint8_t *dst) {
      uint32_t acc = 0, cur = 0;
      for (uint32_t x = 0; x < out.cols; ++x) {
        dst[x] = bwLevel(src, cur, in.whiteIsZero);
        acc += step;
        if (acc >= kRescaleOne) {
          acc -= kRescaleOne;
          if (cur + 1 < in.cols) ++cur;
        }
      }
    });
  }
  const uint32_t pixelBytes = in.channels * (in.bitsPerSample / 8);
  return newRowFrom(job, [&](const uint8_t *src, uint8_t *dst) {
    replicateRow(src, in.cols, dst, out.cols, pixelBytes, step);
  });
}

rowCDT *fastRescaleVerticalGetRow(Job *job) {
  if (!checkJob(job)) return nullptr;
  const ImageAttributes &in = inputOf(job), &out = job->attributes;
  if (out.rows == in.rows) return QIL_pullRow(job);
  if (out.rows < in.rows) return selectRows(job);
  if (in.bitsPerSample == 16) return fastRescaleVerticalGetRow16(job);
  return linearRows<uint8_t>(job);
}

rowCDT *fastRescaleVerticalGetRow16(Job *job) {
  if (!checkJob(job)) return nullptr;
  if (job->attributes.rows < inputOf(job).rows) return selectRows(job);
  return linearRows<uint16_t>(job);
}

rowCDT *pointSampleVerticalGetRow(Job *job) {
  if (!checkJob(job)) return nullptr;
  const ImageAttributes &in = inputOf(job), &out = job->attributes;
  if (out.rows == in.rows) return QIL_pullRow(job);
  if (out.rows < in.rows) return selectRows(job);
  auto *p = static_cast<RescaleParams *>(job->params);
  if (!QIL_CHECK(job->rowWindow && job->windowSize >= 1)) return nullptr;
  // Raises the position past one whole row so that the pull below happens on the first call. From
  // 2 rows to 4 the step is 131071: the sum reaches 393213, 131069 is left after the pull, and the
  // outputs take input rows 0, 0, 1, 1. A step of 0 would never get there, hence the direct
  // assignment.
  if (p->rowsPulled == 0) {
    /* The first output row takes the first input row. */
    if (p->vStep == 0) p->accumulator = kRescaleOne;
    while (p->accumulator < kRescaleOne) p->accumulator += p->vStep;
    p->rowsPulled = 1;
  }
  if (p->accumulator >= kRescaleOne) {
    p->accumulator -= kRescaleOne;
    rowCDT *row = QIL_pullRowRepeatingLast(job);
    if (!qil_isRow(row)) return row;
    // The old row is released only once its replacement has arrived.
    qil_freeRow(job->rowWindow[0]);
    job->rowWindow[0] = row;
  }
  rowCDT *held = job->rowWindow[0];
  if (held == nullptr) return QIL_END_OF_IMAGE;
  // The held row may be needed for the next output too, so it stays in the window and the caller
  // gets a copy of its own.
  rowCDT *copy = qil_newRowCopy(held->data, out.bytesPerRow);
  if (copy == nullptr)
    QIL_LOG("Can't malloc %d bytes for rowCDT data buffer\n", static_cast<int>(out.bytesPerRow));
  p->accumulator += p->vStep;
  return copy;
}
