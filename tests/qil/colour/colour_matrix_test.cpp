// The fixed-point matrix paths of the colour conversion stage: scale and
// coefficients, exact results against a reference computed here, clamping
// to the sample range (never wrapping), 16-bit rows, and refused matrices.
#include <math.h>

#include <algorithm>
#include <random>

#include "colour_stage_support.h"

using namespace colour_stage;

namespace {

/* Every level 0..full scale in steps, on three channels, in one row. */
template <typename Sample>
std::vector<Sample> rgbRamp(uint32_t fullScale, uint32_t *cols) {
  // The row holds 256 stepped pixels and then 300 random samples, so 768 + 300 = 1068 samples give
  // *cols = 356. Any change to the counts must keep the total a multiple of 3.
  std::vector<Sample> samples;
  // A fixed seed gives the same samples on each run, so a failure can be repeated.
  std::mt19937 random(11);
  // The step is 1 for full scale 255 and 257 for 65535. Both take 256 steps and land exactly on
  // full scale, so black and the top level are both covered.
  for (uint32_t v = 0; v <= fullScale; v += fullScale / 255)
    samples.insert(samples.end(), {Sample(v), Sample(fullScale - v), Sample(v / 2)});
  for (int i = 0; i < 300; ++i) samples.push_back(Sample(random() % (fullScale + 1)));
  *cols = (uint32_t)(samples.size() / 3);
  return samples;
}

/* The reference: coefficients rounded half away from zero at 2^shift, a
 * 16-bit job keeping 8 bits less, the sum shifted down (floor) and clamped;
 * 4-row results complemented. */
template <typename Sample>
std::vector<Sample> reference(const double *m, uint32_t rows, uint32_t shift, const std::vector<Sample> &in) {
  const bool sixteen = sizeof(Sample) == 2;
  const int64_t full = sixteen ? 65535 : 255;
  std::vector<int64_t> coef(rows * 3);
  for (uint32_t i = 0; i < rows * 3; ++i) {
    // Rounding the magnitude and putting the sign back afterwards is what rounds halves away from
    // zero; adding 0.5 to a negative value would not.
    int64_t c = (int64_t)(fabs(m[i]) * pow(2.0, shift) + 0.5);
    coef[i] = m[i] > 0 ? c : -c;
    // floor acts like an arithmetic right shift, so negative coefficients move away from zero. At
    // shift 19, 0.1 gives 52429 and then 204, while -0.1 gives -52429 and then -205.
    if (sixteen) coef[i] = (int64_t)floor(coef[i] / 256.0);
  }
  // The shift is unsigned, so 16-bit callers must pass at least 8. The smallest in the table below
  // is 18.
  const uint32_t s = sixteen ? shift - 8 : shift;
  std::vector<Sample> out;
  for (size_t p = 0; p + 3 <= in.size(); p += 3) {
    for (uint32_t r = 0; r < rows; ++r) {
      // The coefficients are int64_t, so the products and the sum are 64 bits wide and cannot
      // overflow here for the matrices in the table.
      int64_t sum = in[p] * coef[r * 3] + in[p + 1] * coef[r * 3 + 1] + in[p + 2] * coef[r * 3 + 2];
      int64_t v = (int64_t)floor(sum / pow(2.0, s));
      v = v < 0 ? 0 : (v > full ? full : v);
      // The complement comes after the clamp: a negative ink result becomes 0 and is stored as
      // full scale.
      out.push_back(Sample(rows == 3 ? v : full - v));
    }
  }
  return out;
}

// The matrix is stored row by row, entry (r, c) at m[r * 3 + c]. Cases with 3 rows fill nine
// entries and the remaining three are zero.
struct MatrixCase {
  const char *name;
  uint32_t rows;
  double m[12];
  uint32_t shift; /* expected at 8 bits */
};

// googletest finds this overload through the argument's namespace and prints the case name in
// failure messages instead of the raw bytes of the struct.
void PrintTo(const MatrixCase &c, std::ostream *os) { *os << c.name; }

class Matrix : public Stage, public testing::WithParamInterface<MatrixCase> {
 protected:
  // Not googletest's SetUp(), which is spelled with a capital: each test calls this itself, after
  // source() has supplied the input, and checks the result.
  int setUp() {
    const MatrixCase &c = GetParam();
    return c.rows == 3 ? QIL_setRGBtoRGBMatrix(process, c.m, 3) : QIL_setRGBtoCMYKMatrix(process, c.m, 3);
  }
};

TEST_P(Matrix, EightBitsExact) {
  const MatrixCase &c = GetParam();
  uint32_t cols;
  auto in = rgbRamp<uint8_t>(255, &cols);
  // Two equal rows go in and the second is compared, so anything the first row changes in the
  // job's state would show.
  source<uint8_t>({in, in}, cols, 3);
  ASSERT_EQ(setUp(), 0);
  EXPECT_EQ(params()->shift, c.shift);
  auto rows = pullAll<uint8_t>();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1], reference<uint8_t>(c.m, c.rows, c.shift, in));
  EXPECT_EQ(attributes()->channels, c.rows);
  EXPECT_EQ(attributes()->whiteIsZero, c.rows == 4 ? 1u : 0u);
  EXPECT_TRUE(log.contains(c.rows == 3 ? "setRGBtoRGBMatrix() ok\n" : "setRGBtoCMYKMatrix() ok\n"));
}

