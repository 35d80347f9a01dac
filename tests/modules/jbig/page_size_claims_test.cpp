// Page sizes a JBIG header claims: a few bytes claiming a page
// beyond the largest real one (A0 at 1200 dpi) or more stripes than the data
// can end are refused at once without touching its memory, while real pages
// up to that size, blank ones and others coded in a few bytes included,
// decode to the pixels they were coded from.
#include <gtest/gtest.h>

#include <algorithm>

#include "bilevel_test_tools.h"
#include "resource_use.h"

extern "C" {
#include <jbig.h>
}

namespace {

const double kMostRefusalSeconds = mostRefusalSeconds();

// JBIG: options of the header (BIH), and the two-byte marker ending a stripe.
constexpr uint8_t kTypicalPrediction = 0x08, kVariableLength = 0x20;
const Bytes kStripeEnd = {0xFF, 0x02};

// A JBIG header of one plane and one layer, then stripes empty stripes.
Bytes jbigClaim(uint32_t width, uint32_t height, uint32_t stripeHeight, uint8_t options, size_t stripes,
                const Bytes &beforeStripes = Bytes()) {
  Bytes b = {0, 0, 1, 0};
  putBigEndian32(b, width);
  putBigEndian32(b, height);
  putBigEndian32(b, stripeHeight);
  b.insert(b.end(), {8, 0, 0, options});
  b.insert(b.end(), beforeStripes.begin(), beforeStripes.end());
  for (size_t i = 0; i < stripes; ++i) b.insert(b.end(), kStripeEnd.begin(), kStripeEnd.end());
  return b;
}

Bytes newLength(uint32_t height) {
  Bytes b = {0xFF, 0x05};
  putBigEndian32(b, height);
  return b;
}

// JBIG-KIT's encoder with its default options (typical prediction, stripes
// of at most 128 rows), as pbmtojbg and the module's writer use it.
Bytes jbigEncode(const Bytes &rows, int width, int height, long stripeHeight = 0) {
  Bytes out;
  Bytes bitmap = rows;
  unsigned char *planes[1] = {bitmap.data()};
  jbg_enc_state encoder;
  jbg_enc_init(
      &encoder, (unsigned long)width, (unsigned long)height, 1, planes,
      [](unsigned char *start, size_t length, void *user) {
        static_cast<Bytes *>(user)->insert(static_cast<Bytes *>(user)->end(), start, start + length);
      },
      &out);
  if (stripeHeight) jbg_enc_options(&encoder, -1, -1, stripeHeight, -1, -1);
  jbg_enc_out(&encoder);
  jbg_enc_free(&encoder);
  return out;
}

// Rows with a sparse pattern, cheap to make at any size.
Bytes sparsePattern(int width, int height) {
  const size_t rowBytes = (size_t(width) + 7) / 8;
  Bytes rows(rowBytes * size_t(height), 0);
  for (size_t y = 0; y < size_t(height); y += 97)
    for (size_t x = y % 13; x < rowBytes; x += 13) rows[y * rowBytes + x] = 0x5A;
  return clearPadding(rows, width, height);
}

struct Cost {
  double seconds;
  uint64_t growthKb;
};

template <typename Work>
Cost measure(Work work) {
  uvo_test::resetPeak();
  const uint64_t base = uvo_test::statusKb("VmRSS:");
  const double start = uvo_test::cpuSeconds();
  work();
  const uint64_t peak = uvo_test::statusKb("VmHWM:");
  return Cost{uvo_test::cpuSeconds() - start, peak > base ? peak - base : 0};
}

TEST(JbigPageClaims, ClaimsBeyondTheLargestPageOrTheDataAreRefusedAtOnce) {
  const uint32_t kWide = 65536;                   // 8192 bytes a row
  const uint32_t kLargest = (288u << 20) / 8192;  // rows of the largest bitmap at that width
  struct Case {
    const char *name;
    Bytes data;
  } cases[] = {
      {"1 GiB in one stripe", jbigClaim(kWide, 131072, 131072, kTypicalPrediction, 1)},
      {"1 GiB in one stripe, every pixel coded", jbigClaim(kWide, 131072, 131072, 0, 1)},
      {"1 GiB in stripes of 128 rows", jbigClaim(kWide, 131072, 128, kTypicalPrediction, 1024)},
      {"one row past the largest page", jbigClaim(kWide, kLargest + 1, kLargest + 1, 0, 1)},
      {"widest row", jbigClaim(0xFFFFFFFF, 1, 1, 0, 1)},
      {"1 GiB of variable length, lowered to one row",
       jbigClaim(kWide, 131072, 131072, kTypicalPrediction | kVariableLength, 1, newLength(1))},
      {"a million stripes, ten ended", jbigClaim(64, 1000000, 1, 0, 10)},
      {"stripes of two layers, one ended",
       [] {
         Bytes b = jbigClaim(64, 4000, 1000, 0, 1);
         b[1] = 1;  // two layers: 2000 rows in the lowest, two stripes
         return b;
       }()},
  };
  for (const Case &c : cases) {
    for (Kind kind : {Kind::Buffer, Kind::File, Kind::Function}) {
      ModuleRecord reader(ryxDestroyJBIG);
      reader.setSource(kind, c.data);
      int info = -1, frame = -1;
      const Cost cost = measure([&] {
        info = ryxJBIGGetInfo(reader.get());
        frame = ryxJBIGToFrameBuffer(reader.get());
      });
      const std::string what = std::string(c.name) + " from " + kindName(kind);
      EXPECT_EQ(info, 0) << what;
      EXPECT_EQ(frame, 0) << what;
      EXPECT_TRUE(reader.reported("Problem with input JBIG data.")) << what;
      EXPECT_EQ(reader->fbuffer, nullptr) << what;
      EXPECT_LT(cost.seconds, kMostRefusalSeconds) << what;
      EXPECT_LT(cost.growthKb, kMostRefusalGrowthKb) << what;
    }
  }
}

TEST(JbigPageClaims, RealPagesUpToTheLargestDecodeToTheirPixels) {
  struct Case {
    const char *name;
    int width, height;
    Bytes rows;
    long stripeHeight;  // 0: the encoder's default
  } cases[] = {
      {"blank A4 at 600 dpi", kA4Width, kA4Height, Bytes(size_t(kA4Width + 7) / 8 * kA4Height, 0), 0},
      {"A4 at 600 dpi", kA4Width, kA4Height, sparsePattern(kA4Width, kA4Height), 0},
      {"A4 at 600 dpi in one stripe", kA4Width, kA4Height, sparsePattern(kA4Width, kA4Height), kA4Height},
      {"blank A0 at 1200 dpi", kA0Width, kA0Height, Bytes(size_t(kA0Width + 7) / 8 * kA0Height, 0), 0},
  };
  for (Case &c : cases) {
    Bytes jbig = jbigEncode(c.rows, c.width, c.height, c.stripeHeight);
    ModuleRecord reader(ryxDestroyJBIG);
    reader.setSource(Kind::Buffer, jbig);
    ASSERT_EQ(ryxJBIGGetInfo(reader.get()), 1) << c.name << ::testing::PrintToString(reader.errors());
    EXPECT_EQ(reader->srcwidth, c.width) << c.name;
    EXPECT_EQ(reader->srcheight, c.height) << c.name;
    EXPECT_TRUE(clearPadding(reader.readRows(ryxJBIGReadNextScanLine), c.width, c.height) == c.rows)
        << c.name;
  }
  // A height lowered by a NEWLEN marker before the stripe that ends there.
  ModuleRecord lowered(ryxDestroyJBIG);
  lowered.setSource(Kind::Buffer,
                    jbigClaim(64, 16, 16, kTypicalPrediction | kVariableLength, 1, newLength(2)));
  ASSERT_EQ(ryxJBIGGetInfo(lowered.get()), 1);
  EXPECT_EQ(lowered->srcheight, 2);
  EXPECT_EQ(lowered.readRows(ryxJBIGReadNextScanLine), Bytes(16, 0));
}

// A stripe's data may end long before its rows: the encoder drops the zero
// bytes that end a stripe's data, and the decoder supplies them, so a few
// bytes rightly code a large page. Files pbmtojbg writes in one stripe (a
// 4096 x 4096 checkerboard in some 40 bytes, a page whose upper half is
// noise and lower half a checkerboard), a blank page in stripes of one row
// (each stripe only its end marker: the fewest bytes its stripes allow),
// and a header of 8000 x 8000 pixels in one stripe over four bytes of
// data, with typical prediction and without, read as jbgtopbm reads them.
TEST(JbigPageClaims, StripesWhoseDataEndsEarlyReadAsJbgtopbmReadsThem) {
  ScratchDir dir;
  const int kSide = 4096;
  const size_t rowBytes = kSide / 8;
  Bytes checkerboard(rowBytes * kSide);
  for (size_t y = 0; y < size_t(kSide); ++y)
    std::fill_n(checkerboard.begin() + long(y * rowBytes), rowBytes, y % 2 ? 0x55 : 0xAA);
  Bytes noiseAbove = checkerboard;
  uint32_t state = 12345;
  for (size_t i = 0; i < noiseAbove.size() / 2; ++i) {
    state = state * 1103515245u + 12345u;
    noiseAbove[i] = uint8_t(state >> 24);
  }
  const std::vector<std::string> oneStripe = {"-q", "-s", std::to_string(kSide)};
  struct Case {
    const char *name;
    int width, height;
    Bytes jbig;
    size_t mostBytes;  // the file is at most this long
  } cases[] = {
      {"checkerboard in one stripe", kSide, kSide, jbigFromTool(dir, checkerboard, kSide, kSide, oneStripe),
       64},
      {"noise above a checkerboard in one stripe", kSide, kSide,
       jbigFromTool(dir, noiseAbove, kSide, kSide, oneStripe), noiseAbove.size()},
      {"blank page in stripes of one row", 1000, 3000,
       jbigFromTool(dir, Bytes(125 * 3000, 0), 1000, 3000, {"-q", "-s", "1"}), 20 + 1 + 2 * 3000},
      {"8000 x 8000 over four bytes", 8000, 8000,
       jbigClaim(8000, 8000, 8000, 0, 1, Bytes{0x12, 0x34, 0x56, 0x78}), 26},
      {"8000 x 8000 over four bytes, typical prediction", 8000, 8000,
       jbigClaim(8000, 8000, 8000, kTypicalPrediction, 1, Bytes{0x12, 0x34, 0x56, 0x78}), 26},
  };
  for (const Case &c : cases) {
    EXPECT_LE(c.jbig.size(), c.mostBytes) << c.name;
    const Bytes expected = rowsFromTool(dir, c.jbig, c.width, c.height);
    ASSERT_FALSE(expected.empty()) << c.name;
    for (Kind kind : {Kind::Buffer, Kind::File}) {
      ModuleRecord reader(ryxDestroyJBIG);
      reader.setSource(kind, c.jbig);
      ASSERT_EQ(ryxJBIGGetInfo(reader.get()), 1)
          << c.name << " from " << kindName(kind) << ::testing::PrintToString(reader.errors());
      EXPECT_TRUE(clearPadding(reader.readRows(ryxJBIGReadNextScanLine), c.width, c.height) == expected)
          << c.name << " from " << kindName(kind);
    }
  }
}

// The record's bound holds below the largest page: a page whose bitmap
// (with the lower resolution layer's beside it, when there is one) needs
// more is refused before the decoder sees its header, naming the bound.
TEST(JbigPageClaims, PagesBeyondTheRecordsBoundAreRefusedNamingIt) {
  const uint64_t bitmap = uint64_t(kA4Width + 7) / 8 * kA4Height;
  const Bytes blank = jbigEncode(Bytes(size_t(bitmap), 0), kA4Width, kA4Height);
  Bytes layered = jbigClaim(kA4Width, kA4Height, kA4Height, 0, 1);
  layered[1] = 1;  // two resolution layers: the half-size image is held too
  struct Case {
    const char *name;
    const Bytes &data;
    uint64_t bound;
    bool read;
  } cases[] = {
      {"blank A4 at 600 dpi, bound one byte short", blank, bitmap - 1, false},
      {"blank A4 at 600 dpi, bound met", blank, bitmap, true},
      {"two layers, bound of the bitmap alone", layered, bitmap, false},
  };
  for (const Case &c : cases) {
    for (Kind kind : {Kind::Buffer, Kind::File, Kind::Function}) {
      ModuleRecord reader(ryxDestroyJBIG);
      reader.setSource(kind, c.data);
      ASSERT_EQ(ryxSetImageMemoryLimit(reader.get(), c.bound), 1);
      const std::string what = std::string(c.name) + " from " + kindName(kind);
      const int info = ryxJBIGGetInfo(reader.get());
      if (c.read) {
        EXPECT_EQ(info, 1) << what << ::testing::PrintToString(reader.errors());
        continue;
      }
      EXPECT_EQ(info, 0) << what;
      const std::vector<std::string> errors = reader.errors();
      ASSERT_EQ(errors.size(), 1u) << what << ::testing::PrintToString(errors);
      EXPECT_NE(errors[0].find("The JBIG image needs "), std::string::npos) << errors[0];
      EXPECT_NE(
          errors[0].find("more than the " + std::to_string(c.bound) + " bytes an image may hold in memory"),
          std::string::npos)
          << errors[0];
    }
  }
}

}  // namespace
