/* A small caller map (a control map, a low-pass image, a weight image)
 * stretched over the image by bilinear interpolation as the image rows
 * stream through: the map's rows are enlarged to the image width one at a
 * time into two buffers that roll forward, and the weights of every image
 * row and column are tabulated once in 1/256. Optionally only a window of
 * the map, in 16.16 map pixels, is stretched over the image. */
#ifndef QIL_FILTER_STRETCHED_MAP_H
#define QIL_FILTER_STRETCHED_MAP_H

#include <stdint.h>

struct QIL_stretchedMap {
  const uint8_t *map; /* rows x cols pixels of channels bytes: the caller's map or copy */
  uint8_t *copy;      /* the job's copy of the window, or NULL */
  uint32_t rows, cols, channels;
  uint64_t stretchHeight; /* 16.16 map pixels that the image's rows span */
  uint64_t stretchWidth;
  double rowStep, colStep; /* map pixels per image row and column */
  double yFraction, xFraction;
  int32_t *rowInterpT, *rowInterpB;                  /* per image row */
  int32_t *colInterpIndex, *colInterpL, *colInterpR; /* per image column */
  uint8_t *rowBuffers[2];                            /* image columns x channels bytes each */
  uint8_t *upper, *lower;                            /* map rows upperIndex and the one below, enlarged */
  uint8_t *blended; /* the vertical blend of upper and lower for one image row */
  uint32_t upperIndex;
  uint32_t imageRows, imageCols;
  uint32_t started;
};

/* Takes the map, or with a window (width and height both nonzero) a copy of
 * the map pixels the window touches, moving a start beyond the map onto its
 * last row or column and cutting a window that reaches past the map.
 * false after "<who>: can't malloc %d bytes for<copyName>". */
bool qil_setStretchedMap(QIL_stretchedMap *m, const uint8_t *map, uint32_t rows, uint32_t cols,
                         uint32_t channels, uint32_t windowX, uint32_t windowY, uint32_t windowWidth,
                         uint32_t windowHeight, const char *who, const char *copyName);

/* Tabulates the weights for an image of imageRows x imageCols and makes the
 * row buffers; false after "<who>: can't malloc %d bytes for<table>" (the
 * row buffers are named rowName). */
bool qil_prepareStretchedMap(QIL_stretchedMap *m, uint32_t imageRows, uint32_t imageCols, const char *who,
                             const char *rowName);

/* Brings upper and lower to the map rows around image row r (rows are
 * asked for in order). */
void qil_advanceStretchedMap(QIL_stretchedMap *m, uint32_t r);

/* The map's values for every sample of image row r (after
 * qil_advanceStretchedMap), image columns x channels bytes. */
const uint8_t *qil_blendStretchedRow(QIL_stretchedMap *m, uint32_t r);

/* Frees the copy (when the job made one), the tables and the buffers. */
void qil_releaseStretchedMap(QIL_stretchedMap *m);

#endif
