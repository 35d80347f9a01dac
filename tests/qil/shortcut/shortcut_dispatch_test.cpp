// The whole-file shortcuts through the public interface: byte copies, TIFF
// page extraction and appends, wraps into PDF, lossless JPEG rotation, and
// what the dispatch leaves to the row-by-row run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "core/qil_job.h"
#include "log_capture.h"
#include "shortcut_fixtures.h"

namespace {

using namespace shortcut_test;

class ShortcutTest : public uvo_test::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    redirectTmpDir(dir_);
    process_ = QIL_createProcessADT();
    ASSERT_NE(process_, nullptr);
  }
  void TearDown() override {
    if (process_ != nullptr) QIL_destroyProcessADT(&process_);
    ScratchDirTest::TearDown();
  }
  int run() {
    int r = QIL_doProcess(process_);
    QIL_destroyProcessADT(&process_);
    return r;
  }
  void fileIn(const std::string &name, uint32_t type, uint32_t rows = 0, uint32_t cols = 0) {
    ASSERT_EQ(QIL_setFileNameIn(process_, path(name).c_str(), type, rows, cols, 1, 1, 1, 0), 0);
  }
  void fileOut(const std::string &name, uint32_t type) {
    ASSERT_EQ(QIL_setFileNameOut(process_, path(name).c_str(), type, 1), 0);
  }
  std::string jpegFixture(const std::string &name, uint32_t cols, uint32_t rows, uint32_t channels) {
    writeJpeg(path(name), makePage(cols, rows, channels, 8, COMPRESSION_NONE, 5), path("src.pnm"));
    return path(name);
  }

  ProcessADT *process_ = nullptr;
};

// ---- plain copies ----

TEST_F(ShortcutTest, JpegToJpegIsAByteCopyAndTheOutputJobIsGone) {
  jpegFixture("in.jpg", 64, 48, 3);
  fileIn("in.jpg", QIL_ImageJpeg);
  fileOut("out.jpg", QIL_ImageJpeg);
  EXPECT_EQ(QIL_doProcess(process_), 0);
  EXPECT_EQ(process_->servedWithoutDecoding, 1u);
  EXPECT_EQ(process_->tail, process_->head);
  QIL_destroyProcessADT(&process_);
  EXPECT_EQ(readBytes(path("out.jpg")), readBytes(path("in.jpg")));
}

TEST_F(ShortcutTest, SameFileUnderAnotherNameIsRefusedAndTheInputKept) {
  jpegFixture("in.jpg", 32, 32, 1);
  std::string original = readBytes(path("in.jpg"));
  ASSERT_EQ(symlink(path("in.jpg").c_str(), path("link.jpg").c_str()), 0);
  for (std::string twin : {dir_ + "/./in.jpg", path("link.jpg")}) {
    LogCapture log;
    ProcessADT *p = QIL_createProcessADT();
    ASSERT_EQ(QIL_setFileNameIn(p, path("in.jpg").c_str(), QIL_ImageJpeg, 0, 0, 1, 1, 1, 0), 0);
    ASSERT_EQ(QIL_setFileNameOut(p, twin.c_str(), QIL_ImageJpeg, 1), 0);
    EXPECT_EQ(QIL_doProcess(p), -1) << twin;
    EXPECT_TRUE(log.contains(
        "QIL_tryConvertImageNoDecompress: ERROR - input and output file names must be different\n"));
    QIL_destroyProcessADT(&p);
    EXPECT_EQ(readBytes(path("in.jpg")), original);
  }
}

