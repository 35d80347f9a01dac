// Tiled input: an image held by the test as horizontal bands, each read
// through its own function; rows come from the right band in order, and
// bands that cannot serve the image are refused.
#include <gtest/gtest.h>

#include <vector>

#include "core/qil_job.h"
#include "log_capture.h"
#include "uvoqil.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A band's rows, handed out one a call; a failing band fails from row
// failAt on.
struct BandSource {
  Bytes rows;
  uint32_t rowBytes = 0;
  // Counts the rows handed out and is also the index of the next one.
  uint32_t served = 0;
  // The default is the largest uint32_t, a row number these small bands do not reach.
  uint32_t failAt = ~0u;
  // One entry per call, including calls that are then refused.
  std::vector<int32_t> askedBytes;
};

int32_t readBand(void *user, uint8_t *buffer, int32_t bytes) {
  auto *s = static_cast<BandSource *>(user);
  s->askedBytes.push_back(bytes);
  // Returning 0 signals failure. Asking beyond the band's last row fails too, so a caller that
  // reads a band too far is noticed.
  if (s->served >= s->failAt || (size_t)(s->served + 1) * s->rowBytes > s->rows.size()) return 0;
  std::copy(s->rows.begin() + (long)s->served * s->rowBytes,
            s->rows.begin() + (long)(s->served + 1) * s->rowBytes, buffer);
  ++s->served;
  return bytes;
}

// The caller's band list over sources of the given heights, rows of
// cols x channels bytes numbered through the whole image.
struct Bands {
  // Nodes point to descriptors and descriptors to sources, so these vectors must not be resized
  // once linked, and a copied Bands would still point into the one it came from.
  std::vector<BandSource> sources;
  std::vector<QIL_BandDescriptor> descriptors;
  std::vector<QIL_BandNode> nodes;

  Bands(const std::vector<uint32_t> &heights, uint32_t cols, uint32_t channels) {
    sources.resize(heights.size());
    descriptors.resize(heights.size());
    nodes.resize(heights.size());
    // Runs on across the bands, so rows are numbered through the image: with heights 5 and 3 the
    // second band starts with 5 * 7 = 35.
    uint32_t y = 0;
    for (size_t i = 0; i < heights.size(); ++i) {
      BandSource &s = sources[i];
      s.rowBytes = cols * channels;
      for (uint32_t r = 0; r < heights[i]; ++r, ++y)
        for (uint32_t b = 0; b < s.rowBytes; ++b) s.rows.push_back((uint8_t)(y * 7 + b));
      descriptors[i] = QIL_BandDescriptor{};
      descriptors[i].height = heights[i];
      descriptors[i].width = cols;
      descriptors[i].userPointer = &s;
      descriptors[i].readFunction = readBand;
      nodes[i] = QIL_BandNode{};
      nodes[i].band = &descriptors[i];
      nodes[i].next = i + 1 < heights.size() ? &nodes[i + 1] : nullptr;
    }
  }
  Bytes all() const {
    Bytes b;
    for (const BandSource &s : sources) b.insert(b.end(), s.rows.begin(), s.rows.end());
    return b;
  }
};

int runToBuffer(const Bands &bands, uint32_t rows, uint32_t cols, uint32_t channels, Bytes *out) {
  ProcessADT *p = QIL_createProcessADT();
  uint8_t *buffer = nullptr;
  uint32_t size = 0;
  // The list is const, yet the run still advances the sources, which it reaches through the
  // non-const userPointer.
  int rc = QIL_setTiledImageIn(p, &bands.nodes[0], rows, cols, channels, 1, 8, 0);
  if (rc == 0) rc = QIL_setBufferOut(p, &buffer, &size, QIL_ImageRaw, 1);
  if (rc == 0) rc = QIL_doProcess(p);
  // The bytes are copied before the buffer is deleted; without a buffer, out keeps its old
  // content. Clean-up below runs whether or not a step failed.
  if (buffer != nullptr) out->assign(buffer, buffer + size);
  QIL_deleteBuffer(&buffer);
  QIL_destroyProcessADT(&p);
  return rc;
}

TEST(TiledInput, RowsComeFromEachBandInTurn) {
  Bands bands({5, 3}, 6, 3);
  Bytes out;
  ASSERT_EQ(runToBuffer(bands, 8, 6, 3, &out), 0);
  EXPECT_EQ(out, bands.all());
  EXPECT_EQ(bands.sources[0].served, 5u);
  EXPECT_EQ(bands.sources[1].served, 3u);
  // Exactly five requests of 6 * 3 = 18 bytes: the first band is not asked for a sixth row.
  EXPECT_EQ(bands.sources[0].askedBytes, std::vector<int32_t>(5, 18));
}

