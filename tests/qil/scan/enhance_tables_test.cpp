// The set-up tables of the enhancement chains: the built-in "Linear sRGB"
// profile read back with lcms2, the composite tone tables against their
// formulas, the colour tables against the sRGB curve and profiles made with
// lcms2 in the test, the paper white found on synthetic pages, and the
// buffer writer of the one-call segmentation.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <math.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../../support/log_capture.h"
#include "scan/background.h"
#include "scan/composite_lut.h"
#include "scan/linear_srgb_profile.h"
#include "scan/segment_enhance.h"
#include "scan_support.h"

using namespace scan_test;

namespace {

/* sRGB decoding of an 8-bit value to linear light, from the standard. */
double srgbToLinear(double v) {
  // v is a double so that 16-bit callers can pass i / 257.0 without losing the fraction. For 128:
  // 0.502 lies above the linear segment, ((0.502 + 0.055) / 1.055) to the power 2.4 is 0.2159, and
  // times 255 gives 55, the number several tests below expect.
  v /= 255.0;
  return v <= 0.04045 ? v / 12.92 : pow((v + 0.055) / 1.055, 2.4);
}

/* A profile written by lcms2 into a temporary file, removed at the end. */
struct ProfileFile {
  std::string path;
  explicit ProfileFile(cmsHPROFILE h) {
    // mkstemp replaces the X characters in place, so the name has to be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/qil_enhance_profileXXXXXX";
    const int fd = mkstemp(name);
    // The descriptor has done its work once the unique file exists; lcms2 opens the file again by
    // name.
    close(fd);
    path = name;
    EXPECT_TRUE(cmsSaveProfileToFile(h, name));
    // The constructor takes over the handle, which lets a test pass linearGray() directly. A
    // caller that closed it as well would free it twice.
    cmsCloseProfile(h);
  }
  // A copy would share the path, and the first one destroyed would remove the file for both. The
  // object must also outlive pointers taken from path.c_str().
  ~ProfileFile() { unlink(path.c_str()); }
};

/* A linear gray profile (D50 white). */
cmsHPROFILE linearGray() {
  cmsToneCurve *lin = cmsBuildGamma(nullptr, 1.0);
  cmsHPROFILE h = cmsCreateGrayProfile(cmsD50_xyY(), lin);
  // The profile holds its own copy of the curve, so the curve is released here and the profile
  // stays usable.
  cmsFreeToneCurve(lin);
  return h;
}

/* An sRGB matrix/shaper profile whose media white has luminance y (the
 * scanner's paper reflects only that much of the light). */
cmsHPROFILE darkMediaRGB(double y) {
  cmsHPROFILE h = cmsCreate_sRGBProfile();
  // All three components of the D50 white are scaled alike, so the hue stays and just the
  // luminance falls: y = 0.8 gives (0.771, 0.8, 0.660).
  cmsCIEXYZ white = {0.9642 * y, y, 0.8249 * y};
  // Colorants and curves stay those of sRGB, so a difference in the generated tables comes from
  // the media white alone.
  cmsWriteTag(h, cmsSigMediaWhitePointTag, &white);
  return h;
}

}  // namespace

