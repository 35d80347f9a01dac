// JPEG reader: header information (colour, density, ICC profile, metadata
// segments), rows as they are decoded, and rows turned by quarter turns
// from the whole decoded image.
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <new>

#include "codec_bytes.h"
#include "exif_block.h"
#include "resolution_units.h"
#include "ryxcore.h"
#include "ryxjpeg_internal.h"
#include "uvo_claims.h"

namespace {

const size_t kFunctionChunk = 1 << 16;
const char kExifPrefix[] = "Exif\0";                       // 6 bytes with the terminator
const char kXmpPrefix[] = "http://ns.adobe.com/xap/1.0/";  // 29 bytes with the terminator

// --- function source ----------------------------------------------------------

struct FunctionSource {
  jpeg_source_mgr pub;
  ryx_info *info;
  JpegCodec *codec;
};

void functionInit(j_decompress_ptr) {}

boolean functionFill(j_decompress_ptr decoder) {
  auto *source = reinterpret_cast<FunctionSource *>(decoder->src);
  ryx_info *info = source->info;
  std::vector<uint8_t> &chunk = source->codec->io;
  int32_t ask = int32_t(chunk.size());
  int32_t got = info->srcfn(chunk.data(), ask, info->srcfnptr);
  if (got < 0 || got > ask) ERREXIT(decoder, JERR_FILE_READ);
  if (got == 0) {
    // The end of the data: an end marker lets libjpeg finish its segment,
    // and the warning it gives for that counts as an error here.
    WARNMS(decoder, JWRN_JPEG_EOF);
    chunk[0] = 0xFF;
    chunk[1] = JPEG_EOI;
    got = 2;
  }
  source->pub.next_input_byte = chunk.data();
  source->pub.bytes_in_buffer = size_t(got);
  return TRUE;
}

void functionSkip(j_decompress_ptr decoder, long count) {
  auto *source = reinterpret_cast<FunctionSource *>(decoder->src);
  while (count > long(source->pub.bytes_in_buffer)) {
    count -= long(source->pub.bytes_in_buffer);
    functionFill(decoder);
  }
  if (count > 0) {
    source->pub.next_input_byte += count;
    source->pub.bytes_in_buffer -= size_t(count);
  }
}

void functionTerm(j_decompress_ptr) {}

}  // namespace

void jpegConnectSource(ryx_info *info, JpegCodec *codec) {
  j_decompress_ptr decoder = &codec->decoder;
  switch (info->src) {
    case ryxFILE:
      if (!info->srcfp || fseeko(info->srcfp, info->srcoffset, SEEK_SET) != 0)
        ERREXIT(decoder, JERR_FILE_READ);
      jpeg_stdio_src(decoder, info->srcfp);
      break;
    case ryxBUFFER:
      jpeg_mem_src(decoder, info->srcbuffer, info->srcsize);
      break;
    case ryxFUNCTION: {
      codec->io.resize(info->srcfnbufsize > 2 ? size_t(info->srcfnbufsize) : kFunctionChunk);
      auto *source = static_cast<FunctionSource *>(
          (*decoder->mem->alloc_small)(j_common_ptr(decoder), JPOOL_PERMANENT, sizeof(FunctionSource)));
      source->pub.init_source = functionInit;
      source->pub.fill_input_buffer = functionFill;
      source->pub.skip_input_data = functionSkip;
      source->pub.resync_to_restart = jpeg_resync_to_restart;
      source->pub.term_source = functionTerm;
      source->pub.bytes_in_buffer = 0;
      source->pub.next_input_byte = nullptr;
      source->info = info;
      source->codec = codec;
      decoder->src = &source->pub;
      break;
    }
    default:
      RYX_ASSERT(0);
  }
}

