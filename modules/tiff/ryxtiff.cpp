// TIFF module: the exports. One module serves three formats: TIFF files
// (every page, libtiff's codecs), headerless CCITT G4 streams and headerless
// CCITT G3 streams; the format word of each export picks which.
#include "ryxtiff_internal.h"
#include "ryx_module.h"

namespace {

int getInfo(ryx_info *info, int32_t format) {
  RYX_ASSERT(info != NULL);
  return tiffReaderGetInfo(info, format);
}

int32_t readNextScanLine(ryx_info *info, int32_t format, uint8_t *bytes, int32_t size) {
  RYX_ASSERT(info != NULL);
  if (info->state == ryxWRITINGLINES) {
    ryxError(info, "The record is writing, not reading.");
    return 0;
  }
  if (!info->handle && !tiffReaderGetInfo(info, format)) return 0;
  return tiffReaderNextBytes(info, bytes, size);
}

int32_t writeNextScanLine(ryx_info *info, int32_t format, const uint8_t *bytes, int32_t size) {
  RYX_ASSERT(info != NULL);
  if (info->state == ryxINITEDREAD || info->state == ryxREADINGLINES) {
    ryxError(info, "The record is reading, not writing.");
    return 0;
  }
  return tiffWriterRow(info, format, bytes, size);
}

void destroy(ryx_info *info) {
  RYX_ASSERT(info != NULL);
  switch (info->state) {
    case ryxINITEDREAD:
    case ryxREADINGLINES:
      tiffEndReader(info);
      break;
    case ryxWRITINGLINES:
      tiffEndWriter(info);
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" {

RYX_MODULE_API int ryxTIFFGetInfo(ryx_info *info) { return getInfo(info, ryxTIFF); }
RYX_MODULE_API int ryxG4GetInfo(ryx_info *info) { return getInfo(info, ryxG4); }
RYX_MODULE_API int ryxG3GetInfo(ryx_info *info) { return getInfo(info, ryxG3); }

RYX_MODULE_API int32_t ryxTIFFReadNextScanLine(ryx_info *info, uint8_t *bytes, int32_t size) {
  return readNextScanLine(info, ryxTIFF, bytes, size);
}
RYX_MODULE_API int32_t ryxG4ReadNextScanLine(ryx_info *info, uint8_t *bytes, int32_t size) {
  return readNextScanLine(info, ryxG4, bytes, size);
}
RYX_MODULE_API int32_t ryxG3ReadNextScanLine(ryx_info *info, uint8_t *bytes, int32_t size) {
  return readNextScanLine(info, ryxG3, bytes, size);
}

RYX_MODULE_API int32_t ryxTIFFWriteNextScanLine(ryx_info *info, const uint8_t *bytes, int32_t size) {
  return writeNextScanLine(info, ryxTIFF, bytes, size);
}
RYX_MODULE_API int32_t ryxG4WriteNextScanLine(ryx_info *info, const uint8_t *bytes, int32_t size) {
  return writeNextScanLine(info, ryxG4, bytes, size);
}
RYX_MODULE_API int32_t ryxG3WriteNextScanLine(ryx_info *info, const uint8_t *bytes, int32_t size) {
  return writeNextScanLine(info, ryxG3, bytes, size);
}

// The whole current page in fbuffer (the camera-raw module's entry).
RYX_MODULE_API int ryxTIFFToFrameBuffer(ryx_info *info) {
  RYX_ASSERT(info != NULL);
  return tiffReaderToFrame(info, ryxTIFF);
}

// A page of one TIFF record written to another without decoding it, for
// whole-file translation: into a TIFF as it is stored, or into a bare JPEG
// or G4 stream made of its stored data. -1 for a page (or a destination)
// the translation must decode instead.
RYX_MODULE_API int ryxTIFFCopyPage(ryx_info *source, ryx_info *dest) {
  RYX_ASSERT(source != NULL && dest != NULL);
  if (dest->desttype == ryxTIFF) return tiffCopyPage(source, dest);
  return tiffCopyBareStream(source, dest);
}

// A JPEG stream (the source record's) wrapped as a JPEG-compressed TIFF
// page without decoding it. -1 for a stream the translation must decode.
RYX_MODULE_API int ryxTIFFWrapJPEG(ryx_info *source, ryx_info *dest) {
  RYX_ASSERT(source != NULL && dest != NULL);
  return tiffWrapJpegStream(source, dest);
}

RYX_MODULE_API void ryxDestroyTIFF(ryx_info *info) { destroy(info); }
RYX_MODULE_API void ryxDestroyG4(ryx_info *info) { destroy(info); }
RYX_MODULE_API void ryxDestroyG3(ryx_info *info) { destroy(info); }

RYX_MODULE_VERSION_TEST(Tiff, 1, "ryxtiff")

}  // extern "C"
