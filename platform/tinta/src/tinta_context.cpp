// The engine context that objects are made in, error messages, channel
// counts of colour spaces, per-thread scratch memory and TINTA_exit.
#include <lcms2_plugin.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "tinta_internal.h"

namespace tinta {
namespace {

// Guards the pointer below, not the context's own state. acquireContext adds its reference under
// this lock, so TINTA_exit cannot drop the last one between reading the pointer and counting.
std::mutex currentLock;
Context *current = nullptr; /* holds one reference while current */

// Longer messages are cut to 255 characters. A successful call does not clear the text; it stays
// until the next message or TINTA_exit on the same thread.
thread_local char lastError[256];
thread_local std::vector<uint8_t> scratch;

void engineErrorHandler(cmsContext, cmsUInt32Number code, const char *text) {
  std::snprintf(lastError, sizeof lastError, "lcms error %u: %s", unsigned(code),
                text != nullptr ? text : "");
}

/* The engine's mutexes. Its own ones take no care of a failed allocation
 * (the mutex is initialised through a null pointer); these fall back to
 * one shared mutex then, which the engine holds only around one object's
 * own calls. */
pthread_mutex_t sharedMutex = PTHREAD_MUTEX_INITIALIZER;

void *createMutex(cmsContext) {
  auto *mutex = static_cast<pthread_mutex_t *>(malloc(sizeof(pthread_mutex_t)));
  if (mutex == nullptr) return &sharedMutex;
  pthread_mutex_init(mutex, nullptr);
  return mutex;
}

void destroyMutex(cmsContext, void *mutex) {
  // The shared mutex has static storage and may be serving other objects, so it must be neither
  // destroyed nor freed.
  if (mutex == nullptr || mutex == &sharedMutex) return;
  pthread_mutex_destroy(static_cast<pthread_mutex_t *>(mutex));
  free(mutex);
}

cmsBool lockMutex(cmsContext, void *mutex) {
  return mutex == nullptr || pthread_mutex_lock(static_cast<pthread_mutex_t *>(mutex)) == 0;
}

void unlockMutex(cmsContext, void *mutex) {
  if (mutex != nullptr) pthread_mutex_unlock(static_cast<pthread_mutex_t *>(mutex));
}

cmsPluginMutex mutexPlugin = {{cmsPluginMagicNumber, 2000, cmsPluginMutexSig, nullptr},
                              createMutex,
                              destroyMutex,
                              lockMutex,
                              unlockMutex};

}  // namespace

// The caller owns one reference and returns it through releaseContext. A newly made context starts
// at 1 for the current pointer and leaves here at 2. NULL means that creation failed.
Context *acquireContext() {
  std::lock_guard<std::mutex> lock(currentLock);
  if (current == nullptr) {
    cmsContext engine = cmsCreateContext(&mutexPlugin, nullptr);
    if (engine == nullptr) {
      setLastError("cannot create a colour engine context");
      return nullptr;
    }
    cmsSetLogErrorHandlerTHR(engine, engineErrorHandler);
    current = new (std::nothrow) Context;
    if (current == nullptr) {
      // No Context owns the engine yet, so releaseContext could not free it.
      cmsDeleteContext(engine);
      setLastError("cannot allocate a colour engine context");
      return nullptr;
    }
    current->engine = engine;
    current->references = 1;
  }
  current->references.fetch_add(1);
  return current;
}

void releaseContext(Context *context) {
  if (context == nullptr) return;
  // fetch_sub gives the count before the subtraction, so 1 marks the last holder. While a context
  // is current its own reference keeps the count above zero, so no lock is needed here.
  if (context->references.fetch_sub(1) == 1) {
    cmsDeleteContext(context->engine);
    delete context;
  }
}

void setLastError(const char *text) { std::snprintf(lastError, sizeof lastError, "%s", text); }

uint32_t channelsOfColorSpace(cmsColorSpaceSignature space) {
  switch (static_cast<uint32_t>(space)) {
    case cmsSigGrayData:
      return 1;
    case cmsSigXYZData:
    case cmsSigLabData:
    case cmsSigLuvData:
    case cmsSigYCbCrData:
    case cmsSigYxyData:
    case cmsSigRgbData:
    case cmsSigHsvData:
    case cmsSigHlsData:
    case cmsSigCmyData:
      return 3;
    case cmsSigCmykData:
    case cmsSigLuvKData:
      return 4;
    default:
      break;
  }
  uint32_t sig = static_cast<uint32_t>(space);
  // 'MCH1'..'MCH9', 'MCHA'..'MCHF' and '1CLR'..'9CLR', 'ACLR'..'FCLR'.
  auto hexDigit = [](uint32_t c) -> uint32_t {
    if (c >= '1' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
  };
  // 'MCH6' is 0x4D434836: the low byte 0x36 is '6' and gives 6 channels. In 'ACLR' the digit is
  // the top byte, and 'A' gives 10.
  if ((sig & 0xFFFFFF00u) == 0x4D434800u) return hexDigit(sig & 0xFF);
  if ((sig & 0x00FFFFFFu) == 0x00434C52u) return hexDigit(sig >> 24);
  return 0;
}

// Builds the engine's packed format word, or 0 for an unknown space. Float samples take 4 bytes
// whatever bytesPerSample says.
uint32_t pixelFormatOfSpace(cmsColorSpaceSignature space, uint32_t bytesPerSample, bool isFloat) {
  uint32_t channels = channelsOfColorSpace(space);
  if (channels == 0) return 0;
  int engineSpace = _cmsLCMScolorSpace(space);
  return FLOAT_SH(isFloat ? 1 : 0) | COLORSPACE_SH(engineSpace) | CHANNELS_SH(channels) |
         BYTES_SH(isFloat ? 4 : bytesPerSample);
}

// The buffer only grows, and keeps old contents. Each thread has just one, so a later call hands
// out the same memory, and growing it invalidates earlier pointers.
uint8_t *threadScratch(size_t bytes) {
  if (scratch.size() < bytes) scratch.resize(bytes);
  return scratch.data();
}

// Swapping with an empty vector gives the memory back; clear() would keep the capacity.
void dropThreadScratch() { std::vector<uint8_t>().swap(scratch); }

}  // namespace tinta

extern "C" {

TINTA_API void TINTA_exit(void) {
  tinta::Context *dropped = nullptr;
  {
    std::lock_guard<std::mutex> lock(tinta::currentLock);
    dropped = tinta::current;
    tinta::current = nullptr;
  }
  // Released after the lock is gone, so freeing the engine does not hold up other threads in
  // acquireContext, which by now make a new context.
  tinta::releaseContext(dropped);
  tinta::dropThreadScratch();
  tinta::lastError[0] = '\0';
}

TINTA_API const char *TINTA_getLastError(void) { return tinta::lastError; }

TINTA_API int32_t TINTA_getNumComponentsForColorSpace(uint32_t colorSpace) {
  return static_cast<int32_t>(tinta::channelsOfColorSpace(static_cast<cmsColorSpaceSignature>(colorSpace)));
}

}  // extern "C"
