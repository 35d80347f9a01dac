// JPEG 2000 writer: gathers the rows and encodes them losslessly
// (reversible wavelet, one layer) when the record is finished.
#include <string.h>

#include <algorithm>
#include <new>

#include "ryxjp2_internal.h"

namespace {

// Collects caller rows in one buffer and encodes them as a whole. The first writeLine call runs
// startWriter, which checks the format, allocates room for the full image and sets the row size;
// each call then copies one row in. encodeImage later turns those rows into an OpenJPEG image and
// compresses it through callbacks into a MemoryOutput held in memory. Only when that succeeds do
// the bytes go to the record's destination, so a failed encode writes no partial image there.
struct MemoryOutput {
  std::vector<uint8_t> bytes;
  size_t at = 0;
};

// Makes the output at least size bytes long. The callbacks are called from
// OpenJPEG's C code: a failed allocation is a failed write there, never an
// exception.
bool reach(MemoryOutput *out, size_t size) {
  // The buffer only grows: after a seek back, writes replace bytes in place and those behind them
  // stay. Bytes added by resize start as zero, so a skipped gap reads as zeros.
  if (size <= out->bytes.size()) return true;
  try {
    out->bytes.resize(size);
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

OPJ_SIZE_T outputWrite(void *bytes, OPJ_SIZE_T count, void *user) {
  auto *out = static_cast<MemoryOutput *>(user);
  if (!reach(out, out->at + count)) return OPJ_SIZE_T(-1);
  memcpy(out->bytes.data() + out->at, bytes, count);
  out->at += count;
  return count;
}

OPJ_OFF_T outputSkip(OPJ_OFF_T count, void *user) {
  auto *out = static_cast<MemoryOutput *>(user);
  // A backward skip may not pass the start: from position 10, -4 leads to 6, while -12 is refused.
  if (count < 0 && size_t(-count) > out->at) return -1;
  const size_t at = size_t(OPJ_OFF_T(out->at) + count);
  if (!reach(out, at)) return -1;
  out->at = at;
  return count;
}

OPJ_BOOL outputSeek(OPJ_OFF_T to, void *user) {
  auto *out = static_cast<MemoryOutput *>(user);
  if (to < 0 || !reach(out, size_t(to))) return OPJ_FALSE;
  out->at = size_t(to);
  return OPJ_TRUE;
}

bool startWriter(ryx_info *info) {
  int channels = 0;
  switch (info->rawcolorspace) {
    case ryxRAWGRAY:
      channels = 1;
      break;
    case ryxRAWRGB:
      channels = 3;
      break;
    case ryxRAWCMYK:
      channels = 4;
      break;
    default:
      ryxError(info, "JPEG 2000 can only be written from gray, RGB or CMYK rows.");
      return false;
  }
  if (info->srcbitspersample != 8 && info->srcbitspersample != 16) {
    ryxError(info, "JPEG 2000 can only be written from 8- or 16-bit samples.");
    return false;
  }
  // A JP2 file's colour box says CMYK; a bare code stream has no box, and
  // readers take its four components as RGB and alpha.
  if (channels == 4 && info->desttype == ryxJ2K)
    ryxWarning(info,
               "A bare JPEG 2000 code stream cannot say CMYK: readers take its four components as RGB and "
               "alpha. Write a JP2 file to keep CMYK.");
  const int bytesPerSample = info->srcbitspersample / 8;
  const int64_t rowBytes = codecRowBytes(info->srcwidth, channels, bytesPerSample);
  // The height is clamped first because a negative one would turn into a huge unsigned factor.
  const uint64_t total = uint64_t(rowBytes) * uint64_t(std::max(info->srcheight, 0));
  // The sum is made in 64 bits: 8-bit RGB at 30000 x 30000 takes 2,700,000,000 bytes and fits,
  // 40000 x 40000 takes 4,800,000,000 and is refused.
  if (rowBytes == 0 || info->srcheight <= 0 || total > UINT32_MAX) {
    ryxError(info, "The image is too large for the JPEG 2000 writer.");
    return false;
  }
  Jp2Codec *codec = new (std::nothrow) Jp2Codec;
  if (!codec) {
    ryxError(info, "Memory allocation error.");
    return false;
  }
  // Set before the rows are allocated, since dropCodec is given only the record.
  info->handle = codec;
  try {
    codec->rows.resize(size_t(total));
  } catch (const std::bad_alloc &) {
    ryxError(info, "Memory allocation error.");
    dropCodec(info);
    return false;
  }
  codec->channels = channels;
  codec->bytesPerSample = bytesPerSample;
  info->linesize = int32_t(rowBytes);
  // Reached only after every step that can fail, so a refused start leaves the state as it was.
  info->state = ryxWRITINGLINES;
  info->linecount = 0;
  return true;
}

opj_image_t *imageFromRows(ryx_info *info, Jp2Codec *codec) {
  const int channels = codec->channels;
  const uint32_t width = uint32_t(info->srcwidth), height = uint32_t(info->srcheight);
  opj_image_cmptparm_t parts[4];
  memset(parts, 0, sizeof parts);
  for (int c = 0; c < channels; ++c) {
    parts[c].dx = parts[c].dy = 1;
    parts[c].w = width;
    parts[c].h = height;
    parts[c].prec = OPJ_UINT32(codec->bytesPerSample * 8);
    parts[c].sgnd = 0;
  }
  const OPJ_COLOR_SPACE space = channels == 1   ? OPJ_CLRSPC_GRAY
                                : channels == 3 ? OPJ_CLRSPC_SRGB
                                                : OPJ_CLRSPC_CMYK;
  opj_image_t *image = opj_image_create(OPJ_UINT32(channels), parts, space);
  if (!image) return nullptr;
  // opj_image_create leaves the image extent to its caller; encodeImage also reads the size back
  // from here.
  image->x1 = width;
  image->y1 = height;
  const size_t pixels = size_t(width) * height;
  const uint8_t *src = codec->rows.data();
  // Splits interleaved samples into one 32-bit plane per channel. 16-bit samples are read low byte
  // first: 0x34, 0x12 gives 0x1234.
  for (size_t p = 0; p < pixels; ++p)
    for (int c = 0; c < channels; ++c, src += codec->bytesPerSample)
      image->comps[c].data[p] =
          codec->bytesPerSample == 2 ? OPJ_INT32(src[0] | (src[1] << 8)) : OPJ_INT32(src[0]);
  return image;
}

// openjpeg's JP2 writer names an enumerated colour space only for sRGB,
// gray and sYCC and leaves 0 (bilevel) for the rest, which readers then
// take for something else: the colour box of a CMYK image is set to 12.
void markCmyk(std::vector<uint8_t> &bytes) {
  const size_t at = enumeratedColourAt(bytes.data(), bytes.size());
  if (at == 0) return;
  // Written high byte first, as JP2 boxes store numbers: the shifts are 24, 16, 8 and 0.
  for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(uvo_claims::kJp2Cmyk >> (24 - 8 * i));
}

// Resolution levels the image size allows (each halves the smaller side).
int resolutionsFor(uint32_t width, uint32_t height) {
  int levels = 1;
  // A smaller side of 1000 counts 1000, 500, 250 and 125, then stops at 62, giving 5 levels. Below
  // 64 there is one level; from 1024 up the cap of 6 holds.
  for (uint32_t side = std::min(width, height); side >= 64 && levels < 6; side /= 2) ++levels;
  return levels;
}

}  // namespace

bool encodeImage(ryx_info *info, Jp2Codec *codec) {
  opj_image_t *image = imageFromRows(info, codec);
  if (!image) {
    ryxError(info, "Memory allocation error.");
    return false;
  }
  const bool file = info->desttype != ryxJ2K;
  opj_codec_t *encoder = opj_create_compress(file ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
  opj_cparameters_t parameters;
  opj_set_default_encoder_parameters(&parameters);
  parameters.tcp_numlayers = 1;
  parameters.tcp_rates[0] = 0;  // lossless
  parameters.irreversible = 0;
  parameters.cp_disto_alloc = 1;
  parameters.numresolution = resolutionsFor(image->x1, image->y1);
  // The colour transform works on three components, so gray and CMYK go without it.
  parameters.tcp_mct = codec->channels == 3 ? 1 : 0;
  MemoryOutput out;
  opj_stream_t *stream = opj_stream_create(1 << 16, OPJ_FALSE);
  bool ok = encoder && stream;
  if (ok) {
    connectHandlers(info, encoder);
    // No free function is given because out lives on this stack frame.
    opj_stream_set_user_data(stream, &out, nullptr);
    opj_stream_set_write_function(stream, outputWrite);
    opj_stream_set_skip_function(stream, outputSkip);
    opj_stream_set_seek_function(stream, outputSeek);
    ok = opj_setup_encoder(encoder, &parameters, image) && opj_start_compress(encoder, image, stream) &&
         opj_encode(encoder, stream) && opj_end_compress(encoder, stream);
    if (!ok) ryxError(info, "Unable to encode the JPEG 2000 image.");
  }
  if (stream) opj_stream_destroy(stream);
  if (encoder) opj_destroy_codec(encoder);
  opj_image_destroy(image);
  // Patched after opj_end_compress, when the header is complete; a bare code stream has no box to
  // patch.
  if (ok && file && codec->channels == 4) markCmyk(out.bytes);
  if (ok) ok = codecWriteDestination(info, out.bytes.data(), out.bytes.size());
  // Runs after a failed encode too.
  codecFinishDestination(info);
  return ok;
}

namespace {}  // namespace

namespace ryxjp2 {

int32_t writeLine(ryx_info *info, const uint8_t *bytes, int32_t size) {
  RYX_ASSERT(info != NULL);
  if (info->state == ryxINITEDREAD || info->state == ryxREADINGLINES) {
    ryxError(info, "Can not write while reading.");
    return 0;
  }
  // Must come before the size check: linesize is set by startWriter.
  if (info->state == ryxDEFAULTSTATE && !startWriter(info)) return 0;
  if (size < info->linesize) {
    ryxError(info, "The row is shorter than the image width.");
    return 0;
  }
  if (info->linecount >= info->srcheight) {
    ryxError(info, "Every row of the JPEG 2000 image has been written.");
    return 0;
  }
  Jp2Codec *codec = codecOf(info);
  // The offset is widened to 64 bits because the buffer may exceed 2 GB. Only linesize bytes are
  // copied; extra bytes in a longer row are ignored.
  memcpy(codec->rows.data() + int64_t(info->linecount) * info->linesize, bytes, size_t(info->linesize));
  ++info->linecount;
  return size;
}

}  // namespace ryxjp2
