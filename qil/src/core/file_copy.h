/* Whole-file helpers of the file outputs, the PDF documents and the
 * whole-file shortcuts: copying a buffer or a file into a file, temporary
 * files (also those written beside a file they replace once complete), and
 * releasing a stand-alone attributes record's ICC profile. A side of a copy is a path (kind QIL_IOFileName,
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
 * to name (QIL_TEMP_NAME_MAX bytes). The caller removes it. 0 or -1. */
int QIL_makeTempFile(char *name);

/* The same in a given directory, into a name buffer of size bytes: used to
 * write a replacement beside the file it replaces, so that one rename swaps
 * them. 0 or -1, logging nothing. */
int QIL_makeTempFileIn(const char *directory, char *name, size_t size);

/* A new empty temporary file beside the file at path (through a symbolic
 * link, beside the file it names), into temp (size bytes); the file it will
 * replace goes to target (size bytes). 0 or -1, logging nothing. */
int QIL_makeTempBeside(const char *path, char *target, char *temp, size_t size);

/* Renames temp over target, giving it target's permissions, or those of a
 * new file when there is none; on failure temp is removed. 0 or -1,
 * logging nothing. */
int QIL_replaceWithTemp(const char *temp, const char *target);

/* Whether two sides of a copy are the same file: equal paths, the same
 * stream, or one device and inode (a path and its "./" twin, a link, a
 * stream open on a named file). A side that does not exist yet is never the
 * other. */
bool QIL_sameFile(const void *a, uint32_t aKind, const void *b, uint32_t bKind);

void freeAttributesProfile(ImageAttributes *attributes);

#endif
