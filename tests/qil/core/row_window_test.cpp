/* The row window: what each slot holds as it slides down the image, how
 * many rows it pulls, and what the replicated rows carry. */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "core/row_window.h"
#include "core/stage_kit.h"
#include "log_capture.h"

namespace {

/* A source of `rows` rows of 4 bytes, byte 0 the row number, each with a
 * tag plane of 2 bytes (row number + 100); a pull past the end fails the
 * test. */
struct Source {
  uint32_t rows = 0, pulled = 0;
};

ImageAttributes *sourceAttributes(ProcessADT *, Job *job) {
  auto *s = static_cast<Source *>(job->params);
  job->attributes.rows = s->rows;
  job->attributes.cols = 2;
  job->attributes.channels = 2;
  job->attributes.bitsPerSample = 8;
  job->attributes.bytesPerRow = 4;
  job->attributesSet = 1;
  return &job->attributes;
}

rowCDT *sourceRow(Job *job) {
  auto *s = static_cast<Source *>(job->params);
  if (s->pulled >= s->rows) {
    ADD_FAILURE() << "pulled past the last row";
    return nullptr;
  }
  rowCDT *row = qil_newRow(4);
  row->data[0] = static_cast<uint8_t>(s->pulled);
  row->tag = static_cast<uint8_t *>(malloc(2));
  row->tag[0] = static_cast<uint8_t>(s->pulled + 100);
  ++s->pulled;
  return row;
}

struct Window {
  ProcessADT *process = QIL_createProcessADT();
  Source source;
  Job *job = nullptr;
  uint32_t rowsRead = 0;

  Window(uint32_t rows, uint32_t kernelRows) {
    source.rows = rows;
    Job *head = QIL_addJob(process);
    head->params = &source;
    head->destroyParams = nullptr;
    head->GetRow = sourceRow;
    head->GetAttribute = sourceAttributes;
    job = qil_appendWindowedStage(process, "test", calloc(1, 4), kernelRows, nullptr, passThroughGetAttribute,
                                  QIL_destroyPlainParams);
    job->GetAttribute(process, job);
  }
  ~Window() { QIL_destroyProcessADT(&process); }
};

}  // namespace

TEST(RowWindow, SlotsHoldTheRowsAroundTheCentreClampedToTheImage) {
  for (uint32_t kernelRows : {1u, 2u, 3u, 4u, 5u, 7u})
    for (uint32_t rows : {1u, 2u, 3u, 6u}) {
      Window w(rows, kernelRows);
      const uint32_t n = w.job->windowSize, half = n / 2;
      EXPECT_EQ(n, std::max(kernelRows, 2u));
      /* Two output rows past the end repeat the last row further. */
      for (uint32_t r = 0; r < rows + 2; ++r) {
        rowCDT *last = QIL_padRows(w.job, &w.rowsRead, 1, 0);
        ASSERT_TRUE(qil_isRow(last));
        EXPECT_EQ(last, w.job->rowWindow[n - 1]);
        for (uint32_t s = 0; s < n; ++s) {
          const int64_t want = std::min<int64_t>(std::max<int64_t>(int64_t(r) - half + s, 0), rows - 1);
          ASSERT_NE(w.job->rowWindow[s], nullptr);
          ASSERT_NE(w.job->rowWindow[s]->data, nullptr);
          EXPECT_EQ(w.job->rowWindow[s]->data[0], want)
              << "kernel " << kernelRows << ", " << rows << " rows, output row " << r << ", slot " << s;
        }
        qil_slideWindow(w.job);
      }
      EXPECT_EQ(w.source.pulled, rows);
    }
}

TEST(RowWindow, ReplicatedRowsCarryThePlanesAskedFor) {
  for (int copyData : {0, 1})
    for (int copyTag : {0, 1}) {
      Window w(2, 5);
      ASSERT_TRUE(qil_isRow(QIL_padRows(w.job, &w.rowsRead, copyData, copyTag)));
      rowCDT **slot = w.job->rowWindow;
      /* Above the image: copies of the first row as asked. */
      for (uint32_t s = 0; s < 2; ++s) {
        EXPECT_EQ(slot[s]->data != nullptr, copyData == 1);
        EXPECT_EQ(slot[s]->tag != nullptr, copyTag == 1);
        if (slot[s]->tag) {
          EXPECT_EQ(slot[s]->tag[0], 100);
        }
      }
      /* Below the image (slot 4 holds the third row): the last row with
       * both planes, so that a centre row never lacks its data. */
      ASSERT_NE(slot[4]->data, nullptr);
      ASSERT_NE(slot[4]->tag, nullptr);
      EXPECT_EQ(slot[4]->data[0], 1);
      EXPECT_EQ(slot[4]->tag[0], 101);
      qil_slideWindow(w.job);
      EXPECT_EQ(slot[4], nullptr);
    }
}

TEST(RowWindow, NoRowsAndMissingUpstream) {
  Window empty(0, 3);
  EXPECT_EQ(QIL_padRows(empty.job, &empty.rowsRead, 1, 0), QIL_END_OF_IMAGE);
  EXPECT_EQ(empty.source.pulled, 0u);
  LogCapture log;
  Job lone{};
  uint32_t counter = 0;
  EXPECT_EQ(QIL_padRows(&lone, &counter, 1, 0), nullptr);
  EXPECT_EQ(log.assertions(), 1);
}