TEST(TiledInput, EmptyBandsAreSkipped) {
  // Empty bands stand first and twice in a row. Their sources hold no rows, so reading one would
  // return 0 and fail the run.
  Bands bands({0, 4, 0, 0, 2}, 5, 1);
  Bytes out;
  ASSERT_EQ(runToBuffer(bands, 6, 5, 1, &out), 0);
  EXPECT_EQ(out, bands.all());
}

TEST(TiledInput, ImageAttributesAreTheCallers) {
  Bands bands({2}, 7, 4);
  ProcessADT *p = QIL_createProcessADT();
  ASSERT_EQ(QIL_setTiledImageIn(p, &bands.nodes[0], 2, 7, 4, 1, 8, 1), 0);
  uint32_t rows, cols, channels, bits, white;
  ASSERT_EQ(QIL_getImageInfoIn(p, &rows, &cols, &channels, &bits, &white), 0);
  EXPECT_EQ(rows, 2u);
  EXPECT_EQ(cols, 7u);
  EXPECT_EQ(channels, 4u);
  EXPECT_EQ(bits, 8u);
  EXPECT_EQ(white, 1u);
  // 7 columns x 4 channels x 1 byte = 28.
  EXPECT_EQ(p->head->attributes.bytesPerRow, 28u);
  QIL_destroyProcessADT(&p);
}

// Bands holding fewer rows than the image, and a band whose function
// fails, stop the run.
TEST(TiledInput, MissingOrFailingRowsFailTheRun) {
  {
    // The bands hold 7 rows and the image wants 8. Set-up and run failures both give -1 here, so
    // the message tells that it was the row reading that failed.
    Bands bands({5, 2}, 4, 1);
    Bytes out;
    LogCapture log;
    EXPECT_EQ(runToBuffer(bands, 8, 4, 1, &out), -1);
    EXPECT_TRUE(log.contains("tiledImageInGetRow: ERROR - the bands hold no more rows\n")) << log.all();
  }
  {
    Bands bands({5, 3}, 4, 1);
    // The second band gives its first row and fails on the next, which leaves served at 1.
    bands.sources[1].failAt = 1;
    Bytes out;
    EXPECT_EQ(runToBuffer(bands, 8, 4, 1, &out), -1);
    EXPECT_EQ(bands.sources[1].served, 1u);
  }
}

TEST(TiledInput, UnusableBandListsAreRefusedAtSetUp) {
  struct Case {
    const char *what;
    void (*spoil)(Bands &);
    const char *message;  // or NULL for a failed check
  };
  // In the looping case the nodes go 0, 1, 2, 1, 2 and so on without reaching a null next.
  const Case cases[] = {
      {"narrow band", [](Bands &b) { b.descriptors[1].width = 3; },
       "QIL_setTiledImageIn: ERROR - band 1 is 3 pixels wide, the image 4\n"},
      {"no descriptor", [](Bands &b) { b.nodes[1].band = nullptr; }, nullptr},
      {"no function", [](Bands &b) { b.descriptors[0].readFunction = nullptr; }, nullptr},
      {"looping list", [](Bands &b) { b.nodes[2].next = &b.nodes[1]; },
       "QIL_setTiledImageIn: ERROR - the band list does not end\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bands bands({2, 2, 2}, 4, 1);
    // Spoiled after construction, when the links exist. The heights still add up to the 6 rows
    // asked for, so the spoiled part is the one thing wrong.
    c.spoil(bands);
    ProcessADT *p = QIL_createProcessADT();
    LogCapture log;
    EXPECT_EQ(QIL_setTiledImageIn(p, &bands.nodes[0], 6, 4, 1, 1, 8, 0), -1);
    if (c.message != nullptr) {
      EXPECT_TRUE(log.contains(c.message)) << log.all();
    } else
      EXPECT_GT(log.assertions(), 0);
    EXPECT_EQ(p->head, nullptr);
    QIL_destroyProcessADT(&p);
  }
  // Channels and depths the pipeline cannot hold, and a second input.
  Bands bands({2}, 4, 1);
  ProcessADT *p = QIL_createProcessADT();
  EXPECT_EQ(QIL_setTiledImageIn(p, nullptr, 2, 4, 1, 1, 8, 0), -1);
  EXPECT_EQ(QIL_setTiledImageIn(p, &bands.nodes[0], 2, 4, 7, 1, 8, 0), -1);
  EXPECT_EQ(QIL_setTiledImageIn(p, &bands.nodes[0], 2, 4, 1, 1, 12, 0), -1);
  // The same process takes a good list after three refusals, and then refuses a second input
  // without adding a job.
  EXPECT_EQ(QIL_setTiledImageIn(p, &bands.nodes[0], 2, 4, 1, 1, 8, 0), 0);
  EXPECT_EQ(QIL_setTiledImageIn(p, &bands.nodes[0], 2, 4, 1, 1, 8, 0), -1);
  EXPECT_EQ(p->head, p->tail);
  QIL_destroyProcessADT(&p);
}

}  // namespace
