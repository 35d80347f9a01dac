// JPEG and JPEG 2000 outputs through the public interface: JPEG decoded by
// djpeg stays within a stated error of the pixels written and equals what
// the library's own reader makes of the same file; the caller's tables and
// sampling factors reach the file; an ASCII85 function output decodes to
// the plain stream; JPEG 2000 is lossless under
// opj_decompress; depths these coders cannot hold are refused at set-up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "output_fixtures.h"
#include "tool_run.h"
#include "uvoqil.h"

namespace {

using namespace output_test;
using uvo_test::runTool;

// Decodes an image file with one of the outside decoders into a PNM beside
// it and reads it back.
Pnm decodeTo(const std::vector<std::string> &command, const std::string &pnm) {
  auto r = runTool(command);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  Pnm out = readPnm(pnm);
  unlink(pnm.c_str());
  return out;
}

Pnm djpeg(const std::string &path) {
  std::string pnm = path + ".pnm";
  return decodeTo({"djpeg", "-pnm", "-outfile", pnm, path}, pnm);
}

// The library's own reading of an encoded file, as raw rows.
Bytes readBack(const std::string &path, uint32_t type) {
  ProcessADT *p = QIL_createProcessADT();
  uint8_t *out = nullptr;
  uint32_t size = 0;
  bool ok = QIL_setFileNameIn(p, path.c_str(), type, 0, 0, 0, 1, 0, 0) == 0 &&
            QIL_setBufferOut(p, &out, &size, QIL_ImageRaw, 1) == 0 && QIL_doProcess(p) == 0;
  EXPECT_TRUE(ok) << path;
  Bytes rows;
  if (ok && out != nullptr) rows.assign(out, out + size);
  QIL_deleteBuffer(&out);
  QIL_destroyProcessADT(&p);
  return rows;
}

// JPEG at the default quality: djpeg's pixels lie within 12 of every
// sample written and within 2 on average, and the library's reader gives
// exactly djpeg's pixels.
TEST(JpegOutput, DecodesCloseToTheInputAndExactlyAsDjpeg) {
  for (uint32_t channels : {1u, 3u}) {
    Image im = makeSmoothImage(32, 48, channels);
    std::string path = tempPath("smooth" + std::to_string(channels) + ".jpg");
    ASSERT_EQ(
        runPipeline(im, [&](ProcessADT *p) { return QIL_setFileNameOut(p, path.c_str(), QIL_ImageJpeg, 1); }),
        0);
    Pnm decoded = djpeg(path);
    EXPECT_EQ(decoded.cols, im.cols);
    EXPECT_EQ(decoded.rows, im.rows);
    EXPECT_EQ(decoded.channels, channels);
    Difference d = difference(decoded.samples, im.pixels);
    EXPECT_LE(d.largest, 12) << channels;
    EXPECT_LT(d.mean, 2.0) << channels;
    EXPECT_EQ(readBack(path, QIL_ImageJpeg), decoded.samples) << channels;
    unlink(path.c_str());
  }
}

// Tables and sampling factors given by the caller are the ones in the file
// (djpeg -verbose lists the tables and each component's factors).
TEST(JpegOutput, CallersTablesAndSamplingReachTheFile) {
  Image im = makeSmoothImage(16, 16, 3);
  uint8_t luminance[64], chrominance[64];
  memset(luminance, 4, sizeof luminance);
  memset(chrominance, 6, sizeof chrominance);
  const int32_t h[3] = {1, 1, 1}, v[3] = {1, 1, 1};
  std::string path = tempPath("tables.jpg");
  ASSERT_EQ(runPipeline(im,
                        [&](ProcessADT *p) {
                          return QIL_setFileNameOut(p, path.c_str(), QIL_ImageJpeg, 1) ||
                                 QIL_setJpegQuality(p, 3, luminance, chrominance, h, v);
                        }),
            0);
  std::string pnm = path + ".pnm";
  auto r = runTool({"djpeg", "-verbose", "-verbose", "-outfile", pnm, path});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  unlink(pnm.c_str());
  auto count = [&](const std::string &what) {
    int n = 0;
    for (size_t at = r.output.find(what); at != std::string::npos; at = r.output.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("    4    4    4    4    4    4    4    4\n"), 8) << r.output;
  EXPECT_EQ(count("    6    6    6    6    6    6    6    6\n"), 8) << r.output;
  EXPECT_EQ(count(": 1hx1v"), 3) << r.output;
  unlink(path.c_str());
}

// A resolution of 0 is written as 600 dpi (BMP keeps pixels per metre).
TEST(Resolution, ZeroIsWrittenAs600Dpi) {
  struct Case {
    uint32_t type;
    const char *name;
  } cases[] = {{QIL_ImageBmp, "dpi.bmp"}, {QIL_ImageJpeg, "dpi.jpg"}};
  for (const Case &c : cases) {
    Image im = makeImage(4, 4, 3, 8, 2);
    std::string path = tempPath(c.name);
    ASSERT_EQ(runPipeline(im, [&](ProcessADT *p) { return QIL_setFileNameOut(p, path.c_str(), c.type, 1); }),
              0);
    auto r = runTool({"/usr/bin/identify", "-units", "PixelsPerInch", "-format", "%x %y", path});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    double x = 0, y = 0;
    ASSERT_EQ(sscanf(r.output.c_str(), "%lf %lf", &x, &y), 2) << r.output;
    EXPECT_NEAR(x, 600, 0.5) << c.name;
    EXPECT_NEAR(y, 600, 0.5) << c.name;
    unlink(path.c_str());
  }
}

// JPEG 2000, file format and bare code stream: opj_decompress gives back
// every sample written, and opj_dump reports the geometry.
TEST(Jpeg2000Output, IsLosslessUnderOpenJpeg) {
  struct Case {
    uint32_t type, channels;
    const char *ext, *pnm;
  } cases[] = {{QIL_ImageJp2, 3, ".jp2", ".ppm"},
               {QIL_ImageJp2, 1, ".jp2", ".pgm"},
               {QIL_ImageJ2k, 3, ".j2k", ".ppm"}};
  for (const Case &c : cases) {
    Image im = makeImage(13, 27, c.channels, 8, 4);
    std::string path = tempPath(std::string("lossless") + std::to_string(c.channels) + c.ext);
    ASSERT_EQ(runPipeline(im, [&](ProcessADT *p) { return QIL_setFileNameOut(p, path.c_str(), c.type, 1); }),
              0);
    std::string pnm = path + c.pnm;
    Pnm decoded = decodeTo({"opj_decompress", "-i", path, "-o", pnm}, pnm);
    EXPECT_EQ(decoded.cols, im.cols) << c.ext;
    EXPECT_EQ(decoded.rows, im.rows) << c.ext;
    EXPECT_EQ(decoded.samples, im.pixels) << c.ext << " " << c.channels;
    auto dump = runTool({"opj_dump", "-i", path});
    ASSERT_EQ(dump.exitCode, 0) << dump.output;
    EXPECT_NE(dump.output.find("x1=27, y1=13"), std::string::npos) << dump.output;
    EXPECT_NE(dump.output.find("numcomps=" + std::to_string(c.channels)), std::string::npos) << dump.output;
    unlink(path.c_str());
  }
}

// Depths the coders cannot hold are refused at set-up with their line and
// nothing is written.
TEST(EncodedOutput, DepthsTheCoderCannotHoldAreRefused) {
  struct Case {
    uint32_t type, channels, bits;
    const char *line;
  } cases[] = {{QIL_ImageJpeg, 3, 16, "QIL_outputGetAttribute: ERROR - cannot JPEG 1-bit images\n"},
               {QIL_ImageJpeg, 1, 1, "QIL_outputGetAttribute: ERROR - cannot JPEG 1-bit images\n"},
               {QIL_ImageJp2, 1, 1, "QIL_outputGetAttribute: ERROR - cannot JPEG2000 1-bit images\n"},
               {QIL_ImageCcittG4, 1, 8,
                "QIL_outputGetAttribute: ERROR - CCITT Group 4 compression onlyworks for 1-bit images\n"}};
  for (const Case &c : cases) {
    Image im = makeImage(4, 8, c.channels, c.bits, 1);
    Collected got;
    LogCapture log;
    uint32_t type = c.type;
    EXPECT_EQ(runPipeline(im, [&](ProcessADT *p) { return QIL_setDataOut(p, &got, collect, type, 1, 64); }),
              -1);
    EXPECT_TRUE(log.contains(c.line)) << log.all();
    EXPECT_TRUE(got.bytes.empty());
  }
}

// ASCII85 asked for on a JPEG function output: the caller receives the
// JPEG stream in ASCII85, which decodes (python's base64 module) to the
// very bytes of the plain JPEG output.
TEST(JpegOutput, Ascii85FunctionOutputDecodesToThePlainStream) {
  Image im = makeSmoothImage(16, 24, 3);
  Collected plain, encoded;
  ASSERT_EQ(runPipeline(
                im, [&](ProcessADT *p) { return QIL_setDataOut(p, &plain, collect, QIL_ImageJpeg, 1, 50); }),
            0);
  ASSERT_EQ(runPipeline(im,
                        [&](ProcessADT *p) {
                          return QIL_setDataOut(p, &encoded, collect, QIL_ImageJpeg, 1, 50) ||
                                 QIL_setEncodeType(p, QIL_EncodeAscii85);
                        }),
            0);
  ASSERT_FALSE(plain.bytes.empty());
  auto r = uvo_test::runTool(
      {"python3", "-c",
       "import base64,sys; sys.stdout.buffer.write(base64.a85decode(sys.stdin.buffer.read(), adobe=True))"},
      std::string(encoded.bytes.begin(), encoded.bytes.end()));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(Bytes(r.output.begin(), r.output.end()), plain.bytes);
}

}  // namespace
