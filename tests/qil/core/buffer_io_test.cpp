// Raw memory-buffer input and output through the public interface: round
// trips at 1, 8 and 16 bits with alignments, line-interleaved layouts,
// in-place reuse of the input buffer, and refused arguments.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "log_capture.h"
#include "uvoqil.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each test gets a fresh process handle. The slots out and outSize are handed to QIL_setBufferOut
// and hold the result after a run; the fixture then releases that buffer, unless the test says it
// is not its to free.
struct BufferIO : testing::Test {
  ProcessADT *p = nullptr;
  uint8_t *out = nullptr;
  uint32_t outSize = 0;
  void SetUp() override { ASSERT_NE(p = QIL_createProcessADT(), nullptr); }
  // TearDown runs after the test body's locals are gone. After an in-place run, out points at
  // memory that belonged to the test's vector, so freeing it here would release the same block
  // twice.
  void TearDown() override {
    QIL_destroyProcessADT(&p);
    if (!reused) QIL_deleteBuffer(&out);
  }
  // Set by a test whose output was written into its own input buffer.
  bool reused = false;
  // Copies outSize bytes from out, so it is meant for use after a run has filled both slots.
  Bytes result() const { return Bytes(out, out + outSize); }
};

// Because 37 is odd, any 256 consecutive bytes are all different, so a shifted or swapped row
// shows up in a comparison. Seed 3 begins 3, 40, 77.
Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = (uint8_t)(seed + i * 37);
  return b;
}

// One row of the table: the image and alignments passed in, and the row sizes expected on both
// sides.
struct RoundTrip {
  const char *name;
  uint32_t rows, cols, channels, bits, inAlign, outAlign;
  // The row sizes are written out in the table instead of being computed, so the test does not
  // repeat the library's own arithmetic. Ten 1-bit columns take 2 bytes at alignment 1 and 4 bytes
  // at alignment 4.
  uint32_t inRowBytes, outRowBytes;
};

class RawRoundTrip : public BufferIO, public testing::WithParamInterface<RoundTrip> {};

// Each output row is the input row at the output's row size; for 1-bit rows
// the bits past the last column are cleared and the pad bytes are zero.
Bytes expectedOutput(const RoundTrip &c, const Bytes &in) {
  Bytes want;
  for (uint32_t r = 0; r < c.rows; ++r) {
    const uint8_t *row = &in[(size_t)r * c.inRowBytes];
    if (c.bits == 1) {
      // Bytes that hold pixels, rounded up: 10 columns give (10 + 7) / 8 = 2. Input pad bytes
      // beyond these are not copied.
      uint32_t data = (c.cols + 7) / 8;
      Bytes o(row, row + data);
      // For 10 columns the shift is 8 - 2 = 6, and the mask 0xC0 keeps the two used bits. The
      // condition matters: with a multiple of 8 the shift would be 8, the mask 0, and the last
      // byte of real pixels would be lost.
      if (c.cols % 8) o[data - 1] &= (uint8_t)(0xFF << (8 - c.cols % 8));
      o.resize(c.outRowBytes, 0);
      want.insert(want.end(), o.begin(), o.end());
    } else {
      // Deeper rows are expected byte for byte, pad included: gray16_align4 has 6 sample bytes in
      // an 8-byte row, and the last two come through as given. This reads outRowBytes from the
      // input, so the table must not make an output row longer than its input row at these depths.
      want.insert(want.end(), row, row + c.outRowBytes);
    }
  }
  return want;
}

