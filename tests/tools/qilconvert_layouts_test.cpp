// Layouts that plain `qilconvert IN OUT` runs refused or damaged: gray and
// CMYK with alpha (PNG colour type 4, gray with a transparency chunk, TIFF,
// PSD and JPEG 2000), planar TIFF pages, TIFF extra samples that are no alpha and
// premultiplied alpha, operations that cannot carry alpha, 1-bit images to
// JPEG and JPEG 2000, CMYK to PNG and BMP, and 16-bit raw input. Fixtures
// are made here with ImageMagick, libtiff and zlib; outputs are read back
// with ImageMagick, tiffinfo, pngcheck and opj_decompress.
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <iterator>

#include "qilconvert_formats_support.h"

namespace {

using namespace qilconvert_test;

// SetUp checks that these two profiles are readable, and the CMYK test passes both to ImageMagick
// to make its reference image.
const char kCmykProfile[] = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
const char kSrgbProfile[] = "/usr/share/color/icc/ghostscript/srgb.icc";

// A TIFF page written with libtiff from interleaved 8-bit samples.
struct TiffPage {
  uint32_t cols, rows;
  // spp counts every sample of a pixel, extras included: RGB with one extra is 4.
  uint16_t spp, photometric;
  // An empty list leaves the tag out altogether, which is a different case from a tag that says
  // "unspecified"; the extra-sample test needs both.
  std::vector<uint16_t> extraSamples;  // written as the ExtraSamples tag when not empty
  // Changes only how the file is arranged. data stays interleaved either way, so one page can be
  // written in both forms by flipping this flag.
  bool planar = false;
  std::vector<uint8_t> data = {};       // rows x cols x spp, pixel by pixel
  // 16-bit entries, all reds first, then all greens, then all blues.
  std::vector<uint16_t> colormap = {};  // palette pages: 3 x 256 entries
};

// Returns false when the file cannot be opened, or when a scanline or the directory cannot be
// written. Samples are 8 bits and uncompressed, so the bytes of data reach the file unchanged. The
// caller must supply rows x cols x spp bytes, as the size is not checked here.
bool writeTiff(const std::string &path, const TiffPage &p) {
  TIFF *t = TIFFOpen(path.c_str(), "w");
  if (t == nullptr) return false;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.cols);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.rows);
  // Set before ExtraSamples, because libtiff refuses an extra-sample count larger than the samples
  // per pixel it knows of.
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, p.spp);
  // Set before the colour map: libtiff takes the length of each map from the bit depth, 2^8 = 256
  // entries here.
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, p.photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, p.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  // The whole image goes into one strip, or one strip for each plane when planar.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.rows);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  // The tag takes a 16-bit count and then the array. TIFFSetField is variadic, so the compiler
  // does not check these argument types.
  if (!p.extraSamples.empty())
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, (uint16_t)p.extraSamples.size(), p.extraSamples.data());
  // libtiff wants three separate arrays, so the single vector is passed as pointers to its thirds.
  // A vector that is not empty must therefore hold all 768 entries.
  if (!p.colormap.empty())
    TIFFSetField(t, TIFFTAG_COLORMAP, p.colormap.data(), p.colormap.data() + 256, p.colormap.data() + 512);
  bool ok = true;
  if (!p.planar) {
    const size_t stride = (size_t)p.cols * p.spp;
    // TIFFWriteScanline takes a non-const buffer, hence the cast. With 23 columns and 3 samples
    // the stride is 69, so row 2 starts at byte 138.
    for (uint32_t y = 0; y < p.rows && ok; ++y)
      ok = TIFFWriteScanline(t, const_cast<uint8_t *>(&p.data[y * stride]), y, 0) == 1;
  } else {
    // Separate planes are written one after another: all rows of sample 0, then all rows of sample
    // 1, and so on. The buffer holds one sample for each pixel of a row.
    std::vector<uint8_t> line(p.cols);
    for (uint16_t s = 0; s < p.spp && ok; ++s)
      for (uint32_t y = 0; y < p.rows && ok; ++y) {
        // Picks sample s out of the interleaved pixels. With 23 columns and 3 samples, y = 1, x =
        // 2, s = 1 reads index (23 + 2) * 3 + 1 = 76.
        for (uint32_t x = 0; x < p.cols; ++x) line[x] = p.data[((size_t)y * p.cols + x) * p.spp + s];
        ok = TIFFWriteScanline(t, line.data(), y, s) == 1;
      }
  }
  // The directory is written only after every scanline succeeded, but the handle is closed in
  // either case.
  ok = ok && TIFFWriteDirectory(t) == 1;
  TIFFClose(t);
  return ok;
}

