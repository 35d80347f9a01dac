/* Error diffusion. Two error rows are kept and swapped instead of copied;
 * 32 output pixels are packed into a word before it is stored. Fast mode
 * replaces the diffusion inside each 2 x 2 block by one look-up in a pattern
 * table built at set-up and diffuses one error per input pixel. */
#include "colour/error_diffuse.h"
#include "core/stage_kit.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include "colour/rand15.h"
#include "uvoqil.h"

namespace {

// One noise table is 256 values wide and 256 high; the same constant wraps both the column and the
// row index when it is tiled over an image.
constexpr uint32_t kNoiseSide = 256;
constexpr uint32_t kNoiseEntries = kNoiseSide * kNoiseSide;

/* Output value of a 2 x 2 pattern by its number of dark pixels. */
constexpr int32_t kPatternValue[16] = {255, 192, 192, 128, 192, 128, 128, 64,
                                       192, 128, 128, 64,  128, 64,  64,  0};

// Storing byte by byte puts the leftmost pixel, the top bit of the word, into the top bit of the
// first byte whatever the byte order of the machine, and needs no alignment of the target.
void storeWordMsbFirst(uint8_t *to, uint32_t word) {
  to[0] = static_cast<uint8_t>(word >> 24);
  to[1] = static_cast<uint8_t>(word >> 16);
  to[2] = static_cast<uint8_t>(word >> 8);
  to[3] = static_cast<uint8_t>(word);
}

/* Bytes of the whole 32-bit words that hold bits output bits. */
uint64_t wordBytes(uint64_t bits) { return ((bits + 31) >> 5) * 4; }

/* Level 0..7 of a working value for the pattern table. */
inline uint32_t patternLevel(int32_t v) { return static_cast<uint32_t>(std::clamp(v, 0, 255)) >> 5; }

QIL_errorDiffuseParams *diffuseParams(Job *job) { return static_cast<QIL_errorDiffuseParams *>(job->params); }

/* Diffusion writes whole words; a row buffer narrower than those words (rows
 * of fewer than four pixels) gets its bits through a word on the stack. */
template <typename Render>
void renderIntoRow(uint8_t *rowData, uint64_t rowBytes, uint64_t bits, Render render) {
  // Three gray pixels make 3 output bits, for which the renderer stores 4 bytes into a buffer of
  // 3. They go through the stack word and 3 bytes are copied back. One word is enough, since fewer
  // than four pixels give at most 6 bits even in fast mode.
  if (wordBytes(bits) <= rowBytes) {
    render(rowData);
    return;
  }
  uint8_t word[4] = {0, 0, 0, 0};
  render(word);
  memcpy(rowData, word, std::min<uint64_t>(rowBytes, sizeof word));
}

// The normal mode reads entry x + 2 and the fast mode entry j + 3, so for cols pixels the highest
// index read is cols + 2, which the 4 spare entries cover. The zeroed rows give the first image
// row no error from above. Earlier rows are freed first, so a repeated call is allowed; after a
// failure the destroy function can still free what is there.
bool allocErrorRows(QIL_errorDiffuseParams *params, uint32_t cols, const char *who) {
  const uint64_t bytes = (static_cast<uint64_t>(cols) + 4) * sizeof(int32_t);
  for (int i = 0; i < 2; ++i) {
    free(params->errorRow[i]);
    params->errorRow[i] = static_cast<int32_t *>(calloc(bytes, 1));
    if (params->errorRow[i] == nullptr) {
      QIL_LOG("%s: can't calloc %d bytes for errorRow[%d]\n", who,
              static_cast<int>(std::min<uint64_t>(bytes, std::numeric_limits<int32_t>::max())), i);
      return false;
    }
  }
  return true;
}

}  // namespace

bool qil_allocErrorDiffuseRows(QIL_errorDiffuseParams *params, uint32_t cols, const char *who) {
  return allocErrorRows(params, cols, who);
}

