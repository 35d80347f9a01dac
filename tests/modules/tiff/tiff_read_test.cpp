// Reading TIFF files through libryxcore and the TIFF module: every layout a
// scanner or prepress tool writes, pages and orientation, the attributes of
// a page, the source kinds, the camera-raw module's frame entry, and damaged
// or hostile files.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string.h>

#include <functional>

#include "resource_use.h"
#include "tiff_fixtures.h"

namespace {

struct ReadCase {
  const char *name;
  std::function<TiffPage()> page;
  std::vector<std::string> tiffcp;  // re-written by tiffcp with these options first
  bool keepAlpha;
  int32_t destBits;
  int32_t colorSpace;
  int32_t layout;
  int32_t order;
  // Rows the module must deliver for the page.
  std::function<Bytes(const TiffPage &)> expected;
};

Bytes same(const TiffPage &p) { return p.pixels; }

Bytes highBytes(const TiffPage &p) {
  Bytes out(p.pixels.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    uint16_t v;
    memcpy(&v, &p.pixels[2 * i], 2);
    out[i] = uint8_t(v >> 8);
  }
  return out;
}

Bytes dropAlpha(const TiffPage &p) {
  Bytes out;
  for (size_t i = 0; i < p.pixels.size(); i += 4) out.insert(out.end(), &p.pixels[i], &p.pixels[i] + 3);
  return out;
}

Bytes paletteAsRgb(const TiffPage &p) {
  const size_t entries = p.colormap.size() / 3;
  Bytes out;
  for (uint32_t y = 0; y < p.height; ++y)
    for (uint32_t x = 0; x < p.width; ++x) {
      uint8_t byte = p.pixels[y * ((p.width * p.bps + 7) / 8) + x * p.bps / 8];
      size_t index = (byte >> (8 - p.bps - (x * p.bps) % 8)) & ((1u << p.bps) - 1);
      for (int c = 0; c < 3; ++c) out.push_back(uint8_t(p.colormap[c * entries + index] >> 8));
    }
  return out;
}

TiffPage rowsPerStrip(TiffPage p, uint32_t rows) {
  p.rowsPerStrip = rows;
  return p;
}

TiffPage palettePage() {
  TiffPage p = patternPage(29, 13, 4, 1, PHOTOMETRIC_PALETTE, 5);
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 16; ++i) p.colormap.push_back(uint16_t((i * 4111 + c * 20000) & 0xFFFF));
  return p;
}

TiffPage alphaPage() {
  TiffPage p = patternPage(31, 9, 8, 4, PHOTOMETRIC_RGB, 7);
  p.extraSamples = {EXTRASAMPLE_UNASSALPHA};
  return p;
}

TiffPage cmykPage() {
  TiffPage p = patternPage(21, 17, 8, 4, PHOTOMETRIC_SEPARATED, 9);
  p.icc = patternBytes(300, 77);
  return p;
}

