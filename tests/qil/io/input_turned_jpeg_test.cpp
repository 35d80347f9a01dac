// The first row of a JPEG whose rows a rotate job asked turned: when the
// library cannot turn the image (here: the whole-image frame it needs cannot
// be allocated), the reader reads the JPEG again unturned from the same
// source and the rotate job turns the held image itself.
#include <stdio.h>
#include <string.h>

#include "geometry/rotate.h"
#include "input_formats.h"
#include "io/io_params.h"
#include "log_capture.h"
#include "ryxcore.h"

namespace {

using namespace input_test;

void *refuseAllocation(size_t) { return nullptr; }

enum Kind { Name, StreamAt100, Buffer };

class TurnedJpegFallBack : public testing::TestWithParam<Kind> {};

TEST_P(TurnedJpegFallBack, RereadsUnturnedAndTurnsInMemory) {
  const Kind kind = GetParam();
  TempDir dir;
  const std::string path = dir.file("image.jpg");
  makeJpeg(dir, pattern(kRows, kCols, 3), path);
  const Decoded decoded = djpegRows(dir, path);
  const Bytes file = readFile(path);
  Bytes shifted(100 + file.size(), 0xEE);
  memcpy(shifted.data() + 100, file.data(), file.size());
  writeFile(path + ".shifted", shifted);

  LogCapture log;
  ProcessADT *p = QIL_createProcessADT();
  FILE *stream = nullptr;
  Bytes held = file;
  switch (kind) {
    case Name:
      ASSERT_EQ(QIL_setFileNameIn(p, path.c_str(), QIL_ImageJpeg, 0, 0, 0, 0, 0, 0), 0);
      break;
    case StreamAt100:
      stream = fopen((path + ".shifted").c_str(), "rb");
      ASSERT_NE(stream, nullptr);
      ASSERT_EQ(fseek(stream, 100, SEEK_SET), 0);
      ASSERT_EQ(QIL_setFilePointerIn(p, stream, QIL_ImageJpeg, 0, 0, 0, 0, 0, 0), 0);
      break;
    case Buffer:
      ASSERT_EQ(QIL_setBufferIn(p, held.data(), (uint32_t)held.size(), QIL_ImageJpeg, 0, 0, 0, 0, 0, 0, 0),
                0);
      break;
  }
  ASSERT_EQ(QIL_setRotate(p, 90, 1), 0);
  Job *turn = p->tail;
  ASSERT_NE(turn->GetAttribute(p, turn), nullptr);
  IOParams *io = QIL_ioParamsOf(p->head);
  ASSERT_NE(io, nullptr);
  ASSERT_NE(io->info, nullptr);
  auto *rotate = static_cast<RotateParams *>(turn->params);
  EXPECT_EQ(io->jpegReadRotation, 90);
  EXPECT_EQ(rotate->rotateInMemory, 0u);
  io->info->allocfn = refuseAllocation;

  bool ok = false;
  EXPECT_EQ(runToRaw(p, &ok), turnPixels(decoded.pixels, kRows, kCols, 3, 90)) << log.all();
  EXPECT_TRUE(ok);
  EXPECT_EQ(rotate->rotateInMemory, 1u);
  EXPECT_EQ(io->jpegReadRotation, 0);
  EXPECT_FALSE(log.mentions("QIL_tryRotateJpegRead")) << log.all();
  QIL_destroyProcessADT(&p);
  if (stream != nullptr) fclose(stream);
}

std::string kindName(const testing::TestParamInfo<Kind> &i) {
  static const char *const names[] = {"name", "streamAt100", "buffer"};
  return names[i.param];
}

INSTANTIATE_TEST_SUITE_P(Sources, TurnedJpegFallBack, testing::Values(Name, StreamAt100, Buffer), kindName);

}  // namespace
