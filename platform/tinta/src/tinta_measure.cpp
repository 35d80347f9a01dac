// Measurements of a profile: the tone curves and matrix of an RGB
// matrix/shaper profile, and the CIE XYZ of a device colour.
#include <cmath>

#include "tinta_internal.h"

namespace {

// Reads a profile in two ways. For an RGB matrix/shaper profile it samples the stored tone curves
// and copies out the colorants; for a single device colour it runs a floating-point transform to
// CIE XYZ. That transform is built on first use under the instance's lock, kept in the instance
// and deleted when the instance is released, so later calls only check and scale their input and
// run it.
float clampUnit(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

int32_t readMatrixProfile(TINTA_Instance instance, float *curves, uint32_t entries, float *matrix,
                          uint32_t reserved) {
  if (instance == nullptr || curves == nullptr || matrix == nullptr || reserved != 0) return -1;
  if (entries < 2 || entries > 65536) return -1;
  cmsHPROFILE profile = instance->profile;
  // A gray profile with a tone curve also passes cmsIsMatrixShaper, so the RGB test is needed
  // beside it.
  if (cmsGetColorSpace(profile) != cmsSigRgbData || !cmsIsMatrixShaper(profile)) {
    tinta::setLastError("not an RGB matrix/shaper profile");
    return -1;
  }
  static const cmsTagSignature kCurveTags[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
  static const cmsTagSignature kColorantTags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                                   cmsSigBlueColorantTag};
  const cmsToneCurve *tones[3];
  const cmsCIEXYZ *colorants[3];
  for (int c = 0; c < 3; ++c) {
    // The tags still belong to the profile and are not freed here. Fetching all six before the
    // first write leaves both outputs untouched when one is missing.
    tones[c] = static_cast<const cmsToneCurve *>(cmsReadTag(profile, kCurveTags[c]));
    colorants[c] = static_cast<const cmsCIEXYZ *>(cmsReadTag(profile, kColorantTags[c]));
    if (tones[c] == nullptr || colorants[c] == nullptr) return -1;
  }
  for (int c = 0; c < 3; ++c) {
    // The curves lie one after another: with 256 entries green starts at index 256, and its entry
    // 128 samples the input 128/255.
    float *curve = curves + size_t(c) * entries;
    for (uint32_t i = 0; i < entries; ++i)
      curve[i] = clampUnit(cmsEvalToneCurveFloat(tones[c], float(i) / float(entries - 1)));
    // A colorant fills a column, so the matrix times linear RGB gives XYZ; green lands in entries
    // 1, 4 and 7. TINTA_createMatrixInputProfile takes its colorants as rows instead.
    matrix[0 * 3 + c] = float(colorants[c]->X);
    matrix[1 * 3 + c] = float(colorants[c]->Y);
    matrix[2 * 3 + c] = float(colorants[c]->Z);
  }
  return 0;
}

/* Device values 0..1 on the engine's floating-point scale for the space:
 * ink spaces count 0..100, L*a*b* has L 0..100 and a, b -128..127. */
void toEngineScale(cmsColorSpaceSignature space, const float *in, uint32_t channels, float *out) {
  bool ink = space == cmsSigCmykData || space == cmsSigCmyData ||
             (uint32_t(space) & 0xFFFFFF00u) == 0x4D434800u; /* 'MCHx' */
  for (uint32_t i = 0; i < channels; ++i) out[i] = ink ? in[i] * 100.0f : in[i];
  if (space == cmsSigLabData) {
    out[0] = in[0] * 100.0f;
    // An input of 128/255 gives the neutral 0, while 0 and 1 give the ends -128 and 127.
    out[1] = in[1] * 255.0f - 128.0f;
    out[2] = in[2] * 255.0f - 128.0f;
  }
}

/* The instance's floating-point conversion to CIE XYZ, made once. */
cmsHTRANSFORM measuringTransform(TINTA_Instance instance) {
  // The lock covers both the test and the creation, so two first callers cannot each build a
  // transform and lose one. A failed build leaves null, and the next call tries again.
  std::lock_guard<std::mutex> lock(instance->measureLock);
  if (instance->toXYZ != nullptr) return instance->toXYZ;
  cmsHPROFILE profile = instance->profile;
  if (cmsGetDeviceClass(profile) == cmsSigLinkClass) return nullptr;
  uint32_t inFormat = tinta::pixelFormatOfSpace(cmsGetColorSpace(profile), 4, true);
  if (inFormat == 0) return nullptr;
  cmsContext engine = instance->context->engine;
  cmsHPROFILE xyz = cmsCreateXYZProfileTHR(engine);
  if (xyz == nullptr) return nullptr;
  instance->toXYZ =
      cmsCreateTransformTHR(engine, profile, inFormat, xyz, TYPE_XYZ_FLT, INTENT_ABSOLUTE_COLORIMETRIC,
                            cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
  // The finished transform no longer needs the XYZ profile.
  cmsCloseProfile(xyz);
  return instance->toXYZ;
}

}  // namespace

extern "C" {

TINTA_API int32_t TINTA_getConversionMatrixFromMatrixProfile(TINTA_Instance instance, float *curves,
                                                             float *matrix, uint32_t reserved) {
  return readMatrixProfile(instance, curves, 256, matrix, reserved);
}

TINTA_API int32_t TINTA_getConversionMatrixFromMatrixProfile2(TINTA_Instance instance, float *curves,
                                                              uint32_t entries, float *matrix,
                                                              uint32_t reserved) {
  return readMatrixProfile(instance, curves, entries, matrix, reserved);
}

TINTA_API int32_t TINTA_fromProfileToCIEXYZ(TINTA_Instance instance, uint32_t xyzCount, const float *in,
                                            float *xyz) {
  if (instance == nullptr || in == nullptr || xyz == nullptr || xyzCount != 3) return -1;
  cmsHTRANSFORM transform = measuringTransform(instance);
  if (transform == nullptr) return -1;
  cmsColorSpaceSignature space = cmsGetColorSpace(instance->profile);
  uint32_t channels = tinta::channelsOfColorSpace(space);
  float device[cmsMAXCHANNELS];
  // Only NaN and infinities are refused; values outside 0..1 go on unclamped.
  for (uint32_t i = 0; i < channels; ++i)
    if (!std::isfinite(in[i])) return -1;
  toEngineScale(space, in, channels, device);
  float result[3];
  cmsDoTransform(transform, device, result, 1);
  for (int i = 0; i < 3; ++i) xyz[i] = result[i];
  return 0;
}

}  // extern "C"
