/* The run-length module: rows read from and written to every source and
 * destination kind in chunks of every size, whole frames, streams cut
 * short, destinations that stop taking bytes, and the module behind the
 * translation library's client calls. qpdf's RunLengthDecode checks every
 * stream the module writes. */
#include <gtest/gtest.h>

#include <cstdlib>

#include "filter_oracles.h"
#include "module_io.h"
#include "resource_use.h"
#include "ryx_test_support.h"

namespace {

// The row reader and the frame reader both report this text, and the tests compare it exactly, so
// a change of wording in the module has to be made here too.
const char kTruncated[] = "Unexpected end of run-length data.";

// Decodes with qpdf rather than the module's own reader, so a mistake made alike in the module's
// writer and reader still shows. On a bad status the decoder's output becomes the failure message.
Bytes qpdfRunLength(const Bytes &stream) {
  OracleResult r = qpdfDecode(stream, "RunLengthDecode", "");
  EXPECT_EQ(r.status, 0) << std::string(r.output.begin(), r.output.end());
  return r.output;
}

/* Image-like bytes with long runs, short runs and noise. */
Bytes runsAndNoise(size_t n, uint32_t seed) {
  Bytes out = imageBytes(n, seed);
  // Every 1500 bytes a run of 0xFF overwrites the image bytes. Its length is 300 plus at % 97, so
  // 300 at offset 0 and 345 at 1500. The longest possible is 396, and the 400 in the loop
  // condition keeps it inside the buffer. Inputs of 400 bytes or fewer get no run.
  for (size_t at = 0; at + 400 < n; at += 1500)
    std::fill(out.begin() + at, out.begin() + at + 300 + at % 97, 0xFF);
  return out;
}

/* The stream of raw as the frame writer writes it. */
Bytes encodeFrame(Bytes raw) {
  Record rec;
  DestinationOf dest(rec.get(), ryxFUNCTION);
  // The record only borrows raw's memory. The pointer is cleared after the call so that the record
  // does not go out of scope still holding a block that the vector frees.
  rec->fbuffer = raw.data();
  rec->fbuffersize = static_cast<uint32_t>(raw.size());
  EXPECT_EQ(ryxFrameBufferToRLE(rec.get()), 1);
  rec->fbuffer = nullptr;
  return dest.written();
}

// Drains the reader, then ends it. Callers that expect last to come back as 0 preset it to 1, so
// their check cannot pass on a value nobody stored.
Bytes readRows(ryx_info *info, int32_t chunk, int32_t *last = nullptr) {
  Bytes out =
      readAll([info](uint8_t *b, int32_t n) { return ryxRLEReadNextScanLine(info, b, n); }, chunk, last);
  ryxDestroyRLE(info);
  return out;
}

/* Writes raw in pieces of the given size and ends the stream. */
void writeRows(ryx_info *info, const Bytes &raw, size_t piece) {
  // The stream is complete only after ryxDestroyRLE, which writes out the run still open and the
  // end marker 128.
  writeInPieces([info](const uint8_t *b, int32_t n) { return ryxRLEWriteNextScanLine(info, b, n); }, raw,
                piece);
  ryxDestroyRLE(info);
}

}  // namespace

TEST(RleModule, VersionTest) {
  Record ok;
  EXPECT_EQ(ryxGetRleVersion(ok.get(), 1, 1, 6), 1);
  // Micro 99 is above the library's 6 and still passes, because minor 0 is below the library's 1.
  // The micro number decides only when the minors are equal, as in the 1.1.7 call below.
  EXPECT_EQ(ryxGetRLEVersion(ok.get(), 1, 0, 99), 1);
  Record micro;
  const ryx_version_export loaded = ryxtest::loadedVersionTest("libryxrle", "ryxGetRleVersion");
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded(micro.get(), 1, 1, 7), 0);
  EXPECT_EQ(micro.errors(), (std::vector<std::string>{"Micro Rle Version Mismatch: Incorrect micro version.",
                                                      "\n", "Library version Major=1 Minor=1 Micro=6\n",
                                                      "Caller expects Major=1 Minor=1 Micro=7\n",
                                                      "Module name: libryxrle.so", "\n"}));
}

/* Rows are arbitrary slices of the decoded stream: every call fills its row
 * except at the end, whatever the source hands out per call. */
