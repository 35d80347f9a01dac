// BMP writer: bilevel, gray and RGB rows to a file or a memory block; the
// header fields are checked byte by byte and ImageMagick's decoding must
// give back the rows written. Strips, resolution and refusals too.
#include <gtest/gtest.h>
#include <stdint.h>

#include "image_tools.h"
#include "module_record.h"

namespace {

// Assembles the value from single bytes, lowest first, so the result does not depend on the host's
// byte order. It reads b[at] to b[at + 3] without a range check; the tests assert the file's size
// before they call it.
uint32_t le32(const Bytes &b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Couples the settings given to the writer with the values the header must then show. linesize is
// the unpadded row handed in, and padding is what the file adds to reach a multiple of four: 101
// RGB pixels make 303 bytes plus 1, 21 bilevel pixels make 3 bytes plus 1.
struct WriteCase {
  const char *name;
  int32_t rawcolorspace;
  int32_t width;
  int32_t blackis1;
  int channels;      // 0: packed 1-bit rows
  uint32_t bits;     // bit count in the file
  uint32_t colours;  // colours-used field
  int32_t linesize;
  int32_t padding;
};

// The order matters: the strip, refusal and early-destroy tests pick the gray case as kCases[2]
// and the RGB case as kCases[3].
const WriteCase kCases[] = {
    {"BilevelBlackIs1Width3", 1, 3, 1, 0, 1, 2, 1, 3},
    {"BilevelBlackIs0Width21", 1, 21, 0, 0, 1, 2, 3, 1},
    {"GrayWidth100", 2, 100, 0, 1, 8, 256, 100, 0},
    {"RgbWidth101", 8, 101, 0, 3, 24, 0, 303, 1},
};

const int32_t kHeight = 5;

// Must run before the first row is written, since the writer works out its layout then. The two
// resolutions differ so that swapped axes would show in the header. Tests that need another width
// set srcwidth again afterwards.
void describe(ModuleRecord &rec, const WriteCase &c, int32_t height = kHeight) {
  rec->rawcolorspace = c.rawcolorspace;
  rec->rawblackis1 = c.blackis1;
  rec->srcwidth = c.width;
  rec->srcheight = height;
  rec->destxdpi = 300;
  rec->destydpi = 72;
}

// Writes whole rows and ends the file. rows.size() must be a multiple of linesize, or the last
// call would read past the end. The output is taken after ryxDestroyBMP, which must also leave the
// record in its default state with no handle or strip.
Bytes writeRows(ModuleRecord &rec, const Bytes &rows, int32_t linesize) {
  for (size_t at = 0; at < rows.size(); at += size_t(linesize))
    EXPECT_EQ(ryxBMPWriteNextScanLine(rec.get(), rows.data() + at, linesize), linesize);
  ryxDestroyBMP(rec.get());
  EXPECT_EQ(rec->state, ryxDEFAULTSTATE);
  EXPECT_EQ(rec->handle, nullptr);
  EXPECT_EQ(rec->stripbuffer, nullptr);
  return rec.output();
}

class BmpWrite : public ::testing::TestWithParam<std::tuple<WriteCase, Kind>> {};

TEST_P(BmpWrite, MakesAFileImageMagickReadsBack) {
  const WriteCase &c = std::get<0>(GetParam());
  const Bytes rows = patternBytes(size_t(c.linesize) * kHeight, 40);
  ModuleRecord rec(ryxDestroyBMP);
  rec.setDestination(std::get<1>(GetParam()));
  describe(rec, c);
  // The first row goes in on its own because the derived fields below are set by that call and
  // have to be looked at before writeRows destroys the writer's state.
  ASSERT_EQ(ryxBMPWriteNextScanLine(rec.get(), rows.data(), c.linesize), c.linesize);
  EXPECT_EQ(rec->linesize, c.linesize);
  EXPECT_EQ(rec->rowpadding, c.padding);
  EXPECT_EQ(rec->srcbitspersample, int32_t(c.bits));
  Bytes rest(rows.begin() + c.linesize, rows.end());
  const Bytes bmp = writeRows(rec, rest, c.linesize);

  // A colour table entry takes four bytes: 8 bytes for two colours, 1024 for 256, none at 24 bits.
  const uint32_t table = c.bits == 24 ? 0 : 4 * c.colours;
  const uint32_t padded = uint32_t(c.linesize + c.padding);
  // 54 is the 14-byte file header plus the 40-byte info header. The 21-pixel bilevel case gives 54
  // + 8 + 4 * 5 = 82 bytes, the RGB case 54 + 0 + 304 * 5 = 1574.
  ASSERT_EQ(bmp.size(), 54 + table + padded * kHeight);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  EXPECT_EQ(le32(bmp, 2), bmp.size());
  EXPECT_EQ(le32(bmp, 6), 0u);
  EXPECT_EQ(le32(bmp, 10), 54 + table);
  EXPECT_EQ(le32(bmp, 14), 40u);
  EXPECT_EQ(le32(bmp, 18), uint32_t(c.width));
  // A positive height in a BMP means that the rows are stored bottom-up.
  EXPECT_EQ(le32(bmp, 22), uint32_t(kHeight));
  // Two 16-bit fields read as one: the plane count 1 in the low half and the bit count in the high
  // half.
  EXPECT_EQ(le32(bmp, 26), 1u | c.bits << 16);
  EXPECT_EQ(le32(bmp, 30), 0u);
  // Pixels per metre, rounded: 300 / 0.0254 = 11811.02 gives 11811, and 72 / 0.0254 = 2834.6 gives
  // 2835.
  EXPECT_EQ(le32(bmp, 38), 11811u);
  EXPECT_EQ(le32(bmp, 42), 2835u);
  EXPECT_EQ(le32(bmp, 46), c.colours);

  ScratchDir dir;
  writeBytes(dir.path("out.bmp"), bmp);
  if (c.channels == 0) {
    // 1-bits are black when rawblackis1 says so, white otherwise.
    Bytes back = packGray(magickPixels(dir.path("out.bmp"), "gray", 8), c.width, kHeight, c.blackis1 != 0);
    // The pattern also fills the unused bits at the end of a row, five of eight at width 3, and
    // these carry no pixels, so they are cleared before comparing.
    EXPECT_EQ(back, clearPadding(rows, c.width, kHeight));
  } else {
    EXPECT_EQ(magickSamples(dir.path("out.bmp"), c.channels, 8), rows);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BmpWrite,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(Kind::File, Kind::Buffer)),
                         [](const ::testing::TestParamInfo<std::tuple<WriteCase, Kind>> &info) {
                           // GoogleTest needs a distinct name for each combination, so the
                           // destination kind is appended to the case name.
                           return std::string(std::get<0>(info.param).name) +
                                  kindName(std::get<1>(info.param));
                         });

// 1000 RGB pixels make 3000 bytes, already a multiple of four, and 2097152 / 3000 = 699.05, hence
// 699 rows. The image has 1000 rows, so it is taller than one strip.
TEST(BmpWriteStrips, RowsPerStripFollowTheTwoMebibyteLimit) {
  ModuleRecord rec(ryxDestroyBMP);
  rec.setDestination(Kind::Buffer);
  describe(rec, kCases[3], 1000);
  rec->srcwidth = 1000;
  Bytes row(3000, 7);
  ASSERT_EQ(ryxBMPWriteNextScanLine(rec.get(), row.data(), 3000), 3000);
  EXPECT_EQ(rec->striprows, 699);
  EXPECT_NE(rec->stripbuffer, nullptr);  // the strip still gathers rows
}

TEST(BmpWriteStrips, WideGrayRowsLandBottomUpAcrossStrips) {
  // One mebibyte per gray row, so two rows fill a strip and the third row needs a second strip.
  // The width is a multiple of four, so no padding shifts the offsets below.
  const int32_t width = 1048576;
  ModuleRecord rec(ryxDestroyBMP);
  rec.setDestination(Kind::Buffer);
  describe(rec, kCases[2], 3);
  rec->srcwidth = width;
  Bytes rows;
  // Each row holds a single value, so one byte at a row's start tells which row landed there.
  for (uint8_t v : {0x11, 0x22, 0x33}) rows.insert(rows.end(), size_t(width), v);
  ASSERT_EQ(ryxBMPWriteNextScanLine(rec.get(), rows.data(), width), width);
  EXPECT_EQ(rec->striprows, 2);
  Bytes rest(rows.begin() + width, rows.end());
  Bytes bmp = writeRows(rec, rest, width);
  const size_t data = 54 + 1024;
  ASSERT_EQ(bmp.size(), data + 3 * size_t(width));
  EXPECT_EQ(le32(bmp, 2), bmp.size());
  EXPECT_EQ(bmp[data], 0x33);                      // image row 3 at the data offset
  EXPECT_EQ(bmp[data + size_t(width)], 0x22);      // row 2
  EXPECT_EQ(bmp[data + 2 * size_t(width)], 0x11);  // row 1 last
  EXPECT_EQ(bmp.back(), 0x11);
}

TEST(BmpWriteRefusals, LayoutsSizesAndRowsTheWriterCannotTake) {
  Bytes row(400, 0);
  struct Case {
    int32_t space, width, height, size;
    const char *text;
  };
  // Ten RGB pixels need 30 bytes, which is why 29 is refused. INT32_MAX pixels at 3 bytes in 2
  // rows come to 12884901882 bytes, past what the 32-bit size field holds. A negative height is
  // illegal, while a height of 0 gets as far as the row count.
  const Case cases[] = {
      {5, 10, 2, 40, "Unsupported raw type."},
      {8, 0, 2, 0, "Illegal width and/or height."},
      {8, 10, -1, 30, "Illegal width and/or height."},
      {8, INT32_MAX, 2, 30, "Illegal width and/or height."},  // the file would pass 4 GiB
      {8, 10, 2, 29, "Invalid line size."},
      {2, 10, 0, 10, "No more lines to write"},  // nothing to write into
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    ModuleRecord rec(ryxDestroyBMP);
    rec.setDestination(Kind::Buffer);
    rec->rawcolorspace = c.space;
    rec->srcwidth = c.width;
    rec->srcheight = c.height;
    EXPECT_EQ(ryxBMPWriteNextScanLine(rec.get(), row.data(), c.size), 0);
    EXPECT_TRUE(rec.reported(c.text)) << (rec.errors().empty() ? "" : rec.errors().back());
  }
}

TEST(BmpWriteRefusals, DestinationsThatCannotSeekAreRefused) {
  for (Kind kind : {Kind::Function, Kind::Bounded}) {
    SCOPED_TRACE(kindName(kind));
    ModuleRecord rec(ryxDestroyBMP);
    rec.setDestination(kind, 4096);
    describe(rec, kCases[2], 2);
    Bytes row(100, 3);
    EXPECT_EQ(ryxBMPWriteNextScanLine(rec.get(), row.data(), 100), 0);
    EXPECT_TRUE(rec.reported("Unsupported output"));
    // The refusing call itself must leave the record clean; ryxDestroyBMP has not been called at
    // this point.
    EXPECT_EQ(rec->state, ryxDEFAULTSTATE);
    EXPECT_EQ(rec->handle, nullptr);
  }
}

TEST(BmpWriteRefusals, ARowPastTheHeightIsAnError) {
  ModuleRecord rec(ryxDestroyBMP);
  rec.setDestination(Kind::Buffer);
  describe(rec, kCases[2], 2);
  Bytes row(100, 9);
  EXPECT_EQ(ryxBMPWriteNextScanLine(rec.get(), row.data(), 100), 100);
  EXPECT_EQ(ryxBMPWriteNextScanLine(rec.get(), row.data(), 100), 100);
  // The surplus row must not spoil the finished image: the file below still measures 54 + 1024 + 2
  // * 100 bytes.
  EXPECT_EQ(ryxBMPWriteNextScanLine(rec.get(), row.data(), 100), 0);
  EXPECT_TRUE(rec.reported("No more lines to write"));
  ryxDestroyBMP(rec.get());
  const Bytes bmp = rec.output();
  EXPECT_EQ(bmp.size(), 54u + 1024u + 200u);
}

TEST(BmpWrite, DestroyBeforeTheLastRowReleasesThePendingStrip) {
  ModuleRecord rec(ryxDestroyBMP);
  rec.setDestination(Kind::File);
  describe(rec, kCases[3], 4);
  Bytes row(303, 1);
  // One row of four leaves the strip partly filled, so ryxDestroyBMP has to release a strip that
  // was not completed by rows.
  ASSERT_EQ(ryxBMPWriteNextScanLine(rec.get(), row.data(), 303), 303);
  EXPECT_NE(rec->stripbuffer, nullptr);
  ryxDestroyBMP(rec.get());  // LeakSanitizer reports a strip left behind
  EXPECT_EQ(rec->stripbuffer, nullptr);
  EXPECT_EQ(rec->state, ryxDEFAULTSTATE);
}

TEST(BmpRoundTrip, WrittenRowsReadBackUnchanged) {
  for (const WriteCase &c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes rows = patternBytes(size_t(c.linesize) * kHeight, 41);
    ModuleRecord out(ryxDestroyBMP);
    out.setDestination(Kind::Buffer);
    describe(out, c);
    const Bytes bmp = writeRows(out, rows, c.linesize);

    ModuleRecord in(ryxDestroyBMP);
    in.setSource(Kind::Buffer, bmp);
    // The reader has to accept the header before its colour space and rows mean anything, so a
    // failure here ends the test.
    ASSERT_EQ(ryxBMPGetInfo(in.get()), 1);
    if (c.channels == 0) {
      // The table says which bit value is black; the bits come back unchanged.
      EXPECT_EQ(in->srccolorspace, c.blackis1 ? 11 : 12);
      EXPECT_EQ(clearPadding(in.readRows(ryxBMPReadNextScanLine), c.width, kHeight),
                clearPadding(rows, c.width, kHeight));
    } else {
      EXPECT_EQ(in->srccolorspace, c.channels == 1 ? 14 : 17);
      EXPECT_EQ(in.readRows(ryxBMPReadNextScanLine), rows);
    }
  }
}

}  // namespace
