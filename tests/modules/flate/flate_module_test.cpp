/*
 * Runs the record-level Flate calls, line by line and as whole frames, and checks the bytes
 * against zlib, Python's zlib module and qpdf, so that a fault shared by reader and writer cannot
 * cancel itself out. A Record carries layout, predictor and state; SourceOf or DestinationOf ties
 * it to a file, a buffer or a function before the first call. Output is complete only after
 * ryxDestroyFlate, which writes what the compressor still holds, so line-writing tests destroy the
 * record before looking at the bytes or errors. The allocation tests share the counters in
 * counted, which have to be reset between cases.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>

#include "filter_oracles.h"
#include "module_io.h"

namespace {

// compressBound gives the worst-case size, and compress then overwrites size with the length
// really used. The final resize cuts off the unused tail, which would otherwise be handed to
// readers as extra bytes after the stream.
Bytes zlibStream(const Bytes &raw) {
  uLongf size = compressBound(raw.size());
  Bytes out(size);
  EXPECT_EQ(compress(out.data(), &size, raw.data(), raw.size()), Z_OK);
  out.resize(size);
  return out;
}

// Decompresses in a separate Python process, which raises an error and exits with a non-zero
// status if the stream is incomplete or its checksum is wrong. An unfinished stream therefore
// fails here even when its data would match.
Bytes inflated(const Bytes &stream) {
  OracleResult r = pythonFilter(
      "import sys, zlib\nsys.stdout.buffer.write(zlib.decompress(sys.stdin.buffer.read()))\n", stream);
  EXPECT_EQ(r.status, 0);
  return r.output;
}

// Drains the record through the line reader and then destroys the reader, so the info cannot go on
// reading afterwards unless its state is set back. When last is given, it receives the result of
// the read that ended the loop, which tells callers how reading stopped.
Bytes readLines(ryx_info *info, int32_t chunk, int32_t *last = nullptr) {
  Bytes out =
      readAll([info](uint8_t *b, int32_t n) { return ryxFlateReadNextScanLine(info, b, n); }, chunk, last);
  ryxDestroyFlate(info);
  return out;
}

Bytes qpdfFlate(const Bytes &stream, const std::string &parms) {
  OracleResult r = qpdfDecode(stream, "FlateDecode", parms);
  EXPECT_EQ(r.status, 0);
  return r.output;
}

}  // namespace

// Micro version 15 is accepted and 16 is refused, so the pair pins the exact boundary. The refusal
// must also leave its message in the record, not just return 0.
TEST(FlateModule, VersionTest) {
  Record ok;
  EXPECT_EQ(ryxGetFlateVersion(ok.get(), 1, 0, 15), 1);
  Record micro;
  EXPECT_EQ(ryxGetFlateVersion(micro.get(), 1, 0, 16), 0);
  EXPECT_EQ(micro.errors(),
            std::vector<std::string>{"Micro Flate Version Mismatch: Incorrect micro version."});
}

TEST(FlateModule, LineReadingFromEveryKindAndChunking) {
  Bytes raw = imageBytes(30000, 2);
  Bytes stream = zlibStream(raw);
  // Chunks of 1 and 7 make the decoder stop and resume in the middle of its output, while 100000
  // exceeds the 30000 bytes and asks for more than there is. Each combination gets a fresh record
  // because a reader keeps its position in it.
  for (Kind kind : {Kind::File, Kind::Buffer, Kind::Function})
    for (int32_t chunk : {1, 7, 100000}) {
      Record rec;
      SourceOf source(rec.get(), kind, stream);
      ryx_info *info = rec.get();
      EXPECT_EQ(
          readAll([info](uint8_t *b, int32_t n) { return ryxFlateReadNextScanLine(info, b, n); }, chunk), raw)
          << int(kind) << "/" << chunk;
      if (kind != Kind::Function) {
        EXPECT_NE(rec->srcfn, nullptr) << "the module's own reader is stored";
      }
      if (kind == Kind::File) {
        EXPECT_EQ(rec->srcfnbufsize, 4096);
      }
      // 30000 bytes in pieces of 7 take 4286 successful reads, so a linecount above 4000 shows
      // that calls are counted and not rows or buffer refills.
      if (chunk == 7) {
        EXPECT_GT(rec->linecount, 4000);
      }
      ryxDestroyFlate(info);
    }
}

// Writes five rows of 100 RGB pixels (1500 bytes) with predictor 2, then reads them with a record
// whose two descriptions disagree. The decode parameters are right and the layout fields are
// wrong, so raw comes back only if the parameters are the ones used.
TEST(FlateModule, DecodeParametersWinOverTheLayout) {
  Bytes raw = imageBytes(100 * 3 * 5, 6);
  Record writer;
  DestinationOf dest(writer.get(), ryxBUFFER);
  writer->destpredictor = 2;
  writer->rawcolorspace = ryxRAWRGB;
  writer->srcwidth = 100;
  ASSERT_EQ(ryxFlateWriteNextScanLine(writer.get(), raw.data(), static_cast<int32_t>(raw.size())),
            static_cast<int32_t>(raw.size()));
  ryxDestroyFlate(writer.get());
  Record rec;
  SourceOf source(rec.get(), Kind::Buffer, dest.written());
  // The order is predictor, columns, colours, bits per component: 100 columns of 3 components at 8
  // bits make the 300-byte row that was written.
  const int32_t parms[4] = {2, 100, 3, 8};
  std::copy(parms, parms + 4, rec->srcdecodeparms);
  rec->srcpredictor = 1;
  rec->srcwidth = 7;
  rec->rawcolorspace = ryxRAWGRAY;
  EXPECT_EQ(readLines(rec.get(), 50), raw);
}

/* 16-bit samples with the TIFF predictor, predicted and deflated by Python. */
TEST(FlateModule, ReadsSixteenBitTiffPredictedRows) {
  Bytes raw = randomBytes(11 * 2 * 6, 12);
  OracleResult r = pythonFilter(
      "import sys, zlib\n"
      "d = sys.stdin.buffer.read()\n"
      "out = bytearray()\n"
      "for row in range(0, len(d), 22):\n"
      "    left = 0\n"
      "    for i in range(row, row + 22, 2):\n"
      "        v = d[i] << 8 | d[i + 1]\n"
      "        out += ((v - left) & 0xFFFF).to_bytes(2, 'big')\n"
      "        left = v\n"
      "sys.stdout.buffer.write(zlib.compress(bytes(out)))\n",
      raw);
  ASSERT_EQ(r.status, 0);
  // Chunks of 1 and 3 bytes end in the middle of a 16-bit sample, so the reader must hold undone
  // bytes between calls.
  for (int32_t chunk : {1, 3, 1000}) {
    Record rec;
    SourceOf source(rec.get(), Kind::Function, r.output);
    const int32_t parms[4] = {2, 11, 1, 16};
    std::copy(parms, parms + 4, rec->srcdecodeparms);
    rec->srcpredictor = 2;
    EXPECT_EQ(readLines(rec.get(), chunk), raw) << chunk;
  }
}

