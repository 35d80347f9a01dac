// TIFF module: the reader. A page is decoded one band at a time (a strip, or
// a row of tiles, of every plane) with libtiff, and each row is turned into
// the raw layout the record describes: 1-bit rows as stored, palettes as
// RGB (their alpha samples following), samples of 1 to 16 bits as 8-bit samples (16-bit ones kept
// when the caller asks for 16), planes interleaved. Extra samples the file marks as alpha become alpha
// channels when kept; associated (premultiplied) alpha is delivered straight, its colours divided by it;
// extra samples of any other kind are dropped with a warning.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "codec_bytes.h"
#include "resolution_units.h"
#include "ryxcore.h"
#include "ryxtiff_internal.h"

namespace {

// Codes GetInfo reports for the page's compression: none, G3, G4 and JPEG
// by the library's codes; LZW and Flate by their format codes; any other
// TIFF compression as 0x10000 plus its TIFF code.
constexpr int32_t kSourceCompressionLZW = ryxLZW;
constexpr int32_t kSourceCompressionFlate = ryxFLATE;
constexpr int32_t kSourceCompressionOther = 0x10000;

// A block of decoded samples that is not cleared when allocated: its
// memory is taken up only as the decoder fills it, so that a strip or tile
// whose data stops short costs no more than the data present.
class SampleBlock {
 public:
  bool resize(uint64_t bytes) {
    if (bytes == size_) return true;
    data_.reset(new (std::nothrow) uint8_t[size_t(bytes)]);
    size_ = data_ ? bytes : 0;
    return data_ != nullptr;
  }
  uint8_t *data() const { return data_.get(); }
  uint64_t size() const { return size_; }

 private:
  std::unique_ptr<uint8_t[]> data_;
  uint64_t size_ = 0;
};

// libtiff opened a second time on the reader's source, at the same page:
// the planes of a planar page read row by row each go on in a strip of
// their own.
using PlaneHandle = TiffOnStream;

// The reader's own libtiff handle is closed after those of the planes.
struct TiffReader : TiffOnStream {
  explicit TiffReader(ryx_info *info) : TiffOnStream(info) {}

  bool fax = false;
  // A reader that only checks that the page decodes: it leaves the
  // record's description (and what it allocates) as it is.
  bool checking = false;
  std::vector<std::unique_ptr<PlaneHandle>> planeHandles;  // planes 1.. of a planar page read row by row

  // The page.
  uint32_t width = 0, height = 0;
  uint16_t bps = 1, spp = 1, photometric = PHOTOMETRIC_MINISWHITE;
  bool separate = false, tiled = false;
  bool rowByRow = false;   // a large strip decoded one row at a time
  bool rgbaImage = false;  // subsampled YCbCr, turned into RGB by libtiff's RGBA image reading
  uint32_t bandHeight = 0, tileWidth = 0, tilesAcross = 1;
  uint32_t stripRows = 0;      // rows of a strip as the file stores them
  uint64_t lineBytes = 0;      // bytes of one band row of one plane
  int colours = 1;             // colour samples per pixel in the file (a palette index counts 1)
  int alphaOut = 0;            // extra samples delivered
  int alphaSample[64];         // the sample of each alpha channel of the file, in file order
  int alphaSamples = 0;        // alpha channels of the file
  bool premultiplied = false;  // colours are stored multiplied by the first alpha channel
  bool palette = false;
  bool bilevel = false;
  bool invert = false;  // headerless CCITT read with 0 as black
  bool wide = false;    // 16-bit samples delivered
  uint16_t compression = COMPRESSION_NONE;
  uint16_t *cmap[3] = {nullptr, nullptr, nullptr};

  // Rows.
  SampleBlock band, tile;
  std::vector<uint8_t> row;
  uint32_t bandFirst = UINT32_MAX;
  uint32_t nextRow = 0;
  int64_t rowBytes = 0;
  int64_t rowPos = 0;
  const uint8_t *current = nullptr;  // the decoded row: in `row`, or in `band` as stored

  // True when a stored row of the band is already the delivered row:
  // samples interleaved in the file's order, none dropped or added, and at
  // the delivered depth (libtiff hands out 16-bit samples in host order).
  bool storedAsDelivered() const {
    if (bilevel || palette || separate || premultiplied || outSamples() != spp) return false;
    return wide ? bps == 16 : bps == 8;
  }

  int outSamples() const { return bilevel ? 1 : (palette ? 3 : colours) + alphaOut; }
  int64_t outRowBytes() const {
    if (bilevel) return (int64_t(width) + 7) / 8;
    return int64_t(width) * outSamples() * (wide ? 2 : 1);
  }
};

TiffReader *readerOf(ryx_info *info) { return static_cast<TiffReader *>(info->handle); }

int32_t compressionCode(uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE:
      return ryxTIFFCOMPNONE;
    case COMPRESSION_CCITTFAX3:
      return ryxTIFFCOMPG3;
    case COMPRESSION_CCITTFAX4:
      return ryxTIFFCOMPG4;
    case COMPRESSION_JPEG:
      return ryxTIFFCOMPJPEG;
    case COMPRESSION_LZW:
      return kSourceCompressionLZW;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      return kSourceCompressionFlate;
    default:
      return kSourceCompressionOther + compression;
  }
}

