/* Colour callbacks of PostScript outputs: sRGB conversions and colour
 * spaces from the colour library, pixels converted only when the record is
 * valid, and an ICC image whose PostScript colour space comes through them. */
#include <gtest/gtest.h>
#include <lcms2.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pdf/pdf_binding.h"
#include "pdf/pdf_colour_callbacks.h"
#include "tinta.h"
#include "tool_run.h"

namespace {

// Calls the colour callbacks directly, then lets a context that writes PostScript use them for one
// image. Success is not reported alike: pdfColorToSrgb and pdfSrgbPostScript return 0, while
// pdfColorConversion and pdfConvertPixel return 1 when they did their work. Conversions and text
// come from the colour library and go back through its own release functions. For the image,
// PostScript mode and the callbacks are set on the context before the document is opened.
TEST(PdfColourCallbacks, SrgbConversionsAndPixels) {
  void *srgb = TINTA_getInstanceFromPredefined(TINTA_PREDEFINED_SRGB);
  ASSERT_NE(srgb, nullptr);
  void *conversion = nullptr;
  uint32_t sourceChannels = 0, srgbChannels = 0;
  EXPECT_EQ(pdfColorToSrgb(srgb, &conversion, &sourceChannels, &srgbChannels), 0);
  EXPECT_EQ(sourceChannels, 3u);
  EXPECT_EQ(srgbChannels, 3u);
  ASSERT_NE(conversion, nullptr);

  uint8_t in[3] = {200, 30, 90}, out[3] = {1, 2, 3};
  PdfPixelConversion pixel{0, conversion, in, out};
  EXPECT_EQ(pdfConvertPixel(&pixel), 0);
  EXPECT_EQ(out[0], 1); /* not valid: nothing converted */
  pixel.valid = 1;
  EXPECT_EQ(pdfConvertPixel(&pixel), 1);
  // Source and target are both sRGB, so the pixel should come back almost unchanged; 2 leaves room
  // for rounding, so 200 may return as 198 to 202.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], in[i], 2);
  // The release function takes the address of a typed handle, so the void pointer is first cast
  // into a local.
  TINTA_Conversion c = static_cast<TINTA_Conversion>(conversion);
  TINTA_releaseColorSpaceConversionInstance(&c);

  void *made = nullptr;
  EXPECT_EQ(pdfColorConversion(nullptr, srgb, &made), 0);
  EXPECT_EQ(pdfColorConversion(srgb, srgb, nullptr), 0);
  EXPECT_EQ(pdfColorConversion(srgb, srgb, &made), 1);
  ASSERT_NE(made, nullptr);
  c = static_cast<TINTA_Conversion>(made);
  TINTA_releaseColorSpaceConversionInstance(&c);

  char *text = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(pdfSrgbPostScript(&text, &length), 0);
  ASSERT_NE(text, nullptr);
  // The string is built from the returned length, so the search doesn't depend on a terminator.
  EXPECT_NE(std::string(text, length).find("CIEBased"), std::string::npos);
  TINTA_releaseBuffer(text);
  TINTA_Instance s = static_cast<TINTA_Instance>(srgb);
  TINTA_releaseInstance(&s);
}

TEST(PdfColourCallbacks, IccPostScriptImageRunsInGhostscript) {
  PDFContext *context = QIL_pdfInitContext(3);
  ASSERT_NE(context, nullptr);
  ASSERT_EQ(PDFProducePostScript(context, 1), 0);
  ASSERT_EQ(QIL_pdfHandColorCallbacks(context), 0);
  QIL_pdfGiveHeap(context);
  EXPECT_EQ(QIL_pdfHandColorCallbacks(nullptr), -1);

  char tmpl[] = "/tmp/QILcbXXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  close(fd);
  std::string file = tmpl;
  /* an sRGB profile's bytes, as an image's attributes carry them */
  cmsHPROFILE made = cmsCreate_sRGBProfile();
  cmsUInt32Number size = 0;
  // With a null buffer this call only stores the size needed; the second call fills the vector.
  cmsSaveProfileToMem(made, nullptr, &size);
  std::vector<uint8_t> profile(size);
  cmsSaveProfileToMem(made, profile.data(), &size);
  cmsCloseProfile(made);
  // spec will point to info, info to icc and icc to profile, so all of them have to stay alive
  // until the image is written.
  PdfIccStreamRef icc{profile.data(), 2, size};
  PdfColorSpaceInfo info{};
  info.kind = PDF_CS_ICC;
  info.u.icc.channels = 3;
  info.u.icc.alternate = "/DeviceRGB";
  info.u.icc.icc = &icc;

  int32_t doc = PDFOpenOutputDocument(context, file.c_str(), PDF_OUTPUT_CREATE);
  ASSERT_GE(doc, 0);
  PdfImageSpec spec{};
  spec.encoding = 6;
  spec.compression = 6;
  spec.colorSpace = PDF_CS_ICC;
  spec.colorInfo = &info;
  spec.rows = 4;
  spec.columns = 4;
  spec.bitsPerComponent = 8;
  spec.pageBox[2] = 4;
  spec.pageBox[3] = 4;
  spec.widthFraction = spec.heightFraction = 1.0f;
  PushWriter *w = PDFWriter_Create(context, doc, &spec);
  ASSERT_NE(w, nullptr);
  // 4 rows of 4 pixels with 3 one-byte components make the 48 bytes that write must report as
  // taken.
  std::string rows(4 * 4 * 3, char(100));
  EXPECT_EQ(w->write(w, uint32_t(rows.size()), reinterpret_cast<const uint8_t *>(rows.data())), 48);
  EXPECT_EQ(w->destroy(w), 0);
  EXPECT_EQ(PDFCloseOutputDocument(context, doc), 0);
  PDFDestroyContext(context, free);
  std::string text = uvo_test::runTool({"head", "-c", "100000", file}).output;
  EXPECT_NE(text.find("CIEBased"), std::string::npos);
  // The nullpage device runs the program without producing a page. The output is searched as well
  // as the exit code checked, so an error message alone also fails the test.
  uvo_test::ToolResult r =
      uvo_test::runTool({"gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=nullpage", "--", file});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output.find("Error"), std::string::npos) << r.output;
  unlink(file.c_str());
}

}  // namespace
