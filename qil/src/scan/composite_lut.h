/* The composite tone table of the enhancement chains: background removal
 * (a quadratic stretch that reaches full scale at the paper white), then
 * a contrast change or the caller's table, then a transfer curve. */
#ifndef QIL_SCAN_COMPOSITE_LUT_H
#define QIL_SCAN_COMPOSITE_LUT_H

#include <stdint.h>

/* Writes one table (256 entries; 65536 for the 16-bit form), or three one
 * after another when callerLutType is 3 or the whites differ, and returns
 * how many. level < 0: no background removal; callerLut (256 or 65536
 * entries, type 0 or 3) replaces the contrast when given; gamma 2.2 is the
 * sRGB encoding, 1.0 no curve, any other value a plain power. The 16-bit
 * form returns 0 when its work curve cannot be allocated, and both return
 * 0 for missing whites or output. */
uint32_t QIL_genSECompositeLUT(double contrast, const uint8_t *callerLut, uint32_t callerLutType,
                               int32_t level, const int32_t white[3], uint8_t *out, double gamma);
uint32_t QIL_genSECompositeLUT16(double contrast, const uint16_t *callerLut, uint32_t callerLutType,
                                 int32_t level, const int32_t white[3], uint16_t *out, double gamma);

#endif
