// The run drivers: streamline shape checks, progress log, failure states of
// QIL_getNextScanLines, queries and the resolution override.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "core/qil_job.h"
#include "io/buffer_io.h"
#include "io/io_params.h"
#include "io/ryx_adapters.h"
#include "log_capture.h"
#include "ryxcore.h"

namespace {

// Each test starts with an empty process, chains jobs onto it (an input at the head, then
// operations, then perhaps an output) and drives it with QIL_doProcess or QIL_getNextScanLines.
// The pixels live in a member so that they outlast addInput, since rows are read only when a
// driver runs.
struct Driver : testing::Test {
  ProcessADT *p = nullptr;
  std::vector<uint8_t> image;
  void SetUp() override { ASSERT_NE(p = QIL_createProcessADT(), nullptr); }
  void TearDown() override { QIL_destroyProcessADT(&p); }

  // An 8-bit gray input of rows x cols whose row r holds the value r.
  void addInput(uint32_t rows, uint32_t cols) {
    image.resize((size_t)rows * cols);
    // The mask keeps the value in a byte, so it repeats every 256 rows: row 256 holds 0 again and
    // row 2000 holds 208.
    for (uint32_t r = 0; r < rows; ++r) memset(&image[(size_t)r * cols], (int)(r & 0xFF), cols);
    ASSERT_EQ(QIL_setBufferIn(p, image.data(), (uint32_t)image.size(), 0, rows, cols, 1, 1, 8, 0, 0), 0);
  }
  // Returns the job so that a test can swap one of its two callbacks for a failing one, before the
  // run or between two calls.
  Job *addPassThrough() {
    Job *j = QIL_addJob(p);
    j->GetAttribute = passThroughGetAttribute;
    j->GetRow = passThroughGetRow;
    return j;
  }
};

// The order matters: the first refusal needs a process with no jobs at all, the second a chain
// whose head is an operation instead of an input.
TEST_F(Driver, RefusesMalformedStreamlines) {
  LogCapture log;
  EXPECT_EQ(QIL_doProcess(p), -1);
  EXPECT_TRUE(log.contains("doProcess: no valid streamline to work on\n"));

  addPassThrough();
  EXPECT_EQ(QIL_doProcess(p), -1);
  EXPECT_TRUE(
      log.contains("doProcess: streamline must start with setFileNameIn()/setBufferIn()/setDataIn() after "
                   "createProcessADT()\n"));
  EXPECT_EQ(QIL_getNextScanLines(p, nullptr, 0, 1), -1);
  EXPECT_TRUE(
      log.contains("getNextScanLines: streamline must start with setFileNameIn()/setBufferIn()/setDataIn() "
                   "after createProcessADT()\n"));
  // A refused call must leave the process as it was. A call that gets past this check appends a
  // sink job, which would move the tail away from the head.
  EXPECT_EQ(p->scanLineState, 0u);
  EXPECT_EQ(p->tail, p->head);  // no sink appended
}

TEST_F(Driver, InputOnlyAndOperationAtTheTail) {
  LogCapture log;
  addInput(2, 3);
  EXPECT_EQ(QIL_doProcess(p), -1);
  EXPECT_TRUE(log.contains("QIL_doProcess: a pipeline can't just have input but no output\n"));
  addPassThrough();
  EXPECT_EQ(QIL_doProcess(p), -1);
  EXPECT_TRUE(
      log.contains("QIL_doProcess: must have setFileNameOut()/setFileNameAppend()/setBufferOut/setDataOut() "
                   "before doProcess()\n"));
  // getNextScanLines takes a streamline ending in an operation.
  uint8_t out[6];
  // Five rows are asked for but the image has two, so 2 comes back. The 6 bytes hold 2 rows of 3
  // columns, which puts the start of row 1 at out[3].
  EXPECT_EQ(QIL_getNextScanLines(p, out, 0, 5), 2);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[3], 1);
}

