// PNG and BMP images read through a caller's read function give the rows
// and the frame of the same image read from a file, whatever length of data
// each call hands out; a function that ends early or reports an error ends
// the read with the module's error and leaves nothing behind.
#include <gtest/gtest.h>
#include <png.h>

#include "image_tools.h"
#include "module_record.h"

namespace {

struct Module {
  const char *name;
  int (*getInfo)(ryx_info *);
  int32_t (*readRow)(ryx_info *, uint8_t *, int32_t);
  int (*toFrame)(ryx_info *);
  void (*destroy)(ryx_info *);
};
const Module kPng = {"Png", ryxPNGGetInfo, ryxPNGReadNextScanLine, ryxPNGToFrameBuffer, ryxDestroyPNG};
const Module kBmp = {"Bmp", ryxBMPGetInfo, ryxBMPReadNextScanLine, ryxBMPToFrameBuffer, ryxDestroyBMP};

const int32_t kWidth = 23, kHeight = 9;

struct Image {
  const char *name;
  const Module *module;
  Bytes bytes;
  size_t rowBytes;  // one decoded row of the image, for pieces of 2.5 rows
  int destbits;
};

Image png(const char *name, const PngSpec &spec, size_t samples) {
  size_t bytesPerSample = spec.bitDepth == 16 ? 2 : 1;
  return {name, &kPng, encodePng(spec), size_t(kWidth) * samples * bytesPerSample, spec.bitDepth};
}

// A BMP of pattern rows; 1-bit files get a white and black table, 8-bit
// files a table of 256 pattern colours.
Image bmp(const char *name, uint16_t bits, bool bottomUp) {
  BmpSpec spec = rgbSpec(kWidth, bottomUp ? kHeight : -kHeight, bits, bits);
  if (bits == 1) spec.palette = entries({0xFFFFFF, 0x000000}, 4);
  if (bits == 8) spec.palette = patternBytes(256 * 4, 77);
  size_t delivered = bits == 1 ? (kWidth + 7) / 8 : size_t(kWidth) * 3;
  return {name, &kBmp, encodeBmp(spec), delivered, 8};
}

std::vector<Image> images() {
  const int G = PNG_COLOR_TYPE_GRAY, P = PNG_COLOR_TYPE_PALETTE, RGB = PNG_COLOR_TYPE_RGB;
  return {
      png("PngGray8", makePng(kWidth, kHeight, 8, G, 1), 1),
      png("PngRgb8", makePng(kWidth, kHeight, 8, RGB, 2), 3),
      png("PngRgb16", makePng(kWidth, kHeight, 16, RGB, 3), 3),
      png("PngPalette8", withPalette(makePng(kWidth, kHeight, 8, P, 4), 200, 0), 3),
      png("PngInterlacedRgb8", interlaced(makePng(kWidth, kHeight, 8, RGB, 5)), 3),
      bmp("Bmp1BottomUp", 1, true),
      bmp("Bmp1TopDown", 1, false),
      bmp("Bmp8BottomUp", 8, true),
      bmp("Bmp8TopDown", 8, false),
      bmp("Bmp24BottomUp", 24, true),
      bmp("Bmp24TopDown", 24, false),
  };
}

enum Pieces { OneByte, TwoAndAHalfRows, AllAsked };

size_t mostPerCall(const Image &image, Pieces pieces) {
  return pieces == OneByte ? 1 : pieces == TwoAndAHalfRows ? image.rowBytes * 5 / 2 : 0;
}

struct Read {
  Bytes rows, frame;
};

// The rows read one by one, and the frame read by a second record.
Read readImage(const Image &image, Kind kind, size_t most) {
  Read read;
  {
    ModuleRecord rec(image.module->destroy);
    rec.setSource(kind, image.bytes);
    rec.setFunctionPieces(most);
    rec->destbitspersample = image.destbits;
    EXPECT_EQ(image.module->getInfo(rec.get()), 1);
    read.rows = rec.readRows(image.module->readRow);
  }
  ModuleRecord rec(image.module->destroy);
  rec.setSource(kind, image.bytes);
  rec.setFunctionPieces(most);
  rec->destbitspersample = image.destbits;
  EXPECT_EQ(image.module->toFrame(rec.get()), 1);
  read.frame = rec.takeFrame();
  return read;
}

class FunctionSource : public ::testing::TestWithParam<std::tuple<Image, Pieces>> {};

TEST_P(FunctionSource, GivesTheRowsAndFrameOfTheFile) {
  const Image &image = std::get<0>(GetParam());
  const Read file = readImage(image, Kind::File, 0);
  ASSERT_EQ(file.rows.size(), image.rowBytes * kHeight);
  const Read function = readImage(image, Kind::Function, mostPerCall(image, std::get<1>(GetParam())));
  EXPECT_EQ(function.rows, file.rows);
  EXPECT_EQ(function.frame, file.frame);
}

const char *piecesName(Pieces pieces) {
  static const char *const names[] = {"OneByte", "TwoAndAHalfRows", "AllAsked"};
  return names[pieces];
}

std::string imageCaseName(const ::testing::TestParamInfo<std::tuple<Image, Pieces>> &info) {
  return std::string(std::get<0>(info.param).name) + piecesName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Images, FunctionSource,
                         ::testing::Combine(::testing::ValuesIn(images()),
                                            ::testing::Values(OneByte, TwoAndAHalfRows, AllAsked)),
                         imageCaseName);

// A source cut short (keep: a fraction of the whole up to 1, else bytes),
// ending with atEnd.
struct CutCase {
  const char *name;
  size_t image;  // index into images()
  double keep;   // the fraction kept up to 1, else the bytes kept
  int32_t atEnd;
  const char *headerText;  // NULL: the header reads and the pixels fail
  const char *rowText, *frameText;
};

const char kBmpTooShort[] = "The BMP file is too short for the image size its header gives";

const CutCase kCuts[] = {
    {"PngInSignature", 1, 5, 0, "Read Error", nullptr, nullptr},
    {"PngInHeader", 1, 20, 0, "Read Error", nullptr, nullptr},
    {"PngHalf", 1, 0.5, 0, nullptr, "Read Error", "Read Error"},
    {"PngInterlacedHalf", 4, 0.5, 0, nullptr, "Read Error", "Read Error"},
    {"PngThreeQuartersThenError", 2, 0.75, -1, nullptr, "Read Error", "Read Error"},
    {"BmpEmpty", 9, 0, 0, "Read error", nullptr, nullptr},
    {"BmpInHeader", 9, 20, 0, "Error reading input", nullptr, nullptr},
    {"BmpInColourTable", 7, 100, 0, "Error reading input file", nullptr, nullptr},
    // BMP rows take a size the header fixes: a file cut in its rows is
    // refused with its header.
    {"BmpBottomUpHalf", 9, 0.5, 0, kBmpTooShort, nullptr, nullptr},
    {"BmpTopDownLastRowShort", 10, 0.99, 0, kBmpTooShort, nullptr, nullptr},
    {"BmpWholeThenError", 9, 1, -1, "Error reading the source function.", nullptr, nullptr},
};

class FunctionSourceCut : public ::testing::TestWithParam<std::tuple<CutCase, Pieces>> {};

TEST_P(FunctionSourceCut, FailsWithTheModulesErrorAndLeavesNoReader) {
  const CutCase &c = std::get<0>(GetParam());
  const Image image = images()[c.image];
  const size_t keep = c.keep <= 1 ? size_t(double(image.bytes.size()) * c.keep) : size_t(c.keep);
  ASSERT_LT(keep, image.bytes.size() + (c.atEnd < 0 ? 1 : 0));
  const Bytes cut(image.bytes.begin(), image.bytes.begin() + long(keep));
  const size_t most = mostPerCall(image, std::get<1>(GetParam()));

  ModuleRecord rec(image.module->destroy);
  rec.setSource(Kind::Function, cut);
  rec.setFunctionPieces(most, c.atEnd);
  if (c.headerText) {
    EXPECT_EQ(image.module->getInfo(rec.get()), 0);
    EXPECT_TRUE(rec.reported(c.headerText)) << testing::PrintToString(rec.errors());
    EXPECT_EQ(rec->handle, nullptr);
    EXPECT_EQ(rec->state, ryxDEFAULTSTATE);
    return;
  }
  ASSERT_EQ(image.module->getInfo(rec.get()), 1);
  Bytes row(image.rowBytes);
  int32_t rowsRead = 0;
  while (rowsRead < kHeight && image.module->readRow(rec.get(), row.data(), int32_t(row.size())) > 0)
    ++rowsRead;
  EXPECT_LT(rowsRead, kHeight);
  EXPECT_TRUE(rec.reported(c.rowText)) << testing::PrintToString(rec.errors());

  ModuleRecord frame(image.module->destroy);
  frame.setSource(Kind::Function, cut);
  frame.setFunctionPieces(most, c.atEnd);
  EXPECT_EQ(image.module->toFrame(frame.get()), 0);
  EXPECT_TRUE(frame.reported(c.frameText)) << testing::PrintToString(frame.errors());
  EXPECT_EQ(frame->fbuffer, nullptr);
  EXPECT_EQ(frame->handle, nullptr);
  EXPECT_EQ(frame->state, ryxDEFAULTSTATE);
}

std::string cutCaseName(const ::testing::TestParamInfo<std::tuple<CutCase, Pieces>> &info) {
  return std::string(std::get<0>(info.param).name) + piecesName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Cuts, FunctionSourceCut,
                         ::testing::Combine(::testing::ValuesIn(kCuts),
                                            ::testing::Values(OneByte, TwoAndAHalfRows)),
                         cutCaseName);

}  // namespace
