// Refusals and failures of the inputs, their modifiers and queries: each
// logs its text, fails cleanly and leaves the streamline as it was.
#include <string.h>

#include "input_fixtures.h"
#include "log_capture.h"

namespace {

using namespace input_test;

struct Process {
  ProcessADT *p = QIL_createProcessADT();
  ~Process() { QIL_destroyProcessADT(&p); }
};

TEST(FileInputErrors, PathLengthLimit) {
  LogCapture log;
  Process a, b;
  const std::string ok(259, 'x'), tooLong(260, 'x');
  EXPECT_EQ(QIL_setFileNameIn(a.p, ok.c_str(), QIL_ImagePng, 0, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(QIL_setFileNameIn(b.p, tooLong.c_str(), QIL_ImagePng, 0, 0, 0, 0, 0, 0), -1);
  EXPECT_TRUE(log.contains("QIL_setFileNameIn: error path too long\n"));
  EXPECT_EQ(QIL_setFileNameInOffset(b.p, tooLong.c_str(), QIL_ImageJpeg, 0, 0, 0, 0, 0, 0, 5), -1);
  EXPECT_TRUE(log.contains("QIL_setFileNameInOffset: error path too long\n"));
  // No job was added: the queries find no streamline.
  EXPECT_EQ(QIL_getAlphaCountIn(b.p), -1);
  EXPECT_TRUE(log.contains("getAlphaCountIn: no valid streamline to work on\n"));
}

TEST(FileInputErrors, RefusedSetUpsAddNoJob) {
  LogCapture log;
  Process a;
  EXPECT_EQ(QIL_setFileNameIn(a.p, "/nonexistent/raw.bin", QIL_ImageRaw, 2, 2, 1, 1, 8, 0), -1);
  EXPECT_TRUE(log.contains("QIL_setFileNameIn: error opening input file /nonexistent/raw.bin\n"));
  TempDir dir;
  const std::string path = dir.file("raw.bin");
  writeFile(path, Bytes(64, 1));
  EXPECT_EQ(QIL_setFileNameIn(a.p, path.c_str(), QIL_ImageRaw, 2, 2, 3, 1, 1, 0), -1);
  EXPECT_TRUE(log.contains("QIL_setFileIn: for 1-bit input, we only support B&W but not color images\n"));
  EXPECT_EQ(QIL_setFileNameIn(a.p, path.c_str(), 11, 2, 2, 1, 1, 8, 0), -1);
  EXPECT_TRUE(log.contains("QIL_setFileIn: unknown file format!\n"));
  // A 16-bit raw row needs an alignment to be sized.
  EXPECT_EQ(QIL_setFileNameIn(a.p, path.c_str(), QIL_ImageRaw, 2, 2, 1, 0, 16, 0), -1);
  // Offsets are only for JPEG files.
  EXPECT_EQ(QIL_setFileNameInOffset(a.p, path.c_str(), QIL_ImagePng, 0, 0, 0, 0, 0, 0, 4), -1);
  EXPECT_EQ(QIL_getImageInfoIn(a.p, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(QIL_setFilePointerIn(a.p, nullptr, QIL_ImageRaw, 2, 2, 1, 1, 8, 0), -1);
}

TEST(FileInputErrors, RawRowSizes) {
  TempDir dir;
  const std::string path = dir.file("raw.bin");
  writeFile(path, Bytes(200, 0x5A));
  struct {
    uint32_t cols, channels, align, bits, rowBytes;
  } cases[] = {{10, 1, 4, 1, 4}, {5, 3, 1, 16, 30}, {7, 2, 1, 8, 14}};
  for (auto &c : cases) {
    Process a;
    ASSERT_EQ(QIL_setFileNameIn(a.p, path.c_str(), QIL_ImageRaw, 2, c.cols, c.channels, c.align, c.bits, 0),
              0);
    bool ok = false;
    Bytes got = runToRaw(a.p, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(got.size(), 2u * ((c.cols * c.channels * c.bits + 7) / 8)) << c.rowBytes;
  }
}

// A raw file one byte short of its geometry is refused before any row.
TEST(FileInputErrors, ShortRawFileIsRefusedAtSetUp) {
  LogCapture log;
  TempDir dir;
  const std::string path = dir.file("short.raw");
  writeFile(path, Bytes(10 * 4 - 1, 7));  // 10 rows of 4 bytes, one byte short
  Process a;
  ASSERT_EQ(QIL_setFileNameIn(a.p, path.c_str(), QIL_ImageRaw, 10, 4, 1, 1, 8, 0), 0);
  bool ok = true;
  runToRaw(a.p, &ok);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(
      log.contains("QIL_readFileHeader: ERROR - raw input file too short: 39 bytes for 10 rows of 4 bytes\n"))
      << log.all();
}

TEST(FileInputErrors, DamagedPngFailsTheSetUp) {
  LogCapture log;
  TempDir dir;
  const std::string path = dir.file("bad.png");
  writeFile(path, Bytes{0x89, 'P', 'N', 'G', 1, 2, 3});
  Process a;
  ASSERT_EQ(QIL_setFileNameIn(a.p, path.c_str(), QIL_ImagePng, 0, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(QIL_getImageInfoIn(a.p, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_TRUE(log.contains("QIL_ryxGetImageInfo: ryxGetImageInfo() failed\n")) << log.all();
}

// An empty file is named as empty, whatever reader its type takes: by name
// (also with metadata kept, and past a JPEG's start offset at its end) and
// as a caller's stream. The line stands before what the reader says of the
// missing header, which is logged as ever, and the header read fails.
TEST(FileInputErrors, EmptyFileIsNamedEmptyBesideTheReadersLines) {
  TempDir dir;
  const std::string empty = dir.file("empty"), jpeg = dir.file("short.jpg");
  writeFile(empty, Bytes());
  writeFile(jpeg, Bytes(16, 0xFF));
  const struct {
    uint32_t type;
    const char *reader;  // what the reader's header read logs
  } cases[] = {{QIL_ImageTiff, "QIL_readFileHeader: ERROR - cannot get input image info\n"},
               {QIL_ImagePng, "QIL_ryxGetImageInfo: ryxGetImageInfo() failed\n"},
               {QIL_ImageJpeg, "QIL_ryxGetImageInfo: ryxGetImageInfo() failed\n"},
               {QIL_ImageBmp, "QIL_ryxGetImageInfo: ryxGetImageInfo() failed\n"},
               {QIL_ImageJp2, "QIL_ryxGetImageInfo: ryxGetImageInfo() failed\n"},
               {QIL_ImagePsd, "QIL_ryxGetImageInfo: ryxGetImageInfo() failed\n"},
               {QIL_ImageJpegXr, "QIL_ryxGetImageInfo: ryxGetImageInfo() failed\n"},
               {QIL_ImagePdf, "QIL_readFileHeader: ERROR - can't get PDF image info\n"}};
  for (const auto &c : cases) {
    for (int way = 0; way < 3; ++way) {
      SCOPED_TRACE(testing::Message() << "type " << c.type << ", way " << way);
      LogCapture log;
      Process a;
      FILE *stream = way == 2 ? fopen(empty.c_str(), "rb") : nullptr;
      if (way == 1) {
        ASSERT_EQ(QIL_setPreserveMetadata(a.p), 0);
      }
      ASSERT_EQ(way == 2 ? QIL_setFilePointerIn(a.p, stream, c.type, 0, 0, 0, 0, 0, 0)
                         : QIL_setFileNameIn(a.p, empty.c_str(), c.type, 0, 0, 0, 0, 0, 0),
                0);
      EXPECT_EQ(QIL_getImageInfoIn(a.p, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
      const std::string said =
          way == 2 ? "QIL_readFileHeader: ERROR - the input stream is empty from its position\n"
                   : "QIL_readFileHeader: ERROR - input file " + empty + " is empty\n";
      const std::string all = log.all();
      const size_t named = all.find(said), reader = all.find(c.reader);
      EXPECT_NE(named, std::string::npos) << all;
      EXPECT_NE(reader, std::string::npos) << all;
      EXPECT_LT(named, reader) << all;
      if (c.type != QIL_ImagePdf) {
        EXPECT_NE(all.find("ryxcore error: ", reader), std::string::npos) << all;
      }
      if (stream != nullptr) fclose(stream);
    }
  }
  LogCapture log;
  Process a;
  ASSERT_EQ(QIL_setFileNameInOffset(a.p, jpeg.c_str(), QIL_ImageJpeg, 0, 0, 0, 0, 0, 0, 16), 0);
  EXPECT_EQ(QIL_getImageInfoIn(a.p, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_TRUE(
      log.contains("QIL_readFileHeader: ERROR - input file " + jpeg + " is empty past its start offset 16\n"))
      << log.all();
  EXPECT_TRUE(log.contains("QIL_ryxGetImageInfo: ryxGetImageInfo() failed\n")) << log.all();
}

// A headerless input takes its geometry from the caller and reads no data
// when it is set up: an empty G3, G4 or compressed raw file sets up and
// answers the geometry query with the caller's rows and columns, and the
// run fails when the first row is read, naming the file empty there.
TEST(FileInputErrors, EmptyHeaderlessFileFailsWhenItsRowsAreRead) {
  TempDir dir;
  const std::string empty = dir.file("empty");
  writeFile(empty, Bytes());
  const struct {
    uint32_t type, bits;
  } cases[] = {{QIL_ImageCcittG4, 1},
               {QIL_ImageCcittG3, 1},
               {QIL_ImageCompressedRaw, 8},
               {QIL_ImageFlateRaw, 8},
               {QIL_ImageCompressedRaw2, 8}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type);
    LogCapture log;
    Process a;
    ASSERT_EQ(QIL_setFileNameIn(a.p, empty.c_str(), c.type, 7, 40, 1, 1, c.bits, 0), 0);
    uint32_t rows = 0, cols = 0;
    ASSERT_EQ(QIL_getImageInfoIn(a.p, &rows, &cols, nullptr, nullptr, nullptr), 0) << log.all();
    EXPECT_EQ(rows, 7u);
    EXPECT_EQ(cols, 40u);
    EXPECT_FALSE(log.contains("is empty")) << log.all();
    bool ok = true;
    runToRaw(a.p, &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.contains("QIL_readFileRow: error reading scanline 0 from input file\n")) << log.all();
    EXPECT_TRUE(log.contains("QIL_readFileRow: ERROR - input file " + empty + " is empty\n")) << log.all();
  }
}

// A record's own memory bound holds for whichever public query is the
// first call on the record, the one that reads the input's header: a TIFF
// of one JPEG strip (16 rows of 300 RGB pixels, 14400 bytes decoded whole)
// and a JPEG 2000 image of 64 x 64 RGB, under a bound of 5000 bytes, are
// refused with the bound's message; the process-wide bound reads them.
TEST(InputQueryBounds, EveryQueryAsTheFirstCallHoldsTheRecordsBound) {
  TempDir dir;
  const std::string tiff = dir.file("strip.tif"), jp2 = dir.file("image.jp2");
  TiffPage page;
  page.rows = 16, page.cols = 300, page.channels = 3, page.rowsPerStrip = 16;
  page.photometric = PHOTOMETRIC_RGB;
  page.compression = COMPRESSION_JPEG;
  page.pixels = pattern(16, 300, 3);
  writeTiff(tiff, {page});
  const std::string header = "P6\n64 64\n255\n";
  Bytes ppm(header.begin(), header.end());
  const Bytes rgb = pattern(64, 64, 3);
  ppm.insert(ppm.end(), rgb.begin(), rgb.end());
  writeFile(dir.file("image.ppm"), ppm);
  const uvo_test::ToolResult made =
      uvo_test::runTool({"opj_compress", "-i", dir.file("image.ppm"), "-o", jp2});
  ASSERT_EQ(made.exitCode, 0) << made.output;

  using Query = int (*)(ProcessADT *);
  const struct {
    const char *name;
    Query ask;
    bool readsJp2;  // the query reads a JPEG 2000 input (the page count reads only TIFF files)
  } queries[] = {
      {"QIL_getImageInfoIn",
       [](ProcessADT *p) { return QIL_getImageInfoIn(p, nullptr, nullptr, nullptr, nullptr, nullptr); },
       true},
      {"QIL_getImageInfoOut",
       [](ProcessADT *p) { return QIL_getImageInfoOut(p, nullptr, nullptr, nullptr, nullptr, nullptr); },
       true},
      {"QIL_getImageResolution",
       [](ProcessADT *p) {
         uint32_t x = 0, y = 0;
         return QIL_getImageResolution(p, &x, &y);
       },
       true},
      {"QIL_getAlphaCountIn", [](ProcessADT *p) { return QIL_getAlphaCountIn(p); }, true},
      {"QIL_getAlphaNamesIn", [](ProcessADT *p) { return QIL_getAlphaNamesIn(p, nullptr, 0); }, true},
      {"QIL_getImageDescriptionIn",
       [](ProcessADT *p) {
         char *text = nullptr;
         return QIL_getImageDescriptionIn(p, &text);
       },
       true},
      {"QIL_getICCProfileIn",
       [](ProcessADT *p) {
         const uint8_t *profile = nullptr;
         uint32_t length = 0;
         return QIL_getICCProfileIn(p, &profile, &length);
       },
       true},
      {"QIL_getMetadataKindsIn", [](ProcessADT *p) { return QIL_getMetadataKindsIn(p); }, true},
      {"QIL_getNumberOfImagesIn", [](ProcessADT *p) { return QIL_getNumberOfImagesIn(p); }, false},
  };
  const struct {
    const std::string &path;
    uint32_t type;
  } inputs[] = {{tiff, QIL_ImageTiff}, {jp2, QIL_ImageJp2}};
  for (const auto &in : inputs)
    for (const auto &q : queries) {
      if (in.type == QIL_ImageJp2 && !q.readsJp2) continue;
      SCOPED_TRACE(std::string(q.name) + " on " + in.path);
      LogCapture log;
      Process bounded, open;
      ASSERT_EQ(QIL_setRecordImageMemoryLimit(bounded.p, 5000), 0);
      ASSERT_EQ(QIL_setFileNameIn(bounded.p, in.path.c_str(), in.type, 0, 0, 0, 0, 0, 0), 0);
      EXPECT_EQ(q.ask(bounded.p), -1);
      EXPECT_TRUE(log.mentions("more than the 5000 bytes an image may hold in memory")) << log.all();
      ASSERT_EQ(QIL_setFileNameIn(open.p, in.path.c_str(), in.type, 0, 0, 0, 0, 0, 0), 0);
      EXPECT_GE(q.ask(open.p), 0) << log.all();
    }
}

TEST(DataInputErrors, RefusalsAndNonRawRows) {
  LogCapture log;
  auto never = [](uint8_t **, void *) -> int32_t { return 0; };
  Process a;
  EXPECT_EQ(QIL_setDataIn(a.p, nullptr, never, QIL_ImageRaw, 2, 2, 3, 1, 1, 0), -1);
  EXPECT_TRUE(log.contains("QIL_setDataIn: for 1-bit input, we only support B&W but not color images\n"));
  EXPECT_EQ(QIL_setDataIn(a.p, nullptr, never, QIL_ImageRaw, 2, 2, 1, 0, 1, 0), -1);
  EXPECT_EQ(QIL_setDataIn(a.p, nullptr, nullptr, QIL_ImageRaw, 2, 2, 1, 1, 8, 0), -1);
  // A read function hands out raw rows only: another type is refused at
  // once, with its reason.
  Process b;
  EXPECT_EQ(QIL_setDataIn(b.p, nullptr, never, QIL_ImagePng, 2, 2, 3, 1, 8, 1), -1);
  EXPECT_TRUE(log.mentions("QIL_setDataIn: ERROR - input type 5 is not read from a read function"))
      << log.all();
  EXPECT_EQ(QIL_getImageInfoIn(b.p, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
  Process c;
  ASSERT_EQ(QIL_setDataIn(c.p, nullptr, never, QIL_ImageRaw, 2, 2, 3, 1, 8, 1), 0);
  EXPECT_TRUE(
      log.contains("QIL_setDataIn: WARNING - input RGB image in ink sense\nResult may be erroneous\n"));
}

TEST(InputModifiers, PositionAndValueChecks) {
  LogCapture log;
  TempDir dir;
  const std::string path = dir.file("raw.bin");
  writeFile(path, Bytes(16, 0));
  Process a;
  ASSERT_EQ(QIL_setFileNameIn(a.p, path.c_str(), QIL_ImageRaw, 4, 4, 1, 1, 8, 0), 0);
  EXPECT_EQ(QIL_setBitDepthIn(a.p, 16), -1);  // raw rows keep the caller's depth
  EXPECT_EQ(QIL_setPredictorIn(a.p, 3), -1);
  EXPECT_TRUE(log.contains("QIL_sePredictorIn: invalid predictor value.\n"));
  EXPECT_EQ(QIL_setPredictorIn(a.p, 12), 0);
  EXPECT_EQ(QIL_setFaxModeIn(a.p, QIL_FaxMode{0xFF, 3}), 0);
  EXPECT_EQ(QIL_setImageToExtract(a.p, 0), -1);
  EXPECT_TRUE(log.contains("QIL_setimageToExtract: ERROR - page number starts with 1\n"));
  EXPECT_EQ(QIL_setImageToExtract(a.p, 2), -1);
  EXPECT_TRUE(
      log.contains("QIL_setimageToExtract: ERROR - we don't support reading multiple images from the given "
                   "input file format\n"));
  EXPECT_EQ(QIL_setImageToExtract(a.p, 1), 0);
  EXPECT_EQ(QIL_setJbig2Path(a.p, "/usr/bin/jbig2dec"), 0);
  EXPECT_EQ(QIL_setKeepAlphaChannels(a.p), 0);
  EXPECT_TRUE(
      log.contains("QIL_setKeepAlphaChannels: should be specified immediately after ADT creation.\n"));
  EXPECT_EQ(QIL_setPreserveMetadata(a.p), -1);
  EXPECT_TRUE(log.contains("QIL_setPreserveMetadata: should be specified immediately after ADT creation.\n"));
  // Once another job follows the input the modifiers refuse.
  uint8_t *out = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(QIL_setBufferOut(a.p, &out, &size, QIL_ImageRaw, 1), 0);
  log.clear();
  EXPECT_EQ(QIL_setBitDepthIn(a.p, 16), -1);
  EXPECT_EQ(QIL_setFaxModeIn(a.p, QIL_FaxMode{1, 0}), -1);
  EXPECT_EQ(log.count("QIL_setFaxModeIn: should be specified immediately after specifying the source.\n"), 2);
  EXPECT_EQ(QIL_setPredictorIn(a.p, 2), -1);
  EXPECT_TRUE(
      log.contains("QIL_sePredictorIn: should be specified immediately after specifying the source.\n"));
  EXPECT_EQ(QIL_setJbig2Path(a.p, "/usr/bin/jbig2dec"), -1);
  EXPECT_EQ(QIL_setImageToExtract(a.p, 2), 0);
  EXPECT_TRUE(log.mentions("QIL_setimageToExtract: WARNING - function call has no effect."));
}

// 16-bit samples only where a reader can deliver them: files whose header
// gives the depth, and compressed raw rows described at 16 bits.
TEST(InputModifiers, BitDepthOnlyWhereItCanBeServed) {
  struct {
    uint32_t type, bits;
    int result;
  } cases[] = {{QIL_ImagePng, 8, 0},     {QIL_ImageTiff, 8, 0},      {QIL_ImageJpeg, 8, -1},
               {QIL_ImageBmp, 8, -1},    {QIL_ImageFlateRaw, 16, 0}, {QIL_ImageFlateRaw, 8, -1},
               {QIL_ImageCcittG4, 1, -1}};
  for (auto &c : cases) {
    Process a;
    ASSERT_EQ(QIL_setFileNameIn(a.p, "/nonexistent/image", c.type, 2, 2, 1, 1, c.bits, 0), 0);
    EXPECT_EQ(QIL_setBitDepthIn(a.p, 16), c.result) << c.type << "/" << c.bits;
    EXPECT_EQ(QIL_getNumberOfImagesIn(a.p), c.type == QIL_ImageTiff ? -1 : 1) << c.type;
  }
}

// The predictors work on samples of at most 8 bits: a 16-bit Flate source
// with one is refused at set-up.
TEST(InputModifiers, PredictorOnSixteenBitFlateIsRefused) {
  TempDir dir;
  const std::string path = dir.file("wide.flate");
  writeFile(path, deflateBytes(Bytes(2 * 3 * 4, 7)));
  LogCapture log;
  Process a;
  ASSERT_EQ(QIL_setFileNameIn(a.p, path.c_str(), QIL_ImageFlateRaw, 3, 4, 1, 1, 16, 0), 0);
  ASSERT_EQ(QIL_setPredictorIn(a.p, 2), 0);
  EXPECT_EQ(QIL_getImageInfoIn(a.p, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_TRUE(log.contains("QIL_readFileHeader: ERROR - no predictor for 16-bit Flate input\n")) << log.all();
}

TEST(InputModifiers, BufferInputReadsItsFirstPage) {
  LogCapture log;
  Bytes raw(16, 3);
  Process a;
  ASSERT_EQ(QIL_setBufferIn(a.p, raw.data(), (uint32_t)raw.size(), QIL_ImageRaw, 4, 4, 1, 1, 8, 0, 0), 0);
  EXPECT_EQ(QIL_setImageToExtract(a.p, 2), 0);
  EXPECT_TRUE(log.mentions("QIL_setimageToExtract: WARNING - function call has no effect."));
  EXPECT_EQ(QIL_setJbig2Path(a.p, "x"), -1);
  EXPECT_EQ(QIL_getNumberOfImagesIn(a.p), 1);
}

TEST(InputModifiers, SettingsBeforeTheFirstJob) {
  LogCapture log;
  Process a;
  EXPECT_EQ(QIL_setKeepAlphaChannels(a.p), 0);
  EXPECT_EQ(QIL_setPreserveMetadata(a.p), 0);
  EXPECT_TRUE(log.contains("setPreserveMetadata() ok\n"));
  EXPECT_EQ(QIL_setDCRawExecutable(a.p, "/usr/bin/true"), 0);
  EXPECT_EQ(QIL_setDCRawExecutable(a.p, "/usr/bin/false"), 0);
}

TEST(InputQueries, BeforeAndAfterSetUp) {
  LogCapture log;
  Process a;
  char *names[2] = {nullptr, nullptr};
  char *description = nullptr;
  EXPECT_EQ(QIL_getAlphaNamesIn(a.p, names, 2), -1);
  EXPECT_TRUE(log.contains("getAlphaNamesIn: no valid streamline to work on\n"));
  EXPECT_EQ(QIL_getImageDescriptionIn(a.p, &description), -1);
  EXPECT_TRUE(log.contains("getImageDescriptionIn: no valid streamline to work on\n"));
  EXPECT_EQ(QIL_getNumberOfImagesIn(a.p), -1);
  EXPECT_TRUE(log.contains("getNumberOfImagesIn: no valid streamline to work on\n"));
  // An output cannot head the streamline: it is refused, and the queries
  // still find no streamline.
  uint8_t *out = nullptr;
  uint32_t size = 0;
  log.clear();
  EXPECT_EQ(QIL_setBufferOut(a.p, &out, &size, QIL_ImageRaw, 1), -1);
  EXPECT_TRUE(log.mentions("QIL_addJob: ERROR - the streamline has no input")) << log.all();
  const char *who[] = {"getAlphaCountIn", "getAlphaNamesIn", "getImageDescriptionIn", "getNumberOfImagesIn"};
  EXPECT_EQ(QIL_getAlphaCountIn(a.p), -1);
  EXPECT_EQ(QIL_getAlphaNamesIn(a.p, names, 2), -1);
  EXPECT_EQ(QIL_getImageDescriptionIn(a.p, &description), -1);
  EXPECT_EQ(QIL_getNumberOfImagesIn(a.p), -1);
  for (const char *w : who)
    EXPECT_TRUE(log.contains(std::string(w) + ": no valid streamline to work on\n")) << w;
  Process b;
  Bytes raw(16, 3);
  ASSERT_EQ(QIL_setBufferIn(b.p, raw.data(), 16, QIL_ImageRaw, 4, 4, 1, 1, 8, 0, 0), 0);
  EXPECT_EQ(QIL_getAlphaCountIn(b.p), 0);
  EXPECT_EQ(QIL_getAlphaNamesIn(b.p, names, 2), 0);
  EXPECT_EQ(QIL_getImageDescriptionIn(b.p, &description), 0);
  EXPECT_STREQ(description, "");
}

}  // namespace

namespace {

// Damaged and hostile files: each fails at set-up or in the run with its
// text, and nothing is read past the data.
const uint32_t kBadRows = 12, kBadCols = 11;

Bytes wholeGrayTiff() { return grayTiffBytes(kBadRows, kBadCols, 2, pattern(kBadRows, kBadCols, 1)); }

Bytes tiffHeaderCut(const TempDir &) {
  Bytes b = wholeGrayTiff();
  b.resize(6);
  return b;
}
// Strips of two rows: 70 bytes of data end inside the strip of rows 6 and 7.
Bytes tiffRowsCut(const TempDir &) {
  Bytes b = wholeGrayTiff();
  b.resize(b.size() - kBadRows * kBadCols + 70);
  return b;
}
Bytes tiffHuge(const TempDir &) { return grayTiffBytes(100000, 100000, 100000, Bytes()); }
Bytes tiffWidest(const TempDir &) { return grayTiffBytes(1, 0x7FFFFFFF, 1, Bytes()); }

Bytes jpegOf(const TempDir &dir) {
  const std::string path = dir.file("whole.jpg");
  magickWrite(dir, pattern(64, 64, 3), 64, 64, "rgb", "JPEG:" + path);
  return readFile(path);
}

// Offset of the first marker m (0xFF m) in a JPEG.
size_t markerAt(const Bytes &jpeg, uint8_t m) {
  for (size_t i = 0; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == m) return i;
  ADD_FAILURE() << "no marker " << (int)m;
  return 0;
}

Bytes jpegHeaderCut(const TempDir &dir) {
  Bytes b = jpegOf(dir);
  b.resize(20);
  return b;
}
Bytes jpegDataCut(const TempDir &dir) {
  Bytes b = jpegOf(dir);
  b.resize(b.size() * 6 / 10);
  return b;
}
// Everything up to the end of the scan header: not one coded row.
Bytes jpegNoScanData(const TempDir &dir) {
  Bytes b = jpegOf(dir);
  const size_t sos = markerAt(b, 0xDA);
  b.resize(sos + 2 + (b[sos + 2] << 8 | b[sos + 3]));
  return b;
}
// The frame header claims 60000 x 60000 pixels for 64 x 64 pixels of data.
Bytes jpegHuge(const TempDir &dir) {
  Bytes b = jpegOf(dir);
  const size_t sof = markerAt(b, 0xC0);
  for (size_t at : {sof + 5, sof + 7}) {
    b[at] = 60000 >> 8;
    b[at + 1] = 60000 & 0xFF;
  }
  return b;
}

// Headerless fax streams of kBadRows x kBadCols that end halfway (a G3
// decoder finds the lines cut short; libtiff's G4 decoder does not).
template <uint16_t compression>
Bytes faxCut(const TempDir &dir) {
  Bytes b = faxStream(dir, bitPattern(kBadRows, kBadCols), kBadRows, kBadCols, compression);
  b.resize(b.size() / 2);
  return b;
}

struct BadInput {
  const char *name;
  Bytes (*make)(const TempDir &);
  uint32_t type;
  bool inBuffer;
  int turn;           // a caller's quarter turn behind the input, or 0
  bool failsAtSetUp;  // else the run fails
  const char *text;   // logged line, or its start when partial
  bool partial;
};

const BadInput kBadInputs[] = {
    {"tiffHeaderCut", tiffHeaderCut, QIL_ImageTiff, false, 0, true,
     "QIL_readFileHeader: ERROR - cannot get input image info\n", false},
    {"tiffHeaderCutInBuffer", tiffHeaderCut, QIL_ImageTiff, true, 0, true,
     "QIL_bufferInGetAttribute: ERROR - cannot get input image info\n", false},
    {"tiffRowsCut", tiffRowsCut, QIL_ImageTiff, false, 0, false,
     "QIL_readFileRow: error reading scanline 6 from input file\n", false},
    {"tiffRowsCutInBuffer", tiffRowsCut, QIL_ImageTiff, true, 0, false,
     "QIL_readBufferRow: ryxcore error reading next input row 6\n", false},
    {"tiffHuge", tiffHuge, QIL_ImageTiff, false, 0, true,
     "QIL_readFileHeader: ERROR - cannot get input image info\n", false},
    {"tiffWidestInBuffer", tiffWidest, QIL_ImageTiff, true, 0, true,
     "QIL_bufferInGetAttribute: ERROR - cannot get input image info\n", false},
    {"jpegHeaderCut", jpegHeaderCut, QIL_ImageJpeg, false, 0, true,
     "QIL_ryxGetImageInfo: ryxGetImageInfo() failed\n", false},
    {"jpegNoScanData", jpegNoScanData, QIL_ImageJpeg, false, 0, false,
     "QIL_readFileRow: ryxcore error reading first JPEG input row\n", false},
    {"jpegNoScanDataInBuffer", jpegNoScanData, QIL_ImageJpeg, true, 0, false,
     "QIL_readBufferRow: ryxcore error reading first JPEG input row\n", false},
    {"jpegDataCut", jpegDataCut, QIL_ImageJpeg, false, 0, false, "QIL_readFileRow: error reading scanline ",
     true},
    {"jpegDataCutInBuffer", jpegDataCut, QIL_ImageJpeg, true, 0, false,
     "QIL_readBufferRow: ryxcore error reading next input row ", true},
    // The turned read needs the whole image and fails; the unturned re-read
    // gets its first rows and fails where the data ends.
    {"jpegDataCutTurned", jpegDataCut, QIL_ImageJpeg, false, 90, false,
     "QIL_readFileRow: error reading scanline ", true},
    {"jpegHuge", jpegHuge, QIL_ImageJpeg, false, 0, false,
     "QIL_readFileRow: ryxcore error reading first JPEG input row\n", false},
    {"g3Cut", faxCut<COMPRESSION_CCITTFAX3>, QIL_ImageCcittG3, false, 0, false,
     "QIL_readFileRow: error reading scanline 0 from input file\n", false},
    {"g3CutInBuffer", faxCut<COMPRESSION_CCITTFAX3>, QIL_ImageCcittG3, true, 0, false,
     "QIL_readBufferRow: ryxcore error reading next input row 0\n", false},
};

class DamagedFiles : public testing::TestWithParam<BadInput> {};

TEST_P(DamagedFiles, FailCleanlyWithTheirText) {
  const BadInput &c = GetParam();
  TempDir dir;
  Bytes file = c.make(dir);
  const std::string path = dir.file("bad");
  writeFile(path, file);
  LogCapture log;
  Process a;
  // Fax streams take their geometry from the caller.
  const uint32_t g = c.type == QIL_ImageCcittG4 || c.type == QIL_ImageCcittG3;
  if (c.inBuffer) {
    ASSERT_EQ(QIL_setBufferIn(a.p, file.data(), (uint32_t)file.size(), c.type, g * kBadRows, g * kBadCols, g,
                              g, g, 0, 0),
              0);
  } else {
    ASSERT_EQ(QIL_setFileNameIn(a.p, path.c_str(), c.type, g * kBadRows, g * kBadCols, g, g, g, 0), 0);
  }
  if (c.turn) {
    ASSERT_EQ(QIL_setRotate(a.p, c.turn, 1), 0);
  }
  EXPECT_EQ(QIL_getImageInfoIn(a.p, nullptr, nullptr, nullptr, nullptr, nullptr), c.failsAtSetUp ? -1 : 0);
  // Rows go to a function that drops them, so that no output needs room
  // for the whole image a hostile header claims.
  auto drop = [](const uint8_t *, int32_t count, void *) -> int32_t { return count; };
  ASSERT_EQ(QIL_setDataOut(a.p, nullptr, drop, QIL_ImageRaw, 1, 1), 0);
  EXPECT_EQ(QIL_doProcess(a.p), -1);
  EXPECT_TRUE(c.partial ? log.mentions(c.text) : log.contains(c.text)) << log.all();
  EXPECT_FALSE(log.mentions("rotated JPEG scanline")) << log.all();
  EXPECT_EQ(log.assertions(), 0) << log.all();
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedFiles, testing::ValuesIn(kBadInputs),
                         [](const testing::TestParamInfo<BadInput> &i) { return std::string(i.param.name); });

}  // namespace

namespace {

// Damaged headers found by fuzzing state resolutions no uint32_t holds (a PSD
// saying -72 dpi, a JPEG XR saying 1.3e21): the header is read, the
// resolution is unknown and the log says why.
TEST(FileInputErrors, ResolutionOutOfRangeIsUnknown) {
  const struct {
    const char *file;
    uint32_t type;
  } cases[] = {{"psd/negative-resolution", QIL_ImagePsd}, {"jpegxr/huge-resolution", QIL_ImageJpegXr}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    LogCapture log;
    Process a;
    const std::string path = std::string(UVO_TEST_SOURCE_DIR) + "/fuzz/regressions/" + c.file;
    ASSERT_EQ(QIL_setFileNameIn(a.p, path.c_str(), c.type, 0, 0, 0, 0, 0, 0), 0);
    uint32_t rows = 0, xdpi = 1, ydpi = 1;
    ASSERT_EQ(QIL_getImageInfoIn(a.p, &rows, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_GT(rows, 0u);
    ASSERT_EQ(QIL_getImageResolution(a.p, &xdpi, &ydpi), 0);
    EXPECT_TRUE(xdpi == 0 || ydpi == 0) << xdpi << "x" << ydpi;
    bool warned = false;
    for (const LogLine &l : log.lines())
      warned |= l.text.find("QIL_ryxGetImageInfo: WARNING - resolution ") != std::string::npos;
    EXPECT_TRUE(warned);
  }
}

}  // namespace
