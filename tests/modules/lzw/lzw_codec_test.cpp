/*
 * Checks the LZW codec in both directions, against itself and against qpdf and libtiff as
 * independent judges. Most tests go through lzwEncode and lzwDecode, which run a codec through its
 * whole life: InitLZW with a mode and an I/O callback, repeated calls on pieces of a chosen size,
 * then EndLZW, which writes the last codes when encoding. The remaining tests call the codec
 * directly to provoke refused parameters, failing output and failing allocation. Those on memory
 * and error reports share the global counters in counted and the list reports, which have to be
 * reset before each use.
 */
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "filter_oracles.h"
#include "filter_test_io.h"
#include "ryx_lzw.h"

namespace {

/* Encodes raw chunk bytes per call through a 4096-byte I/O buffer (or
 * bufsize), returning the stream. */
Bytes lzwEncode(const Bytes &raw, size_t chunk, const LZWParams *params = nullptr, int32_t bufsize = 0) {
  ByteSink sink;
  LZWState *codec =
      InitLZW('w', ByteSink::take, bufsize, &sink, nullptr, nullptr, nullptr, nullptr, nullptr, params);
  EXPECT_NE(codec, nullptr);
  if (!codec) return {};
  // Empty input skips this loop altogether, so its stream comes entirely from EndLZW.
  for (size_t at = 0; at < raw.size(); at += chunk) {
    int32_t n = static_cast<int32_t>(std::min(chunk, raw.size() - at));
    EXPECT_EQ(LZWEncode(codec, raw.data() + at, n), n);
  }
  // The end code and any buffered bytes go out here, so the sink is complete only after this call.
  // It also has to clear the caller's pointer.
  EXPECT_EQ(EndLZW(&codec), 1);
  EXPECT_EQ(codec, nullptr);
  return sink.data;
}

struct Decoded {
  Bytes data;
  int32_t last = 0; /* the result that ended the loop: 0 or -2 */
};

// Collects output until a call returns 0 or less, and keeps both the data delivered before that
// and the result that ended it, so tests can check what a damaged stream still yields.
Decoded lzwDecode(const Bytes &stream, int32_t chunk, const LZWParams *params = nullptr,
                  int32_t bufsize = 0) {
  ByteSource source{stream};
  Decoded out;
  LZWState *codec =
      InitLZW('r', ByteSource::read, bufsize, &source, nullptr, nullptr, nullptr, nullptr, nullptr, params);
  EXPECT_NE(codec, nullptr);
  if (!codec) return out;
  Bytes piece(static_cast<size_t>(chunk));
  for (;;) {
    int32_t got = LZWDecode(codec, piece.data(), chunk);
    if (got <= 0) {
      out.last = got;
      break;
    }
    // A call may deliver fewer bytes than asked for, so only the first got bytes of the piece
    // count.
    out.data.insert(out.data.end(), piece.begin(), piece.begin() + got);
  }
  // This holds after an error as well: a -2 is reported once, and the next call gives 0.
  EXPECT_EQ(LZWDecode(codec, piece.data(), chunk), 0) << "a finished stream keeps returning 0";
  EXPECT_EQ(EndLZW(&codec), 1);
  return out;
}

// The first member says which of the others count. Early change, literal size and bit order are 0
// here without their flags, so the codec uses its defaults for them.
LZWParams predictorParams(int32_t predictor, int32_t columns, int32_t colors, int32_t bits) {
  return LZWParams{LZW_USE_PREDICTOR, predictor, columns, colors, bits, 0, 0, 0};
}

/* qpdf must decode the stream to exactly raw, with no warning. */
void expectQpdfDecodes(const Bytes &stream, const Bytes &raw, const std::string &parms) {
  // A failed ASSERT leaves only this helper; the calling test goes on with its next case.
  OracleResult r = qpdfDecode(stream, "LZWDecode", parms);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.output, raw);
}

/* Bytes without a repeated pair, so that every byte after the first adds one
 * table entry. */
