// Profile instances: from files, from memory, built in and generated, their
// queries and their release.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "tinta_internal.h"

namespace {

// Profiles come from a file, from caller memory or from parameters, and leave as handles that own
// one engine profile and one context reference. The creating functions check their arguments,
// acquire a context, build the profile in it and pass both to wrapProfile, which returns a
// finished handle or undoes everything. File and memory input meet in openFromMemory once the size
// field in the header has been checked. Release deletes what was made in the context before giving
// up the reference, because the last reference deletes the context.
constexpr uint32_t kHeaderBytes = 128;
constexpr uint32_t kSmallestProfile = kHeaderBytes + 4; /* header and tag count */

// Each byte is widened to uint32_t before its shift, since a first byte of 128 or more shifted as
// an int would reach the sign bit. The bytes 00 00 0C 48 give 3144.
uint32_t readBigEndian32(const uint8_t *p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

bool hasProfileSignature(const uint8_t *header) { return std::memcmp(header + 36, "acsp", 4) == 0; }

/* Wraps a profile made in context (which the caller acquired) into a new
 * instance, or undoes both on failure. */
TINTA_Instance wrapProfile(tinta::Context *context, cmsHPROFILE profile) {
  // A null profile counts as a failed build, so callers can pass on the result of a creating call
  // unchecked and the context reference is still given back.
  if (profile == nullptr) {
    tinta::releaseContext(context);
    return nullptr;
  }
  TINTA_Instance instance = new (std::nothrow) TINTA_Instance_;
  if (instance == nullptr) {
    cmsCloseProfile(profile);
    tinta::releaseContext(context);
    return nullptr;
  }
  instance->context = context;
  instance->profile = profile;
  return instance;
}

/* Opens size bytes of profile data (the engine copies them). */
TINTA_Instance openFromMemory(const uint8_t *bytes, uint32_t size) {
  tinta::Context *context = tinta::acquireContext();
  if (context == nullptr) return nullptr;
  return wrapProfile(context, cmsOpenProfileFromMemTHR(context->engine, bytes, size));
}

// NaN makes a comparison such as v <= 0 false and would slip through the callers' range tests, so
// they need this check as well.
bool allFinite(const float *values, int count) {
  for (int i = 0; i < count; ++i)
    if (!std::isfinite(values[i])) return false;
  return true;
}

cmsCIEXYZ toXYZ(float x, float y, float z) { return cmsCIEXYZ{double(x), double(y), double(z)}; }

bool isColourSpaceClass(uint32_t sig) {
  return sig == cmsSigInputClass || sig == cmsSigDisplayClass || sig == cmsSigOutputClass ||
         sig == cmsSigColorSpaceClass;
}

/* "prtr" and shorter names padded with spaces, as ICC signatures are. */
bool parseClassSignature(const char *text, uint32_t *sig) {
  if (text == nullptr) return false;
  size_t length = std::strlen(text);
  if (length == 0 || length > 4) return false;
  uint32_t value = 0;
  // The first character ends up in the top byte: "prtr" gives 0x70727472. The uint8_t cast keeps a
  // character above 127 from being sign-extended over the bytes already in place.
  for (size_t i = 0; i < 4; ++i) value = (value << 8) | uint8_t(i < length ? text[i] : ' ');
  *sig = value;
  return isColourSpaceClass(value);
}

/* The sRGB encoding curve: y = ((x + 0.055) / 1.055)^2.4 above 0.04045,
 * x / 12.92 below. */
cmsToneCurve *buildSrgbCurve(cmsContext engine) {
  // The order is g, a, b, c, d of the engine's type 4 curve: (a*x + b)^g from d upward and c*x
  // below it. An input of 0.5 gives (0.555 / 1.055)^2.4, about 0.214.
  const cmsFloat64Number params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
  return cmsBuildParametricToneCurve(engine, 4, params);
}

/* The same curve read from the other end: gray 0 is the white end. */
cmsToneCurve *reversedCurve(cmsContext engine, const cmsToneCurve *curve) {
  constexpr int kSamples = 4096;
  cmsUInt16Number table[kSamples];
  for (int i = 0; i < kSamples; ++i) {
    // Entry 0 samples the curve at 1 and entry 4095 samples it at 0, so a rising curve comes out
    // falling.
    cmsFloat32Number x = 1.0f - float(i) / float(kSamples - 1);
    cmsFloat32Number y = cmsEvalToneCurveFloat(curve, x);
    // The clamp comes before the cast because a 16-bit entry cannot hold a result outside
    // 0..65535; 0.5 becomes 32768.
    table[i] = cmsUInt16Number(std::lround(std::fmin(1.0, std::fmax(0.0, y)) * 65535.0));
  }
  return cmsBuildTabulatedToneCurve16(engine, kSamples, table);
}

void setVersion(cmsHPROFILE profile, uint32_t version4) {
  cmsSetProfileVersion(profile, version4 != 0 ? 4.3 : 2.1);
}

}  // namespace

extern "C" {

TINTA_API TINTA_Instance TINTA_getInstance(const char *path) {
  if (path == nullptr) return nullptr;
  FILE *file = std::fopen(path, "rb");
  if (file == nullptr) {
    tinta::setLastError("cannot open the profile file");
    return nullptr;
  }
  // Read the whole profile into memory within the size bound, so that a
  // damaged or hostile file never drives a large read.
  std::vector<uint8_t> bytes;
  uint8_t header[kHeaderBytes];
  TINTA_Instance instance = nullptr;
  if (std::fread(header, 1, kHeaderBytes, file) == kHeaderBytes && hasProfileSignature(header)) {
    uint32_t size = readBigEndian32(header);
    // The lower bound of 132 also keeps size - kHeaderBytes from wrapping around.
    if (size >= kSmallestProfile && size <= TINTA_MAX_PROFILE_BYTES) {
      try {
        bytes.resize(size);
      } catch (const std::bad_alloc &) {
        std::fclose(file);
        tinta::setLastError("out of memory for the profile");
        return nullptr;
      }
      // The header has already left the stream, so the next read continues at offset 128. It must
      // deliver the full remainder: a file shorter than its declared size gives no instance, while
      // bytes after that size are ignored.
      std::memcpy(bytes.data(), header, kHeaderBytes);
      if (std::fread(bytes.data() + kHeaderBytes, 1, size - kHeaderBytes, file) == size - kHeaderBytes)
        instance = openFromMemory(bytes.data(), size);
    }
  }
  std::fclose(file);
  if (instance == nullptr) tinta::setLastError("not a readable ICC profile");
  return instance;
}

TINTA_API TINTA_Instance TINTA_getInstanceFromBuffer(const void *profile) {
  if (profile == nullptr) return nullptr;
  const uint8_t *bytes = static_cast<const uint8_t *>(profile);
  if (!hasProfileSignature(bytes)) return nullptr;
  // With no length argument, the profile's own size field sets how much is read, so the caller
  // must supply that many readable bytes.
  uint32_t size = readBigEndian32(bytes);
  if (size < kSmallestProfile || size > TINTA_MAX_PROFILE_BYTES) return nullptr;
  return openFromMemory(bytes, size);
}

TINTA_API TINTA_Instance TINTA_getInstanceFromBuffer2(const void *profile, uint32_t length) {
  if (profile == nullptr || length < kSmallestProfile) return nullptr;
  const uint8_t *bytes = static_cast<const uint8_t *>(profile);
  uint32_t size = readBigEndian32(bytes);
  // The declared size may be smaller than the buffer, and then only that part is opened: with a
  // length of 4096 and a size field of 3144, the last 952 bytes are left out.
  if (size < kSmallestProfile || size > length || size > TINTA_MAX_PROFILE_BYTES) return nullptr;
  return openFromMemory(bytes, size);
}

TINTA_API TINTA_Instance TINTA_getInstanceFromPredefined(int32_t identifier) {
  if (identifier != TINTA_PREDEFINED_SRGB) return nullptr;
  tinta::Context *context = tinta::acquireContext();
  if (context == nullptr) return nullptr;
  return wrapProfile(context, cmsCreate_sRGBProfileTHR(context->engine));
}

TINTA_API TINTA_Instance TINTA_getInstanceOfLab(const float *whitePoint, const float *blackPoint,
                                                const float *range) {
  cmsCIExyY white;
  if (whitePoint != nullptr) {
    if (!allFinite(whitePoint, 3) || whitePoint[1] <= 0.0f) return nullptr;
    cmsCIEXYZ xyz = toXYZ(whitePoint[0], whitePoint[1], whitePoint[2]);
    // Chromaticity comes from dividing by X + Y + Z: a white of 0.9505, 1, 1.089 becomes x 0.3127
    // and y 0.3290, with Y kept at 1.
    cmsXYZ2xyY(&white, &xyz);
  }
  if (blackPoint != nullptr && !allFinite(blackPoint, 3)) return nullptr;
  if (range != nullptr && (!allFinite(range, 4) || range[0] >= range[1] || range[2] >= range[3]))
    return nullptr;
  tinta::Context *context = tinta::acquireContext();
  if (context == nullptr) return nullptr;
  cmsHPROFILE profile = cmsCreateLab4ProfileTHR(context->engine, whitePoint != nullptr ? &white : nullptr);
  // The values are relative to the space's own white, which is therefore
  // the media white that absolute colorimetry reaches.
  if (profile != nullptr && whitePoint != nullptr) {
    cmsCIEXYZ media = toXYZ(whitePoint[0], whitePoint[1], whitePoint[2]);
    if (!cmsWriteTag(profile, cmsSigMediaWhitePointTag, &media)) {
      cmsCloseProfile(profile);
      profile = nullptr;
    }
  }
  return wrapProfile(context, profile);
}

TINTA_API TINTA_Instance TINTA_createMonochromeProfile(const char *deviceClass, uint32_t curveEntries,
                                                       const uint16_t *curve, const float *whitePoint,
                                                       const uint8_t *flags, uint32_t version4) {
  uint32_t classSig = 0;
  if (!parseClassSignature(deviceClass, &classSig)) return nullptr;
  // Count and table must be given together or left out together. A table needs at least two
  // entries to have both ends, so the accepted counts are 0 and 2 to 65536.
  if ((curveEntries == 0) != (curve == nullptr) || curveEntries == 1 || curveEntries > 65536) return nullptr;
  if (whitePoint == nullptr || !allFinite(whitePoint, 3) || whitePoint[1] <= 0.0f) return nullptr;
  bool reversed = flags != nullptr && flags[0] != 0;
  bool srgbCurve = flags != nullptr && flags[1] != 0;

  tinta::Context *context = tinta::acquireContext();
  if (context == nullptr) return nullptr;
  cmsContext engine = context->engine;
  // A caller's table wins over the sRGB flag, and without either the tone is linear (gamma 1).
  cmsToneCurve *tone = curve != nullptr ? cmsBuildTabulatedToneCurve16(engine, curveEntries, curve)
                       : srgbCurve      ? buildSrgbCurve(engine)
                                        : cmsBuildGamma(engine, 1.0);
  if (tone != nullptr && reversed) {
    cmsToneCurve *turned = reversedCurve(engine, tone);
    cmsFreeToneCurve(tone);
    tone = turned;
  }
  cmsHPROFILE profile = nullptr;
  if (tone != nullptr) {
    cmsCIEXYZ xyz = toXYZ(whitePoint[0], whitePoint[1], whitePoint[2]);
    cmsCIExyY white;
    cmsXYZ2xyY(&white, &xyz);
    profile = cmsCreateGrayProfileTHR(engine, &white, tone);
    // The profile holds its own copy of the curve, so this one is freed whether or not the profile
    // was made.
    cmsFreeToneCurve(tone);
  }
  if (profile != nullptr) {
    cmsSetDeviceClass(profile, static_cast<cmsProfileClassSignature>(classSig));
    setVersion(profile, version4);
  }
  return wrapProfile(context, profile);
}

TINTA_API TINTA_Instance TINTA_createMatrixInputProfile(uint32_t channels, float whiteX, float whiteY,
                                                        float whiteZ, float blackX, float blackY,
                                                        float blackZ, float gammaA, float gammaB,
                                                        float gammaC, const float *matrix,
                                                        uint32_t version4) {
  if (channels != 1 && channels != 3) return nullptr;
  const float white[3] = {whiteX, whiteY, whiteZ};
  const float black[3] = {blackX, blackY, blackZ};
  float gammas[3] = {gammaA, gammaB, gammaC};
  if (!allFinite(white, 3) || !allFinite(black, 3) || !allFinite(gammas, 3)) return nullptr;
  if (whiteX <= 0.0f || whiteY <= 0.0f || whiteZ <= 0.0f) return nullptr;
  for (float &g : gammas) {
    if (g < 0.0f) return nullptr;
    // A gamma of zero is taken as 1, a linear curve.
    if (g == 0.0f) g = 1.0f;
  }
  static const float kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  if (matrix == nullptr) matrix = kIdentity;
  if (!allFinite(matrix, 9)) return nullptr;

  tinta::Context *context = tinta::acquireContext();
  if (context == nullptr) return nullptr;
  cmsContext engine = context->engine;
  cmsHPROFILE profile = cmsCreateProfilePlaceholder(engine);
  if (profile == nullptr) return wrapProfile(context, nullptr);
  // The version is set before the tags are written, because the engine chooses a tag's stored type
  // by the version the profile has at that moment.
  setVersion(profile, version4);
  cmsSetDeviceClass(profile, cmsSigInputClass);
  cmsSetColorSpace(profile, channels == 1 ? cmsSigGrayData : cmsSigRgbData);
  cmsSetPCS(profile, cmsSigXYZData);
  cmsSetHeaderRenderingIntent(profile, INTENT_PERCEPTUAL);

  bool ok = true;
  cmsCIEXYZ mediaWhite = toXYZ(whiteX, whiteY, whiteZ);
  ok = ok && cmsWriteTag(profile, cmsSigMediaWhitePointTag, &mediaWhite);
  static const cmsTagSignature kCurveTags[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
  static const cmsTagSignature kColorantTags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                                   cmsSigBlueColorantTag};
  for (uint32_t c = 0; c < channels && ok; ++c) {
    cmsToneCurve *tone = cmsBuildGamma(engine, gammas[c]);
    ok = tone != nullptr && cmsWriteTag(profile, channels == 1 ? cmsSigGrayTRCTag : kCurveTags[c], tone);
    if (tone != nullptr) cmsFreeToneCurve(tone);
    if (!ok || channels == 1) break;
    // The colorants are stated under the space's own white; the profile
    // holds them adapted to the D50 connection space.
    cmsCIEXYZ colorant = toXYZ(matrix[3 * c], matrix[3 * c + 1], matrix[3 * c + 2]);
    // Matrix rows are colorants: c = 1 takes entries 3, 4 and 5 as the X, Y and Z of green. If the
    // adaptation fails, the && below keeps the unset result out of the profile.
    cmsCIEXYZ adapted;
    ok = cmsAdaptToIlluminant(&adapted, &mediaWhite, cmsD50_XYZ(), &colorant) &&
         cmsWriteTag(profile, kColorantTags[c], &adapted);
  }
  if (!ok) {
    cmsCloseProfile(profile);
    profile = nullptr;
  }
  return wrapProfile(context, profile);
}

TINTA_API int32_t TINTA_getNumComponents(TINTA_Instance instance) {
  if (instance == nullptr) return 0;
  return static_cast<int32_t>(tinta::channelsOfColorSpace(cmsGetColorSpace(instance->profile)));
}

TINTA_API uint32_t TINTA_getColorSpaceType(TINTA_Instance instance) {
  if (instance == nullptr) return 0;
  return static_cast<uint32_t>(cmsGetColorSpace(instance->profile));
}

TINTA_API int32_t TINTA_releaseInstance(TINTA_Instance *instance) {
  if (instance == nullptr) return -1;
  // The caller's variable is cleared, so a second release through it returns 0 and touches
  // nothing. Other copies of the handle are not cleared, and no call may still be using the
  // instance.
  TINTA_Instance held = *instance;
  *instance = nullptr;
  if (held == nullptr) return 0;
  if (held->toXYZ != nullptr) cmsDeleteTransform(held->toXYZ);
  cmsCloseProfile(held->profile);
  tinta::releaseContext(held->context);
  delete held;
  return 0;
}

}  // extern "C"
