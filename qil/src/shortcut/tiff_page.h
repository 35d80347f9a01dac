/* What the TIFF page transforms share: the record, attributes, memory
 * block and temporary files a transform holds, and the record positioned on
 * the page it works on. */
#ifndef QIL_SHORTCUT_TIFF_PAGE_H
#define QIL_SHORTCUT_TIFF_PAGE_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "io/ryx_adapters.h"
#include "core/file_copy.h"
#include "shortcut/whole_file.h"

namespace tiff_page {

/* The record, attributes, memory block and temporary files a transform
 * holds (the second one for data made from the first), released on every
 * exit. */
struct Held {
  ryx_info *info = nullptr;
  ImageAttributes attributes{};
  char **alphaNames = nullptr;
  uint8_t *block = nullptr;
  uint32_t blockSize = 0;
  char temp[QIL_TEMP_NAME_MAX] = "";
  char second[QIL_TEMP_NAME_MAX] = "";

  ~Held() {
    QIL_ryxReleaseInfo(&info);
    QIL_freeAttributesCopies(&attributes);
    free(alphaNames);
    free(block);
    QIL_removeTempFile(temp);
    QIL_removeTempFile(second);
  }
};

/* A record over the source positioned on page (1-based) with its
 * attributes read. who prefixes the messages. 0 or -1. */
int openPage(Held &h, void *source, uint32_t sourceKind, uint32_t page, const char *converterPath,
             uint32_t startOffset, uint32_t keepAlpha, uint32_t bitsAsked, const char *who,
             const char *infoFailure);

/* 8-bit gray or RGB. */
bool isContone(const ImageAttributes &a);
/* 1-bit single channel. */
bool isBilevel(const ImageAttributes &a);

}  // namespace tiff_page

#endif
