/*
 * Runs TIFF prediction (predictor 2) and PNG prediction (10 to 15) in both directions and compares
 * the results with bytes worked out by hand, with rows filtered by libpng, and with the same
 * stream cut into other chunk sizes. One driver pushes raw pieces in and collects what each call
 * leaves in the predictor's work buffer; the other pulls encoded bytes through a fetch callback
 * until a call returns 0. The failure tests call the routines directly and read the predictor's
 * error field. The counting heap is shared by the tests, so those that limit it reset it
 * afterwards.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <set>

#include "filter_oracles.h"
#include "filter_test_io.h"
#include "row_predictors.h"

using namespace ryxfilter;

namespace {

Allocator standardHeap() { return allocatorOrStandard(nullptr, nullptr, nullptr); }

struct Predictor {
  RowPredictor p;
  // EXPECT is used because gtest's fatal assertions cannot be used in a constructor. A refused
  // layout is therefore recorded as a failure, but the test goes on.
  explicit Predictor(RowPredictorParams params, Allocator mem = standardHeap()) {
    EXPECT_TRUE(rowPredictorInit(&p, params, mem));
  }
  ~Predictor() { rowPredictorEnd(&p); }
};

/* Applies the predictor chunk bytes at a time and collects its output. */
Bytes applyInChunks(RowPredictorParams params, const Bytes &raw, size_t chunk) {
  Predictor pr(params);
  Bytes out;
  for (size_t at = 0; at < raw.size(); at += chunk) {
    uint32_t n = static_cast<uint32_t>(std::min(chunk, raw.size() - at));
    int32_t made = params.predictor == 2 ? rowPredictTIFF(&pr.p, raw.data() + at, n)
                                         : rowPredictPNG(&pr.p, raw.data() + at, n);
    EXPECT_GE(made, 0);
    if (made < 0) return {};
    // The output is copied at once because each call leaves its result at the start of the same
    // work buffer.
    out.insert(out.end(), pr.p.work, pr.p.work + made);
  }
  if (params.predictor == 2) {
    // With 16-bit samples a stream of odd length leaves one byte waiting for its partner, and this
    // call releases it. PNG filtering works byte by byte and needs no such step.
    int32_t lone = rowPredictTIFFFinish(&pr.p);
    out.insert(out.end(), pr.p.work, pr.p.work + lone);
  }
  return out;
}

struct Cursor {
  const Bytes *data;
  size_t pos;
};

// Hands out at most n bytes and returns the number copied, 0 at the end. The test of take keeps
// memcpy from being called with the null pointer an empty vector may return.
int32_t fetchFromCursor(void *context, uint8_t *dst, uint32_t n) {
  Cursor *c = static_cast<Cursor *>(context);
  size_t left = c->data->size() - c->pos;
  size_t take = std::min<size_t>(n, left);
  if (take) std::memcpy(dst, c->data->data() + c->pos, take);
  c->pos += take;
  return static_cast<int32_t>(take);
}

/* Undoes the predictor, asking for chunk bytes per call until the end. */
Bytes undoInChunks(RowPredictorParams params, const Bytes &encoded, size_t chunk) {
  Predictor pr(params);
  Cursor cursor{&encoded, 0};
  Bytes out, piece(chunk);
  for (;;) {
    int32_t got =
        params.predictor == 2
            ? rowUnpredictTIFF(&pr.p, piece.data(), static_cast<uint32_t>(chunk), fetchFromCursor, &cursor)
            : rowUnpredictPNG(&pr.p, piece.data(), static_cast<uint32_t>(chunk), fetchFromCursor, &cursor);
    EXPECT_GE(got, 0);
    // 0 is the normal end. A negative result has already been recorded as a failure above and must
    // not be used as a length.
    if (got <= 0) break;
    out.insert(out.end(), piece.begin(), piece.begin() + got);
  }
  return out;
}

