/* The blob-removal library against a whole-image labelling of its rule, and
 * its contract with the caller: how far it reads ahead, copies of reused
 * input buffers, every word of each line written, and its failures. */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "dotsweep.h"

namespace {

/* A 1-bit image in the library's terms: 1 black, words of 32 pixels. */
struct Bitmap {
  uint32_t rows = 0, words = 0;
  std::vector<uint32_t> bits;
  Bitmap(uint32_t r, uint32_t w) : rows(r), words(w), bits(static_cast<size_t>(r) * w, 0) {}
  uint32_t width() const { return words * 32; }
  bool at(uint32_t r, uint32_t c) const { return (bits[r * words + c / 32] >> (31 - c % 32)) & 1; }
  void set(uint32_t r, uint32_t c, bool v = true) {
    uint32_t &w = bits[r * words + c / 32];
    const uint32_t m = 0x80000000u >> (c % 32);
    w = v ? (w | m) : (w & ~m);
  }
};

void storeLE(uint8_t *p, uint32_t w) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(w >> (8 * i));
}
uint32_t loadLE(const uint8_t *p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

/* Hands the image's rows out through ONE buffer that it overwrites at each
 * call, as the despeckle job reuses its buffers, and counts the calls. */
struct Feeder {
  const Bitmap *image = nullptr;
  std::vector<uint8_t> buffer;
  uint32_t pulled = 0;
  int failAt = -1; /* the call that fails, or -1 */
};

int32_t feed(void *context, uint8_t **row) {
  Feeder *f = static_cast<Feeder *>(context);
  if (static_cast<int>(f->pulled) == f->failAt || f->pulled >= f->image->rows) return -1;
  for (uint32_t i = 0; i < f->image->words; ++i)
    storeLE(&f->buffer[4 * i], f->image->bits[f->pulled * f->image->words + i]);
  ++f->pulled;
  *row = f->buffer.data();
  return 0;
}

struct Sweep {
  BlobState state{};
  Feeder feeder;
  Sweep(const Bitmap &image, uint32_t windowRows, uint32_t speckLimit) {
    state.widthBound = (image.words - 1) * 32;
    state.rows = image.rows;
    state.windowRows = windowRows;
    state.speckLimit = speckLimit;
    feeder.image = &image;
    feeder.buffer.assign(4 * image.words, 0);
  }
  ~Sweep() { blob_Destruct(&state); }
  bool start() {
    if (blob_Construct(&state) != 0) return false;
    state.rowCallback = feed;
    state.rowContext = &feeder;
    return blob_StartBitonalBlobRemoval(&state) == 0;
  }
  /* Every line; checks the read-ahead bound after each. */
  bool run(Bitmap &out) {
    std::vector<uint8_t> line(4 * out.words);
    for (uint32_t k = 1; k <= out.rows; ++k) {
      std::fill(line.begin(), line.end(), 0xA5); /* every word must be written */
      if (blob_ProduceLine(&state, line.data()) < 0) return false;
      EXPECT_LE(feeder.pulled, std::min<uint64_t>(out.rows, uint64_t(state.windowRows) + k - 1))
          << "line " << k;
      for (uint32_t i = 0; i < out.words; ++i) out.bits[(k - 1) * out.words + i] = loadLE(&line[4 * i]);
    }
    return true;
  }
};

/* The rule, on the whole image: an 8-connected component goes when it has
 * at most `limit` pixels and the rows visible from its top row (top ..
 * top + window - 1) hold it without it reaching their last row while the
 * image goes on; an image of fewer rows than the window is kept. */
Bitmap reference(const Bitmap &in, uint32_t window, uint32_t limit) {
  Bitmap out = in;
  if (in.rows < window) return out;
  std::vector<int> label(in.bits.size() * 32, -1);
  auto idx = [&](uint32_t r, uint32_t c) { return static_cast<size_t>(r) * in.width() + c; };
  int next = 0;
  for (uint32_t r = 0; r < in.rows; ++r)
    for (uint32_t c = 0; c < in.width(); ++c) {
      if (!in.at(r, c) || label[idx(r, c)] >= 0) continue;
      std::vector<std::pair<uint32_t, uint32_t>> stack{{r, c}}, members;
      label[idx(r, c)] = next;
      uint32_t top = r, bottom = r;
      while (!stack.empty()) {
        auto [pr, pc] = stack.back();
        stack.pop_back();
        members.push_back({pr, pc});
        top = std::min(top, pr), bottom = std::max(bottom, pr);
        for (int dr = -1; dr <= 1; ++dr)
          for (int dc = -1; dc <= 1; ++dc) {
            const int64_t nr = int64_t(pr) + dr, nc = int64_t(pc) + dc;
            if (nr < 0 || nc < 0 || nr >= in.rows || nc >= in.width()) continue;
            if (!in.at(nr, nc) || label[idx(nr, nc)] >= 0) continue;
            label[idx(nr, nc)] = next;
            stack.push_back({uint32_t(nr), uint32_t(nc)});
          }
      }
      ++next;
      const uint64_t lastVisible = uint64_t(top) + window - 1;
      const bool cutOff = bottom >= lastVisible && lastVisible + 1 < in.rows;
      if (members.size() <= limit && !cutOff)
        for (auto [mr, mc] : members) out.set(mr, mc, false);
    }
  return out;
}

Bitmap randomImage(std::mt19937 &rng, uint32_t rows, uint32_t words, double density) {
  Bitmap b(rows, words);
  std::bernoulli_distribution ink(density);
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t c = 0; c < b.width(); ++c)
      if (ink(rng)) b.set(r, c);
  /* A few larger strokes, so that long components cross the window. */
  std::uniform_int_distribution<uint32_t> row(0, rows - 1), col(0, b.width() - 1), len(2, 14);
  for (int s = 0; s < 6; ++s) {
    uint32_t r = row(rng), c = col(rng), n = len(rng);
    for (uint32_t i = 0; i < n && r + i < rows; ++i) b.set(r + i, c);
  }
  return b;
}

}  // namespace

