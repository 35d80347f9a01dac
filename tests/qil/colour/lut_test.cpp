/* Look-up-table stages and the contrast curves. */
#include <gtest/gtest.h>
#include <math.h>

#include "colour/lut.h"
#include "colour_pipeline.h"

namespace {

// The generator divides the sample index by the channel count, so all channels of pixel v hold the
// value v. A stage's output at data[channels * v + c] is therefore what channel c maps v to, and
// with one channel data[v] reads the table directly.
RawImage grayRamp8(uint32_t channels = 1) {
  return makeImage8(1, 256, channels,
                    [channels](uint32_t, uint32_t i) { return static_cast<uint8_t>(i / channels); });
}

/* Runs input -> setup -> pulled rows; fails the test when anything fails. */
RawImage runStage(const RawImage &in, const std::function<int(ProcessADT *)> &setup, int expectRc = 0) {
  // The stage is appended before the first row is pulled, so the pulled rows have passed through
  // it.
  Pipeline pipe(in);
  // These are EXPECT checks because a fatal gtest assertion needs a function that returns void.
  // After a failure the caller still gets out, possibly empty, which is why some tests assert its
  // size before indexing into it.
  EXPECT_EQ(pipe.inputRc(), 0);
  EXPECT_EQ(setup(pipe.process()), expectRc);
  RawImage out;
  EXPECT_TRUE(pipe.pull(out));
  return out;
}

/* Whether setup appended a job to a fresh pipeline over in. */
bool addsJob(const RawImage &in, const std::function<int(ProcessADT *)> &setup, int expectRc) {
  Pipeline pipe(in);
  // The tail is noted before setup runs. Setup's return code alone can't tell the cases apart,
  // since some calls return 0 without appending anything.
  Job *before = pipe.tail();
  EXPECT_EQ(setup(pipe.process()), expectRc);
  return pipe.tail() != before;
}

}  // namespace

TEST(ContrastCurve, KnownPoints) {
  // Amount 0 is the identity and -100 flattens every input to the midpoint. At 100 the curve
  // becomes a step: 127 lies below 127.5 and goes to 0, 128 lies above it and goes to 255. In
  // between, both ends and the midpoint stay fixed, also when the midpoint is off-centre at 80.
  struct Case {
    double x, midpoint, amount, expected;
  } cases[] = {
      {100, 127.5, 0, 100}, {200, 127.5, 0, 200},     {0, 127.5, 0, 0},
      {255, 127.5, 0, 255}, {10, 127.5, -100, 127.5}, {250, 127.5, -100, 127.5},
      {127, 127.5, 100, 0}, {128, 127.5, 100, 255}, /* a step at the midpoint */
      {0, 127.5, 50, 0},    {255, 127.5, 50, 255},    {127.5, 127.5, 50, 127.5},
      {80, 80, 50, 80},     {0, 80, 50, 0},           {255, 80, 50, 255}, /* off-centre midpoint */
  };
  for (const Case &c : cases)
    EXPECT_NEAR(contrastCurve(c.x, c.midpoint, c.amount), c.expected, 0.05)
        << "x " << c.x << " m " << c.midpoint << " amount " << c.amount;
  // The 16-bit curve has the same fixed cases on a 0 to 65535 scale. The identity, the flat curve
  // and the upper end are held to 1e-6, while the step at amount 100 may miss the ends by up to 1.
  EXPECT_NEAR(contrastCurve16(30000, 32767.5, 0), 30000, 1e-6);
  EXPECT_NEAR(contrastCurve16(1000, 32767.5, -100), 32767.5, 1e-6);
  EXPECT_NEAR(contrastCurve16(30000, 32767.5, 100), 0, 1);
  EXPECT_NEAR(contrastCurve16(35000, 32767.5, 100), 65535, 1);
  EXPECT_NEAR(contrastCurve16(65535, 32767.5, 30), 65535, 1e-6);
}

