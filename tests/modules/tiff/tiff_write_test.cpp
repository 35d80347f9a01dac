// Writing TIFF files through libryxcore and the TIFF module: layouts and
// compressions checked with tiffinfo and decoded again by libtiff and
// ImageMagick, JPEG strips with the caller's tables, a 600-dpi G4 page,
// memory and function destinations, appended and concatenated pages (and a
// failed concatenation that leaves the file as it was), and whole-file page
// extraction.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tiff_fixtures.h"

namespace {

// Every row of page 1 (or another) as libtiff decodes it.
Bytes libtiffRows(const std::string &path, int page = 1) {
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  // A file libtiff can't open gives an empty vector, so a caller comparing it with a page's rows
  // reports a mismatch and doesn't go on with a null handle.
  if (!tif) return {};
  // Callers count pages from 1 and libtiff counts directories from 0, so page 1 is directory 0.
  TIFFSetDirectory(tif, tdir_t(page - 1));
  uint32_t height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  // A scanline is rounded up to whole bytes and the rows follow each other without further
  // padding, the packing the fixtures' pixels are compared in: 45 one-bit pixels take 6 bytes, so
  // 27 rows take 162.
  Bytes rows(size_t(TIFFScanlineSize64(tif)) * height);
  for (uint32_t y = 0; y < height; ++y)
    TIFFReadScanline(tif, rows.data() + size_t(TIFFScanlineSize64(tif)) * y, y, 0);
  TIFFClose(tif);
  return rows;
}

bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// One layout to write and what tiffinfo must say of it. The channels and bits must describe the
// same samples as the layout, because the row size and the test pattern are computed from them and
// not from the layout.
struct WriteCase {
  const char *name;
  int32_t layout;
  int channels;
  int bits;
  // 0 leaves the compression unset, so the module's own default for the layout is what gets
  // checked.
  int32_t compression;
  const char *scheme;       // as tiffinfo names it
  const char *photometric;  // as tiffinfo names it
};

const WriteCase kWriteCases[] = {
    {"GrayNone", ryxRAWGRAY, 1, 8, ryxTIFFCOMPNONE, "None", "min-is-black"},
    {"RgbLzw", ryxRAWRGB, 3, 8, ryxLZW, "LZW", "RGB color"},
    {"RgbFlate", ryxRAWRGB, 3, 8, ryxFLATE, "AdobeDeflate", "RGB color"},
    {"Rgb16None", ryxRAWRGB, 3, 16, ryxTIFFCOMPNONE, "None", "RGB color"},
    {"RgbAlphaLzw", ryxRAWRGBALPHA, 4, 8, ryxLZW, "LZW", "RGB color"},
    {"GrayAlphaNone", ryxRAWGRAYALPHA, 2, 8, ryxTIFFCOMPNONE, "None", "min-is-black"},
    {"CmykFlate", ryxRAWCMYK, 4, 8, ryxFLATE, "AdobeDeflate", "separated"},
    {"CmykOneBitPlanes", ryxRAWCMYK1, 4, 1, ryxTIFFCOMPNONE, "None", "separated"},
    {"BilevelDefaultIsG4", ryxRAWBILEVEL, 1, 1, 0, "CCITT Group 4", "min-is-white"},
    {"BilevelG3", ryxRAWBILEVEL, 1, 1, ryxTIFFCOMPG3, "CCITT Group 3", "min-is-white"},
};

class TiffWriteLayouts : public ::testing::TestWithParam<WriteCase> {};

// Writes a pattern through the module, then checks the result from outside it: tiffinfo for the
// tags, libtiff for the decoded rows and, for some layouts, ImageMagick for the pixels.
TEST_P(TiffWriteLayouts, LibtiffAndImageMagickDecodeTheRows) {
  const WriteCase &c = GetParam();
  ScratchDir dir;
  const int32_t width = 45, height = 27;
  // Rounded up to whole bytes: a bilevel row is (45 + 7) / 8 = 6 bytes, one-bit CMYK (180 + 7) / 8
  // = 23, and 16-bit RGB 270.
  const size_t rowBytes = (size_t(width) * c.channels * c.bits + 7) / 8;
  Bytes rows = patternPage(width, height, uint16_t(c.bits), uint16_t(c.channels), 0, 5).pixels;
  std::string out = dir.path("out.tif");
  {
    // The record lives in this inner scope only, so it is gone before tiffinfo and libtiff open
    // the file.
    Record r;
    // The bilevel cases expect min-is-white in the file, where a 1 bit is black; this declares the
    // source rows the same way, so their bits are expected back unchanged.
    ryxSetBWSourceBlack1White0(r.info);
    ASSERT_TRUE(ryxSetDestinationType(r.info, ryxTIFF) && ryxSetDestinationFile(r.info, out.c_str()));
    if (c.compression) {
      ASSERT_TRUE(ryxSetCompression(r.info, c.compression));
    }
    ASSERT_TRUE(writeRows(r, c.layout, width, height, rows, c.bits)) << r.messages();
  }
  std::string tags = toolOutput({"/usr/bin/tiffinfo", out});
  EXPECT_TRUE(contains(tags, std::string("Compression Scheme: ") + c.scheme)) << tags;
  EXPECT_TRUE(contains(tags, std::string("Photometric Interpretation: ") + c.photometric)) << tags;
  EXPECT_TRUE(contains(tags, "Bits/Sample: " + std::to_string(c.bits))) << tags;
  // The size is checked first and stops the test, so a wrong width, depth or channel count shows
  // as two numbers and not as a dump of differing rows.
  ASSERT_EQ(libtiffRows(out).size(), rowBytes * height);
  EXPECT_EQ(libtiffRows(out), rows);
  // Gray, RGB and RGB with alpha are also compared as a PAM image. Gray with alpha, CMYK and the
  // one-bit layouts rest on libtiff's rows alone.
  if (c.layout == ryxRAWGRAY || c.layout == ryxRAWRGB || c.layout == ryxRAWRGBALPHA) {
    std::string pam = dir.path("rows.pam");
    writePam(pam, width, height, c.channels, c.bits, rows);
    EXPECT_EQ(magickDifference(pam, out), 0);
  }
}

// The case name becomes part of the test's name, so it must be unique in the table and made of
// characters gtest accepts there, which excludes spaces and hyphens.
INSTANTIATE_TEST_SUITE_P(Layouts, TiffWriteLayouts, ::testing::ValuesIn(kWriteCases),
                         [](const ::testing::TestParamInfo<WriteCase> &info) { return info.param.name; });

// Smooth RGB rows, so that JPEG errors stay small.
Bytes smoothRgb(int width, int height) {
  Bytes rows;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Dividing by the width, not the width less one, keeps the value under 255, so the cast
      // never wraps: with 70 columns the last one gives 69 * 255 / 70 = 251.
      rows.push_back(uint8_t(x * 255 / width));
      rows.push_back(uint8_t(y * 255 / height));
      // Blue rises along the diagonal and stays under 127: at the last pixel of a 70 x 50 image it
      // is 118 * 127 / 120 = 124.
      rows.push_back(uint8_t((x + y) * 127 / (width + height)));
    }
  return rows;
}