// Samples that differ from pixel to pixel and channel to channel.
std::vector<uint8_t> pattern(uint32_t cols, uint32_t rows, uint32_t spp) {
  std::vector<uint8_t> data((size_t)cols * rows * spp);
  // i / spp is the pixel's index by integer division, so the step between pixels differs from the
  // step between channels. With spp 3 the first pixel is 5, 42, 79 and the second starts at 111 +
  // 11 + 5 = 127; larger sums wrap at 256. The result depends on the arguments alone, so tests can
  // work out expected samples from it.
  for (size_t i = 0; i < data.size(); ++i) data[i] = (uint8_t)(i * 37 + i / spp * 11 + 5);
  return data;
}

// A PNG of 1-bit gray with a transparency chunk (as libpng's ftbbn0g01),
// written with zlib: black pixels are transparent.
bool writeGrayTrnsPng(const std::string &path, uint32_t cols, uint32_t rows) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  // Appends one chunk to out: length, type, body, CRC. The length counts the body alone, while the
  // CRC covers type and body. Calls must follow the order the chunks are to have in the file.
  auto chunk = [&out](const char *type, const std::string &body) {
    const uint32_t n = (uint32_t)body.size();
    // PNG integers are big-endian; shifting the bytes out by hand gives that order on any machine.
    out += std::string{(char)(n >> 24), (char)(n >> 16), (char)(n >> 8), (char)n};
    const std::string typed = std::string(type, 4) + body;
    out += typed;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(typed.data()), (uInt)typed.size());
    out += std::string{(char)(crc >> 24), (char)(crc >> 16), (char)(crc >> 8), (char)crc};
  };
  auto be32 = [](uint32_t v) {
    return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
  };
  // The explicit length of 5 is needed because the literal contains zero bytes, at which a plain C
  // string would end. Together with the two sizes the body has the 13 bytes IHDR requires.
  chunk("IHDR", be32(cols) + be32(rows) + std::string("\x01\x00\x00\x00\x00", 5));
  // For gray images the chunk holds one 16-bit sample value, here 0, the black of a 1-bit image.
  // It has to stand before IDAT.
  chunk("tRNS", std::string("\x00\x00", 2));
  std::string raw;
  for (uint32_t y = 0; y < rows; ++y) {
    // Each row starts with its filter type; 0 means the row is stored unfiltered.
    raw += '\0';
    // Rows are padded to whole bytes: 13 columns take (13 + 7) / 8 = 2 bytes, with the last 3 bits
    // unused. Two alternating byte values make neighbouring rows differ, and each has both black
    // and white pixels.
    for (uint32_t b = 0; b < (cols + 7) / 8; ++b) raw += (char)(y % 2 ? 0x5A : 0xC3);
  }
  // compressBound gives the worst case, so the buffer is large enough. compress then overwrites
  // size with the length really used.
  uLongf size = compressBound((uLong)raw.size());
  std::string packed(size, '\0');
  if (compress(reinterpret_cast<Bytef *>(&packed[0]), &size, reinterpret_cast<const Bytef *>(raw.data()),
               (uLong)raw.size()) != Z_OK)
    return false;
  // Without this cut the unused end of the buffer would go into the IDAT chunk and be counted in
  // its length.
  packed.resize(size);
  chunk("IDAT", packed);
  chunk("IEND", "");
  std::ofstream f(path, std::ios::binary);
  f << out;
  return (bool)f;
}

