// BMP writer: raw bilevel, gray or RGB rows, arriving top row first, become
// an uncompressed bottom-up BMP in a file or a growing memory block. Rows are
// gathered in strips of at most 2 MiB; each strip is written with one call
// and the writer seeks back once per strip.
#include <string.h>

#include "resolution_units.h"
#include "ryxbmp_internal.h"

namespace {

const uint32_t kInfoHeaderSize = 40;
const uint32_t kHeadersEnd = 14 + kInfoHeaderSize;
const int64_t kStripBytes = 2097152;
const uint32_t kBlockStep = 4096;

bool fail(ryx_info *info, const char *text) {
  ryxError(info, text);
  return false;
}

// --- file destination ---------------------------------------------------------

int fileSeek(BMPReader *writer, int64_t offset, int whence) {
  return fseeko(writer->info->destfp, off_t(offset), whence) == 0 ? 0 : -1;
}

int64_t fileWrite(BMPReader *writer, const uint8_t *bytes, uint32_t count) {
  return fwrite(bytes, 1, count, writer->info->destfp) == count ? int64_t(count) : -1;
}

int64_t fileTell(BMPReader *writer) { return int64_t(ftello(writer->info->destfp)); }

// --- memory destination: the record's work buffer -----------------------------

// Makes sure the block holds more than end bytes, growing it to end + 4096.
bool reserveBlock(ryx_info *info, uint64_t end) {
  if (end < info->buffersize) return true;
  uint64_t newsize = end + kBlockStep;
  uint8_t *block = nullptr;
  if (newsize <= UINT32_MAX)
    block = static_cast<uint8_t *>(info->buffer ? info->reallocfn(info->buffer, size_t(newsize))
                                                : info->allocfn(size_t(newsize)));
  if (!block) return fail(info, "Memory allocation error.");
  info->curp = block + (info->curp - info->buffer);
  info->buffer = block;
  info->buffersize = uint32_t(newsize);
  return true;
}

// Raises datasize to pos; bytes skipped over by a seek are zeroed so that no
// stale memory reaches the file.
void extendData(ryx_info *info, uint64_t pos) {
  if (pos <= info->datasize) return;
  memset(info->buffer + info->datasize, 0, size_t(pos - info->datasize));
  info->datasize = uint32_t(pos);
}

int bufferSeek(BMPReader *writer, int64_t offset, int whence) {
  ryx_info *info = writer->info;
  int64_t base;
  switch (whence) {
    case 0:
      base = 0;
      break;
    case 1:
      base = info->curp - info->buffer;
      break;
    case 2:
      base = info->datasize;
      break;
    default:
      return -1;
  }
  int64_t pos = base + offset;
  if (pos < 0) pos = 0;
  if (!reserveBlock(info, uint64_t(pos))) return -1;
  extendData(info, uint64_t(pos));
  info->curp = info->buffer + pos;
  RYX_ASSERT(info->datasize < info->buffersize);
  return 0;
}

int64_t bufferWrite(BMPReader *writer, const uint8_t *bytes, uint32_t count) {
  ryx_info *info = writer->info;
  RYX_ASSERT(info->curp - info->buffer >= 0);
  uint64_t end = uint64_t(info->curp - info->buffer) + count;
  if (!reserveBlock(info, end)) return -1;
  memcpy(info->curp, bytes, count);
  info->curp += count;
  if (end > info->datasize) info->datasize = uint32_t(end);
  return count;
}

int64_t bufferTell(BMPReader *writer) { return writer->info->curp - writer->info->buffer; }

// Makes the writer record with the destination's operations.
BMPReader *bmpOpenWriter(ryx_info *info) {
  BMPReader *writer = static_cast<BMPReader *>(bmpAlloc(info, sizeof(BMPReader)));
  if (!writer) return nullptr;
  memset(writer, 0, sizeof *writer);
  writer->info = info;
  if (info->dest == ryxFILE) {
    RYX_ASSERT(info->destfp != NULL);
    writer->seek = fileSeek;
    writer->write = fileWrite;
    writer->tell = fileTell;
  } else {
    RYX_ASSERT(info->dest == ryxBUFFER);
    RYX_ASSERT(info->destbuffer != NULL && info->destdatasize != NULL);
    *static_cast<uint8_t **>(info->destbuffer) = nullptr;
    *info->destdatasize = 0;
    info->buffer = info->curp = nullptr;
    info->buffersize = info->datasize = 0;
    writer->seek = bufferSeek;
    writer->write = bufferWrite;
    writer->tell = bufferTell;
  }
  return writer;
}

void closeWriter(ryx_info *info) {
  bmpFree(info, info->stripbuffer);
  info->stripbuffer = nullptr;
  bmpFree(info, info->fbuffer);
  info->fbuffer = nullptr;
  bmpFree(info, info->handle);
  info->handle = nullptr;
}

bool put(BMPReader *writer, const uint8_t *bytes, uint32_t count) {
  return writer->write(writer, bytes, count) == int64_t(count);
}

// The colour table: bilevel as (white, black) when 1-bits are black, else
// (black, white); gray as the 256-entry ramp; RGB has none.
bool writeColourTable(BMPReader *writer, int32_t rawcolorspace, int32_t blackis1) {
  uint8_t table[1024];
  uint32_t size = 0;
  if (rawcolorspace == ryxRAWBILEVEL) {
    uint8_t first = blackis1 ? 0xFF : 0x00;
    memset(table, first, 3);
    memset(table + 4, 0xFF ^ first, 3);
    table[3] = table[7] = 0;
    size = 8;
  } else if (rawcolorspace == ryxRAWGRAY) {
    for (uint32_t i = 0; i < 256; ++i) {
      memset(table + 4 * i, int(i), 3);
      table[4 * i + 3] = 0;
    }
    size = 1024;
  }
  return size == 0 || put(writer, table, size);
}

// Writes both headers and the colour table, patches the data offset and
// places the writer at the start of the first strip (the image's top rows,
// which are the file's last).
bool writeHeaders(BMPReader *writer) {
  ryx_info *info = writer->info;
  const int32_t space = info->rawcolorspace;
  const uint32_t bitcount = space == 1 ? 1 : space == 2 ? 8 : 24;
  const uint32_t colours = space == 1 ? 2 : space == 2 ? 256 : 0;
  uint64_t linesize = (uint64_t(info->srcwidth) * bitcount + 7) / 8;
  uint64_t padded = bmpPaddedRow(linesize);
  // The whole file must be addressable by the 32-bit size and offset fields.
  if (kHeadersEnd + 4 * uint64_t(colours) + padded * uint64_t(info->srcheight) > UINT32_MAX)
    return fail(info, "Illegal width and/or height.");
  info->srcbitspersample = int32_t(bitcount);
  info->linesize = int32_t(linesize);
  info->rowpadding = int32_t(padded - linesize);
  int64_t perStrip = kStripBytes / int64_t(padded);
  if (perStrip < 1) perStrip = 1;
  info->striprows = int32_t(perStrip < info->srcheight ? perStrip : info->srcheight);
  info->stripfill = 0;
  info->rowswritten = 0;
  if (space == 8 && !(info->fbuffer = static_cast<uint8_t *>(bmpAlloc(info, linesize))))
    return fail(info, "Memory allocation error.");

  static const uint8_t zero[4] = {0, 0, 0, 0};
  uint8_t h[kInfoHeaderSize];
  ryxMake4ByteIntLittle(h, kInfoHeaderSize);
  ryxMake4ByteIntLittle(h + 4, uint32_t(info->srcwidth));
  ryxMake4ByteIntLittle(h + 8, uint32_t(info->srcheight));
  ryxMake2ByteIntLittle(h + 12, 1);
  ryxMake2ByteIntLittle(h + 14, uint16_t(bitcount));
  ryxMake4ByteIntLittle(h + 16, 0);
  ryxMake4ByteIntLittle(h + 20, 0);
  ryxMake4ByteIntLittle(h + 24, pixelsPerMetreFromDpi(info->destxdpi));
  ryxMake4ByteIntLittle(h + 28, pixelsPerMetreFromDpi(info->destydpi));
  ryxMake4ByteIntLittle(h + 32, colours);
  ryxMake4ByteIntLittle(h + 36, 0);
  bool ok = writer->seek(writer, 0, 0) == 0 && put(writer, reinterpret_cast<const uint8_t *>("BM"), 2) &&
            writer->seek(writer, 4, 1) == 0 && put(writer, zero, 4) && writer->seek(writer, 14, 0) == 0 &&
            put(writer, h, kInfoHeaderSize) && writeColourTable(writer, space, info->rawblackis1);
  if (!ok) return fail(info, "Write error.");

  int64_t dataoffset = writer->tell(writer);
  uint8_t offsetField[4];
  ryxMake4ByteIntLittle(offsetField, uint32_t(dataoffset));
  if (dataoffset < 0 || writer->seek(writer, 10, 0) != 0 || !put(writer, offsetField, 4) ||
      writer->seek(writer, dataoffset, 0) != 0)
    return fail(info, "Seek error.");
  int64_t skip = int64_t(info->srcheight - info->striprows) * int64_t(padded);
  if (writer->seek(writer, skip, 1) != 0) return fail(info, "Seek error.");
  return true;
}

bool startWriting(ryx_info *info) {
  int32_t space = info->rawcolorspace;
  if (space != 1 && space != 2 && space != 8) return fail(info, "Unsupported raw type.");
  if (info->srcwidth < 1 || info->srcheight < 0) return fail(info, "Illegal width and/or height.");
  // The writer seeks back over its output: a caller's function or bounded
  // buffer cannot serve, and the caller hears so instead of the program
  // stopping.
  if (info->dest != ryxFILE && info->dest != ryxBUFFER) return fail(info, "Unsupported output");
  BMPReader *writer = bmpOpenWriter(info);
  if (!writer) return false;
  info->handle = writer;
  if (!writeHeaders(writer)) {
    if (info->dest == ryxBUFFER) {
      bmpFree(info, info->buffer);
      info->buffer = info->curp = nullptr;
      info->buffersize = info->datasize = 0;
    }
    closeWriter(info);
    return false;
  }
  info->state = ryxWRITINGLINES;
  info->linecount = 0;
  return true;
}

// Writes the full strip at the current position and moves back to the start
// of the next strip, which lies before this one in the file.
bool flushStrip(BMPReader *writer, int32_t rows, int64_t padded) {
  ryx_info *info = writer->info;
  bool written = put(writer, info->stripbuffer, uint32_t(rows * padded));
  bmpFree(info, info->stripbuffer);
  info->stripbuffer = nullptr;
  info->stripfill = 0;
  if (!written) return fail(info, "Write error.");
  info->rowswritten += rows;
  int32_t remaining = info->srcheight - info->rowswritten;
  if (remaining == 0) return true;
  int32_t next = remaining < info->striprows ? remaining : info->striprows;
  if (writer->seek(writer, -(rows + next) * padded, 1) != 0) return fail(info, "Seek error.");
  return true;
}

}  // namespace

