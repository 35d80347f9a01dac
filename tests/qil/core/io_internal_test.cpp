// Internals of the raw buffer I/O: readers past their last row, outputs at
// the tail, in-place writing that must not overtake its input, release of
// IOParams when a close fails, and the repeating pull.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "core/qil_job.h"
#include "io/buffer_io.h"
#include "io/io_params.h"
#include "io/raw_layout.h"
#include "log_capture.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct IOInternals : testing::Test {
  ProcessADT *p = nullptr;
  uint8_t *out = nullptr;
  uint32_t size = 0;
  void SetUp() override { ASSERT_NE(p = _QIL_createProcessADT(1, 7, 4), nullptr); }
  void TearDown() override { QIL_destroyProcessADT(&p); }

  // Reusable 4-row input -> stage with the given row function -> raw buffer output.
  void runThroughStage(Bytes &in, QIL_GetRowFn getRow) {
    ASSERT_EQ(QIL_setBufferIn(p, in.data(), (uint32_t)in.size(), 0, 4, 2, 1, 1, 8, 0, 1), 0);
    Job *stage = QIL_addJob(p);
    stage->GetAttribute = passThroughGetAttribute;
    stage->GetRow = getRow;
    ASSERT_EQ(QIL_setBufferOut(p, &out, &size, 0, 1), 0);
    ASSERT_EQ(QIL_doProcess(p), 0);
  }
};

TEST_F(IOInternals, ReaderPastItsLastRowHandsOutCopiesOfIt) {
  Bytes in = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(QIL_setBufferIn(p, in.data(), 6, 0, 2, 3, 1, 1, 8, 0, 0), 0);
  Job *reader = p->head;
  ASSERT_NE(reader->GetAttribute(p, reader), nullptr);
  std::vector<rowCDT *> rows;
  for (int i = 0; i < 4; ++i) rows.push_back(reader->GetRow(reader));
  for (rowCDT *r : rows) ASSERT_TRUE(qil_isRow(r));
  EXPECT_EQ(Bytes(rows[1]->data, rows[1]->data + 3), Bytes({4, 5, 6}));
  EXPECT_EQ(Bytes(rows[2]->data, rows[2]->data + 3), Bytes({4, 5, 6}));
  EXPECT_EQ(Bytes(rows[3]->data, rows[3]->data + 3), Bytes({4, 5, 6}));
  EXPECT_NE(rows[2], rows[3]);
  EXPECT_NE(rows[2]->data, reader->lastRowData);
  for (rowCDT *r : rows) qil_freeRow(r);
}

TEST_F(IOInternals, OutputAtTheTailReturnsTheSentinelInTheMiddleTheRow) {
  Bytes in = {7, 8};
  ASSERT_EQ(QIL_setBufferIn(p, in.data(), 2, 0, 1, 2, 1, 1, 8, 0, 0), 0);
  uint8_t *a = nullptr, *b = nullptr;
  uint32_t as = 0, bs = 0;
  ASSERT_EQ(QIL_setBufferOut(p, &a, &as, 0, 1), 0);
  Job *tee = p->tail;
  ASSERT_EQ(QIL_setBufferOut(p, &b, &bs, 0, 1), 0);
  Job *last = p->tail;
  ASSERT_NE(last->GetAttribute(p, last), nullptr);
  EXPECT_EQ(last->GetRow(last), QIL_ROW_CONSUMED);
  EXPECT_EQ(Bytes(a, a + as), in);
  EXPECT_EQ(Bytes(b, b + bs), in);
  // The middle output hands its row on.
  rowCDT *r = tee->GetRow(tee);
  ASSERT_TRUE(qil_isRow(r));
  EXPECT_NE(r, QIL_ROW_CONSUMED);
  qil_freeRow(r);
  QIL_deleteBuffer(&a);
  QIL_deleteBuffer(&b);
}

// A stage that hands out a white row first and then the upstream rows one
// late: its output row r is ready before input row r was pulled.
rowCDT *oneRowDown(Job *job) {
  if (job->rowsHeld++ == 0) {
    rowCDT *r = qil_newRow(job->attributes.bytesPerRow);
    memset(r->data, 0xFF, job->attributes.bytesPerRow);
    return r;
  }
  return passThroughGetRow(job);
}

TEST_F(IOInternals, InPlaceOutputNeverOvertakesItsInput) {
  Bytes in = {1, 1, 2, 2, 3, 3, 4, 4};
  const Bytes original = in;
  LogCapture log;
  runThroughStage(in, oneRowDown);
  EXPECT_NE(out, in.data());
  EXPECT_EQ(in, original);
  EXPECT_EQ(Bytes(out, out + size), Bytes({0xFF, 0xFF, 1, 1, 2, 2, 3, 3}));
  EXPECT_TRUE(log.mentions("output moved to a buffer of its own"));
  QIL_deleteBuffer(&out);
}

