/* The general calls on memory rings and files: the move to a temporary
 * file, reads at the edges of the data, seeking, discarding, the version
 * test, the list helpers and NULL streams. */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "log_capture.h"
#include "stream_support.h"

using namespace stream_test;

namespace {

using StreamBufferTest = StreamTest;

/* A memory ring of ringSize bytes holding bytes 0..count-1 of data. */
StreamBuffer *ringWith(ryx_info *e, uint32_t ringSize, const std::vector<uint8_t> &data, size_t count) {
  // A ringSize of 0 gives a stream that keeps its bytes in a temporary file from the start, which
  // is how the tests below get their file case. The write takes count bytes straight from data, so
  // count must not exceed data.size(). The caller closes the stream.
  StreamBuffer *h = openStream(e, writtenSource(ringSize));
  if (h && count) {
    EXPECT_EQ(StreamBufferWrite(e, h, data.data(), int32_t(count)), int32_t(count));
  }
  return h;
}

// Seeks to an absolute offset, then reads. The seek's own result is ignored, so an offset past the
// data reads from wherever the seek stopped. The vector is cut to the bytes delivered, so it is
// empty when result is 0 or -1, and a negative count is passed on without sizing the buffer by it.
std::vector<uint8_t> readAt(ryx_info *e, StreamBuffer *h, uint32_t at, int32_t count, int32_t *result) {
  std::vector<uint8_t> out(size_t(count > 0 ? count : 0));
  StreamBufferSeek(h, at, 0);
  *result = StreamBufferRead(e, h, out.data(), count);
  out.resize(size_t(*result > 0 ? *result : 0));
  return out;
}

// One slot of the ring stays free, so 16 slots hold 15 bytes. The same write with one byte more no
// longer fits, and the whole content goes to a file instead of the write failing.
TEST_F(StreamBufferTest, RingHoldsOneByteLessThanItsSizeThenMovesToATemporaryFile) {
  const std::vector<uint8_t> data = patternBytes(16, 3);
  StreamBuffer *kept = ringWith(record.get(), 16, data, 15);
  EXPECT_EQ(kept->kind, StreamKindRing);
  EXPECT_EQ(StreamBufferSize(kept), 15);
  EXPECT_TRUE(tempFiles().empty());
  StreamBufferClose(record.get(), kept);

  StreamBuffer *h = ringWith(record.get(), 16, data, 16);
  ASSERT_EQ(h->kind, StreamKindTempFile);
  // With the ring given up, bufSize drops to 0.
  EXPECT_EQ(h->bufSize, 0u);
  const std::vector<std::string> files = tempFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(std::string(h->fileName), path(files[0]));
  // The X's are places for characters chosen at run time, so only the length of the name can be
  // compared.
  EXPECT_EQ(files[0].size(), std::string("StreamBufferFileXXXXXX").size());
  struct stat info;
  ASSERT_EQ(stat(h->fileName, &info), 0);
  // The mask leaves out the file type bits. What remains must be read and write for the owner
  // alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  int32_t got = 0;
  EXPECT_EQ(readAt(record.get(), h, 0, 16, &got), data);
  EXPECT_EQ(got, 16);
  StreamBufferClose(record.get(), h);
  // Closing the stream also deletes its file.
  EXPECT_TRUE(tempFiles().empty());
}

// The ring's content lies in two pieces when it moves, its end stored before its beginning.
// Copying the slots in memory order would scramble the bytes, so the data is read back and
// compared in stream order.
TEST_F(StreamBufferTest, WrappedRingMovesToTheFileInStreamOrder) {
  const std::vector<uint8_t> data = patternBytes(40, 5);
  StreamBuffer *h = ringWith(record.get(), 16, data, 12);
  // Drops offsets 0..7 and returns the 8 bytes freed. Offsets 8..11 stay held, so the next 10
  // bytes make 14, which still fits below the limit of 15.
  EXPECT_EQ(StreamBufferDiscardData(record.get(), h, 0, 7), 8);
  ASSERT_EQ(StreamBufferWrite(record.get(), h, data.data() + 12, 10), 10); /* wraps: offsets 8..21 */
  EXPECT_EQ(h->kind, StreamKindRing);
  EXPECT_LT(h->offEnd, h->offBegin);
  ASSERT_EQ(StreamBufferWrite(record.get(), h, data.data() + 22, 10), 10); /* 24 bytes: moves */
  ASSERT_EQ(h->kind, StreamKindTempFile);
  // The base is the first offset still held at the time of the move, not 0.
  EXPECT_EQ(h->baseOffset, 8u);
  int32_t got = 0;
  EXPECT_EQ(readAt(record.get(), h, 8, 24, &got), std::vector<uint8_t>(data.begin() + 8, data.begin() + 32));
  readAt(record.get(), h, 0, 1, &got);
  EXPECT_EQ(got, -1) << "dropped data stays dropped in the file";
  // For a file the size is the end offset, 8 + 24 = 32, and still counts the dropped bytes. A ring
  // reports only the bytes it holds.
  EXPECT_EQ(StreamBufferSize(h), 32);
  StreamBufferClose(record.get(), h);
}

// A ring read is all or nothing, while a file read may come back short. Both streams hold offsets
// 0..29.
TEST_F(StreamBufferTest, ReadsAtTheEdgesOfTheData) {
  const std::vector<uint8_t> data = patternBytes(30, 7);
  StreamBuffer *ring = ringWith(record.get(), 64, data, 30);
  StreamBuffer *file = ringWith(record.get(), 0, data, 30);
  struct Case {
    StreamBuffer *h;
    uint32_t at;
    int32_t count;
    int32_t result;
  };
  // Asking for 11 bytes at 20 would end at 31, so the ring refuses with -1. The file gives the 5
  // bytes left when asked for 10 at 25. At offset 30 the ring answers -1 and the file 0. A count
  // of 0 gives 0 and a negative count gives -1 on both.
  const Case cases[] = {
      {ring, 20, 10, 10}, {ring, 20, 11, -1}, {ring, 30, 1, -1}, {ring, 30, 0, 0}, {ring, 0, -1, -1},
      {file, 20, 10, 10}, {file, 25, 10, 5},  {file, 30, 1, 0},  {file, 0, 0, 0},  {file, 0, -1, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.h == ring ? "ring" : "file") + " at " + std::to_string(c.at) + " count " +
                 std::to_string(c.count));
    int32_t got = 0;
    const std::vector<uint8_t> out = readAt(record.get(), c.h, c.at, c.count, &got);
    EXPECT_EQ(got, c.result);
    if (got > 0) {
      EXPECT_EQ(out, std::vector<uint8_t>(data.begin() + c.at, data.begin() + c.at + got));
    }
    // The position moves by the bytes delivered, so after a result of 0 or -1 it is still where
    // the seek put it.
    EXPECT_EQ(c.h->position, c.at + uint32_t(got > 0 ? got : 0)) << "a failed read leaves the position";
  }
  StreamBufferClose(record.get(), ring);
  StreamBufferClose(record.get(), file);
}

