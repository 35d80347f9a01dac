/*
 * Runs the LZW module's line reader, line writer and whole-frame calls through small in-memory
 * fixtures. Reading tests compress known bytes with lzwStream, attach the result to a Record
 * through SourceOf, and compare what comes out with the bytes that went in. Writing tests go the
 * other way: a DestinationOf collects the module's output, and qpdf decodes it as an independent
 * check. The allocation tests share the global counters and limits of the counted allocator, so
 * each resets them before the calls it measures.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "filter_oracles.h"
#include "module_io.h"
#include "ryx_lzw.h"

namespace {

// Output callback for InitLZW: user is the Bytes to append to. It returns the full count, so the
// codec never sees a short write.
int32_t toBytes(uint8_t *bytes, int32_t count, void *user) {
  static_cast<Bytes *>(user)->insert(static_cast<Bytes *>(user)->end(), bytes, bytes + count);
  return count;
}

// The codec keeps a pointer to the local out, so EndLZW has to run before the function returns. An
// empty raw skips the encoding call but still opens and ends a stream.
Bytes lzwStream(const Bytes &raw, const LZWParams *params = nullptr) {
  Bytes out;
  LZWState *codec = InitLZW('w', toBytes, 0, &out, nullptr, nullptr, nullptr, nullptr, nullptr, params);
  if (!raw.empty()) LZWEncode(codec, raw.data(), static_cast<int32_t>(raw.size()));
  EndLZW(&codec);
  return out;
}

// Drains the record through readAll in pieces of chunk bytes, then destroys the reader. The
// optional last receives the outcome of the final read, which lets a caller tell a normal end (0)
// from an error.
Bytes readLines(ryx_info *info, int32_t chunk, int32_t *last = nullptr) {
  Bytes out =
      readAll([info](uint8_t *b, int32_t n) { return ryxLZWReadNextScanLine(info, b, n); }, chunk, last);
  ryxDestroyLZW(info);
  return out;
}

// Decoding with qpdf keeps a mistake shared by the module's encoder and decoder from cancelling
// itself out. EXPECT is used because ASSERT needs a function returning void; after a failure the
// caller still compares whatever output there is.
Bytes qpdfLzw(const Bytes &stream, const std::string &parms = "") {
  OracleResult r = qpdfDecode(stream, "LZWDecode", parms);
  EXPECT_EQ(r.status, 0);
  return r.output;
}

}  // namespace

TEST(LzwModule, VersionTest) {
  // The major number must match exactly, and a newer minor is refused. The micro number counts
  // only when the minor is equal: 1.0.99 passes although 99 is above 0, while 1.1.1 fails.
  const struct {
    int32_t major, minor, micro;
    const char *text;
  } cases[] = {{1, 1, 0, nullptr},
               {1, 0, 99, nullptr},
               {1, 0, 0, nullptr},
               {1, 1, 1, "Micro Lzw Version Mismatch: Incorrect micro version."},
               {1, 2, 0, "Minor Lzw Version Mismatch: Incorrect minor version."},
               {2, 1, 0, "Major Lzw Version Mismatch: Incorrect major version."},
               {0, 1, 0, "Major Lzw Version Mismatch: Incorrect major version."}};
  for (const auto &c : cases) {
    Record rec;
    EXPECT_EQ(ryxGetLzwVersion(rec.get(), c.major, c.minor, c.micro), c.text ? 0 : 1);
    EXPECT_EQ(rec.errors(), c.text ? std::vector<std::string>{c.text} : std::vector<std::string>{});
  }
}

TEST(LzwModule, LineReadingFromEveryKindAndChunking) {
  Bytes raw = imageBytes(20000, 3);
  Bytes stream = lzwStream(raw);
  // Chunks of 1 and 7 make reads stop in the middle of decoded strings, and 20000 = 7 * 2857 + 1
  // leaves a short final piece. 100000 asks for more than the whole image at once.
  for (Kind kind : {Kind::File, Kind::Buffer, Kind::Function})
    for (int32_t chunk : {1, 7, 100000}) {
      Record rec;
      SourceOf source(rec.get(), kind, stream);
      // Starts at -1 so that the 0 checked below has to come from the reads.
      int32_t last = -1;
      EXPECT_EQ(readLines(rec.get(), chunk, &last), raw) << int(kind) << "/" << chunk;
      EXPECT_EQ(last, 0);
      if (kind == Kind::File) {
        EXPECT_EQ(rec->srcsize, stream.size()) << "the file is measured after srcoffset";
      }
    }
}

TEST(LzwModule, BadStreamStartIsPassedThrough) {
  Record rec;
  // The first nine bits, 001000001, are code 65, a literal where an LZW stream should open with
  // the clear code 256. The reader hands the -2 on to its caller instead of turning it into 0,
  // which would look like a normal end.
  SourceOf source(rec.get(), Kind::Buffer, {0x20, 0x90, 0x88});
  uint8_t out[16];
  EXPECT_EQ(ryxLZWReadNextScanLine(rec.get(), out, 16), -2);
  ryxDestroyLZW(rec.get());
}

TEST(LzwModule, PredictorComesFromTheLayout) {
  const int32_t width = 13;
  Bytes raw = imageBytes(width * 3 * 9, 5);
  LZWParams params = {LZW_USE_PREDICTOR, 2, width, 3, 8, 0, 0, 0};
  Bytes stream = lzwStream(raw, &params);
  Record rgb;
  SourceOf a(rgb.get(), Kind::Buffer, stream);
  // Undoing predictor 2 takes the samples per pixel, known from the colour space, and the width. A
  // row is 13 * 3 = 39 bytes, so reads of 10 also cross row boundaries.
  rgb->srcpredictor = 2;
  rgb->rawcolorspace = ryxRAWRGB;
  rgb->srcwidth = width;
  EXPECT_EQ(readLines(rgb.get(), 10), raw);
  Record noLayout;
  SourceOf b(noLayout.get(), Kind::Buffer, stream);
  noLayout->srcpredictor = 2;
  noLayout->srcwidth = width;
  // With no colour space set the predictor is skipped without an error, so the result equals
  // qpdf's decoding without predictor parameters.
  EXPECT_EQ(readLines(noLayout.get(), 10), qpdfLzw(stream)) << "the differences are left in";
  Record multi;
  SourceOf c(multi.get(), Kind::Buffer, stream);
  multi->srcpredictor = 2;
  multi->rawcolorspace = ryxRAWMULTICHANNEL;
  uint8_t out[10];
  // The refusal leaves no half-open reader behind that a second call could use: each call fails
  // and reports again, hence two messages.
  for (int call = 0; call < 2; ++call) EXPECT_EQ(ryxLZWReadNextScanLine(multi.get(), out, 10), 0);
  EXPECT_EQ(multi.errors(), std::vector<std::string>(2, "Unsupported color space for flate source."));
}

TEST(LzwModule, LineReadingRefusesOtherSourceKinds) {
  Record rec;
  // A bounded buffer is accepted as a destination but not as a source.
  rec->src = ryxBOUNDEDBUFFER;
  uint8_t out[4];
  EXPECT_EQ(ryxLZWReadNextScanLine(rec.get(), out, 4), 0);
  EXPECT_EQ(rec.errors(), std::vector<std::string>{"Unable to initializw lzw library."});
  Record noFunction;
  // The kind itself is valid here, but no read function has been set. Messages are compared letter
  // for letter, and the reader's text differs from the writer's.
  noFunction->src = ryxFUNCTION;
  EXPECT_EQ(ryxLZWReadNextScanLine(noFunction.get(), out, 4), 0);
  EXPECT_EQ(noFunction.errors(), std::vector<std::string>{"Unable to initializw lzw library."});
}

TEST(LzwModule, LineWritingToEveryKind) {
  Bytes raw = imageBytes(9000, 8);
  for (int32_t kind : {ryxFILE, ryxBUFFER, ryxBOUNDEDBUFFER, ryxFUNCTION}) {
    Record rec;
    DestinationOf dest(rec.get(), kind);
    for (size_t at = 0; at < raw.size(); at += 1000)
      ASSERT_EQ(ryxLZWWriteNextScanLine(rec.get(), raw.data() + at, 1000), 1000);
    if (kind == ryxBUFFER) {
      EXPECT_EQ(dest.block, nullptr) << "the slots stay cleared until the writer is destroyed";
      EXPECT_EQ(dest.length, 0u);
    }
    // Destroying the writer completes the stream and fills the caller's slots, so the output can
    // be checked only after this call.
    ryxDestroyLZW(rec.get());
    EXPECT_EQ(rec.errors(), std::vector<std::string>{});
    EXPECT_EQ(qpdfLzw(dest.written()), raw) << kind;
    if (kind == ryxFILE) {
      EXPECT_EQ(rec->destfp, nullptr) << "a file of its own is closed";
    }
  }
}

TEST(LzwModule, CallersStreamStaysOpen) {
  Bytes raw = imageBytes(500, 1);
  Record lines;
  // Unlike the plain ryxFILE destinations elsewhere, which are closed and cleared, a stream passed
  // this way must still be in destfp after both the line writer and the frame call.
  DestinationOf a(lines.get(), ryxFILE, "dummyfile");
  ryxLZWWriteNextScanLine(lines.get(), raw.data(), 500);
  ryxDestroyLZW(lines.get());
  EXPECT_EQ(lines->destfp, a.fp);
  Record frame;
  DestinationOf b(frame.get(), ryxFILE, "dummyfile");
  frame->fbuffer = raw.data();
  frame->fbuffersize = 500;
  EXPECT_EQ(ryxFrameBufferToLZW(frame.get()), 1);
  EXPECT_EQ(frame->destfp, b.fp);
  EXPECT_EQ(qpdfLzw(b.written()), raw);
  // raw owns these bytes, so the record must let go of them before it is destroyed.
  frame->fbuffer = nullptr;
}

TEST(LzwModule, FailingDestinationIsReported) {
  Bytes raw = randomBytes(20000, 4);
  Record rec;
  DestinationOf dest(rec.get(), ryxFUNCTION);
  dest.sink.limit = 0;
  int32_t result = 1;
  // Encoded output may be held back before it reaches the sink, so an early write can succeed
  // although the sink takes nothing. The loop therefore runs until some write returns 0; random
  // data hardly compresses, so 20000 bytes are enough to get there.
  for (size_t at = 0; at < raw.size() && result; at += 1000)
    result = ryxLZWWriteNextScanLine(rec.get(), raw.data() + at, 1000);
  EXPECT_EQ(result, 0) << "the write that meets the refusal fails";
  ryxDestroyLZW(rec.get());
  EXPECT_EQ(rec.errors(), std::vector<std::string>{"Compression error."});
  /* a bounded buffer that fills up */
  Record small;
  DestinationOf tiny(small.get(), ryxBOUNDEDBUFFER, "", 100);
  // The result is not checked because the overflow may surface only when the writer is destroyed.
  // What counts is that it is reported exactly once.
  ryxLZWWriteNextScanLine(small.get(), raw.data(), 1000);
  ryxDestroyLZW(small.get());
  EXPECT_EQ(small.errors(), std::vector<std::string>{"Compression error."});
}

