// Test helpers for the PNG and BMP modules: fixtures written with libpng or
// byte by byte, and the outside tools (ImageMagick, pngcheck) that check
// what the modules read and write.
#ifndef PNGBMP_IMAGE_TOOLS_H
#define PNGBMP_IMAGE_TOOLS_H

#include <stdint.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "tool_run.h"

using Bytes = std::vector<uint8_t>;

using uvo_test::runTool;
using uvo_test::ToolResult;

// A fresh directory under $TMPDIR, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  std::string path(const std::string &name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

void writeBytes(const std::string &path, const Bytes &bytes);
Bytes readBytes(const std::string &path);

// Pixels decoded by ImageMagick as raw samples: map is "gray", "rgb" or
// "rgba"; 16-bit samples come most significant byte first.
Bytes magickPixels(const std::string &path, const std::string &map, int depth);

// The image's samples as ImageMagick decodes them, laid out as the modules
// deliver rows: channels 1 gray, 2 gray and alpha, 3 RGB, 4 RGB and alpha;
// 16-bit samples little-endian.
Bytes magickSamples(const std::string &path, int channels, int depth);

// Packs 8-bit gray rows (0 black, 255 white) into 1-bit rows, the first
// pixel in the most significant bit; blackIs1 picks the polarity.
Bytes packGray(const Bytes &gray, int width, int height, bool blackIs1);
// Clears the bits after the last pixel of each 1-bit row, which carry no
// pixel.
Bytes clearPadding(Bytes packed, int width, int height);
// The inverse: 1-bit rows to 8-bit gray (0 or 255).
Bytes unpackBits(const Bytes &packed, int width, int height, bool blackIs1);

// Number of differing pixels that /usr/bin/compare -metric AE reports, or
// -1 when it gives no number.
long magickDifference(const std::string &a, const std::string &b);

// Writes raw samples as a PAM file (channels 1 to 4, 8- or 16-bit samples,
// 16-bit ones little-endian as the modules deliver them).
void writePam(const std::string &path, int width, int height, int channels, int depth, const Bytes &samples);

// A PNG made with libpng. pixels holds the rows as PNG stores them
// (packed below 8 bits, 16-bit samples most significant byte first).
struct PngSpec {
  uint32_t width = 0, height = 0;
  int bitDepth = 8;
  int colorType = 0;
  bool interlaced = false;
  Bytes pixels;
  Bytes palette;             // red, green, blue per entry
  Bytes paletteAlpha;        // tRNS of a palette image
  int transparentGray = -1;  // tRNS of a gray image
  int transparentRgb[3] = {-1, -1, -1};
  uint32_t ppmX = 0, ppmY = 0;  // pHYs in pixels per metre when nonzero
};
Bytes encodePng(const PngSpec &spec);

// A PNG of the colour type and depth holding pattern samples (seeded); with
// an alpha channel some pixels are fully transparent and some opaque.
PngSpec makePng(uint32_t width, uint32_t height, int depth, int colorType, uint32_t seed);
// The same samples as indices into a table of entries colours, the first
// transparentEntries of them with alpha below 255.
PngSpec withPalette(PngSpec spec, int entries, int transparentEntries);
PngSpec interlaced(PngSpec spec);

// Deterministic test pattern of count bytes.
Bytes patternBytes(size_t count, uint32_t seed);

// A BMP written byte by byte; every field can be set, including wrong ones.
struct BmpSpec {
  uint32_t headerSize = 40;
  int32_t width = 0, height = 0;  // height below 0: rows stored top-down
  uint16_t bitCount = 24;
  uint32_t compression = 0;
  uint32_t colorsUsed = 0;
  uint32_t ppmX = 0, ppmY = 0;
  Bytes palette;                  // entries as stored (3 or 4 bytes each)
  uint32_t masks[3] = {0, 0, 0};  // written after the header with compression 3
  Bytes rows;                     // stored rows in file order, without padding
  int64_t dataOffset = -1;        // -1: right after the table
};
Bytes encodeBmp(const BmpSpec &spec);

// Colour-table entries from 0xRRGGBB values, stored blue first, entrySize 3
// or 4 bytes.
Bytes entries(std::initializer_list<uint32_t> rgb, uint32_t entrySize);
// A BMP of pattern rows (seeded) with no colour table; height below 0
// stores the rows top-down.
BmpSpec rgbSpec(int32_t width, int32_t height, uint16_t bits, uint32_t seed);

#endif