int32_t ryxbmp::writeLine(ryx_info *info, const uint8_t *row, int32_t size) {
  RYX_ASSERT(info != NULL);
  if (info->state == ryxDEFAULTSTATE && !startWriting(info)) return 0;
  if (info->state != ryxWRITINGLINES) return 0;
  BMPReader *writer = static_cast<BMPReader *>(info->handle);
  if (size != info->linesize) return fail(info, "Invalid line size.");
  if (info->rowswritten + info->stripfill >= info->srcheight) return fail(info, "No more lines to write");

  const uint8_t *bytes = row;
  if (info->rawcolorspace == ryxRAWRGB) {
    for (int32_t i = 0; i + 2 < size; i += 3) {
      info->fbuffer[i] = row[i + 2];
      info->fbuffer[i + 1] = row[i + 1];
      info->fbuffer[i + 2] = row[i];
    }
    bytes = info->fbuffer;
  }
  const int64_t padded = int64_t(info->linesize) + info->rowpadding;
  const int32_t remaining = info->srcheight - info->rowswritten;
  const int32_t rows = remaining < info->striprows ? remaining : info->striprows;
  if (info->stripfill == 0) {
    info->stripbuffer = static_cast<uint8_t *>(bmpAlloc(info, uint64_t(rows) * uint64_t(padded)));
    if (!info->stripbuffer) return fail(info, "Memory allocation error.");
  }
  ++info->stripfill;
  ++info->linecount;
  uint8_t *slot = info->stripbuffer + (rows - info->stripfill) * padded;
  memcpy(slot, bytes, size_t(size));
  memset(slot + size, 0, size_t(info->rowpadding));
  if (info->stripfill == rows && !flushStrip(writer, rows, padded)) return 0;
  return size;
}

int bmpFinishWriter(ryx_info *info) {
  BMPReader *writer = static_cast<BMPReader *>(info->handle);
  if (writer->seek(writer, 0, 2) != 0) return fail(info, "Seek error.");
  int64_t end = writer->tell(writer);
  uint8_t sizeField[4];
  ryxMake4ByteIntLittle(sizeField, uint32_t(end));
  bool patched = writer->seek(writer, 2, 0) == 0 && put(writer, sizeField, 4);
  if (info->dest == ryxBUFFER) {
    uint8_t *block =
        info->datasize > 0 ? static_cast<uint8_t *>(info->reallocfn(info->buffer, info->datasize)) : nullptr;
    *static_cast<uint8_t **>(info->destbuffer) = block ? block : info->buffer;
    *info->destdatasize = info->datasize;
    info->buffer = info->curp = nullptr;
    info->buffersize = info->datasize = 0;
  }
  closeWriter(info);
  if (!patched) fail(info, "Seek error.");
  return 1;
}