// Fixture for the layout tests. Its helpers return other programs' output as strings, so raw
// samples can be compared byte for byte and reports can be searched for text.
class Layouts : public uvo_test::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    // The profiles are checked in the same loop as the programs, for read access only. A fatal
    // failure in SetUp keeps the test body from running, so a missing tool is reported by name
    // instead of as a wrong image.
    for (const char *tool : {"/usr/bin/convert", "/usr/bin/compare", "/usr/bin/tiffinfo", "/usr/bin/pngcheck",
                             "/usr/bin/opj_decompress", kCmykProfile, kSrgbProfile})
      ASSERT_EQ(access(tool, R_OK), 0) << tool << " is needed (see scripts/deps/)";
  }

  // ImageMagick's samples of an image in one layout ("graya", "rgba",
  // "cmyka", "gray" ...) at a depth.
  std::string samples(const std::string &image, const std::string &layout, int depth = 8) {
    // A layout used as the output format writes bare samples without a header to standard output.
    // A 16x12 "graya" image at depth 16 gives 16 * 12 * 2 * 2 = 768 bytes.
    ToolResult r = runTool({"/usr/bin/convert", image, "-depth", std::to_string(depth), layout + ":-"});
    // EXPECT rather than ASSERT, since ASSERT can only be used in functions that return void.
    EXPECT_EQ(r.exitCode, 0) << image << ": " << r.output;
    return r.output;
  }

  // ImageMagick's alpha samples of an image, 8 bits each.
  std::string alpha(const std::string &image) {
    // The alpha channel is turned into a gray image, so it can be compared even where the colours
    // legitimately differ, as after a CMYK to sRGB conversion.
    ToolResult r = runTool({"/usr/bin/convert", image, "-alpha", "extract", "-depth", "8", "gray:-"});
    EXPECT_EQ(r.exitCode, 0) << image << ": " << r.output;
    return r.output;
  }

  std::string tool(const std::vector<std::string> &args) {
    ToolResult r = runTool(args);
    EXPECT_EQ(r.exitCode, 0) << args[0] << ": " << r.output;
    return r.output;
  }

  // The number of times a text stands in another.
  static size_t count(const std::string &text, const std::string &part) {
    // The search resumes one character after each hit, so overlapping hits count too: "aa" stands
    // twice in "aaa".
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
};

// ---- 1, 2: gray and CMYK with alpha -----------------------------------------

