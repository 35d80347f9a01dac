// Formats read through the translation library alone (ASCII85, bzip2,
// JBIG, JBIG2, and any other module by its code): the source is a memory
// buffer (a filter's a read function), the destination raw bytes handed to
// a counting sink.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "fuzz_targets.h"
#include "ryxcore.h"

namespace uvo_fuzz {
namespace {

// Output beyond this is refused: a short stream may rightly decode to much
// more, and the module must stop cleanly when its destination stops taking.
constexpr uint64_t kMostOutputBytes = 64u << 20;

int32_t countingSink(const uint8_t *, int32_t size, void *user) {
  uint64_t &total = *static_cast<uint64_t *>(user);
  if (size < 0 || total + uint64_t(size) > kMostOutputBytes) return 0;
  total += uint64_t(size);
  return size;
}

// A read function handing out the input in pieces of uneven sizes, so that
// a filter resumes in the middle of its groups and runs.
struct Pieces {
  const uint8_t *data;
  size_t size, at = 0;
};

int32_t readPieces(uint8_t *bytes, int32_t count, void *user) {
  Pieces &in = *static_cast<Pieces *>(user);
  size_t n = count > 0 ? std::min(size_t(count), in.size - in.at) : 0;
  if (n > 1) n = std::min(n, size_t(in.data[in.at] % 61) + 1);
  if (n > 0) memcpy(bytes, in.data + in.at, n);
  in.at += n;
  return int32_t(n);
}

bool isByteFilter(int32_t format) {
  return format == ryxASC85 || format == ryxBZIP2 || format == ryxLZW || format == ryxFLATE ||
         format == ryxRLE;
}

}  // namespace

int decodeRyx(int32_t format, const uint8_t *data, size_t size) {
  if (size == 0 || size > 0x7FFFFFFF) return -1;
  ryx_info *info = _ryxCreateInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, RYX_VERSION_MAJOR,
                                  RYX_VERSION_MINOR, RYX_VERSION_MICRO);
  if (info == nullptr) return -1;
  uint64_t total = 0;
  ryxUseDefaultHandlers(info);
  ryxSetImageMemoryLimit(info, kLibraryMemoryBound);
  int rc = -1;
  // Filters read a function source (ASCII85 reads no other), images a buffer.
  Pieces pieces{data, size};
  const bool filter = isByteFilter(format);
  if (ryxSetSourceType(info, format) &&
      (filter ? ryxSetSourceFunction(info, readPieces, 0, &pieces)
              : ryxSetSourceBuffer(info, data, uint32_t(size))) &&
      ryxSetDestinationType(info, ryxRAW) && ryxSetDestinationFunction(info, countingSink, 0, &total)) {
    // JBIG-KIT sets up the whole bitmap from the header, whose size a few
    // bytes of data may rightly claim: the harness reads it first.
    auto big32 = [&](size_t at) {
      return uint64_t(data[at]) << 24 | uint64_t(data[at + 1]) << 16 | uint64_t(data[at + 2]) << 8 |
             data[at + 3];
    };
    bool tooLarge = format == ryxJBIG && size >= 12 && big32(4) * big32(8) > kMostPixels;
    // The JBIG2 decoder sets up its page from the first page information
    // segment the same way (file header, then a segment without referred
    // segments: number, flags, count, page, length, width, height).
    if (format == ryxJBIG2 && size >= 13) {
      const size_t segment = data[8] & 2 ? 9 : 13;
      const size_t page = segment + 6, pageBytes = size > segment + 4 && data[segment + 4] & 0x40 ? 4 : 1;
      const size_t info = page + pageBytes + 4;
      if (info + 8 <= size && (data[segment + 4] & 0x3F) == 48 && data[segment + 5] == 0)
        tooLarge = big32(info) * big32(info + 4) > kMostPixels;
    }
    if (tooLarge) {
      ryxDestroyInfo(&info);
      return 1;
    }
    if (!filter) {
      if (!ryxGetImageInfo(info)) {
        ryxDestroyInfo(&info);
        return -1;
      }
      const int64_t w = ryxGetSourceWidth(info), h = ryxGetSourceHeight(info);
      if (w > 0 && h > 0 && uint64_t(w) * uint64_t(h) > kMostPixels) {
        ryxDestroyInfo(&info);
        return 1;
      }
    }
    rc = ryxTranslate(info) ? 0 : -1;
  }
  if (getenv("UVO_FUZZ_VERBOSE"))
    for (int32_t i = 0; i < ryxGetMessageCount(info); ++i) {
      const char *text = nullptr;
      ryxGetMessageAt(info, i, &text, nullptr, nullptr);
      fprintf(stderr, "%s\n", text);
    }
  ryxDestroyInfo(&info);
  return rc;
}

}  // namespace uvo_fuzz
