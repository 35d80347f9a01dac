/* Making streams: temporary files (where they go, that they are gone after
 * close and after a failure), named and open files (refused when longer than
 * the stream's offsets can hold), function sources, and allocation
 * failures. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "stream_support.h"

using namespace stream_test;

namespace {

using StreamSourceTest = StreamTest;

// An error (-1) and an empty read both come back as an empty vector, and a short read as a shorter
// one, so comparing the result with the expected bytes checks the count as well.
std::vector<uint8_t> readAll(ryx_info *e, StreamBuffer *h, uint32_t at, size_t count) {
  std::vector<uint8_t> out(count);
  StreamBufferSeek(h, at, 0);
  const int32_t got = StreamBufferRead(e, h, out.data(), int32_t(count));
  out.resize(size_t(got > 0 ? got : 0));
  return out;
}

// A failed ASSERT here returns only from this helper; the calling test runs on.
void writeFile(const std::string &name, const std::vector<uint8_t> &bytes) {
  FILE *f = fopen(name.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

/* A sparse file of the given length. */
void sparseFile(const std::string &name, off_t length) {
  // O_TRUNC matters because the caller reuses one name: it drops the old length before ftruncate
  // sets the new one. Nothing is written, so the whole file reads as zeros.
  const int fd = open(name.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, length), 0);
  close(fd);
}

// Runs inside an empty directory of its own, so that the rmdir at the end, which succeeds only on
// an empty directory, shows whether a stream left anything there.
TEST_F(StreamSourceTest, TemporaryFileGoesToTmpdirAndNeverToTheWorkingDirectory) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const std::string work = path("work");
  ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
  ASSERT_EQ(chdir(work.c_str()), 0);
  struct Case {
    const char *tmpdir; /* NULL: unset */
    std::string folder;
  };
  const Case cases[] = {{dir_.c_str(), dir_}, {"", "/tmp"}, {nullptr, "/tmp"}};
  // Must outlive the loop, since the Case made from it keeps only the pointer. The expected folder
  // is dir_ without the slash, so a doubled slash in the file name fails the prefix check.
  const std::string withSlash = dir_ + "/";
  for (const Case &c : {cases[0], Case{withSlash.c_str(), dir_}, cases[1], cases[2]}) {
    SCOPED_TRACE(c.tmpdir ? std::string("TMPDIR=") + c.tmpdir : "TMPDIR unset");
    if (c.tmpdir)
      setenv("TMPDIR", c.tmpdir, 1);
    else
      unsetenv("TMPDIR");
    // With ring size 0 the stream has its temporary file from the start, so fileName can be
    // checked before anything is written.
    StreamBuffer *h = openStream(record.get(), writtenSource(0));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(std::string(h->fileName),
              c.folder + "/" + std::string(h->fileName).substr(c.folder.size() + 1));
    EXPECT_EQ(std::string(h->fileName).rfind(c.folder + "/StreamBufferFile", 0), 0u) << h->fileName;
    EXPECT_EQ(access(h->fileName, F_OK), 0);
    // Copied because the name is needed after the close, when h may no longer be used.
    const std::string name = h->fileName;
    StreamBufferClose(record.get(), h);
    EXPECT_NE(access(name.c_str(), F_OK), 0) << "closing deletes the temporary file";
  }
  // Leave the directory before removing it, so that the process isn't left with a working
  // directory that no longer exists.
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(rmdir(work.c_str()), 0) << "nothing was made in the working directory";
}

// The ring of 32 bytes holds 20; another 20 would make 40, so the write has to move the stream to
// a file. With an unusable TMPDIR that move fails, and kind, size and contents must stay as they
// were.
TEST_F(StreamSourceTest, FailedMoveToATemporaryFileLeavesTheRingAsItWas) {
  const std::vector<uint8_t> data = patternBytes(40, 21);
  StreamBuffer *h = openStream(record.get(), writtenSource(32));
  ASSERT_EQ(StreamBufferWrite(record.get(), h, data.data(), 20), 20);
  struct Case {
    std::string tmpdir;
    const char *message;
  };
  const Case cases[] = {{path("missing"), "Error in creating temporary file name: "},
                        {std::string(261, 'd'), "directory path too long: "}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    setenv("TMPDIR", c.tmpdir.c_str(), 1);
    LogCapture captured;
    EXPECT_EQ(StreamBufferWrite(record.get(), h, data.data() + 20, 20), -1);
    // The explicit move fails in the same way but reports it as 0, where the write returns -1.
    EXPECT_EQ(StreamBufferSetTempFile(record.get(), h), 0);
    const std::string said = captured.texts();
    // rfind with position 0 matches only at the start, so this asks that the first text logged
    // begins with the message.
    EXPECT_EQ(said.rfind(c.message, 0), 0u) << said;
    EXPECT_EQ(h->kind, StreamKindRing);
    EXPECT_EQ(h->fileName, nullptr);
    EXPECT_EQ(h->size, 20u);
    EXPECT_EQ(readAll(record.get(), h, 0, 20), std::vector<uint8_t>(data.begin(), data.begin() + 20));
  }
  // The same 20 bytes are written again: the earlier failures must neither have taken in part of
  // them nor have left the stream unable to move.
  setenv("TMPDIR", dir_.c_str(), 1);
  EXPECT_EQ(StreamBufferWrite(record.get(), h, data.data() + 20, 20), 20);
  EXPECT_EQ(readAll(record.get(), h, 0, 40), data);
  StreamBufferClose(record.get(), h);
  EXPECT_TRUE(tempFiles().empty());
}

