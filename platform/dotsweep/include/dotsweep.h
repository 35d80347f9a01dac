/** \file
 * libdotsweep: removes small 8-connected black components ("specks") from a
 * 1-bit image that the caller streams through a row callback, one cleaned
 * line out for every line asked.
 *
 * Word layout of every row the library reads or writes: a sequence of
 * 32-bit words, each read with a little-endian load, the row's first pixel
 * in the most significant bit of the first word; a 1 bit is black. A row is
 * widthBound / 32 + 1 words long.
 *
 * Use: fill widthBound, rows, windowRows and speckLimit, call
 * blob_Construct; fill rowCallback and rowContext, call
 * blob_StartBitonalBlobRemoval; call blob_ProduceLine once per row, in
 * order; call blob_Destruct (also after a failure, on a zeroed record, and
 * more than once). */
#ifndef DOTSWEEP_H
#define DOTSWEEP_H
/** \addtogroup scan
 * @{ */

#include <stdint.h>

#if defined(DOTSWEEP_BUILDING)
#define DOTSWEEP_API __attribute__((visibility("default")))
#else
#define DOTSWEEP_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** Stores in *rowData a pointer to the next input row (in the word layout)
 * and returns 0, or returns -1 when no row can be had. The row stays valid
 * only until the callback returns to the library's next step: the library
 * copies it at once. */
typedef int32_t (*blob_RowCallback)(void *rowContext, uint8_t **rowData);

struct BlobSweep; /**< the library's own state */

typedef struct BlobState {
  uint32_t widthBound;          /**< (words per row - 1) x 32 */
  uint32_t rows;                /**< rows of the image: exactly this many lines are produced */
  uint32_t windowRows;          /**< rows the library may read ahead of a line, that line included */
  uint32_t speckLimit;          /**< largest component (in pixels) that is removed */
  blob_RowCallback rowCallback; /**< hands the library the next input row */
  void *rowContext;             /**< first argument of rowCallback */
  /** Owned by the library; zero before blob_Construct and after blob_Destruct. */
  struct BlobSweep *sweep;
} BlobState;

/** Checks the four sizes and allocates the window: 0 on success, -1 when a
 * size is out of range (no window row, no speck size, windowRows x
 * widthBound above 65535, speckLimit above 64) or memory is short.
 * \param state the caller's record, its sizes and row callback filled
 * \return 0 on success, -1 on error */
DOTSWEEP_API int32_t blob_Construct(BlobState *state);

/** Starts a pass over the image: 0, or -1 when the record is not
 * constructed or has no row callback.
 * \param state the constructed record
 * \return 0 on success, -1 on error */
DOTSWEEP_API int32_t blob_StartBitonalBlobRemoval(BlobState *state);

/** Writes the next cleaned line into line (widthBound / 32 + 1 words, every
 * word written) and returns the number of black pixels removed from it, or
 * -1 when the pass is not started, every line has been produced, or the row
 * callback fails. Producing line k (from 1) reads at most
 * min(rows, windowRows + k - 1) input rows in all. A component is removed
 * when it has at most speckLimit pixels and lies wholly inside the rows the
 * library can see when it reaches the component's top row; an image of
 * fewer than windowRows rows is passed through unchanged.
 * \param state the record, its pass started
 * \param line receives the cleaned line
 * \return the black pixels removed from the line, or -1 */
DOTSWEEP_API int32_t blob_ProduceLine(BlobState *state, uint8_t *line);

/** Releases the library's state; the caller's fields stay.
 * \param state the record */
DOTSWEEP_API void blob_Destruct(BlobState *state);

#ifdef __cplusplus
}
#endif

/** @} */
#endif
