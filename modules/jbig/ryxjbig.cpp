// JBIG module: what reading and writing share, Destroy and the version test.
#include "ryxjbig_internal.h"

uint64_t jbigBitmapBytes(int64_t width, int64_t height) {
  if (width <= 0 || height <= 0) return 0;
  uint64_t bytes = (uint64_t(width) + 7) / 8 * uint64_t(height);
  return bytes > UINT32_MAX ? 0 : bytes;
}

extern "C" RYX_MODULE_API void ryxDestroyJBIG(ryx_info *info) {
  RYX_ASSERT(info != NULL);
  if (info->state == ryxWRITINGLINES) {
    jbigFinishRows(info);
  } else if (info->state == ryxINITEDREAD || info->state == ryxREADINGLINES) {
    jbigCloseReader(info);
  }
  info->state = ryxDEFAULTSTATE;
  info->linecount = 0;
}

extern "C" RYX_MODULE_API int ryxGetJbigVersion(ryx_info *info, int32_t major, int32_t minor, int32_t micro) {
  RYX_ASSERT(info != NULL);
  static const ryx_moduleversion kVersion = {"Jbig", 1, 0,
                                             3,      0, reinterpret_cast<const void *>(&ryxGetJbigVersion)};
  return ryxModuleVersionTest(info, &kVersion, major, minor, micro);
}