// The input has to be set before the output. After the run, the bytes, the total size and the
// reported image properties are all compared, since a wrong row size could otherwise hide behind
// correct samples.
TEST_P(RawRoundTrip, RowsArriveAsWritten) {
  const RoundTrip &c = GetParam();
  Bytes in = pattern((size_t)c.rows * c.inRowBytes, (uint8_t)c.cols);
  ASSERT_EQ(QIL_setBufferIn(p, in.data(), (uint32_t)in.size(), QIL_ImageRaw, c.rows, c.cols, c.channels,
                            c.inAlign, c.bits, 0, 0),
            0);
  ASSERT_EQ(QIL_setBufferOut(p, &out, &outSize, QIL_ImageRaw, c.outAlign), 0);
  ASSERT_EQ(QIL_doProcess(p), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(outSize, c.rows * c.outRowBytes);
  EXPECT_EQ(result(), expectedOutput(c, in));
  uint32_t rows, cols, channels, bits;
  // The last pointer may be null when that value is not wanted.
  ASSERT_EQ(QIL_getImageInfoOut(p, &rows, &cols, &channels, &bits, nullptr), 0);
  EXPECT_EQ(rows, c.rows);
  EXPECT_EQ(cols, c.cols);
  EXPECT_EQ(channels, c.channels);
  EXPECT_EQ(bits, c.bits);
}

// The name of each row becomes part of the test's name, so gtest needs it to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, RawRoundTrip,
    testing::Values(
        // 8 bits ignore the alignment: 3 RGB pixels are 9 bytes a row.
        RoundTrip{"rgb8_align4", 4, 3, 3, 8, 4, 4, 9, 9}, RoundTrip{"gray8", 3, 5, 1, 8, 1, 1, 5, 5},
        RoundTrip{"six_channels8", 2, 2, 6, 8, 1, 1, 12, 12},
        // 1 bit: 10 columns are 2 data bytes; output alignment 4 pads to 4.
        RoundTrip{"bilevel10_out_align4", 3, 10, 1, 1, 1, 4, 2, 4},
        RoundTrip{"bilevel10_in_align4", 3, 10, 1, 1, 4, 1, 4, 2},
        RoundTrip{"bilevel16_align8", 2, 16, 1, 1, 8, 8, 8, 8}, RoundTrip{"bilevel1", 2, 1, 1, 1, 1, 2, 1, 2},
        // 16 bits: the input alignment sets the row size; the output keeps it.
        RoundTrip{"gray16_align4", 3, 3, 1, 16, 4, 1, 8, 8}, RoundTrip{"rgb16", 2, 2, 3, 16, 1, 1, 12, 12},
        RoundTrip{"rgba16_align8", 2, 3, 4, 16, 8, 8, 24, 24}),
    [](const testing::TestParamInfo<RoundTrip> &i) { return std::string(i.param.name); });

// The setter accepts an alignment of 3 and returns 0; the replacement and its warning come with
// the run. With alignment 1 the 10-column rows stay 2 bytes long, so the output equals the input.
// The second byte of each row uses just its top two bits, so clearing the padding changes nothing.
TEST_F(BufferIO, OneBitOutputAlignmentOfThreeIsReplacedByOne) {
  Bytes in = {0xFF, 0xC0, 0xAA, 0x40};
  ASSERT_EQ(QIL_setBufferIn(p, in.data(), 4, QIL_ImageRaw, 2, 10, 1, 1, 1, 0, 0), 0);
  ASSERT_EQ(QIL_setBufferOut(p, &out, &outSize, QIL_ImageRaw, 3), 0);
  // Capturing starts here, after the setters, so the message found must come from QIL_doProcess.
  LogCapture log;
  ASSERT_EQ(QIL_doProcess(p), 0);
  EXPECT_TRUE(log.contains(
      "QIL_outputGetAttribute: WARNING - byteAlignment given (=3) invalid.\nReplaced by default = 1\n"));
  EXPECT_EQ(result(), Bytes({0xFF, 0xC0, 0xAA, 0x40}));
}

// Sample c of pixel x sits at c * 2 + x in the input: pixel 0 collects bytes 0, 2 and 4, which are
// 10, 11, 12, and pixel 1 collects 20, 21, 22.
TEST_F(BufferIO, LineInterleavedInputEntersInPixelOrder) {
  // Two RGB pixels as planes: R1 R2 G1 G2 B1 B2.
  Bytes in = {10, 20, 11, 21, 12, 22};
  ASSERT_EQ(QIL_setBufferIn(p, in.data(), 6, QIL_ImageRaw, 1, 2, 3, 1, 8, 0, 0), 0);
  QIL_ImageCharacteristics line = {QIL_RawLineInterleaved};
  // Called after the input and before any output, so the layout applies to the input.
  ASSERT_EQ(QIL_setImageCharacteristics(p, &line), 0);
  uint8_t rows[6];
  // Rows can be pulled without any output being set; the return value is the number of rows
  // delivered.
  ASSERT_EQ(QIL_getNextScanLines(p, rows, 0, 1), 1);
  EXPECT_EQ(Bytes(rows, rows + 6), Bytes({10, 11, 12, 20, 21, 22}));
}