// The seeks form a chain, each starting from the position the one before it left, so their order
// matters.
TEST_F(StreamBufferTest, SeekSetsMovesOrRefusesAndStopsAtTheEndOfTheData) {
  const std::vector<uint8_t> data = patternBytes(30, 9);
  StreamBuffer *ring = ringWith(record.get(), 64, data, 30);
  StreamBuffer *file = ringWith(record.get(), 0, data, 30);
  for (StreamBuffer *h : {ring, file}) {
    SCOPED_TRACE(h == ring ? "ring" : "file");
    EXPECT_EQ(StreamBufferSeek(h, 12, 0), 12);
    EXPECT_EQ(StreamBufferSeek(h, 5, 1), 17);
    // A step back is passed as an unsigned number: adding uint32_t(-7) to 17 wraps round to 10.
    EXPECT_EQ(StreamBufferSeek(h, uint32_t(-7), 1), 10);
    // Seeking from the end (whence 2) is refused, and the next line checks that the position did
    // not move.
    EXPECT_EQ(StreamBufferSeek(h, 0, 2), -1);
    EXPECT_EQ(h->position, 10u);
    // An unknown whence changes nothing and returns the current position, unlike whence 2, which
    // fails.
    EXPECT_EQ(StreamBufferSeek(h, 99, 5), 10);
    // Offsets past the data are lowered to its end, 30, for absolute and relative seeks alike.
    EXPECT_EQ(StreamBufferSeek(h, 1000, 0), 30);
    EXPECT_EQ(StreamBufferSeek(h, 40, 1), 30);
  }
  StreamBufferClose(record.get(), ring);
  StreamBufferClose(record.get(), file);
}