// Each pixel becomes black or white and its error goes on in sixteenths: 8 to the right through
// carry, and by way of next 4 straight below, 2 below left, 1 two to the left below and 1 below
// right. The error rows are read at an offset of 2 because next[x] already gathers the errors of x
// and the three pixels before it.
void errorDiffuseRow(const uint8_t *src, uint8_t *dst, uint32_t n, QIL_errorDiffuseParams *params,
                     int invert) {
  const int32_t *above = params->errorRow[0];
  int32_t *next = params->errorRow[1];
  const int32_t *adjust = nullptr;
  // The noise row is tiled across the columns and moves on by one row per call, so calls must
  // follow the order of the image rows. The caller provides threshAdjust with at least n entries.
  if (params->noise != nullptr && params->threshAdjust != nullptr) {
    const int8_t *noiseRow = params->noise + static_cast<uint64_t>(params->noiseRow) * kNoiseSide;
    for (uint32_t x = 0; x < n; ++x) params->threshAdjust[x] = noiseRow[x % kNoiseSide];
    params->noiseRow = (params->noiseRow + 1) % kNoiseSide;
    adjust = params->threshAdjust;
  }
  const uint32_t flip = invert ? 0xFFFFFFFFu : 0u;
  int32_t carry = 0, e1 = 0, e2 = 0, e3 = 0;
  uint32_t word = 0;
  for (uint32_t x = 0; x < n; ++x) {
    // Entry x + 2 holds the errors of the pixels x - 1 to x + 2 of the row above, weighted 1, 4, 2
    // and 1. Entries from n on are not written here and keep their zeros, so the last two pixels
    // take no share from above.
    const int32_t share = x < 2 ? (above[x + 2] + 8) >> 4 : above[x + 2] >> 4;
    // The noise is added to the value while the threshold stays at 128. It therefore becomes part
    // of the error e too and is diffused on with it.
    const int32_t v = src[x] + carry + share + (adjust ? adjust[x] : 0);
    /* All ones for a dark pixel (below 128), else 0: no branch on the data. */
    const int32_t darkMask = (v - 128) >> 31;
    const uint32_t dark = static_cast<uint32_t>(darkMask) & 1u;
    // A dark pixel puts out 0 and a light one 255. With samples of 100 and nothing from above, the
    // first v is 100: dark, e = 100, carry 50. The second v is 150: light, e = -105, carry -52.
    const int32_t e = v - (255 & ~darkMask);
    next[x] = e + 2 * e1 + 4 * e2 + e3;
    e3 = e2;
    e2 = e1;
    e1 = e;
    carry = (e + 1) >> 1;
    word = word << 1 | dark;
    // Rendering in place works because 32 samples have been read before their 4 bytes are written:
    // the word of pixels 0 to 31 goes to bytes 0 to 3, and the next sample read is at 32.
    if ((x & 31) == 31) {
      storeWordMsbFirst(dst + (x >> 5) * 4, word ^ flip);
      word = 0;
    }
  }
  // The leftover bits move up to the top of a last word. For n = 40 the 8 bits are shifted by 24
  // and stored at byte 4. A multiple of 32 must skip this, as a shift by 32 is undefined. With
  // flip set the padding bits come out as ones.
  if (n & 31) storeWordMsbFirst(dst + (n >> 5) * 4, (word << (32 - (n & 31))) ^ flip);
  // What was written becomes the row read by the next call, so the errors reach the next image row
  // without a copy.
  std::swap(params->errorRow[0], params->errorRow[1]);
  params->errorRow[1][0] = params->errorRow[1][1] = params->errorRow[1][2] = 0;
}

