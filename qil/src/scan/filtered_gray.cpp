/* Filtered 5-bit gray stage. */
#include "scan/filtered_gray.h"

#include "core/stage_kit.h"

namespace {

// Updates the tag row in place. All sums are 32-bit and the weights add up to one, so the result
// fits a byte: t and v both 255 give 2040 >> 3 = 255.
template <typename T>
void refreshGray(const T *s, uint32_t cols, uint32_t channels, uint32_t whiteIsZero, uint8_t *tag) {
  constexpr uint32_t shift = 8 * (sizeof(T) - 1); /* 16-bit values to 8 bits */
  if (channels == 3) {
    for (uint32_t x = 0; x < cols; ++x, s += 3) {
      // The sum R + 2G + B is four times the luminance, so the weights 20/32 and 3/32 amount to
      // 5/8 and 3/8.
      const uint32_t t = tag[x], sum = (uint32_t(s[0]) + 2u * s[1] + s[2]) >> shift;
      tag[x] = static_cast<uint8_t>((((20u * t + 3u * sum) >> 5) & 0xF8) | (t & 7));
    }
  } else {
    const uint32_t flip = whiteIsZero ? 255 : 0;
    for (uint32_t x = 0; x < cols; ++x) {
      const uint32_t t = tag[x], v = (uint32_t(s[x]) >> shift) ^ flip;
      // The whole tag byte, class bits included, enters the blend, and the mask then drops the
      // fraction. With t = 133 (gray 128, class 5) and v = 200, 1265 >> 3 = 158, masked to 152,
      // gives 157.
      tag[x] = static_cast<uint8_t>((((5u * t + 3u * v) >> 3) & 0xF8) | (t & 7));
    }
  }
}

}  // namespace

rowCDT *filtered5BitGrayGetRow(Job *job) {
  const ImageAttributes &a = job->attributes;
  rowCDT *row = QIL_pullRow(job);
  /* A row without a tag plane has no stored gray to refresh. */
  if (!qil_isRow(row) || row->tag == nullptr || (a.channels != 1 && a.channels != 3)) return row;
  if (a.bitsPerSample == 8)
    refreshGray(row->data, a.cols, a.channels, a.whiteIsZero, row->tag);
  else if (a.bitsPerSample == 16)
    refreshGray(reinterpret_cast<const uint16_t *>(row->data), a.cols, a.channels, a.whiteIsZero, row->tag);
  return row;
}

int setFiltered5BitGray(ProcessADT *process) {
  if (!QIL_CHECK(process != nullptr) || !qil_canAppendStage(process)) return -1;
  if (qil_appendStage(process, nullptr, filtered5BitGrayGetRow, passThroughGetAttribute,
                      QIL_destroyPlainParams) == nullptr)
    return -1;
  QIL_LOG("setFiltered5BitGray() ok\n");
  return 0;
}
