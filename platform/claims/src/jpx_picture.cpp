/* A JPEG 2000 picture from its decoded components, as openjpeg's own tools
 * make it (opj_decompress -upsample): a palette's entries in place of the
 * indices, the channels the channel definitions name in their order, each
 * component repeated over the reference-grid positions it was sampled at,
 * and sYCC or e-sYCC turned into RGB by the same formulas. */
#include "uvo_jpx_picture.h"

#include <string.h>

#include <algorithm>

namespace uvo_claims {

namespace {

uint32_t big16(const uint8_t *at) { return uint32_t(at[0]) << 8 | at[1]; }
uint32_t big32(const uint8_t *at) {
  return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
}

const uint8_t kJp2Signature[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
const char *const kUnreadable = "Unable to read the JPEG 2000 header.";
const char *const kNotAPicture =
    "Only gray, RGB and CMYK JPEG 2000 images, with at most one opacity channel, can be read.";

uint32_t ceilDiv(uint32_t value, uint32_t by) { return uint32_t((uint64_t(value) + by - 1) / by); }

/* Colour channels of an ICC profile's data colour space; 0 for others. */
uint32_t iccColoursOf(const uint8_t *profile, size_t length) {
  if (length < 128) return 0;
  if (memcmp(profile + 16, "GRAY", 4) == 0) return 1;
  if (memcmp(profile + 16, "RGB ", 4) == 0) return 3;
  if (memcmp(profile + 16, "CMYK", 4) == 0) return 4;
  return 0;
}

/* Pixels of a row made at a time: the colours of a pixel are converted
 * together, and the work space stays small whatever the width. */
const uint32_t kPiece = 1024;

}  // namespace

bool jp2Box(const uint8_t *bytes, size_t from, size_t to, const char *kind, size_t &start, size_t &end) {
  for (size_t at = from; at + 8 <= to;) {
    uint64_t length = big32(bytes + at), header = 8;
    if (length == 1) {
      if (to - at < 16) return false;
      length = uint64_t(big32(bytes + at + 8)) << 32 | big32(bytes + at + 12);
      header = 16;
    } else if (length == 0) {
      length = to - at;
    }
    if (length < header) return false;
    if (length > to - at) length = to - at;
    if (memcmp(bytes + at + 4, kind, 4) == 0) {
      start = at + size_t(header);
      end = at + size_t(length);
      return true;
    }
    at += size_t(length);
  }
  return false;
}

bool isJp2File(const uint8_t *bytes, size_t size) {
  return size >= sizeof kJp2Signature && memcmp(bytes, kJp2Signature, sizeof kJp2Signature) == 0;
}

void jpxCodeStream(const uint8_t *bytes, size_t size, const uint8_t *&codeStream, size_t &length) {
  codeStream = bytes;
  length = size;
  if (!isJp2File(bytes, size)) return;
  size_t start = 0, end = 0;
  length = jp2Box(bytes, 0, size, "jp2c", start, end) ? end - start : 0;
  codeStream = bytes + start;
}

bool JpxPicture::fail(const char *text) {
  refusal = text;
  return false;
}

/* The size marker, which follows the start of the code stream. */
bool JpxPicture::readSize(const uint8_t *cs, size_t length) {
  if (length < 4 + 2 + 38 || big16(cs) != 0xFF4F || big16(cs + 2) != 0xFF51) return fail(kUnreadable);
  const size_t segment = big16(cs + 4);
  const uint8_t *body = cs + 6;
  if (segment < 38 + 3 || segment > length - 4) return fail(kUnreadable);
  const uint32_t x1 = big32(body + 2), y1 = big32(body + 6);
  x0_ = big32(body + 10);
  y0_ = big32(body + 14);
  const uint32_t count = big16(body + 34);
  if (count == 0 || segment < 38 + 3 * size_t(count) || x1 <= x0_ || y1 <= y0_) return fail(kUnreadable);
  width = x1 - x0_;
  height = y1 - y0_;
  components_.resize(count);
  for (uint32_t c = 0; c < count; ++c) {
    const uint8_t *at = body + 36 + 3 * c;
    Component &component = components_[c];
    component.precision = (at[0] & 0x7Fu) + 1;
    component.sgnd = (at[0] & 0x80) != 0;
    component.dx = at[1];
    component.dy = at[2];
    if (component.dx == 0 || component.dy == 0) return fail(kUnreadable);
  }
  return true;
}

/* The palette: entries of columns of 1 to 38 bits each, every entry's
 * column stored in whole bytes, big-endian. */
bool JpxPicture::readPalette(const uint8_t *bytes, size_t start, size_t end) {
  const char *const bad = "The JPEG 2000 file's palette box is damaged.";
  if (end - start < 3) return fail(bad);
  paletteEntries_ = big16(bytes + start);
  paletteColumns_ = bytes[start + 2];
  if (paletteEntries_ == 0 || paletteColumns_ == 0 || end - start < 3 + size_t(paletteColumns_))
    return fail(bad);
  std::vector<uint32_t> depth(paletteColumns_);
  std::vector<bool> sgnd(paletteColumns_);
  size_t entryBytes = 0;
  for (uint32_t c = 0; c < paletteColumns_; ++c) {
    depth[c] = (bytes[start + 3 + c] & 0x7Fu) + 1;
    sgnd[c] = (bytes[start + 3 + c] & 0x80) != 0;
    if (depth[c] > 38) return fail(bad);  // the most a palette column holds
    entryBytes += (depth[c] + 7) / 8;
  }
  size_t at = start + 3 + paletteColumns_;
  if ((end - at) / entryBytes < paletteEntries_) return fail(bad);
  entries_.resize(size_t(paletteEntries_) * paletteColumns_);
  for (uint32_t e = 0; e < paletteEntries_; ++e)
    for (uint32_t c = 0; c < paletteColumns_; ++c) {
      uint64_t value = 0;
      for (uint32_t b = 0; b < (depth[c] + 7) / 8; ++b) value = value << 8 | bytes[at++];
      value &= (uint64_t(1) << depth[c]) - 1;
      // A signed column holds two's complement values of its depth.
      int64_t entry =
          sgnd[c] && (value >> (depth[c] - 1)) ? int64_t(value) - (int64_t(1) << depth[c]) : int64_t(value);
      entries_[size_t(e) * paletteColumns_ + c] =
          int32_t(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, entry)));
    }
  // The columns' depths are kept with the channels that use them.
  channels_.assign(paletteColumns_, Channel());
  for (uint32_t c = 0; c < paletteColumns_; ++c) {
    channels_[c].column = int32_t(c);
    channels_[c].precision = depth[c];
    channels_[c].sgnd = sgnd[c];
  }
  return true;
}