TEST_F(ShortcutTest, ServedOutputIsRemovedAndTheNextOneStillRuns) {
  jpegFixture("in.jpg", 40, 24, 3);
  fileIn("in.jpg", QIL_ImageJpeg);
  fileOut("copy.jpg", QIL_ImageJpeg);
  fileOut("custom.jpg", QIL_ImageJpeg);
  ASSERT_EQ(QIL_setJpegQuality(process_, 9, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(readBytes(path("copy.jpg")), readBytes(path("in.jpg")));
  std::string custom = readBytes(path("custom.jpg"));
  EXPECT_NE(custom, readBytes(path("in.jpg")));  // decoded and encoded again
  Pnm a = decodeJpeg(path("in.jpg"), path("a.pnm")), b = decodeJpeg(path("custom.jpg"), path("b.pnm"));
  ASSERT_EQ(a.pixels.size(), b.pixels.size());
  EXPECT_EQ(b.cols, 40u);
}

TEST_F(ShortcutTest, BufferJpegToBufferIsACopyOrAscii85Text) {
  std::string jpeg = readBytes(jpegFixture("in.jpg", 16, 16, 1));
  for (bool ascii85 : {false, true}) {
    ProcessADT *p = QIL_createProcessADT();
    uint8_t *out = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(
        QIL_setBufferIn(p, (uint8_t *)jpeg.data(), (uint32_t)jpeg.size(), QIL_ImageJpeg, 0, 0, 0, 1, 8, 0, 0),
        0);
    ASSERT_EQ(QIL_setBufferOut(p, &out, &size, QIL_ImageJpeg, 1), 0);
    if (ascii85) {
      ASSERT_EQ(QIL_setEncodeType(p, QIL_EncodeAscii85), 0);
    }
    ASSERT_EQ(QIL_doProcess(p), 0);
    QIL_destroyProcessADT(&p);
    ASSERT_NE(out, nullptr);
    std::string got((const char *)out, size);
    QIL_deleteBuffer(&out);
    if (!ascii85) {
      EXPECT_EQ(got, jpeg);
      continue;
    }
    // Decode the ASCII85 text independently.
    std::string text = got.substr(0, got.find("~>")), bytes;
    uint32_t word = 0;
    int n = 0;
    for (char c : text) {
      if (c == 'z' && n == 0) {
        bytes.append(4, '\0');
        continue;
      }
      if (c < '!' || c > 'u') continue;
      word = word * 85 + (uint32_t)(c - '!');
      if (++n == 5) {
        for (int i = 3; i >= 0; --i) bytes.push_back((char)(word >> (8 * i)));
        word = 0;
        n = 0;
      }
    }
    if (n > 0) {
      for (int i = n; i < 5; ++i) word = word * 85 + 84;
      for (int i = 3; i >= 5 - n; --i) bytes.push_back((char)(word >> (8 * i)));
    }
    EXPECT_EQ(bytes, jpeg);
  }
}

TEST_F(ShortcutTest, CallerFunctionInputAndTiffBufferInputAreNeverServed) {
  writeTiff(path("in.tif"), {makePage(24, 16, 1, 8, COMPRESSION_NONE, 1)});
  std::string tiff = readBytes(path("in.tif"));
  ASSERT_EQ(QIL_setBufferIn(process_, (uint8_t *)tiff.data(), (uint32_t)tiff.size(), QIL_ImageTiff, 0, 0, 0,
                            1, 8, 0, 0),
            0);
  fileOut("out.tif", QIL_ImageTiff);
  EXPECT_EQ(QIL_doProcess(process_), 0);
  EXPECT_EQ(process_->servedWithoutDecoding, 0u);
  QIL_destroyProcessADT(&process_);
  auto pages = readTiff(path("out.tif"));
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].pixels, makePage(24, 16, 1, 8, COMPRESSION_NONE, 1).pixels);
}

// ---- TIFF to TIFF ----

TEST_F(ShortcutTest, SinglePageTiffIsCopiedByteForByte) {
  writeTiff(path("in.tif"), {makePage(50, 30, 3, 8, COMPRESSION_LZW, 2)});
  fileIn("in.tif", QIL_ImageTiff);
  fileOut("out.tif", QIL_ImageTiff);
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(readBytes(path("out.tif")), readBytes(path("in.tif")));
}