TEST(LinearSRGBProfile, HeaderTagsAndTransformAsLcmsReadsThem) {
  const uint8_t *p = linearSRGBProfile;
  // ICC numbers are big-endian. The first byte is widened to uint32_t before the shift, because a
  // set top bit shifted by 24 would not fit an int.
  auto be32 = [&](int at) { return uint32_t(p[at]) << 24 | p[at + 1] << 16 | p[at + 2] << 8 | p[at + 3]; };
  EXPECT_EQ(be32(0), 588u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(p) + 36, 4), "acsp");
  EXPECT_EQ(be32(128), 10u);
  // The tag table starts at 132 with 12 bytes an entry, so the tenth entry starts at 132 + 9 * 12
  // = 240, with its offset at 244 and its size at 248. Offset 568 plus 20 bytes ends at 588, the
  // profile size checked above.
  EXPECT_EQ(be32(248 - 12 + 4 + 8), 20u); /* the last entry: wtpt at 568, 20 bytes */
  EXPECT_EQ(be32(248 - 12 + 4 + 4), 568u);

  cmsHPROFILE lin = cmsOpenProfileFromMem(p, kLinearSRGBProfileSize);
  ASSERT_NE(lin, nullptr);
  EXPECT_EQ(cmsGetColorSpace(lin), cmsSigRgbData);
  EXPECT_EQ(cmsGetDeviceClass(lin), cmsSigDisplayClass);
  EXPECT_EQ(cmsGetPCS(lin), cmsSigXYZData);
  char desc[64] = {0};
  cmsGetProfileInfoASCII(lin, cmsInfoDescription, "en", "US", desc, sizeof desc);
  EXPECT_STREQ(desc, "Linear sRGB");
  struct XyzCase {
    cmsTagSignature tag;
    double x, y, z;
  };
  // The three colorants add up to the D50 white (0.9642, 1.0, 0.8249) of the connection space,
  // while the media white tag holds D65. Replacing either set by the other's white would break the
  // match with these numbers.
  const XyzCase colorants[] = {{cmsSigRedColorantTag, 0.439133, 0.224518, 0.013031},
                               {cmsSigGreenColorantTag, 0.389664, 0.723328, 0.094284},
                               {cmsSigBlueColorantTag, 0.135406, 0.052139, 0.717575},
                               {cmsSigMediaWhitePointTag, 0.950455, 1.0, 1.08905}};
  for (const XyzCase &c : colorants) {
    // The returned structure belongs to the profile and must not be freed here; it is valid until
    // the profile is closed.
    const auto *xyz = static_cast<const cmsCIEXYZ *>(cmsReadTag(lin, c.tag));
    ASSERT_NE(xyz, nullptr);
    EXPECT_NEAR(xyz->X, c.x, 1e-4);
    EXPECT_NEAR(xyz->Y, c.y, 1e-4);
    EXPECT_NEAR(xyz->Z, c.z, 1e-4);
  }
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_RGB_8, lin, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
  ASSERT_NE(t, nullptr);
  // Four neutral pixels, packed RGB, so channel c of pixel n is out[3 * n + c] below. Being
  // neutral, they must come out with equal channels: 128 becomes 55 and 200 becomes about 147.
  const uint8_t in[3 * 4] = {128, 128, 128, 0, 0, 0, 255, 255, 255, 200, 200, 200};
  uint8_t out[3 * 4];
  cmsDoTransform(t, in, out, 4);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(out[c], 55) << "channel " << c;
    EXPECT_EQ(out[3 + c], 0);
    EXPECT_EQ(out[6 + c], 255);
    EXPECT_NEAR(out[9 + c], srgbToLinear(200) * 255, 1.0);
  }
  cmsDeleteTransform(t);
  cmsCloseProfile(srgb);
  cmsCloseProfile(lin);
}

/* ---- composite tone tables ---- */

/* The composite table written plainly from its steps, one channel. */
double refComposite(double i, double M, int level, int white, int step, double contrast, double gamma,
                    const std::vector<double> &callerLut) {
  // The steps run in a fixed order: background stretch, then caller table or contrast, then gamma.
  // The result is left unrounded so that the caller can judge rounding itself.
  double c = i;
  if (level >= 0) {
    // w is the input at which the stretch reaches M, and a is solved so that a * (w - 10)^2 + (w -
    // 10) = M there. With white 255, level 3 and step 3, w is 246 and a is 19 / 236^2; entry 245
    // then gives 253.8, just short of full white.
    const double w = white - step * level, a = (M - w + 10) / ((w - 10) * (w - 10));
    c = i <= 10 ? 0 : i < w ? a * (i - 10) * (i - 10) + (i - 10) : M;
  }
  // A caller table replaces the contrast step, and its index drops the fraction left by the
  // stretch. The sine is zero at 0 and M, so contrast keeps both ends fixed; the clamp is needed
  // because contrast 40 adds about 162 at mid-scale in 8 bits, far past M.
  if (!callerLut.empty())
    c = callerLut[size_t(c)];
  else if (contrast != 0)
    c = std::min(M, std::max(0.0, c + contrast * M * sin(M_PI * c / M) / (20 * M_PI)));
  // Exactly 2.2 selects the piecewise sRGB curve instead of a plain power, and 1.0 leaves the
  // value alone. Entry 1 of 255 is 0.0039, already above the linear segment, and comes out as
  // 12.7, rounded to 13.
  if (gamma == 2.2)
    c = c / M <= 0.0031308 ? 12.92 * c : M * (1.055 * pow(c / M, 1 / 2.4) - 0.055);
  else if (gamma != 1.0)
    c = M * pow(c / M, 1 / gamma);
  return c;
}

