// The translation-library adapters: type codes, refused types, raw layout
// codes, orientation codes, JPEG tables, and image information copied out of
// the record so that it outlives it.
#include <string.h>

#include <algorithm>
#include <tuple>

#include "input_formats.h"
#include "io/io_params.h"
#include "io/ryx_adapters.h"
#include "log_capture.h"
#include "ryxcore.h"

namespace {

using namespace input_test;

// Checks the adapters in two ways. The code and table functions are called directly with fixed
// numbers, while the peek and reader tests first create image files and compare what the library
// reports or decodes. Peeks reuse one attributes object, which owns its copies until
// QIL_freeAttributesCopies is called. The last part feeds each encoded format through a read
// function in three chunk sizes and expects the rows that the file itself gives.
TEST(RyxSetUp, TypesWithoutLibraryCodeAreRefusedBeforeAnyRecord) {
  LogCapture log;
  for (uint32_t type : {9u, 10u, 11u, 12u, 13u, 21u, 1000u}) {
    log.clear();
    EXPECT_EQ(QIL_ryxSetUp("x.png", 0, nullptr, type, QIL_IOFileName, nullptr, 0, 0), nullptr) << type;
    EXPECT_TRUE(log.contains("QIL_ryxSetUp: unsupported input image format\n")) << type;
  }
  EXPECT_EQ(QIL_ryxFormatCode(QIL_ImagePng), ryxPNG);
  EXPECT_EQ(QIL_ryxFormatCode(QIL_ImageCcittG3), ryxG3);
  EXPECT_EQ(QIL_ryxFormatCode(QIL_ImageFlateRaw), ryxFLATE);
}

// The bit depth matters only for one channel: 1 bit gives bilevel, 8 and 16 bits give gray. Counts
// of 2 and 5 have no raw layout and return -1, and the code is then not compared.
TEST(RawColorSpaceCode, OneChannelIsBilevelOnlyAtOneBit) {
  struct {
    uint32_t channels, bits;
    int result, code;
  } cases[] = {{1, 1, 0, ryxRAWBILEVEL}, {1, 8, 0, ryxRAWGRAY}, {1, 16, 0, ryxRAWGRAY}, {3, 8, 0, ryxRAWRGB},
               {4, 16, 0, ryxRAWCMYK},   {2, 8, -1, 0},         {5, 8, -1, 0}};
  for (auto &c : cases) {
    int32_t code = 0;
    EXPECT_EQ(rawColorSpaceCode(c.channels, c.bits, &code), c.result) << c.channels << "/" << c.bits;
    if (c.result == 0) {
      EXPECT_EQ(code, c.code) << c.channels << "/" << c.bits;
    }
  }
}

// Angles count modulo 360: -90 is the same turn as 270 and gives 8, and 450 is the same as 90 and
// gives 6. An angle that is not a multiple of 90, such as 45, gives 0 and still returns success.
TEST(DestinationOrientation, AnglesBecomeLibraryCodes) {
  struct {
    int degrees;
    int32_t code;
  } cases[] = {{-90, 8}, {450, 6}, {180, 3}, {-180, 3}, {45, 0}, {360, 0}};
  for (auto &c : cases) {
    // A fresh record for each angle, so that an expected 0 cannot be confused with the code of the
    // previous case.
    ryx_info *info = _ryxCreateInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                    RYX_VERSION_MAJOR, RYX_VERSION_MINOR, RYX_VERSION_MICRO);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(setDestinationOrientation(info, c.degrees), 0);
    EXPECT_EQ(info->destorientation, c.code) << c.degrees;
    ryxDestroyInfo(&info);
  }
  // The way back from code to angle always gives a positive turn, so -90 goes in as code 8 and
  // comes out as 270.
  EXPECT_EQ(QIL_degreesOfOrientation(6), 90);
  EXPECT_EQ(QIL_degreesOfOrientation(3), 180);
  EXPECT_EQ(QIL_degreesOfOrientation(8), 270);
  /* The mirrored orientations: the turn, then a left-right mirror. */
  const int32_t mirrored[][2] = {{2, 0}, {4, 180}, {5, 90}, {7, 270}};
  for (const auto &m : mirrored) {
    EXPECT_EQ(QIL_degreesOfOrientation(m[0]), m[1]) << m[0];
    EXPECT_TRUE(QIL_orientationMirrors(m[0])) << m[0];
  }
  // Neither the plain turns nor the values 0 and 9, which lie outside the codes 1 to 8, count as
  // mirrored.
  for (int32_t code : {0, 1, 3, 6, 8, 9}) EXPECT_FALSE(QIL_orientationMirrors(code)) << code;
}

