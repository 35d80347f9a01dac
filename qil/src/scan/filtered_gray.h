/* The filtered 5-bit gray: after sharpening, the 5-bit gray of each tag
 * byte (bits 3-7) is refreshed as 5/8 of the stored gray and 3/8 of the
 * sharpened pixel's luminance; the text class (bits 0-2) is kept. */
#ifndef QIL_SCAN_FILTERED_GRAY_H
#define QIL_SCAN_FILTERED_GRAY_H

#include "core/qil_job.h"

int setFiltered5BitGray(ProcessADT *process);
rowCDT *filtered5BitGrayGetRow(Job *job);

#endif