// One parameter set, run at both bit depths. Whites are given in 8-bit units, a negative level
// turns the stretch off, and tables is the expected return value: 3 when the stretch meets
// differing whites or the caller table has type 3, otherwise 1.
struct CompositeCase {
  const char *name;
  double contrast;
  int type; /* -1: no caller table */
  int level;
  int white[3];
  double gamma;
  uint32_t tables;
};

class CompositeLut : public testing::TestWithParam<CompositeCase> {};

TEST_P(CompositeLut, MatchesTheStepsAt8And16Bits) {
  const CompositeCase k = GetParam();
  for (const int bits : {8, 16}) {
    const double M = bits == 8 ? 255 : 65535;
    const size_t N = size_t(M) + 1;
    std::vector<double> caller;
    std::vector<uint8_t> caller8;
    std::vector<uint16_t> caller16;
    if (k.type >= 0) {
      for (size_t i = 0; i < N; ++i) caller.push_back(double(N - 1 - i)); /* an inverting table */
      // Both widths are filled on each pass, but just the one matching bits is handed to the
      // generator.
      for (double v : caller) caller8.push_back(uint8_t(v)), caller16.push_back(uint16_t(v));
    }
    // 65535 / 255 is 257, so an 8-bit white of 255 becomes exactly 65535.
    const int scale = bits == 8 ? 1 : 257;
    const int white[3] = {k.white[0] * scale, k.white[1] * scale, k.white[2] * scale};
    // The filler values 7777 and 77 make entries the generator did not write recognisable.
    std::vector<uint16_t> got(3 * N, 7777);
    uint32_t n;
    if (bits == 8) {
      std::vector<uint8_t> out(3 * N, 77);
      n = QIL_genSECompositeLUT(k.contrast, k.type >= 0 ? caller8.data() : nullptr,
                                uint32_t(std::max(k.type, 0)), k.level, white, out.data(), k.gamma);
      for (size_t i = 0; i < 3 * N; ++i) got[i] = out[i];
    } else {
      n = QIL_genSECompositeLUT16(k.contrast, k.type >= 0 ? caller16.data() : nullptr,
                                  uint32_t(std::max(k.type, 0)), k.level, white, got.data(), k.gamma);
    }
    // The count is asserted before the comparison, since n decides how many tables are read from
    // got.
    ASSERT_EQ(n, k.tables) << k.name << " at " << bits;
    int bad = 0;
    for (uint32_t c = 0; c < n; ++c)
      for (size_t i = 0; i < N; ++i) {
        // The step scales like the whites, 771 = 3 * 257. White 250 at level 2 thus ends its
        // stretch at 244 in 8 bits and at 62708 = 244 * 257 in 16 bits.
        const double ref =
            refComposite(double(i), M, k.level, white[c], bits == 8 ? 3 : 771, k.contrast, k.gamma, caller);
        // Adding 0.5 and truncating rounds to nearest because the formula is not negative here. A
        // difference of one code is accepted, and at most four failures are printed per bit depth
        // so that a wrong table does not flood the log.
        if (abs(int(got[c * N + i]) - int(ref + 0.5)) > 1 && ++bad < 5) {
          ADD_FAILURE() << k.name << " " << bits << " bits table " << c << " entry " << i << ": "
                        << got[c * N + i] << ", formula " << ref;
        }
      }
    // Entry 256 is the first of the second table, so it must still hold the filler.
    if (n == 1 && bits == 8) {
      EXPECT_EQ(got[256], 77) << "only one table is written";
    }
  }
}

