// JPEG 2000 pictures that are more than their components, read as
// opj_decompress -upsample writes them: components subsampled on the
// reference grid and image offsets brought to full size, YCbCr turned into
// RGB, palettes applied, opacity and colour order taken from channel
// definitions, and the colour box's ICC profile handed on. Files are
// written by opj_compress, and JP2 boxes no tool writes are assembled
// around its code streams.
#include <gtest/gtest.h>

#include <functional>

#include "jp2_boxes.h"
#include "jp2_read.h"
#include "jpeg_test_tools.h"

namespace {

using uvo_test::jp2Definitions;
using uvo_test::jp2EnumeratedColour;
using uvo_test::jp2File;
using uvo_test::jp2IccColour;
using uvo_test::jp2Mapping;
using uvo_test::jp2Palette;

const int kWidth = 37, kHeight = 29;

// opj_compress of a file made by write (IN is its path) into out, with
// further options; fails the test when either step fails.
void compress(const ScratchDir &dir, const std::string &in, const Bytes &content, const std::string &out,
              std::vector<std::string> options) {
  writeBytes(dir.path(in), content);
  std::vector<std::string> command = {"opj_compress", "-i", dir.path(in), "-o", dir.path(out), "-n", "3"};
  command.insert(command.end(), options.begin(), options.end());
  ToolResult r = runTool(command);
  ASSERT_EQ(r.exitCode, 0) << r.output;
}

// Planar samples of components, the c-th of (width / dx) x (height / dy)
// (rounded up) samples.
Bytes planes(int width, int height, const std::vector<std::pair<int, int>> &steps, int depth = 8) {
  Bytes out;
  int c = 0;
  for (const auto &step : steps) {
    const int w = (width + step.first - 1) / step.first, h = (height + step.second - 1) / step.second;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint32_t v = uint32_t(x * (5 + 13 * c) + y * (3 + 7 * c) + 40 * c) % 256;
        if (depth == 16) out.push_back(uint8_t(v));  // raw 16-bit samples are big-endian
        out.push_back(uint8_t(v * 97 % 256));
      }
    ++c;
  }
  return out;
}

Bytes pnmOf(const Image &image) {
  ScratchDir dir;
  writePnm(dir.path("i.pnm"), image);
  return readBytes(dir.path("i.pnm"));
}

// A code stream of three RGB components coded without the colour transform,
// for boxes that say what they are.
Bytes rgbComponents(const ScratchDir &dir) {
  compress(dir, "rgb.ppm", pnmOf(patternImage(kWidth, kHeight, 3)), "rgb.j2k", {"-mct", "0"});
  return readBytes(dir.path("rgb.j2k"));
}

// 179 colours of a palette and a code stream of indices into it.
std::vector<std::vector<uint32_t>> paletteEntries(int columns) {
  std::vector<std::vector<uint32_t>> entries;
  for (uint32_t e = 0; e < 179; ++e) {
    std::vector<uint32_t> entry;
    for (int c = 0; c < columns; ++c) entry.push_back((e * (37 + 50 * c) + 11 * c) % 256);
    entries.push_back(entry);
  }
  return entries;
}
Bytes indices(const ScratchDir &dir) {
  Image image{kWidth, kHeight, 1, 8, {}};
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) image.samples.push_back(uint8_t((x / 3 + y / 2 * 7) % 179));
  compress(dir, "idx.pgm", pnmOf(image), "idx.j2k", {});
  return readBytes(dir.path("idx.j2k"));
}

// Gray with alpha from a PAM file: opj_compress marks the opacity in a
// channel definition box.
void grayAlphaJp2(const ScratchDir &d) {
  Image ga = patternImage(kWidth, kHeight, 2);
  writePam(d.path("ga.pam"), kWidth, kHeight, 2, 8, ga.samples);
  compress(d, "ga.pam", readBytes(d.path("ga.pam")), "ga.jp2", {});
}

}  // namespace

Image readJpeg2000File(const std::string &file, bool keepAlpha, int depth, int32_t colour, int alphas) {
  Record record;
  ryxSetSourceType(record, file.find(".j2k") != std::string::npos ? ryxJ2K : ryxJP2);
  ryxSetKeepAlphaChannel(record, keepAlpha);
  if (depth == 16) ryxSetDestinationBitsPerSample(record, 16);
  EXPECT_TRUE(ryxSetSourceFile(record, file.c_str()));
  EXPECT_TRUE(ryxGetImageInfo(record)) << record.lastMessage();
  EXPECT_EQ(ryxGetSourceColorSpace(record), colour);
  EXPECT_EQ(ryxGetSourceAlphaCount(record), alphas);
  const Image got = readImage(record);
  EXPECT_EQ(record.lastMessage(), "");
  return got;
}