namespace {

// Each scan of a progressive JPEG refines at least one bit of one of the 64
// coefficients of a component it codes, and a coefficient has 14 bits to
// refine (successive approximation starts at most at bit 13): more scans
// than that for every component refine nothing, however the data orders
// them.
const int kScansPerComponent = DCTSIZE2 * 14;

// libjpeg calls the monitor before it reads each row of blocks or marker.
void stopPastScanLimit(j_common_ptr common) {
  auto *decoder = reinterpret_cast<j_decompress_ptr>(common);
  const int limit = decoder->num_components * kScansPerComponent;
  if (decoder->input_scan_number <= limit) return;
  auto *errors = reinterpret_cast<JpegErrors *>(common->err);
  char text[160];
  snprintf(text, sizeof text, "The JPEG data has more scans than the %d its %d components can use.", limit,
           decoder->num_components);
  ryxError(errors->info, text);
  longjmp(errors->jump, 1);
}

// Bytes of the source from the JPEG data's start, or -1 when unknown (a
// caller's function).
int64_t sourceBytes(const ryx_info *info) {
  if (info->src == ryxBUFFER) return int64_t(info->srcsize);
  struct stat st;
  if (info->src == ryxFILE && info->srcfp && fstat(fileno(info->srcfp), &st) == 0 && S_ISREG(st.st_mode))
    return int64_t(st.st_size) - info->srcoffset;
  return -1;
}

}  // namespace

void jpegOpenDecoder(ryx_info *info, JpegCodec *codec) {
  jpeg_create_decompress(&codec->decoder);
  codec->decoding = true;
  memset(&codec->progress, 0, sizeof codec->progress);
  codec->progress.progress_monitor = stopPastScanLimit;
  codec->decoder.progress = &codec->progress;
  jpegConnectSource(info, codec);
}

// The coefficients take 128 bytes for each block, 15 GB for a header
// claiming 65000 x 65000 pixels, and libjpeg clears them all before the
// first row. Huffman-coded data too short to code a bit for each block of
// the smallest component (uvo_claims.h) is refused first; arrays beyond the
// record's bound are refused naming it, whatever the coding: a few bytes of
// arithmetic-coded data can rightly code a large flat image.
bool jpegCoefficientsMayBeHeld(ryx_info *info, j_decompress_ptr decoder) {
  if (!jpeg_has_multiple_scans(decoder)) return true;
  uint64_t fewestBlocks = UINT64_MAX, held = 0;
  for (int c = 0; c < decoder->num_components; ++c) {
    const jpeg_component_info &component = decoder->comp_info[c];
    fewestBlocks = std::min(fewestBlocks, uint64_t(component.width_in_blocks) * component.height_in_blocks);
    // libjpeg rounds each array up to whole coding units.
    const uint64_t wide = (uint64_t(component.width_in_blocks) + component.h_samp_factor - 1) /
                          component.h_samp_factor * component.h_samp_factor;
    const uint64_t high = (uint64_t(component.height_in_blocks) + component.v_samp_factor - 1) /
                          component.v_samp_factor * component.v_samp_factor;
    held += wide * high * sizeof(JBLOCK);
  }
  char text[320];
  const int64_t bytes = sourceBytes(info);
  if (bytes >= 0 && !uvo_claims::jpegBlocksBacked(fewestBlocks, uint64_t(bytes), decoder->arith_code)) {
    snprintf(text, sizeof text,
             "The JPEG data (%lld bytes) is too short for the %u x %u pixels its header claims.",
             static_cast<long long>(bytes), unsigned(decoder->image_width), unsigned(decoder->image_height));
    ryxError(info, text);
    return false;
  }
  snprintf(text, sizeof text, "The JPEG image of %u x %u pixels in several scans, held as coefficients,",
           unsigned(decoder->image_width), unsigned(decoder->image_height));
  return codecWithinMemoryLimit(info, held, text);
}

