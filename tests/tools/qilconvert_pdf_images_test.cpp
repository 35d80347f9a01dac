// PDF images that plain `qilconvert IN OUT` runs refused: a document of
// DCT images in CMYK, RGB and gray and a Flate one (as qpdf's
// image-streams test file holds them) into TIFF and JPEG, whole and by
// --page, and 16-bit images (the PDFs qilconvert itself writes of 16-bit
// TIFFs, and img2pdf's of 16-bit PNGs) read back at their depth. Fixtures
// are made here with ImageMagick, img2pdf and zlib; outputs are read back
// with ImageMagick, tiffinfo and poppler's pdfimages.
#include <unistd.h>
#include <zlib.h>

#include "pdf_fixture.h"
#include "pdf_image_fixture.h"
#include "qilconvert_formats_support.h"

namespace {

using namespace qilconvert_test;
using uvo_test::FixtureImage;
using uvo_test::FixtureImagePage;

std::string deflated(const std::string &raw) {
  uLongf size = compressBound((uLong)raw.size());
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef *>(&out[0]), &size, reinterpret_cast<const Bytef *>(raw.data()),
           (uLong)raw.size());
  out.resize(size);
  return out;
}

class PdfImages : public uvo_test::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    for (const char *tool :
         {"/usr/bin/convert", "/usr/bin/compare", "/usr/bin/tiffinfo", "/usr/bin/pdfimages"})
      ASSERT_EQ(access(tool, X_OK), 0) << tool << " is needed (see scripts/deps/)";
  }

  // ImageMagick's samples of an image (of one page) in a layout at a depth.
  std::string samples(const std::string &image, const std::string &layout, int depth = 8) {
    ToolResult r = runTool({"/usr/bin/convert", image, "-depth", std::to_string(depth), layout + ":-"});
    EXPECT_EQ(r.exitCode, 0) << image << ": " << r.output;
    return r.output;
  }

  std::string tiffinfo(const std::string &tif) {
    ToolResult r = runTool({"/usr/bin/tiffinfo", tif});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return r.output;
  }
};

TEST_F(PdfImages, CmykRgbAndGrayDctImagesGoIntoTiffAndJpeg) {
  const int W = 40, H = 30;
  make({"/usr/bin/convert", "-size", "40x30", "gradient:red-blue", "-colorspace", "CMYK", path("cmyk.jpg")});
  make({"/usr/bin/convert", "-size", "40x30", "gradient:red-blue", path("rgb.jpg")});
  make({"/usr/bin/convert", "-size", "40x30", "gradient:", "-colorspace", "gray", path("gray.jpg")});
  std::string flat;
  for (int i = 0; i < W * H * 3; ++i) flat.push_back(char(i * 7 + i / 120));
  auto image = [&](const std::string &cs, const std::string &rest, const std::string &data) {
    FixtureImage im;
    im.dict = "/Width 40 /Height 30 /ColorSpace " + cs + " /BitsPerComponent 8 " + rest;
    im.data = data;
    return FixtureImagePage{W, H, 0, {im}, ""};
  };
  // ImageMagick writes CMYK JPEG as Adobe does, inks inverted: a PDF that
  // shows it says so with its Decode array.
  const std::string pdf = path("streams.pdf");
  ASSERT_TRUE(uvo_test::writeBytes(
      pdf,
      uvo_test::imagePdf({image("/DeviceRGB", "/Filter /DCTDecode", uvo_test::readBytes(path("rgb.jpg"))),
                          image("/DeviceCMYK", "/Filter /DCTDecode /Decode [1 0 1 0 1 0 1 0]",
                                uvo_test::readBytes(path("cmyk.jpg"))),
                          image("/DeviceGray", "/Filter /DCTDecode", uvo_test::readBytes(path("gray.jpg"))),
                          image("/DeviceRGB", "/Filter /FlateDecode", deflated(flat))})));
  const std::string cmykInks = samples(path("cmyk.jpg"), "cmyk");

  // The whole document into one TIFF, and the CMYK image alone.
  const std::string all = path("all.tif"), second = path("second.tif");
  converted({pdf, all});
  const std::string info = tiffinfo(all);
  EXPECT_NE(info.find("separated"), std::string::npos) << info;
  EXPECT_EQ(samples(all + "[1]", "cmyk"), cmykInks);
  EXPECT_EQ(samples(all + "[3]", "rgb"), flat);
  converted({"--page", "2", pdf, second});
  EXPECT_EQ(samples(second, "cmyk"), cmykInks);

  // Into JPEG: a CMYK JPEG of the same inks.
  const std::string jpg = path("second.jpg");
  converted({"--page", "2", pdf, jpg});
  ToolResult kind = runTool({"/usr/bin/identify", "-format", "%[colorspace]", jpg});
  EXPECT_EQ(kind.output, "CMYK");
  ToolResult rmse = runTool({"/usr/bin/compare", "-metric", "RMSE", path("cmyk.jpg"), jpg, "null:"});
  const size_t open = rmse.output.find('(');
  ASSERT_NE(open, std::string::npos) << rmse.output;
  EXPECT_LT(atof(rmse.output.c_str() + open + 1), 0.02) << rmse.output;
}

