/* Helpers of the scan-enhancement tests: synthetic pages, taps that collect
 * the tag planes and samples at any point of a streamline, and reference
 * models of the stages written plainly from their per-pixel rules. */
#ifndef TESTS_QIL_SCAN_SUPPORT_H
#define TESTS_QIL_SCAN_SUPPORT_H

#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "../colour/colour_pipeline.h"
#include "uvoqil.h"

namespace scan_test {

using Plane = std::vector<std::vector<uint8_t>>; /* one vector a row */

/* Collects what a tag or data output hands over, one entry a row. */
struct Tap {
  // One entry for each write call. The streamline gets only the address of the Tap, so the Tap
  // must outlive the run.
  Plane rows;
  static int32_t write(const uint8_t *bytes, int32_t count, void *self) {
    // The bytes are copied because the row is kept after the callback has returned. A one-bit tag
    // row arrives packed and is stored as it comes, eight pixels a byte.
    static_cast<Tap *>(self)->rows.emplace_back(bytes, bytes + count);
    return count;
  }
};

// With bits at 8 each pixel gets a byte; with bits at 1 the rows are packed, which is the form
// refHalftone expects as its input.
inline int tagTap(ProcessADT *p, Tap &tap, uint32_t bits = 8) {
  return setTagDataOut(p, &tap, Tap::write, bits, 1, 1 << 16);
}
inline int dataTap(ProcessADT *p, Tap &tap) { return QIL_setDataOut(p, &tap, Tap::write, 0, 1, 1 << 16); }

/* Sample i of row r as an integer, 8 or 16 bits. */
inline uint32_t sampleOf(const RawImage &im, uint32_t r, uint32_t i) {
  // The index counts samples, not pixels: channel c of pixel x in an RGB row is 3 * x + c.
  return im.bits == 16 ? sample16(im, r, i) : im.row(r)[i];
}

/* Samples of a tapped data plane. */
inline uint32_t sampleOf(const Plane &rows, uint32_t bits, uint32_t r, uint32_t i) {
  if (bits == 16) {
    uint16_t v;
    // Copied rather than cast, since a byte vector promises no alignment for 16-bit reads. The
    // value is taken in the byte order of the machine.
    memcpy(&v, rows[r].data() + 2 * i, 2);
    return v;
  }
  return rows[r][i];
}

inline RawImage imageFrom(uint32_t rows, uint32_t cols, uint32_t channels, uint32_t bits,
                          const std::function<uint32_t(uint32_t r, uint32_t x, uint32_t c)> &v) {
  // Splits a sample index into pixel and channel: with 3 channels, index 7 is pixel 2, channel 1.
  auto at = [&](uint32_t r, uint32_t i) { return v(r, i / channels, i % channels); };
  if (bits == 16)
    return makeImage16(rows, cols, channels, [&](uint32_t r, uint32_t i) { return uint16_t(at(r, i)); });
  return makeImage8(rows, cols, channels, [&](uint32_t r, uint32_t i) { return uint8_t(at(r, i)); });
}

/* A scanned page of 8-bit levels (0 black, 255 white) from level(r, x),
 * tinted per channel for RGB and widened to 16 bits by x 257. */
inline RawImage page(uint32_t rows, uint32_t cols, uint32_t channels, uint32_t bits,
                     const std::function<int(uint32_t r, uint32_t x, uint32_t c)> &level) {
  return imageFrom(rows, cols, channels, bits, [&](uint32_t r, uint32_t x, uint32_t c) {
    // Clamped first, so a level function may overshoot. With x 257 both bytes equal the level, 235
    // becoming 0xEBEB, so the models get the same level back with a shift by 8.
    const uint32_t v = uint32_t(std::min(255, std::max(0, level(r, x, c))));
    return bits == 16 ? v * 257 : v;
  });
}

/* Page content: paper at 235, a black text block of strokes 3 pixels wide,
 * a halftone of round dots at period `period` pixels, a red and a gray
 * patch, each in its own band of columns. */
inline int mixedPage(uint32_t r, uint32_t x, uint32_t c, uint32_t cols, double period) {
  // Columns left over by the division fall to the last band: 250 columns give bands of 62 and a
  // last one of 64. Below 4 columns the band is 0 and the halftone branch, which divides by it, is
  // not reached.
  const uint32_t band = cols / 4;
  if (x < band) { /* text: vertical, horizontal and diagonal strokes */
    const bool vertical = x % 12 < 3, horizontal = r % 16 < 2, diagonal = (x + 2 * r) % 24 < 3;
    return vertical || horizontal || diagonal ? 20 : 235;
  }
  if (x < 2 * band) { /* halftone dots, darker to the right */
    // Offset from the centre of the dot's cell, so the test below draws a disc in the middle of
    // each period x period square.
    const double u = fmod(x, period) - period / 2, v = fmod(r, period) - period / 2;
    // The radius grows from 0.2 of the period at the left edge to nearly 0.5 at the right, where
    // neighbouring dots almost touch. For a period of 4 that is 0.8 to just under 2 pixels.
    const double radius = period * (0.2 + 0.3 * double(x - band) / band);
    return u * u + v * v < radius * radius ? 30 : 230;
  }
  if (x < 3 * band) return c == 0 ? 200 : c == 1 ? 40 : 60; /* red patch */
  return (r / 8 + x / 8) % 2 ? 120 : 235;                   /* gray checks on paper */
}

/* Tag-filter coefficients and square-root table of the enhancement chains. */
inline const int8_t *tagFilter() {
  static const int8_t k[6] = {48, 17, -12, 1, -8, -2};
  return k;
}
inline const uint8_t *sqrtTable() {
  static uint8_t t[256];
  // Rounded to nearest: entry 64 is 127.75 and becomes 128. The table is static, so the pointer
  // stays valid after the call, and each call writes the same values again.
  for (int i = 0; i < 256; ++i) t[i] = uint8_t(int(pow(i / 255.0, 0.5) * 255.0 + 0.5));
  return t;
}

/* ---- reference models ---- */

/* Luminance tag. */
inline Plane refLuminance(const RawImage &im) {
  // Starts at 0, which is also the result for channel counts other than 1 and 3.
  Plane out(im.rows, std::vector<uint8_t>(im.cols, 0));
  const uint32_t shift = im.bits == 16 ? 8 : 0;
  for (uint32_t r = 0; r < im.rows; ++r)
    for (uint32_t x = 0; x < im.cols; ++x) {
      if (im.channels == 3) {
        const uint32_t s =
            sampleOf(im, r, 3 * x) + 2 * sampleOf(im, r, 3 * x + 1) + sampleOf(im, r, 3 * x + 2);
        // The weights 1:2:1 sum to 4, hence the shift by 2; adding 2 rounds at 8 bits. RGB 200,
        // 40, 60 gives 342 >> 2 = 85. At 16 bits the same 2 is added before a shift by 10, so the
        // result is nearly truncated.
        out[r][x] = uint8_t((s + 2) >> (2 + shift));
      } else if (im.channels == 1) {
        const uint32_t v = sampleOf(im, r, x) >> shift;
        // Only gray input is inverted, and only after its reduction to 8 bits.
        out[r][x] = uint8_t(im.whiteIsZero ? 255 - v : v);
      }
    }
  return out;
}

// The settings are in 8-bit units whatever the depth of the image; refGrayTag scales them by 257
// for 16 bits.
struct GrayTagSettings {
  uint32_t dpi = 300;
  // Borrowed, with 256 entries. Null makes all channel differences 0, so each pixel counts as
  // neutral.
  const uint8_t *lut = nullptr;
  bool lineDelay = false;
  // Largest table difference that still counts as neutral; up to twice this is the class between.
  // Zero is a real setting, as only negative values select the default.
  int neutral = -1; /* -1: the default of the dpi */
  int middle = -1;
};

/* Gray tag: the tags and samples it hands on, from the tags (empty rows:
 * none) and samples it receives. */
inline void refGrayTag(const RawImage &im, Plane tags, const GrayTagSettings &g, Plane &outTags,
                       RawImage &outIm) {
  const bool b16 = im.bits == 16;
  const uint32_t k = b16 ? 257 : 1;
  // The default is 30 from 300 dpi up and 56 below.
  const uint32_t t = uint32_t(g.neutral >= 0 ? g.neutral : g.dpi >= 300 ? 30 : 56) * k;
  const uint32_t low = 100 * k,
                 mid = uint32_t(g.middle >= 0  ? g.middle
                                : g.dpi >= 300 ? 150
                                               : 152) *
                       k,
                 high = 180 * k;
  // Changes go into this copy while all reads stay on im. Line delay needs that, because it mixes
  // each row with the unchanged row below it.
  outIm = im;
  auto set = [&](uint32_t r, uint32_t i, uint32_t v) {
    if (b16) {
      uint16_t s = uint16_t(v);
      memcpy(&outIm.data[(size_t(r) * im.cols * im.channels + i) * 2], &s, 2);
    } else {
      outIm.data[size_t(r) * im.cols * im.channels + i] = uint8_t(v);
    }
  };
  // At 16 bits the table is not used and all differences are 0, so RGB pixels end in class 2
  // there.
  auto table = [&](uint32_t v) -> int32_t { return g.lut == nullptr || b16 ? 0 : g.lut[v]; };
  // Bits are only added, so a halftone score in bits 2 to 5 survives. The top two bits hold the
  // tone: 0 below low, 1 up to mid, 2 up to high, 3 above it. Only the two darker tones carry the
  // neutral class n in bits 0 and 1. A score of 5 (20) with y = 120 and n = 2 becomes 20 | 66 =
  // 86. A tag of 255 is left as it is.
  auto classify = [&](uint8_t &tag, uint32_t y, int n) {
    if (tag == 255) return;
    if (y > high)
      tag |= 192;
    else if (y >= mid)
      tag |= 128;
    else
      tag |= uint8_t(n | (y >= low ? 64 : 0));
  };
  for (uint32_t r = 0; r < im.rows; ++r) {
    // A row without tags starts from zeros, but the plane itself must have an entry for each image
    // row.
    if (tags[r].empty()) tags[r].assign(im.cols, 0);
    // The last row pairs with itself. Red is then unchanged, and so is green, since (2G + 1) >> 1
    // is G.
    const uint32_t below = std::min(r + 1, im.rows - 1);
    if (im.channels == 3) {
      // The last column is left out, so its samples stay as received even with line delay; its tag
      // is copied from the left neighbour below. A single-column image has no neighbour and is
      // classified directly.
      for (uint32_t x = 0; x + 1 < im.cols || (im.cols == 1 && x == 0); ++x) {
        uint32_t R = sampleOf(im, r, 3 * x), G = sampleOf(im, r, 3 * x + 1), B = sampleOf(im, r, 3 * x + 2);
        if (g.lineDelay && im.cols > 1) {
          // Red comes from the next row, green is the rounded mean of both rows and blue stays.
          // Green 40 over 43 gives 84 >> 1 = 42.
          R = sampleOf(im, below, 3 * x);
          G = (G + sampleOf(im, below, 3 * x + 1) + 1) >> 1;
          set(r, 3 * x, R), set(r, 3 * x + 1, G);
        }
        const int32_t a = table(R), b = table(G), c = table(B);
        const int32_t d = std::max({abs(a - b), abs(b - c), abs(c - a)});
        // With t = 30, a difference up to 30 is class 2, 31 to 60 class 1 and more is class 0. The
        // luminance is truncated here, unlike the rounded luminance tag.
        classify(tags[r][x], (R + 2 * G + B) >> 2, d > int32_t(2 * t) ? 0 : d > int32_t(t) ? 1 : 2);
      }
      if (im.cols > 1) tags[r][im.cols - 1] = tags[r][im.cols - 2];
    } else if (im.channels == 1) {
      const uint32_t maxV = b16 ? 65535 : 255;
      for (uint32_t x = 0; x < im.cols; ++x) {
        const uint32_t v = sampleOf(im, r, x);
        classify(tags[r][x], im.whiteIsZero ? maxV - v : v, 2);
      }
    }
  }
  outTags = tags;
}

/* Halftone detection, from the packed tag rows it receives and the samples. */
inline Plane refHalftone(const RawImage &im, const Plane &packed, int dpi, double sensitivity) {
  const int32_t H = int32_t(im.rows), W = int32_t(im.cols);
  Plane out(im.rows, std::vector<uint8_t>(im.cols, 0));
  // Narrow images get score 0 throughout.
  if (W < 33) return out;
  // A sensitivity of 0.5 gives 480.
  const int32_t sens = int32_t(((sensitivity * 4.0) * 16.0) * 15.0 + 0.5);
  const int32_t w8 = W & ~7;
  auto p = [&](int32_t r, int32_t k) -> int {
    if (r < 0 || r >= H || k < 0 || k >= W) return 0;
    // The leftmost pixel is the highest bit: column 10 is bit 5 of byte 1. Positions outside the
    // image read as 0.
    return (packed[r][k >> 3] >> (7 - (k & 7))) & 1;
  };
  // Returns 1 if the pixel lies in the middle of a five-pixel stroke. Upright and level strokes
  // must be straight. Diagonal ones may bend at their ends, but both ends must lean the same way,
  // steep or flat.
  auto line = [&](int32_t c, int32_t k) -> int {
    auto q = [&](int dr, int dk) { return p(c + dr, k + dk); };
    if (!q(0, 0)) return 0;
    if (q(-2, 0) && q(-1, 0) && q(1, 0) && q(2, 0)) return 1;
    if (q(0, -2) && q(0, -1) && q(0, 1) && q(0, 2)) return 1;
    if (q(-1, -1) && q(1, 1) &&
        (((q(-2, -2) || q(-2, -1)) && (q(2, 2) || q(2, 1))) ||
         ((q(-2, -2) || q(-1, -2)) && (q(2, 2) || q(1, 2)))))
      return 1;
    if (q(-1, 1) && q(1, -1) &&
        (((q(-2, 2) || q(-2, 1)) && (q(2, -2) || q(2, -1))) ||
         ((q(-2, 2) || q(-1, 2)) && (q(2, -2) || q(1, -2)))))
      return 1;
    // The strokes with a slope of one in two count at exactly 300 dpi, not at 200, 400 or 600.
    if (dpi != 300) return 0;
    if (q(-1, -2) && q(1, 2) && (q(-1, -1) || q(0, -1)) && (q(0, 1) || q(1, 1))) return 1;
    if (q(-1, 2) && q(1, -2) && (q(-1, 1) || q(0, 1)) && (q(0, -1) || q(1, -1))) return 1;
    if (q(-2, -1) && q(2, 1) && (q(-1, 0) || q(-1, -1)) && (q(1, 0) || q(1, 1))) return 1;
    if (q(-2, 1) && q(2, -1) && (q(-1, 0) || q(-1, 1)) && (q(1, 0) || q(1, -1))) return 1;
    return 0;
  };
  /* Strips of kernel centre row c (rows 0 and 1 are never centres). */
  enum { B, V, Hh, I };
  auto strip = [&](int kind, int32_t c, int32_t x) -> int32_t {
    if (c < 2 || x < 8 || x > w8 - 17) return 0;
    int32_t n = 0;
    for (int32_t k = x - 7; k <= x + 8; ++k) {
      if (kind == B) n += p(c, k);
      if (kind == V && k <= x + 7) n += p(c, k) != p(c, k + 1);
      if (kind == Hh) n += p(c - 1, k) != p(c, k);
    }
    if (kind == I)
      for (int32_t k = x - 4; k <= x + 4; ++k) n += line(c, k);
    return n;
  };
  /* Luminance means of row r (rows below the image repeat the last). */
  auto means = [&](int32_t r) {
    r = std::min(r, H - 1);
    std::vector<int32_t> m(W, 0);
    const uint32_t sh = im.bits == 16 ? 8 : 0;
    if (im.channels == 3) {
      // Each pixel is divided by 16 instead of 4, so the sum of four is already their mean.
      // Truncating each term makes white 4 * 63 = 252, where gray input gives 255.
      auto L = [&](int32_t x) -> int32_t {
        if (x < 0) return 0;
        return int32_t(
            (sampleOf(im, r, 3 * x) + 2 * sampleOf(im, r, 3 * x + 1) + sampleOf(im, r, 3 * x + 2)) >>
            (4 + sh));
      };
      // The window reaches x + 1, so the last column keeps 0. Columns left of the image add 0,
      // which lowers the first two means.
      for (int32_t x = 0; x <= W - 2; ++x) m[x] = L(x - 2) + L(x - 1) + L(x) + L(x + 1);
    } else {
      // Gray means begin at column 3; columns 0 to 2 keep 0.
      for (int32_t x = 3; x <= W - 2; ++x)
        m[x] = int32_t(
            (sampleOf(im, r, x - 2) + sampleOf(im, r, x - 1) + sampleOf(im, r, x) + sampleOf(im, r, x + 1)) >>
            (2 + sh));
    }
    return m;
  };
  // Scoring looks up to 9 rows below the pixel, so the rows past the end must exist.
  std::vector<std::vector<int32_t>> M(H + 10);
  for (int32_t r = 0; r < H + 10; ++r) M[r] = means(r);
  /* Light count strip of luminance row L (rows 0..2 have none). */
  auto lightStrip = [&](int32_t L, int32_t x) -> int32_t {
    // Within these limits the window x - 15 to x + 16 stays between columns 1 and W - 2.
    if (L < 3 || x < 16 || x > W - 18) return 0;
    int32_t n = 0;
    const int32_t from = im.channels == 3 ? 0 : 3;
    for (int32_t k = x - 15; k <= x + 16; ++k)
      if (k >= from && k <= W - 2) n += M[L - 3][k] + M[L - 2][k] + M[L - 1][k] + M[L][k] > 740;
    return n;
  };
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      int32_t b = 0, v = 0, h = 0, i = 0, l = 0;
      // 16 rows of 16 columns, so b runs from 0 to 256.
      for (int32_t c = y - 7; c <= y + 8; ++c) b += strip(B, c, x), v += strip(V, c, x);
      for (int32_t c = y - 6; c <= y + 8; ++c) h += strip(Hh, c, x);
      for (int32_t c = y - 4; c <= y + 4; ++c) i += strip(I, c, x);
      for (int32_t L = y - 6; L <= y + 9; ++L) l += lightStrip(L, x);
      // Largest at half coverage: sens 480 and b = 128 give 120, while an empty or full window
      // gives 0.
      const int32_t t = (sens * (256 - b) * b) >> 16;
      // Stroke pixels expected for this coverage: 9 below 56 set bits, 10 at 56, 49 at 128.
      const int32_t e = b < 56 ? 9 : ((3 * b * b) >> 10) + 1;
      int32_t s = e - 3 * i;
      // Fewer strokes than expected raise the sum by the square; a surplus lowers it by at most
      // 40.
      s = s > 0 ? s * s : std::max(s, -40);
      s += v + h - t + 2 * std::max(0, 32 - l);
      const int32_t G = M[y + 6][x] + M[y + 7][x] + M[y + 8][x] + M[y + 9][x];
      // Bright surroundings with few set bits or few changes are marked as blank paper by 255,
      // which becomes score 15.
      if (G > 780 && l > 128 && (b + i < 16 || v + h < 32)) s = 255;
      // Other sums are halved and stop at 14: 27 gives 13, 30 gives 14.
      const int32_t score = s < 0 ? 0 : s == 255 ? 15 : s > 29 ? 14 : s >> 1;
      out[y][x] = uint8_t(score << 2);
    }
  return out;
}

