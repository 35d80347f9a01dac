// Pre-passes over every kind of input: after any number of pre-passes the
// main run gives the same image as a run without them, streams are back at
// their position and a caller's read function is never asked for a byte
// twice. The clone reads the same source with the same settings.
#include <gtest/gtest.h>
#include <stdio.h>

#include <functional>
#include <memory>
#include <string>

#include "../io/input_fixtures.h"
#include "io/prepass.h"
#include "core/qil_job.h"
#include "io/file_io.h"
#include "io/io_params.h"
#include "io/tiled_io.h"
#include "log_capture.h"
#include "uvoqil.h"

using namespace input_test;

namespace {

// Runs pre-passes over one picture in eleven input forms and checks that the main run afterwards
// still delivers the same image. Sources writes the picture once per suite, Input attaches one
// form of it to a record, and prePass and runToBuffer drive that record. The later fixtures look
// inside the record after a pre-pass: which bytes a read function's input keeps, which settings
// the clone takes over, and which streamlines are refused. In each pre-pass the clone is set up,
// given an output, run and cleaned up before the main record runs.
constexpr uint32_t kRows = 40, kCols = 14, kChannels = 3, kRowBytes = kCols * kChannels;

/* A caller's read function that hands out the image in chunks of a fixed
 * size from one block it overwrites on every call, as a caller reading a
 * device into one buffer would. */
struct ChunkSource {
  // The bytes to hand out; offset only moves forward, so a byte that has been handed out cannot be
  // fetched a second time.
  Bytes data;
  size_t chunk = 1;
  size_t offset = 0;
  Bytes block;
};

// Returns the number of bytes made available through out, or 0 once the data is used up, in which
// case out is left untouched.
int32_t readChunk(uint8_t **out, void *user) {
  auto *s = static_cast<ChunkSource *>(user);
  if (s->offset >= s->data.size()) return 0;
  const size_t n = std::min(s->chunk, s->data.size() - s->offset);
  // The block is refilled before each copy, so bytes of the previous chunk are gone and a short
  // last chunk is followed by 0xEE. A reader that kept a pointer to an earlier chunk, or read past
  // n, would show up as a wrong image. Because the size stays the same, the block also stays at
  // the same address from call to call.
  s->block.assign(s->chunk, 0xEE);
  memcpy(s->block.data(), s->data.data() + s->offset, n);
  s->offset += n;
  *out = s->block.data();
  return (int32_t)n;
}

// The forms differ in who holds the data and where it starts: by name, as an open stream, inside a
// larger file, in memory, or from a read function with various chunk sizes.
enum class Kind {
  RawName,
  RawStreamAt100,
  TiffName,
  TiffStream,
  JpegAtOffset,
  RawBuffer,
  TiffBuffer,
  Function1Byte,
  FunctionTwoAndAHalfRows,
  FunctionWhole,
  FunctionLineInterleaved
};

// Supplies the test name suffix for each kind. A new enumerator needs a case here, since
// googletest does not accept the empty name returned at the end.
const char *nameOf(Kind k) {
  switch (k) {
    case Kind::RawName:
      return "RawName";
    case Kind::RawStreamAt100:
      return "RawStreamAt100";
    case Kind::TiffName:
      return "TiffName";
    case Kind::TiffStream:
      return "TiffStream";
    case Kind::JpegAtOffset:
      return "JpegAtOffset";
    case Kind::RawBuffer:
      return "RawBuffer";
    case Kind::TiffBuffer:
      return "TiffBuffer";
    case Kind::Function1Byte:
      return "Function1Byte";
    case Kind::FunctionTwoAndAHalfRows:
      return "FunctionTwoAndAHalfRows";
    case Kind::FunctionWhole:
      return "FunctionWhole";
    case Kind::FunctionLineInterleaved:
      return "FunctionLineInterleaved";
  }
  return "";
}

/* The same picture in every form an input can take. */
struct Sources {
  // Declared first because the paths below are built from it, and members are initialised in the
  // order of declaration.
  TempDir dir;
  Bytes pixels = pattern(kRows, kCols, kChannels);
  std::string raw = dir.file("image.raw"), prefixed = dir.file("prefixed.raw"), tiff = dir.file("image.tif"),
              jpegAt100 = dir.file("jpeg-at-100.bin");
  Bytes tiffBytes;