TEST_F(BufferIO, LineInterleavedOutputWritesPlanes) {
  const uint16_t px[6] = {100, 200, 300, 400, 500, 600};  // two RGB pixels, 16 bits
  Bytes in((const uint8_t *)px, (const uint8_t *)px + sizeof px);
  ASSERT_EQ(QIL_setBufferIn(p, in.data(), 12, QIL_ImageRaw, 1, 2, 3, 1, 16, 0, 0), 0);
  ASSERT_EQ(QIL_setBufferOut(p, &out, &outSize, QIL_ImageRaw, 1), 0);
  // Here the call follows the output, so the layout applies to the output alone and the input is
  // still read pixel by pixel.
  QIL_ImageCharacteristics line = {QIL_RawLineInterleaved};
  ASSERT_EQ(QIL_setImageCharacteristics(p, &line), 0);
  ASSERT_EQ(QIL_doProcess(p), 0);
  ASSERT_EQ(outSize, 12u);
  uint16_t planes[6];
  // Copying into a uint16_t array avoids reading 16-bit values through a byte pointer.
  memcpy(planes, out, 12);
  // The pixels (100, 200, 300) and (400, 500, 600) become the planes 100 400, 200 500 and 300 600.
  const uint16_t want[6] = {100, 400, 200, 500, 300, 600};
  EXPECT_EQ(memcmp(planes, want, 12), 0);
}

TEST_F(BufferIO, LineInterleavedOutputOfAlignedRowsZeroesThePad) {
  // 16-bit RGB of 1 pixel with alignment 4: 6 sample bytes in an 8-byte row.
  const uint16_t px[4] = {7, 8, 9, 0xEEEE};
  Bytes in((const uint8_t *)px, (const uint8_t *)px + sizeof px);
  ASSERT_EQ(QIL_setBufferIn(p, in.data(), 8, QIL_ImageRaw, 1, 1, 3, 4, 16, 0, 0), 0);
  ASSERT_EQ(QIL_setBufferOut(p, &out, &outSize, QIL_ImageRaw, 1), 0);
  QIL_ImageCharacteristics line = {QIL_RawLineInterleaved};
  ASSERT_EQ(QIL_setImageCharacteristics(p, &line), 0);
  ASSERT_EQ(QIL_doProcess(p), 0);
  ASSERT_EQ(outSize, 8u);
  uint16_t got[4];
  memcpy(got, out, 8);
  EXPECT_EQ(got[0], 7);
  EXPECT_EQ(got[1], 8);
  EXPECT_EQ(got[2], 9);
  EXPECT_EQ(got[3], 0);
}

// The layout is set twice, once straight after the input and once straight after the output,
// because each call affects the stage added last. Planes are turned into pixels on the way in and
// back into planes on the way out.
TEST_F(BufferIO, LineInterleavedBothWaysIsIdentity) {
  Bytes in = pattern(3 * 4 * 4, 3);  // 3 rows, 4 cols, 4 channels as planes
  ASSERT_EQ(QIL_setBufferIn(p, in.data(), (uint32_t)in.size(), QIL_ImageRaw, 3, 4, 4, 1, 8, 0, 0), 0);
  QIL_ImageCharacteristics line = {QIL_RawLineInterleaved};
  ASSERT_EQ(QIL_setImageCharacteristics(p, &line), 0);
  ASSERT_EQ(QIL_setBufferOut(p, &out, &outSize, QIL_ImageRaw, 1), 0);
  ASSERT_EQ(QIL_setImageCharacteristics(p, &line), 0);
  ASSERT_EQ(QIL_doProcess(p), 0);
  EXPECT_EQ(result(), in);
}

// The last argument of QIL_setBufferIn, 1 here, permits the library to write into the caller's
// buffer. The output has the same row size, so it fits and no new buffer is made.
TEST_F(BufferIO, ReusableInputIsWrittenInPlace) {
  Bytes in = pattern(4 * 5, 1);
  // The run writes into the input vector, so a copy is needed to compare with afterwards.
  const Bytes original = in;
  ASSERT_EQ(QIL_setBufferIn(p, in.data(), 20, QIL_ImageRaw, 4, 5, 1, 1, 8, 0, 1), 0);
  ASSERT_EQ(QIL_setBufferOut(p, &out, &outSize, QIL_ImageRaw, 1), 0);
  // The slots stay empty until the run; the input buffer's address is not handed out earlier.
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(outSize, 0u);
  ASSERT_EQ(QIL_doProcess(p), 0);
  // Set right after the run and before the checks, so that TearDown leaves the vector's memory
  // alone even if a check fails.
  reused = true;
  EXPECT_EQ(out, in.data());
  EXPECT_EQ(outSize, 20u);
  EXPECT_EQ(in, original);
}

