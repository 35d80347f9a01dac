// Text smoothing of a whole 1-bit layer: against a reference that follows
// every rule pixel by pixel on unpacked rows, and the rules' examples.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "log_capture.h"
#include "scan/text_smooth.h"

namespace {

/* A 1-bit image as unpacked pixels, with the buffers the call takes. */
struct Layer {
  uint32_t width = 0, height = 0;
  std::vector<std::vector<int>> px; /* height rows of 32 x ceil(width / 32) pixels */

  // The initializer of px calls inStride(), which reads width, so width must stay declared before
  // px.
  Layer(uint32_t w, uint32_t h) : width(w), height(h), px(h, std::vector<int>(inStride() * 8, 0)) {}
  // Input rows are padded to 32-bit words and output rows to whole bytes: a width of 45 gives 8
  // bytes in and 6 bytes out.
  size_t inStride() const { return (size_t(width) + 31) / 32 * 4; }
  size_t outStride() const { return (size_t(width) + 7) / 8; }

  std::vector<uint8_t> packed() const {
    std::vector<uint8_t> b(inStride() * height, 0);
    for (uint32_t r = 0; r < height; ++r)
      for (size_t p = 0; p < inStride() * 8; ++p)
        if (px[r][p]) b[r * inStride() + p / 8] |= uint8_t(0x80 >> (p % 8));
    return b;
  }
  /* The rows repacked to whole bytes, as the call copies them. */
  std::vector<uint8_t> repacked() const {
    const std::vector<uint8_t> in = packed();
    std::vector<uint8_t> out;
    for (uint32_t r = 0; r < height; ++r)
      out.insert(out.end(), in.begin() + r * inStride(), in.begin() + r * inStride() + outStride());
    return out;
  }
};

std::vector<uint8_t> smooth(const Layer &layer) {
  const std::vector<uint8_t> in = layer.packed();
  // The one extra byte is a guard: the call is told a size one smaller, and the guard must still
  // hold 0x5A afterwards.
  std::vector<uint8_t> out(layer.outStride() * layer.height + 1, 0x5A);
  EXPECT_EQ(QIL_textSmooth(in.data(), uint32_t(in.size()), out.data(), uint32_t(out.size() - 1), layer.width,
                           layer.height),
            0);
  EXPECT_EQ(out.back(), 0x5A) << "nothing is written past the output";
  out.pop_back();
  return out;
}

int pixel(const std::vector<uint8_t> &out, const Layer &l, uint32_t r, uint32_t p) {
  return (out[r * l.outStride() + p / 8] >> (7 - p % 8)) & 1;
}

/* ---- reference ---- */

struct Ref {
  // Held by reference, so the layer must outlive the Ref. Edges and majorities are judged on this
  // unchanged input, while the neighbour checks before a write read out, which earlier steps may
  // have altered.
  const Layer &L;
  std::vector<std::vector<int>> out; /* rows of 8 x output-stride pixels */
  int64_t rowPixels;

  explicit Ref(const Layer &layer) : L(layer), rowPixels(int64_t(layer.outStride()) * 8) {
    for (uint32_t r = 0; r < L.height; ++r) out.emplace_back(L.px[r].begin(), L.px[r].begin() + rowPixels);
  }
  // Pixels beside the row read as 0. The row itself is not checked, so callers must keep r inside
  // the layer.
  int I(int64_t r, int64_t p) const { return p < 0 || p >= int64_t(L.px[r].size()) ? 0 : L.px[r][p]; }
  // Outside the row the answer is -1, which equals neither pixel value, so a missing neighbour
  // never supports a fill.
  int O(int64_t r, int64_t p) const { return p < 0 || p >= rowPixels ? -1 : out[r][p]; }
  void set(int64_t r, int64_t p, int v) {
    if (p >= 0 && p < rowPixels) out[r][p] = v;
  }

