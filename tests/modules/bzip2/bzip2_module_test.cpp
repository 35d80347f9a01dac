/* The bzip2 module: streams made by the bzip2 program read from every
 * source kind in chunks of every size, streams the module writes checked
 * with `bzip2 -t` and `bzip2 -dc`, truncated and corrupt streams failing
 * at once, destinations that stop taking bytes, and the module behind the
 * translation library's client calls. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "filter_oracles.h"
#include "module_io.h"
#include "resource_use.h"
#include "tool_run.h"

namespace {

// Compared as a whole string, so the punctuation counts. The truncation test also uses it to tell
// cut streams, whose output can be checked, from corrupt ones.
const char kTruncated[] = "Unexpected end of the bzip2 stream.";
// The failure tests expect this text exactly once per record, even when a later write or
// ryxDestroyBZIP2 meets the same dead destination.
const char kWriteFailed[] = "Unable to write the compressed data.";

// Puts the program name in front of args. The input is copied by its iterators and not as a C
// string, so zero bytes in a stream survive.
uvo_test::ToolResult bzip2Tool(const std::vector<std::string> &args, const Bytes &input = {}) {
  std::vector<std::string> argv = {"bzip2"};
  argv.insert(argv.end(), args.begin(), args.end());
  return uvo_test::runTool(argv, std::string(input.begin(), input.end()));
}

Bytes asBytes(const std::string &text) { return Bytes(text.begin(), text.end()); }

/* The bzip2 program's stream of raw. */
Bytes compressed(const Bytes &raw) {
  uvo_test::ToolResult r = bzip2Tool({"-c", "-9"}, raw);
  // EXPECT and not ASSERT, because a fatal assertion can be used just in functions that return
  // void.
  EXPECT_EQ(r.exitCode, 0);
  return asBytes(r.output);
}

/* What `bzip2 -dc` makes of a stream, after `bzip2 -t` has passed it. */
Bytes decompressed(const Bytes &stream) {
  const std::string path = scratchPath("check.bz2");
  // The unnamed ofstream is destroyed at the end of this statement, which flushes and closes the
  // file before bzip2 opens it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(stream.data()), std::streamsize(stream.size()));
  // The "--" ends the options, so a path that starts with a dash could not be taken for one.
  uvo_test::ToolResult test = bzip2Tool({"-t", "--", path});
  std::remove(path.c_str());
  EXPECT_EQ(test.exitCode, 0) << test.output;
  uvo_test::ToolResult r = bzip2Tool({"-dc"}, stream);
  EXPECT_EQ(r.exitCode, 0);
  return asBytes(r.output);
}

// Collects rows of up to chunk bytes and then destroys the reader, so callers can check the
// record's final state at once. Through last they learn what the closing read returned, 0 for an
// end as well as for an error.
Bytes readRows(ryx_info *info, int32_t chunk, int32_t *last = nullptr) {
  Bytes out =
      readAll([info](uint8_t *b, int32_t n) { return ryxBZIP2ReadNextScanLine(info, b, n); }, chunk, last);
  ryxDestroyBZIP2(info);
  return out;
}

// Sends raw in pieces and then destroys the writer. ryxDestroyBZIP2 is what completes the stream,
// so a destination is not worth decoding before this returns.
void writeRows(ryx_info *info, const Bytes &raw, size_t piece) {
  writeInPieces([info](const uint8_t *b, int32_t n) { return ryxBZIP2WriteNextScanLine(info, b, n); }, raw,
                piece);
  ryxDestroyBZIP2(info);
}

}  // namespace

TEST(Bzip2Module, VersionTest) {
  Record ok;
  EXPECT_EQ(ryxGetBzip2Version(ok.get(), 1, 0, 7), 1);
  // A fresh record, so that its error list holds the report of the mismatching call alone.
  Record micro;
  EXPECT_EQ(ryxGetBzip2Version(micro.get(), 1, 0, 8), 0);
  EXPECT_EQ(micro.errors(),
            std::vector<std::string>{"Micro Bzip2 Version Mismatch: Incorrect micro version."});
}

