/* thumbnail_jpeg: makes a thumbnail of an image file, at most 256 x 256
 * pixels with the picture's proportions kept, and writes it as a JPEG file.
 *
 *   thumbnail_jpeg INPUT OUTPUT
 *
 * Input: photo
 * Output type: jpg */
#include <stdio.h>

#include <uvoqil.h>

#include "example_input.h"

#define BOX 256 /* the thumbnail fits in BOX x BOX pixels */

static int fail(const char *what, ProcessADT **process) {
  return example_fail("thumbnail_jpeg", what, process);
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s INPUT OUTPUT\n", argv[0]);
    return 2;
  }
  ProcessADT *process = example_open_input("thumbnail_jpeg", argv[1]);
  if (process == NULL) return 1;

  /* The size of the input decides the size of the thumbnail: the longer
   * side becomes BOX pixels, the other one keeps the proportion (rounded,
   * and at least one pixel). Pictures that fit already keep their size. */
  uint32_t rows = 0, cols = 0, bits = 0;
  if (QIL_getImageInfoIn(process, &rows, &cols, NULL, &bits, NULL) != 0)
    return fail("reading the input's size", &process);
  uint32_t thumbRows = rows, thumbCols = cols;
  if (rows > BOX || cols > BOX) {
    if (cols >= rows) {
      thumbCols = BOX;
      thumbRows = (uint32_t)(((uint64_t)rows * BOX + cols / 2) / cols);
    } else {
      thumbRows = BOX;
      thumbCols = (uint32_t)(((uint64_t)cols * BOX + rows / 2) / rows);
    }
    if (thumbRows == 0) thumbRows = 1;
    if (thumbCols == 0) thumbCols = 1;
    /* Reducing, QIL_setRescale averages the area each new pixel covers,
     * which keeps fine detail from turning into noise. Its output has 8
     * bits a sample (16 for 16-bit input; 1-bit input becomes gray). */
    if (QIL_setRescale(process, thumbRows, thumbCols) != 0) return fail("rescaling", &process);
  } else if (bits == 1 && QIL_setBWtoGray(process) != 0) {
    return fail("converting 1 bit to gray", &process);
  }
  /* A JPEG file holds 8-bit samples. */
  if (bits == 16 && QIL_setBitDepth(process, 8) != 0) return fail("reducing to 8 bits", &process);

  if (QIL_setFileNameOut(process, argv[2], QIL_ImageJpeg, 1) != 0)
    return fail("opening the output", &process);
  /* Quality levels run from 0 (finest) to 10; 2 suits thumbnails. */
  if (QIL_setJpegQuality(process, 2, NULL, NULL, NULL, NULL) != 0)
    return fail("choosing the quality", &process);
  if (QIL_doProcess(process) != 0) return fail("writing the thumbnail", &process);
  QIL_destroyProcessADT(&process); /* the file was finished when QIL_doProcess returned */

  printf("%s: %u x %u -> %s: %u x %u JPEG\n", argv[1], cols, rows, argv[2], thumbCols, thumbRows);
  return 0;
}
