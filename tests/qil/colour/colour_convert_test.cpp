// The ICC kinds of the colour conversion stage driven row by row: results
// equal to the colour library's own conversion of the same profiles, alpha
// carried through, tag planes, attributes, refused inputs, gray whose 0 is
// white, device links, CMYK to gray, set-up failures and the wrappers.
#include <lcms2.h>

#include <random>

#include "colour_oracles.h"
#include "colour_stage_support.h"

using namespace colour_stage;
using colour_test::kAdobeProfile;
using colour_test::kCmykProfile;
using colour_test::kGrayProfile;
using colour_test::kSrgbProfile;

namespace {

// Random samples whose first eight alternate between 0 and full scale, so that both ends of the
// range occur in each row: an 8-bit RGB row starts with (0, 255, 0) and (255, 0, 255). The same
// seed gives the same samples again.
template <typename Sample>
std::vector<Sample> randomSamples(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  const uint32_t full = sizeof(Sample) == 1 ? 255 : 65535;
  std::vector<Sample> samples(count);
  for (Sample &s : samples) s = Sample(random() % (full + 1));
  for (size_t i = 0; i < count && i < 8; ++i) samples[i] = i % 2 ? Sample(full) : 0;
  return samples;
}

/* The colour library's conversion of the same profiles, as the reference:
 * the library itself is checked against ArgyllCMS and vips. NULL is the
 * built-in sRGB. */
template <typename Sample>
std::vector<Sample> libraryConversion(const char *source, const char *destination, int32_t engineIntent,
                                      const std::vector<Sample> &in) {
  TINTA_Instance pair[2] = {
      source ? TINTA_getInstance(source) : TINTA_getInstanceFromPredefined(1104),
      destination ? TINTA_getInstance(destination) : TINTA_getInstanceFromPredefined(1104)};
  const int32_t intents[2] = {engineIntent, engineIntent};
  const bool sixteen = sizeof(Sample) == 2;
  // The 16-bit call takes the profiles as an array with one intent for each, the 8-bit call takes
  // two profiles and a single intent. Both branches end up with the same intent for the pair.
  TINTA_Conversion conv = sixteen ? TINTA_getColorSpaceConversion16Instance(pair, 2, intents, nullptr)
                                  : TINTA_getColorSpaceConversionInstance(pair[0], pair[1], engineIntent);
  EXPECT_NE(conv, nullptr);
  // The pixel count comes from the conversion's own source channels, so the input must hold colour
  // samples alone; with alpha left in, the pixels would be misread. Callers cut it out with
  // channelsOf() first.
  const size_t pixels = in.size() / (size_t)TINTA_getNumSrcComponents(conv);
  std::vector<Sample> out(pixels * (size_t)TINTA_getNumDstComponents(conv));
  if (sixteen)
    TINTA_fromSourceToDestination16(conv, in.data(), out.data(), (uint32_t)pixels);
  else
    TINTA_fromSourceToDestination(conv, in.data(), out.data(), (uint32_t)pixels);
  // A conversion has to go back through the release function of its own depth. The profile
  // instances are released here too, so the caller is left with nothing but the samples.
  sixteen ? TINTA_releaseColorSpaceConversion16Instance(&conv)
          : TINTA_releaseColorSpaceConversionInstance(&conv);
  TINTA_releaseInstance(&pair[0]);
  TINTA_releaseInstance(&pair[1]);
  return out;
}

/* Splits interleaved pixels of colours + alpha samples into colour and
 * alpha runs, or joins them. */
template <typename Sample>
std::vector<Sample> channelsOf(const std::vector<Sample> &pixels, size_t stride, size_t first, size_t count) {
  std::vector<Sample> part;
  // Walks whole pixels and drops an incomplete one at the end. With stride 5, first 4 and count 1
  // it collects the alpha of CMYK plus alpha; a count of 0 gives an empty vector, so comparisons
  // of absent alpha hold.
  for (size_t p = 0; p + stride <= pixels.size(); p += stride)
    part.insert(part.end(), pixels.begin() + long(p + first), pixels.begin() + long(p + first + count));
  return part;
}

// One conversion to check at both depths. The colour counts leave alpha out: it is added on the
// input and on the output side alike, so two alphas on RGB to CMYK mean 5 samples in and 6 out.
struct IccCase {
  const char *name;
  const char *source; /* NULL: built-in sRGB */
  const char *destination;
  QIL_RenderingIntent intent;
  uint32_t inColours, outColours, alphaCount;
};

// GoogleTest finds this overload by the argument's type and prints the case's name in messages in
// place of its raw bytes.
void PrintTo(const IccCase &c, std::ostream *os) { *os << c.name; }

// Holds the check as a member template because a TEST_P body can't be a template itself; the two
// tests below call it once for each sample type.
class IccStage : public Stage, public testing::WithParamInterface<IccCase> {
 protected:
  template <typename Sample>
  void check() {
    const IccCase &c = GetParam();
    const uint32_t cols = 97, inChannels = c.inColours + c.alphaCount,
                   outChannels = c.outColours + c.alphaCount;
    image.withTags = true;
    // The rows come from different seeds, so a stage that returned the first row twice would be
    // noticed.
    std::vector<std::vector<Sample>> rows = {randomSamples<Sample>(cols * inChannels, 1),
                                             randomSamples<Sample>(cols * inChannels, 2)};
    source<Sample>(rows, cols, inChannels, c.alphaCount);
    // The 0 after each profile says that it is a file name; a 1, as in the set-up failures below,
    // says that it is the profile's bytes in memory.
    ASSERT_EQ(QIL_setColorConvert(process, c.source, 0, c.destination, 0, c.intent), 0) << log.all();
    auto out = pullAll<Sample>();
    ASSERT_EQ(out.size(), 2u);
    const ImageAttributes *a = attributes();
    EXPECT_EQ(a->channels, outChannels);
    EXPECT_EQ(a->alphaCount, c.alphaCount);
    EXPECT_EQ(a->bytesPerRow, cols * outChannels * sizeof(Sample));
    // Four output colours are inks, where 0 means bare paper and so white; gray and RGB results
    // have 0 as black.
    EXPECT_EQ(a->whiteIsZero, c.outColours == 4 ? 1u : 0u);
    // Exactly one conversion is left, the one of the image's depth.
    EXPECT_EQ(params()->conversion8 != nullptr, sizeof(Sample) == 1);
    EXPECT_EQ(params()->conversion16 != nullptr, sizeof(Sample) == 2);
    for (size_t r = 0; r < rows.size(); ++r) {
      auto colours = channelsOf(rows[r], inChannels, 0, c.inColours);
      // The match is exact, with no tolerance: the stage has to give the samples the library gives
      // for the colours alone, under the intent that mapRenderingIntent() chooses.
      EXPECT_EQ(channelsOf(out[r], outChannels, 0, c.outColours),
                libraryConversion(c.source, c.destination, mapRenderingIntent(c.intent), colours));
      // Alpha must come through unchanged, although its place in the pixel moves when the number
      // of colours changes: from index 3 to index 4 for RGB to CMYK.
      EXPECT_EQ(channelsOf(out[r], outChannels, c.outColours, c.alphaCount),
                channelsOf(rows[r], inChannels, c.inColours, c.alphaCount));
    }
  }
};

TEST_P(IccStage, EightBits) { check<uint8_t>(); }
TEST_P(IccStage, SixteenBits) { check<uint16_t>(); }

// The table covers pixels that grow, such as gray to RGB with 1 sample in and 3 out, and pixels
// that shrink, such as RGB with alpha to gray with alpha, 4 in and 2 out.
INSTANTIATE_TEST_SUITE_P(
    Conversions, IccStage,
    testing::Values(
        IccCase{"srgbToCmyk", nullptr, kCmykProfile, QIL_INTENT_RELATIVE_COLORIMETRIC, 3, 4, 0},
        IccCase{"srgbAlphaToCmykAlpha", nullptr, kCmykProfile, QIL_INTENT_PERCEPTUAL, 3, 4, 1},
        IccCase{"rgbTwoAlphasToCmyk", kAdobeProfile, kCmykProfile, QIL_INTENT_SATURATION, 3, 4, 2},
        IccCase{"cmykToRgbInPlace", kCmykProfile, kAdobeProfile, QIL_INTENT_RELATIVE_COLORIMETRIC, 4, 3, 0},
        IccCase{"rgbAlphaToRgbAlpha", kAdobeProfile, nullptr, QIL_INTENT_PERCEPTUAL, 3, 3, 1},
        IccCase{"rgbAlphaToGrayInPlace", kSrgbProfile, kGrayProfile, QIL_INTENT_ABSOLUTE_COLORIMETRIC, 3, 1,
                1},
        IccCase{"grayToRgb", kGrayProfile, nullptr, QIL_INTENT_PERCEPTUAL, 1, 3, 0}),
    [](const testing::TestParamInfo<IccCase> &info) { return std::string(info.param.name); });

TEST(RenderingIntent, MapsToTheColourLibrary) {
  // Each pair is the public intent and the library's number for it. 1 and 2 change places, and
  // values outside 0 to 3 fall back to 0.
  const int32_t want[][2] = {{0, 0}, {1, 2}, {2, 1}, {3, 3}, {4, 0}, {-1, 0}, {1000, 0}};
  for (const auto &w : want) EXPECT_EQ(mapRenderingIntent(w[0]), w[1]) << w[0];
}

// Gray whose 0 is white is turned over before the conversion, which takes
// 0 as black: paper white stays white.
TEST_F(Stage, GrayWithWhiteZeroIsConvertedTurnedOver) {
  std::vector<uint8_t> gray;
  for (int v = 0; v < 256; ++v) gray.push_back(uint8_t(v));
  // The last two arguments are the alpha count, 0, and the flag that makes 0 white, 1. The row
  // holds each gray level once, so a pixel's column is also its value.
  source<uint8_t>({gray}, 256, 1, 0, 1);
  ASSERT_EQ(QIL_setColorConvert(process, kGrayProfile, 0, nullptr, 0, 0), 0);
  auto out = pullAll<uint8_t>();
  ASSERT_EQ(out.size(), 1u);
  std::vector<uint8_t> turned;
  for (int v = 0; v < 256; ++v) turned.push_back(uint8_t(255 - v));
  EXPECT_EQ(out[0], libraryConversion<uint8_t>(kGrayProfile, nullptr, 0, turned));
  EXPECT_EQ(out[0][0], 255); /* white */
  // The last pixel's red sample: its gray 255 is black in this sense and becomes 0 once turned
  // over.
  EXPECT_EQ(out[0][255 * 3], 0);
  EXPECT_EQ(attributes()->whiteIsZero, 0u);
}

TEST_F(Stage, GrayAlphaWithWhiteZeroAtSixteenBits) {
  // Three pixels of gray and alpha in turn. The grays 0, 65535 and 30000 are turned over to 65535,
  // 0 and 35535, while the alphas 100, 200 and 300 must stay as they are.
  std::vector<uint16_t> pixels = {0, 100, 65535, 200, 30000, 300};
  source<uint16_t>({pixels}, 3, 2, 1, 1);
  ASSERT_EQ(QIL_setColorConvert(process, kGrayProfile, 0, kCmykProfile, 0, 0), 0);
  auto out = pullAll<uint16_t>();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(channelsOf(out[0], 5, 0, 4), libraryConversion<uint16_t>(kGrayProfile, kCmykProfile, 0,
                                                                     std::vector<uint16_t>{65535, 0, 35535}));
  EXPECT_EQ(channelsOf(out[0], 5, 4, 1), (std::vector<uint16_t>{100, 200, 300}));
}

// An input description that the stage can't convert, and the log line that names the reason. The
// test gives each case to a conversion from sRGB to CMYK, which needs three colours at 8 or 16
// bits with 0 as black.
struct RefusedInput {
  const char *name;
  uint32_t bits, channels, alphaCount, whiteIsZero;
  const char *message;
};

void PrintTo(const RefusedInput &c, std::ostream *os) { *os << c.name; }

class RefusedInputs : public Stage, public testing::WithParamInterface<RefusedInput> {};

// The source stage is put together by hand because the depth is a value of the case, and a 1-bit
// row has no sample type of its own.
TEST_P(RefusedInputs, FailWhenTheRunSetsTheStageUp) {
  const RefusedInput &c = GetParam();
  ImageAttributes &a = image.attributes;
  a.rows = 1;
  a.cols = 8;
  a.channels = c.channels;
  a.bitsPerSample = c.bits;
  a.bytesPerRow = qil_bytesPerRow(8, c.channels, c.bits);
  a.alphaCount = c.alphaCount;
  a.whiteIsZero = c.whiteIsZero;
  image.rows.push_back(std::vector<uint8_t>(a.bytesPerRow, 0));
  Job *job = QIL_addJob(process);
  job->params = &image;
  job->GetAttribute = sourceGetAttribute;
  job->GetRow = sourceGetRow;
  // The image belongs to the fixture, so the process must not release it together with the job.
  job->destroyParams = nullptr;
  // The set-up call succeeds because it doesn't look at the input. The refusal comes when the
  // attributes are asked for, and it has to make the whole run fail as well.
  ASSERT_EQ(QIL_setSRGBtoCMYK(process, kCmykProfile, 0), 0);
  EXPECT_EQ(attributes(), nullptr);
  EXPECT_TRUE(log.contains(c.message)) << log.all();
  EXPECT_EQ(QIL_doProcess(process), -1);
}

// Colours are the channels less the alphas. The last case has 4 channels with 2 counted as alpha,
// which leaves 2 colours and so no RGB, although 4 channels with one alpha would be accepted.
INSTANTIATE_TEST_SUITE_P(
    Inputs, RefusedInputs,
    testing::Values(
        RefusedInput{"oneBit", 1, 3, 0, 0,
                     "QIL_colorConvertGetAttribute: ERROR - input image not in 8 or 16 bit!\n"},
        RefusedInput{"rgbInInkSense", 8, 3, 0, 1,
                     "QIL_colorConvertGetAttribute: ERROR - input RGB not in additive sense!\n"},
        RefusedInput{
            "gray", 8, 1, 0, 0,
            "QIL_colorConvertGetAttribute: ERROR - input color space incompatible with input ICC profile\n"},
        RefusedInput{
            "cmyk", 16, 4, 0, 1,
            "QIL_colorConvertGetAttribute: ERROR - input color space incompatible with input ICC profile\n"},
        RefusedInput{
            "rgbWithTwoAlphasCounted", 8, 4, 2, 0,
            "QIL_colorConvertGetAttribute: ERROR - input color space incompatible with input ICC profile\n"}),
    [](const testing::TestParamInfo<RefusedInput> &info) { return std::string(info.param.name); });

TEST_F(Stage, CmykToGrayAtEightBits) {
  // Four CMYK pixels: bare paper, full black ink, half of the three coloured inks, and half black
  // ink. The output is gray with 0 as black, so more ink must give a smaller value.
  const std::vector<uint8_t> inks = {0, 0, 0, 0, 0, 0, 0, 255, 128, 128, 128, 0, 0, 0, 0, 128};
  source<uint8_t>({inks}, 4, 4, 0, 1);
  ASSERT_EQ(QIL_setDeviceCMYKtoGray(process, kCmykProfile, QIL_INTENT_RELATIVE_COLORIMETRIC), 0);
  EXPECT_TRUE(log.contains("setDeviceCMYKtoGray() ok\n"));
  // The set-up makes an 8-bit conversion alone, so this is already null before a row has been
  // pulled.
  EXPECT_EQ(params()->conversion16, nullptr);
  auto out = pullAll<uint8_t>();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(attributes()->channels, 1u);
  EXPECT_EQ(attributes()->whiteIsZero, 0u);
  ASSERT_EQ(out[0].size(), 4u);
  EXPECT_GE(out[0][0], 250); /* paper */
  EXPECT_LE(out[0][1], 80);  /* full black ink */
  EXPECT_LT(out[0][2], out[0][0]);
  EXPECT_LT(out[0][3], out[0][0]);
  // Half black ink has to lie between full black and paper, which a conversion with inverted or
  // clipped black would miss.
  EXPECT_GT(out[0][3], out[0][1]);
}

// The gray conversion exists at 8 bits only: 16-bit input is refused when
// the run sets the stage up, never converted without a conversion.
TEST_F(Stage, CmykToGrayRefusesSixteenBits) {
  // The samples themselves don't matter here: the depth alone leads to the refusal, first when the
  // attributes are read and then again when the process is run.
  source<uint16_t>({{0, 0, 0, 0}}, 1, 4, 0, 1);
  ASSERT_EQ(QIL_setDeviceCMYKtoGray(process, kCmykProfile, 0), 0);
  EXPECT_EQ(attributes(), nullptr);
  EXPECT_TRUE(
      log.contains("QIL_colorConvertGetAttribute: ERROR - no 16 bit conversion for this color conversion\n"));
  EXPECT_EQ(QIL_doProcess(process), -1);
}

// Makes a device link file for each test and removes it afterwards. A link holds a complete
// conversion from one profile to another in a single file, so it is opened as one instance with no
// destination beside it.
class DeviceLinkStage : public Stage {
 protected:
  std::string link;
  void SetUp() override {
    Stage::SetUp();
    link = colour_test::makeLink("qil_link", kAdobeProfile, kSrgbProfile, 1);
  }
  void TearDown() override {
    std::remove(link.c_str());
    Stage::TearDown();
  }
  // The reference for the 8-bit test: the library applied to the link directly. Input and output
  // have the same size because the link goes from RGB to RGB; the length must be a multiple of 3.
  std::vector<uint8_t> throughLink(const std::vector<uint8_t> &in) {
    TINTA_Instance instance = TINTA_getInstance(link.c_str());
    TINTA_Conversion conv = TINTA_getColorSpaceConversionInstance3(&instance, 1, 0, 0);
    std::vector<uint8_t> out(in.size());
    TINTA_fromSourceToDestination(conv, in.data(), out.data(), (uint32_t)in.size() / 3);
    TINTA_releaseColorSpaceConversionInstance(&conv);
    TINTA_releaseInstance(&instance);
    return out;
  }
};

TEST_F(DeviceLinkStage, FromFile) {
  auto in = randomSamples<uint8_t>(3 * 50, 5);
  source<uint8_t>({in}, 50, 3);
  ASSERT_EQ(QIL_setDeviceLinkRGBtoRGB(process, link.c_str()), 0);
  EXPECT_TRUE(log.contains("setDeviceLinkRGBtoRGB() ok\n"));
  // The set-up gets no channel counts from the caller, so these two must have been taken from the
  // link.
  EXPECT_EQ(params()->inputChannels, 3u);
  EXPECT_EQ(params()->outputChannels, 3u);
  auto out = pullAll<uint8_t>();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], throughLink(in));
  // The link differs from no conversion at all.
  EXPECT_NE(out[0], in);
}

