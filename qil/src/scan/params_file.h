/* The enhancement parameters file: whitespace-separated decimal integers
 * that the stages of one chain read in turn from one open stream, each
 * going on where the stage before it stopped. */
#ifndef QIL_SCAN_PARAMS_FILE_H
#define QIL_SCAN_PARAMS_FILE_H

#include <stdint.h>
#include <stdio.h>

/* Reads the next integer: whitespace is skipped, then an optional sign and
 * one to ten decimal digits that must end at whitespace or at the end of
 * the file. The stream is left right after the last digit. False, with
 * *value untouched, when the file ends first, the text is not such a
 * number or the value lies outside lo..hi. */
bool qil_readParamInt(FILE *stream, int32_t lo, int32_t hi, int32_t *value);

#endif
