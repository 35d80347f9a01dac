/* What the stream-buffer tests share: a translation record with a counting
 * allocator, read functions that hand out odd-sized chunks, and a scratch
 * directory that stands as $TMPDIR while a test runs. */
#ifndef RYX_STREAM_TEST_SUPPORT_H
#define RYX_STREAM_TEST_SUPPORT_H

#include <stdint.h>

#include <string>
#include <vector>

#include "ryx_info.h"
#include "ryx_stream.h"
#include "scratch_dir.h"

namespace stream_test {

/* Blocks handed out and not yet freed by the counting allocator, and a
 * countdown of allocations that succeed (-1: no limit). */
extern int liveBlocks;
extern int allocationsLeft;

/* A record whose allocator counts its blocks. */
struct CountingRecord {
  CountingRecord();
  ryx_info *get() { return &info; }
  ryx_info info;
};

/* n bytes of a fixed pseudo-random pattern. */
std::vector<uint8_t> patternBytes(size_t n, uint32_t seed);

/* A read function over bytes that hands out chunks of cycling odd sizes (at
 * most what is asked), fails with -1 once failAt bytes are out (when
 * failAt >= 0) and may hand out more than asked to see that it is refused. */
struct ChunkSource {
  std::vector<uint8_t> bytes;
  size_t at = 0;
  int64_t failAt = -1;
  bool overfill = false;
  int calls = 0;
  static int32_t read(uint8_t *buffer, int32_t count, void *user);
};

StreamSourceDesc writtenSource(uint32_t ringSize);
StreamSourceDesc functionSource(ChunkSource *source, uint32_t ringSize);
StreamSourceDesc namedSource(const char *name);
StreamSourceDesc openSource(FILE *file);

/* Makes a stream for the version this test is built for. */
StreamBuffer *openStream(ryx_info *e, const StreamSourceDesc &desc);

/* A scratch directory that is $TMPDIR for the test; $TMPDIR is restored
 * after it. */
class StreamTest : public uvo_test::ScratchDirTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  /* Names in the scratch directory that a stream made. */
  std::vector<std::string> tempFiles() const;
  CountingRecord record;

 private:
  std::string savedTmpdir_;
  bool hadTmpdir_ = false;
};

}  // namespace stream_test

#endif
