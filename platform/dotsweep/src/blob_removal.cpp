/* Speck removal over a sliding window of rows.
 *
 * The library keeps a ring of windowRows + 1 input rows: the row before the
 * line being produced and the windowRows rows from that line down (as far
 * as the image goes). Each component is judged once, on the line of its top
 * row: starting from a black pixel of that line that no earlier decision
 * covers, a flood fill over the visible rows (never above the line) gathers
 * the component. It is removed when it has at most speckLimit pixels, no
 * pixel touches a black pixel of the row above (which would make it part of
 * a component already kept) and none lies in the last visible row while the
 * image goes on below it (it might continue out of view). A removed
 * component is marked in every row it covers, so the later lines drop the
 * rest of it; everything else is kept. Every input row is copied into the
 * ring as soon as it arrives, because the caller reuses its buffers. */
#include "dotsweep.h"

#include <stdlib.h>

#include <algorithm>
#include <new>
#include <vector>

struct BlobSweep {
  uint32_t words = 0;  /* words per row */
  uint32_t window = 0; /* visible rows from a line down, the line included */
  uint32_t slots = 0;  /* ring rows: the row above the line plus the window */
  uint32_t limit = 0;
  uint32_t rows = 0;
  bool passThrough = false; /* fewer rows than the window: nothing is removed */
  bool started = false;
  uint32_t pulled = 0;           /* input rows copied into the ring */
  uint32_t produced = 0;         /* lines written */
  std::vector<uint32_t> image;   /* slots rows of input, one bit a pixel, 1 black */
  std::vector<uint32_t> removed; /* the same: pixels of removed components */
  std::vector<uint32_t> visited; /* the same: the current flood fill */
  std::vector<uint32_t> decided; /* one row: pixels of the line already kept */
  struct Pixel {
    uint32_t row, col;
  };
  std::vector<Pixel> stack, members;

  uint32_t *row(std::vector<uint32_t> &plane, uint32_t r) {
    return plane.data() + static_cast<size_t>(r % slots) * words;
  }
  static bool bit(const uint32_t *row, uint32_t col) { return (row[col >> 5] >> (31 - (col & 31))) & 1u; }
  static void set(uint32_t *row, uint32_t col) { row[col >> 5] |= 0x80000000u >> (col & 31); }
};

