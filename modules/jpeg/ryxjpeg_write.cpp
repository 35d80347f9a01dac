// JPEG writer: baseline JPEG from gray, RGB or CMYK rows with the caller's
// quality, quantisation tables (as given) and sampling factors, JFIF
// density, the ICC profile and the metadata segments of the record.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <vector>

#include "codec_bytes.h"
#include "exif_block.h"
#include "ryxjpeg_internal.h"

namespace {

// The first row passed to writeLine builds the codec and writes the file header through
// startWriter; each row then goes through encodeRow, and jpegEndWriter completes the stream and
// releases the codec. Compressed bytes gather in codec->output and leave through three libjpeg
// callbacks, which the lossless turn installs too. libjpeg reports errors by longjmp, so
// startWriter, encodeRow and finishImage each set their own jump target and turn an error into
// false.
const size_t kOutputChunk = 1 << 16;
const unsigned kSegmentMax = 65533;  // bytes of a marker segment after its length
const char kExifPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};
// Used with sizeof, so the terminating zero is written as part of the prefix: 29 bytes.
const char kXmpPrefix[] = "http://ns.adobe.com/xap/1.0/";

// --- destination ----------------------------------------------------------------

struct RecordDestination {
  // Must stay the first member: libjpeg holds only a pointer to pub, and the callbacks cast it
  // back to the whole record.
  jpeg_destination_mgr pub;
  ryx_info *info;
  JpegCodec *codec;
};

void destinationInit(j_compress_ptr encoder) {
  auto *dest = reinterpret_cast<RecordDestination *>(encoder->dest);
  dest->pub.next_output_byte = dest->codec->output.data();
  dest->pub.free_in_buffer = dest->codec->output.size();
}

boolean destinationEmpty(j_compress_ptr encoder) {
  auto *dest = reinterpret_cast<RecordDestination *>(encoder->dest);
  // The whole buffer is written whatever free_in_buffer says, because libjpeg calls this only when
  // the buffer is full and may not have updated the fields in pub.
  if (!codecWriteDestination(dest->info, dest->codec->output.data(), dest->codec->output.size()))
    ERREXIT(encoder, JERR_FILE_WRITE);
  destinationInit(encoder);
  return TRUE;
}

void destinationTerm(j_compress_ptr encoder) {
  auto *dest = reinterpret_cast<RecordDestination *>(encoder->dest);
  // Only the used part of the last chunk is written: with 65000 bytes free of 65536, that is 536
  // bytes.
  size_t held = dest->codec->output.size() - dest->pub.free_in_buffer;
  if (!codecWriteDestination(dest->info, dest->codec->output.data(), held)) ERREXIT(encoder, JERR_FILE_WRITE);
}

}  // namespace

void jpegConnectDestination(ryx_info *info, JpegCodec *codec) {
  j_compress_ptr encoder = &codec->encoder;
  codec->output.resize(kOutputChunk);
  // The encoder must already be created, since its memory manager supplies the record; the
  // permanent pool keeps it until the encoder is destroyed.
  auto *dest = static_cast<RecordDestination *>(
      (*encoder->mem->alloc_small)(j_common_ptr(encoder), JPOOL_PERMANENT, sizeof(RecordDestination)));
  dest->pub.init_destination = destinationInit;
  dest->pub.empty_output_buffer = destinationEmpty;
  dest->pub.term_destination = destinationTerm;
  dest->info = info;
  dest->codec = codec;
  encoder->dest = &dest->pub;
}

