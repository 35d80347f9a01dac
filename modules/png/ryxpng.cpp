// PNG module: the exports that serve readers and writers alike, Destroy and
// the version test.
#include "ryxpng_internal.h"
#include "ryx_module.h"

extern "C" RYX_MODULE_API void ryxDestroyPNG(ryx_info *info) {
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

RYX_MODULE_VERSION_TEST(Png, 0, "ryxpng")
