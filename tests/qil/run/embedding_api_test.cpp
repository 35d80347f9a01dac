// The library as a program that embeds it meets it, through the public C
// interface only: the reason for a failure in the log when the call returns,
// set-up calls used the wrong way, pulling rows with an output set, encoded
// memory outputs of failed runs, resolutions through PNG, BMP, TIFF and JPEG,
// and raw buffers laid out with padding. The checks of embedding_calls.c are
// a C program written from the headers alone.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "embedding_calls.h"
#include "log_capture.h"
#include "scratch_dir.h"
#include "tool_run.h"
#include "uvoqil.h"

namespace {

using uvo_test::runTool;
using Bytes = std::vector<uint8_t>;

Bytes readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string &path, const Bytes &bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The samples of a PNM file (P5/P6, maxval 255) after its header.
Bytes pnmSamples(const std::string &pnm) {
  size_t pos = 0;
  for (int fields = 0; fields < 4; ++fields) {
    while (pos < pnm.size() && isspace(static_cast<unsigned char>(pnm[pos]))) ++pos;
    while (pos < pnm.size() && !isspace(static_cast<unsigned char>(pnm[pos]))) ++pos;
  }
  return Bytes(pnm.begin() + static_cast<long>(pos) + 1, pnm.end());
}

class Embedding : public uvo_test::ScratchDirTest {
 protected:
  void TearDown() override {
    QIL_destroyProcessADT(&p);
    ScratchDirTest::TearDown();
  }

  // An image made by ImageMagick: `spec` is its generator ("plasma:fractal",
  // "gradient:red-blue"), size w x h, at 300 dots per inch; `format` may
  // name ImageMagick's writer ("BMP3:").
  std::string makeImage(const std::string &name, const std::string &spec, int w, int h,
                        const std::string &format = "") {
    std::string file = path(name);
    auto made =
        runTool({"/usr/bin/convert", "-size", std::to_string(w) + "x" + std::to_string(h), "-seed", "7", spec,
                 "-depth", "8", "-units", "PixelsPerInch", "-density", "300", format + file});
    EXPECT_EQ(made.exitCode, 0) << made.output;
    return file;
  }

