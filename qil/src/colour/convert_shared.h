/* What the ICC and the matrix paths of the colour conversion stage share:
 * the hand-over of a row's tag plane, the wrappers' ok message and the
 * matrix's change of scale when the stage settles on 16-bit samples. */
#ifndef QIL_COLOUR_CONVERT_SHARED_H
#define QIL_COLOUR_CONVERT_SHARED_H

#include "colour/colour_convert.h"
#include "core/qil_job.h"

/* A new output row takes over the input row's tag plane; the input row
 * goes. */
inline rowCDT *qil_handOverRow(rowCDT *in, rowCDT *out) {
  if (out == in) return out;
  out->tag = in->tag;
  in->tag = nullptr;
  qil_freeRow(in);
  return out;
}

/* Logs a wrapper's ok message when its builder succeeded; returns result. */
int qil_reportOk(int result, const char *okMessage);

/* A matrix at 16-bit samples drops up to 8 bits of its scale, so that its
 * products stay small. */
void qil_matrixForSixteenBits(QIL_colorConvertParams *params);

#endif
