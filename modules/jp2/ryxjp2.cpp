// JPEG 2000 module: JP2 files (format code 13) and bare J2K code streams
// (16) through openjpeg. The reader decodes the whole image on the first row
// and hands out interleaved rows of 8-bit samples, or 16-bit little-endian
// ones when the destination keeps 16 bits; the writer gathers the rows and
// encodes them losslessly (reversible wavelet, one layer) when the record
// is finished.
#include <string.h>

#include <openjpeg.h>

#include <algorithm>
#include <new>
#include <vector>

#include "codec_bytes.h"
#include "ryx_module_assert.h"
#include "ryx_module.h"

#define RYX_ASSERT(expression) RYX_MODULE_ASSERT(expression, "ryxjp2")

namespace {

const uint8_t kJp2Signature[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};

struct Jp2Codec {
  // Reading
  std::vector<uint8_t> held;  // the encoded source when not a buffer
  const uint8_t *data = nullptr;
  size_t size = 0;
  size_t at = 0;
  opj_codec_t *decoder = nullptr;
  opj_stream_t *stream = nullptr;
  opj_image_t *image = nullptr;
  bool decoded = false;
  bool wide = false;       // rows carry 16-bit samples
  uint32_t delivered = 0;  // components per delivered pixel
  // Writing
  std::vector<uint8_t> rows;  // every row handed in
  int channels = 0;
  int bytesPerSample = 1;
};

Jp2Codec *codecOf(ryx_info *info) { return static_cast<Jp2Codec *>(info->handle); }

void reportError(const char *text, void *info) { ryxError(static_cast<ryx_info *>(info), text); }
void reportWarning(const char *text, void *info) { ryxWarning(static_cast<ryx_info *>(info), text); }
void ignoreInfo(const char *, void *) {}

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

// --- reading ----------------------------------------------------------------------

OPJ_SIZE_T streamRead(void *bytes, OPJ_SIZE_T count, void *user) {
  auto *codec = static_cast<Jp2Codec *>(user);
  size_t left = codec->size - codec->at;
  if (left == 0) return OPJ_SIZE_T(-1);
  size_t n = std::min<size_t>(count, left);
  memcpy(bytes, codec->data + codec->at, n);
  codec->at += n;
  return n;
}

OPJ_OFF_T streamSkip(OPJ_OFF_T count, void *user) {
  auto *codec = static_cast<Jp2Codec *>(user);
  if (count < 0 && size_t(-count) > codec->at) return -1;
  if (count > 0 && size_t(count) > codec->size - codec->at) count = OPJ_OFF_T(codec->size - codec->at);
  codec->at = size_t(OPJ_OFF_T(codec->at) + count);
  return count;
}

OPJ_BOOL streamSeek(OPJ_OFF_T to, void *user) {
  auto *codec = static_cast<Jp2Codec *>(user);
  if (to < 0 || uint64_t(to) > codec->size) return OPJ_FALSE;
  codec->at = size_t(to);
  return OPJ_TRUE;
}

opj_stream_t *memoryReadStream(Jp2Codec *codec) {
  opj_stream_t *stream = opj_stream_create(1 << 16, OPJ_TRUE);
  if (!stream) return nullptr;
  opj_stream_set_user_data(stream, codec, nullptr);
  opj_stream_set_user_data_length(stream, codec->size);
  opj_stream_set_read_function(stream, streamRead);
  opj_stream_set_skip_function(stream, streamSkip);
  opj_stream_set_seek_function(stream, streamSeek);
  return stream;
}

uint32_t bigEndian32(const uint8_t *at) {
  return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
}

// The first box of type kind in bytes [from, to): start of its contents and
// its end, or false when there is none. A box may have a 64-bit length
// (length field 1) or run to the end of its container (0).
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

const uint32_t kEnumeratedCmyk = 12, kEnumeratedSrgb = 16;

// Four components in a file whose colour box says sRGB are RGB and an
// opacity channel; four components otherwise are CMYK.
bool isRgbWithAlpha(const Jp2Codec *codec) {
  if (codec->image->numcomps != 4) return false;
  const size_t at = enumeratedColourAt(codec->data, codec->size);
  return at != 0 && bigEndian32(codec->data + at) == kEnumeratedSrgb;
}

// The colour the components stand for; 0 when the module cannot deliver it.
int32_t colourOf(const Jp2Codec *codec) {
  switch (codec->image->numcomps) {
    case 1:
      return ryxCSGRAY;
    case 3:
      return ryxCSRGB;
    case 4:
      return isRgbWithAlpha(codec) ? ryxCSRGB : ryxCSCMYK;
    default:
      return 0;
  }
}

// Every component must cover the whole grid at full resolution with the same
// precision of 1 to 16 bits.
bool checkComponents(ryx_info *info, const Jp2Codec *codec) {
  const opj_image_t *image = codec->image;
  const uint32_t width = image->x1 - image->x0, height = image->y1 - image->y0;
  if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) {
    ryxError(info, "The JPEG 2000 image has no usable size.");
    return false;
  }
  if (colourOf(codec) == 0) {
    ryxError(info, "Only gray, RGB and CMYK JPEG 2000 images can be read.");
    return false;
  }
  for (uint32_t c = 0; c < image->numcomps; ++c) {
    const opj_image_comp_t &comp = image->comps[c];
    if (comp.dx != 1 || comp.dy != 1 || comp.prec < 1 || comp.prec > 16 ||
        comp.prec != image->comps[0].prec) {
      ryxError(info, "The JPEG 2000 image has subsampled or unequal components.");
      return false;
    }
  }
  return true;
}

