// Byte plumbing shared by the whole-image codec modules.
#include "codec_bytes.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>

#include "ryxcore.h"

namespace {

const size_t kReadChunk = 1 << 16;

// Reads from srcoffset to the end in 64 KiB pieces and appends each to held. An offset at or past
// the end is no error: the first read returns nothing and held stays empty.
bool readWholeFile(ryx_info *info, std::vector<uint8_t> &held) {
  if (!info->srcfp || fseeko(info->srcfp, info->srcoffset, SEEK_SET) != 0) {
    ryxError(info, "Unable to position the source file.");
    return false;
  }
  // A regular file's size is known: the block is made once rather than
  // grown (and copied) as the chunks arrive.
  struct stat st;
  // The size serves only as a reservation, so a pipe or a failed fstat just skips it. The tests
  // also keep the subtraction below from going negative before it is cast to unsigned.
  if (fstat(fileno(info->srcfp), &st) == 0 && S_ISREG(st.st_mode) && info->srcoffset >= 0 &&
      st.st_size > info->srcoffset)
    held.reserve(size_t(std::min<uint64_t>(uint64_t(st.st_size - info->srcoffset), UINT32_MAX)));
  uint8_t chunk[kReadChunk];
  for (;;) {
    size_t got = fread(chunk, 1, sizeof chunk, info->srcfp);
    held.insert(held.end(), chunk, chunk + got);
    // Sizes in the record are 32-bit. Testing after each piece means held passes the limit by one
    // chunk at most before the read is given up.
    if (held.size() > UINT32_MAX) {
      ryxError(info, "The source is too large.");
      return false;
    }
    // fread returns a short count both at the end and on an error, so the loop stops for either
    // and ferror below tells them apart.
    if (got < sizeof chunk) break;
  }
  if (ferror(info->srcfp)) {
    ryxError(info, "Error reading the source file.");
    return false;
  }
  return true;
}

bool readWholeFunction(ryx_info *info, std::vector<uint8_t> &held) {
  // codecReadFunction asks the function for at most srcfnbufsize bytes a
  // call; the chunk stays small whatever that size says.
  std::vector<uint8_t> chunk(kReadChunk);
  for (;;) {
    int64_t got = codecReadFunction(info, chunk.data(), kReadChunk);
    if (got < 0) {
      ryxError(info, "Error reading the source function.");
      return false;
    }
    held.insert(held.end(), chunk.begin(), chunk.begin() + got);
    if (held.size() > UINT32_MAX) {
      ryxError(info, "The source is too large.");
      return false;
    }
    // codecReadFunction comes back short only when the data has ended. A source of 100000 bytes
    // gives 65536 and then 34464, while one of exactly 65536 needs a second round that returns 0.
    if (size_t(got) < kReadChunk) return true;
  }
}

bool writeFunction(ryx_info *info, const uint8_t *bytes, size_t count) {
  // With no size set, the function gets 4096 bytes at a time: 10000 bytes go out as 4096, 4096 and
  // 1808. Taking fewer bytes than offered counts as a failure and is not retried.
  const size_t chunk = info->destfnbufsize > 0 ? size_t(info->destfnbufsize) : 4096;
  for (size_t done = 0; done < count;) {
    int32_t part = int32_t(std::min(chunk, count - done));
    if (info->destfn(bytes + done, part, info->destfnptr) != part) {
      ryxError(info, "The destination function did not take the data.");
      return false;
    }
    done += size_t(part);
  }
  return true;
}

// Grows the work block geometrically, so that many small writes do not copy
// the block over and over.
bool growWorkBlock(ryx_info *info, uint64_t needed) {
  if (needed <= info->buffersize) return true;
  // The doubling is done in 64 bits so that it cannot wrap, then capped at what buffersize can
  // hold. From 1000 bytes, a need of 1001 gives 2000 and a need of 5000 gives 5000.
  uint64_t grown = std::min<uint64_t>(std::max<uint64_t>(needed, uint64_t(info->buffersize) * 2), UINT32_MAX);
  auto *block = static_cast<uint8_t *>(info->reallocfn(info->buffer, size_t(grown)));
  // On failure the record's fields are left as they were, still describing the old block.
  if (!block) return false;
  info->buffer = block;
  // The block may have moved, so the write position is rebuilt from datasize instead of being
  // carried over.
  info->curp = block + info->datasize;
  info->buffersize = uint32_t(grown);
  return true;
}

}  // namespace

bool codecReadWholeSource(ryx_info *info, std::vector<uint8_t> &held, const uint8_t *&data, size_t &size) {
  held.clear();
  switch (info->src) {
    case ryxBUFFER:
      // Nothing is copied here: data points into the caller's buffer and held stays empty. For the
      // other kinds data points into held, so held must outlive it and must not be changed
      // meanwhile.
      data = info->srcbuffer;
      size = info->srcsize;
      return true;
    case ryxFILE:
      if (!readWholeFile(info, held)) return false;
      break;
    case ryxFUNCTION:
      if (!readWholeFunction(info, held)) return false;
      break;
    default:
      ryxError(info, "No source has been set.");
      return false;
  }
  data = held.data();
  size = held.size();
  return true;
}

