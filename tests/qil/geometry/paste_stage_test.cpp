// The paste job from inside: the bit-span copy against a bit-by-bit
// reference, tag planes, and which pasted rows are pulled.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/qil_job.h"
#include "geometry/paste.h"
#include "uvoqil.h"

namespace {

bool bitAt(const uint8_t *p, uint64_t i) { return (p[i / 8] >> (7 - i % 8)) & 1; }

// Every start in the destination and source byte, every length up to three
// bytes, both polarities: the span gets the source bits, the rest of the
// destination keeps its bits, also when the span starts and ends inside one
// byte.
TEST(PasteBits, SpanCopyMatchesBitByBitReference) {
  std::mt19937 gen(7);
  for (uint64_t dstBit = 0; dstBit < 17; ++dstBit)
    for (uint64_t srcBit = 0; srcBit < 17; ++srcBit)
      for (uint64_t n = 0; n <= 24; ++n)
        for (bool invert : {false, true}) {
          uint8_t src[6], dst[7], before[7];
          for (auto &b : src) b = uint8_t(gen());
          for (auto &b : dst) b = uint8_t(gen());
          const uint64_t srcBytes = (srcBit + n + 7) / 8;  // only what the span needs
          memcpy(before, dst, sizeof dst);
          qil_copyBitSpan(dst, dstBit, src, srcBytes, srcBit, n, invert);
          for (uint64_t i = 0; i < 8 * sizeof dst; ++i) {
            const bool want =
                i >= dstBit && i < dstBit + n ? bitAt(src, srcBit + i - dstBit) != invert : bitAt(before, i);
            ASSERT_EQ(bitAt(dst, i), want) << "dst " << dstBit << " src " << srcBit << " n " << n
                                           << " invert " << invert << " bit " << i;
          }
        }
}

// A job that hands its upstream rows on, counting them and, when tagBase is
// not negative, giving each a tag plane of tagBase + column.
struct Tagger {
  int tagBase = -1;
  uint32_t pulled = 0;
};

rowCDT *taggerGetRow(Job *job) {
  auto *t = static_cast<Tagger *>(job->params);
  rowCDT *row = QIL_pullRow(job);
  if (!qil_isRow(row)) return row;
  ++t->pulled;
  if (t->tagBase >= 0) {
    row->tag = static_cast<uint8_t *>(malloc(job->attributes.cols));
    for (uint32_t x = 0; x < job->attributes.cols; ++x) row->tag[x] = uint8_t(t->tagBase + x);
  }
  return row;
}

int keepTagger(void *) { return 0; }

void addTagger(ProcessADT *p, Tagger *t) {
  Job *job = QIL_addJob(p);
  ASSERT_NE(job, nullptr);
  job->GetRow = taggerGetRow;
  job->GetAttribute = passThroughGetAttribute;
  job->destroyParams = keepTagger;
  job->params = t;
}

// main rows x cols of 8-bit gray (tagged when mainTags), pasted pRows x pCols
// (tagged when pastedTags) at (x, y); the rows the paste job hands out.
struct Pulled {
  std::vector<std::vector<uint8_t>> data, tags;  // tags empty: no tag plane
  uint32_t pastedPulled = 0;
};

Pulled pastePulled(uint32_t rows, uint32_t cols, bool mainTags, uint32_t pRows, uint32_t pCols,
                   bool pastedTags, int x, int y) {
  Pulled out;
  std::vector<uint8_t> mainPix(size_t(rows) * cols, 1), pastedPix(size_t(pRows) * pCols, 9);
  ProcessADT *p = QIL_createProcessADT();
  ProcessADT *q = QIL_createProcessADT();
  Tagger mainTagger{mainTags ? 50 : -1}, pastedTagger{pastedTags ? 100 : -1};
  EXPECT_EQ(QIL_setBufferIn(p, mainPix.data(), uint32_t(mainPix.size()), 0, rows, cols, 1, 1, 8, 0, 0), 0);
  addTagger(p, &mainTagger);
  EXPECT_EQ(QIL_setBufferIn(q, pastedPix.data(), uint32_t(pastedPix.size()), 0, pRows, pCols, 1, 1, 8, 0, 0),
            0);
  addTagger(q, &pastedTagger);
  EXPECT_EQ(QIL_setPaste(p, q, x, y), 0);
  Job *paste = p->tail;
  EXPECT_NE(paste->GetAttribute(p, paste), nullptr);
  for (uint32_t r = 0; r < rows; ++r) {
    rowCDT *row = paste->GetRow(paste);
    EXPECT_TRUE(qil_isRow(row));
    if (!qil_isRow(row)) break;
    out.data.emplace_back(row->data, row->data + cols);
    out.tags.push_back(row->tag ? std::vector<uint8_t>(row->tag, row->tag + cols) : std::vector<uint8_t>());
    qil_freeRow(row);
  }
  out.pastedPulled = pastedTagger.pulled;
  QIL_destroyProcessADT(&p);
  QIL_destroyProcessADT(&q);
  return out;
}

TEST(PasteTags, SpanTakesThePastedTagsOrZero) {
  const int x = -2, y = 1;
  const uint32_t rows = 4, cols = 10, pRows = 2, pCols = 5;
  for (bool mainTags : {false, true})
    for (bool pastedTags : {false, true}) {
      const std::string what = std::string("main ") + (mainTags ? "tagged" : "plain") + ", pasted " +
                               (pastedTags ? "tagged" : "plain");
      const Pulled got = pastePulled(rows, cols, mainTags, pRows, pCols, pastedTags, x, y);
      ASSERT_EQ(got.data.size(), rows) << what;
      for (uint32_t r = 0; r < rows; ++r) {
        const bool inRows = int(r) >= y && int(r) < y + int(pRows);
        const bool tagged = mainTags || (pastedTags && inRows);
        ASSERT_EQ(got.tags[r].empty(), !tagged) << what << " row " << r;
        for (uint32_t c = 0; c < cols; ++c) {
          const bool inSpan = inRows && int(c) >= x && int(c) < x + int(pCols);
          EXPECT_EQ(got.data[r][c], inSpan ? 9 : 1) << what << " row " << r << " col " << c;
          if (!tagged) continue;
          const int want = !inSpan ? (mainTags ? 50 + int(c) : 0) : pastedTags ? 100 + int(c) - x : 0;
          EXPECT_EQ(got.tags[r][c], want) << what << " row " << r << " col " << c;
        }
      }
    }
}

// Pasted rows are pulled only as far as the image reaches: rows above the
// image are dropped when the pasted image reaches into it, rows below are
// never pulled, and an image wholly above or below costs no pull.
TEST(PasteRows, OnlyTheRowsTheImageReachesArePulled) {
  struct Case {
    int x, y;
    uint32_t pulled;
  };
  const Case cases[] = {{0, 0, 4},   {0, -2, 5}, {0, 2, 2},  {0, -4, 5}, {0, -5, 0},
                        {0, -40, 0}, {0, 4, 0},  {0, 40, 0}, {20, 1, 3}, {-20, 1, 3}};
  for (const Case &k : cases) {
    const Pulled got = pastePulled(4, 6, false, 5, 3, false, k.x, k.y);
    EXPECT_EQ(got.pastedPulled, k.pulled) << "at (" << k.x << ", " << k.y << ")";
    EXPECT_EQ(got.data.size(), 4u);
  }
}

}  // namespace
