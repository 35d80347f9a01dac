/* The filter modules behind libryxcore's client calls: the ASCII85
 * destinations (raw rows, a buffer in one call, a writer chained into the
 * encoder) on every destination kind, and LZW streams written and read as
 * format 11. */
#include <gtest/gtest.h>

#include <cstdlib>

#include "filter_oracles.h"
#include "module_io.h"
#include "ryx_test_support.h"

namespace {

// Drives the client calls through complete conversions and checks the result with separate
// decoders or fixed texts. ClientOutput ties one record to one kind of destination and hands back
// what arrived there, so a test body can loop over kEveryOutput. Where rows are written, the
// destination is set first, then the raw source's shape and the destination type, and the output
// is read after the last row. The LZW tests feed the written stream to a second record and expect
// the original bytes.
std::string lastError(ryx_info *info) { return ryxtest::lastMessage(info); }

/* Where a client sends its output: every kind the client calls offer. */
enum class Output { File, CallersStream, Buffer, Bounded, Function, SmallFunction };

// Owns the storage behind a destination. The record writes into these members after the
// constructor has returned, so the object has to stay alive and in place until the output has been
// read.
class ClientOutput {
 public:
  ClientOutput(ryx_info *info, Output kind) : kind_(kind), path_(scratchPath("client.out")) {
    switch (kind) {
      case Output::File:
        EXPECT_TRUE(ryxSetDestinationFile(info, path_.c_str()));
        break;
      case Output::CallersStream:
        stream_ = std::fopen(path_.c_str(), "w+b");
        EXPECT_TRUE(ryxSetDestinationFilePtr(info, stream_));
        break;
      case Output::Buffer:
        EXPECT_TRUE(ryxSetDestinationBuffer(info, &block_, &length_));
        break;
      case Output::Bounded:
        bounded_.resize(1 << 20);
        EXPECT_TRUE(ryxSetDestinationBoundedBuffer(info, bounded_.data(), 1 << 20, &written_));
        break;
      case Output::Function:
        EXPECT_TRUE(ryxSetDestinationFunction(info, ByteSink::write, 0, &sink_));
        break;
      // Differs from Function in the third argument alone, 7 in place of 0; the output of both
      // must decode to the same bytes.
      case Output::SmallFunction:
        EXPECT_TRUE(ryxSetDestinationFunction(info, ByteSink::write, 7, &sink_));
        break;
    }
  }
  // The stream is closed before its file is removed. The remove also runs for kinds that made no
  // file, where its failure does no harm, and free accepts the null block of the other kinds.
  ~ClientOutput() {
    if (stream_) std::fclose(stream_);
    std::remove(path_.c_str());
    std::free(block_);
  }
  /* The output, once the record has finished it. */
  Bytes result() {
    switch (kind_) {
      case Output::File:
      case Output::CallersStream:
        // The stream is still open, and bytes left in its buffer would be absent from a read
        // through the path.
        if (stream_) std::fflush(stream_);
        return ryxtest::readFile(path_);
      case Output::Buffer:
        return block_ ? Bytes(block_, block_ + length_) : Bytes{};
      case Output::Bounded:
        return Bytes(bounded_.begin(), bounded_.begin() + written_);
      default:
        return sink_.data;
    }
  }

 private:
  Output kind_;
  std::string path_;
  FILE *stream_ = nullptr;
  uint8_t *block_ = nullptr;
  uint32_t length_ = 0;
  Bytes bounded_;
  uint32_t written_ = 0;
  ByteSink sink_;
};

const Output kEveryOutput[] = {Output::File,    Output::CallersStream, Output::Buffer,
                               Output::Bounded, Output::Function,      Output::SmallFunction};

}  // namespace

TEST(FilterTranslation, RawRowsToAscii85OnEveryDestinationKind) {
  Bytes raw = imageBytes(100 * 30, 4);
  // 60 zero bytes in the third row make 15 all-zero groups of four, each of which ASCII85 shortens
  // to a single z. Offset 200 is a multiple of 4, so the groups line up.
  std::fill(raw.begin() + 200, raw.begin() + 260, 0);
  std::vector<Bytes> texts;
  for (Output kind : kEveryOutput) {
    Record rec;
    ClientOutput out(rec.get(), kind);
    ASSERT_TRUE(ryxSetRawSourceInfo(rec.get(), ryxRAWGRAY, 100, 30));
    ASSERT_TRUE(ryxSetDestinationType(rec.get(), ryxASC85));
    for (int row = 0; row < 30; ++row)
      ASSERT_TRUE(ryxWriteNextScanLine(rec.get(), raw.data() + row * 100, 100)) << lastError(rec.get());
    Bytes text = out.result();
    // Two characters must exist before end() - 2 may be formed below.
    ASSERT_GE(text.size(), 2u) << int(kind);
    EXPECT_EQ(std::string(text.end() - 2, text.end()), "~>");
    texts.push_back(text);
  }
  EXPECT_EQ(a85decodeEach(texts), std::vector<Bytes>(texts.size(), raw));
}