/* The component mapping: each channel is a component's samples or a
 * palette column looked up by a component's samples. */
bool JpxPicture::readMapping(const uint8_t *bytes, size_t start, size_t end) {
  const char *const bad =
      "The JPEG 2000 file's component mapping names a component or palette column it lacks.";
  if ((end - start) % 4 != 0 || end == start) return fail(bad);
  const std::vector<Channel> columns = channels_;
  channels_.clear();
  for (size_t at = start; at < end; at += 4) {
    Channel channel;
    channel.component = big16(bytes + at);
    const uint8_t kind = bytes[at + 2], column = bytes[at + 3];
    if (channel.component >= components_.size() || kind > 1 || (kind == 1 && column >= columns.size()))
      return fail(bad);
    if (kind == 1) {
      channel.column = int32_t(column);
      channel.precision = columns[column].precision;
      channel.sgnd = columns[column].sgnd;
    } else {
      channel.precision = components_[channel.component].precision;
      channel.sgnd = components_[channel.component].sgnd;
    }
    channels_.push_back(channel);
  }
  return true;
}

/* The channel definitions: the colours in the order of their
 * association, then the one opacity channel (plain or premultiplied);
 * channels of no stated type are not part of the picture. */
bool JpxPicture::readDefinitions(const uint8_t *bytes, size_t start, size_t end) {
  const char *const bad = "The JPEG 2000 file's channel definitions name a channel it lacks.";
  if (end - start < 2) return fail(bad);
  const size_t definitions = big16(bytes + start);
  if ((end - start - 2) / 6 < definitions) return fail(bad);
  struct Definition {
    uint32_t channel, type, association;
  };
  std::vector<Definition> colourDefinitions, opacity;
  std::vector<bool> seen(channels_.size(), false);
  for (size_t i = 0; i < definitions; ++i) {
    const uint8_t *at = bytes + start + 2 + 6 * i;
    const Definition d = {big16(at), big16(at + 2), big16(at + 4)};
    if (d.channel >= channels_.size() || seen[d.channel]) return fail(bad);
    seen[d.channel] = true;
    if (d.type == 0) colourDefinitions.push_back(d);
    if (d.type == 1 || d.type == 2) opacity.push_back(d);
  }
  std::stable_sort(colourDefinitions.begin(), colourDefinitions.end(),
                   [](const Definition &a, const Definition &b) { return a.association < b.association; });
  const size_t count = colourDefinitions.size();
  if (opacity.size() > 1 || (count != 1 && count != 3 && count != 4)) return fail(kNotAPicture);
  for (const Definition &d : colourDefinitions) picture_.push_back(channels_[d.channel]);
  colours = uint32_t(picture_.size());
  alpha = !opacity.empty();
  if (alpha) picture_.push_back(channels_[opacity[0].channel]);
  return true;
}