TEST_F(Layouts, GrayAndCmykWithAlphaAreWrittenWithTheirAlphaToPngAndTiff) {
  // copy_opacity takes the second image's brightness as the alpha of the first. Rotating that
  // gradient makes alpha change across the image while gray changes down it, so swapped channels
  // would show in the samples.
  const std::string ga16 = path("ga16.png");
  make({"/usr/bin/convert", "-size", "16x12", "gradient:black-white", "(", "-size", "16x12",
        "gradient:white-black", "-rotate", "90", ")", "-alpha", "off", "-compose", "copy_opacity",
        "-composite", "-define", "png:color-type=4", ga16});
  // The colours are turned into CMYK before the alpha is composited on, giving five samples for
  // each pixel.
  const std::string cmyka = path("cmyka.tif");
  make({"/usr/bin/convert",
        "-size",
        "16x12",
        "gradient:red-blue",
        "-colorspace",
        "cmyk",
        "(",
        "-size",
        "16x12",
        "gradient:white-black",
        "-rotate",
        "90",
        ")",
        "-alpha",
        "off",
        "-compose",
        "copy_opacity",
        "-composite",
        "-depth",
        "8",
        cmyka});
  struct Case {
    const char *name, *layout;
    std::vector<std::string> make;  // ImageMagick's command, "@" for the file; empty: made above
  };
  // Three rows have no command: ga16.png and cmyka.tif were made above, and gtrns1.png is written
  // by writeGrayTrnsPng before the loop. ga16.png and cmyka.tif are also the sources of other
  // rows, so they must exist before the loop starts.
  const std::vector<Case> inputs = {
      {"ga16.png", "graya", {}},
      {"ga8.png", "graya", {"/usr/bin/convert", ga16, "-depth", "8", "-define", "png:color-type=4", "@"}},
      {"gtrns.png",
       "graya",
       {"/usr/bin/convert", "-size", "16x12", "gradient:black-white", "-depth", "8", "-fill", "#808080",
        "-draw", "rectangle 2,2,6,5", "-transparent", "#808080", "-define", "png:color-type=0", "-define",
        "png:bit-depth=8", "@"}},
      {"gtrns1.png", "graya", {}},
      {"ga.tif", "graya", {"/usr/bin/convert", ga16, "@"}},
      {"ga.psd", "graya", {"/usr/bin/convert", ga16, "-depth", "8", "@"}},
      // opj_compress marks the opacity in a channel definition box.
      {"ga.jp2", "graya", {"opj_compress", "-i", ga16, "-o", "@", "-n", "3"}},
      {"cmyka.tif", "cmyka", {}},
      {"cmyka.psd", "cmyka", {"/usr/bin/convert", cmyka, "@"}},
  };
  // 13 columns leave the second byte of each row partly unused, which tests that the padding bits
  // are not taken for pixels.
  ASSERT_TRUE(writeGrayTrnsPng(path("gtrns1.png"), 13, 6));
  for (const Case &c : inputs) {
    SCOPED_TRACE(c.name);
    const std::string in = path(c.name);
    if (!c.make.empty()) {
      // The table is const, so the "@" placeholder is replaced in a copy.
      std::vector<std::string> args = c.make;
      for (std::string &a : args)
        if (a == "@") a = in;
      // A fatal failure inside make ends only make itself; this wrapper ends the test as well,
      // before a fixture that was not made is read.
      ASSERT_NO_FATAL_FAILURE(make(args));
    }
    // Wrapped in std::string because == on two char pointers would compare addresses.
    const bool cmyk = std::string(c.layout) == "cmyka";
    // ImageMagick reads a PSD's composite and its layers: the composite.
    const std::string oracle = mentions(c.name, ".psd") ? in + "[0]" : in;
    for (const char *ext : {"tif", "png"}) {
      SCOPED_TRACE(ext);
      const std::string out = path(std::string(c.name) + ".out." + ext);
      const std::string said = converted({in, out});
      if (std::string(ext) == "tif") {
        EXPECT_TRUE(mentions(tool({"/usr/bin/tiffinfo", out}), "Extra Samples: 1<unassoc-alpha>"));
        // Compared at 16 bits for deep and shallow inputs alike: an 8-bit sample v reads as v *
        // 257, so equal 8-bit images stay equal, while a lost low byte of a 16-bit image shows.
        EXPECT_EQ(samples(out, c.layout, 16), samples(oracle, c.layout, 16));
      } else {
        // PNG has no CMYK colour type, so those inputs must arrive as RGB with alpha.
        EXPECT_TRUE(mentions(tool({"/usr/bin/pngcheck", out}), cmyk ? "RGB+alpha" : "grayscale+alpha"));
        // CMYK becomes sRGB through a profile; the alpha stays exact.
        if (cmyk)
          EXPECT_EQ(alpha(out), alpha(oracle)) << said;
        else
          EXPECT_EQ(samples(out, c.layout, 16), samples(oracle, c.layout, 16));
      }
    }
  }
}

// BMP output is compared sample for sample. JPEG is lossy, so only its warning is checked.
TEST_F(Layouts, OutputsWithoutAlphaDropOnlyTheAlphaWithOneWarning) {
  const std::string in = path("ga.png"), out = path("ga.jpg"), bmp = path("ga.bmp");
  make({"/usr/bin/convert", "-size", "16x12", "gradient:black-white", "(", "-size", "16x12",
        "gradient:white-black", ")", "-alpha", "off", "-compose", "copy_opacity", "-composite", "-depth", "8",
        "-define", "png:color-type=4", in});
  std::string said = converted({in, bmp});
  // The count is of the word itself, so a second message mentioning alpha fails the test just as a
  // missing warning does.
  EXPECT_EQ(count(said, "alpha"), 1u) << said;
  EXPECT_EQ(samples(bmp, "gray"), samples(in, "gray"));
  said = converted({in, out});
  EXPECT_EQ(count(said, "alpha"), 1u) << said;
}