TEST(FlateModule, PngRowsReadOneByteAtATimeAndWithPredictorThree) {
  const int32_t width = 9;
  Bytes raw = imageBytes(width * 4 * 7, 3);
  Record writer;
  DestinationOf dest(writer.get(), ryxFUNCTION);
  writer->destpredictor = 15;
  writer->rawcolorspace = ryxRAWCMYK;
  writer->srcwidth = width;
  // A row is 36 bytes, so pieces of 5 never line up with the first row's end: the eighth piece
  // holds its last byte and four bytes of the next. The 252 bytes end with a piece of 2, which is
  // why the length is clamped.
  for (size_t at = 0; at < raw.size(); at += 5)
    ASSERT_GT(ryxFlateWriteNextScanLine(writer.get(), raw.data() + at,
                                        static_cast<int32_t>(std::min<size_t>(5, raw.size() - at))),
              0);
  ryxDestroyFlate(writer.get());
  Bytes stream = dest.written();
  Bytes rows = inflated(stream);
  // PNG prediction puts one filter byte before each row, so seven rows grow from 252 to 259 bytes.
  // The filter bytes sit at 0, 37, 74 and so on, which is the stride used in the loop below.
  ASSERT_EQ(rows.size(), raw.size() + 7);
  for (size_t row = 0; row < 7; ++row) EXPECT_EQ(rows[row * (width * 4 + 1)], 4) << "Paeth on every row";
  EXPECT_EQ(qpdfFlate(stream, "/Predictor 15 /Columns 9 /Colors 4 /BitsPerComponent 8"), raw);
  // The same stream is read with predictor 15 and with 3; both must take the filter from the byte
  // in front of each row.
  for (int32_t predictor : {15, 3}) {
    Record rec;
    SourceOf source(rec.get(), Kind::Buffer, stream);
    rec->srcpredictor = predictor;
    rec->rawcolorspace = ryxRAWCMYK;
    rec->srcwidth = width;
    EXPECT_EQ(readLines(rec.get(), 1), raw) << predictor;
  }
}