// Every tile takes at least one tile-part: a start-of-tile segment (12
// bytes) and a start-of-data marker (2 bytes).
constexpr uint64_t kLeastTileBytes = 14;

bool isJp2File(const uint8_t *data, size_t size) {
  return size >= sizeof kJp2Signature && memcmp(data, kJp2Signature, sizeof kJp2Signature) == 0;
}

// The code stream of a JP2 file (the contents of its first "jp2c" box) or
// the bare code stream itself; size 0 when the boxes do not lead to one.
void codeStreamOf(const uint8_t *data, size_t size, const uint8_t *&stream, size_t &length) {
  stream = data;
  length = size;
  if (!isJp2File(data, size)) return;
  size_t start = 0, end = 0;
  length = findBox(data, 0, size, "jp2c", start, end) ? end - start : 0;
  stream = data + start;
}

// A code stream too short to hold the tiles its size marker lays out is
// refused before the decoder sets up a tile record for each of them (a
// few bytes can claim millions). Marker layouts the decoder rejects anyway
// are left to it.
bool tilesFitSource(ryx_info *info, const uint8_t *data, size_t size) {
  const uint8_t *cs = nullptr;
  size_t length = 0;
  codeStreamOf(data, size, cs, length);
  // SOC, then SIZ: Lsiz Rsiz Xsiz Ysiz XOsiz YOsiz XTsiz YTsiz XTOsiz YTOsiz.
  // The decoder passes over a repeated SOC, so the first SIZ marker near
  // the start is the one it reads.
  if (length < 40 || cs[0] != 0xFF || cs[1] != 0x4F) return true;
  size_t at = 2;
  while (at + 40 <= length && at < 256 && !(cs[at] == 0xFF && cs[at + 1] == 0x51)) ++at;
  if (at + 40 > length || at >= 256) return true;
  const uint8_t *siz = cs + at - 2;  // the offsets below count from the SOC before a SIZ
  const uint64_t x1 = bigEndian32(siz + 8), y1 = bigEndian32(siz + 12), tileW = bigEndian32(siz + 24),
                 tileH = bigEndian32(siz + 28);
  const uint64_t tileX0 = bigEndian32(siz + 32), tileY0 = bigEndian32(siz + 36);
  if (tileW == 0 || tileH == 0 || tileX0 >= x1 || tileY0 >= y1) return true;
  const uint64_t tiles = ((x1 - tileX0 + tileW - 1) / tileW) * ((y1 - tileY0 + tileH - 1) / tileH);
  if (tiles * kLeastTileBytes <= length) return true;
  ryxError(info, "The JPEG 2000 code stream is too short for the image size it declares.");
  return false;
}

const uint16_t kStartOfTile = 0xFF90;

