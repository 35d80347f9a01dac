// The whole-file shortcuts through the public interface: byte copies, TIFF
// page extraction and appends, wraps into PDF, lossless JPEG rotation, and
// what the dispatch leaves to the row-by-row run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "core/qil_job.h"
#include "log_capture.h"
#include "shortcut_fixtures.h"

namespace {

using namespace shortcut_test;

// Drives conversions through QIL_doProcess and checks the written files against independent tools
// such as tiffcmp, djpeg, jpegtran and pdfimages. A typical test makes a fixture in the scratch
// directory, adds input and output jobs to process_, runs it, reads servedWithoutDecoding to learn
// whether a shortcut took the output, and then decodes the result. Settings such as compression
// follow the output they are meant for. The job's flags must be read before it is destroyed, so
// tests that need them call QIL_doProcess themselves instead of run(). Destroying sets process_ to
// null, which tells later code to create a new job.
class ShortcutTest : public uvo_test::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    // Comes after the base SetUp, which prepares dir_. With temporary files sent there, a leftover
    // one shows up where a test compares entries().
    redirectTmpDir(dir_);
    process_ = QIL_createProcessADT();
    ASSERT_NE(process_, nullptr);
  }
  void TearDown() override {
    // Null when the test has already destroyed its job; a test that stopped at a failed ASSERT may
    // still hold one.
    if (process_ != nullptr) QIL_destroyProcessADT(&process_);
    ScratchDirTest::TearDown();
  }
  // The job is gone afterwards, so use this only where the result and the files are enough.
  // Another conversion in the same test needs a new process_.
  int run() {
    int r = QIL_doProcess(process_);
    QIL_destroyProcessADT(&process_);
    return r;
  }
  // Rows and columns stay 0 for formats that state their own size. A failing ASSERT leaves only
  // this helper, not the calling test.
  void fileIn(const std::string &name, uint32_t type, uint32_t rows = 0, uint32_t cols = 0) {
    ASSERT_EQ(QIL_setFileNameIn(process_, path(name).c_str(), type, rows, cols, 1, 1, 1, 0), 0);
  }
  void fileOut(const std::string &name, uint32_t type) {
    ASSERT_EQ(QIL_setFileNameOut(process_, path(name).c_str(), type, 1), 0);
  }
  // Runs a file (page of it, when not 0) into one output file with the
  // compression asked; the result of QIL_doProcess, and whether a shortcut
  // served the output.
  int convertFile(const std::string &in, uint32_t inType, const std::string &out, uint32_t outType,
                  uint32_t compress, uint32_t page = 0, uint32_t *served = nullptr) {
    // Allows several calls in one test: the first uses the job from SetUp, later ones start from
    // null.
    if (process_ == nullptr) process_ = QIL_createProcessADT();
    // EXPECT and not ASSERT, because a function that returns a value cannot contain gtest's ASSERT
    // macros.
    EXPECT_EQ(QIL_setFileNameIn(process_, path(in).c_str(), inType, 0, 0, 1, 1, 1, 0), 0);
    if (page != 0) {
      EXPECT_EQ(QIL_setImageToExtract(process_, page), 0);
    }
    EXPECT_EQ(QIL_setFileNameOut(process_, path(out).c_str(), outType, 1), 0);
    EXPECT_EQ(QIL_setCompressionType(process_, compress), 0);
    const int result = QIL_doProcess(process_);
    // Has to be read before the job is destroyed on the next line.
    if (served != nullptr) *served = process_->servedWithoutDecoding;
    QIL_destroyProcessADT(&process_);
    return result;
  }
  // Each call overwrites src.pnm, so the source of an earlier fixture is lost while its JPEG
  // stays.
  std::string jpegFixture(const std::string &name, uint32_t cols, uint32_t rows, uint32_t channels) {
    writeJpeg(path(name), makePage(cols, rows, channels, 8, COMPRESSION_NONE, 5), path("src.pnm"));
    return path(name);
  }

  // Owned by the fixture; null whenever no job is pending.
  ProcessADT *process_ = nullptr;
};

// ---- plain copies ----

TEST_F(ShortcutTest, JpegToJpegIsAByteCopyAndTheOutputJobIsGone) {
  jpegFixture("in.jpg", 64, 48, 3);
  fileIn("in.jpg", QIL_ImageJpeg);
  fileOut("out.jpg", QIL_ImageJpeg);
  // Not run(), because the streamline is examined after the conversion.
  EXPECT_EQ(QIL_doProcess(process_), 0);
  EXPECT_EQ(process_->servedWithoutDecoding, 1u);
  // Head and tail meet because the served output job was taken out, leaving the input job alone.
  EXPECT_EQ(process_->tail, process_->head);
  QIL_destroyProcessADT(&process_);
  EXPECT_EQ(readBytes(path("out.jpg")), readBytes(path("in.jpg")));
}

TEST_F(ShortcutTest, SameFileUnderAnotherNameIsRefusedAndTheInputKept) {
  jpegFixture("in.jpg", 32, 32, 1);
  std::string original = readBytes(path("in.jpg"));
  ASSERT_EQ(symlink(path("in.jpg").c_str(), path("link.jpg").c_str()), 0);
  // Neither spelling equals the input's path as text, so comparing names would not be enough.
  // Opening either one for writing would truncate the input before it was read.
  for (std::string twin : {dir_ + "/./in.jpg", path("link.jpg")}) {
    LogCapture log;
    ProcessADT *p = QIL_createProcessADT();
    ASSERT_EQ(QIL_setFileNameIn(p, path("in.jpg").c_str(), QIL_ImageJpeg, 0, 0, 1, 1, 1, 0), 0);
    ASSERT_EQ(QIL_setFileNameOut(p, twin.c_str(), QIL_ImageJpeg, 1), 0);
    EXPECT_EQ(QIL_doProcess(p), -1) << twin;
    EXPECT_TRUE(log.contains(
        "QIL_tryConvertImageNoDecompress: ERROR - input and output file names must be different\n"));
    QIL_destroyProcessADT(&p);
    // An error code alone does not prove the refusal came in time; the input must still hold its
    // bytes.
    EXPECT_EQ(readBytes(path("in.jpg")), original);
  }
}