TEST_F(Driver, InputOnlyServedByAShortcutFinishes) {
  LogCapture log;
  addInput(2, 3);
  // With this flag set, the input-only chain that is otherwise refused for lack of an output
  // counts as finished.
  p->servedWithoutDecoding = 1;
  EXPECT_EQ(QIL_doProcess(p), 0);
  EXPECT_TRUE(log.contains("Processing finished\n"));
}

TEST_F(Driver, SealedStreamlineDoesNothing) {
  LogCapture log;
  addInput(2, 3);
  ASSERT_EQ(setNullOut(p), 0);
  // Linking the tail back to the head is what both drivers recognise as a sealed streamline: they
  // warn and return 0 without working.
  p->tail->next = p->head;
  EXPECT_EQ(QIL_doProcess(p), 0);
  EXPECT_TRUE(log.contains("QIL_doProcess: WARNING - doProcess not required. No actions performed\n"));
  EXPECT_EQ(QIL_getNextScanLines(p, nullptr, 0, 1), 0);
  EXPECT_TRUE(
      log.contains("QIL_getNextScanLines: WARNING - getNextScanLines not required. No actions performed\n"));
  // Restores the null end of the list before TearDown destroys the process.
  p->tail->next = nullptr;
}

TEST_F(Driver, ProgressLogNamesTheMilestoneRows) {
  // The rows are numbered 0 to 2000, so the last one is itself a milestone and must appear both as
  // a row line and in the closing message.
  addInput(2001, 1);
  ASSERT_EQ(setNullOut(p), 0);
  LogCapture log;
  ASSERT_EQ(QIL_doProcess(p), 0);
  std::vector<std::string> rows;
  // rfind with position 0 matches only at the start of the text, which keeps "Last row, 2000, is
  // done" out of the list.
  for (const LogLine &l : log.lines())
    if (l.text.rfind("row ", 0) == 0) rows.push_back(l.text);
  std::vector<std::string> want = {"row 0 done\n",   "row 1 done\n",    "row 10 done\n",
                                   "row 100 done\n", "row 1000 done\n", "row 2000 done\n"};
  EXPECT_EQ(rows, want);
  EXPECT_TRUE(log.contains("Last row, 2000, is done\n"));
  EXPECT_TRUE(log.contains("QIL_doProcess: QIL_tryConvertImageNoDecompress."));
  EXPECT_TRUE(log.contains("QIL_doProcess: QIL_tryJpegRotateNoDecompress."));
  EXPECT_TRUE(log.contains("Attributes set\n"));
  EXPECT_TRUE(log.contains("Input: rows=2001 cols=1  Output: rows=2001 cols=1\n"));
  // The null output carries no IOParams: the settings line is left out.
  EXPECT_FALSE(log.mentions("Input: type="));
  EXPECT_TRUE(log.contains("Processing finished\n"));
}

TEST_F(Driver, SettingsLineWhenBothEndsAreInputAndOutput) {
  addInput(2, 2);
  uint8_t *out = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(QIL_setBufferOut(p, &out, &size, 0, 1), 0);
  LogCapture log;
  ASSERT_EQ(QIL_doProcess(p), 0);
  EXPECT_TRUE(log.contains("Input: type=0 rawType=0  Output: type=0 rawType=0 compressType=5 encodeType=0\n"))
      << log.all();
  QIL_deleteBuffer(&out);
}

TEST_F(Driver, ZeroRowImage) {
  addInput(1, 1);
  // The count is cleared after set-up, so the input is created from a real one-row buffer, and
  // before the output is appended behind it.
  p->head->attributes.rows = 0;
  ASSERT_EQ(setNullOut(p), 0);
  LogCapture log;
  EXPECT_EQ(QIL_doProcess(p), 0);
  EXPECT_TRUE(log.contains("Input: rows=0 cols=1  Output: rows=0 cols=1\n"));
  EXPECT_FALSE(log.mentions("row 0 done"));
  uint8_t buf[4];
  EXPECT_EQ(QIL_getNextScanLines(p, buf, 0, 3), 0);
  // Taken after the first call, which may append the sink itself; the later calls must reuse that
  // job.
  Job *sink = p->tail;
  EXPECT_EQ(QIL_getNextScanLines(p, buf, 0, 3), 0);
  EXPECT_EQ(QIL_getNextScanLines(p, buf, 0, 3), 0);
  EXPECT_EQ(p->tail, sink);  // no second sink
}

