// PSD module: PSD and PSB documents read through libuvopsd. The reader's
// context lives in the record's handle; 16-bit samples are reduced to their
// most significant byte unless 16 bits are asked for, and kept ones are
// handed out least significant byte first.
#include <stdio.h>
#include <string.h>

#include "codec_bytes.h"
#include "ryx_info.h"
#include "ryx_module_assert.h"
#include "uvopsd.h"
#include "ryx_module.h"

#define RYX_ASSERT(expression) RYX_MODULE_ASSERT(expression, "ryxpsd")

namespace {

// How a colour mode is described and delivered.
struct ModeLayout {
  int32_t srccolorspace;
  int32_t fbufcolorspace;
  int32_t samples;        // samples per pixel before the alpha channels
  int32_t baseChannels;   // channels of a delivered row before the alphas; -1: rows refused
  const char *depthText;  // refusal of a depth the mode does not take
};

const char kNoColorspace[] = "Unable to handle colorspace";

// The layout of a colour mode; NULL for a mode the module does not know.
const ModeLayout *modeLayout(int32_t mode) {
  static const ModeLayout kBitmap = {ryxCSBILEVELBLACK1, ryxRAWBILEVEL, 1, 1, kNoColorspace};
  static const ModeLayout kGray = {ryxCSGRAY, ryxRAWGRAY, 1, 1, "Unable to handle non 8 or 16 bit grayscale"};
  static const ModeLayout kIndexed = {ryxCSPALETTE, ryxRAWRGB, 3, 3,
                                      "Unable to handle non 8 or 16 bit Indexed"};
  static const ModeLayout kRgb = {ryxCSRGB, ryxRAWRGB, 3, 3, "Unable to handle non 8 or 16 bit RGB"};
  static const ModeLayout kCmyk = {ryxCSCMYK, ryxRAWCMYK, 4, 4, "Unable to handle non 8 or 16 bit CMYK"};
  static const ModeLayout kMulti = {ryxCSMULTICHANNEL, ryxRAWMULTICHANNEL, 0, 0,
                                    "Unable to handle non 8 or 16 bit Multichannel"};
  static const ModeLayout kDuotone = {ryxCSDUOTONE, ryxRAWNONE, 1, -1, kNoColorspace};
  static const ModeLayout kLab = {ryxCSLAB, ryxRAWNONE, 3, -1, kNoColorspace};
  switch (mode) {
    case PSD_MODE_BITMAP:
      return &kBitmap;
    case PSD_MODE_GRAYSCALE:
      return &kGray;
    case PSD_MODE_INDEXED:
      return &kIndexed;
    case PSD_MODE_RGB:
      return &kRgb;
    case PSD_MODE_CMYK:
      return &kCmyk;
    case PSD_MODE_MULTICHANNEL:
      return &kMulti;
    case PSD_MODE_DUOTONE:
      return &kDuotone;
    case PSD_MODE_LAB:
      return &kLab;
    default:
      return nullptr;
  }
}

bool fail(ryx_info *info, const char *text) {
  ryxError(info, text);
  return false;
}

PSDContext *contextOf(ryx_info *info) { return static_cast<PSDContext *>(info->handle); }

// The library's allocator arguments are the record's functions.
PSD_MallocFn mallocOf(ryx_info *info) { return info->allocfn; }
PSD_ReallocFn reallocOf(ryx_info *info) { return info->reallocfn; }
PSD_FreeFn freeOf(ryx_info *info) { return info->freefn; }

// Closes the reader; the alpha display records went with it.
void closeContext(ryx_info *info) {
  PSD_Close(mallocOf(info), reallocOf(info), freeOf(info), nullptr, contextOf(info));
  info->handle = nullptr;
  info->alphainfo = nullptr;
}

// The record's read function, called as often as a request takes.
int32_t readThroughRecord(uint8_t *bytes, int32_t count, void *record) {
  return int32_t(codecReadFunction(static_cast<ryx_info *>(record), bytes, size_t(count)));
}

// Opens the library on the record's source, or takes the context a header
// read left open.
bool psdOpenSource(ryx_info *info) {
  if (info->state == ryxINITEDREAD && info->handle) return true;
  RYX_ASSERT(info->handle == NULL);
  const uint32_t psb = info->srctype == ryxPSD ? 0 : info->srctype == ryxPSB ? 1 : 2;
  PSDContext *ctx = nullptr;
  switch (info->src) {
    case ryxFILE:
      if (!info->srcfp || fseeko(info->srcfp, info->srcoffset, SEEK_SET) != 0)
        return fail(info, "Unable to initialize input.");
      ctx = PSD_Open2(mallocOf(info), reallocOf(info), freeOf(info), nullptr, nullptr, info->srcfp,
                      (info->fpflags & 2) ? PSD_SOURCE_CALLER : PSD_SOURCE_STREAM, psb);
      break;
    case ryxBUFFER:
      // The block's length bounds every read of it.
      ctx = PSD_OpenMemory(mallocOf(info), reallocOf(info), freeOf(info), nullptr, info->srcbuffer,
                           info->srcsize, psb);
      break;
    case ryxFUNCTION:
      RYX_ASSERT(info->srcfn != NULL);
      ctx = PSD_Open2(mallocOf(info), reallocOf(info), freeOf(info), readThroughRecord, info, nullptr,
                      PSD_SOURCE_FUNCTION, psb);
      break;
    default:
      return fail(info, "Unsupported input media for this type.");
  }
  if (!ctx) return fail(info, "Unable to initialize input.");
  info->handle = ctx;
  info->state = ryxINITEDREAD;
  info->linecount = 0;
  return true;
}

// Whether 16-bit samples are reduced to 8 bits, and the bits per sample a
// delivered row holds.
bool reduces16(const ryx_info *info, int32_t depth) { return depth == 16 && info->destbitspersample != 16; }
int32_t deliveredBits(const ryx_info *info, int32_t depth) { return reduces16(info, depth) ? 8 : depth; }

// Image data stored raw (0) or with PackBits (1) is read; any other code
// is refused by name, never read as raw samples. False after ryxError.
bool compressionRead(ryx_info *info, PSDContext *ctx) {
  const int32_t code = PSD_GetCompression(ctx);
  if (code == 0 || code == 1) return true;
  char text[96];
  snprintf(text, sizeof text, "Unsupported PSD image data compression %d%s", int(code),
           code == 2   ? " (ZIP)"
           : code == 3 ? " (ZIP with prediction)"
                       : ": neither raw (0) nor PackBits (1)");
  return fail(info, text);
}

// The colour mode's layout with its depth and compression checked.
// forRows: the layout must be one the library delivers rows for.
const ModeLayout *checkedLayout(ryx_info *info, PSDContext *ctx, bool forRows) {
  if (!compressionRead(info, ctx)) return nullptr;
  const ModeLayout *layout = modeLayout(PSD_GetColorMode(ctx));
  if (!layout) return fail(info, kNoColorspace), nullptr;
  const int32_t depth = PSD_GetDepth(ctx);
  const bool bitmap = PSD_GetColorMode(ctx) == PSD_MODE_BITMAP;
  if (bitmap ? depth != 1 : (layout->baseChannels >= 0 && depth != 8 && depth != 16))
    return fail(info, layout->depthText), nullptr;
  // Bitmap, duotone and Lab documents, 16-bit indexed ones and indexed
  // ones without a palette are described, but their pixels are not read.
  if (forRows && (layout->baseChannels < 0 || !PSD_HasImageData(ctx)))
    return fail(info, kNoColorspace), nullptr;
  return layout;
}

// Bytes of a delivered row: every channel, alphas included.
int64_t deliveredRowBytes(int32_t width, int32_t channels, int32_t bits) {
  return (int64_t(width) * channels * bits + 7) / 8;
}

void swapPairs(uint8_t *bytes, uint64_t count) {
  for (uint64_t i = 0; i + 1 < count; i += 2) {
    uint8_t t = bytes[i];
    bytes[i] = bytes[i + 1];
    bytes[i + 1] = t;
  }
}

// Copies every second byte: the most significant bytes of 16-bit samples.
void takeHighBytes(const uint8_t *pairs, uint8_t *out, uint64_t samples) {
  for (uint64_t i = 0; i < samples; ++i) out[i] = pairs[2 * i];
}

bool copyProfile(ryx_info *info, PSDContext *ctx) {
  int32_t length = 0;
  const uint8_t *profile = PSD_GetProfile(ctx, &length);
  if (!profile || length <= 0) return true;
  auto *copy = static_cast<uint8_t *>(info->allocfn(size_t(length)));
  if (!copy) return fail(info, "Memory allocation error");
  memcpy(copy, profile, size_t(length));
  info->srciccprofile = copy;
  info->srciccprofilelen = length;
  return true;
}

// The alpha names as the record's own copies (an empty text for a channel
// without a name) and the display records of the library's context.
bool copyAlphaNames(ryx_info *info, PSDContext *ctx, int32_t alpha) {
  auto **names = static_cast<char **>(info->allocfn(sizeof(char *) * size_t(alpha)));
  if (!names) return fail(info, "Memory allocation error");
  memset(names, 0, sizeof(char *) * size_t(alpha));
  info->alphanames = names;
  if (PSD_GetAlphaNames(ctx, names, alpha) != alpha) {
    memset(names, 0, sizeof(char *) * size_t(alpha));
    return fail(info, "Not all alpha names were retrieved");
  }
  int32_t records = 0;
  PSDAlphaRecord *display = nullptr;
  PSD_GetAlphaInfo(ctx, &display, &records);
  info->alphainfo = display;
  bool ok = true;
  for (int32_t i = 0; i < alpha; ++i) {
    const char *name = names[i] ? names[i] : "";
    names[i] = nullptr;
    size_t n = strlen(name) + 1;
    char *copy = ok ? static_cast<char *>(info->allocfn(n)) : nullptr;
    if (copy) memcpy(copy, name, n);
    ok = ok && copy;
    names[i] = copy;
  }
  return ok || fail(info, "Memory allocation error");
}

bool describe(ryx_info *info, PSDContext *ctx) {
  if (PSD_GetWidth(ctx) <= 0) return fail(info, "Unable to get width");
  if (PSD_GetHeight(ctx) <= 0) return fail(info, "Unable to get height");
  const int32_t depth = PSD_GetDepth(ctx);
  if (depth < 0) return fail(info, "Unable to get depth");
  const ModeLayout *layout = checkedLayout(info, ctx, false);
  if (!layout) return false;
  info->srcwidth = PSD_GetWidth(ctx);
  info->srcheight = PSD_GetHeight(ctx);
  info->srcbitspersample = deliveredBits(info, depth);
  info->srccolorspace = layout->srccolorspace;
  info->fbufcolorspace = layout->fbufcolorspace;
  info->srcsamplesperpixel = layout->samples;
  info->srcxdpi = float(PSD_GetRes(ctx, 0));
  info->srcydpi = float(PSD_GetRes(ctx, 1));
  // A profile or alpha names a previous header read left in the record
  // are replaced.
  ryxReleasePageAttributes(info);
  info->alphainfo = nullptr;
  if (!copyProfile(info, ctx)) return false;
  const int32_t alpha = PSD_GetAlphaCount(ctx);
  info->srcsamplesperpixel += alpha;
  info->alphacount = alpha;
  return alpha <= 0 || copyAlphaNames(info, ctx, alpha);
}

// Sets the record up for rows: geometry, layout, row length and the staging
// buffer in fbuffer.
bool setUpRows(ryx_info *info) {
  if (!psdOpenSource(info)) return false;
  PSDContext *ctx = contextOf(info);
  const ModeLayout *layout = checkedLayout(info, ctx, true);
  if (!layout) return false;
  const int32_t depth = PSD_GetDepth(ctx);
  info->srcwidth = PSD_GetWidth(ctx);
  info->srcheight = PSD_GetHeight(ctx);
  info->srcbitspersample = deliveredBits(info, depth);
  info->src16bit = reduces16(info, depth) ? 1 : 0;
  info->fbufcolorspace = layout->fbufcolorspace;
  info->rawchannels = layout->baseChannels + PSD_GetAlphaCount(ctx);
  const int64_t line = deliveredRowBytes(info->srcwidth, info->rawchannels, info->srcbitspersample);
  const int64_t staging = info->src16bit ? 2 * line : line;
  if (line <= 0 || staging > INT32_MAX) return fail(info, "Memory allocation error.");
  info->linesize = int32_t(line);
  info->fbuffer = static_cast<uint8_t *>(info->allocfn(size_t(staging)));
  if (!info->fbuffer) return fail(info, "Memory allocation error.");
  info->state = ryxREADINGLINES;
  info->linecount = 0;
  return true;
}

// Ends row reading: frees the staging buffer the rows keep in fbuffer. The
// reader's context stays open.
void releaseStaging(ryx_info *info) {
  if (info->state != ryxREADINGLINES) return;
  if (info->fbuffer) info->freefn(info->fbuffer);
  ryxResetFrameBuffer(info);
  info->state = ryxINITEDREAD;
}

int getInfo(ryx_info *info) {
  RYX_ASSERT(info != NULL);
  // The header was read, and rows being read keep its attributes.
  if (info->state == ryxINITEDREAD || info->state == ryxREADINGLINES) return 1;
  RYX_ASSERT(info->state == ryxDEFAULTSTATE);
  if (!psdOpenSource(info)) return 0;
  if (!describe(info, contextOf(info))) {
    closeContext(info);
    info->state = ryxDEFAULTSTATE;
    return 0;
  }
  return 1;
}

int32_t readLine(ryx_info *info, uint8_t *bytes, int32_t size) {
  RYX_ASSERT(info != NULL);
  if (info->state == ryxDEFAULTSTATE || info->state == ryxINITEDREAD) {
    if (!setUpRows(info)) {
      if (info->handle) closeContext(info);
      info->state = ryxDEFAULTSTATE;
      info->linecount = 0;
      return 0;
    }
  }
  RYX_ASSERT(info->state == ryxREADINGLINES);
  RYX_ASSERT(info->handle != NULL);
  if (size < info->linesize) return fail(info, "Not enough space in buffer for one line"), 0;
  PSDContext *ctx = contextOf(info);
  const int32_t line = info->linesize;
  if (info->src16bit) {
    if (PSD_GetBuffer(ctx, info->fbuffer, 2 * line) != 2 * line)
      return fail(info, "Error reading image data"), 0;
    takeHighBytes(info->fbuffer, bytes, uint64_t(line));
  } else {
    if (PSD_GetBuffer(ctx, bytes, line) != line) return fail(info, "Error reading image data"), 0;
    if (info->srcbitspersample == 16) swapPairs(bytes, uint64_t(line));
  }
  ++info->linecount;
  return line;
}

int toFrame(ryx_info *info) {
  RYX_ASSERT(info != NULL);
  releaseStaging(info);
  ryxResetFrameBuffer(info);
  if (!psdOpenSource(info)) return 0;
  PSDContext *ctx = contextOf(info);
  const int32_t width = PSD_GetWidth(ctx), height = PSD_GetHeight(ctx), depth = PSD_GetDepth(ctx);
  info->srcbitspersample = depth;
  const ModeLayout *layout = checkedLayout(info, ctx, true);
  if (!layout) return 0;
  info->fbufcolorspace = layout->fbufcolorspace;
  const bool reduce = reduces16(info, depth);
  const int32_t bits = deliveredBits(info, depth);
  const int64_t row = deliveredRowBytes(width, layout->baseChannels + PSD_GetAlphaCount(ctx), bits);
  const uint64_t frame = uint64_t(row) * uint64_t(height);
  uint8_t *staging = nullptr;
  bool ok = frame <= UINT32_MAX && (!reduce || 2 * row <= INT32_MAX);
  if (ok) ok = (info->fbuffer = static_cast<uint8_t *>(info->allocfn(size_t(frame)))) != nullptr;
  if (ok && reduce) ok = (staging = static_cast<uint8_t *>(info->allocfn(size_t(2 * row)))) != nullptr;
  if (!ok) {
    if (info->fbuffer) info->freefn(info->fbuffer);
    ryxResetFrameBuffer(info);
    return fail(info, "Memory allocation error"), 0;
  }
  info->fbuffersize = uint32_t(frame);
  if (reduce) {
    for (int32_t y = 0; ok && y < height; ++y) {
      ok = PSD_GetBuffer(ctx, staging, int32_t(2 * row)) == int32_t(2 * row);
      if (ok) takeHighBytes(staging, info->fbuffer + uint64_t(y) * uint64_t(row), uint64_t(row));
    }
    info->freefn(staging);
  } else {
    // One request for the whole frame, in parts of whole rows when it
    // is longer than a request can be.
    const uint64_t rowsPerCall = uint64_t(INT32_MAX) / uint64_t(row);
    for (uint64_t y = 0; ok && y < uint64_t(height); y += rowsPerCall) {
      const uint64_t rows = uint64_t(height) - y < rowsPerCall ? uint64_t(height) - y : rowsPerCall;
      const int32_t ask = int32_t(rows * uint64_t(row));
      ok = PSD_GetBuffer(ctx, info->fbuffer + y * uint64_t(row), ask) == ask;
    }
    if (ok && bits == 16) swapPairs(info->fbuffer, frame);
  }
  if (!ok) {
    info->freefn(info->fbuffer);
    ryxResetFrameBuffer(info);
    return fail(info, "Error reading image data"), 0;
  }
  info->fbufwidth = width;
  info->fbufheight = height;
  info->fbufbitspersample = bits;
  return 1;
}

void destroy(ryx_info *info) {
  RYX_ASSERT(info != NULL);
  if ((info->state == ryxINITEDREAD || info->state == ryxREADINGLINES) && info->handle) {
    releaseStaging(info);
    closeContext(info);
    info->state = ryxDEFAULTSTATE;
    info->linecount = 0;
  }
}

}  // namespace

RYX_EXPORT_GET_INFO(PSD, getInfo);
RYX_EXPORT_READ_LINE(PSD, readLine);
RYX_EXPORT_TO_FRAME(PSD, toFrame);
RYX_EXPORT_DESTROY(PSD, destroy);
RYX_MODULE_VERSION_TEST(Psd, 0, "ryxpsd")