const ReadCase kReadCases[] = {
    {"Gray8Strips",
     [] { return rowsPerStrip(patternPage(37, 23, 8, 1, PHOTOMETRIC_MINISBLACK, 1), 5); },
     {},
     false,
     0,
     ryxCSGRAY,
     ryxRAWGRAY,
     ryxORDERINTERLEAVED,
     same},
    {"Rgb8Tiled",
     [] { return patternPage(37, 23, 8, 3, PHOTOMETRIC_RGB, 2); },
     {"-t", "-w", "16", "-l", "16"},
     false,
     0,
     ryxCSRGB,
     ryxRAWRGB,
     ryxORDERINTERLEAVED,
     same},
    {"Rgb8Planar",
     [] { return patternPage(37, 23, 8, 3, PHOTOMETRIC_RGB, 3); },
     {"-p", "separate"},
     false,
     0,
     ryxCSRGB,
     ryxRAWRGB,
     ryxORDERPLANAR,
     same},
    {"Rgb8TiledPlanarLzw",
     [] { return patternPage(40, 33, 8, 3, PHOTOMETRIC_RGB, 4); },
     {"-p", "separate", "-t", "-w", "16", "-l", "16", "-c", "lzw"},
     false,
     0,
     ryxCSRGB,
     ryxRAWRGB,
     ryxORDERPLANAR,
     same},
    {"Palette4", palettePage, {}, false, 0, ryxCSPALETTE, ryxRAWRGB, ryxORDERINTERLEAVED, paletteAsRgb},
    {"Gray16AsEight",
     [] { return patternPage(19, 11, 16, 1, PHOTOMETRIC_MINISBLACK, 6); },
     {},
     false,
     0,
     ryxCSGRAY,
     ryxRAWGRAY,
     ryxORDERINTERLEAVED,
     highBytes},
    {"Gray16Kept",
     [] { return patternPage(19, 11, 16, 1, PHOTOMETRIC_MINISBLACK, 6); },
     {"-c", "zip"},
     false,
     16,
     ryxCSGRAY,
     ryxRAWGRAY,
     ryxORDERINTERLEAVED,
     same},
    {"RgbAlphaKept", alphaPage, {}, true, 0, ryxCSRGB, ryxRAWRGBALPHA, ryxORDERINTERLEAVED, same},
    {"RgbAlphaDropped", alphaPage, {}, false, 0, ryxCSRGB, ryxRAWRGB, ryxORDERINTERLEAVED, dropAlpha},
    {"CmykWithIcc", cmykPage, {}, false, 0, ryxCSCMYK, ryxRAWCMYK, ryxORDERINTERLEAVED, same},
    // One strip of more than 4 MiB: read a row at a time.
    {"Gray8OneLargeDeflateStrip",
     [] { return rowsPerStrip(patternPage(2048, 2100, 8, 1, PHOTOMETRIC_MINISBLACK, 10), 2100); },
     {"-c", "zip", "-r", "2100"},
     false,
     0,
     ryxCSGRAY,
     ryxRAWGRAY,
     ryxORDERINTERLEAVED,
     same},
    {"Rgb8OneLargeLzwStripWithPredictor",
     [] { return rowsPerStrip(patternPage(1200, 1300, 8, 3, PHOTOMETRIC_RGB, 11), 1300); },
     {"-c", "lzw:2", "-r", "1300"},
     false,
     0,
     ryxCSRGB,
     ryxRAWRGB,
     ryxORDERINTERLEAVED,
     same},
    {"BilevelG4",
     [] { return documentPage(203, 97, 3); },
     {"-c", "g4"},
     false,
     0,
     ryxCSBILEVELBLACK1,
     ryxRAWBILEVEL,
     ryxORDERINTERLEAVED,
     same},
    {"BilevelBlackIsZero",
     [] { return patternPage(45, 10, 1, 1, PHOTOMETRIC_MINISBLACK, 8); },
     {"-c", "packbits"},
     false,
     0,
     ryxCSBILEVELBLACK0,
     ryxRAWBILEVEL,
     ryxORDERINTERLEAVED,
     same},
};

class TiffReadLayouts : public ::testing::TestWithParam<ReadCase> {};

TEST_P(TiffReadLayouts, DeliversTheRowsOfThePage) {
  const ReadCase &c = GetParam();
  ScratchDir dir;
  TiffPage page = c.page();
  std::string path = dir.path("in.tif");
  writeTiff(path, {page});
  if (!c.tiffcp.empty()) {
    std::vector<std::string> args = {"/usr/bin/tiffcp"};
    args.insert(args.end(), c.tiffcp.begin(), c.tiffcp.end());
    args.push_back(path);
    args.push_back(dir.path("cp.tif"));
    toolOutput(args);
    path = dir.path("cp.tif");
  }
  Record r;
  ryxSetKeepAlphaChannel(r.info, c.keepAlpha);
  if (c.destBits) ryxSetDestinationBitsPerSample(r.info, c.destBits);
  ASSERT_TRUE(openSource(r, path)) << r.messages();
  EXPECT_EQ(ryxGetSourceWidth(r.info), int32_t(page.width));
  EXPECT_EQ(ryxGetSourceHeight(r.info), int32_t(page.height));
  EXPECT_EQ(ryxGetSourceColorSpace(r.info), c.colorSpace);
  EXPECT_EQ(ryxGetColorSpaceIfConvertedToRaw(r.info), c.layout);
  EXPECT_EQ(ryxGetSourceImageOrder(r.info), c.order);
  EXPECT_EQ(ryxGetNumPages(r.info), 1);
  Bytes want = c.expected(page);
  Bytes got = readAll(r, int32_t(want.size() / page.height));
  EXPECT_EQ(got, want) << r.messages();
  if (c.keepAlpha) {
    ASSERT_EQ(ryxGetSourceAlphaCount(r.info), 1);
    char *names[1] = {nullptr};
    ASSERT_TRUE(ryxGetSourceAlphaNames(r.info, names));
    EXPECT_STREQ(names[0], "Alpha 1");
  }
  const uint8_t *icc = nullptr;
  uint32_t iccLength = 0;
  ASSERT_TRUE(ryxGetSourceICCProfile(r.info, &icc, &iccLength));
  EXPECT_EQ(Bytes(icc, icc + iccLength), page.icc);
}