TEST_F(Driver, ScanLinesInBatchesAndAfterTheEnd) {
  addInput(5, 3);
  LogCapture log;
  // The filler 0xEE differs from the row values 0 to 4, so a row left unwritten would show in the
  // comparison. The batches start at bytes 0, 6 and 12, and the last asks for 9 rows when 1 is
  // left.
  std::vector<uint8_t> buf(15, 0xEE);
  EXPECT_EQ(QIL_getNextScanLines(p, buf.data(), 0, 2), 2);
  EXPECT_TRUE(log.contains("getNextScanLines initialized\n"));
  EXPECT_EQ(QIL_getNextScanLines(p, buf.data() + 6, 0, 2), 2);
  EXPECT_EQ(QIL_getNextScanLines(p, buf.data() + 12, 0, 9), 1);
  EXPECT_EQ(buf, std::vector<uint8_t>({0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}));
  Job *sink = p->tail;
  EXPECT_EQ(QIL_getNextScanLines(p, buf.data(), 0, 1), 0);
  EXPECT_EQ(QIL_getNextScanLines(p, buf.data(), 0, 1), 0);
  EXPECT_EQ(p->tail, sink);
  // The sink directly follows the input, so exactly one job was added over all the calls.
  EXPECT_EQ(sink->prev, p->head);
}

