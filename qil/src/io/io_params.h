/* IOParams: the params record of every input and output job. Inputs and
 * outputs of every kind share it; each constructor fills the fields its
 * kind uses and leaves the rest zero. QIL_destroyIOParams is the
 * destroyParams of every such job, which is also how a job is known to
 * carry this record. */
#ifndef QIL_IO_IO_PARAMS_H
#define QIL_IO_IO_PARAMS_H

#include <stdint.h>
#include <stdio.h>

#include "core/qil_job.h"
#include "io/formats.h"
#include "uvo_basics.h"

struct ryx_info;

/* How the rows a reader delivers become the pipeline's rows. The caller
 * sets the type's channel rule and the input's keep-alpha flag;
 * QIL_ryxGetImageInfo fills the rest. */
struct QIL_ChannelPlan {
  QIL_ChannelRule rule;
  uint32_t keepAlpha;
  uint32_t delivered;       /* samples of a delivered pixel; 0: rows pass as delivered */
  uint32_t kept;            /* leading samples of each pixel the pipeline keeps */
  uint32_t inkComplemented; /* leading samples stored as ink complements, turned round */
};

/* Longest file name an input or output takes, with its terminating zero. */
#define QIL_PATH_MAX 260

/* The PDF library's image record of a page (fixed 136-byte layout). */
struct QIL_PdfImageSpecBytes {
  alignas(8) uint8_t bytes[136];
};

struct QIL_PdfOutputParams {
  QIL_PdfOptions options;
  QIL_PdfEncryption encryption;
  uint32_t postEncrypt;
  uint32_t ripSeparation;
  char *prefixName;
  uint8_t *prefixBuffer;
  int32_t prefixLength;
  QIL_PdfImageSpecBytes imageSpec;
  uint32_t colorSpaceDup;
  char *producer; /* owned */
};

struct IOParams {
  uint32_t kind;       /* QIL_IOKind */
  uint32_t type;       /* QIL_ImageType */
  ryx_info *info;      /* translation-library record, owned */
  void **metadataSlot; /* the process record's metadataSlot at creation */
  void *pdfContext;    /* owned */
  uint32_t pdfId;
  int32_t pdfDocument; /* -1: none */
  void *pdfImageList;  /* owned */
  void *pdfReader;     /* owned */
  void *pdfWriter;     /* owned */
  uint32_t pdfLocaleSaves;
  QIL_FaxMode faxMode;
  int32_t predictor;
  uint8_t *bufIO; /* padCount zero bytes appended to 1-bit raw rows, owned */
  uint32_t padCount;
  uint32_t byteAlignment;
  uint32_t rowsDone;
  char *jbig2Path; /* owned */
  uint8_t *cursor; /* next byte read from the input or written to the raw output */
  uint8_t *buffer; /* the caller's input buffer, never freed here */
  uint32_t bufferSize;
  uint32_t reusable; /* the raw output may write into this input buffer */
  uint8_t **outBufferSlot;
  uint32_t *outSizeSlot;
  uint32_t outBufferMadeHere;
  /* Set when an output has written the image's last row: an encoded buffer
   * is handed to the caller only then. */
  uint32_t allRowsWritten;
  FILE *file;
  char path[QIL_PATH_MAX];
  /* A named output written beside its target: the temporary file written,
   * and the file it replaces once the last row is in (the temporary name
   * is empty when the output is written directly). */
  uvo_OutputStaging staging;
  uint32_t closeOwnStream;
  int64_t savedPosition; /* a stream's position kept across a pre-pass */
  int64_t startOffset;   /* 64-bit: streams may start past 2 GB */
  uint32_t append;
  void *userPointer;
  uint8_t *chunkCursor;
  uint8_t *chunk;
  int32_t chunkLength;
  int32_t chunkLeft;
  QIL_ReadFunction readFunction;
  uint8_t *savedData; /* owned */
  /* The metadata handed to an output's translation record (the preserved
   * records and the image's profile), owned: it must outlive the record. */
  void *outputMetadata;
  int32_t savedLength;
  /* A pre-pass clone of a function input copies every byte it takes into
   * *replaySlot (replayCapacity bytes allocated, *replayLengthSlot used), so
   * that the main input can read the same bytes again. */
  uint8_t **replaySlot;
  uint32_t *replayLengthSlot;
  uint32_t replayCapacity;
  QIL_WriteFunction writeFunction;
  uint32_t chunkSize;
  uint32_t pageCount;
  uint32_t page;      /* 1-based */
  uint32_t inRawType; /* QIL_RawType */
  int32_t jpegReadRotation;
  uint8_t *lineBuffer;          /* one line-interleaved input row, owned */
  QIL_ChannelPlan channelPlan;  /* how the reader's rows become the job's */
  uint8_t *deliveredRow;        /* a row as read, when the plan turns it or PDF rows go to 8 bits; owned */
  const char *rawConverterPath; /* the process record's, by reference */
  uint32_t keepAlpha;
  uint32_t outBytesPerRow;
  int32_t pageRotation;
  uint32_t outRawType;   /* QIL_RawType */
  uint32_t compressType; /* QIL_CompressType */
  uint32_t tagBits;
  uint32_t encodeType; /* QIL_EncodeType */
  QIL_JpegQuality jpegQuality;
  struct {
    QIL_PdfOutputParams pdf;
  } oparams;
  uint32_t tileOutput;
  int32_t tileMarks;
  double tileWidth, tileHeight;
  double tileOverlap;
  char *tileLabel;
  char *tileFont;
  double tileFontSize;
  uint32_t tileShowPosition;
  int32_t tilesAcross, tilesDown;
  double tileCentreX, tileCentreY;
  double tileMarginX, tileMarginY;
  double tileX, tileY;
  uint8_t *endianbuf; /* owned */
  void *bandList;
  void *currentBand;
  uint32_t bandRows;
  uint8_t *outLineBuffer; /* one output row as written (raw layout, or an encoded row
                           * after the changes below), owned */
  uint32_t dropAlpha;     /* encoded output that writes the colours only: the alpha channels dropped */
  uint32_t invertRow;     /* encoded output whose samples are inverted before writing */
};

/* A zeroed record for a job of process, with the fields every input or
 * output copies from the process record; logs "<who>: can't malloc %d bytes
 * forparams\n" and returns NULL on failure. Inputs take page 1 of 1 and the
 * input-only fields; outputs take compression 5 (default) and JPEG tables at
 * level 3. */
IOParams *QIL_newInputParams(ProcessADT *process, const char *who);
IOParams *QIL_newOutputParams(ProcessADT *process, const char *who);

/* destroyParams of every input and output job: releases everything the
 * record owns, also after a failed close, then reports that failure (-1). */
int QIL_destroyIOParams(void *params);

/* The job's IOParams, or NULL when its params are another record. */
IOParams *QIL_ioParamsOf(const Job *job);

#endif