TEST_F(ShortcutTest, PageOfAMultiPageTiffIsExtractedAsStored) {
  std::vector<Page> src = {makePage(40, 20, 1, 1, COMPRESSION_CCITTFAX4, 1),
                           makePage(64, 33, 1, 1, COMPRESSION_CCITTFAX4, 2),
                           makePage(30, 10, 1, 8, COMPRESSION_NONE, 3)};
  writeTiff(path("in.tif"), src);
  fileIn("in.tif", QIL_ImageTiff);
  ASSERT_EQ(QIL_setImageToExtract(process_, 2), 0);
  fileOut("out.tif", QIL_ImageTiff);
  ASSERT_EQ(run(), 0);
  auto pages = readTiff(path("out.tif"));
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].compression, COMPRESSION_CCITTFAX4);
  EXPECT_EQ(pages[0].pixels, src[1].pixels);
  // tiffsplit's page 2 is the oracle for tags and data.
  ASSERT_EQ(runTool({"tiffsplit", path("in.tif"), path("split")}).exitCode, 0);
  auto cmp = runTool({"tiffcmp", path("split") + "aab.tif", path("out.tif")});
  EXPECT_EQ(cmp.exitCode, 0) << cmp.output;
}

// A page whose stored data the compression asked for cannot keep is coded
// anew by the normal run, which streams its rows (the shortcut would hold the
// whole page): same pixels, the compression asked.
TEST_F(ShortcutTest, PagesCodedAnewAreLeftToTheStreamingRun) {
  struct Case {
    uint16_t stored;
    uint32_t asked;
    uint16_t written;
  };
  for (const Case &c : {Case{COMPRESSION_LZW, QIL_CompressNone, COMPRESSION_NONE},
                        Case{COMPRESSION_NONE, QIL_CompressJpeg, COMPRESSION_JPEG}}) {
    SCOPED_TRACE(std::to_string(c.stored) + " asked " + std::to_string(c.asked));
    const Page page = makePage(120, 64, 3, 8, c.stored, 2);
    writeTiff(path("in.tif"), {page});
    process_ = process_ != nullptr ? process_ : QIL_createProcessADT();
    fileIn("in.tif", QIL_ImageTiff);
    fileOut("out.tif", QIL_ImageTiff);
    ASSERT_EQ(QIL_setCompressionType(process_, c.asked), 0);
    ASSERT_EQ(QIL_doProcess(process_), 0);
    EXPECT_EQ(process_->servedWithoutDecoding, 0u);
    QIL_destroyProcessADT(&process_);
    auto pages = readTiff(path("out.tif"));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].compression, c.written);
    if (c.written == COMPRESSION_NONE) {
      EXPECT_EQ(pages[0].pixels, page.pixels);
    }
    auto cmp = runTool({"compare", "-metric", "RMSE", path("in.tif"), path("out.tif"), "null:"});
    const size_t open = cmp.output.find('(');
    ASSERT_NE(open, std::string::npos) << cmp.output;
    EXPECT_LT(atof(cmp.output.c_str() + open + 1), 0.1) << cmp.output;  // JPEG at the default quality
  }
}

TEST_F(ShortcutTest, UncompressedPageAskedForNoCompressionIsCopiedAsStored) {
  // Page 2 is one strip larger than the pieces strips are copied in.
  std::vector<Page> src = {makePage(40, 20, 1, 1, COMPRESSION_CCITTFAX4, 1),
                           makePage(800, 500, 3, 8, COMPRESSION_NONE, 2)};
  writeTiff(path("in.tif"), src);
  LogCapture log;
  fileIn("in.tif", QIL_ImageTiff);
  ASSERT_EQ(QIL_setImageToExtract(process_, 2), 0);
  fileOut("out.tif", QIL_ImageTiff);
  ASSERT_EQ(QIL_setCompressionType(process_, QIL_CompressNone), 0);
  ASSERT_EQ(QIL_doProcess(process_), 0);
  EXPECT_EQ(process_->servedWithoutDecoding, 1u);
  QIL_destroyProcessADT(&process_);
  ASSERT_EQ(runTool({"tiffsplit", path("in.tif"), path("split")}).exitCode, 0);
  auto cmp = runTool({"tiffcmp", path("split") + "aab.tif", path("out.tif")});
  EXPECT_EQ(cmp.exitCode, 0) << cmp.output;
  auto pages = readTiff(path("out.tif"));
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].compression, COMPRESSION_NONE);
  EXPECT_EQ(pages[0].pixels, src[1].pixels);
}

