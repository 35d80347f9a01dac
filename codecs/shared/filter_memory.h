/* Allocator functions of the filter codecs. A codec is given the caller's
 * allocate, free and reallocate functions; when any one of them is missing it
 * uses the standard C heap for all three, so that a block is never freed by a
 * different heap than the one that made it. */
#ifndef RYX_FILTER_MEMORY_H
#define RYX_FILTER_MEMORY_H

#include <stddef.h>
#include <stdint.h>

namespace ryxfilter {

typedef void *(*AllocateFn)(size_t size);
typedef void (*ReleaseFn)(void *block);
typedef void *(*ReallocateFn)(void *block, size_t size);

struct Allocator {
  AllocateFn allocate;
  ReleaseFn release;
  ReallocateFn reallocate;
};

/* The caller's three functions when all are given, else the standard ones. */
Allocator allocatorOrStandard(AllocateFn allocate, ReleaseFn release, ReallocateFn reallocate);

/* A zero-filled block of size bytes from the allocator, NULL on failure. */
void *allocateZeroed(const Allocator &mem, uint32_t size);

}  // namespace ryxfilter

#endif