namespace {

struct PictureCase {
  const char *name;
  const char *file;                              // the name of what make writes
  std::function<void(const ScratchDir &)> make;  // writes file
  bool keepAlpha;
  int32_t colour;
  int channels, alphas, depth;
  int width, height;  // of the picture
  int written = 0;    // channels opj_decompress writes when more than channels (an opacity not kept)
};

class Jp2Pictures : public ::testing::TestWithParam<PictureCase> {};

TEST_P(Jp2Pictures, ReadAsOpjDecompressUpsamples) {
  const PictureCase &c = GetParam();
  ScratchDir dir;
  ASSERT_NO_FATAL_FAILURE(c.make(dir));
  const std::string file = dir.path(c.file);

  const std::string back = dir.path("back.png");
  ToolResult r = runTool({"opj_decompress", "-i", file, "-o", back, "-upsample"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const int written = c.written ? c.written : c.channels;
  Image expected{c.width, c.height, c.channels, c.depth, magickSamples(back, written, c.depth)};
  if (written != c.channels) {  // the opacity that was not kept (8-bit cases)
    Bytes kept;
    for (size_t i = 0; i < expected.samples.size(); i += size_t(written))
      kept.insert(kept.end(), expected.samples.begin() + long(i),
                  expected.samples.begin() + long(i) + c.channels);
    expected.samples = kept;
  }

  const Image got = readJpeg2000File(file, c.keepAlpha, c.depth, c.colour, c.alphas);
  EXPECT_EQ(got.channels, c.channels);
  EXPECT_EQ(got.width, c.width);
  EXPECT_EQ(got.height, c.height);
  EXPECT_EQ(largestDifference(got, expected), 0);
}

const std::vector<std::pair<int, int>> k420 = {{1, 1}, {2, 2}, {2, 2}}, k422 = {{1, 1}, {2, 1}, {2, 1}};
const std::string kRaw420 = std::to_string(kWidth) + "," + std::to_string(kHeight) + ",3,8,u@1x1:2x2:2x2";

INSTANTIATE_TEST_SUITE_P(
    Files, Jp2Pictures,
    ::testing::Values(
        // opj_compress names sYCC in the colour box of subsampled raw input.
        PictureCase{"Ycc420File", "ycc.jp2",
                    [](const ScratchDir &d) {
                      compress(d, "ycc.raw", planes(kWidth, kHeight, k420), "ycc.jp2", {"-F", kRaw420});
                    },
                    false, ryxCSRGB, 3, 0, 8, kWidth, kHeight},
        // A bare code stream names no colour: halved chroma is YCbCr.
        PictureCase{"Ycc420BareStream", "ycc.j2k",
                    [](const ScratchDir &d) {
                      compress(d, "ycc.raw", planes(kWidth, kHeight, k420), "ycc.j2k", {"-F", kRaw420});
                    },
                    false, ryxCSRGB, 3, 0, 8, kWidth, kHeight},
        PictureCase{"Ycc422BareStream16Bits", "ycc.j2k",
                    [](const ScratchDir &d) {
                      compress(d, "ycc.raw", planes(kWidth, kHeight, k422, 16), "ycc.j2k",
                               {"-F", std::to_string(kWidth) + "," + std::to_string(kHeight) +
                                          ",3,16,u@1x1:2x1:2x1"});
                    },
                    false, ryxCSRGB, 3, 0, 16, kWidth, kHeight},
        // Every component halved: the picture is the reference grid's size.
        PictureCase{
            "RgbHalved", "half.jp2",
            [](const ScratchDir &d) {
              compress(d, "rgb.ppm", pnmOf(patternImage(kWidth, kHeight, 3)), "half.jp2", {"-s", "2,2"});
            },
            false, ryxCSRGB, 3, 0, 8, 2 * kWidth - 1, 2 * kHeight - 1},
        // An odd offset: the first row and column have no sample of their own.
        PictureCase{"RgbHalvedAtAnOddOffset", "half.j2k",
                    [](const ScratchDir &d) {
                      compress(d, "rgb.ppm", pnmOf(patternImage(kWidth, kHeight, 3)), "half.j2k",
                               {"-s", "2,2", "-d", "3,5"});
                    },
                    false, ryxCSRGB, 3, 0, 8, 2 * kWidth - 1, 2 * kHeight - 1},
        PictureCase{"GrayAlphaEveryThirteenth", "ga.j2k",
                    [](const ScratchDir &d) {
                      compress(
                          d, "ga.raw", planes(kWidth, kHeight, {{1, 1}, {13, 13}}), "ga.j2k",
                          {"-F", std::to_string(kWidth) + "," + std::to_string(kHeight) + ",2,8,u@1x1:13x13",
                           "-d", "5,7"});
                    },
                    true, ryxCSGRAY, 2, 1, 8, kWidth, kHeight},
        // Pillow's 00r0_gray_l.jp2: one gray component of every thirteenth
        // column, in a code stream box whose length runs past the end of
        // the file (openjpeg reads the code stream to the end).
        PictureCase{"GrayEveryThirteenthInABoxLongerThanTheFile", "long.jp2",
                    [](const ScratchDir &d) {
                      compress(
                          d, "g.raw", planes(kWidth, kHeight, {{13, 1}}), "g.j2k",
                          {"-F", std::to_string(kWidth) + "," + std::to_string(kHeight) + ",1,8,u@13x1"});
                      const Bytes stream = readBytes(d.path("g.j2k"));
                      Bytes file = jp2File(stream, jp2EnumeratedColour(17));
                      const size_t box = file.size() - stream.size() - 8;
                      file[box + 2] = uint8_t(file[box + 2] + 4);  // 1024 bytes more than there are
                      writeBytes(d.path("long.jp2"), file);
                    },
                    false, ryxCSGRAY, 1, 0, 8, kWidth, kHeight},
        PictureCase{"GrayAlphaDefined", "ga.jp2", grayAlphaJp2, true, ryxCSGRAY, 2, 1, 8, kWidth, kHeight},
        PictureCase{"GrayAlphaDefinedNotKept", "ga.jp2", grayAlphaJp2, false, ryxCSGRAY, 1, 0, 8, kWidth,
                    kHeight, 2},
        PictureCase{"Palette", "palette.jp2",
                    [](const ScratchDir &d) {
                      writeBytes(d.path("palette.jp2"),
                                 jp2File(indices(d), jp2EnumeratedColour(16),
                                         {jp2Palette(paletteEntries(3), {8, 8, 8}),
                                          jp2Mapping({{0, 1, 0}, {0, 1, 1}, {0, 1, 2}})}));
                    },
                    false, ryxCSPALETTE, 3, 0, 8, kWidth, kHeight},
        PictureCase{"PaletteWithOpacity", "palette.jp2",
                    [](const ScratchDir &d) {
                      writeBytes(d.path("palette.jp2"),
                                 jp2File(indices(d), jp2EnumeratedColour(16),
                                         {jp2Palette(paletteEntries(4), {8, 8, 8, 8}),
                                          jp2Mapping({{0, 1, 0}, {0, 1, 1}, {0, 1, 2}, {0, 1, 3}}),
                                          jp2Definitions({{0, 0, 1}, {1, 0, 2}, {2, 0, 3}, {3, 1, 0}})}));
                    },
                    true, ryxCSPALETTE, 4, 1, 8, kWidth, kHeight},
        // Channel definitions put the colours in the order of their
        // association: the stream's third component is red.
        PictureCase{"ColoursInTheOrderTheyAreDefined", "bgr.jp2",
                    [](const ScratchDir &d) {
                      writeBytes(d.path("bgr.jp2"),
                                 jp2File(rgbComponents(d), jp2EnumeratedColour(16),
                                         {jp2Definitions({{0, 0, 3}, {1, 0, 2}, {2, 0, 1}})}));
                    },
                    false, ryxCSRGB, 3, 0, 8, kWidth, kHeight},
        PictureCase{"Esycc", "esycc.jp2",
                    [](const ScratchDir &d) {
                      writeBytes(d.path("esycc.jp2"), jp2File(rgbComponents(d), jp2EnumeratedColour(24)));
                    },
                    false, ryxCSRGB, 3, 0, 8, kWidth, kHeight}),
    [](const ::testing::TestParamInfo<PictureCase> &info) { return info.param.name; });

// The palette file as ImageMagick reads it, too: the colours, not the
// indices.
TEST(Jp2Pictures, PaletteAsImageMagickReadsIt) {
  ScratchDir dir;
  const std::string file = dir.path("palette.jp2");
  writeBytes(file, jp2File(indices(dir), jp2EnumeratedColour(16),
                           {jp2Palette(paletteEntries(3), {8, 8, 8}),
                            jp2Mapping({{0, 1, 0}, {0, 1, 1}, {0, 1, 2}})}));
  Record record;
  ryxSetSourceType(record, ryxJP2);
  ASSERT_TRUE(ryxSetSourceFile(record, file.c_str()));
  ASSERT_TRUE(ryxGetImageInfo(record)) << record.lastMessage();
  const Image got = readImage(record);
  EXPECT_EQ(largestDifference(got, Image{kWidth, kHeight, 3, 8, magickSamples(file, 3, 8)}), 0);
}

// A colour box of method 2 holds the picture's ICC profile: the record
// hands it on as it stands. A profile of other colours than the picture's
// is left out with a warning.
TEST(Jp2Pictures, TheColourBoxProfileIsHandedOn) {
  ScratchDir dir;
  const Bytes rgb = readBytes("/usr/share/color/icc/sRGB.icc");
  ASSERT_GT(rgb.size(), 128u) << "the sRGB profile of icc-profiles-free is needed";
  Bytes gray = rgb;
  std::copy_n("GRAY", 4, gray.begin() + 16);  // the data colour space of the header
  const Bytes components = rgbComponents(dir);
  for (const auto &profile : {rgb, gray}) {
    const bool fits = profile == rgb;
    SCOPED_TRACE(fits ? "RGB profile" : "gray profile");
    const Bytes file = jp2File(components, jp2IccColour(profile));
    Record record;
    ryxSetSourceType(record, ryxJP2);
    ryxSetSourceBuffer(record, file.data(), uint32_t(file.size()));
    ASSERT_TRUE(ryxGetImageInfo(record)) << record.lastMessage();
    const uint8_t *held = nullptr;
    uint32_t length = 0;
    ASSERT_TRUE(ryxGetSourceICCProfile(record, &held, &length));
    if (fits) {
      ASSERT_EQ(length, rgb.size());
      EXPECT_TRUE(std::equal(rgb.begin(), rgb.end(), held));
      EXPECT_EQ(record.lastMessage(), "");
    } else {
      EXPECT_EQ(length, 0u);
      EXPECT_NE(record.lastMessage().find("ICC profile is not a profile of its colours"), std::string::npos)
          << record.lastMessage();
    }
    EXPECT_EQ(readImage(record).samples.size(), size_t(kWidth) * kHeight * 3);
  }
}

// What stays refused, each with the reason: a palette without its mapping
// (the standard requires both), a mapping that names what is not there,
// and pictures of other than gray, RGB or CMYK with at most one opacity
// channel.
TEST(Jp2Pictures, PicturesOfOtherKindsAreRefusedWithTheReason) {
  ScratchDir dir;
  const Bytes idx = indices(dir), rgb = rgbComponents(dir);
  compress(dir, "five.raw", planes(kWidth, kHeight, {{1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}}), "five.j2k",
           {"-F", std::to_string(kWidth) + "," + std::to_string(kHeight) + ",5,8,u"});
  struct Case {
    const char *name;
    Bytes file;
    const char *refusal;
  } cases[] = {
      {"palette alone", jp2File(idx, jp2EnumeratedColour(16), {jp2Palette(paletteEntries(3), {8, 8, 8})}),
       "palette without a component mapping"},
      {"mapping to a column the palette lacks",
       jp2File(idx, jp2EnumeratedColour(16),
               {jp2Palette(paletteEntries(3), {8, 8, 8}), jp2Mapping({{0, 1, 0}, {0, 1, 1}, {0, 1, 3}})}),
       "component mapping names a component or palette column it lacks"},
      {"two opacity channels",
       jp2File(rgb, jp2EnumeratedColour(17), {jp2Definitions({{0, 0, 1}, {1, 1, 0}, {2, 1, 0}})}),
       "Only gray, RGB and CMYK JPEG 2000 images, with at most one opacity channel, can be read."},
      {"five components", readBytes(dir.path("five.j2k")),
       "Only gray, RGB and CMYK JPEG 2000 images, with at most one opacity channel, can be read."},
  };
  for (const Case &c : cases) {
    Record record;
    ryxSetSourceType(record, c.file[0] == 0xFF ? ryxJ2K : ryxJP2);
    ryxSetSourceBuffer(record, c.file.data(), uint32_t(c.file.size()));
    EXPECT_EQ(ryxGetImageInfo(record), 0) << c.name;
    EXPECT_NE(record.lastMessage().find(c.refusal), std::string::npos)
        << c.name << ": " << record.lastMessage();
  }
}

}  // namespace
