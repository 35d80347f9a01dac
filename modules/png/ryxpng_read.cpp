// PNG reader: header information, row-by-row delivery (with the transparency
// mode that turns alpha into a 1-bit mask or strips it) and whole frames.
//
// Functions that set a libpng recovery point keep no objects with
// destructors, and allocate what the error path releases before the point or
// keep it in the record.
#include <setjmp.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "codec_bytes.h"
#include "resolution_units.h"
#include "ryxpng_internal.h"

namespace {

png_structp readerOf(ryx_info *info) { return static_cast<png_structp>(info->handle); }
png_infop infoOf(ryx_info *info) { return static_cast<png_infop>(info->handle2); }

// A memory source is read through the work-buffer fields, which then point
// into the caller's block; they are cleared when the reader ends so that
// nobody takes that block for the module's own.
void forgetSourceCursor(ryx_info *info) {
  if (info->src == ryxBUFFER) ryxResetWorkBuffer(info);
}

bool hasTransparencyChunk(png_structp png, png_infop pinfo) {
  return png_get_valid(png, pinfo, PNG_INFO_tRNS) != 0;
}

// The profile of an iCCP chunk, as libpng inflated it (held to the chunk
// limit of the reader), copied into the record; a profile whose colour
// space does not fit the image's colours was dropped by libpng with a
// warning. A failed copy is a libpng error.
void copyProfile(ryx_info *info, png_structp png, png_infop pinfo) {
  pngFree(info, info->srciccprofile);
  info->srciccprofile = nullptr;
  info->srciccprofilelen = 0;
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 length = 0;
  if (!png_get_iCCP(png, pinfo, &name, &compression, &profile, &length) || !profile || length == 0 ||
      length > INT32_MAX)
    return;
  info->srciccprofile = static_cast<uint8_t *>(pngAlloc(info, length));
  if (!info->srciccprofile) png_error(png, "Memory allocation");
  memcpy(info->srciccprofile, profile, length);
  info->srciccprofilelen = int32_t(length);
}

// Source attributes from the header, as GetInfo reports them.
void fillSourceAttributes(ryx_info *info, png_structp png, png_infop pinfo) {
  png_uint_32 width, height;
  int depth, ctype;
  png_get_IHDR(png, pinfo, &width, &height, &depth, &ctype, nullptr, nullptr, nullptr);
  const bool chunk = hasTransparencyChunk(png, pinfo);
  const bool keep = info->keepalpha != 0;
  info->srcwidth = int32_t(width);
  info->srcheight = int32_t(height);
  info->srcbitspersample = depth;
  const bool alpha = (ctype & PNG_COLOR_MASK_ALPHA) ? keep : keep && chunk;
  info->alphacount = alpha ? 1 : 0;
  if (ctype & PNG_COLOR_MASK_COLOR) {
    info->srccolorspace = ctype == PNG_COLOR_TYPE_PALETTE ? ryxCSPALETTE : ryxCSRGB;
    info->srcsamplesperpixel = alpha ? 4 : 3;
    info->fbufcolorspace = ryxRAWRGB;
  } else if (depth == 1 && !alpha) {
    info->srccolorspace = ryxCSBILEVELBLACK0;
    info->srcsamplesperpixel = 1;
    info->fbufcolorspace = ryxRAWBILEVEL;
  } else {
    info->srccolorspace = ryxCSGRAY;
    info->srcsamplesperpixel = alpha ? 2 : 1;
    info->fbufcolorspace = ryxRAWGRAY;
  }
  png_uint_32 xppm = png_get_x_pixels_per_meter(png, pinfo);
  png_uint_32 yppm = png_get_y_pixels_per_meter(png, pinfo);
  info->srcxdpi = dpiFromPixelsPerMetre(xppm);
  info->srcydpi = dpiFromPixelsPerMetre(yppm);
  info->passes = png_set_interlace_handling(png);
  copyProfile(info, png, pinfo);
}

// Ancillary chunks the reader does not use, passed over unread rather than
// inflated and kept (a hundred texts of 8 MB each would be kept whole):
// texts and suggested palettes; unknown chunks are passed over by default.
const png_byte kUnusedChunks[] = {'t', 'E', 'X', 't', '\0', 'z', 'T', 'X', 't', '\0',
                                  'i', 'T', 'X', 't', '\0', 's', 'P', 'L', 'T', '\0'};

// Opens the reader over the record's source and reads the header; fill
// also writes the source attributes. Already open (ryxINITEDREAD): 1.
int pngOpenRead(ryx_info *info, int fill) {
  if (info->state == ryxINITEDREAD) return 1;
  ryxResetFrameBuffer(info);
  if (info->doingipdstransparency) {
    info->savedkeepalpha = info->keepalpha;
    info->keepalpha = 1;
  }
  png_structp png = pngCreateReader(info);
  png_infop pinfo = png ? png_create_info_struct(png) : nullptr;
  if (!pinfo) {
    pngCloseOwnedSource(info);
    ryxError(info, "Unable to initialize PNG library");
    if (png) png_destroy_read_struct(&png, nullptr, nullptr);
    return 0;
  }
  if (setjmp(png_jmpbuf(png))) {
    pngCloseOwnedSource(info);
    pngDropFrame(info);
    png_destroy_read_struct(&png, &pinfo, nullptr);
    forgetSourceCursor(info);
    return 0;
  }
  pngConnectSource(info, png);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kUnusedChunks, int(sizeof kUnusedChunks / 5));
  png_read_info(png, pinfo);
  if (fill) fillSourceAttributes(info, png, pinfo);
  // Nothing to make transparent: the mode ends, and keepalpha goes back to
  // what the caller asked for.
  if (info->doingipdstransparency && info->alphacount == 0) {
    info->doingipdstransparency = 0;
    info->keepalpha = info->savedkeepalpha;
  }
  info->handle = png;
  info->handle2 = pinfo;
  info->state = ryxINITEDREAD;
  info->linecount = 0;
  return 1;
}

