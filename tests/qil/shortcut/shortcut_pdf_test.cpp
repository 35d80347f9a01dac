// PDF inputs through the whole-file shortcuts: stored JPEG and G4 data
// taken out unchanged, fax data that is not G4 decoded, page moves into an
// existing PDF, whole-file copies turned and encrypted, and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/qil_job.h"
#include "log_capture.h"
#include "pdf_checks.h"
#include "pdf_image_encoders.h"
#include "pdf_image_fixture.h"
#include "shortcut_fixtures.h"

namespace {

using namespace shortcut_test;
using uvo_test::FixtureImage;
using uvo_test::FixtureImagePage;

class ShortcutPdfTest : public uvo_test::ScratchDirTest {
 protected:
  // Runs a PDF file input (image page) into one output; the result of
  // QIL_doProcess.
  int convert(const std::string &pdf, uint32_t page, const std::string &out, uint32_t type, int compress = -1,
              bool append = false, const QIL_PdfEncryption *enc = nullptr, int32_t pdfRotation = 0) {
    ProcessADT *p = QIL_createProcessADT();
    EXPECT_EQ(QIL_setFileNameIn(p, pdf.c_str(), QIL_ImagePdf, 0, 0, 1, 1, 1, 0), 0);
    if (page != 1) {
      EXPECT_EQ(QIL_setImageToExtract(p, page), 0);
    }
    int added =
        append ? QIL_setFileNameAppend(p, out.c_str(), type, 1) : QIL_setFileNameOut(p, out.c_str(), type, 1);
    EXPECT_EQ(added, 0);
    if (compress >= 0) {
      EXPECT_EQ(QIL_setCompressionType(p, (uint32_t)compress), 0);
    }
    if (enc != nullptr) {
      EXPECT_EQ(QIL_setPdfEncryption(p, enc), 0);
    }
    if (pdfRotation != 0) {
      EXPECT_EQ(QIL_setPdfRotateAngle(p, pdfRotation), 0);
    }
    int r = QIL_doProcess(p);
    served_ = p->servedWithoutDecoding;
    QIL_destroyProcessADT(&p);
    return r;
  }
  std::string bits_ = uvo_test::bitPattern(96, 40);
  std::string gray_ = uvo_test::pattern(48, 32, 1);
  uint32_t served_ = 0;

  FixtureImage g4Image(const std::string &parms) {
    std::string data =
        uvo_test::fax(path("fax.tif"), bits_, 96, 40, parms.find("/K -1") != std::string::npos);
    return {
        "/Type /XObject /Subtype /Image /Width 96 /Height 40 /ColorSpace /DeviceGray "
        "/BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms << /Columns 96 /Rows 40 " +
            parms + " >>",
        data};
  }
  FixtureImage jpegImage() {
    return {
        "/Type /XObject /Subtype /Image /Width 48 /Height 32 /ColorSpace /DeviceGray "
        "/BitsPerComponent 8 /Filter /DCTDecode",
        uvo_test::jpeg(gray_, 48, 32, 1)};
  }
};

TEST_F(ShortcutPdfTest, StoredJpegAndG4DataComeOutUnchanged) {
  FixtureImage g4 = g4Image("/K -1"), jpg = jpegImage();
  ASSERT_TRUE(
      writeBytes(path("in.pdf"), uvo_test::imagePdf({{612, 792, 0, {jpg}, ""}, {612, 792, 0, {g4}, ""}})));
  ASSERT_EQ(convert(path("in.pdf"), 1, path("out.jpg"), QIL_ImageJpeg), 0);
  EXPECT_EQ(served_, 1u);
  EXPECT_EQ(readBytes(path("out.jpg")), jpg.data);
  ASSERT_EQ(convert(path("in.pdf"), 2, path("out.g4"), QIL_ImageCcittG4), 0);
  EXPECT_EQ(served_, 1u);
  EXPECT_EQ(readBytes(path("out.g4")), g4.data);
  // Page 3 does not exist.
  LogCapture log;
  EXPECT_EQ(convert(path("in.pdf"), 3, path("none.jpg"), QIL_ImageJpeg), -1);
}

TEST_F(ShortcutPdfTest, FaxDataWithoutKIsDecodedIntoTheTiff) {
  // No /K: one-dimensional G3, which a G4 wrapper would misread.
  FixtureImage g3 = g4Image("");
  ASSERT_TRUE(writeBytes(path("in.pdf"), uvo_test::imagePdf({{612, 792, 0, {g3}, ""}})));
  ASSERT_EQ(convert(path("in.pdf"), 1, path("out.tif"), QIL_ImageTiff), 0);
  EXPECT_EQ(served_, 1u);
  auto pages = readTiff(path("out.tif"));
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(std::string(pages[0].pixels.begin(), pages[0].pixels.end()), bits_);
}

TEST_F(ShortcutPdfTest, PageMovedIntoAnExistingPdfKeepsItsImageStream) {
  FixtureImage g4 = g4Image("/K -1"), jpg = jpegImage();
  ASSERT_TRUE(
      writeBytes(path("in.pdf"), uvo_test::imagePdf({{612, 792, 0, {g4}, ""}, {300, 200, 0, {jpg}, ""}})));
  ASSERT_TRUE(writeBytes(path("out.pdf"), uvo_test::imagePdf({{612, 792, 0, {g4}, ""}})));
  ASSERT_EQ(convert(path("in.pdf"), 2, path("out.pdf"), QIL_ImagePdf, -1, true), 0);
  EXPECT_EQ(served_, 1u);
  auto pages = uvo_test::pdfinfoPages(path("out.pdf"));
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[1].width, 300);
  EXPECT_EQ(pages[1].height, 200);
  ASSERT_EQ(runTool({"pdfimages", "-all", "-f", "2", "-l", "2", path("out.pdf"), path("img")}).exitCode, 0);
  EXPECT_EQ(readBytes(path("img-000.jpg")), jpg.data);
}