Bytes distinctPairs(size_t n) {
  Bytes out(n);
  // 7 is odd, so the first 256 bytes are all different, and no pair of neighbours occurs twice in
  // the lengths used here (at most 256).
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 7);
  return out;
}

}  // namespace

TEST(LzwCodec, ExampleStreams) {
  // Empty data is a lone end code without a clear code before it: 257 in nine bits, 100000001,
  // then seven zero bits to fill the second byte.
  EXPECT_EQ(lzwEncode({}, 1), (Bytes{0x80, 0x80}));
  // Four nine-bit codes, high bit first: 256 (clear), 65, 66 and 257 (end). These are 36 bits,
  // padded with four zeros to five bytes.
  EXPECT_EQ(lzwEncode({0x41, 0x42}, 2), (Bytes{0x80, 0x10, 0x48, 0x50, 0x10}));
  Decoded ab = lzwDecode({0x80, 0x10, 0x48, 0x50, 0x10}, 16);
  EXPECT_EQ(ab.data, (Bytes{0x41, 0x42}));
  EXPECT_EQ(ab.last, 0);
}

TEST(LzwCodec, EmptyStreamDecodesAsEmpty) {
  Decoded d = lzwDecode({0x80, 0x80}, 16);
  EXPECT_TRUE(d.data.empty());
  EXPECT_EQ(d.last, 0);
  expectQpdfDecodes({0x80, 0x80}, {}, "");
}

TEST(LzwCodec, IdenticalBytesStayAtNineBits) {
  Bytes raw(5000, 0x61);
  Bytes stream = lzwEncode(raw, raw.size());
  // The codes stand for runs of 1, 2, 3 and so on. Runs of 1 to 99 cover 4950 bytes and one more
  // code covers the last 50, which makes 100 codes, or 102 with clear and end. The roughly 100 new
  // entries stay far below 511, so no code needs ten bits: 918 bits, 115 bytes.
  EXPECT_EQ(stream.size(), (102u * 9 + 7) / 8);
  EXPECT_EQ(lzwDecode(stream, 4096).data, raw);
  expectQpdfDecodes(stream, raw, "");
}

TEST(LzwCodec, ChunkingDoesNotChangeTheStream) {
  Bytes raw = imageBytes(30000, 11);
  Bytes whole = lzwEncode(raw, raw.size());
  // A string being matched has to continue across calls; ending it at each call would give more
  // codes and another stream.
  for (size_t chunk : {1, 7, 4093}) EXPECT_EQ(lzwEncode(raw, chunk), whole) << chunk;
  EXPECT_EQ(lzwEncode(raw, 333, nullptr, 6), whole) << "tiny I/O buffer";
  for (int32_t chunk : {1, 5, 1000, 65536}) EXPECT_EQ(lzwDecode(whole, chunk).data, raw) << chunk;
  EXPECT_EQ(lzwDecode(whole, 77, nullptr, 3).data, raw) << "tiny I/O buffer";
}

TEST(LzwCodec, VariedDataReachesTwelveBitsAndClearsTheTable) {
  // Codes 258 to 4095 leave room for 3838 strings, which random data uses up many times over. The
  // zeros that follow then build long strings in a table that was filled with short ones.
  Bytes raw = randomBytes(100000, 3);
  raw.insert(raw.end(), 20000, 0);
  Bytes stream = lzwEncode(raw, 999);
  EXPECT_EQ(lzwDecode(stream, 4096).data, raw);
  expectQpdfDecodes(stream, raw, "");
}

/* The end-of-data code must be as wide as the reader will read it, also when
 * the next free code sits exactly where the width grows. */
