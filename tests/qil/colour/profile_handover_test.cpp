// The ICC profile the attributes carry after each stage that changes the
// colour model: the profile converted into where the stage has one (an ICC
// conversion, CMYK to gray), else none, and never a profile whose colour
// space disagrees with the channels. Attributes hold their profile by
// value: a profile handed on outlives the stage that made it and goes with
// its last holder (checked under the sanitizers).
#include <lcms2.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "colour_oracles.h"
#include "colour_stage_support.h"
#include "core/icc_profile.h"
#include "scan/linear_srgb_profile.h"
#include <unistd.h>

using namespace colour_stage;
using colour_test::kAdobeProfile;
using colour_test::kCmykProfile;
using colour_test::kGrayProfile;
using colour_test::kSrgbProfile;

namespace {

/* A profile file's bytes, as an input's attributes hold them. */
QIL_IccProfile profileOf(const char *path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  QIL_IccProfile profile;
  EXPECT_TRUE(profile.assign(bytes.data(), (uint32_t)bytes.size()));
  EXPECT_FALSE(profile.empty()) << path;
  return profile;
}

/* An RGB-to-RGB device link that inverts every channel, written by lcms2. */
std::string writeLink(const std::string &path) {
  cmsToneCurve *curve = cmsBuildGamma(nullptr, 1.0);
  cmsToneCurve *reversed = cmsReverseToneCurve(curve);
  cmsToneCurve *curves[3] = {reversed, reversed, reversed};
  cmsHPROFILE link = cmsCreateLinearizationDeviceLink(cmsSigRgbData, curves);
  cmsSaveProfileToFile(link, path.c_str());
  cmsCloseProfile(link);
  cmsFreeToneCurve(reversed);
  cmsFreeToneCurve(curve);
  return path;
}

struct HandOverCase {
  const char *stage;
  uint32_t channels;   /* of the source */
  const char *profile; /* the source's */
  std::function<int(ProcessADT *, const std::string &link)> append;
  uint32_t profileChannels; /* of the profile handed on; 0: none */
};

using ProfileHandOver = Stage;

TEST_F(ProfileHandOver, EachColourStageHandsOnItsDestinationProfileOrNone) {
  static const double kMatrix3[9] = {0, 1, 0, 1, 0, 0, 0, 0, 1};
  static const double kMatrix4[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  const std::string link =
      writeLink(colour_test::tempPath("invert_link_" + std::to_string(getpid()) + ".icc"));
  const HandOverCase cases[] = {
      {"RGB to gray", 3, kSrgbProfile,
       [](ProcessADT *p, const std::string &) { return QIL_setUVORGBtoGray(p); }, 0},
      {"gray to RGB", 1, kGrayProfile, [](ProcessADT *p, const std::string &) { return QIL_setGraytoRGB(p); },
       0},
      {"RGB to YCbCr", 3, kSrgbProfile, [](ProcessADT *p, const std::string &) { return QIL_setRGBtoYCC(p); },
       0},
      {"Adobe RGB to sRGB", 3, kAdobeProfile,
       [](ProcessADT *p, const std::string &) { return QIL_setDeviceRGBtoSRGB(p, kAdobeProfile); }, 3},
      {"sRGB to CMYK", 3, kSrgbProfile,
       [](ProcessADT *p, const std::string &) {
         return QIL_setSRGBtoCMYK(p, kCmykProfile, QIL_INTENT_PERCEPTUAL);
       },
       4},
      {"RGB to CMYK through profiles", 3, kAdobeProfile,
       [](ProcessADT *p, const std::string &) {
         return QIL_setDeviceRGBtoCMYK(p, kAdobeProfile, kCmykProfile, QIL_INTENT_PERCEPTUAL);
       },
       4},
      {"device link", 3, kSrgbProfile,
       [](ProcessADT *p, const std::string &l) { return QIL_setDeviceLinkRGBtoRGB(p, l.c_str()); }, 0},
      {"CMYK to gray", 4, kCmykProfile,
       [](ProcessADT *p, const std::string &) {
         return QIL_setDeviceCMYKtoGray(p, kCmykProfile, QIL_INTENT_PERCEPTUAL);
       },
       1},
      {"RGB to RGB matrix", 3, kSrgbProfile,
       [](ProcessADT *p, const std::string &) { return QIL_setRGBtoRGBMatrix(p, kMatrix3, 3); }, 0},
      {"RGB to CMYK matrix", 3, kSrgbProfile,
       [](ProcessADT *p, const std::string &) { return QIL_setRGBtoCMYKMatrix(p, kMatrix4, 3); }, 0},
      /* The enhancement chain converts into its linear working space and
       * takes the colours out of it again with its tone table. */
      {"scan enhancement's working space", 3, kSrgbProfile,
       [](ProcessADT *p, const std::string &) {
         return qil_appendWorkingSpaceConvert(p, nullptr, 0, linearSRGBProfile, 1, QIL_INTENT_PERCEPTUAL);
       },
       0},
  };
  for (const HandOverCase &c : cases) {
    SCOPED_TRACE(c.stage);
    QIL_destroyProcessADT(&process);
    ASSERT_NE(process = QIL_createProcessADT(), nullptr);
    image = SourceImage();
    const uint32_t cols = 64, rows = 64;
    source<uint8_t>(std::vector<std::vector<uint8_t>>(rows, std::vector<uint8_t>(cols * c.channels, 128)),
                    cols, c.channels, 0, c.channels == 4 ? 1 : 0);
    image.attributes.xdpi = image.attributes.ydpi = 300;
    image.attributes.iccProfile = profileOf(c.profile);
    const uint8_t *upstream = image.attributes.iccProfile.data();
    Job *head = process->head;
    ASSERT_EQ(c.append(process, link), 0) << log.all();
    const ImageAttributes *a = attributes();
    /* The source job's attributes share the source's bytes. */
    EXPECT_EQ(head->attributes.iccProfile.data(), upstream);
    ASSERT_NE(a, nullptr) << log.all();
    const uint32_t colours = qil_colourChannels(*a);
    if (c.profileChannels == 0) {
      EXPECT_TRUE(a->iccProfile.empty());
      EXPECT_EQ(a->iccProfile.data(), nullptr);
    } else {
      ASSERT_FALSE(a->iccProfile.empty());
      EXPECT_NE(a->iccProfile.data(), upstream);
      EXPECT_EQ(qil_iccColourChannels(a->iccProfile.data(), a->iccProfile.size()), c.profileChannels);
      EXPECT_EQ(colours, c.profileChannels);
    }
    /* The rows come through as the attributes say. */
    for (uint32_t r = 0; r < a->rows; ++r) {
      rowCDT *row = tail()->GetRow(tail());
      ASSERT_TRUE(qil_isRow(row)) << log.all();
      qil_freeRow(row);
    }
  }
  unlink(link.c_str());
}

/* A stage that keeps the colour model hands on the upstream's profile
 * unchanged; a stage that changes the channel count without a profile of
 * its own drops it. */
TEST_F(ProfileHandOver, ProfilesFollowTheChannelCount) {
  const QIL_IccProfile profile = profileOf(kSrgbProfile);
  ImageAttributes a{};
  a.channels = 3;
  a.iccProfile = profile;
  EXPECT_EQ(qil_iccColourChannels(profile.data(), profile.size()), 3u);
  qil_dropUnfitProfile(a);
  EXPECT_EQ(a.iccProfile.data(), profile.data());
  a.channels = 4;
  a.alphaCount = 1; /* RGB and alpha */
  qil_dropUnfitProfile(a);
  EXPECT_EQ(a.iccProfile.data(), profile.data());
  a.channels = 1;
  a.alphaCount = 0;
  qil_dropUnfitProfile(a);
  EXPECT_TRUE(a.iccProfile.empty());
  EXPECT_EQ(a.iccProfile.size(), 0u);
  /* The dropped copy was the attributes' only: the other holder keeps it. */
  EXPECT_EQ(qil_iccColourChannels(profile.data(), profile.size()), 3u);
  EXPECT_EQ(qil_iccColourChannels(profile.data(), 100), 0u);
}

/* Copies share one block, which goes with the last holder; a new
 * assignment or a reset leaves the other holders' bytes alone, and an
 * empty source gives an empty profile. */
TEST_F(ProfileHandOver, AProfileHeldByValueGoesWithItsLastHolder) {
  const uint8_t bytes[] = {1, 2, 3, 4, 5};
  QIL_IccProfile first;
  EXPECT_TRUE(first.empty());
  EXPECT_EQ(first.data(), nullptr);
  ASSERT_TRUE(first.assign(bytes, sizeof bytes));
  EXPECT_NE(first.data(), bytes);
  QIL_IccProfile second = first;
  EXPECT_EQ(second.data(), first.data());
  first.reset();
  ASSERT_EQ(second.size(), sizeof bytes);
  EXPECT_EQ(std::vector<uint8_t>(second.data(), second.data() + second.size()),
            std::vector<uint8_t>(bytes, bytes + sizeof bytes));
  QIL_IccProfile third = second;
  ASSERT_TRUE(second.assign(bytes, 2));
  EXPECT_EQ(second.size(), 2u);
  EXPECT_EQ(third.size(), sizeof bytes);
  EXPECT_EQ(third.data()[4], 5);
  EXPECT_TRUE(third.assign(nullptr, 7));
  EXPECT_TRUE(third.empty());
  EXPECT_TRUE(third.assign(bytes, 0));
  EXPECT_TRUE(third.empty());
}

/* The profile a colour stage hands on stays readable in a copy of the
 * attributes after the stage and its whole streamline are gone, and the
 * input's profile after the input job is gone. */
TEST_F(ProfileHandOver, AHandedOnProfileOutlivesTheStageThatMadeIt) {
  source<uint8_t>(std::vector<std::vector<uint8_t>>(4, std::vector<uint8_t>(4 * 3, 128)), 4, 3);
  image.attributes.iccProfile = profileOf(kSrgbProfile);
  ASSERT_EQ(QIL_setSRGBtoCMYK(process, kCmykProfile, QIL_INTENT_PERCEPTUAL), 0) << log.all();
  const ImageAttributes *a = attributes();
  ASSERT_NE(a, nullptr) << log.all();
  const ImageAttributes converted = *a;
  const ImageAttributes input = process->head->attributes;
  image.attributes.iccProfile.reset();
  QIL_destroyProcessADT(&process);
  EXPECT_EQ(qil_iccColourChannels(converted.iccProfile.data(), converted.iccProfile.size()), 4u);
  EXPECT_EQ(qil_iccColourChannels(input.iccProfile.data(), input.iccProfile.size()), 3u);
}

}  // namespace
