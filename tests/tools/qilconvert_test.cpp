// qilconvert run as a program on TIFF fixtures written here with libtiff:
// its outputs are checked with the formats' own tools (tiffinfo, djpeg,
// pngcheck, opj_decompress, qpdf, pdfimages, gs) and their pixels against
// ImageMagick's reading of the fixture, turned and mirrored by ImageMagick
// where asked.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "io/formats.h"
#include "scratch_dir.h"
#include "tool_run.h"
#include "uvoqil.h"

namespace {

using uvo_test::runTool;
using uvo_test::ToolResult;

// The program under test, found in the build's binary directory: UVO_TEST_BIN_DIR has to be
// defined as a string literal by the build, since it is joined to "/qilconvert" by literal
// concatenation.
const char kConvert[] = UVO_TEST_BIN_DIR "/qilconvert";

// One image held in memory as the fixtures need it: rows from the top down, channels interleaved,
// no padding beyond the last byte of a row. data.size() has to be a whole multiple of rows,
// because writeTiff derives the row length from it.
struct Page {
  uint32_t cols, rows, channels, bits;
  std::vector<uint8_t> data; /* packed rows */
};

/* Red grows to the right and green downwards, so that every pixel differs
 * from every other and a turn or a mirror the wrong way shows; blue is a
 * smooth diagonal, moved by the seed. */
Page patternPage(uint32_t cols, uint32_t rows, uint32_t channels, uint32_t seed = 0) {
  // Both sides have to be at least 2 pixels, since the ramps divide by cols - 1 and rows - 1. With
  // one channel only the first ramp is written, so a gray page grows from left to right and its
  // rows are alike.
  Page p{cols, rows, channels, 8, std::vector<uint8_t>((size_t)cols * rows * channels)};
  // On a 37 x 23 page red steps by about 7 a column (x = 1 gives 255 / 36 = 7, x = 36 gives 255)
  // and green by about 11 a row. Blue wraps at 8 bits when a seed is given: the last corner with
  // seed 99 is (255 + 99) & 255 = 98.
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
  // Rows start on a byte boundary: 45 columns take (45 + 7) / 8 = 6 bytes, and the 3 bits left
  // over stay 0 from the vector's initialisation.
  const uint32_t stride = (cols + 7) / 8;
  Page p{cols, rows, 1, 1, std::vector<uint8_t>((size_t)stride * rows)};
  // Two pixels of every five along a row are black, and each row shifts the pattern by one. The
  // leftmost pixel is the highest bit: x = 10 sets 0x80 >> 2 = 0x20 in byte 1 of its row.
  for (uint32_t y = 0; y < rows; ++y)
    for (uint32_t x = 0; x < cols; ++x)
      if ((x + y) % 5 < 2) p.data[(size_t)y * stride + x / 8] |= (uint8_t)(0x80 >> (x % 8));
  return p;
}

// Writes each page as one uncompressed TIFF directory, so that the fixture's samples are known to
// the byte. Returns false when the file cannot be opened or when a row or directory fails; after a
// failure no further rows are written, but the file is still closed.
bool writeTiff(const std::string &path, const std::vector<Page> &pages) {
  TIFF *t = TIFFOpen(path.c_str(), "w");
  if (t == nullptr) return false;
  bool ok = true;
  for (const Page &p : pages) {
    // The tags are set anew for each page, because TIFFWriteDirectory ends one directory and
    // starts an empty one.
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.cols);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.rows);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, p.channels);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, p.bits);
    // The photometric tag has to agree with how the page was filled: stripePage's 1 bits mean
    // black, hence min-is-white at 1 bit, while the 8-bit gray ramp has 0 as black.
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
                 p.channels == 3 ? PHOTOMETRIC_RGB
                 : p.bits == 1   ? PHOTOMETRIC_MINISWHITE
                                 : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // The whole page goes into a single strip.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.rows);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    // The row length comes from the data rather than from cols x channels, so the same code serves
    // 8-bit rows (37 x 3 = 111 bytes) and 1-bit rows rounded up to whole bytes (6 bytes for 45
    // columns).
    const size_t stride = p.data.size() / p.rows;
    // The cast is needed because TIFFWriteScanline takes a non-const buffer.
    for (uint32_t y = 0; y < p.rows && ok; ++y)
      ok = TIFFWriteScanline(t, const_cast<uint8_t *>(&p.data[y * stride]), y, 0) == 1;
    ok = ok && TIFFWriteDirectory(t) == 1;
  }
  TIFFClose(t);
  return ok;
}

// True for whatever stat can reach, a directory as well as a file. The tests use it mostly to show
// that a refused or failed run left no output behind.
bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Gives -1 for a file that cannot be examined, so a missing file compares as smaller than an empty
// one.
off_t fileSize(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// An empty part is found in every text. The conversion table relies on this: a tool with nothing
// to print has "" as its expected words and is judged by its exit status alone.
bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// A fatal assertion only returns from the function it stands in, so callers wrap this in
// ASSERT_NO_FATAL_FAILURE to end the test itself. A missing tool thus fails the test instead of
// skipping it.
void requireTool(const char *path) {
  ASSERT_EQ(access(path, X_OK), 0) << path << " is needed (see scripts/deps/convert.txt)";
}

// The fixture behind the tests below: each gets a scratch directory, a small RGB TIFF in it, and
// helpers that run the converter, let ImageMagick build the wanted image, and measure how far two
// images lie apart.
class QilConvert : public uvo_test::ScratchDirTest {
 protected:
  // The base's SetUp runs before path() is used to place the input file. The tools checked here
  // are those many tests share; a test that needs others checks them itself.
  void SetUp() override {
    ScratchDirTest::SetUp();
    for (const char *tool : {"/usr/bin/compare", "/usr/bin/convert", "/usr/bin/tiffinfo", "/usr/bin/djpeg",
                             "/usr/bin/pngcheck", "/usr/bin/opj_decompress"})
      ASSERT_NO_FATAL_FAILURE(requireTool(tool));
    // The sides are unequal, so a quarter turn changes the size as well as the pixels, and both
    // are odd, so halving or doubling them brings rounding into play.
    input_ = path("in.tif");
    ASSERT_TRUE(writeTiff(input_, {patternPage(37, 23, 3)}));
  }

  // Takes the arguments by value because the program's path is put in front of them; the caller's
  // list stays as it was and can be reused.
  ToolResult convert(std::vector<std::string> args) {
    args.insert(args.begin(), kConvert);
    return runTool(args);
  }

  /* ImageMagick's metric between two images: the absolute count of
   * differing pixels (AE) or the normalised root-mean-square error (RMSE);
   * 1e30, above every bound, when compare cannot set them side by side. */
  double difference(const std::string &a, const std::string &b, const char *metric = "AE") {
    // "null:" throws away the difference picture that compare would otherwise write; only the
    // printed number is wanted.
    ToolResult r = runTool({"/usr/bin/compare", "-metric", metric, a, b, "null:"});
    // compare exits with 0 for alike and 1 for differing images, and both come with a usable
    // number. Any other status is an error, such as an unreadable file.
    if (r.exitCode != 0 && r.exitCode != 1) return 1e30;
    // RMSE is printed as an absolute value followed by the normalised one in parentheses, as in
    // "655.35 (0.01)", and the one in parentheses is taken. A plain count such as "0" has no
    // parenthesis and is read from the start.
    size_t open = r.output.find('(');
    return atof(open != std::string::npos ? r.output.c_str() + open + 1 : r.output.c_str());
  }

  /* The fixture as ImageMagick reads it, after ImageMagick's operations. */
  std::string expected(const std::vector<std::string> &operations, const std::string &from = std::string()) {
    // Each call writes the same expected.png, so the result of one call has to be compared before
    // the next call replaces it. PNG keeps the samples without loss, which lets callers ask for a
    // difference of 0.
    std::string out = path("expected.png");
    // An empty from stands for the fixture's own input.
    std::vector<std::string> args = {"/usr/bin/convert", from.empty() ? input_ : from};
    args.insert(args.end(), operations.begin(), operations.end());
    args.push_back(out);
    ToolResult r = runTool(args);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return out;
  }

  // Path of the 37 x 23 RGB TIFF that SetUp writes.
  std::string input_;
};

// ---- Conversions ----------------------------------------------------------

struct Conversion {
  // Label shown by SCOPED_TRACE when a case fails.
  const char *name;
  // File name within the scratch directory. Its extension chooses the output type unless the
  // options carry --type, which is why "out.image" can be written as JPEG.
  const char *output;
  // Put ahead of the input and output names on the command line.
  std::vector<std::string> options;
  std::vector<std::string> check; /* the format's own tool; "@" stands for the output */
  // An empty string asks for nothing beyond exit status 0.
  const char *checkSays;          /* what that tool must print */
  // A lossless type has 0 here and is compared by counting differing pixels. The JPEG cases get a
  // bound on the normalised error, tighter at --quality 0 (0.02) than at the default (0.03).
  double tolerance;               /* RMSE allowed; 0: every pixel equal */
};

// Checks each output twice: the format's own tool has to accept the file, and the pixels have to
// match the input within the case's tolerance.
TEST_F(QilConvert, WritesEveryRasterTypeThatItsOwnToolsAccept) {
  // Where djpeg and opj_decompress put their decoded pixels. The other cases leave this file
  // absent, and its presence later tells which image to compare.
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
    // The report names the output as it was given on the command line, then its type, size,
    // channels and depth.
    EXPECT_TRUE(contains(run.output, "wrote " + out + ": ")) << run.output;
    EXPECT_TRUE(contains(run.output, "37 x 23 pixels, 3 channels, 8 bits")) << run.output;
    std::vector<std::string> check = c.check;
    // Works on a copy of the command, as the table itself is const. The same path fills each "@",
    // wherever the tool wants its input.
    for (std::string &a : check)
      if (a == "@") a = out;
    ToolResult checked = runTool(check);
    EXPECT_EQ(checked.exitCode, 0) << checked.output;
    EXPECT_TRUE(contains(checked.output, c.checkSays)) << checked.output;
    /* djpeg and opj_decompress wrote the decoded pixels; the others are read
     * by ImageMagick itself. */
    const std::string result = exists(dec) ? dec : out;
    // The two branches use different metrics: the default AE counts pixels and has to be exactly
    // 0, RMSE is a fraction of full scale and has to stay below the bound.
    if (c.tolerance == 0) {
      EXPECT_EQ(difference(result, input_), 0);
    } else
      EXPECT_LT(difference(result, input_, "RMSE"), c.tolerance);
    // Removed after each case, or a later one without a decoder of its own would be compared
    // through the picture decoded from an earlier output.
    unlink(dec.c_str());
  }
}

