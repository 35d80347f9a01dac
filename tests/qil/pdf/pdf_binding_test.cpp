/* Document ids and their limit, contexts, and the colour-space
 * descriptions handed to the PDF library. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "log_capture.h"
#include "pdf/pdf_binding.h"

namespace {

// Checks how document ids are handed out from a process record, and how an image's channel count,
// colorant names and ICC profile become a PdfColorSpaceInfo. ColourAttributes builds the input and
// keeps alive the strings it points at. QIL_pdfSetColorSpace reads it and fills the info, the ICC
// reference and, when given one, the image spec. The ICC and DeviceN kinds hang the info on the
// spec, while the plain device kinds leave spec.colorInfo null. An info that holds strings is
// emptied with pdfColorSpaceInfoRelease, and a duplicate is given back with pdfColorSpaceInfoFree.
TEST(PdfDocumentIds, SixteenJobsAProcessRecordThenRefused) {
  ProcessADT process{};
  process.nextDocumentId = 500;
  for (uint32_t i = 0; i < QIL_MAX_PDF_DOCUMENTS; ++i) {
    uint32_t id = 0;
    ASSERT_EQ(QIL_pdfTakeDocumentId(&process, "QIL_setFileOut", &id), 0);
    // Ids run on from the record's starting value, here 500 to 515. The limit counts documents
    // taken and not the id itself, or a start of 500 would already be refused.
    EXPECT_EQ(id, 500 + i);
  }
  LogCapture log;
  // The 7 must survive, as a refused call leaves the caller's id untouched.
  uint32_t id = 7;
  EXPECT_EQ(QIL_pdfTakeDocumentId(&process, "QIL_setFileIn", &id), -1);
  EXPECT_EQ(id, 7u);
  EXPECT_TRUE(log.contains("QIL_setFileIn: ERROR - opening too many PDF files\n"));
  EXPECT_EQ(QIL_pdfTakeDocumentId(&process, "QIL_setFileOut", &id), -1);
  EXPECT_TRUE(log.contains("QIL_setFileOut: ERROR - opening too many PDF files\n"));
  // The two refusals used up no id: the record still stands at 500 + 16.
  EXPECT_EQ(process.nextDocumentId, 516u);
}

TEST(PdfContexts, MadeForTheDocumentIdAndDestroyed) {
  PDFContext *context = QIL_pdfMakeContext(42);
  ASSERT_NE(context, nullptr);
  QIL_pdfDestroyContext(context);
  // A null context is accepted, so cleanup code needs no check of its own.
  QIL_pdfDestroyContext(nullptr);
}

/* The header of a profile whose data colour space is `space`. */
struct ProfileHeader {
  uint8_t bytes[128] = {};
  // An ICC header holds the data colour space as four characters at offset 16. They have no
  // terminator, so shorter names are padded with a blank, as in "RGB ".
  explicit ProfileHeader(const char *space) { memcpy(bytes + 16, space, 4); }
};

// Counts other than 1 and 3 fall through to CMYK, so the profiles built from this are meaningful
// for 1, 3 and 4 channels.
const char *spaceOf(uint32_t channels) { return channels == 1 ? "GRAY" : channels == 3 ? "RGB " : "CMYK"; }

// Input for one call. attrs points into pointers, and those point into names, so a copy of this
// object would still refer to the strings of the original.
struct ColourAttributes {
  ImageAttributes attrs{};
  std::vector<std::string> names;
  std::vector<char *> pointers;
  ProfileHeader header;
  const uint8_t *profile = nullptr; /* the attributes' copy of the header */

  /* With icc, a profile of the channels' colour space, or of `space`. */
  ColourAttributes(uint32_t channels, std::vector<std::string> colorants, bool icc,
                   const char *space = nullptr)
      : header(space != nullptr ? space : spaceOf(channels)) {
    attrs.channels = channels;
    names = std::move(colorants);
    // The addresses are taken after the move into names, because a short string keeps its
    // characters inside the object and they would not move along with it.
    for (std::string &n : names) pointers.push_back(&n[0]);
    if (!names.empty()) attrs.colorantNames = pointers.data();
    if (icc) {
      EXPECT_TRUE(attrs.iccProfile.assign(header.bytes, sizeof header.bytes));
      profile = attrs.iccProfile.data();
    }
  }
};

