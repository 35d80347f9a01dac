/* The main header of a JPEG 2000 code stream, read for what it makes openjpeg
 * set up: a record for every tile as the header is read, and for the tile
 * being decoded a record for every precinct of every band and every
 * code-block in it, before a byte of its data is looked at. */
#include <algorithm>
#include <vector>

#include "uvo_claims.h"

namespace uvo_claims {

namespace {

const uint16_t kStartOfCodestream = 0xFF4F, kSize = 0xFF51, kCodingStyle = 0xFF52,
               kComponentCodingStyle = 0xFF53, kStartOfTile = 0xFF90, kStartOfData = 0xFF93;

/* Every tile takes at least one tile-part: a start-of-tile segment (12
 * bytes) and a start-of-data marker (2 bytes). */
const uint64_t kLeastTileBytes = 14;

/* openjpeg's records, as measured with openjpeg 2.5: a tile's coding
 * parameters (with their tables of rates, progression changes and
 * quantisation steps) and its index, and a component's share of them; a
 * precinct's record in one band with its tag trees; a code-block's. */
const uint64_t kTileRecordBytes = 9 << 10, kTileComponentRecordBytes = 1280;
const uint64_t kPrecinctBandRecordBytes = 256, kCodeBlockRecordBytes = 448;
/* openjpeg holds every sample as a 32-bit integer. */
const uint64_t kDecoderBytesPerSample = 4;

uint32_t big16(const uint8_t *at) { return uint32_t(at[0]) << 8 | at[1]; }
uint64_t big32(const uint8_t *at) {
  return uint64_t(at[0]) << 24 | uint64_t(at[1]) << 16 | uint64_t(at[2]) << 8 | at[3];
}

/* Sums and products that stop at a value no code stream could back. */
const uint64_t kHuge = uint64_t(1) << 62;
uint64_t add(uint64_t a, uint64_t b) { return std::min(kHuge, a + b); }
uint64_t times(uint64_t a, uint64_t b) {
  if (a == 0 || b == 0) return 0;
  return a > kHuge / b ? kHuge : a * b;
}

uint64_t ceilShift(uint64_t value, unsigned shift) {
  return shift >= 63 ? (value ? 1 : 0) : (value + (uint64_t(1) << shift) - 1) >> shift;
}
uint64_t floorShift(uint64_t value, unsigned shift) { return shift >= 63 ? 0 : value >> shift; }

/* A component's coding style: decompositions, code-block and precinct
 * exponents (precinct[r] for resolution r, low nibble across). */
struct Style {
  unsigned levels = 0;
  unsigned blockWide = 6, blockHigh = 6;
  uint8_t precinct[33];
};

/* The part of a COD or COC segment from the decomposition count on;
 * false when it is too short. */
bool readStyle(const uint8_t *at, size_t length, bool precincts, Style &style) {
  if (length < 5) return false;
  style.levels = std::min<unsigned>(at[0], 32);
  style.blockWide = (at[1] & 0x0F) + 2u;
  style.blockHigh = (at[2] & 0x0F) + 2u;
  for (unsigned r = 0; r <= style.levels; ++r)
    style.precinct[r] = !precincts ? 0xFF : 5 + r < length ? at[5 + r] : 0xFF;
  return !precincts || length >= 5 + style.levels + 1;
}

unsigned precinctWide(const Style &style, unsigned r) { return std::min(15, style.precinct[r] & 0x0F); }
unsigned precinctHigh(const Style &style, unsigned r) { return std::min(15, style.precinct[r] >> 4); }

/* Precincts of resolution r of a component spanning [x0, x1) x [y0, y1). */
uint64_t precinctsOf(const Style &style, unsigned r, uint64_t x0, uint64_t y0, uint64_t x1, uint64_t y1) {
  const unsigned shift = style.levels - r;
  const uint64_t rx0 = ceilShift(x0, shift), rx1 = ceilShift(x1, shift);
  const uint64_t ry0 = ceilShift(y0, shift), ry1 = ceilShift(y1, shift);
  if (rx1 <= rx0 || ry1 <= ry0) return 0;
  const unsigned pw = precinctWide(style, r), ph = precinctHigh(style, r);
  return times(ceilShift(rx1, pw) - floorShift(rx0, pw), ceilShift(ry1, ph) - floorShift(ry0, ph));
}

/* Precinct and code-block records of a component of wide x high samples
 * in one tile. */
uint64_t tileRecordsOf(const Style &style, uint64_t wide, uint64_t high) {
  uint64_t bytes = 0;
  for (unsigned r = 0; r <= style.levels; ++r) {
    const uint64_t precincts = precinctsOf(style, r, 0, 0, wide, high);
    if (precincts == 0) continue;
    const unsigned shift = style.levels - r, bands = r == 0 ? 1 : 3;
    // A band of a resolution above the lowest has half its size each way.
    const uint64_t bandWide = r == 0 ? ceilShift(wide, shift) : ceilShift(wide, shift + 1);
    const uint64_t bandHigh = r == 0 ? ceilShift(high, shift) : ceilShift(high, shift + 1);
    const unsigned half = r == 0 ? 0 : 1;
    const unsigned bw =
        std::min(style.blockWide, precinctWide(style, r) - std::min(half, precinctWide(style, r)));
    const unsigned bh =
        std::min(style.blockHigh, precinctHigh(style, r) - std::min(half, precinctHigh(style, r)));
    const uint64_t blocks = std::max(precincts, times(ceilShift(bandWide, bw), ceilShift(bandHigh, bh)));
    bytes = add(bytes, times(bands, add(times(precincts, kPrecinctBandRecordBytes),
                                        times(blocks, kCodeBlockRecordBytes))));
  }
  return bytes;
}

/* Whether the header of a tile-part, from the start-of-tile marker at at
 * on, sets a coding style of its own (COD or COC): the tile then has the
 * decompositions, precincts and layers it says, not the main header's.
 * Each tile-part is stepped over by its length; one of length 0 runs to the
 * end of the stream and is the last. */
bool tileSetsItsStyle(const uint8_t *cs, size_t length, size_t at) {
  while (at + 12 <= length && big16(cs + at) == kStartOfTile) {
    const uint64_t partLength = big32(cs + at + 6);
    const size_t end = partLength == 0 || partLength > length - at ? length : at + size_t(partLength);
    for (size_t marker = at + 12; marker + 4 <= end;) {
      const uint32_t code = big16(cs + marker);
      if (code == kStartOfData || (code >> 8) != 0xFF) break;
      if (code == kCodingStyle || code == kComponentCodingStyle) return true;
      marker += 2 + big16(cs + marker + 2);
    }
    if (partLength < 14 || end == length) break;
    at = end;
  }
  return false;
}

}  // namespace

JpxClaims jpxClaims(const uint8_t *cs, size_t length) {
  JpxClaims claims;
  if (length < 4 || big16(cs) != kStartOfCodestream) return claims;
  uint64_t x1 = 0, y1 = 0, x0 = 0, y0 = 0, tileW = 0, tileH = 0, tileX0 = 0, tileY0 = 0, layers = 1;
  std::vector<uint8_t> dx, dy;
  Style main;
  std::vector<Style> styles;
  std::vector<bool> own;  // a COC set the component's style
  bool sized = false, coded = false;
  size_t at = 2;
  while (true) {
    if (at + 4 > length) return claims;
    const uint32_t marker = big16(cs + at);
    if (marker == kStartOfTile) break;
    if (marker == kStartOfCodestream) {  // the decoder passes over a repeated one
      at += 2;
      continue;
    }
    const size_t segment = big16(cs + at + 2);
    if ((marker >> 8) != 0xFF || segment < 2 || segment > length - at - 2) return claims;
    const uint8_t *body = cs + at + 4;
    const size_t bodyLength = segment - 2;
    if (marker == kSize && !sized) {
      if (bodyLength < 36) return claims;
      x1 = big32(body + 2), y1 = big32(body + 6), x0 = big32(body + 10), y0 = big32(body + 14);
      tileW = big32(body + 18), tileH = big32(body + 22), tileX0 = big32(body + 26),
      tileY0 = big32(body + 30);
      const size_t components = big16(body + 34);
      if (components == 0 || bodyLength < 36 + 3 * components) return claims;
      claims.components = uint32_t(components);
      claims.precision = (body[36] & 0x7Fu) + 1;
      for (size_t c = 0; c < components; ++c) {
        dx.push_back(body[37 + 3 * c]);
        dy.push_back(body[38 + 3 * c]);
      }
      styles.assign(components, Style());
      own.assign(components, false);
      sized = true;
    } else if (marker == kCodingStyle && sized) {
      if (bodyLength < 5 || !readStyle(body + 5, bodyLength - 5, body[0] & 1, main)) return claims;
      layers = std::max<uint64_t>(1, big16(body + 2));
      coded = true;
    } else if (marker == kComponentCodingStyle && sized) {
      const size_t indexBytes = styles.size() < 257 ? 1 : 2;
      if (bodyLength < indexBytes + 1) return claims;
      const size_t c = indexBytes == 1 ? body[0] : big16(body);
      Style style;
      if (c >= styles.size() ||
          !readStyle(body + indexBytes + 1, bodyLength - indexBytes - 1, body[indexBytes] & 1, style))
        return claims;
      styles[c] = style;
      own[c] = true;
    }
    at += 2 + segment;
  }
  if (!sized || !coded || tileW == 0 || tileH == 0 || tileX0 >= x1 || tileY0 >= y1 || x0 >= x1 || y0 >= y1)
    return claims;
  claims.tiles = times((x1 - tileX0 + tileW - 1) / tileW, (y1 - tileY0 + tileH - 1) / tileH);
  uint64_t packets = 0, tileRecords = 0, tileSamples = 0;
  const uint64_t tileWide = std::min(tileW, x1 - x0), tileHigh = std::min(tileH, y1 - y0);
  for (size_t c = 0; c < styles.size(); ++c) {
    if (dx[c] == 0 || dy[c] == 0) return claims;
    const Style &style = own[c] ? styles[c] : main;
    // A tile's precincts are at least those of the whole image, tile
    // boundaries only splitting them.
    const uint64_t cx0 = (x0 + dx[c] - 1) / dx[c], cx1 = (x1 + dx[c] - 1) / dx[c];
    const uint64_t cy0 = (y0 + dy[c] - 1) / dy[c], cy1 = (y1 + dy[c] - 1) / dy[c];
    for (unsigned r = 0; r <= style.levels; ++r)
      packets = add(packets, times(layers, precinctsOf(style, r, cx0, cy0, cx1, cy1)));
    const uint64_t wide = (tileWide + dx[c] - 1) / dx[c], high = (tileHigh + dy[c] - 1) / dy[c];
    tileRecords = add(tileRecords, tileRecordsOf(style, wide, high));
    tileSamples = add(tileSamples, times(wide, high));
    claims.samples = add(claims.samples, times(cx1 - cx0, cy1 - cy0));
  }
  claims.read = true;
  // Every packet takes at least a byte: its header, a single bit for an
  // empty packet, ends on a byte boundary (and packed headers are bytes of
  // the stream too). A tile with a style of its own may have far fewer
  // packets than the main header's style lays out: then only the tile-part
  // headers count.
  if (tileSetsItsStyle(cs, length, at)) packets = 0;
  claims.leastBytes = add(times(claims.tiles, kLeastTileBytes), packets);
  claims.recordBytes =
      add(times(claims.tiles, kTileRecordBytes + kTileComponentRecordBytes * styles.size()), tileRecords);
  // A single tile's buffers become the image's.
  const uint64_t held = add(claims.samples, claims.tiles > 1 ? tileSamples : 0);
  claims.decodingBytes = add(times(held, kDecoderBytesPerSample), claims.recordBytes);
  return claims;
}

}  // namespace uvo_claims
