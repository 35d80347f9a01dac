/* Whole-file helpers of the file outputs, the PDF documents and the
 * whole-file shortcuts: copying a buffer or a file into a file, and
 * temporary files. A side of a copy is a path (kind QIL_IOFileName,
 * opened and closed here) or a caller's FILE* (any other kind: used at its position, never closed). */
#ifndef QIL_CORE_FILE_COPY_H
#define QIL_CORE_FILE_COPY_H

#include <stddef.h>
#include <stdint.h>

#include "core/qil_job.h"

/* Length of the name buffers of temporary files, terminator included. */
#define QIL_TEMP_NAME_MAX 260

int QIL_bufferToFileCopy(const uint8_t *buffer, uint32_t size, void *destination, uint32_t kind);

/* Copies source from startOffset (from its current position when 0) to its
 * end. The same file on both sides (device and inode) is refused. */
int QIL_fileToFileCopy(void *source, uint32_t sourceKind, void *destination, uint32_t destinationKind,
                       uint32_t startOffset);

/* Whether a destination already holds data (something to append to): a
 * path that opens for reading, a stream of at least one byte (its position
 * kept). 1, 0, or -1 when the stream cannot be measured. */
int QIL_holdsData(void *destination, uint32_t kind);

/* A new empty file "QIL..." (mode 0600) in $TMPDIR, else /tmp; its path goes
 * to name (QIL_TEMP_NAME_MAX bytes). It is entered in the process's table
 * of temporary files (which a stop signal's handler empties): the caller
 * removes it with QIL_removeTempFile. 0 or -1. */
int QIL_makeTempFile(char *name);

/* Removes a file QIL_makeTempFile made and takes it out of the table;
 * an empty name does nothing. */
void QIL_removeTempFile(const char *name);

/* Whether two sides of a copy are the same file: equal paths, the same
 * stream, or one device and inode (a path and its "./" twin, a link, a
 * stream open on a named file). A side that does not exist yet is never the
 * other. */
bool QIL_sameFile(const void *a, uint32_t aKind, const void *b, uint32_t bKind);

#endif
