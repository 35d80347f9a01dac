// Camera raw files, which share no signature, told by asking the camera-raw
// module (LibRaw identifies its own formats) and converted by qilconvert;
// the pictures are compared with LibRaw's own dcraw_emu developing the file
// the same way (camera white balance, TIFF). The fixtures are raw CFA data
// in a TIFF container built byte by byte: a DNG, and the same data under an
// Olympus-style header that no signature names.
#include <algorithm>
#include <fstream>

#include "qilconvert_formats_support.h"
#include "raw_fixture.h"
#include "resource_use.h"

namespace {

using namespace qilconvert_test;
using Bytes = std::vector<uint8_t>;
using uvo_test::rawCfaFile;
using uvo_test::sharedTileCfaFile;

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
      {"DNG of lossless JPEG", "photo3.dng", rawCfaFile(48, 32, 42, true), "png", small},
      {"DNG of lossless JPEG tiles", "photo4.dng", rawCfaFile(64, 32, 42, true, 32), "png",
       "64 x 32 pixels, 3 channels, 8 bits (from camera raw)"},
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

// A DNG cut short (its pixels partly or wholly missing) is refused by name.
// LibRaw developed a lossless-JPEG DNG whose data was missing into a black
// image and reported success.
TEST_F(CameraRawFiles, DngCutShortIsRefused) {
  const Bytes stored = rawCfaFile(48, 32, 42), jpeg = rawCfaFile(48, 32, 42, true);
  const Bytes tiles = rawCfaFile(64, 32, 42, true, 32);
  // the second tile's JPEG, the last in the file, starts at its last SOI
  const Bytes soi = {0xFF, 0xD8, 0xFF, 0xC3};
  const size_t secondTile =
      size_t(std::find_end(tiles.begin(), tiles.end(), soi.begin(), soi.end()) - tiles.begin());
  const size_t storedPixels = size_t(48) * 32 * 2;
  // where the pixels start in both: after the same directory and values
  const size_t jpegStart = stored.size() - storedPixels;
  const struct {
    const char *name;
    const Bytes *file;
    size_t keep;
  } cases[] = {
      {"lossless JPEG, no pixels", &jpeg, jpegStart},
      {"lossless JPEG, ten bytes of pixels", &jpeg, jpegStart + 10},
      {"lossless JPEG, one byte short", &jpeg, jpeg.size() - 1},
      {"stored, half the pixels", &stored, jpegStart + storedPixels / 2},
      // a second tile would begin where the file ends
      {"lossless JPEG tiles, the second missing", &tiles, secondTile},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string raw = write("cut.dng", Bytes(c.file->begin(), c.file->begin() + long(c.keep)));
    const std::string out = path("cut.png");
    ToolResult r = qilconvert({raw, out});
    EXPECT_NE(r.exitCode, 0) << r.output;
    EXPECT_TRUE(mentions(r.output, "the image data lies past the end of the file (cut short)")) << r.output;
    EXPECT_FALSE(exists(out));
  }
}

// A raw whose data LibRaw finds damaged, or that holds none, is developed
// black where the data is missing: it is refused with LibRaw's reason
// instead of written as a black image.
TEST_F(CameraRawFiles, DamagedOrEmptyRawDataIsRefusedWithLibRawsReason) {
  Bytes damaged = rawCfaFile(48, 32, 42, true), empty = rawCfaFile(48, 32, 42, true);
  // the lossless JPEG's entropy-coded data, after its scan header, made
  // all 0xFF: LibRaw's decoder reports the data corrupted where it starts
  const Bytes sos = {0xFF, 0xDA};
  const size_t scan =
      size_t(std::find_end(damaged.begin(), damaged.end(), sos.begin(), sos.end()) - damaged.begin());
  const size_t data = scan + 2 + (size_t(damaged[scan + 2]) << 8 | damaged[scan + 3]);
  std::fill(damaged.begin() + long(data), damaged.end() - 2, uint8_t(0xFF));
  // the strip's byte count (tag 279, its one value in the entry) made 20:
  // fewer bytes than one bit for each of the 1536 samples
  const size_t directory = size_t(empty[4]) | size_t(empty[5]) << 8;
  const size_t entries = size_t(empty[directory]) | size_t(empty[directory + 1]) << 8;
  for (size_t e = directory + 2; e < directory + 2 + entries * 12; e += 12)
    if (empty[e] == 279 % 256 && empty[e + 1] == 279 / 256) {
      std::fill(empty.begin() + long(e + 8), empty.begin() + long(e + 12), uint8_t(0));
      empty[e + 8] = 20;
    }
  const struct {
    const char *name;
    const Bytes *file;
    std::string said;
  } cases[] = {
      {"lossless JPEG data damaged", &damaged, ": data corrupted at " + std::to_string(data + 2)},
      {"20 bytes of lossless JPEG", &empty,
       ": the file holds no image data (20 bytes of lossless JPEG for 48 x 32 samples)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string raw = write("damaged.dng", *c.file), out = path("damaged.png");
    ToolResult r = qilconvert({raw, out});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(mentions(r.output, "dcraw: " + raw + c.said)) << r.output;
    EXPECT_FALSE(exists(out));
  }
}

// A DNG whose tiles all point at one tile (LibRaw decoded that tile once
// for each of them: 58 KB claiming 20000 x 20000 pixels took minutes and
// gigabytes) and a DNG above the memory limit are refused before LibRaw
// decodes anything.
TEST_F(CameraRawFiles, DngSharingOneTileOrAboveTheMemoryLimitIsRefusedAtOnce) {
  const struct {
    const char *name;
    Bytes file;
    std::vector<std::string> options;
    const char *said;
  } cases[] = {
      {"20000 x 20000 in tiles sharing one",
       sharedTileCfaFile(20000, 20000, 256),
       {"--memory-limit", "64"},
       "tiles or strips of the image share their data"},
      {"2048 x 2048 in tiles sharing one, within the limit",
       sharedTileCfaFile(2048, 2048, 256),
       {},
       "tiles or strips of the image share their data"},
      {"512 x 256 with 1 MiB to hold it",
       rawCfaFile(512, 256, 42, true),
       {"--memory-limit", "1"},
       "the raw and developed image need 1310720 bytes, more than the 1048576 bytes an image may hold in "
       "memory"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string raw = write("hostile.dng", c.file), out = path("hostile.png");
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {raw, out});
    ToolResult r = qilconvert(args);
    EXPECT_NE(r.exitCode, 0) << r.output;
    EXPECT_TRUE(mentions(r.output, c.said)) << r.output;
    EXPECT_FALSE(exists(out));
    args.insert(args.begin(), UVO_TEST_BIN_DIR "/qilconvert");
    const uvo_test::ChildRun run = uvo_test::runForInputPeak(args, args.size() - 2);
    EXPECT_NE(run.exitCode, 0);
    EXPECT_LT(run.peakKb, 64 * 1024 * uvo_test::memoryAllowance());
  }
  // Within the limit the same image converts.
  const std::string raw = write("held.dng", rawCfaFile(512, 256, 42, true)), out = path("held.png");
  ToolResult r = qilconvert({"--memory-limit", "2", raw, out});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(differingPixels(out, oracle(raw)), 0);
}

TEST_F(CameraRawFiles, FilesNoModuleKnowsAreStillRefusedByName) {
  const std::string junk = write("junk.bin", Bytes(4096, 0x5A));
  ToolResult r = qilconvert({junk, path("junk.png")});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_TRUE(mentions(r.output, "cannot tell the image type of " + junk)) << r.output;
  EXPECT_FALSE(exists(path("junk.png")));
}

}  // namespace
