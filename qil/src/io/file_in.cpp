/* File input: an image read from a file named by the caller, from an offset
 * in a named JPEG file, or from a stream the caller opened. Raw files are
 * read with the C stream functions, PDF through its family's registered
 * functions (the PDF library), every other format through the translation
 * library. */
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "io/encoded_input.h"
#include "io/family_io.h"
#include "io/formats.h"
#include "core/stage_kit.h"
#include "io/file_io.h"
#include "io/raw_layout.h"
#include "io/ryx_adapters.h"
#include "ryxcore.h"

namespace {

bool readRawLine(Job *job, uint8_t *data, uint32_t bytes, uint32_t) {
  IOParams *params = (IOParams *)job->params;
  const ImageAttributes &a = job->attributes;
  const bool lines = params->inRawType == QIL_RawLineInterleaved && a.channels > 1;
  uint8_t *target = lines ? params->lineBuffer : data;
  if (target == nullptr || fread(target, 1, bytes, params->file) != bytes) {
    QIL_LOG("QIL_readFileRow: error reading %d bytes from raw input file\n", (int)bytes);
    return false;
  }
  if (lines) mergePlanesToRow8(target, data, a.cols, a.channels, a.bitsPerSample);
  return true;
}

/* Whether an encoded input holds no byte from where reading starts: a
 * regular file (named, or the caller's stream) of that size. */
bool emptyInput(const IOParams *params) {
  struct stat st;
  const int got = params->kind == QIL_IOStream
                      ? (params->file != nullptr ? fstat(fileno(params->file), &st) : -1)
                      : stat(params->path, &st);
  return got == 0 && S_ISREG(st.st_mode) && st.st_size <= params->startOffset;
}

/* Names an empty input beside what its reader says of it (no header, no
 * rows), which alone would not tell that the file holds nothing. */
void noteEmptyInput(const IOParams *params, const char *who) {
  if (!emptyInput(params)) return;
  if (params->kind == QIL_IOStream)
    QIL_LOG("%s: ERROR - the input stream is empty from its position\n", who);
  else if (params->startOffset == 0)
    QIL_LOG("%s: ERROR - input file %s is empty\n", who, params->path);
  else
    QIL_LOG("%s: ERROR - input file %s is empty past its start offset %lld\n", who, params->path,
            (long long)params->startOffset);
}

bool readTranslatedLine(Job *job, uint8_t *data, uint32_t bytes, uint32_t rowNumber) {
  IOParams *params = (IOParams *)job->params;
  if (QIL_ryxReadPlannedRow(params, job->attributes, data, bytes)) return true;
  QIL_LOG("QIL_readFileRow: error reading scanline %d from input file\n", (int)rowNumber);
  /* A headerless input is first read here. */
  if (rowNumber == 0 && qil_isHeaderless(params->type)) noteEmptyInput(params, "QIL_readFileRow");
  QIL_ryxLogMessages(params->info);
  return false;
}

/* A raw file in a regular file must hold every row its geometry claims,
 * counted from where reading starts; streams that cannot be measured (a
 * pipe, a terminal) are read as they come. */
bool rawFileHoldsImage(const IOParams *params, const ImageAttributes &a) {
  struct stat st;
  if (params->file == nullptr || fstat(fileno(params->file), &st) != 0 || !S_ISREG(st.st_mode)) return true;
  const off_t position = ftello(params->file);
  const uint64_t left = position >= 0 && position < st.st_size ? (uint64_t)(st.st_size - position) : 0;
  const uint64_t needed = (uint64_t)a.bytesPerRow * a.rows;
  if (left >= needed) return true;
  QIL_LOG("QIL_readFileHeader: ERROR - raw input file too short: %llu bytes for %u rows of %u bytes\n",
          (unsigned long long)left, a.rows, a.bytesPerRow);
  return false;
}

bool longPath(const char *name, const char *who) {
  if (strlen(name) < QIL_PATH_MAX) return false;
  QIL_LOG("%s: error path too long\n", who);
  return true;
}

}  // namespace

