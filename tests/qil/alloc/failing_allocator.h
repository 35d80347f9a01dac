/* A malloc family that can be told to fail one call, for the test program
 * that links failing_allocator.cpp. Every allocation in the process goes
 * through it (the program's own definitions take the place of the C
 * library's), and it keeps a count of the blocks alive so that a run can be
 * checked for leaks without a sanitizer. */
#ifndef UVO_TESTS_FAILING_ALLOCATOR_H
#define UVO_TESTS_FAILING_ALLOCATOR_H

#include <stdint.h>

namespace failing_allocator {

/* Counts the allocation calls from now on and fails call number `n`
 * (1 for the first); 0 fails none. */
void failCall(uint64_t n);
/* Whether allocation calls are counted (and so can be failed); on at the
 * start. Calls made while it is off always succeed. */
void count(bool on);
/* Allocation calls since the last failCall(). */
uint64_t calls();
/* Whether the armed call has been reached and failed. */
bool failed();
/* Blocks allocated and not yet freed, over the whole process. */
int64_t liveBlocks();

}  // namespace failing_allocator

#endif