TEST_F(ShortcutPdfTest, OneImagePdfIsCopiedWholeTurnedAndEncrypted) {
  ASSERT_TRUE(writeBytes(path("in.pdf"), uvo_test::imagePdf({{400, 300, 0, {jpegImage()}, ""}})));
  QIL_PdfEncryption enc{};
  enc.enabled = 1;
  enc.userPassword = (const uint8_t *)"user";
  enc.userPasswordLength = 4;
  enc.ownerPassword = (const uint8_t *)"owner";
  enc.ownerPasswordLength = 5;
  enc.keyLength = 128;
  ASSERT_EQ(convert(path("in.pdf"), 1, path("out.pdf"), QIL_ImagePdf, -1, false, &enc, 90), 0);
  EXPECT_EQ(served_, 1u);
  auto report = uvo_test::qpdfEncryption(path("out.pdf"), "user");
  EXPECT_TRUE(report.opened);
  EXPECT_GE(report.revision, 3);
  auto pages = uvo_test::pdfinfoPages(path("out.pdf"), "user");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].rotation, 90);
}

TEST_F(ShortcutPdfTest, HeaderlessG4IsWrappedAsPdfAndTiffWithoutDecoding) {
  std::string g4 = uvo_test::fax(path("fax.tif"), bits_, 96, 40, true);
  ASSERT_TRUE(writeBytes(path("in.g4"), g4));
  for (uint32_t type : {QIL_ImagePdf, QIL_ImageTiff}) {
    std::string out = path(type == QIL_ImagePdf ? "out.pdf" : "out.tif");
    ProcessADT *p = QIL_createProcessADT();
    ASSERT_EQ(QIL_setFileNameIn(p, path("in.g4").c_str(), QIL_ImageCcittG4, 40, 96, 1, 1, 1, 1), 0);
    ASSERT_EQ(QIL_setFileNameOut(p, out.c_str(), type, 1), 0);
    ASSERT_EQ(QIL_doProcess(p), 0);
    EXPECT_EQ(p->servedWithoutDecoding, 1u);
    QIL_destroyProcessADT(&p);
  }
  ASSERT_EQ(runTool({"pdfimages", "-all", path("out.pdf"), path("img")}).exitCode, 0);
  EXPECT_EQ(readBytes(path("img-000.ccitt")), g4);
  auto pages = readTiff(path("out.tif"));
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].compression, COMPRESSION_CCITTFAX4);
  EXPECT_EQ(std::string(pages[0].pixels.begin(), pages[0].pixels.end()), bits_);
}

}  // namespace

