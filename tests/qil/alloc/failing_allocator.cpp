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
// that fails is one of the libraries' own. The blocks they take are kept
// in a table, so that their free is not counted wherever it comes from.
#include "failing_allocator.h"

#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <link.h>
#include <sys/mman.h>
#include <stddef.h>
#include <stdio.h>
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
  std::atomic<bool> passedOver{false};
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

/* The blocks the dynamic linker took, which are not counted: their free is
 * not counted either, whoever frees them (the C library frees the linker's
 * error texts from code the address ranges do not cover). An open-address
 * table under a spin lock, since it cannot allocate; when full, further
 * blocks are not kept (and their free is counted). */
class UncountedBlocks {
 public:
  void add(void *block) {
    Locked locked(lock_);
    if (used_ >= kSlots / 4 * 3) return;
    size_t i = slotOf(block);
    while (slots_[i] != nullptr) i = (i + 1) & kMask;
    slots_[i] = block;
    ++used_;
  }
  // Takes the block out; false when it is not one of them.
  bool remove(void *block) {
    Locked locked(lock_);
    if (used_ == 0) return false;
    size_t j = slotOf(block);
    while (slots_[j] != block) {
      if (slots_[j] == nullptr) return false;
      j = (j + 1) & kMask;
    }
    // Moves back the entries after it that would no longer be found.
    slots_[j] = nullptr;
    for (size_t k = (j + 1) & kMask; slots_[k] != nullptr; k = (k + 1) & kMask) {
      const size_t home = slotOf(slots_[k]);
      if (((k - home) & kMask) >= ((k - j) & kMask)) {
        slots_[j] = slots_[k];
        slots_[k] = nullptr;
        j = k;
      }
    }
    --used_;
    return true;
  }

 private:
  static constexpr size_t kSlots = size_t(1) << 14, kMask = kSlots - 1;
  struct Locked {
    explicit Locked(std::atomic_flag &flag) : flag_(flag) {
      while (flag_.test_and_set(std::memory_order_acquire)) {
      }
    }
    ~Locked() { flag_.clear(std::memory_order_release); }
    std::atomic_flag &flag_;
  };
  static size_t slotOf(const void *block) {
    return size_t((uint64_t(uintptr_t(block)) >> 4) * 0x9E3779B97F4A7C15ull >> 50) & kMask;
  }
  std::atomic_flag lock_ = ATOMIC_FLAG_INIT;
  void *slots_[kSlots] = {};
  size_t used_ = 0;
};
UncountedBlocks g_uncounted;

void *uncounted(void *block) {
  if (block != nullptr) g_uncounted.add(block);
  return block;
}

bool fromDynamicLinker(const void *caller) {
  const uintptr_t a = uintptr_t(caller);
  return (a >= g_linker.begin && a < g_linker.end) || (a >= g_dlFunctions.begin && a < g_dlFunctions.end);
}

/* The traced blocks: a fixed table, since the tracer cannot allocate. */
struct TracedBlock {
  void *block;
  int depth;
  void *frames[12];
};
constexpr int kTraced = 4096;
TracedBlock g_traced[kTraced];
std::atomic<bool> g_tracing{false};
thread_local bool t_inTrace = false;

void traceBlock(void *block) {
  if (block == nullptr || !g_tracing.load(std::memory_order_relaxed) || t_inTrace) return;
  t_inTrace = true;
  for (TracedBlock &t : g_traced)
    if (t.block == nullptr) {
      t.block = block;
      t.depth = backtrace(t.frames, 12);
      break;
    }
  t_inTrace = false;
}

void untraceBlock(void *block) {
  if (!g_tracing.load(std::memory_order_relaxed)) return;
  for (TracedBlock &t : g_traced)
    if (t.block == block) t.block = nullptr;
}

/* The code of one loaded object: the span of its executable segments. */
struct ObjectSearch {
  const char *name;  // a part of its path; empty for the program itself
  Range range;
};

int findObject(struct dl_phdr_info *info, size_t, void *data) {
  ObjectSearch *search = static_cast<ObjectSearch *>(data);
  const char *path = info->dlpi_name != nullptr ? info->dlpi_name : "";
  if (search->name[0] == '\0' ? path[0] != '\0' : strstr(path, search->name) == nullptr) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) &ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || (ph.p_flags & PF_X) == 0) continue;
    const uintptr_t begin = info->dlpi_addr + ph.p_vaddr, end = begin + ph.p_memsz;
    if (search->range.end == 0 || begin < search->range.begin) search->range.begin = begin;
    if (end > search->range.end) search->range.end = end;
  }
  return 1;
}

Range objectRange(const char *name) {
  ObjectSearch search{name, {}};
  dl_iterate_phdr(findObject, &search);
  return search.range;
}

bool within(const Range &r, uintptr_t a) { return a >= r.begin && a < r.end; }

/* The libraries whose own allocations are not failed, and the code that
 * stands between them and the allocation (this program, operator new). */
constexpr int kMostExempted = 4;
Range g_exempt[kMostExempted], g_program, g_standardLibrary;
int g_exempted = 0;
uintptr_t g_failedAsker = 0;  // of the failed call; in this process only
thread_local bool t_inCheck = false;

/* The code that asked for the armed allocation: the first caller outside
 * this program and the standard C++ library (0 when not found). */
uintptr_t askingCode() {
  if (t_inCheck) return 0;
  t_inCheck = true;
  void *frames[16];
  const int depth = backtrace(frames, 16);
  uintptr_t asking = 0;
  for (int i = 1; i < depth && asking == 0; ++i) {
    const uintptr_t a = uintptr_t(frames[i]);
    if (!within(g_program, a) && !within(g_standardLibrary, a)) asking = a;
  }
  t_inCheck = false;
  return asking;
}

