/* Exact colour replacement in 8-bit and 16-bit rows, in place. */
#include "colour/colour_replace.h"

#include <stdlib.h>
#include <string.h>

#include <type_traits>

#include "core/held_image.h"
#include "core/stage_kit.h"
#include "uvoqil.h"

namespace {

/* What differs between the 8-bit job and its 16-bit twin. */
template <typename T>
struct Kind {
  static constexpr bool narrow = sizeof(T) == 1;
  using Entry = std::conditional_t<narrow, QIL_colorReplaceEntry, QIL_colorReplaceEntry16>;
  static constexpr uint32_t bits = 8 * sizeof(T);
  static constexpr const char *setName = narrow ? "setColorReplace" : "setColorReplace16";
  static constexpr const char *hashName =
      narrow ? "QIL_colorReplaceHashAddEntry" : "QIL_colorReplaceHash16AddEntry";
  /* Bits each sample shifts the key by: 24 / (channels - 1) limited to 1..8
   * for bytes, 16 / (channels - 1) and at least 1 for words. */
  static uint32_t shift(uint32_t channels) {
    // The divisor is zero for one channel, so bucketOf answers that case before it asks for a
    // shift. Bytes with 3 channels give 24 / 2 = 12, limited to 8, and with 6 channels give 4;
    // words give 8 and 3 for the same counts.
    const uint32_t s = (narrow ? 24 : 16) / (channels - 1);
    return s < 1 ? 1 : narrow && s > 8 ? 8 : s;
  }
  // Returns a reference to the record's own pointer, so that addEntry can store a newly allocated
  // table straight into the params.
  static Entry **&hash(QIL_colorReplaceParams *p) {
    if constexpr (narrow)
      return p->hash;
    else
      return p->hash16;
  }
};

// Insertion and lookup must both come through here with the same channel count, or stored colours
// are not found. The byte colour (1, 2, 3) gives the key 66051 before the remainder. Word samples
// can overlap in the key: with 3 channels (1, 0, 0) and (0, 256, 0) both give 65536, so a bucket
// match proves nothing until the samples are compared.
template <typename T>
uint32_t bucketOf(const T *colour, uint32_t channels) {
  if (channels == 1) return (uint32_t)colour[0] % QIL_COLOR_REPLACE_BUCKETS;
  const uint32_t s = Kind<T>::shift(channels);
  uint32_t key = 0;
  for (uint32_t c = 0; c < channels; ++c) key = (key << s) + colour[c];
  return key % QIL_COLOR_REPLACE_BUCKETS;
}

template <typename T>
int addEntry(typename Kind<T>::Entry ***hash, const T *from, const T *to, uint32_t channels) {
  using Entry = typename Kind<T>::Entry;
  if (!QIL_CHECK(hash != nullptr && from != nullptr && to != nullptr && channels >= 1 && channels <= 6))
    return -1;
  // The table comes into being with the first entry; calloc leaves each bucket an empty chain.
  if (*hash == nullptr) {
    *hash = (Entry **)calloc(QIL_COLOR_REPLACE_BUCKETS, sizeof(Entry *));
    if (*hash == nullptr) {
      QIL_LOG("%s: can't malloc %d bytes forh\n", Kind<T>::hashName,
              (int)(QIL_COLOR_REPLACE_BUCKETS * sizeof(Entry *)));
      return -1;
    }
  }
  Entry *entry = (Entry *)calloc(1, sizeof(Entry));
  if (entry == nullptr) {
    QIL_LOG("%s: can't malloc %d bytes fornew\n", Kind<T>::hashName, (int)sizeof(Entry));
    return -1;
  }
  memcpy(entry->from, from, channels * sizeof(T));
  memcpy(entry->to, to, channels * sizeof(T));
  // Head is a reference into the table, so assigning it relinks the bucket. The new entry goes in
  // front of the older ones and is met first by a lookup.
  Entry *&head = (*hash)[bucketOf(from, channels)];
  entry->next = head;
  head = entry;
  return 0;
}

template <typename Entry>
void freeHash(Entry **hash) {
  if (hash == nullptr) return;
  for (uint32_t b = 0; b < QIL_COLOR_REPLACE_BUCKETS; ++b) {
    for (Entry *e = hash[b]; e != nullptr;) {
      // The link has to be read before its entry is freed.
      Entry *next = e->next;
      free(e);
      e = next;
    }
  }
  free(hash);
}

// Settles how rows will look colours up, since the image's channel count is known here and not in
// the setter. Lists of 4 or more colours move into the hash table; with 3 or fewer, or when the
// channel counts differ, the lists stay as they are.
template <typename T>
ImageAttributes *replaceGetAttribute(ProcessADT *process, Job *job) {
  auto *p = static_cast<QIL_colorReplaceParams *>(job->params);
  return qil_deriveAttributes(process, job, [p](ImageAttributes &a) {
    const bool fits = a.channels == p->channels;
    if (fits && p->count >= 4) {
      const T *from = (const T *)p->fromColors, *to = (const T *)p->toColors;
      for (uint32_t i = 0; i < p->count; ++i) {
        if (addEntry<T>(&Kind<T>::hash(p), from + (size_t)i * p->channels, to + (size_t)i * p->channels,
                        p->channels) != 0)
          return false;
      }
      // The table now holds copies of the colours, and replaceRow reads the lists only while there
      // is no table.
      free(p->fromColors);
      free(p->toColors);
      p->fromColors = p->toColors = nullptr;
    }
    // The caller's variable is written at this point, not when the setter returns, so it must
    // still exist then: 0 if the channel counts agree, 1 if not.
    if (p->result != nullptr) *p->result = fits ? 0 : 1;
    return true;
  });
}

template <typename T>
rowCDT *replaceRow(Job *job) {
  auto *p = static_cast<QIL_colorReplaceParams *>(job->params);
  const ImageAttributes &a = job->attributes;
  rowCDT *row = qil_pullCountedRow(job, &p->rowsDone);
  // A return value that is not a row goes on unchanged to the caller.
  if (!qil_isRow(row)) return row;
  /* Rows of another depth or channel count are not the lists' colours. */
  if (a.bitsPerSample != Kind<T>::bits || a.channels != p->channels) return row;
  const uint32_t n = p->channels;
  const size_t bytes = n * sizeof(T);
  T *px = (T *)row->data;
  auto **hash = Kind<T>::hash(p);
  const T *from = (const T *)p->fromColors, *to = (const T *)p->toColors;
  // Only the a.cols pixels are visited; bytes behind them in the row stay untouched.
  for (uint32_t x = 0; x < a.cols; ++x, px += n) {
    if (hash != nullptr) {
      for (auto *e = hash[bucketOf(px, n)]; e != nullptr; e = e->next) {
        if (memcmp(e->from, px, bytes) == 0) {
          memcpy(px, e->to, bytes);
          // Leaving at the first match replaces a pixel at most once: with A to B and B to C
          // listed, an A pixel ends as B.
          break;
        }
      }
    } else {
      for (uint32_t i = 0; i < p->count; ++i) {
        if (memcmp(from + (size_t)i * n, px, bytes) == 0) {
          memcpy(px, to + (size_t)i * n, bytes);
          break;
        }
      }
    }
  }
  return row;
}

// T selects the entry type, the table and the depth, so getRow must be the row function
// instantiated for the same T as the lists.
template <typename T>
int appendColourReplace(ProcessADT *process, const T *from, const T *to, uint32_t channels, uint32_t count,
                        uint32_t *result, QIL_GetRowFn getRow) {
  const char *name = Kind<T>::setName;
  if (!QIL_CHECK(process != nullptr)) return -1;
  if (!QIL_CHECK(from != nullptr && to != nullptr)) return -1;
  /* A colour is a pixel: 1 to 6 samples; an empty list replaces nothing. */
  if (!QIL_CHECK(channels >= 1 && channels <= 6) || !QIL_CHECK(count != 0)) return -1;
  auto *p = qil_newStageParams<QIL_colorReplaceParams>(name);
  if (p == nullptr) return -1;
  // Computed in 64 bits because the product can pass 32: 1,000,000,000 colours of 6 words need
  // 12,000,000,000 bytes. A size that qil_fitsU32 refuses leaves fromColors null and takes the
  // same way out as a failed malloc.
  const uint64_t bytes = (uint64_t)count * channels * sizeof(T);
  const bool fits = qil_fitsU32(bytes);
  p->fromColors = fits ? malloc((size_t)bytes) : nullptr;
  if (p->fromColors == nullptr) {
    QIL_LOG("%s: can't malloc %d bytes forincolors\n", name, qil_logBytes(bytes));
    // The record is only partly filled here, so the destroy function depends on pointers not yet
    // set being null.
    QIL_destroyColorReplaceParams(p);
    return -1;
  }
  p->toColors = malloc((size_t)bytes);
  if (p->toColors == nullptr) {
    QIL_LOG("%s: can't malloc %d bytes foroutcolors\n", name, qil_logBytes(bytes));
    QIL_destroyColorReplaceParams(p);
    return -1;
  }
  // The job works on its own copies, so the caller may release or change both arrays once the
  // setter has returned.
  memcpy(p->fromColors, from, (size_t)bytes);
  memcpy(p->toColors, to, (size_t)bytes);
  p->channels = channels;
  p->count = count;
  p->result = result;
  if (qil_appendStage(process, p, getRow, replaceGetAttribute<T>, QIL_destroyColorReplaceParams) == nullptr)
    return -1;
  QIL_LOG("%s() ok\n", name);
  return 0;
}

}  // namespace

