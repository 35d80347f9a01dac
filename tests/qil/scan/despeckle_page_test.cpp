/* A page of text rendered at 300 dpi by Ghostscript, with 300 specks of one
 * to three pixels seeded away from the ink: both modes at level 2 and both
 * polarities must remove nearly every speck of one or two pixels, add no
 * pixel, and lose no more of the text than unpaper's noise filter (its
 * default intensity, every other filter off) on the same page. */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "despeckle_support.h"
#include "scratch_dir.h"
#include "tool_run.h"

namespace {

/* A raw PBM (P4, 1 black) as ink; an empty bitmap when it cannot be read. */
Ink readPbm(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t pos = 0;
  auto token = [&]() {
    std::string t;
    while (pos < bytes.size()) {
      const char ch = bytes[pos];
      if (ch == '#') {
        while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
      } else if (isspace(static_cast<unsigned char>(ch))) {
        if (!t.empty()) break;
        ++pos;
      } else {
        t += ch;
        ++pos;
      }
    }
    return t;
  };
  if (token() != "P4") return Ink();
  const uint32_t cols = static_cast<uint32_t>(std::stoul(token())),
                 rows = static_cast<uint32_t>(std::stoul(token()));
  ++pos; /* the one whitespace byte before the data */
  const size_t need = static_cast<size_t>(rows) * ((cols + 7) / 8);
  if (bytes.size() < pos + need) return Ink();
  std::vector<uint8_t> data(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                            bytes.begin() + static_cast<std::ptrdiff_t>(pos + need));
  return unpack(data, rows, cols, 1);
}

void writePbm(const std::string &path, const Ink &ink) {
  std::ofstream f(path, std::ios::binary);
  f << "P4\n" << ink.cols << " " << ink.rows << "\n";
  const std::vector<uint8_t> data = pack(ink, 1);
  f.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

const char kPage[] =
    "%!PS\n<< /PageSize [432 288] >> setpagedevice\n"
    "/Times-Roman findfont 10 scalefont setfont\n"
    "0 1 13 { /i exch def 24 258 i 14 mul sub moveto "
    "(The quick brown fox jumps over the lazy dog; 0123456789 .,:;!? i j) show } for\n"
    "/Helvetica findfont 7 scalefont setfont 24 52 moveto (Small print: a.b,c;d:e! ij%) show\n"
    "showpage\n";

struct Speck {
  std::vector<std::pair<uint32_t, uint32_t>> pixels;
};

/* Seeds `count` specks of 1, 2 and 3 pixels (in turn) where the 41 x 41
 * square around them is white, 48 pixels or more from the page's edges. */
std::vector<Speck> seedSpecks(Ink &page, uint32_t count) {
  static const std::vector<std::vector<std::pair<int, int>>> shapes[3] = {
      {{{0, 0}}},
      {{{0, 0}, {0, 1}}, {{0, 0}, {1, 0}}, {{0, 0}, {1, 1}}},
      {{{0, 0}, {0, 1}, {1, 0}}, {{0, 0}, {0, 1}, {0, 2}}, {{0, 0}, {1, 1}, {1, 2}}}};
  std::mt19937 rng(2024);
  std::uniform_int_distribution<uint32_t> row(48, page.rows - 49), col(48, page.cols - 49);
  std::vector<Speck> specks;
  for (int tries = 0; specks.size() < count && tries < 200000; ++tries) {
    const uint32_t r = row(rng), c = col(rng);
    bool clear = true;
    for (uint32_t y = r - 20; clear && y <= r + 20; ++y)
      for (uint32_t x = c - 20; clear && x <= c + 20; ++x) clear = page.at(y, x) == 0;
    if (!clear) continue;
    const auto &family = shapes[specks.size() % 3];
    Speck s;
    for (auto [dy, dx] : family[rng() % family.size()]) {
      page.at(r + dy, c + dx) = 1;
      s.pixels.push_back({r + dy, c + dx});
    }
    specks.push_back(s);
  }
  return specks;
}

/* Text pixels (black on the clean page) that are white in `out`. */
uint64_t inkLost(const Ink &clean, const Ink &out) {
  uint64_t lost = 0;
  for (size_t i = 0; i < clean.px.size(); ++i) lost += clean.px[i] && !out.px[i];
  return lost;
}

class DespecklePage : public uvo_test::ScratchDirTest {};

}  // namespace

TEST_F(DespecklePage, RemovesSeededSpecksAndKeepsTheText) {
  {
    std::ofstream ps(path("page.ps"));
    ps << kPage;
  }
  const uvo_test::ToolResult gs =
      uvo_test::runTool({"/usr/bin/gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pbmraw", "-r300",
                         "-dTextAlphaBits=1", "-sOutputFile=" + path("clean.pbm"), path("page.ps")});
  ASSERT_EQ(gs.exitCode, 0) << gs.output;
  const Ink clean = readPbm(path("clean.pbm"));
  ASSERT_EQ(clean.cols, 1800u);
  ASSERT_EQ(clean.rows, 1200u);
  uint64_t textPixels = 0;
  for (uint8_t p : clean.px) textPixels += p;
  ASSERT_GT(textPixels, 40000u);

  Ink specked = clean;
  const std::vector<Speck> specks = seedSpecks(specked, 300);
  ASSERT_EQ(specks.size(), 300u);
  writePbm(path("specked.pbm"), specked);

  const uvo_test::ToolResult unpaper =
      uvo_test::runTool({"/usr/bin/unpaper", "--no-blackfilter", "--no-grayfilter", "--no-blurfilter",
                         "--no-mask-scan", "--no-mask-center", "--no-deskew", "--no-border-scan",
                         "--no-border-align", "--overwrite", path("specked.pbm"), path("unpaper.pbm")});
  ASSERT_EQ(unpaper.exitCode, 0) << unpaper.output;
  const Ink byUnpaper = readPbm(path("unpaper.pbm"));
  ASSERT_EQ(byUnpaper.px.size(), clean.px.size());
  const uint64_t unpaperLost = inkLost(clean, byUnpaper);

  for (int32_t mode : {0, 1})
    for (uint32_t whiteIsZero : {0u, 1u}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + ", white-is-zero " + std::to_string(whiteIsZero));
      Ink out;
      ASSERT_TRUE(despeckleInk(specked, whiteIsZero, mode, 2, out));
      uint64_t added = 0;
      for (size_t i = 0; i < out.px.size(); ++i) added += out.px[i] && !specked.px[i];
      EXPECT_EQ(added, 0u);
      int small = 0, smallGone = 0;
      for (const Speck &s : specks) {
        if (s.pixels.size() > 2) continue;
        ++small;
        bool gone = true;
        for (auto [r, c] : s.pixels) gone = gone && !out.at(r, c);
        smallGone += gone;
      }
      EXPECT_GE(smallGone * 100, small * 95) << smallGone << " of " << small;
      EXPECT_LE(inkLost(clean, out), unpaperLost);
    }
}
