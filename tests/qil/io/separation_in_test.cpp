// Separation input: one-bit TIFF separations written with libtiff in the
// test, merged by the library and compared with the bits spread by the
// test; the merged image's description, its turned separations, pages and
// the refusals.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "core/qil_job.h"
#include "io/tiled_io.h"
#include "log_capture.h"
#include "scratch_dir.h"
#include "uvoqil.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One page of a one-bit separation: rows of (cols + 7) / 8 bytes.
struct Page {
  // Width comes before height, an order the tests rely on when they brace-initialise a page, as in
  // {10, 2, {...}}.
  uint32_t cols, rows;
  Bytes bits;
  // Written as a tag only: the bits are the rows as stored, before a reader applies the turn.
  uint16_t orientation = ORIENTATION_TOPLEFT;
  uint16_t bitsPerSample = 1;
};

// The same arguments give the same page again. Unused low bits of a row's last byte are filled
// too: 37 columns take 5 bytes and leave 3 noisy bits, which must not show in the merged image.
Page randomPage(uint32_t cols, uint32_t rows, uint32_t seed) {
  Page p{cols, rows, {}};
  p.bits.resize((size_t)rows * ((cols + 7) / 8));
  // The product is shifted before it is cut to a byte, so its bits 13 to 20 are kept. Since seed
  // and i are added first, seeds 3 and 4 give the same sequence one byte apart.
  for (size_t i = 0; i < p.bits.size(); ++i) p.bits[i] = (uint8_t)((seed + i) * 2654435761u >> 13);
  return p;
}

// Returns void because the ASSERT macros need that; a failed one leaves this helper while the
// calling test goes on.
void writeTiff(const std::string &path, const std::vector<Page> &pages) {
  TIFF *tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  for (const Page &p : pages) {
    // Rounded up to whole bytes: 10 one-bit columns give 17 / 8 = 2, and 16 eight-bit columns give
    // 135 / 8 = 16.
    const uint32_t rowBytes = (p.cols * p.bitsPerSample + 7) / 8;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.cols);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.rows);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bitsPerSample);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    // Under this photometric a 0 bit is white, so a set bit is ink, the case spread() turns into
    // 255.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, p.rows);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, p.orientation);
    if (pages.size() > 1) TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    for (uint32_t y = 0; y < p.rows; ++y) {
      // The row is copied because libtiff takes a non-const buffer and the page is const here.
      Bytes row(p.bits.begin() + (long)y * rowBytes, p.bits.begin() + (long)(y + 1) * rowBytes);
      ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
    }
    ASSERT_TRUE(TIFFWriteDirectory(tif));
  }
  TIFFClose(tif);
}

// The leftmost pixel is the high bit: x = 9 reads byte 1 with mask 0x40. The row stride assumes
// one bit per sample, whatever bitsPerSample says.
bool bitAt(const Page &p, uint32_t x, uint32_t y) {
  return p.bits[(size_t)y * ((p.cols + 7) / 8) + x / 8] & (0x80 >> (x % 8));
}

// What the merge must make of the separations: pixel p of channel i is 255
// where separation i has its bit set.
Bytes spread(const std::vector<Page> &seps) {
  // Samples are interleaved by pixel: pixel x of row y in separation i lands at (y * cols + x) *
  // count + i. The size is taken from the first page, so the pages passed must share it.
  Bytes out;
  for (uint32_t y = 0; y < seps[0].rows; ++y)
    for (uint32_t x = 0; x < seps[0].cols; ++x)
      for (const Page &s : seps) out.push_back(bitAt(s, x, y) ? 255 : 0);
  return out;
}

// A page turned so that a reader honouring `orientation` gives `upright`
// back (the stored page of ORIENTATION_RIGHTTOP is the upright one turned a
// quarter counter-clockwise).
Page storedFor(const Page &upright, uint16_t orientation) {
  EXPECT_EQ(orientation, ORIENTATION_RIGHTTOP);
  Page s{upright.rows, upright.cols, {}};
  s.orientation = orientation;
  s.bits.assign((size_t)s.rows * ((s.cols + 7) / 8), 0);
  // Stored row y is upright column cols - 1 - y, read from top to bottom. A 12x5 page is stored as
  // 5x12, and its row 0 holds upright column 11.
  for (uint32_t y = 0; y < s.rows; ++y)
    for (uint32_t x = 0; x < s.cols; ++x)
      if (bitAt(upright, upright.cols - 1 - y, x))
        s.bits[(size_t)y * ((s.cols + 7) / 8) + x / 8] |= 0x80 >> (x % 8);
  return s;
}

class SeparationInput : public uvo_test::ScratchDirTest {
 protected:
  void TearDown() override {
    // Googletest runs this after a failed ASSERT as well, so a process the test did not get to
    // destroy is still released.
    QIL_destroyProcessADT(&p_);
    ScratchDirTest::TearDown();
  }

