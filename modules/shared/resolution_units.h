// Resolutions stored per metre (PNG, BMP) or per centimetre (TIFF, JPEG)
// and the dots per inch of the translation library's record.
#ifndef RESOLUTION_UNITS_H
#define RESOLUTION_UNITS_H

#include <math.h>
#include <stdint.h>

// Dots per inch of a resolution stored as perUnit pixels per unit of
// inchesPerUnit inches, to a precision of step (the smallest difference
// the field can hold: 1 for whole numbers). A writer that stores a whole
// number of dots per inch in another unit keeps only what the field holds
// (300 dpi is 11811.02 pixels per metre, stored as 11811; 118.11 pixels
// per centimetre in a TIFF; 118 dots per centimetre in a JPEG), so the
// exact quotient falls just short of it (299.9994, 299.72) and a reader
// that truncates would lose a dot. A value within one step of a whole
// number of dots per inch is that number; any other value keeps its
// fraction.
inline float dpiFromStoredResolution(double perUnit, double inchesPerUnit, double step) {
  const double exact = perUnit / inchesPerUnit;
  const double whole = floor(exact + 0.5);
  if (fabs(whole * inchesPerUnit - perUnit) < step) return float(whole);
  return float(exact);
}

// Dots per inch of a resolution stored in whole pixels per metre (PNG, BMP).
inline float dpiFromPixelsPerMetre(uint32_t pixelsPerMetre) {
  return dpiFromStoredResolution(pixelsPerMetre, 39.37008, 1.0);
}

// Dots per inch of a resolution stored per centimetre, to a precision of
// step: 1 for the whole dots of a JPEG header, 0.01 for a TIFF rational.
inline float dpiFromPerCentimetre(double perCentimetre, double step) {
  return dpiFromStoredResolution(perCentimetre, 0.3937008, step);
}

// Pixels per metre of a resolution in dots per inch, to the nearest whole
// one (300 dpi is stored as 11811), as PNG and BMP store it.
inline uint32_t pixelsPerMetreFromDpi(double dpi) { return uint32_t(floor(dpi * 39.37008 + 0.5)); }

#endif
