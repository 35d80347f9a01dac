// Inner state of the inputs: the colour profile a reader copies into the
// head job and every later job refers to, and the data a pre-pass already
// took from a caller's read function, replayed before the chunk that was
// current at its end.
#include <stdlib.h>
#include <string.h>

#include "input_formats.h"
#include "io/io_params.h"
#include "log_capture.h"

namespace {

using namespace input_test;

const char kProfile[] = "/usr/share/color/icc/sRGB.icc";

// A turned TIFF with a profile: the head job holds a copy, the rotate job
// inserted behind it refers to the same bytes, and destroying the process
// frees them once (the sanitizer build checks).
TEST(InputProfile, HeldByTheHeadSharedByTheInsertedTurn) {
  TempDir dir;
  const Bytes profile = readFile(kProfile);
  ASSERT_FALSE(profile.empty());
  TiffPage page;
  page.rows = 4;
  page.cols = 6;
  page.channels = 3;
  page.photometric = PHOTOMETRIC_RGB;
  page.orientation = ORIENTATION_RIGHTTOP;
  page.pixels = pattern(4, 6, 3);
  const std::string path = dir.file("profile.tif");
  writeTiff(path, {page});
  TIFF *tif = TIFFOpen(path.c_str(), "r+");
  ASSERT_NE(tif, nullptr);
  ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_ICCPROFILE, (uint32_t)profile.size(), profile.data()));
  ASSERT_TRUE(TIFFRewriteDirectory(tif));
  TIFFClose(tif);

  ProcessADT *p = QIL_createProcessADT();
  ASSERT_EQ(QIL_setFileNameIn(p, path.c_str(), QIL_ImageTiff, 0, 0, 0, 0, 0, 0), 0);
  ASSERT_EQ(QIL_getImageInfoIn(p, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  const ImageAttributes &head = p->head->attributes;
  ASSERT_EQ(head.iccProfile.size(), profile.size());
  EXPECT_EQ(Bytes(head.iccProfile.data(), head.iccProfile.data() + head.iccProfile.size()), profile);
  ASSERT_NE(p->head->next, nullptr);
  EXPECT_EQ(p->head->next->attributes.iccProfile.data(), head.iccProfile.data());
  bool ok = false;
  EXPECT_EQ(runToRaw(p, &ok), turnPixels(page.pixels, 4, 6, 3, 90));
  EXPECT_TRUE(ok);
  QIL_destroyProcessADT(&p);
}

// The function input after a pre-pass: its first 40-byte chunk was saved,
// its second is still current. The rows come from the saved data, then the
// current chunk from its start, then new chunks; the saved block is the
// library's and freed, the caller's chunks are never freed.
TEST(FunctionInputReplay, SavedDataThenTheCurrentChunkThenNewOnes) {
  const Bytes pixels = pattern(kRows, kCols, kChannels);
  struct Source {
    const Bytes *data;
    size_t at = 0;
    int calls = 0;
    static int32_t read(uint8_t **chunk, void *user) {
      Source *s = (Source *)user;
      s->calls++;
      const size_t n = std::min<size_t>(40, s->data->size() - s->at);
      *chunk = const_cast<uint8_t *>(s->data->data()) + s->at;
      s->at += n;
      return (int32_t)n;
    }
  } source{&pixels};
  ProcessADT *p = QIL_createProcessADT();
  ASSERT_EQ(QIL_setDataIn(p, &source, Source::read, QIL_ImageRaw, kRows, kCols, kChannels, 1, 8, 0), 0);
  IOParams *params = QIL_ioParamsOf(p->head);
  ASSERT_NE(params, nullptr);
  uint8_t *first = nullptr;
  ASSERT_EQ(Source::read(&first, &source), 40);
  params->savedData = (uint8_t *)malloc(40);
  memcpy(params->savedData, first, 40);
  params->savedLength = 40;
  params->chunkLength = Source::read(&params->chunk, &source);
  ASSERT_EQ(params->chunkLength, 40);
  bool ok = false;
  EXPECT_EQ(runToRaw(p, &ok), pixels);
  EXPECT_TRUE(ok);
  EXPECT_EQ(params->savedData, nullptr);
  EXPECT_EQ((size_t)source.calls, (pixels.size() + 39) / 40);
  QIL_destroyProcessADT(&p);
}

}  // namespace
