// A streamline over a small raw image: the first bytes give its geometry,
// the next ones choose up to six stages and their parameters, the rest are
// the pixels (repeated as needed). Stages that refuse the image as it
// reaches them are left out, as a caller would see them refused.
#include <string.h>

#include <algorithm>

#include "fuzz_targets.h"
#include "uvoqil.h"

namespace uvo_fuzz {
namespace {

// Drives the image library from raw bytes. runStreamline takes four header bytes from a Reader,
// builds an image from the tail of the input and calls appendStage once per stage. They share the
// Reader by reference, so each stage reads on from where the last one stopped. Stages go in after
// the input buffer is set and before the output size is asked for, since a rescale changes that
// size.
struct Reader {
  const uint8_t *data;
  size_t size, at = 0;
  // Past the end it yields zeros, so a short input still runs: op, a and b are then 0 and the
  // stage is an inversion.
  uint8_t next() { return at < size ? data[at++] : 0; }
};

// Appends the stage byte op chooses, its parameters read from r.
void appendStage(ProcessADT *p, uint8_t op, Reader &r) {
  // Both are read whatever the stage, so each stage takes at least three bytes with its op; cases
  // 16, 20 and 23 read more.
  const uint8_t a = r.next(), b = r.next();
  switch (op % 24) {
    case 0:
      QIL_setInvert(p);
      break;
    case 1:
      QIL_setHorizontalFlip(p);
      break;
    case 2:
      QIL_setVerticalFlip(p);
      break;
    case 3:
      QIL_setRotate(p, 90 * (a % 4), b % 5);
      break;
    case 4:
      QIL_setBitDepth(p, a & 1 ? 16 : 8);
      break;
    case 5:
      QIL_setRescale(p, a % 96 + 1, b % 96 + 1);
      break;
    case 6:
      QIL_setFastRescale(p, a % 96 + 1, b % 96 + 1);
      break;
    case 7:
      // b gives a size and, by its top bit, the last argument: 200 gives 200 % 96 + 1 = 9 and 1.
      QIL_setResample(p, a % 96 + 1, b % 96 + 1, b >> 7);
      break;
    case 8:
      QIL_setSmallRotate(p, (int8_t(a)) / 16.0);
      break;
    case 9:
      QIL_setThreshold(p, a, b & 1);
      break;
    case 10:
      QIL_setBrightnessAndContrast(p, int8_t(a) / 2.0, int8_t(b) / 2.0);
      break;
    case 11:
      QIL_setRGBtoGray(p);
      break;
    case 12:
      QIL_setGraytoRGB(p);
      break;
    case 13:
      QIL_setBWtoGray(p);
      break;
    case 14:
      QIL_setSaturation(p, a / 64.0);
      break;
    case 15:
      QIL_setSharpenUSM(p, a / 32.0, b / 32.0, a % 8);
      break;
    case 16: {
      // Braces evaluate left to right, so the bytes land in k in input order.
      const int8_t k[6] = {int8_t(a), int8_t(b), int8_t(r.next()), int8_t(r.next()), int8_t(r.next()), 0};
      QIL_setSmall2DFilter(p, a & 1 ? 5 : 3, k, b % 31 + 1, int8_t(r.next()), r.next() % 4, 0);
      break;
    }
    case 17:
      QIL_setDespeckle(p, a & 1, b % 8);
      break;
    case 18:
      QIL_setAutoExposure(p, a % 101);
      break;
    case 19:
      QIL_setSharpen(p, 300, 300, a % 5);
      break;
    case 20: {
      uint8_t low[4] = {a, a, a, a}, high[4] = {b, b, b, b};
      QIL_setLevel(p, low, high, uint8_t(r.next() % 5));
      break;
    }
    case 21:
      QIL_setRGBtoYCC(p);
      break;
    case 22:
      QIL_setDiscardAlphaChannels(p);
      break;
    case 23:
      QIL_setMoireReduction(p, a % 64 + 1, b % 64 + 1, r.next(), 0, -1, -1);
      break;
  }
}

}  // namespace

int runStreamline(const uint8_t *data, size_t size) {
  if (size < 4) return -1;
  Reader r{data, size};
  const uint32_t cols = r.next() % 64 + 1, rows = r.next() % 64 + 1;
  const uint8_t shape = r.next();
  static const uint32_t kChannels[4] = {1, 3, 4, 2};
  const uint32_t channels = kChannels[shape & 3];
  // Bit 3 wins over bit 4. A shape of 0x12 gives 4 channels of 16 bits.
  const uint32_t bits = shape & 8 ? 1 : shape & 16 ? 16 : 8;
  const uint32_t actualChannels = bits == 1 ? 1 : channels;
  const uint32_t stages = r.next() % 7;
  ProcessADT *p = QIL_createProcessADT();
  if (p == nullptr) return -1;
  const uint64_t rowBytes = bits == 1 ? (cols + 7) / 8 : uint64_t(cols) * actualChannels * (bits / 8);
  Bytes pixels(rowBytes * rows);
  // size is at least 4 and r.at is 4 here, so the difference cannot wrap. Of 20 bytes with 2
  // stages, the pixels start at 14 and the last 6 bytes repeat; with 6 stages none are left and
  // the i * 37 pattern fills the image.
  const size_t stageBytes = std::min<size_t>(stages * 5, size - r.at);
  const size_t pixelsFrom = r.at + stageBytes;
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = pixelsFrom < size ? data[pixelsFrom + i % (size - pixelsFrom)] : uint8_t(i * 37);
  int rc = QIL_setBufferIn(p, pixels.data(), uint32_t(pixels.size()), QIL_ImageRaw, rows, cols,
                           actualChannels, 1, bits, shape >> 7, 0);
  for (uint32_t i = 0; rc == 0 && i < stages; ++i) appendStage(p, r.next(), r);
  Bytes row;
  if (rc == 0) {
    uint32_t outRows = 0, outCols = 0, outChannels = 0, outBits = 0;
    rc = QIL_getImageInfoOut(p, &outRows, &outCols, &outChannels, &outBits, nullptr);
    // Two bytes a sample make room for output of up to 16 bits.
    if (rc == 0) row.resize(size_t(outCols) * outChannels * 2 + 64);
    for (uint32_t y = 0; rc == 0 && y < outRows; ++y) {
      const int got = QIL_getNextScanLines(p, row.data(), 0, 1);
      if (got < 0) rc = -1;
      if (got == 0) break;
    }
  }
  QIL_destroyProcessADT(&p);
  return rc == 0 ? 0 : -1;
}

}  // namespace uvo_fuzz
