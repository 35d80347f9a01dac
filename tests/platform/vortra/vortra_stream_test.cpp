/* The image writer encodes rows as they arrive: data pushed in pieces of
 * any size, rows split between them, stores what whole rows store, in PDF
 * and PostScript documents and through every filter; 16-bit samples are
 * reduced on the way where the document needs 8; a store that fails partway
 * fails its image, and the document takes further images. */
#include <algorithm>
#include <cstdlib>

#include "vortra_image_support.h"

namespace vortra_test {
namespace {

/* Pushes data in pieces whose sizes cycle through sizes; the image id the
 * writer's finish gives, or below 1. */
int32_t pushInPieces(PDFContext *context, int32_t document, const PdfImageSpec &spec, const std::string &data,
                     const std::vector<size_t> &sizes) {
  PushWriter *w = PDFWriter_Create(context, document, &spec);
  if (w == nullptr) return -100;
  size_t at = 0;
  for (size_t i = 0; at < data.size(); ++i) {
    const size_t n = std::min(sizes[i % sizes.size()], data.size() - at);
    if (w->write(w, uint32_t(n), reinterpret_cast<const uint8_t *>(data.data()) + at) != int32_t(n)) {
      w->destroy(w);
      return -101;
    }
    at += n;
  }
  int32_t id = w->finish(w);
  if (w->destroy(w) != 0) return -102;
  return id;
}

/* The stored data of the first page's image and its bits per sample. */
struct StoredImage {
  std::string data;
  int bits = 0;
};
StoredImage storedImage(const std::string &file) {
  QPDF pdf;
  pdf.processFile(file.c_str());
  std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
  if (pages.empty()) return StoredImage();
  QPDFObjectHandle image = pages[0].getObjectHandle().getKey("/Resources").getKey("/XObject").getKey("/Im1");
  if (!image.isStream()) return StoredImage();
  std::shared_ptr<Buffer> raw = image.getRawStreamData();
  return StoredImage{std::string(reinterpret_cast<const char *>(raw->getBuffer()), raw->getSize()),
                     image.getDict().getKey("/BitsPerComponent").getIntValueAsInt()};
}

std::string highBytesOf(const std::string &samples) {
  std::string high(samples.size() / 2, '\0');
  for (size_t i = 0; i < high.size(); ++i) high[i] = samples[2 * i];
  return high;
}

class WriterStream : public VortraTest {
 protected:
  /* One document of one image; the file's name. */
  std::string write(const std::string &name, bool postscript, const PdfImageSpec &spec,
                    const std::string &data, const std::vector<size_t> &sizes) {
    EXPECT_EQ(PDFProducePostScript(context_, postscript ? 1 : 0), 0);
    std::string file = path(name);
    int32_t doc = PDFOpenOutputDocument(context_, file.c_str(), PDF_OUTPUT_CREATE);
    EXPECT_GE(doc, 0);
    EXPECT_EQ(pushInPieces(context_, doc, spec, data, sizes), 1) << name;
    EXPECT_EQ(PDFCloseOutputDocument(context_, doc), 0);
    return file;
  }
};

struct PieceCase {
  const char *name;
  bool postscript;
  uint32_t colorSpace, bits, compression;
};

class InPieces : public WriterStream, public ::testing::WithParamInterface<PieceCase> {};

TEST_P(InPieces, StoreWhatWholeRowsStore) {
  const PieceCase &c = GetParam();
  /* odd sizes: no row is a multiple of a piece, and JPEG's last block row
   * is partial */
  const uint32_t columns = 67, rows = 41;
  const uint32_t channels = c.colorSpace == PDF_CS_RGB ? 3 : 1;
  const std::string data = samplePattern(columns, rows, channels, c.bits);
  const size_t rowBytes = data.size() / rows;
  PdfImageSpec spec = fittedSpec(columns, rows, c.colorSpace, c.bits, c.compression);
  int32_t across[3] = {2, 1, 1}, down[3] = {2, 1, 1}; /* chroma halved both ways */
  PdfJpegTables tables{nullptr, nullptr, across, down};
  if (c.compression == 0) spec.jpegTables = &tables;
  const std::string ext = c.postscript ? ".ps" : ".pdf";
  const std::string byRows = write("rows" + ext, c.postscript, spec, data, {rowBytes});
  const std::string inPieces = write("pieces" + ext, c.postscript, spec, data,
                                     {1, 3, rowBytes + 5, 2 * rowBytes - 1, 7 * rowBytes, 2});
  if (c.postscript) {
    EXPECT_EQ(fileText(inPieces), fileText(byRows));
    EXPECT_TRUE(postScriptRuns(inPieces));
  } else {
    StoredImage whole = storedImage(byRows), pieces = storedImage(inPieces);
    EXPECT_FALSE(whole.data.empty());
    EXPECT_EQ(pieces.data, whole.data);
    EXPECT_TRUE(qpdfCheckPasses(inPieces));
  }
}

INSTANTIATE_TEST_SUITE_P(Filters, InPieces,
                         ::testing::Values(PieceCase{"PdfGray8None", false, PDF_CS_GRAY, 8, 6},
                                           PieceCase{"PdfRgb8Flate", false, PDF_CS_RGB, 8, 3},
                                           PieceCase{"PdfGray16Flate", false, PDF_CS_GRAY, 16, 3},
                                           PieceCase{"PdfGray1G4", false, PDF_CS_GRAY, 1, 5},
                                           PieceCase{"PdfRgb8Jpeg", false, PDF_CS_RGB, 8, 0},
                                           PieceCase{"PdfRgb16Jpeg", false, PDF_CS_RGB, 16, 0},
                                           PieceCase{"PsRgb8Flate", true, PDF_CS_RGB, 8, 3},
                                           PieceCase{"PsGray1G4", true, PDF_CS_GRAY, 1, 5},
                                           PieceCase{"PsRgb16None", true, PDF_CS_RGB, 16, 6},
                                           PieceCase{"PsGray8Jpeg", true, PDF_CS_GRAY, 8, 0}),
                         [](const ::testing::TestParamInfo<PieceCase> &info) {
                           return std::string(info.param.name);
                         });

/* Where a document needs 8-bit samples (JPEG; PostScript always), a 16-bit
 * image stores what the 8-bit image of its high bytes stores. */
TEST_F(WriterStream, SixteenBitSamplesAreStoredAsTheirHighBytes) {
  const struct {
    bool postscript;
    uint32_t compression;
  } cases[] = {{false, 0}, {true, 3}, {true, 6}};
  const uint32_t columns = 45, rows = 19;
  const std::string wide = samplePattern(columns, rows, 3, 16);
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.postscript) + " " + std::to_string(c.compression));
    const std::string ext = c.postscript ? ".ps" : ".pdf";
    const std::string sixteen =
        write("16" + ext, c.postscript, fittedSpec(columns, rows, PDF_CS_RGB, 16, c.compression), wide,
              {wide.size() / rows});
    const std::string eight =
        write("8" + ext, c.postscript, fittedSpec(columns, rows, PDF_CS_RGB, 8, c.compression),
              highBytesOf(wide), {wide.size() / rows / 2});
    if (c.postscript) {
      EXPECT_EQ(fileText(sixteen), fileText(eight));
    } else {
      StoredImage reduced = storedImage(sixteen);
      EXPECT_EQ(reduced.bits, 8);
      EXPECT_EQ(reduced.data, storedImage(eight).data);
    }
  }
}

