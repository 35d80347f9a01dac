/*
 * Gives the filter codecs their heap functions, the caller's or malloc, free and realloc as one
 * set, and zeroed blocks made through them.
 */
#include "filter_memory.h"

#include <cstdlib>
#include <cstring>

namespace ryxfilter {

namespace {
// A zero size asks for one byte, since malloc(0) may return NULL, which looks like failure.
void *standardAllocate(size_t size) { return std::malloc(size ? size : 1); }
void standardRelease(void *block) { std::free(block); }
void *standardReallocate(void *block, size_t size) { return std::realloc(block, size ? size : 1); }
}  // namespace

Allocator allocatorOrStandard(AllocateFn allocate, ReleaseFn release, ReallocateFn reallocate) {
  if (allocate && release && reallocate) return Allocator{allocate, release, reallocate};
  return Allocator{standardAllocate, standardRelease, standardReallocate};
}

void *allocateZeroed(const Allocator &mem, uint32_t size) {
  void *block = mem.allocate(size);
  if (block && size) std::memset(block, 0, size);
  return block;
}

}  // namespace ryxfilter
