/* The luminance tag: the tag plane of every row becomes the 8-bit
 * luminance of its pixels. It opens the tag-plane stages of the
 * enhancement chains. */
#ifndef QIL_SCAN_LUMINANCE_TAG_H
#define QIL_SCAN_LUMINANCE_TAG_H

#include "core/qil_job.h"

int set8BitGray(ProcessADT *process);
rowCDT *QIL_8bitGrayGetRow(Job *job);

#endif
