/* Random seek, read, write and discard sequences on every kind of stream,
 * checked step by step against a model that keeps only stream offsets: the
 * held range, the position, the pending discarded ranges and whether the
 * data sits in a ring or a file. */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <utility>

#include "stream_support.h"

using namespace stream_test;

namespace {

// Says where the bytes come from: the test's own writes, a callback the stream pulls from, a file
// given by name, or a file already open.
enum class Origin { Written, Function, Named, Open };

// A ringSize of 0 means no memory ring, and total is the length of the source in bytes.
struct Config {
  const char *name;
  Origin origin;
  uint32_t ringSize;
  size_t total;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of Config. Without
// it, failures would show the struct's raw bytes.
void PrintTo(const Config &c, std::ostream *out) { *out << c.name; }

/* The expected behaviour of a stream, in stream offsets. */
struct Model {
  std::vector<uint8_t> data; /* the whole source */
  // Only toFile clears this after setup, and nothing sets it again: a stream that has left its
  // ring stays in a file.
  bool ring = false;
  bool function = false;
  uint64_t bufSize = 0;
  // Equals first while the data is in a ring. After a move to a file it stays put while first goes
  // on rising.
  uint64_t base = 0;  /* baseOffset */
  uint64_t first = 0; /* first offset held */
  uint64_t end = 0;   /* offset just past the data held */
  uint32_t pos = 0;
  // Inclusive ranges, sorted and disjoint, that were discarded but do not yet reach the front.
  std::vector<std::pair<uint64_t, uint64_t>> pending;

  uint64_t held() const { return end - first; }

  // A write passes the end after its bytes. A function stream passes the full source length,
  // because the move pulls in everything that is left.
  void toFile(uint64_t newEnd) {
    ring = false;
    base = first;
    end = newEnd;
  }

  int64_t write(uint64_t n) {
    if (n == 0) return 0;
    // One slot must stay free. With 700 slots and 600 bytes held, a write of 99 fits and one of
    // 100 moves the data to a file.
    if (ring && n >= bufSize - held())
      toFile(end + n);
    else
      end += n;
    return int64_t(n);
  }

  int64_t read(uint64_t n) {
    if (ring && function) {
      // The read starts before the ring's window or needs more than bufSize - 1 bytes from its
      // base, so the ring can never serve it. The retry goes to the file branch, since toFile has
      // cleared ring.
      if (pos < base || pos + n >= base + bufSize) {
        toFile(data.size());
        return read(n);
      }
      // A refill takes as much as the ring can hold, not just what this read needs, but stops at
      // the end of the source.
      if (pos + n > end && bufSize - held() - 1 > 0)
        end = std::min<uint64_t>(first + bufSize - 1, data.size());
    }
    if (ring) {
      // Tested before the zero count, so even an empty read fails when the position lies outside
      // the held range.
      if (pos < first || pos + n > end) return -1;
      if (n == 0 || held() == 0) return 0;
      pos += uint32_t(n);
      return int64_t(n);
    }
    // In a file only dropped data is an error. At or past the end the result is 0, and a read
    // across the end is cut short.
    if (pos < first) return -1;
    if (n == 0 || first == end || pos >= end) return 0;
    const uint64_t got = std::min<uint64_t>(n, end - pos);
    pos += uint32_t(got);
    return int64_t(got);
  }

  int64_t seek(uint32_t offset, int whence) {
    if (whence == 2) return -1;
    if (whence == 0) pos = offset;
    if (whence == 1) pos += offset;
    // While a function stream has its ring, end marks only what has been pulled so far, so a seek
    // may go beyond it. All other streams stop at the end of their data.
    if (!(ring && function)) pos = uint32_t(std::min<uint64_t>(pos, end));
    return pos;
  }

  // Returns the bytes released at the front, which may include ranges from earlier calls or be 0
  // when the new range has to wait.
  int64_t discard(uint64_t start, uint64_t stop) {
    if (stop < base) return 0;
    // Raised to base, not first. In a file the two differ, so a range over bytes already dropped
    // can be accepted here and is sorted out in the loop below.
    const uint64_t from = std::max(start, base);
    // The test for 0 comes first because end - 1 would wrap round on an empty stream.
    if (end == 0 || end - 1 < from) return 0;
    const uint64_t to = std::min(stop, end - 1);
    if (to < from) return 0;
    /* The union of every range given so far, as disjoint ranges. */
    std::vector<std::pair<uint64_t, uint64_t>> merged;
    std::pair<uint64_t, uint64_t> added{from, to};
    for (const auto &r : pending) {
      // Ranges that only touch stay separate: 10..19 and 20..29 remain two entries. This matters
      // because expectState compares the number of entries with the stream's list.
      if (r.second < added.first || r.first > added.second)
        merged.push_back(r);
      else
        added = {std::min(r.first, added.first), std::max(r.second, added.second)};
    }
    merged.push_back(added);
    std::sort(merged.begin(), merged.end());
    pending = merged;
    int64_t total = 0;
    // Each range released moves first and may bring the next to the front. With 0..9 and 10..19
    // and first at 0, both go and the total is 20.
    while (!pending.empty() && pending.front().first <= first) {
      const uint64_t last = pending.front().second;
      pending.erase(pending.begin());
      // The range lies wholly in bytes already dropped, so it leaves the list without being
      // counted.
      if (last < first) continue;
      const uint64_t count = std::min(last - first + 1, end - first);
      first += count;
      if (ring) base = first;
      total += int64_t(count);
    }
    return total;
  }

