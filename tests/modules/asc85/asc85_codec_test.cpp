/*
 * Checks the ASCII85 codec on its own, with text it writes itself, text from Python and
 * hand-written examples, some of them damaged. Two helpers carry most of the tests: encode()
 * pushes raw bytes through a 'w' codec into a ByteSink, and decode() pulls text from a ByteSource
 * through an 'r' codec until nothing more comes. The codec is given a pointer to the sink or
 * source, which must outlive it, and EndASC85 closes the run. Chunk, read and buffer sizes vary
 * because none of them may change the decoded bytes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "asc85_codec.h"
#include "filter_oracles.h"
#include "filter_test_io.h"

namespace {

// The chunk must be above zero, or the loop over raw would not advance. The text is copied only
// after EndASC85, which writes what is still buffered and the closing "~>". Pass a sink to look at
// the separate writes afterwards.
std::string encode(const Bytes &raw, size_t chunk, int32_t bufsize, ByteSink *sink = nullptr) {
  ByteSink local;
  ByteSink &out = sink ? *sink : local;
  ASC85State *codec = InitASC85('w', ByteSink::take, bufsize, &out, nullptr, nullptr);
  EXPECT_NE(codec, nullptr);
  for (size_t at = 0; at < raw.size(); at += chunk)
    EXPECT_EQ(ASC85Encode(codec, raw.data() + at, static_cast<int32_t>(std::min(chunk, raw.size() - at))), 1);
  EXPECT_EQ(EndASC85(&codec), 1);
  EXPECT_EQ(codec, nullptr);
  return std::string(out.data.begin(), out.data.end());
}

struct Decoded {
  std::string data;
  // asc85Decode ends with 0 both at a clean end and after a failed source, so this flag is what
  // tells them apart.
  bool sourceFailed = false;
};

/* A source of text, step characters per read, then last. */
ByteSource textSource(const std::string &text, size_t step = SIZE_MAX, int32_t last = 0) {
  return ByteSource{bytesOf(text), step, last};
}

// The source is taken by value, so the codec reads from a copy that lives until this function
// returns.
Decoded decode(ByteSource source, int32_t chunk = 64, int32_t bufsize = 0) {
  Decoded out;
  ASC85State *codec = InitASC85('r', ByteSource::read, bufsize, &source, nullptr, nullptr);
  EXPECT_NE(codec, nullptr);
  std::vector<uint8_t> piece(static_cast<size_t>(chunk));
  for (int32_t got; (got = asc85Decode(codec, piece.data(), chunk)) > 0;)
    out.data.append(piece.begin(), piece.begin() + got);
  // The end must hold: asking once more after the loop gives 0 again.
  EXPECT_EQ(asc85Decode(codec, piece.data(), chunk), 0);
  // This has to be asked before EndASC85 closes the codec.
  out.sourceFailed = asc85SourceFailed(codec);
  EndASC85(&codec);
  return out;
}

Decoded decodeText(const std::string &text) { return decode(textSource(text)); }

}  // namespace

// A "\r" stands wherever the number of whole groups still to come is a multiple of eight, zero
// included. One group is therefore followed by a break, while "xyz", which has no whole group,
// gets the break before its four digits.
TEST(Asc85Codec, GroupRunsMatchTheExamples) {
  auto run = [](const Bytes &raw) {
    std::string out(asc85EncodedBound(raw.size()), '\0');
    out.resize(asc85EncodeGroups(raw.data(), static_cast<uint32_t>(raw.size()),
                                 reinterpret_cast<uint8_t *>(&out[0])));
    return out;
  };
  EXPECT_EQ(run(bytesOf("Man ")), "9jqo^\r");
  EXPECT_EQ(run(bytesOf("xyz")), "\rG^4T");
  EXPECT_EQ(run({0, 0, 0, 0, 'M', 'a', 'n', ' '}), "z9jqo^\r");
  Bytes noZero = randomBytes(32, 5);
  // A set bit in each group rules out "z", so eight groups give 8 x 5 digits plus a break at
  // either end: 42 characters.
  for (size_t i = 0; i < 32; i += 4) noZero[i] |= 1;
  std::string text = run(noZero);
  ASSERT_EQ(text.size(), 42u);
  EXPECT_EQ(text.front(), '\r');
  EXPECT_EQ(text.back(), '\r');
  /* 17 groups: a line of one group, then two of eight */
  std::string lines = run(imageBytes(68, 1));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\r'), 3);
  EXPECT_EQ(lines.find('\r'), 5u);
  // The second break comes after 6 + 8 x 5 = 46 characters.
  EXPECT_EQ(lines.find('\r', 6), 46u);
}

