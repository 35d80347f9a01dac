/* Skew detection on a packed 1-bit page: candidate blocks, strip profiles,
 * offsets and their consensus. */
#include "geometry/skew_detect.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <utility>

#include "core/qil_job.h"

namespace {

constexpr double kPi = 3.141592653589;
constexpr uint32_t kMaxDpi = 1200;
/* Inked bytes a block needs to be a candidate. */
constexpr uint32_t kBlockInk = 60;

/* Block size for a resolution: 32, 64, 128 or 256 pixels. */
uint32_t blockSize(uint32_t dpi) {
  // Each size divides by 8 without remainder, so a block covers whole bytes of the packed row and
  // bw / 8 loses no columns.
  if (dpi < 200) return 32;
  if (dpi < 400) return 64;
  if (dpi < 800) return 128;
  return 256;
}

/* The block grid inside one-inch margins, walked the same way by the
 * sizing of the candidate list and by the scan: block rows by their
 * centre, block columns by their left edge. */
struct BlockGrid {
  uint64_t firstRow, firstCentre, rowEnd; /* centres below rowEnd */
  uint64_t firstCol, colEnd;              /* left edges below colEnd */
  uint32_t bh, bw;

  BlockGrid(uint32_t R, uint32_t C, uint32_t xdpi, uint32_t ydpi, uint32_t bh_, uint32_t bw_)
      : bh(bh_), bw(bw_) {
    // Rows to scan start exactly at the margin, while centres and left edges start from the margin
    // rounded down to a multiple of 8. At 300 dpi with bh 64, firstRow is 300 and firstCentre is
    // 296 + 32 = 328.
    firstRow = ydpi;
    firstCentre = 8ull * (ydpi / 8) + bh / 2;
    // Signed arithmetic, because a page smaller than its margins gives a negative end, which
    // becomes 0 and leaves the grid empty.
    const int64_t re = static_cast<int64_t>(R) - ydpi - bh / 2;
    rowEnd = re > 0 ? static_cast<uint64_t>(re) : 0;
    firstCol = 8ull * (xdpi / 8);
    const int64_t ce = static_cast<int64_t>(C) - xdpi - bw;
    colEnd = ce > 0 ? static_cast<uint64_t>(ce) : 0;
  }
  // Rounds up, since a centre just below rowEnd still counts. For 3300 rows at 300 dpi, rowEnd is
  // 2968, and (2968 - 328 + 63) / 64 gives 42 block rows, the last centred on 2952.
  uint64_t blockRows() const { return firstCentre < rowEnd ? (rowEnd - firstCentre + bh - 1) / bh : 0; }
  uint64_t blockCols() const { return firstCol < colEnd ? (colEnd - firstCol + bw - 1) / bw : 0; }
};

/* Counts the 1 entries of a profile and the changes between neighbours. */
void profileCounts(const uint8_t *c, int32_t L, int32_t *ones, int32_t *changes) {
  // Entries must be exactly 0 or 1, because they are summed as they stand.
  int32_t k = 0, t = 0;
  for (int32_t i = 0; i < L; ++i) {
    k += c[i];
    if (i > 0 && c[i] != c[i - 1]) ++t;
  }
  *ones = k;
  *changes = t;
}

/* Whether the two profiles describe text lines that can be matched. */
bool profilesFit(const DeskewParams *P) {
  int32_t k1, k2, t1, t2;
  profileCounts(P->c1, P->profileLength, &k1, &t1);
  profileCounts(P->c2, P->profileLength, &k2, &t2);
  // Too few inked entries means nearly blank strips, too many means solid ones such as pictures;
  // neither has line edges to align.
  if (k1 < P->minInkLines || k2 < P->minInkLines || k1 > P->maxInkLines || k2 > P->maxInkLines) return false;
  if (t1 < P->minTransitions || t2 < P->minTransitions) return false;
  if (abs(k1 - k2) > P->maxInkDiff) return false;
  // One strip with more than twice the changes of the other is probably not crossing the same
  // lines.
  if (t1 > 2 * t2 || t2 > 2 * t1) return false;
  return true;
}

}  // namespace

