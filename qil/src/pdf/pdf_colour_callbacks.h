/* The colour functions a PostScript output hands to the PDF library: thin
 * wrappers of the colour library TINTA, in the order the library takes them. */
#ifndef QIL_PDF_COLOUR_CALLBACKS_H
#define QIL_PDF_COLOUR_CALLBACKS_H

#include <stdint.h>

#include "vortra.h"

/* The pixel record pdfConvertPixel takes. */
typedef struct PdfPixelConversion {
  uint32_t valid;
  void *conversion;
  const void *source;
  void *destination;
} PdfPixelConversion;

/* Hands the fourteen callbacks and the second-form one to the context.
 * 0, or -1 when the library refuses either call. */
int QIL_pdfHandColorCallbacks(PDFContext *context);

int32_t pdfColorToSrgb(void *instance, void **conversion, uint32_t *sourceChannels, uint32_t *srgbChannels);
int32_t pdfColorConversion(void *source, void *destination, void **conversion);
int32_t pdfSrgbPostScript(char **buffer, uint32_t *length);
int32_t pdfConvertPixel(void *record);

#endif
