// The ICC profile the attributes carry after each stage that changes the
// colour model: the profile converted into where the stage has one (an ICC
// conversion, CMYK to gray), else none, and never a profile whose colour
// space disagrees with the channels. The source job owns its profile; a
// stage's own profile is freed with the stage (checked under the
// sanitizers).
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

/* A profile's bytes in memory from malloc, as the input job holds them. */
uint8_t *profileBytes(const char *path, uint32_t *length) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  uint8_t *copy = static_cast<uint8_t *>(malloc(bytes.size()));
  if (copy != nullptr) memcpy(copy, bytes.data(), bytes.size());
  *length = (uint32_t)bytes.size();
  return copy;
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
    image.attributes.iccProfile = profileBytes(c.profile, &image.attributes.iccLength);
    const uint8_t *upstream = image.attributes.iccProfile;
    Job *head = process->head;
    ASSERT_EQ(c.append(process, link), 0) << log.all();
    const ImageAttributes *a = attributes();
    /* The source job's attributes own the bytes from here on. */
    EXPECT_EQ(head->attributes.iccProfile, upstream);
    ASSERT_NE(a, nullptr) << log.all();
    const uint32_t colours = qil_colourChannels(*a);
    if (c.profileChannels == 0) {
      EXPECT_EQ(a->iccProfile, nullptr);
      EXPECT_EQ(a->iccLength, 0u);
    } else {
      ASSERT_NE(a->iccProfile, nullptr);
      EXPECT_NE(a->iccProfile, upstream);
      EXPECT_EQ(qil_iccColourChannels(a->iccProfile, a->iccLength), c.profileChannels);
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
  uint32_t length = 0;
  uint8_t *profile = profileBytes(kSrgbProfile, &length);
  ImageAttributes a{};
  a.channels = 3;
  a.iccProfile = profile;
  a.iccLength = length;
  EXPECT_EQ(qil_iccColourChannels(profile, length), 3u);
  qil_dropUnfitProfile(a);
  EXPECT_EQ(a.iccProfile, profile);
  a.channels = 4;
  a.alphaCount = 1; /* RGB and alpha */
  qil_dropUnfitProfile(a);
  EXPECT_EQ(a.iccProfile, profile);
  a.channels = 1;
  a.alphaCount = 0;
  qil_dropUnfitProfile(a);
  EXPECT_EQ(a.iccProfile, nullptr);
  EXPECT_EQ(a.iccLength, 0u);
  EXPECT_EQ(qil_iccColourChannels(profile, 100), 0u);
  free(profile);
}

}  // namespace
