// Job list, rows, pass-through and null output, byte helpers.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "core/qil_job.h"
#include "log_capture.h"

namespace {

// Exercises the linked job list of a process record, the row pulls that run along it, and the
// small row and byte helpers underneath. The fixture makes a fresh record before each test and
// destroys it afterwards, so a test frees only the rows it pulled and the jobs it unlinked. In the
// pull tests the source job is appended first and the job under test after it, because a job asks
// its predecessor for attributes and rows.
struct ProcessFixture : testing::Test {
  ProcessADT *p = nullptr;
  void SetUp() override { ASSERT_NE(p = _QIL_createProcessADT(1, 7, 4), nullptr); }
  void TearDown() override { QIL_destroyProcessADT(&p); }
};

using JobList = ProcessFixture;

TEST_F(JobList, AddJobLinksAtTheTailWithDefaults) {
  Job *a = QIL_addJob(p);
  Job *b = QIL_addJob(p);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(p->head, a);
  EXPECT_EQ(p->tail, b);
  EXPECT_EQ(a->next, b);
  EXPECT_EQ(b->prev, a);
  EXPECT_EQ(a->prev, nullptr);
  EXPECT_EQ(b->next, nullptr);
  EXPECT_EQ(b->GetRow, nullptr);
  EXPECT_EQ(b->GetAttribute, nullptr);
  EXPECT_EQ(b->destroyParams, QIL_destroyPlainParams);
  EXPECT_EQ(b->attributes.bitsPerSample, 8u);
  EXPECT_EQ(b->attributes.rows, 0u);
  EXPECT_EQ(b->attributesSet, 0u);
}

TEST_F(JobList, InitJobKeepsLinks) {
  Job *a = QIL_addJob(p);
  Job *b = QIL_addJob(p);
  b->attributes.rows = 5;
  b->attributesSet = 1;
  QIL_initJob(b);
  EXPECT_EQ(b->prev, a);
  EXPECT_EQ(b->attributes.rows, 0u);
  EXPECT_EQ(b->attributesSet, 0u);
}

TEST_F(JobList, SealedStreamlineRefusesNewJobs) {
  LogCapture log;
  QIL_addJob(p);
  p->tail->next = p->head;
  EXPECT_TRUE(QIL_isSealed(p));
  EXPECT_EQ(QIL_addJob(p), nullptr);
  EXPECT_TRUE(log.contains("QIL_addJob: additional processing of current image not allowed\n"));
  // Opens the ring again, so the list ends at its tail when TearDown destroys the record.
  p->tail->next = nullptr;
}

TEST_F(JobList, DestroyJobFreesWindowCopiesAndHeadProfile) {
  Job *j = QIL_addJob(p);
  p->head = p->tail = nullptr;  // unlinked: the test owns it
  j->windowSize = 3;
  // Only slot 1 of the three gets a row; slots 0 and 2 stay null, so the release has to step over
  // gaps.
  j->rowWindow = (rowCDT **)calloc(3, sizeof(rowCDT *));
  j->rowWindow[1] = qil_newRow(10);
  j->rowWindow[1]->tag = (uint8_t *)malloc(4);
  j->lastRowData = (uint8_t *)malloc(10);
  j->lastRowTag = (uint8_t *)malloc(4);
  const uint8_t profile[100] = {};
  ASSERT_TRUE(j->attributes.iccProfile.assign(profile, sizeof profile));
  j->alphaNameArray = (char **)calloc(2, sizeof(char *));
  j->params = malloc(12);
  QIL_destroyJob(j);  // the sanitizer build reports anything left
  QIL_destroyJob(nullptr);
}

// A source job handing out `rows` rows of 4 bytes holding the row number.
struct CountingSource {
  uint32_t next = 0;
};
// The counter in params supplies both the row number and the end test: with rows = 2 the pulls
// give four 0 bytes, four 1 bytes, then QIL_END_OF_IMAGE. The puller owns each row and must free
// it.
rowCDT *countingRow(Job *job) {
  CountingSource *s = (CountingSource *)job->params;
  if (s->next >= job->attributes.rows) return QIL_END_OF_IMAGE;
  rowCDT *r = qil_newRow(4);
  memset(r->data, (int)s->next++, 4);
  return r;
}
ImageAttributes *fixedAttributes(ProcessADT *, Job *job) { return &job->attributes; }

Job *addCountingSource(ProcessADT *p, uint32_t rows) {
  Job *j = QIL_addJob(p);
  // Malloc storage, because the job keeps the default destroyParams, which gets a bare void
  // pointer and cannot run a typed delete.
  j->params = new (malloc(sizeof(CountingSource))) CountingSource();
  j->GetRow = countingRow;
  j->GetAttribute = fixedAttributes;
  j->attributes.rows = rows;
  j->attributes.cols = 4;
  j->attributes.channels = 1;
  j->attributes.bytesPerRow = 4;
  // The two resolutions differ, so a test can tell which axis was copied.
  j->attributes.xdpi = 300;
  j->attributes.ydpi = 200;
  return j;
}

using PassThrough = ProcessFixture;

TEST_F(PassThrough, CopiesUpstreamAttributesKeepingOwnResolution) {
  addCountingSource(p, 2);
  Job *j = QIL_addJob(p);
  j->GetAttribute = passThroughGetAttribute;
  j->GetRow = passThroughGetRow;
  // Set before the attribute call: ydpi keeps 600 against the upstream 200, while xdpi, still 0
  // here, takes the upstream 300.
  j->attributes.ydpi = 600;
  ImageAttributes *a = j->GetAttribute(p, j);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->rows, 2u);
  EXPECT_EQ(a->xdpi, 300u);
  EXPECT_EQ(a->ydpi, 600u);
  EXPECT_EQ(j->attributesSet, 1u);
  rowCDT *r = j->GetRow(j);
  ASSERT_TRUE(qil_isRow(r));
  EXPECT_EQ(r->data[0], 0);
  qil_freeRow(r);
}