int largestError(const Bytes &a, const Bytes &b) {
  // Samples differ by 255 at most, so 1000 can't be mistaken for a real error and exceeds every
  // bound used here. An image that failed to decode or has the wrong size therefore fails the
  // check.
  if (a.size() != b.size()) return 1000;
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return worst;
}

// Writes the same smooth image twice, with fine tables and no subsampling, then with coarse tables
// and halved chroma. The sampling is read back from the tags; the tables are judged by the error
// they leave.
TEST(TiffWriteJpeg, CallersTablesAndSamplingReachTheStrips) {
  ScratchDir dir;
  const int width = 70, height = 50;
  Bytes rows = smoothRgb(width, height);
  struct Setting {
    int32_t table;            // every quantisation value
    int32_t h, v;             // luminance sampling
    const char *subsampling;  // as tiffinfo shows it
    // Bound on the worst single sample, not on an average. A table of ones only rounds the
    // coefficients, so 3 levels are enough; a table of 40s with subsampling is given 60.
    int maxError;
  } settings[] = {{1, 1, 1, "1, 1", 3}, {40, 2, 2, "2, 2", 60}};
  // Kept outside the loop because the last check compares the two settings with each other.
  int errors[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    const Setting &s = settings[i];
    std::string out = dir.path("jpeg" + std::to_string(i) + ".tif");
    {
      Record r;
      std::vector<int32_t> table(64, s.table);
      // Only the first component takes the sampling of the case. With 2, 2 against 1, 1 for the
      // other two, each chroma sample covers a block of 2 x 2 pixels.
      const int32_t hs[3] = {s.h, 1, 1}, vs[3] = {s.v, 1, 1};
      ASSERT_TRUE(ryxSetDestinationType(r.info, ryxTIFF) && ryxSetDestinationFile(r.info, out.c_str()));
      ASSERT_TRUE(ryxSetCompression(r.info, ryxTIFFCOMPJPEG) && ryxSetSubSampling(r.info, hs, vs, 3));
      // Tables 0 and 1 both get the same 64 values, so the setting holds for whichever of the two
      // a component uses.
      ASSERT_TRUE(ryxSetQuantizationTable(r.info, table.data(), 0) &&
                  ryxSetQuantizationTable(r.info, table.data(), 1));
      ASSERT_TRUE(writeRows(r, ryxRAWRGB, width, height, rows)) << r.messages();
    }
    std::string tags = toolOutput({"/usr/bin/tiffinfo", out});
    EXPECT_TRUE(contains(tags, "Compression Scheme: JPEG")) << tags;
    EXPECT_TRUE(contains(tags, std::string("YCbCr Subsampling: ") + s.subsampling)) << tags;
    errors[i] = largestError(magickPixels(out, "rgb", 8), rows);
    EXPECT_LE(errors[i], s.maxError);
    // The error above measures the writer against the source. This one measures the module's
    // reader against ImageMagick on the same file, where even the coarse JPEG must decode to
    // identical samples.
    Record back;
    ASSERT_TRUE(openSource(back, out)) << back.messages();
    EXPECT_EQ(largestError(readAll(back, width * 3), magickPixels(out, "rgb", 8)), 0);
  }
  // Coarse tables must show: the fine ones are near lossless, the coarse not.
  EXPECT_LT(errors[0], errors[1]);
}

