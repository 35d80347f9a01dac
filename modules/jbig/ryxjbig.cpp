// JBIG module: what reading and writing share, Destroy and the version test.
#include "ryxjbig_internal.h"
#include "ryx_module.h"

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

RYX_MODULE_VERSION_TEST(Jbig, 0, "ryxjbig")
