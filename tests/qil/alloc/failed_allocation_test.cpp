// Runs each conversion again and again with one allocation failing: the
// first call after the set-up, then the second, and so on until the run
// succeeds. Every run must end with a failure code or a success, never a
// crash, and must give back every block it took.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "failing_allocator.h"
#include "uvoqil.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fa = failing_allocator;

const uint32_t kRows = 40, kCols = 48;

// A colour gradient with some texture, 8 bits per sample.
Bytes rgbPixels() {
  Bytes b(size_t(kRows) * kCols * 3);
  for (uint32_t y = 0; y < kRows; ++y)
    for (uint32_t x = 0; x < kCols; ++x)
      for (uint32_t c = 0; c < 3; ++c)
        b[(y * kCols + x) * 3 + c] = uint8_t((x * 5 + y * 3 + c * 80 + (x ^ y)) & 0xFF);
  return b;
}

// Black specks and a bar on white, one bit per pixel, 0 is white.
Bytes bilevelPixels() {
  const uint32_t stride = (kCols + 7) / 8;
  Bytes b(size_t(kRows) * stride, 0);
  for (uint32_t y = 0; y < kRows; ++y)
    for (uint32_t x = 0; x < kCols; ++x)
      if ((x % 11 == 3 && y % 9 == 4) || (y >= 20 && y < 24))
        b[y * stride + x / 8] |= uint8_t(0x80 >> (x % 8));
  return b;
}

struct Input {
  Bytes bytes;
  uint32_t type;
  uint32_t channels, bits;  // for raw input
};

using Stages = std::function<int(ProcessADT *)>;

// One conversion from a memory buffer to a memory buffer.
int convert(Input &in, const Stages &stages, uint32_t outType, uint8_t **out, uint32_t *outSize) {
  ProcessADT *p = QIL_createProcessADT();
  if (p == nullptr) return -1;
  int rc = QIL_setBufferIn(p, in.bytes.data(), uint32_t(in.bytes.size()), in.type, kRows, kCols, in.channels,
                           1, in.bits, in.bits == 1 ? 1 : 0, 0);
  if (rc == 0 && stages) rc = stages(p);
  if (rc == 0) rc = QIL_setBufferOut(p, out, outSize, outType, 1);
  if (rc == 0) rc = QIL_doProcess(p);
  QIL_destroyProcessADT(&p);
  return rc;
}

// The conversion with every allocation succeeding, for encoded inputs.
Bytes encoded(Input in, uint32_t type) {
  uint8_t *out = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(convert(in, {}, type, &out, &size), 0);
  Bytes b(out, out + (out != nullptr ? size : 0));
  QIL_deleteBuffer(&out);
  return b;
}

struct Case {
  const char *name;
  Input in;
  Stages stages;
  uint32_t outType;
};

/* Fails allocation call 1, 2, 3, ... of the conversion until it succeeds.
 * Past the first 300 calls the step grows so that a conversion of many
 * thousand allocations still takes no more than about 600 runs. */
void failEachAllocation(Case &c) {
  SCOPED_TRACE(c.name);
  uint8_t *out = nullptr;
  uint32_t size = 0;
  // A first run builds whatever the libraries keep for the whole process.
  ASSERT_EQ(convert(c.in, c.stages, c.outType, &out, &size), 0);
  QIL_deleteBuffer(&out);
  fa::failCall(0);
  ASSERT_EQ(convert(c.in, c.stages, c.outType, &out, &size), 0);
  const uint64_t total = fa::calls();
  QIL_deleteBuffer(&out);
  const uint64_t step = total > 300 ? (total - 300) / 300 + 1 : 1;
  int failures = 0;
  for (uint64_t n = 1; n <= total + 1; n = n < 300 ? n + 1 : n + step) {
    const int64_t live = fa::liveBlocks();
    fa::failCall(n);
    const int rc = convert(c.in, c.stages, c.outType, &out, &size);
    const bool failedCall = fa::failed();
    fa::failCall(0);
    if (!failedCall) {
      EXPECT_EQ(rc, 0) << "run " << n << " failed without a failed allocation";
      QIL_deleteBuffer(&out);
      EXPECT_EQ(fa::liveBlocks(), live) << "leak in a successful run";
      break;
    }
    if (rc != 0) ++failures;
    QIL_deleteBuffer(&out);
    ASSERT_EQ(fa::liveBlocks(), live)
        << "allocation " << n << " of " << total << " failed: " << (fa::liveBlocks() - live)
        << " blocks leaked (rc " << rc << ")";
  }
  EXPECT_GT(failures, 0);
}

class FailedAllocation : public ::testing::Test {
 protected:
  Input rgb{rgbPixels(), QIL_ImageRaw, 3, 8};
  Input bilevel{bilevelPixels(), QIL_ImageRaw, 1, 1};
};

TEST_F(FailedAllocation, StagesFailCleanly) {
  std::vector<Case> cases = {
      {"quarter turn", rgb, [](ProcessADT *p) { return QIL_setRotate(p, 90, 0); }, QIL_ImageRaw},
      {"rescale", rgb, [](ProcessADT *p) { return QIL_setRescale(p, kRows * 3 / 2, kCols * 2); },
       QIL_ImageRaw},
      {"sharpen", rgb, [](ProcessADT *p) { return QIL_setSharpen(p, 300, 300, 5); }, QIL_ImageRaw},
      {"rgb to gray", rgb, [](ProcessADT *p) { return QIL_setRGBtoGray(p); }, QIL_ImageRaw},
      {"despeckle", bilevel, [](ProcessADT *p) { return QIL_setDespeckle(p, 0, 10); }, QIL_ImageRaw},
  };
  for (Case &c : cases) failEachAllocation(c);
}

TEST_F(FailedAllocation, WholeFileShortcutsFailCleanly) {
  Case c{"jpeg copy", {encoded(rgb, QIL_ImageJpeg), QIL_ImageJpeg, 0, 0}, {}, QIL_ImageJpeg};
  failEachAllocation(c);
}

}  // namespace
