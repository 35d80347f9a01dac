// Profile instances: files, memory with and without a length, the built-in
// sRGB, generated gray, Lab and calibrated profiles, queries and release.
#include <cmath>
#include <cstring>

#include "tinta_test_support.h"

using namespace tinta_test;

namespace {

// Packs four characters into a number, first character highest, as ICC signatures are stored: "RGB
// " becomes 0x52474220. The array length of 5 counts the terminator, so a literal that is not four
// characters long does not compile, and short names need their trailing space.
constexpr uint32_t sig(const char (&s)[5]) {
  // The step through uint8_t keeps a character above 127 from spreading its sign bit over the
  // higher bytes.
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
         uint32_t(uint8_t(s[3]));
}

// Numbers in an ICC profile are big-endian whatever the host is. The tests use this to overwrite
// the size field at offset 0 and the tag count at offset 128.
void putBigEndian32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// A profile on disk with the channel count and the colour space signature that it has to report.
struct ProfileCase {
  const char *path;
  int32_t channels;
  uint32_t space;
};
void PrintTo(const ProfileCase &c, std::ostream *os) { *os << c.path; }

class ProfileFile : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(ProfileFile, OpensFromPathAndMemoryAlike) {
  const ProfileCase &c = GetParam();
  std::vector<uint8_t> bytes = readFile(c.path);
  // Stops here if nothing was read, because the call without a length would look for a header in
  // the empty buffer.
  ASSERT_FALSE(bytes.empty());
  Instance fromPath(TINTA_getInstance(c.path));
  // Here the library has only the size field in the header to tell it how much to read; the next
  // call passes the length as well.
  Instance fromBuffer(TINTA_getInstanceFromBuffer(bytes.data()));
  Instance fromBuffer2(TINTA_getInstanceFromBuffer2(bytes.data(), uint32_t(bytes.size())));
  // The three ways of opening must be indistinguishable to the queries.
  for (TINTA_Instance h : {fromPath.h, fromBuffer.h, fromBuffer2.h}) {
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(TINTA_getNumComponents(h), c.channels);
    EXPECT_EQ(TINTA_getColorSpaceType(h), c.space);
    // Going from signature to channel count must agree with the count the instance reports
    // directly.
    EXPECT_EQ(TINTA_getNumComponentsForColorSpace(TINTA_getColorSpaceType(h)), c.channels);
  }
}

INSTANTIATE_TEST_SUITE_P(Profiles, ProfileFile,
                         ::testing::Values(ProfileCase{kSrgbProfile, 3, sig("RGB ")},
                                           ProfileCase{kAdobeProfile, 3, sig("RGB ")},
                                           ProfileCase{kCmykProfile, 4, sig("CMYK")},
                                           ProfileCase{kGrayProfile, 1, sig("GRAY")},
                                           ProfileCase{kLabProfile, 3, sig("Lab ")}));

// A plain test that runs once, not per profile. It can share the fixture's name because GoogleTest
// registers the parameterized tests under the prefix "Profiles/".
TEST(ProfileFile, RefusesMissingDamagedAndForeignFiles) {
  EXPECT_EQ(TINTA_getInstance(nullptr), nullptr);
  EXPECT_EQ(TINTA_getInstance("/nonexistent/profile.icc"), nullptr);
  std::vector<uint8_t> bytes = readFile(kSrgbProfile);
  // The process id keeps test processes that run at the same time from overwriting each other's
  // file.
  const std::string path = tempPath("tinta_damaged_" + std::to_string(getpid()) + ".icc");
  // Writes the bytes to the temporary path, opens them as a profile and deletes the file whatever
  // the outcome. The caller owns the returned handle.
  auto writeAndOpen = [&](const std::vector<uint8_t> &content) {
    {
      // The inner block closes the stream, so the bytes are on disk before the library opens the
      // path.
      std::ofstream f(path, std::ios::binary);
      f.write(reinterpret_cast<const char *>(content.data()), std::streamsize(content.size()));
    }
    TINTA_Instance h = TINTA_getInstance(path.c_str());
    std::remove(path.c_str());
    return h;
  };
  // The header is intact and still gives the full size, but the file ends halfway.
  std::vector<uint8_t> truncated(bytes.begin(), bytes.begin() + long(bytes.size() / 2));
  EXPECT_EQ(writeAndOpen(truncated), nullptr);
  // Long enough to hold a header, so the refusal has to come from the content and not from the
  // length.
  std::vector<uint8_t> foreign(4096, 0x5A);
  EXPECT_EQ(writeAndOpen(foreign), nullptr);
  std::vector<uint8_t> huge = bytes;
  // An otherwise good profile whose header now claims nearly 4 GiB, far more than the file holds.
  putBigEndian32(huge.data(), 0xFFFFFFF0u);
  EXPECT_EQ(writeAndOpen(huge), nullptr);
}

TEST(ProfileMemory, WithoutLengthTrustsOnlyASaneSizeField) {
  std::vector<uint8_t> bytes = readFile(kSrgbProfile);
  // Size fields beyond the bound or below the header are refused before
  // anything past the header is read (AddressSanitizer watches the copy).
  for (uint32_t size : {0u, 100u, 131u, TINTA_MAX_PROFILE_BYTES + 1, 0xFFFFFFFFu}) {
    // Exactly the 128-byte header and the 4-byte tag count, in a heap block of its own, so a read
    // of even one byte more is caught. Of the sizes tried, 131 is one short of this block and
    // TINTA_MAX_PROFILE_BYTES + 1 is just over the upper bound.
    std::vector<uint8_t> header(bytes.begin(), bytes.begin() + 132);
    putBigEndian32(header.data(), size);
    EXPECT_EQ(TINTA_getInstanceFromBuffer(header.data()), nullptr) << size;
  }
  std::vector<uint8_t> unsigned_ = bytes;
  // Overwrites the "acsp" signature that each ICC profile carries at offset 36. The size field
  // stays right, so the signature alone must cause the refusal.
  std::memcpy(unsigned_.data() + 36, "xxxx", 4);
  EXPECT_EQ(TINTA_getInstanceFromBuffer(unsigned_.data()), nullptr);
  EXPECT_EQ(TINTA_getInstanceFromBuffer(nullptr), nullptr);
}

TEST(ProfileMemory, WithLengthChecksTheSizeFieldAgainstIt) {
  std::vector<uint8_t> bytes = readFile(kSrgbProfile);
  const uint32_t size = uint32_t(bytes.size());
  // One byte short: the header now claims more than the caller says is there.
  EXPECT_EQ(TINTA_getInstanceFromBuffer2(bytes.data(), size - 1), nullptr);
  // Less than the 128-byte header, so not even the fixed fields are all present.
  EXPECT_EQ(TINTA_getInstanceFromBuffer2(bytes.data(), 100), nullptr);
  EXPECT_EQ(TINTA_getInstanceFromBuffer2(nullptr, size), nullptr);
  // Trailing bytes beyond the profile are fine.
  std::vector<uint8_t> padded = bytes;
  padded.resize(bytes.size() + 64, 0xEE);
  Instance longer(TINTA_getInstanceFromBuffer2(padded.data(), uint32_t(padded.size())));
  EXPECT_NE(longer.h, nullptr);
  // A damaged tag table inside a well-sized profile fails cleanly.
  std::vector<uint8_t> damaged = bytes;
  // The count follows the header directly. The size field still matches the length, so the size
  // check cannot catch this damage.
  putBigEndian32(damaged.data() + 128, 0x7FFFFFFF); /* tag count */
  // Either outcome is accepted: a refusal, or an instance that can still be queried and released.
  TINTA_Instance h = TINTA_getInstanceFromBuffer2(damaged.data(), size);
  if (h != nullptr) {
    // The engine may read lazily; a query must still not crash.
    TINTA_getNumComponents(h);
    TINTA_releaseInstance(&h);
  }
  // The copy is the instance's own: the caller's bytes may go.
  std::vector<uint8_t> transient = bytes;
  Instance copied(TINTA_getInstanceFromBuffer(transient.data()));
  // Zeroes the bytes first and then gives the memory back, so an instance that still pointed into
  // the caller's buffer would find no profile there.
  std::fill(transient.begin(), transient.end(), 0);
  transient.clear();
  transient.shrink_to_fit();
  Instance cmyk(TINTA_getInstance(kCmykProfile));
  // Setting up a conversion needs the profile's contents, so this works only if the instance kept
  // its own copy.
  Conversion conv(TINTA_getColorSpaceConversionInstance(copied.h, cmyk.h, 0));
  EXPECT_NE(conv.h, nullptr);
}

TEST(Predefined, SrgbOnly) {
  Instance srgb(TINTA_getInstanceFromPredefined(1104));
  ASSERT_NE(srgb.h, nullptr);
  EXPECT_EQ(TINTA_getNumComponents(srgb.h), 3);
  EXPECT_EQ(TINTA_getColorSpaceType(srgb.h), sig("RGB "));
  // The neighbouring number and zero are refused, not mapped to sRGB as a fallback.
  EXPECT_EQ(TINTA_getInstanceFromPredefined(1105), nullptr);
  EXPECT_EQ(TINTA_getInstanceFromPredefined(0), nullptr);
  // The built-in sRGB is the standard one: it agrees with the sRGB file.
  Instance file(TINTA_getInstance(kSrgbProfile));
  Conversion conv(TINTA_getColorSpaceConversionInstance(srgb.h, file.h, 1));
  std::vector<uint8_t> ramp;
  // Red rises, green falls and blue rises at half speed, so v = 100 gives (100, 155, 50). Swapped
  // channels would therefore show up, which a gray ramp would hide.
  for (int v = 0; v < 256; ++v) ramp.insert(ramp.end(), {uint8_t(v), uint8_t(255 - v), uint8_t(v / 2)});
  std::vector<uint8_t> out(ramp.size());
  ASSERT_EQ(TINTA_fromSourceToDestination(conv.h, ramp.data(), out.data(), 256), 0);
  // A failure prints the sample index: 301 is pixel 100 (301 / 3), channel 1, green.
  for (size_t i = 0; i < ramp.size(); ++i) EXPECT_NEAR(out[i], ramp[i], 1) << i;
}

TEST(ColorSpaces, ChannelCounts) {
  // In the MCHn and nCLR signatures the count is a hexadecimal digit, so F stands for 15 channels.
  // Unknown signatures and zero give 0 channels.
  const struct {
    uint32_t space;
    int32_t channels;
  } cases[] = {{sig("GRAY"), 1}, {sig("RGB "), 3},  {sig("Lab "), 3}, {sig("XYZ "), 3},
               {sig("CMY "), 3}, {sig("CMYK"), 4},  {sig("MCH6"), 6}, {sig("MCHF"), 15},
               {sig("7CLR"), 7}, {sig("FCLR"), 15}, {sig("ABCD"), 0}, {0, 0}};
  for (const auto &c : cases) EXPECT_EQ(TINTA_getNumComponentsForColorSpace(c.space), c.channels) << c.space;
  EXPECT_EQ(TINTA_getNumComponents(nullptr), 0);
  EXPECT_EQ(TINTA_getColorSpaceType(nullptr), 0u);
}

TEST(InstanceRelease, ClearsTheHandle) {
  TINTA_Instance h = TINTA_getInstance(kSrgbProfile);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(TINTA_releaseInstance(&h), 0);
  EXPECT_EQ(h, nullptr);
  // The handle is null by now, and releasing it again is a success; only a missing address is an
  // error.
  EXPECT_EQ(TINTA_releaseInstance(&h), 0);
  EXPECT_EQ(TINTA_releaseInstance(nullptr), -1);
}

// The generated gray profile as libuvoqil asks for it: a printer gray with
// the sRGB tone curve, so that sRGB neutrals keep their values.
const float kD50[3] = {0.9642f, 1.0f, 0.8249f};

// Converts the 256 sRGB neutrals to the given gray profile, so that out[v] is the gray for (v, v,
// v). The caller keeps ownership of the gray instance. The checks are EXPECTs because the function
// returns a value.
std::vector<uint8_t> srgbNeutralsToGray(TINTA_Instance gray) {
  Instance srgb(TINTA_getInstanceFromPredefined(TINTA_PREDEFINED_SRGB));
  Conversion conv(TINTA_getColorSpaceConversionInstance(srgb.h, gray, 1));
  EXPECT_NE(conv.h, nullptr);
  std::vector<uint8_t> neutrals;
  for (int v = 0; v < 256; ++v) neutrals.insert(neutrals.end(), {uint8_t(v), uint8_t(v), uint8_t(v)});
  // One byte per pixel: 768 RGB samples go in and 256 gray ones come out.
  std::vector<uint8_t> out(256);
  EXPECT_EQ(TINTA_fromSourceToDestination(conv.h, neutrals.data(), out.data(), 256), 0);
  return out;
}

TEST(MonochromeProfile, PrinterGrayKeepsSrgbNeutrals) {
  // The results in these tests show the two flags at work: the first reverses the scale, and the
  // second chooses the sRGB curve over a linear one.
  const uint8_t flags[2] = {0, 1};
  Instance gray(TINTA_createMonochromeProfile("prtr", 0, nullptr, kD50, flags, 1));
  ASSERT_NE(gray.h, nullptr);
  EXPECT_EQ(TINTA_getNumComponents(gray.h), 1);
  EXPECT_EQ(TINTA_getColorSpaceType(gray.h), sig("GRAY"));
  std::vector<uint8_t> out = srgbNeutralsToGray(gray.h);
  for (int v = 0; v < 256; ++v) EXPECT_NEAR(out[size_t(v)], v, 1) << v;

  // CMYK paper white is light, full black ink dark.
  Instance cmyk(TINTA_getInstance(kCmykProfile));
  Conversion conv(TINTA_getColorSpaceConversionInstance(cmyk.h, gray.h, 1));
  ASSERT_NE(conv.h, nullptr);
  // Two CMYK pixels: no ink at all, then black ink alone at full strength.
  const uint8_t inks[8] = {0, 0, 0, 0, 0, 0, 0, 255};
  uint8_t grays[2];
  ASSERT_EQ(TINTA_fromSourceToDestination(conv.h, inks, grays, 2), 0);
  EXPECT_GE(grays[0], 250);
  EXPECT_LE(grays[1], 80);
}

TEST(MonochromeProfile, ReversedLinearAndTabulatedCurves) {
  const uint8_t reversedSrgb[2] = {1, 1};
  Instance reversed(TINTA_createMonochromeProfile("prtr", 0, nullptr, kD50, reversedSrgb, 0));
  ASSERT_NE(reversed.h, nullptr);
  std::vector<uint8_t> out = srgbNeutralsToGray(reversed.h);
  // Reversed means that level 10 comes out as 245, within one step.
  for (int v = 0; v < 256; ++v) EXPECT_NEAR(out[size_t(v)], 255 - v, 1) << v;

  // Linear gray: sRGB middle gray (118) is about 18% luminance.
  const uint8_t linearFlags[2] = {0, 0};
  Instance linear(TINTA_createMonochromeProfile("mntr", 0, nullptr, kD50, linearFlags, 1));
  out = srgbNeutralsToGray(linear.h);
  // By the sRGB curve, ((118 / 255 + 0.055) / 1.055) ^ 2.4 is about 0.181, and 255 times that is
  // about 46. The tolerance accepts 45 to 47.
  EXPECT_NEAR(out[118], 0.1812 * 255, 1.5);

  // A tabulated curve equal to the identity gives the linear gray too.
  const uint16_t identity[2] = {0, 65535};
  Instance tabulated(TINTA_createMonochromeProfile("scnr", 2, identity, kD50, nullptr, 1));
  // out still holds the result of the linear profile above. The match is exact although the two
  // profiles have different device classes.
  EXPECT_EQ(srgbNeutralsToGray(tabulated.h), out);
}

TEST(MonochromeProfile, RefusesBadArguments) {
  const uint8_t flags[2] = {0, 1};
  const uint16_t curve[2] = {0, 65535};
  // Only the middle value is bad. NaN makes each ordinary comparison false, so a test such as
  // "less than zero" would let it pass.
  const float badWhite[3] = {0.96f, NAN, 0.82f};
  EXPECT_EQ(TINTA_createMonochromeProfile(nullptr, 0, nullptr, kD50, flags, 1), nullptr);
  // The class must be exactly four characters; a valid class with something after it is refused.
  EXPECT_EQ(TINTA_createMonochromeProfile("prtrx", 0, nullptr, kD50, flags, 1), nullptr);
  // A real ICC class, but that of device links, which do not describe a single gray device.
  EXPECT_EQ(TINTA_createMonochromeProfile("link", 0, nullptr, kD50, flags, 1), nullptr);
  // The entry count and the table must agree: a count without a table, a table without a count and
  // a table of a single entry are all refused.
  EXPECT_EQ(TINTA_createMonochromeProfile("prtr", 2, nullptr, kD50, flags, 1), nullptr);
  EXPECT_EQ(TINTA_createMonochromeProfile("prtr", 0, curve, kD50, flags, 1), nullptr);
  EXPECT_EQ(TINTA_createMonochromeProfile("prtr", 1, curve, kD50, flags, 1), nullptr);
  EXPECT_EQ(TINTA_createMonochromeProfile("prtr", 0, nullptr, nullptr, flags, 1), nullptr);
  EXPECT_EQ(TINTA_createMonochromeProfile("prtr", 0, nullptr, badWhite, flags, 1), nullptr);
}

TEST(LabProfile, WhitePointAndChecks) {
  // All three arguments are optional; with none given, the result is still a usable Lab profile.
  Instance lab(TINTA_getInstanceOfLab(nullptr, nullptr, nullptr));
  ASSERT_NE(lab.h, nullptr);
  EXPECT_EQ(TINTA_getColorSpaceType(lab.h), sig("Lab "));
  EXPECT_EQ(TINTA_getNumComponents(lab.h), 3);
  const float d65[3] = {0.9505f, 1.0f, 1.089f}, black[3] = {0, 0, 0}, range[4] = {-100, 100, -100, 100};
  Instance lab65(TINTA_getInstanceOfLab(d65, black, range));
  ASSERT_NE(lab65.h, nullptr);
  // L* 100 is the space's white: under absolute colorimetry, its XYZ.
  const float white[3] = {1.0f, 128.0f / 255, 128.0f / 255};
  float xyz[3];
  // Intent 3 is absolute colorimetric, so the result is the D65 white itself and not one adapted
  // to the D50 connection space. In the input, 128/255 encodes a and b of zero: 128 / 255 * 255 -
  // 128 = 0.
  ASSERT_EQ(TINTA_fromProfileToCIEXYZ(lab65.h, 3, white, xyz), 0);
  EXPECT_NEAR(xyz[0], d65[0], 2e-3);
  EXPECT_NEAR(xyz[1], d65[1], 2e-3);
  EXPECT_NEAR(xyz[2], d65[2], 2e-3);
  // The first pair has equal ends and so no extent, while the second is valid; one empty pair is
  // enough for a refusal.
  const float emptyRange[4] = {10, 10, -100, 100};
  const float nanBlack[3] = {0, NAN, 0};
  EXPECT_EQ(TINTA_getInstanceOfLab(d65, nullptr, emptyRange), nullptr);
  EXPECT_EQ(TINTA_getInstanceOfLab(d65, nanBlack, nullptr), nullptr);
}

TEST(MatrixInputProfile, CalibratedRgbAndGray) {
  // The sRGB primaries under D65 with a plain gamma.
  const float matrix[9] = {0.4124f, 0.2126f, 0.0193f, 0.3576f, 0.7152f, 0.1192f, 0.1805f, 0.0722f, 0.9505f};
  // The matrix goes primary by primary: the first three numbers are the X, Y and Z of red. Adding
  // the X values gives 0.4124 + 0.3576 + 0.1805 = 0.9505, the X of the white point passed here,
  // which is why full RGB must measure as that white below.
  Instance cal(
      TINTA_createMatrixInputProfile(3, 0.9505f, 1.0f, 1.089f, 0, 0, 0, 2.2f, 2.2f, 2.2f, matrix, 0));
  ASSERT_NE(cal.h, nullptr);
  EXPECT_EQ(TINTA_getColorSpaceType(cal.h), sig("RGB "));
  float xyz[3];
  const float white[3] = {1, 1, 1}, half[3] = {0.5f, 0.5f, 0.5f};
  ASSERT_EQ(TINTA_fromProfileToCIEXYZ(cal.h, 3, white, xyz), 0);
  EXPECT_NEAR(xyz[0], 0.9505, 2e-3);
  EXPECT_NEAR(xyz[1], 1.0, 2e-3);
  EXPECT_NEAR(xyz[2], 1.089, 2e-3);
  ASSERT_EQ(TINTA_fromProfileToCIEXYZ(cal.h, 3, half, xyz), 0);
  // The Y values of the primaries add up to 1, so for equal channels Y is the gamma curve itself:
  // 0.5 ^ 2.2 is about 0.218.
  EXPECT_NEAR(xyz[1], std::pow(0.5, 2.2), 2e-3);
  // Its white converts to sRGB white.
  Instance srgb(TINTA_getInstanceFromPredefined(TINTA_PREDEFINED_SRGB));
  Conversion conv(TINTA_getColorSpaceConversionInstance(cal.h, srgb.h, 1));
  uint8_t in[3] = {255, 255, 255}, out[3];
  ASSERT_EQ(TINTA_fromSourceToDestination(conv.h, in, out, 1), 0);
  for (uint8_t v : out) EXPECT_GE(v, 254);

  // With one component only the first gamma counts: the other two are zero and the matrix is null,
  // and the call still succeeds.
  Instance calGray(TINTA_createMatrixInputProfile(1, 0.9505f, 1.0f, 1.089f, 0, 0, 0, 1.8f, 0, 0, nullptr, 1));
  ASSERT_NE(calGray.h, nullptr);
  EXPECT_EQ(TINTA_getNumComponents(calGray.h), 1);
  // A single float is enough, because the input has as many values as the profile has components.
  const float g = 0.5f;
  ASSERT_EQ(TINTA_fromProfileToCIEXYZ(calGray.h, 3, &g, xyz), 0);
  EXPECT_NEAR(xyz[1], std::pow(0.5, 1.8), 2e-3);

  // Refused in turn: two components, a white point with zero luminance, and a negative gamma.
  EXPECT_EQ(TINTA_createMatrixInputProfile(2, 0.95f, 1, 1.09f, 0, 0, 0, 1, 1, 1, nullptr, 0), nullptr);
  EXPECT_EQ(TINTA_createMatrixInputProfile(3, 0.95f, 0, 1.09f, 0, 0, 0, 1, 1, 1, nullptr, 0), nullptr);
  EXPECT_EQ(TINTA_createMatrixInputProfile(3, 0.95f, 1, 1.09f, 0, 0, 0, -1, 1, 1, nullptr, 0), nullptr);
}

}  // namespace