INSTANTIATE_TEST_SUITE_P(Layouts, TiffReadLayouts, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase> &info) { return info.param.name; });

// Palette pages with an alpha sample, as Office writes them (SamplesPerPixel
// 2, ExtraSamples 1): the palette expands to RGB and the alpha sample
// follows when alpha is kept, exactly as ImageMagick decodes the file. An
// extra sample of no kind (unspecified) is no alpha and is dropped.
struct PaletteAlphaCase {
  const char *name;
  uint16_t bps;
  uint16_t extraType;
  std::vector<std::string> tiffcp;
  bool keepAlpha;
  int32_t order;
};

class TiffReadPaletteAlpha : public ::testing::TestWithParam<PaletteAlphaCase> {};

TEST_P(TiffReadPaletteAlpha, EqualsImageMagick) {
  const PaletteAlphaCase &c = GetParam();
  ScratchDir dir;
  TiffPage page = patternPage(27, 11, c.bps, 2, PHOTOMETRIC_PALETTE, 21);
  page.extraSamples = {c.extraType};
  // Entries as 8-bit colours widened by 257, as the writers of such pages
  // store them.
  const int entries = 1 << c.bps;
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < entries; ++i) page.colormap.push_back(uint16_t(((i * 37 + k * 91) % 256) * 257));
  std::string path = dir.path("in.tif");
  writeTiff(path, {page});
  // ImageMagick decodes the page as written, with its samples interleaved
  // (it misreads separate planes of such a page).
  const bool alpha = c.keepAlpha && c.extraType != EXTRASAMPLE_UNSPECIFIED;
  const Bytes want = magickPixels(path, alpha ? "rgba" : "rgb", 8);
  if (!c.tiffcp.empty()) {
    std::vector<std::string> args = {"/usr/bin/tiffcp"};
    args.insert(args.end(), c.tiffcp.begin(), c.tiffcp.end());
    args.push_back(path);
    args.push_back(dir.path("cp.tif"));
    toolOutput(args);
    path = dir.path("cp.tif");
  }
  Record r;
  ryxSetKeepAlphaChannel(r.info, c.keepAlpha);
  ASSERT_TRUE(openSource(r, path)) << r.messages();
  EXPECT_EQ(ryxGetSourceColorSpace(r.info), ryxCSPALETTE);
  EXPECT_EQ(ryxGetColorSpaceIfConvertedToRaw(r.info), alpha ? ryxRAWRGBALPHA : ryxRAWRGB);
  EXPECT_EQ(ryxGetSourceImageOrder(r.info), c.order);
  EXPECT_EQ(ryxGetSourceAlphaCount(r.info), alpha ? 1 : 0);
  EXPECT_EQ(readAll(r, int32_t(want.size() / page.height)), want) << r.messages();
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, TiffReadPaletteAlpha,
    ::testing::Values(
        PaletteAlphaCase{"Bits8AlphaKept", 8, EXTRASAMPLE_UNASSALPHA, {}, true, ryxORDERINTERLEAVED},
        PaletteAlphaCase{"Bits8AlphaDropped", 8, EXTRASAMPLE_UNASSALPHA, {}, false, ryxORDERINTERLEAVED},
        PaletteAlphaCase{"Bits4Unspecified", 4, EXTRASAMPLE_UNSPECIFIED, {}, true, ryxORDERINTERLEAVED},
        PaletteAlphaCase{"Bits8PlanarLzw",
                         8,
                         EXTRASAMPLE_UNASSALPHA,
                         {"-p", "separate", "-c", "lzw"},
                         true,
                         ryxORDERPLANAR}),
    [](const ::testing::TestParamInfo<PaletteAlphaCase> &info) { return info.param.name; });

