/* Exact colour replacement: pixels equal to a colour of the from list take
 * the colour at the same place of the to list. Short lists are searched in
 * order; from 4 entries on a hash of 401 buckets finds the colour. */
#ifndef QIL_COLOUR_COLOUR_REPLACE_H
#define QIL_COLOUR_COLOUR_REPLACE_H

#include "core/qil_job.h"

/* One pair of a hash: a from colour and its to colour of up to 6 samples,
 * and the next entry of its bucket. */
struct QIL_colorReplaceEntry {
  uint8_t from[6];
  uint8_t to[6];
  QIL_colorReplaceEntry *next;
};
struct QIL_colorReplaceEntry16 {
  uint16_t from[6];
  uint16_t to[6];
  QIL_colorReplaceEntry16 *next;
};

#define QIL_COLOR_REPLACE_BUCKETS 401

struct QIL_colorReplaceParams {
  void *fromColors; /* count x channels samples, owned; freed once hashed */
  void *toColors;   /* the same */
  uint32_t channels;
  uint32_t count;
  uint32_t *result; /* the caller's flag: 0 the lists fit the image, 1 they don't */
  uint32_t rowsDone;
  QIL_colorReplaceEntry **hash;     /* 401 bucket heads, 8-bit samples */
  QIL_colorReplaceEntry16 **hash16; /* the same for 16-bit samples */
};

int QIL_destroyColorReplaceParams(void *params);

/* Adds a pair at the head of its bucket, making the table at the first
 * entry. 0 or -1 (logged). */
int QIL_colorReplaceHashAddEntry(QIL_colorReplaceEntry ***hash, const uint8_t *from, const uint8_t *to,
                                 uint32_t channels);
int QIL_colorReplaceHash16AddEntry(QIL_colorReplaceEntry16 ***hash, const uint16_t *from, const uint16_t *to,
                                   uint32_t channels);

rowCDT *colorReplaceGetRow(Job *job);
rowCDT *colorReplace16GetRow(Job *job);

#endif
