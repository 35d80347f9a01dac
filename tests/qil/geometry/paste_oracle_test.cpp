// Paste through the public interface: raw buffers (and a TIFF file) in, raw
// buffer out, compared sample for sample with ImageMagick's -composite (many
// cases in one run) and `vips insert` on the same pixels; ImageMagick turns
// the TIFF upright for the orientation test.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "../io/input_fixtures.h"
#include "geometry_fixtures.h"
#include "log_capture.h"
#include "uvoqil.h"

using namespace geomtest;

namespace {

// A 1-bit image as 8-bit gray (1 -> 255), and back; vips pastes both alike.
RawImage widenBits(const RawImage &img) {
  RawImage w;
  w.rows = img.rows;
  w.cols = img.cols;
  // One byte per pixel without padding. Channels and bits are left at RawImage's defaults, so this
  // relies on those meaning one 8-bit channel.
  w.bytesPerRow = img.cols;
  w.data.assign(size_t(img.rows) * img.cols, 0);
  for (uint32_t y = 0; y < img.rows; ++y)
    for (uint32_t x = 0; x < img.cols; ++x) w.setSample(y, x, 0, img.sample(y, x, 0) ? 255 : 0);
  return w;
}

// Cuts at 128, so the 0 and 255 that widenBits writes come back as exactly 0 and 1.
RawImage narrowBits(const RawImage &w) {
  RawImage img;
  img.rows = w.rows;
  img.cols = w.cols;
  img.bits = 1;
  img.bytesPerRow = rowBytes(w.cols, 1, 1);
  // Starting from zeros keeps the unused bits after the last column of each row at zero.
  img.data.assign(size_t(img.rows) * img.bytesPerRow, 0);
  for (uint32_t y = 0; y < w.rows; ++y)
    for (uint32_t x = 0; x < w.cols; ++x) img.setSample(y, x, 0, w.sample(y, x, 0) >= 128);
  return img;
}

// `vips insert main pasted out x y`, one channel at a time.
RawImage vipsInsert(const RawImage &mainImg, const RawImage &pasted, int x, int y) {
  // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value. A
  // mismatch is recorded and the run goes on.
  EXPECT_EQ(mainImg.channels, pasted.channels);
  EXPECT_EQ(mainImg.bits, pasted.bits);
  // Recurses once: the widened images are no longer 1-bit, so the inner call goes on to the vips
  // run below.
  if (mainImg.bits == 1) return narrowBits(vipsInsert(widenBits(mainImg), widenBits(pasted), x, y));
  const std::string dir = tempDir();
  // Copied for its size, channels and depth, since inserting keeps the main image's size. The row
  // length is then worked out afresh, as the main image's own rows may be longer.
  RawImage out = mainImg;
  out.bytesPerRow = rowBytes(out.cols, out.channels, out.bits);
  out.data.assign(size_t(out.rows) * out.bytesPerRow, 0);
  const std::string m = dir + "/main.pgm", p = dir + "/pasted.pgm", o = dir + "/out.pgm";
  // A PGM file holds one gray channel, so each channel makes its own trip through vips, reusing
  // the same three file names.
  for (uint32_t c = 0; c < mainImg.channels; ++c) {
    writePlane(mainImg, c, m);
    writePlane(pasted, c, p);
    // The "--" ends the options; without it an offset such as -3 would be taken for one.
    EXPECT_EQ(runTool({"/usr/bin/vips", "insert", m, p, o, "--", std::to_string(x), std::to_string(y)}), 0)
        << "vips (libvips-tools) must be installed";
    readPlane(o, out, c);
  }
  // The files go first because rmdir removes only an empty directory.
  for (const auto &f : {m, p, o}) remove(f.c_str());
  rmdir(dir.c_str());
  return out;
}

// ImageMagick's `-geometry +x+y -composite` of every case in one run, one
// channel at a time; the cases share one depth.
struct PasteCase {
  // Both images need the same depth and channel count, which magickComposite checks. x is the
  // column and y the row where the pasted image's top left corner lands; either may be negative.
  RawImage mainImg, pasted;
  int x, y;
};

// ImageMagick wants a sign on both offsets. A negative number brings its own, so 5 gives "+5", 0
// gives "+0" and -3 gives "-3".
std::string offset(int v) { return (v < 0 ? "" : "+") + std::to_string(v); }

// Builds one long command line with a bracketed group for each channel of each case, then reads
// the numbered results back in that order. The depth comes from the first case, and the others
// must match it.
std::vector<RawImage> magickComposite(const std::vector<PasteCase> &cases) {
  const uint32_t bits = cases.empty() ? 8 : cases[0].mainImg.bits;
  if (bits == 1) {
    // Bitmaps go through as 8-bit gray: ImageMagick writes PBM slowly.
    std::vector<PasteCase> wide;
    for (const PasteCase &k : cases) wide.push_back({widenBits(k.mainImg), widenBits(k.pasted), k.x, k.y});
    // The widened cases are 8-bit, so this inner call takes the path below and does not recurse
    // again.
    std::vector<RawImage> results = magickComposite(wide);
    for (RawImage &r : results) r = narrowBits(r);
    return results;
  }
  const std::string dir = tempDir();
  const std::string ext = ".pgm";
  std::vector<std::string> args = {"/usr/bin/convert"}, files;
  for (const PasteCase &k : cases) {
    EXPECT_EQ(k.mainImg.bits, bits);
    EXPECT_EQ(k.pasted.bits, bits);
    EXPECT_EQ(k.mainImg.channels, k.pasted.channels);
    for (uint32_t c = 0; c < k.mainImg.channels; ++c) {
      // The number comes from the list of files, which grows by two per channel, so the names run
      // m0, p0, m2, p2 and never clash. Both names must be made before either is pushed.
      const std::string m = dir + "/m" + std::to_string(files.size()) + ext;
      const std::string p = dir + "/p" + std::to_string(files.size()) + ext;
      writePlane(k.mainImg, c, m);
      writePlane(k.pasted, c, p);
      files.push_back(m);
      files.push_back(p);
      // The brackets keep each composite to its own two images and leave one result per group.
      // Order matters: the first image is the ground and the second is laid over it. Offsets -3
      // and 5 join into "-3+5".
      args.insert(args.end(), {"(", m, p, "-geometry", offset(k.x) + offset(k.y), "-composite", ")"});
    }
  }
  // Fixes the sample width of the output files, which otherwise could depend on the pixels.
  args.insert(args.end(), {"-depth", std::to_string(bits)});
  // +adjoin writes one file per result, and %d is replaced by its number, starting from 0.
  args.insert(args.end(), {"+adjoin", dir + "/out%d" + ext});
  EXPECT_EQ(runTool(args), 0) << "ImageMagick (/usr/bin/convert) must be installed";
  std::vector<RawImage> results;
  // The main images serve as templates, since a paste keeps their size, channels and depth; their
  // pixels are replaced when the planes are read.
  for (const PasteCase &k : cases) results.push_back(k.mainImg);
  readResultPlanes(dir, ext, results);
  for (const auto &f : files) remove(f.c_str());
  rmdir(dir.c_str());
  return results;
}

// An image with its polarity. A default Source can be passed to runPaste when a callback sets up
// the pasted input instead.
struct Source {
  RawImage img;
  uint32_t ink = 0;  // 1: 0 is white
};

// main (raw buffer) with `pasted` pasted at (x, y), written to a raw buffer.
// `pastedSetUp` makes the pasted record's streamline when given (it then
// replaces the raw buffer input of `pasted`).
struct PasteRun {
  // Filled only when result is 0; after a failed run it stays a default image.
  RawImage out;
  int result = 0;
};

// The order is fixed: an input on each record, then the paste, then the output on the main record.
// Only the main record is run, and its paste job draws the pasted rows from the other one.
PasteRun runPaste(const Source &mainSrc, const Source &pastedSrc, int x, int y,
                  const std::function<void(ProcessADT *)> &pastedSetUp = nullptr) {
  PasteRun run;
  ProcessADT *p = QIL_createProcessADT();
  ProcessADT *q = QIL_createProcessADT();
  // The records work on these copies, so the caller's images stay as they are. The copies live
  // until both records have been destroyed.
  std::vector<uint8_t> mainBytes = mainSrc.img.data, pastedBytes = pastedSrc.img.data;
  const RawImage &m = mainSrc.img, &s = pastedSrc.img;
  EXPECT_EQ(QIL_setBufferIn(p, mainBytes.data(), uint32_t(mainBytes.size()), 0, m.rows, m.cols, m.channels, 1,
                            m.bits, mainSrc.ink, 0),
            0);
  if (pastedSetUp)
    pastedSetUp(q);
  else
    EXPECT_EQ(QIL_setBufferIn(q, pastedBytes.data(), uint32_t(pastedBytes.size()), 0, s.rows, s.cols,
                              s.channels, 1, s.bits, pastedSrc.ink, 0),
              0);
  EXPECT_EQ(QIL_setPaste(p, q, x, y), 0);
  uint8_t *buf = nullptr;
  uint32_t len = 0;
  EXPECT_EQ(QIL_setBufferOut(p, &buf, &len, 0, 1), 0);
  run.result = QIL_doProcess(p);
  if (run.result == 0) {
    run.out = m;
    run.out.bytesPerRow = rowBytes(m.cols, m.channels, m.bits);
    // The output has no row padding: an 11x29 image with one 8-bit channel must give 319 bytes.
    EXPECT_EQ(len, size_t(m.rows) * run.out.bytesPerRow);
    run.out.data.assign(buf, buf + len);
  }
  // Also reached after a failed run. The pixels were copied into run.out above, so nothing still
  // points into the buffer.
  QIL_deleteBuffer(&buf);
  // The pasted record goes after the main one, as the interface asks.
  QIL_destroyProcessADT(&p);
  QIL_destroyProcessADT(&q);
  return run;
}

// Sizes are rows first, but the position is column first. {11, 29, 6, 13, 21, 8} covers columns 21
// to 33 and rows 8 to 13 of an 11x29 image, so 8 columns by 3 rows land.
struct Placement {
  uint32_t mainRows, mainCols, pastedRows, pastedCols;
  int x, y;
};

// Inside, at the origin, partly off every edge, at odd columns (spans that
// start and end inside one byte at 1 bit), wholly outside, and larger than
// the image on every side.
const Placement kPlacements[] = {
    {11, 29, 6, 13, 10, 5}, {11, 29, 6, 13, 0, 0},     {11, 29, 6, 13, -3, -2}, {11, 29, 6, 13, 21, 8},
    {11, 29, 6, 13, 3, -4}, {11, 29, 6, 13, -9, 9},    {1, 9, 1, 1, 6, 0},      {4, 17, 3, 3, 2, 1},
    {4, 17, 3, 5, 9, 0},    {5, 40, 4, 21, 11, 1},     {11, 29, 6, 13, 29, 0},  {11, 29, 6, 13, -13, 0},
    {11, 29, 6, 13, 0, 11}, {11, 29, 6, 13, -50, -50}, {7, 10, 12, 19, -5, -3},
};

class PasteMatchesImageMagick : public ::testing::TestWithParam<std::tuple<uint32_t, uint32_t>> {};

TEST_P(PasteMatchesImageMagick, EveryPlacement) {
  const auto [bits, channels] = GetParam();
  unsigned seed = bits * 10 + channels;
  std::vector<PasteCase> cases;
  std::vector<RawImage> outs;
  for (const Placement &pl : kPlacements) {
    // Main and pasted image take separate seeds, so each placement works on its own pixels.
    Source m{randomImage(pl.mainRows, pl.mainCols, channels, bits, ++seed)};
    Source s{randomImage(pl.pastedRows, pl.pastedCols, channels, bits, ++seed)};
    const PasteRun run = runPaste(m, s, pl.x, pl.y);
    ASSERT_EQ(run.result, 0);
    outs.push_back(run.out);
    cases.push_back({m.img, s.img, pl.x, pl.y});
  }
  const std::vector<RawImage> wants = magickComposite(cases);
  ASSERT_EQ(wants.size(), outs.size());
  // Outputs, cases and kPlacements share one index, as the loop above adds one entry per
  // placement.
  for (size_t i = 0; i < outs.size(); ++i) {
    const Placement &pl = kPlacements[i];
    const std::string what = std::to_string(bits) + "-bit " + std::to_string(channels) + "-channel at (" +
                             std::to_string(pl.x) + ", " + std::to_string(pl.y) + ") pasted " +
                             std::to_string(pl.pastedRows) + "x" + std::to_string(pl.pastedCols);
    expectSamePixels(outs[i], wants[i], what);
  }
}

// ImageMagick and vips read negative and partly outside offsets alike.
TEST(Paste, VipsInsertAgreesAtOffsetsOffTheEdges) {
  unsigned seed = 300;
  // Off the top left, the bottom right and the top. At (-3, -2) the 6x13 image shows from its row
  // 2 and column 3, so 4 rows by 10 columns land at the origin.
  for (const auto &[x, y] : std::vector<std::pair<int, int>>{{-3, -2}, {21, 8}, {3, -4}}) {
    Source m{randomImage(11, 29, 1, 8, ++seed)};
    Source s{randomImage(6, 13, 1, 8, ++seed)};
    const PasteRun run = runPaste(m, s, x, y);
    ASSERT_EQ(run.result, 0);
    expectSamePixels(run.out, vipsInsert(m.img, s.img, x, y), "at " + offset(x) + offset(y));
  }
}

// The tuples are (bits, channels), the order in which the test unpacks them.
INSTANTIATE_TEST_SUITE_P(DepthsAndChannels, PasteMatchesImageMagick,
                         ::testing::Values(std::make_tuple(1u, 1u), std::make_tuple(8u, 1u),
                                           std::make_tuple(8u, 3u), std::make_tuple(8u, 4u),
                                           std::make_tuple(16u, 1u), std::make_tuple(16u, 3u)));

// The conversions the set-up appends to the pasted streamline for each pair
// of (channels, bits), by the name of their set-up call.
struct Pair {
  // The main image comes first: {1, 8, 3, 16} is a three-channel 16-bit image pasted onto a
  // one-channel 8-bit one.
  uint32_t mainChannels, mainBits, pastedChannels, pastedBits;
  std::vector<std::string> jobs;
};

// The lists are in the order of appending: the channel change comes before the depth change or
// threshold, and one-bit input turns gray before anything else. A 1-bit image for a 3x16 main goes
// through BWtoGray, GraytoRGB and BitDepth16. Equal pairs need no job.
const Pair kPairs[] = {
    {1, 1, 1, 1, {}},
    {1, 1, 1, 8, {"Threshold128"}},
    {1, 1, 1, 16, {"Threshold32896"}},
    {1, 1, 3, 8, {"RGBtoGray", "Threshold128"}},
    {1, 1, 3, 16, {"RGBtoGray", "Threshold32896"}},
    {1, 8, 1, 1, {"BWtoGray"}},
    {1, 8, 1, 8, {}},
    {1, 8, 1, 16, {"BitDepth8"}},
    {1, 8, 3, 8, {"RGBtoGray"}},
    {1, 8, 3, 16, {"RGBtoGray", "BitDepth8"}},
    {1, 16, 1, 1, {"BWtoGray", "BitDepth16"}},
    {1, 16, 1, 8, {"BitDepth16"}},
    {1, 16, 1, 16, {}},
    {1, 16, 3, 8, {"RGBtoGray", "BitDepth16"}},
    {1, 16, 3, 16, {"RGBtoGray"}},
    {3, 8, 1, 1, {"BWtoGray", "GraytoRGB"}},
    {3, 8, 1, 8, {"GraytoRGB"}},
    {3, 8, 1, 16, {"GraytoRGB", "BitDepth8"}},
    {3, 8, 3, 8, {}},
    {3, 8, 3, 16, {"BitDepth8"}},
    {3, 16, 1, 1, {"BWtoGray", "GraytoRGB", "BitDepth16"}},
    {3, 16, 1, 8, {"GraytoRGB", "BitDepth16"}},
    {3, 16, 1, 16, {"GraytoRGB"}},
    {3, 16, 3, 8, {"BitDepth16"}},
    {3, 16, 3, 16, {}},
    {4, 8, 4, 16, {"BitDepth8"}},
    {2, 16, 2, 8, {"BitDepth16"}},
};

// Appends the one job the name stands for; a name not listed here appends nothing. A failed ASSERT
// leaves this function, not the calling test.
void appendJob(ProcessADT *p, const std::string &job) {
  if (job == "RGBtoGray") {
    ASSERT_EQ(QIL_setRGBtoGray(p), 0);
  }
  if (job == "BWtoGray") {
    ASSERT_EQ(QIL_setBWtoGray(p), 0);
  }
  if (job == "GraytoRGB") {
    ASSERT_EQ(QIL_setGraytoRGB(p), 0);
  }
  if (job == "BitDepth8") {
    ASSERT_EQ(QIL_setBitDepth(p, 8), 0);
  }
  if (job == "BitDepth16") {
    ASSERT_EQ(QIL_setBitDepth(p, 16), 0);
  }
  if (job == "Threshold128") {
    ASSERT_EQ(QIL_setThreshold(p, 128, 0), 0);
  }
  // 32896 is 128 * 257, the same level as 128 on the 16-bit scale.
  if (job == "Threshold32896") {
    ASSERT_EQ(QIL_setThreshold(p, 32896, 0), 0);
  }
}

// Both depths share one log line, and so do both thresholds, so the log can't tell BitDepth8 from
// BitDepth16; the pixel comparison does that. rfind with position 0 tests for a prefix.
std::string okLine(const std::string &job) {
  if (job == "RGBtoGray") return "setUVORGBtoGray() ok\n";
  if (job.rfind("Threshold", 0) == 0) return "setThreshold() ok\n";
  if (job.rfind("BitDepth", 0) == 0) return "setBitDepth() ok\n";
  return "set" + job + "() ok\n";
}

// Picks the conversion lines out of the log; others, such as the line from setPaste, are passed
// over.
const std::vector<std::string> kConversionLines = {"setUVORGBtoGray() ok\n", "setThreshold() ok\n",
                                                   "setBitDepth() ok\n", "setBWtoGray() ok\n",
                                                   "setGraytoRGB() ok\n"};

TEST(Paste, EveryChannelAndDepthPairIsConvertedToTheImage) {
  unsigned seed = 500;
  // Indexed directly by the main image's depth, 1, 8 or 16, hence 17 slots. Grouping by depth is
  // needed because magickComposite takes a single depth per call.
  std::vector<PasteCase> cases[17];
  std::vector<std::pair<RawImage, std::string>> outs[17];
  for (const Pair &pair : kPairs) {
    const std::string what = std::to_string(pair.pastedChannels) + "x" + std::to_string(pair.pastedBits) +
                             " onto " + std::to_string(pair.mainChannels) + "x" +
                             std::to_string(pair.mainBits);
    Source m{randomImage(9, 21, pair.mainChannels, pair.mainBits, ++seed)};
    Source s{randomImage(7, 10, pair.pastedChannels, pair.pastedBits, ++seed)};
    // Made anew for each pair and before the run, so it holds the conversions logged for this pair
    // alone.
    LogCapture log;
    const PasteRun run = runPaste(m, s, 3, -2);
    ASSERT_EQ(run.result, 0) << what << log.all();
    std::vector<std::string> appended, wanted;
    // Walking the log on the outside keeps the logged order, so the comparison below checks the
    // sequence and number of conversions as well as their kind.
    for (const LogLine &l : log.lines())
      for (const std::string &c : kConversionLines)
        if (l.text == c) appended.push_back(c);
    for (const std::string &j : pair.jobs) wanted.push_back(okLine(j));
    EXPECT_EQ(appended, wanted) << what;
    // The pasted image converted by the same calls on its own, pasted by vips.
    const RawImage converted = runRaw(s.img, [&](ProcessADT *p) {
      for (const std::string &j : pair.jobs) appendJob(p, j);
    });
    // The converted image now has the main image's channels and depth, as the composite requires.
    // The expected pixels come from ImageMagick, after the loop has gathered the cases of each
    // depth.
    cases[pair.mainBits].push_back({m.img, converted, 3, -2});
    outs[pair.mainBits].push_back({run.out, what});
  }
  for (uint32_t bits : {1u, 8u, 16u}) {
    const std::vector<RawImage> wants = magickComposite(cases[bits]);
    ASSERT_EQ(wants.size(), outs[bits].size());
    for (size_t i = 0; i < wants.size(); ++i)
      expectSamePixels(outs[bits][i].first, wants[i], outs[bits][i].second);
  }
}

// Samples inverted the way the other polarity reads them.
RawImage inverted(RawImage img) {
  // Subtracting from full scale flips the polarity: an 8-bit 30 becomes 225 and a 1-bit 0 becomes
  // 1. The image is passed by value, so the caller's pixels are kept.
  const uint32_t full = img.bits == 1 ? 1 : img.bits == 8 ? 255 : 65535;
  for (uint32_t y = 0; y < img.rows; ++y)
    for (uint32_t x = 0; x < img.cols; ++x)
      for (uint32_t c = 0; c < img.channels; ++c) img.setSample(y, x, c, full - img.sample(y, x, c));
  return img;
}

TEST(Paste, OtherPolarityIsInvertedWhileCopied) {
  unsigned seed = 900;
  for (uint32_t bits : {1u, 8u, 16u}) {
    std::vector<PasteCase> cases;
    std::vector<RawImage> outs;
    for (uint32_t mainInk : {0u, 1u}) {
      Source m{randomImage(6, 19, 1, bits, ++seed), mainInk};
      // The pasted image gets the opposite polarity to the main one, so both directions are tried
      // at each depth.
      Source s{randomImage(4, 9, 1, bits, ++seed), 1 - mainInk};
      const PasteRun run = runPaste(m, s, 5, 1);
      ASSERT_EQ(run.result, 0) << bits;
      outs.push_back(run.out);
      // Only the pasted samples are inverted in the expected result: the output keeps the main
      // image's polarity.
      cases.push_back({m.img, inverted(s.img), 5, 1});
    }
    const std::vector<RawImage> wants = magickComposite(cases);
    // The index is also the main image's ink, because the inks 0 and 1 were run in that order.
    for (size_t i = 0; i < wants.size(); ++i)
      expectSamePixels(outs[i], wants[i], std::to_string(bits) + "-bit, image ink " + std::to_string(i));
  }
}

// A main and a pasted record, each reading a raw buffer; the main one
// writes to a raw buffer once `paste` is called. Destroyed main first.
struct TwoRecords {
  // Own copies of the pixels that the records read. Members are destroyed after the destructor's
  // body has run, so the buffers outlast both records.
  RawImage mi, si;
  ProcessADT *p = QIL_createProcessADT(), *q = QIL_createProcessADT();
  uint8_t *buf = nullptr;
  uint32_t len = 0;
  TwoRecords(const RawImage &mainImg, uint32_t mainInk, const RawImage &pastedImg)
      : mi(mainImg), si(pastedImg) {
    EXPECT_EQ(QIL_setBufferIn(p, mi.data.data(), uint32_t(mi.data.size()), 0, mi.rows, mi.cols, mi.channels,
                              1, mi.bits, mainInk, 0),
              0);
    EXPECT_EQ(QIL_setBufferIn(q, si.data.data(), uint32_t(si.data.size()), 0, si.rows, si.cols, si.channels,
                              1, si.bits, 0, 0),
              0);
  }
  // Call at most once, since a record can be pasted only once. Until then the pasted record still
  // accepts further jobs.
  void paste(int x, int y) {
    EXPECT_EQ(QIL_setPaste(p, q, x, y), 0);
    EXPECT_EQ(QIL_setBufferOut(p, &buf, &len, 0, 1), 0);
  }
  ~TwoRecords() {
    QIL_deleteBuffer(&buf);
    QIL_destroyProcessADT(&p);
    QIL_destroyProcessADT(&q);
  }
};

TEST(Paste, IncompatibleChannelCountsAreRefusedAndThePastedImageStaysSealed) {
  // Main channels first. One and three channels convert into each other, as kPairs shows; these
  // pairs have no conversion, not even four channels onto three.
  const std::pair<uint32_t, uint32_t> pairs[] = {{3, 2}, {1, 4}, {4, 3}, {2, 1}};
  for (const auto &[mainCh, pastedCh] : pairs) {
    const std::string what = std::to_string(pastedCh) + " onto " + std::to_string(mainCh);
    TwoRecords r(randomImage(4, 5, mainCh, 8, 1), 0, randomImage(2, 3, pastedCh, 8, 2));
    r.paste(1, 1);
    LogCapture log;
    // The set-up calls in paste() have already returned 0. The channel counts are compared when
    // the run works out the attributes, so the error appears here.
    EXPECT_EQ(QIL_doProcess(r.p), -1) << what;
    EXPECT_TRUE(
        log.contains("QIL_pasteGetAttribute: ERROR - the images to be pasted together have incompatible "
                     "number of channels = " +
                     std::to_string(mainCh) + " and " + std::to_string(pastedCh) + "\n"))
        << what << log.all();
    // Still sealed after the failed set-up: nothing can be appended to it.
    log.clear();
    EXPECT_EQ(QIL_setHorizontalFlip(r.q), -1) << what;
    EXPECT_TRUE(log.contains("QIL_addJob: additional processing of current image not allowed\n")) << what;
  }
}

TEST(Paste, ThePastedStreamlineIsSealedAndCannotRunOnItsOwn) {
  TwoRecords r(randomImage(4, 5, 1, 8, 1), 0, randomImage(2, 3, 1, 8, 2));
  ProcessADT *p = r.p, *q = r.q;
  // A flip is accepted before the paste and one is refused after it, which shows that the paste is
  // what seals the streamline.
  ASSERT_EQ(QIL_setHorizontalFlip(q), 0);
  LogCapture log;
  ASSERT_EQ(QIL_setPaste(p, q, 0, 0), 0);
  EXPECT_TRUE(log.contains("setPaste() ok\n"));
  EXPECT_EQ(QIL_setVerticalFlip(q), -1);
  EXPECT_TRUE(log.contains("QIL_addJob: additional processing of current image not allowed\n"));
  // Room for the whole 2x3 pasted image. Asking the sealed record for rows returns 0 and logs a
  // warning instead of failing.
  uint8_t rows[6];
  EXPECT_EQ(QIL_getNextScanLines(q, rows, 0, 2), 0);
  EXPECT_TRUE(
      log.contains("QIL_getNextScanLines: WARNING - getNextScanLines not required. No actions performed\n"));
  // Pasted once only, and never into itself; both records are needed.
  EXPECT_EQ(QIL_setPaste(p, q, 0, 0), -1);
  EXPECT_EQ(QIL_setPaste(q, q, 0, 0), -1);
  EXPECT_EQ(QIL_setPaste(p, p, 0, 0), -1);
  EXPECT_EQ(QIL_setPaste(p, nullptr, 0, 0), -1);
  EXPECT_EQ(QIL_setPaste(nullptr, q, 0, 0), -1);
  // A new record without any input has no streamline, so there is nothing to paste; the refusal
  // has its own message.
  ProcessADT *empty = QIL_createProcessADT();
  log.clear();
  EXPECT_EQ(QIL_setPaste(p, empty, 0, 0), -1);
  EXPECT_TRUE(log.contains("setPaste: no valid streamline to work on\n"));
  QIL_destroyProcessADT(&empty);
}

// The conversions go onto the pasted streamline, not the main one: after
// the run the main image keeps its attributes, the pasted record reports
// the converted ones and is still sealed.
TEST(Paste, ConversionsStayOnThePastedStreamline) {
  TwoRecords r(randomImage(4, 5, 1, 8, 1), 1, randomImage(2, 3, 3, 16, 2));
  ProcessADT *p = r.p, *q = r.q;
  r.paste(1, 1);
  ASSERT_EQ(QIL_doProcess(p), 0);
  // 4 rows of 5 one-byte samples: the output has the main image's size and depth, not the pasted
  // image's 16 bits.
  EXPECT_EQ(r.len, 20u);
  uint32_t rows = 0, cols = 0, channels = 0, bits = 0, whiteIsZero = 0;
  ASSERT_EQ(QIL_getImageInfoOut(p, &rows, &cols, &channels, &bits, &whiteIsZero), 0);
  EXPECT_EQ(std::vector<uint32_t>({rows, cols, channels, bits, whiteIsZero}),
            std::vector<uint32_t>({4, 5, 1, 8, 1}));
  ASSERT_EQ(QIL_getImageInfoOut(q, &rows, &cols, &channels, &bits, &whiteIsZero), 0);
  // The pasted record went in with 3 channels of 16 bits and now reports 1 channel of 8, while its
  // 2x3 size is unchanged.
  EXPECT_EQ(std::vector<uint32_t>({rows, cols, channels, bits}), std::vector<uint32_t>({2, 3, 1, 8}));
  EXPECT_EQ(QIL_setBitDepth(q, 16), -1);
}

// ImageMagick's upright version of a TIFF.
RawImage uprightByMagick(const std::string &tiff, const std::string &pgm, uint32_t rows, uint32_t cols) {
  EXPECT_EQ(runTool({"/usr/bin/convert", tiff, "-auto-orient", "-depth", "8", pgm}), 0)
      << "ImageMagick (/usr/bin/convert) must be installed";
  RawImage img;
  // The caller gives the upright size, which must match what ImageMagick writes, because readPlane
  // fills an image whose size is already set.
  img.rows = rows;
  img.cols = cols;
  img.bytesPerRow = cols;
  img.data.assign(size_t(rows) * cols, 0);
  readPlane(pgm, img, 0);
  return img;
}

// The TIFF reader inserts a rotate job behind its input when it meets the
// tag; in a pasted streamline that job goes into the sealed streamline,
// whose destruction (checked by the sanitizer build) frees every job once.
TEST(Paste, PastedTiffWithOrientationTagIsTurnedUpright) {
  const std::string dir = tempDir();
  // RIGHTTOP and LEFTBOT need a quarter turn to stand upright, BOTRIGHT a half turn.
  const uint16_t orientations[] = {ORIENTATION_RIGHTTOP, ORIENTATION_BOTRIGHT, ORIENTATION_LEFTBOT};
  unsigned seed = 70;
  for (uint16_t o : orientations) {
    const std::string what = "orientation " + std::to_string(o);
    const RawImage tiffImg = randomImage(5, 8, 1, 8, ++seed);
    const std::string tiff = dir + "/pasted.tif", pgm = dir + "/upright.pgm";
    input_test::TiffPage page;
    page.rows = tiffImg.rows;
    page.cols = tiffImg.cols;
    page.orientation = o;
    page.pixels = tiffImg.data;
    input_test::writeTiff(tiff, {page});
    const bool quarter = o != ORIENTATION_BOTRIGHT;
    // A quarter turn makes the 5x8 page 8x5; the half turn leaves it 5x8.
    const RawImage upright = uprightByMagick(tiff, pgm, quarter ? 8 : 5, quarter ? 5 : 8);
    Source m{randomImage(12, 14, 1, 8, ++seed)};
    for (const auto &[x, y] : std::vector<std::pair<int, int>>{{2, 3}, {-1, -2}}) {
      LogCapture log;
      // The empty Source is not read, as the callback gives the pasted record the TIFF file as its
      // input.
      const PasteRun run = runPaste(m, Source{}, x, y, [&](ProcessADT *q) {
        ASSERT_EQ(QIL_setFileNameIn(q, tiff.c_str(), QIL_ImageTiff, 0, 0, 0, 0, 0, 0), 0);
      });
      ASSERT_EQ(run.result, 0) << what << log.all();
      // Shows that the reader met the tag, so the turn is part of what this run tests.
      EXPECT_TRUE(log.mentions("orientation tag in input TIFF")) << what;
      // At (2, 3) the upright image fits wholly inside the 12x14 one; at (-1, -2) it loses its
      // first column and first two rows, counted after the turn.
      expectSamePixels(run.out, vipsInsert(m.img, upright, x, y), what);
    }
    // The next orientation writes the same names again, and the directory must be empty before
    // rmdir.
    remove(tiff.c_str());
    remove(pgm.c_str());
  }
  rmdir(dir.c_str());
}

}  // namespace