TEST(TiffRead, PagesOrientationsAndAttributes) {
  ScratchDir dir;
  std::vector<TiffPage> pages = {patternPage(30, 20, 8, 1, PHOTOMETRIC_MINISBLACK, 11),
                                 patternPage(12, 40, 8, 3, PHOTOMETRIC_RGB, 12), documentPage(64, 48, 13)};
  const uint16_t orientations[] = {6, 3, 8};
  for (int i = 0; i < 3; ++i) pages[size_t(i)].orientation = orientations[i];
  pages[0].dpi = 300;
  pages[0].description = "scanned page";
  pages[2].compression = COMPRESSION_CCITTFAX4;
  std::string path = dir.path("pages.tif");
  writeTiff(path, pages);

  Record r;
  ASSERT_TRUE(openSource(r, path)) << r.messages();
  ASSERT_EQ(ryxGetNumPages(r.info), 3);
  EXPECT_FLOAT_EQ(ryxGetSourceXDPI(r.info), 300.0f);
  EXPECT_STREQ(ryxGetSourceImageDescription(r.info), "scanned page");
  const int32_t compressions[] = {ryxTIFFCOMPNONE, ryxTIFFCOMPNONE, ryxTIFFCOMPG4};
  for (int32_t page = 3; page >= 1; --page) {
    const TiffPage &p = pages[size_t(page - 1)];
    ASSERT_TRUE(ryxSetCurrentPage(r.info, page)) << r.messages();
    EXPECT_EQ(ryxGetSourceWidth(r.info), int32_t(p.width));
    EXPECT_EQ(ryxGetSourceOrientation(r.info), orientations[page - 1]);
    EXPECT_EQ(ryxGetSourceCompression(r.info), compressions[page - 1]);
    EXPECT_EQ(readAll(r, int32_t(p.pixels.size() / p.height)), p.pixels) << "page " << page;
  }
  EXPECT_FALSE(ryxSetCurrentPage(r.info, 4));
}

TEST(TiffRead, LzwAndOtherCompressionsAnswerCodesOutsideNoneG4Jpeg) {
  ScratchDir dir;
  std::string path = dir.path("in.tif");
  writeTiff(path, {patternPage(16, 16, 8, 1, PHOTOMETRIC_MINISBLACK, 1)});
  toolOutput({"/usr/bin/tiffcp", "-c", "lzw", path, dir.path("lzw.tif")});
  toolOutput({"/usr/bin/tiffcp", "-c", "packbits", path, dir.path("pb.tif")});
  for (const char *name : {"lzw.tif", "pb.tif"}) {
    Record r;
    ASSERT_TRUE(openSource(r, dir.path(name)));
    int32_t code = ryxGetSourceCompression(r.info);
    EXPECT_TRUE(code != ryxTIFFCOMPNONE && code != ryxTIFFCOMPG4 && code != ryxTIFFCOMPJPEG) << name;
  }
}

TEST(TiffRead, ImageMagickPagesMatchItsOwnDecoding) {
  ScratchDir dir;
  std::string path = dir.path("im.tif");
  toolOutput({"/usr/bin/convert", "-size", "40x30", "gradient:red-blue", "-size", "24x18",
              "pattern:checkerboard", "-type", "TrueColor", "-depth", "8", "-compress", "zip", path});
  Record r;
  ASSERT_TRUE(openSource(r, path)) << r.messages();
  ASSERT_EQ(ryxGetNumPages(r.info), 2);
  for (int page = 1; page <= 2; ++page) {
    ASSERT_TRUE(ryxSetCurrentPage(r.info, page));
    ASSERT_EQ(ryxGetColorSpaceIfConvertedToRaw(r.info), ryxRAWRGB);
    Bytes want = magickPixels(path + "[" + std::to_string(page - 1) + "]", "rgb", 8);
    EXPECT_EQ(readAll(r, ryxGetSourceWidth(r.info) * 3), want) << "page " << page;
  }
}

