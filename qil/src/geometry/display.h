/* Window operations that work row by row on one shared params record: crop,
 * opaque and transparent rectangle fills, and translation onto a page with
 * a background. The row placement of the translation is shared with the
 * automatic background fill. */
#ifndef QIL_GEOMETRY_DISPLAY_H
#define QIL_GEOMETRY_DISPLAY_H

#include "core/qil_job.h"

enum class DisplayKind : uint32_t { Crop, Fill, TransparentFill, Translate };

/* The most fill or background values a stage keeps: one a channel. */
constexpr uint32_t kDisplayMaxValues = 6;

struct DisplayParams {
  DisplayKind kind;
  /* Crop and fills: the rectangle, corners inclusive. */
  uint32_t xtop, ytop, xbot, ybot;
  /* Translate: where the image's first pixel lands, and the page. */
  int32_t xshift, yshift;
  uint32_t pageWidth, pageHeight;
  /* Rows handed out (fills and translate) and input rows taken (crop and
   * translate), both from 0 once the attributes are set. */
  uint32_t rowCount;
  uint32_t rowsPulled;
  /* Fill or background values, the first nvals of them (at most six);
   * negative arguments stored as 0. */
  uint32_t nvals;
  uint32_t values[kDisplayMaxValues];
  float opacity;
  uint8_t tagFill;        /* tag byte outside the image */
  uint32_t valuesEqual;   /* 1: every channel has the same background */
  uint32_t tagBackground; /* 0: background rows get no tag plane */
};

ImageAttributes *QIL_displayGetAttribute(ProcessADT *process, Job *job);
rowCDT *cropGetRow(Job *job);
rowCDT *fillRectGetRow(Job *job);
rowCDT *fillRectTransparentGetRow(Job *job);
rowCDT *translateGetRowHW(Job *job);

/* Whether the stages can walk the image's rows (qil_rowsHoldWholePixels);
 * false after "<who>: ERROR - can't handle ..." otherwise. */
bool qil_displayableImage(const ImageAttributes &a, const char *who);

/* Stores up to six values, negative ones as 0; returns how many. */
uint32_t qil_storeFillValues(uint32_t *dst, const int32_t *values, uint32_t nvals);

/* Paints pixels first to last (inclusive) of an image row with values:
 * channel c of each pixel for c below min(nvals, channels), the others
 * untouched; a 1-bit row sets the pixels to 1 when values[0] is non-zero,
 * else to 0. */
void qil_paintRowRun(uint8_t *data, const ImageAttributes &a, uint32_t first, uint32_t last,
                     const uint32_t *values, uint32_t nvals);

/* Makes the page row out of the image row in: out pixel x (0 <= x <
 * pageWidth) is in pixel x - xshift inside the image, the background
 * elsewhere (values[c] for channel c, or the low byte of values[0] for
 * every byte when valuesEqual is 1 in the 8-bit function). out->data holds
 * the page row's bytes already. When in has a tag plane, or tagBackground
 * is non-zero, out gets one of pageWidth bytes: in's tag bytes inside the
 * image, tagFill elsewhere. Returns out, or NULL when the tag plane cannot
 * be had. */
rowCDT *translateRowContone(const rowCDT *in, rowCDT *out, uint32_t inCols, uint32_t channels,
                            uint32_t pageWidth, int32_t xshift, const uint32_t *values, uint32_t valuesEqual,
                            uint8_t tagFill, uint32_t tagBackground);
rowCDT *translateRowContone16(const rowCDT *in, rowCDT *out, uint32_t inCols, uint32_t channels,
                              uint32_t pageWidth, int32_t xshift, const uint32_t *values, uint8_t tagFill,
                              uint32_t tagBackground);
/* The same for 1-bit rows: pixels outside the image are 1 when fill is
 * non-zero, else 0; bits past pageWidth in the last byte carry no pixels. */
void translateRowBW(const rowCDT *in, rowCDT *out, uint32_t inCols, uint32_t inBytes, uint32_t pageWidth,
                    uint32_t outBytes, int32_t xshift, uint32_t fill);

/* Places the image row src (of the image `in`) on the page row `row` of
 * the page `page` with the function of its depth. Returns row, or NULL. */
rowCDT *qil_placeImageRow(const rowCDT *src, rowCDT *row, const ImageAttributes &in,
                          const ImageAttributes &page, int32_t xshift, const uint32_t *values,
                          uint32_t valuesEqual, uint8_t tagFill, uint32_t tagBackground);

/* Whether input row i (page row minus yshift) shows on the page: it lies
 * inside the image and the image overlaps the page horizontally. */
bool qil_pageRowShowsImage(int64_t inputRow, uint32_t inRows, uint32_t inCols, int32_t xshift,
                           uint32_t pageWidth);

/* Fills a background page row of bytes bytes: 1-bit rows and 8-bit rows
 * whose channels share one value bytewise with the low byte of values[0],
 * others channel by channel (16-bit values for 16-bit rows). */
void qil_fillBackgroundRow(uint8_t *data, uint32_t bytes, uint32_t cols, uint32_t channels, uint32_t bits,
                           const uint32_t *values, bool valuesEqual);

#endif