// How many distinct tiles the code stream holds tile-parts of: the main
// header's marker segments are skipped to the first start-of-tile marker,
// then each tile-part is stepped over by its own length. A tile-part of
// length 0 runs to the end of the stream and is the last one.
uint64_t tilesPresent(const uint8_t *cs, size_t length, uint64_t tiles) {
  auto big16 = [cs](size_t at) { return uint16_t(cs[at] << 8 | cs[at + 1]); };
  size_t at = 2;  // past the start-of-codestream marker
  while (at + 4 <= length && big16(at) != kStartOfTile) {
    if (cs[at] != 0xFF) return 0;
    at += 2 + size_t(big16(at + 2));
  }
  std::vector<bool> seen(size_t(tiles), false);
  uint64_t present = 0;
  while (at + 12 <= length && big16(at) == kStartOfTile) {
    const uint16_t tile = big16(at + 4);
    const uint64_t partLength = bigEndian32(cs + at + 6);
    if (tile < tiles && !seen[tile]) {
      seen[tile] = true;
      ++present;
    }
    if (partLength == 0 || partLength < 14 || partLength > length - at) break;
    at += size_t(partLength);
  }
  return present;
}

// Once the header is read: a code stream whose tile-parts cover fewer tiles
// than its size marker lays out is refused, since the decoder would fill
// the missing tiles in silently. The tile count is bounded by the source
// size (tilesFitSource), so the table of seen tiles is too.
bool everyTilePresent(ryx_info *info, Jp2Codec *codec) {
  opj_codestream_info_v2_t *layout = opj_get_cstr_info(codec->decoder);
  if (!layout) {
    ryxError(info, "Unable to read the JPEG 2000 header.");
    return false;
  }
  const uint64_t tiles = uint64_t(layout->tw) * layout->th;
  opj_destroy_cstr_info(&layout);
  const uint8_t *cs = nullptr;
  size_t length = 0;
  codeStreamOf(codec->data, codec->size, cs, length);
  if (tiles * kLeastTileBytes <= length && tilesPresent(cs, length, tiles) >= tiles) return true;
  ryxError(info, "The JPEG 2000 code stream holds fewer tiles than the image size it declares.");
  return false;
}