// Here w is the current sample with the errors it has received. It selects a 2 x 2 pattern
// together with its right and lower neighbours, and the difference between w and the pattern's
// gray value is diffused with the same weights as in errorDiffuseRow. That makes one error per
// input pixel, so the error rows have input width although the output is twice as wide.
void fastErrorDiffuseRows(const uint8_t *s, const uint8_t *below, uint32_t n, QIL_errorDiffuseParams *params,
                          uint8_t *upper, uint8_t *lower, int invert) {
  const int32_t *above = params->errorRow[0];
  int32_t *next = params->errorRow[1];
  const uint32_t flip = invert ? 0xFFFFFFFFu : 0u;
  int32_t e1 = 0, e2 = 0, e3 = 0;
  uint32_t upperWord = 0, lowerWord = 0;
  // The first pixel takes its share from above here; the later ones get theirs through
  // nextWorking. An empty row reads no sample.
  int32_t w = n ? s[0] + ((above[2] + 8) >> 4) : 0;
  for (uint32_t j = 0; j < n; ++j) {
    /* The gradient across the pixel picks the pattern variant for edges. */
    const int32_t nextRaw = j + 1 < n ? s[j + 1] : w;
    // The raw neighbour is still intact when lower is the same buffer as s: a word is stored only
    // after its 16 samples were used, and it covers bytes far enough behind. At j = 16 the left
    // sample is s[15], while bytes 0 to 3 have been overwritten.
    const int32_t left = j > 0 ? s[j - 1] : s[0];
    /* At least 128 either way (g >= 128 or g <= -129) selects the high
     * nibble; computed without a branch on the data. */
    const uint32_t edgeShift = static_cast<uint32_t>(nextRaw - left + 128) > 255u ? 4u : 0u;
    // The right neighbour enters the look-up with its share from above but without the error of
    // the current pixel, which is known only once the pattern has been chosen.
    const int32_t nextWorking = nextRaw + (above[j + 3] >> 4);
    // Three levels of 3 bits form an index from 0 to 511. For w = 100, nextWorking = 200 and a
    // sample of 50 below, the levels are 3, 6 and 1 and the index is 192 + 48 + 1 = 241.
    const uint32_t entry =
        params->patterns[patternLevel(w) * 64 + patternLevel(nextWorking) * 8 + patternLevel(below[j])];
    const uint32_t pattern = (entry >> edgeShift) & 15u;
    // Entry 241 has pattern 10 in both nibbles: two dark pixels on the left side of the block,
    // gray value 128. With w = 100 the error is -28, and the next w becomes 200 - 14 = 186.
    const int32_t e = w - kPatternValue[pattern];
    next[j] = e + 2 * e1 + 4 * e2 + e3;
    e3 = e2;
    e2 = e1;
    e1 = e;
    w = nextWorking + ((e + 1) >> 1);
    // Bits 1 and 0 of the pattern are the upper left and upper right pixels, bits 3 and 2 the
    // lower two. Sixteen input pixels thus fill one 32-bit word in both output rows.
    upperWord = upperWord << 2 | (pattern & 3u);
    lowerWord = lowerWord << 2 | (pattern >> 2);
    if ((j & 15) == 15) {
      storeWordMsbFirst(upper + (j >> 4) * 4, upperWord ^ flip);
      storeWordMsbFirst(lower + (j >> 4) * 4, lowerWord ^ flip);
      upperWord = lowerWord = 0;
    }
  }
  if (n & 15) {
    // Each leftover input pixel holds 2 bits: for n = 20 four pixels leave 8 bits, which are
    // shifted up by 24.
    const uint32_t shift = 2 * (16 - (n & 15));
    storeWordMsbFirst(upper + (n >> 4) * 4, (upperWord << shift) ^ flip);
    storeWordMsbFirst(lower + (n >> 4) * 4, (lowerWord << shift) ^ flip);
  }
  std::swap(params->errorRow[0], params->errorRow[1]);
  params->errorRow[1][0] = params->errorRow[1][1] = params->errorRow[1][2] = 0;
}

// The index holds the levels of a pixel A, its right neighbour B and the pixel C below, 3 bits
// each. For every combination a small error diffusion is carried out over the block, and its
// result is stored twice: the low nibble as computed, the high nibble rearranged for strong edges.
void buildFastErrorDiffusePatterns(uint8_t patterns[512]) {
  static const int L[8] = {0, 48, 80, 112, 144, 176, 208, 255};
  auto dark = [](int v) { return v < 128 ? 1 : 0; };
  for (int i = 0; i < 256; ++i) {
    // L gives a representative gray value per level. The diagonal neighbour D is not part of the
    // index and is extrapolated from the other three.
    const int A = L[i >> 6], B = L[(i >> 3) & 7], C = L[i & 7], D = B + C - A;
    int s0 = dark(A);
    const int e0 = A - (s0 ? 0 : 255);
    const int u1 = (A + 1 + B) / 2 + (e0 + 1) / 2;
    int s1 = dark(u1);
    // e01, and later e013 and e0134, are A less the mean output of the two, three or four block
    // pixels decided so far. s2 and s5 belong to the block on the right and serve only to judge
    // the swaps below.
    const int e01 = A - ((2 - s0 - s1) * 255) / 2;
    const int u2 = B + (e01 + 1) / 2;
    const int s2 = dark(u2);
    const int e2 = u2 - (s2 ? 0 : 255);
    const int u3 = (e2 + 8) / 16 + (A + 1 + C) / 2 + (e0 + 2) / 4 + (e01 + 4) / 8;
    int s3 = dark(u3);
    const int e013 = A - ((3 - s0 - s1 - s3) * 255 + 1) / 3;
    const int u4 = (e013 + 1) / 2 + (B + 1 + C) / 2 + (e0 + 8) / 16 + (e01 + 2) / 4 + (e2 + 4) / 8;
    int s4 = dark(u4);
    const int e0134 = A - ((4 - s0 - s1 - s3 - s4) * 255 + 2) / 4;
    const int u5 = (e0134 + 1) / 2 + (B + 1 + D) / 2 + (e01 + 8) / 16 + (e2 + 2) / 4;
    const int s5 = dark(u5);
    const int low = s3 * 8 + s4 * 4 + s0 * 2 + s1;
    // When the right pixel of a pair differs from both its neighbours, the pair is exchanged so
    // that equal pixels touch: dark, light, dark becomes light, dark, dark. Only the high nibble,
    // computed after the swaps, shows this.
    if (s0 != s1 && s1 != s2) std::swap(s0, s1);
    if (s3 != s4 && s4 != s5) std::swap(s3, s4);
    const int high = s3 * 8 + s4 * 4 + s0 * 2 + s1;
    patterns[i] = static_cast<uint8_t>(high << 4 | low);
  }
  // Index 511 - i turns every level k into 7 - k, so the bright half is the complement of the dark
  // half. Entry 0, all black, comes out as 0xFF, and entry 511 is therefore 0x00, all white.
  for (int i = 256; i < 512; ++i) patterns[i] = static_cast<uint8_t>(~patterns[511 - i]);
}

