// PNG and BMP through the translation library's client calls: libryxcore
// loads the modules by format code, reads one and writes the other.
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>

#include "image_tools.h"
#include "ryxcore.h"

namespace {

struct Translation {
  int32_t from, to;
  const char *suffix;
  bool bilevel;  // a 1-bit gray image instead of RGB
};

class Translate : public ::testing::TestWithParam<Translation> {};

// A failed call or a null text gives an empty string, since building a std::string from a null
// pointer is undefined.
std::string lastMessage(ryx_info *info) {
  const char *text = nullptr;
  return ryxGetMessage(info, &text, nullptr, nullptr) && text ? text : "";
}

PngSpec sourceImage(bool bilevel) {
  PngSpec spec;
  spec.width = 17;
  spec.height = 9;
  spec.bitDepth = bilevel ? 1 : 8;
  spec.colorType = bilevel ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB;
  // Rows are packed to whole bytes: 17 one-bit pixels take (17 + 7) / 8 = 3 bytes, so 9 rows take
  // 27; in RGB a row takes 51 bytes and the image 459.
  spec.pixels = patternBytes(bilevel ? 3 * 9 : 17 * 9 * 3, 60);
  return spec;
}

// ImageMagick must see the same pixels in the source and the translation,
// whichever way the formats store black and white.
TEST_P(Translate, FileToFileKeepsThePixels) {
  const Translation &t = GetParam();
  ScratchDir dir;
  const std::string in = dir.path("in"), out = dir.path(std::string("out.") + t.suffix);
  const PngSpec spec = sourceImage(t.bilevel);
  writeBytes(dir.path("in.png"), encodePng(spec));
  // The source's name has no suffix, so its format has to come from ryxSetSourceType; in.png stays
  // as the reference for the comparison.
  if (t.from == ryxPNG) {
    writeBytes(in, readBytes(dir.path("in.png")));
  } else {
    // With no suffix on the output name, the bmp3: prefix is what selects the format.
    ToolResult r = runTool(
        {"/usr/bin/convert", dir.path("in.png"), "-type", t.bilevel ? "Bilevel" : "TrueColor", "bmp3:" + in});
    ASSERT_EQ(r.exitCode, 0) << r.output;
  }

  ryx_info *info = _ryxCreateInfo(malloc, free, realloc, nullptr, nullptr, nullptr, 0, RYX_VERSION_MAJOR,
                                  RYX_VERSION_MINOR, RYX_VERSION_MICRO);
  ASSERT_NE(info, nullptr);
  // These checks don't stop the test, so ryxDestroyInfo still runs after a failure.
  EXPECT_TRUE(ryxSetSourceType(info, t.from));
  EXPECT_TRUE(ryxSetSourceFile(info, in.c_str()));
  EXPECT_TRUE(ryxSetDestinationType(info, t.to));
  EXPECT_TRUE(ryxSetDestinationFile(info, out.c_str()));
  EXPECT_TRUE(ryxTranslate(info)) << lastMessage(info);
  ryxDestroyInfo(&info);

  if (t.to == ryxPNG) {
    ToolResult check = runTool({"/usr/bin/pngcheck", "-v", out});
    EXPECT_EQ(check.exitCode, 0) << check.output;
  }
  EXPECT_EQ(magickDifference(dir.path("in.png"), out), 0);
  // Bilevel images skip this check because their spec.pixels holds packed bits, not 8-bit RGB
  // samples.
  if (!t.bilevel) {
    EXPECT_EQ(magickSamples(out, 3, 8), spec.pixels);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, Translate,
    ::testing::Values(Translation{ryxPNG, ryxBMP, "bmp", false}, Translation{ryxBMP, ryxPNG, "png", false},
                      Translation{ryxPNG, ryxPNG, "png", false}, Translation{ryxBMP, ryxBMP, "bmp", false},
                      Translation{ryxPNG, ryxBMP, "bmp", true}, Translation{ryxBMP, ryxPNG, "png", true},
                      Translation{ryxPNG, ryxPNG, "png", true}, Translation{ryxBMP, ryxBMP, "bmp", true}),
    [](const ::testing::TestParamInfo<Translation> &info) {
      // GoogleTest needs unique names: {ryxPNG, ryxBMP, "bmp", true} becomes PngToBmpBilevel, and
      // the last part separates it from the RGB case.
      return std::string(info.param.from == ryxPNG ? "Png" : "Bmp") + "To" +
             (info.param.to == ryxPNG ? "Png" : "Bmp") + (info.param.bilevel ? "Bilevel" : "Rgb");
    });

}  // namespace
