/* Camera raw files built byte by byte: raw CFA samples in a TIFF container
 * with the DNG tags LibRaw needs, stored as they are or as lossless JPEG
 * (as most cameras' DNG files store them). */
#ifndef UVO_TEST_RAW_FIXTURE_H
#define UVO_TEST_RAW_FIXTURE_H

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace uvo_test {

namespace raw_detail {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes &b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void put32(Bytes &b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// A lossless JPEG (SOF3, predictor 1) of one component of 16-bit samples,
// width x height, with one Huffman table for the 17 difference categories.
inline Bytes losslessJpeg(uint32_t width, uint32_t height, const std::vector<uint16_t> &samples) {
  // code lengths: 2 of 2 bits, 3 of 3 bits, then one each of 4 to 15 bits
  const uint8_t bits[16] = {0, 2, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0};
  uint32_t code[17], length[17];
  for (uint32_t n = 1, next = 0, symbol = 0; n <= 16; ++n, next <<= 1)
    for (uint32_t k = 0; k < bits[n - 1]; ++k, ++symbol) code[symbol] = next++, length[symbol] = n;
  Bytes data;
  uint64_t pending = 0;
  uint32_t held = 0;
  auto put = [&](uint32_t value, uint32_t count) {
    pending = (pending << count) | (value & ((1u << count) - 1));
    for (held += count; held >= 8; held -= 8) {
      const uint8_t byte = uint8_t(pending >> (held - 8));
      data.push_back(byte);
      if (byte == 0xFF) data.push_back(0);  // stuffed
    }
  };
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t at = y * width + x;
      const int32_t predicted = x > 0 ? samples[at - 1] : y > 0 ? samples[at - width] : 32768;
      int32_t diff = int16_t(uint16_t(samples[at] - predicted));
      uint32_t category = 0;
      for (uint32_t magnitude = uint32_t(diff < 0 ? -diff : diff); magnitude; magnitude >>= 1) ++category;
      put(code[category], length[category]);
      if (category > 0 && category < 16)
        put(uint32_t(diff > 0 ? diff : diff + (1 << category) - 1), category);
    }
  if (held) put(0xFF, 8 - held);  // padded with ones
  Bytes out = {0xFF, 0xD8, 0xFF, 0xC3, 0, 11, 16};
  for (uint32_t v : {height, width}) out.push_back(uint8_t(v >> 8)), out.push_back(uint8_t(v));
  out.insert(out.end(), {1, 1, 0x11, 0, 0xFF, 0xC4, 0, 2 + 1 + 16 + 17, 0});
  out.insert(out.end(), bits, bits + 16);
  for (uint8_t symbol = 0; symbol <= 16; ++symbol) out.push_back(symbol);
  out.insert(out.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0, 1, 0, 0});
  out.insert(out.end(), data.begin(), data.end());
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// A little-endian TIFF of width x height 16-bit RGGB CFA samples with the
// DNG tags LibRaw needs (version, camera model, white level, an identity
// colour matrix and a neutral white); magic is the second header word.
// blocks are the image data, the file's last bytes, one after another: one
// strip (tileWidth 0), or the tiles of tileWidth x tileLength, tile k
// stored in blocks[tileBlock[k]].
inline Bytes cfaFile(uint32_t width, uint32_t height, uint16_t magic, bool lossless, uint32_t tileWidth,
                     uint32_t tileLength, const std::vector<Bytes> &blocks,
                     const std::vector<uint32_t> &tileBlock) {
  const std::string model = "QIL Test Camera";
  struct Entry {
    uint16_t tag, type;
    uint32_t count;
    Bytes value;  // stored after the directory when longer than 4 bytes
  };
  auto shorts = [](std::initializer_list<uint32_t> v) {
    Bytes b;
    for (uint32_t x : v) put16(b, x);
    return b;
  };
  auto longs = [](std::initializer_list<uint32_t> v) {
    Bytes b;
    for (uint32_t x : v) put32(b, x);
    return b;
  };
  Bytes text(model.begin(), model.end());
  text.push_back(0);
  Bytes matrix;
  for (int i = 0; i < 9; ++i) {
    put32(matrix, i % 4 == 0 ? 10000 : 0);
    put32(matrix, 10000);
  }
  const Bytes neutral = longs({1, 1, 1, 1, 1, 1});
  const uint32_t count = tileWidth > 0 ? uint32_t(tileBlock.size()) : 1;
  Bytes sizes;
  for (uint32_t k = 0; k < count; ++k)
    put32(sizes, uint32_t(blocks[tileWidth > 0 ? tileBlock[k] : 0].size()));
  std::vector<Entry> located;  // where the blocks are and how long
  if (tileWidth > 0)
    located = {{322, 4, 1, longs({tileWidth})},
               {323, 4, 1, longs({tileLength})},
               {324, 4, count, Bytes(4 * count, 0)},  // offsets, filled below
               {325, 4, count, sizes}};
  else
    located = {{273, 4, 1, Bytes(4, 0)}, {278, 4, 1, longs({height})}, {279, 4, 1, sizes}};
  std::vector<Entry> entries = {
      {254, 4, 1, longs({0})},
      {256, 4, 1, longs({width})},
      {257, 4, 1, longs({height})},
      {258, 3, 1, shorts({16, 0})},
      {259, 3, 1, shorts({lossless ? 7u : 1u, 0})},
      {262, 3, 1, shorts({32803, 0})},
      {277, 3, 1, shorts({1, 0})},
      {284, 3, 1, shorts({1, 0})},
      {33421, 3, 2, shorts({2, 2})},
      {33422, 1, 4, Bytes{0, 1, 1, 2}},
      {50706, 1, 4, Bytes{1, 4, 0, 0}},
      {50708, 2, uint32_t(text.size()), text},
      {50717, 3, 1, shorts({8000, 0})},
      {50721, 10, 9, matrix},
      {50728, 5, 3, neutral},
  };
  entries.insert(entries.begin() + 6, located.begin(), located.end());
  std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.tag < b.tag; });
  const uint32_t directory = 8, afterDirectory = directory + 2 + 12 * uint32_t(entries.size()) + 4;
  Bytes values;
  size_t offsetsAt = SIZE_MAX;  // of the offsets list among the values
  for (Entry &e : entries)
    if (e.value.size() > 4) {
      if (e.tag == 324) offsetsAt = values.size();
      const uint32_t at = afterDirectory + uint32_t(values.size());
      values.insert(values.end(), e.value.begin(), e.value.end());
      e.value = longs({at});
    }
  std::vector<uint32_t> blockAt;
  for (uint32_t k = 0, at = afterDirectory + uint32_t(values.size()); k < blocks.size();
       at += uint32_t(blocks[k].size()), ++k)
    blockAt.push_back(at);
  Bytes offsets;
  for (uint32_t k = 0; k < count; ++k) put32(offsets, blockAt[tileWidth > 0 ? tileBlock[k] : 0]);
  for (Entry &e : entries)
    if ((e.tag == 273 || e.tag == 324) && count == 1) e.value = offsets;
  if (offsetsAt != SIZE_MAX) std::copy(offsets.begin(), offsets.end(), values.begin() + long(offsetsAt));
  Bytes file = {'I', 'I'};
  put16(file, magic);
  put32(file, directory);
  put16(file, uint32_t(entries.size()));
  for (const Entry &e : entries) {
    put16(file, e.tag);
    put16(file, e.type);
    put32(file, e.count);
    file.insert(file.end(), e.value.begin(), e.value.end());
  }
  put32(file, 0);
  file.insert(file.end(), values.begin(), values.end());
  for (const Bytes &b : blocks) file.insert(file.end(), b.begin(), b.end());
  return file;
}

}  // namespace raw_detail

