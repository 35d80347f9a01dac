// JP2 files assembled box by box around a code stream that opj_compress
// wrote: the colour box (an enumerated colour space or an ICC profile), a
// palette with its component mapping and channel definitions, which no
// Debian tool writes.
#ifndef UVO_TEST_JP2_BOXES_H
#define UVO_TEST_JP2_BOXES_H

#include <stdint.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace uvo_test {

using Jp2Bytes = std::vector<uint8_t>;

inline void jp2PutBig(Jp2Bytes &b, uint64_t v, int bytes) {
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) b.push_back(uint8_t(v >> shift));
}

inline Jp2Bytes jp2Box(const char *kind, const Jp2Bytes &body) {
  Jp2Bytes b;
  jp2PutBig(b, body.size() + 8, 4);
  b.insert(b.end(), kind, kind + 4);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// A colour box of method 1 (an enumerated colour space: 16 sRGB, 17 gray,
// 18 sYCC, 24 e-sYCC, 12 CMYK) or method 2 (a restricted ICC profile).
inline Jp2Bytes jp2EnumeratedColour(uint32_t space) {
  Jp2Bytes body = {1, 0, 0};
  jp2PutBig(body, space, 4);
  return jp2Box("colr", body);
}
inline Jp2Bytes jp2IccColour(const Jp2Bytes &profile) {
  Jp2Bytes body = {2, 0, 0};
  body.insert(body.end(), profile.begin(), profile.end());
  return jp2Box("colr", body);
}

// A palette of entries (one value per column each) with columns of the
// given depths (unsigned), stored in whole bytes.
inline Jp2Bytes jp2Palette(const std::vector<std::vector<uint32_t>> &entries,
                           const std::vector<int> &depths) {
  Jp2Bytes body;
  jp2PutBig(body, entries.size(), 2);
  body.push_back(uint8_t(depths.size()));
  for (int d : depths) body.push_back(uint8_t(d - 1));
  for (const std::vector<uint32_t> &entry : entries)
    for (size_t c = 0; c < depths.size(); ++c) jp2PutBig(body, entry[c], (depths[c] + 7) / 8);
  return jp2Box("pclr", body);
}

// Component mapping: per channel (component, 0 direct or 1 palette, column).
struct Jp2Map {
  uint16_t component;
  uint8_t kind, column;
};
inline Jp2Bytes jp2Mapping(std::initializer_list<Jp2Map> maps) {
  Jp2Bytes body;
  for (const Jp2Map &m : maps) {
    jp2PutBig(body, m.component, 2);
    body.push_back(m.kind);
    body.push_back(m.column);
  }
  return jp2Box("cmap", body);
}

// Channel definitions: per entry (channel, type: 0 colour, 1 opacity,
// association: colour number from 1, 0 the whole image).
struct Jp2Definition {
  uint16_t channel, type, association;
};
inline Jp2Bytes jp2Definitions(std::initializer_list<Jp2Definition> definitions) {
  Jp2Bytes body;
  jp2PutBig(body, definitions.size(), 2);
  for (const Jp2Definition &d : definitions)
    for (uint16_t v : {d.channel, d.type, d.association}) jp2PutBig(body, v, 2);
  return jp2Box("cdef", body);
}

// A JP2 file of the code stream: signature, file type, a header of the
// image header box (width, height and components from the code stream's
// size marker, 8 bits), the colour box and the further header boxes, and
// the code stream box.
inline Jp2Bytes jp2File(const Jp2Bytes &codeStream, const Jp2Bytes &colour,
                        const std::vector<Jp2Bytes> &further = {}) {
  auto big32 = [&codeStream](size_t at) {
    return uint32_t(codeStream[at]) << 24 | uint32_t(codeStream[at + 1]) << 16 |
           uint32_t(codeStream[at + 2]) << 8 | codeStream[at + 3];
  };
  // The size marker follows the start of the code stream: its width and
  // height less the image offset, and its component count.
  const uint32_t width = big32(8) - big32(16), height = big32(12) - big32(20);
  const uint32_t components = uint32_t(codeStream[40]) << 8 | codeStream[41];
  Jp2Bytes ihdr;
  jp2PutBig(ihdr, height, 4);
  jp2PutBig(ihdr, width, 4);
  jp2PutBig(ihdr, components, 2);
  ihdr.insert(ihdr.end(), {7, 7, 0, 0});
  Jp2Bytes header = jp2Box("ihdr", ihdr);
  header.insert(header.end(), colour.begin(), colour.end());
  for (const Jp2Bytes &box : further) header.insert(header.end(), box.begin(), box.end());
  Jp2Bytes file = jp2Box("jP  ", {0x0D, 0x0A, 0x87, 0x0A});
  for (const Jp2Bytes &box : {jp2Box("ftyp", {'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '}),
                              jp2Box("jp2h", header), jp2Box("jp2c", codeStream)})
    file.insert(file.end(), box.begin(), box.end());
  return file;
}

}  // namespace uvo_test

#endif