void buildErrorDiffuseNoise(const uint8_t *screen, int8_t *noise) {
  uint64_t total = 0;
  for (uint32_t i = 0; i < kNoiseEntries; ++i) total += screen[i];
  const double mean = static_cast<double>(total) / 65536.0;
  QilRand15 rand15;
  int64_t sum = 0;
  for (uint32_t i = 0; i < kNoiseEntries; ++i) {
    // Halving the distance from the mean keeps it within the range of a signed byte, as a sample
    // differs from the mean by at most 255. With a mean of 128 a screen value of 200 gives 36 plus
    // the random fraction, and the cast cuts off what remains behind the point.
    const int value = static_cast<int>((screen[i] - mean) * 0.5 + rand15.next() / 65534.0);
    noise[i] = static_cast<int8_t>(value);
    sum += noise[i];
  }
  /* The last entry absorbs the sum, so that the table adds no net bias. */
  noise[kNoiseEntries - 1] = static_cast<int8_t>(noise[kNoiseEntries - 1] - sum);
}

// Accepts NULL and partly built params, since unset pointers are NULL. secondOutRow is left alone
// because the row belongs to whoever received it.
int QIL_destroyErrorDiffuseParams(void *params) {
  auto *p = static_cast<QIL_errorDiffuseParams *>(params);
  if (p != nullptr) {
    free(p->errorRow[0]);
    free(p->errorRow[1]);
    free(p->noise);
    free(p->threshAdjust);
    free(p);
  }
  return 0;
}

