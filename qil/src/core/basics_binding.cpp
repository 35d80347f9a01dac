/* Loading, attaching, registering with and releasing the basics library. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <mutex>

#include "core/basics_binding.h"
#include "core/qil_log.h"

#ifndef UVO_BASICS_SONAME
#define UVO_BASICS_SONAME "libuvo_basics.so.1"
#endif

const char *const QIL_BASICS_RELEASE = "\x01release";

namespace {

const size_t kPathMax = 260;

/* The block, the path it was loaded from and the exit registration are
 * shared by every process record of the process; records are created and
 * destroyed on any thread, so every load, attach and release holds this. */
std::mutex bindingLock;
uvo_BasicsInterfaceBlock block;
char basicsPath[kPathMax];
bool atExitRegistered = false;

#define ENTRY(n, off, size) \
  { n, off, 0xFF000000u | (size) }
const uvo_BasicsDescriptor registrationTable[] = {
    ENTRY("", 0, 32),         ENTRY("MnNwsBr", 0, 16),
    ENTRY("Mn_App0", 16, 3),  ENTRY("MnRstr0", 19, 4),
    ENTRY("Mn_sys0", 24, 8),  ENTRY("", 32, 64),
    ENTRY("UtSysRt", 0, 8),   ENTRY("UtSysTm", 8, 8),
    ENTRY("UtTask0", 16, 1),  ENTRY("UtTmDir", 17, 3),
    ENTRY("UtOutLg", 20, 3),  ENTRY("UtTELg0", 24, 16),
    ENTRY("UtAsrt0", 40, 20), {{0}, 0, 0},
};
#undef ENTRY

uint32_t tickMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint32_t)((uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u);
}

bool versionAccepted(uint32_t v) { return (v & ~0xFFu) == (UVO_BASICS_INTERFACE_VERSION & ~0xFFu); }

bool endsInSeparator(const char *s) {
  size_t n = strlen(s);
  return n > 0 && (s[n - 1] == '/' || s[n - 1] == '\\');
}

/* Loads the basics library for a name: a file name as given; a directory,
 * or nothing, with the library's own file name appended. The empty name
 * means the directory of the basics library this library was linked with,
 * so the exact file is loaded and no search path is consulted. */
void *openBasics(const char *name) {
  void *module = nullptr;
  if (strlen(name) >= kPathMax) return nullptr;
  snprintf(basicsPath, sizeof basicsPath, "%s", name);
  if (*name != 0 && !endsInSeparator(name)) module = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (module != nullptr) return module;
  char dir[kPathMax];
  if (*name == 0) {
    Dl_info info;
    if (dladdr((void *)&_uvo_VariadicLog, &info) == 0 || info.dli_fname == nullptr) return nullptr;
    snprintf(dir, sizeof dir, "%s", info.dli_fname);
    char *slash = strrchr(dir, '/');
    if (slash == nullptr) return nullptr;
    *slash = 0;
  } else {
    snprintf(dir, sizeof dir, "%s", name);
    if (endsInSeparator(dir)) dir[strlen(dir) - 1] = 0;
  }
  char path[kPathMax];
  int n = snprintf(path, sizeof path, "%s/%s", dir, UVO_BASICS_SONAME);
  if (n < 0 || (size_t)n >= sizeof path) return nullptr;
  return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

/* Fills the empty block from a freshly loaded module. */
bool fillBlock(void *module, uint32_t tick, uint32_t clockValue) {
  uvo_BasicsLookupFn lookup = (uvo_BasicsLookupFn)dlsym(module, "uvo_BasicsParamLookup");
  if (lookup == nullptr) return false;
  int filled = lookup(UVO_BASICS_LOOKUP_INTERFACE, &block, sizeof block);
  if (filled != (int)sizeof block || !versionAccepted(block.interfaceVersion)) {
    if (block.moduleHandle != nullptr) dlclose(block.moduleHandle);
    memset(&block, 0, sizeof block);
    return false;
  }
  block.lookup = lookup;
  uint32_t timeBase[2] = {tick, clockValue};
  if (block.timeBase != nullptr && block.timeBase(timeBase) != 0 && block.setParameter != nullptr) {
    uint8_t one = 1;
    block.setParameter(UVO_BASICS_PARAM_TIMESTAMPS, &one, 1);
  }
  return true;
}

/* Releases one user; frees the library's own handle when the last one left. */
int releaseOne(int atExit) {
  if (block.release == nullptr) return -1;
  void *handle = block.moduleHandle;
  int r = block.release(&block, atExit);
  if (r > 0) {
    if (handle != nullptr) dlclose(handle);
    block.moduleHandle = nullptr;
  }
  return r < 0 ? -1 : 0;
}

void releaseAtExit() {
  std::lock_guard<std::mutex> hold(bindingLock);
  if (block.interfaceVersion != 0 && block.userCount > 0) releaseOne(1);
}

int registrationHook() { return 0; }

/* loadBasics with bindingLock held. */
uvo_BasicsInterfaceBlock *loadBasicsHeld(const char *name) {
  void *loadedHere = nullptr;
  bool ok = true;
  if (block.interfaceVersion == 0 && name != nullptr && name != QIL_BASICS_RELEASE) {
    uint32_t first = tickMs(), tick;
    do tick = tickMs();
    while (tick == first);
    uint32_t clockValue = (uint32_t)clock();
    loadedHere = openBasics(name);
    if (loadedHere == nullptr || !fillBlock(loadedHere, tick, clockValue)) ok = false;
  }
  if (ok && name != nullptr) {
    if (block.interfaceVersion == 0) {
      ok = false;
    } else if (name == QIL_BASICS_RELEASE) {
      ok = releaseOne(0) == 0;
    } else {
      ok = block.attach != nullptr && block.attach(&block, basicsPath) == 0;
    }
  }
  /* The library keeps itself loaded through its own handle. */
  if (loadedHere != nullptr && dlclose(loadedHere) != 0) ok = false;
  return ok ? &block : nullptr;
}

}  // namespace

