/* Error diffusion: the row routine, the pattern table, the three modes and
 * statistics against ImageMagick's Floyd-Steinberg. */
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "colour/error_diffuse.h"
#include "colour_pipeline.h"

namespace {

/* A params record as the text-buffer output builds one: no noise, zeroed
 * error rows of cols + 4 entries. */
struct DirectParams {
  // The params record holds bare pointers into this object's own vectors, so the object has to
  // outlive each call that uses it, and a copy would still point at the rows of the original.
  explicit DirectParams(uint32_t cols)
      : rows{std::vector<int32_t>(cols + 4), std::vector<int32_t>(cols + 4)} {
    memset(&params, 0, sizeof params);
    params.errorRow[0] = rows[0].data();
    params.errorRow[1] = rows[1].data();
  }
  QIL_errorDiffuseParams params;
  std::vector<int32_t> rows[2];
};

// Share of pixels whose bit equals darkBit in the rowCount rows from firstRow on. darkBit is 0 for
// output whose white-is-zero flag is 0. rowCount and the image width must not be zero, as their
// product is the divisor.
double darkFraction(const RawImage &im, uint32_t firstRow, uint32_t rowCount, uint32_t darkBit) {
  uint64_t dark = 0;
  for (uint32_t r = firstRow; r < firstRow + rowCount; ++r)
    for (uint32_t x = 0; x < im.cols; ++x) dark += im.bit(r, x) == static_cast<int>(darkBit);
  return static_cast<double>(dark) / (static_cast<double>(rowCount) * im.cols);
}

// Runs one image through a pipeline that ends in the diffusion job. The checks are EXPECT because
// ASSERT can't be used in a function that returns a value, so after a failure the caller still
// gets whatever out holds.
RawImage diffuse(const RawImage &in, uint32_t flags, const uint8_t *screen, uint32_t polarity) {
  Pipeline pipe(in);
  EXPECT_EQ(QIL_setErrorDiffuse(pipe.process(), flags, screen, polarity), 0);
  RawImage out;
  EXPECT_TRUE(pipe.pull(out));
  return out;
}

/* A job that ends the image after its rows: the end value 1 instead of a
 * copy of the last row. */
rowCDT *endAfterLastRow(Job *job) {
  // The job's params are a plain counter of the rows handed on so far. It is compared with
  // job->attributes.rows, so the attributes must be filled in before the first row is pulled.
  auto *count = static_cast<uint32_t *>(job->params);
  if (*count >= job->attributes.rows) return QIL_END_OF_IMAGE;
  ++*count;
  return QIL_pullRow(job);
}

void appendEndAfterLastRow(ProcessADT *process) {
  Job *job = QIL_addJob(process);
  // calloc starts the row counter at zero, which endAfterLastRow relies on.
  job->params = calloc(1, sizeof(uint32_t));
  job->GetRow = endAfterLastRow;
  job->GetAttribute = passThroughGetAttribute;
}

}  // namespace

TEST(FastPatterns, CheckValues) {
  uint8_t patterns[512];
  buildFastErrorDiffusePatterns(patterns);
  EXPECT_EQ(patterns[0], 0xFF);
  EXPECT_EQ(patterns[511], 0x00);
  // 73 is binary 001001001, so 73 * k puts the same three-bit value k into each of the three octal
  // digits of the nine-bit index: k = 2 gives 146, octal 222, and k = 7 gives the last entry, 511.
  const uint8_t equalLevels[8] = {0xFF, 0xFF, 0x7B, 0x96, 0x69, 0x84, 0x00, 0x00};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(patterns[73 * k], equalLevels[k]) << k;
  // 511 - i flips all nine index bits, so the upper half must be the complement of the lower half
  // read backwards, as with 0x96 at 73 * 3 and 0x69 at 73 * 4. The cast is needed because ~ works
  // on an int and would give a negative number.
  for (int i = 256; i < 512; ++i) EXPECT_EQ(patterns[i], static_cast<uint8_t>(~patterns[511 - i])) << i;
}