// Deflate codes at most 1032 bytes in one byte of its stream (a match of
// 258 bytes in two bits).
constexpr uint64_t kMostInflatedPerByte = 1032;

// The image data (IDAT bytes) the source holds, counted chunk by chunk from
// the signature only as far as a check asks: a later check resumes where
// the last stopped, so one reader walks the chunk list at most once.
struct ImageDataWalk {
  bool started = false;
  uint64_t length = 0;   // bytes of the PNG data; UINT64_MAX: not measurable
  uint64_t at = 8;       // the next chunk's header
  uint64_t present = 0;  // IDAT bytes of the chunks before `at`
  bool ended = false;    // IEND or the end of the source reached
};

// What the chosen transforms deliver per pixel.
struct DecodedLayout {
  int colours;  // 1 gray, 3 RGB
  bool alpha;   // an alpha sample follows the colours
  bool packed;  // 1-bit gray, eight pixels to a byte
  bool wide;    // 16-bit samples, little-endian
  int rawcolorspace;
  uint64_t codedBytes;  // the image's rows as coded, before any transform
  ImageDataWalk data;   // how far the image data has been counted
};

// The bytes of the PNG data (signature onwards), UINT64_MAX when the source
// is a caller's function and cannot be measured ahead.
uint64_t sourceLength(ryx_info *info) {
  if (info->src == ryxBUFFER) return info->srcbuffer ? info->srcsize : 0;
  struct stat st;
  if (info->src != ryxFILE || !info->srcfp || fstat(fileno(info->srcfp), &st) != 0) return UINT64_MAX;
  return uint64_t(st.st_size) > uint64_t(info->srcoffset) ? uint64_t(st.st_size) - info->srcoffset : 0;
}

// Bytes of a file source read at once to find chunk headers in: the
// headers of some six hundred 16-byte chunks in one system call.
constexpr size_t kWalkBlock = 16384;

