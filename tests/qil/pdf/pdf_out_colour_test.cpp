/* Colour of PDF and PostScript outputs for images that carry channel names
 * or an ICC profile: DeviceN documents checked by qpdf and pdfimages, the
 * separation header of PostScript and the plates Ghostscript's tiffsep
 * makes of it, spot names that need escaping, ICC-based images in PDF and
 * (through the colour callbacks) in PostScript. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "colour_oracles.h"
#include "log_capture.h"
#include "pdf/pdf_output.h"
#include "pdf_fixture.h"
#include "pdf_out_support.h"

namespace {

using namespace pdfout_test;

/* Names and profile a job behind the input gives the image, as an input
 * that reads them from the file would. */
struct Annotation {
  std::vector<const char *> names;
  std::vector<uint8_t> profile;
};

ImageAttributes *annotatedAttributes(ProcessADT *process, Job *job) {
  ImageAttributes *a = passThroughGetAttribute(process, job);
  if (a == nullptr) return nullptr;
  Annotation *n = static_cast<Annotation *>(job->params);
  a->colorantNames = n->names.empty() ? nullptr : const_cast<char **>(n->names.data());
  if (!a->iccProfile.assign(n->profile.data(), (uint32_t)n->profile.size())) return nullptr;
  return a;
}

int keepAnnotation(void *) { return 0; }

class PdfOutColour : public uvo_test::ScratchDirTest {
 protected:
  /* An image of cols x rows at kDpi, one channel per name (or channels
   * without names), channel c holding (x * 5 + c * 40) in its left half
   * and 0 in its right half. */
  void describeImage(uint32_t rows, uint32_t cols, std::vector<const char *> names, uint32_t channels = 0) {
    annotation_.names = names;
    uint32_t c = names.empty() ? channels : (uint32_t)names.size();
    im_ = Image{rows, cols, c, 8, 0, Bytes((size_t)rows * cols * c, 0)};
    for (uint32_t y = 0; y < rows; ++y)
      for (uint32_t x = 0; x < cols / 2; ++x)
        for (uint32_t k = 0; k < c; ++k) im_.pixels[((size_t)y * cols + x) * c + k] = uint8_t(x * 5 + k * 40);
  }

  int run(const std::string &out, uint32_t type, bool separations) {
    ProcessADT *p = processWith(im_);
    if (p == nullptr) return -2;
    Job *job = QIL_addJob(p);
    job->GetRow = passThroughGetRow;
    job->GetAttribute = annotatedAttributes;
    job->destroyParams = keepAnnotation;
    job->params = &annotation_;
    int rc = QIL_setFileNameOut(p, out.c_str(), type, 1);
    if (rc == 0) rc = QIL_setCompressionType(p, QIL_CompressFlate);
    if (rc == 0 && separations) rc = QIL_setOutputInRIPSeparationPS(p);
    if (rc == 0) rc = QIL_doProcess(p);
    QIL_destroyProcessADT(&p);
    return rc;
  }