int QIL_setFileIn(ProcessADT *process, FILE *stream, uint32_t callerOwnsStream, uint32_t type, uint32_t rows,
                  uint32_t cols, uint32_t channels, uint32_t byteAlignment, uint32_t bitsPerSample,
                  uint32_t ink, int64_t startOffset) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  QIL_CHECK(qil_readsFrom(type, QIL_InFile));
  if ((type == QIL_ImageRaw || type == QIL_ImageCcittG4) && !QIL_CHECK(rows > 0 && cols > 0)) return -1;
  /* Raw-like rows are sized from channels and depth: refused outside the
   * pipeline's range. */
  if (qil_hasRawRows(type)) {
    if (!QIL_CHECK(channels >= 1 && channels <= 6)) return -1;
    if (!QIL_CHECK(bitsPerSample == 1 || bitsPerSample == 8 || bitsPerSample == 16)) return -1;
  }
  if (type != QIL_ImageTiff && type != QIL_ImagePng && type != QIL_ImagePdf) QIL_CHECK(ink <= 1);
  QIL_CHECK(startOffset == 0 || type == QIL_ImageJpeg || stream != nullptr);

  if (qil_hasRawRows(type) && bitsPerSample == 1 && channels > 1) {
    QIL_LOG("QIL_setFileIn: for 1-bit input, we only support B&W but not color images\n");
    return -1;
  }
  const QIL_FamilyIO *family = qil_readsFrom(type, QIL_InFile) ? qil_familyIO(type) : nullptr;
  uint32_t pdfId = 0;
  if (family != nullptr && family->reserve(process, "QIL_setFileIn", &pdfId) != 0) return -1;
  if (!qil_readsFrom(type, QIL_InFile)) {
    QIL_LOG("QIL_setFileIn: unknown file format!\n");
    return -1;
  }
  uint64_t rowBytes = 0;
  if (qil_hasRawRows(type)) {
    if (!QIL_rawRowBytes("QIL_setFileIn", cols, channels, byteAlignment, bitsPerSample, &rowBytes)) return -1;
  } else if (qil_isFaxStream(type)) {
    rowBytes = ((uint64_t)cols + 7) / 8;
  }

  IOParams *params = qil_canAppendStage(process) ? QIL_newInputParams(process, "setFileIn") : nullptr;
  if (params == nullptr) return -1;
  params->kind = stream != nullptr ? QIL_IOStream : QIL_IOFileName;
  params->type = type;
  params->startOffset = startOffset;
  params->byteAlignment = byteAlignment;
  Job *job = qil_appendInput(process, params, QIL_readFileRow, QIL_readFileHeader, QIL_destroyIOParams);
  if (job == nullptr) return -1;
  /* The stream is the job's once it stands, not before: a caller whose
   * set-up failed closes its own stream. */
  params->file = stream;
  params->closeOwnStream = callerOwnsStream ? 0 : 1;
  job->attributes.whiteIsZero = ink;

  ImageAttributes &a = job->attributes;
  if (qil_hasRawRows(type)) {
    if (channels == 3 && ink != 0)
      QIL_LOG("QIL_setFileIn: WARNING - input RGB image in ink sense\nResult may be erroneous\n");
    a.rows = rows;
    a.cols = cols;
    a.channels = channels;
    a.bitsPerSample = bitsPerSample;
    a.bytesPerRow = (uint32_t)rowBytes;
  } else if (qil_isFaxStream(type)) {
    if (bitsPerSample != 1)
      QIL_LOG("QIL_setFileIn: WARNING - bitDepth defaults to QIL_DepthOneBit for pure G4 input\n");
    a.rows = rows;
    a.cols = cols;
    a.channels = 1;
    a.bitsPerSample = 1;
    a.bytesPerRow = (uint32_t)rowBytes;
  } else if (family != nullptr) {
    params->pdfId = pdfId;
  }
  return 0;
}

QIL_API int QIL_setFileNameIn(ProcessADT *process, const char *name, uint32_t type, uint32_t rows,
                              uint32_t cols, uint32_t channels, uint32_t byteAlignment,
                              uint32_t bitsPerSample, uint32_t ink) {
  if (!QIL_CHECK(name != nullptr)) return -1;
  if (longPath(name, "QIL_setFileNameIn")) return -1;
  FILE *stream = nullptr;
  if (type == QIL_ImageRaw) {
    stream = fopen(name, "rb");
    if (stream == nullptr) {
      QIL_LOG("QIL_setFileNameIn: error opening input file %s\n", name);
      return -1;
    }
  }
  if (QIL_setFileIn(process, stream, 0, type, rows, cols, channels, byteAlignment, bitsPerSample, ink, 0) !=
      0) {
    if (stream != nullptr) fclose(stream);
    return -1;
  }
  strcpy(QIL_ioParamsOf(process->tail)->path, name);
  QIL_LOG("setFileNameIn() ok\n");
  return 0;
}