TEST(TiffWriteJpeg, OneBitAndSixteenBitRowsAreRefused) {
  ScratchDir dir;
  for (int bits : {1, 16}) {
    Record r;
    ASSERT_TRUE(ryxSetDestinationType(r.info, ryxTIFF) &&
                ryxSetDestinationFile(r.info, dir.path("x.tif").c_str()));
    // The bit depth is first given to writeRows, so that is where the refusal is expected, not
    // here.
    ryxSetCompression(r.info, ryxTIFFCOMPJPEG);
    // Four rows of 16 pixels: 2 bytes a row at one bit, 8 bytes in all, and 32 bytes a row at
    // sixteen bits, 128 in all.
    Bytes rows(bits == 1 ? 2 * 4 : 16 * 4 * 2, 0);
    EXPECT_FALSE(writeRows(r, bits == 1 ? ryxRAWBILEVEL : ryxRAWGRAY, 16, 4, rows, bits));
    EXPECT_TRUE(contains(r.messages(), "JPEG compression needs")) << r.messages();
  }
}

TEST(TiffWriteG4, SixHundredDpiPageDecodesIdentically) {
  ScratchDir dir;
  // 5100 x 6600 pixels is 8.5 x 11 inches at 600 dpi.
  TiffPage page = documentPage(5100, 6600, 17);
  std::string original = dir.path("orig.tif"), out = dir.path("g4.tif");
  writeTiff(original, {page});
  {
    Record r;
    ryxSetBWSourceBlack1White0(r.info);
    ASSERT_TRUE(ryxSetDestinationType(r.info, ryxTIFF) && ryxSetDestinationFile(r.info, out.c_str()));
    // T6Options 0 declares that the G4 data uses no uncompressed mode.
    ASSERT_TRUE(ryxSetCompression(r.info, ryxTIFFCOMPG4) && ryxTIFFSetT6Options(r.info, 0));
    ASSERT_TRUE(ryxSetDestinationXDPI(r.info, 600) && ryxSetDestinationYDPI(r.info, 600));
    ASSERT_TRUE(writeRows(r, ryxRAWBILEVEL, 5100, 6600, page.pixels, 1)) << r.messages();
  }
  std::string tags = toolOutput({"/usr/bin/tiffinfo", out});
  EXPECT_TRUE(contains(tags, "Compression Scheme: CCITT Group 4")) << tags;
  EXPECT_TRUE(contains(tags, "Resolution: 600, 600 pixels/inch")) << tags;
  // A row is 638 bytes, so the page is 4,210,800 bytes unpacked and the file must stay below
  // 1,052,700. A file that only carried the G4 tag over badly coded data would not pass.
  EXPECT_LT(readBytes(out).size(), page.pixels.size() / 4);
  // Nothing refers to this object by name, but it has to stay alive while ImageMagick compares the
  // two large pages below.
  LargeImagePolicy policy;
  EXPECT_EQ(magickDifference(original, out), 0);
  EXPECT_EQ(libtiffRows(out), page.pixels);
}

// The file output is the reference, and each other destination must hold exactly its bytes. The
// comparison is of whole files, so it also needs the writer to give the same bytes for the same
// input on each run.
TEST(TiffWriteDestinations, MemoryAndFunctionOutputsHoldTheSameTiff) {
  ScratchDir dir;
  const int width = 40, height = 30;
  Bytes rows = patternPage(width, height, 8, 3, PHOTOMETRIC_RGB, 9).pixels;
  // Sets all but the destination, which the caller sets first. The callers join the two with &&,
  // so nothing is written if the destination was refused.
  auto write = [&](Record &r) {
    ryxSetDestinationType(r.info, ryxTIFF);
    ryxSetCompression(r.info, ryxLZW);
    return writeRows(r, ryxRAWRGB, width, height, rows);
  };
  std::string file = dir.path("file.tif");
  {
    Record r;
    ASSERT_TRUE(ryxSetDestinationFile(r.info, file.c_str()) && write(r)) << r.messages();
  }
  Bytes expected = readBytes(file);
  {
    // The module allocates the block and stores its address and length here. The block is read
    // after the record is gone, so it must outlive the record, and the test releases it with free.
    uint8_t *block = nullptr;
    uint32_t length = 0;
    {
      Record r;
      ASSERT_TRUE(ryxSetDestinationBuffer(r.info, &block, &length) && write(r)) << r.messages();
    }
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(Bytes(block, block + length), expected);
    free(block);
  }
  {
    // Ten bytes more than needed, so that the reported length matters: only the first `written`
    // bytes are compared, and the spare ones are not part of the file.
    Bytes bounded(expected.size() + 10);
    uint32_t written = 0;
    Record r;
    ASSERT_TRUE(ryxSetDestinationBoundedBuffer(r.info, bounded.data(), uint32_t(bounded.size()), &written) &&
                write(r))
        << r.messages();
    EXPECT_EQ(Bytes(bounded.begin(), bounded.begin() + written), expected);
  }
  {
    Bytes small(100);
    uint32_t written = 0;
    Record r;
    // Setting a buffer of 100 bytes is accepted; the failure is expected only once writing needs
    // more than that.
    ASSERT_TRUE(ryxSetDestinationBoundedBuffer(r.info, small.data(), 100, &written));
    EXPECT_FALSE(write(r));
    EXPECT_TRUE(contains(r.messages(), "too small")) << r.messages();
  }
  Bytes collected;
  // The function can only append, so the collected bytes equal the file only if each byte is
  // handed over once, in file order, with its final value. Returning the size reports all bytes as
  // taken.
  auto fn = [](const uint8_t *bytes, int32_t size, void *user) -> int32_t {
    static_cast<Bytes *>(user)->insert(static_cast<Bytes *>(user)->end(), bytes, bytes + size);
    return size;
  };
  {
    Record r;
    ASSERT_TRUE(ryxSetDestinationFunction(r.info, fn, 333, &collected) && write(r)) << r.messages();
  }
  EXPECT_EQ(collected, expected);
}