// Data is released only from the front. A range further in is kept in the pending list until
// everything before it has been discarded too.
TEST_F(StreamBufferTest, DiscardedRangesWaitUntilTheyReachTheFront) {
  const std::vector<uint8_t> data = patternBytes(30, 11);
  for (uint32_t ringSize : {64u, 0u}) {
    SCOPED_TRACE(ringSize ? "ring" : "file");
    StreamBuffer *h = ringWith(record.get(), ringSize, data, 30);
    // Offsets 0..9 are still held in front of this range, so nothing is freed and the result is 0.
    EXPECT_EQ(StreamBufferDiscardData(record.get(), h, 10, 19), 0);
    ASSERT_NE(h->pending, nullptr);
    // This range frees 10 bytes and brings the pending 10..19 to the front, so both go in one call
    // and the result is 20.
    EXPECT_EQ(StreamBufferDiscardData(record.get(), h, 0, 9), 20);
    EXPECT_EQ(h->pending, nullptr);
    EXPECT_EQ(StreamBufferDataIsPresent(h, 0, 0), 0);
    EXPECT_EQ(StreamBufferDataIsPresent(h, 19, 20), 0);
    EXPECT_EQ(StreamBufferDataIsPresent(h, 20, 29), 1);
    // Both ends of a range are inclusive and the last byte is at 29, so one missing byte at the
    // end makes the whole range count as absent.
    EXPECT_EQ(StreamBufferDataIsPresent(h, 20, 30), 0);
    int32_t got = 0;
    EXPECT_EQ(readAt(record.get(), h, 20, 10, &got), std::vector<uint8_t>(data.begin() + 20, data.end()));
    readAt(record.get(), h, 19, 1, &got);
    EXPECT_EQ(got, -1);
    // The ring counts the 10 bytes left, the file its end offset of 30.
    EXPECT_EQ(StreamBufferSize(h), ringSize ? 10 : 30);
    StreamBufferClose(record.get(), h);
  }
}

TEST_F(StreamBufferTest, OverlappingRangesMergeIntoOne) {
  const std::vector<uint8_t> data = patternBytes(100, 13);
  StreamBuffer *h = ringWith(record.get(), 128, data, 100);
  EXPECT_EQ(StreamBufferDiscardData(record.get(), h, 50, 59), 0);
  EXPECT_EQ(StreamBufferDiscardData(record.get(), h, 20, 29), 0);
  EXPECT_EQ(StreamBufferDiscardData(record.get(), h, 70, 79), 0);
  // This range overlaps 20..29 and 70..79 and covers 50..59, so all four become one node running
  // from the lowest start, 20, to the highest end, 79.
  EXPECT_EQ(StreamBufferDiscardData(record.get(), h, 25, 72), 0);
  ASSERT_NE(h->pending, nullptr);
  EXPECT_EQ(h->pending->start, 20u);
  EXPECT_EQ(h->pending->end, 79u);
  EXPECT_EQ(h->pending->next, nullptr);
  // The 20 bytes given here free the way for the 60 pending ones, 20..79, which makes 80. Offsets
  // 80..99 remain.
  EXPECT_EQ(StreamBufferDiscardData(record.get(), h, 0, 19), 80);
  EXPECT_EQ(StreamBufferSize(h), 20);
  StreamBufferClose(record.get(), h);
}

