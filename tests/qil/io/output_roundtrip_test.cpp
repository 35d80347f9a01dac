// File, stream, memory-buffer and function outputs through the public
// interface: images written from a raw memory buffer are decoded again with
// outside tools (ImageMagick, pngcheck, zlib-flate) and compared pixel for
// pixel; the output kinds of one format give the same bytes.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "log_capture.h"
#include "output_fixtures.h"
#include "pdf_fixture.h"
#include "tool_run.h"
#include "uvoqil.h"

namespace {

using namespace output_test;
using uvo_test::runTool;

struct FormatCase {
  const char *name;
  uint32_t type;
  const char *ext;
  uint32_t channels, bits, whiteIsZero;
};

class EncodedFileRoundTrip : public testing::TestWithParam<FormatCase> {};

// Written by name, decoded by ImageMagick into the very pixels given.
TEST_P(EncodedFileRoundTrip, DecodesToTheSamePixels) {
  const FormatCase &c = GetParam();
  Image im = makeImage(13, 21, c.channels, c.bits, 7, c.whiteIsZero);
  std::string path = tempPath(std::string(c.name) + c.ext);
  ASSERT_EQ(runPipeline(im, [&](ProcessADT *p) { return QIL_setFileNameOut(p, path.c_str(), c.type, 1); }),
            0);
  Bytes want = im.pixels;
  if (c.bits == 1) want = expandBits(im);
  if (c.bits == 8 && c.whiteIsZero)
    for (uint8_t &b : want) b = (uint8_t)~b;  // written so that it looks right
  EXPECT_EQ(decodeWithMagick(path, c.channels), want);
  if (c.type == QIL_ImagePng) {
    auto check = runTool({"pngcheck", path});
    EXPECT_EQ(check.exitCode, 0) << check.output;
  }
  unlink(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Formats, EncodedFileRoundTrip,
    testing::Values(FormatCase{"png_rgb", QIL_ImagePng, ".png", 3, 8, 0},
                    FormatCase{"png_gray", QIL_ImagePng, ".png", 1, 8, 0},
                    FormatCase{"png_gray_white_is_zero", QIL_ImagePng, ".png", 1, 8, 1},
                    FormatCase{"png_bilevel", QIL_ImagePng, ".png", 1, 1, 0},
                    FormatCase{"bmp_rgb", QIL_ImageBmp, ".bmp", 3, 8, 0},
                    FormatCase{"bmp_gray", QIL_ImageBmp, ".bmp", 1, 8, 0},
                    FormatCase{"bmp_bilevel_black_is_zero", QIL_ImageBmp, ".bmp", 1, 1, 0},
                    FormatCase{"bmp_bilevel_white_is_zero", QIL_ImageBmp, ".bmp", 1, 1, 1}),
    [](const testing::TestParamInfo<FormatCase> &i) { return std::string(i.param.name); });

struct KindCase {
  const char *name;
  uint32_t type, channels, bits;
  bool buffer, function;  // the type has a memory-buffer / function output
};

class OutputKinds : public testing::TestWithParam<KindCase> {};

// By name, to a caller's stream, to a memory buffer and through a caller's
// function (in small pieces): the same bytes.
TEST_P(OutputKinds, EveryKindGivesTheSameBytes) {
  const KindCase &c = GetParam();
  Image im = makeImage(9, 30, c.channels, c.bits, 11);
  std::string named = tempPath(std::string(c.name) + "_named"),
              streamed = tempPath(std::string(c.name) + "_streamed");
  ASSERT_EQ(runPipeline(im, [&](ProcessADT *p) { return QIL_setFileNameOut(p, named.c_str(), c.type, 1); }),
            0);
  FILE *f = fopen(streamed.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(runPipeline(im, [&](ProcessADT *p) { return QIL_setFilePointerOut(p, f, c.type, 1); }), 0);
  ASSERT_EQ(fclose(f), 0);  // the library leaves the caller's stream open
  Bytes a = fileBytes(named);
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(fileBytes(streamed), a);
  if (c.buffer) {
    uint8_t *buffer = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(runPipeline(im, [&](ProcessADT *p) { return QIL_setBufferOut(p, &buffer, &size, c.type, 1); }),
              0);
    EXPECT_EQ(Bytes(buffer, buffer + size), a);
    QIL_deleteBuffer(&buffer);
  }
  if (c.function) {
    Collected got;
    ASSERT_EQ(runPipeline(im, [&](ProcessADT *p) { return QIL_setDataOut(p, &got, collect, c.type, 1, 7); }),
              0);
    EXPECT_EQ(got.bytes, a);
  }
  unlink(named.c_str());
  unlink(streamed.c_str());
}

INSTANTIATE_TEST_SUITE_P(Types, OutputKinds,
                         testing::Values(KindCase{"raw", QIL_ImageRaw, 3, 8, true, true},
                                         KindCase{"png", QIL_ImagePng, 3, 8, false, false},
                                         KindCase{"bmp", QIL_ImageBmp, 3, 8, true, false},
                                         KindCase{"flate", QIL_ImageFlateRaw, 3, 8, true, false},
                                         KindCase{"tiff", QIL_ImageTiff, 3, 8, true, false},
                                         KindCase{"tiff_bilevel", QIL_ImageTiff, 1, 1, true, false},
                                         KindCase{"jpeg", QIL_ImageJpeg, 3, 8, true, true},
                                         KindCase{"jpeg_gray", QIL_ImageJpeg, 1, 8, true, true},
                                         KindCase{"jp2", QIL_ImageJp2, 3, 8, true, true},
                                         KindCase{"j2k", QIL_ImageJ2k, 1, 8, true, true},
                                         KindCase{"g4", QIL_ImageCcittG4, 1, 1, true, true}),
                         [](const testing::TestParamInfo<KindCase> &i) { return std::string(i.param.name); });

// A raw function output receives exactly the bytes the raw file output
// writes, at 8 bits, at 1 bit with padding and in the line-interleaved
// layout.
TEST(FunctionOutput, RawRowsEqualTheRawFile) {
  struct Case {
    uint32_t channels, bits, align, layout;
  } cases[] = {{3, 8, 1, 0}, {1, 1, 4, 0}, {3, 8, 1, 1}, {3, 16, 1, 1}};
  for (const Case &c : cases) {
    Image im = makeImage(5, 10, c.channels, c.bits, 3);
    QIL_ImageCharacteristics layout{c.layout};
    std::string path = tempPath("function_raw");
    ASSERT_EQ(runPipeline(im,
                          [&](ProcessADT *p) {
                            return QIL_setFileNameOut(p, path.c_str(), QIL_ImageRaw, c.align) ||
                                   QIL_setImageCharacteristics(p, &layout);
                          }),
              0);
    Collected got;
    ASSERT_EQ(runPipeline(im,
                          [&](ProcessADT *p) {
                            return QIL_setDataOut(p, &got, collect, QIL_ImageRaw, c.align, 64) ||
                                   QIL_setImageCharacteristics(p, &layout);
                          }),
              0);
    EXPECT_EQ(got.bytes, fileBytes(path)) << c.channels << " " << c.bits;
    unlink(path.c_str());
  }
}

TEST(FunctionOutput, ShortWriteFailsTheRun) {
  Image im = makeImage(4, 8, 1, 8, 1);
  Collected got;
  got.refuseAfter = 2;
  LogCapture log;
  EXPECT_EQ(
      runPipeline(im, [&](ProcessADT *p) { return QIL_setDataOut(p, &got, collect, QIL_ImageRaw, 1, 64); }),
      -1);
  EXPECT_TRUE(log.contains("QIL_writeFunctionRow: error writing to output\n")) << log.all();
}

// PNG cannot be handed to a function: refused at set-up, nothing written.
TEST(FunctionOutput, FormatWithoutFunctionDestinationIsRefused) {
  Image im = makeImage(4, 8, 3, 8, 1);
  Collected got;
  LogCapture log;
  EXPECT_EQ(
      runPipeline(im, [&](ProcessADT *p) { return QIL_setDataOut(p, &got, collect, QIL_ImagePng, 1, 64); }),
      -1);
  EXPECT_TRUE(got.bytes.empty());
  EXPECT_TRUE(log.mentions("cannot be written through a function")) << log.all();
}

// A 1-bit raw file of 10 columns aligned to 4 bytes: a whole byte, a byte
// with its 6 low bits cleared and two zero bytes a row.
TEST(RawFileOutput, OneBitRowsArePaddedToTheAlignment) {
  Image im = makeImage(3, 10, 1, 1, 0);
  for (uint8_t &b : im.pixels) b = 0xFF;
  std::string path = tempPath("padded.raw");
  ASSERT_EQ(
      runPipeline(im, [&](ProcessADT *p) { return QIL_setFileNameOut(p, path.c_str(), QIL_ImageRaw, 4); }),
      0);
  Bytes row = {0xFF, 0xC0, 0, 0};
  Bytes want;
  for (int i = 0; i < 3; ++i) want.insert(want.end(), row.begin(), row.end());
  EXPECT_EQ(fileBytes(path), want);
  unlink(path.c_str());
}

// Flate-compressed raw rows inflate (zlib-flate) to the pixels given.
TEST(FlateRawOutput, InflatesToThePixels) {
  Image im = makeImage(17, 23, 3, 8, 5);
  std::string path = tempPath("pixels.flate");
  ASSERT_EQ(runPipeline(
                im, [&](ProcessADT *p) { return QIL_setFileNameOut(p, path.c_str(), QIL_ImageFlateRaw, 1); }),
            0);
  std::string deflated = uvo_test::readBytes(path);
  auto r = runTool({"zlib-flate", "-uncompress"}, deflated);
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_EQ(Bytes(r.output.begin(), r.output.end()), im.pixels);
  unlink(path.c_str());
}

TEST(FileOutputArguments, RefusedBeforeAnyJobIsAppended) {
  ProcessADT *p = QIL_createProcessADT();
  ASSERT_NE(p, nullptr);
  LogCapture log;
  EXPECT_EQ(QIL_setFileNameOut(p, nullptr, QIL_ImagePng, 1), -1);
  EXPECT_EQ(QIL_setFileNameAppend(p, nullptr, QIL_ImageTiff, 1), -1);
  EXPECT_EQ(QIL_setFilePointerOut(p, nullptr, QIL_ImagePng, 1), -1);
  EXPECT_EQ(QIL_setFilePointerAppend(p, nullptr, QIL_ImageTiff, 1), -1);
  std::string longName(260, 'a');
  EXPECT_EQ(QIL_setFileNameOut(p, longName.c_str(), QIL_ImagePng, 1), -1);
  EXPECT_TRUE(log.contains("QIL_setFileNameOut: error path too long\n"));
  EXPECT_EQ(QIL_setFileNameOut(p, "/nonexistent-dir/x.raw", QIL_ImageRaw, 1), -1);
  EXPECT_TRUE(log.contains("QIL_setFileNameOut: Can't open output file\n"));
  // Nothing was appended: a buffer input still goes first.
  uint8_t pixel = 0;
  EXPECT_EQ(QIL_setBufferIn(p, &pixel, 1, QIL_ImageRaw, 1, 1, 1, 1, 8, 0, 0), 0);
  QIL_destroyProcessADT(&p);
}

// A four-channel image without alpha is CMYK, which BMP does not take.
TEST(EncodedOutput, CmykToBmpIsRefused) {
  Image im = makeImage(2, 3, 4, 8, 1);
  std::string path = tempPath("cmyk.bmp");
  LogCapture log;
  EXPECT_EQ(
      runPipeline(im, [&](ProcessADT *p) { return QIL_setFileNameOut(p, path.c_str(), QIL_ImageBmp, 1); }),
      -1);
  EXPECT_TRUE(log.contains(
      "QIL_outputGetAttribute: ERROR - we don't support CMYK images forthe requested output format\n"));
  unlink(path.c_str());
}

}  // namespace