// PDF and PostScript have no simple pixel reader, so each is judged by a tool that parses it: qpdf
// for the structure of the PDF, pdfimages for the image inside it, and Ghostscript for the
// PostScript program.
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
  // pdfimages numbers its files from 000 after the given prefix, so the first image of "image" is
  // image-000.png.
  EXPECT_EQ(difference(path("image-000.png"), input_), 0);

  run = convert({"--compression", "jpeg", input_, path("jpeg.pdf")});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  ToolResult list = runTool({"/usr/bin/pdfimages", "-list", path("jpeg.pdf")});
  // The searched text is a run of the -list columns: width, height, colour, components, bits per
  // component and encoding. The spacing is part of the match.
  EXPECT_TRUE(contains(list.output, "37    23  rgb     3   8  jpeg")) << list.output;

  run = convert({input_, ps});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // The nullpage device makes Ghostscript interpret the whole program without producing a picture;
  // an error in the PostScript shows in its exit status.
  ToolResult gs = runTool({"/usr/bin/gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=nullpage", ps});
  EXPECT_EQ(gs.exitCode, 0) << gs.output;
}

// The scale runs from 0, the finest, to 10, the coarsest. Both ends are checked for size and for
// error, so swapping the direction of the scale would fail twice.
TEST_F(QilConvert, QualityLevelsTradeSizeForError) {
  const std::string fine = path("fine.jpg"), coarse = path("coarse.jpg");
  ASSERT_EQ(convert({"--quality", "0", input_, fine}).exitCode, 0);
  ASSERT_EQ(convert({"--quality", "10", input_, coarse}).exitCode, 0);
  EXPECT_GT(fileSize(fine), fileSize(coarse));
  EXPECT_LT(difference(fine, input_, "RMSE"), difference(coarse, input_, "RMSE"));
}

TEST_F(QilConvert, GrayAndBilevelImagesKeepTheirPixels) {
  // The widths are chosen off the byte grid: 45 one-bit pixels end inside the sixth byte, so a
  // reader or writer that mishandles the spare bits shows in the comparison.
  const std::string gray = path("gray.tif"), bilevel = path("bilevel.tif");
  ASSERT_TRUE(writeTiff(gray, {patternPage(29, 17, 1)}));
  ASSERT_TRUE(writeTiff(bilevel, {stripePage(45, 21)}));

  const std::string png = path("gray.png");
  ToolResult run = convert({gray, png});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // The singular "1 channel" is part of the expected report.
  EXPECT_TRUE(contains(run.output, "1 channel, 8 bits")) << run.output;
  EXPECT_EQ(difference(png, gray), 0);

  const std::string wide = path("gray16.png");
  // Widening has to spread 8 bits over the full 16-bit range: a sample of 100 has to become 100 x
  // 257 = 25700. A mere shift would give 25600 and no longer equal the source as ImageMagick
  // scales it.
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

// The file is the bare 11 x 6 x 3 = 198 bytes of samples, with no header to tell the size. --raw
// gives width, height and channels in that order, and the depth is left to its default of 8 bits.
TEST_F(QilConvert, RawInputIsReadWithTheGivenGeometry) {
  Page p = patternPage(11, 6, 3, 40);
  const std::string raw = path("in.raw"), png = path("raw.png");
  FILE *f = fopen(raw.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fwrite(p.data.data(), 1, p.data.size(), f), p.data.size());
  fclose(f);
  ToolResult run = convert({"--raw", "11x6x3", raw, png});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // ImageMagick reads the very same bytes under the same geometry, so a mix-up of width and height
  // or of the channel order would show.
  const std::string want = path("raw-expected.png");
  ASSERT_EQ(runTool({"/usr/bin/convert", "-size", "11x6", "-depth", "8", "rgb:" + raw, want}).exitCode, 0);
  EXPECT_EQ(difference(png, want), 0);
}

// ---- Operations -------------------------------------------------------------

struct Operations {
  // The converter's options in command-line order.
  std::vector<std::string> ours;
  // ImageMagick's operations for the same result, applied from left to right. Its -flop mirrors
  // left to right, as --flip h does, and its -flip mirrors top to bottom, as --flip v does.
  std::vector<std::string> magick;
};

// The two mixed cases tell the orders apart. Turned by 90 degrees and then mirrored, the top left
// corner ends at the top left; mirrored first and then turned, it ends at the bottom right. The
// crop at 30,15 asks for 100 x 100 but keeps only the 7 x 8 pixels that the 37 x 23 image has
// there.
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
    // Each case is written to PNG and to TIFF, so the operations are checked with two different
    // writers; both have to be equal pixel for pixel.
    for (const char *name : {"turned.png", "turned.tif"}) {
      const std::string out = path(name);
      std::vector<std::string> args = c.ours;
      args.push_back(input_);
      args.push_back(out);
      ToolResult run = convert(args);
      ASSERT_EQ(run.exitCode, 0) << run.output;
      // +repage in the crop cases drops the offset ImageMagick would otherwise keep for the cut
      // window.
      EXPECT_EQ(difference(out, expected(c.magick)), 0) << name;
    }
  }
}