// The name field becomes part of the test name, so it must be unique and use letters, digits and
// underscores. Level 0 in the last case still runs the stretch, ending at the white itself, before
// the caller table is read.
INSTANTIATE_TEST_SUITE_P(
    Tables, CompositeLut,
    testing::Values(CompositeCase{"identity_srgb", 0, -1, -1, {255, 255, 255}, 2.2, 1},
                    CompositeCase{"background_level_3", 0, -1, 3, {255, 255, 255}, 2.2, 1},
                    CompositeCase{"whites_differ", 0, -1, 2, {250, 240, 230}, 1.0, 3},
                    CompositeCase{"contrast", 40, -1, 1, {240, 240, 240}, 1.8, 1},
                    CompositeCase{"caller_type_3", 0, 3, -1, {255, 255, 255}, 1.0, 3},
                    CompositeCase{"caller_type_0", 0, 0, 0, {250, 250, 250}, 2.2, 1}),
    [](const testing::TestParamInfo<CompositeCase> &i) { return std::string(i.param.name); });

TEST(CompositeLut, NamedEntries) {
  const int white[3] = {255, 255, 255};
  uint8_t t[768];
  ASSERT_EQ(QIL_genSECompositeLUT(0, nullptr, 0, -1, white, t, 2.2), 1u);
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[1], 13);
  EXPECT_EQ(t[2], 22);
  EXPECT_EQ(t[3], 28);
  EXPECT_EQ(t[255], 255);
  /* Level 3: the stretch reaches full white at 246, entries up to 10 are 0. */
  ASSERT_EQ(QIL_genSECompositeLUT(0, nullptr, 0, 3, white, t, 1.0), 1u);
  for (int i = 0; i <= 10; ++i) EXPECT_EQ(t[i], 0) << i;
  EXPECT_LT(t[245], 255);
  EXPECT_EQ(t[246], 255);
  /* A caller table of type 3 gives three tables, each read from the same one. */
  uint8_t inv[256];
  for (int i = 0; i < 256; ++i) inv[i] = uint8_t(255 - i);
  // With the stretch off and gamma 1.0 the caller table comes through untouched, so entry 10 is
  // 255 - 10 = 245 in the three tables.
  ASSERT_EQ(QIL_genSECompositeLUT(0, inv, 3, -1, white, t, 1.0), 3u);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(t[256 * c + 10], 245);
}

/* ---- colour tables ---- */

struct ColourTables8 {
  // in holds three tables of 256 entries one after the other, by channel; m is a 3 x 3 matrix
  // stored row by row.
  uint8_t in[768], out[256], gray[256];
  double m[9];
};

TEST(ColourTables, SRGBInputTablesMatrixAndOutputTable) {
  ColourTables8 t;
  // The whites are passed as writable memory because the generator may raise them, as the dark
  // media test shows. Later calls therefore get arrays of their own.
  uint32_t whites[3] = {255, 255, 255};
  LogCapture log;
  ASSERT_EQ(QIL_genColorTables(nullptr, 0, whites, 0, 0, t.in, t.out, t.m, t.gray, 3), 0) << log.all();
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 256; i += 5)
      EXPECT_NEAR(t.in[256 * c + i], srgbToLinear(i) * 255, 1.01) << c << " " << i;
  EXPECT_EQ(t.in[128], 55);
  EXPECT_EQ(t.out[0], 0);
  EXPECT_EQ(t.out[1], 13);
  EXPECT_EQ(t.out[255], 255);
  // A row sum of 1 means that linear white (1, 1, 1) stays white.
  for (int r = 0; r < 3; ++r) EXPECT_NEAR(t.m[3 * r] + t.m[3 * r + 1] + t.m[3 * r + 2], 1.0, 0.01) << r;
  /* Paper at 200: the matrix maps its linear value to linear white. */
  uint32_t paper[3] = {200, 200, 200};
  double m0[9];
  // The next calls overwrite t.m, so the matrix for white 255 is saved for the channel order
  // check.
  std::copy(t.m, t.m + 9, m0);
  ASSERT_EQ(QIL_genColorTables(nullptr, 0, paper, 0, 0, t.in, t.out, t.m, t.gray, 3), 0);
  // 200 decodes to about 0.578, so the row sums must grow to about 1 / 0.578 = 1.73.
  const double lin = srgbToLinear(200);
  for (int r = 0; r < 3; ++r)
    EXPECT_NEAR((t.m[3 * r] + t.m[3 * r + 1] + t.m[3 * r + 2]) * lin, 1.0, 0.02) << r;
  /* Reversed channel order: the matrix columns change places. */
  uint32_t w2[3] = {255, 255, 255};
  ASSERT_EQ(QIL_genColorTables(nullptr, 2, w2, 0, 0, t.in, t.out, t.m, t.gray, 3), 0);
  // Column j must equal the old column 2 - j: the outer two trade places and the middle one stays.
  for (int r = 0; r < 3; ++r)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(t.m[3 * r + j], m0[3 * r + 2 - j], 1e-9);
  /* Brightness and contrast reach the output table. */
  uint32_t w3[3] = {255, 255, 255};
  ASSERT_EQ(QIL_genColorTables(nullptr, 0, w3, 20, 0, t.in, t.out, t.m, t.gray, 3), 0);
  EXPECT_GT(t.out[100], 160);
}

