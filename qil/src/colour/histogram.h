/* Histograms: the caller's per-channel counts of every sample, and the
 * intensity histogram of bright strips that automatic exposure measures in
 * its pre-pass. */
#ifndef QIL_COLOUR_HISTOGRAM_H
#define QIL_COLOUR_HISTOGRAM_H

#include "colour/lut.h"
#include "core/qil_job.h"

struct QIL_histogramParams {
  uint32_t **bufferSlot; /* the caller's pointer to the counts */
  uint32_t *channelSlot; /* the caller's channel count */
  uint32_t *counts;      /* channels x 256 (x 65536 beyond 8 bits); the caller's once handed out */
  uint32_t channels;
  uint32_t rowsCounted;
};

/* The intensity-histogram job (params QIL_lutParams): counts the 8-bit (or
 * 16-bit) samples of strips whose sum lies between the levels the
 * linearising tables give for 190 and 250 (48830 and 64250), per channel,
 * or as luminance in intensity mode. tolerance is the exposure level.
 * 0 or -1. */
int setIHistogram(ProcessADT *process, uint32_t tolerance, uint32_t intensityMode, uint32_t tableCount,
                  const uint8_t *tables);
int setIHistogram16(ProcessADT *process, uint32_t tolerance, uint32_t intensityMode, uint32_t tableCount,
                    const uint16_t *tables);

/* The raw level the linearising tables (tableCount tables of 256, or 65536,
 * entries) map to target: per table the first index whose entry reaches it
 * (256, or 65536, when none does), averaged; target itself without tables. */
int32_t levelThroughTables(uint32_t tableCount, const uint8_t *tables, int32_t target);
int32_t levelThroughTables16(uint32_t tableCount, const uint16_t *tables, int32_t target);

rowCDT *histogramGetRow(Job *job);
rowCDT *iHistogramGetRow8(Job *job);
rowCDT *iHistogramGetRow(Job *job);

#endif