TEST_F(ShortcutTest, ServedOutputIsRemovedAndTheNextOneStillRuns) {
  jpegFixture("in.jpg", 40, 24, 3);
  fileIn("in.jpg", QIL_ImageJpeg);
  fileOut("copy.jpg", QIL_ImageJpeg);
  fileOut("custom.jpg", QIL_ImageJpeg);
  // Set after the second output, so it applies to custom.jpg alone. The first output stays a plain
  // copy and is served, the second has to be encoded.
  ASSERT_EQ(QIL_setJpegQuality(process_, 9, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(readBytes(path("copy.jpg")), readBytes(path("in.jpg")));
  std::string custom = readBytes(path("custom.jpg"));
  EXPECT_NE(custom, readBytes(path("in.jpg")));  // decoded and encoded again
  Pnm a = decodeJpeg(path("in.jpg"), path("a.pnm")), b = decodeJpeg(path("custom.jpg"), path("b.pnm"));
  // Equal pixel counts show that the second output still received the whole image after the first
  // had left the streamline.
  ASSERT_EQ(a.pixels.size(), b.pixels.size());
  EXPECT_EQ(b.cols, 40u);
}

TEST_F(ShortcutTest, BufferJpegToBufferIsACopyOrAscii85Text) {
  std::string jpeg = readBytes(jpegFixture("in.jpg", 16, 16, 1));
  for (bool ascii85 : {false, true}) {
    ProcessADT *p = QIL_createProcessADT();
    // The library allocates the block and stores its address here; QIL_deleteBuffer releases it
    // once the bytes are copied into a string.
    uint8_t *out = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(
        QIL_setBufferIn(p, (uint8_t *)jpeg.data(), (uint32_t)jpeg.size(), QIL_ImageJpeg, 0, 0, 0, 1, 8, 0, 0),
        0);
    ASSERT_EQ(QIL_setBufferOut(p, &out, &size, QIL_ImageJpeg, 1), 0);
    if (ascii85) {
      // The encoding is set after the output, and the text must still decode to exactly the
      // input's bytes.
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
    // Collects five base-85 digits into one 32-bit group, the first digit being the most
    // significant.
    uint32_t word = 0;
    int n = 0;
    for (char c : text) {
      // A lone z abbreviates four zero bytes and is valid only between groups, hence the test on
      // n.
      if (c == 'z' && n == 0) {
        bytes.append(4, '\0');
        continue;
      }
      // Skips characters outside the digit range, such as line breaks.
      if (c < '!' || c > 'u') continue;
      // The digits run from '!' for 0 to 'u' for 84, so the group !!!!" gives 1 and becomes the
      // bytes 0, 0, 0, 1.
      word = word * 85 + (uint32_t)(c - '!');
      if (++n == 5) {
        for (int i = 3; i >= 0; --i) bytes.push_back((char)(word >> (8 * i)));
        word = 0;
        n = 0;
      }
    }
    if (n > 0) {
      // A short last group of n digits holds n - 1 bytes. It is filled up with the highest digit,
      // 84, so that cutting off the low bytes does not round the kept ones down. With n = 3, two
      // digits are added and the loop below emits the bytes for i = 3 and i = 2.
      for (int i = n; i < 5; ++i) word = word * 85 + 84;
      for (int i = 3; i >= 5 - n; --i) bytes.push_back((char)(word >> (8 * i)));
    }
    EXPECT_EQ(bytes, jpeg);
  }
}

TEST_F(ShortcutTest, CallerFunctionInputAndTiffBufferInputAreNeverServed) {
  writeTiff(path("in.tif"), {makePage(24, 16, 1, 8, COMPRESSION_NONE, 1)});
  std::string tiff = readBytes(path("in.tif"));
  // The TIFF lies in memory. A JPEG in memory is served elsewhere in these tests, but this input
  // must go through the normal run and still give the right pixels.
  ASSERT_EQ(QIL_setBufferIn(process_, (uint8_t *)tiff.data(), (uint32_t)tiff.size(), QIL_ImageTiff, 0, 0, 0,
                            1, 8, 0, 0),
            0);
  fileOut("out.tif", QIL_ImageTiff);
  EXPECT_EQ(QIL_doProcess(process_), 0);
  EXPECT_EQ(process_->servedWithoutDecoding, 0u);
  QIL_destroyProcessADT(&process_);
  auto pages = readTiff(path("out.tif"));
  ASSERT_EQ(pages.size(), 1u);
  // makePage gives the same pixels for the same arguments, so the page can be built again for the
  // comparison.
  EXPECT_EQ(pages[0].pixels, makePage(24, 16, 1, 8, COMPRESSION_NONE, 1).pixels);
}

// ---- TIFF to TIFF ----

TEST_F(ShortcutTest, SinglePageTiffIsCopiedByteForByte) {
  writeTiff(path("in.tif"), {makePage(50, 30, 3, 8, COMPRESSION_LZW, 2)});
  fileIn("in.tif", QIL_ImageTiff);
  fileOut("out.tif", QIL_ImageTiff);
  ASSERT_EQ(run(), 0);
  // With one page and no compression asked, nothing needs rewriting, so even the file's layout
  // must match, not just its pixels.
  EXPECT_EQ(readBytes(path("out.tif")), readBytes(path("in.tif")));
}

TEST_F(ShortcutTest, PageOfAMultiPageTiffIsExtractedAsStored) {
  // The pages differ in size, and the third also in depth and compression, so extracting a wrong
  // page cannot go unnoticed.
  std::vector<Page> src = {makePage(40, 20, 1, 1, COMPRESSION_CCITTFAX4, 1),
                           makePage(64, 33, 1, 1, COMPRESSION_CCITTFAX4, 2),
                           makePage(30, 10, 1, 8, COMPRESSION_NONE, 3)};
  writeTiff(path("in.tif"), src);
  fileIn("in.tif", QIL_ImageTiff);
  // Pages count from 1: page 2 is src[1].
  ASSERT_EQ(QIL_setImageToExtract(process_, 2), 0);
  fileOut("out.tif", QIL_ImageTiff);
  ASSERT_EQ(run(), 0);
  auto pages = readTiff(path("out.tif"));
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].compression, COMPRESSION_CCITTFAX4);
  EXPECT_EQ(pages[0].pixels, src[1].pixels);
  // tiffsplit's page 2 is the oracle for tags and data.
  ASSERT_EQ(runTool({"tiffsplit", path("in.tif"), path("split")}).exitCode, 0);
  // tiffsplit names its files aaa, aab and so on, so aab is the second page.
  auto cmp = runTool({"tiffcmp", path("split") + "aab.tif", path("out.tif")});
  EXPECT_EQ(cmp.exitCode, 0) << cmp.output;
}

// Ghostscript's fax device writes the Group 4 options tag (293), which
// libtiff knows only once the page's compression is set.
TEST_F(ShortcutTest, G4PagesWithTheGroup4OptionsTagAreExtractedAsStored) {
  // Draws two pages with different content, so the loop below can tell a right extraction from a
  // wrong one.
  auto made = runTool({"gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=tiffg4", "-r50",
                       "-sOutputFile=" + path("fax.tif"), "-c",
                       "newpath 100 100 moveto 400 500 lineto 8 setlinewidth stroke showpage "
                       "200 200 moveto 300 300 lineto 300 600 lineto fill showpage"});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  auto tags = runTool({"tiffinfo", path("fax.tif")});
  // Checks the fixture itself: without the tag in the input, the rest would pass without testing
  // the copying of that tag.
  ASSERT_NE(tags.output.find("Group 4 Options"), std::string::npos) << tags.output;
  ASSERT_EQ(runTool({"tiffsplit", path("fax.tif"), path("split")}).exitCode, 0);
  for (uint32_t page : {1u, 2u}) {
    SCOPED_TRACE(page);
    uint32_t served = 0;
    // The compression asked equals the stored one, so the coded data can be kept.
    ASSERT_EQ(convertFile("fax.tif", QIL_ImageTiff, "out.tif", QIL_ImageTiff, QIL_CompressG4, page, &served),
              0);
    EXPECT_EQ(served, 1u);
    // With -D tiffinfo also decodes the image data, so strips that do not fit their tags are
    // noticed too.
    auto decoded = runTool({"tiffinfo", "-D", path("out.tif")});
    EXPECT_EQ(decoded.exitCode, 0) << decoded.output;
    EXPECT_NE(decoded.output.find("Group 4 Options"), std::string::npos) << decoded.output;
    auto cmp = runTool({"tiffcmp", path("split") + (page == 1 ? "aaa.tif" : "aab.tif"), path("out.tif")});
    EXPECT_EQ(cmp.exitCode, 0) << cmp.output;
  }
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
  // The first pair is lossless, so its pixels can be compared exactly; the second loses detail and
  // is judged only by its distance from the input.
  for (const Case &c : {Case{COMPRESSION_LZW, QIL_CompressNone, COMPRESSION_NONE},
                        Case{COMPRESSION_NONE, QIL_CompressJpeg, COMPRESSION_JPEG}}) {
    SCOPED_TRACE(std::to_string(c.stored) + " asked " + std::to_string(c.asked));
    const Page page = makePage(120, 64, 3, 8, c.stored, 2);
    writeTiff(path("in.tif"), {page});
    // The first round still has the job from SetUp; the second needs a new one, since the loop
    // destroys it.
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
    // compare prints the error twice, first in absolute terms and then in parentheses as a
    // fraction of the full range. Its exit code is not checked, because it is also nonzero for
    // images that merely differ.
    auto cmp = runTool({"compare", "-metric", "RMSE", path("in.tif"), path("out.tif"), "null:"});
    const size_t open = cmp.output.find('(');
    ASSERT_NE(open, std::string::npos) << cmp.output;
    // Reads the fraction after the parenthesis; atof stops at the closing one. The limit of 0.1 is
    // a tenth of the full range.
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
  // Asking for no compression does not by itself mean coding anew: the page is stored that way
  // already, so the shortcut serves it, unlike the LZW page in the test above.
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
  // Differs from the appended page in size and channels, so a swapped order or an overwritten page
  // would be seen.
  Page first = makePage(20, 20, 3, 8, COMPRESSION_NONE, 7);
  writeTiff(path("out.tif"), {first});
  fileIn("in.tif", QIL_ImageTiff);
  ASSERT_EQ(QIL_setImageToExtract(process_, 2), 0);
  // Appending keeps what the file holds, where QIL_setFileNameOut would start a new one.
  ASSERT_EQ(QIL_setFileNameAppend(process_, path("out.tif").c_str(), QIL_ImageTiff, 1), 0);
  ASSERT_EQ(run(), 0);
  auto pages = readTiff(path("out.tif"));
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].pixels, first.pixels);
  EXPECT_EQ(pages[1].pixels, src[1].pixels);
  EXPECT_EQ(pages[1].compression, COMPRESSION_LZW);
  // The listing must hold exactly the input and the output, so a temporary file left by the append
  // fails the test. It is taken before any tool runs that might add files.
  EXPECT_EQ(entries(), (std::vector<std::string>{"in.tif", "out.tif"}));
  auto info = runTool({"tiffinfo", path("out.tif")});
  EXPECT_EQ(info.exitCode, 0) << info.output;
}

