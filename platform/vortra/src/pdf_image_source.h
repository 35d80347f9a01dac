/* Inside libvortra, reading side: what a record of the image list keeps to
 * find its image again, the filter chain of an image, its stored data with
 * the general filters removed, and the decoders of the image codings. */
#ifndef VORTRA_PDF_IMAGE_SOURCE_H
#define VORTRA_PDF_IMAGE_SOURCE_H

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFObjectHandle.hh>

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

/* Largest decoded image the library makes, in bytes. */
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

/* Applies the Decode array of the image's dictionary to its samples. */
void applyDecodeArray(QPDFObjectHandle dict, const PdfImageInfo &image, std::string &samples);

/* Decoders of the codings, each giving at most rows x rowBytes bytes. */
std::string decodeDct(const std::string &stored, uint64_t expected);
std::string decodeCcitt(const std::string &stored, const PdfFaxParams &fax, uint32_t columns, uint32_t rows);
std::string decodeJpx(const std::string &stored, const PdfImageInfo &image);
std::string decodeJbig2(const std::string &program, const std::string &stored, const std::string &globals,
                        uint32_t columns, uint32_t rows);

/* Components and precision of a JPX code stream or file, 0 when unreadable. */
void jpxHeader(const std::string &stored, uint32_t &components, uint32_t &precision);

/* Fax parameters from a DecodeParms dictionary (null: all defaults). */
PdfFaxParams faxParamsOf(QPDFObjectHandle parms);

}  // namespace vortra

#endif