TEST(LzwModule, FrameDecoding) {
  std::string text;
  while (text.size() < 20000)
    text += "the quick brown fox jumps over the lazy dog " + std::to_string(text.size() % 7);
  Bytes raw = bytesOf(text);
  Bytes stream = lzwStream(raw);
  stream.resize(1000); /* cut: the stream ends without its end code */
  for (Kind kind : {Kind::File, Kind::Buffer, Kind::Function}) {
    counted::reset();
    Record rec(counted::allocate, counted::release, counted::reallocate);
    SourceOf source(rec.get(), kind, stream);
    ASSERT_EQ(ryxLZWToFrameBuffer(rec.get()), 1);
    // The first frame is 1.5 times the source size: 1000 * 1.5 = 1500 for a file or buffer. A
    // function's size is not known ahead, so 32768 is assumed, giving 49152.
    EXPECT_TRUE(counted::asked(kind == Kind::Function ? 49152 : 1500)) << int(kind);
    if (kind == Kind::Function) {
      EXPECT_EQ(rec->srcsize, 32768u);
    }
    ASSERT_EQ(rec->fbuffersize, rec->fbufdatasize);
    ASSERT_GT(rec->fbuffersize, 1500u) << "the frame has grown";
    // The stream was cut, so only a prefix of raw can be expected.
    EXPECT_TRUE(std::equal(rec->fbuffer, rec->fbuffer + rec->fbuffersize, raw.begin()));
    EXPECT_EQ(rec->handle, nullptr);
    EXPECT_EQ(rec->buffer, nullptr) << "nothing of the caller's source is left in the work buffer";
  }
}

