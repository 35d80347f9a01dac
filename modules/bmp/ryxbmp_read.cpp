// BMP reader: header and colour table through the host's byte stream, row
// converters to bilevel, gray or RGB, row-by-row and whole-frame delivery.
#include <stdio.h>
#include <string.h>

#include <new>

#include "codec_bytes.h"
#include "resolution_units.h"
#include "ryxbmp_internal.h"

namespace {

const int32_t kFileHeaderSize = 14;
const int32_t kMaskBytes = 12;
const uint32_t kMaxUsedEntries = 256;

uint32_t le32(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

uint32_t trailingZeros(uint32_t mask) {
  if (mask == 0) return 0;
  uint32_t shift = 0;
  while ((mask & 1u) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

bool readExactly(BMPReader *reader, void *dest, uint32_t count) {
  ryx_streamops *s = reader->stream;
  return count <= INT32_MAX && s->read(s->user, dest, int32_t(count)) == int32_t(count);
}

bool seekTo(BMPReader *reader, int64_t offset, int whence) {
  ryx_streamops *s = reader->stream;
  return s->seek(s->user, offset, whence) == 0;
}

bool fail(ryx_info *info, const char *text) {
  ryxError(info, text);
  return false;
}

// --- row converters -------------------------------------------------------

bool copyPackedBits(const BMPReader *, const uint8_t *stored, uint8_t *out, int32_t width) {
  memcpy(out, stored, (size_t(width) + 7) / 8);
  return true;
}

bool copyGrayBytes(const BMPReader *, const uint8_t *stored, uint8_t *out, int32_t width) {
  memcpy(out, stored, size_t(width));
  return true;
}

// Writes the colour of one table entry; the table is in red, green, blue
// order by the time rows are converted.
bool putEntry(const BMPReader *reader, uint32_t index, uint8_t *out) {
  if (index >= reader->ncolors) return false;
  const uint8_t *entry = reader->palette + size_t(index) * reader->entrysize;
  out[0] = entry[0];
  out[1] = entry[1];
  out[2] = entry[2];
  return true;
}

bool bitsThroughTable(const BMPReader *reader, const uint8_t *stored, uint8_t *out, int32_t width) {
  for (int32_t x = 0; x < width; ++x, out += 3) {
    uint32_t bit = (stored[x >> 3] >> (7 - (x & 7))) & 1u;
    if (!putEntry(reader, bit, out)) return false;
  }
  return true;
}

bool bytesThroughTable(const BMPReader *reader, const uint8_t *stored, uint8_t *out, int32_t width) {
  for (int32_t x = 0; x < width; ++x, out += 3)
    if (!putEntry(reader, stored[x], out)) return false;
  return true;
}

bool bgrToRgb(const BMPReader *, const uint8_t *stored, uint8_t *out, int32_t width) {
  for (int32_t x = 0; x < width; ++x, stored += 3, out += 3) {
    out[0] = stored[2];
    out[1] = stored[1];
    out[2] = stored[0];
  }
  return true;
}

bool bgrxToRgb(const BMPReader *, const uint8_t *stored, uint8_t *out, int32_t width) {
  for (int32_t x = 0; x < width; ++x, stored += 4, out += 3) {
    out[0] = stored[2];
    out[1] = stored[1];
    out[2] = stored[0];
  }
  return true;
}

// A field's value v (0 to max) scaled to 8 bits: v x 255 / max rounded to
// the nearest (max is odd, so no value falls half way). An 8-bit field
// keeps its value, a narrower one is spread over 0 to 255, a wider one
// brought into it.
uint8_t scaleField(uint32_t v, uint32_t max) {
  return max == 0 ? 0 : uint8_t((uint64_t(v) * 255 + max / 2) / max);
}

// The largest field read through a table of its scaled values.
const uint32_t kMaxTabledField = 0xFFFF;

// Fills a field from its mask; a field of up to 16 bits gets the table of
// its scaled values. False when the table cannot be allocated.
bool setUpField(BMPReader *reader, BMPBitField *field, uint32_t mask) {
  field->mask = mask;
  field->shift = trailingZeros(mask);
  field->max = mask >> field->shift;
  if (field->max > kMaxTabledField) return true;
  field->scale = static_cast<uint8_t *>(bmpAlloc(reader->info, uint64_t(field->max) + 1));
  if (!field->scale) return false;
  for (uint32_t v = 0; v <= field->max; ++v) field->scale[v] = scaleField(v, field->max);
  return true;
}

inline uint8_t fieldOf(const BMPBitField &f, uint32_t pixel) {
  const uint32_t v = (pixel & f.mask) >> f.shift;
  return f.scale ? f.scale[v] : scaleField(v, f.max);
}

bool bitFieldsToRgb(const BMPReader *r, const uint8_t *stored, uint8_t *out, int32_t width) {
  for (int32_t x = 0; x < width; ++x, stored += 4, out += 3) {
    uint32_t v = le32(stored);
    out[0] = fieldOf(r->fields[0], v);
    out[1] = fieldOf(r->fields[1], v);
    out[2] = fieldOf(r->fields[2], v);
  }
  return true;
}

// --- header -----------------------------------------------------------------

bool entryIs(const BMPReader *reader, uint32_t index, uint8_t value) {
  if (index >= reader->ncolors) return false;
  const uint8_t *e = reader->palette + size_t(index) * reader->entrysize;
  return e[0] == value && e[1] == value && e[2] == value;
}

bool isGrayRamp(const BMPReader *reader) {
  if (reader->ncolors != 256) return false;
  for (uint32_t i = 0; i < 256; ++i)
    if (!entryIs(reader, i, uint8_t(i))) return false;
  return true;
}

// Picks the converter and the delivered layout from the bit count, the
// compression and the colour table.
void chooseLayout(BMPReader *reader, uint32_t compression, int32_t width) {
  ryx_info *info = reader->info;
  int64_t rgbLine = 3 * int64_t(width);
  info->srccolorspace = ryxCSRGB;
  info->fbufcolorspace = ryxRAWRGB;
  info->srcbitspersample = 8;
  info->linesize = int32_t(rgbLine);
  switch (reader->bitcount) {
    case 1:
      if (entryIs(reader, 0, 255) && entryIs(reader, 1, 0)) {
        info->srccolorspace = ryxCSBILEVELBLACK1;
        info->fbufcolorspace = ryxRAWBILEVEL;
        info->fbufblackis1 = 1;
      } else if (entryIs(reader, 0, 0) && entryIs(reader, 1, 255)) {
        info->srccolorspace = ryxCSBILEVELBLACK0;
        info->fbufcolorspace = ryxRAWBILEVEL;
        info->fbufblackis1 = 0;
      } else {
        reader->convert = bitsThroughTable;
        return;
      }
      info->srcbitspersample = 1;
      info->linesize = int32_t((int64_t(width) + 7) / 8);
      reader->convert = copyPackedBits;
      return;
    case 8:
      if (isGrayRamp(reader)) {
        info->srccolorspace = ryxCSGRAY;
        info->fbufcolorspace = ryxRAWGRAY;
        info->linesize = width;
        reader->convert = copyGrayBytes;
      } else {
        reader->convert = bytesThroughTable;
      }
      return;
    case 24:
      reader->convert = bgrToRgb;
      return;
    default:  // 32
      reader->convert = compression == 3 ? bitFieldsToRgb : bgrxToRgb;
      return;
  }
}

// Reads a function source to its end into the reader; the caller's
// function may hand the bytes out in pieces of any length.
bool gatherFunctionSource(BMPReader *reader) {
  ryx_info *info = reader->info;
  RYX_ASSERT(info->srcfn != NULL);
  reader->functionBytes = new (std::nothrow) std::vector<uint8_t>();
  if (!reader->functionBytes) return fail(info, "Memory allocation error");
  const uint8_t *data = nullptr;
  size_t size = 0;
  try {
    if (!codecReadWholeSource(info, *reader->functionBytes, data, size)) return false;
  } catch (const std::bad_alloc &) {
    return fail(info, "Memory allocation error");
  }
  // Nothing at all: the signature cannot be read.
  if (size == 0) return fail(info, "Read error");
  return true;
}

bool openStream(BMPReader *reader) {
  ryx_info *info = reader->info;
  ryx_streamdesc source;
  memset(&source, 0, sizeof source);
  if (info->src == ryxFILE) {
    // The host's stream counts from the file's position: the BMP's first
    // byte, wherever an earlier reader left the file.
    RYX_ASSERT(info->srcfp != NULL);
    if (fseeko(info->srcfp, info->srcoffset, SEEK_SET) != 0) return fail(info, "Read error");
    source.kind = ryxSTREAMFILE;
    source.ptr = info->srcfp;
  } else if (info->src == ryxBUFFER) {
    source.kind = ryxSTREAMMEMORY;
    source.ptr = info->srcbuffer;
    source.size = info->srcsize;
  } else if (info->src == ryxFUNCTION) {
    if (!gatherFunctionSource(reader)) return false;
    source.kind = ryxSTREAMMEMORY;
    source.ptr = reader->functionBytes->data();
    source.size = uint32_t(reader->functionBytes->size());
  } else {
    return fail(info, "Unsupported input type");
  }
  reader->stream = ryxStreamInit(info, &source);
  return reader->stream != nullptr;
}

bool bitCountAccepted(uint32_t bitcount, uint32_t headerSize) {
  return bitcount == 1 || bitcount == 8 || bitcount == 24 || (bitcount == 32 && headerSize == 40);
}

// Reads the file header, the info header, the masks and the colour table,
// and fills the source attributes.
bool bmpReadHeader(BMPReader *reader) {
  ryx_info *info = reader->info;
  if (!openStream(reader)) return false;

  uint8_t magic[2];
  if (!seekTo(reader, 0, 0) || !readExactly(reader, magic, 2)) return fail(info, "Read error");
  if (magic[0] != 'B' || magic[1] != 'M') return fail(info, "Input file not BMP");

  uint8_t head[16];
  if (!seekTo(reader, 10, 0) || !readExactly(reader, head, 16)) return fail(info, "Error reading input");
  reader->dataoffset = le32(head);
  uint32_t headerSize = le32(head + 4);
  int64_t width, height;
  if (headerSize == 12) {
    width = le16(head + 8);
    height = le16(head + 10);
    reader->bitcount = le16(head + 14);
    reader->entrysize = 3;
  } else if (headerSize == 40 || headerSize == 108) {
    width = int32_t(le32(head + 8));
    height = int32_t(le32(head + 12));
    uint8_t planesAndBits[4];
    if (!readExactly(reader, planesAndBits, 4)) return fail(info, "Error reading input");
    reader->bitcount = le16(planesAndBits + 2);
    reader->entrysize = 4;
  } else {
    return fail(info, "Unsupported BMP variant");
  }

  // The height's magnitude must fit the record: -2^31 has none.
  if (width < 1 || height == 0 || height == INT32_MIN) return fail(info, "Unsupported BMP variant");
  info->srcwidth = int32_t(width);
  info->srcheight = int32_t(height < 0 ? -height : height);
  reader->bottomup = height > 0;

  if (!bitCountAccepted(reader->bitcount, headerSize)) return fail(info, "Unsupported BMP variant");

  uint32_t compression = 0;
  uint32_t colorsUsed = 0;
  info->srcxdpi = 0;
  info->srcydpi = 0;
  if (headerSize != 12) {
    uint8_t rest[24];
    if (!readExactly(reader, rest, 24)) return fail(info, "Error reading input");
    compression = le32(rest);
    if (!(compression == 0 || (compression == 3 && reader->bitcount == 32)))
      return fail(info, "Unsupported BMP variant");
    info->srcxdpi = dpiFromPixelsPerMetre(le32(rest + 8));
    info->srcydpi = dpiFromPixelsPerMetre(le32(rest + 12));
    colorsUsed = le32(rest + 16);
    if (headerSize == 108 && !seekTo(reader, 68, 1)) return fail(info, "Error reading input");
    if (compression == 3) {
      uint8_t masks[kMaskBytes];
      if (!readExactly(reader, masks, kMaskBytes)) return fail(info, "Error reading input file");
      for (int c = 0; c < 3; ++c)
        if (!setUpField(reader, &reader->fields[c], le32(masks + 4 * c)))
          return fail(info, "Memory allocation error");
    }
  }

  reader->ncolors = colorsUsed;
  if (reader->ncolors == 0 && reader->bitcount < 16) reader->ncolors = 1u << reader->bitcount;
  // The table fills the gap between the headers and the pixel data; a data
  // offset inside the headers leaves no gap at all (and must not wrap).
  int64_t gap =
      int64_t(reader->dataoffset) - headerSize - kFileHeaderSize - (compression == 3 ? kMaskBytes : 0);
  if (gap < 0 || int64_t(reader->ncolors) != gap / reader->entrysize)
    return fail(info, "Unsupported BMP variant");
  // Pixels of at most 8 bits name the first 256 entries only; a longer
  // table is left unread (the rows are found through the data offset).
  if (reader->ncolors > kMaxUsedEntries) reader->ncolors = kMaxUsedEntries;
  if (reader->ncolors > 0) {
    uint32_t tableSize = reader->ncolors * reader->entrysize;
    reader->palette = static_cast<uint8_t *>(bmpAlloc(info, tableSize));
    if (!reader->palette) return fail(info, "Memory allocation error");
    if (!readExactly(reader, reader->palette, tableSize)) return fail(info, "Error reading input file");
  }

  // Stored and delivered rows must fit the record's 32-bit sizes.
  uint64_t rowbytes = (uint64_t(width) * reader->bitcount + 7) / 8;
  uint64_t padded = bmpPaddedRow(rowbytes);
  if (padded > INT32_MAX || 3 * uint64_t(width) > INT32_MAX) return fail(info, "Unsupported BMP variant");
  reader->rowbytes = uint32_t(rowbytes);
  // Uncompressed rows take a size the header fixes: a source whose last
  // stored byte is missing cannot hold the image its height claims.
  uint8_t last;
  int64_t end =
      int64_t(reader->dataoffset) + int64_t(info->srcheight - 1) * int64_t(padded) + int64_t(rowbytes);
  if (!seekTo(reader, end - 1, 0) || !readExactly(reader, &last, 1))
    return fail(info, "The BMP file is too short for the image size its header gives");
  chooseLayout(reader, compression, int32_t(width));
  return true;
}

// The table is stored blue, green, red; the converters want red first.
void paletteToRgb(BMPReader *reader) {
  for (uint32_t i = 0; i < reader->ncolors; ++i) {
    uint8_t *e = reader->palette + size_t(i) * reader->entrysize;
    uint8_t blue = e[0];
    e[0] = e[2];
    e[2] = blue;
  }
}

BMPReader *readerOf(ryx_info *info) { return static_cast<BMPReader *>(info->handle); }

}  // namespace

int ryxbmp::getInfo(ryx_info *info) {
  RYX_ASSERT(info != NULL);
  if (info->state == ryxINITEDREAD) return 1;
  RYX_ASSERT(!info->handle);
  RYX_ASSERT(info->state == ryxDEFAULTSTATE);
  BMPReader *reader = static_cast<BMPReader *>(bmpAlloc(info, sizeof(BMPReader)));
  if (!reader) return 0;
  memset(reader, 0, sizeof *reader);
  reader->info = info;
  info->handle = reader;
  if (!bmpReadHeader(reader)) {
    bmpCloseReader(info);
    return 0;
  }
  info->state = ryxINITEDREAD;
  info->linecount = 0;
  return 1;
}

int32_t ryxbmp::readLine(ryx_info *info, uint8_t *outdata, int32_t size) {
  RYX_ASSERT(info != NULL);
  if (info->state == ryxDEFAULTSTATE && !ryxbmp::getInfo(info)) return 0;
  RYX_ASSERT(info->state == ryxDEFAULTSTATE || info->state == ryxREADINGLINES ||
             info->state == ryxINITEDREAD);
  BMPReader *reader = readerOf(info);
  if (info->state != ryxREADINGLINES) {
    info->linecount = 0;
    reader->rowbuf = static_cast<uint8_t *>(bmpAlloc(info, reader->rowbytes));
    if (!reader->rowbuf) {
      ryxError(info, "Memory allocation error");
      return 0;
    }
    paletteToRgb(reader);
    int64_t padded = int64_t(bmpPaddedRow(reader->rowbytes));
    if (reader->bottomup) {
      reader->nextrow = int64_t(reader->dataoffset) + int64_t(info->srcheight - 1) * padded;
      reader->rowstep = -padded;
    } else {
      reader->nextrow = reader->dataoffset;
      reader->rowstep = padded;
    }
    info->state = ryxREADINGLINES;
  }
  if (!codecNextRowFits(info, size, info->srcheight)) return 0;
  if (!seekTo(reader, reader->nextrow, 0) || !readExactly(reader, reader->rowbuf, reader->rowbytes))
    return fail(info, "Read error");
  if (!reader->convert(reader, reader->rowbuf, outdata, info->srcwidth))
    return fail(info, "Colour index outside the colour table");
  reader->nextrow += reader->rowstep;
  ++info->linecount;
  return info->linesize;
}

namespace {

// Reads every stored row in file order into the frame, flipping bottom-up
// files so that the frame's first row is the image's top row.
bool readFrameRows(BMPReader *reader, uint8_t *frame, uint8_t *stored) {
  ryx_info *info = reader->info;
  if (!seekTo(reader, reader->dataoffset, 0)) return fail(info, "I/O error");
  int64_t pad = int64_t(bmpPaddedRow(reader->rowbytes) - reader->rowbytes);
  int32_t height = info->srcheight;
  for (int32_t i = 0; i < height; ++i) {
    if (i > 0 && pad > 0 && !seekTo(reader, pad, 1)) return fail(info, "Seek error.");
    if (!readExactly(reader, stored, reader->rowbytes)) return fail(info, "Read error.");
    int32_t row = reader->bottomup ? height - 1 - i : i;
    uint8_t *out = frame + size_t(row) * size_t(info->linesize);
    if (!reader->convert(reader, stored, out, info->srcwidth))
      return fail(info, "Colour index outside the colour table");
  }
  return true;
}

}  // namespace

int ryxbmp::toFrame(ryx_info *info) {
  RYX_ASSERT(info != NULL);
  RYX_ASSERT((info->state == ryxDEFAULTSTATE && !info->handle) || info->state == ryxINITEDREAD);
  if (!ryxbmp::getInfo(info)) return 0;
  BMPReader *reader = readerOf(info);
  paletteToRgb(reader);
  info->fbufwidth = info->srcwidth;
  info->fbufheight = info->srcheight;
  uint64_t frameSize = uint64_t(info->srcheight) * uint64_t(info->linesize);
  uint8_t *frame = frameSize <= UINT32_MAX ? static_cast<uint8_t *>(bmpAlloc(info, frameSize)) : nullptr;
  uint8_t *stored = nullptr;
  bool ok = false;
  if (!frame) {
    ryxError(info, "Memory allocation");
  } else if (!(stored = static_cast<uint8_t *>(bmpAlloc(info, reader->rowbytes)))) {
    ryxError(info, "Memory allocation");
  } else {
    ok = readFrameRows(reader, frame, stored);
  }
  bmpFree(info, stored);
  bmpCloseReader(info);
  info->state = ryxDEFAULTSTATE;
  if (!ok) {
    bmpFree(info, frame);
    return 0;
  }
  info->fbuffer = frame;
  info->fbuffersize = uint32_t(frameSize);
  return 1;
}
