// PNG and BMP through the translation library's client calls: libryxcore
// loads the modules by format code, reads one and writes the other.
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>

#include "image_tools.h"
#include "ryxcore.h"

namespace {

// Runs one RGB pattern through ryxTranslate for the four pairings of PNG and BMP, and checks the
// outcome with outside tools, so that the library never judges its own output. A Translation
// carries the two format codes and the suffix of the output name. The test makes the input, sets
// source and destination on a fresh record, translates, destroys the record and only then looks at
// the written file.
struct Translation {
  int32_t from, to;
  const char *suffix;
};

class Translate : public ::testing::TestWithParam<Translation> {};

std::string lastMessage(ryx_info *info) {
  const char *text = nullptr;
  return ryxGetMessage(info, &text, nullptr, nullptr) && text ? text : "";
}

TEST_P(Translate, FileToFileKeepsThePixels) {
  ScratchDir dir;
  const std::string in = dir.path("in"), out = dir.path(std::string("out.") + GetParam().suffix);
  PngSpec spec;
  spec.width = 17;
  spec.height = 9;
  spec.bitDepth = 8;
  spec.colorType = PNG_COLOR_TYPE_RGB;
  // 17 pixels of 3 bytes make a 51-byte row, which BMP pads to 52, so a mistake in row padding
  // shifts the pixels and shows.
  spec.pixels = patternBytes(17 * 9 * 3, 60);
  writeBytes(dir.path("in.png"), encodePng(spec));
  if (GetParam().from == ryxPNG) {
    writeBytes(in, readBytes(dir.path("in.png")));
  } else {
    // The name has no suffix, so the bmp3: prefix is what selects the BMP writer; TrueColor keeps
    // it from choosing a palette.
    ToolResult r = runTool({"/usr/bin/convert", dir.path("in.png"), "-type", "TrueColor", "bmp3:" + in});
    ASSERT_EQ(r.exitCode, 0) << r.output;
  }

  ryx_info *info = _ryxCreateInfo(malloc, free, realloc, nullptr, nullptr, nullptr, 0, RYX_VERSION_MAJOR,
                                  RYX_VERSION_MINOR, RYX_VERSION_MICRO);
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(ryxSetSourceType(info, GetParam().from));
  EXPECT_TRUE(ryxSetSourceFile(info, in.c_str()));
  EXPECT_TRUE(ryxSetDestinationType(info, GetParam().to));
  EXPECT_TRUE(ryxSetDestinationFile(info, out.c_str()));
  EXPECT_TRUE(ryxTranslate(info)) << lastMessage(info);
  ryxDestroyInfo(&info);

  if (GetParam().to == ryxPNG) {
    ToolResult check = runTool({"/usr/bin/pngcheck", "-v", out});
    EXPECT_EQ(check.exitCode, 0) << check.output;
  }
  EXPECT_EQ(magickDifference(dir.path("in.png"), out), 0);
  // Compared with the pattern itself, not only with in.png.
  EXPECT_EQ(magickSamples(out, 3, 8), spec.pixels);
}

INSTANTIATE_TEST_SUITE_P(Formats, Translate,
                         ::testing::Values(Translation{ryxPNG, ryxBMP, "bmp"}, Translation{ryxBMP, ryxPNG, "png"},
                                           Translation{ryxPNG, ryxPNG, "png"}, Translation{ryxBMP, ryxBMP, "bmp"}),
                         [](const ::testing::TestParamInfo<Translation> &info) {
                           return std::string(info.param.from == ryxPNG ? "Png" : "Bmp") + "To" +
                                  (info.param.to == ryxPNG ? "Png" : "Bmp");
                         });

}  // namespace