TEST(LzwCodec, EndOfDataCodeHasTheReadersWidth) {
  // After n literals the reader has added n - 1 strings, so its next free code is 257 + n. With
  // early change it reads ten bits once that is 511, at n = 254. The encoder adds no string after
  // its last byte, yet must still count the one the reader adds, or its end code would be a bit
  // short.
  for (size_t n : {252, 253, 254, 255, 256}) {
    Bytes raw = distinctPairs(n);
    Bytes stream = lzwEncode(raw, 1);
    EXPECT_EQ(lzwDecode(stream, 64).data, raw) << n;
    SCOPED_TRACE(n);
    expectQpdfDecodes(stream, raw, "");
  }
  // Without early change the width grows one code later, when the next free code is 512, so the
  // turning point moves to n = 255.
  LZWParams late = {LZW_USE_EARLYCHANGE, 0, 0, 0, 0, 0, 0, 0};
  for (size_t n : {254, 255, 256}) {
    Bytes raw = distinctPairs(n);
    Bytes stream = lzwEncode(raw, 3, &late);
    EXPECT_EQ(lzwDecode(stream, 64, &late).data, raw) << n;
    SCOPED_TRACE(n);
    OracleResult r = qpdfDecode(stream, "LZWDecode", "/EarlyChange 0");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, raw);
  }
}

TEST(LzwCodec, EarlyChangeZeroWidensOneCodeLater) {
  LZWParams late = {LZW_USE_EARLYCHANGE, 0, 0, 0, 0, 0, 0, 0};
  Bytes raw = imageBytes(50000, 9);
  Bytes early = lzwEncode(raw, 17);
  Bytes lateStream = lzwEncode(raw, 17, &late);
  EXPECT_NE(early, lateStream);
  EXPECT_EQ(lzwDecode(lateStream, 100, &late).data, raw);
  // Both streams agree until the code width first grows; from there a reader with the wrong
  // setting takes its bits from the wrong places.
  EXPECT_NE(lzwDecode(lateStream, 100).data, raw) << "the two widths disagree";
  OracleResult r = qpdfDecode(lateStream, "LZWDecode", "/EarlyChange 0");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, raw);
}

// The lone end code of an empty stream is the exception that is accepted. Input of no bytes at all
// is not an empty stream and gives -2 as well.
TEST(LzwCodec, StreamsThatDoNotStartWithAClearCodeAreRefused) {
  EXPECT_EQ(lzwDecode({0x20, 0x90, 0x88}, 16).last, -2); /* starts with code 65 */
  EXPECT_EQ(lzwDecode({0x80}, 16).last, -2);             /* clear code cut short */
  EXPECT_EQ(lzwDecode({0x80, 0x00}, 16).last, -2);       /* clear code and nothing after it */
  EXPECT_EQ(lzwDecode({}, 16).last, -2);
}

TEST(LzwCodec, CodeBeyondTheTableIsAnError) {
  /* clear, 'A', then code 300 while the next free code is 258 */
  Bytes stream = {0x80, 0x10, 0x64, 0xB0, 0x20};
  // The literal decoded before the bad code is delivered first, and the error waits for the next
  // call, even though the caller had room for 16 bytes. Code 258 itself would be valid here, as
  // the string just being formed.
  Decoded d = lzwDecode(stream, 16);
  EXPECT_EQ(d.data, (Bytes{0x41}));
  EXPECT_EQ(d.last, -2);
  Decoded oneByOne = lzwDecode(stream, 1);
  EXPECT_EQ(oneByOne.data, (Bytes{0x41}));
  EXPECT_EQ(oneByOne.last, -2);
}

TEST(LzwCodec, StreamWithoutEndCodeGivesItsBytesThenZero) {
  Bytes raw = imageBytes(3000, 4);
  Bytes stream = lzwEncode(raw, raw.size());
  stream.resize(stream.size() - 3); /* the end-of-data code and a little more go */
  Decoded d = lzwDecode(stream, 100);
  // Once a stream has started properly, running out of input counts as its end and not as an
  // error, unlike input that stops before the first code after the clear code.
  EXPECT_EQ(d.last, 0);
  ASSERT_GT(d.data.size(), raw.size() - 10);
  EXPECT_TRUE(std::equal(d.data.begin(), d.data.end(), raw.begin()));
}

