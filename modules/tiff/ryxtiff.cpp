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

// The calls of one format word (kFormat: ryxTIFF, ryxG4 or ryxG3) under the
// names the export macros take.
template <int32_t kFormat>
struct TiffFormat {
  static int getInfo(ryx_info *info) { return ::getInfo(info, kFormat); }
  static int32_t readLine(ryx_info *info, uint8_t *bytes, int32_t size) {
    return readNextScanLine(info, kFormat, bytes, size);
  }
  static int32_t writeLine(ryx_info *info, const uint8_t *bytes, int32_t size) {
    return writeNextScanLine(info, kFormat, bytes, size);
  }
  static void destroy(ryx_info *info) { ::destroy(info); }
};

// The whole current page in fbuffer (the camera-raw module's entry).
int toFrameBuffer(ryx_info *info) {
  RYX_ASSERT(info != NULL);
  return tiffReaderToFrame(info, ryxTIFF);
}

// A page of one TIFF record written to another without decoding it, for
// whole-file translation: into a TIFF as it is stored, or into a bare JPEG
// or G4 stream made of its stored data. -1 for a page (or a destination)
// the translation must decode instead.
int copyPage(ryx_info *source, ryx_info *dest) {
  RYX_ASSERT(source != NULL && dest != NULL);
  if (dest->desttype == ryxTIFF) return tiffCopyPage(source, dest);
  return tiffCopyBareStream(source, dest);
}

// A JPEG stream (the source record's) wrapped as a JPEG-compressed TIFF
// page without decoding it. -1 for a stream the translation must decode.
int wrapJpeg(ryx_info *source, ryx_info *dest) {
  RYX_ASSERT(source != NULL && dest != NULL);
  return tiffWrapJpegStream(source, dest);
}

// Whether the current page reads cleanly as stored, before its stored data
// is handed on whole.
int checkStream(ryx_info *info) {
  RYX_ASSERT(info != NULL);
  return tiffCheckPage(info);
}

}  // namespace

RYX_EXPORT_LINE_FORMAT(TIFF, TiffFormat<ryxTIFF>);
RYX_EXPORT_LINE_FORMAT(G4, TiffFormat<ryxG4>);
RYX_EXPORT_LINE_FORMAT(G3, TiffFormat<ryxG3>);
RYX_EXPORT_TO_FRAME(TIFF, toFrameBuffer);
RYX_EXPORT_COPY_PAGE(TIFF, copyPage);
RYX_EXPORT_CHECK_STREAM(TIFF, checkStream);
RYX_EXPORT_PAGE_CALL(ryxTIFFWrapJPEG, wrapJpeg)
RYX_MODULE_VERSION_TEST(Tiff, 1, "ryxtiff")