TEST(Bzip2Module, RowReadingFromEveryKindAndChunking) {
  const Bytes raw = imageBytes(30000, 2);
  const Bytes stream = compressed(raw);
  for (Kind kind : {Kind::File, Kind::Buffer, Kind::Function})
    for (int32_t chunk : {1, 7, 100000}) {
      Record rec;
      SourceOf source(rec.get(), kind, stream);
      source.function.step = 333;
      // Chunk 7 is paired with a source buffer size of 5 and the other chunks leave it at 0, so
      // both a set and an unset size are run. Chunk 100000 is larger than the whole 30000-byte
      // image.
      rec->srcfnbufsize = chunk == 7 ? 5 : 0;
      // Starts at 1 so that the 0 expected below proves that the final read's result was stored.
      int32_t last = 1;
      EXPECT_EQ(readRows(rec.get(), chunk, &last), raw) << int(kind) << "/" << chunk;
      EXPECT_EQ(last, 0);
      EXPECT_EQ(rec.errors(), std::vector<std::string>{});
      EXPECT_EQ(rec->buffer, nullptr);
      EXPECT_EQ(rec->state, ryxDEFAULTSTATE);
    }
}

/* A stream cut short ends the readers with a report instead of asking
 * libbz2 again and again; a corrupt one with the decompression error. */
TEST(Bzip2Module, TruncatedAndCorruptStreamsFailAtOnce) {
  // Random bytes hardly compress, so the stream stays long and its middle lies in block data,
  // where both the cut and the flipped byte are meant to land.
  const Bytes raw = randomBytes(200000, 4);
  const Bytes stream = compressed(raw);
  Bytes corrupt = stream;
  // XOR with a nonzero mask changes the byte whatever its value was.
  corrupt[stream.size() / 2] ^= 0x55;
  Bytes badMagic = stream;
  // A bzip2 stream begins with the letter B, so this one fails at its very first byte.
  badMagic[0] = 'C';
  struct Case {
    Bytes data;
    std::string error;
  };
  // The cuts leave nothing, the first 10 bytes, half, and all but the last byte. Each case goes
  // through the row reader and the frame reader, from every source kind.
  const Case cases[] = {
      {{}, kTruncated},
      {Bytes(stream.begin(), stream.begin() + 10), kTruncated},
      {Bytes(stream.begin(), stream.begin() + stream.size() / 2), kTruncated},
      {Bytes(stream.begin(), stream.end() - 1), kTruncated},
      {corrupt, "Decompression error."},
      {badMagic, "Decompression error."},
  };
  for (const Case &c : cases)
    for (Kind kind : {Kind::File, Kind::Buffer, Kind::Function}) {
      auto start = std::chrono::steady_clock::now();
      Record rows;
      SourceOf source(rows.get(), kind, c.data);
      int32_t last = 1;
      Bytes out = readRows(rows.get(), 4096, &last);
      EXPECT_LT(secondsSince(start), 1.0 * uvo_test::timeAllowance());
      EXPECT_EQ(last, 0);
      if (c.error == kTruncated) {
        // What came out before a cut must be a true beginning of raw. The size is compared first
        // so that std::equal does not run past raw's end. Corrupt streams are exempt, as a damaged
        // block may yield wrong bytes.
        EXPECT_TRUE(out.size() <= raw.size() && std::equal(out.begin(), out.end(), raw.begin()));
      }
      EXPECT_EQ(rows.errors(), std::vector<std::string>{c.error}) << c.data.size() << "/" << int(kind);

      // The inner block destroys the record before the live count is checked; a count taken while
      // the record still exists could include blocks it holds.
      counted::reset();
      {
        start = std::chrono::steady_clock::now();
        Record frame(counted::allocate, counted::release, counted::reallocate);
        SourceOf frameSource(frame.get(), kind, c.data);
        EXPECT_EQ(ryxBZIP2ToFrameBuffer(frame.get()), 0);
        EXPECT_LT(secondsSince(start), 1.0 * uvo_test::timeAllowance());
        // A failed conversion must not hand out a partly filled frame.
        EXPECT_EQ(frame->fbuffer, nullptr);
        EXPECT_EQ(frame.errors(), std::vector<std::string>{c.error});
      }
      EXPECT_EQ(counted::live, 0);
    }
}

/* Rows written in many small calls make the same stream as one call with
 * all the bytes, on every destination kind. */