TEST_F(ShortcutTest, PageAppendedToAnExistingTiffLeavesNoTemporaryFile) {
  std::vector<Page> src = {makePage(40, 20, 1, 1, COMPRESSION_CCITTFAX4, 1),
                           makePage(64, 33, 1, 8, COMPRESSION_LZW, 2),
                           makePage(30, 10, 1, 8, COMPRESSION_NONE, 3)};
  writeTiff(path("in.tif"), src);
  Page first = makePage(20, 20, 3, 8, COMPRESSION_NONE, 7);
  writeTiff(path("out.tif"), {first});
  fileIn("in.tif", QIL_ImageTiff);
  ASSERT_EQ(QIL_setImageToExtract(process_, 2), 0);
  ASSERT_EQ(QIL_setFileNameAppend(process_, path("out.tif").c_str(), QIL_ImageTiff, 1), 0);
  ASSERT_EQ(run(), 0);
  auto pages = readTiff(path("out.tif"));
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].pixels, first.pixels);
  EXPECT_EQ(pages[1].pixels, src[1].pixels);
  EXPECT_EQ(pages[1].compression, COMPRESSION_LZW);
  EXPECT_EQ(entries(), (std::vector<std::string>{"in.tif", "out.tif"}));
  auto info = runTool({"tiffinfo", path("out.tif")});
  EXPECT_EQ(info.exitCode, 0) << info.output;
}

TEST_F(ShortcutTest, CompressionChangesReencodeOrGoToTheNormalRun) {
  Page g4 = makePage(70, 41, 1, 1, COMPRESSION_CCITTFAX4, 4);
  writeTiff(path("g4.tif"), {g4});
  fileIn("g4.tif", QIL_ImageTiff);
  fileOut("none.tif", QIL_ImageTiff);
  ASSERT_EQ(QIL_setCompressionType(process_, QIL_CompressNone), 0);
  ASSERT_EQ(run(), 0);
  auto pages = readTiff(path("none.tif"));
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].compression, COMPRESSION_NONE);
  EXPECT_EQ(pages[0].pixels, g4.pixels);

  writeTiff(path("gray.tif"), {makePage(20, 20, 1, 8, COMPRESSION_NONE, 1)});
  LogCapture log;
  process_ = QIL_createProcessADT();
  fileIn("gray.tif", QIL_ImageTiff);
  fileOut("bad.tif", QIL_ImageTiff);
  ASSERT_EQ(QIL_setCompressionType(process_, QIL_CompressG4), 0);
  // Refused, not written with another compression; nothing is left behind.
  EXPECT_EQ(QIL_doProcess(process_), -1);
  QIL_destroyProcessADT(&process_);
  EXPECT_TRUE(log.contains("QIL_transformTiffToTiff: can't G3/G4 compress contone input\n"));
  EXPECT_EQ(entries(), (std::vector<std::string>{"g4.tif", "gray.tif", "none.tif"}));
}

TEST_F(ShortcutTest, PagesAppendedThroughACallersStreamFollowTheExistingOnes) {
  std::vector<Page> src = {makePage(40, 20, 1, 1, COMPRESSION_CCITTFAX4, 1),
                           makePage(48, 32, 3, 8, COMPRESSION_LZW, 2),
                           makePage(30, 10, 1, 8, COMPRESSION_NONE, 3)};
  writeTiff(path("in.tif"), src);
  Page first = makePage(37, 23, 3, 8, COMPRESSION_NONE, 7);
  writeTiff(path("out.tif"), {first});
  FILE *stream = fopen(path("out.tif").c_str(), "r+b");
  ASSERT_NE(stream, nullptr);
  for (uint32_t page : {2u, 3u}) {
    if (process_ == nullptr) process_ = QIL_createProcessADT();
    fileIn("in.tif", QIL_ImageTiff);
    ASSERT_EQ(QIL_setImageToExtract(process_, page), 0);
    ASSERT_EQ(QIL_setFilePointerAppend(process_, stream, QIL_ImageTiff, 1), 0);
    ASSERT_EQ(QIL_doProcess(process_), 0) << "page " << page;
    EXPECT_EQ(process_->servedWithoutDecoding, 1u);
    QIL_destroyProcessADT(&process_);
  }
  ASSERT_EQ(fclose(stream), 0);
  auto pages = readTiff(path("out.tif"));
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].pixels, first.pixels);
  EXPECT_EQ(pages[1].pixels, src[1].pixels);
  EXPECT_EQ(pages[2].pixels, src[2].pixels);
  EXPECT_EQ(pages[1].compression, COMPRESSION_LZW);
  EXPECT_EQ(entries(), (std::vector<std::string>{"in.tif", "out.tif"}));
  // tiffinfo sees three directories of the right sizes.
  auto info = runTool({"tiffinfo", path("out.tif")});
  ASSERT_EQ(info.exitCode, 0) << info.output;
  for (const char *size : {"Image Width: 37 Image Length: 23", "Image Width: 48 Image Length: 32",
                           "Image Width: 30 Image Length: 10"})
    EXPECT_NE(info.output.find(size), std::string::npos) << size << "\n" << info.output;
}