TEST(LzwCodec, SmallerLiteralsAndLeastSignificantBitFirst) {
  /* literals of 3 bits: codes 8 (clear), 1, 2, 9 (end) in 4 bits each */
  LZWParams lsb = {LZW_USE_MINCODESIZE | LZW_USE_LSBFIRST, 0, 0, 0, 0, 0, 3, 1};
  LZWParams msb = {LZW_USE_MINCODESIZE, 0, 0, 0, 0, 0, 3, 0};
  // In 0x18 the low half, 8, comes first and then 1; 0x92 gives 2 and then 9. High bit first, the
  // same four codes are 0x81 0x29.
  EXPECT_EQ(lzwDecode({0x18, 0x92}, 8, &lsb).data, (Bytes{1, 2}));
  EXPECT_EQ(lzwDecode({0x81, 0x29}, 8, &msb).data, (Bytes{1, 2}));
}

class LzwPredictors : public ::testing::TestWithParam<PredictorCase> {};

/* Every predictor against qpdf's LZWDecode with /DecodeParms, in chunkings
 * of 1 byte, odd sizes and whole buffers. */
TEST_P(LzwPredictors, QpdfUndoesWhatTheEncoderWrites) {
  const PredictorCase c = GetParam();
  LZWParams params = predictorParams(c.predictor, c.columns, c.colors, c.bits);
  // 40 whole rows, so no predictor is left with a partial row at the end.
  Bytes raw = imageBytes(rowBytesOf(c) * 40, 21);
  Bytes stream = lzwEncode(raw, raw.size(), &params);
  // Chunks of 1 and 13 bytes cut through rows and samples, so the predictor has to keep its
  // unfinished row between calls.
  for (size_t chunk : {1, 13}) EXPECT_EQ(lzwEncode(raw, chunk, &params), stream) << chunk;
  if (c.bits >= 8) {
    expectQpdfDecodes(stream, raw, decodeParmsOf(c));
    for (int32_t chunk : {1, 13, 100000}) EXPECT_EQ(lzwDecode(stream, chunk, &params).data, raw) << chunk;
  } else {
    /* pad bits of each row come back as 0 */
    OracleResult r = qpdfDecode(stream, "LZWDecode", decodeParmsOf(c));
    // The random input also fills the pad bits, which do not survive; the expected data is
    // therefore what qpdf returns and not raw.
    ASSERT_EQ(r.status, 0);
    for (int32_t chunk : {1, 13, 100000})
      EXPECT_EQ(lzwDecode(stream, chunk, &params).data, r.output) << chunk;
  }
}

INSTANTIATE_TEST_SUITE_P(Predictors, LzwPredictors, ::testing::ValuesIn(predictorCases()));

/* Strips that libtiff wrote with LZW and the horizontal predictor decode to
 * the pixels it was given. */
TEST(LzwCodec, DecodesLibtiffPredictedStrips) {
  for (int bits : {8, 16}) {
    const int width = 37, height = 23, channels = 3;
    size_t rowBytes = static_cast<size_t>(width) * channels * bits / 8;
    Bytes pixels = imageBytes(rowBytes * height, 8);
    std::string path = scratchPath("lzw.tif");
    TIFF *tif = TIFFOpen(path.c_str(), "wb"); /* big-endian: samples high byte first */
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, channels);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    // One strip holds all 23 rows, so strip 0 is the whole image.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
    /* libtiff takes 16-bit samples in host order */
    Bytes host = pixels;
    if (bits == 16)
      for (size_t i = 0; i + 1 < host.size(); i += 2) {
        // The value is put together high byte first and stored in host order. Libtiff turns it
        // back when it writes the big-endian file, so the samples stand in the strip in the byte
        // order of pixels.
        uint16_t v = static_cast<uint16_t>((pixels[i] << 8) | pixels[i + 1]);
        std::memcpy(&host[i], &v, 2);
      }
    ASSERT_EQ(TIFFWriteEncodedStrip(tif, 0, host.data(), static_cast<tmsize_t>(host.size())),
              static_cast<tmsize_t>(host.size()));
    TIFFClose(tif);
    tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    // The codec is expected to treat 16-bit samples as high byte first, so the comparison below
    // means something only if the file really is big-endian.
    EXPECT_TRUE(TIFFIsBigEndian(tif));
    Bytes strip(static_cast<size_t>(TIFFRawStripSize(tif, 0)));
    // The raw read returns the strip still compressed, leaving both LZW and the predictor to the
    // codec under test.
    TIFFReadRawStrip(tif, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
    TIFFClose(tif);
    std::remove(path.c_str());
    LZWParams params = predictorParams(2, width, channels, bits);
    EXPECT_EQ(lzwDecode(strip, 1, &params).data, pixels) << bits;
    EXPECT_EQ(lzwDecode(strip, 4000, &params).data, pixels) << bits;
  }
}