TEST_F(Layouts, MinIsWhiteGrayWithAlphaTurnsOnlyItsGray) {
  TiffPage page{9, 5, 2, PHOTOMETRIC_MINISWHITE, {EXTRASAMPLE_UNASSALPHA}};
  page.data = pattern(page.cols, page.rows, 2);
  const std::string in = path("white0.tif"), out = path("white0.png"), gray = path("white0.gray.png");
  ASSERT_TRUE(writeTiff(in, page));
  // 0 is white: the gray samples turn round, the alpha samples stay.
  std::string expected(page.data.begin(), page.data.end());
  // Steps over two samples at a time to reach only the gray ones. The first pixel, 5 and 42,
  // becomes 250 and 42.
  for (size_t i = 0; i < expected.size(); i += 2) expected[i] = (char)(255 - (uint8_t)expected[i]);
  converted({in, out});
  EXPECT_EQ(samples(out, "graya"), expected);
  // --gray on a gray image does nothing and keeps the alpha.
  const std::string said = converted({"--gray", in, gray});
  // A drop warning would contain the word, so its absence shows that --gray is not treated as
  // dropping alpha when the image is gray already.
  EXPECT_FALSE(mentions(said, "alpha")) << said;
  EXPECT_EQ(samples(gray, "graya"), expected);
}

// ---- 3: planar pages ----------------------------------------------------------

TEST_F(Layouts, PlanarPagesAreReadAsTheSamePixelsInterleaved) {
  for (uint16_t spp : {2, 3}) {
    SCOPED_TRACE(spp);
    TiffPage page{23, 9, spp, spp == 2 ? (uint16_t)PHOTOMETRIC_MINISBLACK : (uint16_t)PHOTOMETRIC_RGB, {}};
    // The second sample must be tagged as alpha, otherwise it would count as an unknown extra and
    // be left out.
    if (spp == 2) page.extraSamples = {EXTRASAMPLE_UNASSALPHA};
    page.data = pattern(page.cols, page.rows, spp);
    const std::string contig = path("contig.tif"), planar = path("planar.tif"), out = path("planar.png");
    ASSERT_TRUE(writeTiff(contig, page));
    // Only the arrangement changes between the two files, so the interleaved one, read by
    // ImageMagick, serves as the reference.
    page.planar = true;
    ASSERT_TRUE(writeTiff(planar, page));
    // Confirms that the fixture really is planar; if it were not, the test would pass without
    // reading separate planes.
    ASSERT_TRUE(mentions(tool({"/usr/bin/tiffinfo", planar}), "separate image planes"));
    converted({planar, out});
    const char *layout = spp == 2 ? "graya" : "rgb";
    EXPECT_EQ(samples(out, layout), samples(contig, layout));
  }
}

// ---- 5: extra samples that are no alpha, premultiplied alpha -------------------