namespace {

// Samples of a PNM file (P4 bits, P5 or P6 bytes) after its header, whose
// comment lines are skipped.
std::string pnmSamples(const std::string &file) {
  std::string s = readBytes(file);
  size_t at = 0;
  for (int fields = s.size() > 1 && s[1] == '4' ? 3 : 4; fields > 0 && at < s.size(); --fields) {
    for (;;) {
      while (at < s.size() && isspace((unsigned char)s[at])) ++at;
      if (at >= s.size() || s[at] != '#') break;
      while (at < s.size() && s[at] != '\n') ++at;
    }
    while (at < s.size() && !isspace((unsigned char)s[at])) ++at;
  }
  return at < s.size() ? s.substr(at + 1) : std::string();
}

// Largest difference between two sample strings of the same length.
int largestDifference(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return 256;
  int most = 0;
  for (size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs((uint8_t)a[i] - (uint8_t)b[i]));
  return most;
}

struct DecodeCase {
  const char *name;
  int channels, bits;
  bool dct;
  const char *decode;
};

}  // namespace

// Images whose Decode array inverts or narrows their samples come out as
// the page shows them: Ghostscript's rendering of the page at one pixel per
// sample is the oracle.
TEST_F(ShortcutPdfTest, DecodeArraysAreAppliedToTheSamplesTakenOut) {
  const DecodeCase cases[] = {
      {"inverted gray JPEG", 1, 8, true, "[1 0]"},
      {"inverted RGB JPEG", 3, 8, true, "[1 0 1 0 1 0]"},
      {"inverted gray samples", 1, 8, false, "[1 0]"},
      {"narrowed RGB samples", 3, 8, false, "[0.2 0.8 1 0 0 1]"},
      {"inverted 1-bit samples", 1, 1, false, "[1 0]"},
  };
  const int cols = 48, rows = 32;
  for (const DecodeCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::string raw =
        c.bits == 1 ? uvo_test::bitPattern(cols, rows) : uvo_test::pattern(cols, rows, c.channels);
    std::string dict = "/Width 48 /Height 32 /ColorSpace /Device" +
                       std::string(c.channels == 1 ? "Gray" : "RGB") + " /BitsPerComponent " +
                       std::to_string(c.bits) + " /Decode " + c.decode;
    std::string data = raw;
    if (c.dct) {
      dict += " /Filter /DCTDecode";
      data = uvo_test::jpeg(raw, cols, rows, c.channels);
    }
    FixtureImage image{dict, data};
    image.drawn = false;
    FixtureImagePage page{cols, rows, 0, {image}, "q 48 0 0 32 0 0 cm /Im0 Do Q\n"};
    ASSERT_TRUE(writeBytes(path("in.pdf"), uvo_test::imagePdf({page})));
    remove(path("out.tif").c_str());
    ASSERT_EQ(convert(path("in.pdf"), 1, path("out.tif"), QIL_ImageTiff), 0);
    EXPECT_EQ(served_, 1u);
    auto pages = readTiff(path("out.tif"));
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_EQ(pages[0].cols, (uint32_t)cols);
    const char *device = c.bits == 1 ? "pbmraw" : c.channels == 1 ? "pgmraw" : "ppmraw";
    auto r = runTool({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", std::string("-sDEVICE=") + device,
                      "-r72", "-dGraphicsAlphaBits=1", "-sOutputFile=" + path("shown.pnm"), path("in.pdf")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::string shown = pnmSamples(path("shown.pnm"));
    std::string got(pages[0].pixels.begin(), pages[0].pixels.end());
    // Decoders and rounding may differ by a step or two; inverting or not
    // is far apart.
    EXPECT_LE(largestDifference(got, shown), c.dct ? 3 : 1);
  }
}

// Photo and gray pages (img2pdf's DCT data) asked for Flate cannot move as
// stored: the normal run decodes them and stores the samples with Flate.
TEST_F(ShortcutPdfTest, FlateRequestOfJpegPagesGoesThroughTheDecodingPath) {
  for (int channels : {3, 1}) {
    SCOPED_TRACE(channels);
    std::string raw = uvo_test::pattern(64, 40, channels);
    ASSERT_TRUE(writeBytes(path("in.jpg"), uvo_test::jpeg(raw, 64, 40, channels)));
    auto made = runTool({"img2pdf", "-o", path("in.pdf"), path("in.jpg")});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    remove(path("out.pdf").c_str());
    ASSERT_EQ(convert(path("in.pdf"), 1, path("out.pdf"), QIL_ImagePdf, QIL_CompressFlate), 0);
    EXPECT_EQ(served_, 0u);
    EXPECT_TRUE(uvo_test::qpdfCheckPasses(path("out.pdf")));
    auto list = runTool({"pdfimages", "-list", path("out.pdf")});
    EXPECT_NE(list.output.find("image"), std::string::npos) << list.output;
    EXPECT_EQ(list.output.find(" jpeg "), std::string::npos) << list.output;
    ASSERT_EQ(runTool({"pdfimages", path("out.pdf"), path("img")}).exitCode, 0);
    ASSERT_EQ(runTool({"djpeg", "-outfile", path("shown.pnm"), path("in.jpg")}).exitCode, 0);
    std::string shown = pnmSamples(path("shown.pnm"));
    // pdfimages writes gray images as PPM too: keep one of the three samples.
    std::string got = pnmSamples(path("img-000.ppm"));
    if (channels == 1) {
      std::string gray;
      for (size_t k = 0; k < got.size(); k += 3) gray.push_back(got[k]);
      got = gray;
    }
    // libjpeg-turbo on both sides: the same samples.
    EXPECT_EQ(largestDifference(got, shown), 0);
  }
}

// A CMYK DCT image goes into TIFF decoded and stored uncompressed (TIFF's
// JPEG compression codes gray and RGB only) and into JPEG through the
// normal run, which codes its inks anew; gray and RGB DCT data is still
// wrapped as it is. The stored inks are what libjpeg decodes, inverted
// where the image's Decode array says so.
TEST_F(ShortcutPdfTest, CmykJpegDataGoesIntoTiffUncompressedAndIntoJpegDecoded) {
  const int W = 40, H = 24;
  std::string inks;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int v : {x * 6, y * 10, 200 - x * 2 - y * 3, (x + y) * 2}) inks.push_back(char(v));
  const std::string cmyk = uvo_test::jpeg(inks, W, H, 4), rgb = uvo_test::jpeg(gray_, 16, 32, 3);
  const std::string stored = uvo_test::unjpeg(cmyk);
  ASSERT_EQ(stored.size(), inks.size());
  const std::string dict =
      "/Type /XObject /Subtype /Image /Width 40 /Height 24 /ColorSpace /DeviceCMYK "
      "/BitsPerComponent 8 /Filter /DCTDecode";
  FixtureImage plain{dict, cmyk}, inverted{dict + " /Decode [1 0 1 0 1 0 1 0]", cmyk},
      photo{
          "/Type /XObject /Subtype /Image /Width 16 /Height 32 /ColorSpace /DeviceRGB "
          "/BitsPerComponent 8 /Filter /DCTDecode",
          rgb};
  ASSERT_TRUE(writeBytes(
      path("in.pdf"),
      uvo_test::imagePdf({{W, H, 0, {plain}, ""}, {W, H, 0, {inverted}, ""}, {16, 32, 0, {photo}, ""}})));
  std::string negative = stored;
  for (char &c : negative) c = char(~c);
  for (uint32_t page : {1u, 2u}) {
    SCOPED_TRACE(page);
    const std::string &want = page == 1 ? stored : negative;
    const std::string tif = path("out" + std::to_string(page) + ".tif");
    ASSERT_EQ(convert(path("in.pdf"), page, tif, QIL_ImageTiff), 0);
    EXPECT_EQ(served_, 1u);
    auto pages = readTiff(tif);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].channels, 4u);
    EXPECT_EQ(pages[0].photometric, PHOTOMETRIC_SEPARATED);
    EXPECT_EQ(pages[0].compression, COMPRESSION_NONE);
    EXPECT_TRUE(std::string(pages[0].pixels.begin(), pages[0].pixels.end()) == want);

    const std::string jpg = path("out" + std::to_string(page) + ".jpg");
    ASSERT_EQ(convert(path("in.pdf"), page, jpg, QIL_ImageJpeg), 0);
    EXPECT_EQ(served_, 0u);
    // Written with an Adobe segment and inverted inks, as readers expect.
    std::string back = uvo_test::unjpeg(readBytes(jpg));
    for (char &c : back) c = char(~c);
    ASSERT_EQ(back.size(), want.size());
    EXPECT_LE(largestDifference(back, want), 12);
  }
  ASSERT_EQ(convert(path("in.pdf"), 3, path("photo.tif"), QIL_ImageTiff), 0);
  EXPECT_EQ(served_, 1u);
  auto pages = readTiff(path("photo.tif"));
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].compression, COMPRESSION_JPEG);
}

