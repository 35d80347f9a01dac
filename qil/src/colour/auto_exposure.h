/* Automatic exposure: a pre-pass measures the bright strips of the first
 * rows, the paper white of each channel is estimated from their histogram,
 * and a look-up-table job with quadratic curves that reach full scale at the
 * white point is appended to the main streamline. */
#ifndef QIL_COLOUR_AUTO_EXPOSURE_H
#define QIL_COLOUR_AUTO_EXPOSURE_H

#include "core/qil_job.h"

/* Fill histogramCount (at least one) exposure tables of 256 entries (65536
 * for the 16-bit form) into tablesOut from the histograms and the pixel
 * count of an intensity histogram; level 0..10, linearising tables as for
 * levelThroughTables. Always 0. */
int buildAutoExposureLut(const uint32_t bins[6][256], uint32_t pixelCount, uint32_t histogramCount,
                         uint8_t *tablesOut, uint32_t tableCount, const uint8_t *tables, int32_t level,
                         uint32_t whiteIsZero);
int buildAutoExposureLut16(const uint32_t *hist16, uint32_t pixelCount, uint32_t histogramCount,
                           uint16_t *tablesOut, uint32_t tableCount, const uint16_t *tables, int32_t level,
                           uint32_t whiteIsZero);

/* Measure and append the exposure job at 8 (16) bits: tableCount
 * linearising tables of 256 (65536) entries, or none. 0 or -1. */
int setAutoExposureWithGamma(ProcessADT *process, int32_t level, uint32_t tableCount, const uint8_t *tables);
int setAutoExposureWithGamma16(ProcessADT *process, int32_t level, uint32_t tableCount,
                               const uint16_t *tables);

#endif
