/* The row window of the stages that need rows above and below the one they
 * make (2-D filters, sharpening, moire reduction, scan enhancement): the
 * job's rowWindow of windowSize slots slides down the image one row per
 * GetRow. The centre slot (windowSize / 2) holds the row being made; rows
 * above the image repeat the first row, rows below it the last.
 *
 * A windowed stage's GetRow:
 *   rowCDT *last = QIL_padRows(job, &params->rowsRead, copyData, copyTag);
 *   (NULL: fail; the end value: no image rows at all)
 *   ... make the output row from job->rowWindow[0 .. windowSize-1], taking
 *       over the centre row's planes it hands on (and clearing them there) ...
 *   qil_slideWindow(job);
 */
#ifndef QIL_CORE_ROW_WINDOW_H
#define QIL_CORE_ROW_WINDOW_H

#include "core/qil_job.h"

/* Appends a windowed stage: like qil_appendStage, with a window of
 * kernelRows slots, and at least two, so that a window one row high still
 * has the last real row at hand when it pads below the image. The window is
 * made before the job is appended; when it cannot be had ("<who>: can't
 * malloc %d bytes forbufIn"), params is released and NULL returned. */
Job *qil_appendWindowedStage(ProcessADT *process, const char *who, void *params, uint32_t kernelRows,
                             QIL_GetRowFn getRow, QIL_GetAttributeFn getAttribute,
                             QIL_DestroyParamsFn destroyParams);

/* Fills the window for the next output row and returns the row in its last
 * slot. *rowsRead counts the rows asked for from upstream, those past its
 * end included; upstream rows are pulled only while rows remain (the
 * upstream's attribute rows). On the first call the first image row also
 * fills every slot above the centre (with a copy of its data when copyData
 * is set, of its tag plane when copyTag is set and it has one). Slots below
 * the image get copies of the last row's data and tag plane. Returns NULL on
 * failure (logged), the end value when the upstream has no row at all. */
rowCDT *QIL_padRows(Job *job, uint32_t *rowsRead, int copyData, int copyTag);

/* Frees the row in slot 0 and moves the others up by one, leaving the last
 * slot empty. */
void qil_slideWindow(Job *job);

/* The slot of the row whose output is being made. */
inline uint32_t qil_windowCentre(const Job *job) { return job->windowSize / 2; }

#endif
