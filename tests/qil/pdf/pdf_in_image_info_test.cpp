/* Attributes of an image record of the PDF library: channels and polarity
 * by colour code, row bytes by depth, the ICC profile copied, and the
 * refusals with their messages. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "log_capture.h"
#include "pdf/pdf_input.h"

namespace {

// Hands hand-made image records to QIL_pdfGetImageInfo and checks the attributes it fills in, so
// no PDF has to be parsed. This helper builds a plausible record of five rows, and the tests then
// change the one property they are about. They cover the attributes derived from colour code and
// depth, the ownership of the ICC profile, and the refusals, which must return -1 and leave their
// message in the log.
PdfImageInfo record(uint32_t code, uint32_t bits, uint32_t columns = 13) {
  PdfImageInfo image{};
  image.rows = 5;
  image.columns = columns;
  image.bitsPerComponent = bits;
  image.colorSpace = "/Some";
  image.colorCode = code;
  return image;
}

// Row bytes are columns x channels x bits, rounded up to whole bytes: 13 columns of 1 bit give 2,
// 13 RGB pixels of 8 bits give 39, and of 16 bits 78.
TEST(PdfInImageInfo, ColourCodesGiveChannelsPolarityAndRowBytes) {
  struct Case {
    uint32_t code, bits, channels, whiteIsZero, bytesPerRow;
  } cases[] = {
      {PDF_COLOR_GRAY_INVERTED, 8, 1, 1, 13},
      {PDF_COLOR_CALGRAY_INV, 1, 1, 1, 2},
      {PDF_COLOR_GRAY, 1, 1, 0, 2},
      {PDF_COLOR_CALGRAY, 8, 1, 0, 13},
      {PDF_COLOR_ICC_GRAY, 8, 1, 0, 13},
      {PDF_COLOR_RGB, 8, 3, 0, 39},
      {PDF_COLOR_CALRGB, 8, 3, 0, 39},
      {PDF_COLOR_ICC_RGB, 8, 3, 0, 39},
      {PDF_COLOR_CMYK, 8, 4, 1, 52},
      {PDF_COLOR_ICC_CMYK, 8, 4, 1, 52},
      /* 16-bit samples: two bytes each */
      {PDF_COLOR_GRAY, 16, 1, 0, 26},
      {PDF_COLOR_ICC_RGB, 16, 3, 0, 78},
      {PDF_COLOR_CMYK, 16, 4, 1, 104},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    PdfImageInfo image = record(c.code, c.bits);
    /* a code without a colour-space text, as a JPX code stream gives it */
    if (c.code == PDF_COLOR_RGB) image.colorSpace = nullptr;
    ImageAttributes a{};
    // Resolution and orientation start out non-zero, so the zeros expected below prove that the
    // call resets them.
    a.xdpi = a.ydpi = 99;
    a.orientation = 90;
    ASSERT_EQ(QIL_pdfGetImageInfo(&image, &a), 0);
    EXPECT_EQ(a.rows, 5u);
    EXPECT_EQ(a.cols, 13u);
    EXPECT_EQ(a.channels, c.channels);
    EXPECT_EQ(a.whiteIsZero, c.whiteIsZero);
    EXPECT_EQ(a.bitsPerSample, c.bits);
    EXPECT_EQ(a.bytesPerRow, c.bytesPerRow);
    EXPECT_EQ(a.xdpi, 0u);
    EXPECT_EQ(a.ydpi, 0u);
    EXPECT_EQ(a.orientation, 0);
    EXPECT_TRUE(a.iccProfile.empty());
  }
}

