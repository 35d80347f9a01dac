/* Set-up services of the enhancement chains that turn a scanner's colour
 * description into numbers: the paper white of a page, and the tables of
 * the one-call segmentation (linearising input tables, the matrix into
 * linear sRGB that also maps the paper white to the profile's white, the
 * gray stretch and the brightness/contrast/sRGB output table). */
#ifndef QIL_SCAN_BACKGROUND_H
#define QIL_SCAN_BACKGROUND_H

#include <stdint.h>

#include "core/qil_job.h"

/* Runs the automatic exposure at level (0..10) over the page of the
 * process's streamline, with its thresholds carried through the tone
 * curves of the input profile (path, or NULL for sRGB), reads the paper
 * white of each channel from the exposure's tables into whites (one per
 * table; the others keep their value) and takes the exposure job off the
 * streamline again. 0, or -1 after the message. */
int QIL_findBackground(ProcessADT *process, const char *profilePath, int32_t level, uint32_t whites[3]);

/* The paper white an exposure table stands for: the lowest input it maps
 * to full white (whiteIsZero: counted from the other end, from the first
 * input it maps above 0). Both scans stay inside the table; at least 1. */
uint32_t qil_exposureWhite8(const uint8_t table[256], bool whiteIsZero);
uint32_t qil_exposureWhite16(const uint16_t table[65536], bool whiteIsZero);

/* Tables of the one-call segmentation for channels 1 or 3 (see the file
 * comment). colorOrder 2: the image's channels are in the reverse order of
 * the profile's. whites may be raised for dark media. inputLuts: three
 * tables one after another; matrix 3x3 row by row; grayLut: the gray
 * stretch, written for gray images. 0, or -1 after the message. */
int QIL_genColorTables(const char *profilePath, int32_t colorOrder, uint32_t whites[3], int32_t brightness,
                       int32_t contrast, uint8_t *inputLuts, uint8_t *outputLut, double *matrix,
                       uint8_t *grayLut, uint32_t channels);
int QIL_genColorTables16(const char *profilePath, int32_t colorOrder, uint32_t whites[3], int32_t brightness,
                         int32_t contrast, uint16_t *inputLuts, uint16_t *outputLut, double *matrix,
                         uint16_t *grayLut, uint32_t channels);

#endif
