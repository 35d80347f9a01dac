// Lossless quarter turns of a whole JPEG file (a translation from JPEG to
// JPEG with rows asked turned): the DCT coefficients are turned by
// TurboJPEG, so no pixel is decoded or re-encoded. When the image size is
// not a whole number of coding blocks the turn cannot be exact; the host then
// decodes, turns and encodes every row, and this module hands the source's
// own quantisation tables and sampling factors to that encoder so that the
// result stays as close to the source as re-encoding allows.
#include <string.h>

#include <turbojpeg.h>

#include <vector>

#include "codec_bytes.h"
#include "ryxjpeg_internal.h"

namespace {

int transformOf(int32_t turn) {
  switch (turn) {
    case 90:
      return TJXOP_ROT90;
    case 180:
      return TJXOP_ROT180;
    case 270:
      return TJXOP_ROT270;
    default:
      return TJXOP_NONE;
  }
}

bool readCodingOf(ryx_info *info, JpegCodec *codec, const uint8_t *data, size_t size) {
  if (setjmp(codec->errors.jump)) return false;
  j_decompress_ptr decoder = &codec->decoder;
  jpeg_create_decompress(decoder);
  codec->decoding = true;
  jpeg_mem_src(decoder, data, (unsigned long)size);
  jpeg_read_header(decoder, TRUE);
  for (int n = 0; n < 4; ++n) {
    const JQUANT_TBL *table = decoder->quant_tbl_ptrs[n];
    if (!table || (info->destqtableset & (1u << n))) continue;
    for (int i = 0; i < 64; ++i) info->destqtable[n][i] = table->quantval[i];
    info->destqtableset |= 1u << n;
  }
  if (info->destsubsamplingcount == 0 && decoder->num_components <= 4) {
    for (int c = 0; c < decoder->num_components; ++c) {
      info->destsubsamplingh[c] = decoder->comp_info[c].h_samp_factor;
      info->destsubsamplingv[c] = decoder->comp_info[c].v_samp_factor;
    }
    info->destsubsamplingcount = decoder->num_components;
  }
  return true;
}

// Keeps the source's tables and sampling factors for the re-encoding.
void keepSourceCoding(ryx_info *info, const uint8_t *data, size_t size) {
  JpegCodec *codec = new (std::nothrow) JpegCodec;
  if (!codec) return;
  info->handle = codec;
  jpegInitErrors(codec->errors, info);
  codec->decoder.err = &codec->errors.pub;
  readCodingOf(info, codec, data, size);
  jpegDropCodec(info);
}

}  // namespace

// 1: the turned file was written; 0: failure (reported); -1: the image cannot
// be turned exactly, and its rows are to be turned and encoded instead.
int ryxjpeg::transform(ryx_info *info) {
  RYX_ASSERT(info != NULL);
  RYX_ASSERT(info->state == ryxDEFAULTSTATE);
  std::vector<uint8_t> held;
  const uint8_t *data = nullptr;
  size_t size = 0;
  if (!codecReadWholeSource(info, held, data, size)) return 0;
  if (size == 0) {
    ryxError(info, "The JPEG source is empty.");
    return 0;
  }
  tjhandle transformer = tjInitTransform();
  if (!transformer) {
    ryxError(info, tjGetErrorStr2(nullptr));
    return 0;
  }
  tjtransform turn;
  memset(&turn, 0, sizeof turn);
  turn.op = transformOf(info->srcrotate);
  // Markers (comments, EXIF) are not carried over, as the row path does not
  // carry them either; preserved metadata is written by the caller.
  turn.options = TJXOPT_PERFECT | TJXOPT_COPYNONE;
  unsigned char *turned = nullptr;
  unsigned long turnedSize = 0;
  int result = tjTransform(transformer, data, (unsigned long)size, 1, &turned, &turnedSize, &turn, 0);
  int status = 1;
  if (result != 0) {
    // A header that cannot be read is a failure; an inexact turn is not.
    int width = 0, height = 0, sampling = 0, colours = 0;
    if (tjDecompressHeader3(transformer, data, (unsigned long)size, &width, &height, &sampling, &colours) !=
        0) {
      ryxError(info, tjGetErrorStr2(transformer));
      status = 0;
    } else {
      keepSourceCoding(info, data, size);
      status = -1;
    }
  } else if (!codecWriteDestination(info, turned, turnedSize)) {
    status = 0;
  }
  if (status == 1) codecFinishDestination(info);
  tjFree(turned);
  tjDestroy(transformer);
  return status;
}
