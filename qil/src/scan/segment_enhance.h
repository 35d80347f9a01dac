/* The one-call segmentation and enhancement of a scanned page, and the
 * write function through which its outputs fill the caller's buffers. */
#ifndef QIL_SCAN_SEGMENT_ENHANCE_H
#define QIL_SCAN_SEGMENT_ENHANCE_H

#include <stdint.h>

#include "uvoqil.h"

/* A caller's buffer being filled from its start. */
struct QIL_writeBufferContext {
  uint8_t *start;
  uint8_t *cursor; /* next byte to write */
  int32_t size;    /* bytes in the buffer */
};

/* Write function for QIL_setDataOut and setTagDataOut: copies count bytes
 * to the cursor and advances it; -1, copying nothing, for a NULL data
 * pointer or context, or when the bytes do not fit in what is left. */
int32_t QIL_callbackWriteBuffer(const uint8_t *data, int32_t count, void *context);

/* The 16-bit form of QIL_segmentAndEnhanceScannedImage, which hands 16-bit
 * input to it. */
int QIL_segmentAndEnhanceScannedImage16(QIL_scanImageInfo info, void *readContext,
                                        QIL_ReadFunction readFunction, void *reserved,
                                        const char *inputProfile, const char *outputProfile,
                                        QIL_scanEnhanceOptions options, QIL_scanOutputBuffer enhanced,
                                        QIL_scanOutputBuffer text, QIL_scanOutputBuffer map);

#endif
