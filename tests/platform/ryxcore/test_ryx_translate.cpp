// Whole-file translation: the pump between readers and writers of different
// kinds, page extraction, concatenation and the verdicts of the check.
#include "ryx_test_support.h"

#include <dirent.h>
#include <unistd.h>

#include <cstring>

namespace ryxtest {
namespace {

// Runs whole translations: a source and a destination are set on one record, ryxTranslate moves
// the rows across, and the output is compared with independently encoded bytes. The pairs cover
// module and raw data, row and frame readers, and files, memory blocks and callbacks. Other tests
// follow pages into a file, make a translation fail halfway, and ask for a verdict without
// translating. The last group registers replacement modules for two codes and must withdraw them
// afterwards, because registration is not tied to a record. This page has 12-byte rows and 36
// bytes of pixels.
const Page kRgb{4, 3, ryxRAWRGB, 8};

using Translate = RecordTest;

TEST_F(Translate, ModuleFileToRawLibraryBuffer) {
  std::string path = tempPath("tr_src");
  writeFile(path, encodeImage(kRgb, 1));
  uint8_t *block = nullptr;
  uint32_t length = 0;
  ASSERT_TRUE(ryxSetSourceType(info, kTestFormat));
  ASSERT_TRUE(ryxSetSourceFile(info, path.c_str()));
  ASSERT_TRUE(ryxSetDestinationType(info, ryxRAW));
  ASSERT_TRUE(ryxSetDestinationBuffer(info, &block, &length));
  // Asking for the verdict does not use up the source: the translation that follows still delivers
  // every row.
  EXPECT_EQ(ryxCheckTranslate(info), ryxTRANSLATEOK);
  ASSERT_TRUE(ryxTranslate(info)) << lastMessage(info);
  ASSERT_NE(block, nullptr) << "handed over when the translation returns";
  EXPECT_EQ(std::vector<uint8_t>(block, block + length), pixels(kRgb, 1));
  // The block belongs to the caller once the translation has returned.
  free(block);
  remove(path.c_str());
}

struct Collector {
  std::vector<uint8_t> bytes;
};

int32_t collect(const uint8_t *bytes, int32_t size, void *user) {
  auto *c = static_cast<Collector *>(user);
  c->bytes.insert(c->bytes.end(), bytes, bytes + size);
  // Returning the full size reports that everything was taken.
  return size;
}

TEST_F(Translate, RawBufferToModuleFunction) {
  std::vector<uint8_t> raw = pixels(kRgb, 1);
  Collector out;
  // The raw geometry may be given after the buffer as well as before it, since it is used only
  // once the translation runs.
  ASSERT_TRUE(ryxSetSourceBuffer(info, raw.data(), static_cast<uint32_t>(raw.size())));
  ASSERT_TRUE(ryxSetRawSourceInfo(info, ryxRAWRGB, 4, 3));
  ASSERT_TRUE(ryxSetDestinationType(info, kTestFormat));
  ASSERT_TRUE(ryxSetDestinationFunction(info, collect, 0, &out));
  ASSERT_TRUE(ryxTranslate(info)) << lastMessage(info);
  EXPECT_EQ(out.bytes, encodePage(kRgb, 1, 1));
}

TEST_F(Translate, FrameOnlyReaderToModuleBuffer) {
  std::vector<uint8_t> bytes = encodeImage(kRgb, 1);
  uint8_t *block = nullptr;
  uint32_t length = 0;
  ASSERT_TRUE(ryxSetSourceType(info, kFrameFormat));
  ASSERT_TRUE(ryxSetSourceBuffer(info, bytes.data(), static_cast<uint32_t>(bytes.size())));
  ASSERT_TRUE(ryxSetDestinationType(info, kTestFormat));
  ASSERT_TRUE(ryxSetDestinationBuffer(info, &block, &length));
  ASSERT_TRUE(ryxTranslate(info)) << lastMessage(info);
  // Both codes use the same image format, so decoding through the frame and encoding by rows must
  // give back the input byte for byte, header included.
  EXPECT_EQ(std::vector<uint8_t>(block, block + length), bytes);
  free(block);
}

TEST_F(Translate, ExtractPageWritesOnlyThatPage) {
  std::vector<uint8_t> bytes = encodeImage(kRgb, 3);
  std::string path = tempPath("tr_extract");
  ASSERT_TRUE(ryxSetSourceType(info, kTestFormat));
  ASSERT_TRUE(ryxSetSourceBuffer(info, bytes.data(), static_cast<uint32_t>(bytes.size())));
  ASSERT_TRUE(ryxSetDestinationType(info, kTestFormat));
  ASSERT_TRUE(ryxSetExtractPage(info, 2));
  ASSERT_TRUE(ryxSetDestinationFile(info, path.c_str()));
  ASSERT_TRUE(ryxTranslate(info)) << lastMessage(info);
  EXPECT_EQ(readFile(path), encodePage(kRgb, 2, 1));
  remove(path.c_str());
}

TEST_F(Translate, ConcatenationAddsEveryPageToTheFile) {
  std::string path = tempPath("tr_concat");
  // The file starts with one page and the source adds two, so three are expected afterwards.
  writeFile(path, encodeImage(kRgb, 1));
  std::vector<uint8_t> bytes = encodeImage(kRgb, 2);
  ASSERT_TRUE(ryxSetSourceType(info, kTestFormat));
  ASSERT_TRUE(ryxSetSourceBuffer(info, bytes.data(), static_cast<uint32_t>(bytes.size())));
  ASSERT_TRUE(ryxSetDestinationType(info, kTestFormat));
  ASSERT_TRUE(ryxSetDestinationFile2(info, path.c_str(), ryxDESTCONCATENATE));
  ASSERT_TRUE(ryxSetConcatenate(info));
  ASSERT_TRUE(ryxTranslate(info)) << lastMessage(info);
  ryxDestroyInfo(&info);
  // A fresh record has to learn the page count from the file itself, not from state left by the
  // translation. Storing it in info lets readAll use it.
  info = newRecord();
  ASSERT_TRUE(ryxSetSourceType(info, kTestFormat));
  ASSERT_TRUE(ryxSetSourceFile(info, path.c_str()));
  ASSERT_EQ(ryxGetNumPages(info), 3);
  for (int page = 1; page <= 3; ++page) {
    ASSERT_TRUE(ryxSetCurrentPage(info, page));
    // Page 1 is the page that was there before. Output page 2 holds source page 1 and output page
    // 3 holds source page 2, hence page - 1.
    EXPECT_EQ(readAll(12, 3), pixels(kRgb, page == 1 ? 1 : page - 1)) << "page " << page;
  }
  remove(path.c_str());
}

// A translation that fails part-way into a file by name leaves the file as
// it was, or none where there was none, and no temporary file beside it:
// the output is written beside the file and put in its place only whole.
TEST_F(Translate, AFailedTranslationLeavesTheFileAsItWas) {
  // mkdtemp replaces the X characters in place, so the pattern must be a writable array. A private
  // directory makes any leftover file show up in the listing.
  char dirPattern[] = "/tmp/ryxcore_failed_XXXXXX";
  ASSERT_NE(mkdtemp(dirPattern), nullptr);
  const std::string dir = dirPattern;
  /* Raw rows that stop in the second of three rows. */
  const std::vector<uint8_t> whole = pixels(kRgb, 1);
  // Twenty bytes are one full row of 12 and 8 bytes of the second, so the failure comes after
  // output may have begun.
  const std::vector<uint8_t> cut(whole.begin(), whole.begin() + 20);
  struct Case {
    const char *name;
    int32_t mode;
    bool existed;
  };
  for (const Case &c : {Case{"new over none", ryxDESTNEW, false}, Case{"new over a file", ryxDESTNEW, true},
                        Case{"added to a file", ryxDESTAPPEND, true}}) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/out";
    remove(path.c_str());
    if (c.existed) writeFile(path, encodeImage(kRgb, 1));
    const std::vector<uint8_t> before = readFile(path);
    ryx_info *record = newRecord();
    ASSERT_TRUE(ryxSetSourceBuffer(record, cut.data(), static_cast<uint32_t>(cut.size())));
    ASSERT_TRUE(ryxSetRawSourceInfo(record, ryxRAWRGB, 4, 3));
    ASSERT_TRUE(ryxSetDestinationType(record, kTestFormat));
    ASSERT_TRUE(ryxSetDestinationFile2(record, path.c_str(), c.mode));
    EXPECT_FALSE(ryxTranslate(record));
    // Destroyed before the directory is inspected, so whatever the record does on its way out is
    // included in the result.
    ryxDestroyInfo(&record);
    // Comparing contents alone could not tell a missing file from an empty one, so existence is
    // checked separately.
    EXPECT_EQ(access(path.c_str(), F_OK) == 0, c.existed);
    EXPECT_EQ(readFile(path), before);
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
      // The dot test leaves out the directory's own . and .. entries.
      while (dirent *e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
      closedir(d);
    }
    EXPECT_EQ(names.size(), c.existed ? 1u : 0u) << (names.empty() ? "" : names[0]);
    // rmdir removes only an empty directory, so each round takes its file away again.
    remove(path.c_str());
  }
  rmdir(dir.c_str());
}

// One record is completed step by step, so the order of the calls matters. Missing or
// contradictory settings give INVALID, while a complete setting whose module cannot be loaded or
// cannot write gives UNSUPPORTED. The collector is still empty at the end, so neither the checks
// nor the failed translation sent any bytes.
TEST_F(Translate, CheckTellsInvalidFromUnsupported) {
  Collector out;
  std::vector<uint8_t> bytes = encodeImage(kRgb, 1);
  EXPECT_EQ(ryxCheckTranslate(info), ryxTRANSLATEINVALID) << "nothing set";
  ASSERT_TRUE(ryxSetSourceType(info, kTestFormat));
  ASSERT_TRUE(ryxSetSourceBuffer(info, bytes.data(), static_cast<uint32_t>(bytes.size())));
  EXPECT_EQ(ryxCheckTranslate(info), ryxTRANSLATEINVALID) << "no destination";
  ASSERT_TRUE(ryxSetDestinationFunction(info, collect, 0, &out));
  ASSERT_TRUE(ryxSetDestinationType(info, kMissingFormat));
  EXPECT_EQ(ryxCheckTranslate(info), ryxTRANSLATEUNSUPPORTED);
  EXPECT_FALSE(ryxTranslate(info));
  ASSERT_TRUE(ryxSetDestinationType(info, kFrameFormat));
  EXPECT_EQ(ryxCheckTranslate(info), ryxTRANSLATEUNSUPPORTED) << "the frame module cannot write";
  EXPECT_EQ(lastMessage(info), "Module libryxtestfmt.so cannot write.");
  ASSERT_TRUE(ryxSetConcatenate(info));
  ASSERT_TRUE(ryxSetDestinationType(info, kTestFormat));
  EXPECT_EQ(ryxCheckTranslate(info), ryxTRANSLATEINVALID) << "concatenation into a function";
  EXPECT_TRUE(out.bytes.empty());
}

TEST_F(Translate, AFailingReaderFailsTheTranslation) {
  std::vector<uint8_t> bytes = encodeImage(kRgb, 1);
  // The last row keeps 2 of its 12 bytes, so two rows pass before the reader fails. The reader's
  // own text must remain the last message.
  bytes.resize(bytes.size() - 10);
  uint8_t *block = nullptr;
  uint32_t length = 0;
  ASSERT_TRUE(ryxSetSourceType(info, kTestFormat));
  ASSERT_TRUE(ryxSetSourceBuffer(info, bytes.data(), static_cast<uint32_t>(bytes.size())));
  ASSERT_TRUE(ryxSetDestinationType(info, ryxRAW));
  ASSERT_TRUE(ryxSetDestinationBuffer(info, &block, &length));
  EXPECT_FALSE(ryxTranslate(info));
  EXPECT_EQ(lastMessage(info), "Test module: the image data ends early.");
  // free accepts null, so this holds whether or not a block was handed over on failure.
  free(block);
}

// The ASCII85 code and the JPEG code served by the test module's hex filter
// and test format for the length of a test.
class StandInModules : public RecordTest {
 protected:
  void SetUp() override {
    RecordTest::SetUp();
    ASSERT_TRUE(ryxRegisterFormatModule(ryxASC85, "ryxtestfmt", "Hex", "Hex", 1, 2, 3));
    ASSERT_TRUE(ryxRegisterFormatModule(ryxJPEG, "ryxtestfmt", "Test", "Test", 1, 2, 3));
  }
  void TearDown() override {
    // The base fixture is torn down while the two codes are still registered. Null names then
    // withdraw them, so later tests do not meet the replacements.
    RecordTest::TearDown();
    ryxRegisterFormatModule(ryxASC85, nullptr, nullptr, nullptr, 0, 0, 0);
    ryxRegisterFormatModule(ryxJPEG, nullptr, nullptr, nullptr, 0, 0, 0);
    free(block);
  }
  std::string blockText() const { return std::string(block, block + length); }
  uint8_t *block = nullptr;
  uint32_t length = 0;
};

std::string hex(const std::vector<uint8_t> &bytes) {
  std::string out;
  // Two hex digits and the terminating zero. The closing > marks the end of the data, as in the
  // filter's own output.
  char pair[3];
  for (uint8_t b : bytes) {
    snprintf(pair, sizeof pair, "%02x", b);
    out += pair;
  }
  return out + ">";
}

TEST_F(StandInModules, FilterStreamDecodesToRawBytesWithoutGeometry) {
  const char text[] = "0a0bff00>";
  ASSERT_TRUE(ryxSetSourceType(info, ryxASC85));
  // The terminating zero is not part of the stream, so 9 characters are passed: eight digits and
  // the end mark. They decode to 4 bytes, and no width or height is ever given.
  ASSERT_TRUE(ryxSetSourceBuffer(info, reinterpret_cast<const uint8_t *>(text), sizeof text - 1));
  ASSERT_TRUE(ryxSetDestinationType(info, ryxRAW));
  ASSERT_TRUE(ryxSetDestinationBuffer(info, &block, &length));
  ASSERT_TRUE(ryxTranslate(info)) << lastMessage(info);
  EXPECT_EQ(std::vector<uint8_t>(block, block + length), (std::vector<uint8_t>{0x0a, 0x0b, 0xff, 0x00}));
}

TEST_F(StandInModules, ABufferPushedAsOneGrayRowThroughTheFilter) {
  std::vector<uint8_t> bytes = {1, 2, 3, 250, 0};
  ASSERT_TRUE(ryxSetSourceBuffer(info, bytes.data(), 5));
  // Five bytes become one row of five 8-bit gray pixels, so a plain block passes through the
  // filter unchanged in order; 250 comes out as fa.
  ASSERT_TRUE(ryxSetRawSourceInfo(info, ryxRAWGRAY, 5, 1));
  ASSERT_TRUE(ryxSetDestinationType(info, ryxASC85));
  ASSERT_TRUE(ryxSetDestinationBuffer(info, &block, &length));
  ASSERT_TRUE(ryxTranslate(info)) << lastMessage(info);
  EXPECT_EQ(blockText(), "010203fa00>");
}

// No source is attached; the test pushes the rows itself. The image is encoded first and its bytes
// then go through the hex writer, so the result equals hex() of the encoded page. The third row
// completes the stated height of 3, and the block is ready without a closing call.
TEST_F(StandInModules, JpegThenAscii85ChainsTheTwoWriters) {
  const Page gray{7, 3, ryxRAWGRAY, 8};
  ASSERT_TRUE(ryxSetRawSourceInfo(info, ryxRAWGRAY, 7, 3));
  ASSERT_TRUE(ryxSetDestinationType(info, ryxJPEGASC85));
  ASSERT_TRUE(ryxSetDestinationBuffer(info, &block, &length));
  std::vector<uint8_t> rows = pixels(gray, 1);
  for (int r = 0; r < 3; ++r)
    ASSERT_TRUE(ryxWriteNextScanLine(info, rows.data() + r * 7, 7)) << lastMessage(info);
  EXPECT_EQ(blockText(), hex(encodePage(gray, 1, 1)));
}

}  // namespace
}  // namespace ryxtest