TEST(FlateModule, LineReadingErrors) {
  uint8_t out[16];
  Record kind;
  kind->src = ryxBOUNDEDBUFFER;
  EXPECT_EQ(ryxFlateReadNextScanLine(kind.get(), out, 16), 0);
  EXPECT_EQ(kind.errors(), std::vector<std::string>{"Unsupported source type"});
  Record noFunction;
  noFunction->src = ryxFUNCTION;
  EXPECT_EQ(ryxFlateReadNextScanLine(noFunction.get(), out, 16), 0);
  EXPECT_EQ(noFunction.errors(), std::vector<std::string>{"flate library initialization error."});
  Record layout;
  SourceOf source(layout.get(), Kind::Buffer, zlibStream(Bytes(10, 1)));
  layout->srcpredictor = 2;
  layout->rawcolorspace = ryxRAWRGBALPHA;
  EXPECT_EQ(ryxFlateReadNextScanLine(layout.get(), out, 16), 0);
  EXPECT_EQ(layout.errors(), std::vector<std::string>{"Unsupported color space for flate source."});
  // A record that has begun writing must refuse to read, since its handle belongs to a compressor.
  // The write comes first only to bring the record into that state.
  Record writing;
  DestinationOf dest(writing.get(), ryxFUNCTION);
  ryxFlateWriteNextScanLine(writing.get(), out, 4);
  EXPECT_EQ(ryxFlateReadNextScanLine(writing.get(), out, 16), 0);
  EXPECT_EQ(writing.errors(), std::vector<std::string>{"State error"});
  ryxDestroyFlate(writing.get());
  Record corrupt;
  Bytes bad = zlibStream(imageBytes(3000, 1));
  bad[20] ^= 0xFF;
  SourceOf badSource(corrupt.get(), Kind::Buffer, bad);
  // Starts at 1 so that the 0 checked below must have come from the read.
  int32_t last = 1;
  readLines(corrupt.get(), 100000, &last);
  EXPECT_EQ(last, 0) << "a failed read gives 0";
}

TEST(FlateModule, LineWritingToEveryKind) {
  Bytes raw = imageBytes(20000, 5);
  for (int32_t kind : {ryxFILE, ryxBUFFER, ryxBOUNDEDBUFFER, ryxFUNCTION}) {
    Record rec;
    DestinationOf dest(rec.get(), kind);
    for (size_t at = 0; at < raw.size(); at += 999)
      ASSERT_GT(ryxFlateWriteNextScanLine(rec.get(), raw.data() + at,
                                          static_cast<int32_t>(std::min<size_t>(999, raw.size() - at))),
                0);
    // 20000 bytes in pieces of 999 make 20 full calls and one of 20 bytes, so linecount is 21.
    EXPECT_EQ(rec->linecount, 21);
    ryxDestroyFlate(rec.get());
    EXPECT_EQ(rec.errors(), std::vector<std::string>{});
    EXPECT_EQ(inflated(dest.written()), raw) << kind;
    if (kind == ryxFILE) {
      EXPECT_EQ(rec->destfp, dest.fp) << "a line writer leaves the file open";
    }
  }
}

// Predictor 3 is good for reading only. The refusal shows at the first write, and destroying the
// record afterwards must still work.
TEST(FlateModule, WritingWithPredictorThreeFails) {
  Record rec;
  DestinationOf dest(rec.get(), ryxFUNCTION);
  rec->destpredictor = 3;
  rec->rawcolorspace = ryxRAWGRAY;
  rec->srcwidth = 4;
  uint8_t row[4] = {1, 2, 3, 4};
  EXPECT_EQ(ryxFlateWriteNextScanLine(rec.get(), row, 4), 0);
  ryxDestroyFlate(rec.get());
}