/* The raw bytes with the pad bits after the last pixel of each row cleared. */
Bytes withoutPadBits(const Bytes &raw, RowPredictorParams params) {
  uint64_t rowBits = static_cast<uint64_t>(params.columns) * params.colors * params.bitspercomponent;
  size_t bpr = static_cast<size_t>((rowBits + 7) / 8);
  Bytes out = raw;
  if (rowBits % 8 == 0) return out;
  // For 10 one-bit pixels a row has 10 bits in 2 bytes, so 10 % 8 = 2 bits are kept and the mask
  // is 0xFF << 6, cut to 0xC0. Only the last byte of each row is masked.
  uint8_t keep = static_cast<uint8_t>(0xFF << (8 - rowBits % 8));
  for (size_t row = bpr - 1; row < out.size(); row += bpr) out[row] &= keep;
  return out;
}

}  // namespace

TEST(RowPredictors, TiffRgb8RowsRestartAtTheLeftEdge) {
  Bytes raw = {10, 20, 30, 11, 22, 33, 10, 20, 30, 11, 22, 33};
  // Each component is subtracted from the same one a pixel to the left: 11 - 10, 22 - 20, 33 - 30.
  // The second row starts again with 10, 20, 30 and takes nothing from the row before.
  Bytes expected = {10, 20, 30, 1, 2, 3, 10, 20, 30, 1, 2, 3};
  EXPECT_EQ(applyInChunks({2, 2, 3, 8}, raw, raw.size()), expected);
  EXPECT_EQ(undoInChunks({2, 2, 3, 8}, expected, 5), raw);
}

TEST(RowPredictors, TiffOneBitPadBitsComeOutZeroBothWays) {
  RowPredictorParams params = {2, 10, 1, 1};
  /* pixels 1011001101, pad bits all ones */
  Bytes raw = {0xB3, 0x7F};
  Bytes encoded = applyInChunks(params, raw, 2);
  // The one-bit differences of 1011001101 are 1110101011, which pack into 0xEA and 0xC0. The undo
  // call gets pad bits of ones on purpose and must still return 0x40, not 0x7F.
  EXPECT_EQ(encoded, (Bytes{0xEA, 0xC0}));
  EXPECT_EQ(undoInChunks(params, {0xEA, 0xFF}, 1), (Bytes{0xB3, 0x40}));
}

TEST(RowPredictors, TiffSixteenBitBorrowsAcrossASplitSample) {
  RowPredictorParams params = {2, 2, 1, 16};
  Bytes raw = {0x01, 0xFF, 0x02, 0x00};
  // 0x0200 - 0x01FF = 0x0001, high byte first. The high byte depends on a borrow from the low one,
  // so with chunks of 1 and 3 it has to wait for the next call.
  Bytes expected = {0x01, 0xFF, 0x00, 0x01};
  for (size_t chunk : {1, 3, 4}) {
    EXPECT_EQ(applyInChunks(params, raw, chunk), expected) << chunk;
    EXPECT_EQ(undoInChunks(params, expected, chunk), raw) << chunk;
  }
}

TEST(RowPredictors, TiffSixteenBitOddStreamEndsWithItsHighByte) {
  RowPredictorParams params = {2, 2, 1, 16};
  Bytes raw = {0x10, 0x00, 0x30};
  Bytes encoded = applyInChunks(params, raw, 1);
  // The lone 0x30 is treated as a high byte: 0x30 - 0x10 = 0x20, with no low byte to borrow from.
  EXPECT_EQ(encoded, (Bytes{0x10, 0x00, 0x20}));
  EXPECT_EQ(undoInChunks(params, encoded, 2), raw);
}

TEST(RowPredictors, PngUpLeavesTheFirstRowUnchanged) {
  Bytes raw = {5, 6, 7, 8, 6, 8, 10, 12};
  // Each row starts with filter type 2. The row above the first counts as zeros, so 5 to 8 stay as
  // they are; the second row becomes 6 - 5, 8 - 6, 10 - 7, 12 - 8.
  Bytes expected = {2, 5, 6, 7, 8, 2, 1, 2, 3, 4};
  EXPECT_EQ(applyInChunks({12, 4, 1, 8}, raw, 3), expected);
  EXPECT_EQ(undoInChunks({12, 4, 1, 8}, expected, 3), raw);
}