TEST(ContrastCurve, RisingAndSteeperAroundTheMidpoint) {
  // Amount 0 is left out because it maps 100 to exactly 100, and neither strict comparison at the
  // end of the loop would hold.
  for (double amount : {-60.0, -20.0, 20.0, 60.0, 95.0}) {
    // Starting below the output range lets the first comparison, at x = 0, pass for any valid
    // value.
    double previous = -1;
    for (int x = 0; x <= 255; ++x) {
      double y = contrastCurve(x, 127.5, amount);
      // Equal neighbours are allowed, so a curve may have flat stretches but must not fall.
      EXPECT_GE(y, previous) << "amount " << amount << " x " << x;
      EXPECT_GE(y, 0.0);
      EXPECT_LE(y, 255.0);
      previous = y;
    }
    /* Positive amounts push values away from the midpoint, negative toward it. */
    double y = contrastCurve(100, 127.5, amount);
    // The probe value 100 lies below the midpoint 127.5, so moving away from the midpoint means a
    // lower result and moving toward it a higher one.
    if (amount > 0) {
      EXPECT_LT(y, 100);
    } else
      EXPECT_GT(y, 100);
  }
}

TEST(BrightnessContrast, EightBitTables) {
  // Brightness 10 adds 20 levels and the result is clamped: 100 becomes 120, while 240 would be
  // 260 and stays at 255. With -10, 0 stays 0 and 100 becomes 80. Contrast -100 sends everything
  // to the midpoint 127.5, which is stored as 128.
  struct Case {
    double brightness, contrast;
    uint32_t whiteIsZero;
    std::vector<std::pair<int, int>> mapping;
  } cases[] = {
      {0, 0, 0, {{0, 0}, {77, 77}, {100, 100}, {255, 255}}},
      {10, 0, 0, {{0, 20}, {100, 120}, {240, 255}, {255, 255}}},
      {-10, 0, 0, {{0, 0}, {100, 80}, {255, 235}}},
      {10, 0, 1, {{100, 80}, {255, 235}}}, /* white is zero: brightening lowers values */
      {0, 100, 0, {{100, 0}, {127, 0}, {128, 255}}},
      {0, -100, 0, {{0, 128}, {255, 128}}},
  };
  for (const Case &c : cases) {
    RawImage in = grayRamp8();
    // This changes the stated polarity and not the samples, so any difference in the result comes
    // from how the stage reads the attribute.
    in.whiteIsZero = c.whiteIsZero;
    RawImage out = runStage(
        in, [&](ProcessADT *p) { return QIL_setBrightnessAndContrast(p, c.brightness, c.contrast); });
    // This must be fatal, because the mappings index up to 255.
    ASSERT_EQ(out.data.size(), 256u);
    for (auto [from, to] : c.mapping)
      EXPECT_EQ(out.data[from], to) << "b " << c.brightness << " c " << c.contrast << " at " << from;
  }
}

TEST(BrightnessContrast, SixteenBitTable) {
  // The brightness offset is not scaled with the depth: 10 adds 20 here as it does at 8 bits, so
  // 1000 becomes 1020. The last sample, 65535, checks the clamp at the top.
  RawImage in = makeImage16(1, 4, 1, [](uint32_t, uint32_t i) {
    return std::vector<uint16_t>{0, 1000, 40000, 65535}[i];
  });
  RawImage out = runStage(in, [](ProcessADT *p) { return QIL_setBrightnessAndContrast(p, 10, 0); });
  ASSERT_EQ(out.bits, 16u);
  EXPECT_EQ(sample16(out, 0, 0), 20);
  EXPECT_EQ(sample16(out, 0, 1), 1020);
  EXPECT_EQ(sample16(out, 0, 2), 40020);
  EXPECT_EQ(sample16(out, 0, 3), 65535);
}

TEST(BrightnessContrast, SineBrightnessLiftsMidtonesAndKeepsEnds) {
  // Unlike the linear brightness above, which moves 0 to 20, this curve leaves both ends in place.
  // The lift is 31 at 64, 40 at 128 and 26 at 192.
  RawImage out = runStage(grayRamp8(), [](ProcessADT *p) { return QIL_setBrightness(p, 10); });
  ASSERT_EQ(out.data.size(), 256u);
  EXPECT_EQ(out.data[0], 0);
  EXPECT_EQ(out.data[255], 255);
  EXPECT_EQ(out.data[64], 95);
  EXPECT_EQ(out.data[128], 168);
  EXPECT_EQ(out.data[192], 218);
  // The table must not fall anywhere, or two gray levels would change places.
  for (int i = 1; i < 256; ++i) EXPECT_GE(out.data[i], out.data[i - 1]);
}