TEST(ColourTables, GrayProfileStretchesThePaperWhite) {
  ProfileFile gray(linearGray());
  ColourTables8 t;
  uint32_t whites[3] = {200, 255, 255};
  ASSERT_EQ(QIL_genColorTables(gray.path.c_str(), 0, whites, 0, 0, t.in, t.out, nullptr, t.gray, 1), 0);
  // The profile's curve is linear, so the input table is close to the identity and the stretch
  // shows up in the gray table alone.
  for (int i = 0; i < 256; i += 15) EXPECT_NEAR(t.in[i], i, 1) << i;
  EXPECT_EQ(whites[0], 200u);
  // Entries are scaled by 255 / 200: 100 gives 127.5 and 199 gives 253.7, while inputs above the
  // paper white are held at 255.
  EXPECT_NEAR(t.gray[100], 128, 1);
  EXPECT_EQ(t.gray[199], 254);
  EXPECT_EQ(t.gray[201], 255);
}

TEST(ColourTables, GrayWithoutProfileGetsAGrayTable) {
  ColourTables8 t;
  // The filler keeps stale contents from passing for a generated table.
  memset(t.gray, 0x5A, sizeof t.gray);
  uint32_t whites[3] = {200, 200, 200};
  ASSERT_EQ(QIL_genColorTables(nullptr, 0, whites, 0, 0, t.in, t.out, nullptr, t.gray, 1), 0);
  /* Gray rows are linear after the input table; the paper's linear value
   * becomes full white. */
  const double w = srgbToLinear(200) * 255;
  EXPECT_EQ(t.gray[0], 0);
  EXPECT_EQ(t.gray[int(w) + 1], 255);
  EXPECT_NEAR(t.gray[int(w / 2)], 128, 2);
  EXPECT_EQ(t.gray[255], 255);
}

TEST(ColourTables, DarkMediaRaisesWhitesAndBendsCurves) {
  struct Case {
    double y;
    uint32_t whiteIn, whiteOut;
    bool bent;
  };
  // At 0.95 the curve keeps its straight scaling and ends near 242. At 0.8 the end is lifted from
  // 204 to about 217, and at 0.4 the whites are raised to 255 as well.
  for (const Case &k : {Case{0.95, 100, 100, false}, Case{0.8, 100, 100, true}, Case{0.4, 100, 255, true}}) {
    ProfileFile f(darkMediaRGB(k.y));
    ColourTables8 t;
    uint32_t whites[3] = {k.whiteIn, k.whiteIn, k.whiteIn};
    LogCapture log;
    ASSERT_EQ(QIL_genColorTables(f.path.c_str(), 0, whites, 0, 0, t.in, t.out, t.m, t.gray, 3), 0)
        << log.all();
    for (int c = 0; c < 3; ++c) EXPECT_EQ(whites[c], k.whiteOut) << k.y;
    /* The curves are scaled by the media white; bent ones end at 0.85. */
    EXPECT_NEAR(t.in[255], k.bent ? 0.85 * 255 : k.y * 255, 2) << k.y;
    // Bending must leave the middle of the curve alone: entry 128 still follows the plain scaling,
    // about 44 for 0.8 and 22 for 0.4.
    EXPECT_NEAR(t.in[128], srgbToLinear(128) * k.y * 255, 2) << k.y;
  }
}

