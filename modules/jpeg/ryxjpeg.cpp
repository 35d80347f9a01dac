// JPEG module: Destroy, which serves readers and writers alike, the codec's
// error handling, and every export of the module with its version test.
#include <string.h>

#include "ryxjpeg_internal.h"
#include "ryx_module.h"

namespace {

void reportAndJump(j_common_ptr common) {
  auto *errors = reinterpret_cast<JpegErrors *>(common->err);
  char text[JMSG_LENGTH_MAX];
  common->err->format_message(common, text);
  ryxError(errors->info, text);
  longjmp(errors->jump, 1);
}

bool isRestartMarker(int marker) { return marker >= JPEG_RST0 && marker <= JPEG_RST0 + 7; }

// Marker codes start at SOF0; libjpeg passes over smaller ones as stray
// bytes while it looks for a restart marker.
const int kFirstMarker = 0xC0;

// Whether a warning about the data means that the rest of the image is lost
// (libjpeg would go on with a gray tail): that is a failed read here. Data
// that ends before the image does is lost. A segment that breaks off at a
// restart marker, or a search for the expected restart marker that meets
// another restart marker or stray bytes, resumes decoding at that marker, as
// djpeg does, and stays a warning; one that meets any other marker (the end
// of the image, another scan) leaves nothing to resume from.
bool losesTheRest(j_common_ptr common) {
  const int code = common->err->msg_code;
  if (code == JWRN_JPEG_EOF) return true;
  if (code == JWRN_HIT_MARKER)
    return !common->is_decompressor ||
           !isRestartMarker(reinterpret_cast<j_decompress_ptr>(common)->unread_marker);
  if (code == JWRN_MUST_RESYNC) {
    const int marker = common->err->msg_parm.i[0];
    return marker >= kFirstMarker && !isRestartMarker(marker);
  }
  return false;
}

// Each kind of warning is logged once per image: a damaged file repeats the
// same warning for every restart interval.
void emitMessage(j_common_ptr common, int level) {
  if (level >= 0) return;
  auto *errors = reinterpret_cast<JpegErrors *>(common->err);
  if (losesTheRest(common)) reportAndJump(common);
  ++common->err->num_warnings;
  const int code = common->err->msg_code;
  if (code >= 0 && code < JMSG_LASTMSGCODE && !errors->warned[code]) {
    errors->warned[code] = true;
    char text[JMSG_LENGTH_MAX];
    common->err->format_message(common, text);
    ryxWarning(errors->info, text);
  }
}

}  // namespace

void jpegInitErrors(JpegErrors &errors, ryx_info *info) {
  jpeg_std_error(&errors.pub);
  errors.pub.error_exit = reportAndJump;
  errors.pub.emit_message = emitMessage;
  errors.info = info;
  memset(errors.warned, 0, sizeof errors.warned);
}

JpegCodec *jpegCodecOf(ryx_info *info) { return static_cast<JpegCodec *>(info->handle); }

void jpegDropCodec(ryx_info *info) {
  JpegCodec *codec = jpegCodecOf(info);
  if (!codec) return;
  if (codec->decoding) jpeg_destroy_decompress(&codec->decoder);
  if (codec->encoding) jpeg_destroy_compress(&codec->encoder);
  if (codec->frame) info->freefn(codec->frame);
  jpegDropTurnStore(codec);
  delete codec;
  info->handle = nullptr;
}

void jpegInvert(uint8_t *bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) bytes[i] = uint8_t(~bytes[i]);
}

void jpegTurnedRow(const uint8_t *image, int64_t width, int64_t height, int pixel, int32_t turn, int64_t row,
                   uint8_t *out) {
  const int64_t stride = width * pixel;
  switch (turn) {
    case 90:  // the turned row is column `row`, read from the bottom up
      for (int64_t c = 0; c < height; ++c)
        memcpy(out + c * pixel, image + (height - 1 - c) * stride + row * pixel, size_t(pixel));
      break;
    case 180: {
      const uint8_t *src = image + (height - 1 - row) * stride;
      for (int64_t c = 0; c < width; ++c)
        memcpy(out + c * pixel, src + (width - 1 - c) * pixel, size_t(pixel));
      break;
    }
    case 270:  // column width-1-row, read from the top down
      for (int64_t c = 0; c < height; ++c)
        memcpy(out + c * pixel, image + c * stride + (width - 1 - row) * pixel, size_t(pixel));
      break;
    default:
      memcpy(out, image + row * stride, size_t(stride));
      break;
  }
}

void ryxjpeg::destroy(ryx_info *info) {
  RYX_ASSERT(info != NULL);
  switch (info->state) {
    case ryxINITEDREAD:
    case ryxREADINGLINES:
      jpegEndReader(info);
      break;
    case ryxWRITINGLINES:
      jpegEndWriter(info);
      break;
    default:
      jpegDropCodec(info);
      return;
  }
  info->state = ryxDEFAULTSTATE;
  info->linecount = 0;
}

RYX_EXPORT_LINE_FORMAT(JPEG, ryxjpeg);
RYX_EXPORT_TRANSFORM(JPEG, ryxjpeg::transform);
RYX_EXPORT_CHECK_STREAM(JPEG, ryxjpeg::checkStream);
RYX_MODULE_VERSION_TEST(Jpeg, 0, "ryxjpeg")
