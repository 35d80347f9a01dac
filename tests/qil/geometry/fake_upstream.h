// A stand-in upstream job for the internal stage tests: it hands out the
// rows (and tag planes) the test gives it, then the end value, and can run
// a hook on each pull.
#ifndef TESTS_QIL_GEOMETRY_FAKE_UPSTREAM_H
#define TESTS_QIL_GEOMETRY_FAKE_UPSTREAM_H

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/qil_job.h"
#include "uvoqil.h"

namespace geomtest {

struct FakeUpstream {
  ImageAttributes attrs{};
  std::vector<std::vector<uint8_t>> rows;
  std::vector<std::vector<uint8_t>> tags;  // empty: rows without tag plane
  uint32_t pulled = 0;
  uint32_t endAfter = UINT32_MAX;  // rows handed out before the end value
  std::function<void()> onPull;
};

inline rowCDT *fakeGetRow(Job *job) {
  auto *f = static_cast<FakeUpstream *>(job->params);
  if (f->onPull) f->onPull();
  if (f->pulled >= f->endAfter || f->pulled >= f->rows.size()) return QIL_END_OF_IMAGE;
  const auto &src = f->rows[f->pulled];
  rowCDT *row = qil_newRow(uint32_t(src.size()));
  if (!src.empty()) memcpy(row->data, src.data(), src.size());
  if (!f->tags.empty()) {
    row->tag = static_cast<uint8_t *>(malloc(f->tags[f->pulled].size() + 1));
    memcpy(row->tag, f->tags[f->pulled].data(), f->tags[f->pulled].size());
  }
  ++f->pulled;
  return row;
}

inline ImageAttributes *fakeGetAttribute(ProcessADT *, Job *job) {
  job->attributes = static_cast<FakeUpstream *>(job->params)->attrs;
  job->attributesSet = 1;
  return &job->attributes;
}

inline int fakeDestroy(void *) { return 0; }

// Appends the fake as a job of p (the test keeps ownership of f).
inline Job *addFake(ProcessADT *p, FakeUpstream *f) {
  Job *job = QIL_addJob(p);
  job->GetRow = fakeGetRow;
  job->GetAttribute = fakeGetAttribute;
  job->destroyParams = fakeDestroy;
  job->params = f;
  return job;
}

// A process whose streamline starts with a fake upstream; the stages under
// test are appended to it.
struct FakeLine {
  ProcessADT *p = QIL_createProcessADT();
  FakeUpstream src;
  FakeLine() { addFake(p, &src); }
  ~FakeLine() { QIL_destroyProcessADT(&p); }
  FakeLine(const FakeLine &) = delete;
  FakeLine &operator=(const FakeLine &) = delete;
  // Sets the tail job's attributes up and returns the tail.
  Job *setUp() {
    Job *tail = p->tail;
    EXPECT_NE(tail->GetAttribute(p, tail), nullptr);
    return tail;
  }
};

// The geometry the fake reports (it may claim more rows than it holds).
inline void describe(FakeUpstream &f, uint32_t rows, uint32_t cols, uint32_t channels, uint32_t bits,
                     uint32_t bytesPerRow) {
  f.attrs = ImageAttributes{};
  f.attrs.rows = rows;
  f.attrs.cols = cols;
  f.attrs.channels = channels;
  f.attrs.bitsPerSample = bits;
  f.attrs.bytesPerRow = bytesPerRow;
}

// Random rows of the given geometry; tags of one random byte a pixel.
inline void fillRandom(FakeUpstream &f, uint32_t rows, uint32_t cols, uint32_t channels, uint32_t bits,
                       uint32_t bytesPerRow, bool withTags, unsigned seed) {
  describe(f, rows, cols, channels, bits, bytesPerRow);
  std::mt19937 gen(seed);
  f.rows.assign(rows, std::vector<uint8_t>(bytesPerRow));
  for (auto &r : f.rows)
    for (auto &b : r) b = uint8_t(gen());
  f.tags.clear();
  if (withTags) {
    f.tags.assign(rows, std::vector<uint8_t>(cols));
    for (auto &r : f.tags)
      for (auto &b : r) b = uint8_t(gen());
  }
}

// Pulls n rows from job; a NULL or end value is kept as it is.
inline std::vector<rowCDT *> pullRows(Job *job, uint32_t n) {
  std::vector<rowCDT *> out;
  for (uint32_t i = 0; i < n; ++i) out.push_back(job->GetRow(job));
  return out;
}

inline void freeRows(std::vector<rowCDT *> &rows) {
  for (rowCDT *r : rows)
    if (qil_isRow(r)) qil_freeRow(r);
  rows.clear();
}

}  // namespace geomtest

#endif
