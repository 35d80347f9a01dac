/* Settings a client gives a record before it reads or writes: raw row
 * description, geometry of headerless sources, bilevel polarity, sample
 * depth, resolution, orientation, compression and JPEG tables, and the
 * whole-file options. Each checks its values and keeps them for the module
 * that uses them. */
#include "ryx_host.h"

#include <cmath>
#include <cstring>

namespace {

// Probes the row calculation with one 8-bit pixel of one channel. A layout that calculation does
// not know gives -1, so one added to the switch in rawRowBytes is accepted here as well.
bool validRawLayout(int32_t layout) { return ryx::rawRowBytes(layout, 1, 8, 1) > 0; }

// Nothing is stored when either side is zero or negative. A new size also drops infoRead, so the
// next page count or translation reads or describes the source again instead of using results that
// belong to the old size.
bool setGeometry(ryx_info *info, int32_t width, int32_t height) {
  if (!info) return false;
  if (width <= 0 || height <= 0) {
    ryx::errorf(info, "Invalid image size %d x %d.", width, height);
    return false;
  }
  info->srcwidth = width;
  info->srcheight = height;
  info->host->infoRead = false;
  return true;
}

// The record owns the copy in store, and field only points into it, so the pointer holds until
// store changes. An empty path is refused before the old one is touched.
bool keepPath(ryx_info *info, const char *path, std::string &store, char *&field) {
  if (!info || !path || !*path) return false;
  store = path;
  field = &store[0];
  return true;
}

// Infinity would pass the comparison with zero, so finiteness is tested as well. The message goes
// to the record, which is why callers test info for null first.
bool validDpi(ryx_info *info, float dpi) {
  if (std::isfinite(dpi) && dpi > 0.0f) return true;
  ryxError(info, "Invalid resolution.");
  return false;
}

}  // namespace

