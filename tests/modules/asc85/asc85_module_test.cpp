/*
 * Checks the ASCII85 functions that work on a translation record: the version test, the one-call
 * conversion ryxToASC85, and reading and writing by lines. The line functions set up a converter
 * on the first call and keep it between calls, so ryxDestroyASC85 has to follow; when writing, it
 * also sends the rest of the text and "~>". Failures show as a 0 result plus a message, which the
 * tests read back with errors(). Python's decoder confirms the larger encoded texts.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "filter_oracles.h"
#include "module_io.h"
#include "ryx_test_support.h"

namespace {

using Texts = std::vector<std::string>;

std::string toText(const Bytes &b) { return std::string(b.begin(), b.end()); }

/* ryxToASC85 of raw into a new block: the text, or "" after a failure. */
std::string oneCall(Record &rec, const Bytes &raw) {
  uint8_t *block = nullptr;
  uint32_t length = 0;
  rec->src = ryxBUFFER;
  rec->srcbuffer = const_cast<uint8_t *>(raw.data());
  rec->srcsize = static_cast<uint32_t>(raw.size());
  rec->dest = ryxBUFFER;
  rec->desttype = ryxASC85;
  rec->destbuffer = &block;
  rec->destdatasize = &length;
  // An empty string can only mean failure here, because even empty input encodes to "\r~>".
  if (!ryxToASC85(rec.get())) return "";
  std::string text(block, block + length);
  std::free(block);
  return text;
}

// Reads to the end or to the first failure, then destroys the converter, so the record can be
// checked for leftovers. A chunk below 4 makes the first read fail.
Bytes readLines(ryx_info *info, int32_t chunk) {
  Bytes out = readAll([info](uint8_t *b, int32_t n) { return ryxASC85ReadNextScanLine(info, b, n); }, chunk);
  ryxDestroyASC85(info);
  return out;
}

}  // namespace

TEST(Asc85Module, VersionTestWithTheLongReport) {
  Record ok;
  EXPECT_EQ(ryxGetAsc85Version(ok.get(), 1, 0, 4), 1);
  EXPECT_EQ(ok.errors(), Texts{});
  Record newer;
  // The failing call goes through a pointer looked up in the library by name, since the report has
  // to name the module it came from.
  const ryx_version_export loaded = ryxtest::loadedVersionTest("libryxasc", "ryxGetAsc85Version");
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded(newer.get(), 1, 0, 5), 0);
  Texts texts = newer.errors();
  ASSERT_EQ(texts.size(), 6u);
  EXPECT_EQ(texts[0], "Micro Asc85 Version Mismatch: Incorrect micro version.");
  EXPECT_EQ(texts[1], "\n");
  EXPECT_EQ(texts[2], "Library version Major=1 Minor=0 Micro=4\n");
  EXPECT_EQ(texts[3], "Caller expects Major=1 Minor=0 Micro=5\n");
  // rfind with position 0 matches only at the very start of the text, so this is a prefix test;
  // the rest of the line is only searched for the library's name.
  EXPECT_EQ(texts[4].rfind("Module name: ", 0), 0u);
  EXPECT_NE(texts[4].find("libryxasc"), std::string::npos);
  EXPECT_EQ(texts[5], "\n");
}

TEST(Asc85Module, OneCallExamples) {
  Record rec;
  EXPECT_EQ(oneCall(rec, bytesOf("Man ")), "9jqo^\r~>");
  EXPECT_EQ(oneCall(rec, bytesOf("xyz")), "\rG^4T~>");
  EXPECT_EQ(oneCall(rec, {0, 0, 0, 0, 'M', 'a', 'n', ' '}), "z9jqo^\r~>");
  // With no whole group to come the line break is still written, just as it is before "xyz".
  EXPECT_EQ(oneCall(rec, {}), "\r~>");
  // That is 1000 full lines of 32 bytes, then seven whole groups and three bytes over.
  Bytes big = imageBytes(32 * 1000 + 31, 7);
  std::string text = oneCall(rec, big);
  EXPECT_EQ(a85decodeEach({bytesOf(text)}), std::vector<Bytes>{big});
  EXPECT_EQ(rec.errors(), Texts{});
}

// The first call leaves working settings in the record. Each step then spoils one of them and
// restores the one before, so every refusal has a single cause.
TEST(Asc85Module, OneCallRefusesOtherSettings) {
  Record rec;
  Bytes raw = bytesOf("Man ");
  EXPECT_NE(oneCall(rec, raw), "");
  rec->desttype = ryxLZW;
  EXPECT_EQ(ryxToASC85(rec.get()), 0);
  rec->desttype = ryxASC85;
  rec->dest = ryxFUNCTION;
  EXPECT_EQ(ryxToASC85(rec.get()), 0);
  rec->dest = ryxBUFFER;
  rec->src = ryxFILE;
  EXPECT_EQ(ryxToASC85(rec.get()), 0);
  EXPECT_EQ(rec.errors(), Texts(3, "Wrong/unsupported source or destination settings."));
}

namespace {
// Makes each allocation fail, so the conversion cannot get a block for its text.
void *refuseAllocation(size_t) { return nullptr; }
}  // namespace

TEST(Asc85Module, OneCallReportsAFailedAllocation) {
  Record rec(refuseAllocation, std::free, std::realloc);
  EXPECT_EQ(oneCall(rec, bytesOf("Man ")), "");
  EXPECT_EQ(rec.errors(), Texts{"Memory allocation error."});
}

