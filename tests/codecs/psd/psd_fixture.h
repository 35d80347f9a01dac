// PSD and PSB documents written byte by byte for the reader library and
// module tests: every header field and section can be set, including wrong
// ones, and channel planes are stored raw or PackBits-compressed.
#ifndef PSD_FIXTURE_H
#define PSD_FIXTURE_H

#include <stdint.h>

#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct PsdResource {
  uint16_t id = 0;
  std::string name;
  Bytes data;
  std::string signature = "8BIM";
};

struct PsdFile {
  std::string signature = "8BPS";
  uint16_t version = 1;  // 1 PSD, 2 PSB
  Bytes reserved = Bytes(6, 0);
  uint16_t channels = 3;
  int32_t height = 1, width = 1;
  uint16_t depth = 8;
  uint16_t mode = 3;  // RGB
  Bytes colorModeData;
  std::vector<PsdResource> resources;
  Bytes layerSection;        // skipped by readers
  uint16_t compression = 0;  // 0 raw, 1 PackBits
  // One plane per channel: height rows of width samples as stored (16-bit
  // samples most significant byte first).
  std::vector<Bytes> planes;
  // PackBits rows written as given instead of compressing the planes: all
  // rows of channel 0, then channel 1, ...
  std::vector<Bytes> packedRows;
};

Bytes encodePsd(const PsdFile &psd);

// PackBits compression of one row (runs of 3 or more repeated, literals
// otherwise).
Bytes packBits(const Bytes &row);

// Bytes per stored channel row.
size_t channelRowBytes(const PsdFile &psd);

// A document of the mode, depth and channel count with pattern planes
// (seeded).
PsdFile patternPsd(uint16_t mode, uint16_t channels, int32_t width, int32_t height, uint16_t depth,
                   uint32_t seed);

// The planes merged pixel by pixel, every sample as stored: the rows a
// reader delivers for a non-indexed document.
Bytes interleavePlanes(const PsdFile &psd);

// Resources: 1005 resolution (16.16 values as stored), 1006 alpha names,
// 1077 alpha display entries (colour space, four components, opacity), 1039
// ICC profile.
PsdResource resolutionResource(uint32_t horizontal, uint32_t vertical);
PsdResource alphaNamesResource(const std::vector<std::string> &names);
struct AlphaDisplay {
  int16_t colorSpace;
  uint16_t components[4];
  uint16_t opacity;
};
PsdResource alphaDisplayResource(const std::vector<AlphaDisplay> &entries, uint32_t version = 1);
PsdResource profileResource(const Bytes &profile);

#endif