TEST_F(DeviceLinkStage, FromBufferAtSixteenBits) {
  std::vector<uint8_t> bytes = colour_test::readFile(link);
  auto in = randomSamples<uint16_t>(3 * 20, 6);
  source<uint16_t>({in}, 20, 3);
  // The 1 marks the argument as bytes in memory. The profile's length isn't passed along with
  // them.
  ASSERT_EQ(QIL_setColorConvertUsingDeviceLink(process, bytes.data(), 1), 0);
  bytes.assign(bytes.size(), 0); /* the stage keeps no reference to the caller's bytes */
  auto out = pullAll<uint16_t>();
  ASSERT_EQ(out.size(), 1u);
  TINTA_Instance instance = TINTA_getInstance(link.c_str());
  const int32_t zero = 0;
  // The array form is used with a single instance, so one intent is enough. The reference reads
  // the link from its file, which still holds the bytes that were cleared in the buffer above.
  TINTA_Conversion conv = TINTA_getColorSpaceConversion16Instance(&instance, 1, &zero, nullptr);
  std::vector<uint16_t> want(in.size());
  TINTA_fromSourceToDestination16(conv, in.data(), want.data(), 20);
  TINTA_releaseColorSpaceConversion16Instance(&conv);
  TINTA_releaseInstance(&instance);
  EXPECT_EQ(out[0], want);
}