TEST_F(PassThrough, RefusesAnUpstreamWithEmptySlots) {
  LogCapture log;
  QIL_addJob(p);  // a job whose set-up call failed halfway
  Job *j = QIL_addJob(p);
  EXPECT_EQ(passThroughGetAttribute(p, j), nullptr);
  EXPECT_EQ(passThroughGetRow(j), nullptr);
  // One report for each call; both return null instead of calling through an empty slot.
  EXPECT_EQ(log.assertions(), 2);
}

TEST_F(PassThrough, NullOutputDropsRowsAndReturnsTheSentinel) {
  addCountingSource(p, 1);
  ASSERT_EQ(setNullOut(p), 0);
  Job *out = p->tail;
  EXPECT_EQ(out->GetRow, nullOutGetRow);
  rowCDT *r = out->GetRow(out);
  // The single source row is swallowed, yet the sentinel passes qil_isRow, so a loop testing for
  // rows keeps pulling until the end value.
  EXPECT_EQ(r, QIL_ROW_CONSUMED);
  EXPECT_TRUE(qil_isRow(r));
  qil_freeRow(r);  // harmless on the sentinel
  EXPECT_EQ(out->GetRow(out), QIL_END_OF_IMAGE);
}

TEST(Rows, NewRowAndCopies) {
  // A size of 0 gives a row without a data plane, not a failure.
  rowCDT *r = qil_newRow(0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->data, nullptr);
  EXPECT_EQ(r->tag, nullptr);
  qil_freeRow(r);
  const uint8_t src[3] = {1, 2, 3};
  r = qil_newRowCopy(src, 3);
  EXPECT_EQ(memcmp(r->data, src, 3), 0);
  qil_freeRow(r);
  qil_freeRow(nullptr);
  // Null and the end value are accepted, so a caller may free whatever a pull returned.
  qil_freeRow(QIL_END_OF_IMAGE);
}

TEST(ByteHelpers, InvertBytesWordsThenTail) {
  // Seven bytes make one 4-byte word and a tail of three; the alignment keeps the misalignment
  // report out of this test.
  alignas(4) uint8_t b[7] = {0x00, 0xFF, 0x0F, 0xA5, 0x01, 0x80, 0x7E};
  invertBytes(b, 7);
  const uint8_t want[7] = {0xFF, 0x00, 0xF0, 0x5A, 0xFE, 0x7F, 0x81};
  EXPECT_EQ(memcmp(b, want, 7), 0);
}

TEST(ByteHelpers, InvertBytesReportsMisalignedAndNull) {
  LogCapture log;
  alignas(4) uint8_t b[9] = {0};
  // One byte off a word boundary: the call is reported but still inverts b[1] to b[8], leaving
  // b[0] alone.
  invertBytes(b + 1, 8);
  EXPECT_EQ(log.assertions(), 1);
  EXPECT_EQ(b[1], 0xFF);
  EXPECT_EQ(b[8], 0xFF);
  EXPECT_EQ(b[0], 0x00);
  invertBytes(nullptr, 4);
  EXPECT_EQ(log.assertions(), 2);
}

TEST(ByteHelpers, SwapBytes16) {
  const uint16_t src[3] = {0x1234, 0xFF00, 0x0001};
  uint16_t dst[3];
  swapBytes16(dst, src, 3);
  EXPECT_EQ(dst[0], 0x3412);
  EXPECT_EQ(dst[1], 0x00FF);
  EXPECT_EQ(dst[2], 0x0100);
  // A second swap undoes the first: 0x1234 became 0x3412 and returns to 0x1234.
  swapBytes16InPlace(dst, 3);
  EXPECT_EQ(memcmp(dst, src, sizeof src), 0);
  LogCapture log;
  swapBytes16(dst, dst, 3);  // same buffer: reported
  EXPECT_EQ(log.assertions(), 1);
}

TEST(ByteHelpers, StrDup) {
  char *d = QIL_strDup("abc");
  EXPECT_STREQ(d, "abc");
  free(d);
  EXPECT_EQ(QIL_strDup(nullptr), nullptr);
}

TEST(ByteHelpers, RowSizes) {
  // Ten 1-bit pixels round up to 2 bytes. Alignment then rounds to a multiple of 4, so 2 becomes 4
  // and 18 becomes 20; an alignment of 0 yields 0, not the unpadded size.
  EXPECT_EQ(qil_bytesPerRow(10, 1, 1), 2u);
  EXPECT_EQ(qil_bytesPerRow(3, 3, 8), 9u);
  EXPECT_EQ(qil_bytesPerRow(3, 3, 16), 18u);
  EXPECT_EQ(qil_alignedRowBytes(10, 1, 1, 4), 4u);
  EXPECT_EQ(qil_alignedRowBytes(3, 3, 16, 4), 20u);
  EXPECT_EQ(qil_alignedRowBytes(3, 3, 16, 0), 0u);
}

}  // namespace