// Reductions average areas like ImageMagick's -scale; enlargements are
// cubic, near the Catmull-Rom filter.
TEST_F(QilConvert, RescalesToTheGivenSize) {
  // The "!" makes ImageMagick take the size as it stands instead of fitting the image's
  // proportions into it.
  const std::vector<Operations> cases = {
      {{"--rescale", "18x11"}, {"-scale", "18x11!"}},
      {{"--rescale", "74x46"}, {"-filter", "Catrom", "-resize", "74x46!"}},
  };
  for (const Operations &c : cases) {
    // The second option word is the target size, which labels the case.
    SCOPED_TRACE(c.ours[1]);
    const std::string out = path("rescaled.png");
    std::vector<std::string> args = c.ours;
    args.push_back(input_);
    args.push_back(out);
    ToolResult run = convert(args);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // Only closeness is asked for, as two implementations of a filter round differently; 0.02 is
    // about 5 of 255 levels.
    EXPECT_LT(difference(out, expected(c.magick), "RMSE"), 0.02);
  }
}

// A crop window right of the image is refused when the run is set up.
TEST_F(QilConvert, CropBesideTheImageFails) {
  // The columns run from 0 to 36, so a window that starts at 37 has nothing in common with the
  // image. The status is 1, that of a failed run, not the 2 of a usage error.
  ToolResult run = convert({"--crop", "37,0,5,5", input_, path("beside.png")});
  EXPECT_EQ(run.exitCode, 1) << run.output;
}

// ---- Every operation family ------------------------------------------------

/* The library's own run of one call: input, the call, a TIFF output. */
using LibraryCall = std::function<int(ProcessADT *)>;

// Serves as the reference for an option: the operation is set between input and output, and then
// the run is started. Each step returns 0 on success and the chain stops at the first that does
// not.
bool libraryRun(const std::string &in, const std::string &out, const LibraryCall &call) {
  ProcessADT *p = QIL_createProcessADT();
  if (p == nullptr) return false;
  bool ok = QIL_setFileNameIn(p, in.c_str(), QIL_ImageTiff, 0, 0, 0, 1, 8, 0) == 0 && call(p) == 0 &&
            QIL_setFileNameOut(p, out.c_str(), QIL_ImageTiff, 1) == 0 && QIL_doProcess(p) == 0;
  // Reached after a failed step too, so the process object is released either way.
  QIL_destroyProcessADT(&p);
  return ok;
}

/* The image of a file reduced by the library to rows x cols raw bytes. */
std::vector<uint8_t> libraryReduced(const std::string &in, uint32_t rows, uint32_t cols) {
  // The library hands back a buffer through the pointer and size. Its bytes are copied into the
  // vector before QIL_deleteBuffer releases them, and a failed step leaves the vector empty.
  ProcessADT *p = QIL_createProcessADT();
  uint8_t *buffer = nullptr;
  uint32_t size = 0;
  std::vector<uint8_t> bytes;
  if (QIL_setFileNameIn(p, in.c_str(), QIL_ImageTiff, 0, 0, 0, 1, 8, 0) == 0 &&
      QIL_setRescale(p, rows, cols) == 0 && QIL_setBufferOut(p, &buffer, &size, QIL_ImageRaw, 1) == 0 &&
      QIL_doProcess(p) == 0)
    bytes.assign(buffer, buffer + size);
  QIL_deleteBuffer(&buffer);
  QIL_destroyProcessADT(&p);
  return bytes;
}

// Profiles installed on the system, not made by the tests; the test that uses them first checks
// that they can be read.
const char kAdobeRgb[] = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
const char kCmyk[] = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

struct Mapping {
  // Options of the converter for this case.
  std::vector<std::string> ours;
  // Chosen per case because some operations need a one-channel image: --threshold, for one, is
  // refused on RGB.
  bool gray;        /* on the gray fixture, else the RGB one */
  // Called by libraryRun on a process whose input is already set; 0 means the operation was
  // accepted.
  LibraryCall call; /* what the option maps onto */
};