TEST(JpegQuality, TellingRows) {
  QIL_JpegQuality q;
  // Fills the structure with a pattern first, so that a field the initialiser forgets does not
  // pass as zero by chance.
  memset(&q, 0xAB, sizeof q);
  QIL_initJpegQuality(&q, 1);
  EXPECT_EQ(q.custom, 0u);
  // At quality 1 each entry is 1 in both tables, so a single sum per position covers the two of
  // them.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(q.luminance[i] + q.chrominance[i], 2) << i;
  QIL_initJpegQuality(&q, 3);
  const uint8_t luma3[8] = {1, 3, 3, 4, 5, 8, 12, 12}, chroma3[8] = {1, 4, 6, 12, 12, 12, 12, 12};
  EXPECT_EQ(memcmp(q.luminance, luma3, 8), 0);
  EXPECT_EQ(memcmp(q.chrominance, chroma3, 8), 0);
  // Entries are limited by a cap that depends on the quality: 12 at 3 and 64 at 5. At 10 the limit
  // is 255, the largest value a byte can hold.
  EXPECT_EQ(q.luminance[63], 12);
  QIL_initJpegQuality(&q, 5);
  EXPECT_EQ(q.luminance[0], 4);
  EXPECT_EQ(q.luminance[7], 64);  // 68 capped
  EXPECT_EQ(q.chrominance[63], 64);
  QIL_initJpegQuality(&q, 10);
  const uint8_t luma10[8] = {24, 72, 72, 96, 120, 192, 255, 255};
  EXPECT_EQ(memcmp(q.luminance, luma10, 8), 0);
  // The first component is sampled twice as densely across as the second, which means colour at
  // half the horizontal resolution.
  EXPECT_EQ(q.hSampling[0], 2);
  EXPECT_EQ(q.hSampling[1], 1);
  EXPECT_EQ(q.vSampling[2], 1);
}

// What a peek leaves in the attributes is the caller's: it stays readable
// after the record is gone, and a second peek frees the first one's copies.
TEST(RyxPeek, AttributesOutliveTheRecord) {
  TempDir dir;
  const std::string path = dir.file("peek.png");
  magickWrite(dir, pattern(6, 7, 3), 6, 7, "rgb", "PNG24:" + path);
  ImageAttributes a{};
  a.whiteIsZero = 1;
  // The second round peeks into attributes that still hold the copies of the first, which is the
  // case where they have to be freed before being replaced.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(QIL_ryxPeekImageInfo(path.c_str(), 0, QIL_ImagePng, 1, QIL_IOFileName, &a, nullptr, 0, 0), 0);
    EXPECT_EQ(a.rows, 6u);
    EXPECT_EQ(a.cols, 7u);
    EXPECT_EQ(a.channels, 3u);
    // 7 pixels of 3 one-byte samples, without padding.
    EXPECT_EQ(a.bytesPerRow, 21u);
    EXPECT_EQ(a.orientation, 0);
    // An image without a description gives an empty string and not a null pointer; null appears
    // only after the copies have been freed.
    ASSERT_NE(a.description, nullptr);
    EXPECT_EQ(strlen(a.description), 0u);
  }
  QIL_freeAttributesCopies(&a);
  EXPECT_EQ(a.description, nullptr);
  EXPECT_TRUE(a.iccProfile.empty());
  LogCapture log;
  EXPECT_EQ(QIL_ryxPeekImageInfo(dir.file("missing.png").c_str(), 0, QIL_ImagePng, 1, QIL_IOFileName, &a,
                                 nullptr, 0, 0),
            -1);
}

