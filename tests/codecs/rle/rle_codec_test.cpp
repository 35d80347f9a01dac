/* The run-length codec library on its own: the encoded layout, streams fed
 * and drained in pieces of every size with stops and resumes, decoding
 * checked against qpdf's RunLengthDecode, truncated streams, the status
 * texts and the allocator fallback. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "filter_oracles.h"
#include "filter_test_io.h"
#include "uvo_rle.h"

namespace {

/* Input given at most `step` bytes per read; every `pause` reads (0: never)
 * one read gives nothing, so the codec stops for input mid-stream. */
struct Feed {
  Bytes data;
  size_t step = SIZE_MAX;
  int pause = 0;
  size_t pos = 0;
  int reads = 0;
  static size_t read(void *buf, size_t n, void *ptr) {
    auto *f = static_cast<Feed *>(ptr);
    ++f->reads;
    if (f->pause && f->reads % f->pause == 0) return 0;
    size_t k = std::min({n, f->step, f->data.size() - f->pos});
    if (k) std::memcpy(buf, f->data.data() + f->pos, k);
    f->pos += k;
    return k;
  }
};

/* Output taking at most `step` bytes per write, and no more than `budget`
 * bytes between two refills (the codec stops for output when it runs dry). */
struct Drain {
  Bytes data;
  size_t step = SIZE_MAX;
  size_t budget = SIZE_MAX;
  size_t left = SIZE_MAX;
  static size_t write(void *buf, size_t n, void *ptr) {
    auto *d = static_cast<Drain *>(ptr);
    size_t k = std::min({n, d->step, d->left});
    d->left -= k;
    d->data.insert(d->data.end(), static_cast<uint8_t *>(buf), static_cast<uint8_t *>(buf) + k);
    return k;
  }
};

struct Pacing {
  size_t readStep;
  int pause;
  size_t writeStep;
  size_t budget;
};

/* Whole; one byte at a time with pauses; odd pieces; output refused now and
 * then. */
const Pacing kPacings[] = {
    {SIZE_MAX, 0, SIZE_MAX, SIZE_MAX},
    {1, 3, 1, SIZE_MAX},
    {7, 5, 3, 11},
    {129, 2, 129, 1},
    {SIZE_MAX, 0, 1, 2},
};

/* Runs the codec in mode over input with a pacing, resuming after every
 * stop as a caller would, and flushes a compressor. Fails the test if it
 * does not finish. */
Bytes run(char mode, const Bytes &input, const Pacing &p) {
  Feed feed{input, p.readStep, p.pause};
  Drain drain{{}, p.writeStep, p.budget, p.budget};
  RleInfo *codec = RleInit(malloc, realloc, free, Feed::read, Drain::write, &feed, &drain, mode);
  EXPECT_NE(codec, nullptr);
  size_t total = 0;
  bool flushing = false;
  for (int guard = 0; guard < 1000000; ++guard) {
    const uint32_t state = RleGetState(codec);
    if (state & RLE_TASK_DONE) break;
    if (state & RLE_OUTPUT_NEEDED) {
      drain.left = drain.budget;
      RleSetOutputReady(codec);
    }
    if (!flushing && (state & RLE_INPUT_NEEDED)) {
      /* All input read: a decoder has met the end of its data, a
       * compressor is flushed. */
      if (feed.pos == feed.data.size()) {
        if (mode == 'd') break;
        flushing = true;
      } else {
        RleSetInputReady(codec);
      }
    }
    total += flushing ? RleFinishData(codec) : RleGetData(codec);
  }
  EXPECT_EQ(total, drain.data.size()) << "the calls count what the write function took";
  RleFinish(codec);
  return drain.data;
}

Bytes encoded(const Bytes &raw) { return run('c', raw, kPacings[0]); }

Bytes repeat(size_t n, uint8_t byte) { return Bytes(n, byte); }

Bytes distinct(size_t n) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i % 200);
  return out;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

/* A literal run never holds two equal neighbours: the stream's runs are
 * walked and each literal checked. */
