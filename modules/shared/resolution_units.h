// Resolutions stored per metre (PNG, BMP) and the dots per inch of the
// translation library's record.
#ifndef RESOLUTION_UNITS_H
#define RESOLUTION_UNITS_H

#include <math.h>
#include <stdint.h>

// Dots per inch of a resolution stored in pixels per metre. A writer that
// stores a whole number of dots per inch keeps only the whole pixels per
// metre (300 dpi is 11811.02 pixels per metre, stored as 11811), so the
// exact quotient falls just short of it (299.9994) and a reader that
// truncates would lose a dot. A value within one pixel per metre of a whole
// number of dots per inch is that number; any other value keeps its
// fraction.
inline float dpiFromPixelsPerMetre(uint32_t pixelsPerMetre) {
  const double inchesPerMetre = 39.37008;
  const double exact = pixelsPerMetre / inchesPerMetre;
  const double whole = floor(exact + 0.5);
  if (fabs(whole * inchesPerMetre - pixelsPerMetre) < 1.0) return float(whole);
  return float(exact);
}

#endif