TEST_F(Layouts, OnlySamplesMarkedAsAlphaAreAlpha) {
  struct Case {
    const char *name;
    uint16_t spp, photometric;
    std::vector<uint16_t> extras;
    // The comma closes the colour type in the text searched for: "8-bit grayscale," does not match
    // "8-bit grayscale+alpha".
    const char *pngSays;  // pngcheck's colour type
    bool warns;
  };
  // An output has alpha only where the tag names one. The last row expects both alpha and a
  // warning: of its five samples three are colour, the fourth is dropped and the fifth is the
  // alpha.
  const std::vector<Case> cases = {
      {"rgb, extra without tag", 4, PHOTOMETRIC_RGB, {}, "24-bit RGB,", true},
      {"rgb, unspecified extra", 4, PHOTOMETRIC_RGB, {EXTRASAMPLE_UNSPECIFIED}, "24-bit RGB,", true},
      {"gray, extra without tag", 2, PHOTOMETRIC_MINISBLACK, {}, "8-bit grayscale,", true},
      {"palette, extra without tag", 2, PHOTOMETRIC_PALETTE, {}, "24-bit RGB,", true},
      {"rgb, unassociated alpha", 4, PHOTOMETRIC_RGB, {EXTRASAMPLE_UNASSALPHA}, "RGB+alpha", false},
      {"rgb, alpha after an unspecified extra",
       5,
       PHOTOMETRIC_RGB,
       {EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNASSALPHA},
       "RGB+alpha",
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TiffPage page{11, 7, c.spp, c.photometric, c.extras};
    page.data = pattern(page.cols, page.rows, c.spp);
    if (c.photometric == PHOTOMETRIC_PALETTE) {
      page.colormap.resize(768);
      // Multiplying by 257 spreads an 8-bit value over 16 bits, so the high byte gives it back:
      // entry 1 is 97 * 257 = 24929, and 24929 >> 8 is 97.
      for (size_t i = 0; i < 768; ++i) page.colormap[i] = (uint16_t)((i * 97 % 256) * 257);
    }
    const std::string in = path("extra.tif"), out = path("extra.png");
    ASSERT_TRUE(writeTiff(in, page));
    const std::string said = converted({in, out});
    EXPECT_TRUE(mentions(tool({"/usr/bin/pngcheck", out}), c.pngSays));
    EXPECT_EQ(count(said, "not marked as alpha"), c.warns ? 1u : 0u) << said;
    // The colours are the file's first samples (through the palette).
    std::vector<uint8_t> colours;
    // i moves by whole pixels and s takes only the leading colour samples, three for RGB and one
    // for gray or palette, so the extras never enter the expected colours.
    for (size_t i = 0; i < page.data.size(); i += c.spp)
      for (int s = 0; s < (c.photometric == PHOTOMETRIC_RGB ? 3 : 1); ++s) {
        const uint8_t v = page.data[i + s];
        // One index becomes three colours, one from each third of the map: index 5 reads entries
        // 5, 261 and 517.
        if (c.photometric == PHOTOMETRIC_PALETTE)
          for (int k = 0; k < 3; ++k) colours.push_back((uint8_t)(page.colormap[k * 256 + v] >> 8));
        else
          colours.push_back(v);
      }
    const char *layout = c.photometric == PHOTOMETRIC_MINISBLACK ? "gray" : "rgb";
    EXPECT_EQ(samples(out, layout), std::string(colours.begin(), colours.end()));
  }
}

TEST_F(Layouts, PremultipliedAlphaIsWrittenStraight) {
  // 99, 50, 200 at alpha 156, stored premultiplied as 61, 31, 122; and a
  // pixel of alpha 0.
  TiffPage page{2, 1, 4, PHOTOMETRIC_RGB, {EXTRASAMPLE_ASSOCALPHA}};
  // Premultiplying rounds: 99 * 156 / 255 is 60.6, stored as 61.
  page.data = {61, 31, 122, 156, 0, 0, 0, 0};
  const std::string in = path("assoc.tif"), out = path("assoc.png"), tif = path("assoc.out.tif");
  ASSERT_TRUE(writeTiff(in, page));
  converted({in, out});
  const std::string got = samples(out, "rgba");
  ASSERT_EQ(got.size(), 8u);
  // Going back, 61 * 255 / 156 is 99.7, so 100 is as good a result as 99. Hence one step of
  // tolerance for colours, while alpha needs no arithmetic and must be exact.
  EXPECT_NEAR((uint8_t)got[0], 99, 1);
  EXPECT_NEAR((uint8_t)got[1], 50, 1);
  EXPECT_NEAR((uint8_t)got[2], 200, 1);
  EXPECT_EQ((uint8_t)got[3], 156);
  // At alpha 0 there is nothing to divide by. Only the alpha is fixed here; the colours of this
  // pixel are held to ImageMagick's reading in the loop below.
  EXPECT_EQ((uint8_t)got[7], 0);
  // As ImageMagick reads the file, within one step of rounding.
  const std::string oracle = samples(in, "rgba");
  for (size_t i = 0; i < 8; ++i) EXPECT_NEAR((uint8_t)got[i], (uint8_t)oracle[i], 1) << i;
  // TIFF output marks what it writes as straight alpha.
  converted({out, tif});
  EXPECT_TRUE(mentions(tool({"/usr/bin/tiffinfo", tif}), "Extra Samples: 1<unassoc-alpha>"));
}

// ---- 4: operations on an image with alpha --------------------------------------

TEST_F(Layouts, OperationsThatCannotCarryAlphaDropItBeforeTheRun) {
  const std::string in = path("rgba.png");
  make({"/usr/bin/convert", "-size", "40x30", "gradient:#204060-#a0c0e0", "(", "-size", "40x30",
        "gradient:#c8c8c8-#323232", "-rotate", "90", ")", "-alpha", "off", "-compose", "copy_opacity",
        "-composite", "-depth", "8", in});
  struct Case {
    std::vector<std::string> options;
    const char *output;
    const char *dropper;  // the operation named in the warning; nullptr: alpha kept
    // Text looked for in tiffinfo's report for .tif outputs and in pngcheck's for the others.
    const char *checkSays;
    bool alphaAsItWas;  // the output's alpha is the input's, sample for sample
  };
  // Rescaling to a smaller size drops alpha, while enlarging keeps it but resamples it, so its
  // samples are not compared. In the chain of three operations the warning must name --gray, not
  // the --rotate before it, and must come once. --to-cmyk gives four inks plus alpha, five
  // samples, in TIFF; in PNG the colours end as RGB with the alpha unchanged.
  const std::vector<Case> cases = {
      {{"--rescale", "20x15"}, "o.png", "--rescale", "24-bit RGB,", false},
      {{"--rescale", "80x60"}, "o.png", nullptr, "RGB+alpha", false},
      {{"--gray"}, "o.png", "--gray", "8-bit grayscale,", false},
      {{"--unsharp", "1,2"}, "o.png", "--unsharp", "24-bit RGB,", false},
      {{"--auto-exposure"}, "o.png", "--auto-exposure", "24-bit RGB,", false},
      {{"--rotate", "90", "--gray", "--threshold", "128"}, "o.png", "--gray", "1-bit grayscale", false},
      {{"--to-cmyk"}, "o.tif", nullptr, "Samples/Pixel: 5", true},
      {{"--to-cmyk"}, "o.png", nullptr, "RGB+alpha", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options[0]);
    const std::string out = path(c.output);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {in, out});
    const std::string said = converted(args);
    if (c.dropper != nullptr) {
      EXPECT_TRUE(mentions(said, std::string(c.dropper) + " cannot carry the alpha channel")) << said;
    }
    // Rows that keep alpha must not mention it at all; rows that drop it must do so in a single
    // warning.
    EXPECT_EQ(count(said, "alpha"), c.dropper != nullptr ? 1u : 0u) << said;
    const bool tiff = mentions(c.output, ".tif");
    EXPECT_TRUE(mentions(tool({tiff ? "/usr/bin/tiffinfo" : "/usr/bin/pngcheck", out}), c.checkSays));
    if (c.alphaAsItWas) {
      EXPECT_EQ(alpha(out), alpha(in));
    }
  }
  // --alpha keep with such an operation is a usage error.
  ToolResult kept = qilconvert({"--alpha", "keep", "--gray", in, path("kept.png")});
  EXPECT_EQ(kept.exitCode, 2) << kept.output;
  EXPECT_TRUE(mentions(kept.output, "--gray cannot carry the alpha channel")) << kept.output;
}