// Colour space code and colour samples of the page; false for a
// photometric interpretation the module does not deliver.
bool colourOf(ryx_info *info, TiffReader &r, int colourSamples, uint16_t inkset) {
  switch (r.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK: {
      bool white0 = r.photometric == PHOTOMETRIC_MINISWHITE;
      r.colours = 1;
      if (r.bilevel)
        info->srccolorspace = (white0 != r.invert) ? ryxCSBILEVELBLACK1 : ryxCSBILEVELBLACK0;
      else
        info->srccolorspace = white0 ? ryxCSGRAYWHITE0 : ryxCSGRAY;
      return true;
    }
    case PHOTOMETRIC_PALETTE:
      r.colours = 1;
      r.palette = true;
      info->srccolorspace = ryxCSPALETTE;
      return TIFFGetField(r.tif, TIFFTAG_COLORMAP, &r.cmap[0], &r.cmap[1], &r.cmap[2]) == 1;
    case PHOTOMETRIC_RGB:
      r.colours = 3;
      info->srccolorspace = ryxCSRGB;
      return colourSamples >= 3;
    case PHOTOMETRIC_YCBCR:
      r.colours = 3;
      info->srccolorspace = ryxCSOTHER3;
      return colourSamples >= 3;
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB:
      r.colours = 3;
      info->srccolorspace = ryxCSLAB;
      return colourSamples >= 3;
    case PHOTOMETRIC_SEPARATED:
      if (colourSamples == 4) {
        r.colours = 4;
        info->srccolorspace = inkset == INKSET_CMYK ? ryxCSCMYK : ryxCSOTHER4;
      } else if (colourSamples == 3) {
        r.colours = 3;
        info->srccolorspace = ryxCSOTHER3;
      } else {
        r.colours = 0;  // every channel counts as an alpha channel
        info->srccolorspace = ryxCSMULTICHANNEL;
      }
      return true;
    default:
      return false;
  }
}

// Layouts whose samples the reader would misread as plain unsigned gray,
// RGB or CMYK: signed or floating-point samples, a CMYK page short of its
// four inks, a palette page with more than its index per pixel (its extra
// samples, such as the alpha sample Office writes, aside). True after
// refusing one with a message that names it.
bool refusedLayout(ryx_info *info, const TiffReader &r, int colourSamples, uint16_t inkset) {
  uint16_t format = SAMPLEFORMAT_UINT;
  TIFFGetFieldDefaulted(r.tif, TIFFTAG_SAMPLEFORMAT, &format);
  const char *why = nullptr;
  if (format == SAMPLEFORMAT_INT || format == SAMPLEFORMAT_COMPLEXINT)
    why = "Unsupported TIFF layout: signed integer samples.";
  else if (format == SAMPLEFORMAT_IEEEFP || format == SAMPLEFORMAT_COMPLEXIEEEFP)
    why = "Unsupported TIFF layout: floating-point samples.";
  else if (r.photometric == PHOTOMETRIC_SEPARATED && inkset == INKSET_CMYK && colourSamples < 4)
    why = "Unsupported TIFF layout: a CMYK page with fewer than four colour samples.";
  else if (r.photometric == PHOTOMETRIC_PALETTE && colourSamples != 1)
    why =
        "Unsupported TIFF layout: a palette page with more than one sample per pixel besides its extra "
        "samples.";
  if (why == nullptr) return false;
  ryxError(info, why);
  return true;
}

// Codings whose strips libtiff decodes a row at a time from the start.
bool decodesRowByRow(uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_LZW:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_PACKBITS:
      return true;
    default:
      return false;
  }
}

// Refuses a band of `bytes` that the reader would hold whole above the
// image memory limit, before anything is allocated.
bool bandWithinLimit(ryx_info *info, uint64_t bytes) {
  return codecWithinMemoryLimit(info, bytes, "The TIFF page's band");
}

// Band geometry, checked against the largest band the reader holds.
bool bandGeometry(ryx_info *info, TiffReader &r, uint16_t compression) {
  TIFF *tif = r.tif;
  const uint64_t planes = r.separate ? r.spp : 1;
  if (r.rgbaImage) {
    // A strip or a tile row at a time: its RGB rows and the RGBA raster
    // libtiff fills.
    uint32_t band = r.height;
    if (r.tiled)
      TIFFGetField(tif, TIFFTAG_TILELENGTH, &band);
    else
      TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &band);
    r.bandHeight = band == 0 ? r.height : std::min(band, r.height);
    r.lineBytes = uint64_t(r.width) * 3;
    return bandWithinLimit(info, uint64_t(r.bandHeight) * r.width * (3 + 4));
  }
  if (r.tiled) {
    uint32_t tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    if (tw == 0 || th == 0) {
      ryxError(info, "The TIFF tiles have no size.");
      return false;
    }
    r.tileWidth = tw;
    r.tilesAcross = uint32_t((uint64_t(r.width) + tw - 1) / tw);
    r.bandHeight = std::min(th, r.height);
    uint64_t tileRow = uint64_t(TIFFTileRowSize64(tif));
    uint64_t tileSize = uint64_t(TIFFTileSize64(tif));
    if (tileRow == 0 || tileSize == 0) {
      ryxError(info, "The TIFF tiles are too large.");
      return false;
    }
    r.lineBytes = tileRow * r.tilesAcross;
  } else {
    uint32_t rps = r.height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
    r.bandHeight = rps == 0 ? r.height : std::min(rps, r.height);
    r.stripRows = r.bandHeight;
    r.lineBytes = uint64_t(TIFFScanlineSize64(tif));
  }
  if (r.lineBytes == 0 || r.lineBytes > INT32_MAX) {
    ryxError(info, "The TIFF image is too large to be read.");
    return false;
  }
  const uint64_t bandBytes = uint64_t(r.bandHeight) * r.lineBytes * planes;
  // A strip whose coding libtiff decodes row by row is read so when it is
  // large (a small file can claim a strip of a gigabyte) or beyond the image
  // memory limit: one row (of each plane) is held instead of the whole
  // strip, and rows read one at a time are not bounded.
  if (!r.tiled && decodesRowByRow(compression) &&
      (bandBytes > kTiffRowByRowStrip || bandBytes > ryxGetImageMemoryLimit(info))) {
    r.rowByRow = true;
    r.bandHeight = 1;
  }
  // A tile row across the page, with the one tile decoded apart when there
  // are several across, or a whole strip of every plane.
  const uint64_t held = uint64_t(r.bandHeight) * r.lineBytes * planes +
                        (r.tiled && r.tilesAcross > 1 ? uint64_t(TIFFTileSize64(tif)) : 0);
  if (!r.rowByRow && !bandWithinLimit(info, held)) return false;
  // Uncompressed data cannot be larger than the file that holds it: a height
  // the file cannot back is refused before any row is promised.
  const uint64_t fileBytes = uint64_t(r.stream.size());
  const uint64_t imageBytes = uint64_t(r.height) * r.lineBytes * planes;
  if (compression == COMPRESSION_NONE && fileBytes > 0 && imageBytes > fileBytes) {
    ryxError(info, "The TIFF file is truncated.");
    return false;
  }
  if (int64_t(r.width) * 4 * 2 > INT32_MAX) {
    ryxError(info, "A row of the TIFF image does not fit in 2^31 bytes.");
    return false;
  }
  return true;
}

