/*
 * Tests the stream layer directly: flateOpen with 'w' or 'r', then flateWrite or flateRead, then
 * flateClose. Data goes through callbacks, ByteSink for compressed output and ByteSource for
 * compressed input, and the buffer size given at opening sets how it is split up. Closing a writer
 * is part of producing the stream, since the final flush happens there and can fail. Results are
 * compared with Python's zlib and with qpdf as well as with the module's own reader.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "filter_oracles.h"
#include "filter_test_io.h"
#include "flate_stream.h"

namespace {

ryxfilter::Allocator standardHeap() { return ryxfilter::allocatorOrStandard(nullptr, nullptr, nullptr); }

// Feeds raw in pieces of chunk bytes, with a shorter last piece, and returns what the sink has
// collected after the close. chunk must be above 0 or the loop would not advance. flateClose takes
// the address of the pointer and clears it, so a closed state cannot be used again by mistake.
Bytes deflateBytes(const Bytes &raw, size_t chunk, const FlateParams *params, uint32_t bufsize = 4096) {
  ByteSink sink;
  FlateState *s = flateOpen('w', params, ByteSink::take, &sink, bufsize, standardHeap(), FlateHandlers{});
  EXPECT_NE(s, nullptr);
  for (size_t at = 0; at < raw.size(); at += chunk) {
    int32_t n = static_cast<int32_t>(std::min(chunk, raw.size() - at));
    EXPECT_EQ(flateWrite(s, raw.data() + at, n), n);
  }
  EXPECT_EQ(flateClose(&s), 0);
  EXPECT_EQ(s, nullptr);
  return sink.data;
}

// Reads until a call returns 0 or less and keeps that last value for the caller: 0 is the end of
// the data and -1 an error. Bytes delivered before an error are still returned, so tests can check
// how far decoding got.
Bytes inflateBytes(const Bytes &stream, int32_t chunk, const FlateParams *params, uint32_t bufsize = 4096,
                   int32_t *last = nullptr, FlateHandlers handlers = {}) {
  ByteSource source{stream};
  FlateState *s = flateOpen('r', params, ByteSource::read, &source, bufsize, standardHeap(), handlers);
  EXPECT_NE(s, nullptr);
  Bytes out, piece(static_cast<size_t>(chunk));
  int32_t got;
  while ((got = flateRead(s, piece.data(), chunk)) > 0)
    out.insert(out.end(), piece.begin(), piece.begin() + got);
  if (last) *last = got;
  flateClose(&s);
  return out;
}

}  // namespace

TEST(FlateStream, RoundTripsInAnyChunking) {
  Bytes raw = imageBytes(70001, 4);
  Bytes whole = deflateBytes(raw, raw.size(), nullptr);
  OracleResult r = pythonFilter(
      "import sys, zlib\nsys.stdout.buffer.write(zlib.decompress(sys.stdin.buffer.read()))\n", whole);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.output, raw);
  // Neither the size of the writes nor the output buffer may change the compressed bytes, as the
  // compressor is not flushed between calls. These runs use a 100-byte buffer and must equal the
  // single write made with 4096.
  for (size_t chunk : {1, 13, 4096}) EXPECT_EQ(deflateBytes(raw, chunk, nullptr, 100), whole) << chunk;
  for (int32_t chunk : {1, 13, 100000})
    for (uint32_t bufsize : {1u, 7u, 4096u})
      EXPECT_EQ(inflateBytes(whole, chunk, nullptr, bufsize), raw) << chunk;
}

// With no data the write loop does not run, so header, empty block and checksum must all come from
// flateClose.
TEST(FlateStream, EmptyInputGivesAnEmptyZlibStream) {
  Bytes stream = deflateBytes({}, 1, nullptr);
  EXPECT_FALSE(stream.empty());
  OracleResult r = pythonFilter(
      "import sys, zlib\nsys.stdout.buffer.write(zlib.decompress(sys.stdin.buffer.read()))\n", stream);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.output.empty());
  EXPECT_TRUE(inflateBytes(stream, 10, nullptr).empty());
}

TEST(FlateStream, ReadsPythonsZlibStream) {
  Bytes raw = imageBytes(20000, 6);
  OracleResult r = pythonFilter(
      "import sys, zlib\nsys.stdout.buffer.write(zlib.compress(sys.stdin.buffer.read(), 9))\n", raw);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(inflateBytes(r.output, 333, nullptr, 5), raw);
}

class FlatePredictors : public ::testing::TestWithParam<PredictorCase> {};

// The parameters are handed to qpdf as well, which has to undo the prediction independently. The
// writer must also give the same stream for pieces of 1 and 11 bytes, which cut rows at odd
// places.
TEST_P(FlatePredictors, QpdfUndoesWhatTheWriterWrites) {
  const PredictorCase c = GetParam();
  FlateParams params = {0, c.predictor, c.columns, c.colors, c.bits};
  Bytes raw = imageBytes(rowBytesOf(c) * 30, 31);
  Bytes stream = deflateBytes(raw, raw.size(), &params);
  for (size_t chunk : {1, 11}) EXPECT_EQ(deflateBytes(raw, chunk, &params), stream) << chunk;
  OracleResult r = qpdfDecode(stream, "FlateDecode", decodeParmsOf(c));
  ASSERT_EQ(r.status, 0);
  // Below 8 bits per component only the reader is held to qpdf's output; the comparison with raw
  // is limited to samples of 8 bits or more.
  if (c.bits >= 8) {
    EXPECT_EQ(r.output, raw);
  }
  for (int32_t chunk : {1, 11, 100000}) EXPECT_EQ(inflateBytes(stream, chunk, &params), r.output) << chunk;
}

INSTANTIATE_TEST_SUITE_P(Predictors, FlatePredictors, ::testing::ValuesIn(predictorCases()));

// Ten rows of 8 bytes are written with predictor 11 and read back with 3. Opening a writer with
// predictor 3 succeeds; the failure comes at the first flateWrite, so callers must check that
// result too.
TEST(FlateStream, PredictorThreeReadsPngRowsAndCannotWrite) {
  FlateParams png = {0, 11, 8, 1, 8};
  Bytes raw = imageBytes(80, 2);
  Bytes stream = deflateBytes(raw, 80, &png);
  FlateParams three = {0, 3, 8, 1, 8};
  EXPECT_EQ(inflateBytes(stream, 5, &three), raw);
  ByteSink sink;
  FlateState *s = flateOpen('w', &three, ByteSink::take, &sink, 4096, standardHeap(), FlateHandlers{});
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(flateWrite(s, raw.data(), 8), -1);
  flateClose(&s);
}

TEST(FlateStream, FilterTypeAboveFourIsReported) {
  // Two rows of 3 bytes, each behind its filter byte. The first has type 0, no filtering; the
  // second has type 5, and PNG defines only 0 to 4.
  Bytes rows = {0, 1, 2, 3, 5, 1, 2, 3};
  uLongf size = compressBound(rows.size());
  Bytes stream(size);
  ASSERT_EQ(compress(stream.data(), &size, rows.data(), rows.size()), Z_OK);
  stream.resize(size);
  FlateParams params = {0, 12, 3, 1, 8};
  static char tag[] = "ptr";
  const FlateHandlers forms[] = {{reportHandler, nullptr, nullptr, false},
                                 {nullptr, reportHandler2, tag, true}};
  // Both handler forms must report the same code and text once; the second also passes its pointer
  // on, seen as "@ptr" at the end. reports is shared, so it is cleared for each form.
  for (const FlateHandlers &h : forms) {
    reports.clear();
    int32_t last = 0;
    EXPECT_EQ(inflateBytes(stream, 3, &params, 4096, &last, h), (Bytes{1, 2, 3})) << "the first row comes";
    EXPECT_EQ(last, -1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, -400);
    EXPECT_EQ(reports[0].second,
              h.useHandlers2 ? "FlateDecode: Bad predictor value@ptr" : "FlateDecode: Bad predictor value");
  }
}

TEST(FlateStream, CorruptDataFailsTheRead) {
  Bytes stream = deflateBytes(imageBytes(5000, 1), 5000, nullptr);
  stream[10] ^= 0xFF;
  stream[11] ^= 0x5A;
  int32_t last = 0;
  inflateBytes(stream, 100000, nullptr, 4096, &last);
  EXPECT_EQ(last, -1);
  Bytes notZlib = bytesOf("this is no zlib stream at all");
  inflateBytes(notZlib, 100, nullptr, 4096, &last);
  EXPECT_EQ(last, -1);
}

// Random data does not shrink, so 50000 bytes overrun the sink's 1000 while writing, and the close
// fails as well. In the second case 100 bytes stay inside the compressor and the sink takes just
// the 2-byte header, so the write reports success and only flateClose shows the loss.
TEST(FlateStream, RefusedOutputFailsTheWriteOrTheFinalFlush) {
  Bytes raw = randomBytes(50000, 3);
  ByteSink early;
  early.limit = 1000;
  FlateState *s = flateOpen('w', nullptr, ByteSink::take, &early, 4096, standardHeap(), FlateHandlers{});
  EXPECT_EQ(flateWrite(s, raw.data(), static_cast<int32_t>(raw.size())), -1);
  EXPECT_EQ(flateClose(&s), -1);
  ByteSink late;
  late.limit = 2;
  s = flateOpen('w', nullptr, ByteSink::take, &late, 1 << 20, standardHeap(), FlateHandlers{});
  EXPECT_EQ(flateWrite(s, raw.data(), 100), 100) << "only the zlib header is handed over";
  EXPECT_EQ(flateClose(&s), -1) << "the final flush is refused";
  EXPECT_EQ(s, nullptr);
}

TEST(FlateStream, ZlibTakesItsMemoryFromTheStreamsAllocator) {
  counted::reset();
  ryxfilter::Allocator mem = {counted::allocate, counted::release, counted::reallocate};
  ByteSink sink;
  FlateState *s = flateOpen('w', nullptr, ByteSink::take, &sink, 4096, mem, FlateHandlers{});
  Bytes raw = imageBytes(1000, 1);
  flateWrite(s, raw.data(), 1000);
  flateClose(&s);
  // More than three blocks means that zlib's own working memory went through the given functions,
  // not just the stream's state and buffer. The live count of 0 shows that closing returned all of
  // it.
  EXPECT_GT(counted::sizes.size(), 3u);
  EXPECT_EQ(counted::live, 0);
}
