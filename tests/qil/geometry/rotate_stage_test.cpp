// The rotate stage below the C interface: tag planes, rows past the end,
// an upstream that ends early, inserted jobs (also behind a sealed tail),
// the JPEG pass-through and its fall-back, and oversized images.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "core/qil_job.h"
#include "fake_upstream.h"
#include "geometry/rotate.h"
#include "geometry_fixtures.h"
#include "io/buffer_io.h"
#include "io/io_params.h"
#include "ryx_info.h"
#include "ryxcore.h"

using namespace geomtest;

namespace {

struct Streamline {
  ProcessADT *p = QIL_createProcessADT();
  FakeUpstream src;
  Job *head = nullptr;
  Streamline() { head = addFake(p, &src); }
  ~Streamline() { QIL_destroyProcessADT(&p); }
  // Appends a caller's rotate job and sets it up.
  Job *rotate(int angle, uint32_t alignment) {
    EXPECT_EQ(QIL_setRotate(p, angle, alignment), 0);
    Job *job = p->tail;
    EXPECT_NE(job->GetAttribute(p, job), nullptr);
    return job;
  }
};

// The tag planes of the fake as an 8-bit gray image.
RawImage tagImage(const FakeUpstream &f) {
  RawImage img;
  img.rows = f.attrs.rows;
  img.cols = f.attrs.cols;
  img.bytesPerRow = img.cols;
  for (const auto &t : f.tags) img.data.insert(img.data.end(), t.begin(), t.end());
  return img;
}

class TagPlaneTurn : public ::testing::TestWithParam<std::tuple<int, uint32_t>> {};

// Tag planes are turned with their pixels, at every depth; checked against
// ImageMagick turning the tag plane as a gray image.
TEST_P(TagPlaneTurn, FollowsThePixels) {
  const auto [angle, bits] = GetParam();
  Streamline s;
  const uint32_t rows = 11, cols = 13, ch = bits == 1 ? 1 : 3;
  fillRandom(s.src, rows, cols, ch, bits, rowBytes(cols, ch, bits), true, angle + bits);
  Job *rot = s.rotate(angle, 1);
  ImageAttributes *a = &rot->attributes;
  ASSERT_NE(a, nullptr);
  auto rowsOut = pullRows(rot, a->rows);
  RawImage gotTags;
  gotTags.rows = a->rows;
  gotTags.cols = a->cols;
  gotTags.bytesPerRow = a->cols;
  for (rowCDT *r : rowsOut) {
    ASSERT_TRUE(qil_isRow(r));
    ASSERT_NE(r->tag, nullptr);
    gotTags.data.insert(gotTags.data.end(), r->tag, r->tag + a->cols);
  }
  freeRows(rowsOut);
  const RawImage want = magickAll({tagImage(s.src)}, {"-rotate", std::to_string(angle)}, angle != 180)[0];
  expectSamePixels(gotTags, want, "tags");
}

INSTANTIATE_TEST_SUITE_P(AnglesAndDepths, TagPlaneTurn,
                         ::testing::Combine(::testing::Values(90, 180, 270), ::testing::Values(1u, 8u, 16u)));

TEST(RotateStage, RowsPastTheEndCopyTheLastRowWithoutTag) {
  for (int angle : {90, 180, 270}) {
    for (uint32_t bits : {1u, 8u}) {
      Streamline s;
      fillRandom(s.src, 6, 10, 1, bits, rowBytes(10, 1, bits), true, 3);
      Job *rot = s.rotate(angle, 1);
      ImageAttributes *a = &rot->attributes;
      auto rows = pullRows(rot, a->rows + 2);
      const rowCDT *last = rows[a->rows - 1];
      for (uint32_t i = a->rows; i < a->rows + 2; ++i) {
        ASSERT_TRUE(qil_isRow(rows[i]));
        EXPECT_EQ(rows[i]->tag, nullptr);
        EXPECT_EQ(0, memcmp(rows[i]->data, last->data, a->bytesPerRow)) << angle << " " << bits;
      }
      EXPECT_EQ(s.src.pulled, 6u);  // the upstream is not asked again
      freeRows(rows);
    }
  }
}

// An upstream that ends before its last row: the missing rows repeat the
// last row it gave; one that gives no row at all ends the turned image too.
TEST(RotateStage, UpstreamEndingEarlyRepeatsItsLastRow) {
  Streamline s;
  fillRandom(s.src, 5, 4, 1, 8, 4, false, 8);
  s.src.endAfter = 3;
  Job *rot = s.rotate(180, 1);
  auto rows = pullRows(rot, 5);
  // Output rows 0 and 1 come from input rows 4 and 3, which repeat row 2.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(qil_isRow(rows[i]));
    const auto &src = s.src.rows[i < 2 ? 2 : 4 - i];
    for (int x = 0; x < 4; ++x) EXPECT_EQ(rows[i]->data[x], src[3 - x]) << i;
  }
  freeRows(rows);