/* Without channel definitions the channel count decides, and for four
 * channels the colour box: RGB with opacity when it names an RGB space
 * (or there is none: a bare code stream), else CMYK. */
bool JpxPicture::countsByColourBox(uint32_t enumerated, uint32_t iccColours) {
  const size_t count = channels_.size();
  if (count > 4) return fail(kNotAPicture);
  const bool rgbBox =
      enumerated == kJp2Srgb || enumerated == kJp2Sycc || enumerated == kJp2Esycc || iccColours == 3;
  const bool noBox = enumerated == 0 && iccColours == 0;
  colours = count == 4 && !(rgbBox || noBox) ? 4 : count == 1 || count == 2 ? 1 : 3;
  alpha = count > colours;
  picture_ = channels_;
  return true;
}

bool JpxPicture::describe(const uint8_t *bytes, size_t size) {
  *this = JpxPicture();
  const uint8_t *cs = nullptr;
  size_t length = 0;
  jpxCodeStream(bytes, size, cs, length);
  if (!readSize(cs, length)) return false;
  for (uint32_t c = 0; c < components_.size(); ++c) {
    Channel channel;
    channel.component = c;
    channel.precision = components_[c].precision;
    channel.sgnd = components_[c].sgnd;
    channels_.push_back(channel);
  }
  size_t header = 0, headerEnd = 0, start = 0, end = 0;
  uint32_t enumerated = 0, iccColours = 0;
  const uint8_t *profile = nullptr;
  size_t profileLength = 0;
  if (isJp2File(bytes, size) && jp2Box(bytes, 0, size, "jp2h", header, headerEnd)) {
    // Only the first colour box counts; methods other than an enumerated
    // space and a restricted ICC profile are passed over, as openjpeg does.
    if (jp2Box(bytes, header, headerEnd, "colr", start, end) && end - start >= 3) {
      if (bytes[start] == 1 && end - start >= 7) enumerated = big32(bytes + start + 3);
      if (bytes[start] == 2) {
        profile = bytes + start + 3;
        profileLength = end - start - 3;
        iccColours = iccColoursOf(profile, profileLength);
      }
    }
    const bool hasPalette = jp2Box(bytes, header, headerEnd, "pclr", start, end);
    if (hasPalette && !readPalette(bytes, start, end)) return false;
    const bool hasMapping = jp2Box(bytes, header, headerEnd, "cmap", start, end);
    if (hasPalette != hasMapping)
      return fail(hasPalette ? "The JPEG 2000 file has a palette without a component mapping."
                             : "The JPEG 2000 file has a component mapping without a palette.");
    if (hasMapping && !readMapping(bytes, start, end)) return false;
    palette = hasPalette;
    if (jp2Box(bytes, header, headerEnd, "cdef", start, end) && !readDefinitions(bytes, start, end))
      return false;
  }
  if (picture_.empty() && !countsByColourBox(enumerated, iccColours)) return false;
  colour = colours == 1 ? Gray : colours == 3 ? Rgb : Cmyk;
  for (const Channel &channel : picture_) {
    if (channel.precision > 16) return fail("The JPEG 2000 image has samples of more than 16 bits.");
    precision = std::max(precision, channel.precision);
  }
  // YCbCr as the colour box says, or, when it does not, as openjpeg's tools
  // take three components whose second and third are halved across (and
  // perhaps down): 4:2:2 and 4:2:0 chroma.
  if (colours == 3 && enumerated == kJp2Sycc) ycc_ = Sycc;
  if (colours == 3 && enumerated == kJp2Esycc) ycc_ = Esycc;
  if (colours == 3 && ycc_ == NoYcc && !palette) {
    const Component &y = components_[picture_[0].component], &cb = components_[picture_[1].component],
                    &cr = components_[picture_[2].component];
    if (y.dx == 1 && y.dy == 1 && cb.dx == 2 && cr.dx == 2 && cb.dy == cr.dy && cb.dy <= 2) ycc_ = Sycc;
  }
  if (profile) {
    if (iccColours == colours) {
      icc = profile;
      iccLength = profileLength;
    } else {
      iccRefusal = "The JPEG 2000 file's ICC profile is not a profile of its colours: it is left out.";
    }
  }
  return true;
}