// Which extra samples are alpha: those the file marks as associated or
// unassociated alpha. Any other extra sample is no alpha and is dropped
// with a warning (libtiff marks every sample the photometric
// interpretation leaves over as unspecified when the file has no
// ExtraSamples tag). Pages of extra channels only deliver them all.
void chooseAlpha(ryx_info *info, TiffReader &r, int colourSamples, uint16_t extras,
                 const uint16_t *extraTypes) {
  r.alphaSamples = 0;
  r.premultiplied = false;
  if (r.colours == 0) {
    r.alphaOut = r.spp;
    return;
  }
  // Samples left over beyond those the colour space uses count as extra.
  const int first = r.palette ? 1 : r.colours;
  int unmarked = 0;
  for (int s = first; s < r.spp; ++s) {
    const int e = s - colourSamples;
    const uint16_t type = e >= 0 && e < extras && extraTypes ? extraTypes[e] : EXTRASAMPLE_UNSPECIFIED;
    if (type != EXTRASAMPLE_ASSOCALPHA && type != EXTRASAMPLE_UNASSALPHA) {
      ++unmarked;
      continue;
    }
    if (r.alphaSamples == 0) r.premultiplied = type == EXTRASAMPLE_ASSOCALPHA && !r.palette;
    r.alphaSample[r.alphaSamples++] = s;
  }
  if (unmarked > 0) {
    char text[120];
    // Worded as the warnings a caller shows its user.
    snprintf(text, sizeof text, "WARNING - %d extra sample(s) of the TIFF page not marked as alpha dropped.",
             unmarked);
    ryxWarning(info, text);
  }
  r.alphaOut = info->keepalpha ? r.alphaSamples : 0;
}

void describeAlpha(ryx_info *info, TiffReader &r) {
  const int count = r.colours == 0 ? r.spp : r.alphaOut;
  info->alphacount = count;
  info->alphanames = nullptr;
  if (count == 0) return;
  auto **names = static_cast<char **>(info->allocfn(sizeof(char *) * size_t(count)));
  if (!names) return;
  for (int i = 0; i < count; ++i) {
    char name[32];
    snprintf(name, sizeof name, r.colours == 0 ? "Channel %d" : "Alpha %d", i + 1);
    names[i] = tiffCopyText(info, name);
  }
  info->alphanames = names;
}

void describeResolution(ryx_info *info, TIFF *tif) {
  float x = 0, y = 0;
  uint16_t unit = RESUNIT_INCH;
  TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
  TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x);
  TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y);
  info->srcresx = x;
  info->srcresy = y;
  info->srcresunit = unit;
  // Per centimetre to a hundredth, as writers round 300 dpi (118.11).
  const bool perCm = unit == RESUNIT_CENTIMETER;
  info->srcxdpi = perCm ? dpiFromPerCentimetre(x, 0.01) : unit == RESUNIT_INCH ? x : 0.0f;
  info->srcydpi = perCm ? dpiFromPerCentimetre(y, 0.01) : unit == RESUNIT_INCH ? y : 0.0f;
}

// Profile, description and the metadata blocks a writer can store again.
void describeExtras(ryx_info *info, TIFF *tif) {
  uint32_t length = 0;
  void *data = nullptr;
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &length, &data) && data && length) {
    info->srciccprofile = tiffCopyBytes(info, data, length);
    info->srciccprofilelen = info->srciccprofile ? int32_t(length) : 0;
    if (info->srcmetadata)
      ryxAddMetadataRecord(info->srcmetadata, ryxMETATIFFTAG, TIFFTAG_ICCPROFILE, TIFF_UNDEFINED, data,
                           length);
  }
  const char *text = nullptr;
  if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text) && text)
    info->srcdescription = tiffCopyText(info, text);
  if (info->srcmetadata && TIFFGetField(tif, TIFFTAG_XMLPACKET, &length, &data) && data && length)
    ryxAddMetadataRecord(info->srcmetadata, ryxMETAXMP, TIFFTAG_XMLPACKET, TIFF_BYTE, data, length);
}