// One row of input and expected output. A result of -1 ends the check at the log message, so the
// fields after it don't matter in such a row.
struct ColourCase {
  uint32_t channels;
  std::vector<std::string> names;
  bool icc;
  int result;
  uint32_t kind;
  const char *alternate; /* kinds 6 and 9 */
  const char *namesText; /* kind 9 */
  const char *tint;      /* kind 9 */
};

TEST(PdfColorSpace, KindsFromChannelsNamesAndProfile) {
  // A profile outranks names: R, G and B give DeviceN alone but ICC with a profile. The tint text
  // drops the colorants that the alternate space has no room for: five names over /DeviceCMYK
  // leave one over, so "{pop }", and three over /DeviceRGB leave none, so "{}". A name with a
  // blank can't be written after a slash and goes in parentheses, as "(Spot 1)".
  const ColourCase cases[] = {
      {1, {}, false, 0, PDF_CS_GRAY, nullptr, nullptr, nullptr},
      {3, {}, false, 0, PDF_CS_RGB, nullptr, nullptr, nullptr},
      {4, {}, false, 0, PDF_CS_CMYK, nullptr, nullptr, nullptr},
      {2, {}, false, -1, 0, nullptr, nullptr, nullptr},
      {0, {}, false, -1, 0, nullptr, nullptr, nullptr},
      {5,
       {"Cyan", "Magenta", "Yellow", "Black", "Spot 1"},
       false,
       0,
       PDF_CS_DEVICEN,
       "/DeviceCMYK",
       "/Cyan /Magenta /Yellow /Black (Spot 1) ",
       "{pop }"},
      {3, {"R", "G", "B"}, false, 0, PDF_CS_DEVICEN, "/DeviceRGB", "/R /G /B ", "{}"},
      {2, {"Black", "Spot"}, false, 0, PDF_CS_DEVICEN, "/DeviceGray", "/Black /Spot ", "{pop }"},
      {1, {}, true, 0, PDF_CS_ICC, "/DeviceGray", nullptr, nullptr},
      {3, {"R", "G", "B"}, true, 0, PDF_CS_ICC, "/DeviceRGB", nullptr, nullptr},
      {4, {}, true, 0, PDF_CS_ICC, "/DeviceCMYK", nullptr, nullptr},
  };
  for (const ColourCase &c : cases) {
    ColourAttributes a(c.channels, c.names, c.icc);
    PdfImageSpec spec{};
    PdfColorSpaceInfo info{};
    PdfIccStreamRef icc{};
    LogCapture log;
    int result = QIL_pdfSetColorSpace(&spec, &info, &icc, &a.attrs);
    std::string label = std::to_string(c.channels) + " channels, " + std::to_string(c.names.size()) +
                        " names, icc " + std::to_string(c.icc);
    ASSERT_EQ(result, c.result) << label;
    if (result != 0) {
      EXPECT_TRUE(log.contains("QIL_pdfSetColorSpace: ERROR - invalid number (= " +
                               std::to_string(c.channels) + ") of color channels\n"));
      continue;
    }
    EXPECT_EQ(info.kind, c.kind) << label;
    EXPECT_EQ(spec.colorSpace, c.kind) << label;
    if (c.kind == PDF_CS_ICC) {
      EXPECT_EQ(spec.colorInfo, &info);
      EXPECT_STREQ(info.u.icc.alternate, c.alternate) << label;
      EXPECT_EQ(info.u.icc.channels, c.channels);
      char expected[16];
      // The resource name is the low 32 bits of the profile's address in hex: 0x7f12a0b0c0d0 would
      // give "/a0b0c0d0". At most ten characters with the terminator fit easily in 16.
      snprintf(expected, sizeof expected, "/%x", (uint32_t)(uintptr_t)a.profile);
      EXPECT_STREQ(info.u.icc.resourceName, expected);
      // The info points at the caller's icc record, and that at the attributes' profile bytes, so
      // both must outlive any use of the info.
      EXPECT_EQ(info.u.icc.icc, &icc);
      EXPECT_EQ(icc.profile, a.profile);
      EXPECT_EQ(icc.form, 2u);
      EXPECT_EQ(icc.length, 128u);
    } else if (c.kind == PDF_CS_DEVICEN) {
      EXPECT_EQ(spec.colorInfo, &info);
      EXPECT_STREQ(info.u.deviceN.alternate, c.alternate) << label;
      EXPECT_STREQ(info.u.deviceN.names, c.namesText) << label;
      EXPECT_STREQ(info.u.deviceN.tintTransform, c.tint) << label;
      EXPECT_EQ(info.u.deviceN.channels, c.channels);
      EXPECT_EQ(info.u.deviceN.four, 4u);
    } else {
      EXPECT_EQ(spec.colorInfo, nullptr) << label;
    }
    // Release is called for the plain device kinds too, which hold no strings here, and it leaves
    // the string pointers null.
    pdfColorSpaceInfoRelease(&info);
    EXPECT_EQ(info.u.deviceN.names, nullptr);  // the first string of either layout
    EXPECT_EQ(info.u.icc.resourceName, nullptr);
  }
}

