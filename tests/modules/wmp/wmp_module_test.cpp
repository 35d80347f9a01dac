// JPEG XR through the translation library and the codec wrapper: lossless
// round trips checked with JxrDecApp, fixtures made with JxrEncApp read
// exactly from every source kind, the quantiser, resolution and bit-depth
// rules of the writer, and broken or unsupported images refused without a
// crash.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>

#include "jpeg_test_tools.h"
#include "ryx_test_support.h"
#include "uvowmp.h"
#include "wmp_memory_encode.h"

extern "C" {
// With C linkage the linker matches these by name alone, so a parameter that drifts from the real
// definition still links and then misbehaves at run time.
int32_t ryxWMPReadNextScanLine(ryx_info *info, uint8_t *outdata, int32_t size);
int ryxWMPToFrameBuffer(ryx_info *info);
int ryxFrameBufferToWMP(ryx_info *info);
}

namespace {

// The samples of a TIFF file as its scanlines hold them (16-bit samples in
// machine order), with its shape.
struct TiffImage {
  // The zeros stand for tags a file lacks: TIFFGetField leaves its argument untouched when the tag
  // is absent.
  uint32_t width = 0, height = 0;
  uint16_t samples = 0, bits = 0, photometric = 0;
  Bytes data;
};

// Reads row by row into one contiguous buffer, so a test can compare the data with an image's
// samples in a single step. Throws when the file cannot be opened, because a function that returns
// a value cannot use the fatal ASSERT macros.
TiffImage readTiff(const std::string &path) {
  TiffImage t;
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  if (!tif) throw std::runtime_error("cannot open " + path);
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &t.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &t.height);
  // The Defaulted form fills in the TIFF default of 1 when a file leaves out the sample count or
  // the bit depth.
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &t.samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &t.bits);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &t.photometric);
  // The size is in whole bytes, rounded up for packed samples: 29 one-bit pixels take 4 bytes, so
  // bilevel rows end in padding bits.
  const tmsize_t line = TIFFScanlineSize(tif);
  t.data.resize(size_t(line) * t.height);
  for (uint32_t y = 0; y < t.height; ++y) TIFFReadScanline(tif, t.data.data() + size_t(y) * line, y, 0);
  TIFFClose(tif);
  return t;
}

// Returns void because ASSERT_NE needs it. A failed assertion leaves only this helper, and the
// caller carries on.
void writeTiff16(const std::string &path, const Image &image) {
  TIFF *tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(image.width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(image.height));
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(image.channels));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(16));
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, image.channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // Two bytes for each sample, with no padding between rows: 50 RGB pixels make 300 bytes. libtiff
  // takes 16-bit samples in machine order, while the tests read image samples low byte first, so
  // the two agree on a little-endian machine.
  const size_t line = size_t(image.width) * image.channels * 2;
  for (int y = 0; y < image.height; ++y)
    TIFFWriteScanline(tif, const_cast<uint8_t *>(image.samples.data() + y * line), uint32_t(y), 0);
  TIFFClose(tif);
}

// JxrDecApp's decoding of a JPEG XR file, as TIFF samples.
TiffImage jxrDecode(const ScratchDir &dir, const Bytes &encoded) {
  // The file names are fixed, so a second call with the same directory overwrites the first. That
  // does not disturb earlier results, since each TiffImage holds its samples in memory.
  writeBytes(dir.path("oracle.jxr"), encoded);
  ToolResult r = runTool({"JxrDecApp", "-i", dir.path("oracle.jxr"), "-o", dir.path("oracle.tif")});
  if (r.exitCode != 0) throw std::runtime_error("JxrDecApp failed: " + r.output);
  return readTiff(dir.path("oracle.tif"));
}