TEST(Bzip2Module, RowWritingToEveryKind) {
  const Bytes raw = imageBytes(40000, 5);
  Bytes whole;
  {
    Record rec;
    DestinationOf dest(rec.get(), ryxFUNCTION);
    // A piece as large as raw makes this a single call; its stream is the reference for the small
    // pieces below.
    writeRows(rec.get(), raw, raw.size());
    whole = dest.written();
  }
  EXPECT_EQ(decompressed(whole), raw);
  for (int32_t kind : {ryxFILE, ryxBUFFER, ryxBOUNDEDBUFFER, ryxFUNCTION})
    for (size_t piece : {size_t(1), size_t(999)}) {
      Record rec;
      DestinationOf dest(rec.get(), kind);
      // A limit on the function's buffer: the sink's recorded calls are checked below to carry at
      // most 100 bytes each.
      if (kind == ryxFUNCTION) rec->destfnbufsize = 100;
      writeRows(rec.get(), raw, piece);
      EXPECT_EQ(rec.errors(), std::vector<std::string>{});
      EXPECT_EQ(dest.written(), whole) << kind << "/" << piece;
      if (kind == ryxFILE) {
        EXPECT_EQ(rec->destfp, nullptr) << "a file destination is closed at the end";
        // The module has closed this stream, so the helper must not go on using the pointer.
        dest.fp = nullptr;
      }
      if (kind == ryxFUNCTION) {
        for (int32_t count : dest.sink.calls) EXPECT_LE(count, 100);
      }
    }
}

TEST(Bzip2Module, NothingWrittenStillMakesAStream) {
  Record rec;
  DestinationOf dest(rec.get(), ryxBUFFER);
  uint8_t byte = 0;
  // A return of 0 is also what a failed write gives, so the proof lies in the stream: it must pass
  // bzip2 and decode to nothing. The zero-length call is what starts it, and ryxDestroyBZIP2
  // finishes it.
  EXPECT_EQ(ryxBZIP2WriteNextScanLine(rec.get(), &byte, 0), 0);
  ryxDestroyBZIP2(rec.get());
  ASSERT_NE(dest.block, nullptr);
  EXPECT_EQ(decompressed(dest.written()), Bytes{});
}

TEST(Bzip2Module, FrameReading) {
  // The text is so short that its stream is longer than the text itself, so the first guess of the
  // frame size is already large enough.
  const Bytes small = bytesOf("a short text that bzip2 makes longer");
  counted::reset();
  {
    Record rec(counted::allocate, counted::release, counted::reallocate);
    const Bytes stream = compressed(small);
    SourceOf source(rec.get(), Kind::Buffer, stream);
    ASSERT_EQ(ryxBZIP2ToFrameBuffer(rec.get()), 1);
    EXPECT_EQ(Bytes(rec->fbuffer, rec->fbuffer + rec->fbuffersize), small);
    EXPECT_TRUE(counted::asked(stream.size() * 3 / 2)) << "one and a half times the stream first";
    EXPECT_TRUE(counted::asked(4096)) << "then room for a step";
  }
  EXPECT_EQ(counted::live, 0);
  /* Eight megabytes from a few dozen bytes: the frame grows in few steps. */
  const Bytes zeros(8 << 20, 0);
  // Nearly all of the frame comes from growth here, because one and a half times this tiny stream
  // is far below 8388608 bytes.
  const Bytes zerosStream = compressed(zeros);
  for (Kind kind : {Kind::File, Kind::Buffer, Kind::Function}) {
    counted::reset();
    {
      Record rec(counted::allocate, counted::release, counted::reallocate);
      SourceOf source(rec.get(), kind, zerosStream);
      ASSERT_EQ(ryxBZIP2ToFrameBuffer(rec.get()), 1) << int(kind);
      EXPECT_EQ(Bytes(rec->fbuffer, rec->fbuffer + rec->fbuffersize), zeros);
      // Growing by a fixed 4096 bytes would take 2048 requests for this frame, so the bound holds
      // the reader to larger steps.
      EXPECT_LT(counted::sizes.size(), 60u);
      EXPECT_EQ(rec->buffer, nullptr);
    }
    EXPECT_EQ(counted::live, 0);
  }
}

TEST(Bzip2Module, FrameWritingToEveryKind) {
  const Bytes raw = imageBytes(25000, 8);
  for (int32_t kind : {ryxFILE, ryxBUFFER, ryxBOUNDEDBUFFER, ryxFUNCTION})
    for (const char *name : {"dummyfile", "out.bz2"}) {
      counted::reset();
      {
        Record rec(counted::allocate, counted::release, counted::reallocate);
        DestinationOf dest(rec.get(), kind, name);
        Bytes frame = raw;
        rec->fbuffer = frame.data();
        rec->fbuffersize = static_cast<uint32_t>(frame.size());
        ASSERT_EQ(ryxFrameBufferToBZIP2(rec.get()), 1) << kind;
        // The frame belongs to the local vector. The pointer is taken back before the record goes,
        // since a record releases the frame it holds.
        rec->fbuffer = nullptr;
        EXPECT_EQ(decompressed(dest.written()), raw) << kind;
        if (kind == ryxFILE) {
          // The destination name decides who closes the file: with "dummyfile" the stream stays
          // open and in the record, with another name the module closes it and clears destfp.
          const bool keep = std::string(name) == "dummyfile";
          EXPECT_EQ(rec->destfp, keep ? dest.fp : nullptr) << name;
          if (!keep) dest.fp = nullptr;
        }
      }
      EXPECT_EQ(counted::live, 0);
    }
}

