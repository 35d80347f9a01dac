// Image inputs of libuvoqil: a memory buffer of a coded image (through the
// translation library and its format modules), a headerless stream with
// the geometry a caller gives, and files of the types read by name only
// (PNG, JPEG 2000, PSD, PSB, JPEG XR, PDF). Every
// image is pulled to its last row through the library's own row copy.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "fuzz_targets.h"
#include "uvoqil.h"

namespace uvo_fuzz {
namespace {

// Pulls every row of the streamline's last job; 0 when all came, -1 on the
// first failure, 1 when the image is larger than the harness decodes.
int pullAllRows(ProcessADT *p) {
  uint32_t rows = 0, cols = 0, channels = 0, bits = 0;
  if (QIL_getImageInfoIn(p, &rows, &cols, &channels, &bits, nullptr) != 0) return -1;
  if (uint64_t(rows) * cols > kMostPixels) return 1;
  if (QIL_getImageInfoOut(p, &rows, &cols, &channels, &bits, nullptr) != 0) return -1;
  if (uint64_t(rows) * cols > kMostPixels || channels > 8) return 1;
  // Room for a row at any alignment the sink may use.
  Bytes row(size_t(cols) * channels * 2 + 64);
  for (uint32_t y = 0; y < rows; ++y) {
    int got = QIL_getNextScanLines(p, row.data(), 0, 1);
    if (got < 0) return -1;
    if (got == 0) break;
  }
  return 0;
}

int withProcess(int (*setUp)(ProcessADT *, void *), void *context) {
  ProcessADT *p = QIL_createProcessADT();
  if (p == nullptr) return -1;
  int rc = setUp(p, context);
  if (rc == 0) rc = pullAllRows(p);
  QIL_destroyProcessADT(&p);
  return rc;
}

struct Input {
  uint32_t type;
  const uint8_t *data;
  size_t size;
};

int le16(const uint8_t *b) { return b[0] | b[1] << 8; }

}  // namespace

Bytes headerlessPrefix(uint32_t cols, uint32_t rows, uint32_t channels, uint32_t bits, uint32_t extra) {
  // byte 4: channels - 1 in the low bits, the depth (0: 1, 1: 8, 2: 16) above
  const uint32_t depth = bits == 1 ? 0 : bits == 8 ? 1 : 2;
  return {uint8_t(cols),
          uint8_t(cols >> 8),
          uint8_t(rows),
          uint8_t(rows >> 8),
          uint8_t((channels - 1) | depth << 4),
          uint8_t(extra)};
}

int decodeQilBuffer(uint32_t type, const uint8_t *data, size_t size) {
  if (size == 0) return -1;
  Input in{type, data, size};
  return withProcess(
      [](ProcessADT *p, void *c) {
        const Input &in = *static_cast<Input *>(c);
        return QIL_setBufferIn(p, const_cast<uint8_t *>(in.data), uint32_t(in.size), in.type, 0, 0, 0, 1, 8,
                               0, 0);
      },
      &in);
}

int decodeQilHeaderless(uint32_t type, const uint8_t *data, size_t size) {
  if (size <= kHeaderlessPrefix) return -1;
  Input in{type, data, size};
  return withProcess(
      [](ProcessADT *p, void *c) {
        const Input &in = *static_cast<Input *>(c);
        const uint8_t *g = in.data;
        const uint32_t cols = uint32_t(le16(g)), rows = uint32_t(le16(g + 2));
        if (uint64_t(cols) * rows > kMostPixels) return 1;
        const uint32_t channels = (g[4] & 7) + 1;
        const uint32_t bits = (g[4] >> 4 & 3) == 0 ? 1 : (g[4] >> 4 & 3) == 1 ? 8 : 16;
        int rc = QIL_setBufferIn(p, const_cast<uint8_t *>(in.data + kHeaderlessPrefix),
                                 uint32_t(in.size - kHeaderlessPrefix), in.type, rows, cols, channels, 1,
                                 bits, g[5] >> 7, 0);
        if (rc != 0) return rc;
        if (in.type == QIL_ImageFlateRaw && (g[5] & 0x7F) != 0) {
          // Predictor 2 or 10 to 15 chosen by the low bits; a refused one
          // leaves the input as it was.
          const int32_t predictor = (g[5] & 0x7F) == 1 ? 2 : 9 + (g[5] & 7);
          QIL_setPredictorIn(p, predictor);
        }
        if (in.type == QIL_ImageCcittG3 || in.type == QIL_ImageCcittG4) {
          QIL_FaxMode mode{uint32_t(g[5] & 0x7F), uint32_t(g[5] >> 4)};
          QIL_setFaxModeIn(p, mode);
        }
        return 0;
      },
      &in);
}

int decodeQilFile(uint32_t type, const uint8_t *data, size_t size) {
  // Types the library reads from named files only.
  if (size == 0) return -1;
  const char *dir = getenv("TMPDIR");
  struct Named {
    std::string name;
    uint32_t type;
  } in{std::string(dir && *dir ? dir : "/tmp") + "/uvo_fuzz_in_" + std::to_string(getpid()), type};
  FILE *f = fopen(in.name.c_str(), "wb");
  if (f == nullptr) return -1;
  const bool written = fwrite(data, 1, size, f) == size;
  if (fclose(f) != 0 || !written) {
    unlink(in.name.c_str());
    return -1;
  }
  int rc = withProcess(
      [](ProcessADT *p, void *c) {
        const Named &in = *static_cast<Named *>(c);
        return QIL_setFileNameIn(p, in.name.c_str(), in.type, 0, 0, 0, 1, 8, 0);
      },
      &in);
  unlink(in.name.c_str());
  return rc;
}

}  // namespace uvo_fuzz
