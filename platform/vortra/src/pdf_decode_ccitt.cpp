/* CCITT fax data through libtiff's fax codec: the stored data is wrapped in
 * a one-strip TIFF in memory and read row by row. */
#include <tiffio.h>

#include <cstring>
#include <stdexcept>

#include "pdf_image_source.h"

namespace vortra {

namespace {

/* A TIFF file held in memory, for TIFFClientOpen. */
struct MemoryFile {
  std::string bytes;
  toff_t position = 0;
};

tsize_t memRead(thandle_t h, tdata_t buffer, tsize_t size) {
  auto *f = static_cast<MemoryFile *>(h);
  if (f->position >= f->bytes.size() || size <= 0) return 0;
  size_t n = std::min<size_t>(static_cast<size_t>(size), f->bytes.size() - f->position);
  std::memcpy(buffer, f->bytes.data() + f->position, n);
  f->position += n;
  return static_cast<tsize_t>(n);
}
tsize_t memWrite(thandle_t, tdata_t, tsize_t) { return -1; }
toff_t memSeek(thandle_t h, toff_t offset, int whence) {
  auto *f = static_cast<MemoryFile *>(h);
  toff_t base = whence == SEEK_CUR ? f->position : whence == SEEK_END ? f->bytes.size() : 0;
  f->position = base + offset;
  return f->position;
}
int memClose(thandle_t) { return 0; }
toff_t memSize(thandle_t h) { return static_cast<MemoryFile *>(h)->bytes.size(); }
int memMap(thandle_t, tdata_t *, toff_t *) { return 0; }
void memUnmap(thandle_t, tdata_t, toff_t) {}

void put16(std::string &s, uint16_t v) { s.append({char(v & 0xFF), char(v >> 8)}); }
void put32(std::string &s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}

/* Little-endian TIFF: header, the data, then one directory describing it. */
std::string wrapFax(const std::string &data, uint32_t columns, uint32_t rows, int32_t k) {
  std::string tiff = "II";
  put16(tiff, 42);
  uint32_t ifd = 8 + static_cast<uint32_t>(data.size());
  ifd += ifd & 1;
  put32(tiff, ifd);
  tiff += data;
  if (tiff.size() & 1) tiff.push_back('\0');
  struct Entry {
    uint16_t tag, type;
    uint32_t value;
  };
  const uint16_t compression = k < 0 ? COMPRESSION_CCITTFAX4 : COMPRESSION_CCITTFAX3;
  std::vector<Entry> entries = {
      {TIFFTAG_IMAGEWIDTH, 4, columns},
      {TIFFTAG_IMAGELENGTH, 4, rows},
      {TIFFTAG_BITSPERSAMPLE, 3, 1},
      {TIFFTAG_COMPRESSION, 3, compression},
      {TIFFTAG_PHOTOMETRIC, 3, PHOTOMETRIC_MINISWHITE},
      {TIFFTAG_STRIPOFFSETS, 4, 8},
      {TIFFTAG_SAMPLESPERPIXEL, 3, 1},
      {TIFFTAG_ROWSPERSTRIP, 4, rows},
      {TIFFTAG_STRIPBYTECOUNTS, 4, uint32_t(data.size())},
  };
  if (k >= 0) entries.push_back({TIFFTAG_GROUP3OPTIONS, 4, k > 0 ? 1u : 0u});
  put16(tiff, static_cast<uint16_t>(entries.size()));
  for (const Entry &e : entries) {
    put16(tiff, e.tag);
    put16(tiff, e.type);
    put32(tiff, 1);
    if (e.type == 3) {
      put16(tiff, static_cast<uint16_t>(e.value));
      put16(tiff, 0);
    } else {
      put32(tiff, e.value);
    }
  }
  put32(tiff, 0);
  return tiff;
}

void quietHandler(const char *, const char *, va_list) {}

}  // namespace

PdfFaxParams faxParamsOf(QPDFObjectHandle parms) {
  PdfFaxParams p{};
  p.columns = 1728;
  p.endOfBlock = 1;
  if (!parms.isDictionary()) return p;
  auto integer = [&](const char *key, uint32_t bit, int32_t &out) {
    QPDFObjectHandle v = parms.getKey(key);
    if (v.isInteger()) {
      out = v.getIntValueAsInt();
      p.given |= bit;
    }
  };
  auto flag = [&](const char *key, uint32_t bit, uint32_t &out) {
    QPDFObjectHandle v = parms.getKey(key);
    if (v.isBool()) {
      out = v.getBoolValue() ? 1 : 0;
      p.given |= bit;
    }
  };
  integer("/Columns", PDF_FAX_COLUMNS_GIVEN, p.columns);
  integer("/K", PDF_FAX_K_GIVEN, p.k);
  integer("/Rows", PDF_FAX_ROWS_GIVEN, p.rows);
  flag("/BlackIs1", PDF_FAX_BLACKIS1_GIVEN, p.blackIs1);
  flag("/EncodedByteAlign", PDF_FAX_BYTEALIGN_GIVEN, p.encodedByteAlign);
  flag("/EndOfLine", PDF_FAX_ENDOFLINE_GIVEN, p.endOfLine);
  flag("/EndOfBlock", PDF_FAX_ENDOFBLOCK_GIVEN, p.endOfBlock);
  return p;
}

std::string decodeCcitt(const std::string &stored, const PdfFaxParams &fax, uint32_t columns, uint32_t rows) {
  /* The image's own width and height bound the decoding; Columns must
   * agree, Rows may only be smaller or absent. */
  if ((fax.given & PDF_FAX_COLUMNS_GIVEN) && fax.columns != int32_t(columns))
    throw std::runtime_error("fax Columns differ from the image width");
  uint32_t faxRows = rows;
  if ((fax.given & PDF_FAX_ROWS_GIVEN) && fax.rows > 0 && uint32_t(fax.rows) < rows)
    faxRows = static_cast<uint32_t>(fax.rows);
  MemoryFile file;
  file.bytes = wrapFax(stored, columns, faxRows, fax.k);
  TIFFErrorHandler oldError = TIFFSetErrorHandler(quietHandler);
  TIFFErrorHandler oldWarning = TIFFSetWarningHandler(quietHandler);
  struct Restore {
    TIFFErrorHandler e, w;
    ~Restore() {
      TIFFSetErrorHandler(e);
      TIFFSetWarningHandler(w);
    }
  } restore{oldError, oldWarning};
  TIFF *tif =
      TIFFClientOpen("fax", "rm", &file, memRead, memWrite, memSeek, memClose, memSize, memMap, memUnmap);
  if (!tif) throw std::runtime_error("fax data can't be opened");
  std::string out;
  size_t rowBytes = (size_t(columns) + 7) / 8;
  try {
    if (fax.encodedByteAlign) TIFFSetField(tif, TIFFTAG_FAXMODE, FAXMODE_BYTEALIGN);
    if (TIFFScanlineSize64(tif) != uint64_t(rowBytes)) throw std::runtime_error("fax row size");
    out.resize(rowBytes * faxRows);
    for (uint32_t r = 0; r < faxRows; ++r)
      if (TIFFReadScanline(tif, &out[r * rowBytes], r, 0) < 0)
        throw std::runtime_error("fax data damaged at row " + std::to_string(r));
  } catch (...) {
    TIFFClose(tif);
    throw;
  }
  TIFFClose(tif);
  /* The codec gives 1 for black; BlackIs1 false asks for 0. */
  if (!fax.blackIs1)
    for (char &c : out) c = static_cast<char>(~c);
  return out;
}

}  // namespace vortra