TEST_P(Matrix, SixteenBitsExact) {
  const MatrixCase &c = GetParam();
  uint32_t cols;
  auto in = rgbRamp<uint16_t>(65535, &cols);
  source<uint16_t>({in}, cols, 3);
  ASSERT_EQ(setUp(), 0);
  auto rows = pullAll<uint16_t>();
  ASSERT_EQ(rows.size(), 1u);
  // Read after the rows are pulled, because the scale is still the 8-bit one straight after set-up
  // and has lost its 8 bits by this point.
  EXPECT_EQ(params()->shift, c.shift - 8);
  EXPECT_EQ(rows[0], reference<uint16_t>(c.m, c.rows, c.shift, in));
}

INSTANTIATE_TEST_SUITE_P(
    Matrices, Matrix,
    testing::Values(MatrixCase{"identity", 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 19},
                    MatrixCase{"saturation", 3, {1.2, -0.1, -0.1, -0.1, 1.2, -0.1, -0.1, -0.1, 1.2}, 19},
                    MatrixCase{"clampsBothEnds", 3, {1.5, 0, 0, -0.5, 0, 0, 0.3, 0.59, 0.11}, 19},
                    MatrixCase{"cmykComplement", 4, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0.3, 0.59, 0.11}, 19},
                    // Results beyond the table's range: 2R up to 510, -2.5R down to -637.
                    MatrixCase{"cmykOutOfRange", 4, {1, 0, 0, -1, 0, 0, 2, 0, 0, -2.5, 0, 0}, 18},
                    MatrixCase{"smallEntries", 3, {0.01, 0.002, 0, 0, 0.01, 0, 0, 0, 0.01}, 26}),
    [](const testing::TestParamInfo<MatrixCase> &info) { return std::string(info.param.name); });