  Sources() {
    writeFile(raw, pixels);
    // 100 bytes of filler come before the raw and the JPEG data, matching the offset of 100 that
    // Input::add uses. Reading from the start of the file would give filler instead of the
    // picture.
    Bytes junk(100, 0x5A);
    Bytes withJunk = junk;
    withJunk.insert(withJunk.end(), pixels.begin(), pixels.end());
    writeFile(prefixed, withJunk);
    TiffPage page;
    page.rows = kRows, page.cols = kCols, page.channels = kChannels;
    page.photometric = PHOTOMETRIC_RGB;
    page.pixels = pixels;
    writeTiff(tiff, {page});
    // The memory form is read back from the written file, so that the TIFF by name and the TIFF in
    // memory are byte for byte the same.
    tiffBytes = readFile(tiff);
    const std::string jpeg = dir.file("image.jpg");
    magickWrite(dir, pixels, kRows, kCols, "rgb", jpeg);
    Bytes jpegBytes = junk;
    const Bytes j = readFile(jpeg);
    jpegBytes.insert(jpegBytes.end(), j.begin(), j.end());
    writeFile(jpegAt100, jpegBytes);
  }

  /* Pixel-interleaved rows as line-interleaved lines: each row's red
   * samples, then its green, then its blue. */
  Bytes lineInterleaved() const {
    // With 14 columns and 3 channels, the green sample of column 2 in row 0 moves from index 2 * 3
    // + 1 = 7 to index 1 * 14 + 2 = 16. The total size does not change.
    Bytes out(pixels.size());
    for (uint32_t r = 0; r < kRows; ++r)
      for (uint32_t c = 0; c < kChannels; ++c)
        for (uint32_t x = 0; x < kCols; ++x)
          out[(size_t)r * kRowBytes + c * kCols + x] = pixels[(size_t)r * kRowBytes + x * kChannels + c];
    return out;
  }
};

/* One input of the given kind, with whatever it holds open. */
struct Input {
  // An Input owns its stream, buffer and chunk source, and the read function gets the address of
  // chunks, so the object has to outlive the runs of the record it was added to.
  explicit Input(Kind k) : kind(k) {}
  Kind kind;
  FILE *stream = nullptr;
  ChunkSource chunks;
  Bytes buffer;

  ~Input() {
    if (stream != nullptr) fclose(stream);
  }