  /* The plates Ghostscript's tiffsep makes of a PostScript file, by the
   * names of their files ("sep.tif" is the composite). */
  std::vector<std::string> plates(const std::string &ps) {
    uvo_test::ToolResult r =
        runTool({"gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-r" + std::to_string(kDpi),
                 "-sDEVICE=tiffsep", "-sOutputFile=" + path("sep.tif"), "--", ps});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.find("Error"), std::string::npos) << r.output;
    std::vector<std::string> found;
    for (const std::string &e : entries())
      if (e.rfind("sep", 0) == 0) found.push_back(e);
    return found;
  }

  /* Mean ink of a plate over the image's left and right halves (0 none,
   * 255 full), read through ImageMagick (tiffsep plates hold 255 - ink). */
  std::pair<double, double> plateInk(const std::string &plate) {
    uvo_test::ToolResult r = runTool({"/usr/bin/convert", path(plate), "-depth", "8", "gray:-"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    uint32_t cols = im_.cols, rows = im_.rows;
    if (r.output.size() != (size_t)cols * rows) return {-1, -1};
    double left = 0, right = 0;
    for (uint32_t y = 0; y < rows; ++y)
      for (uint32_t x = 0; x < cols; ++x)
        (x < cols / 2 ? left : right) += 255 - (uint8_t)r.output[(size_t)y * cols + x];
    double half = (double)rows * (cols / 2);
    return {left / half, right / half};
  }

  Image im_{};
  Annotation annotation_;
};

const std::vector<const char *> kCmykSpot = {"Cyan", "Magenta", "Yellow", "Black", "Spot 1"};

TEST_F(PdfOutColour, SeparationHeaderAnnouncesProcessAndSpotColours) {
  describeImage(20, 40, kCmykSpot);
  std::string out = path("out.ps");
  ASSERT_EQ(run(out, QIL_ImagePostScript, true), 0);
  std::string text = uvo_test::readBytes(out);
  const std::string header =
      "%%DocumentProcessColors:  Cyan  Magenta  Yellow  Black  \n"
      "%%DocumentCustomColors: (Spot 1) \n"
      "<</Separations true\n/ProcessColorModel /DeviceCMYK\n"
      "/SeparationColorNames [/Cyan /Magenta /Yellow /Black  (Spot 1) ]\n"
      "/SeparationOrder [/Cyan/Magenta/Yellow/Black(Spot 1) ]>> setpagedevice\n";
  EXPECT_NE(text.find(header), std::string::npos) << text.substr(0, 2000);
  EXPECT_TRUE(uvo_test::ghostscriptRenders(out));

  /* One plate per colour, the spot plate by its name, each with the ink of
   * its channel in the left half and none in the right. */
  std::vector<std::string> expected = {"sep(Black).tif",  "sep(Cyan).tif",   "sep(Magenta).tif",
                                       "sep(Spot 1).tif", "sep(Yellow).tif", "sep.tif"};
  ASSERT_EQ(plates(out), expected);
  for (size_t k = 0; k < kCmykSpot.size(); ++k) {
    std::pair<double, double> ink = plateInk(std::string("sep(") + kCmykSpot[k] + ").tif");
    double want = 0;
    for (uint32_t x = 0; x < 20; ++x) want += (x * 5 + k * 40) & 0xFF;
    EXPECT_NEAR(ink.first, want / 20, 3) << kCmykSpot[k];
    EXPECT_NEAR(ink.second, 0, 1) << kCmykSpot[k];
  }
}

TEST_F(PdfOutColour, CmykWithoutNamesSeparatesIntoItsFourPlates) {
  describeImage(20, 40, {}, 4);
  std::string out = path("out.ps");
  ASSERT_EQ(run(out, QIL_ImagePostScript, true), 0);
  EXPECT_NE(uvo_test::readBytes(out).find("%%DocumentProcessColors:  Cyan  Magenta  Yellow  Black  \n<<"),
            std::string::npos);
  EXPECT_EQ(plates(out).size(), 5u);
}

TEST_F(PdfOutColour, SpotNamesThatNeedEscapingSurviveInBothLanguages) {
  const std::vector<const char *> names = {"Cyan",  "Magenta",         "Yellow",
                                           "Black", "Gold (metal)\\1", "Sky/Blue"};
  describeImage(20, 40, names);
  std::string ps = path("out.ps"), pdf = path("out.pdf");
  ASSERT_EQ(run(ps, QIL_ImagePostScript, true), 0);
  std::string text = uvo_test::readBytes(ps);
  EXPECT_NE(text.find("%%DocumentCustomColors: (Gold \\(metal\\)\\\\1) (Sky/Blue) \n"), std::string::npos);
  /* Ghostscript names the plate files after the colours, escaping what a
   * file name cannot hold. */
  std::vector<std::string> found = plates(ps);
  EXPECT_EQ(found.size(), 7u);
  auto plateOf = [&](const std::string &start) {
    return std::count_if(found.begin(), found.end(),
                         [&](const std::string &f) { return f.rfind(start, 0) == 0; });
  };
  EXPECT_EQ(plateOf("sep(Gold (metal)"), 1);
  EXPECT_EQ(plateOf("sep(Sky"), 1);

  ASSERT_EQ(run(pdf, QIL_ImagePdf, false), 0);
  EXPECT_TRUE(uvo_test::qpdfCheckPasses(pdf));
  EXPECT_EQ(uvo_test::pdfimagesList(pdf).colour, "devn");
  uvo_test::ToolResult shown = runTool({"qpdf", "--qdf", "--object-streams=disable", pdf, "-"});
  std::regex devn(R"(/DeviceN \[ /Cyan /Magenta /Yellow /Black /Gold#20#28metal#29\\1 /Sky#2fBlue \])",
                  std::regex::icase);
  std::string collapsed = std::regex_replace(shown.output, std::regex(R"(\s+)"), " ");
  EXPECT_TRUE(std::regex_search(collapsed, devn));
  EXPECT_TRUE(uvo_test::ghostscriptRenders(pdf));
}

TEST_F(PdfOutColour, SeparationNamesSortedIntoProcessAndSpot) {
  ImageAttributes a{};
  const char *names[] = {"Spot A", "Black", "Cyan", "Spot B"};
  a.channels = 4;
  a.colorantNames = const_cast<char **>(names);
  char **process = nullptr, **spot = nullptr;
  int32_t processCount = -1, spotCount = -1;
  ASSERT_EQ(getseparationcolornames(&a, &process, &processCount, &spot, &spotCount), 0);
  ASSERT_EQ(processCount, 2);
  ASSERT_EQ(spotCount, 2);
  EXPECT_STREQ(process[0], "Black");
  EXPECT_STREQ(process[1], "Cyan");
  EXPECT_EQ(spot[0], names[0]); /* the attributes' own names */
  EXPECT_EQ(spot[1], names[3]);
  free(process);
  free(spot);

  a.colorantNames = nullptr;
  a.channels = 3;
  LogCapture log;
  EXPECT_EQ(getseparationcolornames(&a, &process, &processCount, &spot, &spotCount), -1);
  EXPECT_TRUE(log.contains("getseparationcolornames: ERROR - the image carries no channel names\n"));
}

TEST_F(PdfOutColour, SeparationsOfAnImageWithoutNamesFailTheRun) {
  describeImage(20, 40, {}, 3);
  EXPECT_NE(run(path("out.ps"), QIL_ImagePostScript, true), 0);
  EXPECT_TRUE(entries().empty());
}

TEST_F(PdfOutColour, IccImageInPdfAndPostScript) {
  describeImage(20, 40, {}, 3);
  for (size_t i = 0; i < im_.pixels.size(); ++i) im_.pixels[i] = uint8_t(i * 2 + i / 120);
  annotation_.profile = colour_test::readFile(colour_test::kSrgbProfile);
  ASSERT_FALSE(annotation_.profile.empty());
  const Image &im = im_;

  std::string pdf = path("out.pdf"), ps = path("out.ps");
  ASSERT_EQ(run(pdf, QIL_ImagePdf, false), 0);
  EXPECT_TRUE(uvo_test::qpdfCheckPasses(pdf));
  EXPECT_EQ(uvo_test::pdfimagesList(pdf).colour, "icc");
  EXPECT_LE(largestDifference(ghostscriptPage(pdf, false, path("pdfpage")), im), 3);

  ASSERT_EQ(run(ps, QIL_ImagePostScript, false), 0);
  EXPECT_TRUE(uvo_test::ghostscriptRenders(ps));
  EXPECT_LE(largestDifference(ghostscriptPage(ps, false, path("pspage")), im), 3);
}

}  // namespace
