// Files added to where they are (uvo_StageAppend): what a writer adds, and
// the bytes it declares before changing them, are taken back by a drop and
// by a stop signal's handler, byte for byte and in the same file; a commit
// keeps them. What is not added to in place is staged or written directly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "uvo_basics.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes readAll(const std::string &path) {
  Bytes bytes;
  if (FILE *f = fopen(path.c_str(), "rb")) {
    int c;
    while ((c = fgetc(f)) != EOF) bytes.push_back(uint8_t(c));
    fclose(f);
  }
  return bytes;
}

void writeAll(const std::string &path, const Bytes &bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  ASSERT_EQ(fclose(f), 0);
}

ino_t inodeOf(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

Bytes pattern(size_t size, uint8_t seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(seed + i * 7);
  return bytes;
}

// Writes bytes at an offset of fd, the range kept first.
bool change(int fd, int64_t at, const Bytes &bytes) {
  return uvo_AppendSaveBytes(fd, at, int64_t(bytes.size())) == 0 &&
         pwrite(fd, bytes.data(), bytes.size(), off_t(at)) == ssize_t(bytes.size());
}

// What a writer adding a page does: links in the old part changed (one
// range kept twice, one across the old end), a page after it.
bool addPage(const std::string &path, int64_t oldLength) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  const bool ok = fd >= 0 && change(fd, 10, pattern(4, 200)) && change(fd, 12, pattern(8, 100)) &&
                  change(fd, oldLength - 4, pattern(8, 50)) &&
                  pwrite(fd, pattern(700, 9).data(), 700, off_t(oldLength + 4)) == 700;
  if (fd >= 0) close(fd);
  return ok;
}

void onStop(int) {
  uvo_RemoveTempFiles();
  _exit(0);
}

// Runs body in a child process that a SIGTERM ends through a handler
// calling uvo_RemoveTempFiles; the child's exit code.
int runStopped(const std::function<bool()> &body) {
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGTERM, onStop);
    if (!body()) _exit(2);
    raise(SIGTERM);
    _exit(3);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

using OutputStaging = uvo_test::ScratchDirTest;

TEST_F(OutputStaging, AnAdditionDroppedOrStoppedLeavesTheFileByteForByte) {
  const Bytes old = pattern(1000, 1);
  const std::string file = path("book");
  enum class End { drop, stopSignal, commit };
  for (End end : {End::drop, End::stopSignal, End::commit}) {
    SCOPED_TRACE(int(end));
    writeAll(file, old);
    const ino_t inode = inodeOf(file);
    uvo_OutputStaging staging;
    const auto stage = [&] {
      return uvo_StageAppend(file.c_str(), &staging) == UVO_OUTPUT_IN_PLACE && staging.inPlace == 1 &&
             staging.appendFrom == int64_t(old.size()) && staging.temp[0] == '\0';
    };
    if (end == End::stopSignal) {
      EXPECT_EQ(runStopped([&] { return stage() && addPage(file, int64_t(old.size())); }), 0);
    } else {
      ASSERT_TRUE(stage());
      EXPECT_EQ(entries(), std::vector<std::string>{"book"}) << "nothing is made beside the file";
      ASSERT_TRUE(addPage(file, int64_t(old.size())));
      if (end == End::drop) {
        uvo_DropOutput(&staging);
      } else {
        ASSERT_EQ(uvo_CommitOutput(&staging), 0);
        uvo_RemoveTempFiles();  // the file's old state is forgotten
      }
    }
    EXPECT_EQ(inodeOf(file), inode);
    const Bytes now = readAll(file);
    if (end == End::commit) {
      ASSERT_EQ(now.size(), old.size() + 704);
      EXPECT_EQ(Bytes(now.begin() + 12, now.begin() + 20), pattern(8, 100));
    } else {
      EXPECT_EQ(now, old);
    }
    EXPECT_EQ(entries(), std::vector<std::string>{"book"});
    uvo_DropOutput(&staging);  // a settled staging does nothing more
    EXPECT_EQ(readAll(file), now);
  }
}

TEST_F(OutputStaging, OnlyAnExistingFileNotHeldAlreadyIsAddedToInPlace) {
  const std::string file = path("book"), link = path("link"), second = path("second"), fresh = path("new");
  writeAll(file, pattern(100, 3));
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  ASSERT_EQ(::link(file.c_str(), second.c_str()), 0);
  uvo_OutputStaging outer, inner;
  ASSERT_EQ(uvo_StageAppend(link.c_str(), &outer), UVO_OUTPUT_IN_PLACE);
  EXPECT_STREQ(outer.target, file.c_str()) << "the link's target is added to";
  // The same file by any name is written directly: the outer staging puts it back.
  for (const std::string &name : {file, link, second}) {
    EXPECT_EQ(uvo_StageAppend(name.c_str(), &inner), UVO_OUTPUT_DIRECT) << name;
    EXPECT_EQ(inner.inPlace, 0);
  }
  // A name not taken is staged beside itself, as a new output.
  ASSERT_EQ(uvo_StageAppend(fresh.c_str(), &inner), UVO_OUTPUT_STAGED);
  EXPECT_EQ(inner.inPlace, 0);
  EXPECT_EQ(uvo_TempFileIsListed(inner.temp), 1);
  uvo_DropOutput(&inner);
  // A temporary file of the process is written where it is.
  char temp[UVO_TEMP_PATH_MAX];
  snprintf(temp, sizeof temp, "%s", path("QILXXXXXX").c_str());
  const int fd = uvo_TempFileMake(temp);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(uvo_StageAppend(temp, &inner), UVO_OUTPUT_DIRECT);
  uvo_TempFileRemove(temp);
  // A file no staging adds to keeps nothing.
  const std::string other = path("other");
  writeAll(other, pattern(50, 4));
  const int otherFd = open(other.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(otherFd, 0);
  EXPECT_EQ(uvo_AppendSaveBytes(otherFd, 0, 10), 0);
  close(otherFd);
  uvo_DropOutput(&outer);
  std::vector<std::string> expected = {"book", "link", "other", "second"};
  EXPECT_EQ(entries(), expected);
}

TEST_F(OutputStaging, KeptBytesAreBoundedAndAReplacedFileIsLeftAlone) {
  const std::string file = path("book");
  writeAll(file, pattern(4096, 5));
  uvo_OutputStaging staging;
  ASSERT_EQ(uvo_StageAppend(file.c_str(), &staging), UVO_OUTPUT_IN_PLACE);
  const int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  errno = 0;
  EXPECT_EQ(uvo_AppendSaveBytes(fd, 0, 513), -1);
  EXPECT_EQ(errno, ENOSPC);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(uvo_AppendSaveBytes(fd, i * 8, 8), 0) << i;
  EXPECT_EQ(uvo_AppendSaveBytes(fd, 200, 1), -1) << "a seventeenth range";
  EXPECT_EQ(uvo_AppendSaveBytes(fd, 4096, 100), 0) << "past the old end nothing is kept";
  close(fd);
  // Another file put in the name's place is no longer the one added to.
  const Bytes other = pattern(10000, 6);
  writeAll(path("replacement"), other);
  ASSERT_EQ(rename(path("replacement").c_str(), file.c_str()), 0);
  uvo_DropOutput(&staging);
  EXPECT_EQ(readAll(file), other);
}

}  // namespace