int openReader(ryx_info *info) {
  if (info->state == ryxINITEDREAD) return 1;
  Jp2Codec *codec = new (std::nothrow) Jp2Codec;
  if (!codec) {
    ryxError(info, "Memory allocation error.");
    return 0;
  }
  info->handle = codec;
  bool ok = codecReadWholeSource(info, codec->held, codec->data, codec->size);
  if (ok && codec->size == 0) {
    ryxError(info, "The JPEG 2000 source is empty.");
    ok = false;
  }
  if (ok) {
    // The data tells a JP2 file from a bare code stream whatever the code.
    codec->decoder =
        opj_create_decompress(isJp2File(codec->data, codec->size) ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    codec->stream = memoryReadStream(codec);
    ok = codec->decoder && codec->stream && tilesFitSource(info, codec->data, codec->size);
    if (ok) {
      connectHandlers(info, codec->decoder);
      ok = opj_setup_decoder(codec->decoder, &parameters) &&
           opj_decoder_set_strict_mode(codec->decoder, OPJ_TRUE) &&
           opj_read_header(codec->stream, codec->decoder, &codec->image);
      if (!ok) ryxError(info, "Unable to read the JPEG 2000 header.");
    }
    ok = ok && checkComponents(info, codec) && everyTilePresent(info, codec);
  }
  if (!ok) {
    dropCodec(info);
    return 0;
  }
  const opj_image_t *image = codec->image;
  info->srcwidth = int32_t(image->x1 - image->x0);
  info->srcheight = int32_t(image->y1 - image->y0);
  info->srccolorspace = colourOf(codec);
  info->srcbitspersample = image->comps[0].prec > 8 ? 16 : 8;
  // The opacity channel is delivered only when the caller keeps alpha.
  const bool alpha = isRgbWithAlpha(codec) && info->keepalpha;
  codec->delivered = isRgbWithAlpha(codec) && !alpha ? 3 : image->numcomps;
  info->srcchannels = int32_t(codec->delivered);
  info->srcsamplesperpixel = int32_t(codec->delivered);
  info->alphacount = alpha ? 1 : 0;
  info->srcimageorder = ryxORDERINTERLEAVED;
  info->srcpagecount = 1;
  info->state = ryxINITEDREAD;
  info->linecount = 0;
  return 1;
}

bool decodeImage(ryx_info *info) {
  if (!openReader(info)) return false;
  Jp2Codec *codec = codecOf(info);
  if (!opj_decode(codec->decoder, codec->stream, codec->image) ||
      !opj_end_decompress(codec->decoder, codec->stream)) {
    ryxError(info, "Unable to decode the JPEG 2000 image.");
    return false;
  }
  const opj_image_t *image = codec->image;
  for (uint32_t c = 0; c < image->numcomps; ++c)
    if (!image->comps[c].data) {
      ryxError(info, "The JPEG 2000 image has a component without data.");
      return false;
    }
  codec->wide = info->srcbitspersample == 16 && info->destbitspersample == 16;
  const int64_t rowBytes = codecRowBytes(info->srcwidth, codec->delivered, codec->wide ? 2 : 1);
  if (rowBytes == 0) {
    ryxError(info, "The image rows are too long.");
    return false;
  }
  info->linesize = int32_t(rowBytes);
  codec->decoded = true;
  info->state = ryxREADINGLINES;
  info->linecount = 0;
  return true;
}

// A sample brought from the component's precision to 8 or 16 bits.
uint32_t scaled(int32_t value, const opj_image_comp_t &comp, int bits) {
  int64_t v = value + (comp.sgnd ? int64_t(1) << (comp.prec - 1) : 0);
  const int64_t top = (int64_t(1) << comp.prec) - 1;
  v = std::max<int64_t>(0, std::min(v, top));
  if (int(comp.prec) == bits) return uint32_t(v);
  const int64_t outTop = (int64_t(1) << bits) - 1;
  return uint32_t((v * outTop + top / 2) / top);
}

void deliverRow(Jp2Codec *codec, int32_t row, int32_t width, uint8_t *out) {
  const opj_image_t *image = codec->image;
  const uint32_t channels = codec->delivered;
  for (uint32_t c = 0; c < channels; ++c) {
    const opj_image_comp_t &comp = image->comps[c];
    const OPJ_INT32 *src = comp.data + int64_t(row) * comp.w;
    if (codec->wide) {
      for (int32_t x = 0; x < width; ++x) {
        uint32_t v = scaled(src[x], comp, 16);
        uint8_t *at = out + (int64_t(x) * channels + c) * 2;
        at[0] = uint8_t(v);
        at[1] = uint8_t(v >> 8);
      }
    } else {
      for (int32_t x = 0; x < width; ++x) out[int64_t(x) * channels + c] = uint8_t(scaled(src[x], comp, 8));
    }
  }
}

int getInfo(ryx_info *info) {
  RYX_ASSERT(info != NULL);
  RYX_ASSERT(info->state != ryxWRITINGLINES);
  if (info->state == ryxREADINGLINES) return 1;
  return openReader(info);
}

int32_t readRow(ryx_info *info, uint8_t *outdata, int32_t size) {
  RYX_ASSERT(info != NULL);
  if (info->state == ryxWRITINGLINES) {
    ryxError(info, "Can not read while writing.");
    return 0;
  }
  if (info->state != ryxREADINGLINES && !decodeImage(info)) {
    dropCodec(info);
    info->state = ryxDEFAULTSTATE;
    return 0;
  }
  if (!codecNextRowFits(info, size, info->srcheight)) return 0;
  deliverRow(codecOf(info), info->linecount++, info->srcwidth, outdata);
  return info->linesize;
}

// --- writing ----------------------------------------------------------------------

struct MemoryOutput {
  std::vector<uint8_t> bytes;
  size_t at = 0;
};

OPJ_SIZE_T outputWrite(void *bytes, OPJ_SIZE_T count, void *user) {
  auto *out = static_cast<MemoryOutput *>(user);
  if (out->at + count > out->bytes.size()) out->bytes.resize(out->at + count);
  memcpy(out->bytes.data() + out->at, bytes, count);
  out->at += count;
  return count;
}

OPJ_OFF_T outputSkip(OPJ_OFF_T count, void *user) {
  auto *out = static_cast<MemoryOutput *>(user);
  if (count < 0 && size_t(-count) > out->at) return -1;
  out->at = size_t(OPJ_OFF_T(out->at) + count);
  if (out->at > out->bytes.size()) out->bytes.resize(out->at);
  return count;
}

OPJ_BOOL outputSeek(OPJ_OFF_T to, void *user) {
  auto *out = static_cast<MemoryOutput *>(user);
  if (to < 0) return OPJ_FALSE;
  out->at = size_t(to);
  if (out->at > out->bytes.size()) out->bytes.resize(out->at);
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
  const int bytesPerSample = info->srcbitspersample / 8;
  const int64_t rowBytes = codecRowBytes(info->srcwidth, channels, bytesPerSample);
  const uint64_t total = uint64_t(rowBytes) * uint64_t(std::max(info->srcheight, 0));
  if (rowBytes == 0 || info->srcheight <= 0 || total > UINT32_MAX) {
    ryxError(info, "The image is too large for the JPEG 2000 writer.");
    return false;
  }
  Jp2Codec *codec = new (std::nothrow) Jp2Codec;
  if (!codec) {
    ryxError(info, "Memory allocation error.");
    return false;
  }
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
  image->x1 = width;
  image->y1 = height;
  const size_t pixels = size_t(width) * height;
  const uint8_t *src = codec->rows.data();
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
  for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(kEnumeratedCmyk >> (24 - 8 * i));
}

// Resolution levels the image size allows (each halves the smaller side).
int resolutionsFor(uint32_t width, uint32_t height) {
  int levels = 1;
  for (uint32_t side = std::min(width, height); side >= 64 && levels < 6; side /= 2) ++levels;
  return levels;
}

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
  parameters.tcp_mct = codec->channels == 3 ? 1 : 0;
  MemoryOutput out;
  opj_stream_t *stream = opj_stream_create(1 << 16, OPJ_FALSE);
  bool ok = encoder && stream;
  if (ok) {
    connectHandlers(info, encoder);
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
  if (ok && file && codec->channels == 4) markCmyk(out.bytes);
  if (ok) ok = codecWriteDestination(info, out.bytes.data(), out.bytes.size());
  codecFinishDestination(info);
  return ok;
}

int32_t writeRow(ryx_info *info, const uint8_t *bytes, int32_t size) {
  RYX_ASSERT(info != NULL);
  if (info->state == ryxINITEDREAD || info->state == ryxREADINGLINES) {
    ryxError(info, "Can not write while reading.");
    return 0;
  }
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
  memcpy(codec->rows.data() + int64_t(info->linecount) * info->linesize, bytes, size_t(info->linesize));
  ++info->linecount;
  return size;
}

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

}  // namespace