// ---- JPEG to TIFF ----

// The one strip of the first page of a TIFF, as stored.
Bytes firstStrip(const std::string &path) {
  Bytes strip;
  TIFF *t = TIFFOpen(path.c_str(), "r");
  if (t == nullptr) return strip;
  if (TIFFNumberOfStrips(t) == 1) {
    strip.resize((size_t)TIFFGetStrileByteCount(t, 0));
    if (TIFFReadRawStrip(t, 0, strip.data(), (tmsize_t)strip.size()) != (tmsize_t)strip.size()) strip.clear();
  }
  TIFFClose(t);
  return strip;
}

TEST_F(ShortcutTest, JpegFilesBecomeTiffStripsAsTheyAreOrAreCodedAgain) {
  struct Case {
    const char *name;
    uint32_t channels;
    std::vector<std::string> cjpeg;  // options
    bool wrapped;
    uint16_t photometric;
  };
  const Case cases[] = {
      {"YCbCr 4:2:0", 3, {}, true, PHOTOMETRIC_YCBCR},
      {"YCbCr 4:4:4 with restart markers", 3, {"-sample", "1x1", "-restart", "2"}, true, PHOTOMETRIC_YCBCR},
      {"RGB components", 3, {"-rgb"}, true, PHOTOMETRIC_RGB},
      {"gray", 1, {}, true, PHOTOMETRIC_MINISBLACK},
      {"progressive", 3, {"-progressive"}, false, PHOTOMETRIC_YCBCR},
      {"arithmetic", 3, {"-arithmetic"}, false, PHOTOMETRIC_YCBCR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Page page = makePage(61, 37, c.channels, 8, COMPRESSION_NONE, 3);
    ASSERT_TRUE(writeBytes(path("src.pnm"), pnmOf(page)));
    std::vector<std::string> args = {"cjpeg", "-quality", "83"};
    args.insert(args.end(), c.cjpeg.begin(), c.cjpeg.end());
    args.insert(args.end(), {"-outfile", path("in.jpg"), path("src.pnm")});
    auto made = runTool(args);
    ASSERT_EQ(made.exitCode, 0) << made.output;
    remove(path("out.tif").c_str());
    if (process_ == nullptr) process_ = QIL_createProcessADT();
    fileIn("in.jpg", QIL_ImageJpeg);
    fileOut("out.tif", QIL_ImageTiff);
    ASSERT_EQ(QIL_setCompressionType(process_, QIL_CompressJpeg), 0);
    ASSERT_EQ(QIL_doProcess(process_), 0);
    EXPECT_EQ(process_->servedWithoutDecoding, 1u);
    QIL_destroyProcessADT(&process_);
    auto pages = readTiff(path("out.tif"));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].compression, COMPRESSION_JPEG);
    EXPECT_EQ(pages[0].photometric, c.photometric);
    std::string jpeg = readBytes(path("in.jpg"));
    Bytes strip = firstStrip(path("out.tif"));
    Pnm shown = decodeJpeg(path("in.jpg"), path("djpeg.pnm"));
    ASSERT_EQ(shown.pixels.size(), pages[0].pixels.size());
    if (c.wrapped) {
      // The stream itself is the strip: same tables, same entropy data,
      // and libtiff decodes it to djpeg's pixels.
      EXPECT_EQ(strip, Bytes(jpeg.begin(), jpeg.end()));
      EXPECT_EQ(pages[0].pixels, shown.pixels);
    } else {
      EXPECT_NE(strip, Bytes(jpeg.begin(), jpeg.end()));
      int most = 0;
      for (size_t i = 0; i < shown.pixels.size(); ++i)
        most = std::max(most, std::abs((int)shown.pixels[i] - (int)pages[0].pixels[i]));
      EXPECT_LE(most, 64);
    }
    auto info = runTool({"tiffinfo", "-D", path("out.tif")});
    EXPECT_EQ(info.exitCode, 0) << info.output;
  }
}

