// A process record headed by a small source job of the test's own (any
// depth, channel count, alpha count and white-is-zero flag, rows with tag
// planes), so that the colour conversion stage can be driven row by row.
#ifndef QIL_COLOUR_STAGE_SUPPORT_H
#define QIL_COLOUR_STAGE_SUPPORT_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "colour/colour_convert.h"
#include "core/qil_job.h"
#include "log_capture.h"

namespace colour_stage {

struct SourceImage {
  ImageAttributes attributes{};
  std::vector<std::vector<uint8_t>> rows; /* bytesPerRow bytes each */
  bool withTags = false;
  size_t next = 0;
};

inline ImageAttributes *sourceGetAttribute(ProcessADT *, Job *job) {
  job->attributes = static_cast<SourceImage *>(job->params)->attributes;
  job->attributesSet = 1;
  return &job->attributes;
}

/* Tag byte of pixel c of row r. */
inline uint8_t tagOf(size_t r, size_t c) { return (uint8_t)(r * 31 + c * 7 + 1); }

inline rowCDT *sourceGetRow(Job *job) {
  SourceImage *image = static_cast<SourceImage *>(job->params);
  if (image->next >= image->rows.size()) return QIL_END_OF_IMAGE;
  const size_t r = image->next++;
  rowCDT *row = qil_newRowCopy(image->rows[r].data(), (uint32_t)image->rows[r].size());
  if (row != nullptr && image->withTags) {
    row->tag = (uint8_t *)malloc(image->attributes.cols);
    for (size_t c = 0; c < image->attributes.cols; ++c) row->tag[c] = tagOf(r, c);
  }
  return row;
}

/* Samples of 8 or 16 bits as the bytes of one row. */
template <typename Sample>
std::vector<uint8_t> asRow(const std::vector<Sample> &samples) {
  std::vector<uint8_t> bytes(samples.size() * sizeof(Sample));
  memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

template <typename Sample>
std::vector<Sample> asSamples(const uint8_t *data, size_t bytes) {
  std::vector<Sample> samples(bytes / sizeof(Sample));
  memcpy(samples.data(), data, samples.size() * sizeof(Sample));
  return samples;
}

/* A process record whose streamline starts with the source image. */
struct Stage : testing::Test {
  ProcessADT *process = nullptr;
  SourceImage image;
  LogCapture log;

  void SetUp() override { ASSERT_NE(process = QIL_createProcessADT(), nullptr); }
  void TearDown() override { QIL_destroyProcessADT(&process); }

  /* rows of cols pixels of channels samples (alpha included). */
  template <typename Sample>
  void source(const std::vector<std::vector<Sample>> &rows, uint32_t cols, uint32_t channels,
              uint32_t alphaCount = 0, uint32_t whiteIsZero = 0) {
    ImageAttributes &a = image.attributes;
    a.rows = (uint32_t)rows.size();
    a.cols = cols;
    a.channels = channels;
    a.bitsPerSample = 8 * sizeof(Sample);
    a.bytesPerRow = cols * channels * (uint32_t)sizeof(Sample);
    a.alphaCount = alphaCount;
    a.whiteIsZero = whiteIsZero;
    for (const auto &r : rows) image.rows.push_back(asRow(r));
    Job *job = QIL_addJob(process);
    ASSERT_NE(job, nullptr);
    job->params = &image;
    job->GetAttribute = sourceGetAttribute;
    job->GetRow = sourceGetRow;
    job->destroyParams = nullptr; /* the image belongs to the test */
  }

  Job *tail() const { return process->tail; }
  QIL_colorConvertParams *params() const { return static_cast<QIL_colorConvertParams *>(tail()->params); }
  ImageAttributes *attributes() { return tail()->GetAttribute(process, tail()); }

  /* Every row of the last job as samples; fails the test on a NULL row. */
  template <typename Sample>
  std::vector<std::vector<Sample>> pullAll() {
    std::vector<std::vector<Sample>> rows;
    ImageAttributes *a = attributes();
    EXPECT_NE(a, nullptr) << log.all();
    if (a == nullptr) return rows;
    for (uint32_t r = 0; r < a->rows; ++r) {
      rowCDT *row = tail()->GetRow(tail());
      EXPECT_TRUE(qil_isRow(row)) << log.all();
      if (!qil_isRow(row)) break;
      if (image.withTags) {
        EXPECT_NE(row->tag, nullptr);
        for (uint32_t c = 0; row->tag != nullptr && c < a->cols; ++c) EXPECT_EQ(row->tag[c], tagOf(r, c));
      }
      rows.push_back(asSamples<Sample>(row->data, a->bytesPerRow));
      qil_freeRow(row);
    }
    return rows;
  }
};

}  // namespace colour_stage

#endif