// Each option gives the pixels of the library call it maps onto, on a
// small made-up image (an RGB and a gray one of 37 x 23 pixels).
TEST_F(QilConvert, EveryOperationGivesThePixelsOfItsLibraryCall) {
  // Checked up front so that a missing profile is reported by its path rather than as a failed
  // conversion.
  for (const char *profile : {kAdobeRgb, kCmyk})
    ASSERT_EQ(access(profile, R_OK), 0) << profile << " is needed (see scripts/deps/test-tools.txt)";
  const std::string gray = path("gray.tif");
  ASSERT_TRUE(writeTiff(gray, {patternPage(37, 23, 1)}));
  // Static, so that the lambdas can use them without a capture and the pointers handed to the
  // library still stand when QIL_doProcess runs, after the lambda has returned. The nine weights
  // add up to 16, the value of kSixteen.
  static const int32_t kKernel[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
  static const uint32_t kThree = 3, kSixteen = 16;
  // Lives outside the lambda that fills it, since the library is given a pointer to its bytes and
  // the run starts only after that lambda has returned.
  std::vector<uint8_t> lowPass;
  // Where an option leaves a value out, the library call shows what has to be derived: "20x" on 37
  // x 23 gives a height of 20 x 23 / 37 = 12.4, taken as 12, and "x46" a width of 46 x 37 / 23 =
  // 74. Library calls take rows before columns, the reverse of the option.
  const std::vector<Mapping> cases = {
      {{"--rotate", "7.5"}, false, [](ProcessADT *p) { return QIL_setSmallRotate(p, 7.5); }},
      {{"--rotate", "-15"}, true, [](ProcessADT *p) { return QIL_setSmallRotate(p, -15); }},
      {{"--rescale", "20x"}, false, [](ProcessADT *p) { return QIL_setRescale(p, 12, 20); }},
      {{"--rescale", "x46"}, true, [](ProcessADT *p) { return QIL_setRescale(p, 46, 74); }},
      {{"--deskew"},
       true,
       [](ProcessADT *p) { return QIL_setDeskewAndFill(p, 300, 300, 3, nullptr, 1, nullptr, 0); }},
      {{"--sharpen", "3"}, false, [](ProcessADT *p) { return QIL_setSharpen(p, 300, 300, 3); }},
      {{"--unsharp", "1.5,4"},
       false,
       [&](ProcessADT *p) {
         // The low-pass image is the input reduced by the radius of 4: 23 / 4 rounds to 6 rows and
         // 37 / 4 to 9 columns. The amount of 1.5 is passed as 384, which is 1.5 x 256.
         lowPass = libraryReduced(input_, 6, 9);
         return QIL_setFastSharpenUSM(p, lowPass.data(), 384, 0, 0, 6, 9, 3, 8, 0, 0, 0, 0);
       }},
      {{"--filter3x3", "1,2,1,2,4,2,1,2,1"},
       false,
       [](ProcessADT *p) { return QIL_set2DFilter(p, kKernel, &kThree, &kThree, &kSixteen, nullptr, 0); }},
      {{"--profile", kAdobeRgb}, false, [](ProcessADT *p) { return QIL_setDeviceRGBtoSRGB(p, kAdobeRgb); }},
      {{"--profile", kAdobeRgb, "--to-srgb"},
       false,
       [](ProcessADT *p) {
         return QIL_setDeviceRGBtoSRGB(p, kAdobeRgb) == 0 ? QIL_setDeviceRGBtoSRGB(p, kAdobeRgb) : -1;
       }},
      {{"--profile", std::string(kAdobeRgb) + ":" + kCmyk},
       false,
       [](ProcessADT *p) { return QIL_setDeviceRGBtoCMYK(p, kAdobeRgb, kCmyk, QIL_INTENT_PERCEPTUAL); }},
      {{"--to-cmyk"},
       false,
       [](ProcessADT *p) { return QIL_setSRGBtoCMYK(p, kCmyk, QIL_INTENT_PERCEPTUAL); }},
      {{"--levels", "20,200"},
       false,
       [](ProcessADT *p) {
         // One entry per channel, the same pair for each, since --levels takes a single low and
         // high value.
         const uint8_t low[3] = {20, 20, 20}, high[3] = {200, 200, 200};
         return QIL_setLevel(p, low, high, 3);
       }},
      {{"--auto-exposure=7"}, false, [](ProcessADT *p) { return QIL_setAutoExposure(p, 7); }},
      {{"--threshold", "100"}, true, [](ProcessADT *p) { return QIL_setThreshold(p, 100, 0); }},
      {{"--dither"}, true, [](ProcessADT *p) { return QIL_setErrorDiffuse(p, 0, nullptr, 0); }},
      {{"--halftone=4"},
       true,
       [](ProcessADT *p) {
         // The sixteen thresholds are 8, 24, 40 and so on up to 248, each once, in steps of 16.
         // Spread this way, a 4 x 4 cell turns on one more pixel for each step of gray.
         const uint8_t bayer[16] = {8, 136, 40, 168, 200, 72, 232, 104, 56, 184, 24, 152, 248, 120, 216, 88};
         return QIL_setHalftone(p, 4, 4, bayer, 0);
       }},
      {{"--threshold", "90", "--despeckle", "4"},
       true,
       [](ProcessADT *p) { return QIL_setThreshold(p, 90, 0) == 0 ? QIL_setDespeckle(p, 0, 4) : -1; }},
      {{"--moire=150"},
       false,
       [](ProcessADT *p) { return QIL_setMoireReduction(p, 23, 37, 150, 0, -1, -1); }},
      {{"--enhance-scan=300"},
       false,
       [](ProcessADT *p) {
         return QIL_setEnhanceScannedImage(p, 0, 300, 0, 300, 0, nullptr, nullptr, nullptr, 0, 0, nullptr);
       }},
      {{"--invert"}, false, [](ProcessADT *p) { return QIL_setInvert(p); }},
      {{"--gray"}, false, [](ProcessADT *p) { return QIL_setRGBtoGray(p); }},
  };
  for (const Mapping &c : cases) {
    std::string label;
    for (const std::string &a : c.ours) label += a + " ";
    SCOPED_TRACE(label);
    const std::string &in = c.gray ? gray : input_;
    // Both results are TIFF, so the comparison is between two files written in the same format and
    // what differs can only come from the operation or its settings.
    const std::string ours = path("ours.tif"), theirs = path("library.tif");
    std::vector<std::string> args = c.ours;
    args.push_back(in);
    args.push_back(ours);
    ToolResult run = convert(args);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // CMYK rows hold inks (0 is white) and are written as they are: no
    // warning of a reversed image.
    EXPECT_FALSE(contains(run.output, "white=0")) << run.output;
    // The reference run reads the same input file as the converter did.
    ASSERT_TRUE(libraryRun(in, theirs, c.call));
    EXPECT_EQ(difference(ours, theirs), 0);
    // The names are reused by each case. Removing both files, and insisting that they were there,
    // keeps a case from being compared with what the previous one left.
    ASSERT_EQ(unlink(ours.c_str()), 0);
    ASSERT_EQ(unlink(theirs.c_str()), 0);
  }
}

// The simplest options also match ImageMagick, which knows nothing of the
// library.
TEST_F(QilConvert, ThresholdInvertAndProportionalRescaleMatchImageMagick) {
  // An independent check: the comparison with library calls would still pass if the library itself
  // computed a wrong result, and ImageMagick would then disagree.
  const std::string gray = path("gray.tif");
  ASSERT_TRUE(writeTiff(gray, {patternPage(37, 23, 1)}));
  const std::string out = path("checked.png");
  ASSERT_EQ(convert({"--threshold", "128", gray, out}).exitCode, 0);
  // 128 of 255 is 50.196 percent. The ramp has 127 in column 18 and 134 in column 19, so the edge
  // between black and white has to fall between those two columns.
  EXPECT_EQ(difference(out, expected({"-threshold", "50.196%"}, gray)), 0);
  ASSERT_EQ(convert({"--invert", input_, out}).exitCode, 0);
  EXPECT_EQ(difference(out, expected({"-negate"})), 0);
  ToolResult run = convert({"--rescale", "x46", input_, out});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // Only the size is checked here: the width follows from the proportions, 46 x 37 / 23 = 74.
  EXPECT_TRUE(contains(run.output, "74 x 46 pixels")) << run.output;
}

// What the library would refuse, or what the image at that point cannot
// take, is a usage error that says so.
TEST_F(QilConvert, OperationsTheImageCannotTakeAreUsageErrors) {
  struct Refusal {
    std::vector<std::string> ours;
    // Part of the message that has to be printed; it also labels the case.
    const char *says;
  };
  // The cases run on the RGB fixture, which is why --threshold is told to put --gray first and
  // --despeckle finds no 1-bit image to clean. The last two depend on the output type, which
  // --type sets over the .png extension.
  const std::vector<Refusal> cases = {
      {{"--rotate", "15.5"}, "up to 15 degrees"},
      {{"--sharpen", "5"}, "0 to 4"},
      {{"--unsharp", "1"}, "AMOUNT,RADIUS"},
      {{"--filter3x3", "1,2,3"}, "nine"},
      {{"--threshold", "128"}, "put --gray before it"},
      {{"--despeckle", "3"}, "cleans 1-bit images"},
      {{"--to-srgb"}, "give --profile IN.icc before it"},
      {{"--profile", path("missing.icc")}, "No such file or directory"},
      {{"--enhance-scan"}, "give --enhance-scan=DPI"},
      {{"--levels", "0,256"}, "0 to 255"},
      {{"--moire=50"}, "80 to 200"},
      {{"--bit-depth", "16", "--type", "jpeg"}, "JPEG holds 8-bit samples"},
      {{"--alpha", "keep", "--type", "bmp"}, "BMP output has no alpha channel"},
  };
  for (const Refusal &c : cases) {
    SCOPED_TRACE(c.says);
    const std::string out = path("refused.png");
    std::vector<std::string> args = c.ours;
    args.push_back(input_);
    args.push_back(out);
    ToolResult run = convert(args);
    // Status 2 marks a mistake in the command line, against 1 for a run that failed.
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_TRUE(contains(run.output, c.says)) << run.output;
    // The refusal has to come before the output file is created.
    EXPECT_FALSE(exists(out));
  }
}

// ---- What the output keeps by default ---------------------------------------

TEST_F(QilConvert, SixteenBitsAndAlphaReachOutputsThatHoldThem) {
  const std::string deep = path("deep.png"), rgba = path("rgba.png");
  // The factor gives the samples low bytes of their own. An 8-bit 200 widens to 51400 (0xC8C8),
  // whose two bytes are alike; times 1.001 it is 51451 (0xC8FB). Without this, a passage through 8
  // bits could go unnoticed.
  ASSERT_EQ(
      runTool({"/usr/bin/convert", input_, "-depth", "16", "-evaluate", "multiply", "1.001", deep}).exitCode,
      0);
  // The alpha channel is a ramp from left to right, i / w for column i, so a channel that was
  // dropped, made constant or mirrored would differ.
  ASSERT_EQ(
      runTool({"/usr/bin/convert", input_, "-alpha", "set", "-channel", "A", "-fx", "i/w", "+channel", rgba})
          .exitCode,
      0);
  const std::string png = path("deep-out.png");
  ToolResult run = convert({deep, png});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // The depth is checked apart from the pixels: identify's %z tells what the file holds.
  EXPECT_EQ(runTool({"/usr/bin/identify", "-format", "%z", png}).output, "16");
  EXPECT_EQ(difference(png, deep), 0);

  const std::string tif = path("rgba-out.tif");
  run = convert({rgba, tif});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // The extra sample has to be marked as unassociated alpha: the colours are stored as they are,
  // not multiplied by the alpha.
  EXPECT_TRUE(contains(runTool({"/usr/bin/tiffinfo", tif}).output, "Extra Samples: 1<unassoc-alpha>"));
  EXPECT_EQ(difference(tif, rgba), 0);

  /* Asked for, or where the output cannot hold them, they go: the latter
   * with one warning that says what went. */
  run = convert({"--bit-depth", "8", "--alpha", "drop", rgba, path("plain.tif")});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // What the user asked to lose is lost without a word; only losses forced by the output type are
  // reported.
  EXPECT_FALSE(contains(run.output, "warning")) << run.output;
  EXPECT_TRUE(contains(run.output, "3 channels, 8 bits")) << run.output;
  run = convert({deep, path("flat.bmp")});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(contains(run.output,
                       "qilconvert: warning: BMP output cannot hold all of the input: its 16-bit "
                       "samples are reduced to 8 bits\n"))
      << run.output;
  run = convert({rgba, path("flat.jpg")});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(contains(run.output,
                       "qilconvert: warning: JPEG output cannot hold all of the input: its alpha "
                       "channel is dropped\n"))
      << run.output;
}

TEST_F(QilConvert, JpegGoesIntoPdfAsItIs) {
  for (const char *tool : {"/usr/bin/pdfimages", "/usr/bin/cjpeg"})
    ASSERT_NO_FATAL_FAILURE(requireTool(tool));
  const std::string jpg = path("photo.jpg"), pdf = path("photo.pdf");
  ASSERT_EQ(runTool({"/usr/bin/convert", input_, "-quality", "85", jpg}).exitCode, 0);
  ToolResult run = convert({jpg, pdf});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // With -j, pdfimages writes a DCT stream out as a .jpg file without decoding it, so the stored
  // bytes themselves can be compared.
  ASSERT_EQ(runTool({"/usr/bin/pdfimages", "-j", pdf, path("stored")}).exitCode, 0);
  std::ifstream a(jpg, std::ios::binary), b(path("stored-000.jpg"), std::ios::binary);
  const std::string original((std::istreambuf_iterator<char>(a)), std::istreambuf_iterator<char>());
  const std::string stored((std::istreambuf_iterator<char>(b)), std::istreambuf_iterator<char>());
  // Two files that could not be read would both give empty strings and compare as equal.
  EXPECT_FALSE(original.empty());
  EXPECT_EQ(stored, original);

  /* Decoded and changed, it is stored without loss: Flate. */
  run = convert({"--flip", "h", jpg, path("flipped.pdf")});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(
      contains(runTool({"/usr/bin/qpdf", "--show-object=3", path("flipped.pdf")}).output, "/FlateDecode"));
}

// JPEG files of every coding convert to TIFF and PDF with the defaults: a
// progressive or arithmetic-coded stream (larger than what the reader takes
// from a file at once) is decoded and coded again for the TIFF; a CMYK JPEG,
// which TIFF's JPEG compression cannot code, is stored losslessly (Deflate) in the
// TIFF and as it is in the PDF.
TEST_F(QilConvert, JpegFilesOfEveryCodingGoIntoTiffAndPdf) {
  for (const char *tool : {"/usr/bin/cjpeg", "/usr/bin/qpdf", "/usr/bin/pdfimages"})
    ASSERT_NO_FATAL_FAILURE(requireTool(tool));
  // A noisy picture of 320 x 240, large enough that its JPEG files pass the size asked for below.
  const std::string ppm = path("photo.ppm");
  ASSERT_EQ(runTool({"/usr/bin/convert", "-size", "320x240", "plasma:", "-seed", "7", ppm}).exitCode, 0);
  struct Case {
    const char *name;
    // The command that makes the JPEG, with "@" in place of its path.
    std::vector<std::string> make;
    const char *tiffCoding; /* tiffinfo's compression scheme */
  };
  const std::vector<Case> cases = {
      {"progressive", {"/usr/bin/cjpeg", "-progressive", "-outfile", "@", ppm}, "JPEG"},
      {"arithmetic", {"/usr/bin/cjpeg", "-arithmetic", "-outfile", "@", ppm}, "JPEG"},
      {"cmyk", {"/usr/bin/convert", ppm, "-colorspace", "CMYK", "@"}, "AdobeDeflate"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string jpg = path(std::string(c.name) + ".jpg");
    // A copy, as the table is const; "@" is replaced by the path of this case's file.
    std::vector<std::string> make = c.make;
    for (std::string &arg : make)
      if (arg == "@") arg = jpg;
    ASSERT_EQ(runTool(make).exitCode, 0);
    // Guards the fixture: a file that fits into one read would not exercise the refilling of the
    // reader's buffer.
    ASSERT_GT(fileSize(jpg), 8192);
    const std::string tif = path(std::string(c.name) + ".tif"), pdf = path(std::string(c.name) + ".pdf");
    ToolResult run = convert({jpg, tif});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // -D makes tiffinfo read the image data as well, so damaged strips show and not only wrong
    // tags.
    ToolResult info = runTool({"/usr/bin/tiffinfo", "-D", tif});
    EXPECT_EQ(info.exitCode, 0) << info.output;
    EXPECT_TRUE(contains(info.output, std::string("Compression Scheme: ") + c.tiffCoding)) << info.output;
    /* ImageMagick reads both through libjpeg: the TIFF coded once more
     * stays close, the one stored losslessly is equal. */
    EXPECT_LE(difference(tif, jpg, "RMSE"), std::string(c.tiffCoding) == "None" ? 0.0 : 0.02);
    run = convert({jpg, pdf});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(runTool({"/usr/bin/qpdf", "--check", pdf}).exitCode, 0);
    ASSERT_EQ(runTool({"/usr/bin/pdfimages", "-j", pdf, path("stored")}).exitCode, 0);
    std::ifstream a(jpg, std::ios::binary), b(path("stored-000.jpg"), std::ios::binary);
    const std::string original((std::istreambuf_iterator<char>(a)), std::istreambuf_iterator<char>());
    const std::string stored((std::istreambuf_iterator<char>(b)), std::istreambuf_iterator<char>());
    // The PDF has to hold the file byte for byte, whichever coding it uses: nothing is decoded on
    // the way.
    EXPECT_EQ(stored, original);
  }
}

// A JPEG cut short fails the same way whatever the output, a JPEG too (which
// would otherwise be a copy of the cut file), and leaves no output.
TEST_F(QilConvert, CutJpegFailsForEveryOutputAndLeavesNothing) {
  const std::string whole = path("whole.jpg"), half = path("half.jpg");
  ASSERT_EQ(
      runTool({"/usr/bin/convert", "-size", "320x240", "plasma:", "-seed", "3", "-quality", "90", whole})
          .exitCode,
      0);
  // Keeps the first half of the bytes: the headers are there and the picture data breaks off.
  ASSERT_EQ(
      runTool({"sh", "-c", "head -c $(($(stat -c %s '" + whole + "') / 2)) '" + whole + "' > '" + half + "'"})
          .exitCode,
      0);
  for (const char *name : {"out.png", "out.jpg", "out.tif", "out.pdf"}) {
    SCOPED_TRACE(name);
    ToolResult run = convert({half, path(name)});
    // The same message is asked of each of the four types, so the JPEG and PDF outputs, which
    // could take the stream over as it is, have to notice the cut too.
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_TRUE(contains(run.output, "Premature end of JPEG file")) << run.output;
    EXPECT_FALSE(exists(path(name)));
  }
}

// A TIFF page goes into a PDF in its own coding when nothing is asked: JPEG
// as JPEG, fax and other 1-bit pages as G4; deeper samples keep every bit
// whatever is asked.
TEST_F(QilConvert, TiffPagesGoIntoPdfInTheirOwnCodingWithEverySample) {
  for (const char *tool : {"/usr/bin/pdfimages", "/usr/bin/qpdf"}) ASSERT_NO_FATAL_FAILURE(requireTool(tool));
  struct Case {
    const char *name;
    std::vector<std::string> make;    /* ImageMagick's options for the page */
    std::vector<std::string> options; /* qilconvert's */
    const char *coding;               /* pdfimages -list: enc */
    const char *bits;                 /* pdfimages -list: bpc */
  };
  // The three 16-bit cases differ in what is asked (nothing, flate, none) and expect the same:
  // "image", pdfimages' word for data that is neither JPEG nor fax, at 16 bits. The factor of
  // 1.003 gives the samples low bytes that differ from their high ones.
  const std::vector<Case> cases = {
      {"jpeg", {"-quality", "85", "-compress", "jpeg"}, {}, "jpeg", "8"},
      {"g3", {"-threshold", "50%", "-monochrome", "-compress", "fax"}, {}, "ccitt", "1"},
      {"1-bit uncompressed",
       {"-threshold", "50%", "-monochrome", "-depth", "1", "-compress", "none"},
       {},
       "ccitt",
       "1"},
      {"16-bit lzw",
       {"-depth", "16", "-evaluate", "multiply", "1.003", "-compress", "lzw"},
       {},
       "image",
       "16"},
      {"16-bit, flate asked",
       {"-depth", "16", "-evaluate", "multiply", "1.003", "-compress", "none"},
       {"--compression", "flate"},
       "image",
       "16"},
      {"16-bit, none asked",
       {"-depth", "16", "-evaluate", "multiply", "1.003", "-compress", "none"},
       {"--compression", "none"},
       "image",
       "16"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Both names are reused by each case and overwritten.
    const std::string tif = path("page.tif"), pdf = path("page.pdf");
    std::vector<std::string> make = {"/usr/bin/convert", input_};
    make.insert(make.end(), c.make.begin(), c.make.end());
    make.push_back(tif);
    ASSERT_EQ(runTool(make).exitCode, 0);
    std::vector<std::string> args = c.options;
    args.push_back(tif);
    args.push_back(pdf);
    ToolResult run = convert(args);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ToolResult list =
        runTool({"sh", "-c", "pdfimages -list '" + pdf + "' | awk 'NR==3 {print $9, $8, $11}'"});
    std::istringstream fields(list.output);
    std::string coding, bits, object;
    fields >> coding >> bits >> object;
    EXPECT_EQ(coding, c.coding) << list.output;
    EXPECT_EQ(bits, c.bits) << list.output;
    // Decided by what the PDF holds, not by what was expected; a wrong depth has already been
    // reported above.
    if (bits == "16") {
      /* pdfimages brings 16-bit samples to 8 bits: the stream itself is
       * compared with ImageMagick's big-endian samples. */
      const std::string stream = path("stream.raw"), samples = path("samples.raw");
      // qpdf undoes the stream's filters and ImageMagick writes the TIFF's samples with the high
      // byte first, the order PDF uses. cmp fails on the first differing byte or on a different
      // length.
      ASSERT_EQ(runTool({"sh", "-c",
                         "qpdf --show-object=" + object + " --filtered-stream-data '" + pdf + "' > '" +
                             stream + "' && convert '" + tif + "' -endian MSB -depth 16 rgb:'" + samples +
                             "' && cmp '" + stream + "' '" + samples + "'"})
                    .exitCode,
                0);
    } else {
      ASSERT_EQ(runTool({"/usr/bin/pdfimages", "-png", pdf, path("image")}).exitCode, 0);
      EXPECT_EQ(difference(path("image-000.png"), tif), 0);
    }
  }
}

// ---- Command-line conventions -------------------------------------------------

TEST_F(QilConvert, DashReadsStandardInputAndWritesStandardOutput) {
  const std::string out = path("piped.png");
  // A temporary directory of the test's own: other tests' conversions run
  // beside it in the shared one.
  const std::string tmp = path("tmp");
  ASSERT_EQ(runTool({"/bin/mkdir", tmp}).exitCode, 0);
  // The paths go in as positional parameters, with "sh" as $0, so the shell does not split or
  // expand them. $1 is the input, $2 the program, $3 the output and $4 the temporary directory.
  // The status is that of the last command in the pipe, the converter.
  ToolResult run =
      runTool({"/bin/sh", "-c", "export TMPDIR=\"$4\"; cat \"$1\" | \"$2\" --type PNG - - > \"$3\"", "sh",
               input_, kConvert, out, tmp});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // Standard output went into the file, so this text was printed on standard error: the report has
  // to stay out of the image data.
  EXPECT_TRUE(contains(run.output, "wrote standard output: PNG, 37 x 23 pixels")) << run.output;
  EXPECT_EQ(difference(out, input_), 0);
  for (const char *quiet : {"--quiet", "-q"}) {
    run = runTool({"/bin/sh", "-c", "export TMPDIR=\"$5\"; \"$1\" \"$2\" \"$3\" \"$4\"", "sh", kConvert,
                   quiet, input_, path("quiet.png"), tmp});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // Not a shorter report but none: the output has to be empty.
    EXPECT_EQ(run.output, "") << quiet;
  }
  // With "-" there is no extension to choose a type from, so leaving out --type is a usage error.
  EXPECT_EQ(convert({input_, "-"}).exitCode, 2) << "standard output needs --type";
  /* Nothing is left in the temporary directory. */
  EXPECT_EQ(runTool({"/bin/sh", "-c", "ls -A \"$1\" | wc -l", "sh", tmp}).output, "0\n");
}

// --list-formats speaks of files, extensions and depths; --list-formats=all
// is every column of the library's format table, types without a file of
// their own among them.
TEST_F(QilConvert, ListsWhatEachTypeIsReadFromAndWrittenTo) {
  ToolResult run = convert({"--list-formats"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // Returns the line that begins with start, without its newline. The search includes the newline
  // before it, so the word does not match in the middle of a line, and the very first line cannot
  // be found. An unknown start gives an empty string, which then fails the checks on its cells.
  auto lineOf = [](const std::string &text, const std::string &start) {
    const size_t at = text.find("\n" + start);
    return at == std::string::npos ? std::string() : text.substr(at + 1, text.find('\n', at + 1) - at - 1);
  };
  const std::string tiff = lineOf(run.output, "TIFF ");
  for (const char *cell : {".tif .tiff", "contents, extension", "1, 8, 16", "kept", "none, g3, g4, jpeg"})
    EXPECT_TRUE(contains(tiff, cell)) << cell << "\n" << run.output;
  EXPECT_TRUE(contains(lineOf(run.output, "PostScript "), "none, flate")) << run.output;
  EXPECT_TRUE(contains(lineOf(run.output, "camera raw "), "contents")) << run.output;
  // Words of the library's full table: they belong to --list-formats=all and have to stay out of
  // the short list.
  for (const char *word : {"file, buffer", "function", "CCITT G4"})
    EXPECT_FALSE(contains(run.output, word)) << word << "\n" << run.output;

  run = convert({"--list-formats=all"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // rfind with position 0 can only match at the very start, so this asks that the table's heading
  // come first.
  EXPECT_EQ(run.output.rfind("| type | number | extensions |", 0), 0u) << run.output;
  for (const char *row : {"| CCITT G4 | 3 | - | - | fax stream | file, buffer |", "| JPEG XR |"})
    EXPECT_TRUE(contains(run.output, row)) << row << "\n" << run.output;
  EXPECT_EQ(convert({"--list-formats=some"}).exitCode, 2);
}

// A stopped run removes the temporary file its output is written to and
// leaves the old output as it was, with the exit status of the signal.
TEST_F(QilConvert, StoppedRunLeavesNothingBehind) {
  const std::string out = path("big.png");
  // Counts the entries of the scratch directory whose names begin with "QIL". The temporary file
  // is looked for there because the output path lies in it.
  auto temporaries = [this] {
    int n = 0;
    for (const std::string &name : entries()) n += name.compare(0, 3, "QIL") == 0;
    return n;
  };
  {
    // The inner block closes the stream, so the three bytes are on disk before the first run
    // starts.
    std::ofstream old(out);
    old << "old";
  }
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    /* A long enlargement written as PNG: seconds of work. */
    std::vector<std::string> args = {kConvert, "--rescale", "6000x6000", input_, out};
    // The pointers refer to the strings in args, which has to stay unchanged until the program is
    // spawned. posix_spawn expects a null pointer at the end.
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid;
    // Started directly rather than through runTool, since the test needs the process id to send it
    // a signal while it works.
    ASSERT_EQ(posix_spawn(&pid, kConvert, nullptr, nullptr, argv.data(), environ), 0);
    // Waits up to 500 x 10 ms = 5 seconds for the temporary file, so that the signal arrives once
    // there is something to remove.
    for (int i = 0; i < 500 && temporaries() == 0; ++i) usleep(10000);
    ASSERT_EQ(temporaries(), 1);
    // Lets the run get further into its work before it is stopped.
    usleep(300000);
    kill(pid, sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The program has to catch the signal and exit by itself; being killed by it would leave the
    // temporary file in place.
    ASSERT_TRUE(WIFEXITED(status));
    // The shell's convention: 130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP.
    EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
    EXPECT_EQ(temporaries(), 0);
    // The three bytes of "old", untouched. The file serves the next signal as well, so each round
    // starts from the same state.
    EXPECT_EQ(fileSize(out), 3);
  }
}

// ---- Pages ------------------------------------------------------------------

TEST_F(QilConvert, PageOptionChoosesThePageOfATwoPageTiff) {
  const std::string two = path("two.tif"), second = path("second.tif");
  // The pages differ in size and in blue, so taking the wrong one shows at once.
  Page p1 = patternPage(20, 12, 3, 0), p2 = patternPage(15, 9, 3, 99);
  ASSERT_TRUE(writeTiff(two, {p1, p2}));
  // The second page alone serves as the reference for --page 2, which counts pages from 1.
  ASSERT_TRUE(writeTiff(second, {p2}));

  const std::string out = path("page.png");
  ToolResult run = convert({"--page", "2", two, out});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(difference(out, second), 0);

  run = convert({two, out});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // Without --page the first page is taken, recognised here by its size.
  EXPECT_TRUE(contains(run.output, "20 x 12 pixels")) << run.output;

  run = convert({"--page", "3", two, path("none.png")});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(contains(run.output, "qilconvert: library: ")) << run.output;
  // The library's own message reaches the user, with the number of pages the file does have.
  EXPECT_TRUE(contains(run.output, "only 2 image(s)")) << run.output;
  EXPECT_FALSE(exists(path("none.png")));
}

// ---- Failures ---------------------------------------------------------------

TEST_F(QilConvert, BadInputFailsWithTheLibrarysErrorAndLeavesNoOutput) {
  const std::string broken = path("broken.tif"), truncated = path("truncated.tif");
  // The first four bytes are a valid little-endian TIFF signature, so the file is taken for TIFF.
  // The next four, " thi", are then read as the offset of the first directory, which lies far
  // beyond the end of the file.
  const char header[] = "II*\0 this is no image";
  FILE *f = fopen(broken.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // sizeof counts the zero byte inside the text, where strlen would stop after "II*"; the 1 taken
  // off is the terminator.
  ASSERT_EQ(fwrite(header, 1, sizeof header - 1, f), sizeof header - 1);
  fclose(f);
  /* A real TIFF cut short inside its pixel data. */
  Page big = patternPage(200, 150, 3);
  ASSERT_TRUE(writeTiff(truncated, {big}));
  ASSERT_EQ(truncate(truncated.c_str(), 4000), 0);

  for (const std::string &bad : {broken, truncated}) {
    SCOPED_TRACE(bad);
    const std::string out = path("out.png");
    ToolResult run = convert({bad, out});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_TRUE(contains(run.output, "qilconvert: failed: ")) << run.output;
    EXPECT_TRUE(contains(run.output, "qilconvert: library: ")) << run.output;
    /* Errors and warnings only: the lines that report a call went well
     * are for --verbose. */
    EXPECT_FALSE(contains(run.output, "() ok")) << run.output;
    EXPECT_FALSE(exists(out));
  }
}

// A PDF image stored without compression is held whole in memory; the bound
// on such images, from --memory-limit or QILCONVERT_MEMORY_LIMIT (MiB),
// refuses a larger one by name. The same image under Flate is pulled row by
// row and converts within the same bound.
TEST_F(QilConvert, MemoryLimitRefusesImagesHeldWholeAndLeavesFlateImagesAlone) {
  // The image is 1600 x 1000 = 1600000 bytes, between 1 MiB (1048576) and 2 MiB (2097152), so a
  // limit of 1 refuses it and a limit of 2 lets it pass.
  const std::string gray = path("gray.png"), stored = path("stored.pdf"), flate = path("flate.pdf");
  ASSERT_EQ(runTool({"/usr/bin/convert", "-size", "1600x1000", "gradient:white-black", "-depth", "8",
                     "-colorspace", "gray", gray})
                .exitCode,
            0);
  ASSERT_EQ(convert({"--quiet", "--compression", "none", gray, stored}).exitCode, 0);
  ASSERT_EQ(convert({"--quiet", "--compression", "flate", gray, flate}).exitCode, 0);
  // Has to outlive the table, whose entries keep a pointer to its characters.
  const std::string refusal =
      "image of 1600000 bytes is larger than the 1048576 bytes an image may hold in memory";
  const struct {
    const char *name;
    // The whole command, not only the options, since some cases go through env. The output path
    // comes last, where the loop picks it up for the comparison.
    std::vector<std::string> run;
    int exitCode;
    const char *said;
  } cases[] = {
      {"option", {kConvert, "--memory-limit", "1", stored, path("out1.png")}, 1, refusal.c_str()},
      {"environment",
       {"env", "QILCONVERT_MEMORY_LIMIT=1", kConvert, stored, path("out2.png")},
       1,
       refusal.c_str()},
      {"option over the environment",
       {"env", "QILCONVERT_MEMORY_LIMIT=1", kConvert, "--memory-limit", "2", stored, path("out3.png")},
       0,
       "wrote"},
      {"Flate image under the bound", {kConvert, "--memory-limit", "1", flate, path("out4.png")}, 0, "wrote"},
      {"bound out of range",
       {kConvert, "--memory-limit", "0", stored, path("out5.png")},
       2,
       "--memory-limit needs MiB"},
      {"environment not a number",
       {"env", "QILCONVERT_MEMORY_LIMIT=lots", kConvert, stored, path("out6.png")},
       2,
       "QILCONVERT_MEMORY_LIMIT needs MiB"},
      /* Any bound whose bytes a 64-bit count holds, past 2048 MiB. */
      {"environment above 2048 MiB",
       {"env", "QILCONVERT_MEMORY_LIMIT=4096", kConvert, stored, path("out7.png")},
       0,
       "wrote"},
      {"the largest bound",
       {kConvert, "--memory-limit", "17592186044415", stored, path("out8.png")},
       0,
       "wrote"},
      {"past the largest bound",
       {kConvert, "--memory-limit", "17592186044416", stored, path("out9.png")},
       2,
       "--memory-limit needs MiB from 1 to 17592186044415"},
  };
  // The limit is kept in bytes in 64 bits. 17592186044415 is 2^44 - 1, and that many MiB are 2^64
  // - 2^20 bytes, which still fit; one MiB more gives 2^64 and is refused.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ToolResult r = runTool(c.run);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    EXPECT_TRUE(contains(r.output, c.said)) << r.output;
    if (c.exitCode == 0) {
      // Each case that succeeds also has to give the right pixels, compared with the PNG the PDFs
      // were made from.
      EXPECT_EQ(difference(c.run.back(), gray), 0);
    }
  }
}

// A file that cannot be opened is reported in the system's words.
TEST_F(QilConvert, UnopenableFilesSayWhy) {
  // Three ways an open can fail: a missing input, an output whose directory does not exist, and an
  // input without read permission.
  const std::string out = path("out.png");
  ToolResult run = convert({path("missing.tif"), out});
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_TRUE(contains(run.output, "missing.tif: No such file or directory")) << run.output;
  EXPECT_FALSE(exists(out));

  run = convert({input_, path("no-such-dir/out.png")});
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_TRUE(contains(run.output, "No such file or directory")) << run.output;

  const std::string locked = path("locked.tif");
  ASSERT_TRUE(writeTiff(locked, {patternPage(5, 5, 3)}));
  // Mode 0 takes away every permission, the owner's included.
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  if (geteuid() != 0) { /* root reads whatever the mode says */
    run = convert({locked, out});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_TRUE(contains(run.output, "Permission denied")) << run.output;
  }
}

TEST_F(QilConvert, RefusesToWriteOverItsInput) {
  const off_t before = fileSize(input_);
  const std::string alias = path("alias.tif");
  // A hard link: two different names for one file. Comparing the paths would miss it, so the
  // converter has to compare the files themselves.
  ASSERT_EQ(link(input_.c_str(), alias.c_str()), 0);
  ToolResult run = convert({input_, alias});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(contains(run.output, "same file")) << run.output;
  // The input must not have been truncated by opening it for writing before the refusal.
  EXPECT_EQ(fileSize(input_), before);
}

TEST_F(QilConvert, ShowsTheLibrarysWarningsAfterARun) {
  // The input is too small for a skew to be found, which the library answers with a warning; the
  // run still succeeds and the warning has to reach the user.
  ToolResult run = convert({"--deskew", input_, path("small.png")});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(contains(run.output, "qilconvert: library: detectSkew: WARNING")) << run.output;
  EXPECT_FALSE(contains(run.output, "() ok")) << run.output;
}

// A compression the output cannot honour is refused with what it offers,
// instead of a silently different file.
TEST_F(QilConvert, CompressionsTheOutputCannotHonourAreUsageErrors) {
  struct Refusal {
    // Complete arguments with the output last, as the check for a left-over file takes it from
    // there.
    std::vector<std::string> args;
    const char *says;
  };
  const std::string gray = path("gray.tif"), tif = path("refused.tif");
  ASSERT_TRUE(writeTiff(gray, {patternPage(9, 7, 1)}));
  // What is offered depends on the image as it reaches the writer, not only on the type: the RGB
  // input gets none, jpeg and flate, while the gray one after --threshold has 1 bit and gets g3
  // and g4 in place of jpeg.
  const std::vector<Refusal> cases = {
      {{"--compression", "g4", input_, tif}, "for this image TIFF output offers none, jpeg, flate"},
      {{"--compression", "G3", gray, tif}, "codes 1-bit images"},
      {{"--compression", "jpeg", "--threshold", "99", gray, tif},
       "for this image TIFF output offers none, g3, g4, flate"},
      {{"--compression", "g4", input_, path("refused.png")}, "PNG output offers no choice of compression"},
      {{"--compression", "g3", input_, path("refused.pdf")}, "PDF output offers none, g4, jpeg, flate"},
  };
  for (const Refusal &c : cases) {
    SCOPED_TRACE(c.says);
    ToolResult run = convert(c.args);
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_TRUE(contains(run.output, c.says)) << run.output;
    EXPECT_FALSE(exists(c.args.back()));
  }
}

TEST_F(QilConvert, UsageErrorsExitWithTwoAndTheUsage) {
  const std::string out = path("out.png");
  // Grouped by cause: too few or too many names, an unknown option, values out of range or badly
  // formed, geometries with a wrong number of parts, an unknown extension, and an option at the
  // very end without its value.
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
  // The arguments joined by spaces label the case; the empty command line gives an empty label.
  for (const std::vector<std::string> &args : cases) {
    std::string label;
    for (const std::string &a : args) label += a + " ";
    SCOPED_TRACE(label);
    ToolResult run = convert(args);
    EXPECT_EQ(run.exitCode, 2) << run.output;
    // Besides the status, each of these has to show the usage text.
    EXPECT_TRUE(contains(run.output, "usage: qilconvert")) << run.output;
    EXPECT_FALSE(exists(out));
  }
}

TEST_F(QilConvert, HelpAndVersion) {
  ToolResult help = convert({"--help"});
  // Asking for help is no error, so the status is 0, unlike the usage text shown after a mistake.
  EXPECT_EQ(help.exitCode, 0);
  for (const char *option : {"--page", "--compression", "--quality", "--rotate", "--flip", "--bit-depth",
                             "--rescale", "--crop", "--type"})
    EXPECT_TRUE(contains(help.output, option)) << option;
  ToolResult version = convert({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // The minor version is left open, so that a release within 1.x does not break the test.
  EXPECT_TRUE(contains(version.output, "libuvoqil 1.")) << version.output;
}

// The help's extension list is the format table's: every extension of a type
// the converter writes by name, each as a word of its own.
TEST_F(QilConvert, HelpListsTheExtensionsOfTheFormatTable) {
  ToolResult help = convert({"--help"});
  ASSERT_EQ(help.exitCode, 0);
  // Newlines and commas become spaces and the text is padded at both ends, so each extension can
  // be searched for with a space on either side: " .tif " is then not satisfied by ".tiff".
  std::string words = " ";
  for (char c : help.output) words += c == '\n' || c == ',' ? ' ' : c;
  words += ' ';
  size_t count = 0, listed = 0;
  const QIL_Format *formats = qil_formats(&count);
  for (size_t i = 0; i < count; ++i) {
    // Types that cannot be written to a file, or that have no extension, have nothing to offer as
    // an output name and are passed over.
    if ((formats[i].writeTo & QIL_OutFile) == 0 || formats[i].extensions[0] == '\0') continue;
    std::string list = formats[i].extensions;
    // Splits the space-separated list: for "tif tiff" the first word ends at 3, the next starts at
    // 4, and the last runs to the end of the string because no space follows.
    for (size_t start = 0; start < list.size();) {
      size_t end = list.find(' ', start);
      if (end == std::string::npos) end = list.size();
      const std::string word = " ." + list.substr(start, end - start) + " ";
      EXPECT_NE(words.find(word), std::string::npos) << word;
      ++listed;
      start = end + 1;
    }
  }
  // Guards against an empty check: a table that came back short or with its entries passed over
  // would otherwise let the loop succeed without testing much.
  EXPECT_GE(listed, 10u);
  // The reverse check, on one extension that must not be offered for output.
  EXPECT_EQ(words.find(" .psd "), std::string::npos);
}

// ---- Progress ---------------------------------------------------------------

TEST_F(QilConvert, ProgressFollowsTheRowsOfALongImage) {
  /* 2500 rows of one gray column: long, yet quick. */
  const std::string raw = path("tall.raw"), out = path("tall.tif");
  std::vector<uint8_t> column(2500);
  // The values wrap from 255 to 0 every 256 rows.
  for (size_t i = 0; i < column.size(); ++i) column[i] = (uint8_t)i;
  FILE *f = fopen(raw.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fwrite(column.data(), 1, column.size(), f), column.size());
  fclose(f);

  // The same conversion without --progress: its output is captured through a pipe, and there the
  // row reports stay off unless asked for.
  ToolResult quiet = convert({"--raw", "1x2500x1", raw, out});
  ASSERT_EQ(quiet.exitCode, 0) << quiet.output;
  EXPECT_FALSE(contains(quiet.output, "row ")) << "no progress on a pipe without --progress";

  ToolResult shown = convert({"--progress", "--raw", "1x2500x1", raw, out});
  ASSERT_EQ(shown.exitCode, 0) << shown.output;
  // A line comes at 1000 and at 2000 rows (1000 / 2500 = 40%), and one at the last row even though
  // 2500 is no multiple of 1000, so the report ends at 100%.
  EXPECT_TRUE(contains(shown.output, "qilconvert: row 1000 of 2500 (40%)\n")) << shown.output;
  EXPECT_TRUE(contains(shown.output, "qilconvert: row 2000 of 2500 (80%)\n")) << shown.output;
  EXPECT_TRUE(contains(shown.output, "qilconvert: row 2500 of 2500 (100%)\n")) << shown.output;
  // Progress alone must not bring the library's own messages along.
  EXPECT_FALSE(contains(shown.output, "library")) << shown.output;
}

}  // namespace