/* The header of a five-channel printer profile, made with the engine: the
 * set-up refuses it on its channel count before any conversion. */
std::vector<uint8_t> fiveChannelProfile() {
  cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
  cmsSetDeviceClass(profile, cmsSigOutputClass);
  cmsSetColorSpace(profile, cmsSigMCH5Data);
  cmsSetPCS(profile, cmsSigLabData);
  cmsUInt32Number size = 0;
  // Called without a buffer, the engine reports just the size needed; the second call then writes
  // the profile into a vector of that size.
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::vector<uint8_t> bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  // An ICC header takes 128 bytes, so a larger size shows that something was really saved.
  EXPECT_GT(size, 128u);
  return bytes;
}

// A set-up call that must append nothing. The string passed to call is the path of a file that
// doesn't exist; cases that need no such file ignore it. result is 0 where a missing profile is
// accepted and means no conversion.
struct FailedSetUp {
  const char *name;
  int (*call)(ProcessADT *, const std::string &);
  int result;
  const char *message;
};

void PrintTo(const FailedSetUp &c, std::ostream *os) { *os << c.name; }

class SetUpFailures : public Stage, public testing::WithParamInterface<FailedSetUp> {};

// Every failure leaves the streamline as it was and releases what it made
// (AddressSanitizer's leak check watches the instances and conversions).
TEST_P(SetUpFailures, LogAndAppendNothing) {
  const FailedSetUp &c = GetParam();
  source<uint8_t>({{1, 2, 3}}, 1, 3);
  // The source stage is in place first, so an unchanged tail proves that the failed call added
  // nothing behind it.
  Job *before = tail();
  const std::string missing = colour_test::tempPath("no_such_profile.icc");
  EXPECT_EQ(c.call(process, missing), c.result);
  EXPECT_EQ(tail(), before);
  EXPECT_TRUE(log.contains(c.message)) << log.all();
  // The success line must be absent even where the result is 0: the calls without a scanner
  // profile return success but report that there is no conversion.
  EXPECT_FALSE(log.mentions("() ok"));
}

