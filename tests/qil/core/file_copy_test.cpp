/* Whole-file helpers: buffer and file copies by path and by stream,
 * same-file refusal by inode, temporary files and the profile release. */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "log_capture.h"
#include "pdf_fixture.h"
#include "core/file_copy.h"
#include "scratch_dir.h"
#include "tool_run.h"
#include "uvoqil.h"

namespace {

using uvo_test::readBytes;
using uvo_test::writeBytes;

// Adds a byte pattern to the scratch directory fixture. Since 7 is odd, the pattern runs through
// all 256 byte values before it repeats, zero included, so a copy that stops at a zero byte or
// starts at a slightly wrong offset is noticed.
class FileCopyTest : public uvo_test::ScratchDirTest {
 protected:
  static std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    return s;
  }
};

// The last argument tells how the target is given: 1 for a path, 3 for a stream the caller has
// opened and will close.
TEST_F(FileCopyTest, BufferGoesToAPathOrACallersStream) {
  std::string data = pattern(1000);
  const auto *bytes = reinterpret_cast<const uint8_t *>(data.data());
  ASSERT_EQ(QIL_bufferToFileCopy(bytes, 1000, const_cast<char *>(path("a").c_str()), 1), 0);
  EXPECT_EQ(readBytes(path("a")), data);
  FILE *out = fopen(path("b").c_str(), "wb");
  // Two bytes written first show that the copy continues from the stream's position: 2 + 1000 =
  // 1002.
  fputs("xy", out);
  ASSERT_EQ(QIL_bufferToFileCopy(bytes, 1000, out, 3), 0);
  EXPECT_EQ(ftell(out), 1002);  // still open, after the bytes written
  fclose(out);
  EXPECT_EQ(readBytes(path("b")), "xy" + data);
  LogCapture log;
  EXPECT_EQ(QIL_bufferToFileCopy(bytes, 10, const_cast<char *>(path("no/dir").c_str()), 1), -1);
  EXPECT_TRUE(log.contains("QIL_bufferToFileCopy: error opening output file\n"));
  // On Linux, writing to this device fails for lack of space. 1000 bytes usually fit in the stdio
  // buffer, so the error appears only if the copy flushes before it returns.
  FILE *full = fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(QIL_bufferToFileCopy(bytes, 1000, full, 3), -1);  // the failed write is seen
  fclose(full);
}

struct CopyCase {
  size_t size;
  uint32_t offset;
  size_t expected; /* bytes copied, from the offset */
};

TEST_F(FileCopyTest, FileCopiesFromAnOffsetToTheEnd) {
  // From 20000 bytes, offset 100 leaves 19900. An offset past the end, 80 in a file of 50, is no
  // error and gives an empty file; as the target still holds the previous case's bytes, it must
  // also be emptied.
  const CopyCase cases[] = {{0, 0, 0}, {8192, 0, 8192}, {20000, 0, 20000}, {20000, 100, 19900}, {50, 80, 0}};
  for (const CopyCase &c : cases) {
    std::string data = pattern(c.size);
    ASSERT_TRUE(writeBytes(path("src"), data));
    ASSERT_EQ(QIL_fileToFileCopy(const_cast<char *>(path("src").c_str()), 1,
                                 const_cast<char *>(path("dst").c_str()), 1, c.offset),
              0)
        << c.size << "+" << c.offset;
    // The condition is needed because substr throws when the offset lies beyond the end of the
    // string.
    EXPECT_EQ(readBytes(path("dst")), c.offset < data.size() ? data.substr(c.offset) : "");
  }
}

// With streams the copy starts where the input stands: 9000 bytes less the 10 skipped leave 8990,
// even though the offset argument is 0.
TEST_F(FileCopyTest, StreamsAreUsedAtTheirPositionAndStayOpen) {
  std::string data = pattern(9000);
  ASSERT_TRUE(writeBytes(path("src"), data));
  FILE *in = fopen(path("src").c_str(), "rb");
  FILE *out = fopen(path("dst").c_str(), "wb");
  ASSERT_EQ(fseek(in, 10, SEEK_SET), 0);
  ASSERT_EQ(QIL_fileToFileCopy(in, 3, out, 3, 0), 0);
  EXPECT_EQ(ftell(out), 8990);
  EXPECT_EQ(fputc('!', out), '!');  // still open
  fclose(in);
  fclose(out);
  EXPECT_EQ(readBytes(path("dst")), data.substr(10) + "!");
}