// Describes the current directory in the record; false after a message.
bool describePage(ryx_info *info, TiffReader &r) {
  TIFF *tif = r.tif;
  uint16_t compression = COMPRESSION_NONE, extras = 0, planar = PLANARCONFIG_CONTIG, inkset = INKSET_CMYK;
  uint16_t *extraTypes = nullptr;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &r.width) ||
      !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &r.height) || r.width == 0 || r.height == 0 ||
      r.width > INT32_MAX || r.height > INT32_MAX) {
    ryxError(info, "The TIFF image has no valid size.");
    return false;
  }
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &r.bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &r.spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  r.compression = compression;
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extras, &extraTypes);
  TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkset);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &r.photometric))
    r.photometric = r.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISWHITE;
  r.separate = planar == PLANARCONFIG_SEPARATE && r.spp > 1;
  r.tiled = TIFFIsTiled(tif) != 0;
  if (!TIFFIsCODECConfigured(compression)) {
    char text[80];
    snprintf(text, sizeof text, "Unsupported TIFF compression %u.", unsigned(compression));
    ryxError(info, text);
    return false;
  }
  if (r.bps != 1 && r.bps != 2 && r.bps != 4 && r.bps != 8 && r.bps != 16) {
    char text[80];
    snprintf(text, sizeof text, "Unsupported TIFF bits per sample %u.", unsigned(r.bps));
    ryxError(info, text);
    return false;
  }
  if (r.spp == 0 || r.spp > 64 || extras >= r.spp) {
    ryxError(info, "The TIFF samples per pixel do not match its extra samples.");
    return false;
  }
  // JPEG pages in YCbCr are delivered as RGB by the JPEG decoder itself.
  if (compression == COMPRESSION_JPEG && r.photometric == PHOTOMETRIC_YCBCR) {
    if (!TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB)) {
      ryxError(info, "Unable to set the TIFF page's tags.");
      return false;
    }
    r.photometric = PHOTOMETRIC_RGB;
  } else if (r.photometric == PHOTOMETRIC_YCBCR) {
    uint16_t h = 1, v = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &h, &v);
    if (h != 1 || v != 1) {
      // libtiff's RGBA image reading turns subsampled 8-bit YCbCr into RGB,
      // at the subsamplings it knows. Uncompressed tiles it refuses where
      // the file is mapped into memory, as the reader's is.
      const bool tiledPlain = r.tiled && compression == COMPRESSION_NONE;
      const int both = h * 10 + v;
      const bool known = both == 44 || both == 42 || both == 41 || both == 22 || both == 21;
      if (r.bps != 8 || r.spp != 3 || r.separate || !known || tiledPlain) {
        std::string text = "Subsampled YCbCr TIFF images are not supported (" + std::to_string(h) + " x " +
                           std::to_string(v);
        if (r.bps != 8) text += ", " + std::to_string(r.bps) + " bits per sample";
        if (r.spp != 3) text += ", " + std::to_string(r.spp) + " samples per pixel";
        if (r.separate) text += ", planar";
        if (tiledPlain) text += ", in uncompressed tiles";
        text += ").";
        ryxError(info, text.c_str());
        return false;
      }
      r.rgbaImage = true;
      r.photometric = PHOTOMETRIC_RGB;
    }
  }
  const int colourSamples = r.spp - extras;
  if (refusedLayout(info, r, colourSamples, inkset)) return false;
  r.bilevel = r.bps == 1 && r.spp == 1 &&
              (r.photometric == PHOTOMETRIC_MINISWHITE || r.photometric == PHOTOMETRIC_MINISBLACK);
  if (!colourOf(info, r, colourSamples, inkset)) {
    ryxError(info, "Unsupported TIFF color space.");
    return false;
  }
  if (!r.checking) chooseAlpha(info, r, colourSamples, extras, extraTypes);
  if (!bandGeometry(info, r, compression)) return false;
  if (r.checking) return true;

  info->srcwidth = int32_t(r.width);
  info->srcheight = int32_t(r.height);
  info->srcbitspersample = r.bilevel ? 1 : (r.bps == 16 && !r.palette ? 16 : 8);
  info->srcchannels = r.palette ? 3 : r.colours;
  info->srcsamplesperpixel = r.outSamples();
  if (r.colours == 0) info->rawchannels = r.outSamples();
  info->srcimageorder = r.separate ? ryxORDERPLANAR : ryxORDERINTERLEAVED;
  info->srccompression = compressionCode(compression);
  uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  info->srcorientation = orientation;
  describeResolution(info, tif);
  describeAlpha(info, r);
  describeExtras(info, tif);
  tiffReadExif(info, tif);
  r.wide = info->srcbitspersample == 16 && info->destbitspersample == 16;
  info->linesize = int32_t(r.outRowBytes());
  return true;
}

// A directory entry as stored: where it lies, its type and its count.
struct StoredEntry {
  uint64_t at = 0, count = 0;
  uint16_t type = 0;
  bool found = false;
};

// An unsigned number of `bytes` bytes in the file's byte order.
uint64_t storedNumber(const uint8_t *bytes, int count, bool bigEndian) {
  uint64_t v = 0;
  for (int i = 0; i < count; ++i) v |= uint64_t(bytes[bigEndian ? count - 1 - i : i]) << (8 * i);
  return v;
}

// The entry of `tag` in the directory at `directory`, read from the stream
// as stored. false when the directory cannot be read.
bool storedEntry(TiffStream &stream, TIFF *tif, uint64_t directory, uint16_t tag, StoredEntry &entry) {
  const bool big = TIFFIsBigTIFF(tif) != 0, bigEndian = TIFFIsBigEndian(tif) != 0;
  const int countBytes = big ? 8 : 2, entryBytes = big ? 20 : 12;
  uint8_t buffer[20];
  if (stream.seek(directory, SEEK_SET) != directory || stream.read(buffer, countBytes) != countBytes)
    return false;
  const uint64_t entries = std::min<uint64_t>(storedNumber(buffer, countBytes, bigEndian), 65535);
  for (uint64_t i = 0; i < entries; ++i) {
    const uint64_t at = directory + uint64_t(countBytes) + i * uint64_t(entryBytes);
    if (stream.seek(at, SEEK_SET) != at || stream.read(buffer, entryBytes) != entryBytes) return false;
    if (storedNumber(buffer, 2, bigEndian) != tag) continue;
    entry.at = at;
    entry.type = uint16_t(storedNumber(buffer + 2, 2, bigEndian));
    entry.count = storedNumber(buffer + 4, big ? 8 : 4, bigEndian);
    entry.found = true;
    return true;
  }
  return true;
}