// Peeks at a page of a TIFF: the page must exist, the orientation stays;
// a JPEG keeps the caller's white-is-zero flag and reports no orientation;
// a profile peeked twice is freed before it is replaced.
TEST(RyxPeek, PagesOrientationAndProfile) {
  TempDir dir;
  std::vector<TiffPage> pages(3);
  // Each page has a different number of rows, so the row count tells which page was read. Page
  // numbers passed to the peek start at 1: page 3 is pages[2], with 4 rows and the quarter turn.
  for (uint32_t k = 0; k < 3; ++k) {
    pages[k].rows = 2 + k;
    pages[k].cols = 3;
    pages[k].orientation = k == 2 ? ORIENTATION_RIGHTTOP : ORIENTATION_TOPLEFT;
    pages[k].pixels = pattern(2 + k, 3, 1);
  }
  const std::string tiff = dir.file("pages.tif");
  writeTiff(tiff, pages);
  ImageAttributes a{};
  ASSERT_EQ(QIL_ryxPeekImageInfo(tiff.c_str(), 0, QIL_ImageTiff, 3, QIL_IOFileName, &a, nullptr, 0, 0), 0);
  EXPECT_EQ(a.rows, 4u);
  EXPECT_EQ(a.orientation, 90);
  {
    LogCapture log;
    // One past the last of three pages; the peek fails instead of falling back to an existing
    // page.
    EXPECT_EQ(QIL_ryxPeekImageInfo(tiff.c_str(), 0, QIL_ImageTiff, 4, QIL_IOFileName, &a, nullptr, 0, 0), -1);
    EXPECT_TRUE(log.contains("QIL_ryxPeekImageInfo: image number (= 4) out of range (0..3)\n")) << log.all();
  }
  const std::string jpeg = dir.file("profile.jpg");
  writeFile(dir.file("px.raw"), pattern(8, 8, 3));
  uvo_test::ToolResult made =
      uvo_test::runTool({"/usr/bin/convert", "-size", "8x8", "-depth", "8", "rgb:" + dir.file("px.raw"),
                         "-profile", "/usr/share/color/icc/sRGB.icc", jpeg});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  const Bytes jpegBytes = readFile(jpeg);
  for (int i = 0; i < 2; ++i) {
    // Set again in each round, so the check below shows that the peek itself leaves the flag
    // alone.
    a.whiteIsZero = 1;
    ASSERT_EQ(QIL_ryxPeekImageInfo(jpegBytes.data(), (uint32_t)jpegBytes.size(), QIL_ImageJpeg, 1,
                                   QIL_IOBuffer, &a, nullptr, 0, 0),
              0);
    EXPECT_EQ(a.whiteIsZero, 1u);
    EXPECT_EQ(a.orientation, 0);
    EXPECT_EQ(a.iccProfile.size(), readFile("/usr/share/color/icc/sRGB.icc").size());
  }
  QIL_freeAttributesCopies(&a);
  EXPECT_TRUE(a.iccProfile.empty());
  EXPECT_EQ(a.iccProfile.size(), 0u);
}

// A reader record on a read function gives the same rows as the file,
// whatever length of data each call hands out: one byte, two and a half
// rows, or everything at once.
struct FunctionSource {
  // Borrowed, so the bytes must outlive the source. The position at is never reset, so one source
  // serves one reading.
  const Bytes *data;
  size_t most;
  size_t at = 0;
  static int32_t read(uint8_t *bytes, int32_t size, void *user) {
    FunctionSource *s = (FunctionSource *)user;
    // The smallest of the chunk limit, the space offered and the bytes left. At the end of the
    // data this is 0, which is also the return value that signals the end.
    size_t n = std::min({s->most, (size_t)size, s->data->size() - s->at});
    memcpy(bytes, s->data->data() + s->at, n);
    s->at += n;
    return (int32_t)n;
  }
};

