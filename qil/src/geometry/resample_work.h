/* The work area of an area-average or cubic rescale job, built on its
 * first row and kept until the job is destroyed. Sums and accumulators are
 * 64-bit: at 16 bits per sample a bin of more than 65536 pixels would not
 * fit in 32. */
#ifndef QIL_GEOMETRY_RESAMPLE_WORK_H
#define QIL_GEOMETRY_RESAMPLE_WORK_H

#include <stdint.h>

#include <vector>

#include "geometry/rescale.h"

/* Division tables: 4096 entries each, one per (row class, column class). */
constexpr uint32_t kDivEntries = 4096;

struct RSMPLWork {
  /* Reduction. */
  bool reductionBuilt = false;
  std::vector<uint32_t> vWeight, vFirst, vTotal; /* shares in 1/256 */
  std::vector<uint32_t> hWeight, hTotal;         /* shares in 1/128, weights shifted by b */
  std::vector<uint64_t> hSum, accA, accB, running;
  std::vector<uint32_t> divEntry; /* the division table entry of each sample of a closed row */
  std::vector<uint16_t> divTables;
  std::vector<const uint16_t *> colTablesA, colTablesB;
  std::vector<const uint16_t *const *> rowTables;
  uint32_t divShift = 0;
  uint32_t bitTableHigh[256] = {}, bitTableLow[256] = {};
  std::vector<uint8_t> bitRow;

  /* Enlargement. */
  bool cubicBuilt = false;
  std::vector<int32_t> tapRows[4];
  int32_t tapRowIndex[4] = {-999, -999, -999, -999};
  std::vector<int32_t> columnTaps; /* the four taps of each output column */
  std::vector<uint32_t> advance;
  uint32_t lastAdvance = 0;
  std::vector<uint32_t> inPixel; /* the input pixel each output column starts from */
};

/* Keeps a copy of the last output row as the job's lastRowData, to answer
 * requests past the end; false after "<who>: can't malloc %d bytes for
 * <what>" when the copy cannot be made. */
bool keepPaddingRow(Job *job, const uint8_t *data, uint32_t bytes, const char *who, const char *what);

/* Builds the cubic members on the first row; false when they cannot be had. */
bool buildCubicMembers(RSMPLStruct *r);

#endif
