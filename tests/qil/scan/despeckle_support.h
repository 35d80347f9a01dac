/* 1-bit pages for the despeckle tests: an ink bitmap (true = black) packed
 * into rows of either polarity, and a run of the despeckle stage over it
 * from a memory buffer. */
#ifndef TESTS_QIL_SCAN_DESPECKLE_SUPPORT_H
#define TESTS_QIL_SCAN_DESPECKLE_SUPPORT_H

#include <stdint.h>

#include <vector>

#include "core/qil_job.h"
#include "uvoqil.h"

struct Ink {
  uint32_t rows = 0, cols = 0;
  std::vector<uint8_t> px; /* 1 black */
  Ink() = default;
  Ink(uint32_t r, uint32_t c) : rows(r), cols(c), px(static_cast<size_t>(r) * c, 0) {}
  uint8_t &at(uint32_t r, uint32_t c) { return px[static_cast<size_t>(r) * cols + c]; }
  uint8_t at(uint32_t r, uint32_t c) const { return px[static_cast<size_t>(r) * cols + c]; }
  uint32_t bytesPerRow() const { return (cols + 7) / 8; }
};

/* Packed rows, first pixel in the most significant bit; whiteIsZero 1: a 1
 * bit is black. Bits past the last column are set to `padding`. */
inline std::vector<uint8_t> pack(const Ink &ink, uint32_t whiteIsZero, int padding = 0) {
  std::vector<uint8_t> data(static_cast<size_t>(ink.rows) * ink.bytesPerRow(), 0);
  for (uint32_t r = 0; r < ink.rows; ++r)
    for (uint32_t c = 0; c < ink.bytesPerRow() * 8; ++c) {
      const int black = c < ink.cols ? ink.at(r, c) : -1;
      const int bit = black < 0 ? padding : (whiteIsZero ? black : !black);
      if (bit) data[static_cast<size_t>(r) * ink.bytesPerRow() + c / 8] |= 0x80 >> (c % 8);
    }
  return data;
}

inline Ink unpack(const std::vector<uint8_t> &data, uint32_t rows, uint32_t cols, uint32_t whiteIsZero) {
  Ink ink(rows, cols);
  const uint32_t bpr = (cols + 7) / 8;
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t c = 0; c < cols; ++c) {
      const int bit = (data[static_cast<size_t>(r) * bpr + c / 8] >> (7 - c % 8)) & 1;
      ink.at(r, c) = static_cast<uint8_t>(whiteIsZero ? bit : !bit);
    }
  return ink;
}

/* Runs input (rows x cols of the given depth, bytesPerRow a row) through
 * QIL_setDespeckle; the output bytes, or false when a step fails. */
inline bool despeckleBytes(std::vector<uint8_t> input, uint32_t rows, uint32_t cols, uint32_t bits,
                           uint32_t whiteIsZero, int32_t mode, uint32_t level, std::vector<uint8_t> &out) {
  ProcessADT *process = QIL_createProcessADT();
  if (process == nullptr) return false;
  bool ok = QIL_setBufferIn(process, input.data(), static_cast<uint32_t>(input.size()), 0, rows, cols, 1, 1,
                            bits, whiteIsZero, 0) == 0 &&
            QIL_setDespeckle(process, mode, level) == 0;
  uint32_t r = 0, c = 0, ch = 0, b = 0, w = 0;
  ok = ok && QIL_getImageInfoOut(process, &r, &c, &ch, &b, &w) == 0 && r == rows && c == cols && b == bits &&
       w == whiteIsZero;
  if (ok) {
    const size_t bpr = bits == 1 ? (cols + 7) / 8 : static_cast<size_t>(cols) * bits / 8;
    out.assign(bpr * rows + 1, 0);
    ok = QIL_getNextScanLines(process, out.data(), 0, rows) == static_cast<int>(rows);
    out.resize(bpr * rows);
  }
  QIL_destroyProcessADT(&process);
  return ok;
}

inline bool despeckleInk(const Ink &in, uint32_t whiteIsZero, int32_t mode, uint32_t level, Ink &out,
                         int padding = 0) {
  std::vector<uint8_t> bytes;
  if (!despeckleBytes(pack(in, whiteIsZero, padding), in.rows, in.cols, 1, whiteIsZero, mode, level, bytes))
    return false;
  out = unpack(bytes, in.rows, in.cols, whiteIsZero);
  return true;
}

#endif