  // Attaches the input to p and returns the library's result, or -1 when a stream cannot be opened
  // or positioned. Raw forms pass the geometry, while TIFF and JPEG pass zeros because their
  // headers carry it.
  int add(ProcessADT *p, const Sources &s) {
    switch (kind) {
      case Kind::RawName:
        return QIL_setFileNameIn(p, s.raw.c_str(), QIL_ImageRaw, kRows, kCols, kChannels, 1, 8, 0);
      case Kind::RawStreamAt100:
        stream = fopen(s.prefixed.c_str(), "rb");
        // The stream is handed over already positioned behind the filler; this position is what
        // the test later expects to find again.
        if (stream == nullptr || fseeko(stream, 100, SEEK_SET) != 0) return -1;
        return QIL_setFilePointerIn(p, stream, QIL_ImageRaw, kRows, kCols, kChannels, 1, 8, 0);
      case Kind::TiffName:
        return QIL_setFileNameIn(p, s.tiff.c_str(), QIL_ImageTiff, 0, 0, 0, 1, 8, 0);
      case Kind::TiffStream:
        stream = fopen(s.tiff.c_str(), "rb");
        if (stream == nullptr) return -1;
        return QIL_setFilePointerIn(p, stream, QIL_ImageTiff, 0, 0, 0, 1, 8, 0);
      case Kind::JpegAtOffset:
        // The last argument is the byte offset of the JPEG data within the file, just behind the
        // filler.
        return QIL_setFileNameInOffset(p, s.jpegAt100.c_str(), QIL_ImageJpeg, 0, 0, 0, 1, 8, 0, 100);
      case Kind::RawBuffer:
        buffer = s.pixels;
        return QIL_setBufferIn(p, buffer.data(), (uint32_t)buffer.size(), QIL_ImageRaw, kRows, kCols,
                               kChannels, 1, 8, 0, 0);
      case Kind::TiffBuffer:
        buffer = s.tiffBytes;
        return QIL_setBufferIn(p, buffer.data(), (uint32_t)buffer.size(), QIL_ImageTiff, 0, 0, 0, 1, 8, 0, 0);
      case Kind::Function1Byte:
      case Kind::FunctionTwoAndAHalfRows:
      case Kind::FunctionWhole:
      case Kind::FunctionLineInterleaved: {
        const bool lines = kind == Kind::FunctionLineInterleaved;
        chunks.data = lines ? s.lineInterleaved() : s.pixels;
        // The last choice gives 42 * 5 / 2 = 105 bytes, so every other chunk ends in the middle of
        // a row and the reader has to join rows across calls.
        chunks.chunk = kind == Kind::Function1Byte   ? 1
                       : kind == Kind::FunctionWhole ? s.pixels.size()
                                                     : kRowBytes * 5 / 2;
        int rc = QIL_setDataIn(p, &chunks, readChunk, QIL_ImageRaw, kRows, kCols, kChannels, 1, 8, 0);
        // The layout can only be declared on an input that exists, so it is set after a successful
        // QIL_setDataIn, and its result becomes the result of add.
        if (rc == 0 && lines) {
          QIL_ImageCharacteristics c = {QIL_RawLineInterleaved};
          rc = QIL_setImageCharacteristics(p, &c);
        }
        return rc;
      }
    }
    return -1;
  }
};

/* The image of a streamline run into a raw memory buffer. */
Bytes runToBuffer(ProcessADT *p) {
  uint8_t *out = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(QIL_setBufferOut(p, &out, &size, QIL_ImageRaw, 1), 0);
  EXPECT_EQ(QIL_doProcess(p), 0);
  // The bytes are copied before QIL_deleteBuffer releases the library's buffer.
  Bytes b(out, out + size);
  QIL_deleteBuffer(&out);
  return b;
}

/* One pre-pass reading fraction of the rows to its end. */
void prePass(ProcessADT *p, double fraction) {
  uint8_t *kept = nullptr;
  uint32_t keptLength = 0;
  ProcessADT *pre = QIL_detProcessSetup(p, &kept, &keptLength, fraction, 0);
  ASSERT_NE(pre, nullptr);
  // The pre-pass needs an output of its own before it can run; a null output consumes the rows
  // without storing them.
  ASSERT_EQ(setNullOut(pre), 0);
  ASSERT_EQ(QIL_doProcess(pre), 0);
  // Clean-up gets the addresses of both pointers and must reset them, which the two checks after
  // it confirm.
  EXPECT_EQ(QIL_detProcessCleanup(p, &pre, &kept, keptLength), 0);
  EXPECT_EQ(pre, nullptr);
  EXPECT_EQ(kept, nullptr);
}

class PrePassOverInput : public testing::TestWithParam<Kind> {
 protected:
  // Shared by all parameters, so the files are written and ImageMagick is run once instead of once
  // for each kind.
  static Sources *sources;
  static void SetUpTestSuite() { sources = new Sources; }
  static void TearDownTestSuite() {
    delete sources;
    sources = nullptr;
  }
};
Sources *PrePassOverInput::sources = nullptr;

// The reference run and the analysed run each have their own Input, because a run uses up the
// stream or the read function it is given.
TEST_P(PrePassOverInput, MainRunReadsTheSameImageAfterSeveralPrePasses) {
  LogCapture log;
  Input plain(GetParam()), analysed(GetParam());
  ProcessADT *reference = QIL_createProcessADT();
  ASSERT_EQ(plain.add(reference, *sources), 0) << log.all();
  const Bytes expected = runToBuffer(reference);
  QIL_destroyProcessADT(&reference);
  // Guards the comparison at the end: two runs that both produced nothing would otherwise compare
  // equal.
  ASSERT_FALSE(expected.empty()) << log.all();

  ProcessADT *p = QIL_createProcessADT();
  ASSERT_EQ(analysed.add(p, *sources), 0) << log.all();
  // This is 100 for the raw stream and 0 for the TIFF stream. Inputs without a stream get 0, which
  // is not checked.
  const off_t position = analysed.stream != nullptr ? ftello(analysed.stream) : 0;
  /* Growing, then shrinking pre-passes, then one that reads everything
   * after the main streamline has been set up by a query. */
  prePass(p, 0.3);
  // Of 40 rows, the three fractions stand for 12, 28 and 4. The second has to go on past what the
  // first one read, and the third needs less than is already held.
  prePass(p, 0.7);
  prePass(p, 0.1);
  if (analysed.stream != nullptr) {
    EXPECT_EQ(ftello(analysed.stream), position);
  }
  // Starts at a value that is not an expected answer, so the 0 checked below must have been
  // written by the query.
  uint32_t blackAndWhite = 7;
  ASSERT_EQ(QIL_setBlackDetect(p, 0, &blackAndWhite, 0), 0) << log.all();
  EXPECT_EQ(blackAndWhite, 0u);
  EXPECT_EQ(runToBuffer(p), expected) << log.all();
  // Only the function kinds fill chunks.data. Their offset must end at the full size: the source
  // cannot go back, so an equal image means that the bytes read by the pre-passes were kept and
  // used again.
  if (!analysed.chunks.data.empty()) {
    EXPECT_EQ(analysed.chunks.offset, analysed.chunks.data.size());
  }
  QIL_destroyProcessADT(&p);
}

// The last argument turns each kind into a readable test name, which has to be unique within the
// suite.
INSTANTIATE_TEST_SUITE_P(EveryKind, PrePassOverInput,
                         testing::Values(Kind::RawName, Kind::RawStreamAt100, Kind::TiffName,
                                         Kind::TiffStream, Kind::JpegAtOffset, Kind::RawBuffer,
                                         Kind::TiffBuffer, Kind::Function1Byte, Kind::FunctionTwoAndAHalfRows,
                                         Kind::FunctionWhole, Kind::FunctionLineInterleaved),
                         [](const testing::TestParamInfo<Kind> &i) { return std::string(nameOf(i.param)); });

/* ---- Hand-back of a function input's bytes ------------------------------ */

struct FunctionInput : testing::Test {
  ChunkSource chunks;
  ProcessADT *p = nullptr;
  LogCapture log;