// Quickselect: partitions around a[k] and keeps only the side that holds index k. It reorders the
// array in place, and needs count > 0 and k, counted from 0, below count. With {5, 1, 3} and k =
// 1, the first pass gives {1, 5, 3}, the second {1, 3, 5}, and the result is 3.
int32_t kthSmallest(int32_t *a, int32_t count, int32_t k) {
  int32_t l = 0, r = count - 1;
  while (l < r) {
    // The pivot is copied by value because the swaps below may move it away from index k.
    const int32_t x = a[k];
    int32_t i = l, j = r;
    do {
      while (a[i] < x) ++i;
      while (x < a[j]) --j;
      if (i <= j) {
        std::swap(a[i], a[j]);
        ++i;
        --j;
      }
    } while (i <= j);
    // After the partition j < i. When k falls strictly between them both bounds move past each
    // other and the loop ends, as a[k] is already in its final place.
    if (j < k) l = i;
    if (k < i) r = j;
  }
  return a[k];
}

// Takes the median, keeps the values within tolerance of it, and returns the median of those. The
// values array is reordered and partly overwritten, so it can't be used again as the list of
// estimates. When it returns 0, *result is left untouched.
int skewConsensus(int32_t *values, int32_t count, int32_t tolerance, int32_t *result) {
  if (count <= 0) return 0;
  // An even count takes the lower of the two middle values, so the median is always an actual
  // estimate, not an average.
  const int32_t k = count % 2 ? count / 2 : count / 2 - 1;
  const int32_t median = kthSmallest(values, count, k);
  int32_t a = 0;
  for (int32_t i = 0; i < count; ++i)
    if (values[i] >= median - tolerance && values[i] <= median + tolerance) values[a++] = values[i];
  // More than about a third must agree: with 11 estimates, (11 + 2) / 3 is 4, so at least 5 have
  // to lie near the median.
  if (a <= (count + 2) / 3) return 0;
  *result = kthSmallest(values, a, a % 2 ? a / 2 : a / 2 - 1);
  return 1;
}

// Stores the candidate in slot i and links it behind an earlier slot picked from its position.
// Slots 0 to i - 1 must already be filled, and slot 0 stays the head. Walking the links therefore
// visits blocks in a scattered but repeatable order, so a walk that stops early doesn't sample
// only the top of the page.
void insertSkewCandidate(uint32_t i, uint32_t y, uint32_t x, SkewCandidate *list) {
  list[i].x = x;
  list[i].y = y;
  if (i == 0) {
    list[0].next = nullptr;
    return;
  }
  // For i = 2, x = 360 and y = 328, 688 % 2 is 0, so the chain 0, 1 becomes 0, 2, 1.
  const uint32_t j = static_cast<uint32_t>((static_cast<uint64_t>(x) + y) % i);
  list[i].next = list[j].next;
  list[j].next = &list[i];
}

uint32_t findSkewCandidates(const uint8_t *page, uint32_t R, uint32_t C, uint32_t bytesPerRow, uint32_t xdpi,
                            uint32_t ydpi, uint32_t bh, uint32_t bw, SkewCandidate *list, uint32_t capacity) {
  const BlockGrid g(R, C, xdpi, ydpi, bh, bw);
  uint32_t found = 0;
  uint64_t row = g.firstRow;
  // The centre and the first scanned row must advance together, as the centre is what gets stored
  // for the block.
  for (uint64_t centre = g.firstCentre; centre < g.rowEnd; centre += bh, row += bh) {
    for (uint64_t x = g.firstCol; x < g.colEnd; x += bw) {
      uint32_t ink = 0;
      // Stops reading rows once the block has enough ink; the exact amount is not needed.
      for (uint64_t r = row; r < row + bh && r < R && ink <= kBlockInk; ++r) {
        const uint8_t *bytes = page + r * bytesPerRow + x / 8;
        // Counts bytes with any bit set, so one dark pixel weighs as much as eight.
        for (uint32_t b = 0; b < bw / 8 && x / 8 + b < bytesPerRow; ++b) ink += bytes[b] != 0;
      }
      if (ink > kBlockInk && found < capacity) {
        insertSkewCandidate(found, static_cast<uint32_t>(centre), static_cast<uint32_t>(x), list);
        ++found;
      }
    }
  }
  return found;
}