TEST(RleModule, RowReadingFromEveryKindAndChunking) {
  const Bytes raw = runsAndNoise(20000, 2);
  const Bytes stream = encodeFrame(raw);
  // The stream is checked with qpdf first, so a mismatch further down points at the reader and not
  // at the writer.
  ASSERT_EQ(qpdfRunLength(stream), raw);
  // Chunk 1 splits runs across calls, 129 is one byte more than the longest run of 128, and 100000
  // asks for more than the 20000 bytes there are.
  for (Kind kind : {Kind::File, Kind::Buffer, Kind::Function})
    for (int32_t chunk : {1, 7, 129, 100000}) {
      Record rec;
      SourceOf source(rec.get(), kind, stream);
      // With 3 bytes per call the function source can stop between a length byte and the data it
      // announces, so the reader has to keep its place inside a run.
      source.function.step = 3;
      ryx_info *info = rec.get();
      Bytes out = readRows(info, chunk);
      EXPECT_EQ(out, raw) << int(kind) << "/" << chunk;
      EXPECT_EQ(rec.errors(), std::vector<std::string>{});
      EXPECT_EQ(rec->buffer, nullptr) << "the caller's block is let go";
    }
  Record rec;
  SourceOf source(rec.get(), Kind::Function, stream);
  source.function.step = 5;
  uint8_t row[1000];
  // 20000 bytes are exactly 20 rows of 1000, so the call after the loop finds nothing left and
  // returns 0 instead of a short row.
  for (size_t at = 0; at + sizeof row <= raw.size(); at += sizeof row)
    ASSERT_EQ(ryxRLEReadNextScanLine(rec.get(), row, sizeof row), int32_t(sizeof row)) << at;
  EXPECT_EQ(ryxRLEReadNextScanLine(rec.get(), row, sizeof row), 0);
  EXPECT_EQ(ryxRLEReadNextScanLine(rec.get(), row, sizeof row), 0) << "a finished reader stays at the end";
  ryxDestroyRLE(rec.get());
  EXPECT_EQ(rec->state, ryxDEFAULTSTATE);
}

// The marker 128 comes first, so the stream is complete and empty, and the two bytes behind it are
// ignored. That is no error: rows end with 0 and no report, and the frame reader returns 1 with
// size 0, unlike a source that ends without the marker.
TEST(RleModule, StreamThatEndsAtOnce) {
  const Bytes stream = {128, 7, 7};
  Record rows;
  SourceOf source(rows.get(), Kind::Buffer, stream);
  uint8_t row[4];
  EXPECT_EQ(ryxRLEReadNextScanLine(rows.get(), row, 4), 0);
  ryxDestroyRLE(rows.get());
  EXPECT_EQ(rows.errors(), std::vector<std::string>{});
  Record frame;
  SourceOf frameSource(frame.get(), Kind::File, stream);
  ASSERT_EQ(ryxRLEToFrameBuffer(frame.get()), 1);
  EXPECT_EQ(frame->fbuffersize, 0u);
  EXPECT_NE(frame->fbuffer, nullptr) << "an empty frame is still a valid block";
}

/* A stream cut anywhere gives what it decoded and then fails with a report,
 * at once, on every source kind; the frame reader leaves nothing behind. */
