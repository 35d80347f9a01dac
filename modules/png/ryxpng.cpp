// PNG module: the exports that serve readers and writers alike, Destroy and
// the version test.
#include "ryxpng_internal.h"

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

extern "C" RYX_MODULE_API int ryxGetPngVersion(ryx_info *info, int32_t major, int32_t minor, int32_t micro) {
  RYX_ASSERT(info != NULL);
  static const ryx_moduleversion kVersion = {"Png", 1, 0,
                                             8,     0, reinterpret_cast<const void *>(&ryxGetPngVersion)};
  return ryxModuleVersionTest(info, &kVersion, major, minor, micro);
}
