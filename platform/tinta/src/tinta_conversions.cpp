// Conversions: 8- and 16-bit transforms between profiles or through device
// links, pixel runs (also in place), and their release.
#include <cstring>
#include <new>
#include <vector>

#include "tinta_internal.h"

namespace {

constexpr uint32_t kMaxChain = 255;

bool isLinkLike(cmsHPROFILE profile) {
  cmsProfileClassSignature cls = cmsGetDeviceClass(profile);
  return cls == cmsSigLinkClass || cls == cmsSigAbstractClass;
}

/* A chain of count instances with one intent each, made into a conversion
 * of bytesPerSample-byte samples. The input layout is the first profile's
 * colour space; the output layout is the last profile's colour space, or
 * its connection space when it stands alone or is a device link or an
 * abstract profile. */
TINTA_Conversion makeConversionOrThrow(const TINTA_Instance *instances, uint32_t count,
                                       const int32_t *intents, uint64_t options, uint32_t bytesPerSample) {
  if (instances == nullptr || intents == nullptr || count == 0 || count > kMaxChain) return nullptr;
  std::vector<cmsHPROFILE> profiles(count);
  std::vector<cmsUInt32Number> stepIntents(count);
  std::vector<cmsBool> blackPoint(count, (options & TINTA_OPTION_BLACK_POINT_COMPENSATION) != 0);
  std::vector<cmsFloat64Number> adaptation(count, 1.0);
  for (uint32_t i = 0; i < count; ++i) {
    if (instances[i] == nullptr || intents[i] < 0 || intents[i] > 3) return nullptr;
    profiles[i] = instances[i]->profile;
    stepIntents[i] = static_cast<cmsUInt32Number>(intents[i]);
  }
  // A lone profile converts to its connection space (a device link's
  // connection-space field holds its output side).
  cmsHPROFILE last = profiles[count - 1];
  cmsColorSpaceSignature inSpace = cmsGetColorSpace(profiles[0]);
  cmsColorSpaceSignature outSpace =
      (count == 1 || isLinkLike(last)) ? cmsGetPCS(last) : cmsGetColorSpace(last);
  uint32_t inFormat = tinta::pixelFormatOfSpace(inSpace, bytesPerSample, false);
  uint32_t outFormat = tinta::pixelFormatOfSpace(outSpace, bytesPerSample, false);
  if (inFormat == 0 || outFormat == 0) {
    tinta::setLastError("unsupported colour space");
    return nullptr;
  }

  tinta::Context *context = tinta::acquireContext();
  if (context == nullptr) return nullptr;
  cmsUInt32Number flags = 0;
  if (options & TINTA_OPTION_BLACK_POINT_COMPENSATION) flags |= cmsFLAGS_BLACKPOINTCOMPENSATION;
  cmsHTRANSFORM transform = cmsCreateExtendedTransform(
      context->engine, count, profiles.data(), blackPoint.data(), stepIntents.data(), adaptation.data(),
      nullptr, 0, inFormat, outFormat, flags);
  TINTA_Conversion conversion = transform != nullptr ? new (std::nothrow) TINTA_Conversion_ : nullptr;
  if (conversion == nullptr) {
    if (transform != nullptr) cmsDeleteTransform(transform);
    tinta::releaseContext(context);
    return nullptr;
  }
  conversion->context = context;
  conversion->transform = transform;
  conversion->bytesPerSample = bytesPerSample;
  conversion->inChannels = T_CHANNELS(inFormat);
  conversion->outChannels = T_CHANNELS(outFormat);
  return conversion;
}

/* The same; a failed allocation of the lists gives no conversion. */
TINTA_Conversion makeConversion(const TINTA_Instance *instances, uint32_t count, const int32_t *intents,
                                uint64_t options, uint32_t bytesPerSample) {
  try {
    return makeConversionOrThrow(instances, count, intents, options, bytesPerSample);
  } catch (const std::bad_alloc &) {
    tinta::setLastError("out of memory for the conversion");
    return nullptr;
  }
}

/* Converts a run of pixels. The engine converts pixel by pixel, which is
 * only safe in place when input and output pixels have the same size; any
 * other overlap goes through the thread's scratch memory. */
int32_t convertRun(TINTA_Conversion conversion, uint32_t bytesPerSample, const void *in, void *out,
                   uint32_t pixels) {
  if (conversion == nullptr || conversion->bytesPerSample != bytesPerSample) return -1;
  if (pixels == 0) return 0;
  if (in == nullptr || out == nullptr) return -1;
  const size_t inBytes = size_t(pixels) * conversion->inChannels * bytesPerSample;
  const size_t outBytes = size_t(pixels) * conversion->outChannels * bytesPerSample;
  const uint8_t *inStart = static_cast<const uint8_t *>(in);
  uint8_t *outStart = static_cast<uint8_t *>(out);
  bool overlap = inStart < outStart + outBytes && outStart < inStart + inBytes;
  bool samePlace = inStart == outStart && inBytes == outBytes;
  if (!overlap || samePlace) {
    cmsDoTransform(conversion->transform, in, out, pixels);
    return 0;
  }
  uint8_t *scratch = nullptr;
  try {
    scratch = tinta::threadScratch(outBytes);
  } catch (const std::bad_alloc &) {
    tinta::setLastError("out of memory for the scratch row");
    return -1;
  }
  cmsDoTransform(conversion->transform, in, scratch, pixels);
  std::memcpy(out, scratch, outBytes);
  return 0;
}

int32_t releaseConversion(TINTA_Conversion *conversion, uint32_t bytesPerSample) {
  if (conversion == nullptr) return -1;
  TINTA_Conversion held = *conversion;
  if (held == nullptr) return 0;
  if (held->bytesPerSample != bytesPerSample) return -1;
  *conversion = nullptr;
  cmsDeleteTransform(held->transform);
  tinta::releaseContext(held->context);
  delete held;
  return 0;
}

}  // namespace