/* Grayness, from the tags and the samples it receives. */
inline Plane refGrayness(const RawImage &im, const Plane &tags, uint32_t dpi, int32_t offset) {
  const int32_t n = dpi >= 300 ? 7 : 5, h = n / 2, H = int32_t(im.rows), W = int32_t(im.cols);
  const bool rgb = im.channels == 3;
  const uint32_t sh = im.bits == 16 ? 8 : 0;
  // Rows outside the image read as 255 and so count as bright. Columns to the left are skipped
  // instead.
  auto tag = [&](int32_t r, int32_t x) -> uint8_t { return r < 0 || r >= H ? 255 : tags[r][x]; };
  Plane out(im.rows, std::vector<uint8_t>(im.cols, 0));
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x + h < W; ++x) {
      int32_t sa = 0, sc = 0, sb = 0;
      for (int32_t c = std::max(0, x - h); c <= x + h; ++c) {
        int32_t D = 0, DN = 0, Mm = 0;
        for (int32_t r = y - h; r <= y + h; ++r) {
          // Dark pixels add to D and their neutral class to DN; the next tone adds its lack of
          // neutrality to Mm; the brightest adds to sb. Tone 2 adds nothing.
          const uint8_t v = tag(r, c);
          if (v >> 6 == 0) ++D, DN += v & 3;
          if (v >> 6 == 1) Mm += 2 - (v & 3);
          if (v >> 6 == 3) ++sb;
        }
        sa += rgb ? DN : 2 * D;
        sc += rgb ? Mm + 2 * D - DN : 0;
      }
      int32_t score;
      // With enough bright pixels around, the evidence weighs more: the factor goes from 2 at sb =
      // 22 to 6 at 30 and above. The offset is subtracted, so a negative one raises the score.
      if (sb < 22)
        score = 2 * (sa - 2 * sc) - offset;
      else
        score = (((std::min(sb, 30) - 18) * (sa - sc)) >> 1) - offset;
      // Maps the score to 0 to 7: 11 gives 1, 32 gives 3, 85 gives 7.
      const int32_t k = score < 11 ? 0 : score > 85 ? 7 : (3 * score) >> 5;
      const int32_t hs = (tag(y, x) >> 2) & 15;
      int32_t cls = 0;
      // Class 0 is kept for blank paper. Otherwise the halftone score pulls the class down towards
      // 1: k = 7 gives class 7 with hs = 0 but class 1 with hs = 12.
      if (!(hs == 15 || sb > 45)) {
        const int32_t t = 2 * k - hs - 1;
        cls = (t < 0 ? 0 : t >> 1) + 1;
      }
      const uint32_t Y =
          rgb ? (2 * sampleOf(im, y, 3 * x) + 5 * sampleOf(im, y, 3 * x + 1) + sampleOf(im, y, 3 * x + 2)) >>
                    (3 + sh)
              : sampleOf(im, y, x) >> sh;
      // Five bits of gray above three bits of class, the layout refFilteredGray takes in.
      out[y][x] = uint8_t((Y & 0xF8) | uint32_t(cls));
    }
  return out;
}

