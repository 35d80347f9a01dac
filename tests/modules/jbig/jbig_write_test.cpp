// JBIG writing: rows and frames encoded to every destination kind and read
// back with jbgtopbm, both polarities, and the refusals of the writers.
#include <gtest/gtest.h>

#include "bilevel_test_tools.h"

namespace {

// Rows from a generated bitmap go through the module's row writer or frame writer, and the
// finished stream is decoded by an outside program and compared with the bitmap. The row writer
// needs its destination and source fields set first and completes the stream in ryxDestroyJBIG, so
// output is read after that call; the frame writer's output is complete when it returns. Refusal
// tests check the return value together with the reported text. The width of 45 takes 6 bytes a
// row and leaves 3 padding bits, so padding mistakes can show.
const int kWidth = 45, kHeight = 19;

// The padding bits are flipped too, so 0-for-black input arrives with them set, and the writers
// must still give the stream of the clean rows.
Bytes inverted(Bytes bytes) {
  for (uint8_t &b : bytes) b = uint8_t(~b);
  return bytes;
}

// Writes the rows through the row writer and finishes with Destroy.
void writeRows(ModuleRecord &writer, const Bytes &rows, int width, int height, int blackIs1) {
  writer->srcwidth = width;
  writer->srcheight = height;
  writer->rawcolorspace = 1;
  writer->rawblackis1 = blackIs1;
  const int32_t rowBytes = (width + 7) / 8;
  // A failed ASSERT leaves this helper alone, not the calling test, which goes on to examine the
  // output.
  for (int y = 0; y < height; ++y)
    ASSERT_EQ(ryxJBIGWriteNextScanLine(writer.get(), rows.data() + size_t(y) * size_t(rowBytes), rowBytes),
              rowBytes)
        << y;
  ryxDestroyJBIG(writer.get());
  EXPECT_EQ(writer->state, ryxDEFAULTSTATE);
  EXPECT_EQ(writer->fbuffer, nullptr);
}

class JbigWrite : public ::testing::TestWithParam<Kind> {};

TEST_P(JbigWrite, RowsOfEitherPolarityAndFramesDecodeWithJbgtopbm) {
  ScratchDir dir;
  const Bytes rows = bitmap(kWidth, kHeight);
  Bytes streams[2];
  // The polarity doubles as the index: streams[1] comes from the rows as they are, streams[0] from
  // their inverse.
  for (int blackIs1 : {1, 0}) {
    ModuleRecord writer(ryxDestroyJBIG);
    writer.setDestination(GetParam(), 4096);
    writeRows(writer, blackIs1 ? rows : inverted(rows), kWidth, kHeight, blackIs1);
    EXPECT_TRUE(writer.errors().empty()) << ::testing::PrintToString(writer.errors());
    streams[blackIs1] = writer.output();
    EXPECT_EQ(rowsFromTool(dir, streams[blackIs1], kWidth, kHeight), rows);
  }
  EXPECT_EQ(streams[0], streams[1]);

  // A frame with 0 for black is turned in place, so a second encode of it
  // gives the same stream.
  Bytes white0 = inverted(rows);
  // Carried from one pass to the next: the first encode starts with 0, turns the pixels and sets
  // the flag to 1, so the second must leave them alone.
  int32_t blackIs1 = 0;
  Bytes outputs[2];
  for (Bytes &out : outputs) {
    ModuleRecord frame(ryxDestroyJBIG);
    frame.setDestination(GetParam(), 4096);
    frame->fbuffer = white0.data();
    frame->fbuffersize = uint32_t(white0.size());
    frame->fbufwidth = kWidth;
    frame->fbufheight = kHeight;
    frame->fbufcolorspace = 1;
    frame->fbufblackis1 = blackIs1;
    ASSERT_EQ(ryxFrameBufferToJBIG(frame.get()), 1) << ::testing::PrintToString(frame.errors());
    out = frame.output();
    blackIs1 = frame->fbufblackis1;
    // The pixels belong to white0, so the record lets go of them before it is destroyed.
    frame->fbuffer = nullptr;
  }
  EXPECT_EQ(blackIs1, 1);
  EXPECT_EQ(white0, rows);
  EXPECT_EQ(outputs[0], outputs[1]);
  EXPECT_EQ(rowsFromTool(dir, outputs[0], kWidth, kHeight), rows);
}

INSTANTIATE_TEST_SUITE_P(Destinations, JbigWrite,
                         ::testing::Values(Kind::File, Kind::Function, Kind::Bounded, Kind::Buffer),
                         [](const ::testing::TestParamInfo<Kind> &i) {
                           return std::string(kindName(i.param));
                         });

TEST(JbigWriteRecord, AFrameReadIsWrittenWithItsPolarity) {
  ScratchDir dir;
  const Bytes rows = bitmap(kWidth, kHeight);
  ModuleRecord frame(ryxDestroyJBIG);
  frame.setSource(Kind::Buffer, jbigFromTool(dir, rows, kWidth, kHeight));
  ASSERT_EQ(ryxJBIGToFrameBuffer(frame.get()), 1);
  // The frame and its polarity flag stay as the reader left them; just the destination is added.
  frame.setDestination(Kind::Buffer);
  ASSERT_EQ(ryxFrameBufferToJBIG(frame.get()), 1);
  EXPECT_EQ(rowsFromTool(dir, frame.output(), kWidth, kHeight), rows);
  frame.takeFrame();
}

TEST(JbigWriteRecord, LargeImagesGrowTheBufferBlock) {
  // Noise compresses badly: the stream outgrows the first block many times.
  ScratchDir dir;
  const int width = 1021, height = 300;
  // A row of 1021 pixels takes 128 bytes, 38400 in all. The 3 padding bits of each row are cleared
  // because the decoded rows come back with them clear.
  Bytes noise = patternBytes(size_t(width + 7) / 8 * height, 11);
  noise = clearPadding(noise, width, height);
  ModuleRecord writer(ryxDestroyJBIG);
  writer.setDestination(Kind::Buffer);
  writeRows(writer, noise, width, height, 1);
  EXPECT_TRUE(writer.errors().empty()) << ::testing::PrintToString(writer.errors());
  EXPECT_EQ(rowsFromTool(dir, writer.output(), width, height), noise);
}

TEST(JbigWriteRecord, RefusedRowsAndFrames) {
  const Bytes rows = bitmap(9, 3);
  ModuleRecord writer(ryxDestroyJBIG);
  writer.setDestination(Kind::Buffer);
  writer->srcwidth = 9;
  writer->srcheight = 3;
  writer->rawblackis1 = 1;
  writer->rawcolorspace = 2;
  EXPECT_EQ(ryxJBIGWriteNextScanLine(writer.get(), rows.data(), 2), 0);
  EXPECT_TRUE(writer.reported("Only supports BW."));
  writer->rawcolorspace = 1;
  // Nine pixels need exactly 2 bytes, so one byte less and one byte more are both tried. The same
  // writer then takes its three rows, which shows that a refusal uses up no row.
  for (int32_t size : {1, 3}) {
    EXPECT_EQ(ryxJBIGWriteNextScanLine(writer.get(), rows.data(), size), 0) << size;
  }
  EXPECT_TRUE(writer.reported("Invalid line size."));
  for (int y = 0; y < 3; ++y) EXPECT_EQ(ryxJBIGWriteNextScanLine(writer.get(), rows.data() + 2 * y, 2), 2);
  // The bitmap holds srcheight rows: a fourth one is refused.
  EXPECT_EQ(ryxJBIGWriteNextScanLine(writer.get(), rows.data(), 2), 0);
  EXPECT_TRUE(writer.reported("No more lines to write."));
  ryxDestroyJBIG(writer.get());
  ScratchDir dir;
  EXPECT_EQ(rowsFromTool(dir, writer.output(), 9, 3), rows);

  ModuleRecord reading(ryxDestroyJBIG);
  reading->state = ryxREADINGLINES;
  EXPECT_EQ(ryxJBIGWriteNextScanLine(reading.get(), rows.data(), 2), 0);
  EXPECT_TRUE(reading.reported("Invalid state."));
  reading->state = ryxDEFAULTSTATE;

  ModuleRecord colour(ryxDestroyJBIG);
  Bytes pixels(27);
  colour.setDestination(Kind::Buffer);
  colour->fbuffer = pixels.data();
  colour->fbuffersize = 27;
  colour->fbufwidth = 3;
  colour->fbufheight = 3;
  colour->fbufcolorspace = 8;
  EXPECT_EQ(ryxFrameBufferToJBIG(colour.get()), 0);
  EXPECT_TRUE(colour.reported("Only BW is supported for JBIG."));
  // A frame smaller than its width and height say is not read past its end.
  colour->fbufcolorspace = 1;
  // 100 pixels need 13 bytes a row, 1300 for the frame, against the 27 that fbuffersize declares.
  colour->fbufwidth = 100;
  colour->fbufheight = 100;
  EXPECT_EQ(ryxFrameBufferToJBIG(colour.get()), 0);
  EXPECT_TRUE(colour.reported("Invalid image size."));
  colour->fbuffer = nullptr;
}

TEST(JbigWriteRecord, AStreamThatDoesNotFitItsBoundedBufferFails) {
  ModuleRecord writer(ryxDestroyJBIG);
  Bytes rows = bitmap(kWidth, kHeight);
  // A JBIG header alone is 20 bytes, so 16 cannot hold even that. The reported size must stay 0
  // rather than count a partial stream.
  writer.setDestination(Kind::Bounded, 16);
  writer->fbuffer = rows.data();
  writer->fbuffersize = uint32_t(rows.size());
  writer->fbufwidth = kWidth;
  writer->fbufheight = kHeight;
  writer->fbufcolorspace = 1;
  writer->fbufblackis1 = 1;
  EXPECT_EQ(ryxFrameBufferToJBIG(writer.get()), 0);
  EXPECT_TRUE(writer.reported("The destination buffer is full."));
  EXPECT_EQ(*writer->destdatasize, 0u);
  writer->fbuffer = nullptr;
}

}  // namespace