// The same image as in the in-place test, with the reuse argument 0: the result has to be in
// memory of its own.
TEST_F(BufferIO, NotReusableInputGetsANewBuffer) {
  Bytes in = pattern(4 * 5, 1);
  ASSERT_EQ(QIL_setBufferIn(p, in.data(), 20, QIL_ImageRaw, 4, 5, 1, 1, 8, 0, 0), 0);
  ASSERT_EQ(QIL_setBufferOut(p, &out, &outSize, QIL_ImageRaw, 1), 0);
  ASSERT_EQ(QIL_doProcess(p), 0);
  EXPECT_NE(out, in.data());
  EXPECT_EQ(result(), in);
}

TEST_F(BufferIO, RowsLargerThanTheInputRowsGetANewBuffer) {
  // 1-bit rows of 1 byte; an output alignment of 4 makes them 4 bytes.
  Bytes in = {0x80, 0x40};
  // Reuse is permitted, but two rows of 4 bytes need 8 bytes and the input has 2, so the
  // permission cannot be used.
  ASSERT_EQ(QIL_setBufferIn(p, in.data(), 2, QIL_ImageRaw, 2, 8, 1, 1, 1, 0, 1), 0);
  ASSERT_EQ(QIL_setBufferOut(p, &out, &outSize, QIL_ImageRaw, 4), 0);
  ASSERT_EQ(QIL_doProcess(p), 0);
  EXPECT_NE(out, in.data());
  EXPECT_EQ(result(), Bytes({0x80, 0, 0, 0, 0x40, 0, 0, 0}));
}

// The input buffer can be given away once: the first output takes it and the second gets its own.
// Both must hold the full image, although the first is written over the input while the second is
// being filled.
TEST_F(BufferIO, TwoOutputsBehindAReusableInput) {
  Bytes in = pattern(3 * 4, 9);
  const Bytes original = in;
  ASSERT_EQ(QIL_setBufferIn(p, in.data(), 12, QIL_ImageRaw, 3, 4, 1, 1, 8, 0, 1), 0);
  // This slot ends up pointing into the vector and must not be freed; the separately allocated
  // buffer goes into out, which TearDown releases.
  uint8_t *first = nullptr;
  uint32_t firstSize = 0;
  ASSERT_EQ(QIL_setBufferOut(p, &first, &firstSize, QIL_ImageRaw, 1), 0);
  ASSERT_EQ(QIL_setBufferOut(p, &out, &outSize, QIL_ImageRaw, 1), 0);
  ASSERT_EQ(QIL_doProcess(p), 0);
  EXPECT_EQ(first, in.data());
  EXPECT_NE(out, in.data());
  EXPECT_EQ(firstSize, 12u);
  EXPECT_EQ(result(), original);
}

// Pulling rows also fills the output buffer on the way, so no QIL_doProcess is needed. Ten rows
// are asked for and the image has two, so the call returns 2.
TEST_F(BufferIO, ScanLinesPullThroughAnOutputThatTees) {
  Bytes in = pattern(2 * 3, 4);
  ASSERT_EQ(QIL_setBufferIn(p, in.data(), 6, QIL_ImageRaw, 2, 3, 1, 1, 8, 0, 0), 0);
  ASSERT_EQ(QIL_setBufferOut(p, &out, &outSize, QIL_ImageRaw, 1), 0);
  uint8_t rows[6];
  ASSERT_EQ(QIL_getNextScanLines(p, rows, 0, 10), 2);
  EXPECT_EQ(Bytes(rows, rows + 6), in);
  EXPECT_EQ(result(), in);
}

TEST_F(BufferIO, ShortBufferIsRefusedLongerAccepted) {
  // Exactly 2 rows of 3 pixels with 3 channels, 18 bytes; the first call claims one byte less.
  Bytes in(2 * 3 * 3);
  LogCapture log;
  EXPECT_EQ(QIL_setBufferIn(p, in.data(), 17, QIL_ImageRaw, 2, 3, 3, 1, 8, 0, 0), -1);
  EXPECT_TRUE(log.contains("QIL_setBufferIn: unexpected dataSize (= 17 bytes) given.\nExpects 18 bytes\n"));
  // 16 bits with alignment 4: rows are 8 bytes, the whole buffer 16.
  EXPECT_EQ(QIL_setBufferIn(p, in.data(), 15, QIL_ImageRaw, 2, 3, 1, 4, 16, 0, 0), -1);
  EXPECT_TRUE(
      log.contains("QIL_setBufferIn: unexpected dataSize (= 15 bytes) given.\nExpects at least 16 bytes\n"));
  EXPECT_EQ(QIL_getImageInfoIn(p, nullptr, nullptr, nullptr, nullptr, nullptr), -1);  // nothing appended
  // This image needs 2 * 3 * 2 = 12 bytes and 18 are given: a buffer that is too long is accepted.
  EXPECT_EQ(QIL_setBufferIn(p, in.data(), 18, QIL_ImageRaw, 2, 3, 2, 1, 8, 0, 0), 0);
}

