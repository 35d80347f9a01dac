/* CCITT fax data through libtiff's fax codec: the stored data is wrapped in
 * a one-strip TIFF in memory and read row by row. */
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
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
std::string wrapFax(const std::string &data, uint32_t columns, uint32_t rows, uint16_t compression,
                    int32_t k) {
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
  if (compression == COMPRESSION_CCITTFAX3) entries.push_back({TIFFTAG_GROUP3OPTIONS, 4, k > 0 ? 1u : 0u});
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

/* Whether fax data starts with an EOL code (eleven or more 0 bits, then a
 * 1): no run-length code has as many 0 bits in front. */
bool startsWithEol(const std::string &data) {
  uint32_t zeros = 0;
  for (unsigned char c : data) {
    for (int bit = 7; bit >= 0; --bit) {
      if ((c >> bit) & 1) return zeros >= 11;
      ++zeros;
    }
  }
  return false;
}

/* The first damage libtiff reports while decoding: its errors, and the
 * fax decoders' warnings ("Premature EOL", "Premature EOF", "Line length
 * mismatch"), which mean a row cut short or padded with invented pixels. */
struct FaxDamage {
  std::string first;
};

int faxError(TIFF *, void *user, const char *module, const char *fmt, va_list ap) {
  auto *damage = static_cast<FaxDamage *>(user);
  if (damage->first.empty()) {
    char text[512];
    vsnprintf(text, sizeof text, fmt, ap);
    damage->first = std::string(module ? module : "fax") + ": " + text;
  }
  return 1;
}

int faxWarning(TIFF *tif, void *user, const char *module, const char *fmt, va_list ap) {
  if (module && (strncmp(module, "Fax3Decode", 10) == 0 || strncmp(module, "Fax4Decode", 10) == 0))
    return faxError(tif, user, module, fmt, ap);
  return 1;
}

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

HeldBytes decodeCcitt(const std::string &stored, const PdfFaxParams &fax, uint32_t columns, uint32_t rows) {
  /* The image's own width and height bound the decoding; Columns must
   * agree, Rows may only be smaller or absent. */
  if ((fax.given & PDF_FAX_COLUMNS_GIVEN) && fax.columns != int32_t(columns))
    throw std::runtime_error("fax Columns differ from the image width");
  uint32_t faxRows = rows;
  if ((fax.given & PDF_FAX_ROWS_GIVEN) && fax.rows > 0 && uint32_t(fax.rows) < rows)
    faxRows = static_cast<uint32_t>(fax.rows);
  /* One-dimensional data without EOL codes before its rows is libtiff's
   * modified Huffman coding, whose rows need no alignment once told so;
   * with EOL codes it is Group 3. */
  const bool eolFree = fax.k == 0 && !startsWithEol(stored);
  const uint16_t compression = fax.k < 0 ? COMPRESSION_CCITTFAX4
                               : eolFree ? COMPRESSION_CCITTRLE
                                         : COMPRESSION_CCITTFAX3;
  MemoryFile file;
  file.bytes = wrapFax(stored, columns, faxRows, compression, fax.k);
  FaxDamage damage;
  TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
  if (!options) throw std::bad_alloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, faxError, &damage);
  TIFFOpenOptionsSetWarningHandlerExtR(options, faxWarning, &damage);
  TIFF *tif = TIFFClientOpenExt("fax", "rm", &file, memRead, memWrite, memSeek, memClose, memSize, memMap,
                                memUnmap, options);
  TIFFOpenOptionsFree(options);
  if (!tif) throw std::runtime_error("fax data can't be opened");
  struct Closer {
    TIFF *tif;
    ~Closer() { TIFFClose(tif); }
  } closer{tif};
  const size_t rowBytes = (size_t(columns) + 7) / 8;
  if (eolFree)
    TIFFSetField(tif, TIFFTAG_FAXMODE,
                 FAXMODE_NORTC | FAXMODE_NOEOL | (fax.encodedByteAlign ? FAXMODE_BYTEALIGN : 0));
  else if (fax.encodedByteAlign)
    TIFFSetField(tif, TIFFTAG_FAXMODE, FAXMODE_BYTEALIGN);
  if (TIFFScanlineSize64(tif) != uint64_t(rowBytes)) throw std::runtime_error("fax row size");
  /* Rows are kept as they come: data that ends before its rows fails
   * there, having held only what it coded. */
  HeldBytes out;
  std::string row(rowBytes, '\0');
  for (uint32_t r = 0; r < faxRows; ++r) {
    /* The codec leaves the bits past the width as they were. */
    std::fill(row.begin(), row.end(), '\0');
    if (TIFFReadScanline(tif, &row[0], r, 0) < 0 || !damage.first.empty())
      throw std::runtime_error("fax data damaged at row " + std::to_string(r) +
                               (damage.first.empty() ? std::string() : ": " + damage.first));
    /* The codec gives 1 for black; BlackIs1 false asks for 0. */
    if (!fax.blackIs1)
      for (char &c : row) c = static_cast<char>(~c);
    out.append(reinterpret_cast<const uint8_t *>(row.data()), row.size());
  }
  return out;
}

}  // namespace vortra