/* A source under 10 bytes that decodes to more than 1.5 times its size is
 * decoded whole, not cut at the first frame. */
TEST(LzwModule, FrameOfATinySourceGrows) {
  // Greedy LZW codes 21 equal bytes as runs of 1+2+3+4+5+6. With the clear and end codes that is 8
  // codes of 9 bits, 9 bytes in all, and a first frame of 1.5 times that is too small for 21.
  Bytes raw(21, 'A');
  Bytes stream = lzwStream(raw);
  ASSERT_LT(stream.size(), 10u);
  Record rec;
  SourceOf source(rec.get(), Kind::Buffer, stream);
  ASSERT_EQ(ryxLZWToFrameBuffer(rec.get()), 1);
  EXPECT_EQ(Bytes(rec->fbuffer, rec->fbuffer + rec->fbuffersize), raw);
  // Here about 775 codes, under 1 KB, expand to 300000 bytes, so the frame must grow far beyond
  // its first size.
  Bytes big = Bytes(300000, 'B');
  Bytes bigStream = lzwStream(big);
  Record large;
  SourceOf bigSource(large.get(), Kind::Buffer, bigStream);
  ASSERT_EQ(ryxLZWToFrameBuffer(large.get()), 1);
  EXPECT_EQ(Bytes(large->fbuffer, large->fbuffer + large->fbuffersize), big);
}