namespace {

// --- parameters -------------------------------------------------------------------

// Colour of the rows handed to the writer; false for layouts JPEG cannot hold.
bool describeInput(ryx_info *info, JpegCodec *codec) {
  j_compress_ptr encoder = &codec->encoder;
  switch (info->rawcolorspace) {
    case ryxRAWGRAY:
      encoder->in_color_space = JCS_GRAYSCALE;
      codec->channels = 1;
      break;
    case ryxRAWRGB:
      encoder->in_color_space = JCS_RGB;
      codec->channels = 3;
      break;
    case ryxRAWCMYK:
      encoder->in_color_space = JCS_CMYK;
      codec->channels = 4;
      // Written with the Adobe segment and inverted inks, as readers expect.
      codec->invertSamples = true;
      break;
    default:
      ryxError(info, "JPEG can only be written from gray, RGB or CMYK rows.");
      return false;
  }
  if (info->srcbitspersample != 8) {
    ryxError(info, "JPEG can only be written from 8-bit samples.");
    return false;
  }
  encoder->input_components = codec->channels;
  encoder->image_width = JDIMENSION(info->srcwidth);
  encoder->image_height = JDIMENSION(info->srcheight);
  return true;
}

// Rounds to the nearest whole number and caps at the 16-bit limit: 299.6 gives 300, 70000 gives
// 65535.
UINT16 densityValue(float dpi) { return UINT16(std::min(65535.0f, floorf(dpi + 0.5f))); }

void setDensity(ryx_info *info, j_compress_ptr encoder) {
  // Each axis takes the destination's value, else the source's; an axis with neither copies the
  // other, so 300 by 0 is written as 300 by 300. With none at all, libjpeg's defaults stay.
  float x = info->destxdpi > 0 ? info->destxdpi : info->srcxdpi;
  float y = info->destydpi > 0 ? info->destydpi : info->srcydpi;
  if (x <= 0 && y <= 0) return;
  if (x <= 0) x = y;
  if (y <= 0) y = x;
  // libjpeg writes the JFIF segment, where the density is, for gray and
  // YCbCr only: a CMYK image carries it beside its Adobe segment, as other
  // writers of CMYK JPEG do, or it would record no resolution at all.
  encoder->write_JFIF_header = TRUE;
  encoder->density_unit = 1;
  // A density under 0.5 rounds to 0, so it is raised to 1.
  encoder->X_density = std::max<UINT16>(1, densityValue(x));
  encoder->Y_density = std::max<UINT16>(1, densityValue(y));
}

// Quality first (when given), then the caller's tables as they stand, then
// the sampling factors of the components they name.
void setCoding(ryx_info *info, j_compress_ptr encoder) {
  if (info->destqualityset)
    jpeg_set_quality(encoder, std::max(1, std::min(100, int(info->destquality))), TRUE);
  for (int n = 0; n < 4; ++n) {
    // Bit n of destqtableset selects table n: a value of 5 replaces tables 0 and 2 and leaves the
    // others as the quality or the defaults set them.
    if (!(info->destqtableset & (1u << n))) continue;
    unsigned int table[64];
    for (int i = 0; i < 64; ++i) table[i] = unsigned(info->destqtable[n][i]);
    // A scale of 100 percent leaves the entries unchanged, and FALSE lets them exceed 255.
    jpeg_add_quant_table(encoder, n, table, 100, FALSE);
  }
  // Components beyond the count keep the factors that jpeg_set_defaults gave them.
  const int count = std::min(info->destsubsamplingcount, encoder->num_components);
  for (int c = 0; c < count; ++c) {
    encoder->comp_info[c].h_samp_factor = info->destsubsamplingh[c];
    encoder->comp_info[c].v_samp_factor = info->destsubsamplingv[c];
  }
}

void writeWithPrefix(j_compress_ptr encoder, int marker, const char *prefix, size_t prefixLength,
                     const uint8_t *data, uint32_t length) {
  // The segment's 16-bit length counts its own two bytes, which leaves 65533 for prefix and data:
  // 65527 bytes of EXIF or 65504 of XMP. A longer record is dropped with a warning and the image
  // goes on.
  if (length > kSegmentMax - prefixLength) {
    WARNMS(encoder, JWRN_EXTRANEOUS_DATA);
    return;
  }
  jpeg_write_m_header(encoder, marker, unsigned(prefixLength + length));
  for (size_t i = 0; i < prefixLength; ++i) jpeg_write_m_byte(encoder, uint8_t(prefix[i]));
  for (uint32_t i = 0; i < length; ++i) jpeg_write_m_byte(encoder, data[i]);
}

}  // namespace

// The metadata records the writer can store, in their order.
void jpegWriteMetadata(ryx_info *info, j_compress_ptr encoder) {
  const ryx_metadata *md = info->destmetadata;
  const int32_t count = ryxGetMetadataCount(md);
  for (int32_t i = 0; i < count; ++i) {
    int32_t kind = 0, id = 0;
    const uint8_t *data = nullptr;
    uint32_t length = 0;
    if (!ryxGetMetadataRecord(md, i, &kind, &id, nullptr, &data, &length)) continue;
    switch (kind) {
      case ryxMETAICC:
        // libjpeg splits the profile over several segments, so the limit in writeWithPrefix does
        // not apply.
        jpeg_write_icc_profile(encoder, data, length);
        break;
      case ryxMETAEXIF: {
        // Rows read with an orientation are stood upright before they
        // reach a writer: the block states the record's orientation, else
        // none (1).
        std::vector<uint8_t> block(data, data + length);
        const int32_t turned = info->destorientation;
        // The orientation is changed in a copy because the record's data is const. A
        // destorientation of 6 is kept; 0 or 9 becomes 1.
        exifSetOrientation(block.data(), block.size(), uint16_t(turned >= 1 && turned <= 8 ? turned : 1));
        writeWithPrefix(encoder, JPEG_APP0 + 1, kExifPrefix, sizeof kExifPrefix, block.data(), length);
        break;
      }
      case ryxMETAXMP:
        writeWithPrefix(encoder, JPEG_APP0 + 1, kXmpPrefix, sizeof kXmpPrefix, data, length);
        break;
      case ryxMETACOMMENT:
        writeWithPrefix(encoder, JPEG_COM, "", 0, data, length);
        break;
      case ryxMETAJPEGAPP:
        // APP0 and APP14 are left out because libjpeg writes the JFIF and Adobe segments itself.
        if (id > JPEG_APP0 && id <= JPEG_APP0 + 15 && id != JPEG_APP0 + 14)
          writeWithPrefix(encoder, id, "", 0, data, length);
        break;
      default:
        break;  // TIFF tags and IPTC blocks have no JPEG home here
    }
  }
}