// A DNG (magic 42, or another second header word for a TIFF-like raw) of
// width x height 16-bit RGGB CFA samples (raw_detail::cfaFile), stored as
// they are in one strip, or as lossless JPEG in one strip or (tileWidth
// above 0, a multiple of 16) in tiles of tileWidth x height, one after
// another.
inline std::vector<uint8_t> rawCfaFile(uint32_t width, uint32_t height, uint16_t magic, bool lossless = false,
                                       uint32_t tileWidth = 0) {
  using raw_detail::Bytes;
  std::vector<uint16_t> samples;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      samples.push_back(uint16_t(800 + ((y % 2) * 2 + x % 2) * 900 + x * 61 + y * 37));
  std::vector<Bytes> blocks;  // the strip or the tiles
  std::vector<uint32_t> tileBlock;
  if (lossless && tileWidth > 0) {
    for (uint32_t left = 0; left < width; left += tileWidth) {
      std::vector<uint16_t> tile;
      for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = left; x < left + tileWidth; ++x)
          tile.push_back(x < width ? samples[y * width + x] : 0);
      tileBlock.push_back(uint32_t(blocks.size()));
      blocks.push_back(raw_detail::losslessJpeg(tileWidth, height, tile));
    }
  } else if (lossless) {
    blocks.push_back(raw_detail::losslessJpeg(width, height, samples));
  } else {
    blocks.emplace_back();
    for (uint16_t v : samples) raw_detail::put16(blocks.back(), v);
  }
  return raw_detail::cfaFile(width, height, magic, lossless, lossless ? tileWidth : 0, height, blocks,
                             tileBlock);
}

// A DNG of width x height in lossless-JPEG tiles of tile x tile whose
// tiles all point at the one flat tile the file holds: a few kilobytes
// that claim an image of any size.
inline std::vector<uint8_t> sharedTileCfaFile(uint32_t width, uint32_t height, uint32_t tile) {
  const std::vector<raw_detail::Bytes> blocks = {
      raw_detail::losslessJpeg(tile, tile, std::vector<uint16_t>(size_t(tile) * tile, 2000))};
  const uint32_t tiles = ((width + tile - 1) / tile) * ((height + tile - 1) / tile);
  return raw_detail::cfaFile(width, height, 42, true, tile, tile, blocks, std::vector<uint32_t>(tiles, 0));
}

}  // namespace uvo_test

#endif