TEST(LzwModule, FrameDecodingOfEmptyAndBadSources) {
  Record empty;
  SourceOf none(empty.get(), Kind::File, {});
  // An empty source is a success with an empty frame, not a decoding error.
  EXPECT_EQ(ryxLZWToFrameBuffer(empty.get()), 1);
  EXPECT_EQ(empty->fbuffersize, 0u);
  // The first stream lacks the opening clear code. The second reads as 256, 65, 293: after one
  // literal the table has no entry anywhere near 293, so the fault appears only once decoding is
  // under way.
  for (const Bytes &bad : {Bytes{0x20, 0x90, 0x88}, Bytes{0x80, 0x10, 0x64, 0xB0, 0x20}}) {
    Record rec;
    SourceOf source(rec.get(), Kind::Buffer, bad);
    EXPECT_EQ(ryxLZWToFrameBuffer(rec.get()), 0);
    EXPECT_EQ(rec->fbuffer, nullptr);
    EXPECT_EQ(rec.errors(), std::vector<std::string>{"Error in decoding.\n"});
  }
}

TEST(LzwModule, FrameEncodingToEveryKind) {
  const int32_t width = 21;
  Bytes raw = imageBytes(width * 4 * 12, 2);
  for (int32_t kind : {ryxFILE, ryxBUFFER, ryxBOUNDEDBUFFER, ryxFUNCTION}) {
    Record rec;
    DestinationOf dest(rec.get(), kind);
    setFrame(rec.get(), raw, width, ryxRAWCMYK, 2);
    ASSERT_EQ(ryxFrameBufferToLZW(rec.get()), 1) << kind;
    rec->fbuffer = nullptr;
    // qpdf reverses the predictor using the layout given here, so equality shows that the module
    // applied it with 4 colours and 21 columns.
    EXPECT_EQ(qpdfLzw(dest.written(), "/Predictor 2 /Columns 21 /Colors 4 /BitsPerComponent 8"), raw) << kind;
    EXPECT_EQ(rec->handle, nullptr);
    if (kind == ryxFILE) {
      EXPECT_EQ(rec->destfp, nullptr);
    }
  }
}

TEST(LzwModule, FrameEncodingReportsAFullDestination) {
  Bytes raw = randomBytes(5000, 6);
  Record rec;
  DestinationOf dest(rec.get(), ryxBOUNDEDBUFFER, "", 1000);
  rec->fbuffer = raw.data();
  rec->fbuffersize = 5000;
  EXPECT_EQ(ryxFrameBufferToLZW(rec.get()), 0);
  EXPECT_EQ(rec.errors(), std::vector<std::string>{"Compression error."});
  rec->fbuffer = nullptr;
}

TEST(LzwModule, EveryBlockComesFromTheRecordsAllocator) {
  counted::reset();
  Bytes raw = imageBytes(30000, 3);
  {
    Record rec(counted::allocate, counted::release, counted::reallocate);
    DestinationOf dest(rec.get(), ryxBUFFER);
    rec->destpredictor = 12;
    rec->rawcolorspace = ryxRAWGRAY;
    rec->srcwidth = 100;
    ryxLZWWriteNextScanLine(rec.get(), raw.data(), 30000);
    ryxDestroyLZW(rec.get());
    Bytes stream = dest.written();
    Record reader(counted::allocate, counted::release, counted::reallocate);
    SourceOf source(reader.get(), Kind::Buffer, stream);
    reader->srcpredictor = 12;
    reader->rawcolorspace = ryxRAWGRAY;
    reader->srcwidth = 100;
    ASSERT_EQ(ryxLZWToFrameBuffer(reader.get()), 1);
    EXPECT_EQ(Bytes(reader->fbuffer, reader->fbuffer + reader->fbuffersize), raw);
    // Shows that the counted allocator was really in use; otherwise the final zero would prove
    // nothing.
    EXPECT_GT(counted::live, 0);
  }
  EXPECT_EQ(counted::live, 0);
}