// The write succeeds because the compressor still holds the data and has passed on just its two
// header bytes. The refusal is met only when ryxDestroyFlate flushes, and as the test looks at no
// return value there, the record's errors are where the failure shows. The second half fails in
// one call: 3000 random bytes do not compress into a block of 100.
TEST(FlateModule, FailingFinalFlushIsReported) {
  Bytes raw = randomBytes(3000, 5);
  Record rec;
  DestinationOf dest(rec.get(), ryxFUNCTION);
  dest.sink.limit = 2; /* the zlib header only */
  ASSERT_EQ(ryxFlateWriteNextScanLine(rec.get(), raw.data(), 3000), 3000);
  ryxDestroyFlate(rec.get());
  EXPECT_EQ(rec.errors(), std::vector<std::string>{"Compression error."});
  Record frame;
  DestinationOf full(frame.get(), ryxBOUNDEDBUFFER, "", 100);
  frame->fbuffer = raw.data();
  frame->fbuffersize = 3000;
  EXPECT_EQ(ryxFrameBufferToFlate(frame.get()), 0);
  EXPECT_EQ(frame.errors(), std::vector<std::string>{"Compression error."});
  // The frame's memory belongs to the vector raw, so the pointer is taken out of the record before
  // the record goes away.
  frame->fbuffer = nullptr;
}

// Cuts the stream to 10000 bytes and expects a frame with everything that can be decoded up to the
// cut, not a failure. Damaged data is different: it must give 0, an error and no frame.
TEST(FlateModule, FrameDecoding) {
  Bytes raw = imageBytes(200000, 4);
  Bytes stream = zlibStream(raw);
  stream.resize(10000);
  Bytes expected(raw.size());
  {
    // zlib itself sets the expected length: Z_SYNC_FLUSH makes it deliver as much output as the
    // cut input allows, and avail_out is the part of the buffer left unfilled.
    z_stream zs{};
    inflateInit(&zs);
    zs.next_in = stream.data();
    zs.avail_in = 10000;
    zs.next_out = expected.data();
    zs.avail_out = static_cast<uInt>(expected.size());
    inflate(&zs, Z_SYNC_FLUSH);
    expected.resize(expected.size() - zs.avail_out);
    inflateEnd(&zs);
  }
  for (Kind kind : {Kind::File, Kind::Buffer, Kind::Function}) {
    counted::reset();
    Record rec(counted::allocate, counted::release, counted::reallocate);
    SourceOf source(rec.get(), kind, stream);
    ASSERT_EQ(ryxFlateToFrameBuffer(rec.get()), 1) << int(kind);
    // For a file or buffer the first block is one and a half times the stream, 10000 * 1.5 =
    // 15000. A function source is exempt from this check. The counters are reset before the record
    // is made so that front() belongs to this pass.
    EXPECT_EQ(counted::sizes.front() == 15000 || kind == Kind::Function, true);
    EXPECT_EQ(Bytes(rec->fbuffer, rec->fbuffer + rec->fbuffersize), expected);
    EXPECT_EQ(rec->buffer, nullptr);
  }
  Record corrupt;
  Bytes bad = zlibStream(imageBytes(3000, 1));
  bad[20] ^= 0xFF;
  SourceOf badSource(corrupt.get(), Kind::Buffer, bad);
  EXPECT_EQ(ryxFlateToFrameBuffer(corrupt.get()), 0);
  EXPECT_EQ(corrupt.errors(), std::vector<std::string>{"Decompression error."});
  EXPECT_EQ(corrupt->fbuffer, nullptr);
}

TEST(FlateModule, FrameEncodingToEveryKind) {
  const int32_t width = 33;
  Bytes raw = imageBytes(width * 3 * 10, 8);
  for (int32_t kind : {ryxFILE, ryxBUFFER, ryxBOUNDEDBUFFER, ryxFUNCTION}) {
    Record rec;
    DestinationOf dest(rec.get(), kind);
    setFrame(rec.get(), raw, width, ryxRAWRGB, 12);
    ASSERT_EQ(ryxFrameBufferToFlate(rec.get()), 1) << kind;
    rec->fbuffer = nullptr;
    EXPECT_EQ(qpdfFlate(dest.written(), "/Predictor 12 /Columns 33 /Colors 3 /BitsPerComponent 8"), raw)
        << kind;
    if (kind == ryxFILE) {
      EXPECT_EQ(rec->destfp, nullptr) << "a file of its own is closed";
    }
  }
  // A destination file named "dummyfile" is treated as the caller's own: the frame call must leave
  // destfp in place, whereas the file in the loop above is closed and its pointer cleared.
  Record callers;
  DestinationOf dummy(callers.get(), ryxFILE, "dummyfile");
  callers->fbuffer = raw.data();
  callers->fbuffersize = 10;
  EXPECT_EQ(ryxFrameBufferToFlate(callers.get()), 1);
  EXPECT_EQ(callers->destfp, dummy.fp);
  callers->fbuffer = nullptr;
}

