/* Separation input: one-bit separations, one file per colorant, merged into
 * one 8-bit image with a channel per separation. Every separation is an
 * ordinary file input; the first heads the streamline and the others follow
 * it only so that the process record owns them. The merge job reads one row
 * of every separation per output row, through the job that answered that
 * separation's attributes (the file input, or the rotate job a turned TIFF
 * put behind it). */
#include <stdlib.h>
#include <string.h>

#include "core/stage_kit.h"
#include "io/file_io.h"
#include "io/formats.h"
#include "io/io_params.h"
#include "io/ryx_adapters.h"
#include "io/tiled_io.h"

namespace {

constexpr uint32_t kMaxSeparations = 6;

struct SeparationParams {
  uint32_t count;
  Job *inputs[kMaxSeparations];  /* the file input jobs, in the caller's order */
  Job *readers[kMaxSeparations]; /* the jobs rows are pulled from */
  char **colorantNames;          /* count copies, owned */
};

/* Removes and destroys the jobs appended after `mark` (NULL: all), so that a
 * set-up failing part-way leaves the streamline as it was. */
void dropJobsAfter(ProcessADT *process, Job *mark) {
  while (process->tail != nullptr && process->tail != mark) {
    Job *job = process->tail;
    process->tail = job->prev;
    if (process->tail == nullptr)
      process->head = nullptr;
    else
      process->tail->next = nullptr;
    QIL_destroyJob(job);
  }
}

/* The job whose attributes a separation's set-up answered with: the input
 * itself or a job it inserted behind itself. */
Job *answeringJob(Job *input, const ImageAttributes *answer) {
  for (Job *job = input; job != nullptr; job = job->next)
    if (&job->attributes == answer) return job;
  return nullptr;
}

/* A separation's copy of its description is freed only with the head job:
 * the merged image keeps that of the first separation and the others' are
 * released here, in the input and in the job that answered. Their profiles
 * go with their jobs. */
void releaseAttributeCopies(Job *input, Job *reader) {
  if (input->prev == nullptr) return;
  QIL_freeAttributesCopies(&input->attributes);
  if (reader != nullptr && reader != input) {
    reader->attributes.iccProfile.reset();
    reader->attributes.description = nullptr;
  }
}

/* Spreads a one-bit row over channel `channel` of an interleaved 8-bit row
 * of `count` channels: bit 7 of byte k is pixel 8k, a set bit is 255. */
void spreadBits(const uint8_t *bits, uint8_t *out, uint32_t cols, uint32_t channel, uint32_t count) {
  uint8_t *sample = out + channel;
  for (uint32_t x = 0; x < cols; ++x, sample += count)
    *sample = (bits[x >> 3] & (0x80u >> (x & 7))) ? 255 : 0;
}

}  // namespace

QIL_API int QIL_setSeparationFileNamesIn(ProcessADT *process, const char *const *fileNames,
                                         const char *const *colorantNames, const uint32_t *types,
                                         uint32_t rows, uint32_t cols, uint32_t count, uint32_t byteAlignment,
                                         uint32_t bitsPerSample, uint32_t mode) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  if (!QIL_CHECK(fileNames != nullptr && colorantNames != nullptr && types != nullptr)) return -1;
  if (!QIL_CHECK(count >= 1 && count <= kMaxSeparations)) return -1;
  for (uint32_t i = 0; i < count; ++i) {
    if (!QIL_CHECK(fileNames[i] != nullptr && colorantNames[i] != nullptr)) return -1;
    QIL_CHECK(types[i] == QIL_ImageTiff);
  }
  QIL_CHECK(mode == 1);
  /* The separations must head the streamline. */
  if (!QIL_CHECK(process->head == nullptr)) return -1;
  if (!qil_canAppendStage(process)) return -1;

  SeparationParams *params = qil_newStageParams<SeparationParams>("setSeparationFileNamesIn");
  if (params == nullptr) return -1;
  params->count = count;
  const size_t namesBytes = count * sizeof(char *);
  params->colorantNames = (char **)calloc(count, sizeof(char *));
  if (params->colorantNames == nullptr) {
    QIL_LOG("setSeparationFileNamesIn: can't malloc %d bytes forsepnames\n", (int)namesBytes);
    QIL_destroySeparationParams(params);
    return -1;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const size_t n = strlen(colorantNames[i]) + 1;
    params->colorantNames[i] = (char *)malloc(n);
    if (params->colorantNames[i] == nullptr) {
      QIL_LOG("setSeparationFileNamesIn: can't malloc %d bytes forsepname[i]\n", (int)n);
      QIL_destroySeparationParams(params);
      return -1;
    }
    memcpy(params->colorantNames[i], colorantNames[i], n);
  }

  process->appendingSeparations = 1;
  int result = 0;
  for (uint32_t i = 0; i < count && result == 0; ++i) {
    if (QIL_setFileNameIn(process, fileNames[i], types[i], rows, cols, count, byteAlignment, bitsPerSample,
                          0) != 0) {
      QIL_destroySeparationParams(params);
      result = -1;
      break;
    }
    params->inputs[i] = params->readers[i] = process->tail;
    /* The metadata carried to the output is the first separation's. */
    if (i > 0) QIL_ioParamsOf(process->tail)->metadataSlot = nullptr;
  }
  if (result == 0 && qil_appendInput(process, params, separationGetRow, QIL_separationGetAttribute,
                                     QIL_destroySeparationParams) == nullptr)
    result = -1;
  process->appendingSeparations = 0;
  if (result != 0) dropJobsAfter(process, nullptr);
  return result;
}