/* Every allocation the module makes can fail: the call reports it and
 * returns 0, leaving nothing behind. */
TEST(LzwModule, FailedAllocationsAreReported) {
  Bytes raw(3000, 'x');
  Bytes stream = lzwStream(raw);
  {
    Record rec(counted::allocate, counted::release, counted::reallocate);
    SourceOf source(rec.get(), Kind::Buffer, stream);
    // The reset comes after the record and source are set up, so the allowance covers just the
    // module's own requests: 0 refuses the first one, and 1 further down lets a single one
    // through.
    counted::reset(0);
    EXPECT_EQ(ryxLZWToFrameBuffer(rec.get()), 0);
    EXPECT_EQ(rec.errors(), std::vector<std::string>{"Memory allocation error.\n"}) << "no frame";
  }
  {
    Record rec(counted::allocate, counted::release, counted::reallocate);
    SourceOf source(rec.get(), Kind::Buffer, stream);
    counted::reset();
    // The frame starts small, since 3000 equal bytes compress to about 90, and must pass 1000
    // bytes on its way to 3000, where the reallocation is refused.
    counted::reallocLimit = 1000;
    EXPECT_EQ(ryxLZWToFrameBuffer(rec.get()), 0);
    EXPECT_EQ(rec.errors(), std::vector<std::string>{"Memory allocation error.\n"})
        << "the frame cannot grow";
    EXPECT_EQ(rec->fbuffer, nullptr);
  }
  {
    Record rec(counted::allocate, counted::release, counted::reallocate);
    SourceOf source(rec.get(), Kind::Buffer, stream);
    counted::reset(1); /* the frame, not the codec */
    EXPECT_EQ(ryxLZWToFrameBuffer(rec.get()), 0);
    EXPECT_EQ(rec.errors(), std::vector<std::string>{"Unable to initializw lzw library."});
  }
  {
    Record rec(counted::allocate, counted::release, counted::reallocate);
    DestinationOf dest(rec.get(), ryxBUFFER);
    counted::reset(0);
    EXPECT_EQ(ryxLZWWriteNextScanLine(rec.get(), raw.data(), 100), 0);
    EXPECT_EQ(rec.errors(), std::vector<std::string>{"Unable to initialize lzw library."});
  }
  {
    Record rec(counted::allocate, counted::release, counted::reallocate);
    DestinationOf dest(rec.get(), ryxBUFFER);
    setFrame(rec.get(), raw, 100, 0, 0);
    counted::reset();
    // Even a refused reduction of the finished block counts as failure, and the caller's slot must
    // stay null.
    counted::refuseShrinking = true;
    EXPECT_EQ(ryxFrameBufferToLZW(rec.get()), 0);
    EXPECT_EQ(rec.errors(), std::vector<std::string>{"Memory allocation error."})
        << "the block cannot shrink";
    EXPECT_EQ(dest.block, nullptr);
    rec->fbuffer = nullptr;
  }
  // Checked once all the records are gone: none of the failing paths may leave a block behind.
  EXPECT_EQ(counted::live, 0);
  // The limits are global, so they are put back before another test runs.
  counted::reset();
}

TEST(LzwModule, LineWritingRefusesOtherDestinationKinds) {
  Record rec;
  rec->dest = 7;
  uint8_t row[4] = {1, 2, 3, 4};
  EXPECT_EQ(ryxLZWWriteNextScanLine(rec.get(), row, 4), 0);
  EXPECT_EQ(rec.errors(), std::vector<std::string>{"Unable to initialize lzw library."});
}

/* Reading while writing is the host's error: the module stops the program
 * with the failed expression, its source and the line. */
TEST(LzwModuleDeathTest, ReadingWhileWritingStopsTheProgram) {
  Record rec;
  DestinationOf dest(rec.get(), ryxFUNCTION);
  uint8_t row[4] = {1, 2, 3, 4};
  ASSERT_EQ(ryxLZWWriteNextScanLine(rec.get(), row, 4), 4);
  // The death statement runs in a child process, so the writer in this process stays open and is
  // destroyed below. The pattern accepts any line number, which lets the module's source move.
  EXPECT_DEATH(ryxLZWReadNextScanLine(rec.get(), row, 4),
               "Assertion failed: einfo->state != ryxWRITINGLINES, file ryxlzw, line [0-9]+");
  ryxDestroyLZW(rec.get());
}