TEST(BrightnessContrast, OutOfRangeRefused) {
  Pipeline pipe(grayRamp8());
  // The refused calls share one pipeline, so a single tail comparison after them shows that none
  // of them left a job behind.
  Job *before = pipe.tail();
  EXPECT_EQ(QIL_setBrightnessAndContrast(pipe.process(), 100.5, 0), -1);
  EXPECT_EQ(QIL_setBrightnessAndContrast(pipe.process(), -100.5, 0), -1);
  EXPECT_EQ(QIL_setBrightnessAndContrast(pipe.process(), 0, 101), -1);
  // Ordered comparisons with NaN are false, so a range check that merely looks for values below
  // -100 or above 100 would let it through.
  EXPECT_EQ(QIL_setBrightnessAndContrast(pipe.process(), NAN, 0), -1);
  EXPECT_EQ(QIL_setBrightness(pipe.process(), -101), -1);
  EXPECT_EQ(pipe.tail(), before);
  // The limits themselves belong to the range: 100 and -100 are accepted.
  EXPECT_EQ(QIL_setBrightnessAndContrast(pipe.process(), 100, -100), 0);
}

TEST(Lut8Bit, TableCountSelectsChannels) {
  // The tables lie one after the other, 256 entries each, so table j starts at j * 256. The first
  // inverts and the second halves, which makes it visible which one a sample went through: 10
  // becomes 245 or 5.
  std::vector<uint8_t> tables(2 * 256);
  for (int i = 0; i < 256; ++i) {
    tables[i] = static_cast<uint8_t>(255 - i);
    tables[256 + i] = static_cast<uint8_t>(i / 2);
  }
  RawImage in =
      makeImage8(2, 3, 2, [](uint32_t r, uint32_t i) { return static_cast<uint8_t>(40 * r + 10 * i); });
  /* Count 0: the first table for every sample, alpha included. */
  RawImage all = runStage(in, [&](ProcessADT *p) { return QIL_setLut8Bit(p, tables.data(), 256, 0); });
  for (size_t i = 0; i < in.data.size(); ++i) EXPECT_EQ(all.data[i], 255 - in.data[i]);
  /* Count 2: table j for channel j. */
  RawImage each = runStage(in, [&](ProcessADT *p) { return QIL_setLut8Bit(p, tables.data(), 256, 2); });
  // The parity of i gives the channel, because each row holds 3 pixels of 2 samples and so starts
  // at an even index.
  for (size_t i = 0; i < in.data.size(); ++i)
    EXPECT_EQ(each.data[i], i % 2 == 0 ? 255 - in.data[i] : in.data[i] / 2) << i;
  /* Count 1 on two channels: only the first channel changes. */
  RawImage first = runStage(in, [&](ProcessADT *p) { return QIL_setLut8Bit(p, tables.data(), 256, 1); });
  for (size_t i = 0; i < in.data.size(); ++i)
    EXPECT_EQ(first.data[i], i % 2 == 0 ? 255 - in.data[i] : in.data[i]);
}

TEST(Lut8Bit, TableIsCopied) {
  std::vector<uint8_t> table(256, 7);
  Pipeline pipe(grayRamp8());
  ASSERT_EQ(QIL_setLut8Bit(pipe.process(), table.data(), 256, 0), 0);
  // The caller's table is overwritten after setup but before any row is pulled. A stage that kept
  // the pointer would deliver 9 instead of 7.
  std::fill(table.begin(), table.end(), 9);
  RawImage out;
  ASSERT_TRUE(pipe.pull(out));
  for (uint8_t v : out.data) EXPECT_EQ(v, 7);
}