// ---- wraps into PDF ----

TEST_F(ShortcutTest, JpegFileWrappedAsPdfKeepsItsJpegStream) {
  jpegFixture("in.jpg", 48, 40, 3);
  fileIn("in.jpg", QIL_ImageJpeg);
  fileOut("out.pdf", QIL_ImagePdf);
  ASSERT_EQ(QIL_setCompressionType(process_, QIL_CompressJpeg), 0);
  EXPECT_EQ(QIL_doProcess(process_), 0);
  EXPECT_EQ(process_->servedWithoutDecoding, 1u);
  QIL_destroyProcessADT(&process_);
  auto images = pdfImages(path("out.pdf"), path("img"));
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(readBytes(images[0]), readBytes(path("in.jpg")));
}

TEST_F(ShortcutTest, TiffPagesWrappedAsPdfHoldTheirPixels) {
  struct Case {
    Page page;
    uint32_t compress;
    const char *suffix;  // of the file pdfimages -all writes
  };
  std::vector<Case> cases = {
      {makePage(200, 120, 1, 1, COMPRESSION_CCITTFAX4, 3), QIL_CompressDefault, ".ccitt"},
      {makePage(60, 40, 3, 8, COMPRESSION_NONE, 4), QIL_CompressDefault, ".png"},
      {makePage(60, 40, 1, 8, COMPRESSION_LZW, 5), QIL_CompressNone, ".png"},
  };
  cases[0].page.dpi = 300;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case &c = cases[i];
    std::string tif = path("in" + std::to_string(i) + ".tif"), pdf = path("out" + std::to_string(i) + ".pdf");
    writeTiff(tif, {c.page});
    ProcessADT *p = QIL_createProcessADT();
    ASSERT_EQ(QIL_setFileNameIn(p, tif.c_str(), QIL_ImageTiff, 0, 0, 1, 1, 1, 0), 0);
    ASSERT_EQ(QIL_setFileNameOut(p, pdf.c_str(), QIL_ImagePdf, 1), 0);
    ASSERT_EQ(QIL_setCompressionType(p, c.compress), 0);
    ASSERT_EQ(QIL_doProcess(p), 0);
    EXPECT_EQ(p->servedWithoutDecoding, 1u);
    QIL_destroyProcessADT(&p);
    auto images = pdfImages(pdf, path("img" + std::to_string(i)));
    ASSERT_EQ(images.size(), 1u) << i;
    EXPECT_NE(images[0].find(c.suffix), std::string::npos) << images[0];
    // The pixels as poppler decodes them, against the page.
    std::string pnm = path("dec" + std::to_string(i));
    ASSERT_EQ(runTool({"pdfimages", pdf, pnm}).exitCode, 0);
    auto dec = runTool({"sh", "-c", "ls " + pnm + "-*"});
    std::string decoded = readBytes(dec.output.substr(0, dec.output.find('\n')));
    std::string raw(c.page.pixels.begin(), c.page.pixels.end());
    ASSERT_GE(decoded.size(), raw.size());
    // pdfimages writes gray images as PPM: keep one of the three channels.
    std::string body =
        decoded.substr(decoded.size() - raw.size() * (c.page.channels == 1 && c.page.bits == 8 ? 3 : 1));
    if (body.size() != raw.size()) {
      std::string gray;
      for (size_t k = 0; k < body.size(); k += 3) gray.push_back(body[k]);
      body = gray;
    }
    EXPECT_EQ(body, raw) << i;
  }
  // 300 dpi: the page is columns x 72 / 300 points wide, not rounded.
  auto info = runTool({"pdfinfo", path("out0.pdf")});
  EXPECT_NE(info.output.find("48 x 28.8 pts"), std::string::npos) << info.output;
}