TEST(FilterTranslation, FullBoundedBufferFailsTheRows) {
  // ASCII85 spends five characters on four bytes, so these 5000 bytes need about 6250, far past
  // the 300 offered. Random data keeps zero groups from shortening that.
  Bytes raw = randomBytes(100 * 50, 4);
  Record rec;
  Bytes small(300);
  uint32_t written = 0;
  ASSERT_TRUE(ryxSetDestinationBoundedBuffer(rec.get(), small.data(), 300, &written));
  ASSERT_TRUE(ryxSetRawSourceInfo(rec.get(), ryxRAWGRAY, 100, 50));
  ASSERT_TRUE(ryxSetDestinationType(rec.get(), ryxASC85));
  bool ok = true;
  for (int row = 0; row < 50 && ok; ++row) ok = ryxWriteNextScanLine(rec.get(), raw.data() + row * 100, 100);
  EXPECT_FALSE(ok);
}

/* A raw buffer translated to ASCII85 in a new block is encoded in one call:
 * one run of groups, lines of eight counted from its end. */
TEST(FilterTranslation, BufferToAscii85InOneCall) {
  // The run ends with a carriage return after its last full group. "Man " is one group, so the
  // return follows it; "xyz" has no full group, so the return comes first and the three bytes left
  // over become four characters. In the last case z stands for the zero group.
  const struct {
    Bytes raw;
    std::string text;
  } cases[] = {{bytesOf("Man "), "9jqo^\r~>"},
               {bytesOf("xyz"), "\rG^4T~>"},
               {{0, 0, 0, 0, 'M', 'a', 'n', ' '}, "z9jqo^\r~>"}};
  for (const auto &c : cases) {
    Record rec;
    uint8_t *block = nullptr;
    uint32_t length = 0;
    ASSERT_TRUE(ryxSetSourceBuffer(rec.get(), c.raw.data(), static_cast<uint32_t>(c.raw.size())));
    ASSERT_TRUE(ryxSetRawSourceInfo(rec.get(), ryxRAWGRAY, static_cast<int32_t>(c.raw.size()), 1));
    ASSERT_TRUE(ryxSetDestinationType(rec.get(), ryxASC85));
    ASSERT_TRUE(ryxSetDestinationBuffer(rec.get(), &block, &length));
    ASSERT_TRUE(ryxTranslate(rec.get())) << lastError(rec.get());
    EXPECT_EQ(std::string(block, block + length), c.text);
    std::free(block);
  }
  Bytes big = imageBytes(100000, 2);
  Record rec;
  uint8_t *block = nullptr;
  uint32_t length = 0;
  ASSERT_TRUE(ryxSetSourceBuffer(rec.get(), big.data(), 100000));
  ASSERT_TRUE(ryxSetRawSourceInfo(rec.get(), ryxRAWGRAY, 100000, 1));
  ASSERT_TRUE(ryxSetDestinationType(rec.get(), ryxASC85));
  ASSERT_TRUE(ryxSetDestinationBuffer(rec.get(), &block, &length));
  ASSERT_TRUE(ryxTranslate(rec.get()));
  EXPECT_EQ(a85decodeEach({Bytes(block, block + length)}), std::vector<Bytes>{big});
  /* one run: 3125 lines of eight groups, each after a carriage return, and
   * the run's last carriage return */
  EXPECT_EQ(std::count(block, block + length, '\r'), 3126);
  std::free(block);
}

/* A writer chained into the ASCII85 encoder (here the test module standing in
 * for the JPEG writer): its output arrives encoded on every kind. */