TEST(RleModule, TruncatedStreamsFailCleanly) {
  const Bytes raw = runsAndNoise(3000, 5);
  const Bytes stream = encodeFrame(raw);
  // The clock catches a reader that keeps asking a dry source for more instead of failing at once.
  const auto start = std::chrono::steady_clock::now();
  // A cut of 0 leaves an empty source and 1 leaves a length byte without its data. The last cut
  // drops just the end marker 128: all the data is there, yet the stream still counts as cut
  // short.
  for (size_t cut : {size_t(0), size_t(1), size_t(2), stream.size() / 3, stream.size() - 1})
    for (Kind kind : {Kind::File, Kind::Buffer, Kind::Function}) {
      const Bytes part(stream.begin(), stream.begin() + cut);
      Record rows;
      SourceOf source(rows.get(), kind, part);
      int32_t last = 1;
      Bytes out = readRows(rows.get(), 100, &last);
      EXPECT_EQ(last, 0);
      EXPECT_TRUE(out.size() <= raw.size() && std::equal(out.begin(), out.end(), raw.begin())) << cut;
      EXPECT_EQ(rows.errors(), std::vector<std::string>{kTruncated}) << cut << "/" << int(kind);

      counted::reset();
      {
        // The inner scope destroys the record first, so the count of live blocks taken after it
        // covers what the record and the module held.
        Record frame(counted::allocate, counted::release, counted::reallocate);
        SourceOf frameSource(frame.get(), kind, part);
        EXPECT_EQ(ryxRLEToFrameBuffer(frame.get()), 0);
        EXPECT_EQ(frame->fbuffer, nullptr);
        EXPECT_EQ(frame.errors(), std::vector<std::string>{kTruncated});
        /* A function source's length is unknown: its first frame is a fixed
         * guess of 2 MiB; nothing more is asked for. */
        for (size_t size : counted::sizes) EXPECT_LE(size, 2113535u) << "no allocation the data cannot back";
      }
      EXPECT_EQ(counted::live, 0);
    }
  EXPECT_LT(secondsSince(start), 1.0 * uvo_test::timeAllowance());
}

/* A caller's read function that reports an error (a negative count) ends
 * the input; it is never taken as a huge length. */
TEST(RleModule, NegativeSourceCountEndsTheInput) {
  const Bytes stream = encodeFrame(runsAndNoise(500, 1));
  Record rec;
  // The end marker is left off so that the reader has to ask the source again and meets the -5.
  // With the marker in place it would stop before that.
  SourceOf source(rec.get(), Kind::Function, Bytes(stream.begin(), stream.end() - 1));
  source.function.last = -5;
  int32_t last = 1;
  readRows(rec.get(), 64, &last);
  EXPECT_EQ(last, 0);
  EXPECT_EQ(rec.errors(), std::vector<std::string>{kTruncated});
}

TEST(RleModule, RowWritingToEveryKind) {
  const Bytes raw = runsAndNoise(20000, 3);
  const Bytes whole = encodeFrame(raw);
  ASSERT_EQ(qpdfRunLength(whole), raw);
  // The frame writer's stream is the reference for every piece size, so the row writer may not
  // close a run just because a row ends.
  for (int32_t kind : {ryxFILE, ryxBUFFER, ryxBOUNDEDBUFFER, ryxFUNCTION})
    for (size_t piece : {size_t(1), size_t(13), size_t(999)}) {
      Record rec;
      DestinationOf dest(rec.get(), kind);
      writeRows(rec.get(), raw, piece);
      EXPECT_EQ(rec.errors(), std::vector<std::string>{});
      EXPECT_EQ(dest.written(), whole) << kind << "/" << piece << ": rows encode as one continuous stream";
      if (kind == ryxFILE) {
        EXPECT_EQ(rec->destfp, dest.fp) << "the module never closes the file";
      }
      if (kind == ryxBUFFER) {
        EXPECT_EQ(dest.length, whole.size());
      }
      EXPECT_EQ(rec->handle, nullptr);
    }
  Record rec;
  DestinationOf dest(rec.get(), ryxFUNCTION);
  const Bytes row(5, 'x');
  ASSERT_EQ(ryxRLEWriteNextScanLine(rec.get(), row.data(), 5), 5);
  ASSERT_EQ(ryxRLEWriteNextScanLine(rec.get(), row.data(), 5), 5);
  ryxDestroyRLE(rec.get());
  // A length byte above 128 repeats the next byte 257 minus length times: 257 - 247 = 10, the two
  // rows of five together. The closing 128 comes from ryxDestroyRLE.
  EXPECT_EQ(dest.written(), Bytes({247, 'x', 128})) << "a run across two rows is one repeat run";
  for (int32_t count : dest.sink.calls) EXPECT_LE(count, 128) << "the codec's own counts";
}