ImageAttributes *QIL_errorDiffuseGetAttribute(ProcessADT *process, Job *job) {
  // A second call must not get past this point: the fast mode would double the size again, and the
  // error rows would be replaced in the middle of an image.
  if (job->attributesSet) return &job->attributes;
  // Resolutions already set on this job are saved before the pass-through and put back at the end.
  // They win over the upstream values, and in fast mode over the doubled ones.
  const uint32_t ownXdpi = job->attributes.xdpi, ownYdpi = job->attributes.ydpi;
  ImageAttributes *a = passThroughGetAttribute(process, job);
  if (a == nullptr) return nullptr;
  QIL_errorDiffuseParams *params = diffuseParams(job);
  // Clearing the flag keeps a later call from returning half-changed attributes as if they were
  // valid.
  auto refuse = [job]() -> ImageAttributes * {
    job->attributesSet = 0;
    return nullptr;
  };
  // Bilevel input leaves the normal mode without error rows; errorDiffuseGetRow makes the same
  // test and passes such rows on before it would use them.
  if (a->bitsPerSample == 1) {
    if (params->fast) {
      QIL_LOG("QIL_errorDiffuseGetAttribute: ERROR - fast error diffusion does notpermit 1-bit input\n");
      return refuse();
    }
    QIL_LOG("QIL_errorDiffuseGetAttribute: WARNING - input already in B&W. No action will be done\n");
    return a;
  }
  if (a->channels != 1) {
    QIL_LOG("QIL_errorDiffuseGetAttribute: ERROR - we only support gray but notcolor input images.\n");
    return refuse();
  }
  /* The row routines read one byte a sample. */
  if (a->bitsPerSample != 8) {
    QIL_LOG("QIL_errorDiffuseGetAttribute: ERROR - only 8-bit gray input can be diffused, not %u-bit\n",
            a->bitsPerSample);
    return refuse();
  }
  // Kept from before the doubling, because the error rows and threshAdjust have one entry per
  // input pixel.
  const uint32_t upstreamCols = a->cols;
  if (params->fast) {
    if (a->rows > UINT32_MAX / 2 || a->cols > UINT32_MAX / 2) {
      QIL_LOG("QIL_errorDiffuseGetAttribute: ERROR - image too large for fast error diffusion\n");
      return refuse();
    }
    a->rows *= 2;
    a->cols *= 2;
    a->xdpi *= 2;
    a->ydpi *= 2;
  }
  // This is the packed width, not what the renderer stores: 33 columns give 5 bytes here, while
  // two whole words, 8 bytes, are written into the row buffer.
  a->bytesPerRow = static_cast<uint32_t>((static_cast<uint64_t>(a->cols) + 7) >> 3);
  a->bitsPerSample = 1;
  a->whiteIsZero = params->polarity;
  if (!allocErrorRows(params, upstreamCols, "QIL_errorDiffuseGetAttribute")) return refuse();
  if (params->noise != nullptr) {
    const uint64_t bytes = static_cast<uint64_t>(upstreamCols) * sizeof(int32_t);
    free(params->threshAdjust);
    // At least one byte is requested, so that a NULL result means failure even for an image
    // without columns.
    params->threshAdjust = static_cast<int32_t *>(malloc(std::max<uint64_t>(bytes, 1)));
    if (params->threshAdjust == nullptr) {
      QIL_LOG("errorDiffuseGetAttribute: can't malloc %d bytes forthreshAdjust\n",
              static_cast<int>(std::min<uint64_t>(bytes, std::numeric_limits<int32_t>::max())));
      return refuse();
    }
  }
  if (ownXdpi != 0) a->xdpi = ownXdpi;
  if (ownYdpi != 0) a->ydpi = ownYdpi;
  return a;
}

rowCDT *errorDiffuseGetRow(Job *job) {
  rowCDT *row = QIL_pullRow(job);
  if (!qil_isRow(row)) return row;
  const ImageAttributes &up = job->prev->attributes;
  if (up.bitsPerSample == 1) return row;
  QIL_errorDiffuseParams *params = diffuseParams(job);
  /* A raw 1 is a dark pixel: invert when the output calls dark 0, which is
   * when both sides use the same polarity. */
  const int invert = up.whiteIsZero == params->polarity;
  const uint32_t n = job->attributes.cols;
  // The input row becomes the output row. Its buffer is sized by the upstream bytesPerRow, which
  // is why that value and not the job's own is passed.
  renderIntoRow(row->data, up.bytesPerRow, n,
                [&](uint8_t *to) { errorDiffuseRow(row->data, to, n, params, invert); });
  return row;
}

// Every second call does the work. An even call renders a pair of output rows, returns the new
// upper one and leaves the lower one in the buffer of slot[0]; the odd call after it returns that
// row and moves the row below up as the next current one. The parity of outRowCounter is what
// tells the two apart.
rowCDT *QIL_fastErrorDiffuseGetRow(Job *job) {
  const ImageAttributes &up = job->prev->attributes;
  if (up.bitsPerSample == 1) {
    QIL_LOG("QIL_fastErrorDiffuseGetRow: ERROR - we don't permit 1-bit input\n");
    return nullptr;
  }
  QIL_errorDiffuseParams *params = diffuseParams(job);
  rowCDT **slot = job->rowWindow;
  /* Odd output rows: the lower row of the pair, already rendered in place. */
  if (params->outRowCounter & 1) {
    rowCDT *lower = slot[0];
    slot[0] = slot[1];
    slot[1] = nullptr;
    ++params->outRowCounter;
    return lower;
  }
  if (slot[0] == nullptr) {
    rowCDT *first = QIL_pullRowRepeatingLast(job);
    if (!qil_isRow(first)) return first;
    slot[0] = first;
  }
  if (slot[1] == nullptr) {
    /* Below the last row the last row itself is used again. */
    rowCDT *below = QIL_pullRowRepeatingLast(job);
    if (!qil_isRow(below)) return below;
    slot[1] = below;
  }
  const uint32_t n = up.cols;
  const uint64_t outBits = 2ull * n;
  // Allocated in whole words, so the renderer can write into it directly; the lower row may need
  // the detour through renderIntoRow.
  rowCDT *upper = qil_newRow(static_cast<uint32_t>(wordBytes(outBits)));
  if (upper == nullptr) return nullptr;
  params->secondOutRow = upper;
  const int invert = up.whiteIsZero == params->polarity;
  rowCDT *current = slot[0];
  // Only the current row is overwritten. The row in slot[1] must stay raw, as it is read here as
  // the row below and becomes the input of the next pair.
  renderIntoRow(current->data, up.bytesPerRow, outBits, [&](uint8_t *lower) {
    fastErrorDiffuseRows(current->data, slot[1]->data, n, params, upper->data, lower, invert);
  });
  /* The input's tag plane has one byte per input pixel, half what the
   * doubled output row would need: the output rows carry none. */
  free(current->tag);
  current->tag = nullptr;
  ++params->outRowCounter;
  return upper;
}

