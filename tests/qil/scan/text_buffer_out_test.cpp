/* The text-buffer output. */
#include <gtest/gtest.h>

#include "colour_pipeline.h"
#include "colour/lut.h"
#include "scan/text_buffer_out.h"

namespace {

struct TextRun {
  int setupRc = -1;
  bool ran = false;
  std::vector<uint8_t> buffer;
};

/* input -> text buffer (-> the rows pulled on through a sink); the buffer
 * starts filled with 0xEE so that bytes left alone show. */
TextRun runText(const RawImage &in, uint32_t bufferSize, uint32_t alignment, int32_t diffuse) {
  TextRun run;
  run.buffer.assign(bufferSize + 8, 0xEE);
  Pipeline pipe(in);
  run.setupRc = setTextBufferOut(pipe.process(), run.buffer.data(), bufferSize, alignment, diffuse);
  RawImage out;
  run.ran = pipe.pull(out);
  if (run.ran) {
    EXPECT_EQ(out.data, in.data) << "rows must pass on unchanged";
  }
  return run;
}

}  // namespace

TEST(TextBufferOut, FixedThresholdRows) {
  struct Case {
    RawImage image;
    std::vector<uint8_t> expected;
  } cases[] = {
      /* 116 is text, 117 is not. */
      {makeImage8(1, 4, 1,
                  [](uint32_t, uint32_t x) {
                    return std::vector<uint8_t>{116, 117, 0, 255}[x];
                  }),
       {0xA0}},
      /* Pure red has gray 77. */
      {makeImage8(1, 2, 3,
                  [](uint32_t, uint32_t i) { return std::vector<uint8_t>{255, 0, 0, 0, 255, 0}[i]; }),
       {0x80}},
      /* 16-bit gray uses the high byte. */
      {makeImage16(1, 3, 1,
                   [](uint32_t, uint32_t x) {
                     return std::vector<uint16_t>{0x7400, 0x7500, 0x74FF}[x];
                   }),
       {0xA0}},
      /* 16-bit white RGB sums to the top of the unsigned range without overflow. */
      {makeImage16(1, 2, 3, [](uint32_t, uint32_t i) { return i < 3 ? 65535 : 0; }), {0x40}},
      /* Two rows, nine columns: two bytes a row. */
      {makeImage8(2, 9, 1, [](uint32_t r, uint32_t x) { return (x + r) % 2 ? 255 : 0; }),
       {0xAA, 0x80, 0x55, 0x00}},
  };
  for (const Case &c : cases) {
    TextRun run = runText(c.image, static_cast<uint32_t>(c.expected.size()), 1, 0);
    ASSERT_EQ(run.setupRc, 0);
    ASSERT_TRUE(run.ran);
    EXPECT_EQ(std::vector<uint8_t>(run.buffer.begin(), run.buffer.begin() + c.expected.size()), c.expected);
    EXPECT_EQ(run.buffer[c.expected.size()], 0xEE) << "written past the rows";
  }
}

TEST(TextBufferOut, AlignedRows) {
  RawImage ten = makeImage8(3, 10, 1, [](uint32_t, uint32_t x) { return x == 9 || x == 0 ? 0 : 200; });
  TextRun run = runText(ten, 12, 4, 0);
  ASSERT_TRUE(run.ran);
  for (uint32_t r = 0; r < 3; ++r)
    EXPECT_EQ(std::vector<uint8_t>(run.buffer.begin() + 4 * r, run.buffer.begin() + 4 * r + 4),
              (std::vector<uint8_t>{0x80, 0x40, 0x00, 0x00}))
        << r;
  /* Alignment 0 packs like alignment 1. */
  TextRun packed = runText(ten, 6, 0, 0);
  ASSERT_TRUE(packed.ran);
  EXPECT_EQ(std::vector<uint8_t>(packed.buffer.begin(), packed.buffer.begin() + 6),
            (std::vector<uint8_t>{0x80, 0x40, 0x80, 0x40, 0x80, 0x40}));
}

TEST(TextBufferOut, RefusedImagesAndBuffers) {
  RawImage ten = makeImage8(3, 10, 1, [](uint32_t, uint32_t) { return 0; });
  TextRun small = runText(ten, 11, 4, 0);
  EXPECT_EQ(small.setupRc, 0);
  EXPECT_FALSE(small.ran);
  RawImage bits;
  bits.rows = 1, bits.cols = 8, bits.bits = 1, bits.data = {0x0F};
  EXPECT_FALSE(runText(bits, 64, 1, 0).ran);
  RawImage cmyk = makeImage8(1, 4, 4, [](uint32_t, uint32_t) { return 0; });
  EXPECT_FALSE(runText(cmyk, 64, 1, 0).ran);
  /* Rows x bytes beyond 32 bits are compared in 64 bits, not wrapped. */
  RawImage tall = makeImage8(65536, 1, 1, [](uint32_t, uint32_t) { return 0; });
  EXPECT_FALSE(runText(tall, 64, 65536, 0).ran);

  Pipeline pipe(ten);
  EXPECT_EQ(setTextBufferOut(pipe.process(), nullptr, 64, 1, 0), -1);
}

TEST(TextBufferOut, DiffusedRows) {
  /* Black is all text, white none; a mid gray is partly text after the
   * contrast curve around 80 lightens it. */
  RawImage in = makeImage8(48, 64, 1, [](uint32_t r, uint32_t) { return r < 16 ? 0 : r < 32 ? 255 : 140; });
  TextRun run = runText(in, 48 * 8, 1, 1);
  ASSERT_TRUE(run.ran);
  uint32_t midDark = 0;
  for (uint32_t r = 0; r < 48; ++r)
    for (uint32_t i = 0; i < 8; ++i) {
      const uint8_t byte = run.buffer[r * 8 + i];
      if (r < 16) {
        EXPECT_EQ(byte, 0xFF) << r;
      } else if (r < 32) {
        EXPECT_EQ(byte, 0x00) << r;
      } else
        midDark += __builtin_popcount(byte);
    }
  const double contrasted = static_cast<int>(contrastCurve(140, 80.0, 50.0) + 0.5);
  EXPECT_NEAR(midDark / (16.0 * 64), 1.0 - contrasted / 255.0, 0.03);
}

TEST(TextBufferOut, LastJobFreesItsRows) {
  RawImage in = makeImage8(4, 9, 1, [](uint32_t, uint32_t x) { return x < 4 ? 0 : 255; });
  std::vector<uint8_t> buffer(8 + 2, 0xEE);
  Pipeline pipe(in);
  ASSERT_EQ(setTextBufferOut(pipe.process(), buffer.data(), 8, 1, 0), 0);
  Job *text = pipe.tail();
  ASSERT_NE(text->GetAttribute(pipe.process(), text), nullptr);
  EXPECT_EQ(text->attributes.bitsPerSample, 8u); /* the contone image goes on */
  for (int r = 0; r < 5; ++r) {                  /* one pull past the end is not stored */
    rowCDT *row = text->GetRow(text);
    ASSERT_TRUE(row != nullptr);
    if (qil_isRow(row) && row != QIL_ROW_CONSUMED) qil_freeRow(row);
  }
  EXPECT_EQ(buffer, (std::vector<uint8_t>{0xF0, 0x00, 0xF0, 0x00, 0xF0, 0x00, 0xF0, 0x00, 0xEE, 0xEE}));
}
