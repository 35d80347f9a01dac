/* Reader and writer objects over C streams, in the PDF library's slot order,
 * for the whole-file paths that let the library pull an encoded image from a
 * file or push one into a file or a caller's stream. Their messages go to
 * the standard output. */
#ifndef QIL_PDF_FILE_OBJECTS_H
#define QIL_PDF_FILE_OBJECTS_H

#include "vortra.h"

/* Unset preferred size: all 32 bits set. */
#define QIL_FILE_OBJECT_SIZE_UNSET 0xFFFFFFFFu

/* A reader of the file at path (at most 511 characters), or NULL. */
PullReader *FileReader(const char *path);

/* A writer into a file by name (kind 1: target is a path of at most 511
 * characters, created or truncated) or into a caller's stream (kind 3:
 * target is a FILE*, never closed), or NULL. finish and destroy return -1
 * when the data could not be flushed or the file not closed. */
PushWriter *FileWriter(void *target, uint32_t kind);

#endif