// The params are built first and the stage is appended last. Until then each early return frees
// them through hold, and the window is allocated only for the fast mode.
int QIL_setErrorDiffuse(ProcessADT *process, uint32_t flags, const uint8_t *screen, uint32_t polarity) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  uint32_t rows = 0, cols = 0, channels = 0, bits = 0, whiteIsZero = 0;
  if (QIL_getImageInfoOut(process, &rows, &cols, &channels, &bits, &whiteIsZero) != 0) return -1;
  /* The diffusion reads 8-bit samples; a failed depth change is caught when
   * the job is set up. */
  if (bits == 16 && channels == 1) QIL_setBitDepth(process, 8);
  if (!qil_canAppendStage(process)) return -1;
  auto *params = qil_newStageParams<QIL_errorDiffuseParams>("setErrorDiffuse");
  if (params == nullptr) return -1;
  /* A failed set-up releases what it built; the job is appended last. */
  std::unique_ptr<QIL_errorDiffuseParams, int (*)(void *)> hold(params, QIL_destroyErrorDiffuseParams);
  params->polarity = polarity;
  params->fast = (flags & QIL_ERROR_DIFFUSE_FAST) ? 1 : 0;
  rowCDT **window = nullptr;
  if (params->fast) {
    if (flags & QIL_ERROR_DIFFUSE_STOCHASTIC) {
      QIL_LOG("setErrorDiffuse: ERROR - unsupported combination of flags\n");
      return -1;
    }
    // The slots must start as NULL, which the row function takes as the sign that a row still has
    // to be pulled.
    window = static_cast<rowCDT **>(calloc(2, sizeof(rowCDT *)));
    if (window == nullptr) {
      QIL_LOG("setErrorDiffuse: can't malloc %d bytes forbufIn\n", static_cast<int>(2 * sizeof(rowCDT *)));
      return -1;
    }
    buildFastErrorDiffusePatterns(params->patterns);
  } else if (flags & QIL_ERROR_DIFFUSE_STOCHASTIC) {
    // Without a screen noise stays NULL, and the job then behaves like the normal mode.
    if (screen != nullptr) {
      params->noise = static_cast<int8_t *>(malloc(kNoiseEntries));
      if (params->noise == nullptr) {
        QIL_LOG("setErrorDiffuse: can't malloc %d bytes forscreen\n", static_cast<int>(kNoiseEntries));
        return -1;
      }
      params->noiseWidth = params->noiseHeight = kNoiseSide;
      buildErrorDiffuseNoise(screen, params->noise);
    } else {
      QIL_LOG(
          "setErrorDiffuse: WARNING - no screen supplied for stochastic mode,default to fixed threshold\n");
    }
  }
  // release() gives up the params before the result is known, so on failure only the window is
  // left to free here.
  Job *job =
      qil_appendStage(process, hold.release(), params->fast ? QIL_fastErrorDiffuseGetRow : errorDiffuseGetRow,
                      QIL_errorDiffuseGetAttribute, QIL_destroyErrorDiffuseParams);
  if (job == nullptr) {
    free(window);
    return -1;
  }
  job->rowWindow = window;
  job->windowSize = window != nullptr ? 2 : 0;
  QIL_LOG("setErrorDiffuse() ok\n");
  return 0;
}
