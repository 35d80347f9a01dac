/* Inside libvortra, reading side: what a record of the image list keeps to
 * find its image again, the filter chain of an image, its stored data with
 * the general filters removed, and the decoders of the image codings. */
#ifndef VORTRA_PDF_IMAGE_SOURCE_H
#define VORTRA_PDF_IMAGE_SOURCE_H

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <zlib.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vortra_internal.h"

/* The texts the record points to, and an inline image's dictionary and
 * data (an XObject is found again by its object number). */
struct PdfImageSource {
  std::string colorSpace, decode, filter, decodeParms;
  std::string icc;
  std::string inlineDict; /* written-out dictionary of an inline image */
  std::string inlineData;
};

namespace vortra {

/* Largest decoded image the library holds whole, in bytes, unless the
 * context's own bound is lower (PDFSetImageMemoryLimit). */
constexpr uint64_t kMaxImageBytes = uint64_t(1) << 31;

/* Bytes of one row of samples, 0 when the geometry is unusable. */
uint64_t imageRowBytes(const PdfImageInfo &image);

/* Collects what a pipeline delivers up to a limit; past it, it stops the
 * decoding by throwing (full() then tells). */
class BoundedSink : public Pipeline {
 public:
  explicit BoundedSink(uint64_t limit) : Pipeline("vortra bounded sink", nullptr), limit_(limit) {}
  void write(unsigned char const *data, size_t length) override;
  void finish() override {}
  bool full() const { return full_; }
  std::string &bytes() { return bytes_; }

 private:
  uint64_t limit_;
  bool full_ = false;
  std::string bytes_;
};

using FilterChain = std::vector<std::pair<std::string, QPDFObjectHandle>>;

/* The filters of a stream dictionary with their parameters, names written
 * out (an inline image's abbreviations too). */
FilterChain filterChain(QPDFObjectHandle dict);
uint32_t codingOf(const std::string &filterName);

/* An image's stored data: its dictionary and data with only the general
 * filters removed (at most limit bytes), and the coding that remains. */
struct StoredImage {
  QPDFObjectHandle dict;
  std::string data;
  uint32_t coding = PDF_CODING_SAMPLES;
  QPDFObjectHandle codingParms;
};
StoredImage loadStoredImage(QPDF &pdf, const PdfImageInfo &image, uint64_t limit);

/* The image's samples, exactly rows x row bytes; throws when they cannot be
 * had whole. With decoded set, the image's Decode array is applied, so
 * that the samples mean what the colour space's default range says. */
std::string decodeImageSamples(PDFContext *context, QPDF &pdf, const PdfImageInfo &image,
                               bool decoded = false);

/* The bound of images held whole in this context. */
uint64_t imageMemoryLimit(const PDFContext *context);

/* Applies the Decode array of the image's dictionary to its samples. */
void applyDecodeArray(QPDFObjectHandle dict, const PdfImageInfo &image, std::string &samples);

/* Per component, the sample each stored sample becomes under the image's
 * Decode array; false (tables empty) when the array changes nothing. */
bool decodeTablesOf(QPDFObjectHandle dict, const PdfImageInfo &image,
                    std::vector<std::vector<uint16_t>> &tables);
/* Rewrites the samples of one row through the tables. */
void mapRow(const PdfImageInfo &image, const std::vector<std::vector<uint16_t>> &tables, uint8_t *row);

/* The samples of an image whose only filter is Flate (with no predictor or
 * a PNG one), inflated row by row as they are read; the first row is
 * inflated when it is made, so that it throws for data damaged from the
 * start. */
class FlateSamples {
 public:
  using Tables = std::vector<std::vector<uint16_t>>;
  FlateSamples(std::shared_ptr<Buffer> stored, const PdfImageInfo &image, int32_t predictor,
               size_t predictorRow, size_t predictorPixel, Tables tables);
  ~FlateSamples();
  FlateSamples(const FlateSamples &) = delete;
  FlateSamples &operator=(const FlateSamples &) = delete;
  /* Up to count bytes, fewer only at the image's end; throws when the data
   * is damaged or ends before the image does. */
  size_t read(uint8_t *out, size_t count);
  bool atEnd() const { return delivered_ >= expected_; }
  uint32_t rowBytes() const { return uint32_t(rowBytes_); }

 private:
  void inflateExactly(uint8_t *out, size_t n);
  void fill(uint8_t *out, size_t n);
  void nextRow();

  std::shared_ptr<Buffer> stored_;
  Tables tables_;
  PdfImageInfo image_;
  uint64_t rowBytes_, expected_, delivered_ = 0;
  bool png_;
  size_t pixelBytes_;
  z_stream z_;
  std::vector<uint8_t> row_, prior_, current_;
  size_t rowPos_ = 0, pngPos_ = 0;
};

/* The row-by-row reader of an image so stored, or NULL when the image is
 * stored otherwise (or its rows are longer than the context's bound); with
 * decoded set the Decode array is applied. */
std::unique_ptr<FlateSamples> openFlateSamples(PDFContext *context, QPDF &pdf, const PdfImageInfo &image,
                                               bool decoded);

/* Decoders of the codings, each giving at most rows x rowBytes bytes. A
 * JPEG's coefficients held before its first row stay within limit. */
std::string decodeDct(const std::string &stored, uint64_t expected, uint64_t limit);
std::string decodeCcitt(const std::string &stored, const PdfFaxParams &fax, uint32_t columns, uint32_t rows);
/* JPX: openjpeg holds every sample of the code stream's image as a 32-bit
 * integer beside the rows given back; a code stream whose image needs more
 * than limit bytes so, or that claims more samples than its bytes could
 * code, is refused before decoding. */
std::string decodeJpx(const std::string &stored, const PdfImageInfo &image, uint64_t limit);
std::string decodeJbig2(const std::string &program, const std::string &stored, const std::string &globals,
                        uint32_t columns, uint32_t rows, uint64_t memoryLimit);

/* Components and precision of a JPX code stream or file, 0 when unreadable. */
void jpxHeader(const std::string &stored, uint32_t &components, uint32_t &precision);

/* Fax parameters from a DecodeParms dictionary (null: all defaults). */
PdfFaxParams faxParamsOf(QPDFObjectHandle parms);

}  // namespace vortra

#endif