// Makes one allocation after another fail and checks the message for each. The counters are reset
// after the record and its source or destination are set up, so the limit is met by the call under
// test. The first two messages differ only by a final newline, which tells a missing first frame
// from one that could not grow.
TEST(FlateModule, FailedAllocationsAreReported) {
  Bytes raw = imageBytes(20000, 3);
  Bytes stream = zlibStream(raw);
  {
    Record rec(counted::allocate, counted::release, counted::reallocate);
    SourceOf source(rec.get(), Kind::Buffer, stream);
    counted::reset(0);
    EXPECT_EQ(ryxFlateToFrameBuffer(rec.get()), 0);
    EXPECT_EQ(rec.errors(), std::vector<std::string>{"Memory allocation error.\n"}) << "no frame";
  }
  {
    Record rec(counted::allocate, counted::release, counted::reallocate);
    SourceOf source(rec.get(), Kind::Buffer, stream);
    counted::reset();
    // The limit leaves room for the first frame of 1.5 times the stream, but refuses the growth
    // that the much longer decoded image needs.
    counted::reallocLimit = static_cast<size_t>(stream.size() * 1.5) + 100;
    EXPECT_EQ(ryxFlateToFrameBuffer(rec.get()), 0);
    EXPECT_EQ(rec.errors(), std::vector<std::string>{"Memory allocation error."}) << "the frame cannot grow";
    EXPECT_EQ(rec->fbuffer, nullptr);
  }
  {
    Record rec(counted::allocate, counted::release, counted::reallocate);
    SourceOf source(rec.get(), Kind::Buffer, stream);
    counted::reset(1); /* the frame, not the stream */
    EXPECT_EQ(ryxFlateToFrameBuffer(rec.get()), 0);
    EXPECT_EQ(rec.errors(), std::vector<std::string>{"flate library initialization error."});
  }
  {
    Record rec(counted::allocate, counted::release, counted::reallocate);
    DestinationOf dest(rec.get(), ryxBUFFER);
    counted::reset(0);
    EXPECT_EQ(ryxFlateWriteNextScanLine(rec.get(), raw.data(), 100), 0);
    EXPECT_EQ(rec.errors(), std::vector<std::string>{"Memory allocation error."});
  }
  {
    Record rec(counted::allocate, counted::release, counted::reallocate);
    DestinationOf dest(rec.get(), ryxBUFFER);
    setFrame(rec.get(), raw, 100, 0, 0);
    counted::reset();
    // The output block is cut to its used size at the end, and here that last step is refused. The
    // call must fail and leave no block behind, although compression itself went well.
    counted::refuseShrinking = true;
    EXPECT_EQ(ryxFrameBufferToFlate(rec.get()), 0);
    EXPECT_EQ(rec.errors(), std::vector<std::string>{"Memory allocation error."})
        << "the block cannot shrink";
    EXPECT_EQ(dest.block, nullptr);
    rec->fbuffer = nullptr;
  }
  // Checked after the inner scopes have closed, so blocks still held by a record at its end are
  // included. The reset that follows lifts the limits for later tests.
  EXPECT_EQ(counted::live, 0);
  counted::reset();
}

/* A reader destroyed and set back to idle reads its file or buffer source
 * again from the start. */
TEST(FlateModule, SourceCanBeReadAgainAfterDestroy) {
  Bytes raw = imageBytes(5000, 9);
  for (Kind kind : {Kind::File, Kind::Buffer}) {
    Record rec;
    SourceOf source(rec.get(), kind, zlibStream(raw));
    for (int pass = 0; pass < 2; ++pass) {
      EXPECT_EQ(readLines(rec.get(), 333), raw) << int(kind) << " pass " << pass;
      rec->state = ryxDEFAULTSTATE;
    }
  }
}