  Streamline empty;
  fillRandom(empty.src, 5, 4, 1, 8, 4, false, 8);
  empty.src.endAfter = 0;
  Job *rot2 = empty.rotate(90, 1);
  EXPECT_EQ(rot2->GetRow(rot2), QIL_END_OF_IMAGE);
}

TEST(RotateStage, SetRotateNormalisesTheAngle) {
  const std::pair<int, double> cases[] = {{90, 90},    {-90, 270}, {-270, 90},  {450, 90},
                                          {-540, 180}, {270, 270}, {-180, 180}, {630, 270}};
  for (auto [given, turn] : cases) {
    Streamline s;
    ASSERT_EQ(QIL_setRotate(s.p, given, 1), 0);
    ASSERT_NE(s.p->tail, s.head);
    EXPECT_EQ(static_cast<RotateParams *>(s.p->tail->params)->angle, turn) << given;
    EXPECT_EQ(s.p->tail->GetRow, QIL_rotateGetRow);
  }
  for (int whole : {0, 360, -720}) {
    Streamline s;
    EXPECT_EQ(QIL_setRotate(s.p, whole, 1), 0);
    EXPECT_EQ(s.p->tail, s.head) << whole;
  }
  Streamline s;
  EXPECT_EQ(QIL_setRotate(s.p, 45, 1), -1);
  EXPECT_EQ(s.p->tail, s.head);
}

// A 1-bit image of 10 rows turned by 90 with alignment 4: 4 bytes a row,
// 2 of pixels and 2 zero; alignment 0 counts as 1; 8-bit rows ignore it.
TEST(RotateStage, AlignmentOfTurnedRows) {
  const std::tuple<uint32_t, uint32_t, uint32_t> cases[] = {{1, 4, 4}, {1, 0, 2}, {1, 1, 2}, {8, 4, 10}};
  for (auto [bits, alignment, bytes] : cases) {
    Streamline s;
    fillRandom(s.src, 10, 12, 1, bits, rowBytes(12, 1, bits), false, 1);
    Job *rot = s.rotate(90, alignment);
    ImageAttributes *a = &rot->attributes;
    ASSERT_EQ(a->bytesPerRow, bytes) << bits << " " << alignment;
    auto rows = pullRows(rot, a->rows);
    for (rowCDT *r : rows) {
      if (bits == 1) {
        EXPECT_EQ(r->data[1] & 0x3F, 0);  // bits after the 10th pixel
        for (uint32_t b = 2; b < bytes; ++b) EXPECT_EQ(r->data[b], 0);
      }
    }
    freeRows(rows);
  }
}

TEST(RotateStage, FourChannelSixteenBitHalfTurnKeepsPixelsTogether) {
  Streamline s;
  fillRandom(s.src, 3, 5, 4, 16, 40, false, 2);
  Job *rot = s.rotate(180, 1);
  auto rows = pullRows(rot, 3);
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 5; ++x)
      EXPECT_EQ(0, memcmp(rows[y]->data + 8 * x, s.src.rows[2 - y].data() + 8 * (4 - x), 8));
  freeRows(rows);
}

