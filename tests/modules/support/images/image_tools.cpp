/*
 * Builds PNG, BMP and PAM fixtures from descriptions of their pixels and gets reference pixels
 * back from ImageMagick. PNG files go through libpng, while BMP files are laid out byte by byte,
 * which allows headers whose fields disagree with the data. Pixel content comes from a seeded
 * generator, so a fixture is the same in each run. 16-bit samples are held low byte first in
 * memory and swapped wherever a tool or format wants the high byte first. Files made by the tools
 * live in a ScratchDir, which deletes its directory when it goes out of scope.
 */
#include "image_tools.h"

#include <png.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

ScratchDir::ScratchDir() {
  const char *tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pngbmpXXXXXX";
  // mkdtemp writes the chosen name over the six X characters, so it needs a writable buffer ending
  // in a null byte.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!mkdtemp(name.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = name.data();
}

ScratchDir::~ScratchDir() {
  // The overload taking an error code reports failure there instead of throwing, which a
  // destructor must not do.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void writeBytes(const std::string &path, const Bytes &bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// A file that cannot be opened reads as empty, so callers check the tool's exit status first.
Bytes readBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes magickPixels(const std::string &path, const std::string &map, int depth) {
  ScratchDir dir;
  std::string out = dir.path("pixels.raw");
  // The map before the colon makes convert write bare samples in that order with no header; MSB
  // fixes the byte order of 16-bit samples.
  ToolResult r =
      runTool({"/usr/bin/convert", path, "-depth", std::to_string(depth), "-endian", "MSB", map + ":" + out});
  if (r.exitCode != 0) throw std::runtime_error("convert failed: " + r.output);
  return readBytes(out);
}

Bytes magickSamples(const std::string &path, int channels, int depth) {
  // Colour is fetched without alpha here. For 2 or 4 channels the alpha plane comes from a second
  // run and is woven in below.
  Bytes colour = magickPixels(path, channels >= 3 ? "rgb" : "gray", depth);
  Bytes out;
  if (channels == 1 || channels == 3) {
    out = colour;
  } else {
    ScratchDir dir;
    std::string alphaPath = dir.path("alpha.raw");
    ToolResult r = runTool({"/usr/bin/convert", path, "-alpha", "extract", "-depth", std::to_string(depth),
                            "-endian", "MSB", "gray:" + alphaPath});
    if (r.exitCode != 0) throw std::runtime_error("convert failed: " + r.output);
    Bytes alpha = readBytes(alphaPath);
    const size_t sampleBytes = depth == 16 ? 2 : 1;
    // For 4 channels at 16 bits this is 3 * 2 = 6, so each pixel takes 6 bytes from colour and 2
    // from alpha.
    const size_t colourBytes = size_t(channels - 1) * sampleBytes;
    for (size_t p = 0; p * sampleBytes < alpha.size(); ++p) {
      out.insert(out.end(), colour.begin() + long(p * colourBytes),
                 colour.begin() + long((p + 1) * colourBytes));
      out.insert(out.end(), alpha.begin() + long(p * sampleBytes),
                 alpha.begin() + long((p + 1) * sampleBytes));
    }
  }
  // Turns convert's high-byte-first samples into the low-byte-first order that writePam() also
  // takes.
  if (depth == 16)
    for (size_t i = 0; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
  return out;
}

Bytes packGray(const Bytes &gray, int width, int height, bool blackIs1) {
  const size_t rowbytes = (size_t(width) + 7) / 8;
  Bytes out(rowbytes * size_t(height), 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Gray below 128 counts as black. With blackIs1 false the white pixels set the bits instead;
      // padding bits stay 0 either way.
      bool black = gray[size_t(y) * size_t(width) + size_t(x)] < 128;
      if (black == blackIs1) out[size_t(y) * rowbytes + size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
    }
  return out;
}

Bytes clearPadding(Bytes packed, int width, int height) {
  const size_t rowbytes = (size_t(width) + 7) / 8;
  const int used = width % 8;
  // Needed for more than speed: with used = 0 the mask below would be 0x00 and wipe the last byte
  // of each row.
  if (used == 0) return packed;
  // Keeps the top used bits of the last byte: a width of 10 gives used = 2, and 0xFF00 >> 2 =
  // 0x3FC0, cut to 0xC0.
  for (int y = 0; y < height; ++y) packed[size_t(y) * rowbytes + rowbytes - 1] &= uint8_t(0xFF00 >> used);
  return packed;
}

Bytes unpackBits(const Bytes &packed, int width, int height, bool blackIs1) {
  const size_t rowbytes = (size_t(width) + 7) / 8;
  Bytes out(size_t(width) * size_t(height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // The leftmost pixel is the highest bit, as in packGray(). The result holds only 0 and 255,
      // so gray levels in between do not survive a round trip.
      bool bit = (packed[size_t(y) * rowbytes + size_t(x) / 8] >> (7 - x % 8)) & 1;
      out[size_t(y) * size_t(width) + size_t(x)] = bit == blackIs1 ? 0 : 255;
    }
  return out;
}

long magickDifference(const std::string &a, const std::string &b) {
  ToolResult r = runTool({"/usr/bin/compare", "-metric", "AE", a, b, "null:"});
  // compare exits with 0 for equal images and 1 for different ones, and prints a count in both
  // cases. Other statuses become -1.
  if (r.exitCode < 0 || r.exitCode > 1 || r.output.empty()) return -1;
  char *end = nullptr;
  // Read as a floating-point number because a count such as 1e+06 would stop after the 1 in an
  // integer parse.
  double count = strtod(r.output.c_str(), &end);
  return end == r.output.c_str() ? -1 : long(count);
}

void writePam(const std::string &path, int width, int height, int channels, int depth, const Bytes &samples) {
  // Indexed by the channel count, so channels must be 1 to 4.
  static const char *types[] = {"", "GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
  std::string head = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
                     "\nDEPTH " + std::to_string(channels) + "\nMAXVAL " + (depth == 16 ? "65535" : "255") +
                     "\nTUPLTYPE " + types[channels] + "\nENDHDR\n";
  Bytes file(head.begin(), head.end());
  if (depth == 16) {
    // PAM stores 16-bit samples high byte first, so each pair is swapped.
    for (size_t i = 0; i + 1 < samples.size(); i += 2) {
      file.push_back(samples[i + 1]);
      file.push_back(samples[i]);
    }
  } else {
    file.insert(file.end(), samples.begin(), samples.end());
  }
  writeBytes(path, file);
}

namespace {

void appendToVector(png_structp png, png_bytep data, size_t count) {
  // The pointer given to png_set_write_fn(), which is the vector encodePng() returns.
  Bytes *out = static_cast<Bytes *>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + count);
}

// libpng puts its stdio flush in place of a null flush function, and that would take the vector
// for a FILE.
void flushNothing(png_structp) {}

}  // namespace

Bytes encodePng(const PngSpec &spec) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back here, where the structures are freed before the
  // exception is thrown.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("libpng could not write the fixture");
  }
  png_set_write_fn(png, &out, appendToVector, flushNothing);
  png_set_IHDR(png, info, spec.width, spec.height, spec.bitDepth, spec.colorType,
               spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  for (size_t i = 0; i + 2 < spec.palette.size(); i += 3)
    palette.push_back(png_color{spec.palette[i], spec.palette[i + 1], spec.palette[i + 2]});
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), int(palette.size()));
  png_color_16 trans{};
  if (!spec.paletteAlpha.empty())
    png_set_tRNS(png, info, spec.paletteAlpha.data(), int(spec.paletteAlpha.size()), nullptr);
  // A negative value means no transparent colour, since 0 is a gray level that can itself be
  // transparent.
  if (spec.transparentGray >= 0) {
    trans.gray = png_uint_16(spec.transparentGray);
    png_set_tRNS(png, info, nullptr, 0, &trans);
  }
  if (spec.transparentRgb[0] >= 0) {
    trans.red = png_uint_16(spec.transparentRgb[0]);
    trans.green = png_uint_16(spec.transparentRgb[1]);
    trans.blue = png_uint_16(spec.transparentRgb[2]);
    png_set_tRNS(png, info, nullptr, 0, &trans);
  }
  if (spec.ppmX || spec.ppmY) png_set_pHYs(png, info, spec.ppmX, spec.ppmY, PNG_RESOLUTION_METER);
  png_write_info(png, info);
  // Derived from the bytes supplied, not from width and depth, so pixels must hold height rows of
  // equal, packed size. The test avoids dividing by a height of 0.
  size_t rowbytes = spec.height ? spec.pixels.size() / spec.height : 0;
  std::vector<png_bytep> rows;
  for (uint32_t y = 0; y < spec.height; ++y)
    rows.push_back(const_cast<png_bytep>(spec.pixels.data() + y * rowbytes));
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

Bytes patternBytes(size_t count, uint32_t seed) {
  Bytes out(count);
  // The multiplier moves neighbouring seeds far apart, so fixtures made with seeds 1 and 2 do not
  // start from nearly the same state.
  uint32_t s = seed * 2654435761u + 1;
  for (size_t i = 0; i < count; ++i) {
    s = s * 1103515245u + 12345u;
    out[i] = uint8_t(s >> 16);
  }
  return out;
}

namespace {

void put16(Bytes &b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

// BMP fields are little-endian: 0x12345678 is stored as 78 56 34 12.
void put32(Bytes &b, size_t at, uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}

}  // namespace

Bytes encodeBmp(const BmpSpec &spec) {
  // With compression 3, three 4-byte colour masks stand between the header and the colour table.
  const size_t masks = spec.compression == 3 ? 12 : 0;
  const size_t tableAt = 14 + spec.headerSize + masks;
  // The offset field says dataOffset; rows go there unless that lies inside
  // the headers, then right after the table.
  const size_t tableEnd = tableAt + spec.palette.size();
  const size_t dataField = spec.dataOffset >= 0 ? size_t(spec.dataOffset) : tableEnd;
  // With a 40-byte header and an 8-byte table, tableEnd is 14 + 40 + 8 = 62. A dataOffset of 20 is
  // written to the field as it is while the rows start at 62; a dataOffset of 100 moves both and
  // leaves a gap of zeros.
  const size_t dataAt = dataField < tableEnd ? tableEnd : dataField;
  // A negative width counts as 0 here, which gives no rows and a file of headers alone, while the
  // header still gets the negative value.
  const size_t rowbytes = (size_t(spec.width < 0 ? 0 : spec.width) * spec.bitCount + 7) / 8;
  // BMP rows fill whole 4-byte units: 5 bytes become (5 + 3) & ~3 = 8.
  const size_t padded = (rowbytes + 3) & ~size_t(3);
  const size_t rows = rowbytes ? spec.rows.size() / rowbytes : 0;
  // The zero fill supplies the row padding, the gap before the rows and the header fields not set
  // below.
  Bytes b(dataAt + rows * padded, 0);
  b[0] = 'B';
  b[1] = 'M';
  put32(b, 2, uint32_t(b.size()));
  put32(b, 10, uint32_t(dataField));
  put32(b, 14, spec.headerSize);
  // The 12-byte header has 16-bit sizes and nothing after the bit count. Other header sizes use
  // the field positions of the 40-byte one.
  if (spec.headerSize == 12) {
    put16(b, 18, uint32_t(spec.width));
    put16(b, 20, uint32_t(spec.height));
    put16(b, 22, 1);
    put16(b, 24, spec.bitCount);
  } else {
    put32(b, 18, uint32_t(spec.width));
    // A negative height keeps its two's complement bits, so -2 is written as 0xFFFFFFFE, which
    // marks rows stored from the top down.
    put32(b, 22, uint32_t(spec.height));
    put16(b, 26, 1);
    put16(b, 28, spec.bitCount);
    put32(b, 30, spec.compression);
    put32(b, 38, spec.ppmX);
    put32(b, 42, spec.ppmY);
    put32(b, 46, spec.colorsUsed);
    for (size_t m = 0; m < masks / 4; ++m) put32(b, 14 + spec.headerSize + 4 * m, spec.masks[m]);
  }
  std::copy(spec.palette.begin(), spec.palette.end(), b.begin() + long(tableAt));
  // Rows are copied in the order given, without flipping, so the caller decides what the first one
  // means.
  for (size_t r = 0; r < rows; ++r)
    std::copy_n(spec.rows.begin() + long(r * rowbytes), rowbytes, b.begin() + long(dataAt + r * padded));
  return b;
}

PngSpec makePng(uint32_t width, uint32_t height, int depth, int colorType, uint32_t seed) {
  PngSpec spec;
  spec.width = width;
  spec.height = height;
  spec.bitDepth = depth;
  spec.colorType = colorType;
  int channels = colorType == PNG_COLOR_TYPE_RGB          ? 3
                 : colorType == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                 : colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                          : 1;
  size_t rowbytes = (size_t(width) * channels * depth + 7) / 8;
  spec.pixels = patternBytes(rowbytes * height, seed);
  if (colorType == PNG_COLOR_TYPE_RGB_ALPHA || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
    // Some pixels fully transparent, some opaque, the rest in between.
    size_t pixelBytes = size_t(channels) * depth / 8;
    // Touches every third pixel and sets its last sample, the alpha: pixel 0 gets 0, pixel 3 gets
    // the maximum, pixel 6 gets 0 again. The others keep their random alpha.
    for (size_t p = 0; p * pixelBytes < spec.pixels.size(); p += 3)
      memset(&spec.pixels[p * pixelBytes + pixelBytes - depth / 8], p % 2 ? 0xFF : 0x00, size_t(depth / 8));
  }
  return spec;
}

PngSpec withPalette(PngSpec spec, int entries, int transparentEntries) {
  spec.palette = patternBytes(size_t(entries) * 3, 99);
  // The depth must be 1, 2, 4 or 8, so that a byte holds a whole number of indices.
  const int mask = (1 << spec.bitDepth) - 1;
  const int perByte = 8 / spec.bitDepth;
  // Every index stays inside the table.
  for (uint8_t &b : spec.pixels) {
    uint8_t v = 0;
    // Indices are taken from the low end and pushed in from the right, which reverses them within
    // the byte. At depth 2 with 3 entries, 0xE4 yields 0, 1, 2, 3, folded to 0, 1, 2, 0, and v
    // becomes 0x18.
    for (int i = 0; i < perByte; ++i)
      v = uint8_t(v << spec.bitDepth | (((b >> (i * spec.bitDepth)) & mask) % entries));
    b = v;
  }
  // Alpha rises in steps of 40 from fully transparent and wraps after seven entries, as 7 * 40 =
  // 280 is stored as 24. PNG treats table entries beyond these as opaque.
  for (int i = 0; i < transparentEntries; ++i) spec.paletteAlpha.push_back(uint8_t(i * 40));
  return spec;
}

PngSpec interlaced(PngSpec spec) {
  spec.interlaced = true;
  return spec;
}

Bytes entries(std::initializer_list<uint32_t> rgb, uint32_t entrySize) {
  Bytes table;
  for (uint32_t c : rgb) {
    table.push_back(uint8_t(c));        // blue
    table.push_back(uint8_t(c >> 8));   // green
    table.push_back(uint8_t(c >> 16));  // red
    // The fourth byte is the reserved one of the longer table format: 0xFF8000 becomes 00 80 FF
    // 00, or 00 80 FF with an entrySize of 3.
    if (entrySize == 4) table.push_back(0);
  }
  return table;
}

BmpSpec rgbSpec(int32_t width, int32_t height, uint16_t bits, uint32_t seed) {
  BmpSpec s;
  s.width = width;
  s.height = height;
  s.bitCount = bits;
  // Rows are packed without padding, which encodeBmp() adds. A negative height needs as many rows
  // as its positive counterpart, so its sign is dropped; the width must not be negative.
  s.rows = patternBytes((size_t(width) * bits + 7) / 8 * size_t(height < 0 ? -height : height), seed);
  return s;
}