TEST(LutSetup, MissingShortAndValidTables) {
  std::vector<uint8_t> t8(256, 1);
  std::vector<uint16_t> t16(65536, 1);
  RawImage in = grayRamp8();
  /* No table or no entries: a warning, no job, success. */
  EXPECT_FALSE(addsJob(
      in, [](ProcessADT *p) { return QIL_setLut8Bit(p, nullptr, 256, 0); }, 0));
  // An entry count of 0 is treated like a missing table, whereas the negative count further down
  // is an error.
  EXPECT_FALSE(addsJob(
      in, [&](ProcessADT *p) { return QIL_setLut8Bit(p, t8.data(), 0, 0); }, 0));
  EXPECT_FALSE(addsJob(
      in, [](ProcessADT *p) { return QIL_setLut16Bit(p, nullptr, 65536, 0); }, 0));
  EXPECT_FALSE(addsJob(
      in, [](ProcessADT *p) { return QIL_setLut8BitTag(p, nullptr); }, 0));
  /* Tables shorter than the sample range are refused. */
  EXPECT_FALSE(addsJob(
      in, [&](ProcessADT *p) { return QIL_setLut8Bit(p, t8.data(), 255, 0); }, -1));
  EXPECT_FALSE(addsJob(
      in, [&](ProcessADT *p) { return QIL_setLut8Bit(p, t8.data(), -256, 0); }, -1));
  // 256 entries would cover 8-bit samples, but a 16-bit table needs all 65536.
  EXPECT_FALSE(addsJob(
      in, [&](ProcessADT *p) { return QIL_setLut16Bit(p, t16.data(), 256, 0); }, -1));
  // The input here is 8-bit, yet the job is appended: setup checks the table and not the depth.
  // The rows then pass through unchanged, as the next test shows.
  EXPECT_TRUE(addsJob(
      in, [&](ProcessADT *p) { return QIL_setLut16Bit(p, t16.data(), 65536, 0); }, 0));
}

TEST(Lut16Bit, MapsSixteenBitAndLeavesOtherDepths) {
  std::vector<uint16_t> t16(65536);
  for (int i = 0; i < 65536; ++i) t16[i] = static_cast<uint16_t>(65535 - i);
  // An all-zero table makes a wrong application obvious, since it would wipe out the 16-bit
  // samples that have to come through untouched.
  std::vector<uint8_t> t8(256, 0);
  RawImage in16 =
      makeImage16(2, 3, 1, [](uint32_t r, uint32_t i) { return static_cast<uint16_t>(1000 * r + 300 * i); });
  RawImage mapped = runStage(in16, [&](ProcessADT *p) { return QIL_setLut16Bit(p, t16.data(), 65536, 0); });
  for (uint32_t r = 0; r < 2; ++r)
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(sample16(mapped, r, i), 65535 - sample16(in16, r, i));
  RawImage same16 = runStage(in16, [&](ProcessADT *p) { return QIL_setLut8Bit(p, t8.data(), 256, 0); });
  EXPECT_EQ(same16.data, in16.data);
  RawImage in8 = grayRamp8();
  RawImage same8 = runStage(in8, [&](ProcessADT *p) { return QIL_setLut16Bit(p, t16.data(), 65536, 0); });
  EXPECT_EQ(same8.data, in8.data);
}

TEST(Levels, IdentityInverseAndInBetween) {
  // The range 0 to 255 is mapped linearly onto low to high and rounded. For 64 to 192, input 128
  // gives 64 + 128 * 128 / 255 = 128.25, stored as 128. A low above the high reverses the scale,
  // so 1 becomes 254.
  struct Case {
    uint8_t low, high;
    std::vector<std::pair<int, int>> mapping;
  } cases[] = {
      {0, 255, {{0, 0}, {1, 1}, {128, 128}, {254, 254}, {255, 255}}},
      {255, 0, {{0, 255}, {1, 254}, {128, 127}, {255, 0}}},
      {64, 192, {{0, 64}, {128, 128}, {255, 192}}}, /* the slope is fractional */
  };
  for (const Case &c : cases) {
    RawImage out = runStage(grayRamp8(), [&](ProcessADT *p) { return QIL_setLevel(p, &c.low, &c.high, 1); });
    for (auto [from, to] : c.mapping)
      EXPECT_EQ(out.data[from], to) << int(c.low) << "-" << int(c.high) << " at " << from;
  }
  /* One table per channel. */
  const uint8_t low[3] = {0, 255, 10}, high[3] = {255, 0, 20};
  RawImage rgb = makeImage8(1, 256, 3, [](uint32_t, uint32_t i) { return static_cast<uint8_t>(i / 3); });
  RawImage out = runStage(rgb, [&](ProcessADT *p) { return QIL_setLevel(p, low, high, 3); });
  EXPECT_EQ(out.data[3 * 200 + 0], 200);
  EXPECT_EQ(out.data[3 * 200 + 1], 55);
  EXPECT_EQ(out.data[3 * 255 + 2], 20);
}