TEST_F(ShortcutTest, CompressionChangesReencodeOrGoToTheNormalRun) {
  Page g4 = makePage(70, 41, 1, 1, COMPRESSION_CCITTFAX4, 4);
  writeTiff(path("g4.tif"), {g4});
  fileIn("g4.tif", QIL_ImageTiff);
  fileOut("none.tif", QIL_ImageTiff);
  // Going from Group 4 to no compression changes only the coding, so the bilevel pixels must come
  // back exactly.
  ASSERT_EQ(QIL_setCompressionType(process_, QIL_CompressNone), 0);
  ASSERT_EQ(run(), 0);
  auto pages = readTiff(path("none.tif"));
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].compression, COMPRESSION_NONE);
  EXPECT_EQ(pages[0].pixels, g4.pixels);

  writeTiff(path("gray.tif"), {makePage(20, 20, 1, 8, COMPRESSION_NONE, 1)});
  LogCapture log;
  // The run above destroyed the first job, so the second half starts with a new one.
  process_ = QIL_createProcessADT();
  fileIn("gray.tif", QIL_ImageTiff);
  fileOut("bad.tif", QIL_ImageTiff);
  // Group 4 codes bilevel images only, and this page has 8 bits per sample.
  ASSERT_EQ(QIL_setCompressionType(process_, QIL_CompressG4), 0);
  // Refused, not written with another compression; nothing is left behind.
  EXPECT_EQ(QIL_doProcess(process_), -1);
  QIL_destroyProcessADT(&process_);
  EXPECT_TRUE(log.contains("QIL_transformTiffToTiff: can't G3/G4 compress contone input\n"));
  // bad.tif is missing from the list: the refusal must not leave even an empty file.
  EXPECT_EQ(entries(), (std::vector<std::string>{"g4.tif", "gray.tif", "none.tif"}));
}