  // Works on the band of rows y to y + 2 and writes only the middle one. An edge pixel is one
  // where the outer two rows differ.
  void horizontal(int64_t y) {
    const int64_t bytes = int64_t(L.outStride());
    auto e = [&](int64_t p) { return I(y, p) != I(y + 2, p); };
    // The last output byte never starts a step, though a run begun earlier can reach into it. A
    // row of one byte gets no horizontal work.
    for (int64_t i = 0; i <= bytes - 2;) {
      bool any = false;
      for (int64_t p = 8 * i; p < 8 * i + 8; ++p) any = any || I(y + 1, p);
      // A byte without ink cannot hold a pinhole: at least 3 of the 5 middle-row pixels in the
      // window lie in this byte, so the count stays at 12 or less.
      if (any)
        for (int64_t q = 8 * i; q < 8 * i + 8; ++q) {
          // Counts ink in the 5 x 3 window around q. At 1 or 2 the pixel is cleared as a dot, at
          // 13 or 14 of 15 it is set as a pinhole.
          int n = 0;
          for (int64_t r = y; r <= y + 2; ++r)
            for (int64_t p = q - 2; p <= q + 2; ++p) n += I(r, p);
          if (n == 1 || n == 2) set(y + 1, q, 0);
          if (n == 13 || n == 14) set(y + 1, q, 1);
        }
      // Looks for the first of eight offsets at which 11 edge pixels in a row begin, from 3 pixels
      // before this byte to 4 after its start.
      int64_t m = 0;
      for (; m < 8; ++m) {
        bool all = true;
        for (int64_t p = 8 * i - 3 + m; p <= 8 * i + 7 + m; ++p) all = all && e(p);
        if (all) break;
      }
      if (m == 8) {
        ++i;
        continue;
      }
      const int64_t s = 8 * i - 3 + m;
      // E is the last pixel of the run. It grows pixel by pixel to the end of the next byte, and
      // only a run that gets there goes on by whole bytes.
      int64_t E = 8 * i + 7 + m;
      while (E < 8 * i + 15 && e(E + 1)) ++E;
      if (E == 8 * i + 15)
        for (int64_t k = i + 2; k < bytes; ++k) {
          // A whole byte joins only if it is edge throughout and its upper row repeats the byte
          // before. Otherwise the run ends within it, at the first pixel that breaks the edge or
          // changes the upper row's value.
          bool opposite = true, same = true;
          for (int64_t p = 8 * k; p < 8 * k + 8; ++p) {
            opposite = opposite && e(p);
            same = same && I(y, p) == I(y, p - 8);
          }
          if (opposite && same) {
            E = 8 * k + 7;
            continue;
          }
          const int top = I(y, 8 * k - 1);
          while (E < 8 * k + 7 && I(y, E + 1) == top && I(y + 2, E + 1) != top) ++E;
          break;
        }
      // Counts the pixels strictly between s and E, at least 9. The majority of the middle row
      // there decides v, and a tie gives 1.
      const int64_t len = E - s - 1;
      int64_t ones = 0;
      for (int64_t p = s + 1; p < E; ++p) ones += I(y + 1, p);
      const int v = ones < len - ones ? 0 : 1;
      // The fill normally starts at s + 3. If the middle row already has v around s, it starts
      // earlier, and Ln grows by the same amount, so the last pixel E2 is E - 3 in each case.
      int64_t P = 8 * i + m, Ln = len - 4;
      if (O(y + 1, s - 1) == v || O(y + 1, s) == v || O(y + 1, s + 1) == v) {
        if (m >= 3) {
          P = s, Ln += 3;
        } else {
          // With m below 3 the run starts in the previous byte, so those pixels need support of
          // their own, taken from the rows above and below at that byte's last pixel.
          if (O(y, 8 * i - 1) == v || O(y + 2, 8 * i - 1) == v)
            for (int64_t p = s; p < 8 * i; ++p) set(y + 1, p, v);
          P = 8 * i, Ln += m;
        }
      }
      const int64_t E2 = P + Ln - 1;
      // Fills one byte's share at a time. The outer rows differ in the input, but earlier steps
      // may have changed them in the output, so each share needs v to be present there still.
      for (int64_t a = P; a <= E2;) {
        const int64_t z = std::min(E2, a | 7);
        bool holds = false;
        for (int64_t p = a; p <= z; ++p) holds = holds || O(y, p) == v || O(y + 2, p) == v;
        if (holds)
          for (int64_t p = a; p <= z; ++p) set(y + 1, p, v);
        a = z + 1;
      }
      // The tail after E2 is judged by one byte: the fill's own if it lies in a single byte, else
      // the byte holding E2 + 1.
      const int64_t b = (P >> 3) == (E2 >> 3) ? P >> 3 : (E2 + 1) >> 3;
      bool around = false;
      for (int64_t p = 8 * b; p < 8 * b + 8; ++p) around = around || O(y, p) == v || O(y + 2, p) == v;
      // The two values are not mirror images: 0 can clear E - 2 to E, while 1 sets only E - 1 and
      // E and has one pixel fewer to find support in.
      if (around && v == 0 && (O(y + 1, E2 + 2) == 0 || O(y + 1, E2 + 3) == 0 || O(y + 1, E2 + 4) == 0))
        for (int64_t p = E2 + 1; p <= E2 + 3; ++p) set(y + 1, p, 0);
      if (around && v == 1 && (O(y + 1, E2 + 3) == 1 || O(y + 1, E2 + 4) == 1))
        for (int64_t p = E2 + 2; p <= E2 + 3; ++p) set(y + 1, p, 1);
      // A long run resumes at the byte holding E, so bytes in between get no dot test: from i = 2
      // with E = 50 the next byte is 6.
      i = E >= 8 * i + 15 ? E >> 3 : i + 1;
    }
  }

