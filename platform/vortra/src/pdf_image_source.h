/* Inside libvortra, reading side: what a record of the image list keeps to
 * find its image again, the filter chain of an image, its stored data with
 * the general filters removed, and the decoders of the image codings. */
#ifndef VORTRA_PDF_IMAGE_SOURCE_H
#define VORTRA_PDF_IMAGE_SOURCE_H

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vortra_internal.h"

/* The texts the record points to, and an inline image's dictionary and
 * data (an XObject is found again by its object number). */
struct PdfImageSource {
  std::string colorSpace, decode, filter, decodeParms;
  std::shared_ptr<const std::string> icc; /* shared by the images naming one profile */
  std::string inlineDict;                 /* written-out dictionary of an inline image */
  std::string inlineData;
};

namespace vortra {

/* Largest decoded image the library holds whole, in bytes, unless the
 * context's own bound is lower (PDFSetImageMemoryLimit). */
constexpr uint64_t kMaxImageBytes = uint64_t(1) << 31;

/* Bytes of one row of samples, 0 when the geometry is unusable. */
uint64_t imageRowBytes(const PdfImageInfo &image);

/* Bytes read in order: fewer than asked only at the end of the data;
 * throws when the data is damaged. */
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual size_t read(uint8_t *out, size_t count) = 0;
};

/* Bytes held in memory as a list of blocks, so that growing never moves
 * what is already held; read back in order from the start. A block is
 * allocated when bytes arrive for it, and its pages are touched only as
 * they are filled. */
class HeldBytes : public ByteSource {
 public:
  void append(const uint8_t *data, size_t length);
  /* Takes a whole string as one block, without copying it. */
  void adopt(std::string bytes);
  uint64_t size() const { return size_; }
  /* Up to count bytes from where the last read stopped. */
  size_t read(uint8_t *out, size_t count) override;
  /* The bytes in one string: a single block is moved out, several are
   * copied into one allocation of the exact size, each freed once copied. */
  std::string join();

 private:
  struct Block {
    std::unique_ptr<uint8_t[]> bytes;
    std::string adopted;
    size_t capacity = 0, used = 0;
    uint8_t *data() { return bytes ? bytes.get() : reinterpret_cast<uint8_t *>(&adopted[0]); }
  };
  std::vector<Block> blocks_;
  uint64_t size_ = 0;
  size_t readBlock_ = 0, readAt_ = 0;
};

/* Collects what a pipeline delivers, up to a limit, into held bytes; past
 * it, it stops the decoding by throwing (full() then tells). */
class BoundedSink : public Pipeline {
 public:
  explicit BoundedSink(uint64_t limit) : Pipeline("vortra bounded sink", nullptr), limit_(limit) {}
  void write(unsigned char const *data, size_t length) override;
  void finish() override {}
  bool full() const { return full_; }
  HeldBytes &bytes() { return bytes_; }

 private:
  uint64_t limit_;
  bool full_ = false;
  HeldBytes bytes_;
};

/* Pipes a stream's stored data, not decoded, into the sink. */
void pipeStoredData(QPDFObjectHandle stream, BoundedSink &sink);

using FilterChain = std::vector<std::pair<std::string, QPDFObjectHandle>>;

/* The filters of a stream dictionary with their parameters, names written
 * out (an inline image's abbreviations too). */
FilterChain filterChain(QPDFObjectHandle dict);
uint32_t codingOf(const std::string &filterName);

/* An image's stored data: its dictionary and data with only the general
 * filters removed (at most limit bytes), and the coding that remains. */
struct StoredImage {
  QPDFObjectHandle dict;
  HeldBytes data;
  uint32_t coding = PDF_CODING_SAMPLES;
  QPDFObjectHandle codingParms;
};
StoredImage loadStoredImage(QPDF &pdf, const PdfImageInfo &image, uint64_t limit);

/* The image's samples, exactly rows x row bytes, held whole (the Decode
 * array not applied); throws when they cannot be had whole. */
HeldBytes decodeImageSamples(PDFContext *context, QPDF &pdf, const PdfImageInfo &image);