// A strip page whose RowsPerStrip is larger than its count of strips can
// be (2^31 + 1 over 13 strips of 29 rows per plane, as some writers leave
// it) would be read by libtiff as one strip per plane, each plane's first
// strips taken for the next plane and every strip read past its end. Such
// a page is read with the rows per strip its strips show, when they divide
// the height evenly among them (as Pillow reads it); otherwise it is
// refused. The stored bytes stay as they are: a copy of the whole file
// decodes it first (and finds it changed).
bool fitRowsPerStrip(ryx_info *info, TiffReader &r) {
  TIFF *tif = r.tif;
  if (TIFFIsTiled(tif)) return true;
  uint32_t height = 0;
  uint16_t spp = 1, planar = PLANARCONFIG_CONTIG;
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  const uint64_t planes = planar == PLANARCONFIG_SEPARATE ? spp : 1;
  const uint64_t directory = TIFFCurrentDirOffset(tif);
  StoredEntry offsets, rows;
  if (height == 0 || planes == 0 || !storedEntry(r.stream, tif, directory, TIFFTAG_STRIPOFFSETS, offsets) ||
      !storedEntry(r.stream, tif, directory, TIFFTAG_ROWSPERSTRIP, rows))
    return true;  // libtiff's own reading says what is wrong
  if (!offsets.found || offsets.count <= uint64_t(TIFFNumberOfStrips(tif))) return true;
  const uint64_t perPlane = offsets.count / planes;
  const uint64_t fitted = perPlane == 0 ? 0 : (uint64_t(height) + perPlane - 1) / perPlane;
  const int valueBytes = rows.type == TIFF_SHORT   ? 2
                         : rows.type == TIFF_LONG  ? 4
                         : rows.type == TIFF_LONG8 ? 8
                                                   : 0;
  if (!rows.found || rows.count != 1 || valueBytes == 0 || offsets.count % planes != 0 || fitted == 0 ||
      (uint64_t(height) + fitted - 1) / fitted != perPlane || (valueBytes == 2 && fitted > UINT16_MAX)) {
    ryxError(info, "The TIFF page's RowsPerStrip does not fit its count of strips.");
    return false;
  }
  const bool bigEndian = TIFFIsBigEndian(tif) != 0;
  std::vector<uint8_t> value(static_cast<size_t>(valueBytes));
  for (int i = 0; i < valueBytes; ++i)
    value[size_t(bigEndian ? valueBytes - 1 - i : i)] = uint8_t(fitted >> (8 * i));
  uint32_t stated = 0;
  TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &stated);
  r.stream.presentAs(rows.at + (TIFFIsBigTIFF(tif) ? 12 : 8), std::move(value));
  if (!TIFFSetSubDirectory(tif, directory) || uint64_t(TIFFNumberOfStrips(tif)) != offsets.count) {
    ryxError(info, "The TIFF page's RowsPerStrip does not fit its count of strips.");
    return false;
  }
  if (!r.checking) {
    char text[200];
    snprintf(
        text, sizeof text,
        "WARNING - the TIFF page's RowsPerStrip of %lu does not fit its %llu strips: read as %llu rows per "
        "strip.",
        (unsigned long)stated, (unsigned long long)offsets.count, (unsigned long long)fitted);
    ryxWarning(info, text);
  }
  return true;
}

bool openReader(ryx_info *info, TiffReader &r, int32_t format) {
  r.fax = format != ryxTIFF;
  if (r.fax) {
    std::vector<uint8_t> wrapped;
    if (!faxWrapSource(info, format, wrapped)) return false;
    r.stream.own(std::move(wrapped));
    r.invert = !info->rawblackis1;
  } else if (!tiffConnectSource(info, r.stream)) {
    return false;
  }
  int32_t page = info->srccurrentpage > 0 ? info->srccurrentpage : 1;
  // A page of a file whose directories an earlier record found is opened
  // at its own directory; any other is reached by walking the chain from
  // the first (and the offsets are kept for the next record).
  std::vector<uint64_t> offsets;
  const bool known = !r.fax && tiffKeptPages(info, offsets) && size_t(page) <= offsets.size() &&
                     r.stream.startAtDirectory(offsets[0], offsets[size_t(page - 1)]);
  r.tif = tiffOpenStream(r.stream, "r");
  r.stream.readAsStored();
  if (!r.tif) {
    ryxError(info, known ? "Unable to read the TIFF page." : "Unable to read the TIFF header.");
    return false;
  }
  int32_t pages = 1;
  if (known) {
    pages = int32_t(offsets.size());
  } else if (!r.fax) {
    const tdir_t count = TIFFNumberOfDirectories(r.tif);
    pages = int32_t(std::min<tdir_t>(count, INT32_MAX));
    tiffKeepPages(info, r.stream, count);
  }
  info->srcpagecount = pages;
  if (pages < 1 || page > pages) {
    char text[96];
    snprintf(text, sizeof text, "Page %d is out of range (1..%d).", page, pages);
    ryxError(info, text);
    return false;
  }
  if (!known && !TIFFSetDirectory(r.tif, tdir_t(page - 1))) {
    ryxError(info, "Unable to read the TIFF page.");
    return false;
  }
  if (!r.fax && !fitRowsPerStrip(info, r)) return false;
  return describePage(info, r);
}

