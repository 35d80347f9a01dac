// Whole JPEG files turned in a translation: exact coefficient turns equal to
// `jpegtran -perfect -rotate`, and images whose size is not a whole number
// of coding blocks turned without losing a pixel; transposed, exactly as
// `jpegtran -transpose` at any size.
#include <gtest/gtest.h>

#include "jpeg_test_tools.h"
#include "resource_use.h"

namespace {

// Translates the JPEG file to a JPEG in a library-made block, as ask sets
// the record up.
Bytes translateAsAsked(const std::string &path, const std::function<void(ryx_info *)> &ask,
                       std::string *failure) {
  Record record;
  LibraryBlock output;
  ryxSetSourceType(record, ryxJPEG);
  ryxSetSourceFile(record, path.c_str());
  ryxGetImageInfo(record);
  ryxSetDestinationType(record, ryxJPEG);
  output.attach(record);
  ask(record);
  return output.take(record, ryxTranslate(record) != 0, failure);
}

// Translates the JPEG file to a JPEG in a library-made block, turned.
Bytes turnByTranslation(const std::string &path, int turn, std::string *failure = nullptr) {
  return translateAsAsked(
      path, [turn](ryx_info *record) { ryxSetRotate(record, turn); }, failure);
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

// A source layout of the exact turn table: how the fixture is made.
struct Layout {
  const char *name;
  int channels;  // 4: Adobe CMYK made by ImageMagick
  int width, height;
  std::vector<std::string> cjpeg;
};

const Layout kLayouts[] = {
    {"s444", 3, 40, 24, {"-sample", "1x1"}},
    {"s420", 3, 48, 32, {"-sample", "2x2"}},
    {"s422", 3, 48, 24, {"-sample", "2x1"}},
    {"s440", 3, 24, 48, {"-sample", "1x2"}},
    {"gray", 1, 40, 24, {"-grayscale"}},
    {"cmyk", 4, 40, 24, {}},
    {"progressive", 3, 48, 32, {"-sample", "2x2", "-progressive"}},
    {"restarts", 3, 48, 32, {"-sample", "2x2", "-restart", "1B"}},
    {"arithmetic", 3, 48, 32, {"-sample", "2x2", "-arithmetic"}},
};

void PrintTo(const Layout &layout, std::ostream *out) { *out << layout.name; }

std::string makeSource(const ScratchDir &dir, const Layout &layout) {
  const std::string path = dir.path("in.jpg");
  if (layout.channels != 4) {
    writeBytes(path, cjpegOf(dir, patternImage(layout.width, layout.height, layout.channels), [&] {
                 std::vector<std::string> args = layout.cjpeg;
                 args.insert(args.end(), {"-quality", "90"});
                 return args;
               }()));
    return path;
  }
  writePnm(dir.path("rgb.ppm"), patternImage(layout.width, layout.height, 3));
  ToolResult made = runTool({"/usr/bin/convert", dir.path("rgb.ppm"), "-colorspace", "CMYK",
                             "-sampling-factor", "1x1", "-quality", "90", path});
  if (made.exitCode != 0) throw std::runtime_error("convert failed: " + made.output);
  return path;
}

// The frame header: size, components and their sampling factors.
Bytes frameHeader(const Bytes &jpeg) {
  for (const Segment &s : jpegSegments(jpeg))
    if (s.marker >= 0xC0 && s.marker <= 0xC2) return s.body;
  return {};
}

// Samples as an independent decoder gives them: djpeg for gray and YCbCr,
// ImageMagick for CMYK (djpeg writes no CMYK image).
Bytes decodedSamples(const std::string &path, int channels) {
  if (channels == 4) return magickPixels(path, "cmyk", 8);
  const Image image = djpegOf(path);
  Bytes shaped = {uint8_t(image.width >> 8), uint8_t(image.width), uint8_t(image.height >> 8),
                  uint8_t(image.height)};
  shaped.insert(shaped.end(), image.samples.begin(), image.samples.end());
  return shaped;
}

// A source of the layout translated as ask sets the record up has the
// frame header, tables and samples of jpegtran's perfect transform named by
// transform (its switches).
void expectJpegtransTransform(const Layout &layout, const std::vector<std::string> &transform,
                              const std::function<void(ryx_info *)> &ask) {
  ScratchDir dir;
  const std::string in = makeSource(dir, layout);
  std::vector<std::string> jpegtran = {"jpegtran", "-perfect", "-copy", "none"};
  jpegtran.insert(jpegtran.end(), transform.begin(), transform.end());
  jpegtran.insert(jpegtran.end(), {"-outfile", dir.path("ref.jpg"), in});
  ToolResult r = runTool(jpegtran);
  ASSERT_EQ(r.exitCode, 0) << r.output;

  std::string failure;
  const Bytes ours = translateAsAsked(in, ask, &failure);
  ASSERT_FALSE(ours.empty()) << failure;
  writeBytes(dir.path("out.jpg"), ours);
  const Bytes reference = readBytes(dir.path("ref.jpg"));
  EXPECT_EQ(frameHeader(ours), frameHeader(reference));
  EXPECT_EQ(tableSegments(ours), tableSegments(reference));
  EXPECT_EQ(decodedSamples(dir.path("out.jpg"), layout.channels),
            decodedSamples(dir.path("ref.jpg"), layout.channels));
}

class JpegExactTurn : public ::testing::TestWithParam<std::tuple<Layout, int>> {};

// Every sampling layout, colour and coding a source may have turns to the
// pixels of jpegtran's perfect turn, with its frame header.
TEST_P(JpegExactTurn, DecodesLikeJpegtran) {
  const int turn = std::get<1>(GetParam());
  expectJpegtransTransform(std::get<0>(GetParam()), {"-rotate", std::to_string(turn)},
                           [turn](ryx_info *record) { ryxSetRotate(record, turn); });
}

INSTANTIATE_TEST_SUITE_P(Layouts, JpegExactTurn,
                         ::testing::Combine(::testing::ValuesIn(kLayouts), ::testing::Values(90, 180, 270)),
                         [](const ::testing::TestParamInfo<std::tuple<Layout, int>> &info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::to_string(std::get<1>(info.param));
                         });

class JpegTranspose : public ::testing::TestWithParam<Layout> {};

// A transposition moves no edge away from the right or the bottom: every
// layout, at a size that is no whole number of coding units either way,
// transposes to the samples, frame header and tables of jpegtran's perfect
// transposition (nothing coded again).
TEST_P(JpegTranspose, DecodesLikeJpegtranAtAnySize) {
  Layout layout = GetParam();
  layout.width += 5;
  layout.height += 3;
  expectJpegtransTransform(layout, {"-transpose"}, [](ryx_info *record) { ryxSetTranspose(record, 1); });
}

INSTANTIATE_TEST_SUITE_P(Layouts, JpegTranspose, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout> &info) { return info.param.name; });

// Only a module's Transform transposes: a transposition asked with a turn,
// into another format, or of a format whose module cannot transpose a whole
// file fails and names why, with nothing written.
TEST(JpegTurn, TranspositionIsRefusedWhereNoWholeFileIsTransposed) {
  ScratchDir dir;
  writeBytes(dir.path("in.jpg"), cjpegOf(dir, patternImage(32, 16, 3)));
  writePnm(dir.path("in.ppm"), patternImage(32, 16, 3));
  ToolResult made = runTool({"/usr/bin/convert", dir.path("in.ppm"), dir.path("in.png")});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  const struct {
    const char *name, *source;
    int32_t from, to, turn;
    const char *said;
  } cases[] = {
      {"turned too", "in.jpg", ryxJPEG, ryxJPEG, 90, "is not turned too"},
      {"into TIFF", "in.jpg", ryxJPEG, ryxTIFF, 0, "into its own format"},
      {"PNG", "in.png", ryxPNG, ryxPNG, 0, "cannot be transposed without decoding it"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Record record;
    LibraryBlock output;
    ryxSetSourceType(record, c.from);
    ryxSetSourceFile(record, dir.path(c.source).c_str());
    ASSERT_TRUE(ryxGetImageInfo(record)) << record.lastMessage();
    ryxSetDestinationType(record, c.to);
    output.attach(record);
    if (c.turn != 0) ryxSetRotate(record, c.turn);
    ASSERT_TRUE(ryxSetTranspose(record, 1));
    std::string failure;
    EXPECT_TRUE(output.take(record, ryxTranslate(record) != 0, &failure).empty());
    EXPECT_NE(failure.find(c.said), std::string::npos) << failure;
  }
}

// A quarter turn clockwise moves the left edge to the top and the bottom
// edge to the left: a width that is not a whole number of blocks ends up at
// the bottom, and the turn stays exact.
TEST(JpegTurn, PartialRightEdgeTurnsExactlyBy90) {
  ScratchDir dir;
  writeBytes(dir.path("in.jpg"), cjpegOf(dir, patternImage(37, 32, 3), {"-sample", "2x2"}));
  ToolResult r =
      runTool({"jpegtran", "-perfect", "-rotate", "90", "-outfile", dir.path("ref.jpg"), dir.path("in.jpg")});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  std::string failure;
  const Bytes turned = turnByTranslation(dir.path("in.jpg"), 90, &failure);
  ASSERT_FALSE(turned.empty()) << failure;
  writeBytes(dir.path("out.jpg"), turned);
  EXPECT_EQ(decodedSamples(dir.path("out.jpg"), 3), decodedSamples(dir.path("ref.jpg"), 3));
  EXPECT_EQ(tableSegments(turned), tableSegments(readBytes(dir.path("ref.jpg"))));
}

class JpegTurnSources : public ::testing::TestWithParam<Source> {};

// The source is read in pieces from wherever the record reads it; the turned
// file is the one jpegtran writes without copying markers.
TEST_P(JpegTurnSources, WritesJpegtransFile) {
  ScratchDir dir;
  const Bytes jpeg = cjpegOf(dir, patternImage(48, 32, 3), {"-sample", "2x2", "-progressive"});
  writeBytes(dir.path("in.jpg"), jpeg);
  ToolResult r = runTool({"jpegtran", "-perfect", "-copy", "none", "-rotate", "270", "-outfile",
                          dir.path("ref.jpg"), dir.path("in.jpg")});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  Record record;
  LibraryBlock output;
  JpegSource source(record, GetParam(), jpeg);
  ryxSetDestinationType(record, ryxJPEG);
  output.attach(record);
  ryxSetRotate(record, 270);
  std::string failure;
  const Bytes turned = output.take(record, ryxTranslate(record) != 0, &failure);
  ASSERT_FALSE(turned.empty()) << failure;
  EXPECT_EQ(turned, readBytes(dir.path("ref.jpg")));
}

INSTANTIATE_TEST_SUITE_P(Kinds, JpegTurnSources,
                         ::testing::Values(Source::File, Source::FileAtOffset, Source::Stream, Source::Buffer,
                                           Source::Function));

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

// A frame header that claims 60000 × 60000 pixels over the scan of a small
// image: the turn fails when the data ends, having held no more than the
// data it read.
class JpegHugeClaim : public ::testing::TestWithParam<const char *> {};

TEST_P(JpegHugeClaim, FailsWithoutHoldingTheClaimedImage) {
  ScratchDir dir;
  Bytes jpeg = cjpegOf(dir, patternImage(32, 32, 3), {"-sample", "1x1", std::string(GetParam())});
  bool patched = false;
  for (size_t i = 0; i + 8 < jpeg.size() && !patched; ++i) {
    if (jpeg[i] != 0xFF || (jpeg[i + 1] != 0xC0 && jpeg[i + 1] != 0xC2)) continue;
    // length (2 bytes), precision, height, width
    jpeg[i + 5] = 0xEA, jpeg[i + 6] = 0x60, jpeg[i + 7] = 0xEA, jpeg[i + 8] = 0x60;
    patched = true;
  }
  ASSERT_TRUE(patched);
  writeBytes(dir.path("claim.jpg"), jpeg);
  uvo_test::resetPeak();
  const uint64_t base = uvo_test::statusKb("VmRSS:"), mappedBase = uvo_test::statusKb("VmPeak:");
  std::string failure;
  EXPECT_TRUE(turnByTranslation(dir.path("claim.jpg"), 90, &failure).empty());
  const uint64_t peak = uvo_test::statusKb("VmHWM:"), mappedPeak = uvo_test::statusKb("VmPeak:");
  EXPECT_NE(failure, "");
  EXPECT_LT(peak > base ? peak - base : 0, 64u * 1024 * uvo_test::memoryAllowance());
  // Nor was the claimed image's room asked for and left untouched.
  EXPECT_LT(mappedPeak - mappedBase, 1024u * 1024 * uvo_test::memoryAllowance());
}

INSTANTIATE_TEST_SUITE_P(Codings, JpegHugeClaim, ::testing::Values("-baseline", "-progressive"));

TEST(JpegTurn, TruncatedProgressiveSourceFails) {
  ScratchDir dir;
  Bytes whole = cjpegOf(dir, patternImage(48, 32, 3), {"-progressive"});
  whole.resize(whole.size() * 2 / 3);
  writeBytes(dir.path("cut.jpg"), whole);
  std::string failure;
  EXPECT_TRUE(turnByTranslation(dir.path("cut.jpg"), 270, &failure).empty());
  EXPECT_NE(failure, "");
}

}  // namespace