int QIL_destroySeparationParams(void *p) {
  SeparationParams *params = (SeparationParams *)p;
  if (params == nullptr) return 0;
  if (params->colorantNames != nullptr)
    for (uint32_t i = 0; i < params->count; ++i) free(params->colorantNames[i]);
  free(params->colorantNames);
  free(params);
  return 0;
}

int QIL_separationSetPage(Job *job, uint32_t page) {
  SeparationParams *params = job != nullptr ? (SeparationParams *)job->params : nullptr;
  if (!QIL_CHECK(params != nullptr && job->GetRow == separationGetRow)) return -1;
  for (uint32_t i = 0; i < params->count; ++i) {
    IOParams *input = QIL_ioParamsOf(params->inputs[i]);
    if (!QIL_CHECK(input != nullptr)) return -1;
    if (page > 1 && !qil_formatHas(input->type, QIL_Format::ReadsPages)) {
      QIL_LOG(
          "QIL_setimageToExtract: ERROR - we don't support reading multiple images from the given input file "
          "format\n");
      return -1;
    }
  }
  for (uint32_t i = 0; i < params->count; ++i) QIL_ioParamsOf(params->inputs[i])->page = page;
  return 0;
}

ImageAttributes *QIL_separationGetAttribute(ProcessADT *process, Job *job) {
  SeparationParams *params = job != nullptr ? (SeparationParams *)job->params : nullptr;
  if (!QIL_CHECK(params != nullptr)) return nullptr;
  if (job->attributesSet) return &job->attributes;
  const uint32_t xdpi = job->attributes.xdpi, ydpi = job->attributes.ydpi;
  ImageAttributes *answers[kMaxSeparations] = {};
  for (uint32_t n = params->count; n-- > 0;) {
    Job *input = params->inputs[n];
    ImageAttributes *a = input->GetAttribute(process, input);
    Job *reader = a != nullptr ? answeringJob(input, a) : nullptr;
    releaseAttributeCopies(input, reader);
    if (a == nullptr) return nullptr;
    if (!QIL_CHECK(reader != nullptr)) return nullptr;
    params->readers[n] = reader;
    answers[n] = a;
    if (a->bitsPerSample != 1) {
      QIL_LOG("QIL_separationGetAttribute: Expecting 1 bit input separations");
      return nullptr;
    }
  }
  /* Each separation's row is read as wide as the first one's. */
  for (uint32_t i = 1; i < params->count; ++i) {
    if (answers[i]->cols != answers[0]->cols || answers[i]->rows != answers[0]->rows ||
        answers[i]->channels != 1) {
      QIL_LOG("QIL_separationGetAttribute: ERROR - separation %d is %dx%d, the first %dx%d\n", (int)i + 1,
              (int)answers[i]->cols, (int)answers[i]->rows, (int)answers[0]->cols, (int)answers[0]->rows);
      return nullptr;
    }
  }
  const uint64_t bytes = (uint64_t)answers[0]->cols * params->count;
  if (!qil_fitsU32(bytes)) {
    QIL_LOG("QIL_separationGetAttribute: ERROR - rows of %d columns too long\n", (int)answers[0]->cols);
    return nullptr;
  }
  ImageAttributes &a = job->attributes;
  a = *answers[0];
  a.bitsPerSample = 8;
  a.channels = params->count;
  a.bytesPerRow = (uint32_t)bytes;
  a.colorantNames = params->colorantNames;
  a.alphaCount = 0;
  a.alphaNames = nullptr;
  if (xdpi != 0) a.xdpi = xdpi;
  if (ydpi != 0) a.ydpi = ydpi;
  job->attributesSet = 1;
  return &a;
}

rowCDT *separationGetRow(Job *job) {
  SeparationParams *params = job != nullptr ? (SeparationParams *)job->params : nullptr;
  if (!QIL_CHECK(params != nullptr && job->attributesSet)) return nullptr;
  const uint32_t cols = job->attributes.cols, count = params->count;
  rowCDT *out = qil_newRow(job->attributes.bytesPerRow);
  if (out == nullptr) return nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    Job *reader = params->readers[i];
    rowCDT *row = reader->GetRow(reader);
    if (!qil_isRow(row) || row == QIL_ROW_CONSUMED) {
      qil_freeRow(out);
      return row == nullptr ? nullptr : QIL_END_OF_IMAGE;
    }
    spreadBits(row->data, out->data, cols, i, count);
    qil_freeRow(row);
  }
  return out;
}