extern "C" {

TINTA_API TINTA_Conversion TINTA_getColorSpaceConversionInstance(TINTA_Instance source,
                                                                 TINTA_Instance destination, int32_t intent) {
  const TINTA_Instance pair[2] = {source, destination};
  const int32_t intents[2] = {intent, intent};
  return makeConversion(pair, 2, intents, 0, 1);
}

TINTA_API TINTA_Conversion TINTA_getColorSpaceConversionInstance3(const TINTA_Instance *instances,
                                                                  uint32_t count, int32_t intent,
                                                                  uint32_t options) {
  if (count == 0 || count > kMaxChain) return nullptr;
  int32_t intents[kMaxChain];
  for (uint32_t i = 0; i < count; ++i) intents[i] = intent;
  return makeConversion(instances, count, intents, options, 1);
}

TINTA_API TINTA_Conversion TINTA_getColorSpaceConversion16Instance(const TINTA_Instance *instances,
                                                                   uint32_t count, const int32_t *intents,
                                                                   const uint64_t *options) {
  return makeConversion(instances, count, intents, options != nullptr ? *options : 0, 2);
}

TINTA_API int32_t TINTA_getNumSrcComponents(TINTA_Conversion conversion) {
  return conversion != nullptr ? static_cast<int32_t>(conversion->inChannels) : 0;
}

TINTA_API int32_t TINTA_getNumDstComponents(TINTA_Conversion conversion) {
  return conversion != nullptr ? static_cast<int32_t>(conversion->outChannels) : 0;
}

TINTA_API int32_t TINTA_fromSourceToDestination(TINTA_Conversion conversion, const void *in, void *out,
                                                uint32_t pixels) {
  return convertRun(conversion, 1, in, out, pixels);
}

TINTA_API int32_t TINTA_fromSourceToDestination16(TINTA_Conversion conversion, const void *in, void *out,
                                                  uint32_t pixels) {
  return convertRun(conversion, 2, in, out, pixels);
}

TINTA_API int32_t TINTA_releaseColorSpaceConversionInstance(TINTA_Conversion *conversion) {
  return releaseConversion(conversion, 1);
}

TINTA_API int32_t TINTA_releaseColorSpaceConversion16Instance(TINTA_Conversion *conversion) {
  return releaseConversion(conversion, 2);
}

}  // extern "C"
