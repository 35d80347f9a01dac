// TIFF inputs that whole-file copies and the reader mishandled: damaged
// strip data copied into a TIFF as if sound, a 16-bit page of a multi-page
// file written at 8 bits, a planar page whose RowsPerStrip cannot be right
// read with its planes shifted, small files that claim tiles and planar
// strips far larger than their data, pages added to a TIFF read through
// twice, and min-is-white gray pages that went into PDF as negatives. The
// damaged, claiming, warning and gray files are written by
// tiff_fixtures.py; outputs are read back with ImageMagick, tiffinfo,
// libtiff's tiff2rgba, poppler and Ghostscript.
#include <fcntl.h>
#include <stdlib.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "qilconvert_formats_support.h"
#include "resource_use.h"

namespace {

using namespace qilconvert_test;

const char kFixtures[] = UVO_TEST_SOURCE_DIR "/tests/tools/tiff_fixtures.py";

std::string fileBytes(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The first line of a run's output that names an error.
std::string firstError(const std::string &output) {
  size_t at = output.find("ERROR");
  if (at == std::string::npos) at = output.find("Unable");
  if (at == std::string::npos) return std::string();
  const size_t end = output.find('\n', at);
  return output.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Peak resident size (KB) of a child qilconvert run and its exit code;
// its output is dropped.
struct Peak {
  int exitCode = -1;
  long kb = 0;
};
Peak peakOf(std::vector<std::string> args) {
  args.insert(args.begin(), UVO_TEST_BIN_DIR "/qilconvert");
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  Peak peak;
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    rusage use{};
    if (wait4(pid, &status, 0, &use) == pid && WIFEXITED(status)) peak.exitCode = WEXITSTATUS(status);
    peak.kb = use.ru_maxrss;
  }
  posix_spawn_file_actions_destroy(&actions);
  return peak;
}

class TiffInputs : public uvo_test::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    for (const char *tool : {"/usr/bin/convert", "/usr/bin/compare", "/usr/bin/tiffinfo", "/usr/bin/tiffcp"})
      ASSERT_EQ(access(tool, X_OK), 0) << tool << " is needed (see scripts/deps/)";
  }

  // A file of tiff_fixtures.py.
  std::string fixture(const std::string &kind) {
    const std::string out = path(kind + ".tif");
    make({"/usr/bin/python3", kFixtures, kind, out});
    return out;
  }

  // ImageMagick's samples of an image at a depth.
  std::string samples(const std::string &image, int depth = 8) {
    ToolResult r = runTool({"/usr/bin/convert", image, "-depth", std::to_string(depth), "rgb:-"});
    EXPECT_EQ(r.exitCode, 0) << image << ": " << r.output;
    return r.output;
  }
};

// ---- orientation ----------------------------------------------------------------

// The bytes a TIFF's first page stores in its strips, by tiffinfo.
long storedBytes(const std::string &tiff) {
  const std::string info = runTool({"/usr/bin/tiffinfo", "-s", tiff}).output;
  long total = 0;
  for (size_t at = info.find(": ["); at != std::string::npos; at = info.find(": [", at + 1))
    total += atol(info.c_str() + info.find(',', at) + 1);
  return total;
}

// The filter of the one image of a PDF written by qpdf, whose image
// dictionary stands on one line: "/DCTDecode", "/FlateDecode", or "" for
// none.
std::string imageFilter(const std::string &pdf) {
  const size_t image = pdf.find("/Subtype /Image");
  if (image == std::string::npos) return "no image";
  const size_t start = pdf.rfind('\n', image) + 1, end = pdf.find('\n', image);
  const std::string dictionary = pdf.substr(start, end - start);
  const size_t filter = dictionary.find("/Filter /");
  if (filter == std::string::npos) return std::string();
  const size_t name = filter + 8;
  return dictionary.substr(name, dictionary.find(' ', name) - name);
}

