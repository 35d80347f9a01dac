/* The coefficient arrays of a JPEG of several scans against the data that
 * is to fill them. */
#include "uvo_claims.h"

namespace uvo_claims {

namespace {

/* Blocks any arithmetic-coded JPEG may claim, and beyond them the most
 * blocks a byte of its data may stand for. libjpeg's encoder writes a
 * progressive gray image of one colour in some 200 bytes whatever its size
 * (the coder's output is zero bytes, which it drops), and libjpeg decodes
 * data that ends early as such blocks: past 2^20 blocks, a claim of more
 * than 2^12 blocks a byte is taken for the data that ended, not for a flat
 * image. Real images take several bits a block. */
const uint64_t kFreeArithmeticBlocks = uint64_t(1) << 20;
const uint64_t kMostArithmeticBlocksPerByte = uint64_t(1) << 12;

}  // namespace

bool jpegBlocksBacked(uint64_t blocks, uint64_t dataBytes, bool arithmetic) {
  if (!arithmetic) return blocks <= dataBytes * 8;
  return blocks <= kFreeArithmeticBlocks || blocks <= dataBytes * kMostArithmeticBlocksPerByte;
}

}  // namespace uvo_claims
