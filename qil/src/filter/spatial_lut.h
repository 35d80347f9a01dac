/* The spatial look-up table: tone curves chosen per pixel by a control
 * map stretched over an 8-bit image, and its built-in curve set. */
#ifndef QIL_FILTER_SPATIAL_LUT_H
#define QIL_FILTER_SPATIAL_LUT_H

#include "core/qil_job.h"
#include "filter/stretched_map.h"

#define QIL_SPATIAL_LUT_MAX_SETS 6

struct QIL_spatialLut8BitParams {
  const uint8_t *lut8;  /* the curve sets: the built-in set or the job's copy */
  uint8_t *ownedCurves; /* the job's copy, or NULL */
  uint32_t entriesPerCurve;
  uint32_t setCount; /* 0: the first set for every channel; k: set j for channel j < k */
  uint32_t curvesPerSet;
  QIL_stretchedMap control;
  uint32_t rowsDone;
};

int QIL_destroySpatialLut8BitParams(void *params);
rowCDT *spatialLut8BitGetRow(Job *job);
ImageAttributes *spatialLut8BitGetAttribute(ProcessADT *process, Job *job);

/* The built-in set: 256 curves of 256 entries, curve v at v x 256. Made
 * once per process on first use. */
const uint8_t *qil_builtinSpatialCurves();

#endif