extern "C" {

RYX_API int ryxSetRawSourceInfo(ryx_info *info, int32_t rawcolorspace, int32_t width, int32_t height) {
  if (!info) return 0;
  if (!validRawLayout(rawcolorspace) && rawcolorspace != ryxRAWMULTICHANNEL &&
      rawcolorspace != ryxRAWMULTICHANNELALPHA) {
    ryx::errorf(info, "Unsupported raw layout %d.", rawcolorspace);
    return 0;
  }
  if (!setGeometry(info, width, height)) return 0;
  // The width is tried at 16 bits, and at four channels for the multichannel layouts, because
  // depth and channels can still be set after this call. For RGB that is 6 bytes a pixel: a width
  // of 357913941 gives 2147483646 bytes and passes, one pixel more does not.
  if (ryx::rawRowBytes(rawcolorspace, width, 16, 4) < 0) {
    ryxError(info, "A row of that width does not fit in 2^31 bytes.");
    return 0;
  }
  info->srctype = ryxRAW;
  info->rawcolorspace = rawcolorspace;
  bool bilevel = rawcolorspace == ryxRAWBILEVEL || rawcolorspace == ryxRAWCMYK1;
  // The two one-bit layouts fix the depth. For the others a 16 set earlier is kept, and whatever
  // else was there, such as a 1 left by a bilevel source, becomes 8.
  info->srcbitspersample = bilevel ? 1 : info->srcbitspersample == 16 ? 16 : 8;
  return 1;
}

// The count matters only to the multichannel layouts; rawRowBytes and describeRawSource take the
// samples of the other layouts from the layout itself.
RYX_API int ryxSetRawSourceChannels(ryx_info *info, int32_t channels) {
  if (!info || channels < 1 || channels > 64) return 0;
  info->rawchannels = channels;
  return 1;
}

// Leaves type, layout and depth as they are. Formats whose module has no header reader depend on
// it, since ryxGetImageInfo refuses them without a width and a height.
RYX_API int ryxSetSourceInfo(ryx_info *info, int32_t width, int32_t height) {
  return setGeometry(info, width, height) ? 1 : 0;
}

// Rows of such a source are packed one bit a pixel: a width of 1728 gives 216 bytes. The source
// type is not set here.
RYX_API int ryxSetG4SourceInfo(ryx_info *info, int32_t width, int32_t height) {
  if (!setGeometry(info, width, height)) return 0;
  info->srcbitspersample = 1;
  info->rawcolorspace = ryxRAWBILEVEL;
  return 1;
}

RYX_API int ryxSetFlateSourceInfo(ryx_info *info, int32_t rawcolorspace, int32_t width, int32_t height,
                                  int32_t predictor) {
  static const struct {
    int32_t layout, colors, bits;
  } table[] = {
      {ryxRAWBILEVEL, 1, 1}, {ryxRAWGRAY, 1, 8}, {ryxRAWCMYK1, 4, 1}, {ryxRAWCMYK, 4, 8}, {ryxRAWRGB, 3, 8}};
  if (!info) return 0;
  if (predictor != ryxPREDICTNONE && predictor != 1 && predictor != ryxPREDICTTIFF &&
      (predictor < ryxPREDICTPNGFIRST || predictor > ryxPREDICTPNGLAST)) {
    ryx::errorf(info, "Unsupported predictor %d.", predictor);
    return 0;
  }
  for (const auto &row : table)
    if (row.layout == rawcolorspace) {
      // The geometry is stored only once the layout has matched, so an unsupported colour space
      // leaves the record unchanged.
      if (!setGeometry(info, width, height)) return 0;
      // A depth of 16 has to be set before this call to reach the decode parameters, which a later
      // ryxSetSourceBitsPerSample does not update. RGB, 100 pixels wide, with 16 bits set earlier
      // gives the parameters predictor, 100, 3, 16; without it the last one is 8.
      int32_t bits = row.bits == 8 && info->srcbitspersample == 16 ? 16 : row.bits;
      info->rawcolorspace = rawcolorspace;
      info->srcpredictor = predictor;
      info->srcdecodeparms[0] = predictor;
      info->srcdecodeparms[1] = width;
      info->srcdecodeparms[2] = row.colors;
      info->srcdecodeparms[3] = bits;
      return 1;
    }
  ryxError(info, "Unsupported color space for flate source.");
  return 0;
}

RYX_API int ryxSetSourceFaxMode(ryx_info *info, ryx_faxmode mode) {
  if (!info) return 0;
  info->srcfaxmode = mode;
  return 1;
}

RYX_API int ryxSetDestinationFaxMode(ryx_info *info, ryx_faxmode mode) {
  if (!info) return 0;
  info->destfaxmode = mode;
  return 1;
}

// Only the polarity is stored here. The colour space reported for a raw bilevel source follows it
// at the next header read, in describeRawSource.
RYX_API int ryxSetBWSourceBlack1White0(ryx_info *info) {
  if (!info) return 0;
  info->rawblackis1 = 1;
  return 1;
}

RYX_API int ryxSetBWSourceBlack0White1(ryx_info *info) {
  if (!info) return 0;
  info->rawblackis1 = 0;
  return 1;
}

RYX_API int ryxSetSourceBitsPerSample(ryx_info *info, int32_t bits) {
  if (!info || (bits != 1 && bits != 8 && bits != 16)) return 0;
  info->srcbitspersample = bits;
  return 1;
}

// For a 16-bit source read through a module this also decides the row size: sourceRowBytes counts
// 16-bit samples only when 16 is asked here, and 8-bit ones otherwise.
RYX_API int ryxSetDestinationBitsPerSample(ryx_info *info, int32_t bits) {
  if (!info || (bits != 1 && bits != 8 && bits != 16)) return 0;
  info->destbitspersample = bits;
  return 1;
}

RYX_API int ryxSetDCRawExecutable(ryx_info *info, const char *path) {
  // The null test must come first, because the arguments of keepPath already reach through
  // info->host.
  return info && keepPath(info, path, info->host->dcraw, info->dcrawexecutable) ? 1 : 0;
}

// Changes the layout ryxGetColorSpaceIfConvertedToRaw answers: an RGB source with one alpha
// channel gives ryxRAWRGBALPHA when it is kept and ryxRAWRGB when not.
RYX_API int ryxSetKeepAlphaChannel(ryx_info *info, int32_t keep) {
  if (!info) return 0;
  info->keepalpha = keep ? 1 : 0;
  return 1;
}

/* The bound is kept in libryxcore's state of the record, found by the
 * record's address: the modules call ryxGetImageMemoryLimit on whatever
 * record their host hands them, and one that another host made is not read
 * past the contract's fields and gets the default bound. */
RYX_API int ryxSetImageMemoryLimit(ryx_info *info, uint64_t bytes) {
  ryx_host *host = ryx::stateOf(info);
  // Zero is refused, so it cannot be used to ask for no limit.
  if (!host || bytes == 0) return 0;
  host->imageMemoryLimit = bytes;
  return 1;
}

RYX_API uint64_t ryxGetImageMemoryLimit(const ryx_info *info) {
  const ryx_host *host = ryx::stateOf(info);
  return host ? host->imageMemoryLimit : RYX_DEFAULT_IMAGE_MEMORY_LIMIT;
}

RYX_API int ryxReqKeepImageConfig(ryx_info *info, int32_t keep) {
  if (!info) return 0;
  info->keepimageconfig = keep ? 1 : 0;
  return 1;
}

RYX_API int ryxSetRotate(ryx_info *info, int32_t degrees) {
  if (!info) return 0;
  // The remainder of a negative number is negative in C++, so a full turn is added and the
  // remainder taken again: -90 stays -90, becomes 270 and is kept as 270, while 450 gives 90.
  int32_t turn = ((degrees % 360) + 360) % 360;
  if (turn % 90 != 0) {
    ryx::errorf(info, "Rows can only be turned by quarter turns, not %d degrees.", degrees);
    return 0;
  }
  info->srcrotate = turn;
  return 1;
}

// ryxCheckTranslate accepts this only for a translation into the source's own format with no
// rotation set.
RYX_API int ryxSetTranspose(ryx_info *info, int32_t transpose) {
  if (!info) return 0;
  info->srctranspose = transpose ? 1 : 0;
  return 1;
}

RYX_API int ryxSetDestinationXDPI(ryx_info *info, float dpi) {
  if (!info || !validDpi(info, dpi)) return 0;
  info->destxdpi = dpi;
  return 1;
}

RYX_API int ryxSetDestinationYDPI(ryx_info *info, float dpi) {
  if (!info || !validDpi(info, dpi)) return 0;
  info->destydpi = dpi;
  return 1;
}

RYX_API int ryxSetDestinationOrientation(ryx_info *info, int32_t orientation) {
  if (!info || orientation < 1 || orientation > 8) return 0;
  info->destorientation = orientation;
  return 1;
}

RYX_API int ryxSetDestinationQuality(ryx_info *info, float quality) {
  if (!info || !std::isfinite(quality) || quality < 0.0f) return 0;
  info->destquality = quality;
  // The flag tells a quality of 0 chosen by the client from one that was never set.
  info->destqualityset = 1;
  return 1;
}

RYX_API int ryxSetCompression(ryx_info *info, int32_t compression) {
  // Zero in the field means that none was chosen, and a translation then takes over the source's
  // compression, so zero cannot be set here.
  if (!info || compression < 1) return 0;
  info->destcompression = compression;
  return 1;
}

RYX_API int ryxTIFFSetT6Options(ryx_info *info, int32_t options) {
  if (!info) return 0;
  info->destt6options = options;
  return 1;
}

RYX_API int ryxSetSubSampling(ryx_info *info, const int32_t *horizontal, const int32_t *vertical,
                              int32_t count) {
  if (!info || !horizontal || !vertical || count < 1 || count > 4) return 0;
  // Every factor is checked before one is stored, so a refused call leaves the former set whole.
  // Factors 2,1,1 in both directions describe the usual 4:2:0 sampling.
  for (int32_t i = 0; i < count; ++i)
    if (horizontal[i] < 1 || horizontal[i] > 4 || vertical[i] < 1 || vertical[i] > 4) {
      ryxError(info, "Invalid sampling factor.");
      return 0;
    }
  info->destsubsamplingcount = count;
  memcpy(info->destsubsamplingh, horizontal, sizeof(int32_t) * static_cast<size_t>(count));
  memcpy(info->destsubsamplingv, vertical, sizeof(int32_t) * static_cast<size_t>(count));
  return 1;
}

RYX_API int ryxSetQuantizationTable(ryx_info *info, const int32_t *table, int32_t tableno) {
  if (!info || !table || tableno < 0 || tableno > 3) return 0;
  for (int i = 0; i < 64; ++i)
    if (table[i] < 1 || table[i] > 32767) {
      ryx::errorf(info, "Invalid quantization value %d.", table[i]);
      return 0;
    }
  memcpy(info->destqtable[tableno], table, sizeof info->destqtable[tableno]);
  // One bit marks each table the client has supplied: setting tables 0 and 2 leaves the value 5.
  info->destqtableset |= 1u << tableno;
  return 1;
}

RYX_API int ryxSetDestinationPredictor(ryx_info *info, int32_t predictor) {
  if (!info || (predictor != ryxPREDICTNONE && predictor != ryxPREDICTTIFF &&
                (predictor < ryxPREDICTPNGFIRST || predictor > ryxPREDICTPNGLAST)))
    return 0;
  info->destpredictor = predictor;
  return 1;
}

// Pages count from 1. The upper end is not known yet; a translation checks it when it has to move
// to that page. A page set here takes precedence over concatenation.
RYX_API int ryxSetExtractPage(ryx_info *info, int32_t page) {
  if (!info || page < 1) return 0;
  info->extractpage = page;
  return 1;
}

RYX_API int ryxSetConcatenate(ryx_info *info) {
  if (!info) return 0;
  info->concatenate = 1;
  return 1;
}

}  // extern "C"
