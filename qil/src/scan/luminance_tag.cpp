/* Luminance tag stage. */
#include "scan/luminance_tag.h"

#include <stdlib.h>
#include <string.h>

#include "core/stage_kit.h"

namespace {

/* RGB (R + 2G + B + 2) / 4, gray the sample (255 minus it when white is
 * zero), 16-bit values reduced to their high byte; other channel counts
 * have no rule and get 0. */
template <typename T>
void luminance(const T *s, uint32_t count, uint32_t channels, uint32_t whiteIsZero, uint8_t *tag) {
  constexpr uint32_t shift = 8 * (sizeof(T) - 1); /* 16-bit values to 8 bits */
  if (channels == 3) {
    for (uint32_t x = 0; x < count; ++x, s += 3)
      tag[x] = static_cast<uint8_t>((uint32_t(s[0]) + 2u * s[1] + s[2] + 2u) >> (2 + shift));
  } else if (channels == 1) {
    const uint8_t flip = whiteIsZero ? 0xFF : 0;
    for (uint32_t x = 0; x < count; ++x) tag[x] = static_cast<uint8_t>(s[x] >> shift) ^ flip;
  } else {
    memset(tag, 0, count);
  }
}

}  // namespace

rowCDT *QIL_8bitGrayGetRow(Job *job) {
  const ImageAttributes &a = job->attributes;
  rowCDT *row = QIL_pullRow(job);
  /* 1-bit rows carry no luminance a byte plane could hold: they pass as
   * they came. */
  if (!qil_isRow(row) || (a.bitsPerSample != 8 && a.bitsPerSample != 16)) return row;
  free(row->tag);
  row->tag = static_cast<uint8_t *>(malloc(a.cols ? a.cols : 1));
  if (row->tag == nullptr) {
    QIL_LOG("QIL_8bitGrayGetRow: can't malloc %d bytes fortag buffer\n", static_cast<int>(a.cols));
    qil_freeRow(row);
    return nullptr;
  }
  if (a.bitsPerSample == 16)
    luminance(reinterpret_cast<const uint16_t *>(row->data), a.cols, a.channels, a.whiteIsZero, row->tag);
  else
    luminance(row->data, a.cols, a.channels, a.whiteIsZero, row->tag);
  return row;
}

int set8BitGray(ProcessADT *process) {
  if (!QIL_CHECK(process != nullptr) || !qil_canAppendStage(process)) return -1;
  if (qil_appendStage(process, nullptr, QIL_8bitGrayGetRow, passThroughGetAttribute,
                      QIL_destroyPlainParams) == nullptr)
    return -1;
  QIL_LOG("set8BitGray() ok\n");
  return 0;
}