// JxrEncApp's lossless encoding of an 8-bit image (PNM) or a 16-bit one
// (TIFF).
Bytes jxrEncode(const ScratchDir &dir, const Image &image) {
  // JxrEncApp picks its input reader by the file extension, so the name has to agree with the
  // format written below.
  const std::string in = dir.path(image.depth == 16     ? "fixture.tif"
                                  : image.channels == 1 ? "fixture.pgm"
                                                        : "fixture.ppm");
  if (image.depth == 16)
    writeTiff16(in, image);
  else
    writePnm(in, image);
  // No quality option is passed. The exact comparisons made on these fixtures depend on the tool's
  // default being lossless.
  ToolResult r = runTool({"JxrEncApp", "-i", in, "-o", dir.path("fixture.jxr")});
  if (r.exitCode != 0) throw std::runtime_error("JxrEncApp failed: " + r.output);
  return readBytes(dir.path("fixture.jxr"));
}

// Expects a record whose source type and source are already set. The depth is requested before the
// image information is read; without that request 16-bit files arrive as 8-bit samples. Failures
// are thrown with the library's own message, which ends the running test.
Image readWmp(Record &record, bool keep16) {
  if (keep16) ryxSetDestinationBitsPerSample(record, 16);
  if (!ryxGetImageInfo(record)) throw std::runtime_error(record.lastMessage());
  return readImage(record);
}

Image readWmpBuffer(const Bytes &encoded, bool keep16 = false) {
  Record record;
  ryxSetSourceType(record, ryxWMP);
  ryxSetSourceBuffer(record, encoded.data(), uint32_t(encoded.size()));
  return readWmp(record, keep16);
}

// What the wrapper itself writes for rows of the image with a quantiser.
Bytes wrapperEncode(const Image &image, uint8_t quantiser) {
  // Handles 8-bit images of one or three channels only, as any channel count but 1 is labelled
  // RGB. A quantiser of 1 is lossless, and larger values discard more.
  return uvo_test::wmpEncodeInMemory(image.samples, uint32_t(image.width), uint32_t(image.height),
                                     image.channels == 1 ? wmpGray8 : wmpRGB8, uint32_t(image.channels), 8,
                                     quantiser);
}

// The depth is in bits per sample and also decides whether the reader is asked to keep 16 bits.
struct RoundCase {
  int channels, depth;
};

class WmpRoundTrip : public ::testing::TestWithParam<RoundCase> {};

