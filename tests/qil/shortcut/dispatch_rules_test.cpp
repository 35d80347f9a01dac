// The dispatch's own rules, case by case: which resolution a served output
// leaves in the input job and which dpi warning it logs, outputs refused
// because metadata must be carried across formats, and rotations by a
// whole number of turns refused before anything is written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "core/qil_job.h"
#include "geometry/rotate.h"
#include "log_capture.h"
#include "shortcut/shortcut.h"
#include "shortcut_fixtures.h"

namespace {

using namespace shortcut_test;

// Builds one small streamline per table row, hands it directly to the two shortcut entry points
// and compares the outcome with the row. SetUp makes the JPEG, TIFF and PDF inputs; in(), out()
// and turned() add the jobs. The order of those calls matters: a resolution set between input and
// output goes to the input, one set after the output goes to the output. Flags, resolutions, log
// and files are checked before QIL_doProcess runs what is left. The prefix here is what a row with
// noDpiWarning must not find in the log.
const char kPrefix[] = "QIL_tryConvertImageNoDecompress: WARNING - ";

// The rows fill these fields by position, so a new field needs a value at the same place in each
// row.
struct Case {
  const char *name;
  /* Builds the streamline. */
  std::function<void(class DispatchRulesTest &, ProcessADT *)> build;
  // Compared twice: with the combined result of the two entry points, then with that of
  // QIL_doProcess.
  int result;
  uint32_t served;     /* servedWithoutDecoding afterwards */
  // Checked only when served is not 0. A served row that sets no resolution expects 0 here, not
  // the 72 of the JFIF header.
  uint32_t inputDpi;   /* the input job's x and y resolution afterwards */
  const char *logged;  /* a line that must be logged, or nullptr */
  bool noDpiWarning;   /* no dpi warning of the dispatch at all */
  // With nullptr no output file is looked for.
  const char *outName; /* the output, which must exist only when served */
};

class DispatchRulesTest : public uvo_test::ScratchDirTest {
 public:
  // A failing ASSERT in here keeps the test body from running, so the rows can rely on the three
  // inputs.
  void SetUp() override {
    ScratchDirTest::SetUp();
    redirectTmpDir(dir_);
    // A 72-dpi JFIF JPEG, a 1-page TIFF and a PDF holding the JPEG.
    writeJpeg(path("in.jpg"), makePage(48, 32, 3, 8, COMPRESSION_NONE, 4), path("src.pnm"));
    std::string jpeg = readBytes(path("in.jpg"));
    ASSERT_GT(jpeg.size(), 18u);
    // The length is passed because the tag ends in a NUL byte, which a plain C string would lose.
    // Finding the tag at offset 6 proves that the JFIF segment comes first, so the fixed offsets
    // below hit its density fields.
    ASSERT_EQ(jpeg.compare(6, 5, std::string("JFIF\0", 5)), 0);
    jpeg[13] = 1;  // dots per inch
    // Each density is stored high byte first: 0 * 256 + 72 = 72.
    jpeg[14] = 0, jpeg[15] = 72, jpeg[16] = 0, jpeg[17] = 72;
    ASSERT_TRUE(writeBytes(path("in.jpg"), jpeg));
    jpegBytes_.assign(jpeg.begin(), jpeg.end());
    writeTiff(path("in.tif"), {makePage(40, 30, 1, 8, COMPRESSION_LZW, 2)});
    // The PDF input is made by the library itself, so a broken JPEG to PDF conversion already
    // fails here.
    ProcessADT *p = QIL_createProcessADT();
    ASSERT_EQ(QIL_setFileNameIn(p, path("in.jpg").c_str(), QIL_ImageJpeg, 0, 0, 1, 1, 1, 0), 0);
    ASSERT_EQ(QIL_setFileNameOut(p, path("in.pdf").c_str(), QIL_ImagePdf, 1), 0);
    ASSERT_EQ(QIL_setCompressionType(p, QIL_CompressJpeg), 0);
    ASSERT_EQ(QIL_doProcess(p), 0);
    QIL_destroyProcessADT(&p);
  }
  // A failing ASSERT leaves only this helper, and the build function that called it goes on; the
  // loop in the test notices through HasFatalFailure.
  void in(ProcessADT *p, const char *name, uint32_t type) {
    ASSERT_EQ(QIL_setFileNameIn(p, path(name).c_str(), type, 0, 0, 1, 1, 1, 0), 0);
  }
  void out(ProcessADT *p, const char *name, uint32_t type, uint32_t compression) {
    ASSERT_EQ(QIL_setFileNameOut(p, path(name).c_str(), type, 1), 0);
    ASSERT_EQ(QIL_setCompressionType(p, compression), 0);
  }
  /* A JPEG input turned by a rotate job whose angle is then set as given. */
  void turned(ProcessADT *p, double angle) {
    in(p, "in.jpg", QIL_ImageJpeg);
    // The rotate job is created with an ordinary angle and changed afterwards, so 0, 360 and -720
    // reach the dispatch whatever QIL_setRotate would make of them.
    ASSERT_EQ(QIL_setRotate(p, 90, 1), 0);
    // The input is the head of the streamline, so the rotate job just added is the one after it.
    ASSERT_NE(p->head->next, nullptr);
    static_cast<RotateParams *>(p->head->next->params)->angle = angle;
    out(p, "turned.jpg", QIL_ImageJpeg, QIL_CompressDefault);
  }