TEST(ColourTables, RefusedProfiles) {
  ProfileFile gray(linearGray());
  ProfileFile rgb(darkMediaRGB(1.0));
  ColourTables8 t;
  uint32_t whites[3] = {255, 255, 255};
  struct Case {
    const char *path;
    uint32_t channels;
    const char *message;
  };
  // The component count has to agree with the channels asked for, in both directions, and an
  // unreadable path has its own message for gray and for colour. The path pointers stay valid
  // because gray and rgb outlive the array.
  const Case cases[] = {
      {rgb.path.c_str(), 1, "QIL_genColorTables: ERROR - input gray profile has more than 1 component\n"},
      {gray.path.c_str(), 3, "QIL_genColorTables: ERROR - incompatible number of input color components\n"},
      {"/nonexistent/profile.icc", 3, "QIL_genColorTables: ERROR - cannot extract input color profile\n"},
      {"/nonexistent/profile.icc", 1, "QIL_genColorTables: ERROR - cannot extract input gray profile\n"}};
  for (const Case &k : cases) {
    LogCapture log;
    EXPECT_EQ(QIL_genColorTables(k.path, 0, whites, 0, 0, t.in, t.out, t.m, t.gray, k.channels), -1);
    EXPECT_TRUE(log.contains(k.message)) << log.all();
  }
}

TEST(ColourTables, SixteenBitTablesFollowTheSameCurves) {
  std::vector<uint16_t> in(3 * 65536), out(65536), gray(65536);
  double m[9];
  uint32_t whites[3] = {65535, 65535, 65535};
  ASSERT_EQ(QIL_genColorTables16(nullptr, 0, whites, 0, 0, in.data(), out.data(), m, gray.data(), 3), 0);
  // Dividing by 257 brings the index to the 0 to 255 scale srgbToLinear expects. The tolerance of
  // 70 is about 0.1 percent of full scale.
  for (uint32_t i = 0; i < 65536; i += 4099) EXPECT_NEAR(in[i], srgbToLinear(i / 257.0) * 65535, 70) << i;
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[65535], 65535);
  EXPECT_NEAR(out[32768], (1.055 * pow(32768 / 65535.0, 1 / 2.4) - 0.055) * 65535, 1);
  for (int r = 0; r < 3; ++r) EXPECT_NEAR(m[3 * r] + m[3 * r + 1] + m[3 * r + 2], 1.0, 0.01);
}

/* ---- paper white ---- */

TEST(PaperWhite, ReadFromExposureTablesWithinTheirBounds) {
  uint8_t t[256];
  // The white is the lowest input that already gives full white, here 200.
  for (int i = 0; i < 256; ++i) t[i] = uint8_t(i >= 200 ? 255 : i);
  EXPECT_EQ(qil_exposureWhite8(t, false), 200u);
  // With the flag set the table is read from its dark end and mirrored: the last input giving 0 is
  // 55, and 255 - 55 = 200.
  for (int i = 0; i < 256; ++i) t[i] = uint8_t(i < 56 ? 0 : i);
  EXPECT_EQ(qil_exposureWhite8(t, true), 200u);
  // Constant tables test the lower bound: the result stays at 1 and does not drop to 0.
  memset(t, 255, sizeof t); /* every input full white */
  EXPECT_EQ(qil_exposureWhite8(t, false), 1u);
  memset(t, 0, sizeof t);
  EXPECT_EQ(qil_exposureWhite8(t, true), 1u);
  std::vector<uint16_t> w(65536);
  // 51400 is 200 * 257, the 16-bit counterpart of the first case.
  for (int i = 0; i < 65536; ++i) w[i] = uint16_t(i >= 51400 ? 65535 : i);
  EXPECT_EQ(qil_exposureWhite16(w.data(), false), 51400u);
  std::fill(w.begin(), w.end(), 65535);
  EXPECT_EQ(qil_exposureWhite16(w.data(), false), 1u);
}