TEST(Levels, SixteenBit) {
  // With the levels 0 and 255, input 32768 gives 32768 * 255 / 65535 = 127.502 and is expected as
  // 128, so the result is not just truncated; rounding up or an offset is needed.
  struct Case {
    uint16_t low, high, in, out;
  } cases[] = {
      {0, 65535, 12345, 12345}, {65535, 0, 12345, 65535 - 12345}, {0, 255, 32768, 128}, {0, 255, 65535, 255}};
  for (const Case &c : cases) {
    RawImage in = makeImage16(1, 1, 1, [&](uint32_t, uint32_t) { return c.in; });
    RawImage out = runStage(in, [&](ProcessADT *p) { return QIL_setLevel16(p, &c.low, &c.high, 1); });
    EXPECT_EQ(sample16(out, 0, 0), c.out) << c.low << "-" << c.high << " at " << c.in;
  }
}

TEST(BlackWhiteLimit, EightBitTables) {
  // Values between the limits are stretched to 0 to 255. For 50 and 200 the factor is 1.7: 51
  // gives 1.7 and becomes 2, 125 gives 127.5 and becomes 128. When white is equal to or below
  // black there is no range to stretch, and the result is a step just above black: 150 gives 0 and
  // 151 gives 255.
  struct Case {
    uint8_t black, white;
    std::vector<std::pair<int, int>> mapping;
  } cases[] = {
      {50, 200, {{0, 0}, {50, 0}, {51, 2}, {125, 128}, {199, 253}, {200, 255}, {255, 255}}},
      {100, 100, {{100, 0}, {101, 255}}},
      {150, 20, {{150, 0}, {151, 255}}},
  };
  for (const Case &c : cases) {
    RawImage out = runStage(grayRamp8(),
                            [&](ProcessADT *p) { return QIL_setBlackWhiteLimit(p, &c.black, &c.white, 1); });
    for (auto [from, to] : c.mapping)
      EXPECT_EQ(out.data[from], to) << int(c.black) << "/" << int(c.white) << " at " << from;
  }
}

TEST(BlackWhiteLimit, CmykSwapsTheLimits) {
  // For four-channel input a black of 200 and a white of 50 act as the range 50 to 200, so 125
  // becomes 128. Without the swap, white below black would give the step of the previous test, and
  // both 125 and 200 would come out as 0.
  const uint8_t black[4] = {200, 200, 200, 200}, white[4] = {50, 50, 50, 50};
  RawImage cmyk = makeImage8(1, 256, 4, [](uint32_t, uint32_t i) { return static_cast<uint8_t>(i / 4); });
  RawImage out = runStage(cmyk, [&](ProcessADT *p) { return QIL_setBlackWhiteLimit(p, black, white, 4); });
  EXPECT_EQ(out.data[4 * 50], 0);
  EXPECT_EQ(out.data[4 * 125 + 3], 128);
  EXPECT_EQ(out.data[4 * 200 + 1], 255);
}

TEST(BlackWhiteLimit, NoJobWhenDepthOrCountDoesNotFit) {
  const uint8_t black8[3] = {10, 10, 10}, white8[3] = {20, 20, 20};
  const uint16_t black16[1] = {10}, white16[1] = {20};
  RawImage rgb = makeImage8(1, 4, 3, [](uint32_t, uint32_t i) { return static_cast<uint8_t>(i); });
  // The number of limits has to equal the channel count. With 1 or 0 limits for three channels the
  // call still returns 0 but appends nothing, so the return code does not tell a caller that the
  // limits were ignored.
  EXPECT_FALSE(addsJob(
      rgb, [&](ProcessADT *p) { return QIL_setBlackWhiteLimit(p, black8, white8, 1); }, 0));
  EXPECT_FALSE(addsJob(
      rgb, [&](ProcessADT *p) { return QIL_setBlackWhiteLimit(p, black8, white8, 0); }, 0));
  EXPECT_TRUE(addsJob(
      rgb, [&](ProcessADT *p) { return QIL_setBlackWhiteLimit(p, black8, white8, 3); }, 0));
  // Here the depth is checked at setup, unlike in the table stages, which append their job and
  // pass rows of another depth through.
  RawImage gray16 = makeImage16(1, 4, 1, [](uint32_t, uint32_t i) { return static_cast<uint16_t>(i); });
  EXPECT_FALSE(addsJob(
      gray16, [&](ProcessADT *p) { return QIL_setBlackWhiteLimit(p, black8, white8, 1); }, 0));
  EXPECT_FALSE(addsJob(
      grayRamp8(), [&](ProcessADT *p) { return QIL_setBlackWhiteLimit16(p, black16, white16, 1); }, 0));
}