// Counts IDAT bytes chunk by chunk until `enough` are counted, IEND or the
// source's end; a chunk cut short by the end counts what is there. A memory
// source is read where it lies, a file source a block at a time, without
// moving libpng's position in it.
void walkImageData(ryx_info *info, ImageDataWalk &walk, uint64_t enough) {
  if (!walk.started) {
    walk.started = true;
    walk.length = sourceLength(info);
  }
  if (walk.length == UINT64_MAX) return;
  uint8_t block[kWalkBlock];
  uint64_t blockAt = 0, blockHeld = 0;  // the source bytes that block holds
  while (!walk.ended && walk.present < enough && walk.at + 8 <= walk.length) {
    const uint8_t *head;
    if (info->src == ryxBUFFER) {
      head = info->srcbuffer + walk.at;
    } else {
      if (walk.at < blockAt || walk.at + 8 > blockAt + blockHeld) {
        const size_t want = size_t(std::min<uint64_t>(kWalkBlock, walk.length - walk.at));
        const ssize_t got = pread(fileno(info->srcfp), block, want, off_t(info->srcoffset + walk.at));
        if (got < 8) break;
        blockAt = walk.at;
        blockHeld = uint64_t(got);
      }
      head = block + (walk.at - blockAt);
    }
    const uint64_t chunk = png_get_uint_32(head);
    if (memcmp(head + 4, "IDAT", 4) == 0) walk.present += std::min(chunk, walk.length - walk.at - 8);
    if (memcmp(head + 4, "IEND", 4) == 0) walk.ended = true;
    walk.at += 12 + chunk;
  }
}

// Whether the image data present can inflate to `bytes`; true when the
// source cannot be measured ahead (a caller's function).
bool imageDataBacks(ryx_info *info, ImageDataWalk &walk, uint64_t bytes) {
  walkImageData(info, walk, bytes / kMostInflatedPerByte + (bytes % kMostInflatedPerByte != 0));
  return walk.length == UINT64_MAX || bytes <= walk.present * kMostInflatedPerByte;
}

// Before libpng sets up its rows: it holds a row as coded and one as
// transformed (each of up to eight bytes a pixel) from the header's width
// alone, 4 GB for a header of 2^31 pixels a row. The image data present
// must be able to inflate to the first coded row, and both rows must fit
// the record's bound. Either failure is reported and ends in a libpng long
// jump.
void checkRowBuffers(ryx_info *info, png_structp png, ImageDataWalk &walk, uint64_t width, uint64_t codedRow,
                     uint64_t pixelBytes) {
  if (!imageDataBacks(info, walk, codedRow + 1))
    png_error(png, "The PNG image data is too short for the image size it declares.");
  if (!codecWithinMemoryLimit(info, codedRow + width * pixelBytes, "The PNG image's row buffers"))
    png_longjmp(png, 1);
}