TEST(ErrorDiffuseRow, ConstantMidGrayAlternates) {
  const uint32_t n = 64;
  DirectParams d(n);
  std::vector<uint8_t> row(n, 128);
  // Source and destination are the same buffer, so this also checks that packing in place does not
  // overwrite samples still to be read. The 64 samples shrink to the first 8 bytes.
  errorDiffuseRow(row.data(), row.data(), n, &d.params, 0);
  // With invert 0 a set bit is dark. 0x55 is 01010101, so the first pixel comes out light and its
  // error turns the second one dark.
  for (uint32_t i = 0; i < n / 8; ++i) EXPECT_EQ(row[i], 0x55) << i;
}

TEST(ErrorDiffuseRow, WholeWordsMostSignificantByteFirst) {
  // 33 pixels are one more than a 32-bit word holds, so the routine has to write two words, 8
  // bytes, for them.
  const uint32_t n = 33;
  for (int invert : {0, 1}) {
    DirectParams d(n);
    std::vector<uint8_t> src(n, 255);
    src[0] = 0;
    src[32] = 0;
    // The buffer is four bytes longer than the two words; the 0xEE filling shows whether the
    // routine writes beyond them.
    std::vector<uint8_t> dst(12, 0xEE);
    errorDiffuseRow(src.data(), dst.data(), n, &d.params, invert);
    // Inverting flips the whole words, the unused bits after pixel 32 included: dst[4] is 0x80
    // without it and 0x7F with it, and bytes 5 to 7 become 0xFF. Pure black and white leave no
    // error, so the other pixels stay exact.
    const uint8_t flip = invert ? 0xFF : 0x00;
    EXPECT_EQ(dst[0], 0x80 ^ flip);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(dst[i], flip) << i;
    EXPECT_EQ(dst[4], 0x80 ^ flip); /* pixel 32 leads the second word */
    for (int i = 5; i < 8; ++i) EXPECT_EQ(dst[i], flip) << i;
    for (int i = 8; i < 12; ++i) EXPECT_EQ(dst[i], 0xEE) << "written past the words at " << i;
  }
}

TEST(ErrorDiffuseRow, ErrorsReachTheNextRow) {
  /* A gray of 64 is three quarters dark; without the error rows carrying
   * the balance from row to row the fraction drifts. */
  const uint32_t n = 256, rows = 64;
  // One record serves all 64 rows, because the error left by a row is kept in its error rows for
  // the next call. A new record inside the loop would start each row from zero.
  DirectParams d(n);
  uint64_t dark = 0;
  for (uint32_t r = 0; r < rows; ++r) {
    // The gray samples are filled in again for each row, since the call replaces them with packed
    // bits.
    std::vector<uint8_t> row(n, 64);
    errorDiffuseRow(row.data(), row.data(), n, &d.params, 0);
    // The leftmost pixel is the most significant bit: pixel 10 is bit 7 - 2 = 5 of byte 1.
    for (uint32_t x = 0; x < n; ++x) dark += (row[x / 8] >> (7 - x % 8)) & 1;
  }
  EXPECT_NEAR(static_cast<double>(dark) / (n * rows), 1.0 - 64.0 / 255.0, 0.01);
}

TEST(ErrorDiffuse, PolarityOfTheOutput) {
  RawImage black = makeImage8(3, 20, 1, [](uint32_t, uint32_t) { return 0; });
  for (uint32_t inputWhiteIsZero : {0u, 1u})
    for (uint32_t polarity : {0u, 1u}) {
      // Where the two flags agree, the zero samples stay 0 bits; where they differ, they become 1
      // bits. With input flag 1 and polarity 0, for example, the samples are white and white is 1
      // in the output.
      black.whiteIsZero = inputWhiteIsZero;
      RawImage out = diffuse(black, 0, nullptr, polarity);
      ASSERT_EQ(out.bits, 1u);
      EXPECT_EQ(out.whiteIsZero, polarity);
      // 20 one-bit pixels need two and a half bytes, rounded up to 3.
      EXPECT_EQ(out.bytesPerRow(), 3u);
      /* Sample 0 is black in a white-is-zero-0 input; black is 0 in a
       * white-is-zero-0 output. */
      const int expected = (inputWhiteIsZero == 0) == (polarity == 0) ? 0 : 1;
      for (uint32_t x = 0; x < 20; ++x) EXPECT_EQ(out.bit(1, x), expected) << inputWhiteIsZero << polarity;
    }
}