  // Writes one file per separation and sets the merge up.
  int setUp(const std::vector<std::vector<Page>> &files, std::vector<std::string> colorants) {
    // A test may call this repeatedly; the names start again at sep0.tif and overwrite the earlier
    // files.
    names_.clear();
    for (size_t i = 0; i < files.size(); ++i) {
      names_.push_back(path("sep" + std::to_string(i) + ".tif"));
      writeTiff(names_.back(), files[i]);
    }
    colorants_ = colorants;
    std::vector<const char *> n, c;
    // Pointers are taken once both vectors are full, because growing them could move the strings.
    // The members keep the characters alive after this call, while the pointer arrays end with it.
    for (auto &s : names_) n.push_back(s.c_str());
    for (auto &s : colorants_) c.push_back(s.c_str());
    std::vector<uint32_t> types(files.size(), QIL_ImageTiff);
    // Replaces whatever p_ held, so tests that loop over setUp destroy the previous process first.
    p_ = QIL_createProcessADT();
    return QIL_setSeparationFileNamesIn(p_, n.data(), c.data(), types.data(), 0, 0, (uint32_t)files.size(), 1,
                                        1, 1);
  }

  // Every merged row through QIL_getNextScanLines.
  Bytes merged(uint32_t *cols, uint32_t *rows, uint32_t *channels) {
    uint32_t bits = 0, white = 0;
    // The description has to come first, as its sizes give the length of the row buffer. EXPECT is
    // used because ASSERT cannot stand in a function that returns a value.
    EXPECT_EQ(QIL_getImageInfoOut(p_, rows, cols, channels, &bits, &white), 0);
    EXPECT_EQ(bits, 8u);
    Bytes out((size_t)*rows * *cols * *channels);
    EXPECT_EQ(QIL_getNextScanLines(p_, out.data(), 0, *rows), (int)*rows);
    return out;
  }

  ProcessADT *p_ = nullptr;
  std::vector<std::string> names_, colorants_;
};

TEST_F(SeparationInput, BitsAreSpreadOneChannelPerSeparation) {
  // Two separations 10 pixels wide whose first rows start with 0x80 and 0x01.
  Page a{10, 2, {0x80, 0x00, 0x00, 0x00}}, b{10, 2, {0x01, 0x00, 0x00, 0x00}};
  ASSERT_EQ(setUp({{a}, {b}}, {"Cyan", "Spot 1"}), 0);
  uint32_t cols = 0, rows = 0, channels = 0;
  Bytes out = merged(&cols, &rows, &channels);
  ASSERT_EQ(cols, 10u);
  ASSERT_EQ(channels, 2u);
  // The merge is found by its row function, so the test does not depend on its place in the job
  // list.
  const Job *merge = p_->head;
  while (merge != nullptr && merge->GetRow != separationGetRow) merge = merge->next;
  ASSERT_NE(merge, nullptr);
  EXPECT_EQ(merge->attributes.bytesPerRow, 20u);
  Bytes first(out.begin(), out.begin() + 20);
  // Two channels alternate: 0x80 marks pixel 0, index 0 * 2 + 0 = 0, and 0x01 marks pixel 7, index
  // 7 * 2 + 1 = 15.
  Bytes expected(20, 0);
  expected[0] = 255;          // pixel 0 of the first separation
  expected[7 * 2 + 1] = 255;  // pixel 7 of the second
  EXPECT_EQ(first, expected);
  char **names = merge->attributes.colorantNames;
  ASSERT_NE(names, nullptr);
  EXPECT_STREQ(names[0], "Cyan");
  EXPECT_STREQ(names[1], "Spot 1");
}

TEST_F(SeparationInput, MergedImageEqualsTheSpreadSeparations) {
  for (uint32_t count : {1u, 4u, 6u}) {
    SCOPED_TRACE(count);
    std::vector<Page> seps;
    std::vector<std::vector<Page>> files;
    std::vector<std::string> colorants;
    for (uint32_t i = 0; i < count; ++i) {
      // Seeds 17 apart keep the separations different, so swapped channels would fail the
      // comparison; a count of 4 uses 4, 21, 38 and 55.
      seps.push_back(randomPage(37, 9, 17 * i + count));
      files.push_back({seps.back()});
      colorants.push_back("ink" + std::to_string(i));
    }
    ASSERT_EQ(setUp(files, colorants), 0);
    uint32_t cols = 0, rows = 0, channels = 0;
    Bytes out = merged(&cols, &rows, &channels);
    EXPECT_EQ(channels, count);
    EXPECT_EQ(rows, 9u);
    EXPECT_EQ(out, spread(seps));
    QIL_destroyProcessADT(&p_);
  }
}

// A separation whose TIFF records a quarter turn is read through the turn
// its set-up inserted: the merge sees it upright.
TEST_F(SeparationInput, TurnedSeparationIsMergedUpright) {
  // The pages are not square, so a turn left out or done twice would already show in the size.
  Page a = randomPage(12, 5, 3), b = randomPage(12, 5, 4);
  ASSERT_EQ(setUp({{a}, {storedFor(b, ORIENTATION_RIGHTTOP)}}, {"A", "B"}), 0);
  uint32_t cols = 0, rows = 0, channels = 0;
  Bytes out = merged(&cols, &rows, &channels);
  ASSERT_EQ(cols, 12u);
  ASSERT_EQ(rows, 5u);
  EXPECT_EQ(out, spread({a, b}));
}