/* The bound of images held whole in this context. */
uint64_t imageMemoryLimit(const PDFContext *context);

/* Per component, the sample each stored sample becomes under the image's
 * Decode array; false (tables empty) when the array changes nothing. */
bool decodeTablesOf(QPDFObjectHandle dict, const PdfImageInfo &image,
                    std::vector<std::vector<uint16_t>> &tables);
/* Rewrites the samples of one row through the tables. */
void mapRow(const PdfImageInfo &image, const std::vector<std::vector<uint16_t>> &tables, uint8_t *row);

/* Bytes of a row of the predictor a filter's parameters ask for, 0 for
 * none; throws for parameters no predictor decodes and for a row longer
 * than limit (a row is held whole). */
uint64_t predictorRow(QPDFObjectHandle parms, uint64_t limit);

/* The decoder of a chain of general filters over the bytes of input, or
 * NULL when a filter or its parameters are not decoded this way; each
 * stage holds a piece of its input and of its output, whatever the size of
 * the data. A predictor's row longer than limit is not decoded this way. */
std::unique_ptr<ByteSource> generalDecoder(std::unique_ptr<ByteSource> input, const FilterChain &chain,
                                           uint64_t limit);

/* An image's samples row by row from a source of them, with the Decode
 * array's tables (if any) applied to each row; the first row is read when
 * the reader is made, so that it throws for data damaged from the start. */
class SampleRows : public ByteSource {
 public:
  using Tables = std::vector<std::vector<uint16_t>>;
  SampleRows(std::unique_ptr<ByteSource> source, const PdfImageInfo &image, Tables tables);
  SampleRows(const SampleRows &) = delete;
  SampleRows &operator=(const SampleRows &) = delete;
  /* Up to count bytes, fewer only at the image's end; throws when the data
   * is damaged or ends before the image does. */
  size_t read(uint8_t *out, size_t count) override;
  bool atEnd() const { return delivered_ >= expected_; }
  uint32_t rowBytes() const { return uint32_t(row_.size()); }

 private:
  void nextRow();

  std::unique_ptr<ByteSource> source_;
  Tables tables_;
  PdfImageInfo image_;
  uint64_t expected_, delivered_ = 0;
  std::vector<uint8_t> row_;
  size_t rowPos_ = 0;
};

/* The rows of an image: samples under general filters only (or none) are
 * decoded as they are read from the stored data, held in memory, which
 * must stay within the context's bound; the other codings are decoded
 * whole within it. With decoded set the Decode array is applied. */
std::unique_ptr<SampleRows> openSampleRows(PDFContext *context, QPDF &pdf, const PdfImageInfo &image,
                                           bool decoded);

/* Decoders of the codings, each giving at most rows x rowBytes bytes. A
 * JPEG's coefficients held before its first row stay within limit. */
std::string decodeDct(const std::string &stored, uint64_t expected, uint64_t limit);
/* CCITT fax rows as they are decoded, rows x the row's bytes; throws when
 * the data is damaged or ends before the rows do, as libtiff reports it. */
HeldBytes decodeCcitt(const std::string &stored, const PdfFaxParams &fax, uint32_t columns, uint32_t rows);
/* JPX: openjpeg holds a record for every tile, precinct and code-block and
 * every sample of the code stream's image as a 32-bit integer beside the
 * rows given back; a code stream whose image needs more than limit bytes
 * so, or that lays out more than its bytes could code, is refused before
 * openjpeg reads its header. */
std::string decodeJpx(const std::string &stored, const PdfImageInfo &image, uint64_t limit);
std::string decodeJbig2(const std::string &program, const std::string &stored, const std::string &globals,
                        uint32_t columns, uint32_t rows, uint64_t memoryLimit);

/* Components and precision of a JPX code stream or file, from its main
 * header as read here (openjpeg is not asked). */
void jpxHeader(const std::string &stored, uint32_t &components, uint32_t &precision);

/* Fax parameters from a DecodeParms dictionary (null: all defaults). */
PdfFaxParams faxParamsOf(QPDFObjectHandle parms);

}  // namespace vortra

#endif
