/* The coefficient arrays of a JPEG of several scans against the data that
 * is to fill them. */
#include "uvo_claims.h"

namespace uvo_claims {

/* A valid file codes at least one component's DC values in a first scan (a
 * progressive file may code no other: libjpeg reads the rest as zero
 * without a word), and Huffman coding spends at least one bit on every
 * block of that scan: a code is at least one bit long. Arithmetic coding
 * may spend almost nothing on a block, and its encoder drops the zero
 * bytes that end its data, so a few bytes can rightly code a large flat
 * image: no count of bytes bounds its blocks, and the memory bound alone
 * is the guard. */
bool jpegBlocksBacked(uint64_t fewestBlocks, uint64_t dataBytes, bool arithmetic) {
  return arithmetic || fewestBlocks <= dataBytes * 8;
}

}  // namespace uvo_claims
