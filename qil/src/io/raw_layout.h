/* Raw row layouts outside the pipeline: line-interleaved rows (one plane of
 * cols samples per channel) are regrouped into the pipeline's pixel order
 * when read and back into planes when written. */
#ifndef QIL_IO_RAW_LAYOUT_H
#define QIL_IO_RAW_LAYOUT_H

#include <stdint.h>

struct IOParams;
struct ImageAttributes;

/* Planes to pixel order; the 8-bit form hands depth 16 on to its twin and
 * does nothing for other depths. */
void mergePlanesToRow8(const uint8_t *line, uint8_t *row, uint32_t cols, uint32_t channels,
                       uint32_t bitsPerSample);
void mergePlanesToRow16(const uint8_t *line, uint8_t *row, uint32_t cols, uint32_t channels);

/* Pixel order to planes; likewise. */
void splitRowToPlanes8(const uint8_t *row, uint8_t *line, uint32_t cols, uint32_t channels,
                       uint32_t bitsPerSample);
void splitRowToPlanes16(const uint8_t *row, uint8_t *line, uint32_t cols, uint32_t channels);

/* Bytes of a raw row of cols x channels samples at bits bits: unaligned at
 * 8 bits, else rounded up to byteAlignment bytes (0 refused). False, logged
 * under who, when the row cannot be described or does not fit 31 bits. */
bool QIL_rawRowBytes(const char *who, uint32_t cols, uint32_t channels, uint32_t byteAlignment, uint32_t bits,
                     uint64_t *bytes);

/* The image of a raw input described by its caller: rows x cols pixels of
 * channels samples at bits bits, rows of bytesPerRow bytes. */
void QIL_setRawAttributes(ImageAttributes &attributes, uint32_t rows, uint32_t cols, uint32_t channels,
                          uint32_t bits, uint32_t bytesPerRow, uint32_t whiteIsZero);

/* The line buffer of a line-interleaved raw input of more than one channel
 * (bytesPerRow bytes, made once). False, logged under who, when it cannot
 * be allocated. */
bool QIL_makeLineBuffer(IOParams *params, const ImageAttributes &attributes, const char *who);

#endif