// The text holds two "Man " groups, a "z" and "xyz", 4 + 4 + 4 + 3 = 15 bytes, and the length is
// given because of the zeros inside. Blanks, line ends and the marks must leave no trace.
TEST(Asc85Module, LineReading) {
  const std::string text = "<~9jqo^ 9jqo^\r\nz G^4T~>  ";
  const Bytes expected = bytesOf(std::string("Man Man \0\0\0\0xyz", 15));
  for (size_t step : {1, 5, 1000})
    for (int32_t chunk : {4, 9, 100}) {
      Record rec;
      SourceOf source(rec.get(), Kind::Function, bytesOf(text));
      source.function.step = step;
      // A buffer of 7 characters is shorter than the text, so groups are cut between refills.
      rec->srcfnbufsize = 7;
      EXPECT_EQ(readLines(rec.get(), chunk), expected) << step << "/" << chunk;
      EXPECT_EQ(rec->handle, nullptr);
    }
}

TEST(Asc85Module, LineReadingErrors) {
  uint8_t out[16];
  Record file;
  SourceOf fileSource(file.get(), Kind::Buffer, bytesOf("9jqo^~>"));
  EXPECT_EQ(ryxASC85ReadNextScanLine(file.get(), out, 16), 0);
  EXPECT_EQ(file.errors(), Texts{"Unsupported source type."});
  Record none;
  none->src = ryxFUNCTION;
  // The source type is right but no read function was set, so the converter cannot be created.
  EXPECT_EQ(ryxASC85ReadNextScanLine(none.get(), out, 16), 0);
  EXPECT_EQ(none.errors(), Texts{"Unable to initialize ASC85 converter."});
  Record small;
  SourceOf source(small.get(), Kind::Function, bytesOf("9jqo^~>"));
  // One group decodes to 4 bytes, so smaller buffers are refused, each with its own message. The
  // refusals use up no input: the next call with 4 bytes still gets the whole group.
  for (int32_t size : {0, 1, 2, 3}) EXPECT_EQ(ryxASC85ReadNextScanLine(small.get(), out, size), 0);
  EXPECT_EQ(small.errors(), Texts(4, "Input buffer must be at least 4 bytes"));
  EXPECT_EQ(ryxASC85ReadNextScanLine(small.get(), out, 4), 4);
  ryxDestroyASC85(small.get());
  Record failing;
  SourceOf failingSource(failing.get(), Kind::Function, bytesOf("9jqo^9jq"));
  failingSource.function.last = -1;
  // The whole group before the failure is still delivered; the error comes with a later call, and
  // the waiting "9jq" is dropped.
  EXPECT_EQ(readLines(failing.get(), 16), bytesOf("Man "));
  EXPECT_EQ(failing.errors(), Texts{"Decoding error"});
}

TEST(Asc85Module, LineWriting) {
  Record small;
  DestinationOf groups(small.get(), ryxFUNCTION);
  Bytes raw = bytesOf("Man Man Man ");
  ASSERT_EQ(ryxASC85WriteNextScanLine(small.get(), raw.data(), 12), 12);
  ryxDestroyASC85(small.get());
  EXPECT_EQ(toText(groups.written()), "9jqo^\r9jqo^\r9jqo^\r~>") << "a 6-character buffer: a group at a time";
  // The last write, of 2 characters, is the "~>" that ryxDestroyASC85 sends, so the text is
  // complete only after that call.
  EXPECT_EQ(groups.sink.calls, (std::vector<int32_t>{6, 6, 6, 2}));
  Record xyz;
  DestinationOf three(xyz.get(), ryxFUNCTION);
  // Only "Man" is passed, without the space: three bytes become four digits, and no whole group
  // means the break comes first.
  ASSERT_EQ(ryxASC85WriteNextScanLine(xyz.get(), raw.data(), 3), 3);
  ryxDestroyASC85(xyz.get());
  EXPECT_EQ(toText(three.written()), "\r9jqo~>");
  Bytes big = imageBytes(20000, 1);
  Record rec;
  DestinationOf dest(rec.get(), ryxFUNCTION);
  rec->destfnbufsize = 4096;
  // Rows of 333 bytes are 83 groups and one byte, so the converter has to carry the odd bytes into
  // the next row. Completing a group at each row end would change what Python reads back.
  for (size_t at = 0; at < big.size(); at += 333)
    ASSERT_GT(ryxASC85WriteNextScanLine(rec.get(), big.data() + at,
                                        static_cast<int32_t>(std::min<size_t>(333, big.size() - at))),
              0);
  ryxDestroyASC85(rec.get());
  EXPECT_EQ(a85decodeEach({dest.written()}), std::vector<Bytes>{big});
}

TEST(Asc85Module, LineWritingErrors) {
  uint8_t row[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  Record buffer;
  DestinationOf b(buffer.get(), ryxBUFFER);
  EXPECT_EQ(ryxASC85WriteNextScanLine(buffer.get(), row, 8), 0);
  EXPECT_EQ(buffer.errors(), Texts{"Unsupported destination type."});
  Record none;
  none->dest = ryxFUNCTION;
  EXPECT_EQ(ryxASC85WriteNextScanLine(none.get(), row, 8), 0);
  EXPECT_EQ(none.errors(), Texts{"Unable to initialize ASC85 converter."});
  Record refused;
  DestinationOf f(refused.get(), ryxFUNCTION);
  f.sink.limit = 0;
  EXPECT_EQ(ryxASC85WriteNextScanLine(refused.get(), row, 8), 0);
  ryxDestroyASC85(refused.get());
  // The message appears twice: once from the refused row and once from ryxDestroyASC85, which
  // fails to write the rest.
  EXPECT_EQ(refused.errors(), Texts(2, "Encoding error"));
}