/* Dark fraction of each gray level of a ramp of bands, ours and
 * ImageMagick's Floyd-Steinberg, against 1 - g/255. */
TEST(ErrorDiffuse, DarkFractionMatchesGrayLikeImageMagick) {
  // 256 / 5 + 1 gives 52 bands, for grays 0, 5 and so on up to 51 * 5 = 255, so both ends of the
  // scale are tested. Each band has 32 * 512 = 16384 pixels, enough for a tolerance of 0.01.
  const uint32_t cols = 512, band = 32, step = 5, levels = 256 / step + 1;
  RawImage ramp = makeImage8(levels * band, cols, 1, [](uint32_t r, uint32_t) {
    return static_cast<uint8_t>(std::min(255u, r / band * step));
  });
  RawImage ours = diffuse(ramp, 0, nullptr, 0);
  ASSERT_EQ(ours.rows, ramp.rows);

  const std::string dir = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
  // The process id in the name keeps test runs that go on at the same time from sharing files.
  const std::string base = dir + "/qil_ed_" + std::to_string(getpid());
  {
    // The stream lives in a block of its own so that it is flushed and closed before convert opens
    // the file.
    std::ofstream pgm(base + "_in.pgm", std::ios::binary);
    pgm << "P5\n" << cols << " " << ramp.rows << "\n255\n";
    pgm.write(reinterpret_cast<const char *>(ramp.data.data()),
              static_cast<std::streamsize>(ramp.data.size()));
  }
  ASSERT_EQ(access("/usr/bin/convert", X_OK), 0) << "ImageMagick's convert is needed as the oracle";
  // The palette is an image of two pixels, black and white side by side; -remap then limits the
  // dithered result to these two colours.
  const std::string palette = "/usr/bin/convert xc:black xc:white +append " + base + "_bw.png";
  ASSERT_EQ(system(palette.c_str()), 0);
  // -depth 8 makes the output one byte a sample, which is how it is read back below.
  const std::string dither = "/usr/bin/convert " + base + "_in.pgm -dither FloydSteinberg -remap " + base +
                             "_bw.png -depth 8 " + base + "_out.pgm";
  ASSERT_EQ(system(dither.c_str()), 0);
  std::ifstream in(base + "_out.pgm", std::ios::binary);
  std::string magic;
  uint32_t w = 0, h = 0, maxval = 0;
  in >> magic >> w >> h >> maxval;
  // Exactly one whitespace byte separates the header from the samples. Skipping it by hand matters
  // because a sample may itself have the value of a whitespace character.
  in.get();
  std::vector<uint8_t> im(static_cast<size_t>(w) * h);
  in.read(reinterpret_cast<char *>(im.data()), static_cast<std::streamsize>(im.size()));
  ASSERT_EQ(magic, "P5");
  ASSERT_EQ(w, cols);
  ASSERT_EQ(h, ramp.rows);
  for (const char *suffix : {"_in.pgm", "_bw.png", "_out.pgm"}) unlink((base + suffix).c_str());

  for (uint32_t level = 0; level < levels; ++level) {
    const double gray = std::min(255u, level * step);
    const double expected = 1.0 - gray / 255.0;
    uint64_t magickDark = 0;
    // The rows of a band lie next to each other in the buffer, so one run of band * cols samples
    // covers it: level 2 starts at 2 * 32 * 512 = 32768.
    for (size_t i = static_cast<size_t>(level) * band * cols;
         i < static_cast<size_t>(level + 1) * band * cols; ++i)
      magickDark += im[i] < 128;
    const double magick = static_cast<double>(magickDark) / (band * cols);
    const double mine = darkFraction(ours, level * band, band, 0);
    EXPECT_NEAR(magick, expected, 0.01) << "ImageMagick at gray " << gray;
    EXPECT_NEAR(mine, expected, 0.01) << "at gray " << gray;
  }
}

