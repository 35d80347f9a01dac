// JPEG module: the exports that serve readers and writers alike, Destroy and
// the version test, and the codec's error handling.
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

// Data that ends early or breaks off inside a segment would be decoded as a
// gray tail by libjpeg: that is a failed read here, not a warning.
bool isDataFault(int code) {
  return code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER || code == JWRN_MUST_RESYNC;
}

void emitMessage(j_common_ptr common, int level) {
  if (level >= 0) return;
  auto *errors = reinterpret_cast<JpegErrors *>(common->err);
  if (isDataFault(common->err->msg_code)) reportAndJump(common);
  if (common->err->num_warnings++ == 0) {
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
}

JpegCodec *jpegCodecOf(ryx_info *info) { return static_cast<JpegCodec *>(info->handle); }

void jpegDropCodec(ryx_info *info) {
  JpegCodec *codec = jpegCodecOf(info);
  if (!codec) return;
  if (codec->decoding) jpeg_destroy_decompress(&codec->decoder);
  if (codec->encoding) jpeg_destroy_compress(&codec->encoder);
  if (codec->frame) info->freefn(codec->frame);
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

extern "C" RYX_MODULE_API void ryxDestroyJPEG(ryx_info *info) {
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

RYX_MODULE_VERSION_TEST(Jpeg, 0, "ryxjpeg")
