/*
 * Builds TIFF pages in memory, stores them through libtiff and moves their rows through
 * libryxcore, so that tests can compare pixels byte for byte. The page makers pack rows by the
 * same rounding that writeTiff uses to step through them. A Record owns one ryx_info: openSource
 * has to succeed before readAll, which takes its row count from the record, and a destination must
 * be set before writeRows. Record calls report failure by false or an empty result, and messages()
 * then gives the reasons.
 */
#include "tiff_fixtures.h"

#include <gtest/gtest.h>
#include <string.h>

#include <stdexcept>

void writeTiff(const std::string &path, const std::vector<TiffPage> &pages) {
  TIFF *tif = TIFFOpen(path.c_str(), "w");
  if (!tif) throw std::runtime_error("TIFFOpen failed");
  for (const TiffPage &p : pages) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bps);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.spp);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // The default strip size is worked out from the fields already set, so this has to follow the
    // width, the sample layout and the compression.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, p.rowsPerStrip ? p.rowsPerStrip : TIFFDefaultStripSize(tif, 0));
    if (p.orientation) TIFFSetField(tif, TIFFTAG_ORIENTATION, p.orientation);
    if (!p.extraSamples.empty())
      TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(p.extraSamples.size()), p.extraSamples.data());
    if (!p.colormap.empty()) {
      // The three tables lie one after another: 768 entries give n = 256, with green starting at
      // 256 and blue at 512.
      const size_t n = p.colormap.size() / 3;
      TIFFSetField(tif, TIFFTAG_COLORMAP, p.colormap.data(), p.colormap.data() + n,
                   p.colormap.data() + 2 * n);
    }
    if (!p.icc.empty()) TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(p.icc.size()), p.icc.data());
    if (!p.description.empty()) TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, p.description.c_str());
    if (p.photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
    // This tag belongs to the Group 3 codec, and libtiff knows it only after that compression has
    // been set.
    if (p.compression == COMPRESSION_CCITTFAX3) TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, p.group3Options);
    if (p.dpi > 0) {
      TIFFSetField(tif, TIFFTAG_XRESOLUTION, p.dpi);
      TIFFSetField(tif, TIFFTAG_YRESOLUTION, p.dpi);
      TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    const size_t rowBytes = (size_t(p.width) * p.spp * p.bps + 7) / 8;
    for (uint32_t y = 0; y < p.height; ++y)
      if (TIFFWriteScanline(tif, const_cast<uint8_t *>(p.pixels.data() + rowBytes * y), y, 0) < 0)
        throw std::runtime_error("TIFFWriteScanline failed");
    // Closes the current page and starts an empty directory, so no field carries over to the next
    // page.
    TIFFWriteDirectory(tif);
  }
  TIFFClose(tif);
}

TiffPage patternPage(uint32_t width, uint32_t height, uint16_t bps, uint16_t spp, uint16_t photometric,
                     uint32_t seed) {
  TiffPage p;
  p.width = width;
  p.height = height;
  p.bps = bps;
  p.spp = spp;
  p.photometric = photometric;
  // For 10 one-bit pixels a row is 2 bytes, and the mask below is 0xFF << 6 cut to 0xC0, which
  // keeps the last two pixels.
  const size_t rowBytes = (size_t(width) * spp * bps + 7) / 8;
  p.pixels = patternBytes(rowBytes * height, seed);
  // Bits after the last pixel of a row carry nothing; keep them clear so
  // rows compare byte for byte.
  if ((size_t(width) * spp * bps) % 8)
    for (uint32_t y = 0; y < height; ++y)
      p.pixels[rowBytes * (y + 1) - 1] &= uint8_t(0xFF << (8 - (size_t(width) * spp * bps) % 8));
  return p;
}

// The same seed gives the same page. The width must exceed 8 and the height 12, because the speck
// positions are taken modulo width - 8 and height - 12.
TiffPage documentPage(uint32_t width, uint32_t height, uint32_t seed) {
  TiffPage p;
  p.width = width;
  p.height = height;
  p.bps = 1;
  p.photometric = PHOTOMETRIC_MINISWHITE;
  const size_t rowBytes = (width + 7) / 8;
  p.pixels.assign(rowBytes * height, 0);
  // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
  auto set = [&](uint32_t x, uint32_t y) { p.pixels[rowBytes * y + x / 8] |= uint8_t(0x80 >> (x % 8)); };
  uint32_t state = seed;
  // The low 8 bits are dropped because the low bits of such a generator repeat after short
  // periods.
  auto next = [&]() { return state = state * 1103515245u + 12345u, (state >> 8) & 0xFFFFFF; };
  // The added 1 keeps the step above zero on pages under 12 rows. At 140 rows the lines start at
  // row 7 and come every 12.
  for (uint32_t y = height / 20; y < height; y += height / 12 + 1)  // rules
    for (uint32_t x = width / 20; x < width - width / 20; ++x) set(x, y);
  for (int i = 0; i < 2000; ++i) {  // specks of "text"
    // A speck is 6 wide and 10 high, so these limits keep it inside the page.
    uint32_t x0 = next() % (width - 8), y0 = next() % (height - 12);
    for (uint32_t y = y0; y < y0 + 10; ++y)
      for (uint32_t x = x0; x < x0 + 6; ++x)
        if (next() % 3 == 0) set(x, y);
  }
  return p;
}