TEST(ErrorDiffuse, OneBitInput) {
  RawImage bits;
  bits.rows = 2, bits.cols = 16, bits.bits = 1, bits.data = {0x12, 0x34, 0x56, 0x78};
  // Normal diffusion hands one-bit input on unchanged when the polarity is the same.
  EXPECT_EQ(diffuse(bits, 0, nullptr, 0).data, bits.data);
  Pipeline pipe(bits);
  // The setter accepts the fast mode here; the refusal comes only when the pipeline is pulled,
  // once the job deals with its input.
  ASSERT_EQ(QIL_setErrorDiffuse(pipe.process(), QIL_ERROR_DIFFUSE_FAST, nullptr, 0), 0);
  RawImage out;
  EXPECT_FALSE(pipe.pull(out));
}

TEST(ErrorDiffuse, ColourInputRefused) {
  RawImage rgb16 = makeImage16(2, 4, 3, [](uint32_t, uint32_t) { return 30000; });
  Pipeline rgbPipe(rgb16);
  // As with one-bit input in the fast mode, adding the job succeeds and the pull fails.
  ASSERT_EQ(QIL_setErrorDiffuse(rgbPipe.process(), 0, nullptr, 0), 0);
  RawImage out;
  EXPECT_FALSE(rgbPipe.pull(out));
}

TEST(ErrorDiffuse, SixteenBitGrayReducedFirst) {
  RawImage gray16 = makeImage16(4, 40, 1, [](uint32_t, uint32_t x) { return x < 20 ? 0 : 65535; });
  Pipeline pipe(gray16);
  Job *input = pipe.tail();
  ASSERT_EQ(QIL_setErrorDiffuse(pipe.process(), 0, nullptr, 0), 0);
  EXPECT_NE(pipe.tail()->prev, input); /* the depth change stands between */
  RawImage out;
  ASSERT_TRUE(pipe.pull(out));
  ASSERT_EQ(out.bits, 1u);
  // Full black and full white leave no error to spread, so the edge at column 20 must stay sharp
  // in each row.
  for (uint32_t r = 0; r < 4; ++r)
    for (uint32_t x = 0; x < 40; ++x) EXPECT_EQ(out.bit(r, x), x < 20 ? 0 : 1) << r << "," << x;
}

TEST(ErrorDiffuse, FlagCombinations) {
  // The largest sample is 7 * 30 + 39 = 249, so the ramp does not wrap around in a byte.
  RawImage in = makeImage8(8, 40, 1, [](uint32_t r, uint32_t x) { return static_cast<uint8_t>(r * 30 + x); });
  Pipeline both(in);
  EXPECT_EQ(
      QIL_setErrorDiffuse(both.process(), QIL_ERROR_DIFFUSE_FAST | QIL_ERROR_DIFFUSE_STOCHASTIC, nullptr, 0),
      -1);
  /* Stochastic without a screen is normal diffusion. */
  EXPECT_EQ(diffuse(in, QIL_ERROR_DIFFUSE_STOCHASTIC, nullptr, 0).data, diffuse(in, 0, nullptr, 0).data);
  /* Bits beyond the two flags are ignored. */
  EXPECT_EQ(diffuse(in, 0x100, nullptr, 0).data, diffuse(in, 0, nullptr, 0).data);
}