TEST_F(ShortcutTest, PagesAppendedThroughACallersStreamFollowTheExistingOnes) {
  std::vector<Page> src = {makePage(40, 20, 1, 1, COMPRESSION_CCITTFAX4, 1),
                           makePage(48, 32, 3, 8, COMPRESSION_LZW, 2),
                           makePage(30, 10, 1, 8, COMPRESSION_NONE, 3)};
  writeTiff(path("in.tif"), src);
  Page first = makePage(37, 23, 3, 8, COMPRESSION_NONE, 7);
  writeTiff(path("out.tif"), {first});
  // Opened for update, which keeps the existing page and allows both reading and writing; mode w
  // would empty the file.
  FILE *stream = fopen(path("out.tif").c_str(), "r+b");
  ASSERT_NE(stream, nullptr);
  // Two separate jobs use the same stream one after the other, so the second must find the
  // directory that the first one added.
  for (uint32_t page : {2u, 3u}) {
    if (process_ == nullptr) process_ = QIL_createProcessADT();
    fileIn("in.tif", QIL_ImageTiff);
    ASSERT_EQ(QIL_setImageToExtract(process_, page), 0);
    ASSERT_EQ(QIL_setFilePointerAppend(process_, stream, QIL_ImageTiff, 1), 0);
    ASSERT_EQ(QIL_doProcess(process_), 0) << "page " << page;
    EXPECT_EQ(process_->servedWithoutDecoding, 1u);
    // Only the job is destroyed; the stream belongs to the caller and has to stay open for the
    // next page.
    QIL_destroyProcessADT(&process_);
  }
  // Closed before the file is read by name, so buffered data has reached it. A stream already
  // closed by the library would break this step.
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
  // The sizes differ on purpose, so each directory can be recognised by its own.
  for (const char *size : {"Image Width: 37 Image Length: 23", "Image Width: 48 Image Length: 32",
                           "Image Width: 30 Image Length: 10"})
    EXPECT_NE(info.output.find(size), std::string::npos) << size << "\n" << info.output;
}

// ---- JPEG to TIFF ----

// The one strip of the first page of a TIFF, as stored.
Bytes firstStrip(const std::string &path) {
  // Returned empty when the file does not open, has more than one strip or cannot be read in full.
  Bytes strip;
  TIFF *t = TIFFOpen(path.c_str(), "r");
  if (t == nullptr) return strip;
  if (TIFFNumberOfStrips(t) == 1) {
    strip.resize((size_t)TIFFGetStrileByteCount(t, 0));
    // A raw read returns the stored bytes without decoding them, which the comparison with the
    // JPEG file needs.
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
    // Whether the file's bytes become the strip unchanged; otherwise the image is coded again.
    bool wrapped;
    uint16_t photometric;
  };
  // Baseline streams, with or without subsampling or restart markers, go in as they are.
  // Progressive and arithmetic coding are the two forms that have to be coded again.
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
    // 61 x 37 is no multiple of the block sizes. With 4:2:0 the units are 16 x 16, so the stream
    // covers 64 x 48 and the decoder has to cut the image back to size.
    Page page = makePage(61, 37, c.channels, 8, COMPRESSION_NONE, 3);
    ASSERT_TRUE(writeBytes(path("src.pnm"), pnmOf(page)));
    std::vector<std::string> args = {"cjpeg", "-quality", "83"};
    args.insert(args.end(), c.cjpeg.begin(), c.cjpeg.end());
    args.insert(args.end(), {"-outfile", path("in.jpg"), path("src.pnm")});
    auto made = runTool(args);
    ASSERT_EQ(made.exitCode, 0) << made.output;
    // Removes the previous round's output, which could otherwise pass for this one's.
    remove(path("out.tif").c_str());
    if (process_ == nullptr) process_ = QIL_createProcessADT();
    fileIn("in.jpg", QIL_ImageJpeg);
    fileOut("out.tif", QIL_ImageTiff);
    ASSERT_EQ(QIL_setCompressionType(process_, QIL_CompressJpeg), 0);
    ASSERT_EQ(QIL_doProcess(process_), 0);
    // Expected for the streams coded again as well: the flag says that the dispatch produced the
    // output, not that the bytes were kept.
    EXPECT_EQ(process_->servedWithoutDecoding, 1u);
    QIL_destroyProcessADT(&process_);
    auto pages = readTiff(path("out.tif"));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].compression, COMPRESSION_JPEG);
    EXPECT_EQ(pages[0].photometric, c.photometric);
    std::string jpeg = readBytes(path("in.jpg"));
    Bytes strip = firstStrip(path("out.tif"));
    Pnm shown = decodeJpeg(path("in.jpg"), path("djpeg.pnm"));
    // The loop below indexes both pixel arrays with one counter, so their sizes must agree first.
    ASSERT_EQ(shown.pixels.size(), pages[0].pixels.size());
    if (c.wrapped) {
      // The stream itself is the strip: same tables, same entropy data,
      // and libtiff decodes it to djpeg's pixels.
      EXPECT_EQ(strip, Bytes(jpeg.begin(), jpeg.end()));
      EXPECT_EQ(pages[0].pixels, shown.pixels);
    } else {
      EXPECT_NE(strip, Bytes(jpeg.begin(), jpeg.end()));
      // Coding again loses a little, so the largest difference of a single sample is bounded
      // instead of asking for equality.
      int most = 0;
      for (size_t i = 0; i < shown.pixels.size(); ++i)
        most = std::max(most, std::abs((int)shown.pixels[i] - (int)pages[0].pixels[i]));
      EXPECT_LE(most, 64);
    }
    auto info = runTool({"tiffinfo", "-D", path("out.tif")});
    EXPECT_EQ(info.exitCode, 0) << info.output;
  }
}

// ---- JPEG inputs the reader refuses or reads only past damage ----

