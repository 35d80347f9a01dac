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
/* Allocations a library asks for itself (the first caller outside this
 * program and the standard C++ library lies in a loaded object whose path
 * contains one of the space-separated `libraries`, at most four) are not
 * failed: when the armed call is one of them it succeeds and passedOver()
 * is true. NULL exempts none. For libraries that cannot survive a failed
 * allocation of their own, so that our code's allocations in the same
 * conversion are still failed. */
void exempt(const char *libraries);
bool passedOver();
/* The code that asked for the failed call (the first caller outside this
 * program and the standard C++ library), when it was made in this process;
 * NULL otherwise. */
const void *failedCaller();
/* Blocks allocated and not yet freed, over the whole process. */
int64_t liveBlocks();
/* With tracing on, the blocks allocated from then on keep the call chain
 * that asked for them, until freed; printTraced() writes the
 * chains of those still alive to a file descriptor, to find a leak's
 * allocation site. Off at the start (it slows every allocation). */
void trace(bool on);
void printTraced(int fd);

}  // namespace failing_allocator

#endif
