/* FileReader and FileWriter: name limits, reading to the end, what finish
 * and destroy close, and failed flushes and closes reported through the
 * log, never on standard output. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "log_capture.h"
#include "pdf/file_objects.h"
#include "pdf_fixture.h"
#include "scratch_dir.h"
#include "tool_run.h"

namespace {

// Drives the reader and writer objects through their function members, on real files in the
// scratch directory and on /dev/full, a device that fails writes for lack of space. FileWriter's
// second argument says what the first one is: 1 for a path, 3 for a stream that stays the caller's
// to close. Data goes in by write, finish pushes it out, and destroy comes last. Failing calls
// that report a message run while a LogCapture holds the log and standard output is captured.
class FileObjectsTest : public uvo_test::ScratchDirTest {
 protected:
  /* A path of exactly length characters to a new file, through directories
   * of at most 200 characters each. */
  std::string pathOfLength(size_t length) {
    std::string p = dir_;
    // length must exceed the size of dir_, since the subtraction is unsigned. A round adds 201
    // characters, a slash and 200 letters: with a dir_ of 20 and a length of 511 the remainder
    // goes 491, 290, 89, and the file name gets 88 letters.
    while (length - p.size() > 201) {
      p += "/" + std::string(200, 'd');
      // The result is ignored because a second call walks through directories that the first one
      // already made.
      mkdir(p.c_str(), 0700);
    }
    p += "/" + std::string(length - p.size() - 1, 'f');
    EXPECT_EQ(p.size(), length);
    return p;
  }
};

TEST_F(FileObjectsTest, NamesUpTo511CharactersAreTaken) {
  std::string ok = pathOfLength(511), tooLong = pathOfLength(512);
  ASSERT_TRUE(uvo_test::writeBytes(ok, "x"));
  // The overlong path names a real file, so its refusal comes from the length and not from a
  // missing file.
  ASSERT_TRUE(uvo_test::writeBytes(tooLong, "x"));
  PullReader *reader = FileReader(ok.c_str());
  ASSERT_NE(reader, nullptr);
  reader->destroy(reader);
  PushWriter *writer = FileWriter(const_cast<char *>(ok.c_str()), 1);
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(writer->destroy(writer), 0);
  for (int kind : {0, 1}) {
    LogCapture log;
    testing::internal::CaptureStdout();
    // The two pointer types have no common type, so both arms are cast to void *.
    void *made = kind == 0 ? static_cast<void *>(FileReader(tooLong.c_str()))
                           : static_cast<void *>(FileWriter(const_cast<char *>(tooLong.c_str()), 1));
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(log.contains("Filename is too long\n")) << log.all();
  }
}

TEST_F(FileObjectsTest, ReaderDeliversTheFileAndReportsItsEnd) {
  std::string data(3000, '\0');
  // 13 is odd, so all 256 byte values, zero included, occur before the pattern repeats. 3000 is no
  // multiple of 1024, so the last read is a short one.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13);
  ASSERT_TRUE(uvo_test::writeBytes(path("in"), data));
  PullReader *reader = FileReader(path("in").c_str());
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->optimalSize(reader), 1024u);
  std::string got;
  uint8_t buffer[1024];
  while (!reader->atEnd(reader)) {
    uint32_t n = 99;
    ASSERT_EQ(reader->read(reader, sizeof buffer, &n, buffer), 0);
    got.append(reinterpret_cast<char *>(buffer), n);
  }
  EXPECT_EQ(got, data);
  // Starting from 99 shows that a read past the end stores a zero count, and does so without
  // reporting an error.
  uint32_t n = 99;
  EXPECT_EQ(reader->read(reader, sizeof buffer, &n, buffer), 0);
  EXPECT_EQ(n, 0u);
  reader->destroy(reader);
  LogCapture log;
  testing::internal::CaptureStdout();
  EXPECT_EQ(FileReader(path("missing").c_str()), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(log.contains("Can't open file " + path("missing") + "\n")) << log.all();
}

TEST_F(FileObjectsTest, WriterByNameClosesOnceAtFinish) {
  PushWriter *writer = FileWriter(const_cast<char *>(path("out").c_str()), 1);
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(writer->optimalSize(writer), 0xFFFFFFFFu);
  EXPECT_EQ(writer->unused, nullptr);
  EXPECT_EQ(writer->write(writer, 5, reinterpret_cast<const uint8_t *>("hello")), 5);
  EXPECT_EQ(writer->finish(writer), 0);
  EXPECT_EQ(uvo_test::readBytes(path("out")), "hello");
  EXPECT_EQ(writer->write(writer, 1, reinterpret_cast<const uint8_t *>("x")), 0);  // closed
  EXPECT_EQ(writer->destroy(writer), 0);                                           // no second close
}

TEST_F(FileObjectsTest, WriterOnACallersStreamNeverClosesIt) {
  FILE *stream = fopen(path("out").c_str(), "wb");
  ASSERT_NE(stream, nullptr);
  PushWriter *writer = FileWriter(stream, 3);
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(writer->write(writer, 3, reinterpret_cast<const uint8_t *>("abc")), 3);
  EXPECT_EQ(writer->finish(writer), 0);
  EXPECT_EQ(writer->destroy(writer), 0);
  // F_GETFD gives -1 on a closed descriptor, so this shows that destroy left the stream open.
  EXPECT_NE(fcntl(fileno(stream), F_GETFD), -1);
  EXPECT_EQ(fputs("def", stream), 1);
  // A kind that is neither a path nor a stream is refused.
  EXPECT_EQ(FileWriter(stream, 2), nullptr);
  fclose(stream);
  EXPECT_EQ(uvo_test::readBytes(path("out")), "abcdef");
}

TEST_F(FileObjectsTest, FailedFlushOrCloseIsReported) {
  const uint8_t bytes[16] = {0};
  PushWriter *named = FileWriter(const_cast<char *>("/dev/full"), 1);
  ASSERT_NE(named, nullptr);
  // Sixteen bytes can wait in the stream's buffer, so the result is not checked here; the error is
  // due at finish.
  named->write(named, sizeof bytes, bytes);
  LogCapture log;
  testing::internal::CaptureStdout();
  EXPECT_EQ(named->finish(named), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(log.contains("Error closing file /dev/full\n")) << log.all();
  named->destroy(named);

  PushWriter *unfinished = FileWriter(const_cast<char *>("/dev/full"), 1);
  unfinished->write(unfinished, sizeof bytes, bytes);
  testing::internal::CaptureStdout();
  EXPECT_EQ(unfinished->destroy(unfinished), -1);
  // GoogleTest allows one capture of standard output at a time, so this one has to end before the
  // next begins.
  testing::internal::GetCapturedStdout();

  FILE *full = fopen("/dev/full", "wb");
  PushWriter *stream = FileWriter(full, 3);
  stream->write(stream, sizeof bytes, bytes);
  testing::internal::CaptureStdout();
  EXPECT_EQ(stream->finish(stream), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(log.contains("Error flushing the output stream\n")) << log.all();
  stream->destroy(stream);
  fclose(full);
}

}  // namespace