bool exempted(uintptr_t asking) {
  for (int e = 0; e < g_exempted; ++e)
    if (within(g_exempt[e], asking)) return true;
  return false;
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
  const uintptr_t asking = askingCode();
  if (exempted(asking)) {
    shared().passedOver.store(true, std::memory_order_relaxed);
    return true;
  }
  g_failedAsker = asking;
  shared().failed.store(true, std::memory_order_relaxed);
  failing_allocator_failed_here();
  errno = ENOMEM;
  return false;
}

void *counted(void *p) {
  if (p != nullptr) g_live.fetch_add(1, std::memory_order_relaxed);
  traceBlock(p);
  return p;
}

}  // namespace

namespace failing_allocator {

void failCall(uint64_t n) {
  findDynamicLinker();
  if (g_program.end == 0) {
    // The first backtrace() loads the unwinder, which allocates.
    void *frame[1];
    backtrace(frame, 1);
    g_program = objectRange("");
    g_standardLibrary = objectRange("libstdc++");
  }
  shared().failAt.store(0);
  shared().failed.store(false);
  shared().passedOver.store(false);
  g_failedAsker = 0;
  shared().calls.store(0);
  shared().failAt.store(n);
}
void count(bool on) { g_counting.store(on); }
uint64_t calls() { return shared().calls.load(); }
bool failed() { return shared().failed.load(); }
bool passedOver() { return shared().passedOver.load(); }
const void *failedCaller() { return reinterpret_cast<const void *>(g_failedAsker); }

void exempt(const char *libraries) {
  g_exempted = 0;
  if (libraries == nullptr) return;
  char name[256];
  for (const char *at = libraries; *at != '\0' && g_exempted < kMostExempted;) {
    const size_t length = strcspn(at, " ");
    if (length > 0 && length < sizeof name) {
      memcpy(name, at, length);
      name[length] = '\0';
      g_exempt[g_exempted] = objectRange(name);
      if (g_exempt[g_exempted].end != 0) ++g_exempted;
    }
    at += length + strspn(at + length, " ");
  }
}
int64_t liveBlocks() { return g_live.load(); }

void trace(bool on) {
  if (on) {
    // The first backtrace() loads the unwinder, which allocates.
    void *frame[1];
    backtrace(frame, 1);
  }
  for (TracedBlock &t : g_traced) t.block = nullptr;
  g_tracing.store(on);
}

void printTraced(int fd) {
  for (const TracedBlock &t : g_traced)
    if (t.block != nullptr) {
      dprintf(fd, "block %p allocated at:\n", t.block);
      backtrace_symbols_fd(t.frames, t.depth, fd);
    }
}

}  // namespace failing_allocator

/* The replacements are exported whatever the build's default visibility:
 * a library loaded later (OpenJPEG asks for posix_memalign) must find them
 * instead of the C library's, or its blocks are taken unseen and given back
 * through the counted free. */
#define REPLACEMENT __attribute__((visibility("default")))

extern "C" {

#define FROM_DYNAMIC_LINKER() fromDynamicLinker(__builtin_return_address(0))

REPLACEMENT void *malloc(size_t size) {
  if (FROM_DYNAMIC_LINKER()) return uncounted(__libc_malloc(size));
  return allowed() ? counted(__libc_malloc(size)) : nullptr;
}

REPLACEMENT void *calloc(size_t count, size_t size) {
  if (FROM_DYNAMIC_LINKER()) return uncounted(__libc_calloc(count, size));
  return allowed() ? counted(__libc_calloc(count, size)) : nullptr;
}

REPLACEMENT void free(void *p) {
  if (p == nullptr) return;
  if (!g_uncounted.remove(p)) {
    g_live.fetch_sub(1, std::memory_order_relaxed);
    untraceBlock(p);
  }
  __libc_free(p);
}

REPLACEMENT void *realloc(void *p, size_t size) {
  if (FROM_DYNAMIC_LINKER()) {
    const bool linkers = p == nullptr || g_uncounted.remove(p);
    void *moved = __libc_realloc(p, size);
    if (linkers) {
      // The block stays uncounted: the new one, or the old one when the
      // reallocation failed.
      if (moved != nullptr)
        g_uncounted.add(moved);
      else if (p != nullptr && size != 0)
        g_uncounted.add(p);
    } else if (moved == nullptr && size == 0) {
      g_live.fetch_sub(1, std::memory_order_relaxed);
      untraceBlock(p);
    } else if (moved != nullptr && moved != p) {
      untraceBlock(p);
      traceBlock(moved);
    }
    return moved;
  }
  if (p == nullptr) return malloc(size);
  if (size == 0) {
    free(p);
    return nullptr;
  }
  // A failed realloc leaves the old block alive and unchanged.
  if (!allowed()) return nullptr;
  void *moved = __libc_realloc(p, size);
  if (moved != nullptr && moved != p) {
    untraceBlock(p);
    traceBlock(moved);
  }
  return moved;
}

REPLACEMENT void *memalign(size_t alignment, size_t size) {
  return allowed() ? counted(__libc_memalign(alignment, size)) : nullptr;
}

REPLACEMENT void *aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

REPLACEMENT int posix_memalign(void **out, size_t alignment, size_t size) {
  if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void *p = memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

REPLACEMENT void *valloc(size_t size) { return memalign(4096, size); }

}  // extern "C"