const uvo_BasicsInterfaceBlock *QIL_basicsBlock(void) { return &block; }

uvo_BasicsInterfaceBlock *loadBasics(const char *name) {
  std::lock_guard<std::mutex> hold(bindingLock);
  return loadBasicsHeld(name);
}

int releaseBasics(void) { return loadBasics(QIL_BASICS_RELEASE) != nullptr ? 0 : -1; }

int attachBasics(const char *name, const uint8_t *record, const char *file, int line) {
  std::lock_guard<std::mutex> hold(bindingLock);
  uvo_BasicsInterfaceBlock *b = loadBasicsHeld(name ? name : "");
  if (b == nullptr || b->interfaceVersion == 0) return -1;
  uint8_t copy[QIL_BASICS_RECORD_SIZE];
  memcpy(copy, record, sizeof copy);
  int result = 0;
  if (!atExitRegistered) {
    typedef int (*AtExitFn)(void (*)(void));
    AtExitFn registrar;
    memcpy(&registrar, copy + QIL_BASICS_MN_SYS0, sizeof registrar);
    if (registrar == nullptr) registrar = atexit;
    if (registrar(releaseAtExit) == 0)
      atExitRegistered = true;
    else
      result = -1;
  }
  memset(copy + QIL_BASICS_MN_SYS0, 0, 8);
  copy[QIL_BASICS_MNRSTR0 + 2] = 1;
  if (result == 0 && b->registerOnce != nullptr) {
    uvo_BasicsRegisterFn registerOnce = b->registerOnce;
    b->registerOnce = nullptr;
    if (registerOnce(copy, b->interfaceVersion, registrationTable, file, line, registrationHook) != 0)
      result = -1;
  }
  if (result != 0) loadBasicsHeld(QIL_BASICS_RELEASE);
  return result;
}

void reportVersionMismatch(QIL_ReportLogger logger, void *context, const char *module, int callerMajor,
                           int callerMinor, int callerMicro, int libMajor, int libMinor, int libMicro) {
  const size_t size = 1024;
  char *text = (char *)malloc(size);
  if (text == nullptr) return;
  snprintf(text, size, "Library version Major=%d Minor=%d Micro=%d\n", libMajor, libMinor, libMicro);
  logger(context, text);
  snprintf(text, size, "Caller expects Major=%d Minor=%d Micro=%d\n", callerMajor, callerMinor, callerMicro);
  logger(context, text);
  if (module != nullptr) {
    snprintf(text, size, "Module name: %s.so", module);
    logger(context, text);
    logger(context, "\n");
  }
  free(text);
}