// Every JPEG shortcut (the copy to JPEG, the wraps into TIFF and PDF, the
// buffer copies) reads the stream through first. What the row-by-row run
// refuses (a cut file, bytes that are not JPEG, a PNG declared as JPEG)
// fails as it does for a PNG output and leaves no output; damage the
// reader recovers from is decoded, and the output is one that independent
// decoders read without a warning.
TEST_F(ShortcutTest, JpegShortcutsServeOnlyStreamsTheReaderReadsCleanly) {
  Page page = makePage(240, 160, 3, 8, COMPRESSION_NONE, 9);
  // Adds a fixed pattern of 0 to 22 to the samples, for instance 7 at i = 1 and 14 at i = 2. The
  // fine detail makes the coded segments longer, which the 30-byte cut below needs, and the
  // picture stays the same in each run.
  for (size_t i = 0; i < page.pixels.size(); ++i)
    page.pixels[i] = (uint8_t)(page.pixels[i] + (i * 7919) % 23);
  ASSERT_TRUE(writeBytes(path("src.pnm"), pnmOf(page)));
  ASSERT_EQ(runTool({"cjpeg", "-quality", "90", "-outfile", path("sound.jpg"), path("src.pnm")}).exitCode, 0);
  // One restart marker per row of coding units gives a decoder places to pick up again after
  // damage.
  ASSERT_EQ(runTool({"cjpeg", "-restart", "1", "-outfile", path("rst.jpg"), path("src.pnm")}).exitCode, 0);
  const std::string sound = readBytes(path("sound.jpg")), restarts = readBytes(path("rst.jpg"));
  // A segment that breaks off at the second restart marker: djpeg and the
  // reader warn and resynchronise there.
  size_t second = 0;
  // Stops at the second marker from FF D0 to FF D7. The ++n stands last in the condition, so it
  // counts only pairs that passed the tests before it.
  for (size_t i = 0, n = 0; i + 1 < restarts.size() && second == 0; ++i)
    if ((uint8_t)restarts[i] == 0xFF && (uint8_t)restarts[i + 1] >= 0xD0 &&
        (uint8_t)restarts[i + 1] <= 0xD7 && ++n == 2)
      second = i;
  // Fails if no second marker was found, since second is then 0, and keeps second - 30 from
  // wrapping around.
  ASSERT_GT(second, 30u);
  // Leaves out the 30 bytes before the marker and keeps the marker itself, so only the segment in
  // front of it is short.
  ASSERT_TRUE(writeBytes(path("damaged.jpg"), restarts.substr(0, second - 30) + restarts.substr(second)));
  // djpeg exits with 2 when it finished with warnings. This proves that the fixture is damaged but
  // still readable.
  ASSERT_EQ(runTool({"djpeg", "-outfile", path("x.pnm"), path("damaged.jpg")}).exitCode, 2);
  ASSERT_TRUE(writeBytes(path("half.jpg"), sound.substr(0, sound.size() / 2)));
  std::string junk;
  // Computed, so the bytes are the same in each run. The first one is 0, while a JPEG starts with
  // FF.
  for (uint32_t i = 0; i < 5000; ++i) junk.push_back((char)((i * 2654435761u) >> 13));
  ASSERT_TRUE(writeBytes(path("junk.jpg"), junk));
  // The png: prefix decides the format whatever the file's extension says.
  ASSERT_EQ(runTool({"/usr/bin/convert", path("src.pnm"), "png:" + path("png.jpg")}).exitCode, 0);

  struct Output {
    const char *name;
    uint32_t type;
    bool bufferIn;
  };
  // The PNG output comes first as the plain decoding case. The empty name in the last entry stands
  // for an output buffer.
  const Output outputs[] = {{"out.png", QIL_ImagePng, false},  {"out.jpg", QIL_ImageJpeg, false},
                            {"out.tif", QIL_ImageTiff, false}, {"out.pdf", QIL_ImagePdf, false},
                            {"buf.jpg", QIL_ImageJpeg, true},  {"buf.tif", QIL_ImageTiff, true},
                            {"buf.pdf", QIL_ImagePdf, true},   {"", QIL_ImageJpeg, true}};
  for (const char *input : {"damaged.jpg", "half.jpg", "junk.jpg", "png.jpg"}) {
    // Only the damaged file can be decoded; the other three must fail for each of the outputs.
    const bool readable = std::string(input) == "damaged.jpg";
    std::string bytes = readBytes(path(input));
    for (const Output &o : outputs) {
      SCOPED_TRACE(std::string(input) + " to " + (o.name[0] ? o.name : "a buffer"));
      if (o.name[0]) remove(path(o.name).c_str());
      ProcessADT *p = QIL_createProcessADT();
      uint8_t *block = nullptr;
      uint32_t blockSize = 0;
      // Each later step runs only while r is 0, so a refusal may come from a setter or from the
      // run, and either must give -1.
      int r = o.bufferIn ? QIL_setBufferIn(p, (uint8_t *)bytes.data(), (uint32_t)bytes.size(), QIL_ImageJpeg,
                                           0, 0, 0, 1, 8, 0, 0)
                         : QIL_setFileNameIn(p, path(input).c_str(), QIL_ImageJpeg, 0, 0, 1, 1, 1, 0);
      if (r == 0)
        r = o.name[0] ? QIL_setFileNameOut(p, path(o.name).c_str(), o.type, 1)
                      : QIL_setBufferOut(p, &block, &blockSize, o.type, 1);
      // Asking for JPEG in TIFF and PDF makes the wrap possible, so it is the state of the stream
      // that keeps the shortcut away.
      if (r == 0 && (o.type == QIL_ImageTiff || o.type == QIL_ImagePdf))
        r = QIL_setCompressionType(p, QIL_CompressJpeg);
      if (r == 0) r = QIL_doProcess(p);
      const uint32_t served = p->servedWithoutDecoding;
      QIL_destroyProcessADT(&p);
      EXPECT_EQ(served, 0u);
      EXPECT_EQ(r, readable ? 0 : -1);
      if (!readable) {
        if (o.name[0]) {
          // Checks that the name does not exist at all; an empty file would count as left behind.
          EXPECT_NE(access(path(o.name).c_str(), F_OK), 0);
        }
        // A failed run must not hand the caller a block to release.
        EXPECT_EQ(block, nullptr);
        QIL_deleteBuffer(&block);
        continue;
      }
      // Decoded, not handed on: what the outputs hold reads cleanly.
      std::string written = o.name[0] ? readBytes(path(o.name)) : std::string((const char *)block, blockSize);
      QIL_deleteBuffer(&block);
      // Equal bytes would mean that the damaged stream had been copied through.
      EXPECT_NE(written, bytes);
      std::string jpeg = path("check.jpg");
      if (o.type == QIL_ImageJpeg) {
        ASSERT_TRUE(writeBytes(jpeg, written));
      } else if (o.type == QIL_ImageTiff) {
        auto decoded = runTool({"tiffinfo", "-D", path(o.name)});
        EXPECT_EQ(decoded.exitCode, 0) << decoded.output;
        // Looks for the decoder's wording for bad JPEG data as well, in case the exit code does
        // not reflect it.
        EXPECT_EQ(decoded.output.find("Corrupt"), std::string::npos) << decoded.output;
        continue;
      } else if (o.type == QIL_ImagePdf) {
        auto check = runTool({"qpdf", "--check", path(o.name)});
        EXPECT_EQ(check.exitCode, 0) << check.output;
        auto images = pdfImages(path(o.name), path("img-" + std::string(o.name)));
        ASSERT_EQ(images.size(), 1u);
        // The image taken out of the PDF goes through the same djpeg check as a JPEG output.
        jpeg = images[0];
      } else {
        auto png = runTool({"pngcheck", path(o.name)});
        EXPECT_EQ(png.exitCode, 0) << png.output;
        continue;
      }
      auto decoded = runTool({"djpeg", "-outfile", path("y.pnm"), jpeg});
      EXPECT_EQ(decoded.exitCode, 0) << decoded.output;  // 2 would be a warning
    }
  }
}

