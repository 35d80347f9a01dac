/* Look-up-table stages: caller tables, levels, black and white limits,
 * brightness and contrast, the tag-plane table and invert, with the contrast
 * tone curves that other stages share. */
#ifndef QIL_COLOUR_LUT_H
#define QIL_COLOUR_LUT_H

#include "core/qil_job.h"

/* Params record of every table, tag-table, brightness/contrast and
 * intensity-histogram job; zeroed when made. */
struct QIL_lutParams {
  double brightness;  /* -100..100 */
  double contrast;    /* -100..100 */
  uint32_t tolerance; /* intensity histogram: exposure level */
  uint32_t upperLevel;
  uint32_t lowerLevel;
  uint8_t *lut8;   /* entriesPerLut x max(lutCount, 1) bytes, owned */
  uint16_t *lut16; /* the same in 16-bit entries, owned */
  uint32_t entriesPerLut;
  uint32_t lutCount; /* 0: one table for every sample; k: table j for channel j < k */
  uint32_t pixelCount;
  uint32_t bins[6][256]; /* 8-bit intensity histograms */
  uint32_t *hist16;      /* 6 x 65536 counts, owned */
  uint8_t popCount[256]; /* set bits of each byte value */
  uint32_t rowsAccepted;
  uint32_t rowsRead;
  uint32_t intensityMode;
  uint32_t sineMode; /* 1: brightness follows a sine-shaped curve */
};

int QIL_destroyLutParams(void *params);

/* Tone curve around midpoint for amount -100..100 (0 is the identity, 100 a
 * step at the midpoint, -100 the midpoint everywhere); x and the result lie in
 * 0..255, or 0..65535 for the 16-bit form. */
double contrastCurve(double x, double midpoint, double amount);
double contrastCurve16(double x, double midpoint, double amount);

/* Appends a job that maps every byte of each row's tag plane through a copy
 * of the 256-entry table. */
int QIL_setLut8BitTag(ProcessADT *process, const uint8_t *lut);

/* The shared set-up of QIL_setBrightness and QIL_setBrightnessAndContrast;
 * the table is built for the depth found when the run sets the job up. */
int QIL_setBrightnessAndContrastInternal(ProcessADT *process, double brightness, double contrast,
                                         uint32_t sineMode);

/* Slots of the table jobs. */
rowCDT *lut8BitGetRow(Job *job);
rowCDT *lut16BitGetRow(Job *job);
rowCDT *lut8BitTagGetRow(Job *job);
rowCDT *invertGetRow(Job *job);
ImageAttributes *brightnessGetAttribute(ProcessADT *process, Job *job);

#endif