// Each of the eight orientations is stood upright in PDF output as in PNG
// output: a turned page went into PDF turned by the page's rotation, and a
// mirrored one (2, 4, 5, 7) went in unmirrored, then uncompressed, some
// twenty times the page's data. The PDF holds the page's coding (JPEG stays
// JPEG, an LZW page goes in as Flate) in about as many bytes as the page
// stores. Ghostscript draws the PDF page at the image's resolution, pixel
// for pixel; ImageMagick's reading of the page without its orientation,
// turned and mirrored by ImageMagick as the orientation says, stands
// against the PNG (ImageMagick's own upright reading is held to the same
// for the LZW page: it decodes JPEG data another way where it stands the
// page upright itself). A mirrored JPEG page is drawn from coefficients
// moved without decoding, whose inverse transform rounds differently:
// there, every sample is allowed 1% (2.55 of 255 levels).
TEST_F(TiffInputs, EveryOrientationIsStoodUprightInPdfAsInPngKeepingTheCoding) {
  const std::string base = path("base.png");
  make({"/usr/bin/convert",
        "-size",
        "301x203",
        "gradient:red-blue",
        "-fill",
        "green",
        "-draw",
        "rectangle 0,0 29,14",
        "-fill",
        "yellow",
        "-draw",
        "circle 150,100 190,130",
        "-alpha",
        "off",
        "-depth",
        "8",
        "-density",
        "72",
        "-units",
        "PixelsPerInch",
        base});
  const struct {
    const char *coding, *filter, *fuzz;
  } codings[] = {{"lzw", "/FlateDecode", "0"}, {"jpeg", "/DCTDecode", "1%"}};
  for (const auto &c : codings) {
    const std::string coded = path(std::string(c.coding) + ".tif");
    make({"/usr/bin/convert", base, "-compress", c.coding, coded});
    const long stored = storedBytes(coded);
    ASSERT_GT(stored, 0);
    for (int orientation = 1; orientation <= 8; ++orientation) {
      SCOPED_TRACE(std::string(c.coding) + ", orientation " + std::to_string(orientation));
      const std::string n = c.coding + std::to_string(orientation), in = path("o" + n + ".tif");
      make({"/bin/cp", coded, in});
      make({"tiffset", "-s", "274", std::to_string(orientation), in});
      const std::string png = path("o" + n + ".png"), pdf = path("o" + n + ".pdf"),
                        upright = path("im" + n + ".png");
      ASSERT_EQ(qilconvert({in, png}).exitCode, 0);
      ToolResult r = qilconvert({in, pdf});
      ASSERT_EQ(r.exitCode, 0) << r.output;
      std::vector<std::string> stand = {"/usr/bin/convert", coded};
      stand.insert(stand.end(), uprightBy(orientation).begin(), uprightBy(orientation).end());
      stand.push_back(upright);
      make(stand);
      EXPECT_EQ(differingPixels(png, upright), 0);
      if (std::string(c.coding) == "lzw") {
        const std::string own = path("auto" + n + ".png");
        make({"/usr/bin/convert", in, "-auto-orient", own});
        EXPECT_EQ(differingPixels(own, upright), 0);
      }
      const std::string drawn = path("gs" + n + ".ppm");
      make({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-r72", "-sDEVICE=ppmraw", "-sOutputFile=" + drawn,
            pdf});
      ToolResult differing =
          runTool({"/usr/bin/compare", "-fuzz", c.fuzz, "-metric", "AE", png, drawn, "null:"});
      EXPECT_EQ(differing.output, "0") << differing.output;
      // The image's coding, and its size beside the page's own data.
      const std::string pdfText = fileBytes(pdf);
      EXPECT_EQ(imageFilter(pdfText), c.filter);
      EXPECT_LE((long)pdfText.size(), stored * 3 / 2) << "page data " << stored;
    }
  }
}

