/* Row writers of the file and caller-function outputs. Each pulls one row,
 * writes it while the image still has rows to write, and either frees it
 * (last job) or hands it on to the job that follows. */
#include <stdio.h>

#include "io/family_io.h"
#include "io/file_io.h"
#include "io/function_io.h"
#include "io/io_params.h"
#include "io/output_setup.h"
#include "io/raw_output.h"

namespace {

/* Writes one row to the output's destination; true on success. */
typedef bool (*WriteRowFn)(Job *job, IOParams *params, const uint8_t *data);

bool writeRawToFile(Job *job, IOParams *params, const uint8_t *data) {
  QIL_packRawRow(params, &job->attributes, data, params->outLineBuffer);
  if (fwrite(params->outLineBuffer, 1, params->outBytesPerRow, params->file) != params->outBytesPerRow) {
    QIL_LOG("QIL_writeFileRow: error writing to output\n");
    return false;
  }
  return true;
}

bool writeEncodedToFile(Job *job, IOParams *params, const uint8_t *data) {
  if (QIL_writeEncodedRow(job, data) == 0) {
    QIL_LOG("QIL_writeFileRow: error writing row %d to output file\n", (int)params->rowsDone);
    return false;
  }
  return true;
}

/* The writers of encoded files seek back to fill in headers and
 * directories once the last row is in: the caller's stream is left at the
 * end of the file, where what the caller writes next cannot overwrite the
 * image. Raw rows are written in order and leave it there anyway. */
void leaveStreamAtEnd(const IOParams *params) {
  if (params->kind == QIL_IOStream && params->file != nullptr && params->type != QIL_ImageRaw)
    fseek(params->file, 0, SEEK_END);
}

bool writeToFunction(Job *job, IOParams *params, const uint8_t *data) {
  bool ok;
  if (params->type == QIL_ImageRaw) {
    QIL_packRawRow(params, &job->attributes, data, params->outLineBuffer);
    int32_t taken =
        params->writeFunction(params->outLineBuffer, (int32_t)params->outBytesPerRow, params->userPointer);
    ok = taken == (int32_t)params->outBytesPerRow;
  } else {
    ok = QIL_writeEncodedRow(job, data) != 0;
  }
  if (!ok) QIL_LOG("QIL_writeFunctionRow: error writing to output\n");
  return ok;
}

rowCDT *writeRow(Job *job, uint32_t kindA, uint32_t kindB, WriteRowFn write) {
  IOParams *params = QIL_ioParamsOf(job);
  if (!QIL_CHECK(params != nullptr && (params->kind == kindA || params->kind == kindB))) return nullptr;
  rowCDT *row = QIL_pullRow(job);
  if (!qil_isRow(row)) return row;
  if (params->rowsDone < job->attributes.rows) {
    const bool last = params->rowsDone + 1 == job->attributes.rows;
    if (!write(job, params, row->data) || (last && !QIL_commitStagedOutput(params))) {
      qil_freeRow(row);
      return nullptr;
    }
    if (last) leaveStreamAtEnd(params);
  }
  return QIL_outputRowDone(job, params, row);
}

}  // namespace

rowCDT *QIL_writeFileRow(Job *job) {
  const IOParams *params = QIL_ioParamsOf(job);
  uint32_t type = params != nullptr ? params->type : uint32_t(QIL_ImageRaw);
  const QIL_FamilyIO *family = qil_familyIO(type);
  WriteRowFn write = type == QIL_ImageRaw ? writeRawToFile
                     : family != nullptr  ? family->writeRow
                                          : writeEncodedToFile;
  return writeRow(job, QIL_IOFileName, QIL_IOStream, write);
}

rowCDT *QIL_writeFunctionRow(Job *job) {
  return writeRow(job, QIL_IOFunction, QIL_IOFunction, writeToFunction);
}
