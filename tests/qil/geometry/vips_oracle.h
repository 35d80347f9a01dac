// libvips as the oracle of the window stages: an image goes to vips as a
// VIPS-format file (1-bit pixels as bytes 0 and 1), through a chain of vips
// commands, and comes back as raw samples.
#ifndef TESTS_QIL_GEOMETRY_VIPS_ORACLE_H
#define TESTS_QIL_GEOMETRY_VIPS_ORACLE_H

#include <string>
#include <vector>

#include "geometry_fixtures.h"

namespace geomtest {

// One vips command: "{in}" stands for the current image, "{out}" for a new
// one that becomes current (the last command writes raw samples there
// directly). A command without "{out}" (draw_rect) changes the current
// image in place.
using VipsCommand = std::vector<std::string>;

// img through the commands; the result has outRows x outCols pixels.
inline RawImage vipsRun(const RawImage &img, const std::vector<VipsCommand> &commands, uint32_t outRows,
                        uint32_t outCols) {
  const std::string dir = tempDir();
  // Samples one after another, each of 1 byte (1 and 8 bits) or 2 (16).
  const uint32_t sampleBytes = img.bits == 16 ? 2 : 1;
  std::vector<uint8_t> raw;
  for (uint32_t y = 0; y < img.rows; ++y)
    for (uint32_t x = 0; x < img.cols; ++x)
      for (uint32_t c = 0; c < img.channels; ++c) {
        const uint16_t v = uint16_t(img.sample(y, x, c));
        raw.insert(raw.end(), reinterpret_cast<const uint8_t *>(&v),
                   reinterpret_cast<const uint8_t *>(&v) + sampleBytes);
      }
  // The samples behind a VIPS-format header (little-endian): magic, width,
  // height, bands, bits a sample, band format (0 uchar, 2 ushort), coding
  // and interpretation (0: none, multiband), resolutions 1.0, the rest 0.
  const std::string rawOut = dir + "/out.raw";
  std::vector<std::string> files = {dir + "/step0.v"};
  {
    const int32_t fields[8] = {int32_t(0x08f2a6b6),
                               int32_t(img.cols),
                               int32_t(img.rows),
                               int32_t(img.channels),
                               int32_t(8 * sampleBytes),
                               img.bits == 16 ? 2 : 0,
                               0,
                               0};
    const float resolution[2] = {1.0f, 1.0f};
    char header[64] = {};
    memcpy(header, fields, sizeof fields);
    memcpy(header + sizeof fields, resolution, sizeof resolution);
    std::ofstream f(files.back(), std::ios::binary);
    f.write(header, sizeof header);
    f.write(reinterpret_cast<const char *>(raw.data()), std::streamsize(raw.size()));
  }
  bool savedRaw = false;
  for (size_t k = 0; k < commands.size(); ++k) {
    const VipsCommand &command = commands[k];
    std::vector<std::string> args = {"/usr/bin/vips"};
    const std::string current = files.back();
    for (const std::string &a : command) {
      if (a == "{in}") {
        args.push_back(current);
      } else if (a == "{out}" && k + 1 == commands.size()) {
        args.push_back(rawOut);
        savedRaw = true;
      } else if (a == "{out}") {
        files.push_back(dir + "/step" + std::to_string(files.size()) + ".v");
        args.push_back(files.back());
      } else {
        args.push_back(a);
      }
    }
    EXPECT_EQ(runTool(args), 0) << "vips " << command[0]
                                << " (/usr/bin/vips, libvips-tools, must be installed)";
  }
  if (!savedRaw) {
    EXPECT_EQ(runTool({"/usr/bin/vips", "rawsave", files.back(), rawOut}), 0);
  }
  const std::vector<uint8_t> back = readFile(rawOut);
  RawImage out;
  out.rows = outRows;
  out.cols = outCols;
  out.channels = img.channels;
  out.bits = img.bits;
  out.bytesPerRow = rowBytes(outCols, img.channels, img.bits);
  out.data.assign(size_t(out.rows) * out.bytesPerRow, 0);
  EXPECT_EQ(back.size(), size_t(outRows) * outCols * img.channels * sampleBytes);
  if (back.size() == size_t(outRows) * outCols * img.channels * sampleBytes) {
    size_t i = 0;
    for (uint32_t y = 0; y < outRows; ++y)
      for (uint32_t x = 0; x < outCols; ++x)
        for (uint32_t c = 0; c < img.channels; ++c, i += sampleBytes) {
          uint16_t v = 0;
          memcpy(&v, back.data() + i, sampleBytes);
          out.setSample(y, x, c, v);
        }
  }
  files.push_back(rawOut);
  for (const auto &f : files) remove(f.c_str());
  rmdir(dir.c_str());
  return out;
}

// The ink or background argument of vips: one value a channel.
inline std::string vipsInk(const std::vector<int32_t> &values) {
  std::string s;
  for (int32_t v : values) s += (s.empty() ? "" : " ") + std::to_string(v);
  return s;
}

}  // namespace geomtest

#endif