int64_t codecReadFunction(ryx_info *info, uint8_t *dest, size_t count) {
  size_t got = 0;
  while (got < count) {
    // The callback takes a signed 32-bit count, hence the first cap. With count 10 and
    // srcfnbufsize 4 the requests are 4, 4 and 2, provided each is filled.
    size_t ask = std::min<size_t>(count - got, INT32_MAX);
    if (info->srcfnbufsize > 0) ask = std::min(ask, size_t(info->srcfnbufsize));
    int32_t n = info->srcfn(dest + got, int32_t(ask), info->srcfnptr);
    if (n == 0) break;
    // A count above the request cannot be a valid fill of dest, so it is treated like a reported
    // error; bytes gathered earlier are given up with it.
    if (n < 0 || size_t(n) > ask) return -1;
    got += size_t(n);
  }
  return int64_t(got);
}

bool codecWriteDestination(ryx_info *info, const uint8_t *bytes, size_t count) {
  if (count == 0) return true;
  const size_t kPiece = size_t(1) << 30;  // every kind takes a signed 32-bit count
  // Larger blocks are split and written in order, and the second half is not tried once the first
  // has failed. The casts to int32_t further down rely on this bound.
  if (count > kPiece)
    return codecWriteDestination(info, bytes, kPiece) &&
           codecWriteDestination(info, bytes + kPiece, count - kPiece);
  switch (info->dest) {
    case ryxFILE:
      if (info->destfp && fwrite(bytes, 1, count, info->destfp) == count) return true;
      ryxError(info, "Unable to write to the destination file.");
      return false;
    case ryxFUNCTION:
      return writeFunction(info, bytes, count);
    case ryxBOUNDEDBUFFER: {
      const uint8_t *start = static_cast<uint8_t *>(info->destbuffer);
      // The room is measured from curp, not from the start, so it shrinks with earlier writes. A
      // block that does not fit whole is refused before any of it is copied.
      const size_t room = size_t(start + info->destbuffersize - info->curp);
      if (count > room) {
        ryxError(info, "The destination buffer is full.");
        return false;
      }
      return writeBoundedBuffer(bytes, int32_t(count), info) == int32_t(count);
    }
    case ryxBUFFER: {
      const uint64_t needed = uint64_t(info->datasize) + count;
      // Growth comes before the append so that the block already has room for the bytes. The
      // 64-bit sum lets a total beyond 32 bits be seen instead of wrapping to a small number.
      if (needed > UINT32_MAX || !growWorkBlock(info, needed) ||
          appendWorkBuffer(bytes, int32_t(count), info) != int32_t(count)) {
        ryxError(info, "Memory allocation error.");
        return false;
      }
      return true;
    }
    default:
      ryxError(info, "No destination has been set.");
      return false;
  }
}

void codecFinishDestination(ryx_info *info) {
  if (info->dest == ryxBOUNDEDBUFFER && info->destdatasize) *info->destdatasize = info->datasize;
}

// Zero stands both for a dimension that is not positive and for a row too long, so callers need
// one test. 1000 × 3 × 2 gives 6000; 1000000000 × 3 × 1 exceeds INT32_MAX and gives 0.
int64_t codecRowBytes(int64_t width, int64_t channels, int64_t bytesPerSample) {
  if (width <= 0 || channels <= 0 || bytesPerSample <= 0) return 0;
  int64_t bytes = width * channels * bytesPerSample;
  return bytes > INT32_MAX ? 0 : bytes;
}

// Only checks: linecount is not advanced here, so the reader must count the row itself. With 10
// rows, linecount 0 to 9 passes and 10 is refused.
bool codecNextRowFits(ryx_info *info, int64_t size, int64_t rows) {
  if (info->linesize > size) {
    ryxError(info, "Not enough space in line buffer.");
    return false;
  }
  if (info->linecount >= rows) {
    ryxError(info, "No more lines to read");
    return false;
  }
  return true;
}

bool codecWithinMemoryLimit(ryx_info *info, uint64_t bytes, const char *what) {
  const uint64_t limit = ryxGetImageMemoryLimit(info);
  // Needing exactly the limit is still allowed.
  if (bytes <= limit) return true;
  char text[320];
  // snprintf cuts the message off if a long name would overrun the array.
  snprintf(text, sizeof text,
           "%s needs %llu bytes, more than the %llu bytes an image may hold in memory "
           "(QIL_setImageMemoryLimit, --memory-limit).",
           what, static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(limit));
  ryxError(info, text);
  return false;
}
