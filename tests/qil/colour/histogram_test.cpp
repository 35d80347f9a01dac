// Histograms against vips hist_find, and automatic exposure: the white point
// its pre-pass finds and the exposure tables it appends.
#include <gtest/gtest.h>

#include <fstream>
#include <numeric>
#include <sstream>

#include "colour/auto_exposure.h"
#include "colour/histogram.h"
#include "colour/lut.h"
#include "colour_pipeline.h"
#include "colour_oracles.h"
#include "log_capture.h"
#include "tool_run.h"

namespace {

/* vips hist_find's counts of one band of a binary PNM image: 256 of them,
 * or up to the largest sample of a 16-bit image. */
std::vector<uint32_t> vipsHistogram(const std::string &pnm, uint32_t band) {
  // Runs three vips steps: count, cut out the wanted band, save it as text. On failure the vector
  // stays empty, which makes the caller's comparison fail as well.
  const std::string hist = colour_test::tempPath("qil_hist_" + std::to_string(getpid()) + ".v");
  const std::string one = hist + ".band.v", csv = hist + ".csv";
  std::vector<uint32_t> counts;
  auto ok = [](const uvo_test::ToolResult &r) {
    EXPECT_EQ(r.exitCode, 0) << "vips (package libvips-tools) is needed: " << r.output;
    return r.exitCode == 0;
  };
  // The && chain stops at the first step that fails, since each one reads the file written by the
  // one before.
  if (ok(uvo_test::runTool({"vips", "hist_find", pnm, hist})) &&
      ok(uvo_test::runTool({"vips", "extract_band", hist, one, std::to_string(band)})) &&
      ok(uvo_test::runTool({"vips", "csvsave", one, csv}))) {
    // The numbers are separated by whitespace, which >> skips, so they can be read one after
    // another in level order.
    std::ifstream in(csv);
    double v;
    while (in >> v) counts.push_back((uint32_t)v);
  }
  // Also runs after a failed step; remove just returns an error for a file that was not written.
  for (const std::string &f : {hist, one, csv}) remove(f.c_str());
  return counts;
}

/* A binary PNM of an 8-bit (or 16-bit, written most significant byte first)
 * gray or RGB image. */
std::string writePnm(const RawImage &im, const std::string &name) {
  // The caller gets the path and has to delete the file. Any channel count other than 1 is written
  // as RGB.
  const std::string path =
      colour_test::tempPath(name + std::to_string(getpid()) + (im.channels == 1 ? ".pgm" : ".ppm"));
  std::ofstream out(path, std::ios::binary);
  out << (im.channels == 1 ? "P5" : "P6") << ' ' << im.cols << ' ' << im.rows << ' '
      << (im.bits == 16 ? 65535 : 255) << '\n';
  // Steps by whole samples, 1 or 2 bytes, through data that must be packed without padding between
  // rows, because PNM has none.
  for (size_t i = 0; i < im.data.size(); i += im.bits / 8) {
    if (im.bits == 16) {
      // The sample is read in the machine's own byte order and then split by shifting, so 0x1234
      // is written as 12 34 on any machine.
      uint16_t v;
      memcpy(&v, &im.data[i], 2);
      out.put((char)(v >> 8)).put((char)(v & 0xFF));
    } else {
      out.put((char)im.data[i]);
    }
  }
  return path;
}

TEST(Histogram, CountsEverySampleOfEachChannelAsVipsDoes) {
  RawImage im =
      makeImage8(100, 37, 3, [](uint32_t r, uint32_t i) { return (uint8_t)((r * 7 + i * i * 13) % 251); });
  Pipeline p(im);
  // Both slots start with junk, a non-null pointer that must not be used and a count of 99, to
  // show that the setter clears them before any row is read.
  uint32_t *counts = reinterpret_cast<uint32_t *>(1);
  uint32_t channels = 99;
  ASSERT_EQ(QIL_setHistogram(p.process(), &counts, &channels), 0);
  EXPECT_EQ(counts, nullptr);
  EXPECT_EQ(channels, 0u);
  RawImage out;
  ASSERT_TRUE(p.pull(out));
  // The histogram job only counts; the samples must pass through it unchanged.
  EXPECT_EQ(out.data, im.data);
  ASSERT_NE(counts, nullptr);
  ASSERT_EQ(channels, 3u);
  // Three tables of 256 follow each other, 768 counts in all. Their sum is the number of samples,
  // 100 rows * 37 pixels * 3 channels = 11100, so none is missed or counted twice.
  EXPECT_EQ(std::accumulate(counts, counts + 768, 0ull), 300ull * 37);
  const std::string pnm = writePnm(im, "qil_hist8_");
  for (uint32_t c = 0; c < 3; ++c)
    EXPECT_EQ(std::vector<uint32_t>(counts + c * 256, counts + (c + 1) * 256), vipsHistogram(pnm, c)) << c;
  remove(pnm.c_str());
  // The counts outlive the run and belong to the caller, who releases them with free.
  free(counts);
}

TEST(Histogram, SixteenBitCountsHave65536LevelsAChannel) {
  // The largest sum is 19 * 3001 + 30 * 977 = 86329; the cast wraps it around at 65536, which
  // spreads the samples over the range.
  RawImage im = makeImage16(20, 31, 1, [](uint32_t r, uint32_t i) { return (uint16_t)(r * 3001 + i * 977); });
  Pipeline p(im);
  uint32_t *counts = nullptr, channels = 0;
  ASSERT_EQ(QIL_setHistogram(p.process(), &counts, &channels), 0);
  RawImage out;
  ASSERT_TRUE(p.pull(out));
  ASSERT_NE(counts, nullptr);
  ASSERT_EQ(channels, 1u);
  const std::string pnm = writePnm(im, "qil_hist16_");
  /* vips ends a 16-bit histogram at the largest sample. */
  const std::vector<uint32_t> expected = vipsHistogram(pnm, 0);
  // Makes sure that vips delivered a real histogram; an empty one would let the comparison below
  // pass without testing anything.
  ASSERT_GT(expected.size(), 1000u);
  ASSERT_LE(expected.size(), 65536u);
  EXPECT_EQ(std::vector<uint32_t>(counts, counts + expected.size()), expected);
  // Levels above the largest sample are absent from the vips result and must be zero in ours.
  EXPECT_EQ(std::accumulate(counts + expected.size(), counts + 65536, 0u), 0u);
  remove(pnm.c_str());
  free(counts);
}

TEST(Histogram, RefusesMissingSlots) {
  LogCapture log;
  RawImage im = makeImage8(2, 2, 1, [](uint32_t, uint32_t) { return 1; });
  Pipeline p(im);
  uint32_t channels = 0;
  uint32_t *counts = nullptr;
  EXPECT_EQ(QIL_setHistogram(p.process(), nullptr, &channels), -1);
  EXPECT_EQ(QIL_setHistogram(p.process(), &counts, nullptr), -1);
  EXPECT_EQ(log.assertions(), 2);
  // The tail is still the head, so a refused call has added no job to the pipeline.
  EXPECT_EQ(p.tail(), p.process()->head);
}

TEST(Histogram, StopsAfterTheLastRowAndTheSharedPullRepeatsIt) {
  RawImage im = makeImage8(3, 4, 1, [](uint32_t r, uint32_t i) { return (uint8_t)(r * 10 + i); });
  Pipeline p(im);
  uint32_t *counts = nullptr, channels = 0;
  ASSERT_EQ(QIL_setHistogram(p.process(), &counts, &channels), 0);
  Job *histogram = p.tail();
  // The rows are pulled by hand here, so the test asks for the attributes itself before the first
  // one.
  ASSERT_NE(histogram->GetAttribute(p.process(), histogram), nullptr);
  /* A consumer past the end reads the stage through the shared pull. */
  Job consumer{};
  // The shared pull finds its source through prev, so an otherwise zeroed job is enough to act as
  // the next stage.
  consumer.prev = histogram;
  // Two pulls more than the image has rows: pulls 3 and 4 must give row 2 again, whose first
  // sample is 20.
  for (uint32_t r = 0; r < 5; ++r) {
    rowCDT *row = QIL_pullRowRepeatingLast(&consumer);
    ASSERT_TRUE(qil_isRow(row)) << r;
    EXPECT_EQ(row->data[0], (uint8_t)(std::min(r, 2u) * 10)) << r;
    qil_freeRow(row);
  }
  // 3 rows * 4 samples = 12; the two repeated rows are not counted again.
  EXPECT_EQ(std::accumulate(counts, counts + 256, 0u), 12u);
  free(counts);
}

/* ---- Exposure tables ----------------------------------------------------- */

TEST(ExposureLevels, ThroughTablesTheFirstIndexReachingTheTarget) {
  std::vector<uint8_t> tables(512);
  for (int i = 0; i < 256; ++i) {
    tables[i] = (uint8_t)i;
    // The second table ends at 127, so a target of 190 lies beyond its reach.
    tables[256 + i] = (uint8_t)(i / 2);
  }
  // With no tables the target is returned as it is. With several, the result is the mean of the
  // indices found, where a table that stays below the target counts as 256: (190 + 256) / 2 = 223.
  EXPECT_EQ(levelThroughTables(0, nullptr, 190), 190);
  EXPECT_EQ(levelThroughTables(1, tables.data(), 190), 190);
  EXPECT_EQ(levelThroughTables(2, tables.data(), 190), (190 + 256) / 2); /* the second never reaches it */
  std::vector<uint16_t> wide(65536);
  for (int i = 0; i < 65536; ++i) wide[i] = (uint16_t)i;
  EXPECT_EQ(levelThroughTables16(1, wide.data(), 64250), 64250);
}

/* A gray image of one value, 100 rows, through QIL_setAutoExposure; the
 * tail's table. */
struct Exposure : testing::Test {
  LogCapture log;

