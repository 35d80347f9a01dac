/* The interface block of uvo_basics: attach and release of users, the
 * one-time registration of a client library with its parameter record, the
 * time base of the log and one settable parameter (time stamps on stderr). */
#include <dlfcn.h>
#include <string.h>
#include <time.h>

#include <mutex>
#include <string>
#include <vector>

#include "basics_state.h"
#include "uvo_basics.h"

namespace {

const uint32_t kSizeMarker = 0xFF000000u;
const size_t kMaxDescriptors = 256;
const size_t kMaxRecordBytes = 4096;

struct Registration {
  bool done = false;
  std::vector<uint8_t> record;
  std::vector<uvo_BasicsDescriptor> table;
  std::string file;
  int line = 0;
};

std::mutex stateLock;
Registration registration;
std::string attachPath;
bool timeBaseSet = false;
uint64_t timeBaseTick = 0;
uint32_t timeBaseClock = 0;
bool timestamps = false;

bool interfaceVersionAccepted(uint32_t v) { return (v & ~0xFFu) == (UVO_BASICS_INTERFACE_VERSION & ~0xFFu); }

int basicsAttach(uvo_BasicsInterfaceBlock *block, const char *path) {
  if (block == nullptr || block->interfaceVersion == 0) return -1;
  std::lock_guard<std::mutex> guard(stateLock);
  block->userCount++;
  attachPath = path ? path : "";
  return 0;
}

/* Detaches one user. When the last one leaves, 1 tells the caller to free
 * and clear the module handle; the block itself stays filled, since it is
 * filled once per process and the next user attaches to it again. */
int basicsRelease(uvo_BasicsInterfaceBlock *block, int atExit) {
  if (block == nullptr || block->interfaceVersion == 0 || block->userCount == 0) return -1;
  (void)atExit;
  std::lock_guard<std::mutex> guard(stateLock);
  block->userCount--;
  return block->userCount > 0 ? 0 : 1;
}

/* Checks the descriptor table against itself: every entry's size carries the
 * marker, every parameter lies inside its group. Returns the bytes the
 * groups span, or 0 for a table that does not hold together. */
size_t describedRecordSize(const uvo_BasicsDescriptor *table, std::vector<uvo_BasicsDescriptor> &copy) {
  size_t extent = 0;
  uint64_t groupSize = 0;
  bool inGroup = false;
  for (size_t i = 0; i < kMaxDescriptors; ++i) {
    const uvo_BasicsDescriptor &e = table[i];
    if (e.name[0] == 0 && e.offset == 0 && e.size == 0) {
      copy.push_back(e);
      return extent;
    }
    if ((e.size & 0xFF000000u) != kSizeMarker || memchr(e.name, 0, sizeof e.name) == nullptr) return 0;
    uint64_t size = e.size & 0x00FFFFFFu;
    if (e.name[0] == 0) {
      uint64_t end = (uint64_t)e.offset + size;
      if (end > kMaxRecordBytes) return 0;
      groupSize = size;
      inGroup = true;
      if (end > extent) extent = (size_t)end;
    } else if (!inGroup || (uint64_t)e.offset + size > groupSize) {
      return 0;
    }
    copy.push_back(e);
  }
  return 0;
}

int basicsRegister(const void *record, uint32_t interfaceVersion, const uvo_BasicsDescriptor *table,
                   const char *file, int line, uvo_BasicsHookFn hook) {
  if (record == nullptr || table == nullptr || !interfaceVersionAccepted(interfaceVersion)) return -1;
  std::vector<uvo_BasicsDescriptor> copy;
  size_t bytes = describedRecordSize(table, copy);
  if (bytes == 0) return -1;
  {
    std::lock_guard<std::mutex> guard(stateLock);
    if (registration.done) return -1;
  }
  if (hook != nullptr && hook() != 0) return -1;
  std::lock_guard<std::mutex> guard(stateLock);
  registration.record.assign((const uint8_t *)record, (const uint8_t *)record + bytes);
  registration.table = copy;
  registration.file = file ? file : "";
  registration.line = line;
  registration.done = true;
  return 0;
}

/* The first time base of the process asks the caller for the time-stamp
 * parameter (nonzero result). */
int basicsTimeBase(const uint32_t *tickAndClock) {
  if (tickAndClock == nullptr) return 0;
  std::lock_guard<std::mutex> guard(stateLock);
  if (timeBaseSet) return 0;
  timeBaseSet = true;
  timeBaseTick = tickAndClock[0];
  timeBaseClock = tickAndClock[1];
  return 1;
}

int basicsSetParameter(uint32_t id, const void *value, uint32_t length) {
  if (id != UVO_BASICS_PARAM_TIMESTAMPS || value == nullptr || length != 1) return -1;
  std::lock_guard<std::mutex> guard(stateLock);
  timestamps = *(const uint8_t *)value != 0;
  return 0;
}

/* The library's own handle, so that it stays loaded while users are
 * attached, whatever the loader that found it does with its own handle. */
void *ownHandle() {
  Dl_info info;
  if (dladdr((void *)&basicsAttach, &info) == 0 || info.dli_fname == nullptr) return nullptr;
  return dlopen(info.dli_fname, RTLD_NOW | RTLD_LOCAL);
}

}  // namespace

