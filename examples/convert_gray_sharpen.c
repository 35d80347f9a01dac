/* convert_gray_sharpen: reads an image file, rescales it to half its size,
 * converts it to gray, sharpens it and writes it as a PNG file, in one
 * streamline of libuvoqil.
 *
 *   convert_gray_sharpen INPUT OUTPUT
 *
 * Set UVO_BASICS_LOG=stderr to see the library's log. */
#include <stdio.h>

#include <uvoqil.h>

#include "example_input.h"

static int fail(const char *what, ProcessADT **process) {
  return example_fail("convert_gray_sharpen", what, process);
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s INPUT OUTPUT\n", argv[0]);
    return 2;
  }
  /* Rows, columns and samples come from the file itself. */
  ProcessADT *process = example_open_input("convert_gray_sharpen", argv[1]);
  if (process == NULL) return 1;
  uint32_t rows = 0, cols = 0, channels = 0, bits = 0;
  if (QIL_getImageInfoIn(process, &rows, &cols, &channels, &bits, NULL) != 0)
    return fail("reading the input's size", &process);
  uint32_t halfRows = rows > 1 ? rows / 2 : 1, halfCols = cols > 1 ? cols / 2 : 1;

  if (QIL_setRescale(process, halfRows, halfCols) != 0) return fail("rescaling", &process);
  if (QIL_setRGBtoGray(process) != 0) return fail("converting to gray", &process);
  /* The built-in sharpening is made for scans of at least 200 dpi; the
   * output is marked 300 dpi. */
  if (QIL_setSharpen(process, 300, 300, 2) != 0) return fail("sharpening", &process);
  if (QIL_setFileNameOut(process, argv[2], QIL_ImagePng, 1) != 0) return fail("opening the output", &process);
  if (QIL_doProcess(process) != 0) return fail("converting", &process);
  QIL_destroyProcessADT(&process); /* the file was finished when QIL_doProcess returned */

  printf("%s: %u x %u, %u channels of %u bits -> %s: %u x %u gray, sharpened\n", argv[1], cols, rows,
         channels, bits, argv[2], halfCols, halfRows);
  return 0;
}