// A JPEG page in strips of YCbCr subsampled 2 x 2 (as tiffcp -c jpeg writes
// it) cannot stand alone as one JPEG stream, so its data cannot be
// transposed: mirrored, it is decoded, mirrored and coded again as JPEG at
// the default quality, named in a warning, not stored as Flate at several
// times the page's data. Ghostscript's drawing stands against the PNG
// output within JPEG's loss (30 dB).
TEST_F(TiffInputs, AMirroredJpegPageThatCannotBeTransposedIsCodedAgainAsJpeg) {
  const std::string plain = path("plain.tif"), coded = path("ycbcr.tif");
  make({"/usr/bin/convert", "-size", "301x203", "gradient:red-blue", "-fill", "yellow", "-draw",
        "circle 150,100 190,130", "-alpha", "off", "-depth", "8", "-density", "72", "-units", "PixelsPerInch",
        "-compress", "none", plain});
  make({"tiffcp", "-c", "jpeg", "-r", "16", plain, coded});
  const long stored = storedBytes(coded);
  ASSERT_GT(stored, 0);
  for (int orientation : {2, 4, 5, 7}) {
    SCOPED_TRACE("orientation " + std::to_string(orientation));
    const std::string n = std::to_string(orientation), in = path("y" + n + ".tif"),
                      png = path("y" + n + ".png"), pdf = path("y" + n + ".pdf"),
                      drawn = path("y" + n + ".ppm");
    make({"/bin/cp", coded, in});
    make({"tiffset", "-s", "274", n, in});
    ASSERT_EQ(qilconvert({in, png}).exitCode, 0);
    ToolResult r = qilconvert({in, pdf});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("cannot be mirrored as it is"), std::string::npos) << r.output;
    const std::string pdfText = fileBytes(pdf);
    EXPECT_EQ(imageFilter(pdfText), "/DCTDecode");
    EXPECT_LE((long)pdfText.size(), stored * 3 / 2) << "page data " << stored;
    make({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-r72", "-sDEVICE=ppmraw", "-sOutputFile=" + drawn,
          pdf});
    ToolResult psnr = runTool({"/usr/bin/compare", "-metric", "PSNR", png, drawn, "null:"});
    EXPECT_GE(atof(psnr.output.c_str()), 30.0) << psnr.output;
  }
}

// ---- gray pages of every depth -------------------------------------------------

// 8-bit samples of an image: its gray samples, or with channel "r" the red
// samples of an RGBA image (a gray page as libtiff's RGBA reading gives it).
std::string eightBitSamples(const std::string &image, const char *channel = "gray") {
  ToolResult r = runTool({"/usr/bin/convert", image, "-depth", "8", std::string(channel) + ":-"});
  EXPECT_EQ(r.exitCode, 0) << image << ": " << r.output.substr(0, 400);
  return r.output;
}

// Ghostscript's drawing of the pages of PDF and PostScript documents at 72
// pixels per inch, one after another, as red samples: its gray device takes
// 1 off some gray levels, its RGB device draws them exactly. The binary
// PPM it writes of each page: "P6", a comment line, width, height and 255,
// then RGB samples.
std::vector<std::string> ghostscript(const std::vector<std::string> &documents, const std::string &drawn) {
  std::vector<std::string> args = {
      "/usr/bin/gs", "-q",   "-dNOPAUSE",       "-dBATCH",
      "-dSAFER",     "-r72", "-sDEVICE=ppmraw", "-sOutputFile=" + drawn + "-%d.ppm"};
  args.insert(args.end(), documents.begin(), documents.end());
  make(args);
  std::vector<std::string> pages;
  for (size_t n = 1; n <= documents.size(); ++n) {
    std::ifstream f(drawn + "-" + std::to_string(n) + ".ppm", std::ios::binary);
    std::string magic, red;
    size_t width = 0, height = 0, top = 0;
    f >> magic >> std::ws;
    while (f.peek() == '#') f.ignore(1 << 16, '\n');
    f >> width >> height >> top;
    f.get();
    std::string rgb(width * height * 3, '\0');
    if (magic == "P6" && top == 255 && f.read(&rgb[0], std::streamsize(rgb.size())))
      for (size_t i = 0; i < rgb.size(); i += 3) red.push_back(rgb[i]);
    pages.push_back(red);
  }
  return pages;
}

// The largest difference between two sample strings of equal length; 256
// when their lengths differ.
int largestDifference(const std::string &a, const std::string &b) {
  if (a.size() != b.size() || a.empty()) return 256;
  int most = 0;
  for (size_t i = 0; i < a.size(); ++i) most = std::max(most, abs(int(uint8_t(a[i])) - int(uint8_t(b[i]))));
  return most;
}