namespace {

// --- header ---------------------------------------------------------------------

bool startsWith(const jpeg_saved_marker_ptr marker, const char *prefix, size_t length) {
  return marker->data_length >= length && memcmp(marker->data, prefix, length) == 0;
}

// Segments the writer can store again go to the source's metadata: EXIF and
// XMP blocks, comments, and APPn segments other than the JFIF, ICC and
// Adobe ones (which the codec itself writes).
void collectMetadata(ryx_info *info, j_decompress_ptr decoder) {
  ryx_metadata *md = info->srcmetadata;
  for (jpeg_saved_marker_ptr m = decoder->marker_list; m; m = m->next) {
    if (m->marker == JPEG_COM) {
      ryxAddMetadataRecord(md, ryxMETACOMMENT, 0, 0, m->data, m->data_length);
    } else if (m->marker == JPEG_APP0 + 1 && startsWith(m, kExifPrefix, 6)) {
      ryxAddMetadataRecord(md, ryxMETAEXIF, 0, 0, m->data + 6, m->data_length - 6);
    } else if (m->marker == JPEG_APP0 + 1 && startsWith(m, kXmpPrefix, sizeof kXmpPrefix)) {
      ryxAddMetadataRecord(md, ryxMETAXMP, 0, 0, m->data + sizeof kXmpPrefix,
                           m->data_length - sizeof kXmpPrefix);
    } else if (m->marker != JPEG_APP0 && m->marker != JPEG_APP0 + 2 && m->marker != JPEG_APP0 + 14) {
      ryxAddMetadataRecord(md, ryxMETAJPEGAPP, m->marker, 0, m->data, m->data_length);
    }
  }
}

// The orientation of the EXIF block, and its resolution where the JFIF
// header gives none.
void readExif(ryx_info *info, j_decompress_ptr decoder) {
  for (jpeg_saved_marker_ptr m = decoder->marker_list; m; m = m->next) {
    if (m->marker != JPEG_APP0 + 1 || !startsWith(m, kExifPrefix, 6)) continue;
    const uint8_t *block = m->data + 6;
    const size_t length = m->data_length - 6;
    const int orientation = exifOrientation(block, length);
    if (orientation != 0) info->srcorientation = orientation;
    float x = 0, y = 0;
    if (info->srcxdpi <= 0 && info->srcydpi <= 0 && exifResolution(block, length, &x, &y)) {
      info->srcxdpi = x;
      info->srcydpi = y;
    }
    return;
  }
}

float densityInInches(UINT16 density, UINT8 unit) {
  if (unit == 1) return float(density);
  if (unit == 2) return dpiFromPerCentimetre(density, 1.0);
  return 0.0f;
}

void fillAttributes(ryx_info *info, JpegCodec *codec) {
  j_decompress_ptr decoder = &codec->decoder;
  info->srcwidth = int32_t(decoder->image_width);
  info->srcheight = int32_t(decoder->image_height);
  info->srcbitspersample = 8;
  info->srcchannels = codec->channels;
  info->srcsamplesperpixel = codec->channels;
  info->alphacount = 0;
  info->srccolorspace = codec->channels == 1 ? ryxCSGRAY : codec->channels == 3 ? ryxCSRGB : ryxCSCMYK;
  info->srcimageorder = ryxORDERINTERLEAVED;
  info->srcpagecount = 1;
  info->srcxdpi = densityInInches(decoder->X_density, decoder->density_unit);
  info->srcydpi = densityInInches(decoder->Y_density, decoder->density_unit);
  readExif(info, decoder);
  JOCTET *profile = nullptr;
  unsigned int length = 0;
  if (jpeg_read_icc_profile(decoder, &profile, &length) && length > 0 && length <= INT32_MAX) {
    info->srciccprofile = static_cast<uint8_t *>(info->allocfn(length));
    if (info->srciccprofile) {
      memcpy(info->srciccprofile, profile, length);
      info->srciccprofilelen = int32_t(length);
      if (info->srcmetadata) ryxAddMetadataRecord(info->srcmetadata, ryxMETAICC, 0, 0, profile, length);
    }
  }
  free(profile);
  if (info->srcmetadata) collectMetadata(info, decoder);
}

// Picks the colour the rows are delivered in: gray, RGB, or CMYK (from CMYK
// or YCCK data). 0 when the component count has no such colour.
int chooseOutput(JpegCodec *codec) {
  j_decompress_ptr decoder = &codec->decoder;
  switch (decoder->num_components) {
    case 1:
      decoder->out_color_space = JCS_GRAYSCALE;
      return 1;
    case 3:
      decoder->out_color_space = JCS_RGB;
      return 3;
    case 4:
      decoder->out_color_space = JCS_CMYK;
      // Adobe's writers store CMYK and YCCK data with every ink inverted.
      codec->invertSamples = decoder->saw_Adobe_marker != 0;
      return 4;
    default:
      return 0;
  }
}

// The marker segments kept of one image: enough for an ICC profile of 255
// chunks, EXIF, XMP with its extension and the comments and application
// segments of real files, and no more.
const uint32_t kMostKeptSegments = 4096;
const uint64_t kMostKeptBytes = uint64_t(16) << 20;

// One byte of the source; a source that ends gives libjpeg's end marker
// (each source here fills its buffer or ends the data, never suspends).
uint8_t segmentByte(j_decompress_ptr decoder) {
  jpeg_source_mgr *source = decoder->src;
  if (source->bytes_in_buffer == 0 && !(*source->fill_input_buffer)(decoder))
    ERREXIT(decoder, JERR_CANT_SUSPEND);
  --source->bytes_in_buffer;
  return *source->next_input_byte++;
}

// The marker processor of the comment and APP1 to APP15 segments the reader
// keeps (libjpeg reads JFIF's APP0 and Adobe's APP14 itself): each is
// appended to the decoder's marker_list in constant time, where libjpeg's
// own saving walks the whole list for every segment, and past the bound a
// segment is passed over with one warning.
boolean keepSegment(j_decompress_ptr decoder) {
  auto *codec = static_cast<JpegCodec *>(decoder->client_data);
  const unsigned high = segmentByte(decoder);
  const unsigned length = high << 8 | segmentByte(decoder);
  if (length < 2) ERREXIT(decoder, JERR_BAD_LENGTH);
  const unsigned bytes = length - 2;
  if (codec->keptSegments >= kMostKeptSegments || codec->keptBytes + bytes > kMostKeptBytes) {
    if (!codec->leftSegments) {
      codec->leftSegments = true;
      char text[200];
      snprintf(text, sizeof text,
               "JPEG marker segments past the first %u or %llu bytes are not kept (their metadata is lost).",
               unsigned(kMostKeptSegments), static_cast<unsigned long long>(kMostKeptBytes));
      ryxWarning(reinterpret_cast<JpegErrors *>(decoder->err)->info, text);
    }
    if (bytes > 0) (*decoder->src->skip_input_data)(decoder, long(bytes));
    return TRUE;
  }
  auto *segment = static_cast<jpeg_saved_marker_ptr>(
      (*decoder->mem->alloc_large)(j_common_ptr(decoder), JPOOL_IMAGE, sizeof(jpeg_marker_struct) + bytes));
  segment->next = nullptr;
  segment->marker = UINT8(decoder->unread_marker);
  segment->original_length = bytes;
  segment->data_length = bytes;
  segment->data = reinterpret_cast<JOCTET *>(segment + 1);
  for (unsigned at = 0; at < bytes;) {
    jpeg_source_mgr *source = decoder->src;
    if (source->bytes_in_buffer == 0 && !(*source->fill_input_buffer)(decoder))
      ERREXIT(decoder, JERR_CANT_SUSPEND);
    const size_t take = std::min<size_t>(source->bytes_in_buffer, bytes - at);
    memcpy(segment->data + at, source->next_input_byte, take);
    source->next_input_byte += take;
    source->bytes_in_buffer -= take;
    at += unsigned(take);
  }
  if (codec->lastKept)
    codec->lastKept->next = segment;
  else
    decoder->marker_list = segment;
  codec->lastKept = segment;
  ++codec->keptSegments;
  codec->keptBytes += bytes;
  return TRUE;
}

// Makes the codec's decompressor over the record's source and reads the
// header, refusing a component count that has no colour to deliver. Errors
// jump to the recovery point the caller set. keepMarkers keeps the
// segments the attributes and the metadata are read from.
void readHeader(ryx_info *info, JpegCodec *codec, bool keepMarkers) {
  jpegOpenDecoder(info, codec);
  if (keepMarkers) {
    codec->decoder.client_data = codec;
    jpeg_set_marker_processor(&codec->decoder, JPEG_COM, keepSegment);
    for (int n = 1; n < 16; ++n)
      if (n != 14) jpeg_set_marker_processor(&codec->decoder, JPEG_APP0 + n, keepSegment);
  }
  jpeg_read_header(&codec->decoder, TRUE);
  codec->channels = chooseOutput(codec);
  if (codec->channels == 0) ERREXIT1(&codec->decoder, JERR_BAD_J_COLORSPACE, codec->decoder.jpeg_color_space);
  info->srcinverted = codec->invertSamples ? 1 : 0;
}

// Opens the reader over the record's source and reads the header. fill also
// writes the source attributes.
int openReader(ryx_info *info, bool fill) {
  if (info->state == ryxINITEDREAD) return 1;
  JpegCodec *codec = new (std::nothrow) JpegCodec;
  if (!codec) {
    ryxError(info, "Memory allocation error.");
    return 0;
  }
  info->handle = codec;
  jpegInitErrors(codec->errors, info);
  codec->decoder.err = &codec->errors.pub;
  if (setjmp(codec->errors.jump)) {
    jpegDropCodec(info);
    info->state = ryxDEFAULTSTATE;
    return 0;
  }
  readHeader(info, codec, true);
  if (fill) fillAttributes(info, codec);
  info->state = ryxINITEDREAD;
  info->linecount = 0;
  return 1;
}

// Decodes every row into the turned-reading frame.
bool decodeWholeImage(ryx_info *info, JpegCodec *codec, int64_t rowBytes) {
  if (setjmp(codec->errors.jump)) return false;
  j_decompress_ptr decoder = &codec->decoder;
  while (decoder->output_scanline < decoder->output_height) {
    JSAMPROW row = codec->frame + int64_t(decoder->output_scanline) * rowBytes;
    jpeg_read_scanlines(decoder, &row, 1);
  }
  (void)info;
  return true;
}

// Starts decompression; for turned reading the whole image is decoded first.
bool startRows(ryx_info *info) {
  if (!openReader(info, false)) return false;
  JpegCodec *codec = jpegCodecOf(info);
  j_decompress_ptr decoder = &codec->decoder;
  if (!jpegCoefficientsMayBeHeld(info, decoder)) return false;
  if (setjmp(codec->errors.jump)) return false;
  jpeg_start_decompress(decoder);
  codec->started = true;
  const int64_t width = decoder->output_width, height = decoder->output_height;
  const int32_t turn = info->srcrotate;
  const bool sideways = turn == 90 || turn == 270;
  const int64_t rowBytes = codecRowBytes(width, codec->channels, 1);
  const int64_t turnedBytes = codecRowBytes(sideways ? height : width, codec->channels, 1);
  if (rowBytes == 0 || turnedBytes == 0) {
    ryxError(info, "The image rows are too long.");
    return false;
  }
  info->srcwidth = int32_t(width);
  info->srcheight = int32_t(height);
  info->linesize = int32_t(turnedBytes);
  try {
    codec->row.resize(size_t(rowBytes));
  } catch (const std::bad_alloc &) {
    ryxError(info, "Memory allocation error.");
    return false;
  }
  if (turn != 0) {
    const uint64_t frameBytes = uint64_t(rowBytes) * uint64_t(height);
    codec->frame =
        frameBytes <= UINT32_MAX ? static_cast<uint8_t *>(info->allocfn(size_t(frameBytes))) : nullptr;
    if (!codec->frame) {
      // Turned reading needs the whole image in memory; the caller can read
      // the rows unturned instead.
      ryxError(info, "The image is too large to be read turned.");
      return false;
    }
    if (!decodeWholeImage(info, codec, rowBytes)) return false;
    codec->turn = turn;
  }
  info->state = ryxREADINGLINES;
  info->linecount = 0;
  return true;
}

bool decodeRow(JpegCodec *codec, uint8_t *out) {
  if (setjmp(codec->errors.jump)) return false;
  JSAMPROW row = out;
  jpeg_read_scanlines(&codec->decoder, &row, 1);
  return true;
}

// Reads the header and every scan of a codec of its own, as the reader
// would and holding only what it holds; false when libjpeg reported an
// error (or a warning that loses the rest of the image, which the reader
// fails on too). A single-scan stream is decoded at an eighth of its size,
// which takes every block's entropy-coded data and only its DC value
// further: nothing is held but a row of an eighth of the width. A stream of
// several scans is read into its coefficient arrays, as the reader holds
// them, within the same bound.
bool readThrough(ryx_info *info, JpegCodec *codec) {
  if (setjmp(codec->errors.jump)) return false;
  readHeader(info, codec, false);
  j_decompress_ptr decoder = &codec->decoder;
  if (jpeg_has_multiple_scans(decoder)) {
    if (!jpegCoefficientsMayBeHeld(info, decoder)) return false;
    jpeg_read_coefficients(decoder);
    return true;
  }
  decoder->scale_num = 1;
  decoder->scale_denom = 8;
  decoder->dct_method = JDCT_IFAST;
  decoder->do_fancy_upsampling = FALSE;
  jpeg_start_decompress(decoder);
  JSAMPARRAY row = (*decoder->mem->alloc_sarray)(j_common_ptr(decoder), JPOOL_IMAGE,
                                                 decoder->output_width * decoder->output_components, 1);
  while (decoder->output_scanline < decoder->output_height) jpeg_read_scanlines(decoder, row, 1);
  jpeg_finish_decompress(decoder);
  return true;
}

}  // namespace

