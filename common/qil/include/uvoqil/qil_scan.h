/* Scan enhancement of scanned pages. */
#ifndef UVOQIL_QIL_SCAN_H
#define UVOQIL_QIL_SCAN_H

#include "qil_types.h"

/* Removes small isolated black specks from a 1-bit image; rows of other
 * depths pass unchanged. mode 0: blob removal of 8-connected components of
 * up to level + 1 pixels (2 x level - 9 above level 10) that the library
 * sees whole (images of 32 columns or fewer pass unchanged; rows of more
 * than 65536 columns fail at the first row); mode 1: cells of 4 x 4 pixels
 * holding a few black pixels in a white 28 x 28 neighbourhood are whitened
 * (images of fewer than 28 rows pass unchanged). level 0..20: 0 removes
 * nothing. Returns 0, or -1 for a missing process record, a mode other than
 * 0 and 1, a level above 20 or a failed allocation. */
QIL_API int QIL_setDespeckle(ProcessADT *process, int32_t mode, uint32_t level);

#endif