// ---- wraps into PDF ----

TEST_F(ShortcutTest, JpegFileWrappedAsPdfKeepsItsJpegStream) {
  jpegFixture("in.jpg", 48, 40, 3);
  fileIn("in.jpg", QIL_ImageJpeg);
  fileOut("out.pdf", QIL_ImagePdf);
  // JPEG compression has to be asked for the PDF so that the stream can be kept as it is.
  ASSERT_EQ(QIL_setCompressionType(process_, QIL_CompressJpeg), 0);
  EXPECT_EQ(QIL_doProcess(process_), 0);
  EXPECT_EQ(process_->servedWithoutDecoding, 1u);
  QIL_destroyProcessADT(&process_);
  auto images = pdfImages(path("out.pdf"), path("img"));
  ASSERT_EQ(images.size(), 1u);
  // The whole file is compared, headers included, so the stream was neither coded again nor
  // trimmed.
  EXPECT_EQ(readBytes(images[0]), readBytes(path("in.jpg")));
}

// A JPEG whose EXIF orientation turns it goes into the PDF as it is, the
// page turned (180 for orientation 3); one whose orientation mirrors it
// (7: turned by 270, then mirrored) goes in transposed without decoding,
// the page turned by 180, its resolutions exchanged with its axes: from a
// file and from a buffer, every output behind the input served from one
// transposition.
TEST_F(ShortcutTest, JpegStatingAnOrientationGoesIntoPdfTurnedByThePage) {
  jpegFixture("plain.jpg", 48, 40, 3);
  const struct {
    int orientation;
    bool transposed;
    // From 48 x 40 pixels at 100 x 50 dpi: 48 / 100 * 72 = 34.56 and 40 / 50 * 72 = 57.6 points.
    // Transposing exchanges pixels and resolutions together, so the same two lengths appear in the
    // other order.
    const char *mediaBox;  // the page before its rotation, in points
  } cases[] = {{3, false, "34.56 x 57.6 pts"}, {7, true, "57.6 x 34.56 pts"}};
  for (const auto &c : cases) {
    for (const bool buffer : {false, true}) {
      // Gives each combination its own file names: 3f is orientation 3 from a file, 7b is
      // orientation 7 from a buffer.
      const std::string n = std::to_string(c.orientation) + (buffer ? "b" : "f"), in = path(n + ".jpg");
      SCOPED_TRACE(n);
      // The #= form makes exiftool take the orientation as a number. Unequal resolutions reveal
      // whether they were exchanged along with the axes.
      auto tagged = runTool({"/usr/bin/exiftool", "-q", "-o", in,
                             "-Orientation#=" + std::to_string(c.orientation), "-JFIF:XResolution=100",
                             "-JFIF:YResolution=50", "-JFIF:ResolutionUnit=inches", path("plain.jpg")});
      ASSERT_EQ(tagged.exitCode, 0) << tagged.output;
      // Declared in the loop body, so the buffer input stays valid until the job is destroyed.
      const std::string bytes = readBytes(in);
      if (process_ == nullptr) process_ = QIL_createProcessADT();
      if (buffer) {
        ASSERT_EQ(QIL_setBufferIn(process_, (uint8_t *)bytes.data(), (uint32_t)bytes.size(), QIL_ImageJpeg, 0,
                                  0, 0, 1, 8, 0, 0),
                  0);
      } else {
        fileIn(n + ".jpg", QIL_ImageJpeg);
      }
      // Two outputs behind one input; the compression is set for each in turn.
      for (const char *out : {"a", "b"}) {
        fileOut(n + out + ".pdf", QIL_ImagePdf);
        ASSERT_EQ(QIL_setCompressionType(process_, QIL_CompressJpeg), 0);
      }
      ASSERT_EQ(QIL_doProcess(process_), 0);
      // The flag is 1 with two outputs as well; it is not a count of them.
      EXPECT_EQ(process_->servedWithoutDecoding, 1u);
      QIL_destroyProcessADT(&process_);
      const std::string transposed = path(n + "-transposed.jpg");
      // jpegtran does the same transposition on its own and serves as the reference. For
      // orientation 3 the file is made but not used.
      ASSERT_EQ(runTool({"jpegtran", "-transpose", "-outfile", transposed, in}).exitCode, 0);
      for (const char *out : {"a", "b"}) {
        const std::string pdf = path(n + out + ".pdf");
        auto info = runTool({"pdfinfo", pdf});
        EXPECT_NE(info.output.find("Page rot:        180"), std::string::npos) << info.output;
        EXPECT_NE(info.output.find(c.mediaBox), std::string::npos) << info.output;
        auto images = pdfImages(pdf, path(n + out));
        ASSERT_EQ(images.size(), 1u);
        // A transposed stream may differ from jpegtran's in its headers, so the decoded pixels are
        // compared. An untouched stream must match byte for byte.
        if (c.transposed)
          EXPECT_EQ(decodeJpeg(images[0], path("got.pnm")).pixels,
                    decodeJpeg(transposed, path("ref.pnm")).pixels);
        else
          EXPECT_EQ(readBytes(images[0]), bytes);
      }
    }
  }
}

