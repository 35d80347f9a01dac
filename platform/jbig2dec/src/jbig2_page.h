/* The first page of a JBIG2 stream, decoded with the jbig2dec library. */
#ifndef JBIG2_PAGE_H
#define JBIG2_PAGE_H

#include <stdint.h>

#include <functional>
#include <string>

namespace jbig2page {

/* Receives the decoded page: its size first, then, when row is set, its
 * rows top to bottom, each of (width + 7) / 8 bytes, first pixel in the
 * most significant bit, 1 for black, the bits past the width 0. A call that
 * returns false stops the decode. The rows are handed out straight from
 * the library's page, so no second copy of a large page is held. */
struct PageSink {
  std::function<bool(uint32_t width, uint32_t height)> size;
  std::function<bool(const uint8_t *row, size_t bytes)> row;
};

struct Input {
  std::string globals;   /* global segments of an embedded stream, or empty */
  std::string data;      /* the file or the page's segments */
  bool embedded = false; /* no file header (PDF streams) */
};

/* The largest block the library may hold: a page or region bitmap of the
 * largest real page, A0 at 1200 dpi (39732 x 56173 pixels, 279 011 291
 * bytes). A blank page of any size codes in a few dozen bytes, so the data
 * cannot bound it; a larger claim fails as soon as its bitmap is asked
 * for. */
constexpr uint64_t kMostBlockBytes = uint64_t(288) << 20;

/* Decodes the first page and hands it to sink. memoryLimit bounds what the
 * library may hold at once and kMostBlockBytes any one of its blocks, so
 * that a header claiming a huge page fails instead of exhausting memory.
 * False with a reason in error when the data is not a whole page (fatal
 * errors of the library included) or the sink stopped (error "output"). */
bool decodeFirstPage(const Input &input, uint64_t memoryLimit, const PageSink &sink, std::string &error);

}  // namespace jbig2page

#endif