TEST(Asc85Codec, StreamingEncoderLayouts) {
  EXPECT_EQ(encode(bytesOf("Man "), 4, 4096), "9jqo^\r~>");
  EXPECT_EQ(encode(bytesOf("xyz"), 3, 4096), "\rG^4T~>");
  ByteSink sink;
  EXPECT_EQ(encode(bytesOf("Man Man xyz"), 11, 0, &sink), "9jqo^\r9jqo^\r\rG^4T~>");
  /* a 6-character buffer hands every group over on its own */
  EXPECT_EQ(sink.calls, (std::vector<int32_t>{6, 6, 5, 2}));
}

/* Python's a85decode reads back what the encoder writes, for every size,
 * chunking and buffer size. */
TEST(Asc85Codec, PythonDecodesTheEncodersText) {
  // The cases are gathered first, so that a single a85decodeEach call checks them together.
  std::vector<Bytes> texts, expected;
  for (size_t n : {0, 1, 2, 3, 4, 5, 31, 32, 33, 1000, 10007}) {
    Bytes raw = n > 100 ? imageBytes(n, 3) : randomBytes(n, 7);
    // These 80 bytes start on a group boundary and make 20 zero groups, so "z" is covered too.
    if (n == 1000) std::fill(raw.begin() + 100, raw.begin() + 180, 0);
    // Chunks of 1 and 7 bytes cut groups between calls, so the codec must carry the rest over.
    for (size_t chunk : {size_t{1}, size_t{7}, n ? n : 1}) {
      for (int32_t bufsize : {0, 100, 4096}) {
        std::string text = encode(raw, chunk, bufsize);
        texts.push_back(bytesOf(text));
        expected.push_back(raw);
        EXPECT_EQ(decodeText(text).data, std::string(raw.begin(), raw.end()))
            << n << "/" << chunk << "/" << bufsize;
      }
    }
  }
  EXPECT_EQ(a85decodeEach(texts), expected);
}

// The adobe option adds the "<~" and "~>" marks and wrapcol adds newlines, all of which the
// decoder must skip or stop at.
TEST(Asc85Codec, DecodesPythonsText) {
  Bytes raw = imageBytes(5000, 12);
  std::fill(raw.begin() + 400, raw.begin() + 480, 0);
  OracleResult r = pythonFilter(
      "import sys, base64\n"
      "sys.stdout.buffer.write(base64.a85encode(sys.stdin.buffer.read(), adobe=True, wrapcol=72))\n",
      raw);
  ASSERT_EQ(r.status, 0);
  std::string text(r.output.begin(), r.output.end());
  ASSERT_EQ(text.substr(0, 2), "<~");
  for (size_t step : {1, 3, 100000})
    for (int32_t chunk : {4, 5, 4096})
      for (int32_t bufsize : {0, 7, 4096}) {
        // One character per read splits "<~" and "~>" between two reads, and 5 bytes of output per
        // call do not match whole groups.
        EXPECT_EQ(decode(textSource(text, step), chunk, bufsize).data, std::string(raw.begin(), raw.end()))
            << step << "/" << chunk << "/" << bufsize;
      }
}