  // Per-column memory between bands: known is 0 before any measurement, 1 for ink and 2 for blank,
  // and end is the last y the measured run covers. It relies on vertical() being called with
  // rising y.
  std::vector<int> known, end;

  // Reads rows y to y + 12 and centres on row y + 6. A column qualifies when its two neighbours
  // are constant and opposite over 11 rows, at one of three starting rows.
  void vertical(int64_t y) {
    const int64_t G = int64_t(L.inStride() / 4);
    if (known.empty()) known.assign(32 * G, 0), end.assign(32 * G, 0);
    auto constant = [&](int64_t c, int64_t w, int v) {
      for (int64_t r = w; r < w + 11; ++r)
        if (I(r, c) != v) return false;
      return true;
    };
    // The last group of 32 pixels is left out, so a layer up to 32 pixels wide gets no vertical
    // work.
    for (int64_t c = 0; c < 32 * (G - 1); ++c) {
      bool flag = false;
      for (int64_t w = y; w <= y + 2; ++w)
        flag = flag || (constant(c - 1, w, 1) && constant(c + 1, w, 0)) ||
               (constant(c - 1, w, 0) && constant(c + 1, w, 1));
      if (!flag) continue;
      const int left = O(y + 6, c - 1) < 0 ? 0 : O(y + 6, c - 1), right = O(y + 6, c + 1);
      // Measures a new run. Rows y + 2 to y + 10 are common to all three windows, so the
      // neighbours are known to be opposite there, and the loop below only has to extend downwards
      // from y + 11.
      if (known[c] == 0 || end[c] < y) {
        int64_t ones = 0, len = 0;
        for (int64_t r = y + 2; r <= y + 10; ++r) ones += I(r, c);
        const bool rightZero = I(y + 10, c + 1) == 0;
        for (int64_t r = y + 11; r < L.height; ++r) {
          const bool holds =
              rightZero ? I(r, c - 1) == 1 && I(r, c + 1) == 0 : I(r, c - 1) == 0 && I(r, c + 1) == 1;
          if (!holds) break;
          ++len, ones += I(r, c);
        }
        end[c] = int(y + len);
        const int v = ones < len + 9 - ones ? 0 : 1;
        known[c] = v == 0 ? 2 : 1;
        if (left != v && right != v) continue;
        set(y + 6, c, v);
        // Later bands write just their centre row, so the first band also has to treat the rows
        // above its centre.
        const bool upper =
            v == 0 ? !(O(y + 1, c) == 1 && O(y + 2, c) == 1) : O(y + 1, c) == 1 || O(y + 2, c) == 1;
        if (upper)
          for (int64_t r = y + 2; r <= y + 4; ++r) set(r, c, v);
        set(y + 5, c, v);
        continue;
      }
      const int v = known[c] == 2 ? 0 : 1;
      if (left != v && right != v) continue;
      set(y + 6, c, v);
      // The run's last row is end + 10, which is y + 10 in this band, so the rows below the centre
      // are finished here.
      if (end[c] != y) continue;
      const bool lower =
          v == 0 ? !(O(y + 10, c) == 1 && O(y + 11, c) == 1) : O(y + 10, c) == 1 || O(y + 11, c) == 1;
      if (lower)
        for (int64_t r = y + 8; r <= y + 10; ++r) set(r, c, v);
      set(y + 7, c, v);
    }
  }

