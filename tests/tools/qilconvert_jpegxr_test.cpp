// JPEG XR files that JxrEncApp writes, converted by qilconvert and compared
// pixel for pixel with JxrDecApp's decoding: black-and-white images (which
// came out inverted), 16-bit gray and 48-bit RGB kept at 16 bits (which
// were refused), images with alpha (which were refused), a file cut in half
// (which decoded with success and made-up rows), and an image larger than
// the memory limit (which was decoded whole regardless).
#include <fstream>
#include <iterator>

#include "qilconvert_formats_support.h"
#include "resource_use.h"

namespace {

using namespace qilconvert_test;

class JpegXrFiles : public uvo_test::ScratchDirTest {
 protected:
  // JxrEncApp's lossless encoding of a 45 x 29 ImageMagick gradient of the
  // kind (ImageMagick options), in its pixel format (JxrEncApp's -c code).
  std::string encode(const std::string &name, const std::vector<std::string> &kind, const char *format) {
    const std::string tif = path(name + ".tif"), jxr = path(name + ".jxr");
    std::vector<std::string> args = {"/usr/bin/convert", "-size", "45x29", "gradient:orange-navy"};
    args.insert(args.end(), kind.begin(), kind.end());
    args.insert(args.end(), {"-compress", "none", tif});
    make(args);
    make({"JxrEncApp", "-i", tif, "-o", jxr, "-c", format, "-q", "1"});
    return jxr;
  }

  // JxrEncApp's 32bppBGRA encoding, at the quantiser (1: lossless), of a
  // 45 x 29 gradient whose alpha runs from opaque at the top to transparent
  // at the bottom, the alpha in a plane of its own (layout "2") or beside
  // the colour (layout "3").
  std::string encodeWithAlpha(const std::string &name, const char *layout, const char *quantiser) {
    const std::string tif = path(name + ".tif"), jxr = path(name + ".jxr");
    make({"/usr/bin/convert", "-size", "45x29", "gradient:orange-navy", "(", "-size", "45x29",
          "gradient:white-black", ")", "-alpha", "off", "-compose", "copy_opacity", "-composite", "-depth",
          "8", "-compress", "none", tif});
    make({"JxrEncApp", "-i", tif, "-o", jxr, "-c", "22", "-a", layout, "-q", quantiser});
    return jxr;
  }