TEST_F(SeparationInput, SeparationsOfAnotherSizeOrDepthAreRefused) {
  struct Case {
    Page second;
    const char *message;
  };
  Page eight = randomPage(16, 4, 5);
  eight.bitsPerSample = 8;
  // randomPage made 8 bytes for one-bit rows; at 8 bits the page needs 16 * 4 = 64, and the added
  // ones are zero.
  eight.bits.resize(16 * 4);
  // The turned case is stored as 16x4, just like the first separation, so it is caught only if
  // sizes are compared after the turn.
  const Case cases[] = {
      {randomPage(15, 4, 1), "QIL_separationGetAttribute: ERROR - separation 2 is 15x4, the first 16x4\n"},
      {randomPage(16, 3, 1), "QIL_separationGetAttribute: ERROR - separation 2 is 16x3, the first 16x4\n"},
      // Turned, the second separation is 4 wide and 16 high.
      {storedFor(randomPage(4, 16, 2), ORIENTATION_RIGHTTOP),
       "QIL_separationGetAttribute: ERROR - separation 2 is 4x16, the first 16x4\n"},
      {eight, "QIL_separationGetAttribute: Expecting 1 bit input separations"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    // Set-up accepts the mismatched files; the refusal is expected from the run, which needs an
    // output, here a null one.
    ASSERT_EQ(setUp({{randomPage(16, 4, 0)}, {c.second}}, {"A", "B"}), 0);
    ASSERT_EQ(setNullOut(p_), 0);
    LogCapture log;
    EXPECT_EQ(QIL_doProcess(p_), -1);
    EXPECT_TRUE(log.contains(c.message)) << log.all();
    QIL_destroyProcessADT(&p_);
  }
}

TEST_F(SeparationInput, PageToExtractReachesEverySeparation) {
  Page a1 = randomPage(9, 3, 1), a2 = randomPage(9, 3, 2), b1 = randomPage(9, 3, 3), b2 = randomPage(9, 3, 4);
  ASSERT_EQ(setUp({{a1, a2}, {b1, b2}}, {"A", "B"}), 0);
  // Pages count from 1: asking for 2 must give the second page of both files.
  ASSERT_EQ(QIL_setImageToExtract(p_, 2), 0);
  uint32_t cols = 0, rows = 0, channels = 0;
  EXPECT_EQ(merged(&cols, &rows, &channels), spread({a2, b2}));
}

TEST_F(SeparationInput, RefusedCallsLeaveNoJob) {
  Page a = randomPage(8, 2, 1);
  // The file is a valid separation, so the refusals below come from the arguments and not from its
  // content.
  writeTiff(path("a.tif"), {a});
  const std::string name = path("a.tif"), longName(300, 'x');
  const char *names[] = {name.c_str(), name.c_str()};
  const char *noName[] = {name.c_str(), nullptr};
  const char *tooLong[] = {name.c_str(), longName.c_str()};
  const char *colorants[] = {"A", "B"};
  const uint32_t types[] = {QIL_ImageTiff, QIL_ImageTiff, QIL_ImageTiff, QIL_ImageTiff,
                            QIL_ImageTiff, QIL_ImageTiff, QIL_ImageTiff};
  struct Case {
    const char *const *names;
    const char *const *colorants;
    uint32_t count;
  };
  const Case cases[] = {{nullptr, colorants, 2}, {names, nullptr, 2},   {noName, colorants, 2},
                        {names, noName, 2},      {names, colorants, 0}, {tooLong, colorants, 2}};
  for (const Case &c : cases) {
    ProcessADT *p = QIL_createProcessADT();
    EXPECT_EQ(QIL_setSeparationFileNamesIn(p, c.names, c.colorants, types, 0, 0, c.count, 1, 1, 1), -1);
    EXPECT_EQ(p->head, nullptr);
    EXPECT_EQ(p->tail, nullptr);
    QIL_destroyProcessADT(&p);
  }
  // Seven separations are more than the merge holds.
  const char *seven[7] = {name.c_str(), name.c_str(), name.c_str(), name.c_str(),
                          name.c_str(), name.c_str(), name.c_str()};
  ProcessADT *p = QIL_createProcessADT();
  // The file names double as colorant names, which leaves the count as the only thing wrong with
  // this call.
  EXPECT_EQ(QIL_setSeparationFileNamesIn(p, seven, seven, types, 0, 0, 7, 1, 1, 1), -1);
  EXPECT_EQ(p->head, nullptr);
  // The separations must head the streamline.
  EXPECT_EQ(QIL_setFileNameIn(p, name.c_str(), QIL_ImageTiff, 0, 0, 0, 1, 0, 0), 0);
  EXPECT_EQ(QIL_setSeparationFileNamesIn(p, names, colorants, types, 0, 0, 2, 1, 1, 1), -1);
  // One job, the file input, is in the list: the refused call appended nothing.
  EXPECT_EQ(p->head, p->tail);
  QIL_destroyProcessADT(&p);
}

}  // namespace
