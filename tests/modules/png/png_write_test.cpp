// PNG writers: every raw layout, row by row and as a frame, to each
// destination kind; pngcheck validates the files and ImageMagick's decoding
// must give back the samples that were written.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "image_tools.h"
#include "module_record.h"

namespace {

// One image layout in the form the record wants it, plus what the tools should see in the result.
// srcbits is the depth of the samples handed to the writer and destbits the depth asked of the
// file, so the two differ only where a reduction is tested.
struct WriteCase {
  const char *name;
  int32_t rawcolorspace;
  // Bilevel rows give destbits as 8 although the file is expected to be 1-bit grayscale, so for
  // them destbits is not the stored depth.
  int32_t srcbits, destbits;
  int32_t blackis1;
  int channels;              // samples per pixel; 0 for bilevel
  const char *pngcheckType;  // how pngcheck -v names the stored image (bits per pixel)
};

// Tests further down pick rows by index: 2 is Gray8, 4 is RgbAlpha8 and 5 is Rgb8. New rows belong
// at the end, because inserting one earlier silently changes what those tests write.
const WriteCase kWriteCases[] = {
    {"BilevelBlackIs1", 1, 1, 8, 1, 0, "1-bit grayscale"},
    {"BilevelBlackIs0", 1, 1, 8, 0, 0, "1-bit grayscale"},
    {"Gray8", 2, 8, 8, 0, 1, "8-bit grayscale"},
    {"GrayAlpha8", 3, 8, 8, 0, 2, "16-bit grayscale+alpha"},
    {"RgbAlpha8", 7, 8, 8, 0, 4, "32-bit RGB+alpha"},
    {"Rgb8", 8, 8, 8, 0, 3, "24-bit RGB"},
    {"Gray16", 2, 16, 16, 0, 1, "16-bit grayscale"},
    {"Rgb16", 8, 16, 16, 0, 3, "48-bit RGB"},
    {"Rgb16To8", 8, 16, 8, 0, 3, "24-bit RGB"},
};

// A width of 21 is not a multiple of 8, so a bilevel row takes 3 bytes and ends in 3 padding bits.
const int32_t kWidth = 21, kHeight = 6;

// Size of one row as the caller passes it, so it follows srcbits and not destbits. Rgb16To8 gives
// 21 * 3 * 2 = 126 bytes per row even though the file keeps 63; a bilevel row is (21 + 7) / 8 = 3.
size_t callerRowBytes(const WriteCase &c) {
  if (c.channels == 0) return (kWidth + 7) / 8;
  return size_t(kWidth) * size_t(c.channels) * size_t(c.srcbits / 8);
}

// What ImageMagick must decode from the written file, in the caller's
// layout at the stored depth.
Bytes expectedFromFile(const std::string &path, const WriteCase &c) {
  // Bilevel files are decoded to 8-bit gray and packed again with the case's own polarity, so both
  // blackis1 settings can be compared with the caller's bits directly.
  if (c.channels == 0) return packGray(magickPixels(path, "gray", 8), kWidth, kHeight, c.blackis1 != 0);
  return magickSamples(path, c.channels, c.destbits == 16 && c.srcbits == 16 ? 16 : 8);
}

// The caller's samples as stored: 16-bit samples reduced to their high byte
// when the file is 8-bit.
Bytes storedFrom(const Bytes &caller, const WriteCase &c) {
  if (!(c.srcbits == 16 && c.destbits != 16)) return caller;
  Bytes high;
  // Samples are low byte first in the caller's rows, so the high bytes sit at the odd offsets: the
  // pair 0x34, 0x12 is stored as 0x12.
  for (size_t i = 1; i < caller.size(); i += 2) high.push_back(caller[i]);
  return high;
}

// Fills in only the geometry and sample format of the source. The destination, and the fbuf fields
// when a whole frame is written, are left to each test.
void describeImage(ModuleRecord &rec, const WriteCase &c) {
  rec->rawcolorspace = c.rawcolorspace;
  rec->rawblackis1 = c.blackis1;
  rec->srcwidth = kWidth;
  rec->srcheight = kHeight;
  rec->srcbitspersample = c.srcbits;
  rec->destbitspersample = c.destbits;
}

// Checks a finished file in two ways: pngcheck confirms the structure and stored type, then the
// decoded pixels are compared with the caller's samples after the same depth reduction the writer
// had to make.
void checkFile(const Bytes &png, const WriteCase &c, const Bytes &caller) {
  ScratchDir dir;
  const std::string path = dir.path("out.png");
  writeBytes(path, png);
  ToolResult check = runTool({"/usr/bin/pngcheck", "-v", path});
  EXPECT_EQ(check.exitCode, 0) << check.output;
  EXPECT_NE(check.output.find(c.pngcheckType), std::string::npos) << check.output;
  EXPECT_NE(check.output.find("non-interlaced"), std::string::npos) << check.output;
  Bytes stored = storedFrom(caller, c);
  // The test pattern also covers the 3 bits after the last pixel of each bilevel row. They are not
  // part of the image, so they must not decide the comparison.
  if (c.channels == 0) stored = clearPadding(stored, kWidth, kHeight);
  EXPECT_EQ(expectedFromFile(path, c), stored);
}

class PngWrite : public ::testing::TestWithParam<std::tuple<WriteCase, Kind>> {};

TEST_P(PngWrite, RowsMakeAValidFileWithTheSamePixels) {
  const WriteCase &c = std::get<0>(GetParam());
  const Bytes caller = patternBytes(callerRowBytes(c) * kHeight, 7);
  const Bytes original = caller;
  ModuleRecord rec(ryxDestroyPNG);
  // 1 MiB leaves ample room for the bounded kind: the largest case holds 126 * 6 = 756 bytes of
  // samples.
  rec.setDestination(std::get<1>(GetParam()), 1 << 20);
  describeImage(rec, c);
  const int32_t rowBytes = int32_t(callerRowBytes(c));
  for (int y = 0; y < kHeight; ++y)
    ASSERT_EQ(ryxPNGWriteNextScanLine(rec.get(), caller.data() + y * rowBytes, rowBytes), rowBytes) << y;
  // Writing the last row does not end the job: the state stays ryxWRITINGLINES until ryxDestroyPNG
  // resets it, so the output is read only after that call.
  EXPECT_EQ(rec->state, ryxWRITINGLINES);
  ryxDestroyPNG(rec.get());
  EXPECT_EQ(rec->state, ryxDEFAULTSTATE);
  EXPECT_EQ(caller, original);  // 16-to-8 reduction leaves the caller's rows alone
  checkFile(rec.output(), c, caller);
}

TEST_P(PngWrite, FrameMakesAValidFileWithTheSamePixels) {
  const WriteCase &c = std::get<0>(GetParam());
  const Bytes caller = patternBytes(callerRowBytes(c) * kHeight, 8);
  ModuleRecord rec(ryxDestroyPNG);
  rec.setDestination(std::get<1>(GetParam()), 1 << 20);
  describeImage(rec, c);
  // The writer gets a copy, so caller remains an untouched reference both for the in-place check
  // and for the pixel comparison.
  Bytes frame = caller;
  rec->fbuffer = frame.data();
  rec->fbuffersize = uint32_t(frame.size());
  rec->fbufwidth = kWidth;
  rec->fbufheight = kHeight;
  rec->fbufcolorspace = c.rawcolorspace;
  rec->fbufblackis1 = c.blackis1;
  ASSERT_EQ(ryxFrameBufferToPNG(rec.get()), 1);
  // Unlike the row writer, the frame call returns the record to its default state by itself, with
  // no ryxDestroyPNG in between.
  EXPECT_EQ(rec->state, ryxDEFAULTSTATE);
  EXPECT_EQ(frame, caller);  // the frame is not reduced in place
  // The vector owns this memory and, being declared after rec, is destroyed before it. Clearing
  // the pointer keeps the record from holding a dangling one during its own cleanup.
  rec->fbuffer = nullptr;
  checkFile(rec.output(), c, caller);
}

// Nine layouts by four destination kinds give 36 runs of each parameterised test, named by the
// layout followed by the kind.
INSTANTIATE_TEST_SUITE_P(Cases, PngWrite,
                         ::testing::Combine(::testing::ValuesIn(kWriteCases),
                                            ::testing::Values(Kind::File, Kind::Function, Kind::Bounded,
                                                              Kind::Buffer)),
                         [](const ::testing::TestParamInfo<std::tuple<WriteCase, Kind>> &info) {
                           return std::string(std::get<0>(info.param).name) +
                                  kindName(std::get<1>(info.param));
                         });

// Writes the Gray8 case as one frame at the given resolution and returns the file's bytes. The
// check inside is an EXPECT because gtest's ASSERT macros cannot be used in a function that
// returns a value.
Bytes writeGray(float xdpi, float ydpi) {
  ModuleRecord rec(ryxDestroyPNG);
  rec.setDestination(Kind::Buffer);
  describeImage(rec, kWriteCases[2]);
  rec->destxdpi = xdpi;
  rec->destydpi = ydpi;
  Bytes frame = patternBytes(size_t(kWidth) * kHeight, 9);
  rec->fbuffer = frame.data();
  rec->fbuffersize = uint32_t(frame.size());
  rec->fbufwidth = kWidth;
  rec->fbufheight = kHeight;
  rec->fbufcolorspace = 2;
  EXPECT_EQ(ryxFrameBufferToPNG(rec.get()), 1);
  rec->fbuffer = nullptr;
  return rec.output();
}

TEST(PngWriteResolution, PhysOnlyWhenBothResolutionsAreGiven) {
  ScratchDir dir;
  writeBytes(dir.path("one.png"), writeGray(300, 0));
  ToolResult one = runTool({"/usr/bin/pngcheck", "-v", dir.path("one.png")});
  EXPECT_EQ(one.exitCode, 0) << one.output;
  EXPECT_EQ(one.output.find("pHYs"), std::string::npos) << one.output;

  writeBytes(dir.path("both.png"), writeGray(300, 300));
  ToolResult both = runTool({"/usr/bin/pngcheck", "-v", dir.path("both.png")});
  EXPECT_EQ(both.exitCode, 0) << both.output;
  // 300 dots per inch is 300 / 0.0254 = 11811.02 per metre, which the file holds as the whole
  // number 11811.
  EXPECT_NE(both.output.find("11811x11811 pixels/meter"), std::string::npos) << both.output;
}

TEST(PngWriteBounded, AppendsWithinCapacityAndRefusesWhatDoesNotFit) {
  const Bytes whole = writeGray(0, 0);
  const WriteCase &gray = kWriteCases[2];
  // Same size and pattern seed as in writeGray, which the byte-for-byte comparison with whole
  // depends on.
  Bytes frame = patternBytes(size_t(kWidth) * kHeight, 9);
  // The exact file size must succeed and one byte less must fail, which pins the limit from both
  // sides.
  for (uint32_t capacity : {uint32_t(whole.size()), uint32_t(whole.size() - 1)}) {
    SCOPED_TRACE(capacity);
    ModuleRecord rec(ryxDestroyPNG);
    rec.setDestination(Kind::Bounded, capacity);
    describeImage(rec, gray);
    rec->fbuffer = frame.data();
    rec->fbuffersize = uint32_t(frame.size());
    rec->fbufwidth = kWidth;
    rec->fbufheight = kHeight;
    rec->fbufcolorspace = 2;
    const bool fits = capacity == whole.size();
    EXPECT_EQ(ryxFrameBufferToPNG(rec.get()), fits ? 1 : 0);
    rec->fbuffer = nullptr;
    if (fits) {
      EXPECT_EQ(*rec->destdatasize, whole.size());
      EXPECT_EQ(rec.output(), whole);
    } else {
      EXPECT_TRUE(rec.reported("write error"));
      // A failed write may leave part of the file behind, but the reported size must stay within
      // the capacity.
      EXPECT_LE(*rec->destdatasize, capacity);
    }
  }
}

TEST(PngWriteRefusals, LayoutsAndSizesTheWritersCannotStore) {
  ModuleRecord rows(ryxDestroyPNG);
  rows.setDestination(Kind::Buffer);
  describeImage(rows, kWriteCases[5]);
  Bytes row(size_t(kWidth) * 3);
  // An Rgb8 row is 21 * 3 = 63 bytes, so 62 is refused. The same record then accepts the full row,
  // showing that a wrong length does not spoil the job.
  EXPECT_EQ(ryxPNGWriteNextScanLine(rows.get(), row.data(), int32_t(row.size()) - 1), 0);
  EXPECT_TRUE(rows.reported("Invalid line size."));
  EXPECT_EQ(ryxPNGWriteNextScanLine(rows.get(), row.data(), int32_t(row.size())), int32_t(row.size()));

  for (int32_t space : {4, 5}) {
    ModuleRecord rec(ryxDestroyPNG);
    rec.setDestination(Kind::Buffer);
    describeImage(rec, kWriteCases[5]);
    rec->rawcolorspace = space;
    EXPECT_EQ(ryxPNGWriteNextScanLine(rec.get(), row.data(), int32_t(row.size())), 0);
    EXPECT_TRUE(rec.reported("Unsupported color space."));
    // The refusal must come before the record enters the writing state.
    EXPECT_EQ(rec->state, ryxDEFAULTSTATE);
  }

  ModuleRecord wider(ryxDestroyPNG);
  wider.setDestination(Kind::Buffer);
  describeImage(wider, kWriteCases[5]);
  wider->destbitspersample = 16;
  EXPECT_EQ(ryxPNGWriteNextScanLine(wider.get(), row.data(), int32_t(row.size())), 0);
  EXPECT_TRUE(wider.reported("Compressing from 8 to 16 bits image is not supported."));

  ModuleRecord unknown(ryxDestroyPNG);
  describeImage(unknown, kWriteCases[5]);
  unknown->dest = 9;
  EXPECT_EQ(ryxPNGWriteNextScanLine(unknown.get(), row.data(), int32_t(row.size())), 0);
  EXPECT_TRUE(unknown.reported("Unsupported output"));
}

// The height is cut to 2, so the third row is refused with 0. The two rows already accepted must
// still end up as a valid file once ryxDestroyPNG has run.
TEST(PngWriteRefusals, ARowPastTheHeightIsAnError) {
  ModuleRecord rec(ryxDestroyPNG);
  rec.setDestination(Kind::Buffer);
  describeImage(rec, kWriteCases[2]);
  rec->srcheight = 2;
  Bytes row(size_t(kWidth), 0x40);
  EXPECT_EQ(ryxPNGWriteNextScanLine(rec.get(), row.data(), kWidth), kWidth);
  EXPECT_EQ(ryxPNGWriteNextScanLine(rec.get(), row.data(), kWidth), kWidth);
  EXPECT_EQ(ryxPNGWriteNextScanLine(rec.get(), row.data(), kWidth), 0);
  EXPECT_TRUE(rec.reported("No more lines to write"));
  ryxDestroyPNG(rec.get());
  ScratchDir dir;
  writeBytes(dir.path("two.png"), rec.output());
  EXPECT_EQ(runTool({"/usr/bin/pngcheck", "-v", dir.path("two.png")}).exitCode, 0);
  EXPECT_EQ(magickPixels(dir.path("two.png"), "gray", 8), Bytes(size_t(kWidth) * 2, 0x40));
}

TEST(PngWriteRefusals, FramesThatWouldBeReadPastTheirEnd) {
  // Four 1-bit colours have no PNG form; a frame smaller than its geometry
  // is refused rather than read past its end.
  Bytes frame(size_t(kWidth) * kHeight, 0);
  struct Case {
    int32_t space;
    uint32_t size;
  };
  // The first size is 11 bytes per row times 6 rows, 66 in all, for four 1-bit colours. The second
  // is 125, one byte short of the 21 * 6 that 8-bit gray needs. Both are turned away with the same
  // message.
  for (Case c : {Case{4, uint32_t((4 * kWidth + 7) / 8 * kHeight)}, Case{2, uint32_t(frame.size() - 1)}}) {
    ModuleRecord rec(ryxDestroyPNG);
    rec.setDestination(Kind::Buffer);
    describeImage(rec, kWriteCases[2]);
    rec->fbuffer = frame.data();
    rec->fbuffersize = c.size;
    rec->fbufwidth = kWidth;
    rec->fbufheight = kHeight;
    rec->fbufcolorspace = c.space;
    EXPECT_EQ(ryxFrameBufferToPNG(rec.get()), 0);
    EXPECT_TRUE(rec.reported("Incompatible frametype"));
    rec->fbuffer = nullptr;
  }
}

TEST(PngWrite, AFileTheModuleOwnsIsClosedAfterTheFrame) {
  ScratchDir dir;
  ModuleRecord rec(ryxDestroyPNG);
  describeImage(rec, kWriteCases[2]);
  rec->dest = ryxFILE;
  rec->destfp = fopen(dir.path("owned.png").c_str(), "wb");
  // With fpflags at 0 the frame call is expected to close the stream and null destfp, so the test
  // does not close it. pngcheck opens the file by name afterwards and needs the buffered data to
  // be on disk.
  rec->fpflags = 0;
  Bytes frame = patternBytes(size_t(kWidth) * kHeight, 10);
  rec->fbuffer = frame.data();
  rec->fbuffersize = uint32_t(frame.size());
  rec->fbufwidth = kWidth;
  rec->fbufheight = kHeight;
  rec->fbufcolorspace = 2;
  ASSERT_EQ(ryxFrameBufferToPNG(rec.get()), 1);
  rec->fbuffer = nullptr;
  EXPECT_EQ(rec->destfp, nullptr);
  ToolResult check = runTool({"/usr/bin/pngcheck", "-v", dir.path("owned.png")});
  EXPECT_EQ(check.exitCode, 0) << check.output;
}

TEST(PngRoundTrip, RowsWrittenReadBackUnchanged) {
  const WriteCase &c = kWriteCases[4];  // RGB with alpha
  const Bytes caller = patternBytes(callerRowBytes(c) * kHeight, 11);
  ModuleRecord out(ryxDestroyPNG);
  out.setDestination(Kind::Buffer);
  describeImage(out, c);
  const int32_t rowBytes = int32_t(callerRowBytes(c));
  for (int y = 0; y < kHeight; ++y)
    ASSERT_EQ(ryxPNGWriteNextScanLine(out.get(), caller.data() + y * rowBytes, rowBytes), rowBytes);
  // Ends the file before its bytes are handed to the reader below.
  ryxDestroyPNG(out.get());

  ModuleRecord in(ryxDestroyPNG);
  in.setSource(Kind::Buffer, out.output());
  // The caller's rows carry four samples per pixel, so alpha has to be kept for the rows read back
  // to match them.
  in->keepalpha = 1;
  ASSERT_EQ(ryxPNGGetInfo(in.get()), 1);
  EXPECT_EQ(in.readRows(ryxPNGReadNextScanLine), caller);
}

}  // namespace
