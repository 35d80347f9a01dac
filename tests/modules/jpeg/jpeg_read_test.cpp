// The JPEG reader through the translation library: rows equal to djpeg's
// from every source kind, colour and density attributes, Adobe CMYK, ICC
// profiles spread over several segments, turned reading and broken files.
#include <gtest/gtest.h>
#include <stdio.h>

#include <functional>

#include "jpeg_scan_fixture.h"
#include "jpeg_test_tools.h"
#include "resource_use.h"

namespace {

struct SourceCase {
  Source kind;
  int channels;
};

class JpegReadSources : public ::testing::TestWithParam<SourceCase> {};

TEST_P(JpegReadSources, RowsEqualDjpeg) {
  ScratchDir dir;
  const Image image = patternImage(45, 21, GetParam().channels);
  const Bytes jpeg = cjpegOf(dir, image, {"-quality", "85"});
  writeBytes(dir.path("fixture.jpg"), jpeg);
  const Image expected = djpegOf(dir.path("fixture.jpg"));

  Record record;
  JpegSource source(record, GetParam().kind, jpeg);
  ASSERT_TRUE(ryxGetImageInfo(record)) << record.lastMessage();
  EXPECT_EQ(ryxGetSourceWidth(record), 45);
  EXPECT_EQ(ryxGetSourceHeight(record), 21);
  EXPECT_EQ(ryxGetSourceBitsPerSample(record), 8);
  EXPECT_EQ(ryxGetSourceColorSpace(record), GetParam().channels == 1 ? ryxCSGRAY : ryxCSRGB);
  EXPECT_EQ(ryxGetColorSpaceIfConvertedToRaw(record), GetParam().channels == 1 ? ryxRAWGRAY : ryxRAWRGB);
  Image got = readImage(record);
  EXPECT_EQ(largestDifference(got, expected), 0);
  uint8_t extra[45 * 3];
  EXPECT_FALSE(ryxReadNextScanLine(record, extra, 45 * GetParam().channels));
}

INSTANTIATE_TEST_SUITE_P(Kinds, JpegReadSources,
                         ::testing::Values(SourceCase{Source::File, 3}, SourceCase{Source::FileAtOffset, 3},
                                           SourceCase{Source::Stream, 1}, SourceCase{Source::Buffer, 1},
                                           SourceCase{Source::Buffer, 3}, SourceCase{Source::Function, 3}));

// ImageMagick's CMYK JPEG of an RGB image, written to cmyk.jpg in dir.
void writeAdobeCmyk(const ScratchDir &dir, const Image &rgb) {
  writePnm(dir.path("rgb.ppm"), rgb);
  ToolResult made = runTool({"/usr/bin/convert", dir.path("rgb.ppm"), "-colorspace", "CMYK", "-quality", "95",
                             dir.path("cmyk.jpg")});
  ASSERT_EQ(made.exitCode, 0) << made.output;
}

// ImageMagick writes CMYK JPEG the way Adobe does, inks inverted and an
// Adobe segment; the reader must hand out plain ink amounts.
TEST(JpegRead, AdobeCmykReadsAsPlainInk) {
  ScratchDir dir;
  ASSERT_NO_FATAL_FAILURE(writeAdobeCmyk(dir, patternImage(24, 16, 3)));
  const Bytes inks = magickPixels(dir.path("cmyk.jpg"), "cmyk", 8);

  Record record;
  ryxSetSourceType(record, ryxJPEG);
  ASSERT_TRUE(ryxSetSourceFile(record, dir.path("cmyk.jpg").c_str()));
  ASSERT_TRUE(ryxGetImageInfo(record)) << record.lastMessage();
  EXPECT_EQ(ryxGetSourceColorSpace(record), ryxCSCMYK);
  EXPECT_EQ(ryxGetColorSpaceIfConvertedToRaw(record), ryxRAWCMYK);
  Image got = readImage(record);
  EXPECT_EQ(got.samples, inks);
}

TEST(JpegRead, DensityAndIccProfileOverSeveralSegments) {
  // A profile longer than one segment holds is split over three APP2
  // segments by the writer and joined again by the reader.
  Bytes profile = patternBytes(150000, 7);
  ryx_metadata *md = ryxInitMetadata(nullptr);
  ASSERT_TRUE(ryxAddMetadataRecord(md, ryxMETAICC, 0, 0, profile.data(), uint32_t(profile.size())));
  const Bytes jpeg = encodeImage(ryxJPEG, patternImage(20, 10, 3), [&](ryx_info *info) {
    ryxWriteMetadata(info, md);
    ryxSetDestinationXDPI(info, 300);
    ryxSetDestinationYDPI(info, 150);
  });
  ASSERT_FALSE(jpeg.empty());
  int app2 = 0;
  for (const Segment &s : jpegSegments(jpeg)) app2 += s.marker == 0xE2;
  EXPECT_EQ(app2, 3);

  ScratchDir dir;
  writeBytes(dir.path("icc.jpg"), jpeg);
  const std::string verbose = identifyVerbose(dir.path("icc.jpg"));
  EXPECT_NE(verbose.find("Resolution: 300x150"), std::string::npos) << verbose;
  EXPECT_NE(verbose.find("Units: PixelsPerInch"), std::string::npos);

  Record record;
  ryxSetSourceType(record, ryxJPEG);
  ryxSetSourceBuffer(record, jpeg.data(), uint32_t(jpeg.size()));
  ASSERT_TRUE(ryxGetImageInfo(record)) << record.lastMessage();
  EXPECT_FLOAT_EQ(ryxGetSourceXDPI(record), 300.0f);
  EXPECT_FLOAT_EQ(ryxGetSourceYDPI(record), 150.0f);
  const uint8_t *got = nullptr;
  uint32_t length = 0;
  ASSERT_TRUE(ryxGetSourceICCProfile(record, &got, &length));
  EXPECT_EQ(Bytes(got, got + length), profile);
  ryxDestroyMetadata(&md);
}

// Rows read turned must be the rows of the decoded image turned.
class JpegTurnedRead : public ::testing::TestWithParam<int> {};

TEST_P(JpegTurnedRead, EqualsDecodingThenTurning) {
  ScratchDir dir;
  const Bytes jpeg = cjpegOf(dir, patternImage(37, 22, 3));
  writeBytes(dir.path("in.jpg"), jpeg);
  const Image expected = turnedImage(djpegOf(dir.path("in.jpg")), GetParam());

  Record record;
  ryxSetSourceType(record, ryxJPEG);
  ryxSetSourceFile(record, dir.path("in.jpg").c_str());
  ASSERT_TRUE(ryxGetImageInfo(record));
  ASSERT_TRUE(ryxSetRotate(record, GetParam()));
  // The header describes the image as stored; the rows come turned.
  EXPECT_EQ(ryxGetSourceWidth(record), 37);
  Image got{expected.width, expected.height, 3, 8, {}};
  bool ok = false;
  got.samples = readRows(record, expected.height, expected.width * 3, &ok);
  ASSERT_TRUE(ok) << record.lastMessage();
  EXPECT_EQ(largestDifference(got, expected), 0);
}

INSTANTIATE_TEST_SUITE_P(Turns, JpegTurnedRead, ::testing::Values(90, 180, 270));

// Cut files: the header read or a row read fails with a message, never a
// gray tail delivered as success.
class JpegTruncated : public ::testing::TestWithParam<Source> {};

TEST_P(JpegTruncated, FailsWithAMessage) {
  ScratchDir dir;
  const Bytes whole = cjpegOf(dir, patternImage(64, 64, 3));
  for (size_t keep : {size_t(40), whole.size() / 2, whole.size() - 4}) {
    Bytes cut(whole.begin(), whole.begin() + long(keep));
    Record record;
    JpegSource source(record, GetParam(), cut);
    bool ok = ryxGetImageInfo(record) != 0;
    if (ok) readRows(record, 64, 64 * 3, &ok);
    EXPECT_FALSE(ok) << "kept " << keep;
    int32_t kind = 0;
    EXPECT_TRUE(ryxGetMessage(record, nullptr, &kind, nullptr));
    EXPECT_EQ(kind, ryxMSGERROR);
    // The stream check refuses what the reader refuses; a function source
    // is not read twice.
    Record checked;
    JpegSource again(checked, GetParam(), cut);
    EXPECT_EQ(ryxCheckSourceStream(checked), GetParam() == Source::Function ? -1 : 0) << "kept " << keep;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, JpegTruncated,
                         ::testing::Values(Source::File, Source::Buffer, Source::Function));

// Damaged scans. Damage libjpeg resynchronises after (stray bytes before a
// marker, a segment that breaks off at a restart marker, a lost restart
// marker) gives djpeg's rows, with libjpeg's warnings among the record's
// messages; a scan that meets the end of the image before its last row
// fails. The first file is Pillow's test file with a damaged scan.
struct DamageCase {
  const char *name;
  std::function<Bytes(const ScratchDir &)> file;
  bool decodes;
  std::vector<std::string> messages;  // texts among the record's messages
};

// The offset of the n'th restart marker (counting from 1) of a JPEG.
size_t restartMarker(const Bytes &jpeg, int n) {
  for (size_t i = 0; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xD0 && jpeg[i + 1] <= 0xD7 && --n == 0) return i;
  throw std::runtime_error("too few restart markers");
}

// A 64 x 64 RGB JPEG with a restart marker after every row of blocks.
Bytes withRestarts(const ScratchDir &dir) { return cjpegOf(dir, patternImage(64, 64, 3), {"-restart", "1"}); }

Bytes without(const Bytes &jpeg, size_t from, size_t count) {
  Bytes out(jpeg.begin(), jpeg.begin() + long(from));
  out.insert(out.end(), jpeg.begin() + long(from + count), jpeg.end());
  return out;
}

const DamageCase kDamageCases[] = {
    {"PillowHopperBadExif",
     [](const ScratchDir &) {
       return readBytes(UVO_TEST_SOURCE_DIR "/tests/modules/jpeg/data/hopper_bad_exif.jpg");
     },
     true,
     {"Corrupt JPEG data: 1214 extraneous bytes before marker 0xd0",
      "Corrupt JPEG data: premature end of data segment"}},
    {"SegmentCutAtRestart",
     [](const ScratchDir &dir) {
       const Bytes jpeg = withRestarts(dir);
       return without(jpeg, restartMarker(jpeg, 2) - 40, 40);
     },
     true,
     {"Corrupt JPEG data: premature end of data segment"}},
    {"RestartMarkerLost",
     [](const ScratchDir &dir) {
       const Bytes jpeg = withRestarts(dir);
       return without(jpeg, restartMarker(jpeg, 2), 2);
     },
     true,
     {"Corrupt JPEG data: found marker 0xd2 instead of RST1"}},
    {"EndOfImageInsteadOfRestart",
     [](const ScratchDir &dir) {
       Bytes jpeg = withRestarts(dir);
       jpeg.resize(restartMarker(jpeg, 2));
       jpeg.insert(jpeg.end(), {0xFF, 0xD9});
       return jpeg;
     },
     false,
     {"Corrupt JPEG data: found marker 0xd9 instead of RST1"}},
    {"LastSegmentCutAtEndOfImage",
     [](const ScratchDir &dir) {
       const Bytes jpeg = withRestarts(dir);
       return without(jpeg, jpeg.size() - 2 - 40, 40);
     },
     false,
     {"Corrupt JPEG data: premature end of data segment"}},
};

std::string everyMessage(ryx_info *info) {
  std::string all;
  for (int32_t i = 0; i < ryxGetMessageCount(info); ++i) {
    const char *text = nullptr;
    if (ryxGetMessageAt(info, i, &text, nullptr, nullptr) && text) all += std::string(text) + "\n";
  }
  return all;
}

class JpegDamaged : public ::testing::TestWithParam<DamageCase> {};

TEST_P(JpegDamaged, DecodesAsDjpegOrFails) {
  const DamageCase &c = GetParam();
  ScratchDir dir;
  const Bytes jpeg = c.file(dir);
  writeBytes(dir.path("damaged.jpg"), jpeg);
  for (Source kind : {Source::File, Source::Function}) {
    SCOPED_TRACE(kind == Source::File ? "file" : "function");
    Record record;
    JpegSource source(record, kind, jpeg);
    ASSERT_TRUE(ryxGetImageInfo(record)) << record.lastMessage();
    const int32_t width = ryxGetSourceWidth(record), height = ryxGetSourceHeight(record);
    bool ok = false;
    const Bytes rows = readRows(record, height, width * record->srcsamplesperpixel, &ok);
    const std::string messages = everyMessage(record);
    EXPECT_EQ(ok, c.decodes) << messages;
    for (const std::string &text : c.messages) {
      EXPECT_NE(messages.find(text + "\n"), std::string::npos) << messages;
    }
    if (c.decodes) {
      EXPECT_EQ(rows, djpegOf(dir.path("damaged.jpg"), true).samples);
    }
  }
  // The stream check says what the reader makes of the file: damage read
  // past is reported as such (and not logged), a failure is refused with
  // the reader's reason.
  for (Source kind : {Source::File, Source::Buffer}) {
    Record checked;
    JpegSource source(checked, kind, jpeg);
    EXPECT_EQ(ryxCheckSourceStream(checked), c.decodes ? 2 : 0);
    int32_t messageKind = ryxMSGNONE;
    EXPECT_EQ(ryxGetMessage(checked, nullptr, &messageKind, nullptr) != 0, !c.decodes);
    if (!c.decodes) {
      EXPECT_EQ(messageKind, ryxMSGERROR);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, JpegDamaged, ::testing::ValuesIn(kDamageCases),
                         [](const ::testing::TestParamInfo<DamageCase> &info) { return info.param.name; });

// Makes the first frame header of the kind given (its marker's second
// byte) claim side x side pixels; false when there is none.
bool claimSize(Bytes &jpeg, uint8_t frame, uint16_t side) {
  for (size_t i = 0; i + 8 < jpeg.size(); ++i) {
    if (jpeg[i] != 0xFF || jpeg[i + 1] != frame) continue;
    // length (2 bytes), precision, height, width
    jpeg[i + 5] = jpeg[i + 7] = uint8_t(side >> 8);
    jpeg[i + 6] = jpeg[i + 8] = uint8_t(side);
    return true;
  }
  return false;
}

// A progressive frame header claiming 65000 x 65000 pixels over the scans
// of a small image: such an image is held as coefficients before its first
// row (15 GB here), which the few hundred bytes of data cannot back. The
// read from a file or a buffer is refused by name before that room is asked
// for.
TEST(JpegRead, ProgressiveHeaderClaimingMoreThanTheDataBacksIsRefusedAtOnce) {
  ScratchDir dir;
  Bytes jpeg = cjpegOf(dir, patternImage(16, 16, 3), {"-progressive"});
  ASSERT_TRUE(claimSize(jpeg, 0xC2, 65000));
  for (Source kind : {Source::File, Source::Buffer}) {
    SCOPED_TRACE(int(kind));
    Record record;
    JpegSource source(record, kind, jpeg);
    ASSERT_TRUE(ryxGetImageInfo(record)) << record.lastMessage();
    const uint64_t mappedBase = uvo_test::statusKb("VmPeak:");
    std::vector<uint8_t> row(65000 * 3);
    EXPECT_FALSE(ryxReadNextScanLine(record, row.data(), int32_t(row.size())));
    EXPECT_EQ(record.lastMessage(),
              "The JPEG data (" + std::to_string(jpeg.size()) +
                  " bytes) is too short for the 65000 x 65000 pixels its header claims.");
    EXPECT_LT(uvo_test::statusKb("VmPeak:") - mappedBase, 1024u * 1024 * uvo_test::memoryAllowance());
  }
}

// An image of one colour in a single sample value.
Image flatImage(int width, int height, int channels, uint8_t value) {
  Image image;
  image.width = width;
  image.height = height;
  image.channels = channels;
  image.samples.assign(size_t(width) * height * channels, value);
  return image;
}

// Reads the JPEG through the reader from a buffer, as djpeg decodes it, and
// through the stream check from a file.
void expectReadAsDjpeg(const ScratchDir &dir, const Bytes &jpeg) {
  writeBytes(dir.path("valid.jpg"), jpeg);
  Record record;
  JpegSource source(record, Source::Buffer, jpeg);
  ASSERT_TRUE(ryxGetImageInfo(record)) << record.lastMessage();
  EXPECT_EQ(readImage(record).samples, djpegOf(dir.path("valid.jpg")).samples) << everyMessage(record);
  Record checked;
  JpegSource again(checked, Source::File, jpeg);
  EXPECT_EQ(ryxCheckSourceStream(checked), 1) << checked.lastMessage();
}

// The fewest bytes of data valid JPEGs of several scans take. Arithmetic
// coding may drop the zero bytes that end its data: cjpeg writes a flat
// 8200 x 8200 gray image (1 050 625 blocks) in some 200 bytes, read as
// djpeg reads it. Its coefficients are within the default bound; under a
// smaller one it is refused naming that bound, as is the same stream
// claiming 22000 x 22000 pixels (968 MB of coefficients), never as data
// too short. Huffman coding spends a bit on
// each block of a first DC scan: cjpeg's flat 4096 x 4096 gray image of
// that scan alone, with optimised tables, holds one bit a block and its
// headers; a colour image keeping only the DC scan of one chroma component
// of 4:2:0 (djpeg reads the other components as zero without a word) holds
// one bit for each block of that component alone, a sixth of the image's.
TEST(JpegRead, TheFewestBytesValidScansTakeAreReadAndOnlyTheBoundRefusesThem) {
  ScratchDir dir;
  const Bytes arithmetic =
      cjpegOf(dir, flatImage(8200, 8200, 1, 128), {"-arithmetic", "-progressive", "-grayscale"});
  EXPECT_LT(arithmetic.size(), 300u);
  writeBytes(dir.path("dc.txt"), Bytes{'0', ':', ' ', '0', '-', '0', ',', ' ', '0', ',', ' ', '0', ';'});
  const Bytes grayDc =
      cjpegOf(dir, flatImage(4096, 4096, 1, 77), {"-optimize", "-scans", dir.path("dc.txt")});
  const std::string threeDc = "0: 0-0, 0, 0;\n1: 0-0, 0, 0;\n2: 0-0, 0, 0;\n";
  writeBytes(dir.path("dc3.txt"), Bytes(threeDc.begin(), threeDc.end()));
  const Bytes chromaDc = uvo_test::withScansOfOneComponent(
      cjpegOf(dir, flatImage(2048, 2048, 3, 90),
              {"-optimize", "-sample", "2x2", "-scans", dir.path("dc3.txt")}),
      uint8_t(2));
  // Headers aside, one bit for each of the 4096 x 4096 / 64 blocks, and for
  // each of the 1024 x 1024 / 64 blocks of the chroma component.
  EXPECT_LT(grayDc.size(), 4096u * 4096 / 64 / 8 + 400);
  EXPECT_LT(chromaDc.size(), 1024u * 1024 / 64 / 8 + 700);
  for (const Bytes *jpeg : {&arithmetic, &grayDc, &chromaDc}) {
    SCOPED_TRACE(jpeg->size());
    expectReadAsDjpeg(dir, *jpeg);
  }
  Bytes claim = arithmetic;
  ASSERT_TRUE(claimSize(claim, 0xCA, 22000));
  struct Bound {
    const Bytes &jpeg;
    uint64_t limit;
    std::string what;
  } bounds[] = {{arithmetic, 64u << 20,
                 "8200 x 8200 pixels in several scans, held as coefficients, needs "
                 "134480000 bytes"},
                {claim, 64u << 20,
                 "22000 x 22000 pixels in several scans, held as coefficients, needs 968000000 bytes"}};
  for (const Bound &b : bounds) {
    SCOPED_TRACE(b.what);
    const std::string refusal =
        "The JPEG image of " + b.what + ", more than the " + std::to_string(b.limit) +
        " bytes an image may hold in memory (QIL_setImageMemoryLimit, --memory-limit).";
    for (bool check : {false, true}) {
      Record record;
      ryxSetSourceType(record, ryxJPEG);
      ryxSetSourceBuffer(record, b.jpeg.data(), uint32_t(b.jpeg.size()));
      ASSERT_TRUE(ryxSetImageMemoryLimit(record, b.limit));
      if (check) {
        EXPECT_EQ(ryxCheckSourceStream(record), 0);
      } else {
        ASSERT_TRUE(ryxGetImageInfo(record)) << record.lastMessage();
        std::vector<uint8_t> row(22000);
        EXPECT_FALSE(ryxReadNextScanLine(record, row.data(), int32_t(row.size())));
      }
      EXPECT_EQ(record.lastMessage(), refusal);
    }
  }
}

// Comment and application segments are kept in constant time each (libjpeg's
// own saving walks every kept segment for each new one) and up to a bound:
// of 6000 comments before an image, the first 4096 are kept in order as
// metadata and the rest named in a warning; the image is read.
TEST(JpegRead, MarkerSegmentsAreKeptUpToABound) {
  ScratchDir dir;
  const Bytes plain = cjpegOf(dir, patternImage(16, 16, 3), {});
  Bytes jpeg(plain.begin(), plain.begin() + 2);
  for (int n = 0; n < 6000; ++n) {
    const std::string text = "comment " + std::to_string(n);
    jpeg.insert(jpeg.end(), {0xFF, 0xFE, 0, uint8_t(2 + text.size())});
    jpeg.insert(jpeg.end(), text.begin(), text.end());
  }
  jpeg.insert(jpeg.end(), plain.begin() + 2, plain.end());
  writeBytes(dir.path("plain.jpg"), plain);
  Record record;
  ryxSetSourceType(record, ryxJPEG);
  ryxSetSourceBuffer(record, jpeg.data(), uint32_t(jpeg.size()));
  ryx_metadata *md = ryxInitMetadata(record);
  ASSERT_TRUE(ryxReadMetadata(record, md));
  ASSERT_TRUE(ryxGetImageInfo(record)) << record.lastMessage();
  EXPECT_EQ(record.lastMessage(),
            "JPEG marker segments past the first 4096 or 16777216 bytes are not kept (their metadata is "
            "lost).");
  ASSERT_EQ(ryxGetMetadataCount(md), 4096);
  for (int n : {0, 4095}) {
    int32_t kind = 0;
    const uint8_t *data = nullptr;
    uint32_t length = 0;
    ASSERT_TRUE(ryxGetMetadataRecord(md, n, &kind, nullptr, nullptr, &data, &length));
    EXPECT_EQ(kind, ryxMETACOMMENT);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(data), length), "comment " + std::to_string(n));
  }
  EXPECT_EQ(readImage(record).samples, djpegOf(dir.path("plain.jpg")).samples);
  ryxDestroyMetadata(&md);
}

// What a JPEG of several scans may cost. Its coefficient arrays are held
// before the first row: arrays beyond the image memory limit (1 GiB) are
// refused before they are allocated, here for a header claiming 20000 x
// 20000 pixels in three full components (2.4 GB) over data long enough to
// back them. Each scan is a pass over the image: past the most scans the
// components can use (64 coefficients of 14 bits each per component), the
// decoder stops. The reader, the stream check before a copy and the
// lossless turn refuse both alike, and a few scans too many are read past
// with a warning.
TEST(JpegRead, ScansAndHeldCoefficientsStayWithinTheirBounds) {
  ScratchDir dir;
  const Bytes progressive = cjpegOf(dir, patternImage(64, 48, 1), {"-progressive"});
  Bytes huge = cjpegOf(dir, patternImage(16, 16, 3), {"-progressive", "-sample", "1x1"});
  bool patched = false;
  for (size_t i = 0; i + 8 < huge.size() && !patched; ++i) {
    if (huge[i] != 0xFF || huge[i + 1] != 0xC2) continue;
    huge[i + 5] = 0x4E, huge[i + 6] = 0x20, huge[i + 7] = 0x4E, huge[i + 8] = 0x20;  // 20000 x 20000
    patched = true;
  }
  ASSERT_TRUE(patched);
  huge.resize(huge.size() + 2400000, 0);  // bytes past the end of the image
  struct Case {
    const char *name;
    Bytes jpeg;
    std::string refusal;  // empty: read past with a warning
  };
  const Case cases[] = {
      {"6000 scans", uvo_test::withRepeatedScan(progressive, 6000),
       "The JPEG data has more scans than the 896 its 1 components can use."},
      {"2.4 GB of coefficients", huge,
       "The JPEG image of 20000 x 20000 pixels in several scans, held as coefficients, needs 2400000000 "
       "bytes, more than the 1073741824 bytes an image may hold in memory (QIL_setImageMemoryLimit, "
       "--memory-limit)."},
      {"20 scans", uvo_test::withRepeatedScan(progressive, 20), ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    writeBytes(dir.path("in.jpg"), c.jpeg);
    for (Source kind : {Source::File, Source::Buffer}) {
      SCOPED_TRACE(kind == Source::File ? "file" : "buffer");
      const uint64_t mappedBase = uvo_test::statusKb("VmPeak:");
      Record record;
      JpegSource source(record, kind, c.jpeg);
      ASSERT_TRUE(ryxGetImageInfo(record)) << record.lastMessage();
      std::vector<uint8_t> row(size_t(ryxGetSourceWidth(record)) * record->srcsamplesperpixel);
      bool ok = true;
      for (int32_t y = 0; y < ryxGetSourceHeight(record) && ok; ++y)
        ok = ryxReadNextScanLine(record, row.data(), int32_t(row.size())) != 0;
      EXPECT_EQ(ok, c.refusal.empty());
      if (!c.refusal.empty()) {
        EXPECT_EQ(record.lastMessage(), c.refusal);
      } else {
        EXPECT_NE(everyMessage(record).find("Inconsistent progression sequence"), std::string::npos);
      }
      Record checked;
      JpegSource again(checked, kind, c.jpeg);
      EXPECT_EQ(ryxCheckSourceStream(checked), c.refusal.empty() ? 2 : 0);
      if (!c.refusal.empty()) {
        EXPECT_EQ(checked.lastMessage(), c.refusal);
      }
      EXPECT_LT(uvo_test::statusKb("VmPeak:") - mappedBase, 64u * 1024 * uvo_test::memoryAllowance());
    }
    Record turned;
    LibraryBlock output;
    ryxSetSourceType(turned, ryxJPEG);
    ryxSetSourceFile(turned, dir.path("in.jpg").c_str());
    ASSERT_TRUE(ryxGetImageInfo(turned)) << turned.lastMessage();
    ryxSetDestinationType(turned, ryxJPEG);
    output.attach(turned);
    ryxSetRotate(turned, 180);
    std::string failure;
    const Bytes block = output.take(turned, ryxTranslate(turned) != 0, &failure);
    EXPECT_EQ(block.empty(), !c.refusal.empty());
    if (!c.refusal.empty()) {
      EXPECT_NE(failure.find(c.refusal), std::string::npos) << failure;
    }
  }
}

TEST(JpegRead, NotAJpegFails) {
  const Bytes junk = patternBytes(500, 3);
  Record record;
  ryxSetSourceType(record, ryxJPEG);
  ryxSetSourceBuffer(record, junk.data(), uint32_t(junk.size()));
  EXPECT_FALSE(ryxGetImageInfo(record));
  EXPECT_NE(record.lastMessage(), "");
  Record checked;
  ryxSetSourceType(checked, ryxJPEG);
  ryxSetSourceBuffer(checked, junk.data(), uint32_t(junk.size()));
  EXPECT_EQ(ryxCheckSourceStream(checked), 0);
  EXPECT_NE(checked.lastMessage().find("Not a JPEG file"), std::string::npos) << checked.lastMessage();
}

// Sound streams of every coding read through cleanly; a reader already open
// on the same file goes on reading as if the check had not been made, also
// past the first bufferful of the file. Adobe CMYK data says that it is
// stored inverted.
TEST(JpegRead, StreamCheckReadsEveryCodingAndLeavesTheReaderAsItWas) {
  ScratchDir dir;
  const Image image = patternImage(400, 300, 3);
  ASSERT_NO_FATAL_FAILURE(writeAdobeCmyk(dir, image));
  struct Case {
    const char *name;
    Bytes jpeg;
    int32_t inverted;
  };
  const Case cases[] = {{"baseline", cjpegOf(dir, image, {"-quality", "95"}), 0},
                        {"progressive", cjpegOf(dir, image, {"-progressive"}), 0},
                        {"arithmetic", cjpegOf(dir, image, {"-arithmetic"}), 0},
                        {"Adobe CMYK", readBytes(dir.path("cmyk.jpg")), 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.jpeg.size(), 8192u);  // twice what libjpeg reads from a file at once
    writeBytes(dir.path("in.jpg"), c.jpeg);
    Record record;
    JpegSource source(record, Source::Stream, c.jpeg);
    ASSERT_TRUE(ryxGetImageInfo(record)) << record.lastMessage();
    EXPECT_EQ(ryxGetSourceStoredInverted(record), c.inverted);
    EXPECT_EQ(ryxCheckSourceStream(record), 1) << record.lastMessage();
    bool ok = false;
    const Bytes rows = readRows(record, 300, 400 * record->srcsamplesperpixel, &ok);
    ASSERT_TRUE(ok) << record.lastMessage();
    if (c.inverted == 0) {
      EXPECT_EQ(rows, djpegOf(dir.path("in.jpg")).samples);
    }
  }
}

}  // namespace
