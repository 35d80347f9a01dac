// Colour replacement: linear search below 4 entries, the hash from 4 on,
// lists that don't fit the image, the 16-bit twin, and ImageMagick's
// -fill/-opaque as the oracle for whole images.
#include <gtest/gtest.h>

#include <fstream>

#include "colour/colour_replace.h"
#include "colour_oracles.h"
#include "colour_pipeline.h"
#include "colour_stage_support.h"
#include "log_capture.h"
#include "tool_run.h"

using colour_stage::Stage;

namespace {

using Rows8 = std::vector<std::vector<uint8_t>>;
using Rows16 = std::vector<std::vector<uint16_t>>;

// An empty fixture that keeps Stage's helpers but gives these tests a suite name of their own.
struct ColourReplace : Stage {};

TEST_F(ColourReplace, TheFirstEqualEntryWinsInAShortListTheLastInAHash) {
  const uint8_t from[] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 1, 1, 1};
  const uint8_t to[] = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
  // With 3 entries only the three 9,9,9 pairs count and the first gives 1. With 4 the hash is
  // used, the third pair gives 3, and 1,1,1 becomes 4. The pixel 5,5,5 is in neither list and must
  // stay.
  for (uint32_t count : {3u, 4u}) {
    image = colour_stage::SourceImage();
    // Each round needs a new process, otherwise the second replacement would be added behind the
    // first round's jobs.
    QIL_destroyProcessADT(&process);
    process = QIL_createProcessADT();
    source<uint8_t>({{9, 9, 9, 5, 5, 5, 1, 1, 1}}, 3, 3);
    // 7 is neither of the values expected in these tests, so a result that was never written would
    // show.
    uint32_t result = 7;
    ASSERT_EQ(QIL_setColorReplace(process, from, to, 3, count, &result), 0);
    EXPECT_TRUE(log.contains("setColorReplace() ok\n"));
    const uint8_t first = count == 3 ? 1 : 3;
    const uint8_t last = count == 3 ? 1 : 4; /* the fourth entry exists only in the hash case */
    EXPECT_EQ(pullAll<uint8_t>(), (Rows8{{first, first, first, 5, 5, 5, last, last, last}})) << count;
    EXPECT_EQ(result, 0u);
    auto *params = static_cast<QIL_colorReplaceParams *>(tail()->params);
    EXPECT_EQ(params->hash != nullptr, count >= 4);
  }
}

TEST_F(ColourReplace, AColourListOnAGrayImageChangesNothingAndSaysSo) {
  const uint8_t from[] = {1, 2, 3}, to[] = {4, 5, 6};
  // Three gray pixels whose bytes happen to equal the listed colour 1,2,3. They must not be taken
  // for one RGB pixel; the call still succeeds, and the mismatch is reported through result as 1.
  source<uint8_t>({{1, 2, 3}}, 3, 1);
  uint32_t result = 7;
  ASSERT_EQ(QIL_setColorReplace(process, from, to, 3, 1, &result), 0);
  EXPECT_EQ(pullAll<uint8_t>(), (Rows8{{1, 2, 3}}));
  EXPECT_EQ(result, 1u);
}

TEST_F(ColourReplace, OneChannelListsReplaceGrayValues) {
  // Four entries are enough for the hash, here with one channel per key. The values 50, 0 and 255
  // are not listed and pass through, and the result pointer may be null.
  const uint8_t from[] = {10, 20, 30, 40}, to[] = {11, 21, 31, 41};
  source<uint8_t>({{10, 40, 50, 30}, {20, 20, 0, 255}}, 4, 1);
  ASSERT_EQ(QIL_setColorReplace(process, from, to, 1, 4, nullptr), 0);
  EXPECT_EQ(pullAll<uint8_t>(), (Rows8{{11, 41, 50, 31}, {21, 21, 0, 255}}));
}

TEST_F(ColourReplace, SixteenBitTwin) {
  const uint16_t from[] = {1000, 2000, 3000, 0, 0, 0}, to[] = {7, 8, 9, 65535, 65535, 65535};
  // The third pixel differs from the first entry only in its last channel, 3001 against 3000, so
  // it must stay: a match needs all channels equal.
  source<uint16_t>({{1000, 2000, 3000, 0, 0, 0, 1000, 2000, 3001}}, 3, 3);
  ASSERT_EQ(QIL_setColorReplace16(process, from, to, 3, 2, nullptr), 0);
  EXPECT_TRUE(log.contains("setColorReplace16() ok\n"));
  EXPECT_EQ(pullAll<uint16_t>(), (Rows16{{7, 8, 9, 65535, 65535, 65535, 1000, 2000, 3001}}));
}