  // A member, so that the bytes outlive the build function that passes their address to the job.
  Bytes jpegBytes_;
};

TEST_F(DispatchRulesTest, ResolutionMetadataAndRotationRules) {
  const Case cases[] = {
      {"JPEG to PDF at the output's own resolution, unlike the JFIF header",
       [](DispatchRulesTest &t, ProcessADT *p) {
         t.in(p, "in.jpg", QIL_ImageJpeg);
         t.out(p, "out.pdf", QIL_ImagePdf, QIL_CompressJpeg);
         // Set after the output was added, so 150 belongs to the output. Serving it leaves 150 in
         // the input job, and the header's 72 differs from that, hence the warning.
         ASSERT_EQ(QIL_setImageResolution(p, 150, 150), 0);
       },
       0, 1, 150, "user specified dpi (= 150, 150) differ from dpi in input JFIF header (= 72, 72)", false,
       "out.pdf"},
      {"JPEG to TIFF takes the output's resolution without a warning",
       [](DispatchRulesTest &t, ProcessADT *p) {
         t.in(p, "in.jpg", QIL_ImageJpeg);
         t.out(p, "out.tif", QIL_ImageTiff, QIL_CompressJpeg);
         ASSERT_EQ(QIL_setImageResolution(p, 300, 300), 0);
       },
       0, 1, 300, nullptr, true, "out.tif"},
      {"TIFF to TIFF with the input's own resolution",
       [](DispatchRulesTest &t, ProcessADT *p) {
         t.in(p, "in.tif", QIL_ImageTiff);
         // No output exists yet, so 200 goes to the input job. The output is still served, and the
         // warning says that the value does not reach the file.
         ASSERT_EQ(QIL_setImageResolution(p, 200, 200), 0);
         t.out(p, "out.tif", QIL_ImageTiff, QIL_CompressDefault);
       },
       0, 1, 200,
       "direct copy/append from TIFF to TIFF does not insert user specified dpi info into output image file",
       false, "out.tif"},
      {"TIFF to PDF with the input's own resolution",
       [](DispatchRulesTest &t, ProcessADT *p) {
         t.in(p, "in.tif", QIL_ImageTiff);
         ASSERT_EQ(QIL_setImageResolution(p, 100, 100), 0);
         t.out(p, "out.pdf", QIL_ImagePdf, QIL_CompressDefault);
       },
       0, 1, 100, "user specified dpi may override dpi information in input TIFF image", false, "out.pdf"},
      {"PDF to JPEG with the input's own resolution",
       [](DispatchRulesTest &t, ProcessADT *p) {
         t.in(p, "in.pdf", QIL_ImagePdf);
         ASSERT_EQ(QIL_setImageResolution(p, 120, 120), 0);
         t.out(p, "out.jpg", QIL_ImageJpeg, QIL_CompressDefault);
       },
       0, 1, 120, "direct copy/extract to JPEG do not insert user specified dpi info into output image file",
       false, "out.jpg"},
      {"PDF to TIFF with the input's own resolution",
       [](DispatchRulesTest &t, ProcessADT *p) {
         t.in(p, "in.pdf", QIL_ImagePdf);
         ASSERT_EQ(QIL_setImageResolution(p, 120, 120), 0);
         t.out(p, "out.tif", QIL_ImageTiff, QIL_CompressDefault);
       },
       0, 1, 120,
       "direct extraction of image from PDF file does not insert user specified dpi info into output image "
       "file",
       false, "out.tif"},
      {"PDF to PDF with the input's own resolution",
       [](DispatchRulesTest &t, ProcessADT *p) {
         t.in(p, "in.pdf", QIL_ImagePdf);
         ASSERT_EQ(QIL_setImageResolution(p, 120, 120), 0);
         t.out(p, "out.pdf", QIL_ImagePdf, QIL_CompressDefault);
       },
       0, 1, 120,
       "direct copy/conversion of PDF to PDF does not insert user specified dpi info into output image file",
       false, "out.pdf"},
      {"JPEG buffer to a JPEG file with the input's own resolution",
       [](DispatchRulesTest &t, ProcessADT *p) {
         ASSERT_EQ(QIL_setBufferIn(p, t.jpegBytes_.data(), (uint32_t)t.jpegBytes_.size(), QIL_ImageJpeg, 0, 0,
                                   0, 1, 8, 0, 0),
                   0);
         ASSERT_EQ(QIL_setImageResolution(p, 96, 96), 0);
         t.out(p, "out.jpg", QIL_ImageJpeg, QIL_CompressDefault);
       },
       0, 1, 96, "pure file copy do not insert user specified dpi info into output image file", false,
       "out.jpg"},
      {"a TIFF output with a resolution of its own is left to the normal run",
       [](DispatchRulesTest &t, ProcessADT *p) {
         t.in(p, "in.tif", QIL_ImageTiff);
         t.out(p, "out.tif", QIL_ImageTiff, QIL_CompressDefault);
         // Here 250 belongs to the output, so the dispatch declines: result 0, nothing served, and
         // the output stays for QIL_doProcess.
         ASSERT_EQ(QIL_setImageResolution(p, 250, 250), 0);
       },
       0, 0, 0, nullptr, true, nullptr},
      {"preserved metadata keeps a JPEG going to PDF out of the shortcut",
       [](DispatchRulesTest &t, ProcessADT *p) {
         // The first row serves the same two formats; with the metadata flag set the dispatch
         // steps aside without an error.
         ASSERT_EQ(QIL_setPreserveMetadata(p), 0);
         t.in(p, "in.jpg", QIL_ImageJpeg);
         t.out(p, "out.pdf", QIL_ImagePdf, QIL_CompressJpeg);
       },
       0, 0, 0, nullptr, true, nullptr},
      /* The wrap keeps what a TIFF page keeps of the JPEG's metadata. */
      {"preserved metadata still lets a JPEG be wrapped into TIFF",
       [](DispatchRulesTest &t, ProcessADT *p) {
         ASSERT_EQ(QIL_setPreserveMetadata(p), 0);
         t.in(p, "in.jpg", QIL_ImageJpeg);
         t.out(p, "out.tif", QIL_ImageTiff, QIL_CompressJpeg);
       },
       0, 1, 0, nullptr, true, "out.tif"},
      {"preserved metadata still lets a JPEG be copied to JPEG",
       [](DispatchRulesTest &t, ProcessADT *p) {
         ASSERT_EQ(QIL_setPreserveMetadata(p), 0);
         t.in(p, "in.jpg", QIL_ImageJpeg);
         t.out(p, "out.jpg", QIL_ImageJpeg, QIL_CompressDefault);
       },
       0, 1, 0, nullptr, true, "out.jpg"},
      {"rotation by 0 degrees", [](DispatchRulesTest &t, ProcessADT *p) { t.turned(p, 0); }, -1, 0, 0,
       "QIL_tryJpegRotateNoDecompress: ERROR - rotation by 0 degree illegal", true, nullptr},
      {"rotation by 360 degrees", [](DispatchRulesTest &t, ProcessADT *p) { t.turned(p, 360); }, -1, 0, 0,
       "QIL_tryJpegRotateNoDecompress: ERROR - rotation by 0 degree illegal", true, nullptr},
      {"rotation by -720 degrees", [](DispatchRulesTest &t, ProcessADT *p) { t.turned(p, -720); }, -1, 0, 0,
       "QIL_tryJpegRotateNoDecompress: ERROR - rotation by 0 degree illegal", true, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // An output left by an earlier row would satisfy the file check of a later one.
    for (const char *name : {"out.pdf", "out.tif", "out.jpg", "turned.jpg"}) remove(path(name).c_str());
    ProcessADT *p = QIL_createProcessADT();
    ASSERT_NE(p, nullptr);
    c.build(*this, p);
    // An ASSERT inside a build function returns from that function only, so the job has to be
    // destroyed here before the test gives up.
    if (HasFatalFailure()) {
      QIL_destroyProcessADT(&p);
      return;
    }
    // Starts after the build, so lines logged by the setters do not count.
    LogCapture log;
    // Rotation is tried only if the first entry point did not fail. For 360 degrees the first
    // passes the job on and the second returns -1.
    const int result = QIL_tryConvertImageNoDecompress(p) < 0 ? -1 : QIL_tryJpegRotateNoDecompress(p);
    EXPECT_EQ(result, c.result);
    // Either shortcut may have served the output; the OR does not tell which.
    EXPECT_EQ(p->servedWithoutDecoding | p->jpegRotatedLosslessly, c.served);
    // The resolution the dispatch left in the input job: the one it used.
    if (c.served) {
      EXPECT_EQ(p->head->attributes.xdpi, c.inputDpi);
      EXPECT_EQ(p->head->attributes.ydpi, c.inputDpi);
    }
    if (c.logged != nullptr) {
      EXPECT_TRUE(log.mentions(c.logged)) << log.all();
    }
    if (c.noDpiWarning) {
      EXPECT_FALSE(log.mentions(kPrefix)) << log.all();
    }
    if (c.outName != nullptr) {
      EXPECT_FALSE(readBytes(path(c.outName)).empty());
    }
    // Has to precede QIL_doProcess below, so that a file found here could only come from the entry
    // points.
    if (c.result < 0) {
      EXPECT_TRUE(readBytes(path("turned.jpg")).empty());
    }
    // What the dispatch left runs on; the run of a refused rotation fails.
    EXPECT_EQ(QIL_doProcess(p), c.result);
    QIL_destroyProcessADT(&p);
  }
}

}  // namespace