// ---- lossless JPEG rotation ----

TEST_F(ShortcutTest, JpegRotationMatchesJpegtranPerfect) {
  std::string in = jpegFixture("in.jpg", 64, 48, 3);
  for (int angle : {90, 180, -90}) {
    std::string out = path("rot" + std::to_string(angle + 360) + ".jpg");
    ProcessADT *p = QIL_createProcessADT();
    ASSERT_EQ(QIL_setFileNameIn(p, in.c_str(), QIL_ImageJpeg, 0, 0, 1, 1, 1, 0), 0);
    ASSERT_EQ(QIL_setRotate(p, angle, 1), 0);
    ASSERT_EQ(QIL_setFileNameOut(p, out.c_str(), QIL_ImageJpeg, 1), 0);
    LogCapture log;
    ASSERT_EQ(QIL_doProcess(p), 0) << [&] {
      std::string all;
      for (const LogLine &l : log.lines()) all += l.text;
      return all;
    }();
    EXPECT_EQ(p->jpegRotatedLosslessly, 1u);
    EXPECT_EQ(p->tail->GetRow, p->head->next->GetRow);  // the rotate job ends the streamline
    QIL_destroyProcessADT(&p);
    std::string oracle = path("oracle.jpg");
    int turn = angle < 0 ? 360 + angle : angle;
    ASSERT_EQ(
        runTool({"jpegtran", "-perfect", "-rotate", std::to_string(turn), "-outfile", oracle, in}).exitCode,
        0);
    Pnm a = decodeJpeg(out, path("a.pnm")), b = decodeJpeg(oracle, path("b.pnm"));
    EXPECT_EQ(a.cols, b.cols);
    EXPECT_EQ(a.rows, b.rows);
    EXPECT_EQ(a.pixels, b.pixels) << angle;
  }
}

TEST_F(ShortcutTest, JpegRotationWithPartialBlocksKeepsEveryPixel) {
  std::string in = jpegFixture("in.jpg", 37, 23, 1);
  fileIn("in.jpg", QIL_ImageJpeg);
  ASSERT_EQ(QIL_setRotate(process_, 90, 1), 0);
  fileOut("out.jpg", QIL_ImageJpeg);
  ASSERT_EQ(run(), 0);
  Pnm src = decodeJpeg(in, path("a.pnm")), got = decodeJpeg(path("out.jpg"), path("b.pnm"));
  ASSERT_EQ(got.cols, 23u);
  ASSERT_EQ(got.rows, 37u);
  // Turned clockwise: output (x, y) is source (y, rows - 1 - x); re-encoded
  // with the source's tables, so close but not exact.
  double error = 0;
  for (uint32_t y = 0; y < got.rows; ++y)
    for (uint32_t x = 0; x < got.cols; ++x)
      error +=
          std::abs((int)got.pixels[y * got.cols + x] - (int)src.pixels[(src.rows - 1 - x) * src.cols + y]);
  EXPECT_LT(error / (got.rows * got.cols), 3.0);
}

TEST_F(ShortcutTest, OneRotationServesTwoOutputs) {
  std::string in = jpegFixture("in.jpg", 32, 16, 3);
  fileIn("in.jpg", QIL_ImageJpeg);
  ASSERT_EQ(QIL_setRotate(process_, 270, 1), 0);
  fileOut("a.jpg", QIL_ImageJpeg);
  fileOut("b.pdf", QIL_ImagePdf);
  ASSERT_EQ(QIL_setCompressionType(process_, QIL_CompressJpeg), 0);
  ASSERT_EQ(run(), 0);
  auto images = pdfImages(path("b.pdf"), path("img"));
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(readBytes(images[0]), readBytes(path("a.jpg")));
  EXPECT_EQ(decodeJpeg(path("a.jpg"), path("a.pnm")).cols, 16u);
}

}  // namespace