TEST(PaperWhite, FoundOnAPageAndTheStreamlineLeftAsItWas) {
  struct Case {
    uint32_t channels, bits;
    int paper;
  };
  for (const Case &k : {Case{3, 8, 236}, Case{1, 8, 240}, Case{3, 16, 236}}) {
    const RawImage in = page(120, 160, k.channels, k.bits, [&](uint32_t r, uint32_t x, uint32_t) {
      return (x / 6 + r / 9) % 5 == 0 ? 30 : k.paper; /* dark marks on paper */
    });
    Pipeline pipe(in);
    ProcessADT *p = pipe.process();
    ASSERT_EQ(pipe.inputRc(), 0);
    Job *const tail = p->tail;
    // The 7s are a marker: on a one-channel page the second entry must still hold it afterwards.
    uint32_t whites[3] = {7, 7, 7};
    LogCapture log;
    ASSERT_EQ(QIL_findBackground(p, nullptr, 0, whites), 0) << log.all();
    // The search may add jobs while it runs, but the old tail must be last again, with nothing
    // linked behind it.
    EXPECT_EQ(p->tail, tail);
    EXPECT_EQ(p->tail->next, nullptr);
    const uint32_t scale = k.bits == 16 ? 257 : 1;
    for (uint32_t c = 0; c < k.channels; ++c) {
      // The estimate may fall up to 25 codes below the paper but just one above it. Paper 236
      // allows 211 to 237, or 54227 to 60909 in 16 bits; the marks at 30 would fall far outside.
      EXPECT_GE(whites[c], uint32_t(k.paper - 25) * scale) << c;
      EXPECT_LE(whites[c], uint32_t(k.paper + 1) * scale) << c;
    }
    if (k.channels == 1) {
      EXPECT_EQ(whites[1], 7u);
    }
    RawImage out;
    ASSERT_TRUE(pipe.pull(out));
    EXPECT_EQ(out.data, in.data) << "the page passes unchanged afterwards";
  }
}

TEST(PaperWhite, UnreadableProfileFails) {
  const RawImage in = page(40, 40, 3, 8, [](uint32_t, uint32_t, uint32_t) { return 200; });
  Pipeline pipe(in);
  uint32_t whites[3] = {255, 255, 255};
  LogCapture log;
  EXPECT_EQ(QIL_findBackground(pipe.process(), "/nonexistent.icc", 0, whites), -1);
  EXPECT_TRUE(log.contains("QIL_findBackground: ERROR - can't open input color profile\n"));
  // The failed call must leave the job list with its single input job.
  EXPECT_EQ(pipe.process()->tail, pipe.process()->head);
}

/* ---- the buffer writer ---- */

TEST(CallbackWriteBuffer, FillsUpToTheEndAndRefusesBeyond) {
  uint8_t buf[10];
  memset(buf, 0xEE, sizeof buf);
  // The context gets 8 of the 10 bytes, so the last two keep 0xEE unless a write runs past the
  // limit.
  QIL_writeBufferContext ctx = {buf, buf, 8};
  const uint8_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  LogCapture log;
  EXPECT_EQ(QIL_callbackWriteBuffer(src, 5, &ctx), 5);
  // 5 + 4 exceeds 8, and the write is refused as a whole: no part is copied and the cursor stays
  // at 5, which lets the next 3 bytes fit exactly.
  EXPECT_EQ(QIL_callbackWriteBuffer(src, 4, &ctx), -1); /* one byte too many */
  EXPECT_TRUE(log.contains("QIL_callbackWriteBuffer: ERROR - output buffer overflow!\n"));
  EXPECT_EQ(ctx.cursor, buf + 5);
  EXPECT_EQ(QIL_callbackWriteBuffer(src, 3, &ctx), 3); /* exactly to the end */
  EXPECT_EQ(QIL_callbackWriteBuffer(src, 1, &ctx), -1);
  EXPECT_EQ(QIL_callbackWriteBuffer(src, 0, &ctx), 0);
  const uint8_t want[10] = {1, 2, 3, 4, 5, 1, 2, 3, 0xEE, 0xEE};
  EXPECT_EQ(memcmp(buf, want, 10), 0);
  EXPECT_EQ(QIL_callbackWriteBuffer(nullptr, 1, &ctx), -1);
  EXPECT_TRUE(log.contains("QIL_callbackWriteBuffer: ERROR - invalid output buffer\n"));
  // Two bytes used plus 0x7FFFFFFF does not fit an int, so the size check must refuse this without
  // wrapping around.
  QIL_writeBufferContext huge = {buf, buf + 2, 8};
  EXPECT_EQ(QIL_callbackWriteBuffer(src, 0x7FFFFFFF, &huge), -1);
}
