// Tiled output: an image made in the test, split into band files of every
// band type; each band is decoded by an outside decoder (djpeg,
// opj_decompress, JxrDecApp) or, for the compressed raw streams, by the
// library's own readers, and compared with its rows. Band heights and
// counts, the depth and polarity bands get, and the refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/qil_job.h"
#include "io/formats.h"
#include "log_capture.h"
#include "output_fixtures.h"
#include "scratch_dir.h"
#include "tool_run.h"
#include "uvoqil.h"

namespace {

using namespace output_test;
using uvo_test::runTool;

struct BandSpec {
  uint32_t height;
  uint32_t type;
  std::string name;
};

// The caller's band list over files in the scratch directory.
struct BandList {
  std::vector<std::string> paths;
  std::vector<QIL_BandDescriptor> descriptors;
  std::vector<QIL_BandNode> nodes;

  BandList(const std::vector<BandSpec> &specs, const std::string &dir) {
    paths.resize(specs.size());
    descriptors.resize(specs.size());
    nodes.resize(specs.size());
    for (size_t i = 0; i < specs.size(); ++i) {
      paths[i] = dir + "/" + specs[i].name;
      descriptors[i] = QIL_BandDescriptor{};
      descriptors[i].height = specs[i].height;
      descriptors[i].imageType = specs[i].type;
      descriptors[i].fileName = paths[i].c_str();
      nodes[i] = QIL_BandNode{};
      nodes[i].band = &descriptors[i];
      nodes[i].next = i + 1 < specs.size() ? &nodes[i + 1] : nullptr;
    }
  }
  const QIL_BandNode *first() const { return &nodes[0]; }
};

Bytes rowsOf(const Image &im, uint32_t from, uint32_t count) {
  const uint32_t b = rowBytesOf(im);
  return Bytes(im.pixels.begin() + (long)from * b, im.pixels.begin() + (long)(from + count) * b);
}

Pnm decodeTo(const std::vector<std::string> &command, const std::string &pnm) {
  auto r = runTool(command);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  return readPnm(pnm);
}

// The library's reading of a compressed raw band of the image's geometry.
Bytes readRawStream(const std::string &path, uint32_t type, const Image &im, uint32_t rows) {
  ProcessADT *p = QIL_createProcessADT();
  uint8_t *out = nullptr;
  uint32_t size = 0;
  const bool ok = QIL_setFileNameIn(p, path.c_str(), type, rows, im.cols, im.channels, 1, im.bits, 0) == 0 &&
                  QIL_setBufferOut(p, &out, &size, QIL_ImageRaw, 1) == 0 && QIL_doProcess(p) == 0;
  EXPECT_TRUE(ok) << path;
  Bytes rowsRead;
  if (ok && out != nullptr) rowsRead.assign(out, out + size);
  QIL_deleteBuffer(&out);
  QIL_destroyProcessADT(&p);
  return rowsRead;
}

class TiledOutput : public uvo_test::ScratchDirTest {};

// Bands of 100 raw and 50 JPEG rows: the raw file is complete and closed as
// soon as its last row is written; djpeg finds 50 rows close to the image's.
TEST_F(TiledOutput, RawBandThenJpegBand) {
  Image im = makeSmoothImage(150, 40, 3);
  BandList bands({{100, QIL_ImageRaw, "top.raw"}, {50, QIL_ImageJpeg, "bottom.jpg"}}, dir_);
  ProcessADT *p = QIL_createProcessADT();
  ASSERT_EQ(QIL_setBufferIn(p, im.pixels.data(), (uint32_t)im.pixels.size(), QIL_ImageRaw, im.rows, im.cols,
                            3, 1, 8, 0, 0),
            0);
  ASSERT_EQ(QIL_setTiledImageOut(p, bands.first(), 1), 0);
  // Rows are pulled through the output, which hands them on.
  Bytes rows(im.pixels.size());
  ASSERT_EQ(QIL_getNextScanLines(p, rows.data(), 0, 100), 100);
  EXPECT_EQ(fileBytes(bands.paths[0]), rowsOf(im, 0, 100));
  ASSERT_EQ(QIL_getNextScanLines(p, rows.data() + 100 * 120, 0, 50), 50);
  EXPECT_EQ(rows, im.pixels);
  QIL_destroyProcessADT(&p);
  Pnm jpeg = decodeTo({"djpeg", "-pnm", "-outfile", path("bottom.ppm"), bands.paths[1]}, path("bottom.ppm"));
  EXPECT_EQ(jpeg.cols, 40u);
  EXPECT_EQ(jpeg.rows, 50u);
  EXPECT_LE(difference(jpeg.samples, rowsOf(im, 100, 50)).largest, 12);
}

// Every lossless band type, two bands each, decoded exactly.
TEST_F(TiledOutput, EveryLosslessBandTypeDecodesToItsRows) {
  struct Case {
    uint32_t type;
    const char *extension;
    std::function<Bytes(const std::string &, const Image &, uint32_t)> decode;
  };
  auto opj = [this](const std::string &file, const Image &, uint32_t) {
    return decodeTo({"opj_decompress", "-i", file, "-o", file + ".ppm"}, file + ".ppm").samples;
  };
  auto jxr = [this](const std::string &file, const Image &, uint32_t) {
    return decodeTo({"JxrDecApp", "-i", file, "-o", file + ".pnm"}, file + ".pnm").samples;
  };
  auto module = [](uint32_t type) {
    return [type](const std::string &file, const Image &im, uint32_t rows) {
      return readRawStream(file, type, im, rows);
    };
  };
  const Case cases[] = {
      {QIL_ImageJp2, ".jp2", opj},
      {QIL_ImageJ2k, ".j2k", opj},
      {QIL_ImageJpegXr, ".jxr", jxr},
      {QIL_ImageCompressedRaw, ".lzw", module(QIL_ImageCompressedRaw)},
      {QIL_ImageFlateRaw, ".flate", module(QIL_ImageFlateRaw)},
      {QIL_ImageCompressedRaw2, ".rle", module(QIL_ImageCompressedRaw2)},
  };
  Image im = makeImage(12, 9, 3, 8, 5);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.extension);
    BandList bands({{7, c.type, std::string("a") + c.extension}, {5, c.type, std::string("b") + c.extension}},
                   dir_);
    ASSERT_EQ(runPipeline(im, [&](ProcessADT *p) { return QIL_setTiledImageOut(p, bands.first(), 1); }), 0);
    EXPECT_EQ(c.decode(bands.paths[0], im, 7), rowsOf(im, 0, 7));
    EXPECT_EQ(c.decode(bands.paths[1], im, 5), rowsOf(im, 7, 5));
  }
}