void expectNoPairInLiterals(const Bytes &stream) {
  for (size_t at = 0; at < stream.size() && stream[at] != 128;) {
    const uint8_t header = stream[at];
    if (header < 128) {
      for (size_t i = at + 2; i <= at + header + 1; ++i) ASSERT_NE(stream[i], stream[i - 1]) << "at " << i;
      at += header + 2;
    } else {
      at += 2;
    }
  }
}

}  // namespace

TEST(RleCodec, EncodedLayout) {
  const uint8_t x = 'x', a = 'a', b = 'b', c = 'c';
  Bytes run130 = distinct(130);
  const struct {
    Bytes raw, stream;
  } cases[] = {
      {{}, {128}},
      {{x}, {0, x, 128}},
      {{x, x}, {255, x, 128}},
      {{a, b, c}, {2, a, b, c, 128}},
      {{a, b, b}, {0, a, 255, b, 128}},
      {{a, a, b}, {255, a, 0, b, 128}},
      {{a, a, a, b, c, c}, {254, a, 0, b, 255, c, 128}},
      {repeat(300, x), {129, x, 129, x, 213, x, 128}},
      {run130, join({{127},
                     Bytes(run130.begin(), run130.begin() + 128),
                     {1},
                     Bytes(run130.end() - 2, run130.end()),
                     {128}})},
      {join({distinct(127), {126}}), join({{125}, distinct(126), {255, 126}, {128}})},
  };
  for (const auto &t : cases)
    for (const Pacing &p : kPacings)
      EXPECT_EQ(run('c', t.raw, p), t.stream) << t.raw.size() << " bytes, step " << p.readStep;
}

TEST(RleCodec, DecodedLayout) {
  const uint8_t x = 'x';
  const struct {
    Bytes stream, raw;
  } cases[] = {
      {{128}, {}},
      {{128, 0, 1}, {}},  // nothing behind the end byte is read
      {{255, x, 128}, {x, x}},
      {{129, x, 128}, repeat(128, x)},
      {{2, 1, 2, 3, 254, 9, 128}, {1, 2, 3, 9, 9, 9}},
      {join({{127}, distinct(128), {128}}), distinct(128)},
  };
  for (const auto &t : cases)
    for (const Pacing &p : kPacings) EXPECT_EQ(run('d', t.stream, p), t.raw) << t.stream.size() << " bytes";
  Feed feed{{128, 0, 1}};
  Drain drain;
  RleInfo *codec = RleInit(malloc, realloc, free, Feed::read, Drain::write, &feed, &drain, 'd');
  EXPECT_EQ(RleGetData(codec), 0u);
  EXPECT_EQ(RleGetState(codec), uint32_t(RLE_TASK_DONE));
  EXPECT_EQ(feed.pos, 1u);
  EXPECT_EQ(RleGetData(codec), 0u) << "a finished decoder stays done";
  RleFinish(codec);
}

/* Streams of every kind of content survive both directions in every
 * pacing, and qpdf decodes what the compressor wrote. */
TEST(RleCodec, RoundTripsCheckedByQpdf) {
  const Bytes inputs[] = {imageBytes(20000, 3), randomBytes(3001, 7),
                          join({repeat(1000, 0), distinct(257), repeat(2, 5)})};
  for (const Bytes &raw : inputs) {
    Bytes stream = encoded(raw);
    expectNoPairInLiterals(stream);
    for (const Pacing &p : kPacings) {
      EXPECT_EQ(run('c', raw, p), stream) << "the pacing does not change the stream";
      EXPECT_EQ(run('d', stream, p), raw);
    }
    OracleResult q = qpdfDecode(stream, "RunLengthDecode", "");
    ASSERT_EQ(q.status, 0);
    EXPECT_EQ(q.output, raw);
  }
  OracleResult example = qpdfDecode({129, 'x', 129, 'x', 213, 'x', 128}, "RunLengthDecode", "");
  ASSERT_EQ(example.status, 0);
  EXPECT_EQ(example.output, repeat(300, 'x'));
}

/* A stream cut anywhere stops for input and never reports done, whatever
 * the pacing; it gives what it could decode. */
