/* The colour conversion stage: ICC conversions through the colour library,
 * device links, CMYK to a generated gray, and fixed-point matrices. All
 * kinds share one params record and one GetAttribute. The ICC path is in
 * colour_convert.cpp, the matrices in colour_matrix.cpp. */
#ifndef QIL_COLOUR_CONVERT_H
#define QIL_COLOUR_CONVERT_H

#include "core/qil_job.h"
#include "tinta.h"

struct QIL_colorConvertParams {
  uint32_t inputChannels; /* colour channels, alpha not counted */
  uint32_t outputChannels;
  TINTA_Conversion conversion8; /* NULL when there is none */
  TINTA_Conversion conversion16;
  int32_t coefficients[36]; /* column by column: row r, column c at c * rows + r */
  uint32_t matrixRows;      /* 3 or 4; 0 for ICC and device-link jobs */
  uint32_t matrixColumns;   /* 3 */
  uint32_t shift;
  /* Set by GetAttribute: gray input whose 0 is white is turned over before
   * the conversion, which expects 0 = black. */
  uint32_t grayInputReversed;
  /* Set once GetAttribute has settled the depth. */
  uint32_t depthSettled;
  /* The profile the colours are converted into, which the job hands on as
   * the image's profile (attributes share its bytes, which outlive the
   * record while they hold them); NULL: the job hands on none. */
  QIL_IccProfile *destinationProfile;
};

/* The colour library's intent for a QIL_RenderingIntent. */
int32_t mapRenderingIntent(QIL_RenderingIntent intent);

/* Builders. A profile is a path, or the ICC bytes when its flag is set;
 * NULL stands for the colour library's sRGB profile. */
int QIL_setColorConvert(ProcessADT *process, const void *sourceProfile, int sourceIsBuffer,
                        const void *destinationProfile, int destinationIsBuffer, QIL_RenderingIntent intent);
/* QIL_setColorConvert whose job hands on no profile, for a chain whose
 * later stages take the colours out of the destination's space. */
int qil_appendWorkingSpaceConvert(ProcessADT *process, const void *sourceProfile, int sourceIsBuffer,
                                  const void *destinationProfile, int destinationIsBuffer,
                                  QIL_RenderingIntent intent);
int QIL_setColorConvertUsingDeviceLink(ProcessADT *process, const void *linkProfile, int linkIsBuffer);
int QIL_setColorConvertMatrix(ProcessADT *process, const double *matrix, uint32_t rows, uint32_t columns);

/* The job's slots. */
ImageAttributes *QIL_colorConvertGetAttribute(ProcessADT *process, Job *job);
rowCDT *QIL_colorConvertGetRow(Job *job);
rowCDT *QIL_RGBtoRGBMatrixGetRow(Job *job);
rowCDT *QIL_RGBtoCMYKMatrixGetRow(Job *job);
int QIL_destroyColorConvertParams(void *params);

#endif