uint64_t basics_tickMs(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

bool basics_timestampsOn(void) {
  std::lock_guard<std::mutex> guard(stateLock);
  return timestamps;
}

uint64_t basics_elapsedMs(void) {
  uint32_t origin;
  {
    std::lock_guard<std::mutex> guard(stateLock);
    origin = (uint32_t)timeBaseTick;
  }
  return (uint32_t)((uint32_t)basics_tickMs() - origin);
}

extern "C" {

UVO_BASICS_API int uvo_BasicsParamLookup(uint32_t id, void *block, uint32_t length) {
  if (block == nullptr) return 0;
  if (id == UVO_BASICS_PARAM_TIMESTAMPS) {
    if (length < 1) return 0;
    *(uint8_t *)block = basics_timestampsOn() ? 1 : 0;
    return 1;
  }
  if (id != UVO_BASICS_LOOKUP_INTERFACE || length < sizeof(uvo_BasicsInterfaceBlock)) return 0;
  uvo_BasicsInterfaceBlock *b = (uvo_BasicsInterfaceBlock *)block;
  if (b->interfaceVersion == 0) {
    void *handle = ownHandle();
    if (handle == nullptr) return 0;
    if (b->moduleHandle != nullptr) dlclose(b->moduleHandle);
    memset(b, 0, sizeof *b);
    b->interfaceVersion = UVO_BASICS_INTERFACE_VERSION;
    b->moduleHandle = handle;
  }
  bool registered;
  {
    std::lock_guard<std::mutex> guard(stateLock);
    registered = registration.done;
  }
  b->attach = basicsAttach;
  b->release = basicsRelease;
  b->registerOnce = registered ? nullptr : basicsRegister;
  b->timeBase = basicsTimeBase;
  b->lookup = uvo_BasicsParamLookup;
  b->setParameter = basicsSetParameter;
  return (int)sizeof(uvo_BasicsInterfaceBlock);
}

UVO_BASICS_API int uvo_BasicsRegistrationCount(void) {
  std::lock_guard<std::mutex> guard(stateLock);
  return registration.done ? 1 : 0;
}

UVO_BASICS_API int uvo_BasicsRegisteredParameter(const char *name, void *value, uint32_t length) {
  if (name == nullptr || *name == 0) return -1;
  std::lock_guard<std::mutex> guard(stateLock);
  if (!registration.done) return -1;
  uint32_t groupOffset = 0;
  for (const uvo_BasicsDescriptor &e : registration.table) {
    uint32_t size = e.size & 0x00FFFFFFu;
    if (e.name[0] == 0) {
      groupOffset = e.offset;
      continue;
    }
    if (strncmp(e.name, name, sizeof e.name) != 0) continue;
    size_t at = (size_t)groupOffset + e.offset;
    if (value != nullptr) memcpy(value, registration.record.data() + at, size < length ? size : length);
    return (int)size;
  }
  return -1;
}

}  // extern "C"