// Two levels of complaint: three channels at 1 bit are an error and nothing is set up, while a
// three-channel image with the ink-sense argument at 1 is accepted with a warning.
TEST_F(BufferIO, InputMessages) {
  Bytes in(64);
  LogCapture log;
  EXPECT_EQ(QIL_setBufferIn(p, in.data(), 64, QIL_ImageRaw, 2, 8, 3, 1, 1, 0, 0), -1);
  EXPECT_TRUE(log.contains("QIL_setBufferIn: for 1-bit input, we only support B&W but not color images\n"));
  EXPECT_EQ(QIL_setBufferIn(p, in.data(), 64, QIL_ImageRaw, 2, 2, 3, 1, 8, 1, 0), 0);
  EXPECT_TRUE(
      log.contains("QIL_setBufferIn: WARNING - input RGB image in ink sense\nResult may be erroneous\n"));
  EXPECT_TRUE(log.contains("setBufferIn() ok\n"));
}

// Arguments for one refused QIL_setBufferIn call; the two flags replace the process handle or the
// buffer by null.
struct BadInput {
  const char *name;
  bool nullProcess, nullBuffer;
  uint32_t size, type, rows, cols, channels, align, bits;
};

class RefusedInput : public BufferIO, public testing::WithParamInterface<BadInput> {};

