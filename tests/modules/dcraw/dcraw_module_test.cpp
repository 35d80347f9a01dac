// Camera raw through the translation library: a raw fixture LibRaw knows by
// its size (786432 bytes: a 1024 x 768 camera) converted in process and
// compared with dcraw_emu's TIFF, every source kind with its temporary copy
// removed, the quick identification, and failures that leave no temporary
// file behind.
#include <dirent.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <memory>

#include "jpeg_test_tools.h"
#include "ryx_test_support.h"

extern "C" {
// Declared by hand with C linkage, where the linker does not compare parameter types, so these
// signatures have to be kept equal to the module's.
int32_t ryxDCRawReadNextScanLine(ryx_info *info, uint8_t *dest, int32_t size);
int ryxDCRawToFrameBuffer(ryx_info *info);
// The result tells whether the question could be answered, and *decodable holds the answer. For a
// source that is not camera raw it returns 1 with *decodable set to 0 and leaves the width and
// colour space as they were.
int ryxDCRawQuickGetImageInfo(ryx_info *info, int32_t *decodable, uint32_t *width, uint32_t *height,
                              int32_t *colorspace);
int ryxGetDCrawVersion(ryx_info *info, int32_t major, int32_t minor, int32_t micro);
}

namespace {

// One byte per pixel, kWidth * kHeight. The three constants belong together: another length would
// no longer be identified as this camera.
const size_t kFixtureSize = 786432;
const int kWidth = 1024, kHeight = 768;

// A fixed formula, so the oracle and the module convert identical bytes. 1024 * 7 is a multiple of
// 256, so without the row term the first summand would repeat in each row. Byte 1 is 7 + 0 + 40 =
// 47, byte 1024 is 7168 + 13 + 40, which wraps to 53.
Bytes rawFixture() {
  Bytes bytes(kFixtureSize);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + (i / 1024) * 13 + (i % 3) * 40);
  return bytes;
}

// The 8-bit RGB samples of a TIFF file.
Bytes tiffSamples(const std::string &path, uint32_t *width, uint32_t *height) {
  // Throws when the file cannot be opened, which GoogleTest turns into a failure of the running
  // test. The samples are stored row after row without gaps, the layout readImage's result is
  // compared with.
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  if (!tif) throw std::runtime_error("cannot open " + path);
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, height);
  const tmsize_t line = TIFFScanlineSize(tif);
  Bytes out(size_t(line) * *height);
  for (uint32_t y = 0; y < *height; ++y) TIFFReadScanline(tif, out.data() + size_t(y) * line, y, 0);
  TIFFClose(tif);
  return out;
}

