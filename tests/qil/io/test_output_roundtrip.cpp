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
#include "pdf_fixture.h"
#include "tool_run.h"
#include "uvoqil.h"

namespace {

using Bytes = std::vector<uint8_t>;
using uvo_test::runTool;

struct Image {
  uint32_t rows, cols, channels, bits;
  uint32_t whiteIsZero;
  Bytes pixels;  // rows of cols x channels samples, 1-bit rows packed
};

Image makeImage(uint32_t rows, uint32_t cols, uint32_t channels, uint32_t bits, uint32_t seed,
                uint32_t whiteIsZero = 0) {
  Image im{rows, cols, channels, bits, whiteIsZero, {}};
  uint32_t rowBytes = bits == 1 ? (cols + 7) / 8 : cols * channels * bits / 8;
  im.pixels.resize((size_t)rows * rowBytes);
  for (size_t i = 0; i < im.pixels.size(); ++i) im.pixels[i] = (uint8_t)(seed + i * 131 + (i >> 7));
  return im;
}

std::string tempPath(const std::string &name) {
  return testing::TempDir() + "qil_output_" + std::to_string(getpid()) + "_" + name;
}

// Runs raw buffer input -> (outputs appended by addOutput) and returns the
// result of QIL_doProcess; the process record is destroyed before return,
// which finishes every encoded output.
int runPipeline(Image &im, const std::function<int(ProcessADT *)> &addOutput) {
  ProcessADT *p = QIL_createProcessADT();
  if (p == nullptr) return -2;
  int rc = QIL_setBufferIn(p, im.pixels.data(), (uint32_t)im.pixels.size(), QIL_ImageRaw, im.rows,
                           im.cols, im.channels, 1, im.bits, im.whiteIsZero, 0);
  if (rc == 0) rc = addOutput(p);
  if (rc == 0) rc = QIL_doProcess(p);
  QIL_destroyProcessADT(&p);
  return rc;
}

Bytes fileBytes(const std::string &path) {
  std::string s = uvo_test::readBytes(path);
  return Bytes(s.begin(), s.end());
}

// Pixels of an image file as ImageMagick decodes them: 8-bit gray or RGB.
Bytes decodeWithMagick(const std::string &path, uint32_t channels) {
  std::string map = channels == 1 ? "gray:-" : channels == 3 ? "rgb:-" : "rgba:-";
  auto r = runTool({"/usr/bin/convert", path, "-depth", "8", map});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  return Bytes(r.output.begin(), r.output.end());
}

// 1-bit rows (first pixel in the high bit, 1 black unless whiteIsZero is
// 0) as 8-bit gray, 0 black and 255 white.
Bytes expandBits(const Image &im) {
  Bytes gray;
  uint32_t rowBytes = (im.cols + 7) / 8;
  for (uint32_t y = 0; y < im.rows; ++y)
    for (uint32_t x = 0; x < im.cols; ++x) {
      bool set = im.pixels[(size_t)y * rowBytes + x / 8] & (0x80 >> (x % 8));
      bool black = im.whiteIsZero ? set : !set;
      gray.push_back(black ? 0 : 255);
    }
  return gray;
}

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
  ASSERT_EQ(runPipeline(im, [&](ProcessADT *p) { return QIL_setFileNameOut(p, path.c_str(), c.type, 1); }), 0);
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

class OutputKinds : public testing::TestWithParam<uint32_t> {};

// By name, to a caller's stream and to a memory buffer: the same bytes.
TEST_P(OutputKinds, FileStreamAndBufferGiveTheSameBytes) {
  uint32_t type = GetParam();
  Image im = makeImage(9, 30, 3, 8, 11);
  std::string named = tempPath("named"), streamed = tempPath("streamed");
  ASSERT_EQ(runPipeline(im, [&](ProcessADT *p) { return QIL_setFileNameOut(p, named.c_str(), type, 1); }), 0);
  FILE *f = fopen(streamed.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(runPipeline(im, [&](ProcessADT *p) { return QIL_setFilePointerOut(p, f, type, 1); }), 0);
  ASSERT_EQ(fclose(f), 0);  // the library leaves the caller's stream open
  uint8_t *buffer = nullptr;
  uint32_t size = 0;
  if (type != QIL_ImagePng) {  // PNG has no memory-buffer output
    ASSERT_EQ(runPipeline(im, [&](ProcessADT *p) { return QIL_setBufferOut(p, &buffer, &size, type, 1); }), 0);
  }
  Bytes a = fileBytes(named);
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(fileBytes(streamed), a);
  if (type != QIL_ImagePng) EXPECT_EQ(Bytes(buffer, buffer + size), a);
  QIL_deleteBuffer(&buffer);
  unlink(named.c_str());
  unlink(streamed.c_str());
}

INSTANTIATE_TEST_SUITE_P(Types, OutputKinds,
                         testing::Values((uint32_t)QIL_ImageRaw, (uint32_t)QIL_ImagePng,
                                         (uint32_t)QIL_ImageBmp, (uint32_t)QIL_ImageFlateRaw));

struct Collected {
  Bytes bytes;
  int32_t refuseAfter = -1;  // take fewer bytes than offered from this call on
  int calls = 0;
};

int32_t collect(const uint8_t *bytes, int32_t count, void *user) {
  auto *c = static_cast<Collected *>(user);
  if (c->refuseAfter >= 0 && c->calls++ >= c->refuseAfter) return count - 1;
  c->bytes.insert(c->bytes.end(), bytes, bytes + count);
  return count;
}

// A raw function output receives exactly the bytes the raw file output
// writes, at 8 bits, at 1 bit with padding and in the line-interleaved
// layout.
TEST(FunctionOutput, RawRowsEqualTheRawFile) {
  struct Case { uint32_t channels, bits, align, layout; } cases[] = {
      {3, 8, 1, 0}, {1, 1, 4, 0}, {3, 8, 1, 1}, {3, 16, 1, 1}};
  for (const Case &c : cases) {
    Image im = makeImage(5, 10, c.channels, c.bits, 3);
    QIL_ImageCharacteristics layout{c.layout};
    std::string path = tempPath("function_raw");
    ASSERT_EQ(runPipeline(im, [&](ProcessADT *p) {
                return QIL_setFileNameOut(p, path.c_str(), QIL_ImageRaw, c.align) ||
                       QIL_setImageCharacteristics(p, &layout);
              }), 0);
    Collected got;
    ASSERT_EQ(runPipeline(im, [&](ProcessADT *p) {
                return QIL_setDataOut(p, &got, collect, QIL_ImageRaw, c.align, 64) ||
                       QIL_setImageCharacteristics(p, &layout);
              }), 0);
    EXPECT_EQ(got.bytes, fileBytes(path)) << c.channels << " " << c.bits;
    unlink(path.c_str());
  }
}

TEST(FunctionOutput, ShortWriteFailsTheRun) {
  Image im = makeImage(4, 8, 1, 8, 1);
  Collected got;
  got.refuseAfter = 2;
  LogCapture log;
  EXPECT_EQ(runPipeline(im, [&](ProcessADT *p) { return QIL_setDataOut(p, &got, collect, QIL_ImageRaw, 1, 64); }), -1);
  EXPECT_TRUE(log.contains("QIL_writeFunctionRow: error writing to output\n")) << log.all();
}

// PNG cannot be handed to a function: refused at set-up, nothing written.
TEST(FunctionOutput, FormatWithoutFunctionDestinationIsRefused) {
  Image im = makeImage(4, 8, 3, 8, 1);
  Collected got;
  LogCapture log;
  EXPECT_EQ(runPipeline(im, [&](ProcessADT *p) { return QIL_setDataOut(p, &got, collect, QIL_ImagePng, 1, 64); }), -1);
  EXPECT_TRUE(got.bytes.empty());
  EXPECT_TRUE(log.mentions("cannot be written through a function")) << log.all();
}

// A 1-bit raw file of 10 columns aligned to 4 bytes: a whole byte, a byte
// with its 6 low bits cleared and two zero bytes a row.
TEST(RawFileOutput, OneBitRowsArePaddedToTheAlignment) {
  Image im = makeImage(3, 10, 1, 1, 0);
  for (uint8_t &b : im.pixels) b = 0xFF;
  std::string path = tempPath("padded.raw");
  ASSERT_EQ(runPipeline(im, [&](ProcessADT *p) { return QIL_setFileNameOut(p, path.c_str(), QIL_ImageRaw, 4); }), 0);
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
  ASSERT_EQ(runPipeline(im, [&](ProcessADT *p) { return QIL_setFileNameOut(p, path.c_str(), QIL_ImageFlateRaw, 1); }), 0);
  std::string deflated = uvo_test::readBytes(path);
  auto r = runTool({"zlib-flate", "-uncompress"}, deflated);
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_EQ(Bytes(r.output.begin(), r.output.end()), im.pixels);
  unlink(path.c_str());
}

// A resolution of 0 is written as 600 dpi (BMP keeps pixels per metre).
TEST(Resolution, ZeroIsWrittenAs600Dpi) {
  Image im = makeImage(4, 4, 3, 8, 2);
  std::string path = tempPath("dpi.bmp");
  ASSERT_EQ(runPipeline(im, [&](ProcessADT *p) { return QIL_setFileNameOut(p, path.c_str(), QIL_ImageBmp, 1); }), 0);
  auto r = runTool({"/usr/bin/identify", "-units", "PixelsPerInch", "-format", "%x %y", path});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  double x = 0, y = 0;
  ASSERT_EQ(sscanf(r.output.c_str(), "%lf %lf", &x, &y), 2) << r.output;
  EXPECT_NEAR(x, 600, 0.5);
  EXPECT_NEAR(y, 600, 0.5);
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
  EXPECT_EQ(runPipeline(im, [&](ProcessADT *p) { return QIL_setFileNameOut(p, path.c_str(), QIL_ImageBmp, 1); }), -1);
  EXPECT_TRUE(log.contains("QIL_outputGetAttribute: ERROR - we don't support CMYK images forthe requested output format\n"));
  unlink(path.c_str());
}

}  // namespace