// The value of sample s of pixel x in a row of the band (planes apart or
// interleaved), at the page's bit depth.
inline uint32_t sampleAt(const TiffReader &r, const uint8_t *const *planes, uint32_t x, int s) {
  const uint8_t *line = r.separate ? planes[s] : planes[0];
  const uint64_t index = r.separate ? x : uint64_t(x) * r.spp + uint64_t(s);
  switch (r.bps) {
    case 8:
      return line[index];
    case 16: {
      uint16_t v;
      memcpy(&v, line + index * 2, 2);
      return v;
    }
    default: {
      const uint64_t bit = index * r.bps;
      const uint32_t byte = line[bit / 8];
      return (byte >> (8 - r.bps - bit % 8)) & ((1u << r.bps) - 1);
    }
  }
}

// One output sample from a file value: to 8 bits, or 16 when wide.
inline void putSample(const TiffReader &r, uint8_t *&out, uint32_t value, uint32_t depthMax) {
  if (r.wide) {
    uint16_t v = uint16_t(value);
    memcpy(out, &v, 2);
    out += 2;
    return;
  }
  *out++ = depthMax == 65535 ? uint8_t(value >> 8)
           : depthMax == 255 ? uint8_t(value)
                             : uint8_t(value * 255 / depthMax);
}

// Turns row y of the loaded band into the delivered row and returns it.
// A row stored as delivered is handed out from the band itself, which stays
// put until the next band is loaded; 16-bit samples wanted as 8 bits take
// their high bytes in one pass.
const uint8_t *convertRow(TiffReader &r, uint32_t y) {
  const uint8_t *planes[64];
  const int planeCount = r.separate ? std::min<int>(r.spp, 64) : 1;
  for (int p = 0; p < planeCount; ++p)
    planes[p] = r.band.data() + (uint64_t(p) * r.bandHeight + y) * r.lineBytes;
  if (r.storedAsDelivered()) return planes[0];
  uint8_t *out = r.row.data();
  if (r.bilevel) {
    const size_t n = size_t(r.rowBytes);
    memcpy(out, planes[0], n);
    if (r.invert)
      for (size_t i = 0; i < n; ++i) out[i] = uint8_t(~out[i]);
    if (r.width % 8) out[n - 1] &= uint8_t(0xFF << (8 - r.width % 8));
    return out;
  }
  if (r.bps == 16 && !r.wide && !r.palette && !r.separate && !r.premultiplied && r.outSamples() == r.spp) {
    const size_t n = size_t(r.rowBytes);
    const uint8_t *in = planes[0];
    for (size_t i = 0; i < n; ++i) {
      uint16_t v;
      memcpy(&v, in + 2 * i, 2);
      out[i] = uint8_t(v >> 8);
    }
    return out;
  }
  const uint32_t depthMax = (1u << r.bps) - 1;
  for (uint32_t x = 0; x < r.width; ++x) {
    if (r.palette) {
      const uint32_t index = sampleAt(r, planes, x, 0);
      for (int c = 0; c < 3; ++c)
        putSample(r, out, r.wide ? r.cmap[c][index] : r.cmap[c][index] >> 8, r.wide ? 65535 : 255);
    } else if (r.premultiplied) {
      // Straight colour = stored colour x full scale / alpha, rounded; a
      // colour above its alpha (not premultiplied data) ends at full scale,
      // and where alpha is 0 the stored colour stays.
      const uint64_t alpha = sampleAt(r, planes, x, r.alphaSample[0]);
      for (int c = 0; c < r.colours; ++c) {
        const uint64_t v = sampleAt(r, planes, x, c);
        const uint64_t straight =
            alpha == 0 ? v : std::min<uint64_t>(depthMax, (v * depthMax + alpha / 2) / alpha);
        putSample(r, out, uint32_t(straight), depthMax);
      }
    } else {
      for (int c = 0; c < r.colours; ++c) putSample(r, out, sampleAt(r, planes, x, c), depthMax);
    }
    for (int a = 0; a < (r.colours == 0 ? 0 : r.alphaOut); ++a)
      putSample(r, out, sampleAt(r, planes, x, r.alphaSample[a]), depthMax);
    for (int a = 0; a < (r.colours == 0 ? r.spp : 0); ++a)
      putSample(r, out, sampleAt(r, planes, x, a), depthMax);
  }
  return r.row.data();
}

// The libtiff handle that reads plane p row by row: the reader's own for
// plane 0 (and for interleaved pages), one opened on the same page for each
// other plane, so that no plane's strip is started again for every row.
TIFF *rowHandle(ryx_info *info, TiffReader &r, int p) {
  if (p == 0 || !r.separate) return r.tif;
  if (r.planeHandles.empty()) {
    const uint64_t directory = TIFFCurrentDirOffset(r.tif);
    for (int i = 1; i < r.spp; ++i) {
      std::unique_ptr<PlaneHandle> h(new (std::nothrow) PlaneHandle(info));
      if (!h) return nullptr;
      h->stream.shareSource(r.stream);
      h->tif = tiffOpenStream(h->stream, "r");
      if (!h->tif || !TIFFSetSubDirectory(h->tif, directory)) return nullptr;
      r.planeHandles.push_back(std::move(h));
    }
  }
  return r.planeHandles[size_t(p - 1)]->tif;
}