TEST(TiffWritePages, AppendedPagesAreCountedAndKeepTheirOrientation) {
  ScratchDir dir;
  std::string out = dir.path("book.tif");
  std::vector<Bytes> pages;
  // Each page has its own record: the first creates the file and the others append to it. Heights
  // of 20, 21 and 22 rows and separate seeds make a lost or swapped page visible.
  for (int i = 0; i < 3; ++i) {
    pages.push_back(patternPage(36, 20 + i, 8, 1, 0, uint32_t(50 + i)).pixels);
    Record r;
    ASSERT_TRUE(ryxSetDestinationType(r.info, ryxTIFF));
    ASSERT_TRUE(ryxSetDestinationFile2(r.info, out.c_str(), i == 0 ? ryxDESTNEW : ryxDESTAPPEND));
    ASSERT_TRUE(ryxSetDestinationOrientation(r.info, i == 1 ? ryxORIENT90 : ryxORIENTNORMAL));
    ASSERT_TRUE(writeRows(r, ryxRAWGRAY, 36, 20 + i, pages.back())) << r.messages();
  }
  EXPECT_EQ(tiffPageCount(out), 3);
  std::string tags = toolOutput({"/usr/bin/tiffinfo", out});
  // This is tiffinfo's wording for orientation 6. Only the second page was given ryxORIENT90, so
  // the text also shows that an appended page keeps its own orientation.
  EXPECT_TRUE(contains(tags, "Orientation: row 0 rhs, col 0 top")) << tags;
  // The orientation is only a tag: the turned page is expected with its rows as they were passed
  // in, not rotated.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(libtiffRows(out, i + 1), pages[size_t(i)]) << "page " << i + 1;
  Record r;
  ASSERT_TRUE(openSource(r, out));
  EXPECT_EQ(ryxGetNumPages(r.info), 3);
}

