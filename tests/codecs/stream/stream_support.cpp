/*
 * Supplies the stream tests with an allocator that counts and can be made to fail, repeatable
 * data, and descriptions for each way of opening a stream. The allocator hooks placed in a record
 * share two global counters, which the fixture resets before each test; after it, the fixture
 * expects no live blocks. Tests build a description, pass it to openStream and close the stream
 * themselves.
 */
#include "stream_support.h"

#include <stdlib.h>
#include <string.h>

namespace stream_test {

int liveBlocks = 0;
int allocationsLeft = -1;

namespace {

// At 0 the countdown stays put, so further requests keep failing until a test resets it; negative
// means no limit. Size 0 becomes 1 because malloc(0) may return null, which would look like a
// failure.
void *countedAllocate(size_t size) {
  if (allocationsLeft == 0) return nullptr;
  if (allocationsLeft > 0) --allocationsLeft;
  void *block = malloc(size ? size : 1);
  if (block) ++liveBlocks;
  return block;
}

void countedRelease(void *block) {
  if (block) --liveBlocks;
  free(block);
}

// Resizing leaves the number of blocks as it was and isn't limited by the countdown.
void *countedReallocate(void *block, size_t size) { return realloc(block, size ? size : 1); }

}  // namespace

CountingRecord::CountingRecord() {
  memset(&info, 0, sizeof info);
  info.allocfn = countedAllocate;
  info.freefn = countedRelease;
  info.reallocfn = countedReallocate;
}

std::vector<uint8_t> patternBytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> bytes(n);
  uint32_t state = seed * 2654435761u + 1;
  for (uint8_t &b : bytes) {
    // Unsigned arithmetic wraps, so a seed gives the same bytes everywhere. The byte is taken from
    // bits 16 to 23, as the low bits of such a generator repeat quickly.
    state = state * 1103515245u + 12345u;
    b = static_cast<uint8_t>(state >> 16);
  }
  return bytes;
}

int32_t ChunkSource::read(uint8_t *buffer, int32_t count, void *user) {
  static const int32_t kChunks[] = {1, 7, 4096, 13, 333, 2, 1021, 64};
  ChunkSource *source = static_cast<ChunkSource *>(user);
  // Requests of 255 bytes get 1, 7, then 247 (4096 cut to what was asked), so callers must cope
  // with short reads. At the end of the bytes the result is 0.
  const int32_t chunk = kChunks[source->calls++ % (sizeof kChunks / sizeof kChunks[0])];
  if (source->failAt >= 0 && int64_t(source->at) >= source->failAt) return -1;
  // Claims one byte too many without writing or advancing.
  if (source->overfill) return count + 1;
  const size_t left = source->bytes.size() - source->at;
  const size_t n = std::min<size_t>({size_t(count), size_t(chunk), left});
  memcpy(buffer, source->bytes.data() + source->at, n);
  source->at += n;
  return static_cast<int32_t>(n);
}

StreamSourceDesc writtenSource(uint32_t ringSize) {
  StreamSourceDesc desc{};
  desc.kind = StreamSourceWritten;
  desc.src.written.ringSize = ringSize;
  return desc;
}

StreamSourceDesc functionSource(ChunkSource *source, uint32_t ringSize) {
  StreamSourceDesc desc{};
  desc.kind = StreamSourceFunction;
  desc.src.function.readFn = ChunkSource::read;
  desc.src.function.readPtr = source;
  desc.src.function.ringSize = ringSize;
  return desc;
}

StreamSourceDesc namedSource(const char *name) {
  StreamSourceDesc desc{};
  desc.kind = StreamSourceFileName;
  desc.src.fileName = name;
  return desc;
}

StreamSourceDesc openSource(FILE *file) {
  StreamSourceDesc desc{};
  desc.kind = StreamSourceOpenFile;
  desc.src.file = file;
  return desc;
}

StreamBuffer *openStream(ryx_info *e, const StreamSourceDesc &desc) {
  return StreamBufferInit_(e, &desc, nullptr, RYXSTREAM_VERSION_MAJOR, RYXSTREAM_VERSION_MINOR,
                           RYXSTREAM_VERSION_MICRO);
}

void StreamTest::SetUp() {
  ScratchDirTest::SetUp();
  const char *tmp = getenv("TMPDIR");
  hadTmpdir_ = tmp != nullptr;
  // Copied, since the setenv below may invalidate the pointer from getenv.
  if (tmp) savedTmpdir_ = tmp;
  setenv("TMPDIR", dir_.c_str(), 1);
  liveBlocks = 0;
  allocationsLeft = -1;
}

void StreamTest::TearDown() {
  EXPECT_EQ(liveBlocks, 0) << "blocks of the record's allocator left";
  // A test stopped by an ASSERT may have left a limit set.
  allocationsLeft = -1;
  if (hadTmpdir_)
    setenv("TMPDIR", savedTmpdir_.c_str(), 1);
  else
    unsetenv("TMPDIR");
  ScratchDirTest::TearDown();
}

std::vector<std::string> StreamTest::tempFiles() const {
  std::vector<std::string> found;
  // The prefix leaves out files the tests make themselves, such as in.bin.
  for (const std::string &name : entries())
    if (name.rfind("StreamBufferFile", 0) == 0) found.push_back(name);
  return found;
}

}  // namespace stream_test