QIL_API int QIL_setFileNameInOffset(ProcessADT *process, const char *name, uint32_t type, uint32_t rows,
                                    uint32_t cols, uint32_t channels, uint32_t byteAlignment,
                                    uint32_t bitsPerSample, uint32_t ink, uint32_t startOffset) {
  if (!QIL_CHECK(name != nullptr)) return -1;
  /* Only the JPEG reader starts a named file at an offset; any other type
   * would silently read from the file's start. */
  if (!QIL_CHECK(type == QIL_ImageJpeg)) return -1;
  if (longPath(name, "QIL_setFileNameInOffset")) return -1;
  if (QIL_setFileIn(process, nullptr, 0, type, rows, cols, channels, byteAlignment, bitsPerSample, ink,
                    startOffset) != 0)
    return -1;
  strcpy(QIL_ioParamsOf(process->tail)->path, name);
  QIL_LOG("setFileNameInOffset() ok\n");
  return 0;
}

QIL_API int QIL_setFilePointerIn(ProcessADT *process, FILE *stream, uint32_t type, uint32_t rows,
                                 uint32_t cols, uint32_t channels, uint32_t byteAlignment,
                                 uint32_t bitsPerSample, uint32_t ink) {
  if (!QIL_CHECK(stream != nullptr)) return -1;
  const off_t position = ftello(stream);
  if (position < 0) {
    QIL_LOG("QIL_setFilePointerIn: file seek error\n");
    return -1;
  }
  if (QIL_setFileIn(process, stream, 1, type, rows, cols, channels, byteAlignment, bitsPerSample, ink,
                    (int64_t)position) != 0)
    return -1;
  QIL_LOG("setFilePointerIn() ok\n");
  return 0;
}

ImageAttributes *QIL_readFileHeader(ProcessADT *process, Job *job) {
  IOParams *params = QIL_ioParamsOf(job);
  if (!QIL_CHECK(params != nullptr)) return nullptr;
  if (job->attributesSet) return &job->attributes;
  ImageAttributes *a = &job->attributes;
  const uint32_t xdpi = a->xdpi, ydpi = a->ydpi;
  const QIL_FamilyIO *family = qil_familyIO(params->type);
  if (params->type == QIL_ImageRaw) {
    if (!rawFileHoldsImage(params, *a)) return nullptr;
    if (!QIL_makeLineBuffer(params, *a, "QIL_readFileHeader")) return nullptr;
  } else if (qil_readsFrom(params->type, QIL_InFile)) {
    /* A headerless input (the caller gave its geometry) reads no data
     * here; one with a header reads it now. */
    if (!qil_isHeaderless(params->type)) noteEmptyInput(params, "QIL_readFileHeader");
    a = family != nullptr ? family->readHeader(process, job)
                          : QIL_setUpEncodedInput(process, job, "QIL_readFileHeader");
  } else {
    QIL_LOG("QIL_readFileHeader: unknown file format!\n");
    return nullptr;
  }
  if (a != &job->attributes) return a; /* NULL, or the inserted rotate job's */
  if (xdpi != 0) a->xdpi = xdpi;
  if (ydpi != 0) a->ydpi = ydpi;
  job->attributesSet = 1;
  return a;
}

rowCDT *QIL_readFileRow(Job *job) {
  IOParams *params = QIL_ioParamsOf(job);
  if (!QIL_CHECK(params != nullptr)) return nullptr;
  if (params->type == QIL_ImageRaw) return QIL_readAheadRow(job, readRawLine, "QIL_readFileRow");
  if (!qil_readsFrom(params->type, QIL_InFile)) {
    QIL_LOG("QIL_readFileRow: unknown file format\n");
    return nullptr;
  }
  const QIL_FamilyIO *family = qil_familyIO(params->type);
  return QIL_readAheadRow(job, family != nullptr ? family->readLine : readTranslatedLine, "QIL_readFileRow");
}