TEST_F(StreamBufferTest, RangesBeforeTheDataOrEmptyOnceClampedDropNothing) {
  const std::vector<uint8_t> data = patternBytes(60, 15);
  StreamBuffer *h = ringWith(record.get(), 64, data, 30);
  // The first byte held is now at offset 10, which puts the range 0..5 below wholly before the
  // data.
  ASSERT_EQ(StreamBufferDiscardData(record.get(), h, 0, 9), 10);
  struct Case {
    uint32_t start, end;
  };
  /* Wholly before the data, beyond it (empty once lowered to the last byte
   * held), and given the wrong way round. */
  for (const Case c : {Case{0, 5}, Case{40, 50}, Case{25, 15}, Case{29, 12}}) {
    SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
    EXPECT_EQ(StreamBufferDiscardData(record.get(), h, c.start, c.end), 0);
    EXPECT_EQ(h->pending, nullptr);
  }
  // The ring holds 20 bytes, so 30 more make 50 and it need not move to a file.
  ASSERT_EQ(StreamBufferWrite(record.get(), h, data.data() + 30, 30), 30);
  // Shows that no refused range was remembered. Had 40..50 been kept, it would now merge with
  // 10..44 and 41 bytes would go instead of 35, taking offsets 45..50 with them.
  EXPECT_EQ(StreamBufferDiscardData(record.get(), h, 10, 44), 35);
  EXPECT_EQ(StreamBufferDataIsPresent(h, 45, 59), 1);
  EXPECT_EQ(StreamBufferDataIsPresent(h, 44, 44), 0);
  StreamBufferClose(record.get(), h);
}

// A stream on a named file refuses a write with -1. A stream fed by a function returns 0 and logs
// a message instead.
TEST_F(StreamBufferTest, WritesToReadOnlyAndFunctionSources) {
  const std::string name = path("in.bin");
  FILE *f = fopen(name.c_str(), "wb");
  fputs("abc", f);
  fclose(f);
  StreamBuffer *file = openStream(record.get(), namedSource(name.c_str()));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(StreamBufferWrite(record.get(), file, "x", 1), -1);
  EXPECT_EQ(StreamBufferSize(file), 3);

  ChunkSource source;
  source.bytes = patternBytes(10, 1);
  StreamBuffer *func = openStream(record.get(), functionSource(&source, 32));
  // Created only after the stream is open, so that the write's message is the first text captured.
  LogCapture captured;
  EXPECT_EQ(StreamBufferWrite(record.get(), func, "x", 1), 0);
  // Searching backwards from position 0 can match only at the very start, so this tests for a
  // prefix. What follows the colon is left open.
  EXPECT_EQ(captured.texts().rfind("This function should never be called: ", 0), 0u);
  StreamBufferClose(record.get(), file);
  StreamBufferClose(record.get(), func);
}

// The calls of each back end check the stream's kind themselves and answer -1 for a stream that is
// not theirs. Even a refused close must leave the stream usable.
TEST_F(StreamBufferTest, BackEndsRefuseStreamsOfAnotherKind) {
  const std::vector<uint8_t> data = patternBytes(8, 2);
  StreamBuffer *ring = ringWith(record.get(), 16, data, 8);
  StreamBuffer *file = ringWith(record.get(), 0, data, 8);
  uint8_t out[8];
  EXPECT_EQ(StreamFileRead(record.get(), ring, out, 4), -1);
  EXPECT_EQ(StreamFileWrite(record.get(), ring, out, 4), -1);
  EXPECT_EQ(StreamFileClose(record.get(), ring), -1);
  EXPECT_EQ(StreamBuffRead(record.get(), file, out, 4), -1);
  EXPECT_EQ(StreamBuffWrite(record.get(), file, out, 4), -1);
  EXPECT_EQ(StreamBuffClose(record.get(), file), -1);
  EXPECT_EQ(StreamFuncRead(record.get(), ring, out, 4), -1);
  EXPECT_EQ(StreamBuffSize(file), -1);
  EXPECT_EQ(StreamFileSize(ring), -1);
  // All 8 bytes can still be read from the start, so none of the refused calls moved the position
  // or closed the ring.
  EXPECT_EQ(StreamBufferRead(record.get(), ring, out, 8), 8);
  StreamBufferClose(record.get(), ring);
  StreamBufferClose(record.get(), file);
}

