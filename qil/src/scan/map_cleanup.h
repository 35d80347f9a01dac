/* The map clean-up: the text/picture/background map in the tag plane,
 * brought to its output resolution, gets every undecided pixel decided and
 * isolated decisions corrected by counting text and background values in a
 * big and a small square window around each pixel; runs of undecided
 * pixels after a text pixel are resolved along the row. Afterwards every
 * tag byte but the last of each row is 0, 128 or 255. Samples pass
 * unchanged. */
#ifndef QIL_SCAN_MAP_CLEANUP_H
#define QIL_SCAN_MAP_CLEANUP_H

#include "core/qil_job.h"

constexpr uint32_t kImproveMapMaxBig = 16;
constexpr uint32_t kImproveMapMaxSmall = 8;

struct QIL_improveMapParams {
  uint32_t bigWindow;   /* B: 16, 12 or 8 at 300, 200 or 150 dpi */
  uint32_t smallWindow; /* S = B / 2 */
  uint32_t rowCount;    /* rows pulled from upstream or made up past its end */
  /* Per map row and column x: the text (0) and background (255) counts of
   * the row's columns x - B/2 .. x + B/2 - 1, and the text count of columns
   * x - S/2 .. x + S/2 - 1. B + 1 and S + 1 strips in use, oldest first. */
  uint8_t *tStrip[kImproveMapMaxBig + 1];
  uint8_t *bStrip[kImproveMapMaxBig + 1];
  uint8_t *itStrip[kImproveMapMaxSmall + 1];
  /* Per column: the sums of the B (S) most recent strips. */
  int32_t *tCnt;
  int32_t *bCnt;
  int32_t *itCnt;
};

/* Appends the stage for a map of mapDpi dots per inch (150, 200 or 300).
 * 0, or -1 for another resolution or when no job can be appended. */
int setImproveMap(ProcessADT *process, uint32_t mapDpi);

/* The row B/2 rows behind the newest pulled one, its map cleaned. */
rowCDT *QIL_improveMapGetRow(Job *job);

/* Counts one map row into its strips: for x = B/2 .. cols - B/2 - 1, the
 * text and background values of bigRow around x into tStrip[x] and
 * bStrip[x], and the text values of smallRow around x into itStrip[x].
 * Other entries are left alone; rows narrower than B are not counted. */
void improveMapWindowCounts(const uint8_t *bigRow, const uint8_t *smallRow, uint8_t *tStrip, uint8_t *bStrip,
                            uint8_t *itStrip, uint32_t cols, uint32_t bigWindow, uint32_t smallWindow);

/* Frees the strips and sums that exist, then the record; NULL allowed. */
int QIL_destroyImproveMapParams(void *params);

#endif
