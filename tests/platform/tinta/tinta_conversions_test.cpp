// Conversions of the colour library checked against independent engines:
// ArgyllCMS (xicclu, collink) and vips icc_transform; device links made
// with linkicc; in-place runs; release and TINTA_exit.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <random>

#include "tinta_test_support.h"

using namespace tinta_test;

namespace {

/* Every combination of a few levels per channel, edges included, then
 * random colours: full scale is 255 or 65535. */
template <typename Sample>
std::vector<Sample> testColours(int channels, uint32_t fullScale) {
  static const int kLevels[] = {0, 1, 37, 91, 128, 170, 213, 254, 255};
  // Each extra channel multiplies the count: nine levels give 9 colours for gray and 729 for three
  // channels, while five levels keep four channels at 625.
  const int levels = channels == 4 ? 5 : 9; /* fewer levels for 4 channels */
  std::vector<Sample> samples;
  int combos = 1;
  for (int c = 0; c < channels; ++c) combos *= levels;
  // Reads i as a number in base levels, one digit per channel, lowest digit first. With nine
  // levels, i = 10 gives the digits 1, 1, 0 and so the 8-bit colour (1, 1, 0). At 16 bits each
  // level is multiplied by 65535 / 255 = 257, so 37 becomes 9509.
  for (int i = 0; i < combos; ++i)
    for (int c = 0, rest = i; c < channels; ++c, rest /= levels)
      samples.push_back(Sample(uint32_t(kLevels[(rest % levels) * (9 / levels)]) * fullScale / 255));
  // The fixed seed makes each run test the same colours, so a failure can be repeated. The modulus
  // is 256 or 65536, both powers of two, which keeps the random samples evenly spread.
  std::mt19937 random(7);
  // Counts samples, not colours: 500 per channel adds 500 whole colours, so the total stays a
  // multiple of the channel count. Three channels end up with 729 + 500 = 1229 colours.
  for (int i = 0; i < 500 * channels; ++i) samples.push_back(Sample(random() % (fullScale + 1)));
  return samples;
}

// Cuts interleaved samples into one vector per colour, the form the xicclu helpers take. The
// numbers keep their scale, so 8-bit input stays 0 to 255, and an incomplete colour at the end is
// left out.
template <typename Sample>
std::vector<std::vector<double>> asColours(const std::vector<Sample> &samples, int channels) {
  std::vector<std::vector<double>> colours;
  for (size_t i = 0; i + size_t(channels) <= samples.size(); i += size_t(channels))
    colours.emplace_back(samples.begin() + long(i), samples.begin() + long(i) + channels);
  return colours;
}

/* Largest difference between two runs of samples. */
template <typename Sample, typename Other>
double largestDifference(const std::vector<Sample> &got, const std::vector<Other> &want) {
  // A size mismatch is reported without stopping, so the loop below has to stop at the end of the
  // shorter vector.
  EXPECT_EQ(got.size(), want.size());
  double worst = 0;
  for (size_t i = 0; i < got.size() && i < want.size(); ++i)
    worst = std::fmax(worst, std::fabs(double(got[i]) - double(want[i])));
  return worst;
}

// The reverse of asColours: puts the colours end to end, so that xicclu's answers line up sample
// by sample with the interleaved output of convert.
std::vector<double> flatten(const std::vector<std::vector<double>> &colours) {
  std::vector<double> flat;
  for (const auto &c : colours) flat.insert(flat.end(), c.begin(), c.end());
  return flat;
}

// Runs a whole buffer through the library into a fresh one, taking both pixel layouts from the
// conversion itself. The conversion must not be null: a null one reports 0 source components,
// which would be the divisor here. Its depth must also match Sample, since a run of the other
// depth is refused.
template <typename Sample>
std::vector<Sample> convert(TINTA_Conversion conv, const std::vector<Sample> &in) {
  const size_t pixels = in.size() / size_t(TINTA_getNumSrcComponents(conv));
  std::vector<Sample> out(pixels * size_t(TINTA_getNumDstComponents(conv)));
  // The sample size selects the entry point at run time, so both calls are compiled for both
  // sample types.
  int32_t rc = sizeof(Sample) == 1
                   ? TINTA_fromSourceToDestination(conv, in.data(), out.data(), uint32_t(pixels))
                   : TINTA_fromSourceToDestination16(conv, in.data(), out.data(), uint32_t(pixels));
  // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and do
  // not compile in a function that returns one.
  EXPECT_EQ(rc, 0);
  return out;
}

// One source and destination pair with its rendering intent. The intent is held twice, as the
// library's number and as vips's name, and the two must agree: 0 perceptual, 1 relative, 2
// saturation.
struct PairCase {
  const char *source;
  const char *destination;
  int32_t intent;
  const char *intentName; /* vips's name; xicclu takes its first letter */
  int inChannels;
  double argyllTolerance; /* 8-bit steps; 0: no check against ArgyllCMS */
};
// GoogleTest finds this by argument-dependent lookup and uses it to describe the parameter;
// without it, a failure would show the struct as raw bytes.
void PrintTo(const PairCase &c, std::ostream *os) {
  *os << c.source << " -> " << c.destination << " " << c.intentName;
}

// Every conversion matches vips icc_transform (lcms2 under its own driver)
// within one step at 8 and 16 bits. Where ArgyllCMS evaluates the same
// profiles the same way (matrix/shaper profiles), the 8-bit result is also
// within one step of its exact result; table-based profiles are
// interpolated by Argyll's own rules and differ by more.
class ProfilePair : public ::testing::TestWithParam<PairCase> {};

TEST_P(ProfilePair, EightBitsAgainstIndependentEngines) {
  const PairCase &c = GetParam();
  Instance src(TINTA_getInstance(c.source)), dst(TINTA_getInstance(c.destination));
  ASSERT_NE(src.h, nullptr);
  ASSERT_NE(dst.h, nullptr);
  Conversion conv(TINTA_getColorSpaceConversionInstance(src.h, dst.h, c.intent));
  ASSERT_NE(conv.h, nullptr);
  // Checked against the table because inChannels, not the conversion, decides how the test colours
  // are laid out and how the other engines read them.
  EXPECT_EQ(TINTA_getNumSrcComponents(conv.h), c.inChannels);
  EXPECT_EQ(TINTA_getNumDstComponents(conv.h), TINTA_getNumComponents(dst.h));
  // The same samples go to all the engines, so results can be compared index by index.
  auto in = testColours<uint8_t>(c.inChannels, 255);
  auto got = convert(conv.h, in);
  EXPECT_LE(largestDifference(got, vipsTransform(c.source, c.destination, c.intentName, c.inChannels, in)),
            1.0);
  if (c.argyllTolerance > 0) {
    // Makes a one-letter string for xicclu, such as "r" from "relative" or "p" from "perceptual".
    const char intent[2] = {c.intentName[0], 0};
    // The wanted values stay fractional while the library's are whole steps, so rounding alone can
    // account for half a step of the tolerance.
    auto want = flatten(xiccluPair(c.source, c.destination, intent, 255, asColours(in, c.inChannels)));
    EXPECT_LE(largestDifference(got, want), c.argyllTolerance);
  }
}

TEST_P(ProfilePair, SixteenBitsAgainstVips) {
  const PairCase &c = GetParam();
  Instance src(TINTA_getInstance(c.source)), dst(TINTA_getInstance(c.destination));
  // The true flag goes with each wrapped 16-bit conversion. Each depth has its own release
  // function, and the wrong one returns -1 and keeps the handle, as ConversionRelease checks.
  Conversion conv(pair16(src.h, dst.h, c.intent), true);
  ASSERT_NE(conv.h, nullptr);
  auto in = testColours<uint16_t>(c.inChannels, 65535);
  // One step here is 1/65535 of full scale, 257 times finer than the step allowed in the 8-bit
  // test.
  EXPECT_LE(largestDifference(convert(conv.h, in),
                              vipsTransform(c.source, c.destination, c.intentName, c.inChannels, in)),
            1.0);
}

// Between them the pairs cover three and four channels in and one, three and four out. sRGB to
// CMYK runs under three intents. A tolerance of 0 in the last column skips the ArgyllCMS check.
INSTANTIATE_TEST_SUITE_P(
    Profiles, ProfilePair,
    ::testing::Values(PairCase{kAdobeProfile, kSrgbProfile, 1, "relative", 3, 1.0},
                      // Two steps: the darkest codes through Adobe RGB's pure power curve.
                      PairCase{kSrgbProfile, kAdobeProfile, 0, "perceptual", 3, 2.0},
                      PairCase{kSrgbProfile, kCmykProfile, 0, "perceptual", 3, 0},
                      PairCase{kSrgbProfile, kCmykProfile, 1, "relative", 3, 0},
                      PairCase{kSrgbProfile, kCmykProfile, 2, "saturation", 3, 0},
                      PairCase{kCmykProfile, kSrgbProfile, 1, "relative", 4, 0},
                      PairCase{kCmykProfile, kAdobeProfile, 0, "perceptual", 4, 0},
                      PairCase{kSrgbProfile, kGrayProfile, 1, "relative", 3, 0}));

TEST(DeviceLink, ConvertsLikeTheProfilePairItLinks) {
  std::string link = makeLink("tinta_link", kSrgbProfile, kCmykProfile, 1);
  Instance linkInstance(TINTA_getInstance(link.c_str()));
  // Deleted as soon as it has been opened and before the first assertion, so a failed test leaves
  // no file behind. It also means that the conversions below must work without the path.
  std::remove(link.c_str());
  ASSERT_NE(linkInstance.h, nullptr);
  Instance src(TINTA_getInstance(kSrgbProfile)), dst(TINTA_getInstance(kCmykProfile));

  // A link already holds both ends and the intent it was made with. It is therefore passed alone,
  // as a list of one, and with intent 0 it still has to match the pair converted under intent 1.
  Conversion byLink(TINTA_getColorSpaceConversionInstance3(&linkInstance.h, 1, 0, 0));
  Conversion byPair(TINTA_getColorSpaceConversionInstance(src.h, dst.h, 1));
  ASSERT_NE(byLink.h, nullptr);
  // The single instance must report the link's two sides separately: three RGB channels in and
  // four CMYK channels out.
  EXPECT_EQ(TINTA_getNumSrcComponents(byLink.h), 3);
  EXPECT_EQ(TINTA_getNumDstComponents(byLink.h), 4);
  auto in8 = testColours<uint8_t>(3, 255);
  EXPECT_LE(largestDifference(convert(byLink.h, in8), convert(byPair.h, in8)), 1.0);

  // The 16-bit set-up takes arrays of intents and options, here with one entry for the one
  // instance, where the 8-bit call takes plain values.
  const int32_t zeroIntent = 0;
  const uint64_t noOptions = 0;
  Conversion byLink16(TINTA_getColorSpaceConversion16Instance(&linkInstance.h, 1, &zeroIntent, &noOptions),
                      true);
  Conversion byPair16(pair16(src.h, dst.h, 1), true);
  ASSERT_NE(byLink16.h, nullptr);
  auto in16 = testColours<uint16_t>(3, 65535);
  // 257 is one 8-bit step on the 16-bit scale (65535 / 255), so the link gets the same relative
  // allowance as in the 8-bit comparison above.
  EXPECT_LE(largestDifference(convert(byLink16.h, in16), convert(byPair16.h, in16)), 257.0);
}

TEST(ConversionSetUp, RefusesBadArguments) {
  Instance srgb(TINTA_getInstanceFromPredefined(TINTA_PREDEFINED_SRGB));
  Instance cmyk(TINTA_getInstance(kCmykProfile));
  EXPECT_EQ(TINTA_getColorSpaceConversionInstance(srgb.h, nullptr, 0), nullptr);
  EXPECT_EQ(TINTA_getColorSpaceConversionInstance(nullptr, cmyk.h, 0), nullptr);
  // 4 and -1 lie just outside the intents 0 to 3, one on each side.
  EXPECT_EQ(TINTA_getColorSpaceConversionInstance(srgb.h, cmyk.h, 4), nullptr);
  EXPECT_EQ(TINTA_getColorSpaceConversionInstance(srgb.h, cmyk.h, -1), nullptr);
  EXPECT_EQ(TINTA_getColorSpaceConversionInstance3(nullptr, 1, 0, 0), nullptr);
  EXPECT_EQ(TINTA_getColorSpaceConversionInstance3(&srgb.h, 0, 0, 0), nullptr);
  // The first intent is valid and the second is not, so a check of the first entry alone would let
  // this list through.
  const int32_t intents[2] = {0, 7};
  TINTA_Instance pair[2] = {srgb.h, cmyk.h};
  EXPECT_EQ(TINTA_getColorSpaceConversion16Instance(pair, 2, intents, nullptr), nullptr);
  EXPECT_EQ(TINTA_getColorSpaceConversion16Instance(pair, 2, nullptr, nullptr), nullptr);
  // A null conversion counts as having no channels instead of returning a negative error code, so
  // callers must not divide by the result unchecked.
  EXPECT_EQ(TINTA_getNumSrcComponents(nullptr), 0);
  EXPECT_EQ(TINTA_getNumDstComponents(nullptr), 0);
}

TEST(ConversionRun, RefusesBadArgumentsAndTheOtherDepth) {
  Instance srgb(TINTA_getInstanceFromPredefined(TINTA_PREDEFINED_SRGB));
  Instance cmyk(TINTA_getInstance(kCmykProfile));
  Conversion conv8(TINTA_getColorSpaceConversionInstance(srgb.h, cmyk.h, 0));
  Conversion conv16(pair16(srgb.h, cmyk.h, 0), true);
  // Eight bytes hold one CMYK pixel at 16 bits, the largest pixel either conversion handles, so
  // even a call that wrongly ran would stay inside the array.
  uint8_t pixel[8] = {0};
  EXPECT_LT(TINTA_fromSourceToDestination(nullptr, pixel, pixel, 1), 0);
  EXPECT_LT(TINTA_fromSourceToDestination(conv8.h, nullptr, pixel, 1), 0);
  EXPECT_LT(TINTA_fromSourceToDestination(conv8.h, pixel, nullptr, 1), 0);
  // A conversion runs only at the depth it was made for; each entry point must refuse the other
  // kind, whose samples have another size.
  EXPECT_LT(TINTA_fromSourceToDestination(conv16.h, pixel, pixel, 1), 0);
  EXPECT_LT(TINTA_fromSourceToDestination16(conv8.h, pixel, pixel, 1), 0);
  // No pixels is a success with nothing to do, not an error.
  EXPECT_EQ(TINTA_fromSourceToDestination(conv8.h, pixel, pixel, 0), 0);
}

// In place with pixels of another size: the same bytes as out of place.
struct InPlaceCase {
  const char *source; /* NULL: the built-in sRGB */
  const char *destination;
};
// Streaming a null char pointer is undefined behaviour, so the built-in profile is given a name of
// its own here.
void PrintTo(const InPlaceCase &c, std::ostream *os) {
  *os << (c.source != nullptr ? c.source : "built-in sRGB") << " -> " << c.destination;
}

class InPlace : public ::testing::TestWithParam<InPlaceCase> {};

// Converts the same colours out of place and then within one buffer, and compares the two. Growing
// pixels are the hard case: with gray to RGB, the output of pixel 0 fills samples 0 to 2, where
// the inputs of pixels 1 and 2 still wait to be read.
template <typename Sample>
void expectInPlaceMatches(TINTA_Conversion conv) {
  const int inChannels = TINTA_getNumSrcComponents(conv), outChannels = TINTA_getNumDstComponents(conv);
  auto in = testColours<Sample>(inChannels, sizeof(Sample) == 1 ? 255 : 65535);
  auto outOfPlace = convert(conv, in);
  const size_t pixels = in.size() / size_t(inChannels);
  // The buffer has to hold the larger of the two layouts. For 1125 CMYK colours going to RGB that
  // is 4500 samples, of which the output uses 3375.
  std::vector<Sample> buffer(pixels * size_t(std::max(inChannels, outChannels)));
  std::copy(in.begin(), in.end(), buffer.begin());
  int32_t rc = sizeof(Sample) == 1
                   ? TINTA_fromSourceToDestination(conv, buffer.data(), buffer.data(), uint32_t(pixels))
                   : TINTA_fromSourceToDestination16(conv, buffer.data(), buffer.data(), uint32_t(pixels));
  // A failed ASSERT leaves only this helper, so the test still goes on to the other depth.
  ASSERT_EQ(rc, 0);
  // When pixels shrink, the tail still holds old input; cutting it off leaves just the converted
  // samples to compare.
  buffer.resize(outOfPlace.size());
  // No tolerance: both runs use the same conversion on the same input, so any difference comes
  // from the overlap.
  EXPECT_EQ(buffer, outOfPlace);
}

TEST_P(InPlace, SameBytesAsOutOfPlace) {
  Instance src(GetParam().source != nullptr ? TINTA_getInstance(GetParam().source)
                                            : TINTA_getInstanceFromPredefined(TINTA_PREDEFINED_SRGB));
  Instance dst(TINTA_getInstance(GetParam().destination));
  Conversion conv8(TINTA_getColorSpaceConversionInstance(src.h, dst.h, 0));
  Conversion conv16(pair16(src.h, dst.h, 0), true);
  // Both handles are checked before the helper divides by their channel counts.
  ASSERT_NE(conv8.h, nullptr);
  ASSERT_NE(conv16.h, nullptr);
  expectInPlaceMatches<uint8_t>(conv8.h);
  expectInPlaceMatches<uint16_t>(conv16.h);
}

INSTANTIATE_TEST_SUITE_P(PixelSizes, InPlace,
                         ::testing::Values(InPlaceCase{kGrayProfile, kSrgbProfile},    /* 1 -> 3 */
                                           InPlaceCase{nullptr, kCmykProfile},         /* 3 -> 4 */
                                           InPlaceCase{kCmykProfile, kSrgbProfile},    /* 4 -> 3 */
                                           InPlaceCase{kAdobeProfile, kSrgbProfile})); /* 3 -> 3 */

TEST(ConversionLifetime, OutlivesItsInstancesAndTintaExit) {
  Instance src(TINTA_getInstanceFromPredefined(TINTA_PREDEFINED_SRGB));
  Instance dst(TINTA_getInstance(kCmykProfile));
  Conversion conv(TINTA_getColorSpaceConversionInstance(src.h, dst.h, 1));
  ASSERT_NE(conv.h, nullptr);
  auto in = testColours<uint8_t>(3, 255);
  auto before = convert(conv.h, in);

  // Release the instances and end the library's use twice over: the
  // conversion and a still-held instance go on working.
  Instance held(TINTA_getInstance(kAdobeProfile));
  // The release also sets src.h to null, and releasing an empty handle returns 0, so nothing is
  // released twice through this wrapper.
  EXPECT_EQ(TINTA_releaseInstance(&src.h), 0);
  EXPECT_EQ(TINTA_releaseInstance(&dst.h), 0);
  TINTA_exit();
  TINTA_exit();
  // Exact equality, because the same conversion object has to give the same bytes as before the
  // exit.
  EXPECT_EQ(convert(conv.h, in), before);

  // New objects after the exit work with the ones made before it.
  Instance again(TINTA_getInstanceFromPredefined(TINTA_PREDEFINED_SRGB));
  Instance cmyk(TINTA_getInstance(kCmykProfile));
  Conversion fresh(TINTA_getColorSpaceConversionInstance(again.h, cmyk.h, 1));
  ASSERT_NE(fresh.h, nullptr);
  EXPECT_EQ(convert(fresh.h, in), before);
  // Joins an instance opened before the exit with one opened after it.
  Conversion mixed(TINTA_getColorSpaceConversionInstance(held.h, cmyk.h, 1));
  EXPECT_NE(mixed.h, nullptr);
}

TEST(ConversionRelease, ClearsTheHandleAndChecksTheDepth) {
  Instance src(TINTA_getInstanceFromPredefined(TINTA_PREDEFINED_SRGB));
  Instance dst(TINTA_getInstance(kCmykProfile));
  // Plain handles without the wrapper, since this test releases them itself and looks at what each
  // call does to the variable.
  TINTA_Conversion conv8 = TINTA_getColorSpaceConversionInstance(src.h, dst.h, 0);
  TINTA_Conversion conv16 = pair16(src.h, dst.h, 0);
  ASSERT_NE(conv8, nullptr);
  ASSERT_NE(conv16, nullptr);
  // The release of the other depth refuses and keeps the handle.
  EXPECT_EQ(TINTA_releaseColorSpaceConversion16Instance(&conv8), -1);
  // The handle has to survive the refusal, or the matching release below would have nothing left
  // to free.
  EXPECT_NE(conv8, nullptr);
  EXPECT_EQ(TINTA_releaseColorSpaceConversionInstance(&conv16), -1);
  EXPECT_NE(conv16, nullptr);
  EXPECT_EQ(TINTA_releaseColorSpaceConversionInstance(&conv8), 0);
  EXPECT_EQ(conv8, nullptr);
  EXPECT_EQ(TINTA_releaseColorSpaceConversion16Instance(&conv16), 0);
  EXPECT_EQ(conv16, nullptr);
  // An empty handle is nothing to release; no address is a failure.
  EXPECT_EQ(TINTA_releaseColorSpaceConversionInstance(&conv8), 0);
  EXPECT_EQ(TINTA_releaseColorSpaceConversion16Instance(&conv16), 0);
  EXPECT_EQ(TINTA_releaseColorSpaceConversionInstance(nullptr), -1);
  EXPECT_EQ(TINTA_releaseColorSpaceConversion16Instance(nullptr), -1);
}

}  // namespace