// Rows of the image through a record on the function (headerless formats
// take the caller's geometry, fax streams 1 as black).
Bytes readThroughFunction(const Format &f, FunctionSource *source, uint32_t chunk) {
  ryx_readfn fn = FunctionSource::read;
  const void *fnAddress;
  // The set-up takes its source as an object pointer, to which static_cast cannot convert a
  // function pointer, so the address is copied as bytes.
  memcpy(&fnAddress, &fn, sizeof fn);
  ryx_info *info = QIL_ryxSetUp(fnAddress, chunk, source, f.type, QIL_IOFunction, nullptr, 0, 0);
  EXPECT_NE(info, nullptr);
  // The function returns a value, so a fatal assertion is not possible here and the null record is
  // handled by hand.
  if (info == nullptr) return Bytes();
  uint32_t rows = kRows, rowBytes = rowBytesOf(f);
  // Formats without a header need their size, and fax data also its mode and polarity, before the
  // first row is read. The others report their geometry from the header.
  if (f.geometryFromCaller) {
    EXPECT_TRUE(ryxSetSourceInfo(info, kCols, kRows));
    if (f.bits == 1) {
      ryx_faxmode mode = {f.faxMode.flags, (int32_t)f.faxMode.value};
      ryxSetSourceFaxMode(info, mode);
      ryxSetBWSourceBlack1White0(info);
    }
  } else {
    ImageAttributes a{};
    EXPECT_EQ(QIL_ryxGetImageInfo(info, &a, nullptr), 0);
    rows = a.rows;
    rowBytes = a.bytesPerRow;
    // Only the two numbers are needed, so the copies are released at once.
    QIL_freeAttributesCopies(&a);
  }
  Bytes got((size_t)rows * rowBytes);
  for (uint32_t r = 0; r < rows; ++r)
    if (!ryxReadNextScanLine(info, got.data() + (size_t)r * rowBytes, (int32_t)rowBytes)) {
      ADD_FAILURE() << "row " << r;
      break;
    }
  ryxDestroyInfo(&info);
  return got;
}

// The order matters: functionCaseName uses the value as an index into its list of names.
enum Chunking { OneByte, TwoAndAHalfRows, Everything };

class FunctionSourceRows : public testing::TestWithParam<std::tuple<Format, Chunking>> {};

TEST_P(FunctionSourceRows, MatchTheFile) {
  const Format &f = std::get<0>(GetParam());
  const Chunking chunking = std::get<1>(GetParam());
  TempDir dir;
  const Bytes pixels = pixelsOf(f);
  const std::string path = dir.file(std::string("image.") + f.name);
  f.make(dir, pixels, path);
  const Bytes file = readFile(path);
  // The multiplication comes before the halving, so an odd row length loses at most half a byte: 3
  // bytes per row give 7.
  const size_t most = chunking == OneByte           ? 1
                      : chunking == TwoAndAHalfRows ? rowBytesOf(f) * 5 / 2
                                                    : file.size();
  FunctionSource source{&file, most};
  EXPECT_EQ(readThroughFunction(f, &source, (uint32_t)most), expectedRows(dir, f, pixels, path));
}

// Raw rows from a function are the function input's (QIL_setDataIn).
std::vector<Format> formatsWithCodecs() {
  std::vector<Format> formats;
  for (const Format &f : kFormats)
    if (f.type != QIL_ImageRaw) formats.push_back(f);
  return formats;
}

// Joins format and chunking with an underscore, because googletest names allow only letters,
// digits and underscores.
std::string functionCaseName(const testing::TestParamInfo<std::tuple<Format, Chunking>> &i) {
  static const char *const chunks[] = {"oneByte", "twoAndAHalfRows", "everything"};
  return std::string(std::get<0>(i.param).name) + "_" + chunks[std::get<1>(i.param)];
}

// Combine pairs each format with all three chunkings, so a format added to kFormats is covered
// without a change here unless it is raw.
INSTANTIATE_TEST_SUITE_P(Formats, FunctionSourceRows,
                         testing::Combine(testing::ValuesIn(formatsWithCodecs()),
                                          testing::Values(OneByte, TwoAndAHalfRows, Everything)),
                         functionCaseName);

}  // namespace
