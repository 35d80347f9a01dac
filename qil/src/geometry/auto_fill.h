/* Automatic background fill: a rectangle painted with the colour that
 * dominates its own border, and translation onto a page whose background
 * is the colour that dominates the image's border. */
#ifndef QIL_GEOMETRY_AUTO_FILL_H
#define QIL_GEOMETRY_AUTO_FILL_H

#include "core/qil_job.h"

/* The rectangle stage's record. */
struct AutoFillRectParams {
  uint32_t xtop, ytop, xbot, ybot;
  uint32_t rowCount;     /* rows handed out */
  uint32_t rowsBuffered; /* rectangle rows taken into the row window */
  uint32_t estimated;    /* 1 once values holds the estimate */
  uint32_t values[6];
  uint32_t nvals; /* channels to fill */
};

/* The translate stage's record; it holds the whole image. */
struct AutoFillTranslateParams {
  int32_t xshift, yshift;
  uint32_t pageWidth, pageHeight;
  uint32_t inputRows; /* input rows held */
  uint32_t outputRow; /* page rows handed out */
  uint32_t estimated;
  uint32_t values[6];
  uint8_t *imageBuf;
  uint8_t *tagBuf;
};

rowCDT *autoFillRectGetRow(Job *job);
ImageAttributes *autoFillRectGetAttribute(ProcessADT *process, Job *job);
rowCDT *autoFillTranslateGetRow(Job *job);
ImageAttributes *autoFillTranslateGetAttribute(ProcessADT *process, Job *job);
int QIL_destroyAutoFillTranslateParams(void *params);

/* One entry of the cluster table: how many border blocks fell within the
 * tolerance of its colour, and the colour. */
struct FillColorCluster {
  int32_t count;
  uint32_t value[6];
};

/* The most clusters one estimate keeps, so that a large noisy border costs
 * time linear in its length. A full table gives up its smallest cluster
 * (the first of them) for a new colour: borders of fewer distinct block
 * colours than this are counted exactly, and a colour that dominates a
 * noisy border still finds its place after the noise. */
constexpr uint32_t kMaxFillColorClusters = 1024;

/* Counts one block mean into the table of `entries` clusters (room for
 * `capacity`): every cluster within the tolerance (10 for depth 8, 2570
 * for 16) in all channels grows by 1; unless one equals the mean exactly, a
 * cluster of the mean starts with 1 + the number that grew, appended, or
 * in place of the smallest when the table is full. Returns the new number
 * of clusters. */
uint32_t countFillColorClusters(const uint32_t *mean, FillColorCluster *table, uint32_t channels,
                                uint32_t entries, uint32_t depth, uint32_t capacity);

/* The colour dominating the border of the window of rowCount rows (row
 * data pointers) and columns first to last, in blocks about a hundredth of
 * an inch on a side: the rounded average of the clusters about as large as
 * the largest (within 2 %), else the largest one. The first nEstimate
 * channels of pixels of `channels` samples go to values. 0, or -1 when the
 * table cannot be allocated. */
int estimateFillValueContone(const uint8_t *const *rows, uint32_t rowCount, uint32_t cols, uint32_t channels,
                             uint32_t xdpi, uint32_t ydpi, uint32_t first, uint32_t last, uint32_t *values,
                             uint32_t nEstimate);
int estimateFillValueContone16(const uint8_t *const *rows, uint32_t rowCount, uint32_t cols,
                               uint32_t channels, uint32_t xdpi, uint32_t ydpi, uint32_t first, uint32_t last,
                               uint32_t *values, uint32_t nEstimate);
/* The majority bit of the window's border pixels (1 on a tie). */
uint32_t estimateFillValueBW(const uint8_t *const *rows, uint32_t rowCount, uint32_t cols, uint32_t first,
                             uint32_t last);

#endif
