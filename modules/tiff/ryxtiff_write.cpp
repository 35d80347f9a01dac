// TIFF module: the writer. Raw rows become a TIFF page (a new file, or a
// page added to an existing file), or a headerless CCITT stream taken out of
// an in-memory TIFF. libtiff encodes every compression but JPEG, whose
// strips are made by ryxtiff_jpeg.cpp and written as they are.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <string>

#include "ryxtiff_internal.h"

namespace {

// Uncompressed pages above this size go to a file as BigTIFF.
constexpr uint64_t kClassicTiffLimit = 0xE0000000u;

// Most strips of a page written row by row.
constexpr uint64_t kMaxStrips = 65536;

struct TiffWriter : TiffOnStream {
  explicit TiffWriter(ryx_info *info) : TiffOnStream(info) {}

  bool inMemory = false;
  int32_t format = ryxTIFF;
  uint32_t width = 0, height = 0;
  int bits = 8, spp = 1;
  uint16_t photometric = PHOTOMETRIC_MINISBLACK, compression = COMPRESSION_NONE;
  bool invert = false;
  int64_t rowBytes = 0;
  uint32_t rowsDone = 0;
  uint32_t rowsPerStrip = 0;
  uint16_t jpegH = 1, jpegV = 1;  // luminance sampling of the JPEG strips
  std::vector<uint8_t> row, strip;
  uint32_t stripRows = 0, stripIndex = 0;
  bool failed = false;
  TiffExif exif;
  // Into a file at its byte 0: the offsets of the pages it held before, kept
  // for the next page appended (see ryxtiff_pages.cpp).
  bool keepPages = false;
  std::vector<uint64_t> pagesBefore;
};

TiffWriter *writerOf(ryx_info *info) { return static_cast<TiffWriter *>(info->handle); }

void fail(ryx_info *info, const char *format, long long a = 0, long long b = 0) {
  char text[160];
  snprintf(text, sizeof text, format, a, b);
  ryxError(info, text);
}

// Samples per pixel, bits and photometric interpretation of the raw rows.
bool rowLayout(ryx_info *info, TiffWriter &w) {
  const int32_t channels = info->rawchannels;
  w.bits = info->srcbitspersample == 16 ? 16 : 8;
  switch (info->rawcolorspace) {
    case ryxRAWBILEVEL:
      w.spp = 1, w.bits = 1, w.photometric = PHOTOMETRIC_MINISWHITE;
      w.invert = !info->rawblackis1;
      return true;
    case ryxRAWGRAY:
      w.spp = 1, w.photometric = PHOTOMETRIC_MINISBLACK;
      return true;
    case ryxRAWGRAYALPHA:
      w.spp = 2, w.photometric = PHOTOMETRIC_MINISBLACK;
      return true;
    case ryxRAWCMYK1:
      w.spp = 4, w.bits = 1, w.photometric = PHOTOMETRIC_SEPARATED;
      return true;
    case ryxRAWCMYK:
      w.spp = 4, w.photometric = PHOTOMETRIC_SEPARATED;
      return true;
    case ryxRAWCMYKALPHA:
      w.spp = 5, w.photometric = PHOTOMETRIC_SEPARATED;
      return true;
    case ryxRAWRGB:
      w.spp = 3, w.photometric = PHOTOMETRIC_RGB;
      return true;
    case ryxRAWRGBALPHA:
      w.spp = 4, w.photometric = PHOTOMETRIC_RGB;
      return true;
    case ryxRAWMULTICHANNEL:
    case ryxRAWMULTICHANNELALPHA:
      if (channels < 1 || channels > 64) break;
      w.spp = channels, w.photometric = PHOTOMETRIC_MINISBLACK;
      return true;
    default:
      break;
  }
  fail(info, "Unsupported raw layout %lld for TIFF output.", info->rawcolorspace);
  return false;
}

// TIFF compression for the record's compression code (or the source's, in a
// whole-file translation).
bool chooseCompression(ryx_info *info, TiffWriter &w) {
  const bool bilevel = w.bits == 1 && w.spp == 1;
  int32_t code = info->destcompression;
  if (w.format == ryxG4) code = ryxTIFFCOMPG4;
  if (w.format == ryxG3) code = ryxTIFFCOMPG3;
  if (code == 0) code = bilevel ? ryxTIFFCOMPG4 : ryxTIFFCOMPNONE;
  switch (code) {
    case ryxTIFFCOMPNONE:
      w.compression = COMPRESSION_NONE;
      break;
    case ryxTIFFCOMPG3:
      w.compression = COMPRESSION_CCITTFAX3;
      break;
    case ryxTIFFCOMPG4:
      w.compression = COMPRESSION_CCITTFAX4;
      break;
    case ryxTIFFCOMPJPEG:
      w.compression = COMPRESSION_JPEG;
      break;
    case ryxLZW:
      w.compression = COMPRESSION_LZW;
      break;
    case ryxFLATE:
      w.compression = COMPRESSION_ADOBE_DEFLATE;
      break;
    default:
      // A source compression without a code of its own: PackBits is kept,
      // anything else is written uncompressed.
      if (code <= 0x10000) {
        fail(info, "Unsupported TIFF compression %lld.", code);
        return false;
      }
      w.compression = code - 0x10000 == COMPRESSION_PACKBITS ? COMPRESSION_PACKBITS : COMPRESSION_NONE;
      break;
  }
  const bool ccitt = w.compression == COMPRESSION_CCITTFAX3 || w.compression == COMPRESSION_CCITTFAX4;
  if (ccitt && !bilevel) {
    ryxError(info, "CCITT compression needs 1-bit rows.");
    return false;
  }
  if (w.compression == COMPRESSION_JPEG &&
      (w.bits != 8 || (w.spp != 1 && w.spp != 3) || info->rawcolorspace == ryxRAWMULTICHANNEL ||
       info->rawcolorspace == ryxRAWMULTICHANNELALPHA)) {
    ryxError(info, "JPEG compression needs 8-bit gray or RGB rows.");
    return false;
  }
  return true;
}

// Where the TIFF goes: straight into a file destination (a new TIFF at
// destoffset, or a page added to the TIFF the file holds), else into memory
// until it is finished.
bool openDestination(ryx_info *info, TiffWriter &w) {
  const char *mode = "w";
  w.inMemory = w.format != ryxTIFF || info->dest != ryxFILE;
  if (w.inMemory) {
    w.stream.own({});
  } else {
    if (!info->destfp) {
      ryxError(info, "No destination file is open.");
      return false;
    }
    const bool adding = info->destmode == ryxDESTAPPEND || info->destmode == ryxDESTCONCATENATE;
    w.stream.useFile(info->destfp, adding ? 0 : info->destoffset);
    if (adding && w.stream.size() > 0) {
      mode = "a";
      w.stream.holdWrites();
      // libtiff links the new page by walking from the first directory to
      // the last: it starts at the last one when the pages are known.
      w.keepPages = tiffAppendingPages(info->destfp, w.stream, w.pagesBefore);
      if (w.keepPages) w.stream.startAtDirectory(w.pagesBefore.front(), w.pagesBefore.back());
    } else {
      w.stream.useFile(info->destfp, info->destoffset);
      w.keepPages = info->destoffset == 0;
      if (uint64_t(w.rowBytes) * w.height > kClassicTiffLimit) mode = "w8";
    }
  }
  w.tif = tiffOpenStream(w.stream, mode);
  if (!w.tif) ryxError(info, "Unable to start the TIFF output.");
  return w.tif != nullptr;
}

void setExtraSamples(ryx_info *info, const TiffWriter &w, TiffTags &tags) {
  int32_t layout = info->rawcolorspace;
  uint16_t types[64];
  uint16_t count = 0;
  if (layout == ryxRAWGRAYALPHA || layout == ryxRAWRGBALPHA || layout == ryxRAWCMYKALPHA) {
    types[count++] = EXTRASAMPLE_UNASSALPHA;
  } else if (layout == ryxRAWMULTICHANNEL || layout == ryxRAWMULTICHANNELALPHA) {
    for (int i = 1; i < w.spp; ++i) types[count++] = EXTRASAMPLE_UNSPECIFIED;
    if (layout == ryxRAWMULTICHANNELALPHA && count) types[count - 1] = EXTRASAMPLE_UNASSALPHA;
  }
  if (count) tags.set(TIFFTAG_EXTRASAMPLES, count, types);
}

void setResolution(ryx_info *info, TiffTags &tags) {
  const float x = info->destxdpi > 0 ? info->destxdpi : info->srcxdpi;
  const float y = info->destydpi > 0 ? info->destydpi : info->srcydpi;
  if (x <= 0 && y <= 0) return;
  tags.set(TIFFTAG_XRESOLUTION, double(x > 0 ? x : y));
  tags.set(TIFFTAG_YRESOLUTION, double(y > 0 ? y : x));
  tags.set(TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
}

// XMP, the ICC profile and the description the caller's metadata holds
// (its EXIF block is ryxtiff_exif.cpp's).
void setMetadata(ryx_info *info, TiffTags &tags) {
  const ryx_metadata *md = info->destmetadata;
  for (int32_t i = 0; md && i < ryxGetMetadataCount(md); ++i) {
    int32_t kind = 0, id = 0, type = 0;
    const uint8_t *data = nullptr;
    uint32_t length = 0;
    if (!ryxGetMetadataRecord(md, i, &kind, &id, &type, &data, &length) || !length) continue;
    if (kind == ryxMETAXMP) {
      tags.set(TIFFTAG_XMLPACKET, length, data);
    } else if (kind == ryxMETAICC || (kind == ryxMETATIFFTAG && id == TIFFTAG_ICCPROFILE)) {
      tags.set(TIFFTAG_ICCPROFILE, length, data);
    } else if (kind == ryxMETACOMMENT || (kind == ryxMETATIFFTAG && id == TIFFTAG_IMAGEDESCRIPTION)) {
      std::string text(reinterpret_cast<const char *>(data), length);
      tags.set(TIFFTAG_IMAGEDESCRIPTION, text.c_str());
    }
  }
}

// libtiff sets up (and zero-fills) its strip tables for the page's whole
// height before the first row: the strips are made tall enough that the
// tables stay within kMaxStrips entries, whatever height the rows claim.
// A multiple of the given rows per strip keeps JPEG strips in whole MCU rows.
uint32_t boundedRowsPerStrip(uint32_t rowsPerStrip, uint32_t height) {
  const uint32_t unit = std::max<uint32_t>(rowsPerStrip, 1);
  const uint64_t strips = (uint64_t(height) + unit - 1) / unit;
  if (strips <= kMaxStrips) return unit;
  const uint64_t needed = (uint64_t(height) + kMaxStrips - 1) / kMaxStrips;
  return uint32_t(std::min<uint64_t>((needed + unit - 1) / unit * unit, height));
}

bool setTags(ryx_info *info, TiffWriter &w) {
  TIFF *tif = w.tif;
  TiffTags tags(tif);
  tags.set(TIFFTAG_IMAGEWIDTH, w.width);
  tags.set(TIFFTAG_IMAGELENGTH, w.height);
  tags.set(TIFFTAG_BITSPERSAMPLE, uint16_t(w.bits));
  tags.set(TIFFTAG_SAMPLESPERPIXEL, uint16_t(w.spp));
  tags.set(TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  tags.set(TIFFTAG_COMPRESSION, w.compression);
  uint16_t photometric = w.photometric;
  if (w.compression == COMPRESSION_JPEG && w.spp == 3) {
    uint16_t h, v;
    jpegSubsampling(info, h, v);
    if ((h != 1 && h != 2 && h != 4) || (v != 1 && v != 2 && v != 4) || v > h) {
      fail(info, "Unsupported JPEG sampling factors %lld by %lld for TIFF.", h, v);
      return false;
    }
    // libtiff's reader refuses a strip of fewer rows than the vertical
    // factor; an image that short is sampled 1 vertically.
    if (w.height < v) v = 1;
    photometric = PHOTOMETRIC_YCBCR;
    tags.set(TIFFTAG_YCBCRSUBSAMPLING, h, v);
    w.jpegH = h;
    w.jpegV = v;
    w.rowsPerStrip = 8u * v;
  } else if (w.compression == COMPRESSION_JPEG) {
    w.rowsPerStrip = 8;
  }
  tags.set(TIFFTAG_PHOTOMETRIC, photometric);
  if (photometric == PHOTOMETRIC_SEPARATED) tags.set(TIFFTAG_INKSET, INKSET_CMYK);
  setExtraSamples(info, w, tags);
  if (w.compression == COMPRESSION_JPEG) {
    // Whole MCU rows per strip, about 64 KiB of samples.
    const uint32_t unit = w.rowsPerStrip;
    w.rowsPerStrip =
        std::max<uint32_t>(unit, uint32_t(65536 / std::max<int64_t>(w.rowBytes, 1)) / unit * unit);
    // The last strip too must hold at least as many rows as the vertical
    // factor (see above): longer strips until it does.
    while (w.height % w.rowsPerStrip != 0 && w.height % w.rowsPerStrip < w.jpegV) w.rowsPerStrip += unit;
  } else if (w.compression == COMPRESSION_CCITTFAX3 || w.compression == COMPRESSION_CCITTFAX4) {
    w.rowsPerStrip = w.height;
  } else {
    w.rowsPerStrip = TIFFDefaultStripSize(tif, 0);
  }
  w.rowsPerStrip = boundedRowsPerStrip(w.rowsPerStrip, w.height);
  tags.set(TIFFTAG_ROWSPERSTRIP, std::min(w.rowsPerStrip, w.height));
  if (w.compression == COMPRESSION_CCITTFAX3)
    tags.set(TIFFTAG_GROUP3OPTIONS, faxT4Options(info->destfaxmode));
  if (w.compression == COMPRESSION_CCITTFAX4) tags.set(TIFFTAG_GROUP4OPTIONS, uint32_t(info->destt6options));
  const bool predictable = w.compression == COMPRESSION_LZW || w.compression == COMPRESSION_ADOBE_DEFLATE;
  if (predictable && info->destpredictor == ryxPREDICTTIFF && w.bits >= 8)
    tags.set(TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  if (w.format == ryxTIFF) {
    if (info->destorientation >= 1 && info->destorientation <= 8)
      tags.set(TIFFTAG_ORIENTATION, uint16_t(info->destorientation));
    if (info->destmode != ryxDESTNEW) tags.set(TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    setResolution(info, tags);
    tiffSetExifTags(w.exif, tags);
    setMetadata(info, tags);
  }
  if (!tags.ok()) {
    ryxError(info, "Unable to set the TIFF page's tags.");
    return false;
  }
  return true;
}

bool startWriter(ryx_info *info, TiffWriter &w) {
  if (info->srcwidth <= 0 || info->srcheight <= 0) {
    ryxError(info, "Rows are written from raw rows described with ryxSetRawSourceInfo.");
    return false;
  }
  w.width = uint32_t(info->srcwidth);
  w.height = uint32_t(info->srcheight);
  if (!rowLayout(info, w) || !chooseCompression(info, w)) return false;
  w.rowBytes = (int64_t(w.width) * w.spp * w.bits + 7) / 8;
  if (w.rowBytes > INT32_MAX) {
    ryxError(info, "A row of that width does not fit in 2^31 bytes.");
    return false;
  }
  if (!openDestination(info, w)) return false;
  if (w.format == ryxTIFF && !tiffWriteExif(info, w.tif, w.exif)) return false;
  if (!setTags(info, w)) return false;
  try {
    w.row.resize(size_t(w.rowBytes));
  } catch (const std::bad_alloc &) {
    ryxError(info, "Memory allocation error.");
    return false;
  }
  return true;
}

bool flushJpegStrip(ryx_info *info, TiffWriter &w) {
  std::vector<uint8_t> encoded;
  if (!jpegEncodeStrip(info, w.strip.data(), w.width, w.stripRows, w.spp, w.jpegH, w.jpegV, encoded))
    return false;
  if (TIFFWriteRawStrip(w.tif, w.stripIndex++, encoded.data(), tmsize_t(encoded.size())) < 0) return false;
  w.stripRows = 0;
  return true;
}

bool writeRow(ryx_info *info, TiffWriter &w, const uint8_t *bytes) {
  memcpy(w.row.data(), bytes, size_t(w.rowBytes));
  if (w.invert)
    for (auto &b : w.row) b = uint8_t(~b);
  if (w.compression != COMPRESSION_JPEG) return TIFFWriteScanline(w.tif, w.row.data(), w.rowsDone, 0) >= 0;
  // The strip buffer grows with the rows that arrive, not with the strip
  // height a claimed image size asks for.
  const size_t filled = size_t(w.rowBytes) * w.stripRows;
  try {
    if (w.strip.size() < filled + size_t(w.rowBytes)) w.strip.resize(filled + size_t(w.rowBytes));
  } catch (const std::bad_alloc &) {
    ryxError(info, "Memory allocation error.");
    return false;
  }
  memcpy(w.strip.data() + filled, w.row.data(), size_t(w.rowBytes));
  ++w.stripRows;
  const bool last = w.rowsDone + 1 == w.height;
  return (w.stripRows < w.rowsPerStrip && !last) || flushJpegStrip(info, w);
}

// Closes libtiff and hands the finished bytes of a memory TIFF on, or
// writes the held bytes of a page appended to a file.
bool finishWriter(ryx_info *info, TiffWriter &w) {
  if (w.rowsDone < w.height) {
    fail(info, "The output is incomplete: %lld of %lld rows were written.", w.rowsDone, w.height);
    return false;
  }
  const bool flushed = TIFFFlush(w.tif) == 1;
  TIFFClose(w.tif);
  w.tif = nullptr;
  if (!flushed) {
    ryxError(info, "Unable to finish the TIFF output.");
    return false;
  }
  if (!w.inMemory) {
    if (!w.stream.commitHeld()) {
      ryxError(info, "Unable to write to the destination file.");
      return false;
    }
    if (w.keepPages) tiffKeepAppendedPage(info->destfp, w.stream, std::move(w.pagesBefore));
    return true;
  }
  std::vector<uint8_t> tiff = w.stream.release();
  if (w.format == ryxTIFF) return tiffDeliver(info, tiff.data(), tiff.size());
  std::vector<uint8_t> ccitt;
  return faxStripOf(info, tiff.data(), tiff.size(), ccitt) && tiffDeliver(info, ccitt.data(), ccitt.size());
}

// ---- page copy --------------------------------------------------------------

template <typename T>
void copyScalar(TIFF *in, TiffTags &out, uint32_t tag) {
  T value;
  if (TIFFGetField(in, tag, &value)) out.set(tag, value);
}

template <typename Count, typename T>
void copyArray(TIFF *in, TiffTags &out, uint32_t tag) {
  Count count = 0;
  T *values = nullptr;
  if (TIFFGetField(in, tag, &count, &values) && values && count) out.set(tag, count, values);
}

// Tags a codec adds to libtiff's directory (the fax options, the predictor,
// the JPEG tables) are known to the output only once its compression is set:
// the compression comes first.
void copyTags(TIFF *in, TiffTags &out) {
  copyScalar<uint16_t>(in, out, TIFFTAG_COMPRESSION);
  for (uint32_t tag : {TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGELENGTH, TIFFTAG_ROWSPERSTRIP, TIFFTAG_TILEWIDTH,
                       TIFFTAG_TILELENGTH, TIFFTAG_GROUP3OPTIONS, TIFFTAG_GROUP4OPTIONS})
    copyScalar<uint32_t>(in, out, tag);
  for (uint32_t tag : {TIFFTAG_BITSPERSAMPLE, TIFFTAG_SAMPLESPERPIXEL, TIFFTAG_PHOTOMETRIC,
                       TIFFTAG_PLANARCONFIG, TIFFTAG_FILLORDER, TIFFTAG_ORIENTATION, TIFFTAG_PREDICTOR,
                       TIFFTAG_INKSET, TIFFTAG_RESOLUTIONUNIT, TIFFTAG_SAMPLEFORMAT})
    copyScalar<uint16_t>(in, out, tag);
  for (uint32_t tag : {TIFFTAG_XRESOLUTION, TIFFTAG_YRESOLUTION}) copyScalar<float>(in, out, tag);
  for (uint32_t tag : {TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_SOFTWARE, TIFFTAG_DATETIME, TIFFTAG_ARTIST})
    copyScalar<const char *>(in, out, tag);
  copyArray<uint16_t, uint16_t>(in, out, TIFFTAG_EXTRASAMPLES);
  copyArray<uint32_t, uint8_t>(in, out, TIFFTAG_JPEGTABLES);
  copyArray<uint32_t, uint8_t>(in, out, TIFFTAG_ICCPROFILE);
  copyArray<uint32_t, uint8_t>(in, out, TIFFTAG_XMLPACKET);
  uint16_t h = 0, v = 0;
  if (TIFFGetField(in, TIFFTAG_YCBCRSUBSAMPLING, &h, &v)) out.set(TIFFTAG_YCBCRSUBSAMPLING, h, v);
  float *reference = nullptr;
  if (TIFFGetField(in, TIFFTAG_REFERENCEBLACKWHITE, &reference) && reference)
    out.set(TIFFTAG_REFERENCEBLACKWHITE, reference);
  uint16_t *cmap[3] = {nullptr, nullptr, nullptr};
  if (TIFFGetField(in, TIFFTAG_COLORMAP, &cmap[0], &cmap[1], &cmap[2]))
    out.set(TIFFTAG_COLORMAP, cmap[0], cmap[1], cmap[2]);
}

// Every strip or tile as it is stored.
// Stored strips and tiles are moved in pieces of at most this many bytes,
// so that a page copied as it is takes the same memory at any size.
constexpr uint64_t kCopyPiece = uint64_t(1) << 20;

// Moves one stored strip or tile from the source's bytes to the output in
// pieces: libtiff adds each raw write of the same strip to the previous.
bool copyStrile(TIFF *in, TIFF *out, bool tiled, uint32_t i, uint64_t size, std::vector<uint8_t> &piece) {
  TiffStream *from = static_cast<TiffStream *>(TIFFClientdata(in));
  uint64_t offset = TIFFGetStrileOffset(in, i);
  if (size == 0) {
    // An empty strile is written empty, so that its entry exists.
    return tiled ? TIFFWriteRawTile(out, i, piece.data(), 0) >= 0
                 : TIFFWriteRawStrip(out, i, piece.data(), 0) >= 0;
  }
  for (uint64_t done = 0; done < size;) {
    const tmsize_t n = tmsize_t(std::min(kCopyPiece, size - done));
    if (from->seek(toff_t(offset + done), SEEK_SET) != toff_t(offset + done) ||
        from->read(piece.data(), n) != n)
      return false;
    if (tiled ? TIFFWriteRawTile(out, i, piece.data(), n) < 0
              : TIFFWriteRawStrip(out, i, piece.data(), n) < 0)
      return false;
    done += uint64_t(n);
  }
  return true;
}

bool copyStriles(ryx_info *info, TIFF *in, TIFF *out, uint64_t sourceSize) {
  const bool tiled = TIFFIsTiled(in) != 0;
  const uint32_t count = tiled ? TIFFNumberOfTiles(in) : TIFFNumberOfStrips(in);
  std::vector<uint8_t> piece;
  try {
    piece.resize(size_t(kCopyPiece));
  } catch (const std::bad_alloc &) {
    ryxError(info, "Memory allocation error.");
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t size = TIFFGetStrileByteCount(in, i);
    const uint64_t offset = TIFFGetStrileOffset(in, i);
    if (size > sourceSize || offset > sourceSize - size) {
      ryxError(info, "The TIFF file is truncated.");
      return false;
    }
    if (!copyStrile(in, out, tiled, i, size, piece)) return false;
  }
  return true;
}

}  // namespace

int tiffCopyPage(ryx_info *source, ryx_info *dest) {
  TIFF *in = tiffReaderPage(source);
  uint16_t compression = COMPRESSION_NONE;
  if (!in || dest->state != ryxDEFAULTSTATE) return -1;
  TIFFGetFieldDefaulted(in, TIFFTAG_COMPRESSION, &compression);
  if (compression == COMPRESSION_OJPEG) return -1;
  // The stored strips or tiles are copied only when they decode as the
  // reader would decode them: a damaged page copied as it is would be a
  // file no reader reads.
  if (tiffCheckPage(source) == 0) return 0;
  std::unique_ptr<TiffWriter> w(new (std::nothrow) TiffWriter(dest));
  if (!w) {
    ryxError(dest, "Memory allocation error.");
    return 0;
  }
  TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &w->width);
  TIFFGetField(in, TIFFTAG_IMAGELENGTH, &w->height);
  w->rowBytes = int64_t(std::min<uint64_t>(uint64_t(TIFFScanlineSize64(in)), INT32_MAX));
  const uint64_t sourceSize = static_cast<TiffStream *>(TIFFClientdata(in))->size();
  bool ok = openDestination(dest, *w);
  // The page's EXIF and GPS directories go with it, written before its
  // own tags.
  std::string exif;
  if (ok && tiffExifBlock(dest, in, exif))
    ok = tiffWriteExifBlock(dest, w->tif, reinterpret_cast<const uint8_t *>(exif.data()), exif.size(),
                            w->exif);
  if (ok) {
    TiffTags tags(w->tif);
    tiffSetExifTags(w->exif, tags);
    copyTags(in, tags);
    if (dest->destorientation >= 1 && dest->destorientation <= 8)
      tags.set(TIFFTAG_ORIENTATION, uint16_t(dest->destorientation));
    if (dest->destxdpi > 0 || dest->destydpi > 0) setResolution(dest, tags);
    if (dest->destmode != ryxDESTNEW) tags.set(TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    setMetadata(dest, tags);
    ok = tags.ok() && copyStriles(dest, in, w->tif, sourceSize);
    if (!ok) ryxError(dest, "Unable to copy the TIFF page.");
  }
  w->rowsDone = w->height;
  return ok && finishWriter(dest, *w) ? 1 : 0;
}

namespace {

// Reads size bytes at offset of the stream; false (reported) when they are
// not there.
bool readAt(TiffStream &from, uint64_t offset, uint8_t *bytes, uint64_t size) {
  if (from.seek(toff_t(offset), SEEK_SET) == toff_t(offset) &&
      from.read(bytes, tmsize_t(size)) == tmsize_t(size))
    return true;
  ryxError(from.record(), "Unable to read the JPEG stream.");
  return false;
}

// The markers before the stream's first scan, read in prefixes that grow
// until they hold them: 1, 0 or -1 as jpegStreamLayout, -2 a read failed.
int readStreamHead(TiffStream &from, uint64_t size, std::vector<uint8_t> &head, JpegStreamLayout &layout) {
  for (uint64_t want = std::min(size, kCopyPiece);; want = std::min(size, want * 2)) {
    try {
      head.resize(size_t(want));
    } catch (const std::bad_alloc &) {
      ryxError(from.record(), "Memory allocation error.");
      return -2;
    }
    if (!readAt(from, 0, head.data(), want)) return -2;
    const int found = jpegStreamLayout(head.data(), head.size(), layout);
    if (found >= 0 || want == size) return found;
  }
}

// Bytes up to the stream's last end-of-image marker, read back from the
// end in pieces; 0 when there is none, -1 after a failed read.
int64_t streamEnd(TiffStream &from, uint64_t size, std::vector<uint8_t> &piece) {
  uint8_t next = 0;  // the byte after the piece
  for (uint64_t end = size; end > 0;) {
    const uint64_t n = std::min<uint64_t>(end, piece.size()), at = end - n;
    if (!readAt(from, at, piece.data(), n)) return -1;
    for (uint64_t i = n; i-- > 0;) {
      if (piece[size_t(i)] == 0xFF && next == 0xD9 && at + i + 1 < size) return int64_t(at + i + 2);
      next = piece[size_t(i)];
    }
    end = at;
  }
  return 0;
}

}  // namespace

int tiffWrapJpegStream(ryx_info *source, ryx_info *dest) {
  if (dest->state != ryxDEFAULTSTATE || dest->desttype != ryxTIFF) return -1;
  // The stream goes into the strip in pieces: only its markers are held.
  TiffStream from(source);
  if (!tiffConnectSource(source, from)) return 0;
  const uint64_t size = from.size();
  std::vector<uint8_t> bytes, piece;
  JpegStreamLayout layout;
  const int found = readStreamHead(from, size, bytes, layout);
  if (found < -1) return 0;
  if (found <= 0) return -1;
  // TIFF names the chroma sampling of YCbCr data (1, 2 or 4 across, no more
  // down than across) and wants every other component sampled 1 by 1.
  uint16_t h = 1, v = 1;
  if (layout.ycbcr) {
    h = uint16_t(layout.h[0]);
    v = uint16_t(layout.v[0]);
    if ((h != 1 && h != 2 && h != 4) || (v != 1 && v != 2 && v != 4) || v > h || layout.height < v) return -1;
  } else if (layout.h[0] != 1 || layout.v[0] != 1) {
    return -1;
  }
  for (uint32_t c = 1; c < layout.components; ++c)
    if (layout.h[c] != 1 || layout.v[c] != 1) return -1;
  // The strip ends with the stream's end-of-image marker.
  try {
    piece.resize(size_t(kCopyPiece));
  } catch (const std::bad_alloc &) {
    ryxError(dest, "Memory allocation error.");
    return 0;
  }
  const int64_t end = streamEnd(from, size, piece);
  if (end < 0) return 0;
  if (end < 2) return -1;
  std::unique_ptr<TiffWriter> w(new (std::nothrow) TiffWriter(dest));
  if (!w) {
    ryxError(dest, "Memory allocation error.");
    return 0;
  }
  w->width = layout.width;
  w->height = layout.height;
  w->spp = int(layout.components);
  w->rowBytes = int64_t(w->width) * w->spp;
  if (!openDestination(dest, *w)) return 0;
  TIFF *tif = w->tif;
  if (!tiffWriteExifBlock(dest, tif, bytes.data() + layout.exifAt, layout.exifLength, w->exif)) return 0;
  TiffTags tags(tif);
  tags.set(TIFFTAG_IMAGEWIDTH, w->width);
  tags.set(TIFFTAG_IMAGELENGTH, w->height);
  tags.set(TIFFTAG_BITSPERSAMPLE, uint16_t(8));
  tags.set(TIFFTAG_SAMPLESPERPIXEL, uint16_t(w->spp));
  tags.set(TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  tags.set(TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
  if (layout.ycbcr) tags.set(TIFFTAG_YCBCRSUBSAMPLING, h, v);
  tags.set(TIFFTAG_PHOTOMETRIC, layout.components == 1 ? PHOTOMETRIC_MINISBLACK
                                : layout.ycbcr         ? PHOTOMETRIC_YCBCR
                                                       : PHOTOMETRIC_RGB);
  tags.set(TIFFTAG_ROWSPERSTRIP, w->height);
  if (dest->destorientation >= 1 && dest->destorientation <= 8)
    tags.set(TIFFTAG_ORIENTATION, uint16_t(dest->destorientation));
  if (dest->destmode != ryxDESTNEW) tags.set(TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
  if (dest->srcxdpi <= 0 && dest->srcydpi <= 0) {
    dest->srcxdpi = source->srcxdpi;
    dest->srcydpi = source->srcydpi;
  }
  setResolution(dest, tags);
  // The stream's EXIF block, XMP packet and comment stay with it, as in a
  // copy of the file; the caller's metadata comes after them.
  tiffSetExifTags(w->exif, tags);
  if (layout.xmpLength != 0)
    tags.set(TIFFTAG_XMLPACKET, uint32_t(layout.xmpLength), bytes.data() + layout.xmpAt);
  if (layout.commentLength != 0) {
    const std::string comment(reinterpret_cast<const char *>(bytes.data() + layout.commentAt),
                              layout.commentLength);
    tags.set(TIFFTAG_IMAGEDESCRIPTION, comment.c_str());
  }
  setMetadata(dest, tags);
  if (!tags.ok()) {
    ryxError(dest, "Unable to set the TIFF page's tags.");
    return 0;
  }
  // libtiff adds each raw write of the same strip to the previous.
  for (uint64_t done = 0; done < uint64_t(end);) {
    const uint64_t n = std::min<uint64_t>(piece.size(), uint64_t(end) - done);
    if (!readAt(from, done, piece.data(), n)) return 0;
    if (TIFFWriteRawStrip(tif, 0, piece.data(), tmsize_t(n)) < 0) {
      ryxError(dest, "Unable to write the JPEG strip.");
      return 0;
    }
    done += n;
  }
  w->rowsDone = w->height;
  return finishWriter(dest, *w) ? 1 : 0;
}

int32_t tiffWriterRow(ryx_info *info, int32_t format, const uint8_t *bytes, int32_t size) {
  if (info->state != ryxWRITINGLINES) {
    RYX_ASSERT(info->state == ryxDEFAULTSTATE);
    auto *w = new (std::nothrow) TiffWriter(info);
    if (!w) {
      ryxError(info, "Memory allocation error.");
      return 0;
    }
    w->format = format;
    info->handle = w;
    info->state = ryxWRITINGLINES;
    info->linecount = 0;
    if (!startWriter(info, *w)) w->failed = true;
  }
  TiffWriter &w = *writerOf(info);
  if (w.failed) return 0;
  if (!bytes || size < w.rowBytes) {
    fail(info, "A row of this image has %lld bytes, not %lld.", w.rowBytes, size);
    return 0;
  }
  if (w.rowsDone >= w.height) {
    ryxError(info, "Every row of the image has been written.");
    return 0;
  }
  if (!writeRow(info, w, bytes)) {
    w.failed = true;
    fail(info, "Unable to write row %lld of the TIFF output.", w.rowsDone);
    return 0;
  }
  ++w.rowsDone;
  ++info->linecount;
  return size;
}

void tiffEndWriter(ryx_info *info) {
  TiffWriter *w = writerOf(info);
  if (w && !w->failed && !finishWriter(info, *w)) w->failed = true;
  if (w && w->failed) w->stream.discardWrites();
  delete w;
  info->handle = nullptr;
  info->state = ryxDEFAULTSTATE;
  info->linecount = 0;
}