// Clears the pointers after freeing, so a second call on the same record does nothing.
void deskewFreeParams(DeskewParams *P) {
  if (P == nullptr) return;
  free(P->c1);
  free(P->c2);
  free(P->carray);
  free(P->skew_table);
  P->c1 = P->c2 = nullptr;
  P->carray = nullptr;
  P->skew_table = nullptr;
}

// Derives the sizes and limits for resolution d, m wanted estimates and pass p, then allocates the
// buffers. On failure it releases what it had allocated, so the caller need not free this record.
int deskewSetupParams(DeskewParams *P, int32_t d, int32_t m, int32_t p) {
  if (!QIL_CHECK(P != nullptr && d >= 1 && m >= 1 && p >= 1 && p <= 3)) return -1;
  memset(P, 0, sizeof(*P));
  // Distance between the two strips, a multiple of 8 so that both start at the same bit of a byte.
  // At 300 dpi it is 8 * 18 = 144.
  P->n = 8 * (d / 16);
  // Later passes use wider strips: 32, 64 and 128 pixels at 300 dpi.
  P->stripWidth = 32 * ((d / (32 >> p)) / 16);
  if (P->stripWidth == 0) P->stripWidth = 16;
  // The constant is 11 degrees in radians, the largest slope searched. For n = 144 this gives 27
  // pixels.
  P->maxShift = static_cast<int32_t>(P->n * tan(0.19198621771932778));
  P->threeN = 3 * P->n;
  // Holds 3n compared entries plus maxShift on both sides, rounded up to whole bytes: 432 + 54
  // becomes 488 at 300 dpi. The shifted comparison in estimateSkew relies on this margin.
  P->profileLength = (3 * P->n + 2 * P->maxShift + 7) / 8 * 8;
  P->required = m;
  const int32_t w = P->stripWidth;
  // At 300 dpi the three passes need 2, 4 and 5 inked bytes for an entry to be 1.
  P->inkMin = std::min(std::max(w / 64, p + 2), w / 16);
  P->minInkLines = P->profileLength / 32;
  P->maxInkLines = P->profileLength - 2 * (P->profileLength / 32);
  P->maxInkDiff = P->profileLength / 4;
  P->minTransitions = p == 1 ? 3 : 2;
  struct Block {
    void **slot;
    size_t count, size;
    const char *name;
  } blocks[] = {
      {reinterpret_cast<void **>(&P->c1), static_cast<size_t>(P->profileLength), 1, "c1"},
      {reinterpret_cast<void **>(&P->c2), static_cast<size_t>(P->profileLength), 1, "c2"},
      {reinterpret_cast<void **>(&P->carray), static_cast<size_t>(P->n), sizeof(int32_t), "carray"},
      {reinterpret_cast<void **>(&P->skew_table), static_cast<size_t>(m), sizeof(int32_t), "skew_table"},
  };
  // An empty buffer still asks for one element, since calloc of zero elements may return NULL and
  // would look like a failure.
  for (const Block &b : blocks) {
    *b.slot = calloc(b.count ? b.count : 1, b.size);
    if (*b.slot == nullptr) {
      QIL_LOG("deskewSetupParams: Can't calloc %d bytes for %s.\n", static_cast<int>(b.count * b.size),
              b.name);
      deskewFreeParams(P);
      return -1;
    }
  }
  return 0;
}