int ryxjpeg::checkStream(ryx_info *info) {
  RYX_ASSERT(info != NULL);
  if (info->src != ryxFILE && info->src != ryxBUFFER) {
    ryxError(info, "Only a file or a buffer source can be read twice.");
    return 0;
  }
  // The reader the record may have open goes on reading the same file.
  const off_t position = info->src == ryxFILE && info->srcfp ? ftello(info->srcfp) : -1;
  JpegCodec *codec = new (std::nothrow) JpegCodec;
  if (!codec) {
    ryxError(info, "Memory allocation error.");
    return 0;
  }
  jpegInitErrors(codec->errors, info);
  // Warnings are counted, not given: the decoding that follows a damaged
  // stream gives them.
  memset(codec->errors.warned, 1, sizeof codec->errors.warned);
  codec->decoder.err = &codec->errors.pub;
  const bool read = readThrough(info, codec);
  const bool warned = codec->errors.pub.num_warnings > 0;
  if (codec->decoding) jpeg_destroy_decompress(&codec->decoder);
  delete codec;
  if (position >= 0 && fseeko(info->srcfp, position, SEEK_SET) != 0) {
    ryxError(info, "Unable to position the source file again.");
    return 0;
  }
  return !read ? 0 : warned ? 2 : 1;
}

