/* JPX data through openjpeg: a JP2 file or a bare code stream, from memory,
 * components interleaved into rows of the image's depth. */
#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "pdf_image_source.h"
#include "uvo_claims.h"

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

bool isJp2(const std::string &stored) {
  static const unsigned char jp2Signature[] = {0, 0, 0, 12, 'j', 'P', ' ', ' '};
  return stored.size() >= 8 && std::memcmp(stored.data(), jp2Signature, 8) == 0;
}

/* The bare code stream of a JP2 file (its "jp2c" box) or of the data itself. */
std::string codeStreamOf(const std::string &stored, bool jp2) {
  if (!jp2) return stored;
  for (size_t at = 0; at + 8 <= stored.size();) {
    const auto *box = reinterpret_cast<const unsigned char *>(stored.data() + at);
    uint64_t length = uint64_t(box[0]) << 24 | uint64_t(box[1]) << 16 | uint64_t(box[2]) << 8 | box[3];
    size_t header = 8;
    if (length == 1 && at + 16 <= stored.size()) {
      length = 0;
      for (int i = 8; i < 16; ++i) length = length << 8 | box[i];
      header = 16;
    }
    if (length == 0) length = stored.size() - at;
    if (length < header || length > stored.size() - at) break;
    if (std::memcmp(box + 4, "jp2c", 4) == 0) return stored.substr(at + header, size_t(length) - header);
    at += size_t(length);
  }
  return std::string();
}

/* Opens the data and reads its header into d.image. Before openjpeg sees
 * the header, the code stream must be long enough for what the header lays
 * out, and its decoding (the tile, precinct and code-block records and
 * every sample) must fit limit. */
void openJpx(Decoder &d, const std::string &stored, uint64_t limit) {
  const bool jp2 = isJp2(stored);
  const std::string cs = codeStreamOf(stored, jp2);
  const uvo_claims::JpxClaims claims =
      uvo_claims::jpxClaims(reinterpret_cast<const uint8_t *>(cs.data()), cs.size());
  if (!claims.read) throw std::runtime_error("JPX header unreadable");
  const char *const shortText = "JPX data too short for the image size it declares";
  if (!claims.layoutFits(cs.size())) throw std::runtime_error(shortText);
  if (claims.decodingBytes > limit)
    throw std::runtime_error("JPX image needs " + std::to_string(claims.decodingBytes) +
                             " bytes to decode, more than the " + std::to_string(limit) +
                             " bytes an image may hold in memory");
  if (!claims.samplesBackedBy(cs.size())) throw std::runtime_error(shortText);
  d.codec = opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
  if (!d.codec) throw std::runtime_error("openjpeg unavailable");
  opj_set_info_handler(d.codec, quiet, nullptr);
  opj_set_warning_handler(d.codec, quiet, nullptr);
  opj_set_error_handler(d.codec, quiet, nullptr);
  opj_dparameters_t params;
  opj_set_default_decoder_parameters(&params);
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

void jpxHeader(const std::string &stored, uint32_t &components, uint32_t &precision) {
  components = precision = 0;
  const std::string cs = codeStreamOf(stored, isJp2(stored));
  const uvo_claims::JpxClaims claims =
      uvo_claims::jpxClaims(reinterpret_cast<const uint8_t *>(cs.data()), cs.size());
  if (!claims.read) throw std::runtime_error("JPX header unreadable");
  components = claims.components;
  precision = claims.precision;
}

std::string decodeJpx(const std::string &stored, const PdfImageInfo &info, uint64_t limit) {
  Decoder d;
  openJpx(d, stored, limit);
  const uint32_t channels = info.channels, bits = info.bitsPerComponent;
  if (bits != 8 && bits != 16) throw std::runtime_error("JPX image depth unsupported");
  if (d.image->numcomps < channels) throw std::runtime_error("JPX image has too few components");
  const uint64_t need = d.decodingBytes + uint64_t(info.rows) * info.columns * channels * (bits / 8);
  if (need > limit)
    throw std::runtime_error("JPX image needs " + std::to_string(need) + " bytes to decode, more than the " +
                             std::to_string(limit) + " bytes an image may hold in memory");
  if (!opj_decode(d.codec, d.stream, d.image) || !opj_end_decompress(d.codec, d.stream))
    throw std::runtime_error("JPX data damaged");
  opj_image_t *img = d.image;
  for (uint32_t c = 0; c < channels; ++c) {
    const opj_image_comp_t &comp = img->comps[c];
    if (!comp.data || comp.dx != 1 || comp.dy != 1 || comp.w < info.columns || comp.h < info.rows ||
        comp.prec == 0 || comp.prec > 16)
      throw std::runtime_error("JPX components don't match the image");
  }
  const uint32_t maxOut = bits == 8 ? 255 : 65535;
  std::string out(size_t(info.rows) * info.columns * channels * (bits / 8), '\0');
  auto *dst = reinterpret_cast<uint8_t *>(&out[0]);
  for (uint32_t y = 0; y < info.rows; ++y)
    for (uint32_t x = 0; x < info.columns; ++x)
      for (uint32_t c = 0; c < channels; ++c) {
        const opj_image_comp_t &comp = img->comps[c];
        int64_t v = comp.data[size_t(y) * comp.w + x];
        if (comp.sgnd) v += int64_t(1) << (comp.prec - 1);
        int64_t maxIn = (int64_t(1) << comp.prec) - 1;
        v = v < 0 ? 0 : v > maxIn ? maxIn : v;
        uint32_t s = static_cast<uint32_t>((v * maxOut + maxIn / 2) / maxIn);
        if (bits == 8) {
          *dst++ = static_cast<uint8_t>(s);
        } else { /* 16-bit PDF samples are big-endian */
          *dst++ = static_cast<uint8_t>(s >> 8);
          *dst++ = static_cast<uint8_t>(s);
        }
      }
  return out;
}

}  // namespace vortra