// Bands get what outputs get: 16-bit samples kept, 1-bit JPEG refused, a
// gray image with 0 as white written so that it looks the same.
TEST_F(TiledOutput, BandsGetTheDepthAndPolarityOfOutputs) {
  {
    Image im = makeImage(6, 11, 1, 16, 9);
    BandList bands({{6, QIL_ImageCompressedRaw, "wide.lzw"}}, dir_);
    ASSERT_EQ(runPipeline(im, [&](ProcessADT *p) { return QIL_setTiledImageOut(p, bands.first(), 1); }), 0);
    EXPECT_EQ(readRawStream(bands.paths[0], QIL_ImageCompressedRaw, im, 6), im.pixels);
  }
  {
    Image im = makeImage(6, 16, 1, 1, 2);
    BandList bands({{6, QIL_ImageJpeg, "bits.jpg"}}, dir_);
    LogCapture log;
    EXPECT_EQ(runPipeline(im, [&](ProcessADT *p) { return QIL_setTiledImageOut(p, bands.first(), 1); }), -1);
    EXPECT_TRUE(log.contains("QIL_outputGetAttribute: ERROR - cannot JPEG 1-bit images\n")) << log.all();
  }
  {
    Image im = makeSmoothImage(8, 24, 1);
    im.whiteIsZero = 1;
    BandList bands({{8, QIL_ImageJpeg, "ink.jpg"}}, dir_);
    ASSERT_EQ(runPipeline(im, [&](ProcessADT *p) { return QIL_setTiledImageOut(p, bands.first(), 1); }), 0);
    Pnm jpeg = decodeTo({"djpeg", "-pnm", "-outfile", path("ink.pgm"), bands.paths[0]}, path("ink.pgm"));
    Bytes inverted = im.pixels;
    for (uint8_t &v : inverted) v = (uint8_t)(255 - v);
    EXPECT_LE(difference(jpeg.samples, inverted).largest, 12);
  }
}