  int present(uint64_t start, uint64_t stop) const { return start >= first && stop < end ? 1 : 0; }
  int64_t size() const { return ring ? int64_t(held()) : int64_t(end); }
};

class StreamModelTest : public StreamTest, public ::testing::WithParamInterface<Config> {
 protected:
  // Sets up the model to match the stream it opens. The source is handed over by pointer, so it
  // must outlive the stream.
  StreamBuffer *makeStream(Model &model, ChunkSource &source, FILE *&open) {
    const Config &c = GetParam();
    model.data = patternBytes(c.total, uint32_t(c.total + c.ringSize));
    model.bufSize = c.ringSize;
    const std::string file = path("source.bin");
    switch (c.origin) {
      case Origin::Written:
        model.ring = c.ringSize > 0;
        return openStream(record.get(), writtenSource(c.ringSize));
      case Origin::Function:
        source.bytes = model.data;
        model.function = true;
        model.ring = c.ringSize > 0;
        // Without a ring the whole source counts as held from the moment the stream is opened.
        if (!model.ring) model.end = model.data.size();
        return openStream(record.get(), functionSource(&source, c.ringSize));
      case Origin::Named:
      case Origin::Open: {
        FILE *f = fopen(file.c_str(), "wb");
        fwrite(model.data.data(), 1, model.data.size(), f);
        fclose(f);
        model.end = model.data.size();
        if (c.origin == Origin::Named) return openStream(record.get(), namedSource(file.c_str()));
        open = fopen(file.c_str(), "rb");
        return openStream(record.get(), openSource(open));
      }
    }
    return nullptr;
  }

