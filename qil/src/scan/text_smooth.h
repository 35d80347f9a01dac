/* Edge smoothing of a whole 1-bit text layer in memory: isolated dots are
 * removed, pinholes filled and the long horizontal and vertical boundaries
 * of strokes straightened. Not a stage: it reads one buffer and writes
 * another. Rows of the input start on 32-bit boundaries, rows of the
 * output on byte boundaries; the first pixel of a byte is its most
 * significant bit, 1 is ink. */
#ifndef QIL_SCAN_TEXT_SMOOTH_H
#define QIL_SCAN_TEXT_SMOOTH_H

#include <stdint.h>

/* Smooths the width x height image of in into out. 0, or -1 after a
 * message for a missing buffer, a buffer smaller than its rows or a failed
 * allocation; out is untouched then. An image of fewer than 13 rows is
 * only repacked. */
int32_t QIL_textSmooth(const uint8_t *in, uint32_t inSize, uint8_t *out, uint32_t outSize, uint32_t width,
                       uint32_t height);

/* The horizontal pass over the band of rows y .. y + 12: changes output
 * row y + 1 from input rows y .. y + 2 and output rows y and y + 2.
 * bitCount[v] is the number of 1 bits of v. */
void textSmoothNeighbourRow(const uint8_t *in, uint8_t *out, const uint8_t *bitCount, uint32_t width,
                            uint32_t y, int neighbourRule);

/* The vertical pass over the band of rows y .. y + 12: straightens the
 * vertical edges that hold over 11 rows, changing output rows y + 2 ..
 * y + 10. crntEdge has ceil(width / 32) + 1 words, knownEdge and edgeEnd
 * 32 x ceil(width / 32) entries that carry runs from band to band. */
void textSmoothEdgeRuns(const uint8_t *in, uint8_t *out, uint32_t *crntEdge, int32_t *knownEdge,
                        int32_t *edgeEnd, uint32_t width, uint32_t height, uint32_t y);

#endif