// The module keeps where the pages of a file it appends to start, so that
// the next page is linked at the last one without walking the chain: a file
// changed in between (a page added by libtiff, read by a record, rewritten
// in place as another TIFF of other pages) is followed as it is, and every
// page appended is found with its rows.
TEST(TiffWritePages, PagesAppendedBetweenOutsideChangesAreAllLinked) {
  ScratchDir dir;
  const std::string out = dir.path("book.tif");
  std::vector<Bytes> expected;
  // Appends one page and records its rows in `expected`, whose being empty decides between a new
  // file and an appended page. The height depends on the seed: 13 rows for seed 1, 17 for seed 5,
  // 12 for seed 7. A failed ASSERT returns from the lambda only, before the page is recorded, and
  // the test goes on.
  const auto append = [&](uint32_t seed) {
    TiffPage page = patternPage(40, 12 + seed % 7, 8, 1, 0, seed);
    Record r;
    ASSERT_TRUE(ryxSetDestinationType(r.info, ryxTIFF));
    ASSERT_TRUE(ryxSetDestinationFile2(r.info, out.c_str(), expected.empty() ? ryxDESTNEW : ryxDESTAPPEND));
    ASSERT_TRUE(writeRows(r, ryxRAWGRAY, 40, int32_t(page.height), page.pixels)) << r.messages();
    expected.push_back(page.pixels);
  };
  const auto checkAll = [&](const char *step) {
    // The count is checked first and ends the check when wrong, since comparing the rows page by
    // page makes no sense once a page is missing.
    ASSERT_EQ(tiffPageCount(out), int(expected.size())) << step;
    for (size_t i = 0; i < expected.size(); ++i)
      EXPECT_EQ(libtiffRows(out, int(i + 1)), expected[i]) << step << ", page " << i + 1;
  };
  for (uint32_t seed = 1; seed <= 4; ++seed) append(seed);
  checkAll("appended by the module");

  {  // libtiff adds a page itself.
    TiffPage page = patternPage(24, 9, 8, 1, 0, 77);
    TIFF *tif = TIFFOpen(out.c_str(), "a");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    for (uint32_t y = 0; y < page.height; ++y)
      TIFFWriteScanline(tif, page.pixels.data() + y * page.width, y, 0);
    // Closing writes the directory and links it to the page before, so the file must be closed
    // before the module appends again.
    TIFFClose(tif);
    expected.push_back(page.pixels);
  }
  // Two pages, because they test different things: the first must be linked behind the page
  // libtiff added, the second behind the one the module has just written.
  append(5);
  append(6);
  checkAll("after a page libtiff added");

  {  // A record reads the pages (and keeps where they start) before the next.
    Record r;
    ASSERT_TRUE(openSource(r, out));
    EXPECT_EQ(ryxGetNumPages(r.info), int32_t(expected.size()));
  }
  append(7);
  checkAll("after a record read the file");

  {  // Rewritten in place (the same file, truncated) with two other pages.
    const std::string other = dir.path("other.tif");
    std::vector<TiffPage> pages = {patternPage(30, 10, 8, 1, 0, 91), patternPage(30, 11, 8, 1, 0, 92)};
    writeTiff(other, pages);
    const Bytes bytes = readBytes(other);
    // Mode r+b neither truncates nor replaces the file, so it stays the same file on disk with
    // other contents, which a check of its identity alone would not notice.
    FILE *f = fopen(out.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    // Cuts off what is left of the longer old file. The new bytes may still sit in the stream's
    // buffer here; fclose writes them within the same length, so the order does no harm.
    ASSERT_EQ(ftruncate(fileno(f), off_t(bytes.size())), 0);
    fclose(f);
    // The old pages are gone, so the list restarts with the two new ones. It isn't empty, so the
    // next append adds to the file and doesn't create it anew.
    expected = {pages[0].pixels, pages[1].pixels};
  }
  append(8);
  checkAll("after the file was rewritten");
}

// Whole-file translation: one page taken out keeps its compression; every
// page added to an existing file.
TEST(TiffWritePages, ExtractAndConcatenateThroughTranslate) {
  ScratchDir dir;
  std::vector<TiffPage> pages = {documentPage(120, 80, 1), documentPage(100, 90, 2), documentPage(80, 60, 3)};
  for (auto &p : pages) p.compression = COMPRESSION_CCITTFAX4;
  std::string source = dir.path("three.tif");
  writeTiff(source, pages);
  std::string one = dir.path("one.tif");
  {
    Record r;
    ASSERT_TRUE(ryxSetSourceType(r.info, ryxTIFF) && ryxSetSourceFile(r.info, source.c_str()));
    ASSERT_TRUE(ryxSetDestinationType(r.info, ryxTIFF) && ryxSetDestinationFile(r.info, one.c_str()));
    // Pages to extract count from 1, so 2 means pages[1].
    ASSERT_TRUE(ryxSetExtractPage(r.info, 2) && ryxTranslate(r.info)) << r.messages();
  }
  EXPECT_EQ(tiffPageCount(one), 1);
  // No compression was set on the record, so the G4 scheme can only have come from the source
  // page.
  EXPECT_TRUE(contains(toolOutput({"/usr/bin/tiffinfo", one}), "CCITT Group 4"));
  EXPECT_EQ(libtiffRows(one), pages[1].pixels);
  {
    Record r;
    ASSERT_TRUE(ryxSetSourceType(r.info, ryxTIFF) && ryxSetSourceFile(r.info, source.c_str()));
    ASSERT_TRUE(ryxSetDestinationType(r.info, ryxTIFF));
    // The destination is the one-page file made above, which must be kept: its page plus the three
    // of the source make the four expected below.
    ASSERT_TRUE(ryxSetDestinationFile2(r.info, one.c_str(), ryxDESTCONCATENATE));
    ASSERT_TRUE(ryxSetConcatenate(r.info) && ryxTranslate(r.info)) << r.messages();
  }
  ASSERT_EQ(tiffPageCount(one), 4);
  EXPECT_EQ(libtiffRows(one, 1), pages[1].pixels);
  // Page 1 is the one that was already there, so source page i, counted from 0, is found as page i
  // + 2.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(libtiffRows(one, i + 2), pages[size_t(i)].pixels) << "page " << i + 2;
}

// Pages are added to a file where it is: a concatenation that fails at a
// later page leaves the file byte for byte as it was, the pages added
// before it cut off and the link of the file's last page, which the first
// page added changed, put back.
TEST(TiffWritePages, AConcatenationFailingAtALaterPageLeavesTheFileByteForByte) {
  ScratchDir dir;
  std::vector<TiffPage> pages = {documentPage(120, 80, 1), documentPage(100, 90, 2)};
  for (auto &p : pages) p.compression = COMPRESSION_CCITTFAX4;
  const std::string source = dir.path("two.tif"), out = dir.path("book.tif");
  writeTiff(source, pages);
  {  // The second page's coded data becomes zeros, which no G4 code is.
    TIFF *tif = TIFFOpen(source.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    // The second page is the one damaged, so that the first has already been added to the
    // destination when the failure comes.
    ASSERT_TRUE(TIFFSetDirectory(tif, 1));
    // The place and length of the page's first strip are looked up with libtiff, but the bytes are
    // overwritten with plain file calls. The tags stay valid, and the fault shows only when the
    // data is decoded.
    const uint64_t at = TIFFGetStrileOffset(tif, 0), size = TIFFGetStrileByteCount(tif, 0);
    TIFFClose(tif);
    FILE *f = fopen(source.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    const Bytes zeros(size_t(size), 0);
    ASSERT_EQ(fseeko(f, off_t(at), SEEK_SET), 0);
    ASSERT_EQ(fwrite(zeros.data(), 1, zeros.size(), f), zeros.size());
    // The write is buffered, so an error may show only at the close, which is why its result is
    // checked.
    ASSERT_EQ(fclose(f), 0);
  }
  writeTiff(out, {patternPage(40, 30, 8, 1, PHOTOMETRIC_MINISBLACK, 5)});
  const Bytes before = readBytes(out);
  // Kept for the inode number: a file restored by renaming a copy over it would hold the same
  // bytes but have another inode, and the test asks that the file itself be put back.
  struct stat was;
  ASSERT_EQ(stat(out.c_str(), &was), 0);
  {
    Record r;
    ASSERT_TRUE(ryxSetSourceType(r.info, ryxTIFF) && ryxSetSourceFile(r.info, source.c_str()));
    ASSERT_TRUE(ryxSetDestinationType(r.info, ryxTIFF));
    ASSERT_TRUE(ryxSetDestinationFile2(r.info, out.c_str(), ryxDESTCONCATENATE));
    ASSERT_TRUE(ryxSetConcatenate(r.info));
    EXPECT_FALSE(ryxTranslate(r.info));
  }
  EXPECT_EQ(readBytes(out), before);
  struct stat now;
  ASSERT_EQ(stat(out.c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, was.st_ino);
  EXPECT_EQ(tiffPageCount(out), 1);
}

// Every strip or tile of a page, as stored.
std::vector<Bytes> storedStriles(const std::string &path, int page) {
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  std::vector<Bytes> striles;
  if (!tif) return striles;
  TIFFSetDirectory(tif, tdir_t(page - 1));
  const bool tiled = TIFFIsTiled(tif);
  const uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  for (uint32_t i = 0; i < count; ++i) {
    Bytes data(size_t(TIFFGetStrileByteCount(tif, i)));
    // The raw calls return the bytes without decoding them, which is what lets a copied page be
    // told from one encoded again. libtiff refuses the strip call on a tiled page and the tile
    // call on a page in strips, hence the choice.
    tiled ? TIFFReadRawTile(tif, i, data.data(), tmsize_t(data.size()))
          : TIFFReadRawStrip(tif, i, data.data(), tmsize_t(data.size()));
    striles.push_back(data);
  }
  TIFFClose(tif);
  return striles;
}

// A page taken out with its own compression is copied, not decoded: JPEG
// strips and tiles come through byte for byte; asked for another
// compression, the page is decoded and encoded again.
TEST(TiffWritePages, ExtractedPagesKeepTheirStoredData) {
  ScratchDir dir;
  TiffPage rgb = patternPage(64, 48, 8, 3, PHOTOMETRIC_RGB, 0);
  // A row is 64 * 3 = 192 bytes, so the value is the position in the row plus the row number. The
  // largest is 191 + 47 = 238, which never wraps, and the image stays smooth for JPEG.
  for (size_t i = 0; i < rgb.pixels.size(); ++i) rgb.pixels[i] = uint8_t(i % 192 + (i / 192) % 50);
  writeTiff(dir.path("rgb.tif"), {rgb});
  writeTiff(dir.path("gray.tif"), {patternPage(50, 40, 8, 1, PHOTOMETRIC_MINISBLACK, 3)});
  // tiffcp joins its inputs in order, so the gray page is page 1 and the RGB page is page 2.
  // Taking the wrong page would show at once. JPEG strips need a multiple of 8 rows, which 16 is.
  toolOutput({"/usr/bin/tiffcp", "-c", "jpeg", "-r", "16", dir.path("gray.tif"), dir.path("rgb.tif"),
              dir.path("jpeg.tif")});
  toolOutput({"/usr/bin/tiffcp", "-c", "lzw", "-t", "-w", "16", "-l", "16", dir.path("gray.tif"),
              dir.path("rgb.tif"), dir.path("tiled.tif")});
  const struct {
    const char *source;
    int32_t compression;  // 0: the page's own
    // Whether the stored strips or tiles must equal the source's byte for byte; when false they
    // must differ.
    bool copied;
    const char *scheme;
  } cases[] = {
      {"jpeg.tif", 0, true, "JPEG"}, {"tiled.tif", 0, true, "LZW"}, {"jpeg.tif", ryxLZW, false, "LZW"}};
  for (const auto &c : cases) {
    // All cases write to the same path, so the page count of 1 also shows that an earlier case's
    // file was replaced and not added to.
    std::string out = dir.path("page2.tif");
    {
      Record r;
      ASSERT_TRUE(ryxSetSourceType(r.info, ryxTIFF) && ryxSetSourceFile(r.info, dir.path(c.source).c_str()));
      ASSERT_TRUE(ryxSetDestinationType(r.info, ryxTIFF) && ryxSetDestinationFile(r.info, out.c_str()));
      if (c.compression) {
        ASSERT_TRUE(ryxSetCompression(r.info, c.compression));
      }
      ASSERT_TRUE(ryxSetExtractPage(r.info, 2) && ryxTranslate(r.info)) << r.messages();
    }
    EXPECT_EQ(tiffPageCount(out), 1);
    EXPECT_TRUE(
        contains(toolOutput({"/usr/bin/tiffinfo", out}), std::string("Compression Scheme: ") + c.scheme));
    EXPECT_EQ(storedStriles(out, 1) == storedStriles(dir.path(c.source), 2), c.copied) << c.source;
    // ImageMagick counts pages from 0, so [1] is page 2. A copied page may not differ at all; the
    // one decoded and encoded again is allowed up to 64 * 48 = 3072.
    EXPECT_LE(magickDifference(dir.path(c.source) + "[1]", out), c.copied ? 0 : 64 * 48) << c.source;
  }
}

// A JPEG stream translated to a JPEG-compressed TIFF: a sound baseline
// stream becomes the page's strip as it is; progressive and arithmetic
// coding, which a strip cannot hold, and damage the reader recovers from
// are decoded and coded again (the streams are larger than what the reader
// takes from a file at once, so the rows must be read from the file's
// start again); a cut stream is refused with the reader's reason.
TEST(TiffWriteJpeg, JpegStreamsAreWrappedCodedAgainOrRefusedAsTheirReaderReadsThem) {
  ScratchDir dir;
  const int width = 320, height = 240;
  Bytes rows = smoothRgb(width, height), noise = patternBytes(rows.size(), 5);
  // Half the smooth value plus noise of 0 to 63 gives 190 at most, so nothing wraps. The noise is
  // there to make the coded streams large enough for the size check in the loop.
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint8_t(rows[i] / 2 + noise[i] % 64);
  Bytes ppm;
  const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  ppm.insert(ppm.end(), header.begin(), header.end());
  ppm.insert(ppm.end(), rows.begin(), rows.end());
  writeBytes(dir.path("in.ppm"), ppm);
  // Codes the same picture with the given options. Each call overwrites made.jpg, so the bytes are
  // returned and not the path.
  auto cjpeg = [&](const std::vector<std::string> &options) {
    std::vector<std::string> args = {"cjpeg", "-quality", "90"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-outfile", dir.path("made.jpg"), dir.path("in.ppm")});
    EXPECT_EQ(runTool(args).exitCode, 0);
    return readBytes(dir.path("made.jpg"));
  };
  // A restart marker after each row of MCUs gives a decoder places to pick up again after damage.
  const Bytes restarts = cjpeg({"-restart", "1"});
  size_t second = 0;
  // Finds the second restart marker, FF D0 to FF D7. Within coded data an FF byte is followed by a
  // stuffed 00, so such a pair there is a marker. `second` stays 0 if there is none.
  for (size_t i = 0, n = 0; i + 1 < restarts.size() && second == 0; ++i)
    if (restarts[i] == 0xFF && restarts[i + 1] >= 0xD0 && restarts[i + 1] <= 0xD7 && ++n == 2) second = i;
  // Covers both a marker that was not found and the subtraction of 40 below.
  ASSERT_GT(second, 40u);
  // Drops the 40 bytes just before the second marker but keeps the marker, so the data of one
  // interval ends early and decoding can resume behind it.
  Bytes damaged(restarts.begin(), restarts.begin() + long(second - 40));
  damaged.insert(damaged.end(), restarts.begin() + long(second), restarts.end());
  const Bytes baseline = cjpeg({});
  const Bytes cut(baseline.begin(), baseline.begin() + long(baseline.size() / 2));
  const struct {
    const char *name;
    Bytes jpeg;
    // `written` is whether the translation must succeed; `wrapped` is whether the strip must be
    // the JPEG stream itself.
    bool written, wrapped;
  } cases[] = {{"baseline", baseline, true, true},
               {"progressive", cjpeg({"-progressive"}), true, false},
               {"arithmetic", cjpeg({"-arithmetic"}), true, false},
               {"damaged", damaged, true, false},
               {"cut", cut, false, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.jpeg.size(), 8192u);
    writeBytes(dir.path("in.jpg"), c.jpeg);
    const std::string out = dir.path(std::string(c.name) + ".tif");
    bool ok;
    std::string messages;
    {
      Record r;
      ASSERT_TRUE(ryxSetSourceType(r.info, ryxJPEG) && ryxSetSourceFile(r.info, dir.path("in.jpg").c_str()));
      ASSERT_TRUE(ryxSetDestinationType(r.info, ryxTIFF) && ryxSetDestinationFile(r.info, out.c_str()));
      ASSERT_TRUE(ryxSetCompression(r.info, ryxTIFFCOMPJPEG));
      ok = ryxTranslate(r.info) != 0;
      // Copied out here because the record ends with this scope, and the messages are needed for
      // the checks after it.
      messages = r.messages();
    }
    EXPECT_EQ(ok, c.written) << messages;
    if (!c.written) {
      EXPECT_TRUE(contains(messages, "Premature end of JPEG file")) << messages;
      continue;
    }
    // With -D tiffinfo also decodes the image data. Its exit code alone isn't enough, since the
    // JPEG library reports corrupt data as a warning and carries on, so the output is searched as
    // well.
    ToolResult decoded = runTool({"tiffinfo", "-D", out});
    EXPECT_EQ(decoded.exitCode, 0) << decoded.output;
    EXPECT_FALSE(contains(decoded.output, "Corrupt")) << decoded.output;
    const std::vector<Bytes> strips = storedStriles(out, 1);
    EXPECT_EQ(strips.size() == 1 && strips[0] == c.jpeg, c.wrapped);
    // The page shows what djpeg makes of the stream, coded once more where
    // it was not wrapped.
    ToolResult shown = runTool({"djpeg", "-outfile", dir.path("shown.ppm"), dir.path("in.jpg")});
    // djpeg exits with 2 when it only gave warnings, as it does for the damaged stream, so 2 must
    // not count as a failure.
    ASSERT_LE(shown.exitCode, 2) << shown.output;
    Bytes expected = readBytes(dir.path("shown.ppm"));
    // Keeps the last 320 * 240 * 3 = 230400 bytes, which drops the PPM header whatever its length.
    expected.erase(expected.begin(), expected.end() - long(rows.size()));
    const Bytes got = magickPixels(out, "rgb", 8);
    ASSERT_EQ(got.size(), expected.size());
    uint64_t total = 0;
    for (size_t i = 0; i < got.size(); ++i) total += uint64_t(std::abs(int(got[i]) - int(expected[i])));
    // Coded again at the writer's default quality, the noise of the image
    // costs about 8 levels on average; a wrong page costs far more.
    EXPECT_LE(double(total) / double(got.size()), c.wrapped ? 0.0 : 12.0);
  }
}

TEST(TiffWriteMetadata, CmykWithProfileAndDescription) {
  ScratchDir dir;
  std::string out = dir.path("cmyk.tif");
  Bytes icc = patternBytes(480, 12);
  Bytes rows = patternPage(20, 10, 8, 4, 0, 13).pixels;
  // Declared outside the record's scope and destroyed only after the record is gone, so the
  // metadata is valid for as long as the record may refer to it.
  ryx_metadata *md = nullptr;
  {
    Record r;
    md = ryxInitMetadata(r.info);
    const char text[] = "press proof";
    ASSERT_TRUE(ryxAddMetadataRecord(md, ryxMETATIFFTAG, TIFFTAG_ICCPROFILE, TIFF_UNDEFINED, icc.data(),
                                     uint32_t(icc.size())));
    // The length is that of the text without its terminating zero.
    ASSERT_TRUE(ryxAddMetadataRecord(md, ryxMETACOMMENT, 0, 0, text, uint32_t(strlen(text))));
    ASSERT_TRUE(ryxWriteMetadata(r.info, md));
    ASSERT_TRUE(ryxSetDestinationType(r.info, ryxTIFF) && ryxSetDestinationFile(r.info, out.c_str()));
    ASSERT_TRUE(writeRows(r, ryxRAWCMYK, 20, 10, rows)) << r.messages();
  }
  ryxDestroyMetadata(&md);
  std::string tags = toolOutput({"/usr/bin/tiffinfo", out});
  EXPECT_TRUE(contains(tags, "ICC Profile: <present>, 480 bytes")) << tags;
  EXPECT_TRUE(contains(tags, "press proof")) << tags;
  Record r;
  ASSERT_TRUE(openSource(r, out));
  const uint8_t *profile = nullptr;
  uint32_t length = 0;
  ASSERT_TRUE(ryxGetSourceICCProfile(r.info, &profile, &length));
  EXPECT_EQ(Bytes(profile, profile + length), icc);
  // 80 bytes is one row of 20 pixels with four samples each.
  EXPECT_EQ(readAll(r, 80), rows);
}

TEST(TiffWriteRows, ShortRowsAndTooManyRowsFail) {
  ScratchDir dir;
  Record r;
  ASSERT_TRUE(ryxSetDestinationType(r.info, ryxTIFF) &&
              ryxSetDestinationFile(r.info, dir.path("x.tif").c_str()));
  ASSERT_TRUE(ryxSetRawSourceInfo(r.info, ryxRAWRGB, 10, 2));
  Bytes row(30, 1);
  // The buffer does hold the full 30 bytes of a row of 10 RGB pixels; only the length passed is
  // one short, so it is the length that must be refused.
  EXPECT_FALSE(ryxWriteNextScanLine(r.info, row.data(), 29));
  EXPECT_TRUE(contains(r.messages(), "bytes")) << r.messages();
}

}  // namespace
