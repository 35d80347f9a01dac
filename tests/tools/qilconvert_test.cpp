// qilconvert run as a program on TIFF fixtures written here with libtiff:
// its outputs are checked with the formats' own tools (tiffinfo, djpeg,
// pngcheck, opj_decompress, qpdf, pdfimages, gs) and their pixels against
// ImageMagick's reading of the fixture, turned and mirrored by ImageMagick
// where asked.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "io/formats.h"
#include "scratch_dir.h"
#include "tool_run.h"

namespace {

using uvo_test::runTool;
using uvo_test::ToolResult;

const char kConvert[] = UVO_TEST_BIN_DIR "/qilconvert";

struct Page {
  uint32_t cols, rows, channels, bits;
  std::vector<uint8_t> data; /* packed rows */
};

/* Red grows to the right and green downwards, so that every pixel differs
 * from every other and a turn or a mirror the wrong way shows; blue is a
 * smooth diagonal, moved by the seed. */
Page patternPage(uint32_t cols, uint32_t rows, uint32_t channels, uint32_t seed = 0) {
  Page p{cols, rows, channels, 8, std::vector<uint8_t>((size_t)cols * rows * channels)};
  for (uint32_t y = 0; y < rows; ++y)
    for (uint32_t x = 0; x < cols; ++x)
      for (uint32_t c = 0; c < channels; ++c)
        p.data[((size_t)y * cols + x) * channels + c] =
            (uint8_t)(c == 0   ? x * 255 / (cols - 1)
                      : c == 1 ? y * 255 / (rows - 1)
                               : ((x + y) * 255 / (cols + rows - 2) + seed) & 255);
  return p;
}

/* A 1-bit page of diagonal stripes; 1 is black (min-is-white). */
Page stripePage(uint32_t cols, uint32_t rows) {
  const uint32_t stride = (cols + 7) / 8;
  Page p{cols, rows, 1, 1, std::vector<uint8_t>((size_t)stride * rows)};
  for (uint32_t y = 0; y < rows; ++y)
    for (uint32_t x = 0; x < cols; ++x)
      if ((x + y) % 5 < 2) p.data[(size_t)y * stride + x / 8] |= (uint8_t)(0x80 >> (x % 8));
  return p;
}

bool writeTiff(const std::string &path, const std::vector<Page> &pages) {
  TIFF *t = TIFFOpen(path.c_str(), "w");
  if (t == nullptr) return false;
  bool ok = true;
  for (const Page &p : pages) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.cols);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.rows);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, p.channels);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, p.bits);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
                 p.channels == 3 ? PHOTOMETRIC_RGB
                 : p.bits == 1   ? PHOTOMETRIC_MINISWHITE
                                 : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.rows);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    const size_t stride = p.data.size() / p.rows;
    for (uint32_t y = 0; y < p.rows && ok; ++y)
      ok = TIFFWriteScanline(t, const_cast<uint8_t *>(&p.data[y * stride]), y, 0) == 1;
    ok = ok && TIFFWriteDirectory(t) == 1;
  }
  TIFFClose(t);
  return ok;
}

bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

off_t fileSize(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

void requireTool(const char *path) {
  ASSERT_EQ(access(path, X_OK), 0) << path << " is needed (see scripts/deps/convert.txt)";
}

class QilConvert : public uvo_test::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    for (const char *tool : {"/usr/bin/compare", "/usr/bin/convert", "/usr/bin/tiffinfo", "/usr/bin/djpeg",
                             "/usr/bin/pngcheck", "/usr/bin/opj_decompress"})
      ASSERT_NO_FATAL_FAILURE(requireTool(tool));
    input_ = path("in.tif");
    ASSERT_TRUE(writeTiff(input_, {patternPage(37, 23, 3)}));
  }

  ToolResult convert(std::vector<std::string> args) {
    args.insert(args.begin(), kConvert);
    return runTool(args);
  }

  /* ImageMagick's metric between two images: the absolute count of
   * differing pixels (AE) or the normalised root-mean-square error (RMSE);
   * 1e30, above every bound, when compare cannot set them side by side. */
  double difference(const std::string &a, const std::string &b, const char *metric = "AE") {
    ToolResult r = runTool({"/usr/bin/compare", "-metric", metric, a, b, "null:"});
    if (r.exitCode != 0 && r.exitCode != 1) return 1e30;
    size_t open = r.output.find('(');
    return atof(open != std::string::npos ? r.output.c_str() + open + 1 : r.output.c_str());
  }

  /* The fixture as ImageMagick reads it, after ImageMagick's operations. */
  std::string expected(const std::vector<std::string> &operations, const std::string &from = std::string()) {
    std::string out = path("expected.png");
    std::vector<std::string> args = {"/usr/bin/convert", from.empty() ? input_ : from};
    args.insert(args.end(), operations.begin(), operations.end());
    args.push_back(out);
    ToolResult r = runTool(args);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return out;
  }

  std::string input_;
};

