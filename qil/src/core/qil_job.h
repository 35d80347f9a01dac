/* The process record, the streamline of jobs, the job record, the image
 * attributes every job carries and the row record that travels between jobs.
 * Every stage of the library is written against these types. */
#ifndef QIL_CORE_JOB_H
#define QIL_CORE_JOB_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "uvoqil.h"
#include "core/qil_log.h"

struct Job;
struct ImageAttributes;

/* One row in flight. GetRow hands a new row to its caller, who frees data,
 * then tag, then the record (qil_freeRow). */
struct rowCDT {
  uint8_t *data; /* bytesPerRow bytes, NULL when bytesPerRow is 0 */
  uint8_t *tag;  /* one byte a pixel, or NULL */
};

/* End-of-image value of GetRow: a pointer equal to 1. */
#define QIL_END_OF_IMAGE ((rowCDT *)1)
inline bool qil_isRow(const rowCDT *r) { return r != nullptr && r != QIL_END_OF_IMAGE; }

/* What an output that is the last job (and the null output) returns after
 * it has consumed and freed its row: a static record that is neither NULL
 * nor the end value. qil_freeRow leaves it alone. */
extern rowCDT qil_consumedRow;
#define QIL_ROW_CONSUMED (&qil_consumedRow)

/* An ICC profile held by value: copies share one immutable block of bytes,
 * which goes with the last copy. Whoever holds attributes holds their
 * profile; a stage that hands on other colours assigns another profile or
 * resets it, and nothing frees the bytes by hand. */
class QIL_IccProfile {
 public:
  /* Takes a copy of length bytes at bytes (none for 0 bytes); false, and
   * empty, when the copy cannot be allocated. */
  bool assign(const uint8_t *bytes, uint32_t length);
  void reset() { block_.reset(); }
  const uint8_t *data() const { return block_ ? block_->data() : nullptr; }
  uint32_t size() const { return block_ ? static_cast<uint32_t>(block_->size()) : 0; }
  bool empty() const { return size() == 0; }

 private:
  std::shared_ptr<const std::vector<uint8_t>> block_;
};

struct ImageAttributes {
  uint32_t rows;
  uint32_t cols;
  uint32_t channels; /* alpha included, 1 to 6 */
  uint32_t bytesPerRow;
  uint32_t bitsPerSample; /* 1, 8 or 16 */
  uint32_t whiteIsZero;
  uint32_t xdpi, ydpi;
  int32_t orientation; /* clockwise degrees: 0, 90, 180, 270 */
  QIL_IccProfile iccProfile;
  char **colorantNames;
  char *description; /* owned by the head job */
  uint32_t alphaCount;
  char **alphaNames;
};

typedef rowCDT *(*QIL_GetRowFn)(Job *job);
typedef ImageAttributes *(*QIL_GetAttributeFn)(ProcessADT *process, Job *job);
typedef int (*QIL_DestroyParamsFn)(void *params);

/* What a job is to its streamline, recorded when the job is appended: an
 * input may head a streamline, an output may end one; every other job is a
 * stage. */
enum QIL_JobRole : uint32_t { QIL_RoleStage = 0, QIL_RoleInput = 1, QIL_RoleOutput = 2 };

struct Job {
  Job *prev;
  Job *next;
  QIL_GetRowFn GetRow;
  QIL_GetAttributeFn GetAttribute;
  QIL_DestroyParamsFn destroyParams;
  ImageAttributes attributes;
  uint32_t attributesSet;
  rowCDT **rowWindow;
  uint8_t *lastRowData;
  uint8_t *lastRowTag;
  uint32_t windowSize;
  uint32_t rowsHeld;
  void *params;
  char **alphaNameArray;
  QIL_JobRole role;
  /* An input's or output's own GetAttribute; its GetAttribute is the stage
   * kit's, which runs this one with the record's memory bound in force. */
  QIL_GetAttributeFn setUp;
};

struct ProcessADT_ {
  Job *head;
  Job *tail;
  uint32_t nextDocumentId;
  uint32_t openDocuments;
  uint32_t servedWithoutDecoding;
  uint32_t jpegRotatedLosslessly;
  void *metadata;      /* translation-library metadata handle */
  void **metadataSlot; /* &metadata once metadata is preserved */
  /* Releases metadata; set with metadataSlot by the input layer, which
   * reads and writes the handle. */
  void (*releaseMetadata)(void **metadata);
  uint32_t scanLineState;
  char *rawConverterPath;
  uint32_t keepAlpha;
  Job *scanLineSink; /* the sink job QIL_getNextScanLines appended */
  /* Set when QIL_doProcess starts to pull rows or a whole-file shortcut
   * served an output, and when QIL_getNextScanLines appends its sink: a
   * record runs once, and nothing is appended to it after. */
  uint32_t runStarted;
  /* Set while the separation input appends the file input of each of its
   * colorants: the one case where an input follows another. */
  uint32_t appendingSeparations;
  /* The bound of what this record's calls hold whole; 0: the process-wide
   * one (core/memory_limit.h). */
  uint64_t imageMemoryLimit;
};