// Bands holding fewer rows than the image: each row past them is dropped
// with a warning and the run succeeds; bands past the image stay unopened.
TEST_F(TiledOutput, BandCountsAndHeights) {
  Image im = makeImage(10, 6, 1, 8, 3);
  {
    BandList bands({{4, QIL_ImageRaw, "a.raw"}, {3, QIL_ImageRaw, "b.raw"}}, dir_);
    LogCapture log;
    ASSERT_EQ(runPipeline(im, [&](ProcessADT *p) { return QIL_setTiledImageOut(p, bands.first(), 1); }), 0);
    EXPECT_EQ(log.count("QIL_writeTiledRow: WARNING - Image data exceeds tiled image dimensions. Some data "
                        "will be lost.\n"),
              3);
    EXPECT_EQ(fileBytes(bands.paths[0]), rowsOf(im, 0, 4));
    EXPECT_EQ(fileBytes(bands.paths[1]), rowsOf(im, 4, 3));
  }
  {
    BandList bands(
        {{0, QIL_ImageRaw, "empty.raw"}, {10, QIL_ImageRaw, "all.raw"}, {5, QIL_ImageRaw, "past.raw"}}, dir_);
    ASSERT_EQ(runPipeline(im, [&](ProcessADT *p) { return QIL_setTiledImageOut(p, bands.first(), 1); }), 0);
    struct stat st;
    EXPECT_NE(stat(bands.paths[0].c_str(), &st), 0);
    EXPECT_EQ(fileBytes(bands.paths[1]), im.pixels);
  }
}

// A band type no band can be written in fails the run: at set-up for the
// first band, at the row that fills the band before it for a later one.
TEST_F(TiledOutput, UnsupportedBandTypeFailsTheRun) {
  Image im = makeImage(8, 6, 1, 8, 3);
  for (bool first : {true, false}) {
    SCOPED_TRACE(first);
    BandList bands(first ? std::vector<BandSpec>{{8, QIL_ImageTiff, "a.tif"}}
                         : std::vector<BandSpec>{{4, QIL_ImageRaw, "a.raw"}, {4, QIL_ImageTiff, "b.tif"}},
                   dir_);
    LogCapture log;
    EXPECT_EQ(runPipeline(im, [&](ProcessADT *p) { return QIL_setTiledImageOut(p, bands.first(), 1); }), -1);
    EXPECT_TRUE(log.contains("QIL_tiledImageOutGetAttribute: ERROR - unsupported format.\n")) << log.all();
  }
}

// The format table says which types a band can be written in.
TEST_F(TiledOutput, BandTypesFollowTheFormatTable) {
  size_t count = 0;
  const QIL_Format *rows = qil_formats(&count);
  Image im = makeImage(4, 8, 3, 8, 1);
  for (size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(rows[i].name);
    BandList bands({{4, rows[i].type, "band" + std::to_string(i)}}, dir_);
    LogCapture log;
    const int rc = runPipeline(im, [&](ProcessADT *p) { return QIL_setTiledImageOut(p, bands.first(), 1); });
    EXPECT_EQ(rc == 0, (rows[i].writeTo & QIL_OutBand) != 0) << log.all();
  }
}

TEST_F(TiledOutput, UnusableBandListsAreRefusedAtSetUp) {
  struct Case {
    const char *what;
    void (*spoil)(BandList &);
  };
  const Case cases[] = {
      {"no descriptor", [](BandList &b) { b.nodes[1].band = nullptr; }},
      {"no file name", [](BandList &b) { b.descriptors[0].fileName = nullptr; }},
      {"looping list", [](BandList &b) { b.nodes[1].next = &b.nodes[0]; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    BandList bands({{2, QIL_ImageRaw, "a.raw"}, {2, QIL_ImageRaw, "b.raw"}}, dir_);
    c.spoil(bands);
    ProcessADT *p = QIL_createProcessADT();
    uint8_t pixels[16] = {0};
    ASSERT_EQ(QIL_setBufferIn(p, pixels, sizeof pixels, QIL_ImageRaw, 4, 4, 1, 1, 8, 0, 0), 0);
    EXPECT_EQ(QIL_setTiledImageOut(p, bands.first(), 1), -1);
    EXPECT_EQ(p->head, p->tail);
    QIL_destroyProcessADT(&p);
  }
}

}  // namespace
