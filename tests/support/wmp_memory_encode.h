// Rows encoded by the JPEG XR codec wrapper into a memory block, without
// the format module: the wrapper's own tests and the module's tests, which
// compare what the module writes with it.
#ifndef UVO_TEST_WMP_MEMORY_ENCODE_H
#define UVO_TEST_WMP_MEMORY_ENCODE_H

#include <stdlib.h>
#include <string.h>

#include <cstdint>
#include <vector>

#include "uvowmp.h"

namespace uvo_test {

// rows: height rows of width pixels, channels samples of bits each, one after
// another; quantiser 1 is lossless. Empty when the wrapper refuses.
inline std::vector<uint8_t> wmpEncodeInMemory(const std::vector<uint8_t> &rows, uint32_t width,
                                              uint32_t height, uint32_t pixelformat, uint32_t channels,
                                              uint32_t bits, uint8_t quantiser) {
  wmpOutputDescription d;
  memset(&d, 0, sizeof d);
  d.allocfn = malloc;
  d.freefn = free;
  d.reallocfn = realloc;
  uint8_t *block = nullptr;
  uint32_t size = 0;
  d.kind = wmpKINDMEMORY;
  d.block = &block;
  d.blocksize = &size;
  d.quantiser = quantiser;
  d.width = width;
  d.height = height;
  d.pixelformat = pixelformat;
  d.linesize = uint64_t(width) * channels * (bits / 8);
  d.bitspersample = bits;
  d.channels = channels;
  void *handle = nullptr;
  if (wmpEncodeInit(nullptr, &handle, &d, 1, 0, nullptr) != 0) return {};
  const bool taken = wmpEncode(nullptr, handle, height, rows.size(), rows.data()) == 0;
  if (wmpEncodeEnd(nullptr, &handle) != 0 || !taken) return {};
  std::vector<uint8_t> out(block, block + size);
  free(block);
  return out;
}

}  // namespace uvo_test

#endif
