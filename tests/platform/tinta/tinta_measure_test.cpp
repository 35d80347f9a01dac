// Measurements: curves and matrix of RGB matrix/shaper profiles, CIE XYZ of
// device colours, and PostScript resources; checked against ArgyllCMS.
#include <cmath>
#include <cstring>

#include "tinta_test_support.h"

using namespace tinta_test;

namespace {

/* XYZ of an RGB colour (0..1) from the curves and matrix the library gave. */
std::vector<double> xyzFromMatrix(const std::vector<float> &curves, uint32_t entries, const float *matrix,
                                  const std::vector<double> &rgb) {
  // The curves lie one whole channel after another, so channel c starts at c * entries. The
  // nearest entry is taken without interpolation: for 64/255 that is index 64 of 256 entries, or
  // 64 * 257 = 16448 of 65536.
  double linear[3];
  for (int c = 0; c < 3; ++c)
    linear[c] = curves[size_t(c) * entries + size_t(std::lround(rgb[size_t(c)] * (entries - 1)))];
  std::vector<double> xyz(3);
  // Each matrix row gives one of X, Y and Z as a weighted sum of the linear red, green and blue.
  for (int r = 0; r < 3; ++r)
    xyz[size_t(r)] =
        matrix[3 * r] * linear[0] + matrix[3 * r + 1] * linear[1] + matrix[3 * r + 2] * linear[2];
  return xyz;
}

// The parameter is the path of an RGB matrix/shaper profile.
class MatrixProfile : public ::testing::TestWithParam<const char *> {};

TEST_P(MatrixProfile, CurvesAndMatrixReproduceArgyllsXYZ) {
  Instance profile(TINTA_getInstance(GetParam()));
  ASSERT_NE(profile.h, nullptr);
  // The first function takes no entry count and fills 256 entries per channel; the second is told
  // its count, here 65536. The caller provides room for all three channels.
  std::vector<float> curves(3 * 256), curves16(3 * 65536);
  float matrix[9], matrix16[9];
  ASSERT_EQ(TINTA_getConversionMatrixFromMatrixProfile(profile.h, curves.data(), matrix, 0), 0);
  ASSERT_EQ(TINTA_getConversionMatrixFromMatrixProfile2(profile.h, curves16.data(), 65536, matrix16, 0), 0);
  // Compared byte for byte: the matrix must not depend on how finely the curves are sampled.
  EXPECT_EQ(std::memcmp(matrix, matrix16, sizeof matrix), 0);
  for (int c = 0; c < 3; ++c) {
    EXPECT_FLOAT_EQ(curves[size_t(c) * 256], 0.0f);
    EXPECT_FLOAT_EQ(curves[size_t(c) * 256 + 255], 1.0f);
    for (int i = 0; i < 256; ++i)  // sample i/255 of one is sample 257 i / 65535 of the other
      EXPECT_NEAR(curves[size_t(c) * 256 + size_t(i)], curves16[size_t(c) * 65536 + size_t(i) * 257], 1e-5);
  }
  // The rows add up to the D50 white of the connection space.
  const double d50[3] = {0.9642, 1.0, 0.8249};
  for (int r = 0; r < 3; ++r)
    EXPECT_NEAR(matrix[3 * r] + matrix[3 * r + 1] + matrix[3 * r + 2], d50[r], 2e-3);

  // 21 colours, all multiples of 1/255. Such values fall exactly on an entry of both tables, so
  // the lookup adds no error of its own. Blue is the complement of red: v = 64 and w = 77 give
  // (64, 77, 191) / 255.
  std::vector<std::vector<double>> colours;
  for (int v : {0, 1, 12, 64, 128, 200, 255})
    for (int w : {0, 77, 255}) colours.push_back({v / 255.0, w / 255.0, (255 - v) / 255.0});
  // Asks xicclu for the forward direction, relative colorimetric, with the result as XYZ. This
  // matches the matrix, which leads to the D50 connection space.
  auto want = xicclu({"-ff", "-ir", "-px", GetParam()}, colours);
  // Stops the test when xicclu gave too few answers, since the loop below indexes want by colour.
  ASSERT_EQ(want.size(), colours.size());
  for (size_t i = 0; i < colours.size(); ++i) {
    auto got = xyzFromMatrix(curves, 256, matrix, colours[i]);
    auto got16 = xyzFromMatrix(curves16, 65536, matrix16, colours[i]);
    for (size_t k = 0; k < 3; ++k) {
      EXPECT_NEAR(got[k], want[i][k], 1e-3) << i;
      EXPECT_NEAR(got16[k], want[i][k], 1e-3) << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Profiles, MatrixProfile, ::testing::Values(kSrgbProfile, kAdobeProfile));

TEST(MatrixProfile, RefusesOtherProfilesAndArguments) {
  std::vector<float> curves(3 * 256);
  float matrix[9];
  Instance cmyk(TINTA_getInstance(kCmykProfile)), gray(TINTA_getInstance(kGrayProfile));
  Instance srgb(TINTA_getInstanceFromPredefined(TINTA_PREDEFINED_SRGB));
  // CMYK and gray profiles have no RGB curves and matrix to hand out, so the call must report
  // failure.
  EXPECT_NE(TINTA_getConversionMatrixFromMatrixProfile(cmyk.h, curves.data(), matrix, 0), 0);
  EXPECT_NE(TINTA_getConversionMatrixFromMatrixProfile(gray.h, curves.data(), matrix, 0), 0);
  EXPECT_NE(TINTA_getConversionMatrixFromMatrixProfile(nullptr, curves.data(), matrix, 0), 0);
  EXPECT_NE(TINTA_getConversionMatrixFromMatrixProfile(srgb.h, nullptr, matrix, 0), 0);
  EXPECT_NE(TINTA_getConversionMatrixFromMatrixProfile(srgb.h, curves.data(), nullptr, 0), 0);
  EXPECT_NE(TINTA_getConversionMatrixFromMatrixProfile(srgb.h, curves.data(), matrix, 1), 0);
  // 1 and 65537 are refused, while 65536 is accepted above. The buffer has room for only 768
  // floats, so the second refusal has to come before any curve is written.
  EXPECT_NE(TINTA_getConversionMatrixFromMatrixProfile2(srgb.h, curves.data(), 1, matrix, 0), 0);
  EXPECT_NE(TINTA_getConversionMatrixFromMatrixProfile2(srgb.h, curves.data(), 65537, matrix, 0), 0);
  // The built-in sRGB is a matrix profile too.
  EXPECT_EQ(TINTA_getConversionMatrixFromMatrixProfile(srgb.h, curves.data(), matrix, 0), 0);
  // Entry 128 belongs to red, the first channel. It lies on the power part of the sRGB curve:
  // ((128 / 255 + 0.055) / 1.055) ^ 2.4 is about 0.216.
  EXPECT_NEAR(curves[128], std::pow((128 / 255.0 + 0.055) / 1.055, 2.4), 1e-4);
}

// Absolute colorimetry: a printer profile's paper white is its media white,
// not the white of the connection space.
struct XyzCase {
  const char *path;
  int channels;
  // The xicclu intent whose result the library's absolute measurement must equal for this profile;
  // it is not the same for all of them.
  const char *argyllIntent;
};
void PrintTo(const XyzCase &c, std::ostream *os) { *os << c.path; }

class ToCIEXYZ : public ::testing::TestWithParam<XyzCase> {};

TEST_P(ToCIEXYZ, AgreesWithArgyll) {
  const XyzCase &c = GetParam();
  Instance profile(TINTA_getInstance(c.path));
  ASSERT_NE(profile.h, nullptr);
  std::vector<std::vector<double>> colours;
  for (int i = 0; i < 12; ++i) {
    std::vector<double> colour;
    // Spreads values from 0 to 1 differently in each channel, without random numbers. For i = 1
    // the first three channels get 111 % 101 = 10, 148 % 101 = 47 and 185 % 101 = 84, that is
    // 0.10, 0.47 and 0.84.
    for (int k = 0; k < c.channels; ++k) colour.push_back(((i * (k + 3) * 37) % 101) / 100.0);
    colours.push_back(colour);
  }
  // White is no ink for CMYK but full signal for RGB and gray.
  colours.push_back(std::vector<double>(size_t(c.channels), c.channels == 4 ? 0.0 : 1.0)); /* white */
  auto want = xicclu({"-ff", c.argyllIntent, "-px", c.path}, colours);
  ASSERT_EQ(want.size(), colours.size());
  for (size_t i = 0; i < colours.size(); ++i) {
    // Room for four components, the largest channel count in the table.
    float in[4], xyz[3];
    for (int k = 0; k < c.channels; ++k) in[k] = float(colours[i][size_t(k)]);
    // The library is asked for intent 3, absolute colorimetric, for each profile; only the xicclu
    // option varies.
    ASSERT_EQ(TINTA_fromProfileToCIEXYZ(profile.h, 3, in, xyz), 0);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(xyz[k], want[i][size_t(k)], 3e-3) << i;
  }
}

// A version 2 display profile's media white counts as D50 (the ICC rule
// the engine follows), so sRGB measures like the relative intent.
INSTANTIATE_TEST_SUITE_P(Profiles, ToCIEXYZ,
                         ::testing::Values(XyzCase{kCmykProfile, 4, "-ia"}, XyzCase{kSrgbProfile, 3, "-ir"},
                                           XyzCase{kGrayProfile, 1, "-ir"}));

TEST(ToCIEXYZ, RefusesBadArguments) {
  Instance srgb(TINTA_getInstanceFromPredefined(TINTA_PREDEFINED_SRGB));
  float in[3] = {1, 1, 1}, xyz[3];
  EXPECT_NE(TINTA_fromProfileToCIEXYZ(nullptr, 3, in, xyz), 0);
  // Intent 2 is refused here, although conversions between profiles accept it.
  EXPECT_NE(TINTA_fromProfileToCIEXYZ(srgb.h, 2, in, xyz), 0);
  EXPECT_NE(TINTA_fromProfileToCIEXYZ(srgb.h, 3, nullptr, xyz), 0);
  EXPECT_NE(TINTA_fromProfileToCIEXYZ(srgb.h, 3, in, nullptr), 0);
  // One NaN among valid components is enough for the call to fail.
  in[1] = NAN;
  EXPECT_NE(TINTA_fromProfileToCIEXYZ(srgb.h, 3, in, xyz), 0);
  // Survives TINTA_exit, as the scan-enhancement callers rely on.
  in[1] = 1;
  TINTA_exit();
  EXPECT_EQ(TINTA_fromProfileToCIEXYZ(srgb.h, 3, in, xyz), 0);
  EXPECT_NEAR(xyz[1], 1.0, 1e-3);
}

TEST(PostScript, ColourSpaceArrayOfSrgbAndCmyk) {
  for (const char *path : {kSrgbProfile, kCmykProfile}) {
    Instance profile(TINTA_getInstance(path));
    char *text = nullptr;
    uint32_t length = 0;
    // Passes the profile's own signature as the expected colour space; a different one is refused,
    // as the next test shows.
    ASSERT_EQ(TINTA_writePostScriptColorSpaceToBuffer(profile.h, 0, TINTA_getColorSpaceType(profile.h), &text,
                                                      &length),
              0);
    ASSERT_NE(text, nullptr);
    // The length leaves out the terminating zero.
    EXPECT_EQ(std::strlen(text), length);
    // Copied first, because the library's buffer is released on the next line.
    std::string resource(text);
    TINTA_releaseBuffer(text);
    EXPECT_NE(resource.find("/CIEBased"), std::string::npos) << resource.substr(0, 200);
    // A balanced array that Ghostscript accepts as a colour space.
    const std::string ps = tempPath("tinta_csa_" + std::to_string(getpid()) + ".ps");
    {
      std::ofstream f(ps);
      // setcolorspace takes the array as its operand, so a malformed resource raises a PostScript
      // error and Ghostscript exits with a failure code. Leaving the block closes the file before
      // Ghostscript reads it.
      f << resource << " setcolorspace\n";
    }
    uvo_test::ToolResult run =
        uvo_test::runTool({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=nullpage", ps});
    // Removed before the exit code is checked; the tool's output is already held in run.
    std::remove(ps.c_str());
    EXPECT_EQ(run.exitCode, 0) << "gs (package ghostscript) is needed: " << run.output;
  }
}

TEST(PostScript, RendersDictionaryAndRefusesMismatches) {
  Instance cmyk(TINTA_getInstance(kCmykProfile));
  char *text = nullptr;
  uint32_t length = 0;
  // Kind 1 asks for a colour rendering dictionary where 0 gives the colour space array. The
  // signature 0 is accepted here without matching the profile's.
  ASSERT_EQ(TINTA_writePostScriptColorSpaceToBuffer(cmyk.h, 1, 0, &text, &length), 0);
  EXPECT_NE(std::string(text).find("ColorRendering"), std::string::npos);
  TINTA_releaseBuffer(text);
  // The release takes the pointer by value and cannot clear it. It is reset here so that the check
  // at the end can show that the refused calls stored nothing.
  text = nullptr;
  EXPECT_EQ(TINTA_writePostScriptColorSpaceToBuffer(cmyk.h, 0, 0x52474220 /* 'RGB ' */, &text, &length), 1);
  EXPECT_EQ(TINTA_writePostScriptColorSpaceToBuffer(cmyk.h, 2, 0, &text, &length), 1);
  EXPECT_EQ(TINTA_writePostScriptColorSpaceToBuffer(nullptr, 0, 0, &text, &length), 1);
  EXPECT_EQ(TINTA_writePostScriptColorSpaceToBuffer(cmyk.h, 0, 0, nullptr, &length), 1);
  EXPECT_EQ(text, nullptr);
  // Releasing no buffer at all must do no harm.
  TINTA_releaseBuffer(nullptr);
}

}  // namespace