TEST_F(ColourReplace, SixteenBitHash) {
  // The value 4 is listed twice, with 14 and then 15. The last one wins in the hash, so both
  // pixels of value 4 become 15.
  const uint16_t from[] = {1, 2, 3, 4, 60000, 4};
  const uint16_t to[] = {11, 12, 13, 14, 65535, 15};
  source<uint16_t>({{4, 60000, 3, 1, 5, 4}}, 6, 1);
  ASSERT_EQ(QIL_setColorReplace16(process, from, to, 1, 6, nullptr), 0);
  EXPECT_EQ(pullAll<uint16_t>(), (Rows16{{15, 65535, 13, 11, 5, 15}}));
  EXPECT_NE(static_cast<QIL_colorReplaceParams *>(tail()->params)->hash16, nullptr);
}

TEST_F(ColourReplace, RowsOfTheOtherDepthPassUnchanged) {
  // On a little-endian machine the bytes 1, 2 read as one 16-bit sample are 0x0201, so a job that
  // ignored the row's depth would find a match and write zeros.
  const uint16_t from16[] = {0x0201}, to16[] = {0};
  source<uint8_t>({{1, 2, 1, 2}}, 4, 1);
  ASSERT_EQ(QIL_setColorReplace16(process, from16, to16, 1, 1, nullptr), 0);
  EXPECT_EQ(pullAll<uint8_t>(), (Rows8{{1, 2, 1, 2}}));
  image = colour_stage::SourceImage();
  QIL_destroyProcessADT(&process);
  process = QIL_createProcessADT();
  const uint8_t from8[] = {1}, to8[] = {9};
  // The reverse case: a 16-bit sample of 1 contains a byte of 1, which an 8-bit search over the
  // raw bytes would turn into 9.
  source<uint16_t>({{1, 1}}, 2, 1);
  ASSERT_EQ(QIL_setColorReplace(process, from8, to8, 1, 1, nullptr), 0);
  EXPECT_EQ(pullAll<uint16_t>(), (Rows16{{1, 1}}));
}

TEST_F(ColourReplace, ListsThatCannotBeUsedAreRefused) {
  // Seven elements, so that even the call with 7 channels passes an array of the size it claims.
  const uint8_t colours[7] = {};
  source<uint8_t>({{1}}, 1, 1);
  EXPECT_EQ(QIL_setColorReplace(process, nullptr, colours, 1, 1, nullptr), -1);
  EXPECT_EQ(QIL_setColorReplace(process, colours, nullptr, 1, 1, nullptr), -1);
  EXPECT_EQ(QIL_setColorReplace(process, colours, colours, 7, 1, nullptr), -1);
  EXPECT_EQ(QIL_setColorReplace(process, colours, colours, 0, 1, nullptr), -1);
  EXPECT_EQ(QIL_setColorReplace(process, colours, colours, 1, 0, nullptr), -1);
  // One assertion for each of the five refused calls: two null lists, 7 channels, 0 channels and 0
  // entries.
  EXPECT_EQ(log.assertions(), 5);
  // Head and tail are still the same job, so none of the refused calls left one behind.
  EXPECT_EQ(process->tail, process->head);
}

