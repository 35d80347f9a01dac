/*
 * Turns a plain description of a PSD or PSB document into bytes, writing the values as given,
 * wrong ones included. encodePsd emits header, colour mode data, resources, layer section and
 * pixel data in that order, through small helpers that append most significant byte first to one
 * growing buffer. Section lengths are counted from the vectors, so they match the content unless a
 * test patches the result. patternPsd builds a document with seeded planes, and interleavePlanes
 * gives the rows a reader should return for it.
 */
#include "psd_fixture.h"

#include "image_tools.h"

namespace {

void put16(Bytes &out, uint32_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

void put32(Bytes &out, uint32_t v) {
  put16(out, v >> 16);
  put16(out, v & 0xFFFF);
}

void put64(Bytes &out, uint64_t v) {
  put32(out, uint32_t(v >> 32));
  put32(out, uint32_t(v));
}

void append(Bytes &out, const Bytes &more) { out.insert(out.end(), more.begin(), more.end()); }

void appendText(Bytes &out, const std::string &text) { out.insert(out.end(), text.begin(), text.end()); }

Bytes encodeResource(const PsdResource &r) {
  Bytes out;
  appendText(out, r.signature);
  put16(out, r.id);
  // The pad covers the length byte and the name together: "icc" takes 4 bytes and needs none,
  // while an empty name is stored as two zero bytes.
  out.push_back(uint8_t(r.name.size()));
  appendText(out, r.name);
  if ((r.name.size() + 1) % 2) out.push_back(0);
  // The size leaves out the pad byte: 131 bytes of data are stored as 131 but take 132.
  put32(out, uint32_t(r.data.size()));
  append(out, r.data);
  if (r.data.size() % 2) out.push_back(0);
  return out;
}

}  // namespace

size_t channelRowBytes(const PsdFile &psd) { return size_t(psd.width) * (psd.depth == 16 ? 2 : 1); }

Bytes packBits(const Bytes &row) {
  Bytes out;
  size_t i = 0;
  while (i < row.size()) {
    size_t run = 1;
    while (i + run < row.size() && run < 128 && row[i + run] == row[i]) ++run;
    if (run >= 3) {
      // A header above 128 repeats the next byte 257 - header times, so a run of 3 gives 254 and a
      // run of 128 gives 129.
      out.push_back(uint8_t(257 - run));
      out.push_back(row[i]);
      i += run;
      continue;
    }
    size_t start = i, n = 0;
    while (i < row.size() && n < 128) {
      // A literal ends where three equal bytes begin. This point is reached with a run below 3, so
      // the first byte is always taken and n - 1 cannot wrap.
      if (i + 2 < row.size() && row[i] == row[i + 1] && row[i] == row[i + 2]) break;
      ++i;
      ++n;
    }
    out.push_back(uint8_t(n - 1));
    out.insert(out.end(), row.begin() + long(start), row.begin() + long(start + n));
  }
  return out;
}

Bytes encodePsd(const PsdFile &psd) {
  Bytes out;
  appendText(out, psd.signature);
  put16(out, psd.version);
  append(out, psd.reserved);
  put16(out, psd.channels);
  put32(out, uint32_t(psd.height));
  put32(out, uint32_t(psd.width));
  put16(out, psd.depth);
  put16(out, psd.mode);
  put32(out, uint32_t(psd.colorModeData.size()));
  append(out, psd.colorModeData);
  Bytes resources;
  for (const PsdResource &r : psd.resources) append(resources, encodeResource(r));
  put32(out, uint32_t(resources.size()));
  append(out, resources);
  // This length alone widens to 8 bytes in a PSB; the colour mode and resource lengths above keep
  // 4.
  if (psd.version == 2)
    put64(out, psd.layerSection.size());
  else
    put32(out, uint32_t(psd.layerSection.size()));
  append(out, psd.layerSection);
  put16(out, psd.compression);
  // Codes other than 1 also get the planes unchanged, so an unsupported code still has data behind
  // it.
  if (psd.compression != 1) {
    for (const Bytes &plane : psd.planes) append(out, plane);
    return out;
  }
  // The table of row sizes precedes all the row data, so the rows must be packed before anything
  // more is written.
  std::vector<Bytes> rows = psd.packedRows;
  if (rows.empty()) {
    const size_t rowLen = channelRowBytes(psd);
    for (const Bytes &plane : psd.planes)
      for (size_t y = 0; y < size_t(psd.height); ++y)
        rows.push_back(
            packBits(Bytes(plane.begin() + long(y * rowLen), plane.begin() + long((y + 1) * rowLen))));
  }
  for (const Bytes &row : rows) {
    if (psd.version == 2)
      put32(out, uint32_t(row.size()));
    else
      put16(out, uint32_t(row.size()));
  }
  for (const Bytes &row : rows) append(out, row);
  return out;
}

PsdFile patternPsd(uint16_t mode, uint16_t channels, int32_t width, int32_t height, uint16_t depth,
                   uint32_t seed) {
  PsdFile psd;
  psd.mode = mode;
  psd.channels = channels;
  psd.width = width;
  psd.height = height;
  psd.depth = depth;
  const size_t plane = channelRowBytes(psd) * size_t(height);
  for (uint16_t c = 0; c < channels; ++c) {
    // A seed of its own for each channel lets a test notice planes delivered in the wrong order.
    Bytes p = patternBytes(plane, seed + c);
    // Some runs, so that PackBits rows hold both kinds of packet.
    for (size_t i = 0; i < plane / 3; ++i) p[i] = p[0];
    psd.planes.push_back(p);
  }
  return psd;
}

Bytes interleavePlanes(const PsdFile &psd) {
  const size_t bps = psd.depth == 16 ? 2 : 1, pixels = size_t(psd.width) * size_t(psd.height);
  Bytes out;
  for (size_t p = 0; p < pixels; ++p)
    for (const Bytes &plane : psd.planes)
      out.insert(out.end(), plane.begin() + long(p * bps), plane.begin() + long((p + 1) * bps));
  return out;
}

PsdResource resolutionResource(uint32_t horizontal, uint32_t vertical) {
  PsdResource r;
  r.id = 1005;
  put32(r.data, horizontal);
  put16(r.data, 1);  // pixels per inch
  put16(r.data, 1);
  put32(r.data, vertical);
  put16(r.data, 1);
  put16(r.data, 1);
  return r;
}

PsdResource alphaNamesResource(const std::vector<std::string> &names) {
  PsdResource r;
  r.id = 1006;
  for (const std::string &n : names) {
    r.data.push_back(uint8_t(n.size()));
    appendText(r.data, n);
  }
  return r;
}

PsdResource alphaDisplayResource(const std::vector<AlphaDisplay> &entries, uint32_t version) {
  PsdResource r;
  r.id = 1077;
  put32(r.data, version);
  for (const AlphaDisplay &e : entries) {
    put16(r.data, uint16_t(e.colorSpace));
    for (uint16_t c : e.components) put16(r.data, c);
    put16(r.data, e.opacity);
    r.data.push_back(0);  // kind
  }
  return r;
}

PsdResource profileResource(const Bytes &profile) {
  PsdResource r;
  r.id = 1039;
  r.data = profile;
  return r;
}