// The cases with a missing file pair it with a working profile or none, so that just one cause can
// explain the failure. The two without a scanner profile expect 0 and leave the input as it is.
INSTANTIATE_TEST_SUITE_P(
    Calls, SetUpFailures,
    testing::Values(
        FailedSetUp{"missingSource",
                    [](ProcessADT *p, const std::string &f) {
                      return QIL_setDeviceRGBtoCMYK(p, f.c_str(), kCmykProfile, 0);
                    },
                    -1, "QIL_setColorConvert: TINTA failed to get source instance from file\n"},
        FailedSetUp{"missingDestination",
                    [](ProcessADT *p, const std::string &f) { return QIL_setSRGBtoCMYK(p, f.c_str(), 0); },
                    -1, "QIL_setColorConvert: TINTA failed to get destination instance from file\n"},
        FailedSetUp{"garbageBuffer",
                    [](ProcessADT *p, const std::string &) {
                      static const uint8_t junk[256] = {0, 0, 1, 0};
                      return QIL_setColorConvert(p, nullptr, 0, junk, 1, 0);
                    },
                    -1, "QIL_setColorConvert: TINTA failed to get destination instance from buffer\n"},
        FailedSetUp{"fiveChannels",
                    [](ProcessADT *p, const std::string &) {
                      // The vector has to live until the call has returned, since the set-up reads
                      // the profile from its bytes.
                      std::vector<uint8_t> profile = fiveChannelProfile();
                      return QIL_setColorConvert(p, nullptr, 0, profile.data(), 1, 0);
                    },
                    -1, "QIL_setColorConvert: output color space not supported\n"},
        FailedSetUp{
            "missingLink",
            [](ProcessADT *p, const std::string &f) { return QIL_setDeviceLinkRGBtoRGB(p, f.c_str()); }, -1,
            "QIL_setColorConvertUsingDeviceLink: TINTA failed to get link instance from file\n"},
        FailedSetUp{"noLink",
                    [](ProcessADT *p, const std::string &) {
                      return QIL_setColorConvertUsingDeviceLink(p, nullptr, 0);
                    },
                    -1, "QIL_setColorConvertUsingDeviceLink: Unspecified link profile."},
        FailedSetUp{"noLinkGiven",
                    [](ProcessADT *p, const std::string &) { return QIL_setDeviceLinkRGBtoRGB(p, nullptr); },
                    -1, "QIL_setDeviceLinkRGBtoRGB: no link profile provided\n"},
        FailedSetUp{
            "missingCmyk",
            [](ProcessADT *p, const std::string &f) { return QIL_setDeviceCMYKtoGray(p, f.c_str(), 0); }, -1,
            "QIL_setDeviceCMYKtoGray: TINTA failed to get source instance from file\n"},
        FailedSetUp{"noCmyk",
                    [](ProcessADT *p, const std::string &) { return QIL_setDeviceCMYKtoGray(p, nullptr, 0); },
                    -1, "QIL_setDeviceCMYKtoGray: no source profile provided\n"},
        FailedSetUp{"noPrinter",
                    [](ProcessADT *p, const std::string &) {
                      return QIL_setDeviceRGBtoCMYK(p, kSrgbProfile, nullptr, 0);
                    },
                    -1, "QIL_setDeviceRGBtoCMYK: no printer profile provided\n"},
        FailedSetUp{"noPrinterForSrgb",
                    [](ProcessADT *p, const std::string &) { return QIL_setSRGBtoCMYK(p, nullptr, 0); }, -1,
                    "QIL_setSRGBtoCMYK: no printer profile provided\n"},
        FailedSetUp{"noPrinterForUvorgb",
                    [](ProcessADT *p, const std::string &) { return QIL_setUVORGBtoCMYK(p, nullptr, 0); }, -1,
                    "QIL_setUVORGBtoCMYK: no printer profile provided\n"},
        FailedSetUp{"noScanner",
                    [](ProcessADT *p, const std::string &) { return QIL_setDeviceRGBtoSRGB(p, nullptr); }, 0,
                    "QIL_setDeviceRGBtoSRGB: no scanner profile given - no conversion\n"},
        FailedSetUp{"noScannerForUvorgb",
                    [](ProcessADT *p, const std::string &) { return QIL_setDeviceRGBtoUVORGB(p, nullptr); },
                    0, "QIL_setDeviceRGBtoUVORGB: no scanner profile given - no conversion\n"}),
    [](const testing::TestParamInfo<FailedSetUp> &info) { return std::string(info.param.name); });

