/* The reading side: image lists, readers of every coding compared with the
 * source rows, stored data against pdfimages, and damaged data. */
#include <chrono>
#include <thread>

#include "jp2_boxes.h"
#include "log_capture.h"
#include "pdf_image_encoders.h"
#include "pdf_image_fixture.h"
#include "vortra_test_support.h"

namespace vortra_test {
namespace {

using uvo_test::asciiHex;
using uvo_test::bitPattern;
using uvo_test::fax;
using uvo_test::FixtureImage;
using uvo_test::FixtureImagePage;
using uvo_test::flate;
using uvo_test::jpeg;
using uvo_test::jpx;
using uvo_test::pattern;

class VortraImagesTest : public VortraTest {
 protected:
  std::string document(const std::string &name, const std::vector<FixtureImagePage> &pages,
                       const std::vector<std::string> &extra = {}) {
    std::string p = path(name);
    EXPECT_TRUE(uvo_test::writeBytes(p, uvo_test::imagePdf(pages, extra)));
    return p;
  }

  /* Every row of image n (0-based) of the document, or "" when the reader
   * cannot be made or a read fails. */
  std::string readAll(const std::string &file, int n) {
    uint32_t count = 0;
    PdfImageInfo *list = nullptr;
    if (PDFGetImagesInfo(context_, file.c_str(), &count, &list) < 0) return "";
    PdfImageInfo *image = list;
    for (int i = 0; i < n && image; ++i) image = image->next;
    int32_t doc = PDFOpenReadDocument(context_, file.c_str());
    PullReader *reader = image && doc >= 0 ? PDFReader_Create(context_, doc, image) : nullptr;
    PDFFreeImagesInfo(context_, list); /* the reader must not need the list */
    std::string rows;
    if (reader) {
      uint8_t buffer[1000];
      while (!reader->atEnd(reader)) {
        uint32_t got = 0;
        if (reader->read(reader, sizeof buffer, &got, buffer) != 0 || got == 0) break;
        rows.append(reinterpret_cast<char *>(buffer), got);
      }
      reader->destroy(reader);
    }
    if (doc >= 0) PDFCloseReadDocument(context_, doc);
    return rows;
  }

  std::string imageDict(int columns, int rows, const std::string &cs, int bits, const std::string &rest) {
    return "/Width " + std::to_string(columns) + " /Height " + std::to_string(rows) + " /ColorSpace " + cs +
           " /BitsPerComponent " + std::to_string(bits) + " " + rest;
  }
};

/* A writer collecting what is pushed into it. */
struct CollectingWriter {
  PushWriter writer{};
  std::string bytes;
  int finished = 0;
  CollectingWriter() {
    writer.data = this;
    writer.optimalSize = [](PushWriter *) -> uint32_t { return 7; };
    writer.write = [](PushWriter *w, uint32_t n, const uint8_t *b) -> int32_t {
      static_cast<CollectingWriter *>(w->data)->bytes.append(reinterpret_cast<const char *>(b), n);
      return int32_t(n);
    };
    writer.finish = [](PushWriter *w) -> int32_t {
      ++static_cast<CollectingWriter *>(w->data)->finished;
      return 0;
    };
  }
};

TEST_F(VortraImagesTest, ListHoldsDrawnImagesInPageOrderWithoutMasks) {
  std::string gray = pattern(4, 2, 1);
  std::string icc = uvo_test::readBytes("/usr/share/color/icc/sRGB.icc");
  FixtureImagePage p1;
  p1.width = 72;
  p1.height = 144;
  p1.images.push_back({imageDict(4, 2, "/DeviceGray", 8, "/Decode [1 0]"), gray});
  p1.images.push_back({"/W 4 /H 2 /CS /G /BPC 8", gray, true});
  p1.images.push_back({"/Width 8 /Height 1 /ImageMask true", std::string(1, '\0')});
  p1.images.push_back({imageDict(4, 2, "/DeviceRGB", 8, ""), pattern(4, 2, 3), false, false});
  FixtureImagePage p2;
  p2.images.push_back(
      {imageDict(3, 1, "[/ICCBased 3 0 R]", 8, "/Filter /FlateDecode"), flate(pattern(3, 1, 1))});
  p2.images.push_back({imageDict(2, 2, "/DeviceCMYK", 8, ""), pattern(2, 2, 4)});
  std::string file =
      document("list.pdf", {p1, p2},
               {"<< /N 1 /Length " + std::to_string(icc.size()) + " >>\nstream\n" + icc + "\nendstream"});
  uint32_t count = 0;
  PdfImageInfo *list = nullptr;
  ASSERT_EQ(PDFGetImagesInfo(context_, file.c_str(), &count, &list), 4);
  ASSERT_EQ(count, 4u);
  struct Want {
    uint32_t page, code, channels, isInline;
  };
  const Want want[] = {{0, PDF_COLOR_GRAY_INVERTED, 1, 0},
                       {0, PDF_COLOR_GRAY, 1, 1},
                       {1, PDF_COLOR_ICC_GRAY, 1, 0},
                       {1, PDF_COLOR_CMYK, 4, 0}};
  PdfImageInfo *image = list;
  for (const Want &w : want) {
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->pageIndex, w.page);
    EXPECT_EQ(image->colorCode, w.code);
    EXPECT_EQ(image->channels, w.channels);
    EXPECT_EQ(image->isInline, w.isInline);
    image = image->next;
  }
  EXPECT_EQ(image, nullptr);
  EXPECT_STREQ(list->decode, "[ 1 0 ]");
  EXPECT_EQ(list->next->next->filter, std::string("/FlateDecode"));
  ASSERT_EQ(list->next->next->iccLength, icc.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(list->next->next->iccProfile), icc.size()), icc);
  PDFFreeImagesInfo(context_, list);

