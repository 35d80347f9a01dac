/* Row predictors between raw pixel bytes and a compressor: TIFF predictor 2
 * (horizontal differencing per sample, 1, 2, 4, 8 and 16 bits) and the PNG
 * predictors 10 to 15 (a filter-type byte in front of every row, then the row
 * filtered with one of the five PNG filters). The LZW codec and the Flate
 * module share this one implementation.
 *
 * The routines work on a byte stream that arrives in chunks of any length: a
 * chunk may split a row, a pixel or (16 bits) a sample anywhere. Each keeps
 * its stream position and the bytes it needs from earlier chunks in the
 * RowPredictor, so the output never depends on how the stream was chunked. */
#ifndef RYX_ROW_PREDICTORS_H
#define RYX_ROW_PREDICTORS_H

#include <stdint.h>

#include "filter_memory.h"

namespace ryxfilter {

struct RowPredictorParams {
  int32_t predictor;        /* 1 none, 2 TIFF, 10 to 15 PNG */
  int32_t columns;          /* pixels per row */
  int32_t colors;           /* samples per pixel */
  int32_t bitspercomponent; /* bits per sample */
};

/* Why the last routine failed. */
enum class RowPredictorError { None, Memory, Layout, BadFilterType, Source };

struct RowPredictor {
  RowPredictorParams params;
  uint32_t bytesPerRow;
  uint32_t bytesPerPixel;
  uint64_t streampos; /* stream bytes handled so far (raw side) */
  uint8_t *work;      /* output of the apply routines */
  uint32_t workcap;
  uint8_t *tail;    /* TIFF: last bytesPerPixel bytes of the raw stream */
  uint8_t *history; /* PNG: last bytesPerRow + bytesPerPixel raw bytes */
  uint32_t historylen;
  int32_t filtertype; /* PNG reading: filter type of the current row, -1 until read */
  /* 16-bit TIFF samples split by a chunk end: when applying, the high byte
   * waits for its low byte; when undoing, the low byte of the last sample was
   * read ahead and is delivered first by the next call. */
  uint8_t heldByte;
  bool holding;
  RowPredictorError error;
  Allocator mem;
};

/* Pulls up to n decompressed bytes into dst: the count, 0 at the end of the
 * data, negative on failure. The undo routines drive decompression with it. */
typedef int32_t (*RowFetch)(void *context, uint8_t *dst, uint32_t n);

/* Sets up a predictor; predictor values below 2 give the plain stream.
 * Returns false (error set) when the layout cannot be handled: columns,
 * colours or bits per sample below 1, a row longer than 2^31 - 1 bytes, or the
 * TIFF predictor at a depth other than 1, 2, 4, 8 or 16 bits. */
bool rowPredictorInit(RowPredictor *p, const RowPredictorParams &params, const Allocator &mem);
/* Frees every block of the predictor. */
void rowPredictorEnd(RowPredictor *p);

/* True for the PNG predictor values 10 to 15. */
bool rowPredictorIsPNG(int32_t predictor);

/* TIFF predictor 2 on n raw bytes: the differences go to p->work. Returns the
 * bytes placed there (n, or one fewer or more while a 16-bit sample is split),
 * -1 on failure. */
int32_t rowPredictTIFF(RowPredictor *p, const uint8_t *raw, uint32_t n);
/* End of the raw stream for the TIFF predictor: places the high byte of a
 * 16-bit sample left without its low byte in p->work. Returns 0 or 1. */
int32_t rowPredictTIFFFinish(RowPredictor *p);
/* Undoes TIFF predictor 2: pulls up to n decompressed bytes through fetch into
 * dst and rewrites them in place. Returns the bytes delivered (0 at the end),
 * -1 on failure. */
int32_t rowUnpredictTIFF(RowPredictor *p, uint8_t *dst, uint32_t n, RowFetch fetch, void *context);

/* PNG predictor (predictor - 10 as the filter; 15 is taken as 14) on n raw
 * bytes: the filtered bytes, each row preceded by its filter-type byte, go to
 * p->work. Returns the bytes placed there, -1 on failure. */
int32_t rowPredictPNG(RowPredictor *p, const uint8_t *raw, uint32_t n);
/* Undoes the PNG predictors, each row by its own filter-type byte: pulls
 * decompressed bytes through fetch and delivers up to n unfiltered bytes into
 * dst. Returns the bytes delivered (0 at the end), -1 on failure (error
 * BadFilterType for a filter-type byte above 4, Source for a failed fetch). */
int32_t rowUnpredictPNG(RowPredictor *p, uint8_t *dst, uint32_t n, RowFetch fetch, void *context);

}  // namespace ryxfilter

#endif