// Decoding with a second program matters here: a mistake shared by the library's writer and reader
// would cancel out in a plain round trip. The oracle checks the writer, and the last comparison
// checks the reader.
TEST_P(WmpRoundTrip, LosslessByDefaultAndReadByTheOracle) {
  const RoundCase &c = GetParam();
  // Neither side is a multiple of the 16-pixel macroblock (45 = 2 * 16 + 13, 37 = 2 * 16 + 5), so
  // the partly filled blocks at the right and bottom edges are covered too.
  const Image image = patternImage(45, 37, c.channels, c.depth);
  std::string failure;
  const Bytes encoded = encodeImage(ryxWMP, image, {}, &failure);
  ASSERT_FALSE(encoded.empty()) << failure;

  ScratchDir dir;
  const TiffImage oracle = jxrDecode(dir, encoded);
  EXPECT_EQ(oracle.width, 45u);
  EXPECT_EQ(oracle.height, 37u);
  EXPECT_EQ(oracle.samples, c.channels);
  EXPECT_EQ(oracle.bits, c.depth);
  // Whole buffers can be compared because rows of 8-bit and 16-bit samples carry no padding.
  EXPECT_TRUE(oracle.data == image.samples);

  EXPECT_EQ(largestDifference(readWmpBuffer(encoded, c.depth == 16), image), 0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, WmpRoundTrip,
                         ::testing::Values(RoundCase{1, 8}, RoundCase{3, 8}, RoundCase{4, 8},
                                           RoundCase{1, 16}, RoundCase{3, 16}, RoundCase{4, 16}));

// A JxrEncApp fixture read exactly from a named file with the data at an
// offset, the caller's stream, a buffer and a read function.
class WmpSources : public ::testing::TestWithParam<RoundCase> {};

// Borrows the bytes and remembers the read position between calls, so one instance serves one pass
// over the data.
struct FunctionSource {
  const Bytes *bytes;
  size_t at = 0;
};

// Hands out at most 1000 bytes a call, however many are asked for, so the library has to put up
// with short reads. With 2500 bytes and large requests the calls return 1000, 1000, 500 and then
// 0, which marks the end.
int32_t readPiece(uint8_t *dest, int32_t size, void *user) {
  auto *src = static_cast<FunctionSource *>(user);
  const size_t n = std::min<size_t>(size_t(size), std::min<size_t>(src->bytes->size() - src->at, 1000));
  memcpy(dest, src->bytes->data() + src->at, n);
  src->at += n;
  return int32_t(n);
}

TEST_P(WmpSources, FixtureReadsExactlyFromEveryKind) {
  const RoundCase &c = GetParam();
  ScratchDir dir;
  const Image image = patternImage(50, 33, c.channels, c.depth);
  const Bytes encoded = jxrEncode(dir, image);
  const bool keep16 = c.depth == 16;

  // Offsets inside a JPEG XR container count from the start of the image, so the reader has to add
  // the 77 to each of them. The 0xEE filler is no valid header, so a reader that ignored the
  // offset would fail at once.
  Bytes prefixed(77 + encoded.size(), 0xEE);
  std::copy(encoded.begin(), encoded.end(), prefixed.begin() + 77);
  const std::string path = dir.path("prefixed.jxr");
  writeBytes(path, prefixed);
  {
    Record record;
    ryxSetSourceType(record, ryxWMP);
    ASSERT_TRUE(ryxSetSourceFile(record, path.c_str()));
    ASSERT_TRUE(ryxSetSourceFileOffset(record, 77));
    EXPECT_EQ(largestDifference(readWmp(record, keep16), image), 0) << "named file at an offset";
  }
  {
    FILE *fp = fopen(path.c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    // No offset is given to the record in this case: the stream's current position alone has to be
    // taken as the start of the image.
    fseek(fp, 77, SEEK_SET);
    Record record;
    ryxSetSourceType(record, ryxWMP);
    ASSERT_TRUE(ryxSetSourceFilePtr(record, fp));
    EXPECT_EQ(largestDifference(readWmp(record, keep16), image), 0) << "caller's stream";
    // The record is finished before the stream is closed, so that it has no further use for the
    // stream.
    record.finish();
    EXPECT_EQ(fclose(fp), 0);  // still the caller's, still open
  }
  EXPECT_EQ(largestDifference(readWmpBuffer(encoded, keep16), image), 0) << "buffer";
  {
    // Declared before the record and therefore destroyed after it, which keeps the pointer held by
    // the record valid for the record's whole life.
    FunctionSource src{&encoded};
    Record record;
    ryxSetSourceType(record, ryxWMP);
    ryxSetSourceFunction(record, readPiece, 0, &src);
    EXPECT_EQ(largestDifference(readWmp(record, keep16), image), 0) << "function";
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, WmpSources,
                         ::testing::Values(RoundCase{1, 8}, RoundCase{3, 8}, RoundCase{3, 16}));

TEST(WmpRead, ReportsLayoutResolutionAndDefaultResolution) {
  const Image image = patternImage(20, 10, 3);
  // The two resolutions differ so that swapped axes would show.
  const Bytes withDpi = encodeImage(ryxWMP, image, [](ryx_info *info) {
    ryxSetDestinationXDPI(info, 300);
    ryxSetDestinationYDPI(info, 150);
  });
  Record record;
  ryxSetSourceType(record, ryxWMP);
  ryxSetSourceBuffer(record, withDpi.data(), uint32_t(withDpi.size()));
  ASSERT_TRUE(ryxGetImageInfo(record)) << record.lastMessage();
  EXPECT_EQ(ryxGetSourceColorSpace(record), ryxCSRGB);
  EXPECT_EQ(ryxGetSourceBitsPerSample(record), 8);
  EXPECT_FLOAT_EQ(ryxGetSourceXDPI(record), 300);
  EXPECT_FLOAT_EQ(ryxGetSourceYDPI(record), 150);
  EXPECT_EQ(record->srcresunit, 1);

  // An image written without a resolution reads as 96 dots per inch.
  const Bytes plain = wrapperEncode(image, 1);
  Record second;
  ryxSetSourceType(second, ryxWMP);
  ryxSetSourceBuffer(second, plain.data(), uint32_t(plain.size()));
  ASSERT_TRUE(ryxGetImageInfo(second)) << second.lastMessage();
  EXPECT_FLOAT_EQ(ryxGetSourceXDPI(second), 96);
  EXPECT_FLOAT_EQ(ryxGetSourceYDPI(second), 96);
}

TEST(WmpRead, SixteenBitsReduceToEightUnlessKept) {
  ScratchDir dir;
  const Image image = patternImage(21, 9, 3, 16);
  const Bytes encoded = jxrEncode(dir, image);
  const Image reduced = readWmpBuffer(encoded, false);
  ASSERT_EQ(reduced.depth, 8);
  ASSERT_EQ(reduced.samples.size(), image.samples.size() / 2);
  // Each 16-bit sample is put together low byte first and scaled to 0..255 with rounding to
  // nearest, which is not the same as keeping the high byte: 255 gives (65025 + 32767) / 65535 =
  // 1, where the high byte is 0. The largest sum, for 65535, is 16744192 and fits in 32 bits.
  for (size_t i = 0; i < reduced.samples.size(); ++i) {
    const uint32_t wide = image.samples[2 * i] | image.samples[2 * i + 1] << 8;
    ASSERT_EQ(reduced.samples[i], (wide * 255 + 32767) / 65535) << i;
  }
}

TEST(WmpRead, FrameBufferAndRowsPastTheEnd) {
  const Image image = patternImage(19, 7, 1);
  const Bytes encoded = encodeImage(ryxWMP, image);
  Record record;
  ryxSetSourceType(record, ryxWMP);
  ryxSetSourceBuffer(record, encoded.data(), uint32_t(encoded.size()));
  ASSERT_TRUE(ryxGetImageInfo(record));
  ASSERT_TRUE(ryxWMPToFrameBuffer(record)) << record.lastMessage();
  // The frame buffer call has to leave the record at rest, because the row reads below start again
  // from the first row without another ryxGetImageInfo.
  EXPECT_EQ(record->state, ryxDEFAULTSTATE);
  EXPECT_EQ(record->fbufcolorspace, ryxRAWGRAY);
  EXPECT_EQ(record->fbufbitspersample, 8);
  // Rows are stored without padding: 19 * 7 = 133 bytes.
  ASSERT_EQ(record->fbuffersize, image.samples.size());
  EXPECT_EQ(memcmp(record->fbuffer, image.samples.data(), image.samples.size()), 0);
  // The frame buffer belongs to the caller, who frees it before the record's fields are reset. The
  // reset is no substitute for the free: the writing test also calls it on memory that a vector
  // owns.
  free(record->fbuffer);
  ryxResetFrameBuffer(record);

  // Rows straight from the module: the eighth row of seven is refused.
  Bytes row(19);
  // A row read returns its byte count, 19 for 19 gray pixels, and 0 once the rows are used up.
  for (int y = 0; y < 7; ++y) ASSERT_EQ(ryxWMPReadNextScanLine(record, row.data(), 19), 19) << y;
  EXPECT_EQ(ryxWMPReadNextScanLine(record, row.data(), 19), 0);
  EXPECT_EQ(record.lastMessage(), "No more lines to read.");
}

TEST(WmpRead, BilevelRowsHaveZeroAsBlack) {
  // A width of 29 leaves 3 unused bits at the end of each 4-byte row, so the handling of padding
  // is tested as well.
  const int w = 29, h = 11;
  Bytes gray(size_t(w) * h);
  // The uneven pattern makes inverted bits show up: in the first row pixel 0 gives 0 and is black,
  // while pixel 1 gives 3 and is white.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) gray[size_t(y) * w + x] = ((x * 3 + y * 5) % 7 < 3) ? 0 : 255;
  // Both passes describe the same picture with opposite bit meanings, so the decoded gray values
  // have to be equal whichever way the rows were packed.
  for (bool blackIs1 : {true, false}) {
    const Bytes packed = packGray(gray, w, h, blackIs1);
    Record record;
    LibraryBlock output;
    ASSERT_TRUE(ryxSetRawSourceInfo(record, ryxRAWBILEVEL, w, h));
    if (blackIs1)
      ryxSetBWSourceBlack1White0(record);
    else
      ryxSetBWSourceBlack0White1(record);
    ryxSetDestinationType(record, ryxWMP);
    output.attach(record);
    bool ok = true;
    const int line = (w + 7) / 8;
    for (int y = 0; ok && y < h; ++y) ok = ryxWriteNextScanLine(record, packed.data() + y * line, line);
    std::string failure;
    const Bytes encoded = output.take(record, ok, &failure);
    ASSERT_FALSE(encoded.empty()) << failure;

    ScratchDir dir;
    const TiffImage oracle = jxrDecode(dir, encoded);
    ASSERT_EQ(oracle.bits, 1);
    // The TIFF may use either polarity. Its photometric tag tells unpackBits which one, so the
    // comparison is made on gray values and not on raw bits.
    EXPECT_EQ(unpackBits(oracle.data, w, h, oracle.photometric == PHOTOMETRIC_MINISWHITE), gray) << blackIs1;

    Record reader;
    ryxSetSourceType(reader, ryxWMP);
    ryxSetSourceBuffer(reader, encoded.data(), uint32_t(encoded.size()));
    ASSERT_TRUE(ryxGetImageInfo(reader));
    EXPECT_EQ(ryxGetSourceColorSpace(reader), ryxCSBILEVELBLACK0);
    EXPECT_EQ(ryxGetSourceBitsPerSample(reader), 1);
    // The reader is expected to deliver zero as black even when the rows were written with one as
    // black, so the expected rows are packed with blackIs1 false in both passes. Padding is
    // cleared on both sides because its bits carry no image data.
    Bytes rows = readRows(reader, h, line);
    EXPECT_EQ(clearPadding(rows, w, h), clearPadding(packGray(gray, w, h, false), w, h));
  }
}

// --- writing rules ------------------------------------------------------------------

TEST(WmpWrite, QualityGivesTheQuantiser) {
  const Image image = patternImage(40, 24, 3);
  // The quantiser is the reciprocal of the quality, held within 1 to 255: 0.5 gives 2 and 0.01
  // gives 100, while 0.001 would give 1000 and is cut to 255, and 5.0 would give 0.2 and is raised
  // to 1.
  const struct {
    float quality;
    uint8_t quantiser;
  } cases[] = {{0.5f, 2}, {0.01f, 100}, {0.001f, 255}, {5.0f, 1}};
  for (const auto &c : cases) {
    // The files are compared byte for byte, so this also fails if the module writes any metadata
    // that the wrapper alone does not.
    const Bytes viaModule =
        encodeImage(ryxWMP, image, [&](ryx_info *info) { ryxSetDestinationQuality(info, c.quality); });
    EXPECT_TRUE(viaModule == wrapperEncode(image, c.quantiser)) << c.quality;
  }
  // Without a quality the image is lossless.
  EXPECT_TRUE(encodeImage(ryxWMP, image) == wrapperEncode(image, 1));
  EXPECT_EQ(
      largestDifference(readWmpBuffer(encodeImage(
                            ryxWMP, image, [](ryx_info *info) { ryxSetDestinationQuality(info, 5.0f); })),
                        image),
      0);
}

TEST(WmpWrite, SixteenBitRowsToAnEightBitImage) {
  const Image image = patternImage(17, 6, 3, 16);
  Record record;
  LibraryBlock output;
  // Only the source depth is set to 16. The destination depth keeps its default, which the oracle
  // below shows to be 8.
  ryxSetRawSourceInfo(record, ryxRAWRGB, 17, 6);
  ryxSetSourceBitsPerSample(record, 16);
  ryxSetDestinationType(record, ryxWMP);
  output.attach(record);
  bool ok = true;
  for (int y = 0; ok && y < 6; ++y)
    ok = ryxWriteNextScanLine(record, image.samples.data() + y * 17 * 6, 17 * 6);
  // The line size has to stay that of the caller's rows, 17 * 3 * 2 = 102 bytes, and not shrink to
  // the 51 bytes that are written.
  EXPECT_EQ(record->linesize, 17 * 6);
  std::string failure;
  const Bytes encoded = output.take(record, ok, &failure);
  ASSERT_FALSE(encoded.empty()) << failure;
  ScratchDir dir;
  const TiffImage oracle = jxrDecode(dir, encoded);
  EXPECT_EQ(oracle.bits, 8);
  // The writer has to round exactly as the reader does: a 16-bit 128 gives 65407 / 65535 = 0, and
  // 129 gives 65662 / 65535 = 1.
  for (size_t i = 0; i < oracle.data.size(); ++i) {
    const uint32_t wide = image.samples[2 * i] | image.samples[2 * i + 1] << 8;
    ASSERT_EQ(oracle.data[i], (wide * 255 + 32767) / 65535) << i;
  }
}

TEST(WmpWrite, RefusedLayoutsNameTheirFault) {
  // The channel counts sit just outside the accepted ranges: 2 and 9 around 3 to 8, and 3 below 4
  // to 9, where alpha is included in the count. A zero means that the layout itself fixes the
  // number.
  const struct {
    int32_t layout, channels, rowbits, destbits;
    const char *text;
  } cases[] = {
      {ryxRAWRGB, 0, 8, 16, "Unsupported destination bitspersample."},
      {ryxRAWMULTICHANNEL, 2, 8, 8, "Only 3 to 8 channels/separations are supported for WMP output"},
      {ryxRAWMULTICHANNEL, 9, 8, 8, "Only 3 to 8 channels/separations are supported for WMP output"},
      {ryxRAWMULTICHANNELALPHA, 3, 8, 8,
       "Only 4 to 9 channels/separations/alpha are supported for WMP with alpha output"},
      {ryxRAWCMYK1, 0, 1, 8, "Unsupported pixel format"},
  };
  for (const auto &c : cases) {
    Record record;
    LibraryBlock output;
    ryxSetRawSourceInfo(record, c.layout, 8, 2);
    if (c.channels) ryxSetRawSourceChannels(record, c.channels);
    ryxSetSourceBitsPerSample(record, c.rowbits);
    ryxSetDestinationBitsPerSample(record, c.destbits);
    ryxSetDestinationType(record, ryxWMP);
    output.attach(record);
    // Room for 8 pixels of 9 channels at 2 bytes each, more than the longest row in the table
    // needs.
    Bytes row(8 * 9 * 2);
    // The refusal is expected at the first row, not from the setters before it. Where no line size
    // is known yet, 8 is passed so that the size is not zero.
    EXPECT_FALSE(
        ryxWriteNextScanLine(record, row.data(), int32_t(record->linesize > 0 ? record->linesize : 8)));
    // The whole list of messages is searched, as the one that names the fault need not be the
    // last.
    const std::vector<std::string> texts = ryxtest::messages(record);
    EXPECT_NE(std::find(texts.begin(), texts.end(), c.text), texts.end()) << c.text;
  }
}

TEST(WmpWrite, MultichannelWithAlphaTakesNineChannelsAndGrayAlphaIsExpanded) {
  {
    // Nine is the upper limit, eight channels and alpha, and a row takes 5 * 9 = 45 bytes. Only
    // acceptance is checked here; the samples are not read back.
    Record record;
    LibraryBlock output;
    ryxSetRawSourceInfo(record, ryxRAWMULTICHANNELALPHA, 5, 3);
    ryxSetRawSourceChannels(record, 9);
    ryxSetDestinationType(record, ryxWMP);
    output.attach(record);
    Bytes rows(5 * 9 * 3);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint8_t(i * 13);
    bool ok = true;
    for (int y = 0; ok && y < 3; ++y) ok = ryxWriteNextScanLine(record, rows.data() + y * 45, 45);
    std::string failure;
    EXPECT_FALSE(output.take(record, ok, &failure).empty()) << failure;
  }
  // Gray with alpha is written as RGB with alpha, the gray in all three.
  Record record;
  LibraryBlock output;
  ryxSetRawSourceInfo(record, ryxRAWGRAYALPHA, 6, 4);
  ryxSetDestinationType(record, ryxWMP);
  output.attach(record);
  Bytes rows(6 * 2 * 4);
  // Neighbouring bytes differ, so gray and alpha cannot be mistaken for each other: the first
  // pixel is gray 3 with alpha 32.
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint8_t(i * 29 + 3);
  bool ok = true;
  for (int y = 0; ok && y < 4; ++y) ok = ryxWriteNextScanLine(record, rows.data() + y * 12, 12);
  std::string failure;
  const Bytes encoded = output.take(record, ok, &failure);
  ASSERT_FALSE(encoded.empty()) << failure;
  ScratchDir dir;
  const TiffImage oracle = jxrDecode(dir, encoded);
  ASSERT_EQ(oracle.samples, 4);
  // Each gray and alpha pair becomes four samples, so the first pixel, 3 and 32, is expected as 3,
  // 3, 3, 32.
  Bytes expected;
  for (size_t p = 0; p < rows.size(); p += 2)
    expected.insert(expected.end(), {rows[p], rows[p], rows[p], rows[p + 1]});
  EXPECT_TRUE(oracle.data == expected);

  // Read back as RGB with alpha when the record keeps alpha, as RGB
  // without it otherwise.
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "alpha kept" : "alpha left out");
    Record reader;
    ryxSetSourceType(reader, ryxWMP);
    ryxSetSourceBuffer(reader, encoded.data(), uint32_t(encoded.size()));
    // Set before the image information is read, because the alpha count reported from there
    // depends on it.
    ASSERT_TRUE(ryxSetKeepAlphaChannel(reader, keep ? 1 : 0));
    ASSERT_TRUE(ryxGetImageInfo(reader)) << reader.lastMessage();
    EXPECT_EQ(ryxGetSourceColorSpace(reader), ryxCSRGB);
    EXPECT_EQ(ryxGetSourceAlphaCount(reader), keep ? 1 : 0);
    const int32_t samples = keep ? 4 : 3;
    bool ok = true;
    const Bytes read = readRows(reader, 4, 6 * samples, &ok);
    ASSERT_TRUE(ok) << reader.lastMessage();
    // Takes the leading samples of each four-byte pixel. With three of them the alpha is dropped
    // and the colours stay unchanged, so 3, 3, 3, 32 becomes 3, 3, 3.
    Bytes want;
    for (size_t p = 0; p < expected.size(); p += 4)
      want.insert(want.end(), expected.begin() + long(p), expected.begin() + long(p) + samples);
    EXPECT_TRUE(read == want);
  }
}

TEST(WmpWrite, FrameBufferToFileAndCallerStream) {
  const Image image = patternImage(23, 12, 3);
  ScratchDir dir;
  for (bool callerStream : {false, true}) {
    const std::string path = dir.path(callerStream ? "stream.jxr" : "named.jxr");
    // Stays null for the named file, which is how the end of the loop knows whether there is a
    // stream to close.
    FILE *fp = nullptr;
    Record record;
    ryxSetDestinationType(record, ryxWMP);
    if (callerStream) {
      fp = fopen(path.c_str(), "wb");
      ASSERT_TRUE(ryxSetDestinationFilePtr(record, fp));
    } else {
      ASSERT_TRUE(ryxSetDestinationFile(record, path.c_str()));
    }
    ryx_info *info = record;
    // The frame buffer is described by hand and points straight into the image's own storage. The
    // cast is needed because the field is not const; the writer must only read from it.
    info->fbuffer = const_cast<uint8_t *>(image.samples.data());
    info->fbuffersize = uint32_t(image.samples.size());
    info->fbufwidth = 23;
    info->fbufheight = 12;
    info->fbufbitspersample = 8;
    info->fbufcolorspace = ryxRAWRGB;
    const int result = ryxFrameBufferToWMP(info);
    // Done before the assertion, which may leave the test early: the record must not be destroyed
    // while it still points at memory the image owns.
    ryxResetFrameBuffer(info);
    ASSERT_TRUE(result) << record.lastMessage();
    // The record finishes first and the stream is closed next, which flushes its buffer. Only then
    // is the whole file on disk for the oracle to read.
    record.finish();
    if (fp) fclose(fp);
    const TiffImage oracle = jxrDecode(dir, readBytes(path));
    EXPECT_TRUE(oracle.data == image.samples) << callerStream;
  }
}

// --- damaged input ------------------------------------------------------------------

TEST(WmpRead, DamagedSourcesFailWithAMessage) {
  const Bytes whole = encodeImage(ryxWMP, patternImage(64, 48, 3));
  ASSERT_FALSE(whole.empty());
  std::vector<Bytes> damaged;
  // The cuts fall at nothing at all, inside the first bytes, half way through, and just 5 bytes
  // short of the end.
  for (size_t keep : {size_t(0), size_t(10), size_t(40), whole.size() / 2, whole.size() - 5})
    damaged.emplace_back(whole.begin(), whole.begin() + long(keep));
  Bytes garbage = whole;
  // Leaves the first 60 bytes intact and changes every seventh byte from there on. XOR with a
  // nonzero value is certain to alter each byte it touches.
  for (size_t i = 60; i < garbage.size(); i += 7) garbage[i] ^= 0x5A;
  damaged.push_back(garbage);
  for (const Bytes &bytes : damaged) {
    Record record;
    ryxSetSourceType(record, ryxWMP);
    ryxSetSourceBuffer(record, bytes.data(), uint32_t(bytes.size()));
    bool ok = ryxGetImageInfo(record) != 0;
    // The size asked for is that of the undamaged image, 48 rows of 64 * 3 = 192 bytes. A failure
    // in any row clears ok.
    if (ok) readRows(record, 48, 64 * 3, &ok);
    // Damage does not have to be noticed, since changed or missing data may still decode to
    // something. What is required is that a failure leaves a message, and that nothing crashes.
    if (!ok) {
      EXPECT_NE(record.lastMessage(), "") << bytes.size();
    }
  }
}

// An image header claiming a size its few bytes of data cannot describe is
// refused before anything that size is allocated.
TEST(WmpRead, SizeBeyondItsDataIsRefused) {
  Bytes bytes = encodeImage(ryxWMP, patternImage(37, 21, 1));
  // The array has 8 bytes with its closing zero, and that zero is part of the signature in the
  // file, so all 8 are searched for.
  const char signature[] = "WMPHOTO";
  auto at = std::search(bytes.begin(), bytes.end(), signature, signature + 8);
  ASSERT_NE(at, bytes.end());
  // The image header follows the signature. With short sizes the width is at bytes 4 and 5 and the
  // height at 6 and 7.
  const size_t header = size_t(at - bytes.begin()) + 8;
  ASSERT_EQ(bytes[header + 2] & 0x80, 0x80);  // short header: 16-bit sizes
  // 0x3FFF stands for 16384, so the header claims 16384 * 16384 = 268435456 pixels. 0xFFFF stands
  // for 65536 and claims 2 to the power 32, a product that wraps to 0 in 32 bits and would slip
  // past a size check done in that width.
  for (uint8_t high : {uint8_t(0x3F), uint8_t(0xFF)}) {
    // Width and height minus one, big-endian.
    bytes[header + 4] = bytes[header + 6] = high;
    bytes[header + 5] = bytes[header + 7] = 0xFF;
    Record record;
    ryxSetSourceType(record, ryxWMP);
    ryxSetSourceBuffer(record, bytes.data(), uint32_t(bytes.size()));
    // The refusal has to come with the image information, before any row is asked for.
    EXPECT_FALSE(ryxGetImageInfo(record));
    EXPECT_EQ(record.lastMessage(), "The JPEG XR image is too large.");
  }
}

}  // namespace