int QIL_colorReplaceHashAddEntry(QIL_colorReplaceEntry ***hash, const uint8_t *from, const uint8_t *to,
                                 uint32_t channels) {
  return addEntry<uint8_t>(hash, from, to, channels);
}

int QIL_colorReplaceHash16AddEntry(QIL_colorReplaceEntry16 ***hash, const uint16_t *from, const uint16_t *to,
                                   uint32_t channels) {
  return addEntry<uint16_t>(hash, from, to, channels);
}

rowCDT *colorReplaceGetRow(Job *job) { return replaceRow<uint8_t>(job); }
rowCDT *colorReplace16GetRow(Job *job) { return replaceRow<uint16_t>(job); }

// Copes with either state of the record, lists or table, because free and freeHash both accept
// null. The result pointer belongs to the caller and is not freed.
int QIL_destroyColorReplaceParams(void *params) {
  auto *p = static_cast<QIL_colorReplaceParams *>(params);
  if (p == nullptr) return 0;
  free(p->fromColors);
  free(p->toColors);
  freeHash(p->hash);
  freeHash(p->hash16);
  free(p);
  return 0;
}

// Both arrays hold count colours of channels samples each, packed without gaps; colour i of the
// first is replaced by colour i of the second.
QIL_API int QIL_setColorReplace(ProcessADT *process, const uint8_t *fromColors, const uint8_t *toColors,
                                uint32_t channels, uint32_t count, uint32_t *result) {
  return appendColourReplace(process, fromColors, toColors, channels, count, result, colorReplaceGetRow);
}

QIL_API int QIL_setColorReplace16(ProcessADT *process, const uint16_t *fromColors, const uint16_t *toColors,
                                  uint32_t channels, uint32_t count, uint32_t *result) {
  return appendColourReplace(process, fromColors, toColors, channels, count, result, colorReplace16GetRow);
}