TEST(BlobRemoval, MatchesWholeImageLabelling) {
  struct Case {
    uint32_t rows, words, window, limit;
    double density;
  } cases[] = {
      {40, 3, 3, 3, 0.04}, {40, 3, 3, 3, 0.15}, {57, 2, 10, 11, 0.08}, {33, 4, 10, 31, 0.12},
      {25, 2, 1, 1, 0.05}, {30, 5, 6, 6, 0.3},  {12, 2, 10, 13, 0.1},
  };
  std::mt19937 rng(1234);
  for (const Case &c : cases)
    for (int trial = 0; trial < 4; ++trial) {
      const Bitmap in = randomImage(rng, c.rows, c.words, c.density);
      Bitmap out(c.rows, c.words);
      Sweep sweep(in, c.window, c.limit);
      ASSERT_TRUE(sweep.start());
      ASSERT_TRUE(sweep.run(out));
      EXPECT_EQ(sweep.feeder.pulled, c.rows);
      const Bitmap want = reference(in, c.window, c.limit);
      EXPECT_EQ(out.bits, want.bits) << "rows " << c.rows << " window " << c.window << " limit " << c.limit
                                     << " density " << c.density << " trial " << trial;
    }
}

TEST(BlobRemoval, SpecksOfTheLimitGoAndTallerOnesStay) {
  /* speckLimit 3 with a window of 3 rows, as the despeckle job sets it at
   * level 2: single pixels, pairs and flat triples go; a vertical triple
   * reaches the last visible row and stays, as does anything of 4 pixels. */
  Bitmap in(20, 3);
  in.set(2, 5);                                                   /* 1 pixel */
  in.set(2, 20), in.set(3, 21);                                   /* diagonal pair */
  in.set(8, 40), in.set(8, 41), in.set(9, 41);                    /* L of 3 */
  in.set(8, 60), in.set(9, 60), in.set(10, 60);                   /* vertical 3 */
  in.set(14, 70), in.set(14, 71), in.set(15, 70), in.set(15, 71); /* square of 4 */
  in.set(19, 90), in.set(18, 90);                                 /* on the last rows */
  in.set(0, 95);                                                  /* on the first row */
  Bitmap out(20, 3);
  Sweep sweep(in, 3, 3);
  ASSERT_TRUE(sweep.start());
  ASSERT_TRUE(sweep.run(out));
  Bitmap want(20, 3);
  want.set(8, 60), want.set(9, 60), want.set(10, 60);
  want.set(14, 70), want.set(14, 71), want.set(15, 70), want.set(15, 71);
  EXPECT_EQ(out.bits, want.bits);
}

