// JPEG 2000 module: what the reader and writer share (the codec's message
// handlers, the record, JP2 boxes), Destroy, and every export of the module
// with its version test.
#include <string.h>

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

// Boxes are walked by their lengths: a box may have a 64-bit length (length
// field 1) or run to the end of its container (0).
bool findBox(const uint8_t *bytes, size_t from, size_t to, const char *kind, size_t &start, size_t &end) {
  for (size_t at = from; at + 8 <= to;) {
    uint64_t length = bigEndian32(bytes + at), header = 8;
    if (length == 1) {
      if (to - at < 16) return false;
      length = uint64_t(bigEndian32(bytes + at + 8)) << 32 | bigEndian32(bytes + at + 12);
      header = 16;
    } else if (length == 0) {
      length = to - at;
    }
    if (length < header || length > to - at) return false;
    if (memcmp(bytes + at + 4, kind, 4) == 0) {
      start = at + size_t(header);
      end = at + size_t(length);
      return true;
    }
    at += size_t(length);
  }
  return false;
}

// Where a JP2 file's colour box holds an enumerated colour space (method 1),
// the offset of its 4-byte code; 0 when there is none.
size_t enumeratedColourAt(const uint8_t *bytes, size_t size) {
  size_t header, headerEnd, colour, colourEnd;
  if (!findBox(bytes, 0, size, "jp2h", header, headerEnd) ||
      !findBox(bytes, header, headerEnd, "colr", colour, colourEnd) || colourEnd - colour < 7 ||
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