  std::vector<uint8_t> run() {
    // Both steps run for one y before the next, since each reads output the other has written.
    // Thirteen rows are needed for a band, so a shorter layer leaves as a plain copy.
    for (int64_t y = 0; y + 13 <= int64_t(L.height); ++y) horizontal(y), vertical(y);
    std::vector<uint8_t> bytes(L.outStride() * L.height, 0);
    for (uint32_t r = 0; r < L.height; ++r)
      for (int64_t p = 0; p < rowPixels; ++p)
        if (out[r][p]) bytes[r * L.outStride() + p / 8] |= uint8_t(0x80 >> (p % 8));
    return bytes;
  }
};

void expectSameLayer(const std::vector<uint8_t> &ours, const std::vector<uint8_t> &ref, const Layer &l) {
  ASSERT_EQ(ours.size(), ref.size());
  int bad = 0;
  // Reports the first five differing bytes only, but counts them all for the final check.
  for (size_t i = 0; i < ref.size(); ++i)
    if (ours[i] != ref[i] && ++bad <= 5) {
      ADD_FAILURE() << "row " << i / l.outStride() << " byte " << i % l.outStride() << ": " << int(ours[i])
                    << " expected " << int(ref[i]);
    }
  EXPECT_EQ(bad, 0);
}

/* Text-like content: strokes with ragged edges, dots and pinholes, and
 * long horizontal and vertical boundaries; the bits past the width (input
 * padding included) are noise too. */
Layer strokes(uint32_t width, uint32_t height, uint32_t seed) {
  Layer l(width, height);
  auto next = [&]() { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  for (uint32_t r = 0; r < height; ++r)
    for (size_t p = 0; p < l.px[r].size(); ++p) {
      const bool hBar = (r / 9) % 3 == 1 && (p / 37) % 2 == 0;
      const bool vBar = (p / 13) % 4 == 2 && (r / 17) % 2 == 0;
      const bool block = (p / 48 + r / 20) % 5 == 3;
      int v = hBar || vBar || block;
      const uint32_t roll = next() % 100;
      if (roll < 4) v = !v;
      if (p >= width) v = next() % 2;
      l.px[r][p] = v;
    }
  return l;
}

struct Case {
  uint32_t width, height, seed;
};

class TextSmooth : public testing::TestWithParam<Case> {};

TEST_P(TextSmooth, MatchesReference) {
  const Case k = GetParam();
  const Layer l = strokes(k.width, k.height, k.seed);
  Ref ref(l);
  expectSameLayer(smooth(l), ref.run(), l);
}

// Height 13 gives exactly one band. Width 8 has one output byte and one 32-pixel group, so neither
// step acts, and width 17 gets horizontal work only.
INSTANTIATE_TEST_SUITE_P(Layers, TextSmooth,
                         testing::Values(Case{200, 60, 1}, Case{97, 45, 2}, Case{64, 13, 3}, Case{33, 30, 4},
                                         Case{130, 80, 5}, Case{8, 20, 6}, Case{17, 14, 7},
                                         Case{256, 40, 8}));

TEST(TextSmooth, RandomNoiseMatchesReference) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    Layer l(90 + seed * 7, 25 + seed);
    for (auto &row : l.px)
      for (int &v : row) seed = seed * 1664525u + 1013904223u, v = (seed >> 24) % (2 + seed % 3) == 0;
    Ref ref(l);
    expectSameLayer(smooth(l), ref.run(), l);
  }
}

TEST(TextSmooth, FewerThanThirteenRowsAreOnlyRepacked) {
  for (uint32_t height : {1u, 5u, 12u}) {
    Layer l = strokes(45, height, height + 11);
    EXPECT_EQ(smooth(l), l.repacked()) << height;
  }
}

/* A lone pixel of the opposite value in a 20 x 64 layer of `around`. */
TEST(TextSmooth, DotsRemovedAndPinholesFilled) {
  // In 20 rows the last band starts at y = 7, so row 8 is the last middle row, and pixel 55 lies
  // in byte 6, the last that starts a step.
  for (int around : {0, 1})
    for (uint32_t r : {1u, 5u, 8u})
      for (uint32_t p : {3u, 20u, 55u}) {
        Layer l(64, 20);
        for (auto &row : l.px) std::fill(row.begin(), row.end(), around);
        l.px[r][p] = !around;
        Layer plain = l;
        plain.px[r][p] = around;
        EXPECT_EQ(smooth(l), plain.repacked()) << around << " at " << r << "," << p;
      }
}

