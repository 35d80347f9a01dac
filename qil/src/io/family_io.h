/* The file inputs' and outputs' way to a format family that a higher folder
 * serves: the PDF library's types (PDF and PostScript) are served by pdf/.
 * The serving folder fills a row of functions and registers it once, before
 * the first process record is made (run/ sees to that); io/ reaches the
 * family only through this table. Families io/ serves itself (raw rows,
 * fax streams, the translation library's formats) have no row. */
#ifndef QIL_IO_FAMILY_IO_H
#define QIL_IO_FAMILY_IO_H

#include <stdint.h>

#include "core/qil_job.h"
#include "io/formats.h"
#include "io/io_params.h"

struct QIL_FamilyIO {
  /* Takes what a new file input or output needs before its job is appended
   * (a document id, kept in the params record's pdfId); `who` names the
   * set-up call in a refusal. 0 or -1. */
  int (*reserve)(ProcessADT *process, const char *who, uint32_t *id);

  /* Input: the header (the job's attributes, the inserted rotate job's, or
   * NULL), the next row into data (true on success) and the number of
   * images in the source (or -1). */
  ImageAttributes *(*readHeader)(ProcessADT *process, Job *job);
  bool (*readLine)(Job *job, uint8_t *data, uint32_t bytes, uint32_t rowNumber);
  int (*countImages)(IOParams *params);

  /* Output: the settings of a new output at their defaults; the opening
   * once the attributes are known (0 or -1); one row, after the last the
   * finished document (true on success); the release of what the params
   * record holds of the family (0, or -1 when closing failed). */
  void (*outputDefaults)(IOParams *params);
  int (*openOutput)(ProcessADT *process, Job *job);
  bool (*writeRow)(Job *job, IOParams *params, const uint8_t *data);
  int (*release)(IOParams *params);
};

/* Registers the functions of family (kept, not copied); a later call for the
 * same family replaces them. Safe from any thread. */
void qil_registerFamilyIO(QIL_FormatFamily family, const QIL_FamilyIO *functions);

/* The registered functions of type's family; NULL for a family io/ serves
 * itself and for unknown types. */
const QIL_FamilyIO *qil_familyIO(uint32_t type);

#endif