/* Bytes no encoder can shrink. */
std::string noise(size_t length) {
  std::string bytes(length, '\0');
  uint32_t state = 12345;
  for (char &b : bytes) {
    state = state * 1103515245u + 12345u;
    b = char(state >> 23);
  }
  return bytes;
}

/* The encoded data goes to a temporary file past its first MiB: where none
 * can be made, the image fails (a write or its end) without a crash or a
 * leak, whichever encoder's output is being stored, and the same document
 * then takes an image that can be stored. */
TEST_F(WriterStream, FailedStoreFailsTheImageOnly) {
  const struct {
    bool postscript;
    uint32_t colorSpace, bits, compression, side;
  } cases[] = {{false, PDF_CS_RGB, 8, 3, 700},   {false, PDF_CS_RGB, 8, 0, 1000},
               {false, PDF_CS_GRAY, 1, 5, 3000}, {false, PDF_CS_GRAY, 8, 6, 1100},
               {true, PDF_CS_GRAY, 8, 6, 1100},  {true, PDF_CS_RGB, 8, 0, 1000}};
  uint32_t finest[64];
  std::fill(finest, finest + 64, 1u);
  PdfJpegTables tables{finest, finest, nullptr, nullptr};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.postscript) + " " + std::to_string(c.compression));
    EXPECT_EQ(PDFProducePostScript(context_, c.postscript ? 1 : 0), 0);
    const std::string file = path(c.postscript ? "failed.ps" : "failed.pdf");
    int32_t doc = PDFOpenOutputDocument(context_, file.c_str(), PDF_OUTPUT_CREATE);
    ASSERT_GE(doc, 0);
    PdfImageSpec spec = fittedSpec(c.side, c.side, c.colorSpace, c.bits, c.compression);
    spec.jpegTables = &tables;
    const uint32_t channels = c.colorSpace == PDF_CS_RGB ? 3 : 1;
    const std::string data = noise((size_t(c.side) * channels * c.bits + 7) / 8 * c.side);
    redirectTmpDir(path("missing"));
    PushWriter *w = PDFWriter_Create(context_, doc, &spec);
    ASSERT_NE(w, nullptr);
    const size_t rowBytes = data.size() / c.side;
    bool refused = false;
    for (uint32_t r = 0; r < c.side && !refused; ++r)
      refused =
          w->write(w, uint32_t(rowBytes), reinterpret_cast<const uint8_t *>(data.data()) + r * rowBytes) < 1;
    EXPECT_LT(w->finish(w), 1);
    if (refused) {
      EXPECT_EQ(w->write(w, uint32_t(rowBytes), reinterpret_cast<const uint8_t *>(data.data())), -1);
    }
    EXPECT_EQ(w->destroy(w), -1);
    redirectTmpDir(path("."));
    const std::string small = samplePattern(16, 8, 1, 8);
    EXPECT_EQ(pushImage(context_, doc, fittedSpec(16, 8, PDF_CS_GRAY, 8, 3), small), 1);
    EXPECT_EQ(PDFCloseOutputDocument(context_, doc), 0);
    if (c.postscript) {
      EXPECT_NE(fileText(file).find("%%Pages: 1\n"), std::string::npos);
      EXPECT_TRUE(postScriptRuns(file));
    } else {
      EXPECT_TRUE(qpdfCheckPasses(file));
      EXPECT_EQ(pdfinfoPages(file).size(), 1u);
    }
  }
}

}  // namespace
}  // namespace vortra_test