TEST_F(Layouts, InvertAndLevelsLeaveAlphaAlone) {
  const std::string in = path("rgba.png"), inverted = path("inv.png"), levelled = path("lev.png");
  make({"/usr/bin/convert", "-size", "40x30", "gradient:#204060-#a0c0e0", "(", "-size", "40x30",
        "gradient:#c8c8c8-#323232", "-rotate", "90", ")", "-alpha", "off", "-compose", "copy_opacity",
        "-composite", "-depth", "8", in});
  converted({"--invert", in, inverted});
  const std::string negated = path("negated.png");
  // Restricting the channels to RGB keeps ImageMagick from negating alpha in the reference.
  make({"/usr/bin/convert", in, "-channel", "RGB", "-negate", negated});
  EXPECT_EQ(samples(inverted, "rgba"), samples(negated, "rgba"));
  converted({"--levels", "10,200", in, levelled});
  EXPECT_EQ(alpha(levelled), alpha(in));
  // Without this check, a --levels that did nothing would pass, since it too leaves alpha as it
  // was.
  EXPECT_NE(samples(levelled, "rgb"), samples(in, "rgb"));
}

// ---- 6: 1-bit to JPEG and JPEG 2000, CMYK to PNG and BMP -----------------------

TEST_F(Layouts, OneBitImagesBecomeGrayForJpegAndJpeg2000) {
  const std::string in = path("fax.tif");
  make({"/usr/bin/convert", "-size", "64x48", "xc:white", "-fill", "black", "-draw", "rectangle 8,8,40,30",
        "-monochrome", "-compress", "group4", in});
  const std::string jp2 = path("fax.jp2"), jpg = path("fax.jpg"), decoded = path("fax.jp2.pgm");
  std::string said = converted({in, jp2});
  EXPECT_TRUE(mentions(said, "1 channel, 8 bits")) << said;
  make({"/usr/bin/opj_decompress", "-i", jp2, "-o", decoded});
  // Exact equality, so the conversion to JPEG 2000 has to be lossless for this image.
  EXPECT_EQ(samples(decoded, "gray"), samples(in, "gray"));
  said = converted({in, jpg});
  EXPECT_TRUE(mentions(said, "1 channel, 8 bits")) << said;
  // The exit code is not checked, because compare also returns nonzero when the images merely
  // differ, which a lossy JPEG is bound to do.
  ToolResult rmse = runTool({"/usr/bin/compare", "-metric", "RMSE", in, jpg, "null:"});
  // compare prints the absolute error and then the error as a fraction of full range in
  // parentheses. atof reads that fraction and stops at the closing parenthesis.
  const size_t open = rmse.output.find('(');
  ASSERT_NE(open, std::string::npos) << rmse.output;
  EXPECT_LT(atof(rmse.output.c_str() + open + 1), 0.08) << rmse.output;
}