TEST_F(StreamSourceTest, NamedAndOpenFilesAreReadFromTheStart) {
  const std::vector<uint8_t> data = patternBytes(9000, 23);
  const std::string name = path("in.bin");
  writeFile(name, data);
  FILE *f = fopen(name.c_str(), "rb");
  // The file is handed over at offset 100, yet the loop below expects byte 0 first and a size of
  // 9000: the stream must not start from the caller's position.
  ASSERT_EQ(fseek(f, 100, SEEK_SET), 0);
  StreamBuffer *named = openStream(record.get(), namedSource(name.c_str()));
  StreamBuffer *opened = openStream(record.get(), openSource(f));
  for (StreamBuffer *h : {named, opened}) {
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->kind, StreamKindReadFile);
    EXPECT_EQ(StreamBufferIsComplete(h), 1);
    EXPECT_EQ(StreamBufferSourceSize(h), 9000);
    EXPECT_EQ(StreamBufferSize(h), 9000);
    EXPECT_EQ(readAll(record.get(), h, 0, 9000), data);
    // Both ends of the range are included, so 0 to 4999 is 5000 bytes; offsets stay those of the
    // file, and the next read starts at 5000.
    EXPECT_EQ(StreamBufferDiscardData(record.get(), h, 0, 4999), 5000);
    EXPECT_EQ(readAll(record.get(), h, 5000, 10),
              std::vector<uint8_t>(data.begin() + 5000, data.begin() + 5010));
  }
  EXPECT_EQ(std::string(named->fileName), name);
  // Taken while f is still open; after the close the FILE may not be used, but fcntl can still
  // tell whether the descriptor number is open.
  const int fd = fileno(f);
  StreamBufferClose(record.get(), named);
  StreamBufferClose(record.get(), opened);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the stream owns the open file and closes it";
  EXPECT_EQ(access(name.c_str(), F_OK), 0) << "a named file is not deleted";
}

TEST_F(StreamSourceTest, FilesTheOffsetsCannotHoldAreRefused) {
  struct Case {
    off_t length;
    bool accepted;
  };
  // The lengths fail in different ways if narrowed to 32 bits: 2147483648 and 3221225472 turn
  // negative as signed values, while 5 * 2^30 + 7 wraps to 1073741831, which looks like a valid
  // size. So the check has to be made on the full off_t.
  const Case cases[] = {{off_t(INT32_MAX), true},
                        {off_t(INT32_MAX) + 1, false},
                        {off_t(3) << 30, false},
                        {(off_t(5) << 30) + 7, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.length));
    const std::string name = path("big.bin");
    sparseFile(name, c.length);
    LogCapture captured;
    StreamBuffer *named = openStream(record.get(), namedSource(name.c_str()));
    // Taken before the second open, so that the text is that of the named file alone.
    const std::string said = captured.texts();
    FILE *f = fopen(name.c_str(), "rb");
    StreamBuffer *opened = openStream(record.get(), openSource(f));
    EXPECT_EQ(named != nullptr, c.accepted);
    EXPECT_EQ(opened != nullptr, c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(said.rfind("Input file could not be opened: ", 0), 0u) << said;
      EXPECT_EQ(liveBlocks, 0);
      fclose(f); /* a refused open file stays the caller's */
      continue;
    }
    EXPECT_EQ(StreamBufferSize(named), INT32_MAX);
    // Starts at 1 so that the 0 expected below must have come from the sparse file. Offset
    // 2147483646 is its last byte, hence a read of one byte although four are asked for.
    uint8_t last = 1;
    EXPECT_EQ(StreamBufferSeek(named, uint32_t(INT32_MAX) - 1, 0), INT32_MAX - 1);
    EXPECT_EQ(StreamBufferRead(record.get(), named, &last, 4), 1);
    EXPECT_EQ(last, 0);
    StreamBufferClose(record.get(), named);
    StreamBufferClose(record.get(), opened);
  }
}

