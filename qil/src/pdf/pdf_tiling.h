/* Poster tiling of PDF and PostScript outputs: a page larger than the sheet
 * is printed on several sheets. The output set-up lays the tiles out and
 * writes the top-left tile as the first page; the close places the same
 * image again on one page per further tile, with cut marks, overlap marks
 * and a caption. Lengths are in points. */
#ifndef QIL_PDF_PDF_TILING_H
#define QIL_PDF_PDF_TILING_H

#include <stdint.h>

#include "io/io_params.h"
#include "vortra.h"

/* Edge flags of a tile page. */
#define QIL_TILE_FIRST_COLUMN 1u
#define QIL_TILE_LAST_COLUMN 2u
#define QIL_TILE_FIRST_ROW 4u
#define QIL_TILE_LAST_ROW 8u

/* Most sheets one poster may take. */
#define QIL_MAX_TILE_SHEETS 10000

/* Lays the tiles out when tiling is requested, for a page box of
 * pageW x pageH points and an image at xdpi x ydpi: turns the image record into the
 * first (top-left) tile page and keeps a copy of it, with its own copy of
 * colourSpaceDescription (a PdfColorSpaceInfo, may be NULL), for the further
 * pages. A page that fits one sheet clears tileOutput and leaves the
 * record alone. 0, or -1 (tile not larger than the overlap, too many sheets,
 * lengths beyond what the record holds, no memory). */
int QIL_pdfTileLayout(IOParams *params, PdfImageSpec *spec, double pageW, double pageH, double xdpi,
                      double ydpi, const void *colourSpaceDescription);

/* At the close, instead of destroying the writer: ends the first page's
 * image, writes the further tile pages and destroys the writer (also when a
 * page fails). 0 or -1 ("QIL_doTile: error in tiling\n"). */
int QIL_doTile(IOParams *params);

/* Cut marks, overlap marks and the caption of tile tileIndex, whose page
 * touches the poster's edges named by edgeFlags. */
void drawTileMarks(IOParams *params, uint32_t edgeFlags, int32_t tileIndex);

/* Frees the kept image record's colour-space copy, the caption and the font name;
 * safe to call whatever state the output is in, and more than once. */
void QIL_pdfReleaseTiling(IOParams *params);

/* The kept copy of the first tile page's record (valid once laid out). */
PdfImageSpec *QIL_pdfTileSpec(IOParams *params);

#endif