  /* By stream: the same list, the stream's position kept. */
  FILE *f = fopen(file.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  fseek(f, 17, SEEK_SET);
  EXPECT_EQ(PDFGetImagesInfoFILE(context_, f, &count, &list), 4);
  EXPECT_EQ(ftell(f), 17);
  PDFFreeImagesInfo(context_, list);
  fclose(f);
  EXPECT_EQ(readAll(file, 1), gray);
}

/* A document read again and again (a converter reads each image in a run of
 * its own) is parsed once while its file stays as it was: every call gets
 * the same records, the warnings of the reading are logged once, a reader
 * takes the document parsed for the list, and a file changed in place, at
 * the same size, is read again. */
TEST_F(VortraImagesTest, ReadingsOfAnUnchangedFileAreKeptUntilItChanges) {
  FixtureImagePage p1;
  p1.width = 200;
  p1.height = 300;
  p1.images.push_back({imageDict(4, 2, "/DeviceGray", 8, ""), pattern(4, 2, 1)});
  p1.images.push_back({imageDict(3, 5, "/DeviceRGB", 8, ""), pattern(3, 5, 3)});
  FixtureImagePage p2;
  p2.rotate = 90;
  p2.images.push_back({imageDict(2, 2, "/DeviceCMYK", 8, ""), pattern(2, 2, 4)});
  std::string bytes = uvo_test::imagePdf({p1, p2});
  /* The cross-reference table lost: qpdf warns and rebuilds it. */
  size_t at = bytes.rfind("startxref\n");
  ASSERT_NE(at, std::string::npos);
  bytes = bytes.substr(0, at) + "startxref\n99999\n%%EOF\n";
  std::string file = path("kept.pdf");
  ASSERT_TRUE(uvo_test::writeBytes(file, bytes));
  /* Settled: the file is told by its stamp alone. */
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));

  auto pageWidths = [&]() {
    int32_t *w = nullptr, *h = nullptr, *r = nullptr;
    std::vector<int32_t> sides;
    if (PDFGetPDFPagesInfo(context_, file.c_str(), &w, &h, &r) == 2)
      sides = {w[0], h[0], r[0], w[1], h[1], r[1]};
    PDFFreePDFPagesInfo(context_, w, h, r);
    return sides;
  };
  LogCapture log;
  uint32_t count = 0;
  PdfImageInfo *first = nullptr, *second = nullptr;
  ASSERT_EQ(PDFGetImagesInfo(context_, file.c_str(), &count, &first), 3);
  const int warnings = log.count(log.lines().at(0).text);
  ASSERT_GE(warnings, 1) << log.all();
  ASSERT_EQ(PDFGetImagesInfo(context_, file.c_str(), &count, &second), 3);
  EXPECT_EQ(second, first);
  EXPECT_EQ(log.count(log.lines().at(0).text), warnings) << log.all();
  /* A list given back leaves the other holder's records whole. */
  PDFFreeImagesInfo(context_, first);
  EXPECT_EQ(second->columns, 4u);
  EXPECT_EQ(second->next->rows, 5u);
  EXPECT_STREQ(second->next->colorSpace, "/DeviceRGB");
  EXPECT_EQ(second->next->next->pageIndex, 1u);
  PDFFreeImagesInfo(context_, second);
  const std::vector<int32_t> sides = {200, 300, 0, 612, 792, 90};
  EXPECT_EQ(pageWidths(), sides);
  EXPECT_EQ(pageWidths(), sides);
  EXPECT_EQ(log.count(log.lines().at(0).text), warnings) << log.all();

  /* A document opened to read an image is the one parsed for the list, the
   * damaged file's warnings not given again; a second reader open at the
   * same time gets one parsed for it. Both read the image, and the kept
   * document serves the next reader. */
  const std::string damaged = log.lines().at(0).text;
  const int32_t a = PDFOpenReadDocument(context_, file.c_str());
  ASSERT_GE(a, 0);
  EXPECT_EQ(log.count(damaged), warnings) << log.all();
  const int32_t b = PDFOpenReadDocument(context_, file.c_str());
  ASSERT_GE(b, 0);
  EXPECT_EQ(log.count(damaged), 2 * warnings) << log.all();
  ASSERT_EQ(PDFGetImagesInfo(context_, file.c_str(), &count, &first), 3);
  for (int32_t doc : {a, b}) {
    PullReader *reader = PDFReader_Create(context_, doc, first->next);
    ASSERT_NE(reader, nullptr);
    std::string rows(3 * 5 * 3, '\0');
    uint32_t got = 0;
    EXPECT_EQ(reader->read(reader, int32_t(rows.size()), &got, reinterpret_cast<uint8_t *>(&rows[0])), 0);
    EXPECT_EQ(got, rows.size());
    EXPECT_EQ(rows, pattern(3, 5, 3));
    reader->destroy(reader);
  }
  PDFFreeImagesInfo(context_, first);
  EXPECT_EQ(PDFCloseReadDocument(context_, a), 0);
  EXPECT_EQ(PDFCloseReadDocument(context_, b), 0);
  EXPECT_EQ(readAll(file, 2), pattern(2, 2, 4));
  EXPECT_EQ(log.count(damaged), 2 * warnings) << log.all();

  /* Changed in place without changing its size, and settled: read again. */
  for (auto edit : {std::make_pair(std::string("/Width 4 /Height 2"), std::string("/Width 2 /Height 4")),
                    std::make_pair(std::string("[0 0 200 300]"), std::string("[0 0 250 350]"))}) {
    size_t where = bytes.find(edit.first);
    ASSERT_NE(where, std::string::npos);
    bytes.replace(where, edit.second.size(), edit.second);
  }
  FILE *f = fopen(file.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  ASSERT_EQ(fclose(f), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  ASSERT_EQ(PDFGetImagesInfo(context_, file.c_str(), &count, &first), 3);
  EXPECT_EQ(first->columns, 2u);
  EXPECT_EQ(first->rows, 4u);
  PDFFreeImagesInfo(context_, first);
  EXPECT_EQ(pageWidths(), std::vector<int32_t>({250, 350, 0, 612, 792, 90}));
  EXPECT_EQ(readAll(file, 0), pattern(4, 2, 1));
}

/* A file written a moment ago is kept too, told by its bytes, as its
 * timestamps may not yet show a further change: read again at once it is
 * not parsed again, and rewritten in place at the same size, at once, its
 * new bytes are read. */
TEST_F(VortraImagesTest, ReadingsOfAFileJustWrittenAreKeptWhileItsBytesStay) {
  FixtureImagePage page;
  page.images.push_back({imageDict(4, 2, "/DeviceGray", 8, ""), pattern(4, 2, 1)});
  std::string bytes = uvo_test::imagePdf({page});
  /* The cross-reference table lost: every parse warns. */
  const size_t at = bytes.rfind("startxref\n");
  ASSERT_NE(at, std::string::npos);
  bytes = bytes.substr(0, at) + "startxref\n99999\n%%EOF\n";
  const std::string file = path("fresh.pdf");
  ASSERT_TRUE(uvo_test::writeBytes(file, bytes));

  LogCapture log;
  uint32_t count = 0;
  PdfImageInfo *list = nullptr;
  ASSERT_EQ(PDFGetImagesInfo(context_, file.c_str(), &count, &list), 1);
  PDFFreeImagesInfo(context_, list);
  const std::string damaged = log.lines().at(0).text;
  const int parse = log.count(damaged);
  ASSERT_GE(parse, 1) << log.all();
  EXPECT_EQ(readAll(file, 0), pattern(4, 2, 1));
  EXPECT_EQ(log.count(damaged), parse) << log.all();

  const size_t where = bytes.find("/Width 4 /Height 2");
  ASSERT_NE(where, std::string::npos);
  bytes.replace(where, 18, "/Width 2 /Height 4");
  FILE *f = fopen(file.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  ASSERT_EQ(fclose(f), 0);
  ASSERT_EQ(PDFGetImagesInfo(context_, file.c_str(), &count, &list), 1);
  EXPECT_EQ(list->columns, 2u);
  EXPECT_EQ(list->rows, 4u);
  PDFFreeImagesInfo(context_, list);
  EXPECT_EQ(log.count(damaged), 2 * parse) << log.all();
}

TEST_F(VortraImagesTest, EveryCodingReadsAsTheSourceRows) {
  const int W = 37, H = 21;
  std::string gray = pattern(W, H, 1), rgb = pattern(W, H, 3), bits = bitPattern(W, H);
  std::string inverted = bits;
  for (char &c : inverted) c = char(~c);
  std::string g4 = fax(path("g4.tif"), bits, W, H, true);
  std::string g3 = fax(path("g3.tif"), bits, W, H, false);
  std::string jp2 = jpx(dir_, rgb, W, H, 3);
  ASSERT_FALSE(g4.empty());
  ASSERT_FALSE(jp2.empty()) << "opj_compress (libopenjp2-tools) is needed";
  std::string cols = " /Columns " + std::to_string(W);
  /* 16-bit gray samples stored as differences from the sample to their
   * left (the TIFF predictor), big-endian. */
  std::string gray16 = pattern(2 * W, H, 1), differences = gray16;
  for (int y = 0; y < H; ++y)
    for (int x = W - 1; x > 0; --x) {
      auto sample = [&](int at) {
        return unsigned(uint8_t(gray16[2 * (y * W + at)])) << 8 | uint8_t(gray16[2 * (y * W + at) + 1]);
      };
      const unsigned v = (sample(x) - sample(x - 1)) & 0xFFFF;
      differences[2 * (y * W + x)] = char(v >> 8);
      differences[2 * (y * W + x) + 1] = char(v);
    }
  struct Case {
    const char *name;
    std::string dict, data, expected;
  } cases[] = {
      {"uncompressed", imageDict(W, H, "/DeviceGray", 8, ""), gray, gray},
      {"flate tiff predictor 16-bit",
       imageDict(W, H, "/DeviceGray", 16,
                 "/Filter /FlateDecode /DecodeParms << /Predictor 2 /BitsPerComponent 16" + cols + " >>"),
       flate(differences), gray16},
      {"flate", imageDict(W, H, "/DeviceRGB", 8, "/Filter /FlateDecode"), flate(rgb), rgb},
      {"hex+flate", imageDict(W, H, "/DeviceRGB", 8, "/Filter [/ASCIIHexDecode /FlateDecode]"),
       asciiHex(flate(rgb)), rgb},
      {"g4",
       imageDict(W, H, "/DeviceGray", 1, "/Filter /CCITTFaxDecode /DecodeParms << /K -1" + cols + " >>"), g4,
       inverted},
      {"g4 BlackIs1",
       imageDict(W, H, "/DeviceGray", 1,
                 "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /BlackIs1 true" + cols + " >>"),
       g4, bits},
      {"g3 without K",
       imageDict(W, H, "/DeviceGray", 1, "/Filter /CCITTFaxDecode /DecodeParms <<" + cols + " >>"), g3,
       inverted},
      {"jpx", "/Width " + std::to_string(W) + " /Height " + std::to_string(H) + " /Filter /JPXDecode", jp2,
       rgb},
  };
  for (const Case &c : cases) {
    FixtureImagePage page;
    page.images.push_back({c.dict, c.data});
    std::string file = document("coding.pdf", {page});
    std::string rows = readAll(file, 0);
    EXPECT_EQ(rows.size(), c.expected.size()) << c.name;
    EXPECT_TRUE(rows == c.expected) << c.name;
  }
}

/* JPX images that name no colour space take the picture's colours, as
 * opj_decompress -upsample writes them: a palette's entries, 4:2:0 YCbCr
 * as RGB, and gray of gray with an opacity channel (which a PDF leaves to
 * its own soft mask). */
TEST_F(VortraImagesTest, JpxPicturesReadAsOpjDecompressUpsamplesThem) {
  const int W = 37, H = 29;
  std::string indices;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) indices.push_back(char((x / 3 + y / 2 * 7) % 179));
  const std::string idx = jpx(dir_, indices, W, H, 1);
  ASSERT_FALSE(idx.empty()) << "opj_compress (libopenjp2-tools) is needed";
  const std::string stream = idx.substr(idx.find("jp2c") + 4);
  std::vector<std::vector<uint32_t>> entries;
  for (uint32_t e = 0; e < 179; ++e) entries.push_back({e * 37 % 256, e * 87 % 256, (e * 137 + 22) % 256});
  const uvo_test::Jp2Bytes palette = uvo_test::jp2File(
      uvo_test::Jp2Bytes(stream.begin(), stream.end()), uvo_test::jp2EnumeratedColour(16),
      {uvo_test::jp2Palette(entries, {8, 8, 8}), uvo_test::jp2Mapping({{0, 1, 0}, {0, 1, 1}, {0, 1, 2}})});
  ASSERT_TRUE(uvo_test::writeBytes(path("palette.jp2"), std::string(palette.begin(), palette.end())));
  // Planes of raw samples: Y and two chroma planes of half the size each
  // way; gray and opacity.
  ASSERT_TRUE(uvo_test::writeBytes(path("ycc.raw"), pattern(W, H, 1) + pattern((W + 1) / 2, (H + 1) / 2, 2)));
  ASSERT_TRUE(uvo_test::writeBytes(path("ga.raw"), pattern(W, H, 2)));
  const std::string size = std::to_string(W) + "," + std::to_string(H);
  for (const auto &make : std::vector<std::vector<std::string>>{
           {"opj_compress", "-i", path("ycc.raw"), "-o", path("ycc.jp2"), "-n", "2", "-F",
            size + ",3,8,u@1x1:2x2:2x2"},
           {"opj_compress", "-i", path("ga.raw"), "-o", path("ga.j2k"), "-n", "2", "-F", size + ",2,8,u"}})
    ASSERT_EQ(uvo_test::runTool(make).exitCode, 0);
  struct Case {
    const char *file;
    int channels;
  } cases[] = {{"palette.jp2", 3}, {"ycc.jp2", 3}, {"ga.j2k", 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    const std::string back = path(c.channels == 1 ? "back.pgm" : "back.ppm");
    ASSERT_EQ(uvo_test::runTool({"opj_decompress", "-i", path(c.file), "-o", back, "-upsample"}).exitCode, 0);
    const std::string pnm = uvo_test::readBytes(back);
    const std::string expected = pnm.substr(pnm.size() - size_t(W) * H * c.channels);
    FixtureImagePage page;
    page.images.push_back(
        {"/Width " + std::to_string(W) + " /Height " + std::to_string(H) + " /Filter /JPXDecode",
         uvo_test::readBytes(path(c.file))});
    const std::string rows = readAll(document("jpx.pdf", {page}), 0);
    EXPECT_TRUE(rows == expected) << rows.size() << " bytes";
  }
}

TEST_F(VortraImagesTest, JbigTwoDataDecodesThroughTheDecoderProgramToGraySamples) {
  /* jbig2dec answers the command line; its 1 for black becomes the 0 for
   * black of PDF gray samples, as every PDF reader gives JBIG2 data. */
  const int W = 29, H = 13;
  std::string black = bitPattern(W, H);
  std::string g4 = fax(path("g4.tif"), black, W, H, true);
  FixtureImagePage page;
  page.images.push_back(
      {imageDict(W, H, "/DeviceGray", 1, "/Filter /JBIG2Decode"), uvo_test::jbig2Mmr(g4, W, H)});
  std::string file = document("jbig2.pdf", {page});
  ASSERT_EQ(PDFSetJBIG2Executable(context_, "/usr/bin/jbig2dec", 18), 0);
  std::string rows = readAll(file, 0);
  ASSERT_EQ(rows.size(), black.size()) << "/usr/bin/jbig2dec (package jbig2dec) is needed";
  const int rowBytes = (W + 7) / 8;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      bool isBlack = black[y * rowBytes + x / 8] & (0x80 >> (x % 8));
      bool sample = rows[y * rowBytes + x / 8] & (0x80 >> (x % 8));
      ASSERT_EQ(sample, !isBlack) << x << "," << y;
    }
}

TEST_F(VortraImagesTest, DctRowsMatchDjpegAndStoredDataMatchesPdfimages) {
  const int W = 40, H = 24;
  std::string jpg = jpeg(pattern(W, H, 3), W, H, 3);
  FixtureImagePage page;
  page.images.push_back({imageDict(W, H, "/DeviceRGB", 8, "/Filter /DCTDecode"), jpg});
  std::string g4 = fax(path("g4.tif"), bitPattern(W, H), W, H, true);
  page.images.push_back({imageDict(W, H, "/DeviceGray", 1,
                                   "/Filter [/FlateDecode /CCITTFaxDecode] /DecodeParms [null << "
                                   "/K -1 /Columns " +
                                       std::to_string(W) + " >>]"),
                         flate(g4)});
  std::string file = document("dct.pdf", {page});
  ASSERT_TRUE(uvo_test::writeBytes(path("a.jpg"), jpg));
  ASSERT_EQ(runTool({"djpeg", "-pnm", "-outfile", path("a.ppm"), path("a.jpg")}).exitCode, 0);
  std::string ppm = uvo_test::readBytes(path("a.ppm"));
  ASSERT_GT(ppm.size(), size_t(W * H * 3));
  EXPECT_TRUE(readAll(file, 0) == ppm.substr(ppm.size() - W * H * 3));

  ASSERT_EQ(runTool({"pdfimages", "-all", file, path("x")}).exitCode, 0) << "pdfimages needed";
  uint32_t count = 0;
  PdfImageInfo *list = nullptr;
  ASSERT_EQ(PDFGetImagesInfo(context_, file.c_str(), &count, &list), 2);
  int32_t doc = PDFOpenReadDocument(context_, file.c_str());
  const char *oracle[] = {"x-000.jpg", "x-001.ccitt"};
  PdfImageInfo *image = list;
  for (const char *name : oracle) {
    CollectingWriter w;
    EXPECT_EQ(PDFExtractImageByBlocksCP(context_, doc, image, &w.writer), 0) << name;
    EXPECT_EQ(w.finished, 1);
    EXPECT_TRUE(w.bytes == uvo_test::readBytes(path(name))) << name;
    image = image->next;
  }
  CollectingWriter samples;
  EXPECT_EQ(PDFExtractImageByBlocks(context_, doc, list, &samples.writer), 0);
  EXPECT_TRUE(samples.bytes == ppm.substr(ppm.size() - W * H * 3));
  PdfFaxParams fax{};
  EXPECT_EQ(PDFParseFaxDecodeParmsString(context_, list, &fax), -1); /* DCT */
  ASSERT_EQ(PDFParseFaxDecodeParmsString(context_, list->next, &fax), 0);
  EXPECT_EQ(fax.given, PDF_FAX_K_GIVEN | PDF_FAX_COLUMNS_GIVEN);
  EXPECT_EQ(fax.k, -1);
  EXPECT_EQ(fax.columns, W);
  PDFCloseReadDocument(context_, doc);
  PDFFreeImagesInfo(context_, list);
}

/* A progressive gray JPEG coded arithmetically (SOF10) whose one scan, the
 * first DC pass, holds no data. */
std::string arithmeticEmptyScan(uint16_t width, uint16_t height) {
  std::string jpeg("\xFF\xD8\xFF\xDB\x00\x43\x00", 7);
  jpeg.append(64, '\x01');
  jpeg.append("\xFF\xCA\x00\x0B\x08", 5);
  for (uint16_t v : {height, width}) jpeg.append({char(v >> 8), char(v & 0xFF)});
  jpeg.append("\x01\x01\x11\x00\xFF\xDA\x00\x08\x01\x01\x00\x00\x00\x00\xFF\xD9", 16);
  return jpeg;
}

TEST_F(VortraImagesTest, DamagedOrOversizedDataFailsOrStopsAtTheImageSize) {
  std::string rows10 = pattern(5, 10, 1);
  std::string damaged = flate(rows10);
  damaged[0] = char(0xFF); /* no zlib header */
  damaged[3] ^= 0x5A;
  struct Case {
    const char *name;
    std::string dict, data, expected;
  } cases[] = {
      /* more data than the image: the image's five rows */
      {"oversized", imageDict(5, 5, "/DeviceGray", 8, "/Filter /FlateDecode"), flate(rows10),
       rows10.substr(0, 25)},
      {"short", imageDict(5, 12, "/DeviceGray", 8, "/Filter /FlateDecode"), flate(rows10), ""},
      {"corrupt", imageDict(5, 10, "/DeviceGray", 8, "/Filter /FlateDecode"), damaged, ""},
      {"damaged jbig2", imageDict(5, 10, "/DeviceGray", 1, "/Filter /JBIG2Decode"), "\x00\x01", ""},
      {"corrupt jpx", imageDict(5, 10, "/DeviceGray", 8, "/Filter /JPXDecode"),
       std::string("\x00\x00\x00\x0cjP  garbage", 15), ""},
      {"unknown filter", imageDict(5, 10, "/DeviceGray", 8, "/Filter /Nonsense"), rows10, ""},
      /* LZW: a clear code, then a code the table has not reached. */
      {"lzw code out of range", imageDict(5, 10, "/DeviceGray", 8, "/Filter /LZWDecode"),
       std::string("\x80\x4B\x00", 3), ""},
      {"ascii85 character out of range", imageDict(5, 10, "/DeviceGray", 8, "/Filter [/A85 /Fl]"),
       "GhP{" + uvo_test::ascii85(flate(rows10)), ""},
      {"asciihex character out of range", imageDict(5, 10, "/DeviceGray", 8, "/Filter /AHx"),
       "0g" + asciiHex(rows10), ""},
      /* A last odd hex digit is its byte's high half; run-length data ends
       * at its end byte, what follows is not the image's. */
      {"asciihex odd digit", imageDict(1, 1, "/DeviceGray", 8, "/Filter /AHx"), "4 >", "\x40"},
      {"run-length end byte", imageDict(3, 2, "/DeviceGray", 8, "/Filter /RunLengthDecode"),
       std::string("\xFE\x07\x80\xFE\x09", 5), ""},
      {"run-length runs", imageDict(3, 2, "/DeviceGray", 8, "/Filter /RL"),
       std::string("\x01\x01\x02\xFD\x05\x80", 6), std::string("\x01\x02\x05\x05\x05\x05", 6)},
  };
  for (const Case &c : cases) {
    FixtureImagePage page;
    page.images.push_back({c.dict, c.data});
    std::string file = document("bad.pdf", {page});
    EXPECT_TRUE(readAll(file, 0) == c.expected) << c.name;
  }
  EXPECT_EQ(PDFSetJBIG2Executable(context_, "x", 1), -1); /* length without its zero */
  EXPECT_EQ(PDFReader_Create(context_, 99, nullptr), nullptr);
}

/* Arithmetic coding may drop the zero bytes that end its data: cjpeg writes
 * a flat 8200 x 8200 gray image of several scans in some 200 bytes, which
 * /DCTDecode reads as djpeg does, within the default bound. A bound below
 * its coefficients (134 MB) refuses it naming the bound, as one below its
 * samples refuses the 96 bytes of 22000 x 22000 pixels whose one scan holds
 * no data; neither is called short. */
TEST_F(VortraImagesTest, FlatArithmeticDctIsReadAndOnlyTheBoundRefusesIt) {
  const int side = 8200;
  ASSERT_TRUE(uvo_test::writeBytes(path("flat.pgm"),
                                   "P5\n8200 8200\n255\n" + std::string(size_t(side) * side, '\x80')));
  uvo_test::ToolResult made = runTool(
      {"cjpeg", "-arithmetic", "-progressive", "-grayscale", "-outfile", path("flat.jpg"), path("flat.pgm")});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  uvo_test::ToolResult decoded = runTool({"djpeg", "-pnm", "-outfile", path("djpeg.pgm"), path("flat.jpg")});
  ASSERT_EQ(decoded.exitCode, 0) << decoded.output;
  const std::string stored = uvo_test::readBytes(path("flat.jpg"));
  const std::string djpeg = uvo_test::readBytes(path("djpeg.pgm"));
  ASSERT_GE(djpeg.size(), size_t(side) * side);
  EXPECT_LT(stored.size(), 300u);
  struct Case {
    const char *name;
    int side;
    std::string stored;
    uint64_t limit;
    std::string refusal; /* empty: read as djpeg reads it */
  } cases[] = {
      {"default bound", side, stored, 0, ""},
      {"bound below the coefficients", side, stored, uint64_t(100) << 20,
       "JPEG data of several scans held as 134480000 bytes of coefficients, more than the 104857600 bytes an "
       "image may hold in memory"},
      {"bound below the samples", 22000, arithmeticEmptyScan(22000, 22000), uint64_t(64) << 20,
       "image of 484000000 bytes is larger than the 67108864 bytes an image may hold in memory"},
  };
  for (const Case &c : cases) {
    if (c.limit) PDFSetImageMemoryLimit(context_, c.limit);
    FixtureImagePage page;
    page.images.push_back({imageDict(c.side, c.side, "/DeviceGray", 8, "/Filter /DCTDecode"), c.stored});
    const std::string file = document("flat.pdf", {page});
    LogCapture log;
    const std::string rows = readAll(file, 0);
    if (c.refusal.empty()) {
      EXPECT_TRUE(rows == djpeg.substr(djpeg.size() - size_t(side) * side)) << c.name << ": " << log.all();
    } else {
      EXPECT_EQ(rows, "") << c.name;
      EXPECT_TRUE(log.mentions(c.refusal)) << c.name << ": " << log.all();
    }
  }
}

/* Fax data and predictors the decoders take or refuse for good: Group 3
 * one-dimensional rows without EOL codes or a closing RTC (K 0, EndOfBlock
 * false), Group 4 data of a blank page at one bit a row (each row one
 * vertical code, the fewest bits a row takes), Group 4 data that ends (at
 * its EOFB) before the rows its image claims, a predictor row wider than a
 * row may be (refused, not handed to another decoder). */
TEST_F(VortraImagesTest, FaxRowsWithoutEolDecodeAndDataEndingEarlyOrHugePredictorRowsFail) {
  const int W = 45, H = 19;
  std::string bits = bitPattern(W, H), inverted = bits;
  for (char &c : inverted) c = char(~c);
  std::string plain = fax(path("g3.tif"), bits, W, H, false, FAXMODE_NOEOL | FAXMODE_NORTC);
  std::string g4 = fax(path("g4.tif"), bits, W, H, true);
  const int blankW = 2000, blankH = 3000;
  const std::string blank =
      fax(path("blank.tif"), std::string(blankW / 8 * blankH, '\0'), blankW, blankH, true);
  ASSERT_FALSE(plain.empty());
  EXPECT_LE(blank.size(), size_t(blankH / 8 + 4)); /* the EOFB is 24 bits */
  std::string cols = " /Columns " + std::to_string(W);
  struct Case {
    const char *name;
    std::string dict, data, expected;
  } cases[] = {
      {"g3 1-D without EOL",
       imageDict(W, H, "/DeviceGray", 1,
                 "/Filter /CCITTFaxDecode /DecodeParms << /K 0 /EndOfBlock false" + cols + " >>"),
       plain, inverted},
      {"g4 blank page at one bit a row",
       imageDict(blankW, blankH, "/DeviceGray", 1,
                 "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns " + std::to_string(blankW) + " >>"),
       blank, std::string(blankW / 8 * blankH, '\xFF')},
      {"g4 ending before its rows",
       imageDict(W, H + 40, "/DeviceGray", 1, "/Filter /CCITTFaxDecode /DecodeParms << /K -1" + cols + " >>"),
       g4, ""},
      {"predictor of 2^31 - 1 columns",
       imageDict(8, 8, "/DeviceGray", 8,
                 "/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 2147483647 >>"),
       flate(std::string(72, '\0')), ""},
  };
  for (const Case &c : cases) {
    FixtureImagePage page;
    page.images.push_back({c.dict, c.data});
    std::string file = document("fax.pdf", {page});
    EXPECT_TRUE(readAll(file, 0) == c.expected) << c.name;
  }
}

/* The content is read token by token: names and operators inside strings,
 * hex strings, comments and dictionaries draw nothing; an inline image's
 * data starts after the one white-space byte after ID (a DCT stream at its
 * SOI, after a CR LF), and where its size is known it ends there, though
 * its samples hold "EI". Content split over two streams reads as one. */
TEST_F(VortraImagesTest, ContentTokensAndInlineImageDataAreFoundWhereTheyAre) {
  const std::string gray = pattern(4, 3, 1), rgb = pattern(16, 8, 3);
  const std::string jpg = jpeg(rgb, 16, 8, 3);
  const std::string ei("A EI Q\nEI\rBI ", 12); /* 4 x 3 samples */
  FixtureImagePage page;
  page.images.push_back({imageDict(4, 3, "/DeviceGray", 8, ""), gray, false, false});
  page.images.push_back({imageDict(4, 3, "/DeviceGray", 8, "/Decode [1 0]"), gray, false, false});
  page.extraContent =
      "(a string with /Im1 Do and \\) (BI) inside) Tj % /Im1 Do\n"
      "<2F496D3120446F> Tj << /Im1 /Do >> BDC EMC [/Im1] pop\n"
      "/Im0 Do\n"
      "BI /W 16 /H 8 /CS /RGB /BPC 8 /F /DCT ID\r\n" +
      jpg + "\nEI\n" + "BI /W 4 /H 3 /CS /G /BPC 8 ID " + ei + "\nEI /Im1 Do\n";
  std::string file = document("content.pdf", {page});
  uint32_t count = 0;
  PdfImageInfo *list = nullptr;
  ASSERT_EQ(PDFGetImagesInfo(context_, file.c_str(), &count, &list), 4);
  EXPECT_EQ(list->isInline, 0u);
  EXPECT_EQ(list->next->isInline, 1u);
  EXPECT_EQ(list->next->next->isInline, 1u);
  EXPECT_EQ(list->next->next->next->decode, std::string("[ 1 0 ]"));
  PDFFreeImagesInfo(context_, list);
  EXPECT_TRUE(readAll(file, 0) == gray);
  EXPECT_TRUE(readAll(file, 1) == uvo_test::unjpeg(jpg));
  EXPECT_TRUE(readAll(file, 2) == ei);

  /* The same drawing split over two content streams in an array. */
  std::string pdf = uvo_test::imagePdf({page});
  const std::string contents = " /Contents ";
  const size_t at = pdf.find(contents);
  ASSERT_NE(at, std::string::npos);
  const int object = std::stoi(pdf.substr(at + contents.size()));
  pdf.replace(at, contents.size() + std::to_string(object).size() + 4,
              " /Contents [" + std::to_string(object) + " 0 R " + std::to_string(object) + " 0 R]");
  ASSERT_TRUE(uvo_test::writeBytes(path("twice.pdf"), pdf));
  ASSERT_EQ(PDFGetImagesInfo(context_, path("twice.pdf").c_str(), &count, &list), 8);
  PDFFreeImagesInfo(context_, list);

  /* An inline image whose dictionary cannot be read is passed over, and
   * one whose size is past what an inline image may hold ends at its EI:
   * what follows each is read on. */
  page.extraContent =
      "BI /W 4 /H 3 /CS /G /BPC 8 /F ID xyz\nEI BI /W 100000 /H 100000 /CS /G /BPC 8 ID abc\nEI "
      "/Im0 Do\n";
  file = document("passed.pdf", {page});
  LogCapture log;
  ASSERT_EQ(PDFGetImagesInfo(context_, file.c_str(), &count, &list), 2);
  EXPECT_EQ(list->columns, 100000u);
  EXPECT_EQ(list->next->isInline, 0u);
  EXPECT_TRUE(log.mentions("inline image dictionary unreadable")) << log.all();
  PDFFreeImagesInfo(context_, list);
}

/* Images naming one ICC profile stream share one reading of it; a stream
 * that decodes to more than a profile can be is not read (the image is
 * listed without a profile, with a warning). */
TEST_F(VortraImagesTest, IccProfileIsReadOnceAndAnOversizedOneIsRefused) {
  std::string icc = uvo_test::readBytes("/usr/share/color/icc/sRGB.icc");
  ASSERT_GT(icc.size(), 128u);
  const std::string huge = flate(std::string(size_t(17) << 20, '\0'));
  FixtureImagePage page;
  for (int n : {3, 3, 4}) {
    page.images.push_back(
        {imageDict(2, 2, "[/ICCBased " + std::to_string(n) + " 0 R]", 8, ""), pattern(2, 2, 3)});
  }
  std::string file =
      document("icc.pdf", {page},
               {"<< /N 3 /Length " + std::to_string(icc.size()) + " >>\nstream\n" + icc + "\nendstream",
                "<< /N 3 /Filter /FlateDecode /Length " + std::to_string(huge.size()) + " >>\nstream\n" +
                    huge + "\nendstream"});
  LogCapture log;
  uint32_t count = 0;
  PdfImageInfo *list = nullptr;
  ASSERT_EQ(PDFGetImagesInfo(context_, file.c_str(), &count, &list), 3);
  ASSERT_EQ(list->iccLength, icc.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(list->iccProfile), icc.size()), icc);
  EXPECT_EQ(list->next->iccProfile, list->iccProfile);
  EXPECT_EQ(list->next->next->iccProfile, nullptr);
  EXPECT_EQ(list->next->next->iccLength, 0u);
  EXPECT_EQ(list->next->next->colorCode, PDF_COLOR_ICC_RGB);
  EXPECT_TRUE(log.mentions("bytes a profile may have")) << log.all();
  PDFFreeImagesInfo(context_, list);
  EXPECT_TRUE(readAll(file, 2) == pattern(2, 2, 3));
}

}  // namespace
}  // namespace vortra_test
