/* Samples of an image stored with only Flate over them (with or without a
 * PNG predictor), inflated as they are read: the reader holds the stored
 * data and a row or two, whatever size the image claims. */
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "pdf_image_source.h"

namespace vortra {

namespace {

int32_t intParameter(QPDFObjectHandle parms, const char *key, int32_t fallback) {
  if (!parms.isDictionary()) return fallback;
  QPDFObjectHandle v = parms.getKey(key);
  return v.isInteger() ? v.getIntValueAsInt() : fallback;
}

uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

}  // namespace

FlateSamples::FlateSamples(std::shared_ptr<Buffer> stored, const PdfImageInfo &image, int32_t predictor,
                           size_t predictorRow, size_t predictorPixel, Tables tables)
    : stored_(std::move(stored)),
      tables_(std::move(tables)),
      image_(image),
      rowBytes_(imageRowBytes(image)),
      expected_(imageRowBytes(image) * image.rows),
      png_(predictor >= 10),
      pixelBytes_(predictorPixel) {
  std::memset(&z_, 0, sizeof z_);
  if (inflateInit(&z_) != Z_OK) throw std::runtime_error("can't start inflating the image data");
  z_.next_in = stored_->getBuffer();
  z_.avail_in = uInt(std::min<size_t>(stored_->getSize(), UINT32_MAX));
  row_.resize(size_t(rowBytes_));
  if (png_) {
    prior_.assign(predictorRow, 0);
    current_.assign(predictorRow + 1, 0);
    pngPos_ = predictorRow;
  }
  /* The first row now: data damaged from its start fails the reader's
   * making, as an image decoded whole does. (A constructor that throws
   * runs no destructor: the inflater is ended here.) */
  try {
    nextRow();
  } catch (...) {
    inflateEnd(&z_);
    throw;
  }
}

void FlateSamples::nextRow() {
  fill(row_.data(), row_.size());
  if (!tables_.empty()) mapRow(image_, tables_, row_.data());
  rowPos_ = 0;
}

FlateSamples::~FlateSamples() { inflateEnd(&z_); }

void FlateSamples::inflateExactly(uint8_t *out, size_t n) {
  z_.next_out = out;
  z_.avail_out = uInt(n);
  while (z_.avail_out > 0) {
    const int r = inflate(&z_, Z_NO_FLUSH);
    if (z_.avail_out == 0) break;
    if (r == Z_STREAM_END || r == Z_BUF_ERROR)
      throw std::runtime_error("image data ends after " + std::to_string(delivered_ + (n - z_.avail_out)) +
                               " of " + std::to_string(expected_) + " bytes");
    if (r != Z_OK) throw std::runtime_error("image data can't be decoded");
  }
}

/* n bytes of the inflated data with the predictor undone. */
void FlateSamples::fill(uint8_t *out, size_t n) {
  if (!png_) {
    inflateExactly(out, n);
    return;
  }
  while (n > 0) {
    if (pngPos_ == prior_.size()) {
      inflateExactly(current_.data(), current_.size());
      uint8_t *row = current_.data() + 1;
      const size_t length = prior_.size(), bpp = pixelBytes_;
      const uint8_t *up = prior_.data();
      switch (current_[0]) {
        case 0:
          break;
        case 1:
          for (size_t i = bpp; i < length; ++i) row[i] = uint8_t(row[i] + row[i - bpp]);
          break;
        case 2:
          for (size_t i = 0; i < length; ++i) row[i] = uint8_t(row[i] + up[i]);
          break;
        case 3:
          for (size_t i = 0; i < length; ++i)
            row[i] = uint8_t(row[i] + ((i >= bpp ? row[i - bpp] : 0) + up[i]) / 2);
          break;
        case 4:
          for (size_t i = 0; i < length; ++i)
            row[i] = uint8_t(row[i] + paeth(i >= bpp ? row[i - bpp] : 0, up[i], i >= bpp ? up[i - bpp] : 0));
          break;
        default:
          throw std::runtime_error("image data can't be decoded: PNG predictor " +
                                   std::to_string(current_[0]));
      }
      std::memcpy(prior_.data(), row, length);
      pngPos_ = 0;
    }
    const size_t k = std::min(n, prior_.size() - pngPos_);
    std::memcpy(out, prior_.data() + pngPos_, k);
    pngPos_ += k;
    out += k;
    n -= k;
  }
}

size_t FlateSamples::read(uint8_t *out, size_t count) {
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

std::unique_ptr<FlateSamples> openFlateSamples(PDFContext *context, QPDF &pdf, const PdfImageInfo &image,
                                               bool decoded) {
  if (image.isInline || image.coding != PDF_CODING_SAMPLES) return nullptr;
  /* A row, or a predictor's row, is held whole: one longer than the bound
   * of images held whole goes the other way, and is refused there. */
  const uint64_t rowBytes = imageRowBytes(image), limit = imageMemoryLimit(context);
  const uint32_t bpc = image.bitsPerComponent;
  if (image.rows == 0 || rowBytes == 0 || rowBytes > limit ||
      (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16))
    return nullptr;
  QPDFObjectHandle stream = pdf.getObjectByID(image.objectNumber, image.generation);
  if (!stream.isStream()) return nullptr;
  FilterChain chain = filterChain(stream.getDict());
  if (chain.size() != 1 || chain[0].first != "/FlateDecode") return nullptr;
  QPDFObjectHandle parms = chain[0].second;
  const int32_t predictor = intParameter(parms, "/Predictor", 1);
  size_t predictorRow = 0, predictorPixel = 0;
  if (predictor >= 10 && predictor <= 15) {
    const int64_t colors = intParameter(parms, "/Colors", 1),
                  bits = intParameter(parms, "/BitsPerComponent", 8),
                  columns = intParameter(parms, "/Columns", 1);
    if (colors < 1 || colors > 64 || bits < 1 || bits > 16 || columns < 1 || columns > (int64_t(1) << 28))
      return nullptr;
    if (uint64_t(columns * colors * bits + 7) / 8 > limit) return nullptr;
    predictorRow = size_t((columns * colors * bits + 7) / 8);
    predictorPixel = size_t(std::max<int64_t>(1, colors * bits / 8));
  } else if (predictor != 1) {
    return nullptr; /* the TIFF predictor and odd values: decoded whole */
  }
  FlateSamples::Tables tables;
  if (decoded) decodeTablesOf(stream.getDict(), image, tables);
  return std::make_unique<FlateSamples>(stream.getRawStreamData(), image, predictor, predictorRow,
                                        predictorPixel, std::move(tables));
}

}  // namespace vortra
