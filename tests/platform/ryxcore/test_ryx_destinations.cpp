// Writing through libryxcore: raw rows handed to the test module and to the
// raw writer for every destination kind, finishing on the last row, bounded
// buffers that run full, appending pages (where the file is, put back by a
// stop signal) and destroying an unfinished output.
#include "ryx_test_support.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "uvo_basics.h"

namespace ryxtest {
namespace {

// One byte per pixel makes a row 7 bytes and a page 21, the figures the size checks below rest on.
const Page kGray{7, 3, ryxRAWGRAY, 8};

// Keeps the size of each call beside the bytes, so a test can check both the content and how it
// was cut up.
struct Collector {
  std::vector<uint8_t> bytes;
  std::vector<int32_t> sizes;
};

// Returning the full size tells the library that the data was taken; refuse returns 0 to report
// the opposite.
int32_t collect(const uint8_t *bytes, int32_t size, void *user) {
  auto *c = static_cast<Collector *>(user);
  c->bytes.insert(c->bytes.end(), bytes, bytes + size);
  c->sizes.push_back(size);
  return size;
}

int32_t refuse(const uint8_t *, int32_t, void *) { return 0; }

enum class Kind { FileName, Stream, Buffer, Bounded, Function };

struct WriteCase {
  Kind kind;
  int32_t format;  // kTestFormat or ryxRAW
};

// Runs one test body against each pairing of destination kind and format. setDestination opens the
// destination, and result reads back what arrived there in a form that can be compared across
// kinds.
class DestinationKinds : public FileTest, public ::testing::WithParamInterface<WriteCase> {
 protected:
  // This returns void because the ASSERT macros leave the function with a plain return.
  void setDestination() {
    switch (GetParam().kind) {
      case Kind::FileName:
        path = tempPath("dest");
        ASSERT_TRUE(ryxSetDestinationFile(info, path.c_str()));
        break;
      case Kind::Stream:
        path = tempPath("deststream");
        stream = fopen(path.c_str(), "w+b");
        ASSERT_NE(stream, nullptr);
        // These four bytes come before the output, to show that writing starts at the stream's
        // position and keeps what is already there.
        fputs("head", stream);
        ASSERT_TRUE(ryxSetDestinationFilePtr(info, stream));
        break;
      case Kind::Buffer:
        ASSERT_TRUE(ryxSetDestinationBuffer(info, &block, &blockLength));
        break;
      case Kind::Bounded:
        bounded.assign(4096, 0xEE);
        ASSERT_TRUE(ryxSetDestinationBoundedBuffer(info, bounded.data(), 4096, &written));
        break;
      case Kind::Function:
        // The limit of 5 is below the row length of 7, so a row cannot arrive in one call; result
        // checks each recorded size against it.
        ASSERT_TRUE(ryxSetDestinationFunction(info, collect, 5, &collector));
        break;
    }
  }
  // What the destination holds once the output is finished.
  std::vector<uint8_t> result() {
    switch (GetParam().kind) {
      case Kind::FileName:
        return readFile(path);
      case Kind::Stream: {
        // readFile goes by the path, so bytes still held in the stream's buffer would be missing
        // without the flush.
        fflush(stream);
        std::vector<uint8_t> all = readFile(path);
        EXPECT_EQ(std::string(all.begin(), all.begin() + 4), "head");
        return std::vector<uint8_t>(all.begin() + 4, all.end());
      }
      case Kind::Buffer:
        return std::vector<uint8_t>(block, block + blockLength);
      case Kind::Bounded:
        // The vector stays 4096 bytes long, so written alone tells where the output ends.
        return std::vector<uint8_t>(bounded.begin(), bounded.begin() + written);
      case Kind::Function:
        for (int32_t s : collector.sizes) EXPECT_LE(s, 5);
        return collector.bytes;
    }
    return {};
  }
  // The block is freed last, since destroying a record with an unfinished output can still hand
  // one over. For the other kinds it stays null, which free accepts.
  void TearDown() override {
    FileTest::TearDown();
    free(block);
  }
  uint8_t *block = nullptr;
  uint32_t blockLength = 0;
  std::vector<uint8_t> bounded;
  uint32_t written = 0;
  Collector collector;
};

TEST_P(DestinationKinds, RowsReachTheDestinationWhenTheLastIsWritten) {
  ASSERT_TRUE(ryxSetRawSourceInfo(info, ryxRAWGRAY, kGray.width, kGray.height));
  ASSERT_TRUE(ryxSetDestinationType(info, GetParam().format));
  setDestination();
  std::vector<uint8_t> rows = pixels(kGray, 2);
  for (int32_t r = 0; r < kGray.height; ++r)
    ASSERT_TRUE(ryxWriteNextScanLine(info, rows.data() + r * 7, 7)) << lastMessage(info);
  // Raw output is the rows unchanged, while the test module's format wraps them as encodePage
  // does.
  std::vector<uint8_t> expected = GetParam().format == ryxRAW ? rows : encodePage(kGray, 2, 1);
  // The record still exists here, so writing the third row must itself have finished the output
  // and set the block, the length or the written count.
  EXPECT_EQ(result(), expected) << "finished before the record is destroyed";
  uint8_t more[7] = {};
  EXPECT_FALSE(ryxWriteNextScanLine(info, more, 7));
  EXPECT_EQ(lastMessage(info), "Every row of the output has been written.");
}

// Five kinds times two formats give ten cases.
INSTANTIATE_TEST_SUITE_P(
    AllKinds, DestinationKinds,
    ::testing::Values(WriteCase{Kind::FileName, kTestFormat}, WriteCase{Kind::Stream, kTestFormat},
                      WriteCase{Kind::Buffer, kTestFormat}, WriteCase{Kind::Bounded, kTestFormat},
                      WriteCase{Kind::Function, kTestFormat}, WriteCase{Kind::FileName, ryxRAW},
                      WriteCase{Kind::Stream, ryxRAW}, WriteCase{Kind::Buffer, ryxRAW},
                      WriteCase{Kind::Bounded, ryxRAW}, WriteCase{Kind::Function, ryxRAW}));

using Writing = RecordTest;

// Sets up a gray raw source of 7 x 3 and a bounded destination of the given
// capacity, then writes the rows until one fails; returns the rows accepted.
int writeIntoBounded(ryx_info *info, int32_t format, std::vector<uint8_t> &buffer, uint32_t &written) {
  // EXPECT is used because ASSERT cannot appear in a function that returns a value.
  EXPECT_TRUE(ryxSetRawSourceInfo(info, ryxRAWGRAY, 7, 3));
  EXPECT_TRUE(ryxSetDestinationType(info, format));
  EXPECT_TRUE(
      ryxSetDestinationBoundedBuffer(info, buffer.data(), static_cast<uint32_t>(buffer.size()), &written));
  std::vector<uint8_t> rows = pixels(kGray, 1);
  // The index of the row that fails equals the number accepted before it.
  for (int r = 0; r < 3; ++r)
    if (!ryxWriteNextScanLine(info, rows.data() + r * 7, 7)) return r;
  return 3;
}

TEST_F(Writing, BoundedBufferThatRunsFullFailsTheRowThatDoesNotFit) {
  std::vector<uint8_t> buffer(10);
  uint32_t written = 0;
  // The first row takes 7 of the 10 bytes. The second finds room for 3, so it fails and one row
  // counts as accepted.
  EXPECT_EQ(writeIntoBounded(info, ryxRAW, buffer, written), 1);
  EXPECT_EQ(lastMessage(info), "The destination buffer is full.");
  ryxDestroyInfo(&info);
  EXPECT_EQ(written, 10u) << "the row that did not fit left what fitted";
}

TEST_F(Writing, EncoderThatCannotFinishFailsTheLastRow) {
  // Header 16 + rows 21 fit; the 4-byte trailer written on finishing does not.
  std::vector<uint8_t> buffer(16 + 21 + 2);
  uint32_t written = 0;
  // The third row's pixels fit, but writing it also finishes the output, and the trailer finds 2
  // bytes where it needs 4. That makes the row itself fail, so the result is 2, and the part that
  // fitted brings written to 16 + 21 + 2 = 39.
  EXPECT_EQ(writeIntoBounded(info, kTestFormat, buffer, written), 2);
  EXPECT_EQ(lastMessage(info), "Test module: unable to write the trailer.");
  EXPECT_EQ(written, 39u);
}

TEST_F(Writing, DestroyingAnUnfinishedOutputHandsOverTheBlock) {
  uint8_t *block = nullptr;
  uint32_t length = 0;
  ASSERT_TRUE(ryxSetRawSourceInfo(info, ryxRAWGRAY, 7, 3));
  ASSERT_TRUE(ryxSetDestinationType(info, kTestFormat));
  ASSERT_TRUE(ryxSetDestinationBuffer(info, &block, &length));
  std::vector<uint8_t> rows = pixels(kGray, 1);
  ASSERT_TRUE(ryxWriteNextScanLine(info, rows.data(), 7));
  EXPECT_EQ(block, nullptr) << "the block is the caller's only when finished";
  // Destroying the record finishes the output early: a 16-byte header, the one row of 7 and the
  // 4-byte trailer make 27 bytes. The block now belongs to the test, which frees it.
  ryxDestroyInfo(&info);
  EXPECT_EQ(info, nullptr);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(length, 16u + 7u + 4u);
  EXPECT_EQ(memcmp(block, "RXTP", 4), 0);
  free(block);
}

TEST_F(Writing, DestroyFreesAPendingBmpStrip) {
  uint8_t *block = nullptr;
  uint32_t length = 0;
  ASSERT_TRUE(ryxSetRawSourceInfo(info, ryxRAWGRAY, 7, 3));
  ASSERT_TRUE(ryxSetDestinationType(info, kTestFormat));
  ASSERT_TRUE(ryxSetDestinationBuffer(info, &block, &length));
  // The strip is planted by hand, since no row is written here. It comes from the record's own
  // allocator, to match how the record releases it.
  info->bmpPendingStrip = static_cast<uint8_t *>(info->allocfn(64));
  ryxDestroyInfo(&info);  // the sanitizer build reports the strip if it leaks
  free(block);
}

TEST_F(Writing, AppendingAddsAPageToAnExistingFile) {
  std::string path = tempPath("append");
  writeFile(path, encodeImage(kGray, 1));
  ASSERT_TRUE(ryxSetRawSourceInfo(info, ryxRAWGRAY, 7, 3));
  ASSERT_TRUE(ryxSetDestinationType(info, kTestFormat));
  ASSERT_TRUE(ryxSetDestinationFile2(info, path.c_str(), ryxDESTAPPEND));
  // The new page uses a different pixel pattern from the page already in the file, so reading page
  // 2 back cannot match the old page by mistake.
  std::vector<uint8_t> rows = pixels(kGray, 2);
  for (int r = 0; r < 3; ++r)
    ASSERT_TRUE(ryxWriteNextScanLine(info, rows.data() + r * 7, 7)) << lastMessage(info);
  ryxDestroyInfo(&info);
  info = newRecord();
  ASSERT_TRUE(ryxSetSourceType(info, kTestFormat));
  ASSERT_TRUE(ryxSetSourceFile(info, path.c_str()));
  ASSERT_EQ(ryxGetNumPages(info), 2);
  ASSERT_TRUE(ryxSetCurrentPage(info, 2));
  EXPECT_EQ(readAll(7, 3), rows);
  remove(path.c_str());
}

// Leaves through _exit, because exit would run exit handlers and flush streams inside a signal
// handler, in a child that shares them with the test process. The status 0 is what the parent
// looks for.
void putBackAndLeave(int) {
  uvo_RemoveTempFiles();
  _exit(0);
}

// A page is added to a file where it is (the same file, not a copy put in
// its place), and a stop signal part-way through the next one puts the file
// back byte for byte: its length, and the page count the module raised in
// the first header, through a handler that calls uvo_RemoveTempFiles.
TEST_F(Writing, PagesAreAddedWhereTheFileIsAndAStopPutsItBack) {
  const std::string path = tempPath("in_place");
  writeFile(path, encodeImage(kGray, 1));
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  const std::vector<uint8_t> rows = pixels(kGray, 2);
  ASSERT_TRUE(ryxSetRawSourceInfo(info, ryxRAWGRAY, 7, 3));
  ASSERT_TRUE(ryxSetDestinationType(info, kTestFormat));
  ASSERT_TRUE(ryxSetDestinationFile2(info, path.c_str(), ryxDESTAPPEND));
  for (int r = 0; r < 3; ++r)
    ASSERT_TRUE(ryxWriteNextScanLine(info, rows.data() + r * 7, 7)) << lastMessage(info);
  struct stat after;
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  // An unchanged inode number shows that the file was extended in place; a copy renamed over it
  // would have another.
  EXPECT_EQ(after.st_ino, before.st_ino);
  const std::vector<uint8_t> twoPages = readFile(path);
  ASSERT_GT(twoPages.size(), 14u);
  EXPECT_EQ(twoPages[14], 2) << "the page count of the first header";

  // Anything still buffered would be copied into the child by fork and could then be written
  // twice.
  fflush(nullptr);
  const pid_t child = fork();
  // The child reports through its exit status, since a failed expectation here would not reach the
  // parent: 2 means the setup or the row failed, 3 that the page count was not raised, 4 that the
  // handler returned.
  if (child == 0) {
    signal(SIGTERM, putBackAndLeave);
    ryx_info *record = newRecord();
    // Only one of three rows is written, so the signal arrives while the page is incomplete.
    if (!ryxSetRawSourceInfo(record, ryxRAWGRAY, 7, 3) || !ryxSetDestinationType(record, kTestFormat) ||
        !ryxSetDestinationFile2(record, path.c_str(), ryxDESTAPPEND) ||
        !ryxWriteNextScanLine(record, rows.data(), 7))
      _exit(2);
    // The first header counts three pages by now.
    const std::vector<uint8_t> now = readFile(path);
    // Checks that the header on disk has really changed; otherwise there would be no page count to
    // put back and the final comparison would prove less.
    if (now.size() < 15 || now[14] != 3) _exit(3);
    raise(SIGTERM);
    _exit(4);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // This fails if the signal killed the child instead of reaching the handler.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The comparison is with the two-page file, not the first one: only the interrupted page is
  // undone, and the page finished earlier stays.
  EXPECT_EQ(readFile(path), twoPages);
  remove(path.c_str());
}

// The setup is completed one step at a time, with a write tried after each, so each failure comes
// from the one thing still absent. The order of the calls matters.
TEST_F(Writing, WritesThatBreakTheContractFailCleanly) {
  uint8_t row[7] = {};
  Collector c;
  EXPECT_FALSE(ryxWriteNextScanLine(info, row, 7)) << "no raw description";
  ASSERT_TRUE(ryxSetRawSourceInfo(info, ryxRAWGRAY, 7, 3));
  EXPECT_FALSE(ryxWriteNextScanLine(info, row, 7)) << "no destination format";
  ASSERT_TRUE(ryxSetDestinationType(info, ryxRAW));
  EXPECT_FALSE(ryxWriteNextScanLine(info, row, 7)) << "no destination";
  EXPECT_FALSE(ryxSetDestinationType(info, 999));
  EXPECT_FALSE(ryxSetDestinationFile2(info, "/nonexistent/ryx/out", ryxDESTNEW));
  EXPECT_FALSE(ryxSetDestinationFile2(info, tempPath("mode").c_str(), 7));
  ASSERT_TRUE(ryxSetDestinationFunction(info, refuse, 0, &c));
  // Everything is set by now, so this row fails only because the function returns 0. The attempt
  // still counts as having started the output, which is why the destination cannot be replaced
  // afterwards.
  EXPECT_FALSE(ryxWriteNextScanLine(info, row, 7));
  EXPECT_EQ(lastMessage(info), "The destination function did not take the data.");
  EXPECT_FALSE(ryxSetDestinationFunction(info, collect, 0, &c)) << "rows have been written";
  EXPECT_FALSE(ryxWriteNextScanLine(info, nullptr, 7));
  EXPECT_FALSE(ryxWriteNextScanLine(nullptr, row, 7));
}

TEST_F(Writing, AMissingModuleFailsTheFirstRowWithItsName) {
  Collector c;
  ASSERT_TRUE(ryxSetRawSourceInfo(info, ryxRAWGRAY, 7, 3));
  // Choosing the format succeeds although its module cannot be loaded; the failure appears only
  // when the first row needs the module.
  ASSERT_TRUE(ryxSetDestinationType(info, kMissingFormat));
  ASSERT_TRUE(ryxSetDestinationFunction(info, collect, 0, &c));
  uint8_t row[7] = {};
  EXPECT_FALSE(ryxWriteNextScanLine(info, row, 7));
  // Only the start of the message is compared, because the text after the colon gives the reason
  // for the failure and may differ between systems.
  EXPECT_EQ(lastMessage(info).rfind("Unable to load module libryxnosuchmodule.so: ", 0), 0u)
      << lastMessage(info);
  // The load fails before any output is made, so the destination function has received nothing.
  EXPECT_TRUE(c.bytes.empty());
}

}  // namespace
}  // namespace ryxtest
