// PNG writers: raw rows one at a time, or a whole frame buffer, to a file, a
// caller's function, a bounded caller buffer or a growing memory block.
//
// Functions that set a libpng recovery point keep no objects with
// destructors; what the error path releases is kept in the record.
#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include "resolution_units.h"
#include "ryxpng_internal.h"

namespace {

// How a raw layout is stored in the PNG.
struct StoredLayout {
  int depth;    // 1 or 8 (doubled for 16-bit samples)
  int ctype;    // PNG colour type
  int samples;  // samples per pixel; 0 for packed 1-bit rows
};

// Raw layouts the writers store: bilevel, gray, gray with alpha, RGB with
// alpha, RGB. Four 1-bit colours have no PNG form and are refused.
bool storedLayoutFor(int32_t rawcolorspace, StoredLayout *layout) {
  switch (rawcolorspace) {
    case ryxRAWBILEVEL:
      *layout = {1, PNG_COLOR_TYPE_GRAY, 0};
      return true;
    case ryxRAWGRAY:
      *layout = {8, PNG_COLOR_TYPE_GRAY, 1};
      return true;
    case ryxRAWGRAYALPHA:
      *layout = {8, PNG_COLOR_TYPE_GRAY_ALPHA, 2};
      return true;
    case ryxRAWRGBALPHA:
      *layout = {8, PNG_COLOR_TYPE_RGB_ALPHA, 4};
      return true;
    case ryxRAWRGB:
      *layout = {8, PNG_COLOR_TYPE_RGB, 3};
      return true;
    default:
      return false;
  }
}

// The caller's samples are 16-bit when srcbitspersample says so; they stay
// 16-bit in the file only when destbitspersample asks for it.
bool callerHas16(const ryx_info *info, const StoredLayout &layout) {
  return layout.samples > 0 && info->srcbitspersample == 16;
}
bool keeps16(const ryx_info *info, const StoredLayout &layout) {
  return callerHas16(info, layout) && info->destbitspersample == 16;
}

// Bytes of one caller row.
uint64_t callerRowBytes(const ryx_info *info, const StoredLayout &layout, uint64_t width) {
  if (layout.samples == 0) return (width + 7) / 8;
  return width * layout.samples * (callerHas16(info, layout) ? 2 : 1);
}

// Bytes of one stored row.
uint64_t storedRowBytes(const ryx_info *info, const StoredLayout &layout, uint64_t width) {
  if (layout.samples == 0) return (width + 7) / 8;
  return width * layout.samples * (keeps16(info, layout) ? 2 : 1);
}

// Header chunks: IHDR (no interlace), pHYs when both resolutions are given,
// then the chunks before the image data. 16-bit samples arrive little-endian.
void writeHeader(ryx_info *info, png_structp png, png_infop pinfo, const StoredLayout &layout, int32_t width,
                 int32_t height, bool blackIs1) {
  const int depth = keeps16(info, layout) ? 16 : layout.depth;
  png_set_IHDR(png, pinfo, png_uint_32(width), png_uint_32(height), depth, layout.ctype, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (info->destxdpi > 0 && info->destydpi > 0)
    png_set_pHYs(png, pinfo, pixelsPerMetreFromDpi(info->destxdpi), pixelsPerMetreFromDpi(info->destydpi),
                 PNG_RESOLUTION_METER);
  png_write_info(png, pinfo);
  if (layout.samples == 0 && blackIs1) png_set_invert_mono(png);
  if (depth == 16) png_set_swap(png);
}

// A scratch row for reducing 16-bit caller samples to 8 bits, so that the
// caller's data stays as it was; kept in fbuffer. NULL when not needed.
void makeReductionRow(ryx_info *info, png_structp png, const StoredLayout &layout, int32_t width) {
  if (!callerHas16(info, layout) || keeps16(info, layout)) return;
  const uint64_t bytes = storedRowBytes(info, layout, uint64_t(width));
  info->fbuffer = static_cast<uint8_t *>(pngAlloc(info, bytes));
  if (!info->fbuffer) png_error(png, "Memory allocation");
  info->fbuffersize = uint32_t(bytes);
}

// Writes one row, reduced to the high byte of each little-endian sample
// through the scratch row when there is one.
void writeOneRow(png_structp png, const uint8_t *row, uint8_t *scratch, uint64_t scratchBytes) {
  if (scratch) {
    for (uint64_t i = 0; i < scratchBytes; ++i) scratch[i] = row[2 * i + 1];
    row = scratch;
  }
  png_write_row(png, row);
}

// writeOneRow under a recovery point; false after a libpng error (reported).
bool writeRowRecovering(png_structp png, const uint8_t *row, uint8_t *scratch, uint64_t scratchBytes) {
  if (setjmp(png_jmpbuf(png))) return false;
  writeOneRow(png, row, scratch, scratchBytes);
  return true;
}

// Initial work block of a memory destination: a third of the image + 60.
uint64_t initialBlockFor(const ryx_info *info, const StoredLayout &layout, int32_t width, int32_t height) {
  return storedRowBytes(info, layout, uint64_t(width > 0 ? width : 0)) * uint64_t(height > 0 ? height : 0) /
             3 +
         60;
}

bool destinationKindKnown(int32_t dest) { return dest >= ryxFILE && dest <= ryxBUFFER; }

void refuseFirstRow(ryx_info *info, const char *text) {
  pngCloseOwnedDestination(info);
  ryxError(info, text);
}

// Creates the writer and writes the header before the first row.
bool startRows(ryx_info *info) {
  if (!destinationKindKnown(info->dest)) {
    ryxError(info, "Unsupported output");
    return false;
  }
  if (info->srcbitspersample < 16 && info->destbitspersample == 16) {
    char text[100];
    snprintf(text, sizeof text, "Compressing from %d to 16 bits image is not supported.",
             info->srcbitspersample);
    ryxError(info, text);
    return false;
  }
  StoredLayout layout;
  if (!storedLayoutFor(info->rawcolorspace, &layout)) {
    refuseFirstRow(info, "Unsupported color space.");
    return false;
  }
  if (info->dest == ryxBUFFER) {
    *static_cast<uint8_t **>(info->destbuffer) = nullptr;
    *info->destdatasize = 0;
    ryxResetWorkBuffer(info);
  }
  png_structp png = pngCreateWriter(info);
  if (!png) {
    refuseFirstRow(info, "Unable to initialize the png library.");
    return false;
  }
  png_infop pinfo = png_create_info_struct(png);
  if (!pinfo) {
    refuseFirstRow(info, "Unable to initialize the PNG library.");
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  ryxResetFrameBuffer(info);
  if (setjmp(png_jmpbuf(png))) {
    if (info->dest == ryxFILE)
      pngCloseOwnedDestination(info);
    else if (info->dest == ryxBUFFER)
      pngDropWorkBlock(info);
    pngDropFrame(info);
    png_destroy_write_struct(&png, &pinfo);
    return false;
  }
  const int32_t width = ryxGetSourceWidth(info);
  const int32_t height = ryxGetSourceHeight(info);
  pngConnectDestination(info, png, initialBlockFor(info, layout, width, height));
  writeHeader(info, png, pinfo, layout, width, height, info->rawblackis1 != 0);
  makeReductionRow(info, png, layout, width);
  info->handle = png;
  info->handle2 = pinfo;
  info->state = ryxWRITINGLINES;
  info->linecount = 0;
  return true;
}

// Frame rows start every caller row length; the frame must hold them all.
bool frameHoldsImage(const ryx_info *info, const StoredLayout &layout) {
  if (info->fbufwidth < 1 || info->fbufheight < 1 || !info->fbuffer) return false;
  uint64_t needed = callerRowBytes(info, layout, uint64_t(info->fbufwidth)) * uint64_t(info->fbufheight);
  return needed <= info->fbuffersize;
}

// Writes every row of the frame and the end of the image.
void writeFrame(ryx_info *info, png_structp png, png_infop pinfo, const StoredLayout &layout,
                uint8_t *scratch) {
  const uint64_t rowLength = callerRowBytes(info, layout, uint64_t(info->fbufwidth));
  const uint64_t scratchBytes = storedRowBytes(info, layout, uint64_t(info->fbufwidth));
  for (int32_t y = 0; y < info->fbufheight; ++y)
    writeOneRow(png, info->fbuffer + uint64_t(y) * rowLength, scratch, scratchBytes);
  png_write_end(png, pinfo);
}

}  // namespace

int32_t ryxpng::writeLine(ryx_info *info, const uint8_t *row, int32_t size) {
  RYX_ASSERT(info != NULL);
  if (info->state == ryxDEFAULTSTATE && !startRows(info)) return 0;
  RYX_ASSERT(info->state == ryxWRITINGLINES);
  StoredLayout layout;
  const bool known = storedLayoutFor(info->rawcolorspace, &layout);
  RYX_ASSERT(known);  // checked when the first row started the writer
  if (uint64_t(size < 0 ? 0 : size) < callerRowBytes(info, layout, uint64_t(ryxGetSourceWidth(info)))) {
    ryxError(info, "Invalid line size.");
    return 0;
  }
  png_structp png = static_cast<png_structp>(info->handle);
  // libpng takes rows past the last one without storing them; they are
  // refused here instead of being reported as written.
  if (uint32_t(info->linecount) >= png_get_image_height(png, static_cast<png_infop>(info->handle2))) {
    ryxError(info, "No more lines to write");
    return 0;
  }
  if (!writeRowRecovering(png, row, info->fbuffer, info->fbuffersize)) return 0;
  ++info->linecount;
  return size;
}

void pngEndWriter(ryx_info *info) {
  png_structp png = static_cast<png_structp>(info->handle);
  png_infop pinfo = static_cast<png_infop>(info->handle2);
  if (setjmp(png_jmpbuf(png))) {
    if (info->dest == ryxBUFFER) pngDropWorkBlock(info);
  } else {
    png_write_end(png, pinfo);
    if (info->dest == ryxBUFFER) pngHandOverWorkBlock(info);
  }
  png_destroy_write_struct(&png, &pinfo);
  info->handle = nullptr;
  info->handle2 = nullptr;
  pngDropFrame(info);
}

int ryxpng::fromFrame(ryx_info *info) {
  RYX_ASSERT(info != NULL);
  if (info->dest == ryxBUFFER) {
    *static_cast<uint8_t **>(info->destbuffer) = nullptr;
    *info->destdatasize = 0;
  }
  StoredLayout layout;
  if (!storedLayoutFor(info->fbufcolorspace, &layout) || !frameHoldsImage(info, layout)) {
    ryxError(info, "Incompatible frametype");
    pngCloseOwnedDestination(info);
    return 0;
  }
  if (info->dest == ryxBUFFER) ryxResetWorkBuffer(info);
  png_structp png = pngCreateWriter(info);
  if (!png) {
    pngCloseOwnedDestination(info);
    ryxError(info, "Unable to initialize png library");
    return 0;
  }
  png_infop pinfo = png_create_info_struct(png);
  if (!pinfo) {
    pngCloseOwnedDestination(info);
    ryxError(info, "Unable to initialize PNG library");
    png_destroy_write_struct(&png, nullptr);
    return 0;
  }
  // The scratch row for 16-to-8 reduction is taken before the recovery point
  // so that the error path knows it.
  const bool reduce = callerHas16(info, layout) && !keeps16(info, layout);
  const uint64_t scratchBytes = storedRowBytes(info, layout, uint64_t(info->fbufwidth));
  uint8_t *scratch = reduce ? static_cast<uint8_t *>(pngAlloc(info, scratchBytes)) : nullptr;
  if (setjmp(png_jmpbuf(png))) {
    pngCloseOwnedDestination(info);
    if (info->dest == ryxBUFFER) pngDropWorkBlock(info);
    pngFree(info, scratch);
    png_destroy_write_struct(&png, &pinfo);
    return 0;
  }
  if (reduce && !scratch) png_error(png, "Memory allocation");
  pngConnectDestination(info, png, uint64_t(info->fbuffersize) / 3 + 60);
  writeHeader(info, png, pinfo, layout, info->fbufwidth, info->fbufheight,
              info->fbufcolorspace == ryxRAWBILEVEL && info->fbufblackis1);
  writeFrame(info, png, pinfo, layout, scratch);
  png_destroy_write_struct(&png, &pinfo);
  pngFree(info, scratch);
  if (info->dest == ryxBUFFER) {
    pngHandOverWorkBlock(info);
  } else {
    pngCloseOwnedDestination(info);
  }
  return 1;
}