// A convenience call, the success line it logs and the profiles its result must correspond to. A
// null profile stands for the built-in sRGB here, as it does in libraryConversion().
struct Wrapper {
  const char *name;
  int (*call)(ProcessADT *);
  const char *ok;
  const char *source; /* the conversion it builds */
  const char *destination;
};

void PrintTo(const Wrapper &c, std::ostream *os) { *os << c.name; }

class Wrappers : public Stage, public testing::WithParamInterface<Wrapper> {};

TEST_P(Wrappers, BuildTheirConversionAndSayOk) {
  const Wrapper &c = GetParam();
  auto in = randomSamples<uint8_t>(3 * 40, 9);
  source<uint8_t>({in}, 40, 3);
  ASSERT_EQ(c.call(process), 0) << log.all();
  // Exactly one success line: a wrapper that reported twice would fail here.
  EXPECT_EQ(log.count(c.ok), 1);
  auto out = pullAll<uint8_t>();
  ASSERT_EQ(out.size(), 1u);
  // The expected library intent is 1, which is what the public intent 2 passed by the CMYK
  // wrappers maps to. The two RGB to RGB wrappers take no intent and have to arrive at the same
  // one by themselves.
  EXPECT_EQ(out[0], libraryConversion(c.source, c.destination, 1, in));
}