// Profiles two upright strips, around column x and n columns to its right, with one entry per page
// row. Returns 1 when both profiles can be matched, 0 when they can't or a strip leaves the page.
int testStripsHorizontal(const uint8_t *page, uint32_t R, uint32_t C, uint32_t bytesPerRow, uint32_t x,
                         uint32_t y, DeskewParams *P) {
  const int64_t n = P->n, w = P->stripWidth, L = P->profileLength;
  if (static_cast<int64_t>(x) - w / 2 < 0 || static_cast<int64_t>(x) + n + w / 2 >= C) return 0;
  /* A strip longer than the page is high cannot be profiled. */
  if (L > R) return 0;
  // Shifts the profile up or down to keep all L rows on the page. The check above guarantees that
  // the lower bound doesn't exceed the upper one.
  const int64_t yc = std::clamp<int64_t>(y, L / 2, static_cast<int64_t>(R) - L / 2);
  const int64_t top = yc - L / 2;
  const int64_t groupBytes = w / 8 + 1;
  const int64_t b1 = static_cast<int64_t>(x) / 8 - w / 16;
  const int64_t b2 = (static_cast<int64_t>(x) + n) / 8 - w / 16;
  if (b1 < 0 || b2 + groupBytes > bytesPerRow) return 0;
  for (int64_t r = 0; r < L; ++r) {
    const uint8_t *line = page + static_cast<uint64_t>(top + r) * bytesPerRow;
    int32_t k1 = 0, k2 = 0;
    for (int64_t b = 0; b < groupBytes; ++b) {
      k1 += line[b1 + b] != 0;
      k2 += line[b2 + b] != 0;
    }
    P->c1[r] = k1 >= P->inkMin;
    P->c2[r] = k2 >= P->inkMin;
  }
  return profilesFit(P) ? 1 : 0;
}

// The same test for vertical text: two flat strips n rows apart, placed evenly about y, with one
// entry per page column. c1 comes from the lower strip and c2 from the upper one.
int testStripsVertical(const uint8_t *page, uint32_t R, uint32_t C, uint32_t bytesPerRow, uint32_t x,
                       uint32_t y, DeskewParams *P) {
  const int64_t n = P->n, w = P->stripWidth, L = P->profileLength;
  const int64_t yc = static_cast<int64_t>(y) + n / 2;
  if (yc - n - w / 2 < 0 || yc + w / 2 >= R) return 0;
  /* The strip spans w + 8 rows, and its L columns must lie on the page. */
  if (yc - w / 2 + w + 8 > R || L > C || (L + 7) / 8 > bytesPerRow) return 0;
  // The start must stay a multiple of 8, because the profile is built a whole byte, or 8 columns,
  // at a time.
  const int64_t x0 = std::clamp<int64_t>(x, 0, 8 * ((static_cast<int64_t>(C) - L) / 8));
  const int64_t groups = w / 8 + 1;
  const int64_t first1 = yc - w / 2, first2 = first1 - n;
  auto profile = [&](int64_t firstRow, uint8_t *c) {
    for (int64_t col8 = 0; col8 < L / 8; ++col8) {
      int32_t counts[8] = {0, 0, 0, 0, 0, 0, 0, 0};
      const uint64_t byte = static_cast<uint64_t>(x0 / 8 + col8);
      for (int64_t g = 0; g < groups; ++g) {
        uint8_t v = 0;
        // Merging 8 rows makes each column count groups with any ink, the counterpart of counting
        // inked bytes in the horizontal test.
        for (int64_t r = 0; r < 8; ++r)
          v |= page[static_cast<uint64_t>(firstRow + g * 8 + r) * bytesPerRow + byte];
        for (int bit = 0; bit < 8; ++bit) counts[bit] += (v >> (7 - bit)) & 1;
      }
      for (int bit = 0; bit < 8; ++bit) c[col8 * 8 + bit] = counts[bit] >= P->inkMin;
    }
  };
  profile(first1, P->c1);
  profile(first2, P->c2);
  return profilesFit(P) ? 1 : 0;
}

