// JPEG 2000 module: what the reader and writer share (the codec's message
// handlers, the record, the colour box), Destroy, and every export of the module
// with its version test.
#include "ryx_module.h"
#include "ryxjp2_internal.h"

namespace {

void reportError(const char *text, void *info) { ryxError(static_cast<ryx_info *>(info), text); }
void reportWarning(const char *text, void *info) { ryxWarning(static_cast<ryx_info *>(info), text); }
void ignoreInfo(const char *, void *) {}

}  // namespace

void connectHandlers(ryx_info *info, opj_codec_t *codec) {
  opj_set_error_handler(codec, reportError, info);
  opj_set_warning_handler(codec, reportWarning, info);
  opj_set_info_handler(codec, ignoreInfo, nullptr);
}

void dropCodec(ryx_info *info) {
  Jp2Codec *codec = codecOf(info);
  if (!codec) return;
  if (codec->image) opj_image_destroy(codec->image);
  if (codec->stream) opj_stream_destroy(codec->stream);
  if (codec->decoder) opj_destroy_codec(codec->decoder);
  delete codec;
  info->handle = nullptr;
}

// Where a JP2 file's colour box holds an enumerated colour space (method 1),
// the offset of its 4-byte code; 0 when there is none.
size_t enumeratedColourAt(const uint8_t *bytes, size_t size) {
  size_t header, headerEnd, colour, colourEnd;
  if (!uvo_claims::jp2Box(bytes, 0, size, "jp2h", header, headerEnd) ||
      !uvo_claims::jp2Box(bytes, header, headerEnd, "colr", colour, colourEnd) || colourEnd - colour < 7 ||
      bytes[colour] != 1)
    return 0;
  return colour + 3;
}

namespace ryxjp2 {

void destroy(ryx_info *info) {
  RYX_ASSERT(info != NULL);
  if (info->state == ryxWRITINGLINES) {
    if (info->linecount < info->srcheight)
      ryxError(info, "The JPEG 2000 image was ended before all its rows were written.");
    else
      encodeImage(info, codecOf(info));
  }
  dropCodec(info);
  info->state = ryxDEFAULTSTATE;
  info->linecount = 0;
}

}  // namespace ryxjp2

RYX_EXPORT_LINE_FORMAT(JP2, ryxjp2);
RYX_EXPORT_LINE_FORMAT(J2K, ryxjp2);
RYX_MODULE_VERSION_TEST(Jp2, 0, "ryxjp2")