// ---- Conversions ----------------------------------------------------------

struct Conversion {
  const char *name;
  const char *output;
  std::vector<std::string> options;
  std::vector<std::string> check; /* the format's own tool; "@" stands for the output */
  const char *checkSays;          /* what that tool must print */
  double tolerance;               /* RMSE allowed; 0: every pixel equal */
};

TEST_F(QilConvert, WritesEveryRasterTypeThatItsOwnToolsAccept) {
  const std::string dec = path("decoded.png");
  const std::vector<Conversion> cases = {
      {"png", "out.png", {}, {"/usr/bin/pngcheck", "@"}, "OK", 0},
      {"bmp", "out.bmp", {}, {"/usr/bin/identify", "@"}, "37x23", 0},
      {"tiff none",
       "out.tif",
       {"--compression", "none"},
       {"/usr/bin/tiffinfo", "@"},
       "Compression Scheme: None",
       0},
      {"tiff jpeg",
       "out.tiff",
       {"--compression=jpeg"},
       {"/usr/bin/tiffinfo", "@"},
       "Compression Scheme: JPEG",
       0.03},
      {"jpeg", "out.jpg", {}, {"/usr/bin/djpeg", "-outfile", dec, "@"}, "", 0.03},
      {"jpeg by --type",
       "out.image",
       {"--type", "jpeg", "--quality", "0"},
       {"/usr/bin/djpeg", "-outfile", dec, "@"},
       "",
       0.02},
      {"jp2", "out.jp2", {}, {"/usr/bin/opj_decompress", "-i", "@", "-o", dec}, "", 0},
  };
  for (const Conversion &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = path(c.output);
    std::vector<std::string> args = c.options;
    args.push_back(input_);
    args.push_back(out);
    ToolResult run = convert(args);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(contains(run.output, "wrote " + out + ": ")) << run.output;
    EXPECT_TRUE(contains(run.output, "37 x 23 pixels, 3 channels, 8 bits")) << run.output;
    std::vector<std::string> check = c.check;
    for (std::string &a : check)
      if (a == "@") a = out;
    ToolResult checked = runTool(check);
    EXPECT_EQ(checked.exitCode, 0) << checked.output;
    EXPECT_TRUE(contains(checked.output, c.checkSays)) << checked.output;
    /* djpeg and opj_decompress wrote the decoded pixels; the others are read
     * by ImageMagick itself. */
    const std::string result = exists(dec) ? dec : out;
    if (c.tolerance == 0)
      EXPECT_EQ(difference(result, input_), 0);
    else
      EXPECT_LT(difference(result, input_, "RMSE"), c.tolerance);
    unlink(dec.c_str());
  }
}

TEST_F(QilConvert, WritesPdfAndPostScriptDocuments) {
  for (const char *tool : {"/usr/bin/qpdf", "/usr/bin/pdfimages", "/usr/bin/gs"})
    ASSERT_NO_FATAL_FAILURE(requireTool(tool));
  const std::string pdf = path("out.pdf"), ps = path("out.ps");
  ToolResult run = convert({input_, pdf});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  ToolResult check = runTool({"/usr/bin/qpdf", "--check", pdf});
  EXPECT_EQ(check.exitCode, 0) << check.output;
  /* The page's one image comes back pixel for pixel. */
  ASSERT_EQ(runTool({"/usr/bin/pdfimages", "-png", pdf, path("image")}).exitCode, 0);
  EXPECT_EQ(difference(path("image-000.png"), input_), 0);

  run = convert({"--compression", "jpeg", input_, path("jpeg.pdf")});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  ToolResult list = runTool({"/usr/bin/pdfimages", "-list", path("jpeg.pdf")});
  EXPECT_TRUE(contains(list.output, "37    23  rgb     3   8  jpeg")) << list.output;

  run = convert({input_, ps});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  ToolResult gs = runTool({"/usr/bin/gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=nullpage", ps});
  EXPECT_EQ(gs.exitCode, 0) << gs.output;
}

