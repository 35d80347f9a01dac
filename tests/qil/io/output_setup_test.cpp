// Output set-up seen from inside: the compression fall-back table, the
// rotate job inserted for outputs that cannot record an orientation, RGB
// plus alpha, the JPEG tables and their custom flag, the modifiers, and the
// tag-plane output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../geometry/fake_upstream.h"
#include "core/qil_job.h"
#include "geometry/rotate.h"
#include "io/file_io.h"
#include "io/function_io.h"
#include "io/io_params.h"
#include "io/output_setup.h"
#include "io/ryx_adapters.h"
#include "log_capture.h"
#include "ryxcore.h"
#include "tool_run.h"

namespace {

using geomtest::FakeUpstream;

struct Fallback {
  uint32_t type, requested, bits, channels, used;
};

TEST(OutputCompression, FallBackTable) {
  const uint32_t T = QIL_ImageTiff, P = QIL_ImagePdf;
  const Fallback table[] = {
      {T, QIL_CompressDefault, 1, 1, QIL_CompressG4},
      {T, QIL_CompressJpeg, 1, 1, QIL_CompressG4},
      {T, QIL_CompressG3, 1, 1, QIL_CompressG3},
      {T, QIL_CompressFlate, 1, 1, QIL_CompressFlate},
      {T, QIL_CompressNone, 1, 1, QIL_CompressNone},
      {T, QIL_CompressG4, 8, 3, QIL_CompressJpeg},
      {T, QIL_CompressG3, 8, 1, QIL_CompressJpeg},
      {T, QIL_CompressJpeg, 8, 4, QIL_CompressNone},
      {T, QIL_CompressG4, 8, 4, QIL_CompressNone},
      {T, QIL_CompressDefault, 8, 3, QIL_CompressNone},
      {T, QIL_CompressJpeg, 8, 3, QIL_CompressJpeg},
      {T, QIL_CompressJpeg, 16, 3, QIL_CompressNone},
      {T, QIL_CompressFlate, 16, 1, QIL_CompressFlate},
      {P, QIL_CompressDefault, 1, 1, QIL_CompressG4},
      {P, QIL_CompressJpeg, 16, 1, QIL_CompressJpeg},
      {QIL_ImagePng, QIL_CompressDefault, 8, 3, QIL_CompressDefault},
  };
  for (const Fallback &f : table)
    EXPECT_EQ(QIL_outputCompression(f.type, f.requested, f.bits, f.channels), f.used)
        << f.type << " " << f.requested << " " << f.bits << " " << f.channels;
  LogCapture log;
  QIL_outputCompression(T, QIL_CompressJpeg, 16, 1);
  EXPECT_TRUE(log.mentions("can't JPEG compress 16-bit image"));
  QIL_outputCompression(T, QIL_CompressJpeg, 1, 1);
  EXPECT_TRUE(
      log.contains("QIL_outputGetAttribute: WARNING - can't JPEG 1-bit image.\nDefault to CCITT group 4 "
                   "compression instead.\n"));
}

// Sets the streamline up from its tail and pulls as many rows as the tail
// reports through it, as the run driver does; 0 or -1.
int drain(ProcessADT *p) {
  Job *tail = p->tail;
  ImageAttributes *a = tail->GetAttribute(p, tail);
  if (a == nullptr) return -1;
  for (uint32_t r = 0; r < a->rows; ++r) {
    rowCDT *row = tail->GetRow(tail);
    if (row == nullptr) return -1;
    if (row == QIL_END_OF_IMAGE) break;
  }
  return 0;
}

struct OutputSetUp : testing::Test {
  ProcessADT *p = nullptr;
  FakeUpstream fake;
  std::string path;
  void SetUp() override {
    ASSERT_NE(p = QIL_createProcessADT(), nullptr);
    path = testing::TempDir() + "qil_output_setup_" + std::to_string(getpid());
  }
  void TearDown() override {
    QIL_destroyProcessADT(&p);
    unlink(path.c_str());
  }
  Job *output() { return p->tail; }
  IOParams *params() { return QIL_ioParamsOf(p->tail); }
};

// Orientation 90 to PNG: a rotate job is linked in front of the output and
// the output receives the image upright (rows and columns swapped).
TEST_F(OutputSetUp, OrientationToPngInsertsARotateJob) {
  geomtest::fillRandom(fake, 4, 6, 3, 8, 18, false, 1);
  fake.attrs.orientation = 90;
  Job *in = geomtest::addFake(p, &fake);
  path += ".png";
  ASSERT_EQ(QIL_setFileNameOut(p, path.c_str(), QIL_ImagePng, 1), 0);
  ImageAttributes *a = output()->GetAttribute(p, output());
  ASSERT_NE(a, nullptr);
  EXPECT_NE(output()->prev, in);
  EXPECT_EQ(output()->prev->GetRow, QIL_rotateGetRow);
  EXPECT_EQ(a->rows, 6u);
  EXPECT_EQ(a->cols, 4u);
  EXPECT_EQ(a->orientation, 0);
  // The file holds the image turned a quarter clockwise: row r, column c
  // is the input's row 3 - c, column r.
  ASSERT_EQ(drain(p), 0);
  QIL_destroyProcessADT(&p);
  auto r = uvo_test::runTool({"/usr/bin/convert", path, "-depth", "8", "rgb:-"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  std::vector<uint8_t> want;
  for (uint32_t row = 0; row < 6; ++row)
    for (uint32_t col = 0; col < 4; ++col)
      want.insert(want.end(), &fake.rows[3 - col][row * 3], &fake.rows[3 - col][row * 3 + 3]);
  EXPECT_EQ(std::vector<uint8_t>(r.output.begin(), r.output.end()), want);
}

// TIFF records the orientation instead (code 6, and 8 with a recorded
// rotation of 180 on top) and no job is inserted: tiffinfo reads the tag
// from the file, whose rows are the unturned ones.
TEST_F(OutputSetUp, OrientationToTiffIsRecorded) {
  struct Case {
    int32_t virtualRotation, code;
    const char *tag;
  } cases[] = {{0, 6, "Orientation: row 0 rhs, col 0 top"}, {180, 8, "Orientation: row 0 lhs, col 0 bottom"}};
  std::string tiff = path + ".tif";
  for (const Case &c : cases) {
    QIL_destroyProcessADT(&p);
    p = QIL_createProcessADT();
    geomtest::fillRandom(fake, 4, 6, 3, 8, 18, false, 1);
    fake.pulled = 0;
    fake.attrs.orientation = 90;
    Job *in = geomtest::addFake(p, &fake);
    ASSERT_EQ(QIL_setFileNameOut(p, tiff.c_str(), QIL_ImageTiff, 1), 0);
    QIL_setVirtualRotateAngle(p, c.virtualRotation);
    ASSERT_NE(output()->GetAttribute(p, output()), nullptr);
    EXPECT_EQ(output()->prev, in);
    EXPECT_EQ(params()->info->destorientation, c.code);
    ASSERT_EQ(drain(p), 0);
    QIL_destroyProcessADT(&p);
    auto info = uvo_test::runTool({"tiffinfo", tiff});
    ASSERT_EQ(info.exitCode, 0) << info.output;
    EXPECT_NE(info.output.find(c.tag), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("Image Width: 6 Image Length: 4"), std::string::npos) << info.output;
  }
  unlink(tiff.c_str());
}

// RGB plus one alpha channel: PNG and TIFF keep it (layout 7), BMP writes
// RGB with a warning; never CMYK.
TEST_F(OutputSetUp, RgbWithAlphaKeepsOrDropsTheAlpha) {
  struct Case {
    uint32_t type;
    const char *ext;
    int32_t layout;
    uint32_t dropped;
  } cases[] = {{QIL_ImagePng, ".png", 7, 0}, {QIL_ImageTiff, ".tif", 7, 0}, {QIL_ImageBmp, ".bmp", 8, 1}};
  for (const Case &c : cases) {
    QIL_destroyProcessADT(&p);
    p = QIL_createProcessADT();
    geomtest::fillRandom(fake, 2, 5, 4, 8, 20, false, 3);
    fake.attrs.alphaCount = 1;
    geomtest::addFake(p, &fake);
    std::string name = path + c.ext;
    ASSERT_EQ(QIL_setFileNameOut(p, name.c_str(), c.type, 1), 0);
    LogCapture log;
    ASSERT_NE(output()->GetAttribute(p, output()), nullptr) << log.all();
    EXPECT_EQ(params()->info->rawcolorspace, c.layout) << c.ext;
    EXPECT_EQ(params()->dropAlpha, c.dropped);
    EXPECT_EQ(params()->outBytesPerRow, c.dropped ? 15u : 20u);
    EXPECT_EQ(log.mentions("alpha channel is dropped"), c.dropped == 1);
    unlink(name.c_str());
  }
}

// The dropped alpha reaches the file as RGB (decoded by ImageMagick).
TEST_F(OutputSetUp, DroppedAlphaWritesTheColourSamples) {
  geomtest::fillRandom(fake, 3, 5, 4, 8, 20, false, 9);
  fake.attrs.alphaCount = 1;
  geomtest::addFake(p, &fake);
  path += ".bmp";
  ASSERT_EQ(QIL_setFileNameOut(p, path.c_str(), QIL_ImageBmp, 1), 0);
  ASSERT_EQ(drain(p), 0);
  QIL_destroyProcessADT(&p);
  std::vector<uint8_t> want;
  for (auto &row : fake.rows)
    for (size_t x = 0; x < 5; ++x) want.insert(want.end(), &row[x * 4], &row[x * 4 + 3]);
  auto r = uvo_test::runTool({"/usr/bin/convert", path, "-depth", "8", "rgb:-"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(std::vector<uint8_t>(r.output.begin(), r.output.end()), want);
}

TEST_F(OutputSetUp, JpegQualityTablesAndCustomFlag) {
  path += ".jpg";
  addFake(p, &fake);
  ASSERT_EQ(QIL_setFileNameOut(p, path.c_str(), QIL_ImageJpeg, 1), 0);
  QIL_JpegQuality &q = params()->jpegQuality;
  EXPECT_EQ(q.custom, 0u);
  EXPECT_EQ(q.luminance[0], 1);
  EXPECT_EQ(q.luminance[7], 12);
  EXPECT_EQ(q.chrominance[3], 12);
  // Level 3 with the caller's tables: the tables are used and, since they
  // are not the default ones, the stream is custom.
  uint8_t table[64];
  for (int i = 0; i < 64; ++i) table[i] = (uint8_t)(i + 1);
  QIL_setJpegQuality(p, 3, table, nullptr, nullptr, nullptr);
  EXPECT_EQ(q.luminance[63], 64);
  EXPECT_EQ(q.custom, 1u);
  // Sampling factors alone, at the default level, make the stream custom
  // too, so that no copy of an input stream can stand in for it.
  QIL_initJpegQuality(&q, 3);
  q.custom = 0;
  const int32_t ones[3] = {1, 1, 1};
  QIL_setJpegQuality(p, 3, nullptr, nullptr, ones, ones);
  EXPECT_EQ(q.custom, 1u);
  // Level 0 without arrays: every entry 1, 1x1 sampling.
  QIL_setJpegQuality(p, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(q.luminance[40], 1);
  EXPECT_EQ(q.chrominance[63], 1);
  EXPECT_EQ(q.hSampling[0], 1);
  EXPECT_EQ(q.vSampling[0], 1);
  // Level 10 starts 24 72 72 96 120 192 255 255.
  QIL_setJpegQuality(p, 10, nullptr, nullptr, nullptr, nullptr);
  const uint8_t level10[8] = {24, 72, 72, 96, 120, 192, 255, 255};
  EXPECT_EQ(0, memcmp(q.luminance, level10, 8));
}

TEST_F(OutputSetUp, ModifiersActOnlyWhereTheyMayAct) {
  addFake(p, &fake);
  ASSERT_EQ(QIL_setFileNameOut(p, (path + ".tif").c_str(), QIL_ImageTiff, 1), 0);
  QIL_setVirtualRotateAngle(p, -90);
  EXPECT_EQ(params()->pageRotation, 270);
  QIL_setVirtualRotateAngle(p, 720);
  EXPECT_EQ(params()->pageRotation, 270);
  QIL_setCompressionType(p, QIL_CompressG3);
  EXPECT_EQ(params()->compressType, (uint32_t)QIL_CompressG3);
  QIL_setCompressionType(p, 9);
  EXPECT_EQ(params()->compressType, (uint32_t)QIL_CompressG3);
  QIL_setFaxModeOut(p, QIL_FaxMode{0xFF, 42});
  EXPECT_EQ(params()->faxMode.flags, 7u);
  EXPECT_EQ(params()->faxMode.value, 42u);
  LogCapture log;
  QIL_setEncodeType(p, 1);  // a file output takes no encoding
  EXPECT_EQ(params()->encodeType, 0u);
  EXPECT_TRUE(log.mentions("QIL_setEncodeType: WARNING - function call has no effect.\n"));
  QIL_setDataOut(
      p, nullptr, [](const uint8_t *, int32_t n, void *) { return n; }, QIL_ImageJpeg, 1, 100);
  QIL_setEncodeType(p, 1);
  EXPECT_EQ(params()->encodeType, 1u);
  QIL_setCompressionType(p, QIL_CompressNone);
  EXPECT_EQ(params()->compressType, (uint32_t)QIL_CompressDefault);
  unlink((path + ".tif").c_str());
}

struct TagSink {
  std::vector<std::vector<uint8_t>> calls;
};

int32_t takeTags(const uint8_t *bytes, int32_t n, void *user) {
  static_cast<TagSink *>(user)->calls.emplace_back(bytes, bytes + n);
  return n;
}

TEST_F(OutputSetUp, TagPlaneOutputHandsBytesByDepth) {
  struct Case {
    uint32_t bits, bytes;
  } cases[] = {{1, 3}, {8, 20}};
  for (const Case &c : cases) {
    QIL_destroyProcessADT(&p);
    p = QIL_createProcessADT();
    geomtest::fillRandom(fake, 3, 20, 1, 8, 20, true, 4);
    fake.pulled = 0;
    geomtest::addFake(p, &fake);
    TagSink sink;
    ASSERT_EQ(setTagDataOut(p, &sink, takeTags, c.bits, 1, 64), 0);
    ASSERT_EQ(drain(p), 0);
    ASSERT_EQ(sink.calls.size(), 3u);
    for (size_t r = 0; r < 3; ++r)
      EXPECT_EQ(sink.calls[r], std::vector<uint8_t>(fake.tags[r].begin(), fake.tags[r].begin() + c.bytes));
  }
}

// A tag-plane output in the middle of the streamline hands each row on:
// the output behind it receives every row, the tag sink every tag plane.
TEST_F(OutputSetUp, TagPlaneOutputPassesItsRowsToTheNextOutput) {
  geomtest::fillRandom(fake, 4, 9, 3, 8, 27, true, 6);
  geomtest::addFake(p, &fake);
  TagSink tags;
  ASSERT_EQ(setTagDataOut(p, &tags, takeTags, 8, 1, 64), 0);
  Job *tagJob = output();
  TagSink rows;
  ASSERT_EQ(QIL_setDataOut(p, &rows, takeTags, QIL_ImageRaw, 1, 64), 0);
  ASSERT_EQ(drain(p), 0);
  ASSERT_EQ(rows.calls.size(), 4u);
  ASSERT_EQ(tags.calls.size(), 4u);
  for (size_t r = 0; r < 4; ++r) {
    EXPECT_EQ(rows.calls[r], fake.rows[r]);
    EXPECT_EQ(tags.calls[r], fake.tags[r]);
  }
  EXPECT_EQ(tagJob->next, output());
}

// The tag-plane output may end the streamline QIL_doProcess runs; rows of a
// raw buffer carry no tag plane, so the first row fails with the message.
TEST(TagPlaneOutput, EndsARunnableStreamline) {
  ProcessADT *p = QIL_createProcessADT();
  uint8_t pixels[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(QIL_setBufferIn(p, pixels, 6, QIL_ImageRaw, 2, 3, 1, 1, 8, 0, 0), 0);
  TagSink tags;
  ASSERT_EQ(setTagDataOut(p, &tags, takeTags, 1, 1, 64), 0);
  EXPECT_TRUE(QIL_isFinalJob(p->tail));
  LogCapture log;
  EXPECT_EQ(QIL_doProcess(p), -1);
  EXPECT_FALSE(log.mentions("must have setFileNameOut")) << log.all();
  EXPECT_TRUE(log.contains("QIL_writeTagFunctionRow: ERROR - row 0 carries no tag plane\n")) << log.all();
  EXPECT_TRUE(tags.calls.empty());
  QIL_destroyProcessADT(&p);
}

TEST_F(OutputSetUp, TagPlaneOutputFailsWithoutATagPlaneOrWithABadDepth) {
  geomtest::fillRandom(fake, 2, 8, 1, 8, 8, false, 4);
  geomtest::addFake(p, &fake);
  TagSink sink;
  ASSERT_EQ(setTagDataOut(p, &sink, takeTags, 8, 1, 64), 0);
  LogCapture log;
  ASSERT_NE(output()->GetAttribute(p, output()), nullptr);
  EXPECT_EQ(output()->GetRow(output()), nullptr);
  EXPECT_TRUE(log.mentions("carries no tag plane")) << log.all();
  params()->tagBits = 4;
  EXPECT_EQ(output()->GetRow(output()), nullptr);
  EXPECT_TRUE(log.contains("QIL_writeTagFunctionRow: ERROR - unknown tag bit depth\n"));
  EXPECT_TRUE(sink.calls.empty());
}

}  // namespace