TEST(RowPredictors, PngPredictor15FiltersEveryRowWithPaeth) {
  RowPredictorParams params = {15, 5, 3, 8};
  Bytes encoded = applyInChunks(params, imageBytes(15 * 6, 3), 7);
  // A row of 5 pixels with 3 bytes each gains a type byte, so it takes 16. The chunk of 7 does not
  // divide the 15 raw bytes, so calls end in the middle of rows.
  ASSERT_EQ(encoded.size(), 16u * 6);
  for (size_t row = 0; row < 6; ++row) EXPECT_EQ(encoded[row * 16], 4) << row;
}

struct ChunkCase {
  RowPredictorParams params;
  size_t rows;
};

class RowPredictorChunks : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(RowPredictorChunks, AnyChunkingGivesTheWholeStreamResult) {
  const ChunkCase c = GetParam();
  uint64_t rowBits = static_cast<uint64_t>(c.params.columns) * c.params.colors * c.params.bitspercomponent;
  Bytes raw = randomBytes(static_cast<size_t>((rowBits + 7) / 8) * c.rows, 77);
  Bytes whole = applyInChunks(c.params, raw, raw.size());
  // TIFF prediction works on samples and clears the pad bits. PNG filtering works on whole bytes,
  // so random pad bits must survive the round trip.
  Bytes expectedRaw = c.params.predictor == 2 ? withoutPadBits(raw, c.params) : raw;
  for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{64}, raw.size()}) {
    EXPECT_EQ(applyInChunks(c.params, raw, chunk), whole) << "apply, chunk " << chunk;
    EXPECT_EQ(undoInChunks(c.params, whole, chunk), expectedRaw) << "undo, chunk " << chunk;
  }
}

// The TIFF layouts cover 1, 2, 4, 8 and 16 bits, some with rows that end inside a byte. The last
// two PNG layouts have pixels smaller than a byte and pixels of 6 bytes, which changes how far
// back the left neighbour lies.
INSTANTIATE_TEST_SUITE_P(Layouts, RowPredictorChunks,
                         ::testing::Values(ChunkCase{{2, 10, 1, 1}, 5}, ChunkCase{{2, 7, 4, 1}, 4},
                                           ChunkCase{{2, 9, 1, 2}, 4}, ChunkCase{{2, 5, 3, 4}, 4},
                                           ChunkCase{{2, 7, 3, 8}, 4}, ChunkCase{{2, 5, 4, 8}, 3},
                                           ChunkCase{{2, 5, 1, 16}, 4}, ChunkCase{{2, 3, 3, 16}, 4},
                                           ChunkCase{{10, 6, 3, 8}, 4}, ChunkCase{{11, 6, 3, 8}, 4},
                                           ChunkCase{{12, 6, 3, 8}, 4}, ChunkCase{{13, 6, 3, 8}, 4},
                                           ChunkCase{{14, 6, 3, 8}, 4}, ChunkCase{{15, 6, 3, 8}, 4},
                                           ChunkCase{{14, 13, 1, 1}, 4}, ChunkCase{{13, 4, 3, 16}, 3}));

/* Rows filtered by libpng with a different filter type on every row: the
 * undo routine follows each row's own filter-type byte. */