// The same codec serves the file format and the bare code stream.
extern "C" {
RYX_MODULE_API int ryxJP2GetInfo(ryx_info *info) { return getInfo(info); }
RYX_MODULE_API int ryxJ2KGetInfo(ryx_info *info) { return getInfo(info); }
RYX_MODULE_API int32_t ryxJP2ReadNextScanLine(ryx_info *info, uint8_t *bytes, int32_t size) {
  return readRow(info, bytes, size);
}
RYX_MODULE_API int32_t ryxJ2KReadNextScanLine(ryx_info *info, uint8_t *bytes, int32_t size) {
  return readRow(info, bytes, size);
}
RYX_MODULE_API int32_t ryxJP2WriteNextScanLine(ryx_info *info, const uint8_t *bytes, int32_t size) {
  return writeRow(info, bytes, size);
}
RYX_MODULE_API int32_t ryxJ2KWriteNextScanLine(ryx_info *info, const uint8_t *bytes, int32_t size) {
  return writeRow(info, bytes, size);
}
RYX_MODULE_API void ryxDestroyJP2(ryx_info *info) { destroy(info); }
RYX_MODULE_API void ryxDestroyJ2K(ryx_info *info) { destroy(info); }

RYX_MODULE_VERSION_TEST(Jp2, 0, "ryxjp2")
}