TEST(TiffRead, JpegPagesAreDeliveredAsRgbCloseToImageMagick) {
  ScratchDir dir;
  std::string path = dir.path("in.tif");
  TiffPage page = patternPage(48, 32, 8, 3, PHOTOMETRIC_RGB, 0);
  for (size_t i = 0; i < page.pixels.size(); ++i) page.pixels[i] = uint8_t((i / 3 % 48) * 5 + (i % 3) * 40);
  writeTiff(path, {page});
  toolOutput({"/usr/bin/tiffcp", "-c", "jpeg:r", path, dir.path("jpeg.tif")});
  Record r;
  ASSERT_TRUE(openSource(r, dir.path("jpeg.tif"))) << r.messages();
  EXPECT_EQ(ryxGetSourceColorSpace(r.info), ryxCSRGB);
  EXPECT_EQ(ryxGetSourceCompression(r.info), ryxTIFFCOMPJPEG);
  Bytes got = readAll(r, 48 * 3);
  Bytes want = magickPixels(dir.path("jpeg.tif"), "rgb", 8);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 2) << i;
}

// A TIFF file as a memory block and through a read function reads as the
// file does.
TEST(TiffRead, BufferAndFunctionSources) {
  ScratchDir dir;
  std::string path = dir.path("in.tif");
  TiffPage page = patternPage(33, 21, 8, 3, PHOTOMETRIC_RGB, 21);
  writeTiff(path, {page});
  Bytes file = readBytes(path);
  {
    Record r;
    ASSERT_TRUE(ryxSetSourceType(r.info, ryxTIFF) &&
                ryxSetSourceBuffer(r.info, file.data(), uint32_t(file.size())));
    ASSERT_TRUE(ryxGetImageInfo(r.info)) << r.messages();
    EXPECT_EQ(readAll(r, 33 * 3), page.pixels);
  }
  struct Feed {
    const Bytes *bytes;
    size_t at;
  } feed{&file, 0};
  auto fn = [](uint8_t *dest, int32_t size, void *user) -> int32_t {
    auto *f = static_cast<Feed *>(user);
    size_t n = std::min<size_t>(size_t(size), f->bytes->size() - f->at);
    memcpy(dest, f->bytes->data() + f->at, n);
    f->at += n;
    return int32_t(n);
  };
  Record r;
  ASSERT_TRUE(ryxSetSourceType(r.info, ryxTIFF) && ryxSetSourceFunction(r.info, fn, 100, &feed));
  ASSERT_TRUE(ryxGetImageInfo(r.info)) << r.messages();
  EXPECT_EQ(readAll(r, 33 * 3), page.pixels);
}

// The camera-raw module's way in: the module loaded by name, its version
// test, and the whole page as a frame buffer.
TEST(TiffRead, VersionTestAndFrameBufferByName) {
  ScratchDir dir;
  std::string path = dir.path("in.tif");
  TiffPage page = patternPage(25, 14, 16, 3, PHOTOMETRIC_RGB, 31);
  writeTiff(path, {page});
  void *lib = dlopenwr("libryxtiff", 0);
  ASSERT_NE(lib, nullptr);
  auto version = reinterpret_cast<ryx_version_export>(dlsymwr(lib, "ryxGetTiffVersion"));
  auto toFrame = reinterpret_cast<ryx_toframe_export>(dlsymwr(lib, "ryxTIFFToFrameBuffer"));
  ASSERT_TRUE(version && toFrame);
  {
    Record r;
    EXPECT_TRUE(version(r.info, 1, 1, 13));
    EXPECT_FALSE(version(r.info, 1, 2, 0));
    EXPECT_NE(r.messages().find("Minor Tiff Version Mismatch: Incorrect minor version."), std::string::npos);
  }
  Record r;
  ASSERT_TRUE(ryxSetSourceFile(r.info, path.c_str()) && ryxSetSourceType(r.info, ryxTIFF));
  ASSERT_TRUE(toFrame(r.info)) << r.messages();
  EXPECT_EQ(r.info->fbufwidth, 25);
  EXPECT_EQ(r.info->fbufheight, 14);
  EXPECT_EQ(r.info->fbufcolorspace, ryxRAWRGB);
  EXPECT_EQ(r.info->fbufbitspersample, 8);
  ASSERT_EQ(r.info->fbuffersize, 25u * 14u * 3u);
  EXPECT_EQ(Bytes(r.info->fbuffer, r.info->fbuffer + r.info->fbuffersize), highBytes(page));
  EXPECT_EQ(r.info->state, ryxDEFAULTSTATE);
  free(r.info->fbuffer);
  ryxResetFrameBuffer(r.info);
  dlclose(lib);
}

// Damaged and hostile files end with an error, never a crash or an
// allocation of what the header claims.
struct BadCase {
  const char *name;
  std::function<Bytes(const Bytes &good)> damage;
};