TEST_F(Layouts, CmykBecomesSrgbThroughTheSystemProfileForPngAndBmp) {
  const std::string in = path("cmyk.tif"), expected = path("expected.tif");
  make({"/usr/bin/convert", "-size", "24x16", "gradient:red-blue", "-colorspace", "cmyk", "-depth", "8", in});
  // The source has no embedded profile, so the first -profile assigns the CMYK one and the second
  // converts to sRGB. The intent is a setting and has to come before the conversion that uses it.
  make({"/usr/bin/convert", in, "-intent", "perceptual", "-profile", kCmykProfile, "-profile", kSrgbProfile,
        expected});
  for (const char *name : {"cmyk.png", "cmyk.bmp"}) {
    SCOPED_TRACE(name);
    const std::string out = path(name);
    const std::string said = converted({in, out});
    EXPECT_EQ(count(said, "converted to sRGB from"), 1u) << said;
    ToolResult rmse = runTool({"/usr/bin/compare", "-metric", "RMSE", expected, out, "null:"});
    const size_t open = rmse.output.find('(');
    ASSERT_NE(open, std::string::npos) << rmse.output;
    // A tighter limit than for JPEG, as PNG and BMP add no loss of their own; what remains is
    // rounding in the colour conversion.
    EXPECT_LT(atof(rmse.output.c_str() + open + 1), 0.02) << rmse.output;
  }
}

// ---- 7: 16-bit raw input ---------------------------------------------------------

TEST_F(Layouts, SixteenBitRawInputIsReadAtItsDepth) {
  const std::string raw = path("in.raw"), tif = path("raw.tif"), jpg = path("raw.jpg");
  {
    // Six bytes for each pixel stand for three 16-bit channels, 8 * 6 * 6 = 288 bytes in all. The
    // enclosing block closes the stream, so the file is complete before the program reads it.
    std::vector<uint8_t> bytes = pattern(8, 6, 6);
    std::ofstream f(raw, std::ios::binary);
    f.write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
  }
  // The description gives width, height, channels and bits, in that order.
  std::string said = converted({"--raw", "8x6x3x16", raw, tif});
  EXPECT_TRUE(mentions(said, "3 channels, 16 bits")) << said;
  // Samples in the machine's order: little-endian here.
  const std::string expected = path("expected.tif");
  // LSB makes ImageMagick read the low byte first: the leading bytes 5 and 42 form 42 * 256 + 5 =
  // 10757.
  make({"/usr/bin/convert", "-size", "8x6", "-depth", "16", "-endian", "LSB", "rgb:" + raw, expected});
  EXPECT_EQ(samples(tif, "rgb", 16), samples(expected, "rgb", 16));
  // The same input to JPEG must come out at 8 bits, while the TIFF above keeps all 16.
  said = converted({"--raw", "8x6x3x16", raw, jpg});
  EXPECT_TRUE(mentions(said, "3 channels, 8 bits")) << said;
}

}  // namespace