TEST(RleModule, FrameReading) {
  const Bytes raw = runsAndNoise(150000, 6);
  const Bytes stream = encodeFrame(raw);
  for (Kind kind : {Kind::File, Kind::Buffer, Kind::Function}) {
    counted::reset();
    {
      Record rec(counted::allocate, counted::release, counted::reallocate);
      SourceOf source(rec.get(), kind, stream);
      source.function.step = 11;
      ASSERT_EQ(ryxRLEToFrameBuffer(rec.get()), 1) << int(kind);
      EXPECT_EQ(Bytes(rec->fbuffer, rec->fbuffer + rec->fbuffersize), raw);
      EXPECT_EQ(rec->buffer, nullptr);
      EXPECT_EQ(rec->state, ryxDEFAULTSTATE);
      EXPECT_EQ(rec->handle, nullptr);
    }
    EXPECT_EQ(counted::live, 0);
  }
  /* The first frame: (n + 127 (n / 2) - 1) / 2 bytes for n source bytes,
   * n = 65536 for a function source. */
  Bytes source1000;
  // Each pair {0, i} is a literal of one byte. The 498 pairs make 996 bytes, and the four bytes
  // below bring the source to 1000.
  for (int i = 0; i < 498; ++i) source1000.insert(source1000.end(), {0, uint8_t(i)});
  source1000.insert(source1000.end(), {1, 'a', 'b', 128});
  ASSERT_EQ(source1000.size(), 1000u);
  // For the buffer, n = 1000 gives (1000 + 127 * 500 - 1) / 2 = 32249, rounded down. For the
  // function source, n = 65536 gives (65536 + 127 * 32768 - 1) / 2 = 2113535, although it holds
  // the same 1000 bytes.
  for (auto [kind, first] :
       {std::pair{Kind::Buffer, size_t(32249)}, std::pair{Kind::Function, size_t(2113535)}}) {
    counted::reset();
    Record rec(counted::allocate, counted::release, counted::reallocate);
    SourceOf source(rec.get(), kind, source1000);
    ASSERT_EQ(ryxRLEToFrameBuffer(rec.get()), 1);
    EXPECT_EQ(counted::sizes.at(0), first);
  }
  /* A frame that outgrows its first block: every step moves the cursor
   * with the block. */
  Bytes dense;
  // Each pair {129, i} yields 257 - 129 = 128 copies of i. The 401 source bytes give a first block
  // of (401 + 127 * 200 - 1) / 2 = 12900 bytes, while the frame needs 25600, so it has to grow.
  for (int i = 0; i < 200; ++i) dense.insert(dense.end(), {129, uint8_t(i)});
  dense.push_back(128);
  Record grown;
  SourceOf denseSource(grown.get(), Kind::Buffer, dense);
  ASSERT_EQ(ryxRLEToFrameBuffer(grown.get()), 1);
  ASSERT_EQ(grown->fbuffersize, 200u * 128);
  // Byte i must come from pair i / 128, so data lost or misplaced when the block moves shows up at
  // its exact position.
  for (uint32_t i = 0; i < grown->fbuffersize; ++i) ASSERT_EQ(grown->fbuffer[i], uint8_t(i / 128)) << i;
}

/* An empty source holds no stream: the frame reader fails without asking
 * for a block the size of the whole address range. */
TEST(RleModule, EmptySourceFrame) {
  // Function sources are left out because their first block does not depend on the data: it would
  // be 2113535 bytes, over the bound checked here.
  for (Kind kind : {Kind::File, Kind::Buffer}) {
    counted::reset();
    {
      Record rec(counted::allocate, counted::release, counted::reallocate);
      SourceOf source(rec.get(), kind, Bytes{});
      EXPECT_EQ(ryxRLEToFrameBuffer(rec.get()), 0);
      for (size_t size : counted::sizes) EXPECT_LT(size, 4096u);
    }
    EXPECT_EQ(counted::live, 0);
  }
}

TEST(RleModule, FailedFrameGrowthKeepsNothing) {
  Bytes dense;
  for (int i = 0; i < 200; ++i) dense.insert(dense.end(), {129, uint8_t(i)});
  dense.push_back(128);
  counted::reset();
  {
    Record rec(counted::allocate, counted::release, counted::reallocate);
    SourceOf source(rec.get(), Kind::Buffer, dense);
    // The first block of 12900 bytes fits, but the 25600 decoded bytes cannot be reached without a
    // request above 20000, which is refused. A failed reallocation leaves the old block allocated,
    // so the reader itself must release it and clear fbuffer.
    counted::reallocLimit = 20000;
    EXPECT_EQ(ryxRLEToFrameBuffer(rec.get()), 0);
    EXPECT_EQ(rec->fbuffer, nullptr);
  }
  EXPECT_EQ(counted::live, 0);
}

