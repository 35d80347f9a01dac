/* The objects behind TINTA's handles and the engine context they are made
 * in. */
#ifndef TINTA_INTERNAL_H
#define TINTA_INTERNAL_H

#include <lcms2.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "tinta.h"

namespace tinta {

/* One Little CMS context. Every instance and conversion holds a reference
 * to the context it was made in, and so does the library while the context
 * is its current one; the context is deleted with its last reference. */
struct Context {
  cmsContext engine = nullptr;
  std::atomic<long> references{0};
};

/* The current context (made on first use after start or TINTA_exit), with
 * one more reference for the caller; NULL when the engine fails. */
Context *acquireContext();
void releaseContext(Context *context);

/* Records a failure message for TINTA_getLastError. */
void setLastError(const char *text);

/* Channels of an ICC colour-space signature, 0 for an unknown one. */
uint32_t channelsOfColorSpace(cmsColorSpaceSignature space);

/* Little CMS pixel format of one side of a profile: its colour space
 * (device side) or its connection space (for the output of a device link
 * or abstract profile). 0 when the space is unknown. */
uint32_t pixelFormatOfSpace(cmsColorSpaceSignature space, uint32_t bytesPerSample, bool isFloat);

/* Scratch memory of the calling thread, reused between calls. */
uint8_t *threadScratch(size_t bytes);
void dropThreadScratch();

}  // namespace tinta

struct TINTA_Instance_ {
  tinta::Context *context = nullptr;
  cmsHPROFILE profile = nullptr;
  /* Conversion to CIE XYZ, made on the first TINTA_fromProfileToCIEXYZ. */
  std::mutex measureLock;
  cmsHTRANSFORM toXYZ = nullptr;
};

struct TINTA_Conversion_ {
  tinta::Context *context = nullptr;
  cmsHTRANSFORM transform = nullptr;
  uint32_t bytesPerSample = 0; /* 1 or 2 */
  uint32_t inChannels = 0;
  uint32_t outChannels = 0;
};

#endif