  // The 8-bit samples of an image as ImageMagick reads them, in the order
  // of channels ("RGBA", or "RGB" for the colour alone).
  std::string samples(const std::string &image, const std::string &channels) {
    const std::string raw = image + "." + channels;
    ToolResult r = runTool({"/usr/bin/convert", image, "-depth", "8", channels + ":" + raw});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::ifstream in(raw, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  std::string oracle(const std::string &jxr) {
    const std::string decoded = jxr + ".oracle.tif";
    make({"JxrDecApp", "-i", jxr, "-o", decoded});
    return decoded;
  }
};

struct JxrCase {
  const char *name;
  std::vector<std::string> kind;  // ImageMagick options of the source
  const char *format;             // JxrEncApp's pixel format
  std::vector<std::string> options;
  const char *output;
  const char *bitsSaid;  // as qilconvert reports the output
};

TEST_F(JpegXrFiles, ConvertAsJxrDecAppDecodes) {
  const std::vector<std::string> bilevel = {"-colorspace", "gray",    "-threshold", "50%",
                                            "-type",       "bilevel", "-depth",     "1"};
  const JxrCase cases[] = {
      {"black and white to TIFF", bilevel, "1", {}, "tif", "1 bit"},
      {"black and white to PNG", bilevel, "1", {}, "png", "1 bit"},
      {"8-bit RGB", {"-depth", "8", "-type", "truecolor"}, "9", {}, "tif", "8 bits"},
      {"16-bit gray kept",
       {"-depth", "16", "-type", "grayscale"},
       "3",
       {"--bit-depth", "16"},
       "tif",
       "16 bits"},
      {"48-bit RGB kept",
       {"-depth", "16", "-type", "truecolor"},
       "10",
       {"--bit-depth", "16"},
       "tif",
       "16 bits"},
      {"48-bit RGB kept as PNG",
       {"-depth", "16", "-type", "truecolor"},
       "10",
       {"--bit-depth", "16"},
       "png",
       "16 bits"},
  };
  int n = 0;
  for (const JxrCase &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string jxr = encode("case" + std::to_string(n), c.kind, c.format);
    const std::string out = path("out" + std::to_string(n++) + "." + c.output);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {jxr, out});
    ToolResult r = qilconvert(args);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(mentions(r.output, c.bitsSaid)) << r.output;
    EXPECT_EQ(differingPixels(out, oracle(jxr)), 0);
  }
}

size_t occurrences(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(JpegXrFiles, AlphaIsReadInEveryLayoutAndKeptWhereTheOutputHoldsIt) {
  struct Encoding {
    const char *name;
    const char *layout;     // JxrEncApp's -a
    const char *quantiser;  // JxrEncApp's -q
  };
  const Encoding encodings[] = {{"planar lossless", "2", "1"},
                                {"interleaved lossless", "3", "1"},
                                {"planar lossy", "2", "40"},
                                {"interleaved lossy", "3", "40"}};
  int n = 0;
  for (const Encoding &e : encodings) {
    const std::string jxr = encodeWithAlpha("alpha" + std::to_string(n++), e.layout, e.quantiser);
    const std::string expected = samples(oracle(jxr), "RGBA");
    ASSERT_EQ(expected.size(), size_t(45 * 29 * 4));
    for (const char *output : {"png", "tif"}) {
      SCOPED_TRACE(std::string(e.name) + " to " + output);
      const std::string out = jxr + "." + output;
      ToolResult r = qilconvert({jxr, out});
      ASSERT_EQ(r.exitCode, 0) << r.output;
      EXPECT_FALSE(mentions(r.output, "warning")) << r.output;
      EXPECT_TRUE(samples(out, "RGBA") == expected);
    }
  }
}

TEST_F(JpegXrFiles, AlphaIsDroppedWithOneWarningWhereTheOutputCannotHoldIt) {
  const std::string jxr = encodeWithAlpha("alpha", "3", "1");
  const std::string colour = samples(oracle(jxr), "RGB");
  for (const char *output : {"bmp", "jpg"}) {
    SCOPED_TRACE(output);
    const std::string out = path(std::string("dropped.") + output);
    ToolResult r = qilconvert({jxr, out});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(occurrences(r.output, "alpha channel is dropped"), 1u) << r.output;
    if (std::string(output) == "bmp") {
      EXPECT_TRUE(samples(out, "RGB") == colour);
    }
  }
  // Asked to drop it, the colour is the same and nothing is said.
  const std::string out = path("asked.png");
  ToolResult r = qilconvert({"--alpha", "drop", jxr, out});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_FALSE(mentions(r.output, "warning")) << r.output;
  EXPECT_TRUE(samples(out, "RGB") == colour);
  EXPECT_EQ(runTool({"/usr/bin/identify", "-format", "%[channels]", out}).output, "srgb");
}

TEST_F(JpegXrFiles, AnImageAboveTheMemoryLimitIsRefusedBeforeItIsDecoded) {
  // A valid black 5000 x 5000 RGB image: 75 MB decoded, from 48 KB.
  const std::string ppm = path("black.ppm"), jxr = path("black.jxr"), out = path("black.png");
  {
    std::ofstream f(ppm, std::ios::binary);
    f << "P6\n5000 5000\n255\n";
    const std::string row(5000 * 3, '\0');
    for (int y = 0; y < 5000; ++y) f.write(row.data(), std::streamsize(row.size()));
  }
  make({"JxrEncApp", "-i", ppm, "-o", jxr, "-q", "255"});
  ToolResult r = qilconvert({"--memory-limit", "64", jxr, out});
  EXPECT_NE(r.exitCode, 0) << r.output;
  EXPECT_TRUE(mentions(r.output, "more than the 67108864 bytes an image may hold in memory")) << r.output;
  EXPECT_FALSE(exists(out));
  // The refusal comes before anything of the image's size is held, in the
  // converter and in the program that decodes.
  const uvo_test::ChildRun run =
      uvo_test::runForInputPeak({UVO_TEST_BIN_DIR "/qilconvert", "--memory-limit", "64", jxr, out}, 3);
  EXPECT_NE(run.exitCode, 0);
  EXPECT_LT(run.peakKb, 64 * 1024 * uvo_test::memoryAllowance());
  // Within a limit that holds it, it is decoded as JxrDecApp decodes it
  // (the coarse quantiser makes it a flat gray).
  r = qilconvert({"--memory-limit", "128", jxr, out});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::vector<std::string> statistics = {"/usr/bin/identify", "-format", "%w %h %[min] %[max]"};
  std::vector<std::string> ours = statistics, theirs = statistics;
  ours.push_back(out);
  theirs.push_back(oracle(jxr));
  EXPECT_EQ(runTool(ours).output, runTool(theirs).output);
}

TEST_F(JpegXrFiles, AFileCutShortFailsAndWritesNothing) {
  const std::string whole = encode("whole", {"-depth", "8", "-type", "truecolor"}, "9");
  std::ifstream in(whole, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string cut = path("cut.jxr"), out = path("cut.tif");
  std::ofstream(cut, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size() / 2));
  ToolResult r = qilconvert({cut, out});
  EXPECT_NE(r.exitCode, 0) << r.output;
  EXPECT_TRUE(mentions(r.output, "Error in decoding the JPEG XR image")) << r.output;
  EXPECT_FALSE(exists(out));
}

}  // namespace
