// TIFF module: headerless CCITT streams. libtiff only decodes and encodes
// CCITT data inside a TIFF, so a headerless stream is read by wrapping it in
// an in-memory TIFF of one strip, and written by taking the single strip out
// of the in-memory TIFF the writer made.
#include <string.h>

#include <new>

#include "ryxtiff_internal.h"

uint32_t faxT4Options(const ryx_faxmode &mode) {
  // Bit 0 2-D coding, bit 1 uncompressed mode, bit 2 fill bits before EOL:
  // the same bits as GROUP3OPT_2DENCODING, _UNCOMPRESSED and _FILLBITS.
  return mode.flags & (GROUP3OPT_2DENCODING | GROUP3OPT_UNCOMPRESSED | GROUP3OPT_FILLBITS);
}

bool faxWrapSource(ryx_info *info, int32_t format, std::vector<uint8_t> &tiff) {
  if (info->srcwidth <= 0 || info->srcheight <= 0) {
    ryxError(info, "A CCITT stream needs its width and height from the caller.");
    return false;
  }
  std::vector<uint8_t> data;
  if (!tiffLoadSource(info, data)) return false;
  if (data.empty()) {
    ryxError(info, "The CCITT stream is empty.");
    return false;
  }
  TiffStream stream(info);
  stream.own({});
  TIFF *tif = tiffOpenStream(stream, "w");
  if (!tif) return false;
  TiffTags tags(tif);
  tags.set(TIFFTAG_IMAGEWIDTH, uint32_t(info->srcwidth));
  tags.set(TIFFTAG_IMAGELENGTH, uint32_t(info->srcheight));
  tags.set(TIFFTAG_BITSPERSAMPLE, 1);
  tags.set(TIFFTAG_SAMPLESPERPIXEL, 1);
  tags.set(TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  tags.set(TIFFTAG_ROWSPERSTRIP, uint32_t(info->srcheight));
  if (format == ryxG3) {
    tags.set(TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
    tags.set(TIFFTAG_GROUP3OPTIONS, faxT4Options(info->srcfaxmode));
  } else {
    tags.set(TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  }
  bool ok = tags.ok() && TIFFWriteRawStrip(tif, 0, data.data(), tmsize_t(data.size())) >= 0;
  ok = ok && TIFFWriteDirectory(tif);
  TIFFClose(tif);
  if (!ok) {
    ryxError(info, "Unable to wrap the CCITT stream.");
    return false;
  }
  tiff = stream.release();
  return true;
}

bool faxStripOf(ryx_info *info, const uint8_t *tiff, uint64_t size, std::vector<uint8_t> &strip) {
  TiffStream stream(info);
  stream.borrow(tiff, size);
  TIFF *tif = tiffOpenStream(stream, "r");
  if (!tif) return false;
  const uint64_t length = TIFFGetStrileByteCount(tif, 0);
  bool ok = TIFFNumberOfStrips(tif) == 1 && length > 0 && length <= size;
  if (ok) {
    try {
      strip.resize(size_t(length));
    } catch (const std::bad_alloc &) {
      ok = false;
    }
  }
  ok = ok && TIFFReadRawStrip(tif, 0, strip.data(), tmsize_t(length)) == tmsize_t(length);
  TIFFClose(tif);
  if (!ok) ryxError(info, "Unable to take the CCITT stream out of its wrapper.");
  return ok;
}