TEST_F(QilConvert, QualityLevelsTradeSizeForError) {
  const std::string fine = path("fine.jpg"), coarse = path("coarse.jpg");
  ASSERT_EQ(convert({"--quality", "0", input_, fine}).exitCode, 0);
  ASSERT_EQ(convert({"--quality", "10", input_, coarse}).exitCode, 0);
  EXPECT_GT(fileSize(fine), fileSize(coarse));
  EXPECT_LT(difference(fine, input_, "RMSE"), difference(coarse, input_, "RMSE"));
}

TEST_F(QilConvert, GrayAndBilevelImagesKeepTheirPixels) {
  const std::string gray = path("gray.tif"), bilevel = path("bilevel.tif");
  ASSERT_TRUE(writeTiff(gray, {patternPage(29, 17, 1)}));
  ASSERT_TRUE(writeTiff(bilevel, {stripePage(45, 21)}));

  const std::string png = path("gray.png");
  ToolResult run = convert({gray, png});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(contains(run.output, "1 channel, 8 bits")) << run.output;
  EXPECT_EQ(difference(png, gray), 0);

  const std::string wide = path("gray16.png");
  run = convert({"--bit-depth", "16", gray, wide});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  ToolResult depth = runTool({"/usr/bin/identify", "-format", "%z", wide});
  EXPECT_EQ(depth.output, "16");
  EXPECT_EQ(difference(wide, gray), 0);

  /* A 1-bit TIFF gets the library's default compression, CCITT G4. */
  const std::string fax = path("bilevel-out.tif");
  run = convert({bilevel, fax});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  ToolResult info = runTool({"/usr/bin/tiffinfo", fax});
  EXPECT_TRUE(contains(info.output, "CCITT Group 4")) << info.output;
  EXPECT_EQ(difference(fax, bilevel), 0);
}

TEST_F(QilConvert, RawInputIsReadWithTheGivenGeometry) {
  Page p = patternPage(11, 6, 3, 40);
  const std::string raw = path("in.raw"), png = path("raw.png");
  FILE *f = fopen(raw.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fwrite(p.data.data(), 1, p.data.size(), f), p.data.size());
  fclose(f);
  ToolResult run = convert({"--raw", "11x6x3", raw, png});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::string want = path("raw-expected.png");
  ASSERT_EQ(runTool({"/usr/bin/convert", "-size", "11x6", "-depth", "8", "rgb:" + raw, want}).exitCode, 0);
  EXPECT_EQ(difference(png, want), 0);
}

// ---- Operations -------------------------------------------------------------

struct Operations {
  std::vector<std::string> ours;
  std::vector<std::string> magick;
};

TEST_F(QilConvert, TurnsAndMirrorsInTheOrderGiven) {
  const std::vector<Operations> cases = {
      {{"--rotate", "90"}, {"-rotate", "90"}},
      {{"--rotate", "180"}, {"-rotate", "180"}},
      {{"--rotate", "270"}, {"-rotate", "270"}},
      {{"--flip", "h"}, {"-flop"}},
      {{"--flip", "v"}, {"-flip"}},
      {{"--rotate", "90", "--flip", "h"}, {"-rotate", "90", "-flop"}},
      {{"--flip", "h", "--rotate", "90"}, {"-flop", "-rotate", "90"}},
      // Crops keep the window, cut at the image's edges.
      {{"--crop", "3,2,10,7"}, {"-crop", "10x7+3+2", "+repage"}},
      {{"--crop", "30,15,100,100", "--flip", "h"}, {"-crop", "100x100+30+15", "+repage", "-flop"}},
  };
  for (const Operations &c : cases) {
    std::string label;
    for (const std::string &a : c.ours) label += a + " ";
    SCOPED_TRACE(label);
    for (const char *name : {"turned.png", "turned.tif"}) {
      const std::string out = path(name);
      std::vector<std::string> args = c.ours;
      args.push_back(input_);
      args.push_back(out);
      ToolResult run = convert(args);
      ASSERT_EQ(run.exitCode, 0) << run.output;
      EXPECT_EQ(difference(out, expected(c.magick)), 0) << name;
    }
  }
}