TEST(TextSmooth, LastByteOfARowKeepsItsDot) {
  Layer l(64, 20);
  // Pixel 60 is in byte 7 of 8, where no dot test is made.
  l.px[5][60] = 1;
  EXPECT_EQ(pixel(smooth(l), l, 5, 60), 1);
}

TEST(TextSmooth, GapInAHorizontalEdgeIsFilled) {
  /* Rows 0..5 are ink over columns 40..79, row 5 but for one pixel in the
   * middle; the band at row 4 sees row 4 all 1 and row 6 all 0 there. */
  Layer l(128, 20);
  for (uint32_t r = 0; r <= 5; ++r)
    for (uint32_t p = 40; p < 80; ++p) l.px[r][p] = 1;
  l.px[5][60] = 0;
  const std::vector<uint8_t> out = smooth(l);
  // The run is 40 to 79, with 37 of its 38 inner pixels set, so v is 1 and the fill covers 40 to
  // 76.
  EXPECT_EQ(pixel(out, l, 5, 60), 1);
  Layer filled = l;
  filled.px[5][60] = 1;
  EXPECT_EQ(out, filled.repacked());
}

TEST(TextSmooth, BumpOnAVerticalEdgeIsStraightened) {
  /* Ink left of column 40 over 30 rows, with a one-pixel bump at (15, 40). */
  Layer l(96, 30);
  for (uint32_t r = 0; r < 30; ++r)
    for (uint32_t p = 0; p < 40; ++p) l.px[r][p] = 1;
  l.px[15][40] = 1;
  const std::vector<uint8_t> out = smooth(l);
  // At y = 0 column 40 is measured over rows 2 to 29 with one ink pixel in 28, so its value is 0.
  // The band at y = 9 then clears row 15.
  EXPECT_EQ(pixel(out, l, 15, 40), 0);
  Ref ref(l);
  expectSameLayer(out, ref.run(), l);
}

TEST(TextSmooth, BadArgumentsLeaveTheOutputAlone) {
  const Layer l = strokes(40, 20, 9);
  const std::vector<uint8_t> in = l.packed();
  std::vector<uint8_t> out(l.outStride() * 20, 0xA5);
  const uint32_t inSize = uint32_t(in.size()), outSize = uint32_t(out.size());
  // A 40 x 20 layer needs 160 bytes in and 100 out, so one byte less must be refused. For width
  // 0xFFFFFFF0 the input size is 2 to the 45th, which would wrap to 0 in 32 bits and pass a size
  // check.
  struct Bad {
    const uint8_t *in;
    uint32_t inSize;
    uint8_t *out;
    uint32_t outSize, width, height;
    const char *message;
  } cases[] = {
      {nullptr, inSize, out.data(), outSize, 40, 20, "QIL_textSmooth: Error - invalid I/O buffers\n"},
      {in.data(), inSize, nullptr, outSize, 40, 20, "QIL_textSmooth: Error - invalid I/O buffers\n"},
      {in.data(), inSize - 1, out.data(), outSize, 40, 20,
       "QIL_textSmooth: Error - input buffer too small\n"},
      {in.data(), inSize, out.data(), outSize - 1, 40, 20,
       "QIL_textSmooth: Error - output buffer too small\n"},
      /* sizes whose products pass 32 bits */
      {in.data(), inSize, out.data(), outSize, 0xFFFFFFF0u, 0x10000u,
       "QIL_textSmooth: Error - input buffer too small\n"},
      {in.data(), inSize, out.data(), outSize, 40, 0xFFFFFFFFu,
       "QIL_textSmooth: Error - input buffer too small\n"},
  };
  for (const Bad &b : cases) {
    // A fresh capture for each case keeps an earlier case's message from satisfying this one.
    LogCapture log;
    EXPECT_EQ(QIL_textSmooth(b.in, b.inSize, b.out, b.outSize, b.width, b.height), -1) << b.message;
    EXPECT_TRUE(log.contains(b.message)) << log.all();
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0xA5));
  }
}

}  // namespace