  void SetUp() override {
    chunks.data = pattern(kRows, kCols, kChannels);
    chunks.chunk = kRowBytes * 5 / 2;
    p = QIL_createProcessADT();
    // A fatal failure here makes googletest skip the test body, while TearDown still destroys the
    // record.
    ASSERT_EQ(QIL_setDataIn(p, &chunks, readChunk, QIL_ImageRaw, kRows, kCols, kChannels, 1, 8, 0), 0);
  }
  void TearDown() override { QIL_destroyProcessADT(&p); }
  // The input state of the main record, where clean-up puts the bytes that a pre-pass has drawn
  // from the caller.
  IOParams *main() const { return QIL_ioParamsOf(p->head); }
  /* A pre-pass of the given number of rows. */
  void prePassRows(double rows) { prePass(p, rows / kRows); }
};

// Two rows take 84 of the first 105 bytes. No chunk has been left behind, so nothing is saved and
// the main record simply points at the caller's block, which is still valid because the function
// has not been called again.
TEST_F(FunctionInput, RowsFromTheFirstChunkAreReadAgainFromIt) {
  prePassRows(2.5); /* 2 rows, inside the first chunk of 2.5 rows */
  EXPECT_EQ(main()->savedData, nullptr);
  EXPECT_EQ(main()->savedLength, 0);
  EXPECT_EQ(main()->chunk, chunks.block.data());
  EXPECT_EQ(main()->chunkLength, (int32_t)(kRowBytes * 5 / 2));
  EXPECT_EQ(runToBuffer(p), chunks.data);
}

TEST_F(FunctionInput, ChunksLeftBehindAreKeptAndTheCurrentOneHandedOver) {
  // Three rows take 126 bytes, more than the 105 of the first chunk. Fetching the second
  // overwrites the caller's block, so the first must have been copied to savedData by then.
  prePassRows(3.5); /* 3 rows: the third needs the second chunk */
  ASSERT_NE(main()->savedData, nullptr);
  EXPECT_EQ(main()->savedLength, (int32_t)(kRowBytes * 5 / 2));
  EXPECT_EQ(Bytes(main()->savedData, main()->savedData + main()->savedLength),
            Bytes(chunks.data.begin(), chunks.data.begin() + kRowBytes * 5 / 2));
  EXPECT_EQ(main()->chunkLength, (int32_t)(kRowBytes * 5 / 2));
  // Two chunks of 105 bytes have been drawn, which is 210 bytes or five rows.
  EXPECT_EQ(chunks.offset, (size_t)kRowBytes * 5);

  /* A shorter pre-pass leaves the kept bytes as they are. */
  const uint8_t *kept = main()->savedData;
  prePassRows(2.5);
  // The same pointer shows that the saved bytes were neither copied again nor extended, since two
  // rows fit into them.
  EXPECT_EQ(main()->savedData, kept);
  EXPECT_EQ(main()->savedLength, (int32_t)(kRowBytes * 5 / 2));
  EXPECT_EQ(runToBuffer(p), chunks.data);
}

TEST_F(FunctionInput, AFailedPrePassRunStillHandsTheBytesBack) {
  // Leaves 168 bytes, handed out as chunks of 105 and 63 before the function returns 0.
  chunks.data.resize(kRowBytes * 4); /* the caller's data ends after 4 rows */
  uint8_t *kept = nullptr;
  uint32_t keptLength = 0;
  // The fraction of 1.0 asks for all 40 rows, so the run must fail at the fifth.
  ProcessADT *pre = QIL_detProcessSetup(p, &kept, &keptLength, 1.0, 0);
  ASSERT_NE(pre, nullptr);
  ASSERT_EQ(setNullOut(pre), 0);
  EXPECT_EQ(QIL_doProcess(pre), -1);
  EXPECT_EQ(QIL_detProcessCleanup(p, &pre, &kept, keptLength), 0);
  // Both chunks count as saved here, unlike after a successful pre-pass, where the current chunk
  // stays in the caller's block.
  EXPECT_EQ(main()->savedLength, (int32_t)(kRowBytes * 4));
  EXPECT_EQ(Bytes(main()->savedData, main()->savedData + main()->savedLength), chunks.data);
}

// A read function cannot be rewound, so without a place to collect the bytes the set-up refuses.
// The full image afterwards shows that the refusal drew nothing from the caller.
TEST_F(FunctionInput, AnAccumulationSlotIsRequired) {
  EXPECT_EQ(QIL_detProcessSetup(p, nullptr, nullptr, 1.0, 0), nullptr);
  EXPECT_TRUE(
      log.contains("QIL_detProcessSetup: must supply non-NULL pAccumBuf and pbufsize with setDataIn()\n"));
  EXPECT_EQ(runToBuffer(p), chunks.data);
}

/* ---- The clone ----------------------------------------------------------- */

TEST(PrePassClone, ReadsTheFractionOfRawRowsAtLeastOne) {
  Bytes pixels(1000 * 4, 0x80);
  // 1000 rows at 0.06 give 60, while 10 rows give 0.6, which is raised to one row. The first
  // element spells out the tuple type so that the others can be plain braces.
  for (auto [rows, fraction, expected] :
       {std::tuple<uint32_t, double, uint32_t>{1000, 0.06, 60}, {10, 0.06, 1}, {1000, 1.0, 1000}}) {
    ProcessADT *p = QIL_createProcessADT();
    ASSERT_EQ(
        QIL_setBufferIn(p, pixels.data(), (uint32_t)pixels.size(), QIL_ImageRaw, rows, 4, 1, 1, 8, 0, 0), 0);
    uint8_t *kept = nullptr;
    uint32_t keptLength = 0;
    ProcessADT *pre = QIL_detProcessSetup(p, &kept, &keptLength, fraction, 0);
    ASSERT_NE(pre, nullptr);
    // The row count is already set by the set-up, so the pre-pass can be cleaned up without having
    // been run.
    EXPECT_EQ(pre->head->attributes.rows, expected) << rows << " x " << fraction;
    EXPECT_EQ(QIL_detProcessCleanup(p, &pre, &kept, keptLength), 0);
    QIL_destroyProcessADT(&p);
  }
}

// The file does not exist, so a set-up that succeeds shows that cloning copies settings without
// needing to open the input. Some settings are made before the input is added and some after it,
// and both sorts must reach the clone.
TEST(PrePassClone, TakesTheInputSettings) {
  LogCapture log;
  ProcessADT *p = QIL_createProcessADT();
  ASSERT_EQ(QIL_setKeepAlphaChannels(p), 0);
  ASSERT_EQ(QIL_setDCRawExecutable(p, "/opt/converter"), 0);
  ASSERT_EQ(QIL_setFileNameIn(p, "/nonexistent/pages.tif", QIL_ImageTiff, 0, 0, 0, 1, 8, 0), 0);
  ASSERT_EQ(QIL_setImageToExtract(p, 3), 0);
  ASSERT_EQ(QIL_setFaxModeIn(p, QIL_FaxMode{5, 9}), 0);
  ASSERT_EQ(QIL_setPredictorIn(p, 2), 0);
  ASSERT_EQ(QIL_setJbig2Path(p, "/opt/jbig2dec"), 0);
  ASSERT_EQ(QIL_setRecordImageMemoryLimit(p, 4096), 0);
  uint8_t *kept = nullptr;
  uint32_t keptLength = 0;
  ProcessADT *pre = QIL_detProcessSetup(p, &kept, &keptLength, 0.5, 0);
  ASSERT_NE(pre, nullptr) << log.all();
  /* The pre-pass decodes the input under the record's own bound. */
  EXPECT_EQ(pre->imageMemoryLimit, 4096u);
  const IOParams *clone = QIL_ioParamsOf(pre->head);
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(pre->head->GetRow, QIL_readFileRow);
  EXPECT_EQ(clone->kind, (uint32_t)QIL_IOFileName);
  EXPECT_STREQ(clone->path, "/nonexistent/pages.tif");
  EXPECT_EQ(clone->page, 3u);
  EXPECT_EQ(clone->faxMode.flags, 5u);
  EXPECT_EQ(clone->faxMode.value, 9u);
  EXPECT_EQ(clone->predictor, 2);
  EXPECT_EQ(clone->keepAlpha, 1u);
  EXPECT_STREQ(clone->rawConverterPath, "/opt/converter");
  EXPECT_STREQ(clone->jbig2Path, "/opt/jbig2dec");
  EXPECT_EQ(QIL_detProcessCleanup(p, &pre, &kept, keptLength), 0);
  QIL_destroyProcessADT(&p);
}

TEST(PrePassClone, AsksAnEncodedInputForSixteenBitsOnlyWhenWanted) {
  TempDir dir;
  const std::string path = dir.file("wide.tif");
  TiffPage page;
  page.rows = 4, page.cols = 3, page.channels = 3, page.bits = 16;
  page.photometric = PHOTOMETRIC_RGB;
  // 4 rows of 3 pixels with 3 samples of 2 bytes each, 72 bytes in all.
  page.pixels = Bytes(4 * 3 * 3 * 2, 0x40);
  writeTiff(path, {page});
  // The main record is set up for 8 bits in both rounds, so the depth reported by the clone
  // depends on the last argument of the set-up alone.
  for (int32_t want16 : {0, 1}) {
    ProcessADT *p = QIL_createProcessADT();
    ASSERT_EQ(QIL_setFileNameIn(p, path.c_str(), QIL_ImageTiff, 0, 0, 0, 1, 8, 0), 0);
    uint8_t *kept = nullptr;
    uint32_t keptLength = 0;
    ProcessADT *pre = QIL_detProcessSetup(p, &kept, &keptLength, 1.0, want16);
    ASSERT_NE(pre, nullptr);
    uint32_t bits = 0;
    ASSERT_EQ(QIL_getImageInfoIn(pre, nullptr, nullptr, nullptr, &bits, nullptr), 0);
    EXPECT_EQ(bits, want16 ? 16u : 8u);
    EXPECT_EQ(QIL_detProcessCleanup(p, &pre, &kept, keptLength), 0);
    QIL_destroyProcessADT(&p);
  }
}

// The raw image is 10 by 10 bytes starting at 100, so a full pre-pass leaves the shared stream at
// 200 and clean-up moves it back to 100.
TEST(PrePassClone, SharesAStreamWithoutClosingIt) {
  TempDir dir;
  const std::string path = dir.file("image.raw");
  writeFile(path, Bytes(300, 1));
  FILE *f = fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fseeko(f, 100, SEEK_SET), 0);
  ProcessADT *p = QIL_createProcessADT();
  ASSERT_EQ(QIL_setFilePointerIn(p, f, QIL_ImageRaw, 10, 10, 1, 1, 8, 0), 0);
  uint8_t *kept = nullptr;
  uint32_t keptLength = 0;
  ProcessADT *pre = QIL_detProcessSetup(p, &kept, &keptLength, 1.0, 0);
  ASSERT_NE(pre, nullptr);
  const IOParams *clone = QIL_ioParamsOf(pre->head);
  EXPECT_EQ(clone->file, f);
  // With this flag at 0 the clone leaves the stream open; the test still uses it after clean-up
  // and closes it itself.
  EXPECT_EQ(clone->closeOwnStream, 0u);
  EXPECT_EQ(clone->startOffset, 100);
  ASSERT_EQ(setNullOut(pre), 0);
  ASSERT_EQ(QIL_doProcess(pre), 0);
  EXPECT_EQ(ftello(f), 200);
  EXPECT_EQ(QIL_detProcessCleanup(p, &pre, &kept, keptLength), 0);
  EXPECT_EQ(ftello(f), 100);
  QIL_destroyProcessADT(&p);
  fclose(f);
}