TEST(InsertRotateJob, TurnsTheOrientationAwayInMemory) {
  Streamline s;
  fillRandom(s.src, 4, 7, 3, 8, 21, false, 4);
  s.src.attrs.orientation = 270;
  s.src.attrs.xdpi = 300;
  s.src.attrs.ydpi = 150;
  Job *out = QIL_addJob(s.p);  // a job after the reader: the insert goes between
  out->GetRow = passThroughGetRow;
  out->GetAttribute = passThroughGetAttribute;
  EXPECT_EQ(QIL_insertRotateJob(s.p, s.head), -1);  // the reader is not set up yet
  s.head->GetAttribute(s.p, s.head);
  ASSERT_EQ(QIL_insertRotateJob(s.p, s.head), 0);
  Job *rot = s.head->next;
  ASSERT_EQ(rot->next, out);
  ASSERT_EQ(out->prev, rot);
  ASSERT_EQ(rot->prev, s.head);
  EXPECT_EQ(s.p->tail, out);
  EXPECT_EQ(rot->attributesSet, 1u);
  EXPECT_EQ(rot->attributes.rows, 7u);
  EXPECT_EQ(rot->attributes.cols, 4u);
  EXPECT_EQ(rot->attributes.bytesPerRow, 12u);
  EXPECT_EQ(rot->attributes.orientation, 0);
  EXPECT_EQ(rot->attributes.xdpi, 150u);
  EXPECT_EQ(rot->attributes.ydpi, 300u);
  const RotateParams *rp = static_cast<RotateParams *>(rot->params);
  EXPECT_EQ(rp->angle, 270);
  EXPECT_EQ(rp->alignment, 1u);
  EXPECT_EQ(rp->rotateInMemory, 1u);
  ImageAttributes *a = out->GetAttribute(s.p, out);
  EXPECT_EQ(a->rows, 7u);
  auto rows = pullRows(out, 7);
  // Output row 0 is input column 6 read top down.
  for (uint32_t j = 0; j < 4; ++j) EXPECT_EQ(0, memcmp(rows[0]->data + 3 * j, s.src.rows[j].data() + 18, 3));
  freeRows(rows);
}

// A pasted image's streamline is sealed: its tail's next link points back
// at its head. A job inserted behind that tail becomes the tail and keeps
// the link; the head never gets a previous job, so destroying walks back
// from the tail and stops at the head.
TEST(InsertRotateJob, BehindTheTailOfASealedStreamline) {
  for (bool onlyHead : {true, false}) {
    Streamline s;
    fillRandom(s.src, 3, 2, 1, 8, 2, false, 5);
    s.src.attrs.orientation = 90;
    Job *tail = s.head;
    if (!onlyHead) {
      tail = QIL_addJob(s.p);
      tail->GetRow = passThroughGetRow;
      tail->GetAttribute = passThroughGetAttribute;
    }
    tail->GetAttribute(s.p, tail);
    tail->next = s.head;  // sealed
    ASSERT_TRUE(QIL_isSealed(s.p));
    ASSERT_EQ(QIL_insertRotateJob(s.p, tail), 0);
    Job *rot = tail->next;
    EXPECT_EQ(s.p->tail, rot);
    EXPECT_EQ(rot->prev, tail);
    EXPECT_EQ(rot->next, s.head);
    EXPECT_EQ(s.head->prev, nullptr);
    EXPECT_TRUE(QIL_isSealed(s.p));
  }  // destroyed here: ASan reports a double free or leak if the walk goes wrong
}

// Behind a JPEG reader that turns, the job hands the reader's rows on; a
// reader that falls back to unturned rows during its first pull gets them
// turned in memory, its first row included.
TEST(RotateStage, ReaderTurnedRowsPassAndFallBackTurnsInMemory) {
  Streamline s;
  fillRandom(s.src, 3, 4, 1, 8, 4, false, 6);
  Job *rot = s.rotate(90, 1);
  auto *rp = static_cast<RotateParams *>(rot->params);
  rp->rotateInMemory = 0;
  rowCDT *r = rot->GetRow(rot);
  EXPECT_EQ(0, memcmp(r->data, s.src.rows[0].data(), 3));
  qil_freeRow(r);

  Streamline fb;
  fillRandom(fb.src, 3, 4, 1, 8, 4, false, 6);
  Job *rot2 = fb.rotate(90, 1);
  auto *rp2 = static_cast<RotateParams *>(rot2->params);
  rp2->rotateInMemory = 0;
  fb.src.onPull = [&] { rp2->rotateInMemory = 1; };
  auto rows = pullRows(rot2, 4);
  for (uint32_t d = 0; d < 4; ++d)
    for (uint32_t j = 0; j < 3; ++j) EXPECT_EQ(rows[d]->data[j], fb.src.rows[2 - j][d]);
  freeRows(rows);
}

