/* The built-in "Linear sRGB" ICC profile: sRGB primaries (D50-adapted)
 * with a linear tone response, the working space into which the
 * enhancement chains convert a scan before they sharpen and classify it. */
#ifndef QIL_SCAN_LINEAR_SRGB_PROFILE_H
#define QIL_SCAN_LINEAR_SRGB_PROFILE_H

#include <stdint.h>

constexpr uint32_t kLinearSRGBProfileSize = 588;
extern const uint8_t *const linearSRGBProfile; /* kLinearSRGBProfileSize bytes */

#endif