TEST(RleModule, FrameWritingToEveryKind) {
  const Bytes raw = runsAndNoise(100, 9);
  const Bytes expected = encodeFrame(raw);
  ASSERT_EQ(qpdfRunLength(expected), raw);
  for (int32_t kind : {ryxFILE, ryxBUFFER, ryxBOUNDEDBUFFER, ryxFUNCTION}) {
    counted::reset();
    {
      Record rec(counted::allocate, counted::release, counted::reallocate);
      DestinationOf dest(rec.get(), kind, "dummyfile");
      Bytes frame = raw;
      rec->fbuffer = frame.data();
      rec->fbuffersize = 100;
      ASSERT_EQ(ryxFrameBufferToRLE(rec.get()), 1) << kind;
      rec->fbuffer = nullptr;
      EXPECT_EQ(dest.written(), expected) << kind;
      if (kind == ryxBUFFER) {
        // For this frame of 100 bytes that is 150 + 2 = 152.
        EXPECT_TRUE(counted::asked(152)) << "one and a half times the frame, and 2";
      }
      if (kind == ryxFILE) {
        EXPECT_EQ(rec->destfp, dest.fp);
      }
    }
    EXPECT_EQ(counted::live, 0);
  }
}

/* A destination that stops taking bytes fails the row that did not go out
 * whole, every later row, and the end of the stream; nothing is left
 * allocated. */
TEST(RleModule, DestinationFailuresAreReported) {
  // Random bytes hardly compress, so the stream is about as long as the input and a small
  // destination fills after a predictable number of rows.
  const Bytes raw = randomBytes(3000, 4);
  {
    Record rec;
    DestinationOf dest(rec.get(), ryxBOUNDEDBUFFER, "", 1000);
    int32_t accepted = 0;
    while (ryxRLEWriteNextScanLine(rec.get(), raw.data() + accepted, 100) == 100) accepted += 100;
    // Nine rows need about 908 bytes with their length bytes, so they fit in 1000. The codec may
    // hold back up to 128 bytes, so even eleven rows can pass, but of 1200 bytes at least 1072
    // would have to go out.
    EXPECT_GE(accepted, 900);
    EXPECT_LT(accepted, 1200) << "the codec holds back at most one open run";
    EXPECT_EQ(ryxRLEWriteNextScanLine(rec.get(), raw.data(), 100), 0);
    ryxDestroyRLE(rec.get());
    // The failed row, the later row and the end of the stream together leave one report, not
    // three.
    EXPECT_EQ(rec.errors(), std::vector<std::string>{"Compression error."});
    EXPECT_EQ(dest.boundedWritten, 1000u);
  }
  {
    Record rec;
    DestinationOf dest(rec.get(), ryxFUNCTION);
    dest.sink.limit = 50;
    // A single row of 300 bytes is longer than the 128 one run can hold, so the codec must write
    // during this call and the failure shows here and not only at the end.
    EXPECT_EQ(ryxRLEWriteNextScanLine(rec.get(), raw.data(), 300), 0);
    ryxDestroyRLE(rec.get());
    EXPECT_EQ(rec.errors(), std::vector<std::string>{"Compression error."});
  }
  counted::reset();
  {
    Record rec(counted::allocate, counted::release, counted::reallocate);
    DestinationOf dest(rec.get(), ryxBUFFER);
    // Growth past 98306 bytes is refused, while 120000 random bytes need more. The memory error is
    // reported by the row that hits it, the compression error follows later, and the caller gets
    // no partial block.
    counted::reallocLimit = 98306;
    const Bytes big = randomBytes(120000, 8);
    EXPECT_EQ(ryxRLEWriteNextScanLine(rec.get(), big.data(), 120000), 0);
    EXPECT_EQ(ryxRLEWriteNextScanLine(rec.get(), big.data(), 10), 0);
    ryxDestroyRLE(rec.get());
    EXPECT_EQ(rec.errors(), (std::vector<std::string>{"Memory allocation error.", "Compression error."}));
    EXPECT_EQ(dest.block, nullptr);
  }
  EXPECT_EQ(counted::live, 0);
  {
    Record rec;
    DestinationOf dest(rec.get(), ryxBOUNDEDBUFFER, "", 50);
    Bytes frame = raw;
    rec->fbuffer = frame.data();
    rec->fbuffersize = 3000;
    EXPECT_EQ(ryxFrameBufferToRLE(rec.get()), 0);
    rec->fbuffer = nullptr;
    EXPECT_EQ(rec.errors(), std::vector<std::string>{"Compression error."});
  }
  counted::reset();
  {
    Record rec(counted::allocate, counted::release, counted::reallocate);
    DestinationOf dest(rec.get(), ryxBUFFER);
    // 3000 equal bytes pack into 24 repeat pairs and the end marker, 49 bytes in a block sized for
    // 3000 * 3 / 2 + 2 = 4502. The writer therefore ends by shrinking the block, which is the step
    // refused below.
    Bytes frame(3000, 1);
    rec->fbuffer = frame.data();
    rec->fbuffersize = 3000;
    counted::refuseShrinking = true;
    EXPECT_EQ(ryxFrameBufferToRLE(rec.get()), 0);
    rec->fbuffer = nullptr;
    EXPECT_EQ(rec.errors(), std::vector<std::string>{"Memory reallocation error."});
    EXPECT_EQ(dest.block, nullptr);
  }
  EXPECT_EQ(counted::live, 0);
  // No allocation at all is allowed now, so the first row cannot even start the writer. The record
  // is back in its default state without a call to ryxDestroyRLE.
  counted::reset(0);
  {
    Record rec(counted::allocate, counted::release, counted::reallocate);
    DestinationOf dest(rec.get(), ryxBUFFER);
    EXPECT_EQ(ryxRLEWriteNextScanLine(rec.get(), raw.data(), 10), 0);
    EXPECT_EQ(rec.errors(), std::vector<std::string>{"Memory allocation error."});
    EXPECT_EQ(rec->state, ryxDEFAULTSTATE);
  }
}

