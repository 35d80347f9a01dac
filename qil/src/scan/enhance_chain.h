/* Tables shared by the enhancement chain builders and the one-call
 * segmentation. */
#ifndef QIL_SCAN_ENHANCE_CHAIN_H
#define QIL_SCAN_ENHANCE_CHAIN_H

#include <stdint.h>

#include "core/qil_job.h"
#include "uvoqil.h"

/* The square-root table (companding of the luminance tag) and the
 * 0.7-power table (neutrality test of the gray tag). */
struct QIL_chainTables {
  uint8_t sqrtLut[256];
  uint8_t power07Lut[256];
};
void qil_buildChainTables(QIL_chainTables *t);

/* Appends the tag-plane stages of the chains for an input at dpi, from the
 * luminance tag to the filtered 5-bit gray, with the tag-filter
 * coefficients given (six, centre first) and the gray tag's flags; stops
 * at the first stage that fails. 0 or -1. */
int qil_appendSegmentationStages(ProcessADT *process, uint32_t dpi, const int8_t *tagFilter, uint32_t flags,
                                 const QIL_chainTables *tables);

/* A look-up-table job of full-range tables of the sample depth (256 or
 * 65536 entries), count tables or one for every sample (0). */
inline int qil_appendDepthLut(ProcessADT *process, const uint8_t *lut, uint32_t count) {
  return QIL_setLut8Bit(process, lut, 256, count);
}
inline int qil_appendDepthLut(ProcessADT *process, const uint16_t *lut, uint32_t count) {
  return QIL_setLut16Bit(process, lut, 65536, count);
}

#endif
