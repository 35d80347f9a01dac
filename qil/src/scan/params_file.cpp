/* Strict reading of the parameters file: a value is taken only when the
 * whole token is a decimal number inside the range its reader accepts. */
#include "scan/params_file.h"

#include <ctype.h>

bool qil_readParamInt(FILE *stream, int32_t lo, int32_t hi, int32_t *value) {
  if (stream == nullptr || value == nullptr) return false;
  int c = fgetc(stream);
  while (c != EOF && isspace(c)) c = fgetc(stream);
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    c = fgetc(stream);
  }
  int64_t magnitude = 0;
  int digits = 0;
  while (c != EOF && isdigit(c)) {
    if (++digits > 10) return false; /* beyond any 32-bit value */
    magnitude = magnitude * 10 + (c - '0');
    c = fgetc(stream);
  }
  if (c != EOF) {
    ungetc(c, stream);
    if (!isspace(c)) return false;
  }
  if (digits == 0) return false;
  const int64_t v = negative ? -magnitude : magnitude;
  if (v < lo || v > hi) return false;
  *value = static_cast<int32_t>(v);
  return true;
}
