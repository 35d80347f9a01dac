// JPEG XR module (format code 25): reads and writes JPEG XR images through
// the codec wrapper libuvowmp. The module describes the record's source or
// destination to the wrapper, converts between the wrapper's pixel formats
// and the record's colour spaces and maps the wrapper's results onto the
// module contract. The wrapper reports its own failures through the
// record's handlers.
#include <string.h>

#include "ryx_info.h"
#include "ryxcore.h"
#include "ryx_module_assert.h"
#include "uvowmp.h"
#include "ryx_module.h"

// Reading and writing each run as a small state machine kept in info->state, with info->handle
// holding the open decoder or encoder between calls. A read goes from ryxDEFAULTSTATE through
// getInfo to ryxINITEDREAD and, when read row by row, to ryxREADINGLINES; toFrameBuffer decodes
// the whole image in one call and returns to the default state. A row-by-row write opens the
// encoder at the first row and stays in ryxWRITINGLINES until destroy ends it, which is when the
// image is produced. frameToWmp opens, feeds and ends an encoder within one call. The helpers
// return 0 on failure, and callers pass that on.
#define RYX_ASSERT(expression) RYX_MODULE_ASSERT(expression, "ryxwmp")

namespace {

// Quality at or above this maps to a quantiser of 1/quality; below it, 255.
const float kLeastQuality = 0.003937008f;
const float kDefaultDpi = 96.0f;

// A template because the input and output descriptions are separate types that share these field
// names. Call it after the description has been zeroed with memset, or the fields set here are
// lost.
template <typename Description>
void takeCallerFields(const ryx_info *info, Description &d) {
  d.allocfn = info->allocfn;
  d.freefn = info->freefn;
  d.reallocfn = info->reallocfn;
  d.errorfn = info->errorfn;
  d.warningfn = info->warningfn;
  d.messagefn = info->messagefn;
  d.errorfn2 = info->errorfn2;
  d.warningfn2 = info->warningfn2;
  d.messagefn2 = info->messagefn2;
  d.handlerptr = info->handlerptr;
  d.usehandlers2 = info->usehandlers2;
}

// Any request other than 16, including an unset 0, means 8 bits.
uint32_t outputBits(const ryx_info *info) { return info->destbitspersample == 16 ? 16 : 8; }

// Bits of the rows the decoder delivers: 16-bit images keep 16 bits only
// when they are asked for.
int32_t deliveredBits(const ryx_info *info) {
  // A 16-bit source with destbitspersample 8 gives 8; with 16 it gives 16. A 1-bit source gives 1
  // whatever was asked for.
  if (info->srcbitspersample == 16) return int32_t(outputBits(info));
  return info->srcbitspersample;
}

// Works without an open handle too, so error paths can call it freely. Handle and state are reset
// together because getInfo asserts that a record in ryxDEFAULTSTATE has no handle.
void endDecoder(ryx_info *info) {
  if (info->handle) wmpDecodeEnd(info, &info->handle);
  info->handle = nullptr;
  info->state = ryxDEFAULTSTATE;
}

// Fills desc from zero; fields that the chosen source kind does not use stay 0. Returns 0 only for
// an unknown source type, after reporting it.
bool describeSource(ryx_info *info, wmpInputDescription &desc) {
  memset(&desc, 0, sizeof desc);
  takeCallerFields(info, desc);
  desc.outputbits = outputBits(info);
  desc.keepalpha = info->keepalpha ? 1 : 0;
  desc.memorylimit = ryxGetImageMemoryLimit(info);
  switch (info->src) {
    case ryxFILE:
      // The data starts at srcoffset in either case.
      desc.offset = uint64_t(info->srcoffset > 0 ? info->srcoffset : 0);
      // Bit 2 of fpflags selects reading through the caller's stream, which is then left open
      // here; bit 1 plays the same part for the destination.
      if (info->fpflags & 2) {
        desc.kind = wmpKINDSTREAM;
        desc.source.stream = info->srcfp;
        return true;
      }
      // The wrapper opens the file itself. A stream closed by an earlier
      // read of this record is not needed again.
      RYX_ASSERT(info->srcfp || info->srcfilename);
      if (info->srcfp) fclose(info->srcfp);
      info->srcfp = nullptr;
      desc.kind = wmpKINDFILENAME;
      desc.source.filename = info->srcfilename;
      return true;
    case ryxFUNCTION:
      desc.kind = wmpKINDFUNCTION;
      desc.source.readfn = info->srcfn;
      desc.fnptr = info->srcfnptr;
      desc.fnaux = uint64_t(int64_t(info->srcfnaux));
      return true;
    case ryxBUFFER:
      desc.kind = wmpKINDMEMORY;
      desc.source.block = info->srcbuffer;
      desc.size = info->srcsize;
      return true;
    default:
      ryxError(info, "Unsupported source type");
      return false;
  }
}

// Steps 3 to 5 of reading the header: the open decoder's report written to
// the record.
int takeImageInfo(ryx_info *info) {
  wmpImageInfo image;
  // The report is read through the open handle, so this works both right after wmpDecodeInit and
  // on a repeated getInfo. A failure returns 0 and leaves closing the decoder to getInfo.
  if (wmpDecodeGetImageInfo(info->handle, &image) != 0) return 0;
  int32_t colorspace, rawcolorspace;
  switch (image.pixelformat) {
    case wmpRGB8:
      colorspace = ryxCSRGB;
      rawcolorspace = ryxRAWRGB;
      break;
    case wmpRGBA8:
      // The rows carry the alpha only when the record keeps it.
      colorspace = ryxCSRGB;
      rawcolorspace = info->keepalpha ? ryxRAWRGBALPHA : ryxRAWRGB;
      break;
    case wmpCMYK8:
      colorspace = ryxCSCMYK;
      rawcolorspace = ryxRAWCMYK;
      break;
    case wmpGray8:
      colorspace = ryxCSGRAY;
      rawcolorspace = ryxRAWGRAY;
      break;
    // Bilevel sources are reported with black as 0, which is why fbufblackis1 is cleared further
    // down.
    case wmpBlackWhite:
      colorspace = ryxCSBILEVELBLACK0;
      rawcolorspace = ryxRAWBILEVEL;
      break;
    case wmpNChannel8:
      colorspace = ryxCSMULTICHANNEL;
      rawcolorspace = ryxRAWMULTICHANNEL;
      break;
    default:
      // Multichannel images with alpha and anything else the module has
      // no colour space for.
      ryxError(info, "Unsupported pixel format");
      return 0;
  }
  info->srcwidth = int32_t(uint32_t(image.width));
  info->srcheight = int32_t(uint32_t(image.height));
  info->linesize = int32_t(image.linesize);
  // This is the depth of the image itself, not of the delivered rows. deliveredBits derives the
  // latter from it and from destbitspersample.
  info->srcbitspersample = int32_t(image.bitspersample);
  info->srcchannels = int32_t(image.channels);
  info->srcsamplesperpixel = int32_t(image.channels);
  // Alpha is counted only if the image has it and the record keeps it.
  info->alphacount = image.alpha && info->keepalpha ? 1 : 0;
  // A resolution of 0 counts as not given. An image reporting 0 by 300 becomes 96 by 300, as each
  // axis is tested on its own.
  const float xdpi = image.xdpi == 0.0f ? kDefaultDpi : image.xdpi;
  const float ydpi = image.ydpi == 0.0f ? kDefaultDpi : image.ydpi;
  info->srcxdpi = info->srcresx = xdpi;
  info->srcydpi = info->srcresy = ydpi;
  info->srcresunit = 1;
  info->srccolorspace = colorspace;
  info->fbufcolorspace = rawcolorspace;
  if (rawcolorspace == ryxRAWBILEVEL) info->fbufblackis1 = 0;
  // Asked again in ryxINITEDREAD: the copy made the first time goes first.
  if (info->srciccprofile) info->freefn(info->srciccprofile);
  // Cleared before the new allocation, so a failure below cannot leave the record pointing at
  // freed memory.
  info->srciccprofile = nullptr;
  info->srciccprofilelen = 0;
  if (image.iccprofilelen > 0) {
    // The length is kept in an int32_t field, so a longer profile is refused before anything is
    // allocated or narrowed.
    if (image.iccprofilelen > uint64_t(INT32_MAX)) {
      ryxError(info, "Memory allocation error");
      return 0;
    }
    // The record gets its own copy from allocfn, matching the freefn call above that releases it
    // on the next pass.
    info->srciccprofile = static_cast<uint8_t *>(info->allocfn(size_t(image.iccprofilelen)));
    if (!info->srciccprofile) {
      ryxError(info, "Memory allocation error");
      return 0;
    }
    memcpy(info->srciccprofile, image.iccprofile, size_t(image.iccprofilelen));
    info->srciccprofilelen = int32_t(image.iccprofilelen);
  }
  info->srcimageinfo = int32_t(image.imageinfo);
  return 1;
}

// May be called repeatedly: in ryxINITEDREAD it skips opening and only takes the report again. On
// success the decoder stays open for readRow or toFrameBuffer to continue with, or for destroy to
// close.
int getInfo(ryx_info *info) {
  RYX_ASSERT(info != NULL);
  if (info->state != ryxINITEDREAD) {
    RYX_ASSERT(info->state == ryxDEFAULTSTATE && !info->handle);
    wmpInputDescription desc;
    if (!describeSource(info, desc)) return 0;
    // The handle is cleared on failure and the state stays ryxDEFAULTSTATE, so destroy has nothing
    // to end.
    if (wmpDecodeInit(info, &info->handle, &desc, 1, 0, nullptr) != 0) {
      info->handle = nullptr;
      return 0;
    }
    info->state = ryxINITEDREAD;
  }
  // If the report cannot be used, the decoder is closed and the record is back in ryxDEFAULTSTATE,
  // even when it entered in ryxINITEDREAD.
  if (!takeImageInfo(info)) {
    endDecoder(info);
    return 0;
  }
  return 1;
}

// From ryxINITEDREAD: the output bits the record asks for now.
int refreshOutputBits(ryx_info *info) {
  // destbitspersample may have changed since getInfo opened the decoder. The depth is set first
  // and the report fetched afterwards, because the line size depends on it and both readers size
  // their buffers by info->linesize.
  if (wmpDecodeSetOutputBitsPerSample(info->handle, outputBits(info)) != 0) return 0;
  wmpImageInfo image;
  if (wmpDecodeGetImageInfo(info->handle, &image) != 0) return 0;
  info->linesize = int32_t(image.linesize);
  return 1;
}

// Decodes one row per call and returns the bytes in a row, or 0 on failure. The first call opens
// the decoder if getInfo has not been called, otherwise it refreshes the output depth. The decoder
// stays open after the last row until destroy.
int32_t readRow(ryx_info *info, uint8_t *outdata, int32_t size) {
  RYX_ASSERT(info != NULL);
  RYX_ASSERT(info->state == ryxDEFAULTSTATE || info->state == ryxINITEDREAD ||
             info->state == ryxREADINGLINES);
  if (info->state != ryxREADINGLINES) {
    info->linecount = 0;
    if (info->state == ryxDEFAULTSTATE) {
      if (!getInfo(info)) return 0;
    } else if (!refreshOutputBits(info)) {
      return 0;
    }
    // Set only once preparation has succeeded, so after a failure the next call prepares again.
    info->state = ryxREADINGLINES;
  }
  // A larger buffer is accepted; the return value is still linesize, not size.
  if (size < info->linesize) {
    ryxError(info, "Not enough space in line buffer.");
    return 0;
  }
  if (info->linecount >= info->srcheight) {
    ryxError(info, "No more lines to read.");
    return 0;
  }
  uint64_t count = 0;
  // Success with no row delivered also counts as failure, so linecount advances only for rows
  // really decoded.
  if (wmpDecode(info, info->handle, 1, uint64_t(size), outdata, &count) != 0 || count != 1) return 0;
  info->linecount++;
  return info->linesize;
}

// Decodes all rows into one buffer from allocfn. It cannot follow readRow, since rows already
// taken would be missing. On success the record holds the buffer; on failure the buffer is freed
// and its fields are cleared. The decoder is closed either way.
int toFrameBuffer(ryx_info *info) {
  RYX_ASSERT(info != NULL);
  RYX_ASSERT(info->state == ryxDEFAULTSTATE || info->state == ryxINITEDREAD);
  ryxResetFrameBuffer(info);
  int ok = info->state == ryxDEFAULTSTATE ? getInfo(info) : refreshOutputBits(info);
  if (ok) {
    // The product of two 32-bit values fits in 64 bits. With a linesize of 60000 and 80000 rows it
    // is 4800000000, above UINT32_MAX, so no allocation is tried and fbuffersize is never given a
    // truncated size.
    const uint64_t size = uint64_t(uint32_t(info->linesize)) * uint64_t(uint32_t(info->srcheight));
    info->fbuffer = size <= UINT32_MAX ? static_cast<uint8_t *>(info->allocfn(size_t(size))) : nullptr;
    if (!info->fbuffer) {
      ryxError(info, "Memory allocation error");
      ok = 0;
    } else {
      info->fbuffersize = uint32_t(size);
      uint64_t count = 0;
      if (wmpDecode(info, info->handle, uint64_t(info->srcheight), size, info->fbuffer, &count) != 0 ||
          count != uint64_t(info->srcheight)) {
        ryxError(info, "Error in decoding");
        ok = 0;
      } else {
        info->fbufwidth = info->srcwidth;
        info->fbufheight = info->srcheight;
        info->fbufbitspersample = deliveredBits(info);
      }
    }
  }
  // Done before the result is checked, so success and failure both leave the record in
  // ryxDEFAULTSTATE.
  endDecoder(info);
  if (!ok) {
    if (info->fbuffer) info->freefn(info->fbuffer);
    info->fbuffer = nullptr;
    info->fbuffersize = 0;
    return 0;
  }
  return 1;
}

// --- writing ----------------------------------------------------------------------

uint8_t quantiserOf(const ryx_info *info) {
  // Without a set quality the quantiser is 1, the same as for quality 1.
  if (!info->destqualityset) return 1;
  const float q = info->destquality;
  // Written as a negated comparison so that a NaN quality also ends here with 255.
  if (!(q >= kLeastQuality)) return 255;
  // Adding 0.5 rounds to nearest when the cast truncates. Quality 0.3 gives 3.83 and so 3; quality
  // 3 gives 0.83, which the next test raises to 1.
  const double value = 1.0 / double(q) + 0.5;
  // Qualities above 1 would give 0: the quantiser stays within 1 to 255.
  if (value < 1.0) return 1;
  return value >= 255.0 ? 255 : uint8_t(value);
}

bool describeDestination(ryx_info *info, wmpOutputDescription &desc) {
  switch (info->dest) {
    case ryxFILE:
      if (info->fpflags & 1) {
        desc.kind = wmpKINDSTREAM;
        desc.dest.stream = info->destfp;
        return true;
      }
      // Unlike a source, a destination file must arrive with an open stream. It is closed here
      // because the wrapper is given only the file name.
      RYX_ASSERT(info->destfp);
      fclose(info->destfp);
      info->destfp = nullptr;
      desc.kind = wmpKINDFILENAME;
      desc.dest.filename = info->destfilename;
      return true;
    case ryxBUFFER:
      desc.kind = wmpKINDMEMORY;
      // The wrapper receives the address of the caller's block pointer, not the block itself.
      desc.block = static_cast<uint8_t **>(info->destbuffer);
      desc.blocksize = info->destdatasize;
      return true;
    default:
      ryxError(info, "Unsupported dest type");
      return false;
  }
}

// Pixel format of rows of the raw colour space at rowbits, and their line
// size; 0 after ryxError.
int chooseLayout(ryx_info *info, int32_t colorspace, int32_t rowbits, wmpOutputDescription &desc) {
  // 16-bit formats need both 16-bit rows and a 16-bit destination. For 16-bit rows with an 8-bit
  // destination, pixelformat is the 8-bit one while bitspersample and linesize still describe the
  // 16-bit rows.
  const bool wide = rowbits == 16 && info->destbitspersample == 16;
  const int64_t w = desc.width;
  int64_t b = rowbits;
  int64_t channels = info->rawchannels;
  int64_t bits;  // bits of one pixel of the rows
  switch (colorspace) {
    case ryxRAWBILEVEL:
      desc.pixelformat = wmpBlackWhite;
      // Bilevel rows are packed at one bit per pixel, so rowbits is ignored.
      b = 1;
      bits = 1;
      break;
    case ryxRAWGRAY:
      desc.pixelformat = wide ? wmpGray16 : wmpGray8;
      bits = b;
      break;
    case ryxRAWGRAYALPHA:
      desc.pixelformat = wide ? wmpGrayAlpha16 : wmpGrayAlpha8;
      bits = 2 * b;
      break;
    case ryxRAWCMYK:
      desc.pixelformat = wide ? wmpCMYK16 : wmpCMYK8;
      bits = 4 * b;
      break;
    case ryxRAWMULTICHANNEL:
      if (channels < 3 || channels > 8) {
        ryxError(info, "Only 3 to 8 channels/separations are supported for WMP output");
        return 0;
      }
      desc.pixelformat = wide ? wmpNChannel16 : wmpNChannel8;
      bits = b * channels;
      break;
    case ryxRAWRGBALPHA:
      desc.pixelformat = wide ? wmpRGBA16 : wmpRGBA8;
      bits = 4 * b;
      break;
    case ryxRAWRGB:
      desc.pixelformat = wide ? wmpRGB16 : wmpRGB8;
      bits = 3 * b;
      break;
    case ryxRAWMULTICHANNELALPHA:
      // Both limits are one higher than without alpha because rawchannels counts the alpha here.
      if (channels < 4 || channels > 9) {
        ryxError(info, "Only 4 to 9 channels/separations/alpha are supported for WMP with alpha output");
        return 0;
      }
      desc.pixelformat = wide ? wmpNChannelAlpha16 : wmpNChannelAlpha8;
      bits = b * channels;
      break;
    default:
      ryxError(info, "Unsupported pixel format");
      return 0;
  }
  // Rounds up to whole bytes: 10 bilevel pixels take 2 bytes, and 10 RGB pixels at 16 bits take
  // 480 bits or 60 bytes. The 64-bit arithmetic lets an oversized row be detected rather than
  // wrap.
  const int64_t linesize = (bits * w + 7) / 8;
  if (w <= 0 || linesize <= 0 || linesize > INT32_MAX) {
    ryxError(info, "Wrong line size");
    return 0;
  }
  desc.bitspersample = uint32_t(b);
  desc.channels = uint32_t(channels > 0 ? channels : 0);
  desc.linesize = uint64_t(linesize);
  // writeRow compares each incoming row with this value.
  info->linesize = int32_t(linesize);
  return 1;
}

// Mode 's' takes the geometry from the source fields for row-by-row writing, mode 'f' from the
// frame buffer fields. On success info->handle is an open encoder, but the state is left for the
// caller to set.
int setupEncoder(ryx_info *info, char mode) {
  int32_t width, height, rowbits, colorspace, blackis1;
  if (mode == 's') {
    width = info->srcwidth;
    height = info->srcheight;
    rowbits = info->srcbitspersample;
    colorspace = info->rawcolorspace;
    blackis1 = info->rawblackis1;
  } else if (mode == 'f') {
    width = info->fbufwidth;
    height = info->fbufheight;
    rowbits = info->fbufbitspersample;
    colorspace = info->fbufcolorspace;
    blackis1 = info->fbufblackis1;
  } else {
    return 0;
  }
  RYX_ASSERT(info->state == ryxDEFAULTSTATE && !info->handle);
  wmpOutputDescription desc;
  memset(&desc, 0, sizeof desc);
  takeCallerFields(info, desc);
  desc.quantiser = quantiserOf(info);
  if (!describeDestination(info, desc)) return 0;
  // Samples are not widened: 8-bit rows for a 16-bit destination are refused.
  if (info->destbitspersample == 16 && rowbits < 16) {
    ryxError(info, "Unsupported destination bitspersample.");
    return 0;
  }
  // A negative width becomes 0, which chooseLayout rejects. The width must be set before that
  // call, as the line size is computed from it.
  desc.width = uint32_t(width > 0 ? width : 0);
  desc.height = uint32_t(height > 0 ? height : 0);
  if (!chooseLayout(info, colorspace, rowbits, desc)) return 0;
  desc.blackis1 = blackis1 ? 1 : 0;
  desc.xdpi = info->destxdpi;
  desc.ydpi = info->destydpi;
  if (wmpEncodeInit(info, &info->handle, &desc, 1, 0, nullptr) != 0) {
    info->handle = nullptr;
    return 0;
  }
  return 1;
}

// The first row opens the encoder, which also sets info->linesize. Returning size here does not
// mean the image has been written; that happens in destroy.
int32_t writeRow(ryx_info *info, const uint8_t *row, int32_t size) {
  RYX_ASSERT(info != NULL);
  RYX_ASSERT(info->state == ryxDEFAULTSTATE || info->state == ryxWRITINGLINES);
  if (info->state == ryxDEFAULTSTATE) {
    if (!setupEncoder(info, 's')) return 0;
    info->state = ryxWRITINGLINES;
    info->linecount = 0;
  }
  // The size must match exactly, whereas readRow accepts a larger buffer.
  if (size != info->linesize) {
    ryxError(info, "Wrong line size");
    return 0;
  }
  if (wmpEncode(info, info->handle, 1, uint64_t(size), row) != 0) {
    ryxError(info, "Encoding error.");
    return 0;
  }
  info->linecount++;
  return size;
}

// The state stays ryxDEFAULTSTATE throughout, so a later destroy does not end the encoder a second
// time.
int frameToWmp(ryx_info *info) {
  RYX_ASSERT(info != NULL);
  RYX_ASSERT(info->state == ryxDEFAULTSTATE);
  if (!setupEncoder(info, 'f')) return 0;
  const bool written = wmpEncode(info, info->handle, uint64_t(info->fbufheight > 0 ? info->fbufheight : 0),
                                 info->fbuffersize, info->fbuffer) == 0;
  // Ending the encoder writes the image; with rows missing it writes
  // nothing and fails.
  const bool finished = wmpEncodeEnd(info, &info->handle) == 0;
  info->handle = nullptr;
  if (!written || !finished) {
    ryxError(info, "Encoding error.");
    return 0;
  }
  return 1;
}

// Ends whatever the state says is open and does nothing in ryxDEFAULTSTATE, so a second call is
// harmless.
void destroy(ryx_info *info) {
  RYX_ASSERT(info != NULL);
  if (info->state == ryxINITEDREAD || info->state == ryxREADINGLINES) {
    endDecoder(info);
  } else if (info->state == ryxWRITINGLINES) {
    // The image is encoded and written here: a failure must fail the write.
    if (wmpEncodeEnd(info, &info->handle) != 0) ryxError(info, "Encoding error.");
    info->handle = nullptr;
    info->state = ryxDEFAULTSTATE;
  }
}

}  // namespace

// The functions above have internal linkage, so these macro lines are where they are tied to the
// module's entry points.
RYX_EXPORT_GET_INFO(WMP, getInfo);
RYX_EXPORT_READ_LINE(WMP, readRow);
RYX_EXPORT_TO_FRAME(WMP, toFrameBuffer);
RYX_EXPORT_WRITE_LINE(WMP, writeRow);
RYX_EXPORT_FROM_FRAME(WMP, frameToWmp);
RYX_EXPORT_DESTROY(WMP, destroy);
RYX_MODULE_VERSION_TEST(Wmp, 0, "ryxwmp")
