// Orientation on input: a TIFF orientation tag turns the image through a
// rotate job the reader inserts behind itself, from every kind of input; a
// JPEG's own orientation is not applied; a caller's quarter turn behind a
// JPEG input gets rows the library turned, behind any other input rows the
// rotate job turns.
#include <stdio.h>
#include <string.h>

#include "input_formats.h"
#include "log_capture.h"

namespace {

using namespace input_test;

int codeOfTurn(int angle) { return angle == 90 ? 6 : angle == 180 ? 3 : 8; }

enum Kind { Name, Stream, Buffer };

// Sets the input of p to the file at path (read whole into held for a
// buffer); raw rows are rows x kCols x 3 at 8 bits. The stream, if any, is
// returned for the caller to close.
FILE *setInput(ProcessADT *p, Kind kind, uint32_t type, const std::string &path, Bytes &held,
               uint32_t rows = 0) {
  const bool raw = type == QIL_ImageRaw;
  const uint32_t r = raw ? rows : 0, c = raw ? kCols : 0, ch = raw ? 3 : 0, bits = raw ? 8 : 0;
  FILE *stream = nullptr;
  int set = -1;
  switch (kind) {
    case Name:
      set = QIL_setFileNameIn(p, path.c_str(), type, r, c, ch, 1, bits, 0);
      break;
    case Stream:
      stream = fopen(path.c_str(), "rb");
      set = QIL_setFilePointerIn(p, stream, type, r, c, ch, 1, bits, 0);
      break;
    case Buffer:
      held = readFile(path);
      set = QIL_setBufferIn(p, held.data(), (uint32_t)held.size(), type, r, c, ch, 1, bits, 0, 0);
      break;
  }
  EXPECT_EQ(set, 0);
  return stream;
}

struct TurnCase {
  int angle;
  Kind kind;
  uint16_t channels;
  uint16_t bits;  // 1: a G4 page of packed bits
};

// Packed 1-bit rows turned like turnPixels turns bytes.
Bytes turnBits(const Bytes &in, uint32_t rows, uint32_t cols, int angle) {
  const uint32_t inBytes = (cols + 7) / 8;
  Bytes unpacked((size_t)rows * cols);
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t x = 0; x < cols; ++x)
      unpacked[(size_t)r * cols + x] = (in[(size_t)r * inBytes + x / 8] >> (7 - x % 8)) & 1;
  const Bytes turned = turnPixels(unpacked, rows, cols, 1, angle);
  const uint32_t outRows = angle == 180 ? rows : cols, outCols = angle == 180 ? cols : rows;
  const uint32_t outBytes = (outCols + 7) / 8;
  Bytes out((size_t)outRows * outBytes, 0);
  for (uint32_t r = 0; r < outRows; ++r)
    for (uint32_t x = 0; x < outCols; ++x)
      if (turned[(size_t)r * outCols + x]) out[(size_t)r * outBytes + x / 8] |= (uint8_t)(0x80 >> (x % 8));
  return out;
}

class TiffOrientation : public testing::TestWithParam<TurnCase> {};

TEST_P(TiffOrientation, TurnsAttributesAndRows) {
  const TurnCase c = GetParam();
  TempDir dir;
  TiffPage page;
  page.rows = kRows;
  page.cols = kCols;
  page.channels = c.channels;
  page.bits = c.bits;
  page.photometric = c.bits == 1       ? PHOTOMETRIC_MINISWHITE
                     : c.channels == 3 ? PHOTOMETRIC_RGB
                                       : PHOTOMETRIC_MINISBLACK;
  page.compression = c.bits == 1 ? COMPRESSION_CCITTFAX4 : COMPRESSION_NONE;
  page.orientation = (uint16_t)codeOfTurn(c.angle);
  page.pixels = c.bits == 1 ? bitPattern(kRows, kCols) : pattern(kRows, kCols, c.channels);
  const std::string path = dir.file("turned.tif");
  writeTiff(path, {page});

  LogCapture log;
  ProcessADT *p = QIL_createProcessADT();
  Bytes held;
  FILE *stream = setInput(p, c.kind, QIL_ImageTiff, path, held);
  uint32_t rows = 0, cols = 0;
  ASSERT_EQ(QIL_getImageInfoIn(p, &rows, &cols, nullptr, nullptr, nullptr), 0);
  const bool sideways = c.angle != 180;
  EXPECT_EQ(rows, sideways ? kCols : kRows);
  EXPECT_EQ(cols, sideways ? kRows : kCols);
  EXPECT_TRUE(log.contains(std::string(c.kind == Buffer ? "QIL_bufferInGetAttribute" : "QIL_readFileHeader") +
                           ": WARNING - orientation tag in input TIFF may not produce desired results\n"))
      << log.all();
  bool ok = false;
  EXPECT_EQ(runToRaw(p, &ok), c.bits == 1 ? turnBits(page.pixels, kRows, kCols, c.angle)
                                          : turnPixels(page.pixels, kRows, kCols, c.channels, c.angle));
  EXPECT_TRUE(ok);
  QIL_destroyProcessADT(&p);
  if (stream) fclose(stream);
}