  /* Compares what the stream says of itself with the model. */
  void expectState(StreamBuffer *h, const Model &model, std::mt19937 &random) {
    EXPECT_EQ(h->position, model.pos);
    // A function stream counts as a ring only while it keeps its kind; the move to a file changes
    // that.
    EXPECT_EQ(h->kind == StreamKindRing || h->kind == StreamKindFunction, model.ring);
    EXPECT_EQ(StreamBufferSize(h), model.size());
    for (int i = 0; i < 3; ++i) {
      // Picks a start within 32 bytes of the front or, half the time, of the end, where mistakes
      // by one would show. Near offset 0 the subtraction can wrap to a huge number, which the
      // range test below skips.
      const uint64_t a = model.first + (random() % 64) - 32 + (random() % 2 ? model.held() : 0);
      const uint64_t b = a + random() % 48;
      if (a > UINT32_MAX || b > UINT32_MAX) continue;
      EXPECT_EQ(StreamBufferDataIsPresent(h, uint32_t(a), uint32_t(b)), model.present(a, b))
          << "range " << a << ".." << b;
    }
    int held = 0;
    for (DiscardRange *r = h->pending; r; r = r->next) ++held;
    EXPECT_EQ(held, int(model.pending.size()));
  }
};

TEST_P(StreamModelTest, RandomOperationsFollowTheModel) {
  const Config &c = GetParam();
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // Fixed seeds make a failing sequence repeat exactly, and adding the ring size varies it
    // between configurations.
    std::mt19937 random(seed * 7919 + c.ringSize);
    Model model;
    ChunkSource source;
    FILE *open = nullptr;
    StreamBuffer *h = makeStream(model, source, open);
    ASSERT_NE(h, nullptr);
    uint64_t written = 0;
    std::vector<uint8_t> buffer;
    // Stops at the first failure, since every later step would differ only as a result of it.
    for (int step = 0; step < 300 && !HasFailure(); ++step) {
      std::ostringstream what;
      const int op = int(random() % 10);
      // Values 0..2 write, 3..5 read, 6 and 7 seek, 8 and 9 discard. When there is nothing to
      // write, 0..2 fall through to a read.
      if (op < 3 && c.origin == Origin::Written && written < model.data.size()) {
        const uint64_t n = std::min<uint64_t>(1 + random() % 700, model.data.size() - written);
        what << "write " << n;
        SCOPED_TRACE(what.str());
        EXPECT_EQ(StreamBufferWrite(record.get(), h, model.data.data() + written, int32_t(n)),
                  model.write(n));
        written += n;
      } else if (op < 6) {
        const uint32_t n = random() % 5 == 0 ? 0 : 1 + random() % 900;
        what << "read " << n << " at " << model.pos;
        SCOPED_TRACE(what.str());
        // Saved first because the model's read moves its position.
        const uint32_t at = model.pos;
        // One byte more than asked for, filled with a marker that must survive the read.
        buffer.assign(n + 1, 0xEE);
        const int64_t expected = model.read(n);
        ASSERT_EQ(StreamBufferRead(record.get(), h, buffer.data(), int32_t(n)), expected);
        if (expected > 0) {
          EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + expected, model.data.begin() + at));
        }
        EXPECT_EQ(buffer[n], 0xEE) << "written past the count";
      } else if (op < 8) {
        const int whence = int(random() % 4);
        // The 40 extra, less 20 below, spread absolute offsets from 20 bytes before the held data
        // to 19 past its end.
        const int64_t span = int64_t(model.held()) + 40;
        uint32_t offset = uint32_t(int64_t(model.first) + int64_t(random() % span) - 20);
        if (whence == 1) offset = uint32_t(int64_t(random() % 200) - 100);
        // Now and then jumps past a full ring's reach, so that a function stream's next read has
        // to move to a file.
        if (random() % 25 == 0)
          offset = uint32_t(model.first + (c.ringSize ? c.ringSize : 1000) + random() % 100);
        what << "seek " << offset << " whence " << whence;
        SCOPED_TRACE(what.str());
        const uint32_t before = model.pos;
        const int64_t expected = model.seek(offset, whence);
        EXPECT_EQ(StreamBufferSeek(h, offset, whence), expected == -1 ? -1 : int32_t(uint32_t(expected)));
        if (whence == 2) {
          EXPECT_EQ(h->position, before);
        }
      } else {
        /* Mostly ranges at the front of the held data, some ahead of it,
         * some the wrong way round. */
        const uint64_t lead = random() % 3 == 0 ? random() % (model.held() + 50) : 0;
        const uint64_t start =
            uint64_t(std::max<int64_t>(0, int64_t(model.first + lead) - int64_t(random() % 8)));
        // One range in ten ends 1 to 5 bytes before its start, limited so that it does not go
        // below 0.
        const uint64_t stop =
            random() % 10 == 0 ? start - std::min<uint64_t>(start, 1 + random() % 5) : start + random() % 800;
        what << "discard " << start << ".." << stop;
        SCOPED_TRACE(what.str());
        EXPECT_EQ(StreamBufferDiscardData(record.get(), h, uint32_t(start), uint32_t(stop)),
                  model.discard(start, stop));
      }
      // The traces inside the branches have ended by now, so the step is named again for the state
      // check.
      SCOPED_TRACE(what.str());
      expectState(h, model, random);
    }
    if (c.origin == Origin::Function) {
      // Pulls in whatever the random reads left unread, after which the source's full length is
      // known.
      EXPECT_EQ(StreamBufferMakeComplete(record.get(), h), 1);
      EXPECT_EQ(StreamBufferSourceSize(h), int32_t(model.data.size()));
    }
    EXPECT_EQ(StreamBufferClose(record.get(), h), 0);
    EXPECT_EQ(tempFiles(), std::vector<std::string>{});
    EXPECT_EQ(liveBlocks, 0);
  }
}

// Reads ask for up to 900 bytes and writes for up to 700, so the small rings are soon outgrown
// while the large ones have room to wrap first.
INSTANTIATE_TEST_SUITE_P(AllKinds, StreamModelTest,
                         ::testing::Values(Config{"WrittenRing", Origin::Written, 6000, 40000},
                                           Config{"WrittenSmallRing", Origin::Written, 700, 20000},
                                           Config{"WrittenTempFile", Origin::Written, 0, 20000},
                                           Config{"FunctionRing", Origin::Function, 3000, 30000},
                                           Config{"FunctionSmallRing", Origin::Function, 97, 5000},
                                           Config{"FunctionTempFile", Origin::Function, 0, 20000},
                                           Config{"NamedFile", Origin::Named, 0, 20000},
                                           Config{"OpenFile", Origin::Open, 0, 20000}),
                         [](const ::testing::TestParamInfo<Config> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