// Slides c1 against c2 and stores the shift with the most equal entries. A positive offset means
// the content lies further down in the left strip, or further right in the lower one. Returns 1
// with an offset, 0 when the strips don't fit, -1 for an unknown orientation.
int estimateSkew(const uint8_t *page, uint32_t R, uint32_t C, uint32_t bytesPerRow, uint32_t x, uint32_t y,
                 DeskewParams *P, int orientation, int32_t *offset) {
  int fit;
  if (orientation == 1)
    fit = testStripsHorizontal(page, R, C, bytesPerRow, x, y, P);
  else if (orientation == 2)
    fit = testStripsVertical(page, R, C, bytesPerRow, x, y, P);
  else {
    QIL_LOG("estimateSkew(): invalid text orientation\n");
    return -1;
  }
  if (!fit) return 0;
  const int32_t ms = P->maxShift, centre = P->n / 2;
  // The search direction follows the parity of the match count left at shift 0 by the previous
  // estimate. As the first of several equal maxima wins, this varies which side ties fall on.
  const bool upward = P->carray[centre] % 2 != 0;
  int32_t best = -1, bestShift = 0;
  for (int32_t k = 0; k < 2 * ms; ++k) {
    const int32_t s = upward ? -ms + k : ms - k;
    int32_t count = 0;
    const uint8_t *a = P->c1 + ms + s, *b = P->c2 + ms;
    // The index into c1 runs from 0 to at most 2 * maxShift + 3n - 1, inside the profile.
    for (int32_t i = 0; i < P->threeN; ++i) count += a[i] == b[i];
    P->carray[centre + s] = count;
    if (count > best) {
      best = count;
      bestShift = s;
    }
  }
  *offset = bestShift;
  return 1;
}