TEST_F(StreamSourceTest, FilesThatCannotBeOpenedAreReported) {
  const std::string folder = path("folder");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string missing = path("missing.bin");
  // On Linux fopen can open a directory for reading, so the folder case needs more than a check
  // for a null FILE.
  for (const char *name : {missing.c_str(), folder.c_str(), static_cast<const char *>(nullptr)}) {
    SCOPED_TRACE(name ? name : "NULL");
    LogCapture captured;
    EXPECT_EQ(openStream(record.get(), namedSource(name)), nullptr);
    EXPECT_EQ(captured.texts().rfind("Input file could not be opened: ", 0), 0u);
  }
  EXPECT_EQ(openStream(record.get(), openSource(nullptr)), nullptr);
  StreamSourceDesc unknown{};
  unknown.kind = 7;
  LogCapture captured;
  EXPECT_EQ(openStream(record.get(), unknown), nullptr);
  // functionSource fills in a read function, so it is cleared afterwards to get a description of
  // the right kind that lacks one.
  StreamSourceDesc noFunction = functionSource(nullptr, 16);
  noFunction.src.function.readFn = nullptr;
  EXPECT_EQ(openStream(record.get(), noFunction), nullptr) << "no read function";
  const std::string said = captured.texts();
  EXPECT_EQ(said.rfind("Input not set.: ", 0), 0u) << said;
  EXPECT_EQ(liveBlocks, 0);
}

TEST_F(StreamSourceTest, FunctionSourceReadsIntoItsRingAndMovesWhenAReadLeavesTheWindow) {
  ChunkSource source;
  source.bytes = patternBytes(10000, 25);
  StreamBuffer *h = openStream(record.get(), functionSource(&source, 256));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(readAll(record.get(), h, 0, 100),
            std::vector<uint8_t>(source.bytes.begin(), source.bytes.begin() + 100));
  EXPECT_EQ(StreamBufferSize(h), 255) << "topped up to one byte less than the ring";
  EXPECT_EQ(source.at, 255u);
  EXPECT_EQ(StreamBufferIsComplete(h), 0);
  // Discarding 200 bytes lets the window move on: from offset 200 the ring can reach 200 + 255 =
  // 455, so the next read, up to 400, still needs no file.
  EXPECT_EQ(StreamBufferDiscardData(record.get(), h, 0, 199), 200);
  EXPECT_EQ(readAll(record.get(), h, 200, 200),
            std::vector<uint8_t>(source.bytes.begin() + 200, source.bytes.begin() + 400));
  EXPECT_EQ(h->kind, StreamKindFunction);
  EXPECT_EQ(tempFiles().size(), 0u);
  /* Beyond the window: the whole source goes to a temporary file. */
  EXPECT_EQ(StreamBufferSeek(h, 9000, 0), 9000);
  // Only 1000 of the 2000 bytes asked for exist past offset 9000, and readAll shrinks its result
  // to match.
  EXPECT_EQ(readAll(record.get(), h, 9000, 2000),
            std::vector<uint8_t>(source.bytes.begin() + 9000, source.bytes.end()));
  EXPECT_EQ(h->kind, StreamKindTempFile);
  EXPECT_EQ(StreamBufferIsComplete(h), 1);
  EXPECT_EQ(StreamBufferSourceSize(h), 10000);
  EXPECT_EQ(tempFiles().size(), 1u);
  EXPECT_EQ(readAll(record.get(), h, 199, 1).size(), 0u) << "discarded before the move";
  StreamBufferClose(record.get(), h);
  EXPECT_TRUE(tempFiles().empty());
}

TEST_F(StreamSourceTest, MakeCompleteReadsTheRestIntoTheRingOrAFile) {
  struct Case {
    uint32_t ringSize;
    int32_t kind;
  };
  // 5000 bytes fit the ring of 8192, so the stream stays a function stream; they don't fit 512,
  // and a ring of 0 uses a file from the start.
  for (const Case c :
       {Case{8192, StreamKindFunction}, Case{512, StreamKindTempFile}, Case{0, StreamKindTempFile}}) {
    SCOPED_TRACE(c.ringSize);
    // Made anew for each case, because reading advances its position.
    ChunkSource source;
    source.bytes = patternBytes(5000, 27);
    StreamBuffer *h = openStream(record.get(), functionSource(&source, c.ringSize));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(StreamBufferMakeComplete(record.get(), h), 1);
    EXPECT_EQ(h->kind, c.kind);
    EXPECT_EQ(StreamBufferSourceSize(h), 5000);
    EXPECT_EQ(readAll(record.get(), h, 0, 5000), source.bytes);
    StreamBufferClose(record.get(), h);
    EXPECT_TRUE(tempFiles().empty());
  }
}