/* Filtered 5-bit gray. */
inline Plane refFilteredGray(const RawImage &im, const Plane &tags) {
  Plane out = tags;
  const uint32_t sh = im.bits == 16 ? 8 : 0;
  for (uint32_t r = 0; r < im.rows; ++r)
    for (uint32_t x = 0; x < im.cols; ++x) {
      const uint32_t t = tags[r][x];
      uint32_t g;
      if (im.channels == 3) {
        const uint32_t s =
            (sampleOf(im, r, 3 * x) + 2 * sampleOf(im, r, 3 * x + 1) + sampleOf(im, r, 3 * x + 2)) >> sh;
        // Five eighths of the tag and three eighths of the luminance; s is four times the
        // luminance, hence 20 and a shift by 5. The class bits take part in the sum, which is at
        // most 255, before the mask drops the low bits.
        g = ((20 * t + 3 * s) >> 5) & 0xF8;
      } else {
        uint32_t v = sampleOf(im, r, x) >> sh;
        if (im.whiteIsZero) v = 255 - v;
        g = ((5 * t + 3 * v) >> 3) & 0xF8;
      }
      // The class passes through unchanged.
      out[r][x] = uint8_t(g | (t & 7));
    }
  return out;
}

/* Compares two planes row by row, reporting the first few differences. */
inline void expectPlanesEqual(const Plane &ours, const Plane &ref, const std::string &what) {
  // An ASSERT here leaves only this helper; the calling test goes on with its next comparison.
  ASSERT_EQ(ours.size(), ref.size()) << what;
  int bad = 0;
  for (size_t r = 0; r < ref.size(); ++r) {
    ASSERT_EQ(ours[r].size(), ref[r].size()) << what << " row " << r;
    for (size_t x = 0; x < ref[r].size(); ++x)
      if (ours[r][x] != ref[r][x] && ++bad <= 5) {
        ADD_FAILURE() << what << ": row " << r << " column " << x << ": stage " << int(ours[r][x])
                      << ", reference " << int(ref[r][x]);
      }
  }
  EXPECT_EQ(bad, 0) << what;
}

/* Planes of an image as rows of bytes. */
inline Plane rowsOf(const RawImage &im) {
  Plane p(im.rows);
  // Raw bytes, two a sample at 16 bits, to match what dataTap collects.
  for (uint32_t r = 0; r < im.rows; ++r) p[r].assign(im.row(r), im.row(r) + im.bytesPerRow());
  return p;
}

}  // namespace scan_test

#endif
