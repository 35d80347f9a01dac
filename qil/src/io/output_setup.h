/* The shared set-up of file, buffer and function outputs and the hand-over
 * of encoded rows to the translation library. */
#ifndef QIL_IO_OUTPUT_SETUP_H
#define QIL_IO_OUTPUT_SETUP_H

#include "core/qil_job.h"
#include "io/io_params.h"

/* Attaches the raw destination of an output kind once outBytesPerRow is
 * known. 0 or -1. */
typedef int (*QIL_RawDestinationFn)(Job *job, IOParams *params);

/* The GetAttribute body every file, buffer and function output runs: takes
 * the upstream image (turned upright when the output cannot record an
 * orientation), checks channels, settles the compression, then lays out raw
 * rows and calls rawDestination, or configures the translation record and
 * its destination by the output's kind. The job's attributes or NULL. */
ImageAttributes *QIL_outputGetAttribute(ProcessADT *process, Job *job, QIL_RawDestinationFn rawDestination);

/* The messages of the encoded set-up that name the output being set up. */
struct QIL_EncodedSetUpTexts {
  const char *createFailure;      /* the translation record cannot be made */
  const char *samplingWarning;    /* JPEG sampling factors replaced by the default */
  const char *luminanceFailure;   /* JPEG table 0 refused */
  const char *chrominanceFailure; /* JPEG table 1 refused */
};
/* Those of the file, buffer and function outputs. */
extern const QIL_EncodedSetUpTexts qil_outputSetUpTexts;

/* The translation record of an encoded output of params->type, made in
 * params->info for the job's image with `rows` rows: raw layout and
 * polarity of the rows, depth, destination code (refused unless the type
 * can be written to one of the output kinds `kinds`, QIL_Out*), JPEG tables,
 * resolution and the destination of the output's kind. 0, or -1 with the
 * record possibly left made (the caller releases it). */
int QIL_encodedOutputSetUp(Job *job, IOParams *params, uint32_t rows, uint8_t kinds,
                           const QIL_EncodedSetUpTexts &texts);

/* Whether the caller's JPEG sampling factors can be used for a three-channel
 * stream (1x1 or 2x2 luminance, 1x1 chrominance); logs the fall-back warning
 * (the output set-up's when none is given) when they cannot. */
bool QIL_jpegSamplingUsable(const QIL_JpegQuality &quality, const char *warning = nullptr);

/* The compression a TIFF or PDF output really uses for an image of this
 * depth and channel count, with a warning for every request it replaces. */
uint32_t QIL_outputCompression(uint32_t type, uint32_t requested, uint32_t bitsPerSample, uint32_t channels);

/* Hands one pipeline row to the output's translation record, first dropping
 * an alpha channel or inverting samples when the set-up asked for it.
 * Nonzero on success. */
int QIL_writeEncodedRow(Job *job, const uint8_t *data);

#endif