// Gathers offsets from candidate blocks in up to three passes until enough agree, then turns the
// agreed offset into degrees. Mode 1 uses horizontal text, 2 vertical, 0 both. It returns 0 with
// an angle of 0 also when no consensus is found, and -1 for bad input or failed allocation.
int detectSkew(const uint8_t *page, uint32_t R, uint32_t C, uint32_t bytesPerRow, uint32_t xdpi,
               uint32_t ydpi, int mode, double *angle) {
  QIL_CHECK(page && R && C && bytesPerRow && xdpi && ydpi);
  if (xdpi < 1 || xdpi > kMaxDpi || ydpi < 1 || ydpi > kMaxDpi) {
    QIL_LOG("detectSkew: ERROR - resolution %u x %u dpi outside 1..%u\n", xdpi, ydpi, kMaxDpi);
    return -1;
  }
  if (page == nullptr || angle == nullptr || bytesPerRow < (static_cast<uint64_t>(C) + 7) / 8) return -1;
  *angle = 0;
  const uint32_t bw = blockSize(xdpi), bh = blockSize(ydpi);
  // One block must fit between the margins: at 300 dpi, at least 664 rows and 664 columns.
  if (static_cast<int64_t>(R) - 2 * static_cast<int64_t>(ydpi) < bh ||
      static_cast<int64_t>(C) - 2 * static_cast<int64_t>(xdpi) < bw) {
    QIL_LOG("detectSkew: WARNING - input file too small to reliably deskew, leave as is\n");
    return 0;
  }
  const BlockGrid grid(R, C, xdpi, ydpi, bh, bw);
  const uint64_t blocks = grid.blockRows() * grid.blockCols();
  // A page can pass the size test and still hold no block: with 464 rows at 200 dpi, the first
  // centre and rowEnd are both 232.
  if (blocks == 0) return 0;
  SkewCandidate *slist =
      blocks <= UINT32_MAX ? static_cast<SkewCandidate *>(calloc(blocks, sizeof(SkewCandidate))) : nullptr;
  if (slist == nullptr) {
    QIL_LOG("detectSkew: Can't calloc %d bytes for slist.\n",
            static_cast<int>(blocks * sizeof(SkewCandidate)));
    return -1;
  }
  const uint32_t N =
      findSkewCandidates(page, R, C, bytesPerRow, xdpi, ydpi, bh, bw, slist, static_cast<uint32_t>(blocks));
  int rc = 0;
  int32_t result = 0, distance = 0;
  for (int32_t pass = 1; pass <= 3 && rc == 0 && distance == 0; ++pass) {
    // Always odd, so the median is a true middle value. With 100 candidates the passes ask for 19,
    // 15 and 13 estimates; with very few, 11, 7 and 5. Fewer than 5 candidates therefore can't
    // yield an angle.
    const int32_t m = ((13 - 3 * pass + static_cast<int32_t>(N * 0.08)) / 2) * 2 + 1;
    DeskewParams P1{}, P2{};
    if (deskewSetupParams(&P1, static_cast<int32_t>(xdpi), m, pass) != 0 ||
        deskewSetupParams(&P2, static_cast<int32_t>(ydpi), m, pass) != 0) {
      // Only P1 can still hold buffers here, as a failed setup has already released its own.
      deskewFreeParams(&P1);
      rc = -1;
      break;
    }
    const SkewCandidate *c = N ? &slist[0] : nullptr;
    // Stops as soon as either orientation has m estimates, which also keeps found within
    // skew_table.
    for (uint32_t visited = 0; c && visited < N && P1.found < m && P2.found < m; ++visited, c = c->next) {
      int32_t offset = 0;
      if (mode != 2) {
        const int e = estimateSkew(page, R, C, bytesPerRow, c->x, c->y, &P1, 1, &offset);
        if (e < 0)
          rc = -1;
        else if (e == 1)
          P1.skew_table[P1.found++] = offset;
      }
      if (mode != 1 && rc == 0) {
        const int e = estimateSkew(page, R, C, bytesPerRow, c->x, c->y, &P2, 2, &offset);
        if (e < 0)
          rc = -1;
        else if (e == 1)
          P2.skew_table[P2.found++] = offset;
      }
      if (rc != 0) break;
    }
    /* The orientation that collected every estimate decides first; in
     * mode 0 the other may step in with more than two thirds of them. */
    DeskewParams *order[2] = {&P1, &P2};
    // Horizontal keeps priority when both orientations filled up on the same candidate.
    if (P1.found != m && P2.found == m) std::swap(order[0], order[1]);
    if (rc == 0 && order[0]->found == m) {
      if (skewConsensus(order[0]->skew_table, m, 8, &result)) {
        distance = order[0]->n;
      } else if (mode == 0 && order[1]->found > (2 * m) / 3 &&
                 skewConsensus(order[1]->skew_table, order[1]->found, 8, &result)) {
        distance = order[1]->n;
      }
    }
    deskewFreeParams(&P1);
    deskewFreeParams(&P2);
    if (distance == 0) result = 0;
  }
  free(slist);
  if (rc != 0) return -1;
  // The offset over the strip distance is the tangent of the skew, and the sign is flipped: an
  // offset of 5 over 144 pixels gives about -1.99 degrees, for text that rises to the right.
  if (distance != 0) *angle = atan(static_cast<float>(result) / static_cast<float>(distance)) * -180.0 / kPi;
  return 0;
}

int detectSkewAngle(const uint8_t *page, uint32_t rows, uint32_t cols, uint32_t bytesPerRow, uint32_t xdpi,
                    uint32_t ydpi, uint32_t textOrientation, double *angle) {
  // Values other than 1 and 2 mean that the orientation is unknown, so both are tried.
  const int mode = textOrientation == 1 || textOrientation == 2 ? static_cast<int>(textOrientation) : 0;
  return detectSkew(page, rows, cols, bytesPerRow, xdpi, ydpi, mode, angle);
}
