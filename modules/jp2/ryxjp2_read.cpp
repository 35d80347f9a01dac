// JPEG 2000 reader: decodes the whole image on the first row and hands out
// interleaved rows of 8-bit samples, or 16-bit little-endian ones when the
// destination keeps 16 bits.
#include <string.h>

#include <algorithm>
#include <new>

#include "ryxjp2_internal.h"
#include "uvo_claims.h"
#include "uvo_jpx_picture.h"

namespace {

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

// Before the decoder reads the header: a code stream too short for the
// tiles and packets its main header lays out is refused (a few bytes can
// claim millions of tiles or precincts, each of which gets a record), and
// so is one whose decoding (the records and every sample) would not fit
// the record's bound. A main header that cannot be followed to its first
// tile-part is no code stream the decoder reads either.
bool headerFitsSource(ryx_info *info, const uint8_t *data, size_t size) {
  const uint8_t *cs = nullptr;
  size_t length = 0;
  uvo_claims::jpxCodeStream(data, size, cs, length);
  const uvo_claims::JpxClaims claims = uvo_claims::jpxClaims(cs, length);
  if (!claims.read) {
    ryxError(info, "Unable to read the JPEG 2000 header.");
    return false;
  }
  if (!claims.layoutFits(length)) {
    ryxError(info, "The JPEG 2000 code stream is too short for the image size it declares.");
    return false;
  }
  return codecWithinMemoryLimit(info, claims.decodingBytes, "The JPEG 2000 image");
}

// What the picture is (its colours, opacity, palette, subsampling and
// profile), from the file's boxes and the code stream's size marker.
bool describePicture(ryx_info *info, Jp2Codec *codec) {
  uvo_claims::JpxPicture &picture = codec->picture;
  if (!picture.describe(codec->data, codec->size)) {
    ryxError(info, picture.refusal);
    return false;
  }
  if (picture.width > INT32_MAX || picture.height > INT32_MAX) {
    ryxError(info, "The JPEG 2000 image has no usable size.");
    return false;
  }
  return true;
}

// The profile of the picture's colours, copied for the record; one the
// file holds for other colours is named in a warning.
bool takeProfile(ryx_info *info, const uvo_claims::JpxPicture &picture) {
  if (info->srciccprofile) info->freefn(info->srciccprofile);
  info->srciccprofile = nullptr;
  info->srciccprofilelen = 0;
  if (*picture.iccRefusal) ryxWarning(info, picture.iccRefusal);
  if (!picture.icc) return true;
  if (picture.iccLength > INT32_MAX) {
    ryxError(info, "The JPEG 2000 file's ICC profile is too large.");
    return false;
  }
  info->srciccprofile = static_cast<uint8_t *>(info->allocfn(uint32_t(picture.iccLength)));
  if (!info->srciccprofile) {
    ryxError(info, "Memory allocation error.");
    return false;
  }
  memcpy(info->srciccprofile, picture.icc, picture.iccLength);
  info->srciccprofilelen = int32_t(picture.iccLength);
  return true;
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
  uvo_claims::jpxCodeStream(codec->data, codec->size, cs, length);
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
    codec->decoder = opj_create_decompress(uvo_claims::isJp2File(codec->data, codec->size) ? OPJ_CODEC_JP2
                                                                                           : OPJ_CODEC_J2K);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    // The palette, mapping and channel definitions are applied row by row
    // (uvo_jpx_picture.h): openjpeg would hold a full-size copy of each
    // channel they make.
    parameters.flags |= OPJ_DPARAMETERS_IGNORE_PCLR_CMAP_CDEF_FLAG;
    codec->stream = memoryReadStream(codec);
    ok = codec->decoder && codec->stream && headerFitsSource(info, codec->data, codec->size);
    if (ok) {
      connectHandlers(info, codec->decoder);
      ok = opj_setup_decoder(codec->decoder, &parameters) &&
           opj_decoder_set_strict_mode(codec->decoder, OPJ_TRUE) &&
           opj_read_header(codec->stream, codec->decoder, &codec->image);
      if (!ok) ryxError(info, "Unable to read the JPEG 2000 header.");
    }
    ok = ok && describePicture(info, codec) && everyTilePresent(info, codec) &&
         takeProfile(info, codec->picture);
  }
  if (!ok) {
    dropCodec(info);
    return 0;
  }
  const uvo_claims::JpxPicture &picture = codec->picture;
  info->srcwidth = int32_t(picture.width);
  info->srcheight = int32_t(picture.height);
  info->srccolorspace = picture.colour == uvo_claims::JpxPicture::Gray   ? ryxCSGRAY
                        : picture.colour == uvo_claims::JpxPicture::Cmyk ? ryxCSCMYK
                        : picture.palette                                ? ryxCSPALETTE
                                                                         : ryxCSRGB;
  info->srcbitspersample = picture.precision > 8 ? 16 : 8;
  // The opacity channel is delivered only when the caller keeps alpha.
  const bool alpha = picture.alpha && info->keepalpha;
  codec->delivered = picture.colours + (alpha ? 1 : 0);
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
  if (!codec->picture.matches(codec->image)) {
    ryxError(info, codec->picture.refusal);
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
  Jp2Codec *codec = codecOf(info);
  codec->picture.row(codec->image, uint32_t(info->linecount++), codec->delivered, codec->wide ? 16 : 8, false,
                     outdata);
  return info->linesize;
}

}  // namespace ryxjp2