Bytes truncatedHalf(const Bytes &good) { return Bytes(good.begin(), good.begin() + good.size() / 2); }
Bytes headerOnly(const Bytes &good) { return Bytes(good.begin(), good.begin() + 8); }
Bytes garbage(const Bytes &) { return patternBytes(500, 3); }
Bytes badStripOffsets(const Bytes &good) {
  Bytes bad = good;
  // Every byte of the directory's value area after the header is scrambled
  // except the first entries, so sizes stay and offsets go wild.
  for (size_t i = bad.size() - 60; i < bad.size(); ++i) bad[i] ^= 0xA5;
  return bad;
}

class TiffReadDamaged : public ::testing::TestWithParam<BadCase> {};

TEST_P(TiffReadDamaged, FailsWithAMessage) {
  ScratchDir dir;
  std::string path = dir.path("good.tif");
  TiffPage page = patternPage(64, 64, 8, 3, PHOTOMETRIC_RGB, 41);
  page.rowsPerStrip = 8;
  writeTiff(path, {page});
  toolOutput({"/usr/bin/tiffcp", "-c", "lzw", path, dir.path("lzw.tif")});
  writeBytes(dir.path("bad.tif"), GetParam().damage(readBytes(dir.path("lzw.tif"))));
  Record r;
  bool ok = openSource(r, dir.path("bad.tif"));
  if (ok) ok = !readAll(r, 64 * 3).empty();
  EXPECT_FALSE(ok);
  EXPECT_GT(ryxGetMessageCount(r.info), 0);
}

const BadCase kBadCases[] = {{"TruncatedHalf", truncatedHalf},
                             {"HeaderOnly", headerOnly},
                             {"Garbage", garbage},
                             {"DirectoryScrambled", badStripOffsets}};
INSTANTIATE_TEST_SUITE_P(Damaged, TiffReadDamaged, ::testing::ValuesIn(kBadCases),
                         [](const ::testing::TestParamInfo<BadCase> &info) { return info.param.name; });

// A Deflate strip of 64 MiB (8192 x 8192 gray, a few kilobytes in the file)
// is read a row at a time: the reader's memory grows by far less than the
// strip, where it held the whole strip before.
TEST(TiffRead, LargeDeflateStripIsReadRowByRow) {
  ScratchDir dir;
  const std::string path = dir.path("strip.tif");
  const uint32_t side = 8192;
  TIFF *tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, side);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, side);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, side);
  Bytes row(side);
  for (uint32_t y = 0; y < side; ++y) {
    for (uint32_t x = 0; x < side; x += 512) row[x] = uint8_t(y);
    ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
  }
  TIFFClose(tif);
  Record r;
  ASSERT_TRUE(openSource(r, path)) << r.messages();
  uvo_test::resetPeak();
  const uint64_t base = uvo_test::statusKb("VmRSS:");
  bool same = true;
  for (uint32_t y = 0; y < side && same; ++y) {
    ASSERT_TRUE(ryxReadNextScanLine(r.info, row.data(), int32_t(side))) << y << ": " << r.messages();
    same = row[512] == uint8_t(y) && row[513] == 0;
  }
  const uint64_t peak = uvo_test::statusKb("VmHWM:");
  EXPECT_TRUE(same);
  EXPECT_LT(peak > base ? peak - base : 0, 16u * 1024 * uvo_test::memoryAllowance());
}

// A header claiming a page of 10^12 samples in one strip: uncompressed, it
// is refused when the header is read, because the file cannot hold it;
// coded as JPEG, whose strip is decoded whole, because the strip is beyond
// what the reader may hold; coded as LZW, which is read row by row, the
// header is read and the first row fails where the data ends, in little
// memory.
TEST(TiffRead, HugeHeaderIsRefusedBeforeAllocation) {
  const struct {
    uint16_t compression;
    const char *why;
  } cases[] = {{COMPRESSION_NONE, "truncated"},
               {COMPRESSION_JPEG, "bytes an image may hold in memory"},
               {COMPRESSION_LZW, "Unable to decode row 0"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    ScratchDir dir;
    std::string path = dir.path("huge.tif");
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 1000000u);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1000000u);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, c.compression);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1000000u);
    Bytes few(100, 7);
    TIFFWriteRawStrip(tif, 0, few.data(), tmsize_t(few.size()));
    TIFFClose(tif);
    Record r;
    if (c.compression == COMPRESSION_LZW) {
      ASSERT_TRUE(openSource(r, path)) << r.messages();
      uvo_test::resetPeak();
      const uint64_t base = uvo_test::statusKb("VmRSS:");
      Bytes row(1000000);
      EXPECT_FALSE(ryxReadNextScanLine(r.info, row.data(), int32_t(row.size())));
      const uint64_t peak = uvo_test::statusKb("VmHWM:");
      EXPECT_LT(peak > base ? peak - base : 0, 16u * 1024 * uvo_test::memoryAllowance());
    } else {
      EXPECT_FALSE(openSource(r, path));
    }
    EXPECT_NE(r.messages().find(c.why), std::string::npos) << r.messages();
  }
}

