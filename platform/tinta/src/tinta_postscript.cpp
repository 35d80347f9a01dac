// PostScript colour resources and the ICC bytes of a profile.
#include <cstdlib>
#include <cstring>

#include "tinta_internal.h"

extern "C" {

TINTA_API int32_t TINTA_writePostScriptColorSpaceToBuffer(TINTA_Instance instance, int32_t kind,
                                                          uint32_t colorSpace, char **buffer,
                                                          uint32_t *length) {
  if (instance == nullptr || buffer == nullptr || length == nullptr) return 1;
  if (kind != 0 && kind != 1) return 1;
  if (colorSpace != 0 && colorSpace != uint32_t(cmsGetColorSpace(instance->profile))) return 1;
  cmsContext engine = instance->context->engine;
  cmsPSResourceType type = kind == 0 ? cmsPS_RESOURCE_CSA : cmsPS_RESOURCE_CRD;

  // First measure the resource, then write it into a buffer of that size.
  cmsIOHANDLER *counter = cmsOpenIOhandlerFromNULL(engine);
  if (counter == nullptr) return 1;
  cmsUInt32Number size =
      cmsGetPostScriptColorResource(engine, type, instance->profile, INTENT_PERCEPTUAL, 0, counter);
  cmsCloseIOhandler(counter);
  if (size == 0) return 1;
  char *text = static_cast<char *>(std::malloc(size_t(size) + 1));
  if (text == nullptr) return 1;
  cmsIOHANDLER *writer = cmsOpenIOhandlerFromMem(engine, text, size, "w");
  cmsUInt32Number written = writer != nullptr ? cmsGetPostScriptColorResource(engine, type, instance->profile,
                                                                              INTENT_PERCEPTUAL, 0, writer)
                                              : 0;
  if (writer != nullptr) cmsCloseIOhandler(writer);
  if (written == 0 || written > size) {
    std::free(text);
    return 1;
  }
  text[written] = '\0';
  *buffer = text;
  *length = written;
  return 0;
}

TINTA_API int32_t TINTA_saveInstanceToBuffer(TINTA_Instance instance, void **buffer, uint32_t *length) {
  if (instance == nullptr || buffer == nullptr || length == nullptr) return 1;
  cmsUInt32Number size = 0;
  if (!cmsSaveProfileToMem(instance->profile, nullptr, &size) || size == 0 || size > TINTA_MAX_PROFILE_BYTES)
    return 1;
  void *bytes = std::malloc(size);
  if (bytes == nullptr) return 1;
  if (!cmsSaveProfileToMem(instance->profile, bytes, &size)) {
    std::free(bytes);
    return 1;
  }
  // A profile made here (the built-in sRGB, a generated gray) carries the
  // time it was made, so that the same conversion would give other bytes
  // on every run: such a profile, which has no ID over its bytes, gets a
  // fixed date (2000-01-01 00:00:00) in its header.
  uint8_t *header = static_cast<uint8_t *>(bytes);
  bool hasId = false;
  for (int i = 84; i < 100; ++i) hasId = hasId || header[i] != 0;
  if (!hasId) {
    static const uint8_t kFixedDate[12] = {0x07, 0xD0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
    std::memcpy(header + 24, kFixedDate, sizeof kFixedDate);
  }
  *buffer = bytes;
  *length = size;
  return 0;
}

TINTA_API void TINTA_releaseBuffer(void *buffer) { std::free(buffer); }

}  // extern "C"