void jpegEndReader(ryx_info *info) {
  JpegCodec *codec = jpegCodecOf(info);
  // Rows left unread are abandoned: libjpeg needs no finishing for that.
  if (codec) jpegDropCodec(info);
}

int ryxjpeg::getInfo(ryx_info *info) {
  RYX_ASSERT(info != NULL);
  RYX_ASSERT(info->state != ryxWRITINGLINES);
  if (info->state == ryxREADINGLINES) return 1;
  return openReader(info, true);
}

int32_t ryxjpeg::readLine(ryx_info *info, uint8_t *outdata, int32_t size) {
  RYX_ASSERT(info != NULL);
  if (info->state == ryxWRITINGLINES) {
    ryxError(info, "Can not read while writing.");
    return 0;
  }
  if (info->state != ryxREADINGLINES && !startRows(info)) {
    jpegDropCodec(info);
    info->state = ryxDEFAULTSTATE;
    return 0;
  }
  JpegCodec *codec = jpegCodecOf(info);
  const int64_t width = info->srcwidth, height = info->srcheight;
  const int64_t rows = codec->turn == 90 || codec->turn == 270 ? width : height;
  if (!codecNextRowFits(info, size, rows)) return 0;
  if (codec->frame)
    jpegTurnedRow(codec->frame, width, height, codec->channels, codec->turn, info->linecount, outdata);
  else if (!decodeRow(codec, outdata))
    return 0;
  if (codec->invertSamples) jpegInvert(outdata, size_t(info->linesize));
  ++info->linecount;
  return info->linesize;
}
