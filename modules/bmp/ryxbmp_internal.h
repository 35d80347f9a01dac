// BMP module: the record kept in the translation record's handle, shared by
// the reader (ryxbmp_read.cpp), the writer (ryxbmp_write.cpp) and the
// exports that serve both (ryxbmp.cpp).
#ifndef RYXBMP_INTERNAL_H
#define RYXBMP_INTERNAL_H

#include <stdint.h>

#include <vector>

#include "ryx_info.h"
#include "ryx_module.h"
#include "ryx_module_assert.h"

#define RYX_ASSERT(expression) RYX_MODULE_ASSERT(expression, "ryxbmp")

struct BMPReader;

// One colour's bit field of a 32-bit pixel: the value (pixel AND mask)
// shifted right by shift, between 0 and max, is scaled to 8 bits.
struct BMPBitField {
  uint32_t mask;
  uint32_t shift;  // trailing zero bits of mask (0 for a mask of 0)
  uint32_t max;    // mask >> shift, the field's largest value
  uint8_t *scale;  // max + 1 scaled values for a field of up to 16 bits, else NULL
};

// Converts one stored row of width pixels into the delivered layout; false
// when a pixel names a colour the file's table does not hold.
typedef bool (*BMPRowConverter)(const BMPReader *reader, const uint8_t *stored, uint8_t *out, int32_t width);

// Reader and writer state. The reader reaches its source through the host's
// byte stream; the writer through seek/write/tell over its destination.
struct BMPReader {
  ryx_info *info;
  // Writer only: the destination's operations. seek gives 0 on success,
  // write the number of bytes written or -1, tell the current position.
  int (*seek)(BMPReader *writer, int64_t offset, int whence);
  int64_t (*write)(BMPReader *writer, const uint8_t *bytes, uint32_t count);
  int64_t (*tell)(BMPReader *writer);
  uint32_t dataoffset;
  uint32_t rowbytes;  // stored row without its pad bytes
  uint32_t bitcount;
  int32_t bottomup;
  uint32_t ncolors;  // entries held in palette
  uint8_t *palette;  // ncolors * entrysize bytes, or NULL
  uint32_t entrysize;
  BMPRowConverter convert;
  uint8_t *rowbuf;
  int64_t nextrow;        // stream offset of the next row to deliver
  int64_t rowstep;        // plus or minus the padded row length
  BMPBitField fields[3];  // red, green, blue of a 32-bit pixel with bit fields
  ryx_streamops *stream;
  // A function source gathered whole: the stream reads it as a memory
  // block, since a function only goes forward and bottom-up rows are
  // delivered last stored row first.
  std::vector<uint8_t> *functionBytes;
};

// The padded length of a stored row: rows start on 4-byte boundaries.
inline uint64_t bmpPaddedRow(uint64_t rowbytes) { return (rowbytes + 3) & ~uint64_t(3); }

// Blocks of the record's allocator; a NULL block is ignored when freeing.
void *bmpAlloc(ryx_info *info, uint64_t size);
void bmpFree(ryx_info *info, void *block);

// Ends the stream, frees the colour table, row buffer, strip and record,
// and clears handle.
void bmpCloseReader(ryx_info *info);

// Patches the file size, hands a memory destination to the caller and
// closes the writer; 0 (writer unchanged) when the end cannot be reached.
int bmpFinishWriter(ryx_info *info);

// The entry points, exported in ryxbmp.cpp.
RYX_DECLARE_ENTRY_POINTS(ryxbmp)

#endif
