// PNG module: Destroy, which serves readers and writers alike, and every
// export of the module with its version test.
#include "ryxpng_internal.h"
#include "ryx_module.h"

void ryxpng::destroy(ryx_info *info) {
  RYX_ASSERT(info != NULL);
  switch (info->state) {
    case ryxINITEDREAD:
      pngEndReader(info);
      break;
    case ryxREADINGLINES:
      // fbuffer holds the module's row store (the decoded interlaced image
      // or the transparency mode's row) while rows are read.
      pngEndReader(info);
      pngDropFrame(info);
      break;
    case ryxWRITINGLINES:
      pngEndWriter(info);
      break;
    default:
      // Nothing open: a frame call has already released its codec.
      return;
  }
  info->state = ryxDEFAULTSTATE;
  info->linecount = 0;
}

RYX_EXPORT_LINE_FORMAT(PNG, ryxpng);
RYX_EXPORT_TO_FRAME(PNG, ryxpng::toFrame);
RYX_EXPORT_FROM_FRAME(PNG, ryxpng::fromFrame);
RYX_MODULE_VERSION_TEST(Png, 0, "ryxpng")