// ImageMagick's CMYK JPEG stores its inks inverted, the way Adobe's
// programs do; the stream goes into the PDF as it is, with the decode range
// that turns the inks back: Ghostscript and poppler render the page as they
// render img2pdf's page of the same file.
TEST_F(ShortcutTest, CmykJpegIsWrappedAsPdfWithItsInksTurnedBack) {
  ASSERT_TRUE(writeBytes(path("src.pnm"), pnmOf(makePage(96, 64, 3, 8, COMPRESSION_NONE, 4))));
  // At 72 dpi one pixel is one point, so rendering at 72 dpi below gives the 96 x 64 pixels back
  // without scaling.
  auto made = runTool({"/usr/bin/convert", path("src.pnm"), "-density", "72", "-units", "PixelsPerInch",
                       "-colorspace", "CMYK", path("cmyk.jpg")});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  uint32_t served = 0;
  ASSERT_EQ(convertFile("cmyk.jpg", QIL_ImageJpeg, "out.pdf", QIL_ImagePdf, QIL_CompressJpeg, 0, &served), 0);
  EXPECT_EQ(served, 1u);
  auto check = runTool({"qpdf", "--check", path("out.pdf")});
  EXPECT_EQ(check.exitCode, 0) << check.output;
  auto images = pdfImages(path("out.pdf"), path("img"));
  ASSERT_EQ(images.size(), 1u);
  // The inks stay inverted in the stored stream, so the correction has to come from the PDF around
  // it.
  EXPECT_EQ(readBytes(images[0]), readBytes(path("cmyk.jpg")));
  // img2pdf builds a second PDF from the same JPEG, and each renderer then compares like with
  // like.
  made = runTool({"img2pdf", "-o", path("oracle.pdf"), path("cmyk.jpg")});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  // Two independent renderers, so a decode range that only one of them honours would still be
  // noticed.
  for (const char *pdf : {"out.pdf", "oracle.pdf"}) {
    auto gs = runTool({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=ppmraw", "-r72",
                       "-sOutputFile=" + path(std::string(pdf) + ".gs.ppm"), path(pdf)});
    ASSERT_EQ(gs.exitCode, 0) << gs.output;
    auto poppler =
        runTool({"pdftoppm", "-r", "72", "-singlefile", path(pdf), path(std::string(pdf) + ".pp")});
    ASSERT_EQ(poppler.exitCode, 0) << poppler.output;
  }
  const std::string gsShown = readBytes(path("out.pdf.gs.ppm")),
                    popplerShown = readBytes(path("out.pdf.pp.ppm"));
  // 96 x 64 x 3 are 18,432 bytes of pixels, plus a header. Without this check two missing files
  // could compare as equal.
  EXPECT_GT(gsShown.size(), 96u * 64u * 3u);
  EXPECT_EQ(gsShown, readBytes(path("oracle.pdf.gs.ppm")));
  EXPECT_EQ(popplerShown, readBytes(path("oracle.pdf.pp.ppm")));
}

// TIFF's JPEG compression codes gray and RGB only: a CMYK JPEG asked into a
// JPEG-compressed TIFF is decoded by the normal run, which stores the inks
// without compression and says so, instead of failing on an empty file.
TEST_F(ShortcutTest, CmykJpegAskedIntoAJpegTiffIsDecodedAndStoredUncompressed) {
  ASSERT_TRUE(writeBytes(path("src.pnm"), pnmOf(makePage(96, 64, 3, 8, COMPRESSION_NONE, 4))));
  auto made = runTool({"/usr/bin/convert", path("src.pnm"), "-colorspace", "CMYK", path("cmyk.jpg")});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  LogCapture log;
  // Starts at 1, so the 0 expected below must have been written by the conversion.
  uint32_t served = 1;
  ASSERT_EQ(convertFile("cmyk.jpg", QIL_ImageJpeg, "out.tif", QIL_ImageTiff, QIL_CompressJpeg, 0, &served),
            0);
  EXPECT_EQ(served, 0u);
  EXPECT_TRUE(log.mentions("QIL_outputGetAttribute: WARNING - can't JPEG compress non 1 or 3 channel image."))
      << log.all();
  auto pages = readTiff(path("out.tif"));
  ASSERT_EQ(pages.size(), 1u);
  // The request for JPEG was not met, and the tag has to say so; the inks must also still be
  // marked as inks and not as RGB.
  EXPECT_EQ(pages[0].compression, COMPRESSION_NONE);
  EXPECT_EQ(pages[0].photometric, PHOTOMETRIC_SEPARATED);
  // ImageMagick's inks of the JPEG, against the TIFF's: one decoder's
  // rounding apart at most.
  auto inks = runTool(
      {"/usr/bin/compare", "-metric", "AE", "-fuzz", "1%", path("out.tif"), path("cmyk.jpg"), "null:"});
  // The metric counts pixels that differ by more than the 1 percent allowance, so 0 means that
  // none does.
  EXPECT_EQ(inks.output, "0") << inks.output;
}