class GrayDepths : public TiffInputs, public ::testing::WithParamInterface<int> {};

// Gray pages of 1, 2, 4, 8 and 16 bits, stored min-is-white or
// min-is-black, uncompressed and in each coding libtiff writes for them,
// look in PDF and PostScript output as in PNG output, and the PNG output as
// libtiff's own reading of the page (tiff2rgba; ImageMagick reads 2- and
// 4-bit min-is-white pages as min-is-black). A min-is-white page of 2 to 16
// bits went into PDF as a negative: its stored samples, scaled to 8 bits,
// without the decode range [1 0]. Ghostscript draws the pages at the
// image's 72 pixels per inch, pixel for pixel, except PDF images of 16-bit
// samples: Ghostscript 10 ignores their decode range and poppler 22 draws
// them off by up to 1/4 (pdftoppm), so poppler's pdfimages gives their
// samples as the decode range makes them. Limits: 1 where 16-bit samples
// are brought to 8 bits by two different roundings, 2 for JPEG data
// decoded by different decoders.
TEST_P(GrayDepths, LookTheSameInPdfPostScriptAndPngWhateverThePolarity) {
  for (const char *tool : {"/usr/bin/tiff2rgba", "/usr/bin/pdfimages", "/usr/bin/gs"})
    ASSERT_EQ(access(tool, X_OK), 0) << tool << " is needed (see scripts/deps/)";
  const int bits = GetParam();
  for (const char *polarity : {"white", "black"}) {
    const std::string kind = "gray-" + std::to_string(bits) + "-min-is-" + polarity;
    const std::string stored = fixture(kind), rgba = path(kind + "-rgba.tif");
    make({"/usr/bin/tiff2rgba", stored, rgba});
    const std::string libtiff = eightBitSamples(rgba, "r");
    std::vector<std::string> codings = {"none", "lzw", "zip", "packbits"};
    if (bits == 1) codings.insert(codings.end(), {"g3", "g4"});
    if (bits == 8) codings.push_back("jpeg");
    for (const std::string &coding : codings) {
      // The PDF compressions that take a page's data differently: by
      // default (Flate, or the stored JPEG or G4 data) and raw samples.
      std::vector<std::vector<std::string>> asked = {{}};
      if (coding == "none") asked.push_back({"--compression", "none"});
      for (const std::vector<std::string> &options : asked) {
        const std::string name = kind + "-" + coding + (options.empty() ? "" : "-raw");
        SCOPED_TRACE(name);
        const std::string in = path(name + ".tif"), png = path(name + ".png"), pdf = path(name + ".pdf"),
                          ps = path(name + ".ps"), drawn = path(name + "-drawn");
        make({"/usr/bin/tiffcp", "-c", coding, stored, in});
        for (const std::string &out : {png, pdf, ps}) {
          std::vector<std::string> args = out == png ? std::vector<std::string>() : options;
          args.insert(args.end(), {"--quiet", in, out});
          ToolResult r = qilconvert(args);
          ASSERT_EQ(r.exitCode, 0) << r.output;
        }
        const int limit = coding == "jpeg" ? 2 : bits == 16 ? 1 : 0;
        const std::string ours = eightBitSamples(png);
        EXPECT_LE(largestDifference(ours, libtiff), limit) << "PNG against libtiff";
        std::vector<std::string> pages =
            ghostscript(bits == 16 ? std::vector<std::string>{ps} : std::vector<std::string>{ps, pdf}, drawn);
        if (bits == 16) {
          make({"/usr/bin/pdfimages", "-png", pdf, drawn});
          pages.push_back(eightBitSamples(drawn + "-000.png"));
        }
        EXPECT_LE(largestDifference(pages[0], ours), limit) << "PostScript";
        EXPECT_LE(largestDifference(pages[1], ours), limit) << "PDF";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Gray, GrayDepths, ::testing::Values(1, 2, 4, 8, 16),
                         [](const ::testing::TestParamInfo<int> &info) {
                           return std::to_string(info.param) + "Bit";
                         });

// ---- what is not read ------------------------------------------------------------

// Layouts refused by design (docs/formats.md) are refused with a message
// naming the file's own property: its depth, its subsampling.
TEST_F(TiffInputs, RefusedLayoutsNameWhatTheFileHolds) {
  const std::string plain = path("plain.tif"), ten = path("ten.tif");
  make({"/usr/bin/convert", "-size", "16x8", "gradient:", "-depth", "8", plain});
  make({"/usr/bin/convert", plain, "-depth", "10", ten});
  const struct {
    std::string in;
    std::string said;
  } cases[] = {
      {ten, "ryxcore error: Unsupported TIFF bits per sample 10."},
      {fixture("ycbcr-subsampled-tiled-uncompressed"),
       "ryxcore error: Subsampled YCbCr TIFF images are not supported (2 x 2, in uncompressed tiles)."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.in);
    const std::string out = path("out.png");
    ToolResult r = qilconvert({c.in, out});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(mentions(r.output, c.said)) << r.output;
    EXPECT_FALSE(exists(out));
  }
}

// YCbCr subsampled without JPEG compression (krita's ycbcr-cat.tif and
// quad-lzw-tile-subsamp.tif) was refused: it is read as libtiff's RGBA
// reading (tiff2rgba) gives it, in strips and in tiles, into every output.
TEST_F(TiffInputs, SubsampledYcbcrIsReadAsLibtiffsRgbaReadingGivesIt) {
  for (const char *kind : {"ycbcr-subsampled", "ycbcr-subsampled-tiled"}) {
    SCOPED_TRACE(kind);
    const std::string in = fixture(kind), rgba = path(std::string(kind) + "-rgba.tif");
    make({"/usr/bin/tiff2rgba", in, rgba});
    for (const char *ext : {"png", "tif"}) {
      const std::string out = path(std::string(kind) + "-out." + ext);
      ToolResult r = qilconvert({in, out});
      ASSERT_EQ(r.exitCode, 0) << r.output;
      // A TIFF output holds the page copied as it is stored (ImageMagick
      // reads subsampled YCbCr otherwise): libtiff reads it back.
      std::string shown = out;
      if (std::string(ext) == "tif") make({"/usr/bin/tiff2rgba", out, shown = path("shown.tif")});
      EXPECT_EQ(differingPixels(shown, rgba), 0) << ext;
    }
    const std::string pdf = path(std::string(kind) + "-out.pdf");
    ToolResult r = qilconvert({in, pdf});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    make({"pdfimages", "-png", pdf, path("pdfimage")});
    EXPECT_EQ(differingPixels(path("pdfimage-000.png"), rgba), 0);
  }
}

// A BigTIFF file (64-bit offsets) is told by its signature and read as a
// TIFF; qilconvert could not tell its type by its contents.
TEST_F(TiffInputs, BigTiffIsToldByItsSignatureAndRead) {
  const std::string plain = path("plain.tif"), big = path("big.btf"), out = path("big.png");
  make({"/usr/bin/convert", "-size", "16x8", "gradient:red-blue", "-depth", "8", plain});
  make({"/usr/bin/tiffcp", "-8", plain, big});
  ToolResult r = qilconvert({big, out});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(mentions(r.output, "(from TIFF)")) << r.output;
  EXPECT_EQ(differingPixels(out, plain), 0);
}

// ---- damaged strips -----------------------------------------------------------

TEST_F(TiffInputs, DamagedStripsFailIntoTiffAsIntoOtherOutputsAndLeaveNoFile) {
  for (const char *kind : {"damaged-deflate", "damaged-lzw", "strip-past-end"}) {
    SCOPED_TRACE(kind);
    const std::string in = fixture(kind);
    ASSERT_NE(runTool({"/usr/bin/convert", in, path("im.png")}).exitCode, 0) << "ImageMagick reads it";
    std::string pngError;
    for (const char *ext : {"png", "tif", "pdf"}) {
      SCOPED_TRACE(ext);
      const std::string out = path(std::string(kind) + "-out." + ext);
      ToolResult r = qilconvert({in, out});
      EXPECT_EQ(r.exitCode, 1) << r.output;
      EXPECT_FALSE(exists(out));
      EXPECT_TRUE(mentions(r.output, "Unable to decode row")) << r.output;
      if (pngError.empty()) pngError = firstError(r.output);
      EXPECT_EQ(firstError(r.output), pngError) << r.output;
    }
  }
}

TEST_F(TiffInputs, ADamagedPageOfAMultiPageFileIsNotCopiedIntoTiff) {
  const std::string pages = fixture("damaged-second-page"), good = fixture("damaged-second-page-first");
  for (const std::vector<std::string> &extra : {std::vector<std::string>{}, {"--page", "2"}}) {
    std::vector<std::string> args = extra;
    args.push_back(pages);
    args.push_back(path("pages-out.tif"));
    unlink(args.back().c_str());
    ToolResult r = qilconvert(args);
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(mentions(r.output, "Unable to decode row 0")) << r.output;
    EXPECT_FALSE(exists(path("pages-out.tif"))) << r.output;
  }
  // The sound page alone is still copied as it is stored.
  ToolResult r = qilconvert({"--page", "1", pages, path("first.tif")});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(differingPixels(good, path("first.tif")), 0);
  // An output that existed stays as it was when a later page fails, and no
  // temporary file is left beside it.
  const std::string before = fileBytes(path("first.tif"));
  r = qilconvert({pages, path("first.tif")});
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_TRUE(fileBytes(path("first.tif")) == before);
  for (const std::string &name : entries()) EXPECT_EQ(name.rfind("QIL", 0), std::string::npos) << name;
}

// Each page of a multi-page TIFF copied into a TIFF output is read through
// once on its way, the first page written as the file and every page added
// to it after: the warning libjpeg gives each time it reads a page's strip
// is in the library's log once a page. The strips go over as stored.
TEST_F(TiffInputs, EachPageCopiedIntoATiffIsReadThroughOnce) {
  const std::string in = fixture("jpeg-warning-pages"), out = path("pages-out.tif");
  ToolResult r = qilconvert({"--verbose", in, out});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(mentions(r.output, "wrote " + out + ": TIFF, 3 pages (from TIFF)")) << r.output;
  const std::string warning =
      "qilconvert: log: ryxcore warning: JPEGLib: Corrupt JPEG data: 3 extraneous bytes before marker 0xda\n";
  size_t reads = 0;
  for (size_t at = r.output.find(warning); at != std::string::npos; at = r.output.find(warning, at + 1))
    ++reads;
  EXPECT_EQ(reads, 3u) << r.output;
  // tiffinfo's strip tables: every page's one strip has the length it has
  // in the source.
  auto stripLines = [](const std::string &file) {
    const std::string info = runTool({"/usr/bin/tiffinfo", "-s", file}).output;
    std::vector<std::string> strips;
    for (size_t at = info.find("0: ["); at != std::string::npos; at = info.find("0: [", at + 1))
      strips.push_back(info.substr(info.find(',', at), info.find(']', at) - info.find(',', at)));
    return strips;
  };
  EXPECT_EQ(stripLines(out), stripLines(in));
  EXPECT_EQ(stripLines(out).size(), 3u);
  for (const char *page : {"[0]", "[1]", "[2]"}) EXPECT_EQ(differingPixels(in + page, out + page), 0) << page;
}

TEST_F(TiffInputs, ASoundTiffIsStillCopiedByteForByte) {
  const std::string in = path("sound.tif"), out = path("sound-out.tif");
  make({"/usr/bin/convert", "-size", "300x200", "plasma:", "-seed", "3", "-compress", "lzw", in});
  ToolResult r = qilconvert({in, out});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(fileBytes(in), fileBytes(out));
}

// ---- a 16-bit page among 8-bit pages -----------------------------------------

TEST_F(TiffInputs, EveryPageOfAMultiPageTiffKeepsItsDepth) {
  const std::string p8 = path("p8.tif"), p16 = path("p16.tif"), pages = path("mixed.tif");
  make({"/usr/bin/convert", "-size", "40x30", "gradient:red-blue", "-depth", "8", "-compress", "zip", p8});
  make({"/usr/bin/convert", "-size", "40x30", "gradient:#102030-#f0e0d0", "-depth", "16", "-compress", "zip",
        p16});
  make({"/usr/bin/tiffcp", p8, p8, p16, p8, p8, pages});
  const std::string out = path("mixed-out.tif"), third = path("third.tif");
  ToolResult r = qilconvert({pages, out});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(mentions(r.output, "TIFF, 5 pages")) << r.output;
  EXPECT_FALSE(mentions(r.output, "warning")) << r.output;
  const std::string info = runTool({"/usr/bin/tiffinfo", out}).output;
  size_t sixteen = 0;
  for (size_t at = info.find("Bits/Sample: 16"); at != std::string::npos;
       at = info.find("Bits/Sample: 16", at + 1))
    ++sixteen;
  EXPECT_EQ(sixteen, 1u) << info;
  EXPECT_TRUE(samples(out + "[2]", 16) == samples(p16, 16));
  EXPECT_TRUE(samples(out + "[3]", 8) == samples(p8, 8));
  // The page taken alone, into a new file or added to one.
  r = qilconvert({"--page", "3", pages, third});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(mentions(r.output, "16 bits")) << r.output;
  EXPECT_TRUE(samples(third, 16) == samples(p16, 16));
}

// ---- RowsPerStrip past what the strips hold ---------------------------------

TEST_F(TiffInputs, APlanarPageWithAnImpossibleRowsPerStripIsReadAsItsStripsShow) {
  const std::string in = fixture("overflow-rows-per-strip");
  const std::string reference = fixture("overflow-rows-per-strip-reference");
  for (const char *ext : {"png", "tif"}) {
    SCOPED_TRACE(ext);
    const std::string out = path(std::string("overflow.") + ext);
    ToolResult r = qilconvert({in, out});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(mentions(r.output, "RowsPerStrip")) << r.output;
    EXPECT_TRUE(samples(out) == samples(reference));
  }
}

TEST_F(TiffInputs, APlanarPageOfLargeStripsIsReadRowByRowPlaneByPlane) {
  // One Deflate strip per plane, each past the size read row by row.
  const std::string contiguous = path("contiguous.tif"), planar = path("planar.tif"),
                    out = path("planar.png");
  make({"/usr/bin/convert", "-seed", "5", "-size", "1500x1000", "plasma:", "-depth", "8", contiguous});
  make({"/usr/bin/tiffcp", "-p", "separate", "-r", "1000", "-c", "zip", contiguous, planar});
  ToolResult r = qilconvert({planar, out});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(differingPixels(contiguous, out), 0);
}

// ---- memory held for tiles and planar strips ---------------------------------

TEST_F(TiffInputs, HugeTilesAndPlanarStripsAreHeldOnlyAsFarAsTheirDataGoes) {
#ifdef UVO_TEST_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer's shadow memory is no measure of what the program holds";
#endif
  if (uvo_test::underValgrind()) GTEST_SKIP() << "valgrind's resident size is no measure either";
  // The run's own start (libraries, the format modules) and a row or two.
  const long overheadKb = 40 * 1024, limitKb = 64 * 1024;
  // A 324 MB strip per plane with a few bytes of data, and an 807 MB tile
  // with 8 KB of its data: each fails where its data ends.
  for (const char *kind : {"huge-planar-strips", "huge-tile-cut"}) {
    SCOPED_TRACE(kind);
    Peak peak = peakOf({"--memory-limit", "64", fixture(kind), path("huge.png")});
    EXPECT_EQ(peak.exitCode, 1);
    EXPECT_LT(peak.kb, limitKb + overheadKb);
  }
  // The 807 MB tile with all its data (780 KB of Deflate) is held once, not
  // once more for the band it goes to. The TIFF reader takes no caller's
  // limit yet (it holds up to 1 GiB): with one, this run is refused at
  // once.
  const long tileKb = 28416L * 28416 / 1024;
  Peak peak = peakOf({"--memory-limit", "64", fixture("huge-tile"), path("huge.png")});
  EXPECT_LT(peak.kb, (peak.exitCode == 0 ? tileKb : limitKb) + overheadKb);
}

}  // namespace