// The UVORGB calls are expected to give the same samples as their sRGB counterparts: both take the
// built-in sRGB as that side of the conversion.
INSTANTIATE_TEST_SUITE_P(
    Calls, Wrappers,
    testing::Values(
        Wrapper{"deviceRgbToCmyk",
                [](ProcessADT *p) { return QIL_setDeviceRGBtoCMYK(p, kAdobeProfile, kCmykProfile, 2); },
                "setDeviceRGBtoCMYK() ok\n", kAdobeProfile, kCmykProfile},
        Wrapper{"scannerSrgbToCmyk",
                [](ProcessADT *p) { return QIL_setDeviceRGBtoCMYK(p, nullptr, kCmykProfile, 2); },
                "setDeviceRGBtoCMYK() ok\n", nullptr, kCmykProfile},
        Wrapper{"srgbToCmyk", [](ProcessADT *p) { return QIL_setSRGBtoCMYK(p, kCmykProfile, 2); },
                "setSRGBtoCMYK() ok\n", nullptr, kCmykProfile},
        Wrapper{"uvorgbToCmyk", [](ProcessADT *p) { return QIL_setUVORGBtoCMYK(p, kCmykProfile, 2); },
                "setUVORGBtoCMYK() ok\n", nullptr, kCmykProfile},
        Wrapper{"deviceRgbToSrgb", [](ProcessADT *p) { return QIL_setDeviceRGBtoSRGB(p, kAdobeProfile); },
                "setDeviceRGBtoSRGB() ok\n", kAdobeProfile, nullptr},
        Wrapper{"deviceRgbToUvorgb", [](ProcessADT *p) { return QIL_setDeviceRGBtoUVORGB(p, kAdobeProfile); },
                "setDeviceRGBtoUVORGB() ok\n", kAdobeProfile, nullptr}),
    [](const testing::TestParamInfo<Wrapper> &info) { return std::string(info.param.name); });