TEST_F(FileCopyTest, TheSameFileOnBothSidesIsRefused) {
  std::string data = pattern(300);
  ASSERT_TRUE(writeBytes(path("src"), data));
  // A hard link gives the same inode a second name, so comparing paths would not detect it.
  ASSERT_EQ(link(path("src").c_str(), path("alias").c_str()), 0);
  LogCapture log;
  std::string srcPath = path("src");
  char *src = &srcPath[0];
  EXPECT_EQ(QIL_fileToFileCopy(src, 1, src, 1, 0), -1);
  EXPECT_EQ(QIL_fileToFileCopy(src, 1, const_cast<char *>(path("alias").c_str()), 1, 0), -1);
  // This mode allows writing without truncating the file, so the contents are still there to be
  // checked afterwards.
  FILE *stream = fopen(path("src").c_str(), "r+b");
  EXPECT_EQ(QIL_fileToFileCopy(stream, 3, stream, 3, 0), -1);
  EXPECT_EQ(QIL_fileToFileCopy(src, 1, stream, 3, 0), -1);
  fclose(stream);
  // Unchanged contents show that the refusal comes before the output is opened for writing, which
  // would have emptied the file.
  EXPECT_EQ(readBytes(path("src")), data);
  EXPECT_TRUE(log.contains("QIL_fileToFileCopy: ERROR - input and output file can't be the same\n"));
  EXPECT_EQ(QIL_fileToFileCopy(const_cast<char *>(path("missing").c_str()), 1,
                               const_cast<char *>(path("dst").c_str()), 1, 0),
            -1);
  EXPECT_TRUE(log.contains("QIL_fileToFileCopy: error opening input file\n"));
}

// Every temporary file still there goes with the one call a stop signal's
// handler makes; one removed by its maker is forgotten.
TEST_F(FileCopyTest, TemporaryFilesGoWithOneCall) {
  // Copied into a string because the pointer from getenv may no longer be valid after setenv. An
  // empty value is treated as unset when restoring.
  std::string saved = getenv("TMPDIR") ? getenv("TMPDIR") : "";
  setenv("TMPDIR", dir_.c_str(), 1);
  char a[QIL_TEMP_NAME_MAX], b[QIL_TEMP_NAME_MAX], c[QIL_TEMP_NAME_MAX];
  ASSERT_EQ(QIL_makeTempFile(a), 0);
  ASSERT_EQ(QIL_makeTempFile(b), 0);
  QIL_removeTempFile(b);
  EXPECT_NE(access(b, F_OK), 0);
  /* A file of the same name made by someone else afterwards is not ours. */
  ASSERT_TRUE(uvo_test::writeBytes(b, "theirs"));
  // Made after b was removed, so the final call must find files registered both before and after
  // that removal.
  ASSERT_EQ(QIL_makeTempFile(c), 0);
  QIL_removeTemporaryFiles();
  EXPECT_NE(access(a, F_OK), 0);
  EXPECT_NE(access(c, F_OK), 0);
  EXPECT_EQ(uvo_test::readBytes(b), "theirs");
  if (saved.empty())
    unsetenv("TMPDIR");
  else
    setenv("TMPDIR", saved.c_str(), 1);
}

// The names have to lie in TMPDIR, and the files have to exist already, empty and accessible to
// their owner alone.
TEST_F(FileCopyTest, TemporaryFilesAreNewPrivateAndDistinct) {
  std::string saved = getenv("TMPDIR") ? getenv("TMPDIR") : "";
  setenv("TMPDIR", dir_.c_str(), 1);
  char a[QIL_TEMP_NAME_MAX], b[QIL_TEMP_NAME_MAX];
  ASSERT_EQ(QIL_makeTempFile(a), 0);
  ASSERT_EQ(QIL_makeTempFile(b), 0);
  EXPECT_STRNE(a, b);
  for (const char *name : {a, b}) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(std::string(name).rfind(dir_ + "/QIL", 0), 0u) << name;
    struct stat st;
    ASSERT_EQ(stat(name, &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // Two different failures: a directory name of 300 characters fails while the path is being
  // formed, whereas a short path to a missing directory fails when the file is created. Each has
  // its own message.
  setenv("TMPDIR", (dir_ + "/" + std::string(300, 'd')).c_str(), 1);
  LogCapture log;
  EXPECT_EQ(QIL_makeTempFile(a), -1);
  EXPECT_TRUE(log.contains("QIL_makeTempFile: fail to get temp path\n"));
  setenv("TMPDIR", (dir_ + "/missing").c_str(), 1);
  EXPECT_EQ(QIL_makeTempFile(a), -1);
  EXPECT_TRUE(log.contains("QIL_makeTempFile: fail to create temp file\n"));
  if (saved.empty())
    unsetenv("TMPDIR");
  else
    setenv("TMPDIR", saved.c_str(), 1);
}

}  // namespace
