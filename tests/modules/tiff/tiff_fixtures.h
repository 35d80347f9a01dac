// Test helpers for the TIFF module: TIFF files written with libtiff, pages
// described in a table, records that read and write through libryxcore, and
// the libtiff tools that check the results.
#ifndef RYXTIFF_TEST_FIXTURES_H
#define RYXTIFF_TEST_FIXTURES_H

#include <stdint.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "image_tools.h"
#include "ryxcore.h"

// One page as libtiff writes it: contiguous samples in strips.
struct TiffPage {
  uint32_t width = 0, height = 0;
  uint16_t bps = 8, spp = 1;
  uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  uint16_t compression = COMPRESSION_NONE;
  uint16_t orientation = 0;            // 0: no tag
  std::vector<uint16_t> extraSamples;  // types of the extra samples
  uint32_t rowsPerStrip = 0;           // 0: libtiff's default
  std::vector<uint16_t> colormap;      // red, green, blue tables of a palette
  Bytes icc;
  std::string description;
  float dpi = 0;
  uint32_t group3Options = 0;
  Bytes pixels;  // rows as stored (16-bit samples in host order)
};

void writeTiff(const std::string &path, const std::vector<TiffPage> &pages);
// Bytes of a page of width x height, bps bits and spp samples filled with a
// pattern.
TiffPage patternPage(uint32_t width, uint32_t height, uint16_t bps, uint16_t spp, uint16_t photometric,
                     uint32_t seed);
// A 1-bit page with lines, boxes and text-like specks (1 = black).
TiffPage documentPage(uint32_t width, uint32_t height, uint32_t seed);
// The single strip of a one-strip TIFF: a bare CCITT stream.
Bytes rawStripOf(const std::string &path);
int tiffPageCount(const std::string &path);

// A record of libryxcore with the default handlers.
struct Record {
  Record();
  ~Record();
  ryx_info *info = nullptr;
  std::string messages() const;  // every text, one a line
};

// Opens the record on a TIFF file (or another format code) and reads its
// header; every row of the current page then comes from readAll.
bool openSource(Record &r, const std::string &path, int32_t type = ryxTIFF);
Bytes readAll(Record &r, int32_t rowBytes);

// Writes rows of the given raw layout through libryxcore to a destination
// that setDest has set; returns false when a call failed.
bool writeRows(Record &r, int32_t layout, int32_t width, int32_t height, const Bytes &rows, int32_t bits = 8);

// ImageMagick with resource limits that let it hold a 600-dpi page: a
// policy file of the test's own, found through MAGICK_CONFIGURE_PATH while
// the object lives.
class LargeImagePolicy {
 public:
  LargeImagePolicy();
  ~LargeImagePolicy();

 private:
  ScratchDir dir_;
};

// Output of a libtiff tool, failing the test when it cannot be run.
std::string toolOutput(const std::vector<std::string> &args);

#endif