TEST(BlobRemoval, ImageShorterThanTheWindowPassesUnchanged) {
  Bitmap in(2, 2);
  in.set(0, 3), in.set(1, 40);
  Bitmap out(2, 2);
  Sweep sweep(in, 3, 3);
  ASSERT_TRUE(sweep.start());
  ASSERT_TRUE(sweep.run(out));
  EXPECT_EQ(out.bits, in.bits);
  EXPECT_EQ(sweep.feeder.pulled, 2u);
}

TEST(BlobRemoval, ExactlyRowsLinesAndCallbackFailures) {
  Bitmap in(6, 2);
  std::vector<uint8_t> line(8);
  {
    Sweep sweep(in, 3, 3);
    ASSERT_TRUE(sweep.start());
    Bitmap out(6, 2);
    ASSERT_TRUE(sweep.run(out));
    EXPECT_LT(blob_ProduceLine(&sweep.state, line.data()), 0); /* a seventh line */
    EXPECT_EQ(sweep.feeder.pulled, 6u);
  }
  {
    Sweep sweep(in, 3, 3);
    sweep.feeder.failAt = 4;
    ASSERT_TRUE(sweep.start());
    EXPECT_GE(blob_ProduceLine(&sweep.state, line.data()), 0);
    EXPECT_GE(blob_ProduceLine(&sweep.state, line.data()), 0);
    EXPECT_LT(blob_ProduceLine(&sweep.state, line.data()), 0); /* needs row 5 */
    EXPECT_LT(blob_ProduceLine(&sweep.state, line.data()), 0); /* and stays failed */
  }
}

TEST(BlobRemoval, RefusedSetUpsAndSafeDestruct) {
  struct Case {
    uint32_t widthBound, windowRows, speckLimit;
  } refused[] = {{64, 0, 3},    {64, 3, 0},    {64, 3, 65},   {40, 3, 3},
                 {65536, 1, 3}, {32768, 2, 3}, {6560, 10, 11}};
  for (const Case &c : refused) {
    BlobState s{};
    s.widthBound = c.widthBound, s.windowRows = c.windowRows, s.speckLimit = c.speckLimit, s.rows = 10;
    EXPECT_NE(blob_Construct(&s), 0) << c.widthBound << " " << c.windowRows << " " << c.speckLimit;
    EXPECT_EQ(s.sweep, nullptr);
    blob_Destruct(&s);
  }
  EXPECT_NE(blob_Construct(nullptr), 0);
  EXPECT_NE(blob_StartBitonalBlobRemoval(nullptr), 0);
  EXPECT_LT(blob_ProduceLine(nullptr, nullptr), 0);
  blob_Destruct(nullptr);

  BlobState zero{};
  blob_Destruct(&zero);
  blob_Destruct(&zero);
  EXPECT_NE(blob_StartBitonalBlobRemoval(&zero), 0); /* not constructed */

  BlobState s{};
  s.widthBound = 6528, s.windowRows = 10, s.speckLimit = 11, s.rows = 4; /* 10 x 6528 fits */
  ASSERT_EQ(blob_Construct(&s), 0);
  EXPECT_NE(blob_StartBitonalBlobRemoval(&s), 0); /* no callback */
  uint8_t line[4 * 205];
  EXPECT_LT(blob_ProduceLine(&s, line), 0); /* not started */
  ASSERT_EQ(blob_Construct(&s), 0);         /* again: the first state is released */
  blob_Destruct(&s);
  blob_Destruct(&s);
  EXPECT_EQ(s.sweep, nullptr);
}