TEST(BlackWhiteLimit, SixteenBit) {
  const uint16_t black = 1000, white = 2000;
  // The factor is 65535 / 1000, so 1500 gives 32767.5 and becomes 32768. The sample 900 lies below
  // black and is clamped to 0.
  RawImage in = makeImage16(1, 4, 1, [](uint32_t, uint32_t i) {
    return std::vector<uint16_t>{1000, 1500, 2000, 900}[i];
  });
  RawImage out = runStage(in, [&](ProcessADT *p) { return QIL_setBlackWhiteLimit16(p, &black, &white, 1); });
  EXPECT_EQ(sample16(out, 0, 0), 0);
  EXPECT_EQ(sample16(out, 0, 1), 32768);
  EXPECT_EQ(sample16(out, 0, 2), 65535);
  EXPECT_EQ(sample16(out, 0, 3), 0);
}

TEST(Invert, EveryDepth) {
  RawImage bits;
  // Ten pixels take two bytes, and the last six bits of the second are padding. The loop compares
  // the ten pixels, so the padding may hold anything.
  bits.rows = 1, bits.cols = 10, bits.bits = 1, bits.data = {0xA5, 0xC0};
  RawImage outBits = runStage(bits, [](ProcessADT *p) { return QIL_setInvert(p); });
  for (uint32_t x = 0; x < 10; ++x) EXPECT_EQ(outBits.bit(0, x), 1 - bits.bit(0, x)) << x;
  RawImage out8 = runStage(grayRamp8(), [](ProcessADT *p) { return QIL_setInvert(p); });
  for (int i = 0; i < 256; ++i) EXPECT_EQ(out8.data[i], 255 - i);
  RawImage in16 = makeImage16(1, 3, 1, [](uint32_t, uint32_t i) {
    return std::vector<uint16_t>{0, 1234, 65535}[i];
  });
  RawImage out16 = runStage(in16, [](ProcessADT *p) { return QIL_setInvert(p); });
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(sample16(out16, 0, i), 65535 - sample16(in16, 0, i));
}

TEST(Lut8BitTag, MapsTagPlaneOnly) {
  std::vector<uint8_t> table(256);
  // The exclusive-or changes every possible value, so a tag that slipped through unmapped would be
  // noticed. The first tag, 100 (0x64), becomes 107 (0x6B).
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i ^ 0x0F);
  RawImage in = makeImage8(2, 5, 1, [](uint32_t r, uint32_t x) { return static_cast<uint8_t>(r * 5 + x); });
  Pipeline pipe(in);
  // The tagger must come before the table stage, which can map a tag plane only if the rows
  // reaching it carry one.
  appendTagger(pipe.process(), [](uint32_t r, uint32_t x) { return static_cast<uint8_t>(100 + r * 10 + x); });
  ASSERT_EQ(QIL_setLut8BitTag(pipe.process(), table.data()), 0);
  ASSERT_TRUE(pullRowsDirect(pipe.process(), 2, [&](uint32_t r, rowCDT *row) {
    ASSERT_NE(row->tag, nullptr);
    for (uint32_t x = 0; x < 5; ++x) {
      EXPECT_EQ(row->tag[x], (100 + r * 10 + x) ^ 0x0F);
      EXPECT_EQ(row->data[x], r * 5 + x);
    }
  }));
  /* Rows without a tag plane pass unchanged. */
  RawImage plain = runStage(in, [&](ProcessADT *p) { return QIL_setLut8BitTag(p, table.data()); });
  EXPECT_EQ(plain.data, in.data);
}
