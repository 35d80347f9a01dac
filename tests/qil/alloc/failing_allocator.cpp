// Replaces malloc, calloc, realloc, free and the aligned allocators for the
// whole process and forwards to the C library's own entry points (glibc
// exports them as __libc_*, which needs no dlsym and so no allocation while
// the replacement starts). operator new and delete of libstdc++ call malloc
// and free, so they are covered too. Built only without sanitizers: the
// sanitizers bring their own allocator.
#include "failing_allocator.h"

#include <errno.h>
#include <stddef.h>

#include <atomic>

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
void *__libc_memalign(size_t, size_t);
}

namespace {

std::atomic<uint64_t> g_calls{0};
std::atomic<uint64_t> g_failAt{0};
std::atomic<bool> g_failed{false};
std::atomic<int64_t> g_live{0};

// Counts one allocation call; false when this is the call to fail.
bool allowed() {
  const uint64_t n = g_calls.fetch_add(1, std::memory_order_relaxed) + 1;
  if (n != g_failAt.load(std::memory_order_relaxed)) return true;
  g_failed.store(true, std::memory_order_relaxed);
  errno = ENOMEM;
  return false;
}

void *counted(void *p) {
  if (p != nullptr) g_live.fetch_add(1, std::memory_order_relaxed);
  return p;
}

}  // namespace

namespace failing_allocator {

void failCall(uint64_t n) {
  g_failAt.store(0);
  g_failed.store(false);
  g_calls.store(0);
  g_failAt.store(n);
}
uint64_t calls() { return g_calls.load(); }
bool failed() { return g_failed.load(); }
int64_t liveBlocks() { return g_live.load(); }

}  // namespace failing_allocator

extern "C" {

void *malloc(size_t size) { return allowed() ? counted(__libc_malloc(size)) : nullptr; }

void *calloc(size_t count, size_t size) { return allowed() ? counted(__libc_calloc(count, size)) : nullptr; }

void free(void *p) {
  if (p == nullptr) return;
  g_live.fetch_sub(1, std::memory_order_relaxed);
  __libc_free(p);
}

void *realloc(void *p, size_t size) {
  if (p == nullptr) return malloc(size);
  if (size == 0) {
    free(p);
    return nullptr;
  }
  // A failed realloc leaves the old block alive and unchanged.
  return allowed() ? __libc_realloc(p, size) : nullptr;
}

void *memalign(size_t alignment, size_t size) {
  return allowed() ? counted(__libc_memalign(alignment, size)) : nullptr;
}

void *aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void **out, size_t alignment, size_t size) {
  if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void *p = memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

void *valloc(size_t size) { return memalign(4096, size); }

}  // extern "C"