// A JPEG image in [/ICCBased s] taken out as a JPEG file keeps its profile:
// the stored data is copied with the profile put in behind its SOI (in
// pieces where it is longer than one segment holds), and data that holds a
// profile of its own is copied unchanged. ImageMagick reads the profile
// back.
TEST_F(ShortcutPdfTest, JpegTakenOutOfAnIccBasedImageKeepsItsProfile) {
  const std::string srgb = readBytes("/usr/share/color/icc/sRGB.icc");
  ASSERT_GT(srgb.size(), 128u) << "/usr/share/color/icc/sRGB.icc (package icc-profiles-free) is needed";
  // The same profile padded past one segment, its header's size field too.
  std::string large = srgb + std::string(70000 - srgb.size(), '\0');
  large[0] = 0, large[1] = char(70000 >> 16), large[2] = char((70000 >> 8) & 0xFF),
  large[3] = char(70000 & 0xFF);
  const std::string rgb = uvo_test::pattern(32, 16, 3), jpg = uvo_test::jpeg(rgb, 32, 16, 3);
  std::string own = jpg;
  const std::string segment = std::string("\xFF\xE2", 2) + char((srgb.size() + 16) >> 8) +
                              char((srgb.size() + 16) & 0xFF) + std::string("ICC_PROFILE\0\x01\x01", 14) +
                              srgb;
  own.insert(2, segment);
  auto profileStream = [](const std::string &profile) {
    return "<< /N 3 /Length " + std::to_string(profile.size()) + " >>\nstream\n" + profile + "\nendstream";
  };
  const std::string dict =
      "/Type /XObject /Subtype /Image /Width 32 /Height 16 /ColorSpace [/ICCBased %d 0 R] "
      "/BitsPerComponent 8 /Filter /DCTDecode";
  auto imageOf = [&](int profileObject, const std::string &data) {
    std::string d = dict;
    d.replace(d.find("%d"), 2, std::to_string(profileObject));
    return FixtureImage{d, data};
  };
  ASSERT_TRUE(writeBytes(path("in.pdf"), uvo_test::imagePdf({{32, 16, 0, {imageOf(3, jpg)}, ""},
                                                             {32, 16, 0, {imageOf(4, jpg)}, ""},
                                                             {32, 16, 0, {imageOf(3, own)}, ""}},
                                                            {profileStream(srgb), profileStream(large)})));
  struct Case {
    uint32_t page;
    const std::string &profile;
  } cases[] = {{1, srgb}, {2, large}, {3, srgb}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.page);
    const std::string out = path("out" + std::to_string(c.page) + ".jpg");
    ASSERT_EQ(convert(path("in.pdf"), c.page, out, QIL_ImageJpeg), 0);
    EXPECT_EQ(served_, 1u);
    const std::string written = readBytes(out);
    if (c.page == 3) {
      EXPECT_TRUE(written == own);
    }
    EXPECT_TRUE(uvo_test::unjpeg(written) == uvo_test::unjpeg(jpg));
    const std::string icc = path("out" + std::to_string(c.page) + ".icc");
    ASSERT_EQ(runTool({"/usr/bin/convert", out, icc}).exitCode, 0) << "ImageMagick is needed";
    EXPECT_TRUE(readBytes(icc) == c.profile);
  }
}