TEST(PrePassClone, RefusesStreamlinesWithoutACloneableInput) {
  LogCapture log;
  uint8_t *kept = nullptr;
  uint32_t keptLength = 0;
  ProcessADT *p = QIL_createProcessADT();
  // The new record has no job at all, which is the first of the refusals tested here.
  EXPECT_EQ(QIL_detProcessSetup(p, &kept, &keptLength, 1.0, 0), nullptr);
  EXPECT_TRUE(log.contains("detProcessSetup: no valid streamline to work on\n"));
  for (QIL_GetRowFn reader : {separationGetRow, tiledImageInGetRow}) {
    // The job is put together by hand, because only its reader and its role matter for the
    // refusal. Each round ends with a fresh record, so the next job is again the first one.
    Job *job = QIL_addJob(p);
    ASSERT_NE(job, nullptr);
    job->GetRow = reader;
    job->role = QIL_RoleInput; /* as the separation and banded set-ups append them */
    log.clear();
    EXPECT_EQ(QIL_detProcessSetup(p, &kept, &keptLength, 1.0, 0), nullptr);
    EXPECT_TRUE(
        log.contains("QIL_detProcessSetup: ERROR - separation and banded inputs cannot be read twice\n"));
    QIL_destroyProcessADT(&p);
    p = QIL_createProcessADT();
  }
  // Here the first job is an output, so the streamline has a head but no input that could be
  // cloned.
  ASSERT_EQ(setNullOut(p), 0);
  log.clear();
  EXPECT_EQ(QIL_detProcessSetup(p, &kept, &keptLength, 1.0, 0), nullptr);
  EXPECT_TRUE(
      log.contains("detProcessSetup: streamline must start with setFileNameIn()/setBufferIn()/setDataIn() "
                   "after createProcessADT()\n"));
  QIL_destroyProcessADT(&p);
}

}  // namespace