// Files whose name begins with prefix in dir.
std::vector<std::string> filesIn(const std::string &dir, const std::string &prefix) {
  // A directory that cannot be opened gives an empty list, the same as one without matches, so
  // SetUp asserts that the directory was made.
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

// Matches a whole message, not a part of one, and accepts it at any place in the record's list.
bool hasMessage(ryx_info *info, const std::string &text) {
  const std::vector<std::string> texts = ryxtest::messages(info);
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Every test gets a temporary directory of its own, so that the module's
// temporary files can be counted.
class DcrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *old = getenv("TMPDIR");
    // An unset TMPDIR is kept as an empty string, which TearDown takes as the sign to unset it
    // again.
    saved_ = old ? old : "";
    scratch_.reset(new ScratchDir);
    // A subdirectory of its own keeps camera.raw and the oracle's files out of the place where
    // leftovers are counted.
    tmp_ = scratch_->path("tmp");
    ASSERT_EQ(mkdir(tmp_.c_str(), 0700), 0);
    setenv("TMPDIR", tmp_.c_str(), 1);
    rawPath_ = scratch_->path("camera.raw");
    writeBytes(rawPath_, rawFixture());
  }
  void TearDown() override {
    // The variable belongs to the whole process, so it is put back before the directory it names
    // is removed.
    if (saved_.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", saved_.c_str(), 1);
    scratch_.reset();
  }

  // dcraw_emu's conversion of the fixture with camera white balance.
  Bytes oracle() {
    // The converter writes its TIFF beside the input and appends to the name, giving
    // oracle.raw.tiff. Working on a separate copy leaves rawPath_ for the module alone.
    const std::string copy = scratch_->path("oracle.raw");
    writeBytes(copy, rawFixture());
    ToolResult r = runTool({"dcraw_emu", "-w", "-T", copy});
    if (r.exitCode != 0) throw std::runtime_error("dcraw_emu failed: " + r.output);
    uint32_t w = 0, h = 0;
    Bytes samples = tiffSamples(copy + ".tiff", &w, &h);
    EXPECT_EQ(w, uint32_t(kWidth));
    EXPECT_EQ(h, uint32_t(kHeight));
    return samples;
  }

  std::unique_ptr<ScratchDir> scratch_;
  std::string saved_, tmp_, rawPath_;
};

// A position in a block of bytes. at must not exceed bytes.size(), or the unsigned subtraction in
// readPiece would wrap to a huge count.
struct FunctionSource {
  Bytes bytes;
  size_t at = 0;
};

// Hands out at most size bytes and moves on by what it gave. Asked for 4096 at a time, it serves
// the fixture in 192 calls and then returns 0 for the end.
int32_t readPiece(uint8_t *dest, int32_t size, void *user) {
  auto *src = static_cast<FunctionSource *>(user);
  const size_t n = std::min<size_t>(size_t(size), src->bytes.size() - src->at);
  memcpy(dest, src->bytes.data() + src->at, n);
  src->at += n;
  return int32_t(n);
}

enum class Kind { NamedFile, CallerStream, Buffer, Function };

// Adds the parameter to the existing fixture, so SetUp gives each source kind a fresh temporary
// directory.
class DcrawSources : public DcrawTest, public ::testing::WithParamInterface<Kind> {};

TEST_P(DcrawSources, ConvertsLikeDcrawEmuAndCleansUp) {
  const Kind kind = GetParam();
  const Bytes expected = oracle();
  const Bytes fixture = rawFixture();
  // function, stream and fixture are declared outside the record's block, so they outlive the
  // record that refers to them.
  FunctionSource function{fixture};
  FILE *stream = nullptr;
  {
    Record record;
    ryxSetSourceType(record, ryxDCRAW);
    // Only a name for the converter's first argument: nothing is run.
    ryxSetDCRawExecutable(record, "/nonexistent/dcraw");
    switch (kind) {
      case Kind::NamedFile:
        ASSERT_TRUE(ryxSetSourceFile(record, rawPath_.c_str()));
        break;
      case Kind::CallerStream:
        stream = fopen(rawPath_.c_str(), "rb");
        ASSERT_TRUE(ryxSetSourceFilePtr(record, stream));
        break;
      case Kind::Buffer:
        ryxSetSourceBuffer(record, fixture.data(), uint32_t(fixture.size()));
        break;
      case Kind::Function:
        ryxSetSourceFunction(record, readPiece, 0, &function);
        break;
    }
    // This call does the conversion. Afterwards the record describes a different source: the
    // converted TIFF, marked temporary so that it goes with the record.
    ASSERT_TRUE(ryxGetImageInfo(record)) << record.lastMessage();
    EXPECT_EQ(record->srctype, ryxTIFF);
    EXPECT_EQ(record->srcistemp, 1);
    // A named file can be converted in place; the other three kinds have to be copied to disk
    // first and say so.
    EXPECT_EQ(hasMessage(record, "Will transfer source to temporary file"), kind != Kind::NamedFile);
    EXPECT_EQ(ryxGetSourceWidth(record), kWidth);
    EXPECT_EQ(ryxGetSourceHeight(record), kHeight);
    EXPECT_EQ(ryxGetSourceColorSpace(record), ryxCSRGB);
    // Only the converted TIFF is left, for the host.
    ASSERT_EQ(filesIn(tmp_, "ryx").size(), 1u);
    const Image image = readImage(record);
    // EXPECT_TRUE on the comparison, because EXPECT_EQ would print from two vectors of 1024 * 768
    // * 3 = 2359296 bytes when they differ.
    EXPECT_TRUE(image.samples == expected);
  }
  // Destroying the record removes the converted TIFF.
  EXPECT_TRUE(filesIn(tmp_, "ryx").empty());
  if (stream) {
    // The stream remains the caller's: after the record is gone it must still be open, so that
    // closing it here succeeds.
    EXPECT_EQ(fclose(stream), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, DcrawSources,
                         ::testing::Values(Kind::NamedFile, Kind::CallerStream, Kind::Buffer,
                                           Kind::Function));

TEST_F(DcrawTest, FirstRowFromTheModuleAndNothingOnceReading) {
  Record record;
  ryxSetSourceType(record, ryxDCRAW);
  ASSERT_TRUE(ryxSetSourceFile(record, rawPath_.c_str()));
  // The first row converts and reads through the host; the host serves the
  // following rows as a TIFF.
  Bytes rows(size_t(kWidth) * 3 * 2);
  ASSERT_TRUE(ryxReadNextScanLine(record, rows.data(), kWidth * 3)) << record.lastMessage();
  ASSERT_TRUE(ryxReadNextScanLine(record, rows.data() + kWidth * 3, kWidth * 3)) << record.lastMessage();
  const Bytes expected = oracle();
  EXPECT_TRUE(std::equal(rows.begin(), rows.end(), expected.begin()));
  EXPECT_EQ(record->srctype, ryxTIFF);

  // Not in the default state: 0, and nothing converted.
  Record other;
  ryxSetSourceType(other, ryxDCRAW);
  ASSERT_TRUE(ryxSetSourceFile(other, rawPath_.c_str()));
  // Sets the state by hand, without a reader behind it, to reach the module's refusal. An
  // unchanged srctype then shows that no conversion took place.
  other->state = ryxREADINGLINES;
  EXPECT_EQ(ryxDCRawReadNextScanLine(other, rows.data(), kWidth * 3), 0);
  EXPECT_EQ(other->srctype, ryxDCRAW);
  // Put back before the record is destroyed, since no read was really begun.
  other->state = ryxDEFAULTSTATE;
}

TEST_F(DcrawTest, FrameBufferThroughTheTiffModule) {
  Record record;
  ryxSetSourceType(record, ryxDCRAW);
  ASSERT_TRUE(ryxSetSourceFile(record, rawPath_.c_str()));
  // Called directly, without ryxGetImageInfo first, so this call has to convert the source as well
  // as fill the frame. The TIFF handle checked below shows who read the result.
  ASSERT_TRUE(ryxDCRawToFrameBuffer(record)) << record.lastMessage();
  ASSERT_NE(record->modules, nullptr);
  EXPECT_NE(record->modules->tiffhandle, nullptr);
  EXPECT_EQ(record->fbufwidth, kWidth);
  EXPECT_EQ(record->fbufheight, kHeight);
  const Bytes expected = oracle();
  // The frame may be larger than the picture; the comparison covers as many bytes as the oracle
  // has.
  ASSERT_GE(record->fbuffersize, expected.size());
  EXPECT_EQ(memcmp(record->fbuffer, expected.data(), expected.size()), 0);
  // The frame is the caller's to free. That comes first, while the record still holds the pointer,
  // and the reset then drops the stale fields.
  free(record->fbuffer);
  ryxResetFrameBuffer(record);
}

TEST_F(DcrawTest, ConverterFailureLeavesNoTemporaryFile) {
  const std::string text = scratch_->path("not-raw.txt");
  writeBytes(text, Bytes(1000, 'x'));
  Record record;
  ryxSetSourceType(record, ryxDCRAW);
  ASSERT_TRUE(ryxSetSourceFile(record, text.c_str()));
  EXPECT_FALSE(ryxGetImageInfo(record));
  EXPECT_TRUE(hasMessage(record, "Error in dcraw processing"));
  // A failed conversion leaves the source as it was and does not present it as a TIFF.
  EXPECT_EQ(record->srctype, ryxDCRAW);
  EXPECT_TRUE(filesIn(tmp_, "ryx").empty());

  // The same from a buffer: the temporary copy goes too.
  const Bytes bytes(1000, 'x');
  Record fromBuffer;
  ryxSetSourceType(fromBuffer, ryxDCRAW);
  ryxSetSourceBuffer(fromBuffer, bytes.data(), uint32_t(bytes.size()));
  EXPECT_FALSE(ryxGetImageInfo(fromBuffer));
  EXPECT_TRUE(filesIn(tmp_, "ryx").empty());

  // A function that fails.
  Record fromFunction;
  ryxSetSourceType(fromFunction, ryxDCRAW);
  // Returns -1 at its first call, so the failure strikes while the temporary copy is being made,
  // before there is anything to convert.
  ryxSetSourceFunction(
      fromFunction, [](uint8_t *, int32_t, void *) -> int32_t { return -1; }, 0, nullptr);
  EXPECT_FALSE(ryxGetImageInfo(fromFunction));
  EXPECT_TRUE(hasMessage(fromFunction, "I/O error"));
  EXPECT_TRUE(filesIn(tmp_, "ryx").empty());
}

TEST_F(DcrawTest, QuickIdentification) {
  {
    Record record;
    ryxSetSourceType(record, ryxDCRAW);
    ASSERT_TRUE(ryxSetSourceFile(record, rawPath_.c_str()));
    // -1 is neither of the two answers, so the check below proves that the call stored one.
    int32_t decodable = -1, colorspace = 0;
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(ryxDCRawQuickGetImageInfo(record, &decodable, &width, &height, &colorspace))
        << record.lastMessage();
    EXPECT_EQ(decodable, 1);
    EXPECT_EQ(width, uint32_t(kWidth));
    EXPECT_EQ(height, uint32_t(kHeight));
    // The quick call reports the raw colour space ryxRAWRGB, while ryxGetImageInfo reports
    // ryxCSRGB for the same picture.
    EXPECT_EQ(colorspace, ryxRAWRGB);
  }
  {
    // Not a raw file: not decodable, still a result of 1.
    const std::string text = scratch_->path("not-raw.txt");
    writeBytes(text, Bytes(1000, 'x'));
    Record record;
    ryxSetSourceType(record, ryxDCRAW);
    ASSERT_TRUE(ryxSetSourceFile(record, text.c_str()));
    // Arbitrary marks: for an undecodable source the outputs other than decodable must keep what
    // the caller put in.
    int32_t decodable = -1, colorspace = 77;
    uint32_t width = 5, height = 6;
    EXPECT_TRUE(ryxDCRawQuickGetImageInfo(record, &decodable, &width, &height, &colorspace));
    EXPECT_EQ(decodable, 0);
    EXPECT_EQ(width, 5u);
    EXPECT_EQ(colorspace, 77);
  }
  EXPECT_TRUE(filesIn(tmp_, "ryx").empty());
  const Bytes fixture = rawFixture();
  FILE *stream = fopen(rawPath_.c_str(), "rb");
  // The quick call works from a file name, so a stream and a buffer are refused although both hold
  // the same valid fixture.
  for (bool fromStream : {false, true}) {
    Record record;
    ryxSetSourceType(record, ryxDCRAW);
    if (fromStream)
      ryxSetSourceFilePtr(record, stream);
    else
      ryxSetSourceBuffer(record, fixture.data(), uint32_t(fixture.size()));
    int32_t decodable = 0, colorspace = 0;
    uint32_t width = 0, height = 0;
    EXPECT_FALSE(ryxDCRawQuickGetImageInfo(record, &decodable, &width, &height, &colorspace));
    EXPECT_EQ(record.lastMessage(), "Source must be a file name");
  }
  fclose(stream);
}

// The translation library's client call asks the source's module; a module
// without a quick identification is refused by name.
TEST_F(DcrawTest, QuickIdentificationThroughTheClientCall) {
  int32_t decodable = -1, colorspace = 0;
  uint32_t width = 0, height = 0;
  {
    Record record;
    ryxSetSourceType(record, ryxDCRAW);
    ASSERT_TRUE(ryxSetSourceFile(record, rawPath_.c_str()));
    ASSERT_TRUE(ryxQuickGetImageInfo(record, &decodable, &width, &height, &colorspace))
        << record.lastMessage();
    EXPECT_EQ(decodable, 1);
    EXPECT_EQ(width, uint32_t(kWidth));
    EXPECT_EQ(height, uint32_t(kHeight));
  }
  Record png;
  ryxSetSourceType(png, ryxPNG);
  // The file is not a PNG, but that plays no part: the expected message speaks of the module's
  // missing ability, not of the contents.
  ASSERT_TRUE(ryxSetSourceFile(png, rawPath_.c_str()));
  EXPECT_FALSE(ryxQuickGetImageInfo(png, &decodable, &width, &height, &colorspace));
  // The call before this one left a 1 here, so the 0 shows that a refusal resets the answer too.
  EXPECT_EQ(decodable, 0);
  EXPECT_EQ(png.lastMessage(), "Module libryxpng.so cannot identify a source quickly.");
  EXPECT_TRUE(filesIn(tmp_, "ryx").empty());
}

TEST_F(DcrawTest, VersionTestGivesTheLongReport) {
  Record record;
  // Fetched from the loaded module by name instead of calling the declaration above, so the
  // exported symbol is tested as well.
  const ryx_version_export version = ryxtest::loadedVersionTest("libryxdcraw", "ryxGetDCrawVersion");
  ASSERT_NE(version, nullptr);
  EXPECT_TRUE(version(record, 1, 0, 6));
  // Differs from the accepted version in the last number alone, so the report has to name the
  // micro version.
  EXPECT_FALSE(version(record, 1, 0, 7));
  EXPECT_TRUE(hasMessage(record, "Micro Dcraw Version Mismatch: Incorrect micro version."));
  EXPECT_TRUE(hasMessage(record, "Module name: libryxdcraw.so"));
}

}  // namespace