std::vector<TurnCase> turnCases() {
  std::vector<TurnCase> cases;
  for (int angle : {90, 180, 270})
    for (Kind kind : {Name, Stream, Buffer}) cases.push_back({angle, kind, 3, 8});
  cases.push_back({90, Name, 1, 8});
  cases.push_back({270, Buffer, 1, 8});
  for (int angle : {90, 180, 270}) cases.push_back({angle, angle == 180 ? Buffer : Name, 1, 1});
  return cases;
}

std::string turnName(const testing::TestParamInfo<TurnCase> &i) {
  static const char *const kinds[] = {"name", "stream", "buffer"};
  return "turn" + std::to_string(i.param.angle) + "_" + kinds[i.param.kind] + "_" +
         std::to_string(i.param.channels) + "x" + std::to_string(i.param.bits) + "bits";
}

INSTANTIATE_TEST_SUITE_P(Turns, TiffOrientation, testing::ValuesIn(turnCases()), turnName);

// A JPEG with an EXIF orientation of 6 (an APP1 segment put right after the
// start marker).
Bytes withExifOrientation(const Bytes &jpeg, uint16_t orientation) {
  const uint8_t tiff[] = {'I',
                          'I',
                          42,
                          0,
                          8,
                          0,
                          0,
                          0,  // header, first IFD at 8
                          1,
                          0,  // one entry
                          0x12,
                          0x01,
                          3,
                          0,
                          1,
                          0,
                          0,
                          0,  // Orientation, SHORT, 1 value
                          (uint8_t)orientation,
                          0,
                          0,
                          0,  // the value
                          0,
                          0,
                          0,
                          0};  // no next IFD
  const uint8_t head[] = {0xFF, 0xE1, 0, (uint8_t)(2 + 6 + sizeof tiff), 'E', 'x', 'i', 'f', 0, 0};
  // Start marker, the segment, then the rest of the file.
  Bytes out(2 + sizeof head + sizeof tiff + jpeg.size() - 2);
  memcpy(out.data(), jpeg.data(), 2);
  memcpy(out.data() + 2, head, sizeof head);
  memcpy(out.data() + 2 + sizeof head, tiff, sizeof tiff);
  memcpy(out.data() + 2 + sizeof head + sizeof tiff, jpeg.data() + 2, jpeg.size() - 2);
  return out;
}

/* A viewer shows a JPEG whose EXIF orientation is 6 turned a quarter turn
 * clockwise: the library delivers it so, as it delivers a TIFF. */