// Reductions average areas like ImageMagick's -scale; enlargements are
// cubic, near the Catmull-Rom filter.
TEST_F(QilConvert, RescalesToTheGivenSize) {
  const std::vector<Operations> cases = {
      {{"--rescale", "18x11"}, {"-scale", "18x11!"}},
      {{"--rescale", "74x46"}, {"-filter", "Catrom", "-resize", "74x46!"}},
  };
  for (const Operations &c : cases) {
    SCOPED_TRACE(c.ours[1]);
    const std::string out = path("rescaled.png");
    std::vector<std::string> args = c.ours;
    args.push_back(input_);
    args.push_back(out);
    ToolResult run = convert(args);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_LT(difference(out, expected(c.magick), "RMSE"), 0.02);
  }
}

// A crop window right of the image is refused when the run is set up.
TEST_F(QilConvert, CropBesideTheImageFails) {
  ToolResult run = convert({"--crop", "37,0,5,5", input_, path("beside.png")});
  EXPECT_EQ(run.exitCode, 1) << run.output;
}

// ---- Pages ------------------------------------------------------------------

TEST_F(QilConvert, PageOptionChoosesThePageOfATwoPageTiff) {
  const std::string two = path("two.tif"), second = path("second.tif");
  Page p1 = patternPage(20, 12, 3, 0), p2 = patternPage(15, 9, 3, 99);
  ASSERT_TRUE(writeTiff(two, {p1, p2}));
  ASSERT_TRUE(writeTiff(second, {p2}));

  const std::string out = path("page.png");
  ToolResult run = convert({"--page", "2", two, out});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(difference(out, second), 0);

  run = convert({two, out});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(contains(run.output, "20 x 12 pixels")) << run.output;

  run = convert({"--page", "3", two, path("none.png")});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(contains(run.output, "qilconvert: library: ")) << run.output;
  EXPECT_TRUE(contains(run.output, "only 2 image(s)")) << run.output;
  EXPECT_FALSE(exists(path("none.png")));
}

// ---- Failures ---------------------------------------------------------------

TEST_F(QilConvert, BadInputFailsWithTheLibrarysErrorAndLeavesNoOutput) {
  const std::string broken = path("broken.tif"), truncated = path("truncated.tif");
  const char header[] = "II*\0 this is no image";
  FILE *f = fopen(broken.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fwrite(header, 1, sizeof header - 1, f), sizeof header - 1);
  fclose(f);
  /* A real TIFF cut short inside its pixel data. */
  Page big = patternPage(200, 150, 3);
  ASSERT_TRUE(writeTiff(truncated, {big}));
  ASSERT_EQ(truncate(truncated.c_str(), 4000), 0);

  for (const std::string &bad : {broken, truncated, path("missing.tif")}) {
    SCOPED_TRACE(bad);
    const std::string out = path("out.png");
    ToolResult run = convert({bad, out});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_TRUE(contains(run.output, "qilconvert: failed: ")) << run.output;
    EXPECT_TRUE(contains(run.output, "qilconvert: library: ")) << run.output;
    EXPECT_FALSE(exists(out));
  }
}

TEST_F(QilConvert, RefusesToWriteOverItsInput) {
  const off_t before = fileSize(input_);
  const std::string alias = path("alias.tif");
  ASSERT_EQ(link(input_.c_str(), alias.c_str()), 0);
  ToolResult run = convert({input_, alias});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(contains(run.output, "same file")) << run.output;
  EXPECT_EQ(fileSize(input_), before);
}

TEST_F(QilConvert, ShowsTheLibrarysWarningsAfterAFallBack) {
  struct FallBack {
    const char *compression, *warning, *written;
  };
  const FallBack cases[] = {
      {"g4", "QIL_outputGetAttribute: WARNING - can't G3 or G4 compress", "Compression Scheme: JPEG"},
      {"flate", "QIL_outputGetAttribute: WARNING - can't Flate compress TIFF image",
       "Compression Scheme: None"},
  };
  for (const FallBack &c : cases) {
    SCOPED_TRACE(c.compression);
    const std::string out = path("fallback.tif");
    ToolResult run = convert({"--compression", c.compression, input_, out});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(contains(run.output, std::string("qilconvert: library: ") + c.warning)) << run.output;
    EXPECT_TRUE(contains(runTool({"/usr/bin/tiffinfo", out}).output, c.written));
    EXPECT_LT(difference(out, input_, "RMSE"), 0.03);
  }
}