TEST(RowPredictors, PngUndoFollowsEachRowsFilterType) {
  const int width = 9, height = 10;
  Bytes pixels = imageBytes(width * 3 * height, 5);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  Bytes file;
  png_set_write_fn(
      png, &file,
      [](png_structp p, png_bytep data, png_size_t n) {
        Bytes *f = static_cast<Bytes *>(png_get_io_ptr(p));
        f->insert(f->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, 0, PNG_ALL_FILTERS); /* lets each row pick its own below */
  png_write_info(png, info);
  const int filters[] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH};
  for (int row = 0; row < height; ++row) {
    // Rows 1 to 5 give indexes 3, 1, 4, 2, 0, so each of the five filters is used whatever libpng
    // picks for row 0.
    if (row > 0) png_set_filter(png, 0, filters[(row * 3) % 5]); /* after the buffers exist */
    png_write_row(png, pixels.data() + row * width * 3);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  /* Gather the IDAT chunks and inflate them. */
  Bytes zdata;
  // The loop starts behind the 8-byte signature. A chunk is 4 bytes of length, 4 of type, the data
  // and 4 of checksum, hence the step of 12 + len. The IDAT data together form one zlib stream, so
  // they are joined before inflating.
  for (size_t at = 8; at + 8 <= file.size();) {
    uint32_t len = (uint32_t(file[at]) << 24) | (file[at + 1] << 16) | (file[at + 2] << 8) | file[at + 3];
    if (std::memcmp(&file[at + 4], "IDAT", 4) == 0)
      zdata.insert(zdata.end(), file.begin() + at + 8, file.begin() + at + 8 + len);
    at += 12 + len;
  }
  Bytes filtered((width * 3 + 1) * height);
  uLongf size = filtered.size();
  ASSERT_EQ(uncompress(filtered.data(), &size, zdata.data(), zdata.size()), Z_OK);
  ASSERT_EQ(size, filtered.size());
  std::set<int> seen;
  for (int row = 0; row < height; ++row) seen.insert(filtered[row * (width * 3 + 1)]);
  EXPECT_EQ(seen.size(), 5u);
  for (int predictor : {10, 15}) {
    for (size_t chunk : {1, 13, 1000})
      EXPECT_EQ(undoInChunks({predictor, width, 3, 8}, filtered, chunk), pixels);
  }
}

TEST(RowPredictors, PngUndoRefusesFilterTypeFive) {
  Predictor pr({10, 4, 1, 8});
  // The first row, type 0, is valid; the second starts with type 5. The call asks for both rows
  // and returns -1, not the four bytes it could have delivered.
  Bytes encoded = {0, 1, 2, 3, 4, 5, 9, 9, 9, 9};
  Cursor cursor{&encoded, 0};
  uint8_t out[8];
  EXPECT_EQ(rowUnpredictPNG(&pr.p, out, 8, fetchFromCursor, &cursor), -1);
  EXPECT_EQ(pr.p.error, RowPredictorError::BadFilterType);
}

TEST(RowPredictors, UndoReportsAFailingSource) {
  for (int predictor : {2, 12}) {
    Predictor pr({predictor, 4, 1, 8});
    uint8_t out[8];
    auto failing = [](void *, uint8_t *, uint32_t) -> int32_t { return -1; };
    int32_t got = predictor == 2 ? rowUnpredictTIFF(&pr.p, out, 8, failing, nullptr)
                                 : rowUnpredictPNG(&pr.p, out, 8, failing, nullptr);
    EXPECT_EQ(got, -1);
    EXPECT_EQ(pr.p.error, RowPredictorError::Source);
  }
}

TEST(RowPredictors, InitRefusesLayoutsItCannotServe) {
  // Sample sizes of 3 and 12 bits, and a zero in each of the three fields, are refused. The last
  // layout multiplies to 2^38 bits, or 2^35 bytes a row, too large for a 32-bit size.
  const RowPredictorParams refused[] = {{2, 10, 1, 3},  {2, 10, 1, 12}, {2, 0, 1, 8},
                                        {12, 10, 0, 8}, {11, 10, 1, 0}, {2, 0x40000000, 16, 16}};
  for (const RowPredictorParams &params : refused) {
    RowPredictor p;
    EXPECT_FALSE(rowPredictorInit(&p, params, standardHeap()))
        << params.predictor << " " << params.bitspercomponent;
    EXPECT_EQ(p.error, RowPredictorError::Layout);
    rowPredictorEnd(&p);
    EXPECT_EQ(counted::live, 0);
  }
  counted::reset();
}

TEST(RowPredictors, FailedWorkAllocationFailsTheCall) {
  for (int predictor : {2, 11}) {
    counted::reset(1); /* the tail only */
    RowPredictor p;
    // Init succeeds with the one allocation allowed. The work buffer is requested only by the
    // first predict call, which is where the failure must show.
    ASSERT_TRUE(rowPredictorInit(&p, {predictor, 4, 1, 8},
                                 Allocator{counted::allocate, counted::release, counted::reallocate}));
    Bytes raw(16, 1);
    int32_t made = predictor == 2 ? rowPredictTIFF(&p, raw.data(), 16) : rowPredictPNG(&p, raw.data(), 16);
    EXPECT_EQ(made, -1);
    EXPECT_EQ(p.error, RowPredictorError::Memory);
    rowPredictorEnd(&p);
    EXPECT_EQ(counted::live, 0);
  }
  counted::reset();
}