// Only a stream that is still a plain memory ring is moved, and only then is the result 1. A
// temporary file and a function stream return 0 and stay as they are.
TEST_F(StreamBufferTest, SetTempFileMovesARingAndLeavesOtherStreams) {
  const std::vector<uint8_t> data = patternBytes(20, 4);
  StreamBuffer *ring = ringWith(record.get(), 64, data, 20);
  EXPECT_EQ(StreamBufferSetTempFile(record.get(), ring), 1);
  EXPECT_EQ(ring->kind, StreamKindTempFile);
  int32_t got = 0;
  EXPECT_EQ(readAt(record.get(), ring, 0, 20, &got), data);

  StreamBuffer *file = ringWith(record.get(), 0, data, 20);
  // The pointer itself is compared later, not the text, so replacing the name with an equal copy
  // would fail the test too.
  char *name = file->fileName;
  EXPECT_EQ(StreamBufferSetTempFile(record.get(), file), 0);
  EXPECT_EQ(file->fileName, name);
  ChunkSource source;
  source.bytes = data;
  StreamBuffer *func = openStream(record.get(), functionSource(&source, 64));
  EXPECT_EQ(StreamBufferSetTempFile(record.get(), func), 0);
  EXPECT_EQ(func->kind, StreamKindFunction);
  // One file belongs to the moved ring and one to the stream that began as a file. The function
  // stream has none.
  EXPECT_EQ(tempFiles().size(), 2u);
  for (StreamBuffer *h : {ring, file, func}) StreamBufferClose(record.get(), h);
  EXPECT_TRUE(tempFiles().empty());
}

// The failure value depends on the call. Reading, writing, seeking, discarding, size, close and
// the presence test give -1, while the source size, the completeness calls and the move to a file
// give 0.
TEST_F(StreamBufferTest, NullStreamsGetTheirFailureValues) {
  uint8_t byte = 0;
  EXPECT_EQ(StreamBufferRead(record.get(), nullptr, &byte, 1), -1);
  EXPECT_EQ(StreamBufferWrite(record.get(), nullptr, &byte, 1), -1);
  EXPECT_EQ(StreamBufferSeek(nullptr, 0, 0), -1);
  EXPECT_EQ(StreamBufferDiscardData(record.get(), nullptr, 0, 1), -1);
  EXPECT_EQ(StreamBufferDataIsPresent(nullptr, 0, 0), -1);
  EXPECT_EQ(StreamBufferSize(nullptr), -1);
  EXPECT_EQ(StreamBufferSourceSize(nullptr), 0);
  EXPECT_EQ(StreamBufferIsComplete(nullptr), 0);
  EXPECT_EQ(StreamBufferMakeComplete(record.get(), nullptr), 0);
  EXPECT_EQ(StreamBufferSetTempFile(record.get(), nullptr), 0);
  // Has no result to check; it only has to return.
  StreamBufferComplete(nullptr);
  EXPECT_EQ(StreamBufferClose(record.get(), nullptr), -1);
}

// Written bytes have no natural end, so the source size stays 0 until StreamBufferComplete
// declares one. StreamBufferMakeComplete cannot do that for the writer: it returns 0 before the
// declaration and 1 after it.
TEST_F(StreamBufferTest, CompleteMarksTheEndOfWrittenBytes) {
  const std::vector<uint8_t> data = patternBytes(20, 6);
  StreamBuffer *h = ringWith(record.get(), 64, data, 20);
  EXPECT_EQ(StreamBufferIsComplete(h), 0);
  EXPECT_EQ(StreamBufferSourceSize(h), 0);
  EXPECT_EQ(StreamBufferMakeComplete(record.get(), h), 0);
  StreamBufferComplete(h);
  EXPECT_EQ(StreamBufferIsComplete(h), 1);
  EXPECT_EQ(StreamBufferSourceSize(h), 20);
  EXPECT_EQ(StreamBufferMakeComplete(record.get(), h), 1);
  StreamBufferClose(record.get(), h);
}

// Collects the code and text of each report call in order, so a whole report can be compared at
// once.
struct Reported {
  std::vector<std::pair<int32_t, std::string>> texts;
};
// The first callback form has no user pointer, so its collector is reached through this global. It
// must point at a live Reported before firstForm can be called.
Reported *reportedTo = nullptr;
void firstForm(int32_t code, const char *text) { reportedTo->texts.emplace_back(code, text); }
// The second form gets its collector through the user pointer and needs no global.
void secondForm(int32_t code, const char *text, void *user) {
  static_cast<Reported *>(user)->texts.emplace_back(code, text);
}