TEST(ColourReplaceHash, BucketsFollowTheKey) {
  // The table pointer starts out null; the first added entry has to create the table.
  QIL_colorReplaceEntry **hash = nullptr;
  const uint8_t a[] = {1, 2, 3}, b[] = {4, 5, 6};
  ASSERT_EQ(QIL_colorReplaceHashAddEntry(&hash, a, b, 3), 0);
  /* 24 / 2 = 12, limited to 8: ((1 << 8) + 2) << 8) + 3 = 66051. */
  ASSERT_NE(hash, nullptr);
  // 66051 % 401 = 287, so the entry must be in bucket 287. A change to the key or to the number of
  // buckets has to be followed here.
  ASSERT_NE(hash[66051 % 401], nullptr);
  EXPECT_EQ(hash[66051 % 401]->to[2], 6);
  // Zeroed first, then given both tables, so that the single destroy call at the end handles a
  // record with an 8-bit and a 16-bit hash together.
  auto *params = static_cast<QIL_colorReplaceParams *>(calloc(1, sizeof(QIL_colorReplaceParams)));
  params->hash = hash;
  QIL_colorReplaceEntry16 **hash16 = nullptr;
  const uint16_t c[] = {1, 2, 3}, d[] = {0, 0, 0};
  ASSERT_EQ(QIL_colorReplaceHash16AddEntry(&hash16, c, d, 3), 0);
  /* 16 / 2 = 8: (((1 << 8) + 2) << 8) + 3. */
  EXPECT_NE(hash16[66051 % 401], nullptr);
  params->hash16 = hash16;
  EXPECT_EQ(QIL_destroyColorReplaceParams(params), 0);
}

/* Whole images against ImageMagick: a picture of a few colours, pairs
 * replaced one by one with -fill and -opaque (the to colours are none of
 * the from colours, so the order does not matter). */
class AgainstMagick : public testing::TestWithParam<uint32_t> {};

// The parameter is the number of palette colours replaced, taken from the front; the rest must
// come through unchanged in both programs.
TEST_P(AgainstMagick, SameImage) {
  const uint32_t pairs = GetParam();
  const uint8_t palette[8][3] = {{0, 0, 0},    {255, 0, 0},     {0, 255, 0},     {0, 0, 255},
                                 {10, 20, 30}, {200, 200, 200}, {255, 255, 255}, {1, 2, 3}};
  // Pixel x of row r takes colour (r * 5 + x * 3) % 8. As 3 and 8 share no factor, any 8
  // neighbouring pixels show the whole palette, so each row contains every colour to be replaced.
  RawImage im = makeImage8(23, 31, 3,
                           [&](uint32_t r, uint32_t i) { return palette[(r * 5 + (i / 3) * 3) % 8][i % 3]; });
  std::vector<uint8_t> from, to;
  // Raw RGB files have no header, so the size and depth must be given before the input file is
  // named.
  std::vector<std::string> args = {"/usr/bin/convert", "-size", "31x23", "-depth", "8"};
  // The process id in the name keeps test processes running at the same time from overwriting each
  // other's files.
  const std::string in = colour_test::tempPath("qil_replace_" + std::to_string(getpid()) + ".rgb");
  const std::string out = in + ".out.rgb";
  args.push_back("rgb:" + in);
  for (uint32_t k = 0; k < pairs; ++k) {
    const uint8_t *f = palette[k];
    const uint8_t t[3] = {(uint8_t)(100 + k), (uint8_t)(50 + k), (uint8_t)(77 + k)};
    from.insert(from.end(), f, f + 3);
    to.insert(to.end(), t, t + 3);
    auto colour = [](const uint8_t *c) {
      return "rgb(" + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + ")";
    };
    // -fill only sets the colour that the next -opaque paints with, so it has to come first in
    // each pair.
    args.insert(args.end(), {"-fill", colour(t), "-opaque", colour(f)});
  }
  args.push_back("rgb:" + out);
  {
    // The enclosing block closes the stream, which flushes the file before the tool reads it.
    std::ofstream f(in, std::ios::binary);
    f.write((const char *)im.data.data(), (std::streamsize)im.data.size());
  }
  uvo_test::ToolResult r = uvo_test::runTool(args);
  ASSERT_EQ(r.exitCode, 0) << "ImageMagick (package imagemagick) is needed: " << r.output;
  std::vector<uint8_t> expected = colour_test::readFile(out);
  remove(in.c_str());
  remove(out.c_str());

  Pipeline p(im);
  ASSERT_EQ(QIL_setColorReplace(p.process(), from.data(), to.data(), 3, pairs, nullptr), 0);
  RawImage got;
  ASSERT_TRUE(p.pull(got));
  EXPECT_EQ(got.data, expected);
  // Guards against an empty comparison: two programs that both replaced nothing would agree as
  // well.
  EXPECT_NE(got.data, im.data);
}

// 2 pairs stay below the limit of 4 and use the linear search; 6 pairs use the hash.
INSTANTIATE_TEST_SUITE_P(LinearAndHashed, AgainstMagick, testing::Values(2u, 6u));

}  // namespace
