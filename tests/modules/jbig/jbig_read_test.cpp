// JBIG reading: files made by pbmtojbg read by row and as a frame from every
// source kind, and the failures of damaged, truncated and oversized data.
#include <gtest/gtest.h>

#include "bilevel_test_tools.h"

namespace {

// 37 is not a multiple of 8: a row takes 5 bytes, or 40 bits, and its last 3 bits are padding.
// Those bits are cleared before comparing, as they carry no image.
const int kWidth = 37, kHeight = 23;

class JbigRead : public ::testing::TestWithParam<Kind> {};

// Reads the same image by rows and then, with a second record, as a frame. Row reading leaves the
// record in ryxINITEDREAD until it is destroyed, whereas the frame call brings it back to the
// default state by itself.
TEST_P(JbigRead, RowsAndFrameMatchTheToolsImage) {
  ScratchDir dir;
  const Bytes rows = bitmap(kWidth, kHeight);
  const Bytes jbig = jbigFromTool(dir, rows, kWidth, kHeight);

  ModuleRecord reader(ryxDestroyJBIG);
  reader.setSource(GetParam(), jbig, 7);
  reader.setFunctionPieces(5);
  ASSERT_EQ(ryxJBIGGetInfo(reader.get()), 1) << ::testing::PrintToString(reader.errors());
  EXPECT_EQ(reader->state, ryxINITEDREAD);
  EXPECT_EQ(reader->srcwidth, kWidth);
  EXPECT_EQ(reader->srcheight, kHeight);
  EXPECT_EQ(reader->srcbitspersample, 1);
  EXPECT_EQ(reader->srccolorspace, 11);
  EXPECT_EQ(reader->fbufcolorspace, 1);
  EXPECT_EQ(clearPadding(reader.readRows(ryxJBIGReadNextScanLine), kWidth, kHeight), rows);
  // The bitmap holds the image's rows and no more.
  Bytes extra(8);
  // All 23 rows have been taken, so one more read must give 0 and a message instead of running
  // past the bitmap.
  EXPECT_EQ(ryxJBIGReadNextScanLine(reader.get(), extra.data(), int32_t(extra.size())), 0);
  EXPECT_TRUE(reader.reported("No more lines to read."));
  ryxDestroyJBIG(reader.get());
  EXPECT_EQ(reader->state, ryxDEFAULTSTATE);
  EXPECT_EQ(reader->handle, nullptr);
  EXPECT_EQ(reader->buffer, nullptr);

  ModuleRecord frame(ryxDestroyJBIG);
  frame.setSource(GetParam(), jbig, 7);
  ASSERT_EQ(ryxJBIGToFrameBuffer(frame.get()), 1);
  EXPECT_EQ(frame->fbufwidth, kWidth);
  EXPECT_EQ(frame->fbufheight, kHeight);
  EXPECT_EQ(frame->fbufcolorspace, 1);
  EXPECT_EQ(frame->fbufblackis1, 1);
  EXPECT_EQ(frame->state, ryxDEFAULTSTATE);
  EXPECT_EQ(clearPadding(frame.takeFrame(), kWidth, kHeight), rows);
}

INSTANTIATE_TEST_SUITE_P(Sources, JbigRead, ::testing::Values(Kind::File, Kind::Buffer, Kind::Function),
                         [](const ::testing::TestParamInfo<Kind> &i) {
                           return std::string(kindName(i.param));
                         });

TEST(JbigReadRecord, GetInfoAgainAndRowsInterleavedWithAFrame) {
  // A second GetInfo replaces the first decoder (the sanitizer build sees a
  // leak otherwise); a frame taken while rows are read leaves the rows be.
  ScratchDir dir;
  const Bytes rows = bitmap(kWidth, kHeight);
  const Bytes jbig = jbigFromTool(dir, rows, kWidth, kHeight);
  ModuleRecord reader(ryxDestroyJBIG);
  reader.setSource(Kind::Buffer, jbig);
  ASSERT_EQ(ryxJBIGGetInfo(reader.get()), 1);
  ASSERT_EQ(ryxJBIGGetInfo(reader.get()), 1);
  const int32_t rowBytes = (kWidth + 7) / 8;
  Bytes first(size_t(rowBytes), 0);
  // One row is taken before the frame and the rest after it, so the row position has to survive
  // the frame call. (37 + 7) / 8 gives 5 bytes for each row.
  ASSERT_EQ(ryxJBIGReadNextScanLine(reader.get(), first.data(), rowBytes), rowBytes);
  ASSERT_EQ(ryxJBIGToFrameBuffer(reader.get()), 1);
  EXPECT_EQ(clearPadding(reader.takeFrame(), kWidth, kHeight), rows);
  Bytes rest;
  // Starts at 1 because row 0 is already in first; had the frame call moved the position, the
  // joined rows would not match.
  for (int y = 1; y < kHeight; ++y) {
    Bytes row(static_cast<size_t>(rowBytes), 0);
    ASSERT_EQ(ryxJBIGReadNextScanLine(reader.get(), row.data(), rowBytes), rowBytes) << y;
    rest.insert(rest.end(), row.begin(), row.end());
  }
  first.insert(first.end(), rest.begin(), rest.end());
  EXPECT_EQ(clearPadding(first, kWidth, kHeight), rows);
}

// Nine pixels need (9 + 7) / 8 = 2 bytes, so a 1-byte buffer is refused. The refusal must not end
// the reading: the same record then delivers a row into 2 bytes. No GetInfo comes first, so the
// row call has to set up the decoder itself.
TEST(JbigReadRecord, ARowBufferShorterThanARowIsRefused) {
  ScratchDir dir;
  const Bytes jbig = jbigFromTool(dir, bitmap(9, 4), 9, 4);
  ModuleRecord reader(ryxDestroyJBIG);
  reader.setSource(Kind::Buffer, jbig);
  uint8_t row[2];
  EXPECT_EQ(ryxJBIGReadNextScanLine(reader.get(), row, 1), 0);
  EXPECT_TRUE(reader.reported("Not enought space in line buffer."));
  EXPECT_EQ(ryxJBIGReadNextScanLine(reader.get(), row, 2), 2);
}

TEST(JbigReadRecord, DamagedTruncatedAndOversizedDataFailCleanly) {
  ScratchDir dir;
  const Bytes jbig = jbigFromTool(dir, bitmap(kWidth, kHeight), kWidth, kHeight);
  // A header that claims 2^31 x 2^31 pixels, then a few bytes of data:
  // refused before anything of that size is allocated.
  Bytes huge = {0, 0, 1, 0, 0x7F, 0xFF, 0xFF, 0xF0, 0x7F, 0xFF, 0xFF, 0xF0, 0, 0, 0, 128, 0, 0, 0, 0};
  huge.insert(huge.end(), 64, 0);
  struct Case {
    const char *name;
    Bytes data;
  } cases[] = {
      {"header only", Bytes(jbig.begin(), jbig.begin() + 20)},
      {"half the data", Bytes(jbig.begin(), jbig.begin() + long(jbig.size() / 2))},
      {"a few header bytes", Bytes(jbig.begin(), jbig.begin() + 7)},
      {"empty", Bytes()},
      {"huge image", huge},
  };
  for (const Case &c : cases) {
    // Each case runs from a buffer, whose length is known at the start, and from a function, where
    // the end shows only while reading. Both must give the same message.
    for (Kind kind : {Kind::Buffer, Kind::Function}) {
      ModuleRecord reader(ryxDestroyJBIG);
      reader.setSource(kind, c.data);
      EXPECT_EQ(ryxJBIGGetInfo(reader.get()), 0) << c.name;
      EXPECT_TRUE(reader.reported("Problem with input JBIG data.")) << c.name;
      EXPECT_EQ(reader->state, ryxDEFAULTSTATE) << c.name;
      // The frame call is made on the record that has just failed, so it must fail again by itself
      // and leave no frame pointer behind.
      EXPECT_EQ(ryxJBIGToFrameBuffer(reader.get()), 0) << c.name;
      EXPECT_EQ(reader->fbuffer, nullptr) << c.name;
    }
  }
  ModuleRecord failing(ryxDestroyJBIG);
  failing.setSource(Kind::Function, jbig);
  // Here the function source is set to fail with -1, and the record must say that reading went
  // wrong. Compare the cases above, where the data merely runs out and the message blames the JBIG
  // data.
  failing.setFunctionPieces(16, -1);
  // Half the data makes certain that the decoder still needs more input when the failure comes;
  // with the whole image it could finish without meeting it.
  Bytes cut(jbig.begin(), jbig.begin() + long(jbig.size() / 2));
  failing.setSource(Kind::Function, cut);
  failing.setFunctionPieces(16, -1);
  EXPECT_EQ(ryxJBIGGetInfo(failing.get()), 0);
  EXPECT_TRUE(failing.reported("Error in reading jbg data."));
}

}  // namespace
