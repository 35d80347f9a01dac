/* extract_pdf_images: saves every image of a PDF file in its own TIFF file.
 *
 *   extract_pdf_images INPUT OUTPUT
 *
 * The n-th image goes to OUTPUT with "-n" put before its extension (for
 * OUTPUT images.tif: images-1.tif, images-2.tif, ...). Images held as JPEG
 * or CCITT G4 data are copied into the TIFF file without decoding; the
 * others are decoded and stored uncompressed (1-bit images as G4).
 *
 * Input: images-pdf
 * Output type: tif */
#include <stdio.h>
#include <string.h>

#include <uvoqil.h>

#include "example_input.h"

static int fail(const char *what, ProcessADT **process) {
  return example_fail("extract_pdf_images", what, process);
}

/* The file name of image n: output with "-n" before its extension. */
static int image_file_name(char *name, size_t size, const char *output, int n) {
  const char *dot = strrchr(output, '.');
  const char *slash = strrchr(output, '/');
  if (dot == NULL || (slash != NULL && dot < slash)) dot = output + strlen(output);
  int length = snprintf(name, size, "%.*s-%d%s", (int)(dot - output), output, n, dot);
  return length > 0 && (size_t)length < size ? 0 : -1;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s INPUT OUTPUT\n", argv[0]);
    return 2;
  }

  /* How many images the document holds, asked of a PDF input. */
  ProcessADT *process = example_open_input("extract_pdf_images", argv[1]);
  if (process == NULL) return 1;
  int images = QIL_getNumberOfImagesIn(process);
  QIL_destroyProcessADT(&process);
  if (images < 1) return fail("counting the images", NULL);

  /* One process record per image: a PDF input reads the image chosen with
   * QIL_setImageToExtract (1-based). */
  for (int n = 1; n <= images; n++) {
    char name[4096];
    if (image_file_name(name, sizeof name, argv[2], n) != 0) return fail("naming an output file", NULL);
    process = example_open_input("extract_pdf_images", argv[1]);
    if (process == NULL) return 1;
    if (QIL_setImageToExtract(process, (uint32_t)n) != 0) return fail("choosing the image", &process);
    uint32_t rows = 0, cols = 0, channels = 0, bits = 0;
    if (QIL_getImageInfoIn(process, &rows, &cols, &channels, &bits, NULL) != 0)
      return fail("reading the image's layout", &process);
    if (QIL_setFileNameOut(process, name, QIL_ImageTiff, 1) != 0) return fail("opening an output", &process);
    /* Decoded 1-bit images are stored as G4; a copy keeps its compression. */
    if (bits == 1 && QIL_setCompressionType(process, QIL_CompressG4) != 0)
      return fail("choosing G4", &process);
    if (QIL_doProcess(process) != 0) return fail("extracting an image", &process);
    QIL_destroyProcessADT(&process);
    printf("image %d: %u x %u, %u channel(s) of %u bit(s) -> %s\n", n, cols, rows, channels, bits, name);
  }
  return 0;
}