TEST(RleModule, ReadingWhileWriting) {
  Record rec;
  DestinationOf dest(rec.get(), ryxFUNCTION);
  uint8_t row[4] = {1, 2, 3, 4};
  ASSERT_EQ(ryxRLEWriteNextScanLine(rec.get(), row, 4), 4);
  // The refused read must not disturb the open writer: the stream is still ended properly below
  // and qpdf gets the four bytes back.
  EXPECT_EQ(ryxRLEReadNextScanLine(rec.get(), row, 4), 0);
  EXPECT_EQ(rec.errors(), std::vector<std::string>{"Can not read while writing."});
  ryxDestroyRLE(rec.get());
  EXPECT_EQ(qpdfRunLength(dest.written()), Bytes({1, 2, 3, 4}));
}

/* Raw rows written as format 21 and read back, and a cut stream failing
 * the translation. */
TEST(RleModule, ThroughTheTranslationLibrary) {
  const int32_t width = 37, height = 23;
  const Bytes raw = runsAndNoise(width * height, 12);
  Record writer;
  uint8_t *block = nullptr;
  uint32_t length = 0;
  ASSERT_TRUE(ryxSetRawSourceInfo(writer.get(), ryxRAWGRAY, width, height));
  ASSERT_TRUE(ryxSetDestinationType(writer.get(), ryxRLE));
  ASSERT_TRUE(ryxSetDestinationBuffer(writer.get(), &block, &length));
  // No call ends the stream here. The library knows the height from the source info, so block and
  // length are ready once the last of the 23 rows is in.
  for (int32_t r = 0; r < height; ++r)
    ASSERT_TRUE(ryxWriteNextScanLine(writer.get(), raw.data() + r * width, width));
  ASSERT_NE(block, nullptr);
  const Bytes stream(block, block + length);
  // The finished block belongs to the caller, so the test copies it and then frees it.
  std::free(block);
  EXPECT_EQ(qpdfRunLength(stream), raw);

  Bytes back;
  EXPECT_EQ(translateToRaw(ryxRLE, stream, &back), 1);
  EXPECT_EQ(back, raw);
  // Only the end marker is missing, so all pixels could be decoded, but the translation must still
  // fail.
  EXPECT_EQ(translateToRaw(ryxRLE, Bytes(stream.begin(), stream.end() - 1), &back), 0)
      << "a stream cut short fails the translation";
}