TEST_F(QilConvert, UsageErrorsExitWithTwoAndTheUsage) {
  const std::string out = path("out.png");
  const std::vector<std::vector<std::string>> cases = {
      {},
      {input_},
      {input_, out, path("third.png")},
      {"--bogus", input_, out},
      {"--rotate", "45", input_, out},
      {"--rotate", input_, out},
      {"--flip", "x", input_, out},
      {"--quality", "11", input_, out},
      {"--compression", "lzw", input_, out},
      {"--compression", "packbits", input_, out},
      {"--compression", "zip", input_, out},
      {"--bit-depth", "4", input_, out},
      {"--rescale", "0x5", input_, out},
      {"--rescale", "10", input_, out},
      {"--crop", "1,2,3", input_, out},
      {"--crop", "1,2,0,5", input_, out},
      {"--crop", "-1,2,3,5", input_, out},
      {"--crop", "1,2,3,5,", input_, out},
      {"--page", "0", input_, out},
      {"--type", "gif", input_, out},
      {"--raw", "10x10", input_, out},
      {"--raw", "10x10x255", input_, out},
      {"--raw", "10x10x7", input_, out},
      {"--raw", "10x10x0", input_, out},
      {"--raw", "10x10x3x1", input_, out},
      {"--raw", "10x10x3x4", input_, out},
      {"--raw", "10x10x3x8x1", input_, out},
      {"--raw", "10x10x3x", input_, out},
      {input_, path("out.xyz")},
      {input_, out, "--rotate"},
  };
  for (const std::vector<std::string> &args : cases) {
    std::string label;
    for (const std::string &a : args) label += a + " ";
    SCOPED_TRACE(label);
    ToolResult run = convert(args);
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_TRUE(contains(run.output, "usage: qilconvert")) << run.output;
    EXPECT_FALSE(exists(out));
  }
}

TEST_F(QilConvert, HelpAndVersion) {
  ToolResult help = convert({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char *option : {"--page", "--compression", "--quality", "--rotate", "--flip", "--bit-depth",
                             "--rescale", "--crop", "--type"})
    EXPECT_TRUE(contains(help.output, option)) << option;
  ToolResult version = convert({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_TRUE(contains(version.output, "libuvoqil 1.")) << version.output;
}

// The help's extension list is the format table's: every extension of a type
// the converter writes by name, each as a word of its own.
TEST_F(QilConvert, HelpListsTheExtensionsOfTheFormatTable) {
  ToolResult help = convert({"--help"});
  ASSERT_EQ(help.exitCode, 0);
  std::string words = " ";
  for (char c : help.output) words += c == '\n' || c == ',' ? ' ' : c;
  words += ' ';
  size_t count = 0, listed = 0;
  const QIL_Format *formats = qil_formats(&count);
  for (size_t i = 0; i < count; ++i) {
    if ((formats[i].writeTo & QIL_OutFile) == 0 || formats[i].extensions[0] == '\0') continue;
    std::string list = formats[i].extensions;
    for (size_t start = 0; start < list.size();) {
      size_t end = list.find(' ', start);
      if (end == std::string::npos) end = list.size();
      const std::string word = " ." + list.substr(start, end - start) + " ";
      EXPECT_NE(words.find(word), std::string::npos) << word;
      ++listed;
      start = end + 1;
    }
  }
  EXPECT_GE(listed, 10u);
  EXPECT_EQ(words.find(" .psd "), std::string::npos);
}

// ---- Progress ---------------------------------------------------------------

TEST_F(QilConvert, ProgressFollowsTheRowsOfALongImage) {
  /* 2500 rows of one gray column: long, yet quick. */
  const std::string raw = path("tall.raw"), out = path("tall.tif");
  std::vector<uint8_t> column(2500);
  for (size_t i = 0; i < column.size(); ++i) column[i] = (uint8_t)i;
  FILE *f = fopen(raw.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fwrite(column.data(), 1, column.size(), f), column.size());
  fclose(f);

  ToolResult quiet = convert({"--raw", "1x2500x1", raw, out});
  ASSERT_EQ(quiet.exitCode, 0) << quiet.output;
  EXPECT_FALSE(contains(quiet.output, "row ")) << "no progress on a pipe without --progress";

  ToolResult shown = convert({"--progress", "--raw", "1x2500x1", raw, out});
  ASSERT_EQ(shown.exitCode, 0) << shown.output;
  EXPECT_TRUE(contains(shown.output, "qilconvert: row 1000 of 2500 (40%)\n")) << shown.output;
  EXPECT_TRUE(contains(shown.output, "qilconvert: row 2000 of 2500 (80%)\n")) << shown.output;
  EXPECT_TRUE(contains(shown.output, "qilconvert: row 2500 of 2500 (100%)\n")) << shown.output;
  EXPECT_FALSE(contains(shown.output, "library")) << shown.output;
}

}  // namespace
