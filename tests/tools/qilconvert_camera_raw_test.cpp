// Camera raw files, which share no signature, told by asking the camera-raw
// module (LibRaw identifies its own formats) and converted by qilconvert;
// the pictures are compared with LibRaw's own dcraw_emu developing the file
// the same way (camera white balance, TIFF). The fixtures are raw CFA data
// in a TIFF container built byte by byte: a DNG, and the same data under an
// Olympus-style header that no signature names.
#include <fstream>

#include "qilconvert_formats_support.h"

namespace {

using namespace qilconvert_test;
using Bytes = std::vector<uint8_t>;

void put16(Bytes &b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void put32(Bytes &b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// A little-endian TIFF of width x height 16-bit RGGB CFA samples with the
// DNG tags LibRaw needs (version, camera model, white level, an identity
// colour matrix and a neutral white); magic is the second header word, 42
// for TIFF.
Bytes rawCfaFile(uint32_t width, uint32_t height, uint16_t magic) {
  const std::string model = "QIL Test Camera";
  struct Entry {
    uint16_t tag, type;
    uint32_t count;
    Bytes value;  // stored after the directory when longer than 4 bytes
  };
  auto shorts = [](std::initializer_list<uint32_t> v) {
    Bytes b;
    for (uint32_t x : v) put16(b, x);
    return b;
  };
  auto longs = [](std::initializer_list<uint32_t> v) {
    Bytes b;
    for (uint32_t x : v) put32(b, x);
    return b;
  };
  Bytes text(model.begin(), model.end());
  text.push_back(0);
  Bytes matrix;
  for (int i = 0; i < 9; ++i) {
    put32(matrix, i % 4 == 0 ? 10000 : 0);
    put32(matrix, 10000);
  }
  const Bytes neutral = longs({1, 1, 1, 1, 1, 1});
  Bytes pixels;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) put16(pixels, 800 + ((y % 2) * 2 + x % 2) * 900 + x * 61 + y * 37);
  std::vector<Entry> entries = {
      {254, 4, 1, longs({0})},
      {256, 4, 1, longs({width})},
      {257, 4, 1, longs({height})},
      {258, 3, 1, shorts({16, 0})},
      {259, 3, 1, shorts({1, 0})},
      {262, 3, 1, shorts({32803, 0})},
      {273, 4, 1, {}},  // the strip's offset, filled below
      {277, 3, 1, shorts({1, 0})},
      {278, 4, 1, longs({height})},
      {279, 4, 1, longs({uint32_t(pixels.size())})},
      {284, 3, 1, shorts({1, 0})},
      {33421, 3, 2, shorts({2, 2})},
      {33422, 1, 4, Bytes{0, 1, 1, 2}},
      {50706, 1, 4, Bytes{1, 4, 0, 0}},
      {50708, 2, uint32_t(text.size()), text},
      {50717, 3, 1, shorts({8000, 0})},
      {50721, 10, 9, matrix},
      {50728, 5, 3, neutral},
  };
  const uint32_t directory = 8, afterDirectory = directory + 2 + 12 * uint32_t(entries.size()) + 4;
  Bytes values;
  for (Entry &e : entries)
    if (e.value.size() > 4) {
      const uint32_t at = afterDirectory + uint32_t(values.size());
      values.insert(values.end(), e.value.begin(), e.value.end());
      e.value = longs({at});
    }
  entries[6].value = longs({afterDirectory + uint32_t(values.size())});
  Bytes file = {'I', 'I'};
  put16(file, magic);
  put32(file, directory);
  put16(file, uint32_t(entries.size()));
  for (const Entry &e : entries) {
    put16(file, e.tag);
    put16(file, e.type);
    put32(file, e.count);
    file.insert(file.end(), e.value.begin(), e.value.end());
  }
  put32(file, 0);
  file.insert(file.end(), values.begin(), values.end());
  file.insert(file.end(), pixels.begin(), pixels.end());
  return file;
}

class CameraRawFiles : public uvo_test::ScratchDirTest {
 protected:
  std::string write(const std::string &name, const Bytes &bytes) {
    const std::string p = path(name);
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    return p;
  }

  // LibRaw's dcraw_emu developing the file as the module asks (-w -T).
  std::string oracle(const std::string &raw) {
    make({"dcraw_emu", "-w", "-T", raw});
    return raw + ".tiff";
  }
};

// 786432 bytes with no header: LibRaw knows a 1024 x 768 camera by the
// file's size.
Bytes sizedRawFile() {
  Bytes bytes(786432);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + (i / 1024) * 13 + (i % 3) * 40);
  return bytes;
}

struct RawCase {
  const char *name;
  const char *file;
  Bytes contents;
  const char *output;
  const char *said;  // as qilconvert reports the output
};

TEST_F(CameraRawFiles, AreToldByTheRawModuleAndConvertAsLibRawDevelopsThem) {
  const char *const small = "48 x 32 pixels, 3 channels, 8 bits (from camera raw)";
  const RawCase cases[] = {
      {"DNG, a TIFF signature", "photo.dng", rawCfaFile(48, 32, 42), "png", small},
      {"DNG to TIFF", "photo2.dng", rawCfaFile(48, 32, 42), "tif", small},
      {"no signature (Olympus-style header), no extension", "photo", rawCfaFile(48, 32, 0x4F52), "png",
       small},
      {"no header at all, known by its size", "camera.raw", sizedRawFile(), "png", "(from camera raw)"},
  };
  for (const RawCase &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string raw = write(c.file, c.contents);
    const std::string out = path(std::string(c.file) + ".out." + c.output);
    ToolResult r = qilconvert({raw, out});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(mentions(r.output, c.said)) << r.output;
    EXPECT_EQ(differingPixels(out, oracle(raw)), 0);
  }
}

TEST_F(CameraRawFiles, FilesNoModuleKnowsAreStillRefusedByName) {
  const std::string junk = write("junk.bin", Bytes(4096, 0x5A));
  ToolResult r = qilconvert({junk, path("junk.png")});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_TRUE(mentions(r.output, "cannot tell the image type of " + junk)) << r.output;
  EXPECT_FALSE(exists(path("junk.png")));
}

}  // namespace