TEST(LzwCodec, RefusesWhatItCannotServe) {
  ByteSink sink;
  // Literal sizes 2 and 9 and a row of 0 columns are refused already when reading. Size 7 and
  // least significant bit first are tried with 'w', since the encoder does not offer them.
  LZWParams small = {LZW_USE_MINCODESIZE, 0, 0, 0, 0, 0, 2, 0};
  LZWParams large = {LZW_USE_MINCODESIZE, 0, 0, 0, 0, 0, 9, 0};
  LZWParams seven = {LZW_USE_MINCODESIZE, 0, 0, 0, 0, 0, 7, 0};
  LZWParams lsb = {LZW_USE_LSBFIRST, 0, 0, 0, 0, 0, 0, 1};
  LZWParams noRows = predictorParams(2, 0, 1, 8);
  EXPECT_EQ(InitLZW('x', ByteSink::take, 0, &sink, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(InitLZW('r', nullptr, 0, &sink, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), nullptr);
  for (const LZWParams *p : {&small, &large, &noRows})
    EXPECT_EQ(InitLZW('r', ByteSink::take, 0, &sink, nullptr, nullptr, nullptr, nullptr, nullptr, p),
              nullptr);
  for (const LZWParams *p : {&seven, &lsb})
    EXPECT_EQ(InitLZW('w', ByteSink::take, 0, &sink, nullptr, nullptr, nullptr, nullptr, nullptr, p),
              nullptr);
  // An unknown predictor passes InitLZW and shows only at the first call, which returns 0 instead
  // of a byte count.
  LZWParams three = predictorParams(3, 4, 1, 8);
  LZWState *codec =
      InitLZW('w', ByteSink::take, 0, &sink, nullptr, nullptr, nullptr, nullptr, nullptr, &three);
  ASSERT_NE(codec, nullptr);
  uint8_t byte = 1;
  EXPECT_EQ(LZWEncode(codec, &byte, 1), 0) << "no predictor 3 for writing";
  EndLZW(&codec);
  // This is the valid stream for "AB", so the 0 below is due to the predictor and not to the data.
  ByteSource source{{0x80, 0x10, 0x48, 0x50, 0x10}};
  codec = InitLZW('r', ByteSource::read, 0, &source, nullptr, nullptr, nullptr, nullptr, nullptr, &three);
  ASSERT_NE(codec, nullptr);
  EXPECT_EQ(LZWDecode(codec, &byte, 1), 0) << "nothing is delivered for predictor 3";
  EndLZW(&codec);
}

TEST(LzwCodec, FailingDestinationIsReported) {
  Bytes raw = randomBytes(20000, 1);
  ByteSink sink;
  // Random bytes do not shrink, so 20000 of them overrun the limit of 5000 while LZWEncode is
  // still running. EndLZW has to report the failure again.
  sink.limit = 5000;
  LZWState *codec =
      InitLZW('w', ByteSink::take, 0, &sink, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(codec, nullptr);
  EXPECT_EQ(LZWEncode(codec, raw.data(), static_cast<int32_t>(raw.size())), 0);
  EXPECT_EQ(EndLZW(&codec), 0);
  ByteSink refusing;
  refusing.limit = 0;
  codec = InitLZW('w', ByteSink::take, 0, &refusing, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  // Success from LZWEncode does not mean the bytes arrived: a short stream first meets the
  // destination in EndLZW, so that result has to be checked too.
  EXPECT_EQ(LZWEncode(codec, raw.data(), 10), 10) << "still in the I/O buffer";
  EXPECT_EQ(EndLZW(&codec), 0) << "the final hand-over is refused";
}

TEST(LzwCodec, UsesTheCallersAllocatorOrTheStandardHeap) {
  Bytes raw = imageBytes(5000, 2);
  counted::reset();
  LZWParams params = predictorParams(12, 50, 1, 8);
  ByteSink sink;
  LZWState *codec = InitLZW('w', ByteSink::take, 0, &sink, counted::allocate, counted::release,
                            counted::reallocate, nullptr, nullptr, &params);
  ASSERT_NE(codec, nullptr);
  LZWEncode(codec, raw.data(), static_cast<int32_t>(raw.size()));
  EndLZW(&codec);
  // Recorded sizes show that the caller's functions were used, and a live count of 0 that
  // everything taken from them was given back.
  EXPECT_FALSE(counted::sizes.empty());
  EXPECT_EQ(counted::live, 0);
  /* one function missing: the standard heap serves all three */
  counted::reset();
  // The release function is the missing one. Mixing would hand memory from the caller's allocator
  // to the standard free, so the codec must not call the other two either, which the empty size
  // list at the end confirms.
  ByteSource source{sink.data};
  codec = InitLZW('r', ByteSource::read, 0, &source, counted::allocate, nullptr, counted::reallocate, nullptr,
                  nullptr, &params);
  ASSERT_NE(codec, nullptr);
  Bytes out(raw.size());
  EXPECT_EQ(LZWDecode(codec, out.data(), static_cast<int32_t>(out.size())), static_cast<int32_t>(raw.size()));
  EndLZW(&codec);
  EXPECT_EQ(out, raw);
  EXPECT_TRUE(counted::sizes.empty());
}

TEST(LzwCodec, StackThatCannotGrowIsReportedToTheHandler) {
  Bytes stream = lzwEncode(Bytes(100, 0x41), 100);
  // The same failure is run through both ways to open a codec: InitLZW, and InitLZW2, whose
  // handler also receives the caller's pointer, seen as "@ptr" in the message.
  for (bool second : {false, true}) {
    reports.clear();
    counted::reset(4); /* state, I/O buffer and the two tables; not the string stack */
    ByteSource source{stream};
    static char tag[] = "ptr";
    LZWState *codec = second
                          ? InitLZW2('r', ByteSource::read, 0, &source, counted::allocate, counted::release,
                                     counted::reallocate, reportHandler2, reportHandler2, tag, nullptr)
                          : InitLZW('r', ByteSource::read, 0, &source, counted::allocate, counted::release,
                                    counted::reallocate, reportHandler, reportHandler, nullptr);
    ASSERT_NE(codec, nullptr);
    uint8_t out[100];
    // The stream is 65, 258, 259 and so on. The literal needs no stack, but 258 stands for "AA"
    // and does; the byte already decoded is returned before the failure shows as 0.
    EXPECT_EQ(LZWDecode(codec, out, 100), 1) << "the first literal comes without the stack";
    EXPECT_EQ(LZWDecode(codec, out, 100), 0);
    EndLZW(&codec);
    // The failure must reach the handler once, not again for each call that follows.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, -400);
    EXPECT_EQ(reports[0].second, second ? "Memory allocation error@ptr" : "Memory allocation error");
  }
  // Lifts the limit of four allocations, which would otherwise carry over to whatever uses the
  // counters next.
  counted::reset();
}
