// Whole JPEG files turned in a translation: exact coefficient turns equal to
// `jpegtran -perfect -rotate`, and images whose size is not a whole number
// of coding blocks turned without losing a pixel.
#include <gtest/gtest.h>

#include "jpeg_test_tools.h"

namespace {

// Translates the JPEG file to a JPEG in a library-made block, turned.
Bytes turnByTranslation(const std::string &path, int turn, std::string *failure = nullptr) {
  Record record;
  LibraryBlock output;
  ryxSetSourceType(record, ryxJPEG);
  ryxSetSourceFile(record, path.c_str());
  ryxGetImageInfo(record);
  ryxSetDestinationType(record, ryxJPEG);
  output.attach(record);
  ryxSetRotate(record, turn);
  return output.take(record, ryxTranslate(record) != 0, failure);
}

std::vector<Bytes> tableSegments(const Bytes &jpeg) {
  std::vector<Bytes> tables;
  for (const Segment &s : jpegSegments(jpeg))
    if (s.marker == 0xDB) tables.push_back(s.body);
  return tables;
}

class JpegPerfectTurn : public ::testing::TestWithParam<int> {};

TEST_P(JpegPerfectTurn, MatchesJpegtran) {
  ScratchDir dir;
  // 4:2:0 sampling: 16×16 blocks, and 48×32 is a whole number of them.
  writeBytes(dir.path("in.jpg"), cjpegOf(dir, patternImage(48, 32, 3), {"-sample", "2x2"}));
  const std::string angle = std::to_string(GetParam());
  ToolResult r = runTool(
      {"jpegtran", "-perfect", "-rotate", angle, "-outfile", dir.path("ref.jpg"), dir.path("in.jpg")});
  ASSERT_EQ(r.exitCode, 0) << r.output;

  std::string failure;
  const Bytes turned = turnByTranslation(dir.path("in.jpg"), GetParam(), &failure);
  ASSERT_FALSE(turned.empty()) << failure;
  writeBytes(dir.path("out.jpg"), turned);
  const Image ours = djpegOf(dir.path("out.jpg")), reference = djpegOf(dir.path("ref.jpg"));
  EXPECT_EQ(largestDifference(ours, reference), 0);
  // Nothing was re-encoded: the tables are jpegtran's (transposed by the
  // quarter turns with the coefficients).
  EXPECT_EQ(tableSegments(turned), tableSegments(readBytes(dir.path("ref.jpg"))));
}

INSTANTIATE_TEST_SUITE_P(Turns, JpegPerfectTurn, ::testing::Values(90, 180, 270));

class JpegPartialBlockTurn : public ::testing::TestWithParam<int> {};

// jpegtran refuses a perfect turn of 37×21 in 16×16 blocks; the translation
// still delivers the whole image turned, every pixel kept.
TEST_P(JpegPartialBlockTurn, KeepsEveryPixel) {
  ScratchDir dir;
  writeBytes(dir.path("in.jpg"), cjpegOf(dir, patternImage(37, 21, 3), {"-sample", "2x2", "-quality", "95"}));
  ToolResult refused = runTool({"jpegtran", "-perfect", "-rotate", std::to_string(GetParam()), "-outfile",
                                dir.path("ref.jpg"), dir.path("in.jpg")});
  ASSERT_NE(refused.exitCode, 0);

  std::string failure;
  const Bytes turned = turnByTranslation(dir.path("in.jpg"), GetParam(), &failure);
  ASSERT_FALSE(turned.empty()) << failure;
  writeBytes(dir.path("out.jpg"), turned);
  const Image ours = djpegOf(dir.path("out.jpg"));
  const Image expected = turnedImage(djpegOf(dir.path("in.jpg")), GetParam());
  ASSERT_EQ(ours.width, expected.width);
  ASSERT_EQ(ours.height, expected.height);
  EXPECT_LE(largestDifference(ours, expected), 16);
  // Re-encoded with the source's own tables.
  EXPECT_EQ(tableSegments(turned), tableSegments(readBytes(dir.path("in.jpg"))));
}

INSTANTIATE_TEST_SUITE_P(Turns, JpegPartialBlockTurn, ::testing::Values(90, 180, 270));

int32_t appendText(const uint8_t *bytes, int32_t size, void *user) {
  static_cast<std::string *>(user)->append(reinterpret_cast<const char *>(bytes), size_t(size));
  return size;
}

// The turned file can go on through the ASCII85 stage to a caller's
// function: decoding the text gives the file turned without the stage.
TEST(JpegTurn, Ascii85DestinationHoldsTheTurnedFile) {
  ScratchDir dir;
  writeBytes(dir.path("in.jpg"), cjpegOf(dir, patternImage(32, 16, 1)));
  const Bytes plain = turnByTranslation(dir.path("in.jpg"), 90);
  ASSERT_FALSE(plain.empty());
  std::string text;
  {
    Record record;
    ryxSetSourceType(record, ryxJPEG);
    ryxSetSourceFile(record, dir.path("in.jpg").c_str());
    ryxSetDestinationType(record, ryxJPEGASC85);
    ryxSetDestinationFunction(record, appendText, 64, &text);
    ryxSetRotate(record, 90);
    ASSERT_TRUE(ryxTranslate(record)) << record.lastMessage();
  }
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.substr(text.size() - 2), "~>");
  // ImageMagick's ASCII85 decoder is not at hand; Ghostscript's is.
  writeBytes(dir.path("turned.a85"), Bytes(text.begin(), text.end()));
  const std::string program = "/in (" + dir.path("turned.a85") +
                              ") (r) file /ASCII85Decode filter def /out (" + dir.path("decoded.jpg") +
                              ") (w) file def { in 4096 string readstring exch out exch "
                              "writestring not { exit } if } loop out closefile in closefile quit";
  ToolResult r = runTool({"gs", "-q", "-dNOSAFER", "-dNODISPLAY", "-c", program});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(readBytes(dir.path("decoded.jpg")), plain);
}

TEST(JpegTurn, TruncatedSourceFails) {
  ScratchDir dir;
  Bytes whole = cjpegOf(dir, patternImage(32, 32, 3));
  whole.resize(whole.size() / 2);
  writeBytes(dir.path("cut.jpg"), whole);
  std::string failure;
  EXPECT_TRUE(turnByTranslation(dir.path("cut.jpg"), 90, &failure).empty());
  EXPECT_NE(failure, "");
}

}  // namespace