// Picks libpng's transforms for the record's keepalpha and destination
// depth. blackIs1 inverts packed 1-bit gray (the frame's convention).
DecodedLayout chooseTransforms(ryx_info *info, png_structp png, png_infop pinfo, bool blackIs1) {
  png_uint_32 width, height;
  int depth, ctype;
  png_get_IHDR(png, pinfo, &width, &height, &depth, &ctype, nullptr, nullptr, nullptr);
  const bool chunk = hasTransparencyChunk(png, pinfo);
  const bool alphaChannel = (ctype & PNG_COLOR_MASK_ALPHA) != 0;
  const bool keep = info->keepalpha != 0;
  DecodedLayout layout;
  const uint64_t codedChannels = ctype == PNG_COLOR_TYPE_PALETTE  ? 1
                                 : (ctype & PNG_COLOR_MASK_COLOR) ? (ctype & PNG_COLOR_MASK_ALPHA ? 4 : 3)
                                                                  : (ctype & PNG_COLOR_MASK_ALPHA ? 2 : 1);
  layout.codedBytes = uint64_t(height) * ((uint64_t(width) * codedChannels * uint64_t(depth) + 7) / 8);
  layout.colours = (ctype & PNG_COLOR_MASK_COLOR) ? 3 : 1;
  layout.alpha = keep && (chunk || alphaChannel);
  layout.packed = ctype == PNG_COLOR_TYPE_GRAY && depth == 1 && !layout.alpha;
  layout.wide = depth == 16 && info->destbitspersample == 16;
  if (layout.packed)
    layout.rawcolorspace = ryxRAWBILEVEL;
  else if (layout.colours == 1)
    layout.rawcolorspace = layout.alpha ? ryxRAWGRAYALPHA : ryxRAWGRAY;
  else
    layout.rawcolorspace = layout.alpha ? ryxRAWRGBALPHA : ryxRAWRGB;

  if (ctype == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (ctype == PNG_COLOR_TYPE_GRAY && depth < 8 && !layout.packed) png_set_expand_gray_1_2_4_to_8(png);
  if (layout.packed && blackIs1) png_set_invert_mono(png);
  if (layout.alpha && chunk) png_set_tRNS_to_alpha(png);
  if (!keep && (chunk || alphaChannel)) png_set_strip_alpha(png);
  if (depth == 16 && !layout.wide) png_set_strip_16(png);
  png_set_swap(png);
  png_set_interlace_handling(png);
  const uint64_t pixelBytes = uint64_t(layout.colours + (layout.alpha ? 1 : 0)) * (depth == 16 ? 2 : 1);
  checkRowBuffers(info, png, layout.data, width, (uint64_t(width) * codedChannels * uint64_t(depth) + 7) / 8,
                  pixelBytes);
  png_read_update_info(png, pinfo);
  info->alphacount = layout.alpha ? 1 : 0;
  return layout;
}

bool isInterlaced(png_structp png, png_infop pinfo) {
  return png_get_interlace_type(png, pinfo) != PNG_INTERLACE_NONE;
}

// Before a whole frame is allocated: it must fit the record's 32-bit frame
// size and its bound, and the image data present must be able to inflate to the image's coded rows.
// Either failure is reported and ends in a libpng long jump.
void checkWholeFrame(ryx_info *info, png_structp png, DecodedLayout &layout, uint64_t frameBytes) {
  if (frameBytes > UINT32_MAX) png_error(png, "Memory allocation");  // beyond the record's frame size
  if (!codecWithinMemoryLimit(info, frameBytes, "The PNG image's whole frame")) png_longjmp(png, 1);
  if (!imageDataBacks(info, layout.data, layout.codedBytes))
    png_error(png, "The PNG image data is too short for the image size it declares.");
}

// Decodes the whole image into fbuffer, rowbytes per row, pass after pass
// for an interlaced file (what png_read_image does, without a row-pointer
// array that a libpng error would leave behind). An image beyond the
// record's 32-bit frame size or its bound, or one its data cannot fill, is
// refused before anything is allocated.
void decodeWholeImage(ryx_info *info, png_structp png, png_infop pinfo, DecodedLayout &layout) {
  const uint64_t rowbytes = png_get_rowbytes(png, pinfo);
  const uint32_t height = png_get_image_height(png, pinfo);
  checkWholeFrame(info, png, layout, rowbytes * height);
  info->fbuffer = static_cast<uint8_t *>(pngAlloc(info, rowbytes * height));
  if (!info->fbuffer) {
    ryxResetFrameBuffer(info);
    png_error(png, "Memory allocation");
  }
  info->fbuffersize = uint32_t(rowbytes * height);
  const int passes = isInterlaced(png, pinfo) ? PNG_INTERLACE_ADAM7_PASSES : 1;
  // A pass writes only its own pixels into a row, and no row's bits past
  // its last pixel are ever written: the frame starts clear.
  memset(info->fbuffer, 0, size_t(rowbytes * height));
  for (int pass = 0; pass < passes; ++pass)
    for (uint32_t y = 0; y < height; ++y) png_read_row(png, info->fbuffer + y * rowbytes, nullptr);
}

// After a libpng error while rows are set up or a frame is decoded: closes a
// source file the module owns, frees the reader and the module's frame, and
// returns the record to its idle state.
void abandonReader(ryx_info *info) {
  pngCloseOwnedSource(info);
  pngEndReader(info);
  pngDropFrame(info);
  info->state = ryxDEFAULTSTATE;
}

// Sets the reader up for rows: transforms, row length, and the module's
// row store (the whole image for an interlaced file, one decoded row in the
// transparency mode).
bool startRows(ryx_info *info) {
  RYX_ASSERT(info->src == ryxFILE || info->src == ryxFUNCTION || info->src == ryxBUFFER);
  if (!pngOpenRead(info, 0)) return false;
  png_structp png = readerOf(info);
  png_infop pinfo = infoOf(info);
  if (setjmp(png_jmpbuf(png))) {
    abandonReader(info);
    return false;
  }
  DecodedLayout layout = chooseTransforms(info, png, pinfo, false);
  const uint64_t width = png_get_image_width(png, pinfo);
  const uint64_t rowbytes = png_get_rowbytes(png, pinfo);
  const uint64_t samples = uint64_t(layout.colours + (layout.alpha ? 1 : 0)) * (layout.wide ? 2 : 1);
  const uint64_t expected = layout.packed ? (width + 7) / 8 : width * samples;
  RYX_ASSERT(expected == rowbytes);
  if (rowbytes > INT32_MAX) png_error(png, "Memory allocation");
  info->linesize = int32_t(rowbytes);
  info->srcwidth = int32_t(width);
  info->srcheight = int32_t(png_get_image_height(png, pinfo));

  if (isInterlaced(png, pinfo)) {
    decodeWholeImage(info, png, pinfo, layout);
  } else if (info->doingipdstransparency) {
    info->fbuffer = static_cast<uint8_t *>(pngAlloc(info, rowbytes));
    if (!info->fbuffer) png_error(png, "Memory allocation");
    info->fbuffersize = uint32_t(rowbytes);
  }
  if (info->doingipdstransparency) {
    const int32_t bytesPerSample = layout.wide ? 2 : 1;
    info->linesize =
        info->savedkeepalpha ? int32_t((width + 7) / 8) : int32_t(width) * layout.colours * bytesPerSample;
  }
  info->state = ryxREADINGLINES;
  info->linecount = 0;
  return true;
}

// Decodes the next row of rowbytes bytes into dest; false after a libpng
// error (reported). libpng leaves the bits past the last pixel of a packed
// row as dest held them, so the row's last byte starts clear.
bool decodeNextRow(png_structp png, uint8_t *dest, uint64_t rowbytes) {
  if (setjmp(png_jmpbuf(png))) return false;
  dest[rowbytes - 1] = 0;
  png_read_row(png, dest, nullptr);
  return true;
}

// Transparency mode: the caller receives the colour samples with fully
// transparent pixels turned white, or (savedkeepalpha) a 1-bit mask that is
// 1 where a pixel is not fully transparent.
void pngIpdsRow(ryx_info *info, const uint8_t *decoded, uint8_t *out) {
  png_structp png = readerOf(info);
  png_infop pinfo = infoOf(info);
  RYX_ASSERT(info->doingipdstransparency);
  const int channels = png_get_channels(png, pinfo);
  RYX_ASSERT(channels > 1);
  const int bytesPerSample = png_get_bit_depth(png, pinfo) == 16 ? 2 : 1;
  const int colourBytes = (channels - 1) * bytesPerSample;
  const int pixelBytes = channels * bytesPerSample;
  const int32_t width = info->srcwidth;
  if (info->savedkeepalpha) {
    memset(out, 0, size_t(width + 7) / 8);
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t *alpha = decoded + size_t(x) * pixelBytes + colourBytes;
      bool opaque = alpha[0] != 0 || (bytesPerSample == 2 && alpha[1] != 0);
      if (opaque) out[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
    return;
  }
  for (int32_t x = 0; x < width; ++x, out += colourBytes) {
    const uint8_t *pixel = decoded + size_t(x) * pixelBytes;
    const uint8_t *alpha = pixel + colourBytes;
    bool transparent = alpha[0] == 0 && (bytesPerSample == 1 || alpha[1] == 0);
    if (transparent)
      memset(out, 0xFF, size_t(colourBytes));
    else
      memcpy(out, pixel, size_t(colourBytes));
  }
}

}  // namespace

void pngEndReader(ryx_info *info) {
  png_structp png = readerOf(info);
  png_infop pinfo = infoOf(info);
  if (png) png_destroy_read_struct(&png, pinfo ? &pinfo : nullptr, nullptr);
  info->handle = nullptr;
  info->handle2 = nullptr;
  forgetSourceCursor(info);
}

int ryxpng::getInfo(ryx_info *info) {
  RYX_ASSERT(info != NULL);
  RYX_ASSERT(info->state != ryxWRITINGLINES);
  // Rows are being read: the header was read and the attributes stand.
  if (info->state == ryxREADINGLINES) return 1;
  return pngOpenRead(info, 1);
}

int32_t ryxpng::readLine(ryx_info *info, uint8_t *outdata, int32_t size) {
  RYX_ASSERT(info != NULL);
  if (info->state == ryxWRITINGLINES) {
    ryxError(info, "Can not read while writing.");
    return 0;
  }
  if ((info->state == ryxDEFAULTSTATE || info->state == ryxINITEDREAD) && !startRows(info)) return 0;
  RYX_ASSERT(info->state == ryxREADINGLINES);
  if (!codecNextRowFits(info, size, info->srcheight)) return 0;
  png_structp png = readerOf(info);
  png_infop pinfo = infoOf(info);
  const uint8_t *decoded = nullptr;
  if (isInterlaced(png, pinfo)) {
    decoded = info->fbuffer + size_t(info->linecount) * png_get_rowbytes(png, pinfo);
  } else if (info->doingipdstransparency) {
    if (!decodeNextRow(png, info->fbuffer, png_get_rowbytes(png, pinfo))) return 0;
    decoded = info->fbuffer;
  } else if (!decodeNextRow(png, outdata, uint64_t(info->linesize))) {
    return 0;
  }
  if (info->doingipdstransparency)
    pngIpdsRow(info, decoded, outdata);
  else if (decoded)
    memcpy(outdata, decoded, size_t(info->linesize));
  ++info->linecount;
  return info->linesize;
}

int ryxpng::toFrame(ryx_info *info) {
  RYX_ASSERT(info != NULL);
  RYX_ASSERT(info->state == ryxDEFAULTSTATE || info->state == ryxINITEDREAD);
  ryxResetFrameBuffer(info);
  if (info->state != ryxINITEDREAD) {
    RYX_ASSERT(info->src == ryxFILE || info->src == ryxFUNCTION || info->src == ryxBUFFER);
    if (!pngOpenRead(info, 0)) return 0;
  }
  info->state = ryxDEFAULTSTATE;
  png_structp png = readerOf(info);
  png_infop pinfo = infoOf(info);
  if (setjmp(png_jmpbuf(png))) {
    abandonReader(info);
    return 0;
  }
  DecodedLayout layout = chooseTransforms(info, png, pinfo, true);
  decodeWholeImage(info, png, pinfo, layout);
  info->fbufwidth = int32_t(png_get_image_width(png, pinfo));
  info->fbufheight = int32_t(png_get_image_height(png, pinfo));
  info->fbufcolorspace = layout.rawcolorspace;
  info->fbufblackis1 = layout.packed ? 1 : 0;
  pngEndReader(info);
  return 1;
}