bool JpxPicture::matches(const opj_image_t *image) {
  if (!image || image->numcomps != components_.size() || image->x0 != x0_ || image->y0 != y0_ ||
      image->x1 - image->x0 != width || image->y1 - image->y0 != height)
    return fail("The decoded JPEG 2000 image differs from its header.");
  for (const Channel &channel : picture_) {
    const opj_image_comp_t &comp = image->comps[channel.component];
    const Component &expected = components_[channel.component];
    if (!comp.data) return fail("The JPEG 2000 image has a component without data.");
    if (comp.dx != expected.dx || comp.dy != expected.dy || comp.prec != expected.precision ||
        comp.x0 != ceilDiv(x0_, comp.dx) || comp.y0 != ceilDiv(y0_, comp.dy) ||
        comp.w != ceilDiv(x0_ + width, comp.dx) - comp.x0 ||
        comp.h != ceilDiv(y0_ + height, comp.dy) - comp.y0)
      return fail("The decoded JPEG 2000 image differs from its header.");
  }
  return true;
}

/* Samples of one channel for the pixels [x, x + n) of row y, every
 * stride-th value of out. A subsampled component's sample stands for the
 * dx x dy reference-grid positions from its own on; positions before a
 * component's first sample (an image offset that is no multiple of the
 * step) get 0, as openjpeg's tools give them. */
void JpxPicture::gather(const opj_image_t *image, uint32_t y, const Channel &channel, uint32_t x, uint32_t n,
                        int32_t *out, uint32_t stride) const {
  const opj_image_comp_t &comp = image->comps[channel.component];
  // Less than the step: the first sample stands at the step's multiple at
  // or after the image's origin.
  const uint32_t xoff = uint32_t(uint64_t(comp.dx) * comp.x0 - x0_),
                 yoff = uint32_t(uint64_t(comp.dy) * comp.y0 - y0_);
  if (y < yoff) {
    for (uint32_t i = 0; i < n; ++i) out[size_t(i) * stride] = 0;
    return;
  }
  const OPJ_INT32 *line = comp.data + size_t((y - yoff) / comp.dy) * comp.w;
  const int32_t *entries = channel.column >= 0 ? entries_.data() + channel.column : nullptr;
  const uint32_t top = paletteEntries_ - 1;
  uint32_t i = 0;
  for (; i < n && x + i < xoff; ++i) out[size_t(i) * stride] = 0;
  if (i == n) return;
  uint32_t k = (x + i - xoff) / comp.dx, phase = (x + i - xoff) % comp.dx;
  for (; i < n; ++i) {
    int32_t v = line[k];
    if (entries) v = entries[size_t(std::min<uint32_t>(uint32_t(std::max(v, 0)), top)) * paletteColumns_];
    out[size_t(i) * stride] = v;
    if (++phase == comp.dx) {
      phase = 0;
      ++k;
    }
  }
}

