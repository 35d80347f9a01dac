/* scan_cleanup_g4: cleans up a scanned page for archiving: straightens it,
 * makes it black and white, removes the specks of dust the scanner saw and
 * writes it as a TIFF file with CCITT G4 compression.
 *
 *   scan_cleanup_g4 INPUT OUTPUT
 *
 * Input: scan
 * Output type: tif */
#include <stdio.h>

#include <uvoqil.h>

#include "example_input.h"

static int fail(const char *what, ProcessADT **process) {
  return example_fail("scan_cleanup_g4", what, process);
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s INPUT OUTPUT\n", argv[0]);
    return 2;
  }
  ProcessADT *process = example_open_input("scan_cleanup_g4", argv[1]);
  if (process == NULL) return 1;

  /* The skew detector wants the scan's resolution; a file that names none
   * is taken as a 300 dpi scan. */
  uint32_t channels = 0, bits = 0, xdpi = 0, ydpi = 0;
  if (QIL_getImageInfoIn(process, NULL, NULL, &channels, &bits, NULL) != 0)
    return fail("reading the input's layout", &process);
  if (QIL_getImageResolution(process, &xdpi, &ydpi) != 0 || xdpi == 0 || ydpi == 0) xdpi = ydpi = 300;

  /* Colour scans become gray first: the threshold below works on gray. */
  if (channels >= 3 && QIL_setRGBtoGray(process) != 0) return fail("converting to gray", &process);
  if (bits == 16 && QIL_setBitDepth(process, 8) != 0) return fail("reducing to 8 bits", &process);

  /* Deskew measures the angle of the text lines (textOrientation 1:
   * horizontal lines) in a pre-pass over the page and, with rotate 1,
   * turns the page back by it; the corners it uncovers are filled white. */
  double angle = 0.0;
  if (QIL_setDeskew(process, xdpi, ydpi, 1, &angle, 1) != 0) return fail("deskewing", &process);

  /* Samples darker than the middle gray become black ink. Polarity 1 makes
   * 0 white, the usual way round for fax-coded pages. */
  if (QIL_setThreshold(process, 128, 1) != 0) return fail("thresholding", &process);

  /* Blob removal (mode 0) on the 1-bit page: black specks of up to
   * level + 1 = 5 connected pixels in white surroundings are whitened.
   * Real text is far larger at scan resolutions. */
  if (QIL_setDespeckle(process, 0, 4) != 0) return fail("despeckling", &process);

  if (QIL_setFileNameOut(process, argv[2], QIL_ImageTiff, 1) != 0)
    return fail("opening the output", &process);
  if (QIL_setCompressionType(process, QIL_CompressG4) != 0) return fail("choosing G4", &process);
  if (QIL_doProcess(process) != 0) return fail("cleaning up the scan", &process);
  QIL_destroyProcessADT(&process); /* the file was finished when QIL_doProcess returned */

  printf("%s: skew %.2f degrees corrected, %u x %u dpi -> %s: 1 bit, CCITT G4\n", argv[1], angle, xdpi, ydpi,
         argv[2]);
  return 0;
}
