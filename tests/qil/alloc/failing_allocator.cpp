// Replaces malloc, calloc, realloc, free and the aligned allocators for the
// whole process and forwards to the C library's own entry points (glibc
// exports them as __libc_*, which needs no dlsym and so no allocation while
// the replacement starts). operator new and delete of libstdc++ call malloc
// and free, so they are covered too. Built only without sanitizers: the
// sanitizers bring their own allocator.
//
// The dynamic linker's own blocks are left out: dlsym keeps the text of its
// last failure in a per-thread block that the next failing lookup frees and
// replaces, so a run cut short by a failed allocation leaves one block more
// or fewer there than a whole run, which is the C library's state and not a
// leak of ours. Calls made straight from the dynamic linker (ld.so) or from
// the C library's dl* functions are therefore neither counted, nor failed,
// nor tracked; a failed dlopen or dlsym is still met when the allocation
// that fails is one of the libraries' own.
#include "failing_allocator.h"

#include <dlfcn.h>
#include <errno.h>
#include <link.h>
#include <sys/mman.h>
#include <stddef.h>
#include <string.h>

#include <atomic>
#include <new>

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
void *__libc_memalign(size_t, size_t);
}

namespace {

/* The call count and the armed call live in memory shared with forked
 * children (a library that checks a file in a child process), so that a
 * failure there is seen here too. The count of live blocks stays this
 * process's own. */
struct SharedCount {
  std::atomic<uint64_t> calls{0};
  std::atomic<uint64_t> failAt{0};
  std::atomic<bool> failed{false};
};

SharedCount &shared() {
  static SharedCount *count = [] {
    void *page =
        mmap(nullptr, sizeof(SharedCount), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    static SharedCount fallback;
    return page != MAP_FAILED ? new (page) SharedCount() : &fallback;
  }();
  return *count;
}
std::atomic<int64_t> g_live{0};
std::atomic<bool> g_counting{true};

/* Code address ranges whose allocations are left out: [begin, end). */
struct Range {
  uintptr_t begin = 0, end = 0;
};
Range g_linker, g_dlFunctions;

int findLinker(struct dl_phdr_info *info, size_t, void *) {
  if (info->dlpi_name == nullptr || strstr(info->dlpi_name, "/ld-linux") == nullptr) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) &ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || (ph.p_flags & PF_X) == 0) continue;
    g_linker.begin = info->dlpi_addr + ph.p_vaddr;
    g_linker.end = g_linker.begin + ph.p_memsz;
  }
  return 1;
}

/* The ranges, found once before the first run (outside any allocation
 * call). The C library's dl* entry points lie together; the helpers they
 * call sit among them. */
void findDynamicLinker() {
  if (g_linker.end != 0) return;
  dl_iterate_phdr(findLinker, nullptr);
  const uintptr_t entries[] = {uintptr_t(&dladdr), uintptr_t(&dlclose), uintptr_t(&dlerror),
                               uintptr_t(&dlopen), uintptr_t(&dlsym),   uintptr_t(&dlvsym)};
  uintptr_t low = UINTPTR_MAX, high = 0;
  for (uintptr_t a : entries) {
    low = a < low ? a : low;
    high = a > high ? a : high;
  }
  // Only when they lie together, as in the C library's own dl* unit.
  if (high - low < 0x4000) g_dlFunctions = {low, high + 0x400};
}

bool fromDynamicLinker(const void *caller) {
  const uintptr_t a = uintptr_t(caller);
  return (a >= g_linker.begin && a < g_linker.end) || (a >= g_dlFunctions.begin && a < g_dlFunctions.end);
}

}  // namespace

/* Called at the failed call: a place for a debugger's breakpoint to show
 * who asked. */
extern "C" __attribute__((noinline)) void failing_allocator_failed_here() { asm volatile(""); }

namespace {

// Counts one allocation call; false when this is the call to fail.
bool allowed() {
  if (!g_counting.load(std::memory_order_relaxed)) return true;
  const uint64_t n = shared().calls.fetch_add(1, std::memory_order_relaxed) + 1;
  if (n != shared().failAt.load(std::memory_order_relaxed)) return true;
  shared().failed.store(true, std::memory_order_relaxed);
  failing_allocator_failed_here();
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
  findDynamicLinker();
  shared().failAt.store(0);
  shared().failed.store(false);
  shared().calls.store(0);
  shared().failAt.store(n);
}
void count(bool on) { g_counting.store(on); }
uint64_t calls() { return shared().calls.load(); }
bool failed() { return shared().failed.load(); }
int64_t liveBlocks() { return g_live.load(); }

}  // namespace failing_allocator

extern "C" {

#define FROM_DYNAMIC_LINKER() fromDynamicLinker(__builtin_return_address(0))

void *malloc(size_t size) {
  if (FROM_DYNAMIC_LINKER()) return __libc_malloc(size);
  return allowed() ? counted(__libc_malloc(size)) : nullptr;
}

void *calloc(size_t count, size_t size) {
  if (FROM_DYNAMIC_LINKER()) return __libc_calloc(count, size);
  return allowed() ? counted(__libc_calloc(count, size)) : nullptr;
}

void free(void *p) {
  if (p == nullptr) return;
  if (!FROM_DYNAMIC_LINKER()) g_live.fetch_sub(1, std::memory_order_relaxed);
  __libc_free(p);
}

void *realloc(void *p, size_t size) {
  if (FROM_DYNAMIC_LINKER()) return __libc_realloc(p, size);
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