namespace {

bool startWriter(ryx_info *info) {
  JpegCodec *codec = new (std::nothrow) JpegCodec;
  if (!codec) {
    ryxError(info, "Memory allocation error.");
    return false;
  }
  // Stored before anything can fail, so that the caller's jpegDropCodec finds the codec after a
  // false return.
  info->handle = codec;
  jpegInitErrors(codec->errors, info);
  codec->encoder.err = &codec->errors.pub;
  if (setjmp(codec->errors.jump)) return false;
  jpeg_create_compress(&codec->encoder);
  codec->encoding = true;
  j_compress_ptr encoder = &codec->encoder;
  if (!describeInput(info, codec)) return false;
  jpegConnectDestination(info, codec);
  // The defaults depend on in_color_space, so describeInput comes first; they also reset tables,
  // sampling and density, so setCoding and setDensity come after.
  jpeg_set_defaults(encoder);
  setCoding(info, encoder);
  setDensity(info, encoder);
  codec->row.resize(size_t(info->srcwidth) * size_t(codec->channels));
  jpeg_start_compress(encoder, TRUE);
  codec->started = true;
  // Markers can be written only between the start of compression and the first row.
  if (info->destmetadata) jpegWriteMetadata(info, encoder);
  info->linesize = int32_t(codec->row.size());
  info->state = ryxWRITINGLINES;
  info->linecount = 0;
  return true;
}

bool encodeRow(JpegCodec *codec, const uint8_t *bytes) {
  // The jump target set in startWriter died when that function returned, so it is set again here.
  if (setjmp(codec->errors.jump)) return false;
  JSAMPROW row = const_cast<uint8_t *>(bytes);
  if (codec->invertSamples) {
    // The inks are inverted in the codec's own row, leaving the caller's bytes unchanged. The copy
    // takes linesize bytes, which writeLine has checked are present.
    memcpy(codec->row.data(), bytes, codec->row.size());
    jpegInvert(codec->row.data(), codec->row.size());
    row = codec->row.data();
  }
  jpeg_write_scanlines(&codec->encoder, &row, 1);
  return true;
}

bool finishImage(JpegCodec *codec) {
  if (setjmp(codec->errors.jump)) return false;
  jpeg_finish_compress(&codec->encoder);
  return true;
}

}  // namespace

bool jpegEndWriter(ryx_info *info) {
  JpegCodec *codec = jpegCodecOf(info);
  bool ok = true;
  if (codec && codec->started) {
    // libjpeg raises an error when finished with rows missing, so a short image is reported here
    // and its stream is left incomplete.
    if (info->linecount < info->srcheight) {
      ryxError(info, "The JPEG image was ended before all its rows were written.");
      ok = false;
    } else {
      ok = finishImage(codec);
    }
  }
  // Runs on success and failure alike, after finishImage has flushed the last chunk and before the
  // destination is closed.
  jpegDropCodec(info);
  codecFinishDestination(info);
  return ok;
}

int32_t ryxjpeg::writeLine(ryx_info *info, const uint8_t *bytes, int32_t size) {
  RYX_ASSERT(info != NULL);
  if (info->state == ryxINITEDREAD || info->state == ryxREADINGLINES) {
    ryxError(info, "Can not write while reading.");
    return 0;
  }
  if (info->state == ryxDEFAULTSTATE && !startWriter(info)) {
    // Dropping the codec and restoring the state lets a later call start afresh.
    jpegDropCodec(info);
    info->state = ryxDEFAULTSTATE;
    return 0;
  }
  JpegCodec *codec = jpegCodecOf(info);
  // A longer row is accepted and its extra bytes are ignored: an RGB image 100 pixels wide needs
  // 300 bytes.
  if (size < info->linesize) {
    ryxError(info, "The row is shorter than the image width.");
    return 0;
  }
  if (info->linecount >= info->srcheight) {
    ryxError(info, "Every row of the JPEG image has been written.");
    return 0;
  }
  // A failed row is not counted, so jpegEndWriter will then find the image short.
  if (!encodeRow(codec, bytes)) return 0;
  ++info->linecount;
  return size;
}