TEST_F(StreamBufferTest, CallerVersionsAreTestedBeforeAnythingIsAllocated) {
  struct Case {
    int32_t major, minor, micro;
    bool served;
  };
  // The library is 1.1.0. A caller is served if its major number is the same and its minor is
  // lower, or its minor is equal and its micro not higher. So 1.0.9 passes although 9 is above 0,
  // 1.1.1 does not, and 0.1.0 fails because the major number differs.
  const Case cases[] = {{1, 1, 0, true},  {1, 0, 9, true},  {1, -1, 50, true}, {1, 2, 0, false},
                        {1, 1, 1, false}, {2, 0, 0, false}, {0, 1, 0, false}};
  const StreamSourceDesc desc = writtenSource(32);
  for (const Case &c : cases) {
    const std::string version =
        std::to_string(c.major) + "." + std::to_string(c.minor) + "." + std::to_string(c.micro);
    SCOPED_TRACE(version);
    // A refusal makes five calls, all with code -400, the first and last carrying just a line
    // break. Both callback forms must get the same texts.
    const std::vector<std::pair<int32_t, std::string>> report = {
        {-400, "\n"},
        {-400, "Library version Major=1 Minor=1 Micro=0\n"},
        {-400, "Caller expects Major=" + std::to_string(c.major) + " Minor=" + std::to_string(c.minor) +
                   " Micro=" + std::to_string(c.micro) + "\n"},
        {-400, "Module name: libryxstream.so"},
        {-400, "\n"}};
    Reported first, second;
    reportedTo = &first;
    StreamBuffer *a = StreamBufferInit_(record.get(), &desc, firstForm, c.major, c.minor, c.micro);
    StreamBuffer *b = StreamBufferInit2_(record.get(), &desc, secondForm, &second, c.major, c.minor, c.micro);
    // Without a callback the version test gives the same answer, silently.
    StreamBuffer *quiet = StreamBufferInit_(record.get(), &desc, nullptr, c.major, c.minor, c.micro);
    EXPECT_EQ(a != nullptr, c.served);
    EXPECT_EQ(b != nullptr, c.served);
    EXPECT_EQ(quiet != nullptr, c.served);
    // A served caller must get no report at all.
    const auto expected = c.served ? decltype(report){} : report;
    EXPECT_EQ(first.texts, expected);
    EXPECT_EQ(second.texts, expected);
    if (!c.served) {
      // Checked only for refused callers and before the closes below, since a served stream still
      // owns its blocks here.
      EXPECT_EQ(liveBlocks, 0);
    }
    // Refused constructors left null pointers here, which StreamBufferClose answers with -1.
    for (StreamBuffer *h : {a, b, quiet}) StreamBufferClose(record.get(), h);
  }
}

// The null record ends the process through an assertion, so the call runs in a child process and
// the text is matched against its error output.
TEST(StreamBufferDeathTest, ConstructorsNeedARecord) {
  const StreamSourceDesc desc = writtenSource(32);
  EXPECT_DEATH(StreamBufferInit_(nullptr, &desc, nullptr, 1, 1, 0), "einfo != NULL");
}

TEST_F(StreamBufferTest, ListHelpersLinkUnlinkAndReturnTheNeighbour) {
  DiscardRange *head = llNewNode(record.get(), nullptr, nullptr);
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->start, 0u);
  EXPECT_EQ(head->end, 0u);
  // The third argument becomes the new node's previous link. The neighbour's next link is set by
  // hand on the following line.
  DiscardRange *middle = llNewNode(record.get(), nullptr, head);
  head->next = middle;
  DiscardRange *last = llNewNode(record.get(), nullptr, middle);
  middle->next = last;
  EXPECT_EQ(last->previous, middle);

  // Removing a node from the middle returns the one after it and joins its two neighbours in both
  // directions.
  EXPECT_EQ(llDelNode(record.get(), &head, middle), last);
  EXPECT_EQ(head->next, last);
  EXPECT_EQ(last->previous, head);
  EXPECT_EQ(llDelNode(record.get(), &head, last), head) << "the last node gives back its predecessor";
  EXPECT_EQ(head->next, nullptr);
  // The head is passed by address so that removing the only node can set the caller's pointer to
  // null.
  EXPECT_EQ(llDelNode(record.get(), &head, head), nullptr);
  EXPECT_EQ(head, nullptr);
}

}  // namespace