/* A destination that stops taking bytes fails the call that met it and the
 * end of the stream, and nothing is left allocated. */
TEST(Bzip2Module, DestinationFailuresAreReported) {
  const Bytes raw = randomBytes(300000, 4);
  counted::reset();
  {
    Record rec(counted::allocate, counted::release, counted::reallocate);
    // 300000 random bytes cannot be squeezed into the 1000 given here, so the write has to fail.
    DestinationOf dest(rec.get(), ryxBOUNDEDBUFFER, "", 1000);
    Bytes frame = raw;
    rec->fbuffer = frame.data();
    rec->fbuffersize = static_cast<uint32_t>(frame.size());
    EXPECT_EQ(ryxFrameBufferToBZIP2(rec.get()), 0);
    rec->fbuffer = nullptr;
    EXPECT_EQ(rec.errors(), std::vector<std::string>{kWriteFailed});
  }
  EXPECT_EQ(counted::live, 0);
  // Meets the failure at two moments. 300000 bytes produce output during the call, which then
  // returns 0. 1000 bytes are held back until the end, so the write succeeds and the 500-byte
  // limit is hit in ryxDestroyBZIP2.
  for (bool failInRows : {true, false}) {
    counted::reset();
    {
      Record rec(counted::allocate, counted::release, counted::reallocate);
      DestinationOf dest(rec.get(), ryxFUNCTION);
      dest.sink.limit = 500;
      const size_t size = failInRows ? raw.size() : 1000;
      EXPECT_EQ(ryxBZIP2WriteNextScanLine(rec.get(), raw.data(), int32_t(size)),
                failInRows ? 0 : int32_t(size));
      if (failInRows) {
        // Once failed, the writer must refuse further rows, and without a second report: the list
        // below holds one entry.
        EXPECT_EQ(ryxBZIP2WriteNextScanLine(rec.get(), raw.data(), 10), 0);
      }
      ryxDestroyBZIP2(rec.get());
      EXPECT_EQ(rec.errors(), std::vector<std::string>{kWriteFailed});
    }
    EXPECT_EQ(counted::live, 0);
  }
  counted::reset();
  {
    Record rec(counted::allocate, counted::release, counted::reallocate);
    DestinationOf dest(rec.get(), ryxBUFFER);
    // Here the destination block itself cannot grow far enough. The block must then be released
    // and its pointer cleared, not left half written.
    counted::reallocLimit = 1000;
    EXPECT_EQ(ryxBZIP2WriteNextScanLine(rec.get(), raw.data(), int32_t(raw.size())), 0);
    ryxDestroyBZIP2(rec.get());
    EXPECT_EQ(rec.errors(), std::vector<std::string>{kWriteFailed});
    EXPECT_EQ(dest.block, nullptr);
  }
  EXPECT_EQ(counted::live, 0);
}

TEST(Bzip2Module, FailedSetUpsAreReported) {
  const Bytes stream = compressed(bytesOf("abc"));
  // Refuses the first allocation, then the second. The two expected texts differ in the full stop
  // alone, and that tells which allocation failed.
  for (int allow : {0, 1}) {
    counted::reset(allow);
    Record rec(counted::allocate, counted::release, counted::reallocate);
    SourceOf source(rec.get(), Kind::File, stream);
    uint8_t out[8];
    EXPECT_EQ(ryxBZIP2ReadNextScanLine(rec.get(), out, 8), 0);
    EXPECT_EQ(rec.errors(),
              std::vector<std::string>{allow == 0 ? "Memory allocation error" : "Memory allocation error."});
    EXPECT_EQ(rec->state, ryxDEFAULTSTATE) << "a later call may try again";
    // Lifts the refusal. The same record then reads the three bytes of "abc", which shows that the
    // failed set-up left nothing behind that blocks a retry.
    counted::reset();
    EXPECT_EQ(ryxBZIP2ReadNextScanLine(rec.get(), out, 8), 3);
    ryxDestroyBZIP2(rec.get());
  }
  // Two allocations pass and the next is refused, which surfaces as a failure of the library's
  // set-up. The live count is checked without ryxDestroyBZIP2, so the failing call has to free
  // what it had taken.
  counted::reset(2);
  Record rec(counted::allocate, counted::release, counted::reallocate);
  DestinationOf dest(rec.get(), ryxFUNCTION);
  uint8_t row[4] = {};
  EXPECT_EQ(ryxBZIP2WriteNextScanLine(rec.get(), row, 4), 0);
  EXPECT_EQ(rec.errors(), std::vector<std::string>{"BZIP2 library initialization error."});
  EXPECT_EQ(counted::live, 0);
}

