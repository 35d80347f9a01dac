/* Samples of an image row by row: under general filters only (or none)
 * decoded from the stored data as they are read, so that the reader holds
 * the stored data and a row or two whatever size the image claims; under
 * the other codings decoded whole within the context's bound and handed
 * out from there. */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "pdf_image_source.h"

namespace vortra {

SampleRows::SampleRows(std::unique_ptr<ByteSource> source, const PdfImageInfo &image, Tables tables)
    : source_(std::move(source)),
      tables_(std::move(tables)),
      image_(image),
      expected_(imageRowBytes(image) * image.rows),
      row_(size_t(imageRowBytes(image))) {
  /* The first row now: data damaged from its start fails the reader's
   * making, as an image decoded whole does. */
  nextRow();
}

void SampleRows::nextRow() {
  const size_t got = source_->read(row_.data(), row_.size());
  if (got < row_.size())
    throw std::runtime_error("image data ends after " + std::to_string(delivered_ + got) + " of " +
                             std::to_string(expected_) + " bytes");
  if (!tables_.empty()) mapRow(image_, tables_, row_.data());
  rowPos_ = 0;
}

size_t SampleRows::read(uint8_t *out, size_t count) {
  size_t done = 0;
  while (done < count && delivered_ < expected_) {
    if (rowPos_ == row_.size()) nextRow();
    const size_t k = std::min(count - done, row_.size() - rowPos_);
    std::memcpy(out + done, row_.data() + rowPos_, k);
    rowPos_ += k;
    done += k;
    delivered_ += k;
  }
  return done;
}

namespace {

/* The decoder of the stored data of an image under general filters only,
 * or NULL when the image is stored otherwise (stream is null for an inline
 * image). The stored data is held whole, as the file has it; samples
 * stored as they are count as an image held whole, and are known short
 * before any row is read. */
std::unique_ptr<ByteSource> streamedSamples(const PdfImageInfo &image, QPDFObjectHandle dict,
                                            QPDFObjectHandle stream, uint64_t limit) {
  const FilterChain chain = filterChain(dict);
  for (const auto &filter : chain)
    if (codingOf(filter.first) != PDF_CODING_SAMPLES) return nullptr;
  const uint64_t expected = imageRowBytes(image) * image.rows;
  if (chain.empty() && expected > limit) return nullptr;
  /* What lies past the image's samples is not read. */
  const uint64_t held = chain.empty() ? expected : UINT64_MAX;
  auto stored = std::make_unique<HeldBytes>();
  if (image.isInline) {
    const std::string &data = image.source->inlineData;
    stored->append(reinterpret_cast<const uint8_t *>(data.data()),
                   static_cast<size_t>(std::min<uint64_t>(data.size(), held)));
  } else {
    BoundedSink sink(held);
    pipeStoredData(stream, sink);
    *stored = std::move(sink.bytes());
  }
  if (chain.empty() && stored->size() < expected)
    throw std::runtime_error("image data ends after " + std::to_string(stored->size()) + " of " +
                             std::to_string(expected) + " bytes");
  return generalDecoder(std::move(stored), chain, limit);
}

}  // namespace

std::unique_ptr<SampleRows> openSampleRows(PDFContext *context, QPDF &pdf, const PdfImageInfo &image,
                                           bool decoded) {
  const uint64_t rowBytes = imageRowBytes(image), limit = imageMemoryLimit(context);
  const uint32_t bpc = image.bitsPerComponent;
  QPDFObjectHandle dict, stream;
  if (image.isInline) {
    if (!image.source) throw std::runtime_error("inline image without data");
    dict = QPDFObjectHandle::parse(&pdf, image.source->inlineDict);
  } else {
    stream = pdf.getObjectByID(image.objectNumber, image.generation);
    if (!stream.isStream()) throw std::runtime_error("image object not found");
    dict = stream.getDict();
  }
  SampleRows::Tables tables;
  if (decoded) decodeTablesOf(dict, image, tables);
  /* A row is held whole: one longer than the bound of images held whole
   * goes the other way, and is refused there. */
  std::unique_ptr<ByteSource> samples;
  if (image.coding == PDF_CODING_SAMPLES && image.rows != 0 && rowBytes != 0 && rowBytes <= limit &&
      (bpc == 1 || bpc == 2 || bpc == 4 || bpc == 8 || bpc == 16))
    samples = streamedSamples(image, dict, stream, limit);
  if (!samples) samples = std::make_unique<HeldBytes>(decodeImageSamples(context, pdf, image));
  return std::make_unique<SampleRows>(std::move(samples), image, std::move(tables));
}

}  // namespace vortra