TEST(Asc85Codec, DecodingExamples) {
  // Three digits before "~>" or the end give two bytes, but digits waiting when a bad character
  // arrives are dropped. In "9jqo<" the last digit falls from 61 to 27, which is 34 less: the
  // final byte 0x20 borrows from "n" and becomes 0xFE, hence "Mam\xFE".
  const struct {
    std::string text, expected;
  } cases[] = {
      {"9jqo^~>", "Man "},
      {"<~9jqo^~>", "Man "},
      {"G^4T~>", "xyz"},
      {" 9j\r\nq\to ^\f~>", "Man "},
      {"z9jqo^", std::string("\0\0\0\0Man ", 8)},
      {"9jqo^9jz", "Man "},            /* "z" inside a group */
      {"9jqo^~>9jqo^", "Man "},        /* nothing is read after "~>" */
      {"9jqo^~x9jqo^", "Man "},        /* "~" without ">" */
      {"9jqo^{", "Man "},              /* not a digit */
      {"9jqo^9", "Man "},              /* a lone digit at the end */
      {"9jqo^9jq~>", "Man Ma"},        /* a partial group before "~>" */
      {"9jqo^<", "Man "},              /* "<" waiting for a partner that never comes */
      {"9jqo<9jqo^~>", "Mam\xFEMan "}, /* "<" without "~" is a digit worth 27 */
  };
  for (const auto &c : cases) {
    EXPECT_EQ(decodeText(c.text).data, c.expected) << c.text;
    EXPECT_EQ(decode(textSource(c.text, 1), 4, 6).data, c.expected) << c.text << " one character per read";
  }
}

// The same text is read twice: a source ending with -1 drops the three waiting digits, one ending
// with 0 turns them into "Ma".
TEST(Asc85Codec, NegativeSourceResultIsAnError) {
  Decoded d = decode(textSource("9jqo^9jq", SIZE_MAX, -1));
  EXPECT_EQ(d.data, "Man ") << "the waiting group is not completed";
  EXPECT_TRUE(d.sourceFailed);
  Decoded clean = decode(textSource("9jqo^9jq"));
  EXPECT_EQ(clean.data, "Man Ma");
  EXPECT_FALSE(clean.sourceFailed);
}

TEST(Asc85Codec, RefusedOutputIsReported) {
  ByteSink sink;
  sink.limit = 0;
  // Buffer size 0 hands over each group at once, so ASC85Encode itself meets the refusal.
  ASC85State *codec = InitASC85('w', ByteSink::take, 0, &sink, nullptr, nullptr);
  ASSERT_NE(codec, nullptr);
  Bytes raw = randomBytes(40, 2);
  EXPECT_EQ(ASC85Encode(codec, raw.data(), 40), 0);
  EXPECT_EQ(EndASC85(&codec), 0);
  ByteSink late;
  codec = InitASC85('w', ByteSink::take, 4096, &late, nullptr, nullptr);
  // Ten groups take at most 52 characters, so the sink is first called by EndASC85 and only its
  // result shows the failure.
  EXPECT_EQ(ASC85Encode(codec, raw.data(), 40), 1) << "still in the buffer";
  late.limit = 0;
  EXPECT_EQ(EndASC85(&codec), 0);
}

TEST(Asc85Codec, RefusesBadModesAndMissingFunctions) {
  ByteSink sink;
  EXPECT_EQ(InitASC85('x', ByteSink::take, 0, &sink, nullptr, nullptr), nullptr);
  EXPECT_EQ(InitASC85('w', nullptr, 0, &sink, nullptr, nullptr), nullptr);
}

TEST(Asc85Codec, UsesTheCallersPairOrTheStandardOne) {
  ByteSink sink;
  counted::reset();
  ASC85State *codec = InitASC85('w', ByteSink::take, 0, &sink, counted::allocate, counted::release);
  ASSERT_NE(codec, nullptr);
  EndASC85(&codec);
  // One encoder takes two allocations, and both must have gone back through the caller's release
  // function.
  EXPECT_EQ(counted::sizes.size(), 2u);
  EXPECT_EQ(counted::live, 0);
  counted::reset();
  // Half a pair is ignored as a whole, since a block must be released by the function that matches
  // its allocator.
  codec = InitASC85('w', ByteSink::take, 0, &sink, counted::allocate, nullptr);
  ASSERT_NE(codec, nullptr);
  EndASC85(&codec);
  EXPECT_TRUE(counted::sizes.empty());
}