TEST_F(PdfImages, SixteenBitPdfsWrittenByQilconvertReadBackAtTheirDepth) {
  // Gradients whose 16-bit samples have low bytes of their own.
  struct Source {
    const char *name, *layout;
    std::vector<std::string> make;
  } sources[] = {
      {"rgb16", "rgb", {"-size", "37x23", "gradient:#102030-#f0e0d0", "-depth", "16"}},
      {"gray16",
       "gray",
       {"-size", "37x23", "gradient:#0a0a0a-#f5f5f5", "-colorspace", "gray", "-depth", "16"}},
  };
  for (const Source &s : sources) {
    SCOPED_TRACE(s.name);
    const std::string tif = path(std::string(s.name) + ".tif"), pdf = path(std::string(s.name) + ".pdf");
    std::vector<std::string> args = {"/usr/bin/convert"};
    args.insert(args.end(), s.make.begin(), s.make.end());
    args.push_back(tif);
    make(args);
    const std::string source = samples(tif, s.layout, 16);
    ASSERT_EQ(source.size(), 37u * 23 * (s.layout[0] == 'r' ? 6 : 2));
    converted({tif, pdf});
    // The PDF holds the 16-bit samples, as poppler lists them.
    ToolResult list = runTool({"/usr/bin/pdfimages", "-list", pdf});
    EXPECT_NE(list.output.find(" 16 "), std::string::npos) << list.output;
    for (const char *ext : {".png", ".tif"}) {
      SCOPED_TRACE(ext);
      const std::string back = path(std::string(s.name) + "-back" + ext);
      std::string said = converted({pdf, back});
      EXPECT_TRUE(mentions(said, "16 bits")) << said;
      EXPECT_TRUE(samples(back, s.layout, 16) == source);
    }
    // JPEG holds 8 bits: the samples reduced, with a warning.
    const std::string jpg = path(std::string(s.name) + ".jpg");
    std::string said = converted({pdf, jpg});
    EXPECT_TRUE(mentions(said, "reduced to 8 bits")) << said;
    // img2pdf keeps a 16-bit PNG's own filtered rows: Flate data with PNG
    // predictors at 16 bits.
    const std::string png = path(std::string(s.name) + ".png"),
                      other = path(std::string(s.name) + "-img2pdf.pdf");
    make({"/usr/bin/convert", tif, "-depth", "16", png});
    make({"img2pdf", "-o", other, png});
    EXPECT_TRUE(mentions(uvo_test::readBytes(other), "/Predictor 15"));
    const std::string back = path(std::string(s.name) + "-img2pdf.png");
    converted({other, back});
    EXPECT_TRUE(samples(back, s.layout, 16) == source);
  }
}

// Names written with '#' escapes (producers write "#20" for a space) and
// names of PDF 1.1 holding a stray '#' find the images their resources
// hold: a document of 10 pages whose second draws its /Im2 as /I#6d2 gives
// 10 pages, one whose three names hold a stray '#' gives 3, each the image
// pdfimages extracts in its place, as many as qpdf lists.
TEST_F(PdfImages, NamesWithHashEscapesAndStrayHashesDrawEveryImage) {
  ASSERT_EQ(access("/usr/bin/qpdf", X_OK), 0) << "qpdf is needed (see scripts/deps/)";
  struct Drawing {
    std::string key, drawn; /* the name in the resources, and in the content */
  };
  std::vector<std::vector<Drawing>> tenPages;
  for (int p = 1; p <= 10; ++p) tenPages.push_back({{"/Im" + std::to_string(p), p == 2 ? "/I#6d2" : ""}});
  const std::vector<std::vector<Drawing>> stray = {{{"/Im#x1", ""}, {"/Im#y2", ""}, {"/#zIm3", ""}}};
  struct Case {
    const char *name, *version;
    std::vector<std::vector<Drawing>> pages;
    size_t images;
  } cases[] = {{"escaped", "1.4", tenPages, 10}, {"stray", "1.1", stray, 3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
    std::string kids;
    int shade = 0;
    for (const std::vector<Drawing> &page : c.pages) {
      std::string resources, content;
      for (const Drawing &d : page) {
        const std::string gray(16, char(20 + 23 * shade++));
        objects.push_back(
            "<< /Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent "
            "8 "
            "/Length 16 >>\nstream\n" +
            gray + "\nendstream");
        resources += d.key + " " + std::to_string(objects.size()) + " 0 R ";
        content += "q 72 0 0 72 0 0 cm " + (d.drawn.empty() ? d.key : d.drawn) + " Do Q\n";
      }
      objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                        "\nendstream");
      objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] /Contents " +
                        std::to_string(objects.size()) + " 0 R /Resources << /XObject << " + resources +
                        ">> >> >>");
      kids += std::to_string(objects.size()) + " 0 R ";
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(c.pages.size()) + " >>";
    const std::string pdf = path(std::string(c.name) + ".pdf"), tif = path(std::string(c.name) + ".tif");
    ASSERT_TRUE(uvo_test::writeBytes(pdf, uvo_test::pdfOfObjects(objects, c.version)));

    converted({pdf, tif});
    const std::string info = tiffinfo(tif);
    size_t pages = 0;
    for (size_t at = 0; (at = info.find("TIFF Directory", at)) != std::string::npos; ++at) ++pages;
    EXPECT_EQ(pages, c.images);
    ToolResult listed = runTool({"/usr/bin/qpdf", "--show-pages", "--with-images", pdf});
    size_t qpdfImages = 0;
    for (size_t at = 0; (at = listed.output.find(" 0 R, 4 x 4", at)) != std::string::npos; ++at) ++qpdfImages;
    EXPECT_EQ(qpdfImages, c.images) << listed.output;
    ToolResult extracted = runTool({"/usr/bin/pdfimages", "-png", pdf, path(c.name)});
    ASSERT_EQ(extracted.exitCode, 0) << extracted.output;
    for (size_t i = 0; i < c.images; ++i) {
      char png[32];
      snprintf(png, sizeof png, "-%03zu.png", i);
      ASSERT_TRUE(exists(path(c.name) + png)) << "pdfimages extracted fewer than " << c.images;
      EXPECT_EQ(samples(tif + "[" + std::to_string(i) + "]", "gray"), samples(path(c.name) + png, "gray"));
    }
  }
}

}  // namespace
