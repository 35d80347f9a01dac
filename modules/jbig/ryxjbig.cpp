// JBIG module: what reading and writing share, Destroy, and every export of
// the module with its version test.
#include "ryxjbig_internal.h"
#include "ryx_module.h"

uint64_t jbigBitmapBytes(int64_t width, int64_t height) {
  if (width <= 0 || height <= 0) return 0;
  uint64_t bytes = (uint64_t(width) + 7) / 8 * uint64_t(height);
  return bytes > UINT32_MAX ? 0 : bytes;
}

void ryxjbig::destroy(ryx_info *info) {
  RYX_ASSERT(info != NULL);
  if (info->state == ryxWRITINGLINES) {
    jbigFinishRows(info);
  } else if (info->state == ryxINITEDREAD || info->state == ryxREADINGLINES) {
    jbigCloseReader(info);
  }
  info->state = ryxDEFAULTSTATE;
  info->linecount = 0;
}

RYX_EXPORT_LINE_FORMAT(JBIG, ryxjbig);
RYX_EXPORT_TO_FRAME(JBIG, ryxjbig::toFrame);
RYX_EXPORT_FROM_FRAME(JBIG, ryxjbig::fromFrame);
RYX_MODULE_VERSION_TEST(Jbig, 0, "ryxjbig")
