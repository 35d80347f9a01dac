// The byte adaptors of the filter modules, the buffer resets, little-endian
// stores, bit inversion and the seekable stream.
#include "ryx_test_support.h"

#include <cstring>

namespace ryxtest {
namespace {

using Adaptors = RecordTest;

// The three steps cover filling, growing and adding nothing. An append that fits leaves the
// capacity alone, and one that does not sets it to the bytes then needed plus 512.
TEST_F(Adaptors, WorkBufferGrowsByWhatIsNeededPlus512) {
  std::vector<uint8_t> bytes(600, 0x5A);
  struct Step {
    int32_t count;
    // 100 bytes into an empty buffer give 100 + 512 = 612. The next 500 make 600 and still fit. 13
    // more make 613, one over, so the capacity becomes 613 + 512 = 1125.
    uint32_t capacity, held;
  } steps[] = {{100, 612, 100}, {500, 612, 600}, {13, 1125, 613}, {0, 1125, 613}};
  for (const Step &s : steps) {
    EXPECT_EQ(appendWorkBuffer(bytes.data(), s.count, info), s.count);
    EXPECT_EQ(info->buffersize, s.capacity);
    EXPECT_EQ(info->datasize, s.held);
    // Growing may move the block, so the write position has to be set again from the new start.
    EXPECT_EQ(info->curp, info->buffer + info->datasize);
  }
  // The reset only clears the fields and does not free the block, so the block has to be released
  // first.
  free(info->buffer);
  ryxResetWorkBuffer(info);
  EXPECT_EQ(info->buffer, nullptr);
  EXPECT_EQ(info->buffersize, 0u);
}

void *refuseRealloc(void *, size_t) { return nullptr; }

// The buffer has room for 516 bytes after the first append, so 1000 more must go through
// reallocfn. When that returns null, the append reports 0 and the old block and its count stay
// valid.
TEST_F(Adaptors, FailedGrowthLeavesTheWorkBufferAsItWas) {
  uint8_t bytes[4] = {1, 2, 3, 4};
  ASSERT_EQ(appendWorkBuffer(bytes, 4, info), 4);
  uint8_t *before = info->buffer;
  info->reallocfn = refuseRealloc;
  std::vector<uint8_t> big(1000);
  EXPECT_EQ(appendWorkBuffer(big.data(), 1000, info), 0);
  EXPECT_EQ(info->buffer, before);
  EXPECT_EQ(info->datasize, 4u);
  info->reallocfn = realloc;
  free(info->buffer);
  ryxResetWorkBuffer(info);
}

// Five of eight bytes are taken, so a request for ten copies three, and target[5] to target[7]
// receive 1, 2, 3. The return value is the number copied, not the number asked for.
TEST_F(Adaptors, BoundedBufferCopiesWhatFitsAndCounts) {
  uint8_t target[8] = {};
  uint8_t bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  info->destbuffer = target;
  info->destbuffersize = 8;
  // The write position and datasize must describe the same five bytes already used.
  info->curp = target + 5;
  info->datasize = 5;
  EXPECT_EQ(writeBoundedBuffer(bytes, 10, info), 3);
  EXPECT_EQ(info->datasize, 8u);
  EXPECT_EQ(target[5], 1);
  EXPECT_EQ(target[7], 3);
  EXPECT_EQ(writeBoundedBuffer(bytes, 10, info), 0) << "full";
  EXPECT_EQ(writeBoundedBuffer(nullptr, 10, info), 0);
  EXPECT_EQ(info->datasize, 8u);
}

TEST_F(Adaptors, BufferSourceEndsAndStaysEnded) {
  uint8_t source[5] = {10, 20, 30, 40, 50};
  info->buffer = source;
  info->curp = source;
  info->datasize = 5;
  uint8_t out[4];
  EXPECT_EQ(readSourceBuffer(out, 4, info), 4);
  EXPECT_EQ(readSourceBuffer(out, 4, info), 1);
  EXPECT_EQ(out[0], 50);
  EXPECT_EQ(readSourceBuffer(out, 4, info), 0);
  EXPECT_EQ(readSourceBuffer(out, 4, info), 0);
  // The source lives on the stack, so the record must forget it before the test returns.
  ryxResetWorkBuffer(info);
}

TEST_F(Adaptors, FileAdaptorsMoveBytesThroughTheStreams) {
  std::string path = tempPath("adaptor");
  info->destfp = fopen(path.c_str(), "w+b");
  ASSERT_NE(info->destfp, nullptr);
  uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(writeDestFile(bytes, 6, info), 6);
  // C requires repositioning between writing and reading on one update stream. It also takes the
  // read back to the first byte.
  rewind(info->destfp);
  info->srcfp = info->destfp;
  uint8_t back[10] = {};
  EXPECT_EQ(readSourceFile(back, 10, info), 6);
  EXPECT_EQ(memcmp(back, bytes, 6), 0);
  fclose(info->destfp);
  info->destfp = info->srcfp = nullptr;
  remove(path.c_str());
}

TEST(RyxHelpers, LittleEndianStoresAndBitInversion) {
  uint8_t four[4];
  ryxMake4ByteIntLittle(four, 0x12345678u);
  EXPECT_EQ(std::vector<uint8_t>(four, four + 4), (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12}));
  uint8_t two[2];
  ryxMake2ByteIntLittle(two, 0xBEEF);
  EXPECT_EQ(two[0], 0xEF);
  EXPECT_EQ(two[1], 0xBE);
  // 0x81 tells inversion from reversing the bit order: inverted it is 0x7E, reversed it would
  // still be 0x81.
  uint8_t bits[3] = {0x00, 0xF0, 0x81};
  ryxBitInvertBuffer(bits, 3);
  EXPECT_EQ(std::vector<uint8_t>(bits, bits + 3), (std::vector<uint8_t>{0xFF, 0x0F, 0x7E}));
}

TEST_F(Adaptors, StreamOverMemoryReadsAndSeeksWithinTheBlock) {
  uint8_t block[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  ryx_streamdesc desc{ryxSTREAMMEMORY, block, 10};
  ryx_streamops *ops = ryxStreamInit(info, &desc);
  ASSERT_NE(ops, nullptr);
  uint8_t out[4];
  EXPECT_EQ(ops->read(ops->user, out, 4), 4);
  // Two before the end of ten is offset 8, so the read of four that follows gets only two bytes.
  EXPECT_EQ(ops->seek(ops->user, -2, SEEK_END), 0);
  EXPECT_EQ(ops->read(ops->user, out, 4), 2);
  EXPECT_EQ(out[0], 8);
  // Offset 3 and then 2 further gives 5, the value stored there.
  EXPECT_EQ(ops->seek(ops->user, 3, SEEK_SET), 0);
  EXPECT_EQ(ops->seek(ops->user, 2, SEEK_CUR), 0);
  EXPECT_EQ(ops->read(ops->user, out, 1), 1);
  EXPECT_EQ(out[0], 5);
  EXPECT_NE(ops->seek(ops->user, 11, SEEK_SET), 0);
  EXPECT_NE(ops->seek(ops->user, -1, SEEK_SET), 0);
  ryxStreamEnd(info, ops);
  ryx_streamdesc bad{7, block, 10};
  EXPECT_EQ(ryxStreamInit(info, &bad), nullptr);
}

TEST_F(Adaptors, StreamOverAFileCountsFromItsPositionAtStart) {
  std::string path = tempPath("stream");
  writeFile(path, {9, 9, 0, 1, 2, 3});
  FILE *fp = fopen(path.c_str(), "rb");
  ASSERT_NE(fp, nullptr);
  fseek(fp, 2, SEEK_SET);
  // The stream takes the file's current offset 2 as its zero, so seeking to 1 lands on file offset
  // 3, where the byte 1 is.
  ryx_streamdesc desc{ryxSTREAMFILE, fp, 0};
  ryx_streamops *ops = ryxStreamInit(info, &desc);
  ASSERT_NE(ops, nullptr);
  uint8_t out[2];
  EXPECT_EQ(ops->seek(ops->user, 1, SEEK_SET), 0);
  EXPECT_EQ(ops->read(ops->user, out, 2), 2);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 2);
  // Ending the stream leaves the FILE open, so the caller still closes it.
  ryxStreamEnd(info, ops);
  fclose(fp);
  remove(path.c_str());
}

}  // namespace
}  // namespace ryxtest