TEST_F(Stage, IdentityMatrixScaleAndUnchangedPixels) {
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::vector<uint16_t> in;
  // The three channels of a pixel always differ from each other, so swapped channels could not
  // pass as unchanged.
  for (uint32_t v = 0; v < 65536; v += 257)
    in.insert(in.end(), {uint16_t(v), uint16_t(65535 - v), uint16_t(v ^ 0x5A5A)});
  source<uint16_t>({in}, (uint32_t)in.size() / 3, 3);
  ASSERT_EQ(QIL_setRGBtoRGBMatrix(process, identity, 3), 0);
  EXPECT_EQ(params()->shift, 19u);
  // 1.0 * 2^19 = 524288. Indices 0, 4 and 8 are the diagonal, which is the same whether the matrix
  // is stored by rows or by columns.
  EXPECT_EQ(params()->coefficients[0], 524288);
  EXPECT_EQ(params()->coefficients[4], 524288);
  EXPECT_EQ(params()->coefficients[8], 524288);
  EXPECT_EQ(params()->coefficients[1], 0);
  auto rows = pullAll<uint16_t>();
  // Pulling 16-bit rows takes 8 bits off both the shift and the coefficients: 19 - 8 = 11 and
  // 524288 / 256 = 2048. The ratio is still exactly 1, so the pixels must come back unchanged.
  EXPECT_EQ(params()->shift, 11u);
  EXPECT_EQ(params()->coefficients[0], 2048);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], in);
}

// Entries so large that no shift is needed: at 16 bits the sums pass 2^31
// and must neither wrap nor lose their sign.
TEST_F(Stage, HugeEntriesAtSixteenBitsSumWithoutOverflow) {
  // 600000 already lies between 2^19 and 2^20, hence shift 0. One product reaches 600000 * 65535 =
  // 39321000000, far above 2^31. The middle row subtracts two such products that nearly cancel
  // when G and B are close, and the last row simply returns R.
  const double m[9] = {600000, -600000, 0, 0, 600000, -599999, 1, 0, 0};
  uint32_t cols;
  auto in = rgbRamp<uint16_t>(65535, &cols);
  source<uint16_t>({in}, cols, 3);
  ASSERT_EQ(QIL_setRGBtoRGBMatrix(process, m, 3), 0);
  auto rows = pullAll<uint16_t>();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(params()->shift, 0u);
  std::vector<uint16_t> expected;
  for (size_t p = 0; p < in.size(); p += 3)
    for (uint32_t r = 0; r < 3; ++r) {
      // The entries are whole numbers, so the casts lose nothing and the expected sum is exact.
      const int64_t sum =
          (int64_t)m[3 * r] * in[p] + (int64_t)m[3 * r + 1] * in[p + 1] + (int64_t)m[3 * r + 2] * in[p + 2];
      expected.push_back((uint16_t)std::clamp<int64_t>(sum, 0, 65535));
    }
  EXPECT_EQ(rows[0], expected);
}

// The coefficient layout is column by column: row r, column c at c * rows + r.
TEST_F(Stage, CoefficientsStoredColumnByColumn) {
  // All twelve entries differ, so a transposed layout cannot pass. For example 0.4, row 1 and
  // column 0, must be at index 1 and not at index 3, as 209715.
  const double m[12] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0, -1.0, 0.25};
  source<uint8_t>({{0, 0, 0}}, 1, 3);
  ASSERT_EQ(QIL_setRGBtoCMYKMatrix(process, m, 3), 0);
  ASSERT_EQ(params()->shift, 19u);
  for (uint32_t r = 0; r < 4; ++r)
    for (uint32_t c = 0; c < 3; ++c) {
      // The largest magnitude is 1.0, hence shift 19 and the factor 524288. Negative entries are
      // rounded by magnitude: -1.0 gives -floor(524288.5) = -524288.
      double v = m[r * 3 + c] * 524288.0;
      EXPECT_EQ(params()->coefficients[c * 4 + r], (int32_t)(v > 0 ? floor(v + 0.5) : -floor(-v + 0.5)));
    }
}

TEST_F(Stage, CmykMatrixClampsInsteadOfWrapping) {
  // One pixel R = 240: results 240, -240, 480 and -600 before complement.
  const double m[12] = {1, 0, 0, -1, 0, 0, 2, 0, 0, -2.5, 0, 0};
  source<uint8_t>({{240, 0, 0}}, 1, 3);
  ASSERT_EQ(QIL_setRGBtoCMYKMatrix(process, m, 3), 0);
  auto rows = pullAll<uint8_t>();
  ASSERT_EQ(rows.size(), 1u);
  // 255 - 240 = 15; -240 and -600 clamp to 0 and become 255; 480 clamps to 255 and becomes 0.
  // Wrapping modulo 256 would give 239, 31 and 87 in the last three places.
  EXPECT_EQ(rows[0], (std::vector<uint8_t>{15, 255, 0, 255}));
}