TEST_F(ShortcutTest, TiffPagesWrappedAsPdfHoldTheirPixels) {
  struct Case {
    Page page;
    uint32_t compress;
    // The suffix shows how the PDF stores the image: .ccitt means that the fax data was kept, .png
    // that the image is neither fax nor JPEG coded.
    const char *suffix;  // of the file pdfimages -all writes
  };
  std::vector<Case> cases = {
      {makePage(200, 120, 1, 1, COMPRESSION_CCITTFAX4, 3), QIL_CompressDefault, ".ccitt"},
      {makePage(60, 40, 3, 8, COMPRESSION_NONE, 4), QIL_CompressDefault, ".png"},
      {makePage(60, 40, 1, 8, COMPRESSION_LZW, 5), QIL_CompressNone, ".png"},
  };
  // Set before the page is written, so the TIFF states 300 dpi and the page size at the end can be
  // checked.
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
    // Without -all, pdfimages decodes the images into PNM files, whose pixels follow a short text
    // header.
    ASSERT_EQ(runTool({"pdfimages", pdf, pnm}).exitCode, 0);
    // pdfimages adds a number to the name, so the shell looks it up and the first line of the
    // listing is taken.
    auto dec = runTool({"sh", "-c", "ls " + pnm + "-*"});
    std::string decoded = readBytes(dec.output.substr(0, dec.output.find('\n')));
    std::string raw(c.page.pixels.begin(), c.page.pixels.end());
    ASSERT_GE(decoded.size(), raw.size());
    // pdfimages writes gray images as PPM: keep one of the three channels.
    std::string body =
        decoded.substr(decoded.size() - raw.size() * (c.page.channels == 1 && c.page.bits == 8 ? 3 : 1));
    // Only the gray page gets here: 60 x 40 gives 2,400 raw bytes against 7,200 at the end of the
    // file, and taking one byte in three brings that back to 2,400.
    if (body.size() != raw.size()) {
      std::string gray;
      for (size_t k = 0; k < body.size(); k += 3) gray.push_back(body[k]);
      body = gray;
    }
    EXPECT_EQ(body, raw) << i;
  }
  // 300 dpi: the page is columns x 72 / 300 points wide, not rounded.
  auto info = runTool({"pdfinfo", path("out0.pdf")});
  // 200 * 72 / 300 = 48 and 120 * 72 / 300 = 28.8; a page size rounded to whole points would give
  // 29.
  EXPECT_NE(info.output.find("48 x 28.8 pts"), std::string::npos) << info.output;
}

// ---- lossless JPEG rotation ----

TEST_F(ShortcutTest, JpegRotationMatchesJpegtranPerfect) {
  // 64 x 48 is a multiple of 16 both ways, so there are no partial blocks and jpegtran accepts
  // -perfect.
  std::string in = jpegFixture("in.jpg", 64, 48, 3);
  for (int angle : {90, 180, -90}) {
    // Adding 360 keeps the minus sign out of the name: -90 gives rot270.jpg and 90 gives
    // rot450.jpg.
    std::string out = path("rot" + std::to_string(angle + 360) + ".jpg");
    ProcessADT *p = QIL_createProcessADT();
    ASSERT_EQ(QIL_setFileNameIn(p, in.c_str(), QIL_ImageJpeg, 0, 0, 1, 1, 1, 0), 0);
    ASSERT_EQ(QIL_setRotate(p, angle, 1), 0);
    ASSERT_EQ(QIL_setFileNameOut(p, out.c_str(), QIL_ImageJpeg, 1), 0);
    LogCapture log;
    // The lambda runs only if the assertion fails and then adds the captured log to the message.
    ASSERT_EQ(QIL_doProcess(p), 0) << [&] {
      std::string all;
      for (const LogLine &l : log.lines()) all += l.text;
      return all;
    }();
    EXPECT_EQ(p->jpegRotatedLosslessly, 1u);
    EXPECT_EQ(p->tail->GetRow, p->head->next->GetRow);  // the rotate job ends the streamline
    QIL_destroyProcessADT(&p);
    std::string oracle = path("oracle.jpg");
    // jpegtran takes no negative angles, so -90 becomes 270.
    int turn = angle < 0 ? 360 + angle : angle;
    ASSERT_EQ(
        runTool({"jpegtran", "-perfect", "-rotate", std::to_string(turn), "-outfile", oracle, in}).exitCode,
        0);
    Pnm a = decodeJpeg(out, path("a.pnm")), b = decodeJpeg(oracle, path("b.pnm"));
    EXPECT_EQ(a.cols, b.cols);
    EXPECT_EQ(a.rows, b.rows);
    // Pixels are compared and not files, because headers and code tables may differ while the
    // coefficients are the same.
    EXPECT_EQ(a.pixels, b.pixels) << angle;
  }
}

TEST_F(ShortcutTest, JpegRotationWithPartialBlocksKeepsEveryPixel) {
  // Neither 37 nor 23 is a multiple of 8, so the edge blocks are partial and cannot be turned as
  // whole blocks without moving the image.
  std::string in = jpegFixture("in.jpg", 37, 23, 1);
  fileIn("in.jpg", QIL_ImageJpeg);
  ASSERT_EQ(QIL_setRotate(process_, 90, 1), 0);
  fileOut("out.jpg", QIL_ImageJpeg);
  ASSERT_EQ(run(), 0);
  Pnm src = decodeJpeg(in, path("a.pnm")), got = decodeJpeg(path("out.jpg"), path("b.pnm"));
  // Width and height change places in full; a version trimmed to whole blocks would be 16 x 32.
  ASSERT_EQ(got.cols, 23u);
  ASSERT_EQ(got.rows, 37u);
  // Turned clockwise: output (x, y) is source (y, rows - 1 - x); re-encoded
  // with the source's tables, so close but not exact.
  double error = 0;
  // Output pixel (0, 0) is compared with source column 0, row 22: the bottom left corner comes to
  // the top left.
  for (uint32_t y = 0; y < got.rows; ++y)
    for (uint32_t x = 0; x < got.cols; ++x)
      error +=
          std::abs((int)got.pixels[y * got.cols + x] - (int)src.pixels[(src.rows - 1 - x) * src.cols + y]);
  // The mean difference over the 23 x 37 = 851 pixels has to stay below 3 steps of 255. A wrong
  // direction or a shift by a few pixels would be expected to exceed that.
  EXPECT_LT(error / (got.rows * got.cols), 3.0);
}

TEST_F(ShortcutTest, OneRotationServesTwoOutputs) {
  std::string in = jpegFixture("in.jpg", 32, 16, 3);
  fileIn("in.jpg", QIL_ImageJpeg);
  ASSERT_EQ(QIL_setRotate(process_, 270, 1), 0);
  // Two outputs of different formats follow one rotate job; the compression set afterwards belongs
  // to the PDF.
  fileOut("a.jpg", QIL_ImageJpeg);
  fileOut("b.pdf", QIL_ImagePdf);
  ASSERT_EQ(QIL_setCompressionType(process_, QIL_CompressJpeg), 0);
  ASSERT_EQ(run(), 0);
  auto images = pdfImages(path("b.pdf"), path("img"));
  ASSERT_EQ(images.size(), 1u);
  // Equal bytes show that both outputs carry the same rotated stream.
  EXPECT_EQ(readBytes(images[0]), readBytes(path("a.jpg")));
  // The source is 32 wide and 16 high, so a quarter turn makes it 16 wide.
  EXPECT_EQ(decodeJpeg(path("a.jpg"), path("a.pnm")).cols, 16u);
}

}  // namespace