TEST_F(Driver, QueriesAndRunsAfterScanLinesStarted) {
  addInput(3, 5);
  uint8_t buf[15];
  ASSERT_EQ(QIL_getNextScanLines(p, buf, 0, 1), 1);
  // The sink answers for the image in front of it; QIL_doProcess refuses it.
  uint32_t rows = 0, cols = 0;
  EXPECT_EQ(QIL_getImageInfoOut(p, &rows, &cols, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(rows, 3u);
  EXPECT_EQ(cols, 5u);
  LogCapture log;
  EXPECT_EQ(QIL_doProcess(p), -1);
  EXPECT_TRUE(log.mentions("QIL_doProcess: must have setFileNameOut()"));
  // The refused QIL_doProcess does not disturb the reading position: one of three rows was taken,
  // so two remain.
  EXPECT_EQ(QIL_getNextScanLines(p, buf, 0, 5), 2);
}

// A null row means failure, unlike QIL_END_OF_IMAGE, which ends the image without an error.
rowCDT *failingRow(Job *) { return nullptr; }
ImageAttributes *failingAttributes(ProcessADT *, Job *) { return nullptr; }

TEST_F(Driver, ScanLinesAfterAFailedFirstCallKeepFailing) {
  addInput(3, 3);
  Job *bad = addPassThrough();
  bad->GetAttribute = failingAttributes;
  uint8_t buf[9];
  EXPECT_EQ(QIL_getNextScanLines(p, buf, 0, 1), -1);
  Job *sink = p->tail;
  // The sink is already in place when the attributes fail, so a repeated call must neither append
  // another nor take its presence as a successful start.
  ASSERT_EQ(sink->prev, bad);
  EXPECT_EQ(QIL_getNextScanLines(p, buf, 0, 1), -1);
  EXPECT_EQ(QIL_getNextScanLines(p, buf, 0, 1), -1);
  EXPECT_EQ(p->tail, sink);
}

TEST_F(Driver, ScanLinesFailOnAFailedRowAndStayFailed) {
  addInput(3, 3);
  Job *bad = addPassThrough();
  uint8_t buf[9];
  EXPECT_EQ(QIL_getNextScanLines(p, buf, 0, 1), 1);
  bad->GetRow = failingRow;
  EXPECT_EQ(QIL_getNextScanLines(p, buf, 0, 1), -1);
  // The row function works again here, so the last -1 can only come from the remembered failure.
  bad->GetRow = passThroughGetRow;
  EXPECT_EQ(QIL_getNextScanLines(p, buf, 0, 1), -1);
}

// Uses rowsHeld as a call counter: the first call sees 0 and passes a row through, each later one
// sees 1 or more and reports the end.
rowCDT *endsAfterOne(Job *job) {
  if (job->rowsHeld++ == 0) return passThroughGetRow(job);
  return QIL_END_OF_IMAGE;
}

TEST_F(Driver, EarlyEndOfImage) {
  addInput(4, 2);
  Job *j = addPassThrough();
  j->GetRow = endsAfterOne;
  uint8_t buf[8];
  EXPECT_EQ(QIL_getNextScanLines(p, buf, 0, 4), 1);
  EXPECT_EQ(QIL_getNextScanLines(p, buf, 0, 4), 0);

  // The second half needs a new process, because the first one has already been read to its end
  // and its job's counter is used up.
  QIL_destroyProcessADT(&p);
  ASSERT_NE(p = QIL_createProcessADT(), nullptr);
  addInput(4, 2);
  addPassThrough()->GetRow = endsAfterOne;
  ASSERT_EQ(setNullOut(p), 0);
  LogCapture log;
  EXPECT_EQ(QIL_doProcess(p), 0);
  EXPECT_TRUE(log.contains("Processing finished\n"));
  // An early end counts as success, but the row the attributes announced as the last was never
  // reached, so its message is absent.
  EXPECT_FALSE(log.mentions("Last row"));
}

TEST_F(Driver, FailedRowFailsTheRun) {
  addInput(4, 2);
  addPassThrough()->GetRow = failingRow;
  ASSERT_EQ(setNullOut(p), 0);
  LogCapture log;
  EXPECT_EQ(QIL_doProcess(p), -1);
  EXPECT_FALSE(log.contains("Processing finished\n"));
}

// Holds the address of the strip being watched; recordingFree resets it to null when that block
// comes by, so null after the run proves the release.
uint8_t *freedStrip = nullptr;
void recordingFree(void *block) {
  if (block == freedStrip) freedStrip = nullptr;
  free(block);
}

TEST_F(Driver, FailedRunFreesTheBmpWritersPendingStrip) {
  addInput(4, 2);
  addPassThrough()->GetRow = failingRow;
  uint8_t *out = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(QIL_setBufferOut(p, &out, &size, 0, 1), 0);
  // recordingFree ends in free, so it has to be paired with malloc and realloc here.
  ryx_info *info = _ryxCreateInfo(malloc, recordingFree, realloc, nullptr, nullptr, nullptr, 0,
                                  RYX_VERSION_MAJOR, RYX_VERSION_MINOR, RYX_VERSION_MICRO);
  ASSERT_NE(info, nullptr);
  info->desttype = ryxBMP;
  info->bmpPendingStrip = freedStrip = (uint8_t *)malloc(64);
  ((IOParams *)p->tail->params)->info = info;  // released with the output's params
  // The strip is checked right after the failed run and before TearDown, so the run itself must
  // release it, not the later destruction of the output.
  EXPECT_EQ(QIL_doProcess(p), -1);
  EXPECT_EQ(info->bmpPendingStrip, nullptr);
  EXPECT_EQ(freedStrip, nullptr);  // through the record's own free function
  QIL_deleteBuffer(&out);
}

TEST_F(Driver, DestroyReleasesTheProcessMetadata) {
  ryx_info *info = _ryxCreateInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, RYX_VERSION_MAJOR,
                                  RYX_VERSION_MINOR, RYX_VERSION_MICRO);
  ASSERT_NE(info, nullptr);
  // As the input modifier that reads preserved metadata leaves them.
  p->metadata = ryxInitMetadata(info);
  // The release function is stored beside the metadata, so QIL_destroyProcessADT can free it
  // through this pointer. The info record is destroyed first, so the release cannot depend on it.
  p->releaseMetadata = QIL_ryxReleaseMetadata;
  ASSERT_NE(p->metadata, nullptr);
  ryxDestroyInfo(&info);
  QIL_destroyProcessADT(&p);  // the sanitizer build reports a leak otherwise
  EXPECT_EQ(p, nullptr);
}

TEST_F(Driver, QueriesAtBothEnds) {
  LogCapture log;
  // The 9 is a marker: failed queries must leave the caller's variable untouched. Likewise wiz
  // starts at 7 below, to show that the 0 was really written.
  uint32_t rows = 9;
  EXPECT_EQ(QIL_getImageInfoIn(p, &rows, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_TRUE(log.contains("getImageInfoIn: no valid streamline to work on\n"));
  EXPECT_EQ(QIL_getImageInfoOut(p, &rows, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_TRUE(log.contains("getImageInfoOut: no valid streamline to work on\n"));
  EXPECT_EQ(rows, 9u);
  addInput(4, 6);
  addPassThrough();
  uint32_t cols = 0, channels = 0, bits = 0, wiz = 7;
  EXPECT_EQ(QIL_getImageInfoIn(p, &rows, &cols, &channels, &bits, &wiz), 0);
  EXPECT_EQ(rows, 4u);
  EXPECT_EQ(cols, 6u);
  EXPECT_EQ(channels, 1u);
  EXPECT_EQ(bits, 8u);
  EXPECT_EQ(wiz, 0u);
  EXPECT_EQ(QIL_getImageInfoOut(p, &rows, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(rows, 4u);
}

TEST_F(Driver, ResolutionOverride) {
  addInput(2, 2);
  Job *op = addPassThrough();
  LogCapture log;
  // A zero or negative dpi is not an error: the call returns 0, logs the message and leaves the
  // resolution unchanged.
  EXPECT_EQ(QIL_setImageResolution(p, 0, 300), 0);
  EXPECT_EQ(QIL_setImageResolution(p, -5, 300), 0);
  EXPECT_EQ(
      log.count("QIL_setImageResolution: Resolution not set because one or both dimensions has zero dpi\n"),
      2);
  EXPECT_EQ(op->attributes.xdpi, 0u);
  // The two values differ so that swapped axes would be noticed.
  EXPECT_EQ(QIL_setImageResolution(p, 150, 75), 0);
  // Jobs appended later inherit the override through their attribute copy.
  addPassThrough();
  uint32_t x = 0, y = 0;
  EXPECT_EQ(QIL_getImageResolution(p, &x, &y), 0);
  EXPECT_EQ(x, 150u);
  EXPECT_EQ(y, 75u);
  // After set-up the stored attributes change at once.
  EXPECT_EQ(QIL_setImageResolution(p, 600, 601), 0);
  EXPECT_EQ(QIL_getImageResolution(p, &x, &y), 0);
  EXPECT_EQ(x, 600u);
  EXPECT_EQ(y, 601u);
}

TEST(DriverArguments, NullProcessIsRefused) {
  LogCapture log;
  EXPECT_EQ(QIL_doProcess(nullptr), -1);
  EXPECT_EQ(QIL_getNextScanLines(nullptr, nullptr, 0, 1), -1);
  EXPECT_EQ(QIL_getImageInfoIn(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(QIL_getImageInfoOut(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(QIL_getImageResolution(nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(QIL_setImageResolution(nullptr, 1, 1), -1);
  // Six calls, six assertions: each entry point reports the null process exactly once.
  EXPECT_EQ(log.assertions(), 6);
}

}  // namespace
