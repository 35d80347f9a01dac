// Malformed inputs made from a valid one: cuts at fixed offsets, single-bit
// flips spread over the file, and 32-bit header fields (both byte orders)
// set to 0, 2^31 and the largest count.
#ifndef UVO_FUZZ_MALFORMED_H
#define UVO_FUZZ_MALFORMED_H

#include <string>
#include <vector>

#include "fuzz_targets.h"

namespace uvo_fuzz {

struct Malformed {
  std::string what;  // how it was made, for messages and file names
  Bytes bytes;
};

// Leaves the first keep bytes alone (the geometry in front of a headerless
// stream), so that the damage lands in the data the decoder reads.
std::vector<Malformed> malformedFrom(const Bytes &valid, size_t keep = 0);

}  // namespace uvo_fuzz

#endif
