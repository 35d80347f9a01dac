// The JPEG writer through the translation library: the caller's
// quantisation tables and sampling factors as they stand in the file, every
// destination kind, CMYK, metadata carried from one JPEG to another, and
// refused input.
#include <gtest/gtest.h>

#include <map>

#include "jpeg_test_tools.h"

namespace {

// Zigzag position -> natural (row-major) position of an 8×8 block.
const int kNaturalOrder[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                               12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                               35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                               58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Tables of a file in natural order, by table number, from its DQT segments.
std::map<int, std::vector<int>> quantTables(const Bytes &jpeg) {
  // A segment's body is read as a run of tables: one byte with the precision in its high half and
  // the table number in its low half, then 64 entries of one or two bytes each.
  std::map<int, std::vector<int>> tables;
  for (const Segment &s : jpegSegments(jpeg)) {
    if (s.marker != 0xDB) continue;
    // One DQT segment may hold several tables back to back, so the position moves on by 1 + 64 or
    // 1 + 128 bytes per table until the body is used up.
    for (size_t at = 0; at < s.body.size();) {
      const int precision = s.body[at] >> 4, number = s.body[at] & 15;
      ++at;
      std::vector<int> table(64);
      for (int k = 0; k < 64; ++k) {
        // Entries stand in zigzag order in the file. The third one, k = 2, belongs at natural
        // position 8, the start of the second row. Two-byte entries have their high byte first.
        table[kNaturalOrder[k]] = precision ? (s.body[at] << 8 | s.body[at + 1]) : s.body[at];
        at += precision ? 2 : 1;
      }
      // A later table with the same number replaces the earlier one.
      tables[number] = table;
    }
  }
  return tables;
}

// Sampling factors (horizontal, vertical) of each component from the frame
// header.
std::vector<std::pair<int, int>> samplingFactors(const Bytes &jpeg) {
  // The body starts at the sample precision, so the component count is byte 5 and the sampling
  // byte of component c is byte 7 + 3c; 0x21 there gives {2, 1}. Frames other than baseline and
  // extended sequential are passed over and leave the list empty.
  std::vector<std::pair<int, int>> factors;
  for (const Segment &s : jpegSegments(jpeg))
    if (s.marker == 0xC0 || s.marker == 0xC1)
      for (int c = 0; c < s.body[5]; ++c) factors.push_back({s.body[7 + 3 * c] >> 4, s.body[7 + 3 * c] & 15});
  return factors;
}

// The last entry is start + 189: 190 for a start of 1 and 209 for a start of 20. Both tables so
// fit 8-bit entries, which a baseline file requires.
std::vector<int> rampTable(int start) {
  std::vector<int> table(64);
  for (int i = 0; i < 64; ++i) table[i] = start + i * 3;  // distinct, so that any reordering shows
  return table;
}

TEST(JpegWrite, QuantisationTablesAndSamplingStandAsGiven) {
  const std::vector<int> luma = rampTable(1), chroma = rampTable(20);
  const int32_t horizontal[3] = {2, 1, 1}, vertical[3] = {1, 1, 1};
  const Bytes jpeg = encodeImage(ryxJPEG, patternImage(40, 24, 3), [&](ryx_info *info) {
    ASSERT_TRUE(ryxSetQuantizationTable(info, luma.data(), 0));
    ASSERT_TRUE(ryxSetQuantizationTable(info, chroma.data(), 1));
    ASSERT_TRUE(ryxSetSubSampling(info, horizontal, vertical, 3));
  });
  ASSERT_FALSE(jpeg.empty());
  // Indexing a map adds an empty table for a missing number, so a table absent from the file fails
  // the comparison instead of crashing the test.
  auto tables = quantTables(jpeg);
  EXPECT_EQ(tables[0], luma);
  EXPECT_EQ(tables[1], chroma);
  std::vector<std::pair<int, int>> expected = {{2, 1}, {1, 1}, {1, 1}};
  EXPECT_EQ(samplingFactors(jpeg), expected);
  // Baseline (marker 0xC0) allows no 16-bit quantisation entries, so this also shows that tables
  // of small values did not push the writer into another frame type.
  bool baseline = false;
  for (const Segment &s : jpegSegments(jpeg)) baseline |= s.marker == 0xC0;
  EXPECT_TRUE(baseline);

  ScratchDir dir;
  writeBytes(dir.path("q.jpg"), jpeg);
  const std::string verbose = identifyVerbose(dir.path("q.jpg"));
  EXPECT_NE(verbose.find("sampling-factor: 2x1,1x1,1x1"), std::string::npos) << verbose;
  // The ramps reach quantisation steps of 190 and 209, so a wide tolerance is needed; this checks
  // that the picture is recognisably the same, not its fidelity.
  EXPECT_LE(largestDifference(djpegOf(dir.path("q.jpg")), patternImage(40, 24, 3)), 40);
}

// With every step at 1, quantisation merely rounds coefficients to whole numbers, so what remains
// is rounding error. 33×17 is no multiple of 8, so the partly filled edge blocks are covered too.
TEST(JpegWrite, TablesOfOneAreNearlyLossless) {
  const std::vector<int> ones(64, 1);
  const Image image = patternImage(33, 17, 1);
  const Bytes jpeg =
      encodeImage(ryxJPEG, image, [&](ryx_info *info) { ryxSetQuantizationTable(info, ones.data(), 0); });
  ScratchDir dir;
  writeBytes(dir.path("g.jpg"), jpeg);
  EXPECT_EQ(quantTables(jpeg)[0], ones);
  EXPECT_LE(largestDifference(djpegOf(dir.path("g.jpg")), image), 2);
}

enum class Dest { File, Buffer, Bounded, Function };

// Returning the full size tells the writer that all bytes were taken. The user pointer is the
// collecting vector, which has to outlive the record that calls this.
int32_t appendTo(const uint8_t *bytes, int32_t size, void *user) {
  static_cast<Bytes *>(user)->insert(static_cast<Bytes *>(user)->end(), bytes, bytes + size);
  return size;
}

class JpegDestinations : public ::testing::TestWithParam<Dest> {};

// The destination must not influence the encoding: each kind has to deliver the very bytes that
// encodeImage gives for the same picture with default settings.
TEST_P(JpegDestinations, OutputDecodesWithDjpeg) {
  const Image image = patternImage(50, 30, 3);
  const Bytes reference = encodeImage(ryxJPEG, image);
  ScratchDir dir;
  const std::string path = dir.path("out.jpg");
  // 65536 bytes are ample for the bounded case, as the raw picture is just 50 × 30 × 3 = 4500
  // bytes.
  Bytes collected(1 << 16);
  uint32_t written = 0;
  // The library sets this in the Buffer case and the test frees it with free(); in the other cases
  // it stays null, which free() ignores.
  uint8_t *block = nullptr;
  {
    Record record;
    ryxSetRawSourceInfo(record, ryxRAWRGB, image.width, image.height);
    ryxSetDestinationType(record, ryxJPEG);
    switch (GetParam()) {
      case Dest::File:
        ryxSetDestinationFile(record, path.c_str());
        break;
      case Dest::Buffer:
        ryxSetDestinationBuffer(record, &block, &written);
        break;
      case Dest::Bounded:
        ryxSetDestinationBoundedBuffer(record, collected.data(), uint32_t(collected.size()), &written);
        break;
      case Dest::Function:
        // The vector starts out as 65536 zero bytes for the bounded case; without clearing it,
        // appendTo would add the file after them.
        collected.clear();
        ryxSetDestinationFunction(record, appendTo, 100, &collected);
        break;
    }
    // A row is 50 pixels of 3 bytes, hence 150 bytes, and row r starts at sample r × 150.
    for (int r = 0; r < image.height; ++r)
      ASSERT_TRUE(ryxWriteNextScanLine(record, &image.samples[size_t(r) * 150], 150)) << record.lastMessage();
  }
  Bytes out;
  if (GetParam() == Dest::File) out = readBytes(path);
  if (GetParam() == Dest::Buffer) out.assign(block, block + written);
  if (GetParam() == Dest::Bounded) out.assign(collected.begin(), collected.begin() + written);
  if (GetParam() == Dest::Function) out = collected;
  free(block);
  EXPECT_EQ(out, reference);
  writeBytes(path, out);
  EXPECT_LE(largestDifference(djpegOf(path), image), 30);
}

INSTANTIATE_TEST_SUITE_P(Kinds, JpegDestinations,
                         ::testing::Values(Dest::File, Dest::Buffer, Dest::Bounded, Dest::Function));

TEST(JpegWrite, BoundedBufferTooSmallFailsTheLastRow) {
  const Image image = patternImage(64, 64, 3);
  Bytes small(200);
  uint32_t written = 0;
  Record record;
  ryxSetRawSourceInfo(record, ryxRAWRGB, 64, 64);
  ryxSetDestinationType(record, ryxJPEG);
  ryxSetDestinationBoundedBuffer(record, small.data(), uint32_t(small.size()), &written);
  bool ok = true;
  // The loop ends at the first refused row, so the test passes whichever row reports that 200
  // bytes are too few.
  for (int r = 0; ok && r < 64; ++r) ok = ryxWriteNextScanLine(record, &image.samples[size_t(r) * 192], 192);
  EXPECT_FALSE(ok);
  // Even after the failure, the reported length must not exceed the room the caller gave.
  EXPECT_LE(written, small.size());
}

TEST(JpegWrite, CmykIsWrittenTheAdobeWay) {
  const Image inks = patternImage(24, 16, 4);
  const Bytes jpeg = encodeImage(ryxJPEG, inks, [](ryx_info *info) { ryxSetDestinationQuality(info, 100); });
  ASSERT_FALSE(jpeg.empty());
  ScratchDir dir;
  writeBytes(dir.path("cmyk.jpg"), jpeg);
  // An ink inversion that the decoder did not undo would turn 0 into 255, far outside the
  // tolerance of 4 that quality 100 leaves for rounding.
  Image seen{24, 16, 4, 8, magickPixels(dir.path("cmyk.jpg"), "cmyk", 8)};
  EXPECT_LE(largestDifference(seen, inks), 4);
}

TEST(JpegWrite, RefusesRowsJpegCannotHold) {
  std::string failure;
  EXPECT_TRUE(encodeImage(ryxJPEG, patternImage(8, 8, 1, 16), {}, &failure).empty());
  EXPECT_EQ(failure, "JPEG can only be written from 8-bit samples.");
}

// Metadata read from one JPEG is written into another, segment by segment.
TEST(JpegWrite, MetadataIsCarriedFromJpegToJpeg) {
  // The smallest useful EXIF block: a little-endian TIFF header pointing to offset 8, where a
  // directory with zero entries stands; 10 bytes in all.
  const Bytes exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0};
  const std::string xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"></x:xmpmeta>";
  const std::string comment = "made by the writer test";
  ryx_metadata *source = ryxInitMetadata(nullptr);
  ryxAddMetadataRecord(source, ryxMETAEXIF, 0, 0, exif.data(), uint32_t(exif.size()));
  ryxAddMetadataRecord(source, ryxMETAXMP, 0, 0, xmp.data(), uint32_t(xmp.size()));
  ryxAddMetadataRecord(source, ryxMETACOMMENT, 0, 0, comment.data(), uint32_t(comment.size()));
  const Bytes first =
      encodeImage(ryxJPEG, patternImage(16, 16, 3), [&](ryx_info *info) { ryxWriteMetadata(info, source); });
  ryxDestroyMetadata(&source);

  ryx_metadata *md = nullptr;
  Bytes second;
  {
    Record reader;
    ryxSetSourceType(reader, ryxJPEG);
    ryxSetSourceBuffer(reader, first.data(), uint32_t(first.size()));
    md = ryxInitMetadata(reader);
    ASSERT_TRUE(ryxReadMetadata(reader, md));
    ASSERT_TRUE(ryxGetImageInfo(reader));
    // Exactly the three records that were put in: segments the writer adds for itself must not
    // come back as metadata.
    ASSERT_EQ(ryxGetMetadataCount(md), 3);
    Image image = readImage(reader);
    second = encodeImage(ryxJPEG, image, [&](ryx_info *info) { ryxWriteMetadata(info, md); });
  }
  int32_t kind = 0;
  const uint8_t *data = nullptr;
  uint32_t length = 0;
  // The list is read after the reader's scope has ended, so its records must not depend on that
  // record still existing. The bytes are compared before the list that holds them is destroyed.
  ASSERT_TRUE(ryxGetMetadataRecord(md, 0, &kind, nullptr, nullptr, &data, &length));
  EXPECT_EQ(kind, ryxMETAEXIF);
  EXPECT_EQ(Bytes(data, data + length), exif);
  ryxDestroyMetadata(&md);

  ScratchDir dir;
  writeBytes(dir.path("second.jpg"), second);
  const std::string verbose = identifyVerbose(dir.path("second.jpg"));
  // The 10 bytes given plus the 6-byte "Exif" identifier with its two zero bytes make 16.
  EXPECT_NE(verbose.find("Profile-exif: 16 bytes"), std::string::npos) << verbose;
  EXPECT_NE(verbose.find("Profile-xmp: " + std::to_string(xmp.size()) + " bytes"), std::string::npos);
  EXPECT_NE(verbose.find("comment: " + comment), std::string::npos);
}

}  // namespace
