// Reading through libryxcore: every source kind with the test module, raw
// rows, header queries, pages, exact row filling, frame-only modules and
// metadata.
#include "ryx_test_support.h"

#include <cstring>

namespace ryxtest {
namespace {

// Exercises the reading side of the library: a source is attached to the record, the header is
// queried, and rows are pulled and compared with generated pixels. One parameterised fixture
// repeats the same two tests over a file name, an open stream, a memory block and a callback, so
// the rows must not depend on where the bytes come from. The remaining tests use memory blocks and
// look at row requests of odd size, page changes, truncated data, metadata and refused settings.
// This page has 15-byte rows, 5 pixels of 3 bytes, and 60 bytes of pixels in all.
const Page kRgb{5, 4, ryxRAWRGB, 8};

// Borrows the vector, which must outlive the reading. pos is the number of bytes already handed
// out.
struct ChunkReader {
  const std::vector<uint8_t> *bytes;
  size_t pos = 0;
  int32_t calls = 0;
};

int32_t readChunk(uint8_t *dest, int32_t size, void *user) {
  auto *r = static_cast<ChunkReader *>(user);
  r->calls++;
  // Clamping to what is left keeps the copy inside the vector. Asked for 7 bytes with 4 remaining,
  // it copies and returns 4, and the next call returns 0 as the end of the data.
  size_t n = std::min<size_t>(static_cast<size_t>(size), r->bytes->size() - r->pos);
  memcpy(dest, r->bytes->data() + r->pos, n);
  r->pos += n;
  return static_cast<int32_t>(n);
}

enum class Kind { FileName, Stream, Buffer, Function };

class SourceKinds : public FileTest, public ::testing::WithParamInterface<Kind> {
 protected:
  // Points the record at the bytes through the kind under test; a stream
  // starts after 5 bytes of other data.
  void setSource(const std::vector<uint8_t> &bytes) {
    // The bytes must stay alive in the calling test, because the callback kind keeps a pointer to
    // them. A failed ASSERT leaves only this helper, not the test that called it.
    switch (GetParam()) {
      case Kind::FileName:
        path = tempPath("src");
        writeFile(path, bytes);
        ASSERT_TRUE(ryxSetSourceFile(info, path.c_str()));
        break;
      case Kind::Stream: {
        path = tempPath("stream");
        std::vector<uint8_t> withPrefix = {9, 9, 9, 9, 9};
        withPrefix.insert(withPrefix.end(), bytes.begin(), bytes.end());
        writeFile(path, withPrefix);
        stream = fopen(path.c_str(), "rb");
        ASSERT_NE(stream, nullptr);
        // The stream is handed over positioned behind the five nines. A reader that rewound to the
        // start of the file would meet them instead of the header and fail.
        fseek(stream, 5, SEEK_SET);
        ASSERT_TRUE(ryxSetSourceFilePtr(info, stream));
        break;
      }
      case Kind::Buffer:
        ASSERT_TRUE(ryxSetSourceBuffer(info, bytes.data(), static_cast<uint32_t>(bytes.size())));
        break;
      case Kind::Function:
        reader.bytes = &bytes;
        // Seven is smaller than the 15-byte RGB row and does not divide it, nor the 6-byte gray
        // row, so pieces of that size end inside rows and have to be joined. The reader is a
        // fixture member because the record goes on calling it after this function returns.
        ASSERT_TRUE(ryxSetSourceFunction(info, readChunk, 7, &reader));
        break;
    }
  }
  ChunkReader reader;
};

// The header values come from the encoded image, as the test supplies no geometry itself. After
// four rows of 15 bytes the source is used up, and a fifth request must fail rather than repeat a
// row or return stale bytes.
TEST_P(SourceKinds, ModuleSourceDeliversEveryRowAndTheHeader) {
  std::vector<uint8_t> bytes = encodeImage(kRgb, 1);
  ASSERT_TRUE(ryxSetSourceType(info, kTestFormat));
  setSource(bytes);
  ASSERT_TRUE(ryxGetImageInfo(info)) << lastMessage(info);
  EXPECT_EQ(ryxGetSourceWidth(info), 5);
  EXPECT_EQ(ryxGetSourceHeight(info), 4);
  EXPECT_EQ(ryxGetSourceColorSpace(info), ryxCSRGB);
  EXPECT_EQ(ryxGetSourceBitsPerSample(info), 8);
  EXPECT_EQ(ryxGetNumPages(info), 1);
  EXPECT_FLOAT_EQ(ryxGetSourceXDPI(info), 300.0f);
  EXPECT_STREQ(ryxGetSourceImageDescription(info), "test image");
  EXPECT_EQ(ryxGetColorSpaceIfConvertedToRaw(info), ryxRAWRGB);
  EXPECT_EQ(readAll(15, 4), pixels(kRgb, 1));
  uint8_t extra[15];
  EXPECT_FALSE(ryxReadNextScanLine(info, extra, 15)) << "a row past the last one";
}

TEST_P(SourceKinds, RawRowsAreReadAsTheyStand) {
  Page gray{6, 3, ryxRAWGRAY, 8};
  std::vector<uint8_t> bytes = pixels(gray, 4);
  setSource(bytes);
  // Raw bytes carry no header, so width, height and layout must be given before the header query
  // can succeed. No source type is set: a record without one treats its source as raw.
  ASSERT_TRUE(ryxSetRawSourceInfo(info, ryxRAWGRAY, 6, 3));
  ASSERT_TRUE(ryxGetImageInfo(info)) << lastMessage(info);
  EXPECT_EQ(ryxGetSourceColorSpace(info), ryxCSGRAY);
  EXPECT_EQ(readAll(6, 3), bytes);
  uint8_t extra[6];
  EXPECT_FALSE(ryxReadNextScanLine(info, extra, 6));
  // All 18 bytes, 3 rows of 6, are consumed, so the extra request runs into the end of the source.
  EXPECT_EQ(lastMessage(info), "The raw source ended before the row was complete.");
}

INSTANTIATE_TEST_SUITE_P(AllKinds, SourceKinds,
                         ::testing::Values(Kind::FileName, Kind::Stream, Kind::Buffer, Kind::Function));

using Reading = RecordTest;

TEST_F(Reading, ARequestSpanningRowsIsFilledExactlyOrFails) {
  std::vector<uint8_t> bytes = encodeImage(kRgb, 1);
  ASSERT_TRUE(ryxSetSourceType(info, kTestFormat));
  ASSERT_TRUE(ryxSetSourceBuffer(info, bytes.data(), static_cast<uint32_t>(bytes.size())));
  std::vector<uint8_t> two(30);
  // The first read also starts the module's reader, as no header query came before. Thirty bytes
  // cover rows one and two in a single call. The next request wants 45 while two rows remain, so
  // it fails and its message reports 30 of 45.
  ASSERT_TRUE(ryxReadNextScanLine(info, two.data(), 30)) << lastMessage(info);
  std::vector<uint8_t> expected = pixels(kRgb, 1);
  EXPECT_TRUE(std::equal(two.begin(), two.end(), expected.begin()));
  std::vector<uint8_t> three(45);
  EXPECT_FALSE(ryxReadNextScanLine(info, three.data(), 45)) << "only two rows are left";
  EXPECT_EQ(lastMessage(info), "The source ended after 30 of 45 bytes of a row.");
}

TEST_F(Reading, TruncatedDataFailsTheRowWithTheModulesText) {
  std::vector<uint8_t> bytes = encodeImage(kRgb, 1);
  // Keeps the 16-byte header, two full rows and 4 of the third row's 15 bytes. The header query
  // still succeeds, and the error appears only when the broken row is requested.
  bytes.resize(16 + 15 * 2 + 4);
  ASSERT_TRUE(ryxSetSourceType(info, kTestFormat));
  ASSERT_TRUE(ryxSetSourceBuffer(info, bytes.data(), static_cast<uint32_t>(bytes.size())));
  ASSERT_TRUE(ryxGetImageInfo(info));
  std::vector<uint8_t> row(15);
  EXPECT_TRUE(ryxReadNextScanLine(info, row.data(), 15));
  EXPECT_TRUE(ryxReadNextScanLine(info, row.data(), 15));
  EXPECT_FALSE(ryxReadNextScanLine(info, row.data(), 15));
  EXPECT_EQ(lastMessage(info), "Test module: the image data ends early.");
}

TEST_F(Reading, PagesAreSelectedOneBasedAndCheckedAgainstTheCount) {
  std::vector<uint8_t> bytes = encodeImage(kRgb, 3);
  ASSERT_TRUE(ryxSetSourceType(info, kTestFormat));
  ASSERT_TRUE(ryxSetSourceBuffer(info, bytes.data(), static_cast<uint32_t>(bytes.size())));
  ASSERT_TRUE(ryxGetImageInfo(info));
  EXPECT_EQ(ryxGetNumPages(info), 3);
  std::vector<uint8_t> row(15);
  // Leaves page 1 partly read, so selecting another page has to drop the position inside it. Going
  // from page 3 back to page 2 then shows that pages can be selected backwards too.
  ASSERT_TRUE(ryxReadNextScanLine(info, row.data(), 15));
  ASSERT_TRUE(ryxSetCurrentPage(info, 3)) << lastMessage(info);
  EXPECT_EQ(readAll(15, 4), pixels(kRgb, 3));
  ASSERT_TRUE(ryxSetCurrentPage(info, 2));
  EXPECT_EQ(readAll(15, 4), pixels(kRgb, 2));
  EXPECT_FALSE(ryxSetCurrentPage(info, 4));
  EXPECT_EQ(lastMessage(info), "Page 4 is out of range (1..3).");
  EXPECT_FALSE(ryxSetCurrentPage(info, 0));
}

TEST_F(Reading, AModuleWithoutRowReaderIsReadThroughItsFrame) {
  // Thirteen pixels of one bit take 2 bytes a row, 13 rounded up to 16 bits, which is why rows are
  // read as 2 bytes by 5.
  Page bilevel{13, 5, ryxRAWBILEVEL, 1};
  std::vector<uint8_t> bytes = encodeImage(bilevel, 1);
  ASSERT_TRUE(ryxSetSourceType(info, kFrameFormat));
  ASSERT_TRUE(ryxSetSourceBuffer(info, bytes.data(), static_cast<uint32_t>(bytes.size())));
  ASSERT_TRUE(ryxGetImageInfo(info)) << lastMessage(info);
  EXPECT_EQ(ryxGetSourceColorSpace(info), ryxCSBILEVELBLACK1);
  EXPECT_EQ(readAll(2, 5), pixels(bilevel, 1));
  uint8_t extra[2];
  EXPECT_FALSE(ryxReadNextScanLine(info, extra, 2));
  EXPECT_EQ(lastMessage(info), "No more rows in the source.");
}

TEST_F(Reading, ANewSourceTypeStartsItsReaderAfresh) {
  std::vector<uint8_t> bytes = encodeImage(kRgb, 1);
  ASSERT_TRUE(ryxSetSourceType(info, kTestFormat));
  ASSERT_TRUE(ryxSetSourceBuffer(info, bytes.data(), static_cast<uint32_t>(bytes.size())));
  std::vector<uint8_t> row(15);
  ASSERT_TRUE(ryxReadNextScanLine(info, row.data(), 15));
  // One row has already been read through the first module. The buffer is not set again, yet the
  // new type delivers all four rows from the top.
  ASSERT_TRUE(ryxSetSourceType(info, kFrameFormat));
  EXPECT_EQ(readAll(15, 4), pixels(kRgb, 1));
}

TEST_F(Reading, MetadataIsCollectedWhenTheHeaderIsRead) {
  std::vector<uint8_t> bytes = encodeImage(kRgb, 2);
  ryx_metadata *md = ryxInitMetadata(info);
  ASSERT_NE(md, nullptr);
  ASSERT_TRUE(ryxSetSourceType(info, kTestFormat));
  ASSERT_TRUE(ryxSetSourceBuffer(info, bytes.data(), static_cast<uint32_t>(bytes.size())));
  // Attached before any header is read, so the queries below fill it. Page 1 and then page 2 are
  // read, and the count stays 1 instead of growing to 2.
  ASSERT_TRUE(ryxReadMetadata(info, md));
  ASSERT_TRUE(ryxGetImageInfo(info));
  ASSERT_TRUE(ryxSetCurrentPage(info, 2));
  ASSERT_EQ(ryxGetMetadataCount(md), 1) << "a page's header read replaces the records";
  int32_t kind = 0;
  const uint8_t *data = nullptr;
  uint32_t length = 0;
  ASSERT_TRUE(ryxGetMetadataRecord(md, 0, &kind, nullptr, nullptr, &data, &length));
  EXPECT_EQ(kind, ryxMETACOMMENT);
  // The length is passed explicitly, so the comparison does not depend on a terminating zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(data), length), "test page");
  ryxDestroyInfo(&info);
  EXPECT_EQ(ryxGetMetadataCount(md), 1) << "the record outlives the translation";
  ryxDestroyMetadata(&md);
  EXPECT_EQ(md, nullptr);
}

TEST_F(Reading, BadSourceSettingsFailCleanly) {
  EXPECT_FALSE(ryxSetSourceType(info, 999));
  EXPECT_FALSE(ryxSetSourceType(info, ryxJPEGASC85)) << "a destination-only code";
  EXPECT_FALSE(ryxSetSourceFile(info, "/nonexistent/ryx/source"));
  EXPECT_FALSE(ryxSetSourceBuffer(info, nullptr, 10));
  EXPECT_FALSE(ryxSetRawSourceInfo(info, ryxRAWNONE, 10, 10));
  EXPECT_FALSE(ryxSetRawSourceInfo(info, ryxRAWRGB, 0, 10));
  // Four bytes a pixel times 2147483647 pixels is 8589934588, far beyond a 32-bit row length.
  // Pixel count alone would still fit.
  EXPECT_FALSE(ryxSetRawSourceInfo(info, ryxRAWCMYK, INT32_MAX, 1)) << "a row beyond 2^31 bytes";
  // Also shows that none of the refused calls above left a usable source behind.
  EXPECT_FALSE(ryxGetImageInfo(info)) << "no source yet";
  uint8_t row[4];
  EXPECT_FALSE(ryxReadNextScanLine(info, row, 4));
  EXPECT_FALSE(ryxReadNextScanLine(nullptr, row, 4));
  EXPECT_FALSE(ryxGetImageInfo(nullptr));
}

TEST_F(Reading, NotATestImageIsRefusedByTheModule) {
  // Forty bytes are more than the 16 of a header, so the refusal is due to the content and not to
  // missing data.
  std::vector<uint8_t> bytes(40, 0x11);
  ASSERT_TRUE(ryxSetSourceType(info, kTestFormat));
  ASSERT_TRUE(ryxSetSourceBuffer(info, bytes.data(), static_cast<uint32_t>(bytes.size())));
  EXPECT_FALSE(ryxGetImageInfo(info));
  EXPECT_EQ(lastMessage(info), "Test module: not a test image.");
}

}  // namespace
}  // namespace ryxtest
