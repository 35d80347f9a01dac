/* JPX data through openjpeg: a JP2 file or a bare code stream, from memory,
 * components interleaved into rows of the image's depth. */
#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "pdf_image_source.h"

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
  ~Decoder() {
    if (image) opj_image_destroy(image);
    if (stream) opj_stream_destroy(stream);
    if (codec) opj_destroy_codec(codec);
  }
};

/* Opens the data and reads its header into d.image. */
void openJpx(Decoder &d, const std::string &stored) {
  static const unsigned char jp2Signature[] = {0, 0, 0, 12, 'j', 'P', ' ', ' '};
  bool jp2 = stored.size() >= 8 && std::memcmp(stored.data(), jp2Signature, 8) == 0;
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
}

/* Bytes openjpeg needs for the image's components: 4 a sample, plus one
 * tile's worth beside them when there are several tiles. */
uint64_t decoderBytes(Decoder &d) {
  uint64_t samples = 0;
  for (uint32_t c = 0; c < d.image->numcomps; ++c)
    samples += uint64_t(d.image->comps[c].w) * d.image->comps[c].h;
  opj_codestream_info_v2_t *layout = opj_get_cstr_info(d.codec);
  if (!layout) throw std::runtime_error("JPX header unreadable");
  const uint64_t width = d.image->x1 - d.image->x0, height = d.image->y1 - d.image->y0;
  if (uint64_t(layout->tw) * layout->th > 1)
    samples +=
        std::min<uint64_t>(layout->tdx, width) * std::min<uint64_t>(layout->tdy, height) * d.image->numcomps;
  opj_destroy_cstr_info(&layout);
  return samples * 4;
}

/* Beyond 2^24 samples, at most 2^20 samples a byte of stored data: empty
 * packets can code an image of one colour of any size, which the decoder
 * still fills and transforms sample by sample; openjpeg's own encoder
 * writes some 200 000 samples of such an image a byte. */
bool backedByData(uint64_t decoderBytes, size_t storedBytes) {
  const uint64_t samples = decoderBytes / 4;
  return samples <= (uint64_t(1) << 24) || samples <= uint64_t(storedBytes) << 20;
}

}  // namespace

void jpxHeader(const std::string &stored, uint32_t &components, uint32_t &precision) {
  components = precision = 0;
  Decoder d;
  openJpx(d, stored);
  components = d.image->numcomps;
  precision = d.image->numcomps ? d.image->comps[0].prec : 0;
}

std::string decodeJpx(const std::string &stored, const PdfImageInfo &info, uint64_t limit) {
  Decoder d;
  openJpx(d, stored);
  const uint32_t channels = info.channels, bits = info.bitsPerComponent;
  if (bits != 8 && bits != 16) throw std::runtime_error("JPX image depth unsupported");
  if (d.image->numcomps < channels) throw std::runtime_error("JPX image has too few components");
  const uint64_t decoding = decoderBytes(d);
  const uint64_t need = decoding + uint64_t(info.rows) * info.columns * channels * (bits / 8);
  if (need > limit)
    throw std::runtime_error("JPX image needs " + std::to_string(need) + " bytes to decode, more than the " +
                             std::to_string(limit) + " bytes an image may hold in memory");
  if (!backedByData(decoding, stored.size()))
    throw std::runtime_error("JPX data too short for the image size it declares");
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