TEST(ErrorDiffuse, StochasticNoise) {
  /* Screen value minus the screen's mean, halved, plus under a half of
   * random, truncated toward zero; the last entry takes back the sum. */
  std::vector<uint8_t> flat(65536, 128);
  // One zero among 65535 values of 128 puts the mean just under 128. Entry 0 becomes about -64
  // plus less than a half, truncated to -63; the others truncate to 0, and the last entry takes
  // +63 to cancel the sum.
  flat[0] = 0;
  std::vector<int8_t> noise(65536), again(65536);
  buildErrorDiffuseNoise(flat.data(), noise.data());
  EXPECT_EQ(noise[0], -63);
  EXPECT_EQ(noise[65535], 63);
  EXPECT_EQ(std::count(noise.begin(), noise.end(), 0), 65534);

  // 37 is odd, so each run of 256 entries contains every byte value once, and the 101 term shifts
  // the sequence from one run to the next. The mean is therefore 127.5.
  std::vector<uint8_t> screen(65536);
  for (size_t i = 0; i < screen.size(); ++i)
    screen[i] = static_cast<uint8_t>((i * 37 + (i >> 8) * 101) & 0xFF);
  buildErrorDiffuseNoise(screen.data(), noise.data());
  buildErrorDiffuseNoise(screen.data(), again.data());
  EXPECT_EQ(noise, again); /* the generator is private: no dependence on earlier draws */

  RawImage gray = makeImage8(64, 300, 1, [](uint32_t, uint32_t) { return 100; });
  RawImage plain = diffuse(gray, 0, nullptr, 0);
  RawImage noisy = diffuse(gray, QIL_ERROR_DIFFUSE_STOCHASTIC, screen.data(), 0);
  EXPECT_NE(plain.data, noisy.data);
  // The noise moves the dots but adds up to zero over the table, so the tone must still be near 1
  // - 100 / 255, about 0.61.
  EXPECT_NEAR(darkFraction(noisy, 0, 64, 0), 1.0 - 100.0 / 255.0, 0.02);
}

TEST(FastErrorDiffuse, DoublesGeometryAndResolution) {
  RawImage in = makeImage8(50, 100, 1, [](uint32_t r, uint32_t x) { return static_cast<uint8_t>(r + x); });
  for (bool ownResolution : {false, true}) {
    Pipeline pipe(in);
    ASSERT_EQ(QIL_setImageResolution(pipe.process(), 300, 300), 0);
    ASSERT_EQ(QIL_setErrorDiffuse(pipe.process(), QIL_ERROR_DIFFUSE_FAST, nullptr, 0), 0);
    // The resolution set before the diffusion job is doubled from 300 to 600, while one set after
    // it describes the output itself and is reported as given.
    if (ownResolution) {
      ASSERT_EQ(QIL_setImageResolution(pipe.process(), 150, 200), 0);
    }
    RawImage out;
    ASSERT_TRUE(pipe.pull(out));
    EXPECT_EQ(out.rows, 100u);
    EXPECT_EQ(out.cols, 200u);
    EXPECT_EQ(out.bits, 1u);
    uint32_t xdpi = 0, ydpi = 0;
    ASSERT_EQ(QIL_getImageResolution(pipe.process(), &xdpi, &ydpi), 0);
    EXPECT_EQ(xdpi, ownResolution ? 150u : 600u);
    EXPECT_EQ(ydpi, ownResolution ? 200u : 600u);
  }
}

TEST(FastErrorDiffuse, EveryPixelRendersIntoItsOwnColumns) {
  /* Black everywhere: every output pixel is dark, the last two columns too. */
  RawImage black = makeImage8(3, 20, 1, [](uint32_t, uint32_t) { return 0; });
  RawImage out = diffuse(black, QIL_ERROR_DIFFUSE_FAST, nullptr, 0);
  ASSERT_EQ(out.cols, 40u);
  for (uint32_t r = 0; r < out.rows; ++r)
    for (uint32_t x = 0; x < out.cols; ++x) ASSERT_EQ(out.bit(r, x), 0) << r << "," << x;
  /* White with one black first column: output columns 0 and 1 carry it
   * (the edge pattern leaves one of the four light). */
  RawImage edge = makeImage8(3, 20, 1, [](uint32_t, uint32_t x) { return x == 0 ? 0 : 255; });
  out = diffuse(edge, QIL_ERROR_DIFFUSE_FAST, nullptr, 0);
  // Each input row yields two output rows, so stepping by two visits the 2 by 2 cells of one input
  // pixel at a time. The sum counts the light bits in the cell of the black column.
  for (uint32_t r = 0; r < out.rows; r += 2) {
    EXPECT_LE(out.bit(r, 0) + out.bit(r, 1) + out.bit(r + 1, 0) + out.bit(r + 1, 1), 1) << r;
    // Columns 2 and 3 belong to the white pixel next to the edge and are left out; from column 4
    // on both output rows must be light.
    for (uint32_t x = 4; x < out.cols; ++x) EXPECT_EQ(out.bit(r, x) & out.bit(r + 1, x), 1) << r << "," << x;
  }
}

