/* JPX data through openjpeg: a JP2 file or a bare code stream, from memory,
 * its picture (palette, channel definitions, subsampled components, YCbCr;
 * uvo_jpx_picture.h) made into rows of the image's depth. */
#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "pdf_image_source.h"
#include "uvo_claims.h"
#include "uvo_jpx_picture.h"

namespace vortra {

namespace {

struct MemoryStream {
  const std::string *bytes;
  OPJ_SIZE_T position = 0;
};

OPJ_SIZE_T streamRead(void *buffer, OPJ_SIZE_T size, void *user) {
  auto *m = static_cast<MemoryStream *>(user);
  if (m->position >= m->bytes->size()) return static_cast<OPJ_SIZE_T>(-1);
  OPJ_SIZE_T n = std::min<OPJ_SIZE_T>(size, m->bytes->size() - m->position);
  std::memcpy(buffer, m->bytes->data() + m->position, n);
  m->position += n;
  return n;
}
OPJ_OFF_T streamSkip(OPJ_OFF_T count, void *user) {
  auto *m = static_cast<MemoryStream *>(user);
  if (count < 0 || OPJ_SIZE_T(count) > m->bytes->size() - m->position) return -1;
  m->position += OPJ_SIZE_T(count);
  return count;
}
OPJ_BOOL streamSeek(OPJ_OFF_T to, void *user) {
  auto *m = static_cast<MemoryStream *>(user);
  if (to < 0 || OPJ_SIZE_T(to) > m->bytes->size()) return OPJ_FALSE;
  m->position = OPJ_SIZE_T(to);
  return OPJ_TRUE;
}

void quiet(const char *, void *) {}

struct Decoder {
  opj_codec_t *codec = nullptr;
  opj_stream_t *stream = nullptr;
  opj_image_t *image = nullptr;
  MemoryStream memory;
  uint64_t decodingBytes = 0; /* what decoding holds, from the main header */
  ~Decoder() {
    if (image) opj_image_destroy(image);
    if (stream) opj_stream_destroy(stream);
    if (codec) opj_destroy_codec(codec);
  }
};

const uint8_t *bytesOf(const std::string &text) { return reinterpret_cast<const uint8_t *>(text.data()); }

/* The claims of the code stream of stored (a JP2 file's "jp2c" box, or the
 * data itself); its length in length. */
uvo_claims::JpxClaims claimsOf(const std::string &stored, size_t &length) {
  const uint8_t *cs = nullptr;
  length = 0;
  uvo_claims::jpxCodeStream(bytesOf(stored), stored.size(), cs, length);
  const uvo_claims::JpxClaims claims = uvo_claims::jpxClaims(cs, length);
  if (!claims.read) throw std::runtime_error("JPX header unreadable");
  return claims;
}

/* Opens the data and reads its header into d.image. Before openjpeg sees
 * the header, the code stream must be long enough for what the header lays
 * out, and its decoding (the tile, precinct and code-block records and
 * every sample) must fit limit. */
void openJpx(Decoder &d, const std::string &stored, uint64_t limit) {
  size_t length = 0;
  const uvo_claims::JpxClaims claims = claimsOf(stored, length);
  if (!claims.layoutFits(length))
    throw std::runtime_error("JPX data too short for the image size it declares");
  if (claims.decodingBytes > limit)
    throw std::runtime_error("JPX image needs " + std::to_string(claims.decodingBytes) +
                             " bytes to decode, more than the " + std::to_string(limit) +
                             " bytes an image may hold in memory");
  d.codec = opj_create_decompress(uvo_claims::isJp2File(bytesOf(stored), stored.size()) ? OPJ_CODEC_JP2
                                                                                        : OPJ_CODEC_J2K);
  if (!d.codec) throw std::runtime_error("openjpeg unavailable");
  opj_set_info_handler(d.codec, quiet, nullptr);
  opj_set_warning_handler(d.codec, quiet, nullptr);
  opj_set_error_handler(d.codec, quiet, nullptr);
  opj_dparameters_t params;
  opj_set_default_decoder_parameters(&params);
  // The picture applies the palette, mapping and channel definitions row
  // by row, without openjpeg's full-size copies.
  params.flags |= OPJ_DPARAMETERS_IGNORE_PCLR_CMAP_CDEF_FLAG;
  if (!opj_setup_decoder(d.codec, &params)) throw std::runtime_error("JPX decoder set-up failed");
  d.memory.bytes = &stored;
  d.stream = opj_stream_default_create(OPJ_TRUE);
  if (!d.stream) throw std::bad_alloc();
  opj_stream_set_user_data(d.stream, &d.memory, nullptr);
  opj_stream_set_user_data_length(d.stream, stored.size());
  opj_stream_set_read_function(d.stream, streamRead);
  opj_stream_set_skip_function(d.stream, streamSkip);
  opj_stream_set_seek_function(d.stream, streamSeek);
  if (!opj_read_header(d.stream, d.codec, &d.image) || !d.image)
    throw std::runtime_error("JPX header unreadable");
  d.decodingBytes = claims.decodingBytes;
}

}  // namespace

/* The picture's colour channels (a palette's, without the opacity) and
 * the depth of its widest channel. */
void jpxHeader(const std::string &stored, uint32_t &components, uint32_t &precision) {
  components = precision = 0;
  size_t length = 0;
  claimsOf(stored, length);
  uvo_claims::JpxPicture picture;
  if (!picture.describe(bytesOf(stored), stored.size())) throw std::runtime_error(picture.refusal);
  components = picture.colours;
  precision = picture.precision;
}

std::string decodeJpx(const std::string &stored, const PdfImageInfo &info, uint64_t limit) {
  Decoder d;
  openJpx(d, stored, limit);
  const uint32_t channels = info.channels, bits = info.bitsPerComponent;
  if (bits != 8 && bits != 16) throw std::runtime_error("JPX image depth unsupported");
  uvo_claims::JpxPicture picture;
  if (!picture.describe(bytesOf(stored), stored.size())) throw std::runtime_error(picture.refusal);
  // The image's colour channels; an opacity channel is left to the PDF's
  // own soft mask.
  if (picture.colours < channels) throw std::runtime_error("JPX image has too few components");
  const uint64_t need = d.decodingBytes + uint64_t(info.rows) * info.columns * channels * (bits / 8);
  if (need > limit)
    throw std::runtime_error("JPX image needs " + std::to_string(need) + " bytes to decode, more than the " +
                             std::to_string(limit) + " bytes an image may hold in memory");
  if (!opj_decode(d.codec, d.stream, d.image) || !opj_end_decompress(d.codec, d.stream))
    throw std::runtime_error("JPX data damaged");
  if (!picture.matches(d.image) || picture.width < info.columns || picture.height < info.rows)
    throw std::runtime_error("JPX components don't match the image");
  const size_t rowBytes = size_t(picture.width) * channels * (bits / 8);
  std::string out(size_t(info.rows) * info.columns * channels * (bits / 8), '\0');
  std::vector<uint8_t> row(rowBytes);
  const size_t keep = size_t(info.columns) * channels * (bits / 8);
  for (uint32_t y = 0; y < info.rows; ++y) {
    picture.row(d.image, y, channels, int(bits), true, row.data());  // 16-bit PDF samples are big-endian
    std::memcpy(&out[size_t(y) * keep], row.data(), keep);
  }
  return out;
}

}  // namespace vortra
