// JPEG XR files that JxrEncApp writes, converted by qilconvert and compared
// pixel for pixel with JxrDecApp's decoding: black-and-white images (which
// came out inverted), 16-bit gray and 48-bit RGB kept at 16 bits (which
// were refused), and a file cut in half (which decoded with success and
// made-up rows).
#include <fstream>
#include <iterator>

#include "qilconvert_formats_support.h"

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
