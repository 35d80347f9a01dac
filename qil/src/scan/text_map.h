/* The text map of the one-call segmentation: at the input resolution it
 * sharpens the pixels the grayness stage classed as text and writes into
 * each pixel's tag byte its map value (text 0, picture 128, background
 * 255, undecided 32). It reads the tag bytes the filtered 5-bit gray
 * leaves: the 5-bit gray in bits 3-7 and the text class in bits 0-2. */
#ifndef QIL_SCAN_TEXT_MAP_H
#define QIL_SCAN_TEXT_MAP_H

#include "core/qil_job.h"

struct QIL_textEnhanceAndTagParams {
  int32_t mode;           /* the text mode given, 0..3; kept, not read by the rows */
  uint32_t thresholds[3]; /* per channel: the caller's background level minus 8,
                             compared as a signed value */
  uint32_t rowCount;      /* rows pulled from upstream or made up past its end */
};

/* Appends the stage. mode must be 0..3 (a check reports any other and the
 * set-up goes on); backgroundThresholds holds the white level of channels
 * 0, 1 and 2. 0, or -1 when no job can be appended. */
int setTextEnhanceAndTag(ProcessADT *process, int32_t mode, const uint32_t backgroundThresholds[3]);

/* A new row: the enhanced samples of the row two rows behind the newest
 * pulled one, and a tag plane holding its map values. */
rowCDT *textEnhanceAndTagGetRow(Job *job);

/* Fills out's samples (bytes of cols x channels samples of bits bits) and
 * tag plane (cols bytes) from the five rows of window, centred on
 * window[2]. thresholds are the stored per-channel thresholds. */
void textEnhanceAndTagRow(rowCDT *out, rowCDT *const *window, uint32_t cols, uint32_t channels,
                          const uint32_t thresholds[3], uint32_t bits);

#endif