  // Returns a copy, because the table belongs to the pipeline, which ends with this function. An
  // empty vector means no table was found, so callers check the size before they index it.
  std::vector<uint8_t> tableFor(uint8_t value, uint32_t whiteIsZero, int32_t level = 0) {
    RawImage im = makeImage8(100, 64, 1, [value](uint32_t, uint32_t) { return value; });
    im.whiteIsZero = whiteIsZero;
    Pipeline p(im);
    EXPECT_EQ(QIL_setAutoExposure(p.process(), level), 0) << log.all();
    EXPECT_TRUE(log.contains("setAutoExposureWithGamma() ok\n"));
    const auto *lut = static_cast<const QIL_lutParams *>(p.tail()->params);
    // The params are only a QIL_lutParams if the tail really is the table job, so this is checked
    // before a field is read; || keeps lut untouched when it is not.
    if (p.tail()->GetRow != lut8BitGetRow || lut->lut8 == nullptr) {
      ADD_FAILURE() << "no table job at the tail";
      return {};
    }
    EXPECT_EQ(lut->lutCount, 1u);
    return std::vector<uint8_t>(lut->lut8, lut->lut8 + 256);
  }
};

/* The quadratic curve that reaches 255 at white point w. */
uint8_t curve(int i, int w) {
  // a is chosen so that a * w * w + w = 255. For w = 230 it is 25 / 52900, and i = 229 gives 24.8
  // + 229, rounded to 254. w must not be zero; w = 255 gives the identity.
  const double a = (255.0 - w) / ((double)w * w);
  return i < w ? (uint8_t)(a * i * i + i + 0.5) : 255;
}

TEST_F(Exposure, ABrightBackgroundPeakIsTheWhitePointAtLevelZero) {
  const auto table = tableFor(230, 0);
  ASSERT_EQ(table.size(), 256u);
  EXPECT_TRUE(log.contains("whitePoint[0]=230\n")) << log.all();
  for (int i = 0; i < 256; ++i) ASSERT_EQ(table[i], curve(i, 230)) << i;
  EXPECT_EQ(table[229], 254);
}

TEST_F(Exposure, AUniformlyWhiteImageGivesTheDefaultWhite) {
  const auto table = tableFor(255, 0);
  ASSERT_EQ(table.size(), 256u);
  // A peak at the very top of the range is not taken as the white point; level 0 falls back to
  // 245.
  EXPECT_TRUE(log.contains("whitePoint[0]=245\n")) << log.all();
  for (int i = 0; i < 256; ++i) ASSERT_EQ(table[i], curve(i, 245)) << i;
}

TEST_F(Exposure, InkImagesGetTablesRunningBackwards) {
  // With white-is-zero set, a sample of 25 is as bright as 255 - 25 = 230, so the white point is
  // the same as for a gray background of 230.
  const auto table = tableFor(25, 1);
  ASSERT_EQ(table.size(), 256u);
  EXPECT_TRUE(log.contains("whitePoint[0]=230\n")) << log.all();
  for (int i = 0; i < 256; ++i) {
    const double a = (255.0 - 230) / (230.0 * 230.0);
    // This is 255 minus the curve, rounded, and stored from the far end: table[255] is 255, full
    // ink, and table[0] to table[25] are 0, paper white.
    const uint8_t expected = i < 230 ? (uint8_t)(255.5 - a * i * i - i) : 0;
    ASSERT_EQ(table[255 - i], expected) << i;
  }
}

TEST_F(Exposure, RgbConvertedToGrayGetsOneCombinedTable) {
  RawImage im =
      makeImage8(100, 64, 3, [](uint32_t, uint32_t i) { return (uint8_t)(i % 3 == 2 ? 228 : 231); });
  Pipeline p(im);
  // The conversion comes first, so the table at the tail works on gray, yet the white points
  // logged are those of the red, green and blue samples before it.
  ASSERT_EQ(QIL_setRGBtoGray(p.process()), 0);
  ASSERT_EQ(QIL_setAutoExposure(p.process(), 0), 0) << log.all();
  const auto *lut = static_cast<const QIL_lutParams *>(p.tail()->params);
  ASSERT_EQ(p.tail()->GetRow, lut8BitGetRow);
  EXPECT_EQ(lut->lutCount, 1u);
  EXPECT_TRUE(log.contains("whitePoint[0]=231\n")) << log.all();
  EXPECT_TRUE(log.contains("whitePoint[2]=228\n")) << log.all();
  // The three curves are merged with the gray weights 77, 151 and 28. They add up to 256, so the
  // shift by 8 brings the sum back to a byte, and 128 rounds it.
  for (int i = 0; i < 256; ++i)
    ASSERT_EQ(lut->lut8[i], (77 * curve(i, 231) + 151 * curve(i, 231) + 28 * curve(i, 228) + 128) >> 8) << i;
  RawImage out;
  ASSERT_TRUE(p.pull(out));
  EXPECT_EQ(out.channels, 1u);
  // The gray sample is the weighted sum without rounding: 59052 >> 8 = 230, which is then looked
  // up in the combined table.
  EXPECT_EQ(out.data[0], lut->lut8[(77 * 231 + 151 * 231 + 28 * 228) >> 8]);
}

TEST_F(Exposure, SixteenBitImagesGetSixteenBitTables) {
  // 257 stretches a byte to 16 bits, as 255 * 257 = 65535, so this is the gray of 230 again, now
  // 59110.
  RawImage im = makeImage16(100, 64, 1, [](uint32_t, uint32_t) { return (uint16_t)(230 * 257); });
  Pipeline p(im);
  ASSERT_EQ(QIL_setAutoExposure(p.process(), 0), 0) << log.all();
  EXPECT_TRUE(log.contains("setAutoExposureWithGamma16() ok\n"));
  ASSERT_EQ(p.tail()->GetRow, lut16BitGetRow);
  const auto *lut = static_cast<const QIL_lutParams *>(p.tail()->params);
  EXPECT_TRUE(log.contains("whitePoint[0]=59110\n")) << log.all();
  EXPECT_EQ(lut->lut16[59110], 65535);
  // The white point has to be the first entry at full white, so the one just below it stays under
  // 65535.
  EXPECT_LT(lut->lut16[59109], 65535);
  EXPECT_EQ(lut->lut16[0], 0);
}

TEST_F(Exposure, AFunctionInputIsReadOnceForMeasureAndRun) {
  RawImage im =
      makeImage8(100, 64, 1, [](uint32_t r, uint32_t i) { return (uint8_t)(r < 50 ? 230 : 120 + i); });
  // A source that can only move forward: offset grows with each read and nothing sets it back, so
  // rows used for measuring have to be kept for the run.
  struct Source {
    const RawImage *im;
    size_t offset = 0;
    uint8_t block[100] = {};
  } source{&im, 0};
  auto read = [](uint8_t **chunk, void *user) -> int32_t {
    auto *s = static_cast<Source *>(user);
    // Blocks of 100 bytes do not line up with the 64-byte rows, so rows have to be put together
    // across reads. The 6400 bytes take 64 blocks, and a read after that returns 0.
    const size_t n = std::min<size_t>(100, s->im->data.size() - s->offset);
    memcpy(s->block, s->im->data.data() + s->offset, n);
    s->offset += n;
    *chunk = s->block;
    return (int32_t)n;
  };
  ProcessADT *p = QIL_createProcessADT();
  ASSERT_EQ(QIL_setDataIn(p, &source, read, 0, 100, 64, 1, 1, 8, 0), 0);
  ASSERT_EQ(QIL_setAutoExposure(p, 0), 0) << log.all();
  const auto *lut = static_cast<const QIL_lutParams *>(p->tail->params);
  // Copied before the run, so that the comparison does not depend on the job's params still being
  // there afterwards.
  std::vector<uint8_t> table(lut->lut8, lut->lut8 + 256);
  uint8_t *out = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(QIL_setBufferOut(p, &out, &size, 0, 1), 0);
  ASSERT_EQ(QIL_doProcess(p), 0) << log.all();
  ASSERT_EQ(size, im.data.size());
  // The output must be the original image sent through the table, which shows that the rows read
  // while measuring were neither lost nor repeated.
  for (size_t i = 0; i < size; ++i) ASSERT_EQ(out[i], table[im.data[i]]) << i;
  EXPECT_EQ(source.offset, im.data.size());
  QIL_deleteBuffer(&out);
  QIL_destroyProcessADT(&p);
}

TEST_F(Exposure, WhitePointsOutsideTheSampleRangeTakeTheDefaultForAnyCount) {
  /* At level 10 the estimate lies below the histogram's base: a broad
   * plateau under a peak at 250 puts it at 11 - (250 - 11) < 0. */
  static uint32_t bins[6][256];
  // Only the first two channels are filled; the other four stay zero because the array is static,
  // and the call is told to use 2.
  for (int k = 0; k < 2; ++k) {
    for (int i = 131; i < 250; ++i) bins[k][i] = 1000;
    bins[k][131] = 100;
    bins[k][250] = 1001;
  }
  std::vector<uint8_t> tables(6 * 256, 0);
  // The estimate of 11 - 239 = -228 can't be a sample, so the default is used. It depends on the
  // level: 195 here at level 10, 245 at level 0.
  EXPECT_EQ(buildAutoExposureLut(bins, 100000, 2, tables.data(), 0, nullptr, 10, 0), 0);
  EXPECT_TRUE(log.contains("whitePoint[0]=195\n")) << log.all();
  EXPECT_TRUE(log.contains("whitePoint[1]=195\n")) << log.all();
  // The second channel's table starts at 256; checking it shows that the fallback is not limited
  // to a single channel.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(tables[256 + i], curve(i, 195)) << i;
}

TEST_F(Exposure, MissingLinearisingTablesAreRefused) {
  RawImage im = makeImage8(100, 64, 1, [](uint32_t, uint32_t) { return 200; });
  Pipeline p(im);
  // A table count above zero with a null pointer is refused in both sample depths, before a job is
  // added.
  EXPECT_EQ(setAutoExposureWithGamma(p.process(), 0, 3, nullptr), -1);
  EXPECT_EQ(setAutoExposureWithGamma16(p.process(), 0, 1, nullptr), -1);
  EXPECT_EQ(p.tail(), p.process()->head);
}

}  // namespace