TEST(FilterTranslation, ChainedWriterIsEncodedOnEveryDestinationKind) {
  // Puts the test module in the JPEG writer's place, so the expected bytes can be computed with
  // encodePage.
  ASSERT_TRUE(ryxRegisterFormatModule(ryxJPEG, "ryxtestfmt", "Test", "Test", 1, 2, 3));
  const ryxtest::Page gray{7, 3, ryxRAWGRAY, 8};
  Bytes rows = ryxtest::pixels(gray, 1);
  std::vector<Bytes> texts;
  for (Output kind : kEveryOutput) {
    Record rec;
    ClientOutput out(rec.get(), kind);
    ASSERT_TRUE(ryxSetRawSourceInfo(rec.get(), ryxRAWGRAY, 7, 3));
    ASSERT_TRUE(ryxSetDestinationType(rec.get(), ryxJPEGASC85));
    for (int r = 0; r < 3; ++r)
      ASSERT_TRUE(ryxWriteNextScanLine(rec.get(), rows.data() + r * 7, 7)) << lastError(rec.get());
    texts.push_back(out.result());
  }
  EXPECT_EQ(a85decodeEach(texts), std::vector<Bytes>(texts.size(), ryxtest::encodePage(gray, 1, 1)));
  // The registration is not tied to any record, so it is overwritten with nulls here; otherwise it
  // would outlast this test.
  ryxRegisterFormatModule(ryxJPEG, nullptr, nullptr, nullptr, 0, 0, 0);
}

/* Compressed raw pixels as an LZW stream (format 11): rows written with a
 * predictor, checked by qpdf, and read back as rows. */
TEST(FilterTranslation, LzwStreamWrittenAndReadAsRows) {
  const int32_t width = 23, height = 17;
  Bytes raw = imageBytes(width * 3 * height, 6);
  for (int32_t predictor : {0, 2, 15}) {
    Record writer;
    ClientOutput out(writer.get(), Output::Buffer);
    ASSERT_TRUE(ryxSetRawSourceInfo(writer.get(), ryxRAWRGB, width, height));
    ASSERT_TRUE(ryxSetDestinationType(writer.get(), ryxLZW));
    ASSERT_TRUE(ryxSetDestinationPredictor(writer.get(), predictor));
    for (int r = 0; r < height; ++r)
      ASSERT_TRUE(ryxWriteNextScanLine(writer.get(), raw.data() + r * width * 3, width * 3))
          << lastError(writer.get());
    Bytes stream = out.result();
    // Predictor 0 is checked without any parameters. For the others the decoder must know the row
    // length to undo the prediction, so Columns and Colors repeat the shape written above: 23 x 3
    // = 69 bytes a row.
    std::string parms = predictor ? "/Predictor " + std::to_string(predictor) + " /Columns 23 /Colors 3" : "";
    // An outside decoder looks at the stream first, because a mistake shared by the library's own
    // writer and reader would cancel out in the round trip below.
    OracleResult q = qpdfDecode(stream, "LZWDecode", parms);
    ASSERT_EQ(q.status, 0);
    EXPECT_EQ(q.output, raw) << predictor;

    Record reader;
    ASSERT_TRUE(ryxSetSourceType(reader.get(), ryxLZW));
    ASSERT_TRUE(ryxSetSourceBuffer(reader.get(), stream.data(), static_cast<uint32_t>(stream.size())));
    // Size and predictor are passed again because the reader gets bare LZW data, with no header to
    // learn them from.
    ASSERT_TRUE(ryxSetFlateSourceInfo(reader.get(), ryxRAWRGB, width, height, predictor));
    Bytes rows(raw.size());
    for (int r = 0; r < height; ++r)
      ASSERT_TRUE(ryxReadNextScanLine(reader.get(), rows.data() + r * width * 3, width * 3))
          << lastError(reader.get());
    EXPECT_EQ(rows, raw) << predictor;
  }
}

TEST(FilterTranslation, LzwStreamTranslatedToRawBytes) {
  Bytes raw = imageBytes(50000, 3);
  Record writer;
  ClientOutput out(writer.get(), Output::Buffer);
  ASSERT_TRUE(ryxSetSourceBuffer(writer.get(), raw.data(), 50000));
  ASSERT_TRUE(ryxSetRawSourceInfo(writer.get(), ryxRAWGRAY, 500, 100));
  ASSERT_TRUE(ryxSetDestinationType(writer.get(), ryxLZW));
  ASSERT_TRUE(ryxTranslate(writer.get())) << lastError(writer.get());
  Bytes stream = out.result();
  Record reader;
  ClientOutput back(reader.get(), Output::Function);
  ASSERT_TRUE(ryxSetSourceType(reader.get(), ryxLZW));
  ASSERT_TRUE(ryxSetSourceBuffer(reader.get(), stream.data(), static_cast<uint32_t>(stream.size())));
  // The source has only a type and a buffer here, with no size or predictor, so the unpacked bytes
  // are expected exactly as they went in.
  ASSERT_TRUE(ryxSetDestinationType(reader.get(), ryxRAW));
  ASSERT_TRUE(ryxTranslate(reader.get())) << lastError(reader.get());
  EXPECT_EQ(back.result(), raw);
}