  ProcessADT *p = QIL_createProcessADT();
};

// --- The reason for a failure reaches the log before the call returns.

TEST_F(Embedding, TranslationLibraryReasonIsLoggedBeforeTheFailingCallReturns) {
  std::string in = makeImage("in.png", "gradient:red-blue", 16, 8);
  LogCapture log;
  ASSERT_EQ(QIL_setFileNameIn(p, in.c_str(), QIL_ImagePng, 0, 0, 0, 0, 0, 0), 0);
  std::string out = path("missing-folder/out.jpg");
  ASSERT_EQ(QIL_setFileNameOut(p, out.c_str(), QIL_ImageJpeg, 0), 0);
  EXPECT_EQ(QIL_doProcess(p), -1);
  const std::string reason = "ryxcore error: Unable to open destination file " + out + ".\n";
  EXPECT_TRUE(log.contains(reason)) << log.all();
  QIL_destroyProcessADT(&p);
  EXPECT_EQ(log.count(reason), 1) << log.all();
}

TEST_F(Embedding, CodecLimitIsLoggedBeforeTheFailingCallReturns) {
  // One gray row wider than a JPEG can be.
  const uint32_t cols = 70000;
  Bytes row(cols, 128);
  LogCapture log;
  ASSERT_EQ(QIL_setBufferIn(p, row.data(), cols, QIL_ImageRaw, 1, cols, 1, 1, 8, 0, 0), 0);
  std::string out = path("wide.jpg");
  ASSERT_EQ(QIL_setFileNameOut(p, out.c_str(), QIL_ImageJpeg, 0), 0);
  EXPECT_EQ(QIL_doProcess(p), -1);
  EXPECT_TRUE(log.mentions("Maximum supported image dimension is 65500 pixels")) << log.all();
  EXPECT_FALSE(exists(out));
}

// --- Set-up calls used the wrong way.

TEST_F(Embedding, OutputModifiersRefuseAMissingRecord) {
  LogCapture log;
  const uint8_t table[64] = {1};
  EXPECT_EQ(QIL_setCompressionType(nullptr, QIL_CompressNone), -1);
  EXPECT_EQ(QIL_setJpegQuality(nullptr, 3, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(QIL_setJpegQuality(nullptr, 3, table, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(QIL_setEncodeType(nullptr, QIL_EncodeAscii85), -1);
  EXPECT_EQ(QIL_setFaxModeOut(nullptr, QIL_FaxMode{0, 0}), -1);
  EXPECT_EQ(QIL_setVirtualRotateAngle(nullptr, 90), -1);
  // On a record whose last job is no output they cannot act: a warning, 0.
  std::string in = makeImage("in.png", "gradient:red-blue", 8, 4);
  ASSERT_EQ(QIL_setFileNameIn(p, in.c_str(), QIL_ImagePng, 0, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(QIL_setJpegQuality(p, 3, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(QIL_setCompressionType(p, QIL_CompressNone), 0);
  EXPECT_TRUE(log.mentions("QIL_setJpegQuality: WARNING - function call has no effect")) << log.all();
}

TEST_F(Embedding, SecondInputIsRefusedAndTheFirstOneRuns) {
  std::string first = makeImage("first.png", "gradient:red-blue", 12, 6);
  std::string second = makeImage("second.jpg", "gradient:green-white", 20, 10);
  LogCapture log;
  ASSERT_EQ(QIL_setFileNameIn(p, first.c_str(), QIL_ImagePng, 0, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(QIL_setFileNameIn(p, second.c_str(), QIL_ImageJpeg, 0, 0, 0, 0, 0, 0), -1);
  Bytes raw(4 * 4);
  EXPECT_EQ(QIL_setBufferIn(p, raw.data(), 16, QIL_ImageRaw, 4, 4, 1, 1, 8, 0, 0), -1);
  EXPECT_TRUE(log.mentions("the streamline already has an input")) << log.all();
  uint32_t rows = 0, cols = 0;
  ASSERT_EQ(QIL_getImageInfoOut(p, &rows, &cols, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(rows, 6u);
  EXPECT_EQ(cols, 12u);
}

TEST_F(Embedding, OutputTypeNoOutputWritesIsRefusedAtSetUp) {
  std::string in = makeImage("in.png", "gradient:red-blue", 8, 4);
  ASSERT_EQ(QIL_setFileNameIn(p, in.c_str(), QIL_ImagePng, 0, 0, 0, 0, 0, 0), 0);
  LogCapture log;
  struct Case {
    uint32_t type;
  } cases[] = {{99}, {QIL_ImagePsd}, {QIL_ImageCameraRaw}};
  for (const Case &c : cases) {
    std::string out = path("out" + std::to_string(c.type));
    EXPECT_EQ(QIL_setFileNameOut(p, out.c_str(), c.type, 0), -1) << c.type;
    EXPECT_FALSE(exists(out)) << c.type;
  }
  auto sink = [](const uint8_t *, int32_t count, void *) { return count; };
  EXPECT_EQ(QIL_setDataOut(p, nullptr, sink, 99, 1, 4096), -1);
  EXPECT_EQ(QIL_setDataOut(p, nullptr, nullptr, QIL_ImageJpeg, 1, 4096), -1);
  EXPECT_FALSE(log.contains("setFileNameOut() ok\n")) << log.all();
  // Nothing was appended: the streamline is still an input alone.
  EXPECT_EQ(QIL_doProcess(p), -1);
  EXPECT_TRUE(log.contains("QIL_doProcess: a pipeline can't just have input but no output\n")) << log.all();
}

TEST_F(Embedding, RecordRunsOnceAndTakesNoJobAfterItsRun) {
  std::string in = makeImage("in.png", "gradient:red-blue", 8, 4);
  std::string out = path("out.png");
  ASSERT_EQ(QIL_setFileNameIn(p, in.c_str(), QIL_ImagePng, 0, 0, 0, 0, 0, 0), 0);
  ASSERT_EQ(QIL_setFileNameOut(p, out.c_str(), QIL_ImagePng, 0), 0);
  ASSERT_EQ(QIL_doProcess(p), 0);
  const Bytes written = readFile(out);
  LogCapture log;
  EXPECT_EQ(QIL_setHorizontalFlip(p), -1);
  EXPECT_EQ(QIL_setFileNameOut(p, path("again.png").c_str(), QIL_ImagePng, 0), -1);
  EXPECT_EQ(QIL_doProcess(p), -1);
  Bytes rows(8 * 3 * 4);
  EXPECT_EQ(QIL_getNextScanLines(p, rows.data(), 0, 4), -1);
  EXPECT_TRUE(log.mentions("the streamline has already been run")) << log.all();
  EXPECT_FALSE(log.mentions("must have setFileNameOut()")) << log.all();
  EXPECT_FALSE(exists(path("again.png")));
  EXPECT_EQ(readFile(out), written);
}

TEST_F(Embedding, OutputFollowedByAnotherOutputIsATeeAndBothAreWritten) {
  std::string in = makeImage("in.png", "gradient:red-blue", 8, 4);
  ASSERT_EQ(QIL_setFileNameIn(p, in.c_str(), QIL_ImagePng, 0, 0, 0, 0, 0, 0), 0);
  ASSERT_EQ(QIL_setFileNameOut(p, path("a.png").c_str(), QIL_ImagePng, 0), 0);
  ASSERT_EQ(QIL_setHorizontalFlip(p), 0);
  ASSERT_EQ(QIL_setFileNameOut(p, path("b.png").c_str(), QIL_ImagePng, 0), 0);
  ASSERT_EQ(QIL_doProcess(p), 0);
  auto a = runTool({"/usr/bin/convert", path("a.png"), "-depth", "8", "rgb:-"});
  auto b = runTool({"/usr/bin/convert", path("b.png"), "-flop", "-depth", "8", "rgb:-"});
  ASSERT_EQ(a.exitCode, 0);
  ASSERT_EQ(a.output.size(), 8u * 4 * 3);
  EXPECT_EQ(a.output, b.output);
}

// --- Pulling rows with an output set serves rows, never a whole-file copy.

TEST_F(Embedding, PullingRowsWithAFileOutputTakesNoWholeFileShortcut) {
  std::string in = makeImage("in.jpg", "plasma:fractal", 40, 24);
  std::string out = path("out.jpg");
  ASSERT_EQ(QIL_setFileNameIn(p, in.c_str(), QIL_ImageJpeg, 0, 0, 0, 0, 0, 0), 0);
  ASSERT_EQ(QIL_setFileNameOut(p, out.c_str(), QIL_ImageJpeg, 0), 0);
  const size_t rowBytes = 40 * 3;
  Bytes rows(rowBytes * 24);
  ASSERT_EQ(QIL_getNextScanLines(p, rows.data(), 0, 1), 1);
  // A shortcut would have copied the whole file at the first pull.
  EXPECT_FALSE(exists(out));
  ASSERT_EQ(QIL_getNextScanLines(p, rows.data() + rowBytes, 0, 23), 23);
  EXPECT_EQ(QIL_getNextScanLines(p, rows.data(), 0, 1), 0);
  // The rows are the decoded image; the output was written from them.
  auto decoded = runTool({"djpeg", "-pnm", in});
  ASSERT_EQ(decoded.exitCode, 0);
  EXPECT_EQ(pnmSamples(decoded.output), rows);
  ASSERT_TRUE(exists(out));
  EXPECT_NE(readFile(out), readFile(in));
  EXPECT_EQ(runTool({"djpeg", "-pnm", "-outfile", "/dev/null", out}).exitCode, 0);
}

// --- An encoded memory output of a failed run hands nothing over.

TEST_F(Embedding, FailedRunHandsOverNoEncodedBuffer) {
  // Large enough that the encoder has handed data on when the input ends.
  std::string whole = makeImage("whole.png", "plasma:fractal", 1500, 1500);
  Bytes bytes = readFile(whole);
  bytes.resize(bytes.size() / 2);
  writeFile(path("half.png"), bytes);
  uint8_t *buffer = reinterpret_cast<uint8_t *>(&bytes);  // anything but NULL
  uint32_t size = 7;
  ASSERT_EQ(QIL_setFileNameIn(p, path("half.png").c_str(), QIL_ImagePng, 0, 0, 0, 0, 0, 0), 0);
  ASSERT_EQ(QIL_setBufferOut(p, &buffer, &size, QIL_ImageJpeg, 0), 0);
  EXPECT_EQ(QIL_doProcess(p), -1);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(size, 0u);
  QIL_destroyProcessADT(&p);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(size, 0u);
  QIL_deleteBuffer(&buffer);
}

TEST_F(Embedding, EncodedBufferIsFinalWhenTheRunReturns) {
  std::string in = makeImage("in.png", "plasma:fractal", 64, 40);
  uint8_t *buffer = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(QIL_setFileNameIn(p, in.c_str(), QIL_ImagePng, 0, 0, 0, 0, 0, 0), 0);
  ASSERT_EQ(QIL_setBufferOut(p, &buffer, &size, QIL_ImageJpeg, 0), 0);
  ASSERT_EQ(QIL_doProcess(p), 0);
  ASSERT_NE(buffer, nullptr);
  writeFile(path("out.jpg"), Bytes(buffer, buffer + size));
  QIL_destroyProcessADT(&p);
  auto info = runTool({"/usr/bin/identify", "-format", "%m %wx%h", path("out.jpg")});
  EXPECT_EQ(info.output, "JPEG 64x40");
  QIL_deleteBuffer(&buffer);
}

// --- 300 dots per inch through the library's PNG and BMP readers.

TEST_F(Embedding, ResolutionOfPngAndBmpReadsBackWhole) {
  const struct {
    const char *name;
    const char *format;
    uint32_t type;
  } cases[] = {{"dpi.png", "", QIL_ImagePng}, {"dpi.bmp", "BMP3:", QIL_ImageBmp}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // 300 dpi is stored as 11811 pixels per metre (300.0 x 39.37 = 11811.02).
    std::string file = makeImage(c.name, "gradient:red-blue", 16, 8, c.format);
    auto stored = runTool({"/usr/bin/identify", "-format", "%[fx:resolution.x*100]", file});
    EXPECT_EQ(stored.output, "11811");
    std::string tiff = file + ".tif";
    ASSERT_EQ(QIL_setFileNameIn(p, file.c_str(), c.type, 0, 0, 0, 0, 0, 0), 0);
    ASSERT_EQ(QIL_setFileNameOut(p, tiff.c_str(), QIL_ImageTiff, 0), 0);
    uint32_t x = 0, y = 0;
    ASSERT_EQ(QIL_getImageResolution(p, &x, &y), 0);
    EXPECT_EQ(x, 300u);
    EXPECT_EQ(y, 300u);
    ASSERT_EQ(QIL_doProcess(p), 0);
    QIL_destroyProcessADT(&p);
    p = QIL_createProcessADT();
    auto tags = runTool({"tiffinfo", tiff});
    EXPECT_NE(tags.output.find("Resolution: 300, 300 pixels/inch"), std::string::npos) << tags.output;
  }
}

TEST_F(Embedding, FractionalResolutionIsKept) {
  // A resolution per metre that is no whole number of dots per inch keeps
  // its fraction: 20 pixels per centimetre is 50.8 dpi, 50 as a whole dpi.
  std::string file = makeImage("odd.png", "gradient:red-blue", 4, 4);
  ASSERT_EQ(
      runTool({"/usr/bin/convert", file, "-units", "PixelsPerCentimeter", "-density", "20", file}).exitCode,
      0);
  ASSERT_EQ(QIL_setFileNameIn(p, file.c_str(), QIL_ImagePng, 0, 0, 0, 0, 0, 0), 0);
  uint32_t x = 0, y = 0;
  ASSERT_EQ(QIL_getImageResolution(p, &x, &y), 0);
  EXPECT_EQ(x, 50u);
  EXPECT_EQ(y, 50u);
}

TEST_F(Embedding, ResolutionPerInchOrCentimetreReadsWhole) {
  // 300 dpi as other writers store it: a TIFF rational per inch or per
  // centimetre (118.11), whole JFIF dots per inch or per centimetre (118).
  const struct {
    const char *name;
    uint32_t type;
    const char *units;
    const char *density;
    const char *stored;
  } cases[] = {{"in.tif", QIL_ImageTiff, "PixelsPerInch", "300", "PixelsPerInch 300"},
               {"cm.tif", QIL_ImageTiff, "PixelsPerCentimeter", "118.11", "PixelsPerCentimeter 118.11"},
               {"in.jpg", QIL_ImageJpeg, "PixelsPerInch", "300", "PixelsPerInch 300"},
               {"cm.jpg", QIL_ImageJpeg, "PixelsPerCentimeter", "118", "PixelsPerCentimeter 118"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = makeImage(c.name, "gradient:red-blue", 16, 8);
    ASSERT_EQ(runTool({"/usr/bin/convert", file, "-units", c.units, "-density", c.density, file}).exitCode,
              0);
    auto stored = runTool({"/usr/bin/identify", "-format", "%U %x", file});
    EXPECT_EQ(stored.output.compare(0, strlen(c.stored), c.stored), 0) << stored.output;
    ProcessADT *q = QIL_createProcessADT();
    ASSERT_EQ(QIL_setFileNameIn(q, file.c_str(), c.type, 0, 0, 0, 1, 8, 0), 0);
    uint32_t x = 0, y = 0;
    EXPECT_EQ(QIL_getImageResolution(q, &x, &y), 0);
    EXPECT_EQ(x, 300u);
    EXPECT_EQ(y, 300u);
    QIL_destroyProcessADT(&q);
  }
}

TEST_F(Embedding, PngOutputStoresTheResolutionAsPngcheckReadsIt) {
  Bytes rgb(16 * 8 * 3, 90);
  std::string out = path("res.png");
  ASSERT_EQ(QIL_setBufferIn(p, rgb.data(), uint32_t(rgb.size()), QIL_ImageRaw, 8, 16, 3, 1, 8, 0, 0), 0);
  ASSERT_EQ(QIL_setFileNameOut(p, out.c_str(), QIL_ImagePng, 1), 0);
  ASSERT_EQ(QIL_setImageResolution(p, 300, 600), 0);
  ASSERT_EQ(QIL_doProcess(p), 0);
  auto check = runTool({"pngcheck", "-v", out});
  EXPECT_EQ(check.exitCode, 0) << check.output;
  EXPECT_NE(check.output.find("11811x23622 pixels/meter"), std::string::npos) << check.output;
}

// --- Raw 8-bit rows are never padded.

TEST_F(Embedding, PaddedEightBitRawBufferIsRefused) {
  // Three RGB pixels a row: 9 bytes, 12 when padded to 4.
  const uint32_t rows = 4, cols = 3, channels = 3, alignment = 4;
  Bytes padded(12 * rows, 7);
  LogCapture log;
  EXPECT_EQ(QIL_setBufferIn(p, padded.data(), uint32_t(padded.size()), QIL_ImageRaw, rows, cols, channels,
                            alignment, 8, 0, 0),
            -1);
  EXPECT_TRUE(log.mentions("8-bit rows are read unpadded")) << log.all();
  EXPECT_EQ(QIL_getImageInfoIn(p, nullptr, nullptr, nullptr, nullptr, nullptr), -1);

  // The same alignment over unpadded rows: read 9 bytes a row.
  Bytes unpadded(9 * rows);
  for (size_t i = 0; i < unpadded.size(); ++i) unpadded[i] = uint8_t(i);
  ProcessADT *q = QIL_createProcessADT();
  ASSERT_EQ(QIL_setBufferIn(q, unpadded.data(), uint32_t(unpadded.size()), QIL_ImageRaw, rows, cols, channels,
                            alignment, 8, 0, 0),
            0);
  Bytes pulled(unpadded.size());
  EXPECT_EQ(QIL_getNextScanLines(q, pulled.data(), 0, rows), int(rows));
  EXPECT_EQ(pulled, unpadded);
  QIL_destroyProcessADT(&q);

  // One row padded is no shear: accepted, its padding ignored.
  ProcessADT *one = QIL_createProcessADT();
  EXPECT_EQ(QIL_setBufferIn(one, padded.data(), 12, QIL_ImageRaw, 1, cols, channels, alignment, 8, 0, 0), 0);
  QIL_destroyProcessADT(&one);
}

// --- The C program: what the headers say, checked from C.

class EmbeddingFromC : public uvo_test::ScratchDirTest {
 protected:
  std::string report = std::string(16384, '\0');
  char *text() { return &report[0]; }
  std::string scratch() const { return path("."); }
};

TEST_F(EmbeddingFromC, PulledRowsHaveTheHeadersSizeAtEveryDepthAndAlignment) {
  EXPECT_EQ(qilc_exactSizePulls(scratch().c_str(), text(), report.size()), 0) << text();
}

TEST_F(EmbeddingFromC, RawBufferOutputsPadOneBitRowsAndKeepTheRowSizeOfOthers) {
  EXPECT_EQ(qilc_rawBufferOutputs(scratch().c_str(), text(), report.size()), 0) << text();
}

TEST_F(EmbeddingFromC, FailedOutputSetUpIsTriedAgainWithoutALeak) {
  EXPECT_EQ(qilc_retryAfterFailedSetUp(scratch().c_str(), text(), report.size()), 0) << text();
}

TEST_F(EmbeddingFromC, MisusedCallsGiveTheirDocumentedResultAndReason) {
  EXPECT_EQ(qilc_misuse(scratch().c_str(), text(), report.size()), 0) << text();
}

TEST_F(EmbeddingFromC, CallersStreamStandsAtTheEndOfEachEncodedOutput) {
  EXPECT_EQ(qilc_streamPositions(scratch().c_str(), text(), report.size()), 0) << text();
}

TEST_F(EmbeddingFromC, ResolutionsWrittenReadBackAsWritten) {
  EXPECT_EQ(qilc_resolutionRoundTrips(scratch().c_str(), text(), report.size()), 0) << text();
}

TEST_F(EmbeddingFromC, RunThatWorksLogsOnlyProgress) {
  EXPECT_EQ(qilc_quietSuccess(scratch().c_str(), text(), report.size()), 0) << text();
}

}  // namespace