TEST(JpegOrientation, ExifOrientationIsStoodUpright) {
  TempDir dir;
  const std::string plain = dir.file("plain.jpg"), path = dir.file("exif.jpg");
  makeJpeg(dir, pattern(kRows, kCols, 3), plain);
  writeFile(path, withExifOrientation(readFile(plain), 6));
  // The segment is a valid EXIF orientation to an independent reader.
  uvo_test::ToolResult id = uvo_test::runTool({"/usr/bin/identify", "-format", "%[orientation]", path});
  ASSERT_EQ(id.output, "RightTop");
  const Decoded stored = djpegRows(dir, path);
  /* Turned clockwise: row y of the turned image is column y of the stored
   * one, read bottom to top. */
  Bytes turned(stored.pixels.size());
  for (uint32_t y = 0; y < kCols; ++y)
    for (uint32_t x = 0; x < kRows; ++x)
      memcpy(&turned[((size_t)y * kRows + x) * 3], &stored.pixels[((size_t)(kRows - 1 - x) * kCols + y) * 3],
             3);
  for (Kind kind : {Name, Stream, Buffer}) {
    ProcessADT *p = QIL_createProcessADT();
    Bytes held;
    FILE *stream = setInput(p, kind, QIL_ImageJpeg, path, held);
    uint32_t rows = 0, cols = 0;
    ASSERT_EQ(QIL_getImageInfoIn(p, &rows, &cols, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(rows, kCols);
    EXPECT_EQ(cols, kRows);
    bool ok = false;
    EXPECT_EQ(runToRaw(p, &ok), turned) << kind;
    EXPECT_TRUE(ok);
    QIL_destroyProcessADT(&p);
    if (stream) fclose(stream);
  }
}

// A caller's quarter turn right behind the input, for JPEG (rows turned by
// the library, also from an offset) and for formats whose rows the rotate
// job turns.
struct CallerTurn {
  const char *format;
  int angle;
  Kind kind;
  uint32_t rows;  // of the image: small JPEGs read completely
};

class CallerTurnBehindInput : public testing::TestWithParam<CallerTurn> {};

TEST_P(CallerTurnBehindInput, GivesTurnedRows) {
  const CallerTurn c = GetParam();
  const Format *f = nullptr;
  for (const Format &g : kFormats)
    if (strcmp(g.name, c.format) == 0) f = &g;
  ASSERT_NE(f, nullptr);
  TempDir dir;
  const std::string path = dir.file(std::string("image.") + f->name);
  const uint32_t cols = kCols;
  const Bytes pixels = pattern(c.rows, cols, 3);
  if (c.rows == kRows) {
    f->make(dir, pixels, path);
  } else {
    magickWrite(dir, pixels, c.rows, cols, "rgb", "JPEG:" + path);
  }
  const Decoded decoded = f->lossy ? djpegRows(dir, path) : Decoded{c.rows, cols, 3, pixels};

  LogCapture log;
  ProcessADT *p = QIL_createProcessADT();
  Bytes held;
  FILE *stream = setInput(p, c.kind, f->type, path, held, c.rows);
  ASSERT_EQ(QIL_setRotate(p, c.angle, 1), 0);
  bool ok = false;
  EXPECT_EQ(runToRaw(p, &ok), turnPixels(decoded.pixels, c.rows, cols, 3, c.angle)) << log.all();
  EXPECT_TRUE(ok);
  QIL_destroyProcessADT(&p);
  if (stream) fclose(stream);
}

std::vector<CallerTurn> callerTurns() {
  std::vector<CallerTurn> cases;
  for (int angle : {90, 180, 270})
    for (Kind kind : {Name, Stream, Buffer}) cases.push_back({"jpeg", angle, kind, kRows});
  for (uint32_t rows : {1u, 2u, 7u, 8u, 9u, 17u}) {
    cases.push_back({"jpeg", 90, Name, rows});
    cases.push_back({"jpeg", 180, Buffer, rows});
  }
  for (const char *format : {"raw", "png", "bmp", "tiff"})
    for (Kind kind : {Name, Buffer})
      if (strcmp(format, "png") != 0 || kind != Buffer) cases.push_back({format, 90, kind, kRows});
  return cases;
}

std::string callerTurnName(const testing::TestParamInfo<CallerTurn> &i) {
  static const char *const kinds[] = {"name", "stream", "buffer"};
  return std::string(i.param.format) + "_turn" + std::to_string(i.param.angle) + "_" + kinds[i.param.kind] +
         "_" + std::to_string(i.param.rows) + "rows";
}

INSTANTIATE_TEST_SUITE_P(Turns, CallerTurnBehindInput, testing::ValuesIn(callerTurns()), callerTurnName);

}  // namespace