TEST_F(StreamSourceTest, FailingReadFunctionsLeaveNoTemporaryFileAndNoBlock) {
  /* At creation (ring size 0), on a move out of the ring's window, on a
   * top-up of the ring and when made complete; and a function that hands
   * out more than it was asked. */
  enum Step { Create, Move, TopUp, Complete };
  struct Case {
    const char *name;
    uint32_t ringSize;
    Step step;
    bool overfill;
    const char *message;
  };
  const Case cases[] = {
      {"create", 0, Create, false, "Error reading function source: "},
      {"create, overfill", 0, Create, true, "Error reading function source: "},
      {"move", 64, Move, false, "Error reading function source: "},
      {"top-up", 64, TopUp, false, "Error in reading from function: "},
      {"top-up, overfill", 64, TopUp, true, "Error in reading from function: "},
      {"complete", 64, Complete, false, "Error reading function source: "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ChunkSource source;
    source.bytes = patternBytes(20000, 29);
    // A ring of 64 would not get near 9000 bytes on a 16-byte read, so the top-up cases fail at
    // the first call. The others fail at 9000 of 20000, when part of the source has already been
    // copied.
    source.failAt = c.step == TopUp ? 0 : 9000;
    source.overfill = c.overfill;
    LogCapture captured;
    StreamBuffer *h = openStream(record.get(), functionSource(&source, c.ringSize));
    uint8_t out[16];
    if (c.step == Create) {
      EXPECT_EQ(h, nullptr);
    } else {
      ASSERT_NE(h, nullptr);
      if (c.step == Move) {
        // The seek past the ring's window succeeds by itself; the source is read, and fails, in
        // the read that follows.
        EXPECT_EQ(StreamBufferSeek(h, 5000, 0), 5000);
      }
      if (c.step == Complete) {
        EXPECT_EQ(StreamBufferMakeComplete(record.get(), h), -1);
      } else
        EXPECT_EQ(StreamBufferRead(record.get(), h, out, 16), -1);
    }
    const std::string said = captured.texts();
    EXPECT_EQ(said.rfind(c.message, 0), 0u) << said;
    // In the create cases h is null here, so the close is also called without a stream.
    StreamBufferClose(record.get(), h);
    EXPECT_TRUE(tempFiles().empty());
    EXPECT_EQ(liveBlocks, 0);
  }
}

TEST_F(StreamSourceTest, AllocationFailuresFreeWhatWasAllocated) {
  const std::string name = path("in.bin");
  writeFile(name, patternBytes(100, 31));
  ChunkSource source;
  const StreamSourceDesc descs[] = {namedSource(name.c_str()), writtenSource(64), writtenSource(0),
                                    functionSource(&source, 64), functionSource(&source, 0)};
  for (const StreamSourceDesc &desc : descs) {
    SCOPED_TRACE(desc.kind);
    // Each round lets one more allocation succeed, so every allocation made while opening gets its
    // turn to fail, until the open works.
    for (int allowed = 0;; ++allowed) {
      // A failed attempt may already have read from the source, so its bytes and position are set
      // back each round.
      source.bytes = patternBytes(100, 33);
      source.at = 0;
      allocationsLeft = allowed;
      LogCapture captured;
      StreamBuffer *h = openStream(record.get(), desc);
      // Lift the limit at once, before the close and the checks.
      allocationsLeft = -1;
      if (h) {
        EXPECT_GT(liveBlocks, 0);
        StreamBufferClose(record.get(), h);
        EXPECT_EQ(liveBlocks, 0);
        break;
      }
      EXPECT_EQ(liveBlocks, 0) << allowed << " allocations allowed";
      EXPECT_TRUE(tempFiles().empty());
      // Ends the loop if the open still fails with eight allocations allowed.
      ASSERT_LT(allowed, 8);
    }
  }
  /* A discarded range that needs a list node it cannot have. */
  StreamBuffer *h = openStream(record.get(), writtenSource(64));
  ASSERT_EQ(StreamBufferWrite(record.get(), h, "0123456789", 10), 10);
  // Bytes 5 and 6 lie inside the ten written, so they can't just be dropped from the front and
  // have to be remembered in the pending list. Without a node the call fails, and list and size
  // stay unchanged.
  allocationsLeft = 0;
  EXPECT_EQ(StreamBufferDiscardData(record.get(), h, 5, 6), -1);
  allocationsLeft = -1;
  EXPECT_EQ(h->pending, nullptr);
  EXPECT_EQ(StreamBufferSize(h), 10);
  StreamBufferClose(record.get(), h);
}

}  // namespace