// A band of a subsampled YCbCr page, turned into RGB rows by libtiff's
// RGBA image reading.
bool loadRgbaBand(ryx_info *info, TiffReader &r, uint32_t first) {
  const uint32_t rows = std::min(r.bandHeight, r.height - first);
  if (!r.band.resize(uint64_t(r.bandHeight) * r.lineBytes) ||
      !r.tile.resize(uint64_t(r.bandHeight) * r.width * 4)) {
    ryxError(info, "Memory allocation error.");
    return false;
  }
  char message[1024] = "";
  TIFFRGBAImage image;
  if (!TIFFRGBAImageBegin(&image, r.tif, 1, message)) {
    ryxError(info, message);
    return false;
  }
  // The rows as stored: the reader's caller stands the page upright.
  image.req_orientation = ORIENTATION_TOPLEFT;
  image.orientation = ORIENTATION_TOPLEFT;
  image.row_offset = int(first);
  image.col_offset = 0;
  auto *raster = reinterpret_cast<uint32_t *>(r.tile.data());
  const int got = TIFFRGBAImageGet(&image, raster, r.width, rows);
  TIFFRGBAImageEnd(&image);
  if (!got) return false;
  uint8_t *out = r.band.data();
  for (uint64_t i = 0; i < uint64_t(rows) * r.width; ++i) {
    *out++ = uint8_t(TIFFGetR(raster[i]));
    *out++ = uint8_t(TIFFGetG(raster[i]));
    *out++ = uint8_t(TIFFGetB(raster[i]));
  }
  r.bandFirst = first;
  return true;
}

bool loadBand(ryx_info *info, TiffReader &r, uint32_t first) {
  if (r.rgbaImage) return loadRgbaBand(info, r, first);
  const uint32_t rows = std::min(r.bandHeight, r.height - first);
  const int planes = r.separate ? r.spp : 1;
  const uint64_t planeBytes = uint64_t(r.bandHeight) * r.lineBytes;
  // One tile across is decoded straight into the band; several go through
  // one tile's block.
  const bool tileApart = r.tiled && r.tilesAcross > 1;
  if (!r.band.resize(planeBytes * uint64_t(planes)) ||
      (tileApart && !r.tile.resize(uint64_t(TIFFTileSize64(r.tif))))) {
    ryxError(info, "Memory allocation error.");
    return false;
  }
  for (int p = 0; p < planes; ++p) {
    uint8_t *dest = r.band.data() + planeBytes * uint64_t(p);
    if (r.rowByRow) {
      TIFF *tif = rowHandle(info, r, p);
      if (!tif || TIFFReadScanline(tif, dest, first, uint16_t(p)) < 0) return false;
      continue;
    }
    if (!r.tiled) {
      tmsize_t want = tmsize_t(uint64_t(rows) * r.lineBytes);
      if (TIFFReadEncodedStrip(r.tif, TIFFComputeStrip(r.tif, first, uint16_t(p)), dest, want) < 0)
        return false;
      continue;
    }
    const uint64_t tileRow = uint64_t(TIFFTileRowSize64(r.tif));
    for (uint32_t t = 0; t < r.tilesAcross; ++t) {
      ttile_t tile = TIFFComputeTile(r.tif, t * r.tileWidth, first, 0, uint16_t(p));
      if (!tileApart) {
        if (TIFFReadEncodedTile(r.tif, tile, dest, tmsize_t(planeBytes)) < 0) return false;
        continue;
      }
      if (TIFFReadEncodedTile(r.tif, tile, r.tile.data(), tmsize_t(r.tile.size())) < 0) return false;
      for (uint32_t y = 0; y < rows; ++y)
        memcpy(dest + y * r.lineBytes + t * tileRow, r.tile.data() + y * tileRow, size_t(tileRow));
    }
  }
  r.bandFirst = first;
  return true;
}

// A band whose decoding libtiff reported as damaged fails even when the
// decoder filled it.
bool loadCleanBand(ryx_info *info, TiffReader &r, uint32_t first) {
  const uint64_t errorsBefore = r.stream.errors();
  if (loadBand(info, r, first) && r.stream.errors() == errorsBefore) return true;
  r.bandFirst = UINT32_MAX;
  return false;
}

// Reports row y as not decoded; 0.
int failedRow(ryx_info *info, uint32_t y) {
  char text[96];
  snprintf(text, sizeof text, "Unable to decode row %u of the TIFF image.", unsigned(y));
  ryxError(info, text);
  return 0;
}

bool decodeRow(ryx_info *info, TiffReader &r, uint32_t y) {
  const uint32_t first = y - y % r.bandHeight;
  if (r.bandFirst != first && !loadCleanBand(info, r, first)) return failedRow(info, y) != 0;
  r.current = convertRow(r, y - first);
  return true;
}

// Sets the delivered depth from the caller's wish, which may have come
// after GetInfo, and sizes the row.
bool startRows(ryx_info *info, TiffReader &r) {
  r.wide = info->srcbitspersample == 16 && info->destbitspersample == 16;
  r.rowBytes = r.outRowBytes();
  info->linesize = int32_t(r.rowBytes);
  try {
    r.row.resize(size_t(r.rowBytes));
  } catch (const std::bad_alloc &) {
    ryxError(info, "Memory allocation error.");
    return false;
  }
  info->state = ryxREADINGLINES;
  info->linecount = 0;
  return true;
}

int32_t layoutOf(const TiffReader &r) {
  if (r.bilevel) return ryxRAWBILEVEL;
  if (r.colours == 0) return ryxRAWMULTICHANNEL;
  const int colours = r.palette ? 3 : r.colours;
  if (r.alphaOut == 0) return colours == 1 ? ryxRAWGRAY : colours == 3 ? ryxRAWRGB : ryxRAWCMYK;
  if (r.alphaOut == 1 && colours == 1) return ryxRAWGRAYALPHA;
  if (r.alphaOut == 1 && colours == 3) return ryxRAWRGBALPHA;
  if (r.alphaOut == 1 && colours == 4) return ryxRAWCMYKALPHA;
  return ryxRAWMULTICHANNEL;
}

}  // namespace