// A strip beyond the record's memory bound (9 rows of 300 RGB pixels, 8100
// bytes, under a bound of 5000) is read a row at a time when its coding
// decodes row by row, as it is when larger than 4 MiB: the rows are the
// page's, and the check a whole-file copy makes reads the page cleanly
// (its strips located by their rows per strip, not the page's height).
// A JPEG strip (16 rows, as JPEG strips come in whole MCU rows), decoded
// whole, is still refused by the bound.
TEST(TiffRead, StripsPastTheBoundAreReadRowByRowWhereTheirCodingAllows) {
  const struct {
    const char *name;
    uint16_t compression;
    uint32_t rowsPerStrip;
    const char *refusal;  // nullptr: read
  } cases[] = {{"uncompressed", COMPRESSION_NONE, 9, nullptr},
               {"LZW", COMPRESSION_LZW, 9, nullptr},
               {"Deflate", COMPRESSION_ADOBE_DEFLATE, 9, nullptr},
               {"PackBits", COMPRESSION_PACKBITS, 9, nullptr},
               {"JPEG", COMPRESSION_JPEG, 16, "The TIFF page's band needs 14400 bytes"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path = dir.path("strips.tif");
    TiffPage page = rowsPerStrip(patternPage(300, 200, 8, 3, PHOTOMETRIC_RGB, 5), c.rowsPerStrip);
    page.compression = c.compression;
    writeTiff(path, {page});
    Record r;
    ASSERT_TRUE(ryxSetImageMemoryLimit(r.info, 5000));
    if (c.refusal != nullptr) {
      EXPECT_FALSE(openSource(r, path));
      EXPECT_NE(r.messages().find(c.refusal), std::string::npos) << r.messages();
      continue;
    }
    ASSERT_TRUE(openSource(r, path)) << r.messages();
    EXPECT_EQ(readAll(r, 900), page.pixels) << r.messages();
    Record check;
    ASSERT_TRUE(ryxSetImageMemoryLimit(check.info, 5000));
    ASSERT_TRUE(openSource(check, path)) << check.messages();
    EXPECT_EQ(ryxCheckSourceStream(check.info), 1) << check.messages();
  }
}

}  // namespace

// Layouts whose samples would be misread as plain unsigned gray, RGB or
// CMYK are refused with a message naming the layout.
TEST(TiffRead, UnrepresentableLayoutsAreRefusedByName) {
  const struct {
    uint16_t bits, samples, photometric, format;
    const char *why;
  } cases[] = {
      {16, 1, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_IEEEFP, "floating-point samples"},
      {8, 3, PHOTOMETRIC_RGB, SAMPLEFORMAT_INT, "signed integer samples"},
      {8, 3, PHOTOMETRIC_SEPARATED, SAMPLEFORMAT_UINT, "fewer than four colour samples"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    ScratchDir dir;
    std::string path = dir.path("layout.tif");
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 8u);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2u);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, c.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, c.samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, c.photometric);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, c.format);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2u);
    static uint16_t map[256];
    if (c.photometric == PHOTOMETRIC_PALETTE) TIFFSetField(tif, TIFFTAG_COLORMAP, map, map, map);
    Bytes row(size_t(TIFFScanlineSize(tif)), 9);
    for (uint32_t y = 0; y < 2; ++y) ASSERT_GE(TIFFWriteScanline(tif, row.data(), y, 0), 0);
    TIFFClose(tif);
    Record r;
    EXPECT_FALSE(openSource(r, path));
    EXPECT_NE(r.messages().find(c.why), std::string::npos) << r.messages();
  }
}