TEST(FastErrorDiffuse, DarkFractionFollowsGray) {
  for (uint8_t gray : {30, 100, 128, 200}) {
    RawImage in = makeImage8(64, 128, 1, [&](uint32_t, uint32_t) { return gray; });
    RawImage out = diffuse(in, QIL_ERROR_DIFFUSE_FAST, nullptr, 0);
    // Output polarity is 0, so dark pixels are 0 bits. Gray 30, for example, must give a dark
    // share of about 0.88.
    EXPECT_NEAR(darkFraction(out, 0, out.rows, 0), 1.0 - gray / 255.0, 0.02) << int(gray);
  }
}

TEST(FastErrorDiffuse, UpstreamEndingAtItsLastRow) {
  RawImage in = makeImage8(5, 16, 1, [](uint32_t, uint32_t) { return 0; });
  Pipeline pipe(in);
  // This job has to be added before the diffusion, which then pulls its rows from it and meets the
  // end value after row 4.
  appendEndAfterLastRow(pipe.process());
  ASSERT_EQ(QIL_setErrorDiffuse(pipe.process(), QIL_ERROR_DIFFUSE_FAST, nullptr, 0), 0);
  RawImage out;
  ASSERT_TRUE(pipe.pull(out));
  ASSERT_EQ(out.rows, 10u);
  // Output row 9 is the lower half of input row 4, the last one before the upstream ends. It must
  // be as black as the rest.
  for (uint32_t x = 0; x < 32; ++x) EXPECT_EQ(out.bit(9, x), 0) << x;
}

TEST(FastErrorDiffuse, OutputRowsCarryNoTagPlane) {
  RawImage in = makeImage8(3, 10, 1, [](uint32_t, uint32_t x) { return static_cast<uint8_t>(x * 25); });
  Pipeline pipe(in);
  // The tagger gives the incoming rows a tag plane, so a null tag on the 6 output rows shows that
  // the fast mode does not hand it on.
  appendTagger(pipe.process(), [](uint32_t, uint32_t) { return 9; });
  ASSERT_EQ(QIL_setErrorDiffuse(pipe.process(), QIL_ERROR_DIFFUSE_FAST, nullptr, 0), 0);
  ASSERT_TRUE(pullRowsDirect(pipe.process(), 6, [](uint32_t, rowCDT *row) { EXPECT_EQ(row->tag, nullptr); }));
}

TEST(ErrorDiffuse, RowsNarrowerThanAWord) {
  // With one column the image is wholly black; with two or three, white pixels follow the black
  // one. The fast output is only 2, 4 or 6 pixels wide.
  for (uint32_t cols : {1u, 2u, 3u}) {
    RawImage in = makeImage8(4, cols, 1, [](uint32_t, uint32_t x) { return x == 0 ? 0 : 255; });
    RawImage normal = diffuse(in, 0, nullptr, 0);
    ASSERT_EQ(normal.rows, 4u);
    EXPECT_EQ(normal.bit(0, 0), 0);
    RawImage fast = diffuse(in, QIL_ERROR_DIFFUSE_FAST, nullptr, 0);
    ASSERT_EQ(fast.rows, 8u);
    ASSERT_EQ(fast.cols, 2 * cols);
    EXPECT_LE(fast.bit(0, 0) + fast.bit(0, 1) + fast.bit(1, 0) + fast.bit(1, 1), 1);
  }
}