TEST(PdfInImageInfo, IccBasedImagesGetACopyOfTheProfileAndAnOldOneIsReplaced) {
  const std::string profile = "profile bytes of an ICC-based space";
  PdfImageInfo image = record(PDF_COLOR_ICC_RGB, 8);
  // The record only points at the profile's bytes; it does not own them.
  image.iccProfile = reinterpret_cast<const uint8_t *>(profile.data());
  image.iccLength = uint32_t(profile.size());
  ImageAttributes a{};
  const uint8_t old[7] = {};
  // An earlier profile of seven bytes is put in place first, so that the call has something to
  // replace.
  ASSERT_TRUE(a.iccProfile.assign(old, sizeof old));
  const QIL_IccProfile before = a.iccProfile; /* another holder of the old profile */
  ASSERT_EQ(QIL_pdfGetImageInfo(&image, &a), 0);
  ASSERT_FALSE(a.iccProfile.empty());
  EXPECT_NE(a.iccProfile.data(), image.iccProfile); /* the library's bytes go with its list */
  ASSERT_EQ(a.iccProfile.size(), profile.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(a.iccProfile.data()), a.iccProfile.size()), profile);
  // Replacing the profile in the attributes must not disturb another holder, which still sees its
  // seven bytes.
  EXPECT_EQ(before.size(), sizeof old);

  /* A device space drops the profile. */
  PdfImageInfo device = record(PDF_COLOR_RGB, 8);
  // The profile stays attached to the device-space record, so it is the colour code that makes the
  // result empty.
  device.iccProfile = image.iccProfile;
  device.iccLength = image.iccLength;
  ASSERT_EQ(QIL_pdfGetImageInfo(&device, &a), 0);
  EXPECT_TRUE(a.iccProfile.empty());
  EXPECT_EQ(a.iccProfile.data(), nullptr);
}

TEST(PdfInImageInfo, RefusalsLogTheirMessage) {
  // Both the code and the text are missing here. A missing text alone is no reason to refuse, as
  // the RGB case of the first test shows.
  PdfImageInfo noSpace = record(PDF_COLOR_UNKNOWN, 8);
  noSpace.colorSpace = nullptr;
  // The two long rows exceed 32 bits: 0x40000000 x 4 is exactly 4294967296, which would wrap to 0,
  // and 0x30000000 x 3 x 2 is 4831838208. The logged number therefore also shows that the product
  // was formed in 64 bits.
  struct Case {
    PdfImageInfo image;
    const char *message;
  } cases[] = {
      {noSpace, "QIL_pdfGetImageInfo: ERROR - input color space info unavailable\n"},
      {record(PDF_COLOR_INDEXED, 8), "QIL_pdfGetImageInfo: ERROR - unsupported input color space\n"},
      {record(PDF_COLOR_LAB, 8), "QIL_pdfGetImageInfo: ERROR - unsupported input color space\n"},
      {record(PDF_COLOR_DEVICEN, 8), "QIL_pdfGetImageInfo: ERROR - unsupported input color space\n"},
      {record(PDF_COLOR_RGB, 1), "QIL_pdfGetImageInfo: ERROR - we don't support color for 1-bit\n"},
      {record(PDF_COLOR_GRAY, 4), "QIL_pdfGetImageInfo: ERROR - unsupported input bit-depth (= 4)\n"},
      {record(PDF_COLOR_RGB, 2), "QIL_pdfGetImageInfo: ERROR - unsupported input bit-depth (= 2)\n"},
      /* columns x channels beyond 32 bits: checked in 64 */
      {record(PDF_COLOR_CMYK, 8, 0x40000000u),
       "QIL_pdfGetImageInfo: ERROR - image rows of 4294967296 bytes are too long\n"},
      {record(PDF_COLOR_RGB, 16, 0x30000000u),
       "QIL_pdfGetImageInfo: ERROR - image rows of 4831838208 bytes are too long\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    // A new capture for each case ties the message to this call, since several cases expect the
    // same text.
    LogCapture log;
    ImageAttributes a{};
    EXPECT_EQ(QIL_pdfGetImageInfo(&c.image, &a), -1);
    EXPECT_TRUE(log.contains(c.message)) << log.all();
  }
  LogCapture log;
  ImageAttributes a{};
  // The record is valid, so the null argument is the only cause of each refusal.
  PdfImageInfo image = record(PDF_COLOR_GRAY, 8);
  EXPECT_EQ(QIL_pdfGetImageInfo(nullptr, &a), -1);
  EXPECT_EQ(QIL_pdfGetImageInfo(&image, nullptr), -1);
  // A null argument is reported as an assertion, one for each of the two calls, and not as one of
  // the messages above.
  EXPECT_EQ(log.assertions(), 2);
}

}  // namespace
