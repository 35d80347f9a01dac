/* Rendered pages and listed images read back for comparison: binary PGM
 * and PPM files of 8-bit samples, and what pdfimages -list says of a
 * document's first image. */
#ifndef UVO_TEST_RASTER_CHECKS_H
#define UVO_TEST_RASTER_CHECKS_H

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tool_run.h"

namespace uvo_test {

struct Raster {
  int width = 0, height = 0, channels = 0;
  std::vector<uint8_t> pixels;
  int at(int x, int y, int c = 0) const { return pixels[(size_t(y) * width + x) * channels + c]; }
};

/* Reads a binary PGM (P5) or PPM (P6) of 8-bit samples. */
inline Raster readPnm(const std::string &path) {
  Raster r;
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int fields[3] = {0, 0, 0};
  in >> magic;
  for (int &f : fields) {
    /* comment lines may stand between the header's numbers */
    while (in >> std::ws && in.peek() == '#') in.ignore(1 << 20, '\n');
    in >> f;
  }
  in.get();
  r.width = fields[0];
  r.height = fields[1];
  int maxval = fields[2];
  if (!in || maxval != 255 || (magic != "P5" && magic != "P6")) return Raster();
  r.channels = magic == "P5" ? 1 : 3;
  r.pixels.resize(size_t(r.width) * r.height * r.channels);
  in.read(reinterpret_cast<char *>(r.pixels.data()), std::streamsize(r.pixels.size()));
  if (!in) return Raster();
  return r;
}

/* What pdfimages -list says of the first image: encoding, colour, bits. */
struct ImageListing {
  std::string encoding, colour;
  int bits = 0;
};

inline ImageListing pdfimagesList(const std::string &pdf) {
  ToolResult r = runTool({"pdfimages", "-list", pdf});
  ImageListing l;
  std::istringstream lines(r.output);
  std::string line;
  std::getline(lines, line);
  std::getline(lines, line);
  if (!std::getline(lines, line)) return l;
  std::istringstream f(line);
  std::string page, num, type, width, height, interp, object, id;
  f >> page >> num >> type >> width >> height >> l.colour >> num >> l.bits >> l.encoding;
  return l;
}

}  // namespace uvo_test

#endif