TEST(RleCodec, TruncatedStreamsStopForInput) {
  Bytes raw = imageBytes(600, 4);
  Bytes stream = encoded(raw);
  for (size_t cut : {size_t(0), size_t(1), size_t(2), stream.size() / 2, stream.size() - 1}) {
    Feed feed{Bytes(stream.begin(), stream.begin() + cut)};
    Drain drain;
    RleInfo *codec = RleInit(malloc, realloc, free, Feed::read, Drain::write, &feed, &drain, 'd');
    for (int i = 0; i < 3; ++i) {
      RleSetInputReady(codec);
      RleGetData(codec);
    }
    EXPECT_EQ(RleGetState(codec) & (RLE_INPUT_NEEDED | RLE_TASK_DONE), uint32_t(RLE_INPUT_NEEDED)) << cut;
    EXPECT_LE(drain.data.size(), raw.size());
    EXPECT_TRUE(std::equal(drain.data.begin(), drain.data.end(), raw.begin())) << cut;
    RleFinish(codec);
  }
}

TEST(RleCodec, StatusTexts) {
  Feed feed;
  Drain drain;
  RleInfo *codec = RleInit(malloc, realloc, free, Feed::read, Drain::write, &feed, &drain, 'd');
  char msg[32];
  auto text = [&]() {
    std::memset(msg, 0, sizeof msg);
    RleGetStatusMsg(codec, msg, sizeof msg);
    return std::string(msg);
  };
  EXPECT_EQ(text(), "Task in progress.");
  RleGetData(codec);
  EXPECT_EQ(RleGetState(codec), uint32_t(RLE_STATE_HEADER | RLE_INPUT_NEEDED));
  EXPECT_EQ(text(), "Input needed.");
  RleSetInputReady(codec);
  EXPECT_EQ(text(), "Task in progress.");
  feed.data = {128};
  RleGetData(codec);
  EXPECT_EQ(text(), "Task completed.");
  std::memset(msg, '#', sizeof msg);
  RleGetStatusMsg(codec, msg, 4);
  EXPECT_EQ(std::string(msg, 5), "Task#") << "strncpy: no terminator when the text fills the buffer";
  RleFinish(codec);

  RleInfo *writer = RleInit(malloc, realloc, free, Feed::read, Drain::write, &feed, &drain, 'c');
  drain.left = 0;
  feed = Feed{{1, 2}};
  RleGetData(writer);  // a literal of two collected, then input runs out
  RleSetInputReady(writer);
  RleFinishData(writer);
  EXPECT_TRUE(RleGetState(writer) & RLE_OUTPUT_NEEDED);
  RleGetStatusMsg(writer, msg, sizeof msg);
  EXPECT_STREQ(msg, "Output needed.");
  RleSetOutputReady(writer);
  drain.left = SIZE_MAX;
  EXPECT_EQ(RleFinishData(writer), 4u) << "the flush goes on where it stopped";
  EXPECT_EQ(drain.data, Bytes({1, 1, 2, 128}));
  RleFinish(writer);
}

TEST(RleCodec, AllocatorsAndTheirFallback) {
  Feed feed;
  Drain drain;
  counted::reset();
  RleInfo *codec = RleInit(counted::allocate, counted::reallocate, counted::release, Feed::read, Drain::write,
                           &feed, &drain, 'c');
  EXPECT_EQ(counted::live, 1);
  RleFinish(codec);
  EXPECT_EQ(counted::live, 0);
  counted::reset();
  codec = RleInit(counted::allocate, nullptr, counted::release, Feed::read, Drain::write, &feed, &drain, 'c');
  EXPECT_EQ(counted::live, 0) << "one missing function: the C heap serves all three";
  RleFinish(codec);
  counted::reset(0);
  EXPECT_EQ(RleInit(counted::allocate, counted::reallocate, counted::release, Feed::read, Drain::write, &feed,
                    &drain, 'd'),
            nullptr);
}

TEST(RleCodecDeathTest, PreconditionsStopTheProgram) {
  Feed feed;
  Drain drain;
  EXPECT_DEATH(RleInit(nullptr, nullptr, nullptr, nullptr, Drain::write, &feed, &drain, 'c'),
               "readfn != NULL");
  EXPECT_DEATH(RleInit(nullptr, nullptr, nullptr, Feed::read, Drain::write, &feed, &drain, 'x'),
               "mode == 'c'");
  EXPECT_DEATH(RleGetData(nullptr), "rleinf != NULL");
}