namespace {

constexpr uint64_t kMaxWindowPixels = 65535;
constexpr uint32_t kMaxSpeckLimit = 64;

uint32_t loadWord(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void storeWord(uint8_t *p, uint32_t w) {
  p[0] = static_cast<uint8_t>(w);
  p[1] = static_cast<uint8_t>(w >> 8);
  p[2] = static_cast<uint8_t>(w >> 16);
  p[3] = static_cast<uint8_t>(w >> 24);
}

/* Whether the black pixel (row, col) of the line has a black neighbour in
 * the row above it. */
bool touchesRowAbove(BlobSweep &s, uint32_t line, uint32_t col) {
  if (line == 0) return false;
  const uint32_t *above = s.row(s.image, line - 1);
  const uint32_t width = s.words * 32;
  for (uint32_t c = col == 0 ? 0 : col - 1; c <= col + 1 && c < width; ++c)
    if (BlobSweep::bit(above, c)) return true;
  return false;
}

/* Flood fill of the component of the black pixel (line, col) over rows
 * line..last; true when it is a speck to remove. s.members lists every
 * pixel reached (the whole component when it is removed). */
bool isSpeck(BlobSweep &s, uint32_t line, uint32_t last, uint32_t col) {
  const uint32_t width = s.words * 32;
  const bool imageGoesOn = last + 1 < s.rows;
  s.members.clear();
  s.stack.clear();
  auto reach = [&s](uint32_t r, uint32_t c) {
    BlobSweep::set(s.row(s.visited, r), c);
    s.members.push_back({r, c});
    s.stack.push_back({r, c});
  };
  reach(line, col);
  bool speck = true;
  while (speck && !s.stack.empty()) {
    const BlobSweep::Pixel p = s.stack.back();
    s.stack.pop_back();
    if ((p.row == line && touchesRowAbove(s, line, p.col)) || (p.row == last && imageGoesOn)) {
      speck = false;
      break;
    }
    const uint32_t r0 = p.row == line ? line : p.row - 1, r1 = p.row == last ? last : p.row + 1;
    const uint32_t c0 = p.col == 0 ? 0 : p.col - 1, c1 = p.col + 1 < width ? p.col + 1 : p.col;
    for (uint32_t r = r0; speck && r <= r1; ++r) {
      const uint32_t *ink = s.row(s.image, r);
      const uint32_t *seen = s.row(s.visited, r);
      for (uint32_t c = c0; c <= c1; ++c) {
        if (!BlobSweep::bit(ink, c) || BlobSweep::bit(seen, c)) continue;
        reach(r, c);
        if (s.members.size() > s.limit) {
          speck = false;
          break;
        }
      }
    }
  }
  for (const BlobSweep::Pixel &p : s.members)
    s.row(s.visited, p.row)[p.col >> 5] &= ~(0x80000000u >> (p.col & 31));
  return speck;
}

/* Decides every component whose top row is the line. */
void sweepLine(BlobSweep &s, uint32_t line, uint32_t last) {
  const uint32_t *ink = s.row(s.image, line);
  uint32_t *gone = s.row(s.removed, line);
  std::fill(s.decided.begin(), s.decided.end(), 0u);
  for (uint32_t i = 0; i < s.words; ++i) {
    uint32_t open = ink[i] & ~gone[i] & ~s.decided[i];
    while (open != 0) {
      const uint32_t bitIndex = static_cast<uint32_t>(__builtin_clz(open));
      const uint32_t col = i * 32 + bitIndex;
      if (isSpeck(s, line, last, col)) {
        for (const BlobSweep::Pixel &p : s.members) BlobSweep::set(s.row(s.removed, p.row), p.col);
      } else {
        for (const BlobSweep::Pixel &p : s.members)
          if (p.row == line) BlobSweep::set(s.decided.data(), p.col);
        BlobSweep::set(s.decided.data(), col);
      }
      open = ink[i] & ~gone[i] & ~s.decided[i];
    }
  }
}

/* Copies input rows into the ring until `need` rows have arrived. */
bool pullRows(BlobState *state, BlobSweep &s, uint32_t need) {
  while (s.pulled < need) {
    uint8_t *data = nullptr;
    if (state->rowCallback(state->rowContext, &data) != 0 || data == nullptr) return false;
    uint32_t *to = s.row(s.image, s.pulled);
    for (uint32_t i = 0; i < s.words; ++i) to[i] = loadWord(data + 4 * static_cast<size_t>(i));
    uint32_t *marks = s.row(s.removed, s.pulled);
    std::fill(marks, marks + s.words, 0u);
    ++s.pulled;
  }
  return true;
}

}  // namespace

extern "C" {

int32_t blob_Construct(BlobState *state) {
  if (state == nullptr) return -1;
  blob_Destruct(state);
  if (state->windowRows == 0 || state->speckLimit == 0 || state->speckLimit > kMaxSpeckLimit ||
      state->widthBound % 32 != 0 ||
      static_cast<uint64_t>(state->windowRows) * state->widthBound > kMaxWindowPixels)
    return -1;
  BlobSweep *s = new (std::nothrow) BlobSweep;
  if (s == nullptr) return -1;
  try {
    s->words = state->widthBound / 32 + 1;
    s->window = state->windowRows;
    s->slots = state->windowRows + 1;
    s->limit = state->speckLimit;
    s->rows = state->rows;
    const size_t plane = static_cast<size_t>(s->slots) * s->words;
    s->image.assign(plane, 0);
    s->removed.assign(plane, 0);
    s->visited.assign(plane, 0);
    s->decided.assign(s->words, 0);
    s->stack.reserve(kMaxSpeckLimit + 9);
    s->members.reserve(kMaxSpeckLimit + 9);
  } catch (const std::bad_alloc &) {
    delete s;
    return -1;
  }
  state->sweep = s;
  return 0;
}

int32_t blob_StartBitonalBlobRemoval(BlobState *state) {
  if (state == nullptr || state->sweep == nullptr || state->rowCallback == nullptr) return -1;
  BlobSweep &s = *state->sweep;
  s.pulled = s.produced = 0;
  s.passThrough = s.rows < s.window;
  s.started = true;
  return 0;
}

int32_t blob_ProduceLine(BlobState *state, uint8_t *line) {
  if (state == nullptr || state->sweep == nullptr || line == nullptr) return -1;
  BlobSweep &s = *state->sweep;
  if (!s.started || s.produced >= s.rows) return -1;
  const uint32_t k = s.produced;
  const uint64_t ahead = static_cast<uint64_t>(k) + s.window;
  const uint32_t need = ahead < s.rows ? static_cast<uint32_t>(ahead) : s.rows;
  if (!pullRows(state, s, need)) {
    s.started = false;
    return -1;
  }
  if (!s.passThrough) sweepLine(s, k, need - 1);
  const uint32_t *ink = s.row(s.image, k);
  const uint32_t *gone = s.row(s.removed, k);
  int32_t dropped = 0;
  for (uint32_t i = 0; i < s.words; ++i) {
    const uint32_t keep = s.passThrough ? ink[i] : ink[i] & ~gone[i];
    dropped += __builtin_popcount(ink[i] & ~keep);
    storeWord(line + 4 * static_cast<size_t>(i), keep);
  }
  ++s.produced;
  return dropped;
}

void blob_Destruct(BlobState *state) {
  if (state == nullptr) return;
  delete state->sweep;
  state->sweep = nullptr;
}

}  // extern "C"
