/* Helpers of the colour-stage tests: a raw image in memory, a process that
 * reads it from a memory buffer, a job that gives each row a tag plane, and
 * pulling the last job's rows. */
#ifndef TESTS_QIL_COLOUR_PIPELINE_H
#define TESTS_QIL_COLOUR_PIPELINE_H

#include <stdlib.h>
#include <string.h>

#include <functional>
#include <vector>

#include "core/qil_job.h"
#include "uvoqil.h"

struct RawImage {
  uint32_t rows = 0, cols = 0, channels = 1, bits = 8, whiteIsZero = 0;
  std::vector<uint8_t> data;

  uint32_t bytesPerRow() const {
    return bits == 1 ? (cols * channels + 7) / 8 : cols * channels * (bits / 8);
  }
  const uint8_t *row(uint32_t r) const { return data.data() + static_cast<size_t>(r) * bytesPerRow(); }
  /* Bit x of a 1-bit row, first pixel in the most significant bit. */
  int bit(uint32_t r, uint32_t x) const { return (row(r)[x / 8] >> (7 - x % 8)) & 1; }
};

/* An 8-bit image of rows x cols x channels samples from value(r, i), i the
 * sample index within the row. */
inline RawImage makeImage8(uint32_t rows, uint32_t cols, uint32_t channels,
                           const std::function<uint8_t(uint32_t, uint32_t)> &value) {
  RawImage im;
  im.rows = rows, im.cols = cols, im.channels = channels, im.bits = 8;
  im.data.resize(static_cast<size_t>(rows) * cols * channels);
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t i = 0; i < cols * channels; ++i)
      im.data[static_cast<size_t>(r) * cols * channels + i] = value(r, i);
  return im;
}

/* The same with 16-bit samples in the machine's byte order. */
inline RawImage makeImage16(uint32_t rows, uint32_t cols, uint32_t channels,
                            const std::function<uint16_t(uint32_t, uint32_t)> &value) {
  RawImage im;
  im.rows = rows, im.cols = cols, im.channels = channels, im.bits = 16;
  im.data.resize(static_cast<size_t>(rows) * cols * channels * 2);
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t i = 0; i < cols * channels; ++i) {
      uint16_t v = value(r, i);
      memcpy(&im.data[(static_cast<size_t>(r) * cols * channels + i) * 2], &v, 2);
    }
  return im;
}

inline uint16_t sample16(const RawImage &im, uint32_t r, uint32_t i) {
  uint16_t v;
  memcpy(&v, im.row(r) + i * 2, 2);
  return v;
}

/* A process record reading `input` from a raw memory buffer. */
class Pipeline {
 public:
  explicit Pipeline(const RawImage &input) : input_(input) {
    process_ = QIL_createProcessADT();
    inputRc_ =
        QIL_setBufferIn(process_, input_.data.data(), static_cast<uint32_t>(input_.data.size()), 0,
                        input_.rows, input_.cols, input_.channels, 1, input_.bits, input_.whiteIsZero, 0);
  }
  ~Pipeline() { QIL_destroyProcessADT(&process_); }
  Pipeline(const Pipeline &) = delete;
  Pipeline &operator=(const Pipeline &) = delete;

  ProcessADT *process() const { return process_; }
  int inputRc() const { return inputRc_; }
  Job *tail() const { return process_->tail; }

  /* The last job's image, pulled row by row; false when the set-up or a row
   * fails. */
  bool pull(RawImage &out) {
    if (QIL_getImageInfoOut(process_, &out.rows, &out.cols, &out.channels, &out.bits, &out.whiteIsZero) != 0)
      return false;
    out.data.assign(static_cast<size_t>(out.rows) * out.bytesPerRow() + 1, 0);
    int got = QIL_getNextScanLines(process_, out.data.data(), 0, out.rows);
    out.data.resize(static_cast<size_t>(out.rows) * out.bytesPerRow());
    return got == static_cast<int>(out.rows);
  }

 private:
  RawImage input_;
  ProcessADT *process_ = nullptr;
  int inputRc_ = -1;
};

/* Appends a job that gives every row a tag plane of cols bytes from
 * tag(r, x). */
struct TaggerState {
  std::function<uint8_t(uint32_t, uint32_t)> tag;
  uint32_t row = 0;
};

inline rowCDT *taggerGetRow(Job *job) {
  rowCDT *row = QIL_pullRow(job);
  if (!qil_isRow(row)) return row;
  auto *state = static_cast<TaggerState *>(job->params);
  const uint32_t cols = job->attributes.cols;
  free(row->tag);
  row->tag = static_cast<uint8_t *>(malloc(cols ? cols : 1));
  for (uint32_t x = 0; x < cols; ++x) row->tag[x] = state->tag(state->row, x);
  ++state->row;
  return row;
}

inline int destroyTaggerState(void *params) {
  delete static_cast<TaggerState *>(params);
  return 0;
}

inline void appendTagger(ProcessADT *process, std::function<uint8_t(uint32_t, uint32_t)> tag) {
  Job *job = QIL_addJob(process);
  job->params = new TaggerState{std::move(tag), 0};
  job->destroyParams = destroyTaggerState;
  job->GetRow = taggerGetRow;
  job->GetAttribute = passThroughGetAttribute;
}

/* Sets the last job up and pulls n rows from it directly, handing each to
 * inspect (which must not free it); the rows are then freed here. */
inline bool pullRowsDirect(ProcessADT *process, uint32_t n,
                           const std::function<void(uint32_t, rowCDT *)> &inspect) {
  Job *tail = process->tail;
  if (tail->GetAttribute(process, tail) == nullptr) return false;
  for (uint32_t r = 0; r < n; ++r) {
    rowCDT *row = tail->GetRow(tail);
    if (!qil_isRow(row)) return false;
    inspect(r, row);
    qil_freeRow(row);
  }
  return true;
}

#endif
