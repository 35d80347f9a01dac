// JPEG 2000 reader: decodes the whole image on the first row and hands out
// interleaved rows of 8-bit samples, or 16-bit little-endian ones when the
// destination keeps 16 bits.
#include <string.h>

#include <algorithm>
#include <new>

#include "ryxjp2_internal.h"
#include "uvo_claims.h"

namespace {

const uint8_t kJp2Signature[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};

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

bool isJp2File(const uint8_t *data, size_t size) {
  return size >= sizeof kJp2Signature && memcmp(data, kJp2Signature, sizeof kJp2Signature) == 0;
}

// Whether a JP2 file's header holds a colour box, of either method.
bool hasColourBox(const uint8_t *bytes, size_t size) {
  size_t header, headerEnd, colour, colourEnd;
  return findBox(bytes, 0, size, "jp2h", header, headerEnd) &&
         findBox(bytes, header, headerEnd, "colr", colour, colourEnd);
}

// Four components are RGB and an opacity channel unless a colour box says
// otherwise: a bare code stream (or a JP2 file without the box) names no
// colour, and openjpeg's tools and other readers take its four components
// as RGB with alpha. A JP2 file's colour box holds: sRGB is RGB with alpha,
// any other colour CMYK.
bool isRgbWithAlpha(const Jp2Codec *codec) {
  if (codec->image->numcomps != 4) return false;
  if (!isJp2File(codec->data, codec->size) || !hasColourBox(codec->data, codec->size)) return true;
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

// Before the decoder reads the header: a code stream too short for the
// tiles, packets and samples its main header lays out is refused (a few
// bytes can claim millions of tiles or precincts, each of which gets a
// record), and so is one whose decoding (the records and every sample)
// would not fit the record's bound. A main header that cannot be followed
// to its first tile-part is no code stream the decoder reads either.
bool headerFitsSource(ryx_info *info, const uint8_t *data, size_t size) {
  const uint8_t *cs = nullptr;
  size_t length = 0;
  codeStreamOf(data, size, cs, length);
  const uvo_claims::JpxClaims claims = uvo_claims::jpxClaims(cs, length);
  if (!claims.read) {
    ryxError(info, "Unable to read the JPEG 2000 header.");
    return false;
  }
  const char *const shortText = "The JPEG 2000 code stream is too short for the image size it declares.";
  if (!claims.layoutFits(length)) {
    ryxError(info, shortText);
    return false;
  }
  if (!codecWithinMemoryLimit(info, claims.decodingBytes, "The JPEG 2000 image")) return false;
  if (claims.samplesBackedBy(length)) return true;
  ryxError(info, shortText);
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
// size (headerFitsSource: a tile-part header of 14 bytes for each), so the
// table of seen tiles is too.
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
  if (tilesPresent(cs, length, tiles) >= tiles) return true;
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
    ok = codec->decoder && codec->stream && headerFitsSource(info, codec->data, codec->size);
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

}  // namespace

namespace ryxjp2 {

int getInfo(ryx_info *info) {
  RYX_ASSERT(info != NULL);
  RYX_ASSERT(info->state != ryxWRITINGLINES);
  if (info->state == ryxREADINGLINES) return 1;
  return openReader(info);
}

int32_t readLine(ryx_info *info, uint8_t *outdata, int32_t size) {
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

}  // namespace ryxjp2