Bytes rawStripOf(const std::string &path) {
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  if (!tif) throw std::runtime_error("TIFFOpen failed");
  // The raw read returns the strip still compressed, and only strip 0, so the page must have been
  // written as a single strip.
  Bytes strip(size_t(TIFFGetStrileByteCount(tif, 0)));
  TIFFReadRawStrip(tif, 0, strip.data(), tmsize_t(strip.size()));
  TIFFClose(tif);
  return strip;
}

int tiffPageCount(const std::string &path) {
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  // Returns -1 instead of throwing, so a test can compare the count directly.
  if (!tif) return -1;
  int n = TIFFNumberOfDirectories(tif);
  TIFFClose(tif);
  return n;
}

Record::Record() {
  info = _ryxCreateInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, RYX_VERSION_MAJOR,
                        RYX_VERSION_MINOR, RYX_VERSION_MICRO);
  if (!info) throw std::runtime_error("_ryxCreateInfo failed");
  ryxUseDefaultHandlers(info);
}

Record::~Record() { ryxDestroyInfo(&info); }

std::string Record::messages() const {
  std::string all;
  for (int32_t i = 0; i < ryxGetMessageCount(info); ++i) {
    const char *text = nullptr;
    ryxGetMessageAt(info, i, &text, nullptr, nullptr);
    all += std::string(text ? text : "") + "\n";
  }
  return all;
}

bool openSource(Record &r, const std::string &path, int32_t type) {
  return ryxSetSourceType(r.info, type) && ryxSetSourceFile(r.info, path.c_str()) && ryxGetImageInfo(r.info);
}

Bytes readAll(Record &r, int32_t rowBytes) {
  Bytes out(size_t(rowBytes) * size_t(ryxGetSourceHeight(r.info)));
  // One failed row discards everything, so a comparison with the expected pixels fails instead of
  // matching in part.
  for (int32_t y = 0; y < ryxGetSourceHeight(r.info); ++y)
    if (!ryxReadNextScanLine(r.info, out.data() + size_t(rowBytes) * y, rowBytes)) return {};
  return out;
}

bool writeRows(Record &r, int32_t layout, int32_t width, int32_t height, const Bytes &rows, int32_t bits) {
  if (bits == 16 && (!ryxSetSourceBitsPerSample(r.info, 16) || !ryxSetDestinationBitsPerSample(r.info, 16)))
    return false;
  if (!ryxSetRawSourceInfo(r.info, layout, width, height)) return false;
  // The row size follows from the data: 5320 bytes over 140 rows make 38. The height must not be
  // 0.
  const size_t rowBytes = rows.size() / size_t(height);
  for (int32_t y = 0; y < height; ++y)
    if (!ryxWriteNextScanLine(r.info, rows.data() + rowBytes * y, int32_t(rowBytes))) return false;
  return true;
}

std::string toolOutput(const std::vector<std::string> &args) {
  ToolResult result = runTool(args);
  // A failed tool marks the test as failed but does not stop it; the output is still returned.
  EXPECT_EQ(result.exitCode, 0) << args[0] << ": " << result.output;
  return result.output;
}

LargeImagePolicy::LargeImagePolicy() {
  const std::string policy =
      "<policymap>\n"
      "  <policy domain=\"resource\" name=\"memory\" value=\"2GiB\"/>\n"
      "  <policy domain=\"resource\" name=\"map\" value=\"4GiB\"/>\n"
      "  <policy domain=\"resource\" name=\"disk\" value=\"8GiB\"/>\n"
      "</policymap>\n";
  writeBytes(dir_.path("policy.xml"), Bytes(policy.begin(), policy.end()));
  // ImageMagick looks for policy.xml in this directory, and tools started later inherit the
  // variable. It is process-wide, so only one such object should live at a time.
  setenv("MAGICK_CONFIGURE_PATH", dir_.path("").c_str(), 1);
}

LargeImagePolicy::~LargeImagePolicy() { unsetenv("MAGICK_CONFIGURE_PATH"); }