int tiffReaderGetInfo(ryx_info *info, int32_t format) {
  if (info->handle && (info->state == ryxINITEDREAD || info->state == ryxREADINGLINES)) return 1;
  RYX_ASSERT(info->state == ryxDEFAULTSTATE);
  auto *r = new (std::nothrow) TiffReader(info);
  if (!r) {
    ryxError(info, "Memory allocation error.");
    return 0;
  }
  if (!openReader(info, *r, format)) {
    delete r;
    return 0;
  }
  info->handle = r;
  info->state = ryxINITEDREAD;
  info->linecount = 0;
  return 1;
}

int32_t tiffReaderNextBytes(ryx_info *info, uint8_t *bytes, int32_t size) {
  RYX_ASSERT(info->handle != NULL);
  TiffReader &r = *readerOf(info);
  if (info->state == ryxINITEDREAD && !startRows(info, r)) return 0;
  if (size <= 0) return 0;
  if (r.rowPos == 0) {
    if (r.nextRow >= r.height) return 0;
    if (!decodeRow(info, r, r.nextRow)) return 0;
    ++r.nextRow;
  }
  const int64_t n = std::min<int64_t>(size, r.rowBytes - r.rowPos);
  memcpy(bytes, r.current + r.rowPos, size_t(n));
  r.rowPos += n;
  if (r.rowPos == r.rowBytes) {
    r.rowPos = 0;
    ++info->linecount;
  }
  return int32_t(n);
}

int tiffReaderToFrame(ryx_info *info, int32_t format) {
  if (!info->handle && !tiffReaderGetInfo(info, format)) return 0;
  TiffReader &r = *readerOf(info);
  if (info->state == ryxREADINGLINES) {
    ryxError(info, "Rows of this page have already been read.");
    return 0;
  }
  if (!startRows(info, r)) return 0;
  const uint64_t total = uint64_t(r.rowBytes) * r.height;
  if (total > UINT32_MAX) {
    ryxError(info, "The TIFF image is too large for a frame buffer.");
    return 0;
  }
  auto *frame = static_cast<uint8_t *>(info->allocfn(size_t(total)));
  if (!frame) {
    ryxError(info, "Memory allocation error.");
    return 0;
  }
  for (uint32_t y = 0; y < r.height; ++y) {
    if (!decodeRow(info, r, y)) {
      info->freefn(frame);
      return 0;
    }
    memcpy(frame + uint64_t(y) * uint64_t(r.rowBytes), r.current, size_t(r.rowBytes));
  }
  info->fbuffer = info->fbufcurp = frame;
  info->fbuffersize = info->fbufdatasize = uint32_t(total);
  info->fbufcolorspace = layoutOf(r);
  info->fbufblackis1 = info->srccolorspace == ryxCSBILEVELBLACK1;
  info->fbufwidth = int32_t(r.width);
  info->fbufheight = int32_t(r.height);
  info->fbufbitspersample = r.bilevel ? 1 : r.wide ? 16 : 8;
  // The frame holds the page; the codec is no longer needed.
  tiffEndReader(info);
  return 1;
}

TIFF *tiffReaderPage(ryx_info *info) {
  TiffReader *r = readerOf(info);
  return r && info->state == ryxINITEDREAD && !r->fax ? r->tif : nullptr;
}

void tiffEndReader(ryx_info *info) {
  delete readerOf(info);
  info->handle = nullptr;
  info->state = ryxDEFAULTSTATE;
  info->linecount = 0;
}

int tiffCheckPage(ryx_info *info) {
  std::unique_ptr<TiffReader> r(new (std::nothrow) TiffReader(info));
  if (!r) {
    ryxError(info, "Memory allocation error.");
    return 0;
  }
  r->checking = true;
  if (!openReader(info, *r, ryxTIFF)) return 0;
  // Every stored strip or tile lies inside the file (a copy moves them all,
  // also those no row needs).
  TIFF *tif = r->tif;
  const uint64_t fileBytes = uint64_t(r->stream.size());
  const uint32_t striles = r->tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  for (uint32_t i = 0; i < striles; ++i) {
    const uint64_t size = TIFFGetStrileByteCount(tif, i), offset = TIFFGetStrileOffset(tif, i);
    if (size > fileBytes || offset > fileBytes - size) {
      ryxError(info, "The TIFF file is truncated.");
      return 0;
    }
  }
  // Uncompressed samples decode whenever they are all there: each strip or
  // tile holds at least the bytes the reader takes from it. Any other coding
  // is decoded band by band.
  const uint32_t rowsPerStrip = r->tiled ? 0 : std::max<uint32_t>(1, r->stripRows);
  const uint32_t stripsPerPlane = r->tiled ? 1 : (r->height + rowsPerStrip - 1) / rowsPerStrip;
  for (uint32_t i = 0; r->compression == COMPRESSION_NONE && i < striles; ++i) {
    const uint32_t first = r->tiled ? 0 : (i % stripsPerPlane) * rowsPerStrip;
    const uint64_t need = r->tiled
                              ? uint64_t(TIFFTileSize64(tif))
                              : uint64_t(TIFFVStripSize64(tif, std::min(rowsPerStrip, r->height - first)));
    if (TIFFGetStrileByteCount(tif, i) < need) return failedRow(info, first);
  }
  for (uint32_t first = 0; r->compression != COMPRESSION_NONE && first < r->height; first += r->bandHeight)
    if (!loadCleanBand(info, *r, first)) return failedRow(info, first);
  return r->stream.presentsChanges() ? 2 : 1;
}
