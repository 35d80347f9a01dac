/* Synthetic scanned pages for the whole-chain tests: text set by
 * Ghostscript, a halftoned photo block and blank paper, blurred like a
 * scan, with the regions known so that results can be judged per region. */
#ifndef TESTS_QIL_SCAN_PAGE_H
#define TESTS_QIL_SCAN_PAGE_H

#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <ctype.h>

#include <string>
#include <vector>

#include "scan_support.h"

namespace scan_test {

/* The words the pages carry, one line each. */
inline const std::vector<std::string> &pageLines() {
  static const std::vector<std::string> lines = {
      "The quick brown fox jumps over", "the lazy dog while seven wizards", "quietly judge boxing matches in",
      "a small village near the river."};
  return lines;
}

struct Region {
  uint32_t top, left, bottom, right; /* bottom and right exclusive */
  Region shrunk(uint32_t m) const { return {top + m, left + m, bottom - m, right - m}; }
};

/* Text lines set in Times-Roman at `points` by Ghostscript at dpi into a
 * gray image of widthIn x heightIn inches (black text on white). */
inline RawImage renderText(uint32_t dpi, double widthIn, double heightIn, double points,
                           const std::vector<std::string> &lines) {
  char dir[] = "/tmp/qil_scan_pageXXXXXX";
  EXPECT_NE(mkdtemp(dir), nullptr);
  const std::string ps = std::string(dir) + "/page.ps", pgm = std::string(dir) + "/page.pgm";
  FILE *f = fopen(ps.c_str(), "w");
  fprintf(f, "%%!PS\n<< /PageSize [%g %g] >> setpagedevice\n/Times-Roman findfont %g scalefont setfont\n",
          widthIn * 72, heightIn * 72, points);
  for (size_t i = 0; i < lines.size(); ++i)
    fprintf(f, "10 %g moveto (%s) show\n", heightIn * 72 - (i + 1) * points * 1.5, lines[i].c_str());
  fprintf(f, "showpage\n");
  fclose(f);
  const std::string cmd = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pgmraw -dTextAlphaBits=4 -r" +
                          std::to_string(dpi) + " -sOutputFile=" + pgm + " " + ps + " 2>&1";
  EXPECT_EQ(system(cmd.c_str()), 0) << "Ghostscript (package ghostscript) must be installed";
  RawImage im;
  FILE *in = fopen(pgm.c_str(), "rb");
  if (in != nullptr) {
    /* P5 header: magic, width, height, maximum, each maybe after comments */
    uint32_t v[3] = {0, 0, 0};
    bool ok = fgetc(in) == 'P' && fgetc(in) == '5';
    for (int k = 0; ok && k < 3; ++k) {
      int c = fgetc(in);
      while (c == '#' || isspace(c)) {
        if (c == '#')
          while (c != '\n' && c != EOF) c = fgetc(in);
        c = fgetc(in);
      }
      ungetc(c, in);
      ok = fscanf(in, "%u", &v[k]) == 1;
    }
    const uint32_t w = v[0], h = v[1];
    if (ok && fgetc(in) != EOF) {
      im.rows = h, im.cols = w, im.channels = 1, im.bits = 8;
      im.data.resize(size_t(w) * h);
      EXPECT_EQ(fread(im.data.data(), 1, im.data.size(), in), im.data.size());
    }
    fclose(in);
  }
  unlink(pgm.c_str());
  unlink(ps.c_str());
  rmdir(dir);
  EXPECT_GT(im.rows, 0u);
  return im;
}

/* A 3 x 3 binomial blur, repeated `passes` times (edges repeat). */
inline void blur(RawImage &im, int passes) {
  const uint32_t C = im.channels, W = im.cols, H = im.rows;
  for (int p = 0; p < passes; ++p) {
    std::vector<uint8_t> src = im.data;
    auto at = [&](int64_t r, int64_t x, uint32_t c) {
      r = std::min<int64_t>(std::max<int64_t>(r, 0), H - 1);
      x = std::min<int64_t>(std::max<int64_t>(x, 0), W - 1);
      return int(src[(size_t(r) * W + size_t(x)) * C + c]);
    };
    for (uint32_t r = 0; r < H; ++r)
      for (uint32_t x = 0; x < W; ++x)
        for (uint32_t c = 0; c < C; ++c) {
          int s = 0;
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) s += at(r + dy, x + dx, c) * (2 - abs(dy)) * (2 - abs(dx));
          im.data[(size_t(r) * W + x) * C + c] = uint8_t((s + 8) / 16);
        }
  }
}

/* A page of 2.4 x 2.4 inches at dpi: text on the top 1.1 inches, a
 * halftoned photo (a magazine screen of 150 lines an inch, a smooth shaded scene) lower left,
 * blank paper lower right; paper is 238, ink 25, like a scan. */
struct ScanPage {
  RawImage image;
  Region text, photo, paper;
};

inline ScanPage scanPage(uint32_t dpi, uint32_t channels, double points = 10) {
  ScanPage pg;
  const RawImage words = renderText(dpi, 2.4, 1.1, points, pageLines());
  const uint32_t W = uint32_t(2.4 * dpi + 0.5), H = W;
  const uint32_t textRows = words.rows;
  pg.text = {0, 0, textRows, W};
  pg.photo = {uint32_t(1.2 * dpi), uint32_t(0.1 * dpi), uint32_t(2.3 * dpi), uint32_t(1.1 * dpi)};
  pg.paper = {uint32_t(1.2 * dpi), uint32_t(1.3 * dpi), uint32_t(2.3 * dpi), uint32_t(2.3 * dpi)};
  const double period = dpi / 150.0;
  auto level = [&](uint32_t r, uint32_t x, uint32_t c) -> int {
    if (r < textRows && x < words.cols) return 25 + (238 - 25) * words.row(r)[x] / 255;
    const Region &ph = pg.photo;
    if (r >= ph.top && r < ph.bottom && x >= ph.left && x < ph.right) {
      /* the scene's darkness 0.15..0.85, a tone per channel for colour */
      const double u = double(x - ph.left) / (ph.right - ph.left),
                   v = double(r - ph.top) / (ph.bottom - ph.top);
      double dark = 0.5 + 0.35 * sin(6.0 * u + 2.0 * v + c) * cos(4.0 * v - u);
      const double a = (x + 0.5) / period, b = (r + 0.5) / period; /* 45-degree screen */
      const double su = fmod(a + b, 2.0) - 1.0, sv = fmod(a - b + 1000.0, 2.0) - 1.0;
      const bool ink = sqrt(su * su + sv * sv) < 1.128 * sqrt(dark);
      return ink ? 25 : 238;
    }
    return 238;
  };
  pg.image = page(H, W, channels, 8, level);
  blur(pg.image, dpi >= 600 ? 2 : 1);
  return pg;
}

/* A read function over a memory image, in chunks of odd sizes. */
struct ChunkReader {
  const std::vector<uint8_t> *data;
  size_t pos = 0;
  static int32_t read(uint8_t **chunk, void *self) {
    auto *r = static_cast<ChunkReader *>(self);
    const size_t left = r->data->size() - r->pos;
    const size_t n = std::min<size_t>(left, 4093);
    *chunk = const_cast<uint8_t *>(r->data->data()) + r->pos;
    r->pos += n;
    return int32_t(n);
  }
};

}  // namespace scan_test

#endif