// A refusal has three parts: the return value -1, some trace in the log, and no input left in the
// streamline.
TEST_P(RefusedInput, IsRefusedWithoutAJob) {
  const BadInput &c = GetParam();
  Bytes in(1024);
  LogCapture log;
  EXPECT_EQ(QIL_setBufferIn(c.nullProcess ? nullptr : p, c.nullBuffer ? nullptr : in.data(), c.size, c.type,
                            c.rows, c.cols, c.channels, c.align, c.bits, 0, 0),
            -1);
  // Some refusals raise an assertion and others write a message; either one counts here.
  EXPECT_GE(log.assertions() + (int)log.lines().size(), 1);
  // Asked of the fixture's own process, even in the case where the call was given a null handle.
  // The info call fails as long as no input exists.
  EXPECT_EQ(QIL_getImageInfoIn(p, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
}

// Sizes are chosen to keep the cause clear: seven channels need 112 bytes and get 1024. In
// beyond_32_bits the image needs 0x10000 * 0x10000 * 2 = 2^33 bytes, which is 0 in 32-bit
// arithmetic, so a wrapped product would make 1024 bytes look sufficient. In the last row a single
// line already exceeds 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedInput,
    testing::Values(BadInput{"null_process", true, false, 16, 0, 4, 4, 1, 1, 8},
                    BadInput{"null_buffer", false, true, 16, 0, 4, 4, 1, 1, 8},
                    BadInput{"empty_buffer", false, false, 0, 0, 4, 4, 1, 1, 8},
                    BadInput{"png_not_from_buffer", false, false, 16, 5, 4, 4, 1, 1, 8},
                    BadInput{"unknown_type", false, false, 16, 99, 4, 4, 1, 1, 8},
                    BadInput{"zero_rows", false, false, 16, 0, 0, 4, 1, 1, 8},
                    BadInput{"zero_cols", false, false, 16, 0, 4, 0, 1, 1, 8},
                    BadInput{"no_channels", false, false, 16, 0, 4, 4, 0, 1, 8},
                    BadInput{"seven_channels", false, false, 1024, 0, 4, 4, 7, 1, 8},
                    BadInput{"depth_4", false, false, 16, 0, 4, 4, 1, 1, 4},
                    BadInput{"depth_16_g4", false, false, 16, 3, 4, 4, 1, 1, 16},
                    BadInput{"align_0_16bit", false, false, 1024, 0, 4, 4, 1, 0, 16},
                    BadInput{"beyond_32_bits", false, false, 1024, 0, 0x10000, 0x10000, 2, 1, 8},
                    BadInput{"row_beyond_32_bits", false, false, 1024, 0, 1, 0xFFFFFFFF, 6, 1, 16}),
    [](const testing::TestParamInfo<BadInput> &i) { return std::string(i.param.name); });

TEST_F(BufferIO, OutputArgumentsAreRefused) {
  LogCapture log;
  // The address 1 is a marker that is never read through; it makes a later null in the slot
  // meaningful.
  out = (uint8_t *)1;  // the output clears the caller's slots at once
  outSize = 5;
  EXPECT_EQ(QIL_setBufferOut(p, nullptr, &outSize, QIL_ImageRaw, 1), -1);
  EXPECT_EQ(QIL_setBufferOut(p, &out, nullptr, QIL_ImageRaw, 1), -1);
  EXPECT_EQ(QIL_setBufferOut(nullptr, &out, &outSize, QIL_ImageRaw, 1), -1);
  EXPECT_EQ(QIL_setBufferOut(p, &out, &outSize, QIL_ImagePng, 1), -1);
  // One assertion for each of the four calls above. The next refusal is reported by a message
  // instead.
  EXPECT_EQ(log.assertions(), 4);
  // Valid, but before any input: refused with its reason.
  EXPECT_EQ(QIL_setBufferOut(p, &out, &outSize, QIL_ImageRaw, 1), -1);
  EXPECT_TRUE(log.mentions("the streamline has no input")) << log.all();
  uint8_t pixel = 0;
  ASSERT_EQ(QIL_setBufferIn(p, &pixel, 1, QIL_ImageRaw, 1, 1, 1, 1, 8, 0, 0), 0);
  // The slots are marked again so that the successful call can be seen to clear them. TearDown
  // relies on this too, since it passes out on to be freed.
  out = (uint8_t *)1;
  outSize = 5;
  EXPECT_EQ(QIL_setBufferOut(p, &out, &outSize, QIL_ImageRaw, 1), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(outSize, 0u);
  EXPECT_TRUE(log.contains("setBufferOut() ok\n"));
}

// Follows the checks in order: null handle, null pointer, then a process without input, which is a
// warning and still returns 0.
TEST_F(BufferIO, ImageCharacteristics) {
  LogCapture log;
  QIL_ImageCharacteristics line = {QIL_RawLineInterleaved}, planar = {QIL_RawPlanar}, odd = {7};
  EXPECT_EQ(QIL_setImageCharacteristics(nullptr, &line), -1);
  EXPECT_TRUE(log.contains("QIL_setImageCharacteristics: ERROR - invalid process handle\n"));
  EXPECT_EQ(QIL_setImageCharacteristics(p, nullptr), -1);
  EXPECT_TRUE(log.contains("QIL_setImageCharacteristics: ERROR - invalid characteristics pointer\n"));
  EXPECT_EQ(QIL_setImageCharacteristics(p, &line), 0);
  EXPECT_TRUE(log.mentions("QIL_setImageCharacteristics: WARNING - function call has no effect."));
  // The hundred zero bytes are no valid JPEG, yet the input is accepted, so the contents are not
  // decoded at this point.
  Bytes jpeg(100, 0);
  ASSERT_EQ(QIL_setBufferIn(p, jpeg.data(), 100, QIL_ImageJpeg, 0, 0, 0, 0, 8, 0, 0), 0);
  EXPECT_EQ(QIL_setImageCharacteristics(p, &line), 0);
  EXPECT_TRUE(log.contains(
      "QIL_setImageCharacteristics: WARNING - function has no effect because image not in RAW format\n"));
  // The input is still the JPEG one, and the answer is now an error instead of the no-effect
  // warning: the requested layout is judged before the image format.
  EXPECT_EQ(QIL_setImageCharacteristics(p, &planar), -1);
  EXPECT_TRUE(
      log.contains("QIL_setImageCharacteristics: ERROR - currently the planar format is not supported\n"));
  EXPECT_EQ(QIL_setImageCharacteristics(p, &odd), -1);
  EXPECT_TRUE(log.contains("QIL_setImageCharacteristics: ERROR - unknown RAW type\n"));
}

// The buffer comes from malloc, and the call frees it and nulls the caller's pointer. That makes a
// second call on the same slot harmless; a null slot address is accepted as well.
TEST(DeleteBuffer, FreesAndClears) {
  uint8_t *b = (uint8_t *)malloc(10);
  QIL_deleteBuffer(&b);
  EXPECT_EQ(b, nullptr);
  QIL_deleteBuffer(&b);
  QIL_deleteBuffer(nullptr);
}

}  // namespace