/* The reader frees what it allocated and nothing else: a work buffer the
 * record held before is not the module's. */
TEST(Bzip2Module, DestroyFreesOnlyTheModulesBlocks) {
  const Bytes raw = imageBytes(5000, 1);
  const Bytes stream = compressed(raw);
  for (Kind kind : {Kind::File, Kind::Buffer, Kind::Function}) {
    uint8_t hostBlock[16];
    Record rec;
    SourceOf source(rec.get(), kind, stream);
    // A block on the stack, which no deallocator may be given. Only 100 of 5000 bytes are read, so
    // the reader is destroyed in mid-stream and must leave this pointer as it was.
    rec->buffer = hostBlock;
    rec->buffersize = sizeof hostBlock;
    uint8_t out[100];
    EXPECT_EQ(ryxBZIP2ReadNextScanLine(rec.get(), out, 100), 100);
    ryxDestroyBZIP2(rec.get());
    EXPECT_EQ(rec->buffer, hostBlock);
    // Cleared before the record goes, so that its clean-up does not meet the stack block.
    rec->buffer = nullptr;
  }
}

TEST(Bzip2Module, ReadingWhileWritingAndTheOtherWayRound) {
  Record writer;
  DestinationOf dest(writer.get(), ryxFUNCTION);
  uint8_t row[4] = {1, 2, 3, 4};
  ASSERT_EQ(ryxBZIP2WriteNextScanLine(writer.get(), row, 4), 4);
  // The refused read must not disturb the writer: its stream is finished afterwards and still
  // decodes to the four bytes.
  EXPECT_EQ(ryxBZIP2ReadNextScanLine(writer.get(), row, 4), 0);
  EXPECT_EQ(writer.errors(), std::vector<std::string>{"Can not read while writing."});
  ryxDestroyBZIP2(writer.get());
  EXPECT_EQ(decompressed(dest.written()), Bytes({1, 2, 3, 4}));
  Record reader;
  const Bytes stream = dest.written();
  SourceOf source(reader.get(), Kind::Buffer, stream);
  // Reading one byte of four leaves the reader in mid-stream, the state in which a write has to be
  // refused.
  ASSERT_EQ(ryxBZIP2ReadNextScanLine(reader.get(), row, 1), 1);
  EXPECT_EQ(ryxBZIP2WriteNextScanLine(reader.get(), row, 4), 0);
  EXPECT_EQ(reader.errors(), std::vector<std::string>{"Can not write while reading."});
  ryxDestroyBZIP2(reader.get());
}

/* Raw rows written as format 26 into a file, checked by the bzip2 program,
 * and read back through a whole-file translation. */
TEST(Bzip2Module, ThroughTheTranslationLibrary) {
  const int32_t width = 101, height = 37;
  const Bytes raw = imageBytes(width * 3 * height, 12);
  const std::string path = scratchPath("rows.bz2");
  {
    // There is no explicit close: the writer's destruction ends the stream and the file, so its
    // block has to end before the file is read back.
    Record writer;
    ASSERT_TRUE(ryxSetRawSourceInfo(writer.get(), ryxRAWRGB, width, height));
    ASSERT_TRUE(ryxSetDestinationType(writer.get(), ryxBZIP2));
    ASSERT_TRUE(ryxSetDestinationFile(writer.get(), path.c_str()));
    for (int32_t r = 0; r < height; ++r)
      ASSERT_TRUE(ryxWriteNextScanLine(writer.get(), raw.data() + r * width * 3, width * 3));
  }
  std::ifstream in(path, std::ios::binary);
  const Bytes stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(decompressed(stream), raw);
  Bytes back;
  EXPECT_EQ(translateToRaw(ryxBZIP2, stream, &back), 1);
  EXPECT_EQ(back, raw);
  // Five bytes are missing from the end, so most of the data could still be decoded; the
  // translation has to report 0 all the same.
  EXPECT_EQ(translateToRaw(ryxBZIP2, Bytes(stream.begin(), stream.end() - 5), &back), 0)
      << "a stream cut short fails the translation";
  std::remove(path.c_str());
}