TEST_F(Stage, SixteenBitCmykMatrixClamps) {
  const double m[12] = {1, 0, 0, -1, 0, 0, 2, 0, 0, -3, 0, 0};
  source<uint16_t>({{60000, 0, 0}}, 1, 3);
  ASSERT_EQ(QIL_setRGBtoCMYKMatrix(process, m, 3), 0);
  auto rows = pullAll<uint16_t>();
  ASSERT_EQ(rows.size(), 1u);
  // 65535 - 60000 = 5535; -60000 and -180000 clamp to 0 and become 65535; 120000 clamps to 65535
  // and becomes 0.
  EXPECT_EQ(rows[0], (std::vector<uint16_t>{5535, 65535, 0, 65535}));
}

TEST_F(Stage, MatrixRowsCarryTheTagPlane) {
  const double m[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0.3, 0.59, 0.11};
  image.withTags = true;
  source<uint8_t>({{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}, 2, 3);
  ASSERT_EQ(QIL_setRGBtoCMYKMatrix(process, m, 3), 0);
  EXPECT_EQ(pullAll<uint8_t>().size(), 2u); /* the tags are checked row by row */
}

TEST_F(Stage, MatrixRefusesRgbWithAlphaOnTheFirstRow) {
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  source<uint8_t>({{1, 2, 3, 255}}, 1, 4, 1);
  ASSERT_EQ(QIL_setRGBtoRGBMatrix(process, identity, 3), 0);
  ASSERT_NE(attributes(), nullptr);
  // Set-up and the attribute call both succeed for four channels, so the refusal appears only
  // here, as a null row.
  EXPECT_EQ(tail()->GetRow(tail()), nullptr);
  EXPECT_TRUE(log.contains("QIL_RGBtoRGBMatrixGetRow: ERROR - input doesn't have 3 colors\n"));
}

TEST_F(Stage, MatrixRefusesOtherInputs) {
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  source<uint8_t>({{1}}, 1, 1);
  ASSERT_EQ(QIL_setRGBtoRGBMatrix(process, identity, 3), 0);
  // One-channel input is turned down earlier than RGB with alpha: set-up still returns 0, but
  // asking for the attributes fails before a row is pulled. The message speaks of an ICC profile
  // although only a matrix was set.
  EXPECT_EQ(attributes(), nullptr);
  EXPECT_TRUE(log.contains(
      "QIL_colorConvertGetAttribute: ERROR - input color space incompatible with input ICC profile\n"));
}

// One matrix that set-up must turn down, with the column count to pass, the return value and the
// exact log line expected.
struct RefusedMatrix {
  const char *name;
  double m[9];
  uint32_t columns;
  int result;
  const char *message;
};

class MatrixSetUp : public Stage, public testing::WithParamInterface<RefusedMatrix> {};

// Refused matrices append no job, so the streamline stays runnable.
TEST_P(MatrixSetUp, RefusedWithoutAJob) {
  const RefusedMatrix &c = GetParam();
  source<uint8_t>({{1, 2, 3}}, 1, 3);
  Job *before = tail();
  EXPECT_EQ(QIL_setRGBtoRGBMatrix(process, c.m, c.columns), c.result);
  // The same tail pointer as before the call shows that nothing was appended.
  EXPECT_EQ(tail(), before);
  EXPECT_TRUE(log.contains(c.message)) << log.all();
  EXPECT_FALSE(log.contains("setRGBtoRGBMatrix() ok\n"));
}

// Entry numbers in the messages count from 0, row by row, so entry 4 is the centre and entry 8 the
// last. 1e12 exceeds the 32-bit range even without scaling. The fourColumns matrix itself is valid
// and only its column count is refused.
INSTANTIATE_TEST_SUITE_P(
    Matrices, MatrixSetUp,
    testing::Values(
        RefusedMatrix{"allZero",
                      {0, 0, 0, 0, 0, 0, 0, 0, 0},
                      3,
                      -1,
                      "QIL_setColorConvertMatrix: ERROR - matrix entries all zero or too small\n"},
        RefusedMatrix{"tiny",
                      {1e-30, 0, 0, 0, 0, 0, 0, 0, 0},
                      3,
                      -1,
                      "QIL_setColorConvertMatrix: ERROR - matrix entries all zero or too small\n"},
        RefusedMatrix{"notANumber",
                      {1, 0, 0, 0, NAN, 0, 0, 0, 1},
                      3,
                      -1,
                      "QIL_setColorConvertMatrix: ERROR - matrix entry 4 is not a finite number\n"},
        RefusedMatrix{"infinite",
                      {1, 0, 0, 0, 1, 0, 0, 0, -INFINITY},
                      3,
                      -1,
                      "QIL_setColorConvertMatrix: ERROR - matrix entry 8 is not a finite number\n"},
        RefusedMatrix{"huge",
                      {1e12, 0, 0, 0, 1, 0, 0, 0, 1},
                      3,
                      -1,
                      "QIL_setColorConvertMatrix: ERROR - matrix entries too large\n"},
        RefusedMatrix{"fourColumns",
                      {1, 0, 0, 0, 1, 0, 0, 0, 1},
                      4,
                      -1,
                      "QIL_setColorConvertMatrix: ncolsMatrix (=4) illegitimate. Must be 3\n"}),
    [](const testing::TestParamInfo<RefusedMatrix> &info) { return std::string(info.param.name); });

TEST_F(Stage, NoMatrixBypasses) {
  source<uint8_t>({{1, 2, 3}}, 1, 3);
  Job *before = tail();
  // A null matrix counts as success, unlike a refused one: a warning and the ok line are both
  // logged, and no job is added.
  EXPECT_EQ(QIL_setRGBtoCMYKMatrix(process, nullptr, 3), 0);
  EXPECT_EQ(tail(), before);
  EXPECT_TRUE(log.contains("QIL_setColorConvertMatrix: WARNING - no matrix given. Bypass.\n"));
  EXPECT_TRUE(log.contains("setRGBtoCMYKMatrix() ok\n"));
}

// Large entries: a 16-bit job cannot drop 8 bits of scale and keeps what it
// has; the products still fit, and the entry far below the others is lost
// to the fixed point.
TEST_F(Stage, LargeEntriesAtSixteenBits) {
  const double m[9] = {5000, 0, 0, 0, 0.001, 0, 0, 0, -5000};
  source<uint16_t>({{0, 65535, 3, 1, 65535, 65535}}, 2, 3);
  ASSERT_EQ(QIL_setRGBtoRGBMatrix(process, m, 3), 0);
  // 5000 * 2^7 = 640000 stays below 2^20. At this scale 0.001 becomes 0.128, which rounds to 0.
  EXPECT_EQ(params()->shift, 7u);
  auto rows = pullAll<uint16_t>();
  // Only 7 bits can go, which leaves 640000 / 128 = 5000 as a plain integer factor. The largest
  // product, 5000 * 65535 = 327675000, is still below 2^31.
  EXPECT_EQ(params()->shift, 0u);
  ASSERT_EQ(rows.size(), 1u);
  // The second pixel has R = 1 and gives 5000. The middle channel would be about 65 with an exact
  // 0.001 but is 0 here, and the negative last row clamps to 0.
  EXPECT_EQ(rows[0], (std::vector<uint16_t>{0, 0, 0, 5000, 0, 0}));
}

}  // namespace