/* sYCC and e-sYCC to RGB on n pixels of three samples each, brought first
 * to unsigned values of the Y channel's precision; the results are of that
 * precision. */
void JpxPicture::toRgb(int32_t *samples, uint32_t n, uint32_t stride) const {
  const uint32_t precision = picture_[0].precision;
  const int offset = 1 << (precision - 1), top = (1 << precision) - 1;
  int unsign[3];
  for (int c = 0; c < 3; ++c) unsign[c] = picture_[c].sgnd ? 1 << (picture_[c].precision - 1) : 0;
  auto clamp = [top](int v) { return v < 0 ? 0 : v > top ? top : v; };
  for (uint32_t i = 0; i < n; ++i) {
    int32_t *at = samples + size_t(i) * stride;
    const int y = at[0] + unsign[0], cb = at[1] + unsign[1] - offset, cr = at[2] + unsign[2] - offset;
    if (ycc_ == Sycc) {
      at[0] = clamp(y + int(1.402 * float(cr)));
      at[1] = clamp(y - int(0.344 * float(cb) + 0.714 * float(cr)));
      at[2] = clamp(y + int(1.772 * float(cb)));
    } else {
      at[0] = clamp(int(float(y) - 0.0000368f * float(cb) + 1.40199f * float(cr) + 0.5f));
      at[1] = clamp(int(1.0003f * float(y) - 0.344125f * float(cb) - 0.7141128f * float(cr) + 0.5f));
      at[2] = clamp(int(0.999823f * float(y) + 1.77204f * float(cb) - 0.000008f * float(cr) + 0.5f));
    }
  }
}

void JpxPicture::row(const opj_image_t *image, uint32_t y, uint32_t count, int bits, bool bigEndian,
                     uint8_t *out) {
  // The colours are gathered whole when they are converted together.
  const uint32_t gathered = ycc_ != NoYcc ? std::max(count, colours) : count;
  line_.resize(size_t(kPiece) * gathered);
  const int64_t outTop = (int64_t(1) << bits) - 1;
  for (uint32_t x = 0; x < width; x += kPiece) {
    const uint32_t n = std::min(kPiece, width - x);
    for (uint32_t c = 0; c < gathered; ++c) gather(image, y, picture_[c], x, n, line_.data() + c, gathered);
    if (ycc_ != NoYcc) toRgb(line_.data(), n, gathered);
    for (uint32_t c = 0; c < count; ++c) {
      const bool converted = ycc_ != NoYcc && c < 3;
      const uint32_t precision = converted ? picture_[0].precision : picture_[c].precision;
      const int64_t unsign = !converted && picture_[c].sgnd ? int64_t(1) << (precision - 1) : 0;
      const int64_t top = (int64_t(1) << precision) - 1;
      const int32_t *from = line_.data() + c;
      for (uint32_t i = 0; i < n; ++i, from += gathered) {
        int64_t v = std::max<int64_t>(0, std::min(int64_t(*from) + unsign, top));
        if (int(precision) != bits) v = (v * outTop + top / 2) / top;
        const size_t at = (size_t(x) + i) * count + c;
        if (bits == 8) {
          out[at] = uint8_t(v);
        } else {
          out[2 * at + (bigEndian ? 0 : 1)] = uint8_t(v >> 8);
          out[2 * at + (bigEndian ? 1 : 0)] = uint8_t(v);
        }
      }
    }
  }
}

}  // namespace uvo_claims