// A stage that pulls two rows before handing out the first: in-place writing
// stays behind the reader and keeps the input buffer.
rowCDT *twoAhead(Job *job) {
  if (job->rowsHeld++ == 0) qil_freeRow(passThroughGetRow(job));
  return passThroughGetRow(job);
}

TEST_F(IOInternals, InPlaceOutputBehindItsInputStaysInPlace) {
  Bytes in = {1, 1, 2, 2, 3, 3, 4, 4};
  runThroughStage(in, twoAhead);
  EXPECT_EQ(out, in.data());
  EXPECT_EQ(in, Bytes({2, 2, 3, 3, 4, 4, 4, 4}));
}

TEST(IOParamsRelease, EverythingIsFreedWhenTheCloseFailsAndTheFailureReported) {
  IOParams *params = (IOParams *)calloc(1, sizeof(IOParams));
  params->kind = QIL_IOStream;
  params->closeOwnStream = 1;
  params->file = fopen("/dev/full", "w");
  ASSERT_NE(params->file, nullptr);
  snprintf(params->path, sizeof params->path, "/dev/full");
  fputs("bytes that cannot be flushed", params->file);
  params->bufIO = (uint8_t *)malloc(4);
  params->lineBuffer = (uint8_t *)malloc(4);
  params->outLineBuffer = (uint8_t *)malloc(4);
  params->savedData = (uint8_t *)malloc(4);
  params->jbig2Path = QIL_strDup("jbig2dec");
  LogCapture log;
  EXPECT_EQ(QIL_destroyIOParams(params), -1);
  EXPECT_TRUE(log.contains("QIL_destroyIOParams: error closing file /dev/full\n"));
  EXPECT_EQ(QIL_destroyIOParams(nullptr), 0);
}

TEST(IOParamsRelease, CallerStreamsAreNotClosed) {
  FILE *f = tmpfile();
  ASSERT_NE(f, nullptr);
  IOParams *params = (IOParams *)calloc(1, sizeof(IOParams));
  params->kind = QIL_IOStream;
  params->file = f;
  EXPECT_EQ(QIL_destroyIOParams(params), 0);
  EXPECT_EQ(fputc('x', f), 'x');  // still open
  fclose(f);
}

// Source of `rows` rows of 2 bytes with a tag plane, then the end value.
rowCDT *taggedRows(Job *job) {
  if (job->rowsHeld >= job->attributes.rows) return QIL_END_OF_IMAGE;
  rowCDT *r = qil_newRow(2);
  r->data[0] = r->data[1] = (uint8_t)job->rowsHeld;
  r->tag = (uint8_t *)malloc(2);
  r->tag[0] = r->tag[1] = (uint8_t)(100 + job->rowsHeld++);
  return r;
}

TEST_F(IOInternals, RepeatingPullAnswersTheEndWithTheLastRow) {
  Job *src = QIL_addJob(p);
  src->GetRow = taggedRows;
  src->attributes.rows = 2;
  src->attributes.cols = 2;
  src->attributes.bytesPerRow = 2;
  Job *consumer = QIL_addJob(p);
  for (int i = 0; i < 2; ++i) qil_freeRow(QIL_pullRowRepeatingLast(consumer));
  for (int i = 0; i < 2; ++i) {
    rowCDT *r = QIL_pullRowRepeatingLast(consumer);
    ASSERT_TRUE(qil_isRow(r));
    EXPECT_EQ(r->data[1], 1);
    ASSERT_NE(r->tag, nullptr);
    EXPECT_EQ(r->tag[1], 101);
    qil_freeRow(r);
  }
  Job *empty = QIL_addJob(p);  // upstream of the next pull: a job with no rows
  empty->GetRow = taggedRows;
  Job *second = QIL_addJob(p);
  EXPECT_EQ(QIL_pullRowRepeatingLast(second), QIL_END_OF_IMAGE);
}

TEST(RawLayout, PlanesAndPixelsAt16Bits) {
  const uint16_t planes[6] = {1, 2, 3, 4, 5, 6};  // 2 pixels, 3 channels
  uint16_t pixels[6], back[6];
  mergePlanesToRow8((const uint8_t *)planes, (uint8_t *)pixels, 2, 3, 16);
  const uint16_t want[6] = {1, 3, 5, 2, 4, 6};
  EXPECT_EQ(memcmp(pixels, want, sizeof want), 0);
  splitRowToPlanes8((const uint8_t *)pixels, (uint8_t *)back, 2, 3, 16);
  EXPECT_EQ(memcmp(back, planes, sizeof planes), 0);
  uint8_t untouched[2] = {9, 9};
  mergePlanesToRow8(untouched, untouched, 2, 1, 1);  // other depths do nothing
  EXPECT_EQ(untouched[0], 9);
}

}  // namespace
