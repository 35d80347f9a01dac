// TIFF input beyond the rows themselves: page choice and page count, extra
// samples kept as alpha channels with their names, the image description,
// 16-bit samples in the machine's byte order, and metadata carried from a
// TIFF or JPEG input to an output of the same format.
#include <stdio.h>
#include <string.h>

#include "input_formats.h"
#include "log_capture.h"

namespace {

using namespace input_test;

// Owns one process handle for the length of a scope. A failed ASSERT returns from the test at
// once, and the destructor still destroys the handle then. It must not be copied, since both
// copies would destroy the same handle.
struct Process {
  ProcessADT *p = QIL_createProcessADT();
  ~Process() { QIL_destroyProcessADT(&p); }
};

// Page k (1-based) of the three: 3 + k rows, 4 + k columns, gray.
TiffPage pageOf(int k) {
  // SetUp writes these pages and the tests call this again for the rows they expect, so the same k
  // must give the same page each time.
  TiffPage page;
  page.rows = 3 + k;
  page.cols = 4 + k;
  page.pixels = pattern(page.rows, page.cols, 1);
  // The shift is 40, 80 or 120, wrapping at 256, so pages differ in their sample values as well as
  // in size and rows from the wrong page do not pass.
  for (uint8_t &b : page.pixels) b = (uint8_t)(b + 40 * k);
  // Only the middle page is compressed, so choosing pages also covers a change of compression
  // within one file.
  page.compression = k == 2 ? COMPRESSION_LZW : COMPRESSION_NONE;
  return page;
}

// GoogleTest builds a new fixture for each test, so every test works on its own freshly written
// file.
class ThreePages : public testing::Test {
 protected:
  void SetUp() override {
    path = dir.file("pages.tif");
    // The order in this list sets the page numbers: pageOf(1) is page 1 for QIL_setImageToExtract.
    writeTiff(path, {pageOf(1), pageOf(2), pageOf(3)});
  }
  TempDir dir;
  std::string path;
};

TEST_F(ThreePages, EachPageIsReadWhenChosen) {
  for (int k = 1; k <= 3; ++k)
    for (bool byStream : {false, true}) {
      // A new process for each pair of page and input kind keeps an earlier page choice from
      // carrying over.
      Process a;
      FILE *stream = byStream ? fopen(path.c_str(), "rb") : nullptr;
      if (byStream) {
        ASSERT_EQ(QIL_setFilePointerIn(a.p, stream, QIL_ImageTiff, 0, 0, 0, 0, 0, 0), 0);
      } else {
        ASSERT_EQ(QIL_setFileNameIn(a.p, path.c_str(), QIL_ImageTiff, 0, 0, 0, 0, 0, 0), 0);
      }
      // The choice comes before the first query, so that the size reported is already that of page
      // k: for k = 2, 5 rows and 6 columns.
      ASSERT_EQ(QIL_setImageToExtract(a.p, (uint32_t)k), 0);
      uint32_t rows = 0, cols = 0;
      ASSERT_EQ(QIL_getImageInfoIn(a.p, &rows, &cols, nullptr, nullptr, nullptr), 0);
      EXPECT_EQ(rows, 3u + k);
      EXPECT_EQ(cols, 4u + k);
      bool ok = false;
      EXPECT_EQ(runToRaw(a.p, &ok), pageOf(k).pixels) << k;
      EXPECT_TRUE(ok);
      // The stream belongs to the test and is closed only after the run has read its rows from it.
      if (stream) fclose(stream);
    }
}

// The count is 3 for a named file and -1 for a stream or a memory buffer holding the same three
// pages.
TEST_F(ThreePages, PageCountNeedsAFileName) {
  Process byName, byStream, byBuffer;
  ASSERT_EQ(QIL_setFileNameIn(byName.p, path.c_str(), QIL_ImageTiff, 0, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(QIL_getNumberOfImagesIn(byName.p), 3);
  FILE *stream = fopen(path.c_str(), "rb");
  ASSERT_EQ(QIL_setFilePointerIn(byStream.p, stream, QIL_ImageTiff, 0, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(QIL_getNumberOfImagesIn(byStream.p), -1);
  Bytes file = readFile(path);
  ASSERT_EQ(
      QIL_setBufferIn(byBuffer.p, file.data(), (uint32_t)file.size(), QIL_ImageTiff, 0, 0, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(QIL_getNumberOfImagesIn(byBuffer.p), -1);
  // A memory-buffer input always reads its first page.
  LogCapture log;
  // The call returns 0 although page 3 is not taken up. Only the logged warning and the rows of
  // page 1 below show that it was ignored.
  EXPECT_EQ(QIL_setImageToExtract(byBuffer.p, 3), 0);
  EXPECT_TRUE(log.mentions("QIL_setimageToExtract: WARNING - function call has no effect."));
  bool ok = false;
  EXPECT_EQ(runToRaw(byBuffer.p, &ok), pageOf(1).pixels);
  fclose(stream);
}

TEST_F(ThreePages, APageBeyondTheLastFailsTheSetUp) {
  LogCapture log;
  Process a;
  ASSERT_EQ(QIL_setFileNameIn(a.p, path.c_str(), QIL_ImageTiff, 0, 0, 0, 0, 0, 0), 0);
  // Page 4 is accepted here without an error. The page count is compared when the header is read,
  // so the failure appears in the query below.
  ASSERT_EQ(QIL_setImageToExtract(a.p, 4), 0);
  EXPECT_EQ(QIL_getImageInfoIn(a.p, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_TRUE(log.contains("QIL_readFileHeader: ERROR - cannot extract image 4 from TIFF file " + path +
                           " which contains only 3 image(s)\n"))
      << log.all();
  // Starting from true makes sure that the false checked below was written by the run.
  bool ok = true;
  runToRaw(a.p, &ok);
  EXPECT_FALSE(ok);
}

TEST(TiffAlpha, ExtraSamplesKeptWithTheirNames) {
  TempDir dir;
  TiffPage page;
  page.rows = 4;
  page.cols = 3;
  page.channels = 5;
  page.extraSamples = 2;
  page.photometric = PHOTOMETRIC_RGB;
  page.pixels = pattern(4, 3, 5);
  page.description = "Five samples a pixel";
  const std::string path = dir.file("alpha.tif");
  writeTiff(path, {page});
  for (bool keep : {false, true}) {
    LogCapture log;
    Process a;
    if (keep) {
      ASSERT_EQ(QIL_setKeepAlphaChannels(a.p), 0);
    }
    ASSERT_EQ(QIL_setFileNameIn(a.p, path.c_str(), QIL_ImageTiff, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(QIL_getAlphaCountIn(a.p), keep ? 2 : 0);
    // Null marks an entry that the query has not filled in, which the checks on names[1] rely on.
    char *names[2] = {nullptr, nullptr};
    // Room for one name is too little for two alpha channels. The call still returns 0, logs a
    // message and leaves names[1] alone. With alpha dropped there are no names to return, so no
    // message is expected.
    EXPECT_EQ(QIL_getAlphaNamesIn(a.p, names, 1), 0);
    EXPECT_EQ(log.contains("QIL_getAlphaNamesIn: Not enough space in array to contain all the alpha names\n"),
              keep);
    EXPECT_EQ(names[1], nullptr);
    if (keep) {
      EXPECT_EQ(QIL_getAlphaNamesIn(a.p, names, 2), 0);
      ASSERT_NE(names[0], nullptr);
      ASSERT_NE(names[1], nullptr);
      EXPECT_STREQ(names[0], "Alpha 1");
      EXPECT_STREQ(names[1], "Alpha 2");
    }
    char *description = nullptr;
    ASSERT_EQ(QIL_getImageDescriptionIn(a.p, &description), 0);
    EXPECT_STREQ(description, "Five samples a pixel");
    uint32_t channels = 0;
    ASSERT_EQ(QIL_getImageInfoIn(a.p, nullptr, nullptr, &channels, nullptr, nullptr), 0);
    EXPECT_EQ(channels, keep ? 5u : 3u);
    Bytes expected = page.pixels;
    if (!keep) {
      expected.clear();
      // Each pixel is five samples, of which the first three are colour: bytes 0 to 2 are kept, 3
      // and 4 skipped, then 5 to 7 kept. The 60 bytes become 36.
      for (size_t i = 0; i < page.pixels.size(); i += 5)
        expected.insert(expected.end(), page.pixels.begin() + (long)i, page.pixels.begin() + (long)i + 3);
    }
    bool ok = false;
    EXPECT_EQ(runToRaw(a.p, &ok), expected);
    EXPECT_TRUE(ok);
    // The queries answer after the run too; the names and the description
    // stay readable.
    EXPECT_EQ(QIL_getAlphaCountIn(a.p), keep ? 2 : 0);
    if (keep) {
      EXPECT_STREQ(names[1], "Alpha 2");
    }
    EXPECT_STREQ(description, "Five samples a pixel");
  }
}

// 16-bit TIFFs of either byte order: words in the machine's order when 16
// bits are asked for, else the most significant byte of each.
TEST(TiffInput, SixteenBitSamplesInTheMachinesOrder) {
  for (uint16_t channels : {1, 3})
    for (bool bigEndian : {false, true}) {
      TempDir dir;
      TiffPage page;
      page.rows = 3;
      page.cols = 4;
      page.channels = channels;
      page.bits = 16;
      page.photometric = channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
      // Compression changes together with byte order, so a failure in the big-endian case alone
      // may come from either of them.
      page.compression = bigEndian ? COMPRESSION_LZW : COMPRESSION_NONE;
      std::vector<uint16_t> words((size_t)3 * 4 * channels);
      // The step 4099 is 0x1003, so both bytes change from one sample to the next: 0x0011, 0x1014,
      // 0x2017. Swapped bytes or the wrong half of a word therefore show up.
      for (size_t i = 0; i < words.size(); ++i) words[i] = (uint16_t)(i * 4099 + 17);
      page.pixels.resize(words.size() * 2);
      // The words are copied as they lie in memory, so page.pixels is in the machine's order
      // whichever order the file gets. That makes it the expected result when 16 bits are asked
      // for.
      memcpy(page.pixels.data(), words.data(), page.pixels.size());
      const std::string path = dir.file("wide.tif");
      writeTiff(path, {page}, bigEndian);
      for (bool ask : {false, true}) {
        Process a;
        ASSERT_EQ(QIL_setFileNameIn(a.p, path.c_str(), QIL_ImageTiff, 0, 0, 0, 0, 0, 0), 0);
        if (ask) {
          ASSERT_EQ(QIL_setBitDepthIn(a.p, 16), 0);
        }
        uint32_t bits = 0;
        ASSERT_EQ(QIL_getImageInfoIn(a.p, nullptr, nullptr, nullptr, &bits, nullptr), 0);
        EXPECT_EQ(bits, ask ? 16u : 8u);
        bool ok = false;
        Bytes got = runToRaw(a.p, &ok);
        EXPECT_TRUE(ok);
        Bytes expected;
        if (ask) {
          expected = page.pixels;
        } else {
          // The low byte is cut off: 0x1014 gives 0x10.
          for (uint16_t w : words) expected.push_back((uint8_t)(w >> 8));
        }
        EXPECT_EQ(got, expected) << channels << " channels, big-endian " << bigEndian << ", asked " << ask;
      }
    }
}

// Metadata preserved from the input reaches an output of the same format.
TEST(PreservedMetadata, TiffXmpPacketReachesTheOutput) {
  TempDir dir;
  TiffPage page;
  page.rows = 3;
  page.cols = 5;
  page.pixels = pattern(3, 5, 1);
  page.xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF/></x:xmpmeta>";
  const std::string in = dir.file("in.tif"), out = dir.file("out.tif");
  writeTiff(in, {page});
  Process a;
  ASSERT_EQ(QIL_setPreserveMetadata(a.p), 0);
  ASSERT_EQ(QIL_setFileNameIn(a.p, in.c_str(), QIL_ImageTiff, 0, 0, 0, 0, 0, 0), 0);
  ASSERT_EQ(QIL_setFileNameOut(a.p, out.c_str(), QIL_ImageTiff, 1), 0);
  ASSERT_EQ(QIL_doProcess(a.p), 0);
  // The output is read back with libtiff itself, so the check does not depend on the library's own
  // TIFF input.
  TIFF *tif = TIFFOpen(out.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  uint32_t length = 0;
  void *data = nullptr;
  ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_XMLPACKET, &length, &data));
  // The packet comes with a length and need not end in a zero byte. The pointer belongs to the
  // open TIFF, so the text is copied before TIFFClose.
  EXPECT_EQ(std::string((const char *)data, length), page.xmp);
  TIFFClose(tif);
}

TEST(PreservedMetadata, JpegCommentReachesTheOutput) {
  TempDir dir;
  const std::string in = dir.file("in.jpg"), out = dir.file("out.jpg");
  const Bytes pixels = pattern(8, 8, 3);
  writeFile(dir.file("px.raw"), pixels);
  // Raw RGB data has no header, so the size and depth must come before the input name: 8 x 8
  // pixels of 3 bytes are the 192 bytes written above.
  uvo_test::ToolResult made =
      uvo_test::runTool({"/usr/bin/convert", "-size", "8x8", "-depth", "8", "rgb:" + dir.file("px.raw"),
                         "-set", "comment", "kept through the pipeline", in});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  // Both passes write the same output file. The first, without the request, must leave the comment
  // out; the second overwrites that file and must have it.
  for (bool preserve : {false, true}) {
    Process a;
    if (preserve) {
      ASSERT_EQ(QIL_setPreserveMetadata(a.p), 0);
    }
    ASSERT_EQ(QIL_setFileNameIn(a.p, in.c_str(), QIL_ImageJpeg, 0, 0, 0, 0, 0, 0), 0);
    // An operation between input and output keeps the whole-file copy out.
    ASSERT_EQ(QIL_setRotate(a.p, 180, 1), 0);
    ASSERT_EQ(QIL_setFileNameOut(a.p, out.c_str(), QIL_ImageJpeg, 1), 0);
    ASSERT_EQ(QIL_doProcess(a.p), 0);
    uvo_test::ToolResult id = uvo_test::runTool({"/usr/bin/identify", "-format", "%c", out});
    EXPECT_EQ(id.exitCode, 0) << id.output;
    EXPECT_EQ(id.output, preserve ? "kept through the pipeline" : "");
  }
}

}  // namespace

namespace {

// Sample layouts a TIFF page may have and what the input makes of them:
// channels and alpha count, or the text of the refusal.
struct Layout {
  const char *name;
  // channels counts all samples of a pixel, extraSamples included: 5 with 2 extra is RGB plus two
  // more.
  uint16_t channels, extraSamples, photometric;
  bool planar;
  bool keepAlpha;
  // Rows with a refusal leave both at 0, and the test returns before looking at them.
  uint32_t channelsOut, alphaOut;  // when accepted
  const char *refusal;             // or NULL
};

// Six samples kept are accepted and seven are refused, yet the same seven-sample page is read once
// its alpha is dropped. In multichannelTwo both samples count as alpha although keeping alpha was
// not asked for.
const Layout kLayouts[] = {
    {"rgbTwoAlphaDropped", 5, 2, PHOTOMETRIC_RGB, false, false, 3, 0, nullptr},
    {"cmykTwoAlpha", 6, 2, PHOTOMETRIC_SEPARATED, false, true, 6, 2, nullptr},
    {"rgbFourAlpha", 7, 4, PHOTOMETRIC_RGB, false, true, 0, 0, "QIL_ryxGetImageInfo: too many channels\n"},
    {"rgbFourAlphaDropped", 7, 4, PHOTOMETRIC_RGB, false, false, 3, 0, nullptr},
    {"multichannelTwo", 2, 0, PHOTOMETRIC_SEPARATED, false, false, 2, 2, nullptr},
    // libtiff reads samples past the four inks as extra samples of no
    // kind: they are no alpha, and are dropped even when alpha is kept.
    {"sevenInksKept", 7, 0, PHOTOMETRIC_SEPARATED, false, true, 4, 0, nullptr},
    {"sevenInksDropped", 7, 0, PHOTOMETRIC_SEPARATED, false, false, 4, 0, nullptr},
    {"lab", 3, 0, PHOTOMETRIC_CIELAB, false, false, 0, 0,
     "QIL_ryxGetImageInfo: unsupported input color space\n"},
    // The reader interleaves the planes.
    {"planarRgb", 3, 0, PHOTOMETRIC_RGB, true, false, 3, 0, nullptr},
};

class TiffLayouts : public testing::TestWithParam<Layout> {};

TEST_P(TiffLayouts, ChannelsOrRefusal) {
  const Layout &c = GetParam();
  TempDir dir;
  TiffPage page;
  page.rows = 2;
  page.cols = 3;
  page.channels = c.channels;
  page.extraSamples = c.extraSamples;
  page.photometric = c.photometric;
  page.planar = c.planar;
  page.pixels = pattern(2, 3, c.channels);
  const std::string path = dir.file("layout.tif");
  writeTiff(path, {page});
  LogCapture log;
  Process a;
  if (c.keepAlpha) {
    ASSERT_EQ(QIL_setKeepAlphaChannels(a.p), 0);
  }
  ASSERT_EQ(QIL_setFileNameIn(a.p, path.c_str(), QIL_ImageTiff, 0, 0, 0, 0, 0, 0), 0);
  uint32_t channels = 0;
  // The result is stored rather than asserted, because a refused layout must give -1 here and an
  // accepted one 0.
  const int info = QIL_getImageInfoIn(a.p, nullptr, nullptr, &channels, nullptr, nullptr);
  if (c.refusal != nullptr) {
    EXPECT_EQ(info, -1);
    EXPECT_TRUE(log.contains(c.refusal)) << log.all();
    return;
  }
  ASSERT_EQ(info, 0) << log.all();
  EXPECT_EQ(channels, c.channelsOut);
  EXPECT_EQ(QIL_getAlphaCountIn(a.p), (int)c.alphaOut);
  // Every sample kept comes through in the file's order.
  Bytes expected;
  // Steps over whole input pixels and takes the first channelsOut samples of each. For seven inks
  // that is 4 of every 7 bytes, 24 of 42. channelsOut must not exceed channels, or the copy would
  // run into the next pixel and past the end.
  for (size_t i = 0; i < page.pixels.size(); i += c.channels)
    expected.insert(expected.end(), page.pixels.begin() + (long)i,
                    page.pixels.begin() + (long)(i + c.channelsOut));
  bool ok = false;
  EXPECT_EQ(runToRaw(a.p, &ok), expected);
  EXPECT_TRUE(ok);
}

// The row's name becomes part of the test name, so GoogleTest needs it to be unique in the table
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Layouts, TiffLayouts, testing::ValuesIn(kLayouts),
                         [](const testing::TestParamInfo<Layout> &i) { return std::string(i.param.name); });

}  // namespace
