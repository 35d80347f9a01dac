/* Poster tiling of a PDF or PostScript file output: the layout the output
 * set-up asks for when tiling is on, and the further sheets written at the
 * close. */
#ifndef QIL_PDF_PDF_TILING_H
#define QIL_PDF_PDF_TILING_H

#include "io/io_params.h"
#include "vortra.h"

/* Lays the page out on sheets, called by the output set-up once the page
 * box pageW x pageH (points), the rotation fields and the offsets of spec
 * are filled, when params->tileOutput is set. A page that fits one sheet
 * clears params->tileOutput and leaves spec alone (the set-up then places
 * the image itself); otherwise spec gets the first sheet's page box,
 * ratios, offsets, clip, flags and units, and params keeps a copy of it
 * (with a copy of colourSpaceDescription, a PdfColorSpaceInfo). 0 or -1. */
int QIL_pdfTileLayout(IOParams *params, PdfImageSpec *spec, double pageW, double pageH,
                      double xdpi, double ydpi, const void *colourSpaceDescription);

/* Ends the first sheet's image, writes the further sheets and destroys the
 * writer, clearing params->pdfWriter (also on failure). Called by the close
 * instead of destroying the writer while params->tileOutput is set. 0 or
 * -1. */
int QIL_doTile(IOParams *params);

#endif