ImageAttributes *presetAttributes(ProcessADT *, Job *job) {
  job->attributesSet = 1;
  return &job->attributes;
}

// A caller's rotate job right behind a memory-buffer input: a JPEG source
// is asked for turned rows and the job only hands them on; any source
// learns the turn in its jpegReadRotation.
TEST(RotateStage, BehindABufferInputTheReaderLearnsTheTurn) {
  struct Case {
    uint32_t type;
    bool withInfo;
    bool setUp;
    uint32_t inMemory;
  };
  for (const Case c : {Case{QIL_ImageJpeg, true, true, 0}, Case{QIL_ImageRaw, false, true, 1},
                       Case{QIL_ImageJpeg, false, false, 0}}) {
    ProcessADT *p = QIL_createProcessADT();
    IOParams io{};
    io.type = c.type;
    if (c.withInfo)
      io.info = _ryxCreateInfo(malloc, free, realloc, nullptr, nullptr, nullptr, 0, RYX_VERSION_MAJOR,
                               RYX_VERSION_MINOR, RYX_VERSION_MICRO);
    Job *in = QIL_addJob(p);
    in->GetRow = QIL_readBufferRow;
    in->GetAttribute = presetAttributes;
    in->destroyParams = fakeDestroy;
    in->params = &io;
    in->attributes.rows = 4;
    in->attributes.cols = 6;
    in->attributes.channels = 3;
    in->attributes.bytesPerRow = 18;
    ASSERT_EQ(QIL_setRotate(p, -90, 1), 0);
    Job *rot = p->tail;
    ImageAttributes *a = rot->GetAttribute(p, rot);
    EXPECT_EQ(a != nullptr, c.setUp) << c.type;
    EXPECT_EQ(static_cast<RotateParams *>(rot->params)->rotateInMemory, c.inMemory);
    if (c.setUp) {
      EXPECT_EQ(io.jpegReadRotation, 270);
      EXPECT_EQ(a->rows, 6u);
      EXPECT_EQ(a->bytesPerRow, 12u);
    }
    if (io.info) {
      EXPECT_EQ(io.info->srcrotate, 270);
      ryxDestroyInfo(&io.info);
    }
    QIL_destroyProcessADT(&p);
  }
}

// Turned rows whose length the record cannot hold are refused at set-up,
// by a caller's job and by an inserted one.
TEST(RotateStage, TurnedRowsTooLongAreRefused) {
  Streamline s;
  describe(s.src, 400000000, 1, 6, 16, 12);
  s.src.attrs.orientation = 90;
  ASSERT_EQ(QIL_setRotate(s.p, 90, 1), 0);
  Job *rot = s.p->tail;
  EXPECT_EQ(rot->GetAttribute(s.p, rot), nullptr);
  EXPECT_EQ(QIL_insertRotateJob(s.p, s.head), -1);
  EXPECT_EQ(s.head->next, rot);
}

#if !defined(__SANITIZE_ADDRESS__)
// The held image of 65537 rows of 65536 bytes needs 2^32 + 65536 bytes; the
// size must not wrap to 65536. With the address space limited the stage
// fails cleanly instead of writing past a small buffer. Runs in a child
// with at most 2 GB of address space; exits 0 when the first row request
// fails cleanly.
void turnImageBeyondFourGigabytes() {
  rlimit limit{size_t(1) << 31, size_t(1) << 31};
  setrlimit(RLIMIT_AS, &limit);
  Streamline s;
  describe(s.src, 65537, 65536, 1, 8, 65536);
  s.src.rows.assign(1, std::vector<uint8_t>(65536, 7));
  Job *rot = s.rotate(90, 1);
  rowCDT *r = rot->GetRow(rot);
  exit(r == nullptr ? 0 : 1);
}

TEST(RotateStageDeathTest, WholeImageSizeIsSixtyFourBit) {
  EXPECT_EXIT(turnImageBeyondFourGigabytes(), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