TEST_F(Stage, NullProcessIsReportedAndRefused) {
  EXPECT_EQ(QIL_setSRGBtoCMYK(nullptr, kCmykProfile, 0), -1);
  EXPECT_GE(log.assertions(), 1);
  // The temporary vector lives until the end of the full expression, so the matrix pointer is
  // valid throughout the call.
  EXPECT_EQ(QIL_setRGBtoRGBMatrix(nullptr, std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1}.data(), 3), -1);
}

TEST(DestroyParams, ReleasesWhatIsLeft) {
  EXPECT_EQ(QIL_destroyColorConvertParams(nullptr), 0);
  TINTA_Instance srgb = TINTA_getInstanceFromPredefined(1104);
  // calloc() leaves the fields zero, so conversion16 is null and conversion8, set next, is the one
  // thing left to release. This is the state after the stage has settled on 8 bits.
  auto *params = static_cast<QIL_colorConvertParams *>(calloc(1, sizeof(QIL_colorConvertParams)));
  params->conversion8 = TINTA_getColorSpaceConversionInstance(srgb, srgb, 0);
  // The params are given up with this call and must not be used again. The profile instance isn't
  // part of them and is released separately.
  EXPECT_EQ(QIL_destroyColorConvertParams(params), 0); /* the 16-bit one is already gone */
  TINTA_releaseInstance(&srgb);
}

// Destroying another process record ends the colour library's use; the
// conversions this one holds go on working.
TEST_F(Stage, ConversionsSurviveAnotherRecordsDestruction) {
  auto in = randomSamples<uint8_t>(3 * 30, 4);
  source<uint8_t>({in}, 30, 3);
  ASSERT_EQ(QIL_setSRGBtoCMYK(process, kCmykProfile, 0), 0);
  // The order matters: the conversion under test exists before the other record is created and
  // destroyed, and its rows are pulled only afterwards.
  ProcessADT *other = QIL_createProcessADT();
  ASSERT_NE(other, nullptr);
  QIL_destroyProcessADT(&other);
  auto out = pullAll<uint8_t>();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], libraryConversion<uint8_t>(nullptr, kCmykProfile, 0, in));
}

}  // namespace