/* A profile of another colour space than the image's channels would make
 * an invalid ICCBased space (its N must match the profile): the image goes
 * in its device space, with a warning. */
TEST(PdfColorSpace, AProfileOfAnotherSpaceGivesTheDeviceSpace) {
  // Both a known space with the wrong channel count and an unknown signature, "XXXX", count as a
  // mismatch. The call still returns 0, since the image can be written without the profile.
  const struct {
    uint32_t channels;
    const char *space;
    uint32_t kind;
  } cases[] = {
      {1, "RGB ", PDF_CS_GRAY}, {4, "RGB ", PDF_CS_CMYK}, {3, "GRAY", PDF_CS_RGB}, {3, "XXXX", PDF_CS_RGB}};
  for (const auto &c : cases) {
    ColourAttributes a(c.channels, {}, true, c.space);
    PdfImageSpec spec{};
    PdfColorSpaceInfo info{};
    PdfIccStreamRef icc{};
    LogCapture log;
    ASSERT_EQ(QIL_pdfSetColorSpace(&spec, &info, &icc, &a.attrs), 0);
    EXPECT_EQ(info.kind, c.kind) << c.channels << " " << c.space;
    EXPECT_EQ(spec.colorInfo, nullptr);
    EXPECT_TRUE(log.contains("QIL_pdfSetColorSpace: WARNING - the ICC profile does not describe " +
                             std::to_string(c.channels) +
                             " channels; the image is written in its device space without it\n"))
        << log.all();
  }
}

TEST(PdfColorSpace, WithoutASpecOnlyTheInfoIsFilled) {
  ColourAttributes a(4, {}, false);
  PdfColorSpaceInfo info{};
  PdfIccStreamRef icc{};
  ASSERT_EQ(QIL_pdfSetColorSpace(nullptr, &info, &icc, &a.attrs), 0);
  EXPECT_EQ(info.kind, (uint32_t)PDF_CS_CMYK);
}

TEST(PdfColorSpace, DeviceNDescriptionsAreDuplicatedWhole) {
  ColourAttributes a(5, {"Cyan", "Magenta", "Yellow", "Black", "Spot 1"}, false);
  PdfColorSpaceInfo info{};
  PdfIccStreamRef icc{};
  ASSERT_EQ(QIL_pdfSetColorSpace(nullptr, &info, &icc, &a.attrs), 0);
  PdfColorSpaceInfo *copy = QIL_pdfColorSpaceInfoDup(&info);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy->u.deviceN.names, info.u.deviceN.names);
  EXPECT_NE(copy->u.deviceN.names, info.u.deviceN.names);
  EXPECT_STREQ(copy->u.deviceN.alternate, "/DeviceCMYK");
  EXPECT_NE(copy->u.deviceN.alternate, info.u.deviceN.alternate);
  EXPECT_STREQ(copy->u.deviceN.tintTransform, "{pop }");
  EXPECT_EQ(copy->u.deviceN.channels, 5u);
  // The original goes first, which the copy survives because its strings are its own.
  pdfColorSpaceInfoRelease(&info);
  pdfColorSpaceInfoFree(&copy);
  EXPECT_EQ(copy, nullptr);

  ColourAttributes rgb(3, {}, true);
  // The released info is filled again without being zeroed first.
  ASSERT_EQ(QIL_pdfSetColorSpace(nullptr, &info, &icc, &rgb.attrs), 0);
  EXPECT_EQ(QIL_pdfColorSpaceInfoDup(&info), nullptr);  // only DeviceN is duplicated
  EXPECT_EQ(QIL_pdfColorSpaceInfoDup(nullptr), nullptr);
  PdfColorSpaceInfo *notACopy = &info;
  // info lives on the stack and must not be freed. The pointer staying set shows that the call did
  // nothing, so the strings still need the release below.
  pdfColorSpaceInfoFree(&notACopy);  // left alone
  EXPECT_EQ(notACopy, &info);
  pdfColorSpaceInfoRelease(&info);
}

}  // namespace
