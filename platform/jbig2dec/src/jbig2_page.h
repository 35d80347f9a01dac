/* The first page of a JBIG2 stream, decoded with the jbig2dec library. */
#ifndef JBIG2_PAGE_H
#define JBIG2_PAGE_H

#include <stdint.h>

#include <string>
#include <vector>

namespace jbig2page {

struct Page {
  uint32_t width = 0;
  uint32_t height = 0;
  /* Rows top to bottom of (width + 7) / 8 bytes, first pixel in the most
   * significant bit, 1 for black; the bits past the width are 0. */
  std::vector<uint8_t> rows;
};

struct Input {
  std::string globals;   /* global segments of an embedded stream, or empty */
  std::string data;      /* the file or the page's segments */
  bool embedded = false; /* no file header (PDF streams) */
};

/* Decodes the first page. memoryLimit bounds what the library may hold at
 * once, so that a header claiming a huge page fails instead of exhausting
 * memory. False with a reason in error when the data is not a whole page
 * (fatal errors of the library included). */
bool decodeFirstPage(const Input &input, uint64_t memoryLimit, Page &page, std::string &error);

}  // namespace jbig2page

#endif