/* scanLineState values. */
enum {
  QIL_SCANLINES_NOT_STARTED = 0,
  QIL_SCANLINES_RUNNING = 1,
  QIL_SCANLINES_FINISHED = 2, /* every row delivered, or an image without rows */
  QIL_SCANLINES_FAILED = 3    /* the set-up or a row failed; later calls fail too */
};

/* A new process record after the basics binding and the version check
 * (flag: the basics library's own flag); NULL after the message. */
ProcessADT *qil_newProcessRecord(uint32_t major, uint32_t minor, uint32_t micro, uint32_t flag);

/* Job list. */
Job *QIL_addJob(ProcessADT *process);
/* Whether a job may be appended: false, logged, for a missing process
 * record or a sealed streamline. */
bool qil_canAppendStage(ProcessADT *process);
void QIL_initJob(Job *job);
void QIL_destroyJob(Job *job);
int QIL_destroyPlainParams(void *params);
bool QIL_isSealed(const ProcessADT *process);
/* Seals a streamline (its tail's next link points back at its head, so
 * that nothing can be appended and its drivers do nothing) or unseals it.
 * A streamline without jobs is left as it is. */
void QIL_setSealed(ProcessADT *process, bool sealed);

/* The upstream job's attributes and its next row, refusing (NULL, with the
 * check reported) when there is no upstream job or its slot is empty, as
 * after a set-up call that failed halfway. */
ImageAttributes *QIL_upstreamAttributes(ProcessADT *process, Job *job);
rowCDT *QIL_pullRow(Job *job);

/* The pull for a consumer that may ask past the end of its upstream: keeps
 * a copy of each row the upstream hands out in the upstream job's
 * lastRowData (and lastRowTag, one byte a column), and answers the end
 * value 1 with a new copy of that last row. Before any row it returns 1. */
rowCDT *QIL_pullRowRepeatingLast(Job *job);

/* Generic stage slots for operations that keep the image's geometry. */
ImageAttributes *passThroughGetAttribute(ProcessADT *process, Job *job);
rowCDT *passThroughGetRow(Job *job);

/* Rows: a new row of bytes bytes (tag empty), logging the allocation
 * failures; freeing data, tag and record. */
rowCDT *qil_newRow(uint32_t bytes);
void qil_freeRow(rowCDT *row);

/* Byte helpers shared by many stages. */
char *QIL_strDup(const char *s);
void invertBytes(uint8_t *buffer, uint32_t length);
void swapBytes16(uint16_t *dest, const uint16_t *src, uint32_t count);
void swapBytes16InPlace(uint16_t *buffer, uint32_t count);

/* bytesPerRow of cols x channels samples of depth bits, no alignment. */
uint32_t qil_bytesPerRow(uint32_t cols, uint32_t channels, uint32_t bits);

/* The null output: a last job that pulls every row and drops it. */
int setNullOut(ProcessADT *process);
rowCDT *nullOutGetRow(Job *job);

/* A new row holding a copy of bytes bytes of src (a reader past its last
 * row hands out copies of lastRowData); a copy of a byte block, NULL when
 * the allocation fails (the caller logs). */
rowCDT *qil_newRowCopy(const uint8_t *src, uint32_t bytes);
uint8_t *qil_dupBytes(const uint8_t *src, uint32_t bytes);
/* Keeps a copy of bytes bytes of src in *slot (allocated on first use, the
 * same size every time); false when the allocation fails. */
bool qil_keepBytes(uint8_t **slot, const uint8_t *src, uint32_t bytes);

/* Job roles as recorded at appending: inputs that may head a streamline,
 * and outputs that may end one. */
bool QIL_isInputJob(const Job *job);
bool QIL_isFinalJob(const Job *job);
Job *QIL_headOf(Job *job);
/* The checks of the input queries: a streamline exists and starts with an
 * input; false after the message, `who` naming the call. */
bool QIL_streamlineStartsWithInput(const ProcessADT *process, const char *who);

/* Size arithmetic: every product of rows, columns, channels and bytes is
 * done in 64 bits; a result above 32 bits is refused by the callers. */
inline bool qil_fitsU32(uint64_t v) { return v <= 0xFFFFFFFFull; }
/* A resolution a file states, as whole dots per inch. A value no uint32_t
 * holds (negative, not a number, beyond 2^32, as damaged headers say) is
 * taken as unknown (0) with a warning naming the caller. */
inline uint32_t qil_dpiOrUnknown(float dpi, const char *who) {
  const double v = dpi;
  if (v > -1.0 && v < 4294967296.0) return (uint32_t)v;
  QIL_LOG("%s: WARNING - resolution %g out of range, taken as unknown\n", who, v);
  return 0;
}
/* Bytes of one row of cols x channels samples of bits bits, rounded up to a
 * multiple of alignment bytes (alignment above 0). */
uint64_t qil_alignedRowBytes(uint64_t cols, uint64_t channels, uint64_t bits, uint64_t alignment);

#endif
