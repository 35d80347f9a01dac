/* Inputs, outputs and their modifiers. */
#ifndef UVOQIL_QIL_IO_H
#define UVOQIL_QIL_IO_H

#include "qil_types.h"

/* Memory-buffer input. For raw and headerless types (0, 3, 15 to 18) rows,
 * cols, channels, byteAlignment and bitsPerSample describe the image; ink 1
 * means 0 is white. With reusable 1 a raw buffer output may write into this
 * buffer. The buffer stays the caller's and valid until the run is over. */
QIL_API int QIL_setBufferIn(ProcessADT *process, uint8_t *buffer, uint32_t dataSize,
                            uint32_t type, uint32_t rows, uint32_t cols, uint32_t channels,
                            uint32_t byteAlignment, uint32_t bitsPerSample, uint32_t ink,
                            uint32_t reusable);

/* Memory-buffer output. *buffer and *size are cleared at once and receive the
 * finished buffer and its length during the run (raw) or when the process
 * record is destroyed (encoded). Free the buffer with QIL_deleteBuffer. */
QIL_API int QIL_setBufferOut(ProcessADT *process, uint8_t **buffer, uint32_t *size,
                             uint32_t type, uint32_t byteAlignment);

/* Frees a buffer an output handed to the caller and clears the pointer. */
QIL_API void QIL_deleteBuffer(uint8_t **buffer);

/* Raw row layout of the input or output just appended. */
QIL_API int QIL_setImageCharacteristics(ProcessADT *process,
                                        const QIL_ImageCharacteristics *characteristics);

#endif
