/* rgb_to_cmyk_pdf: prepares an RGB picture for a printer: converts its
 * colours from sRGB to the printer's CMYK through ICC profiles and writes
 * the CMYK image as a one-page PDF file.
 *
 *   rgb_to_cmyk_pdf INPUT OUTPUT [PRINTER_PROFILE]
 *
 * PRINTER_PROFILE is the printer's CMYK output profile (an .icc file); by
 * default the generic CMYK profile Ghostscript installs on Debian
 * (package libgs-common). The RGB side is sRGB, which the library has
 * built in.
 *
 * Output type: pdf */
#include <stdio.h>

#include <uvoqil.h>

#include "example_input.h"

#define DEFAULT_PRINTER_PROFILE "/usr/share/color/icc/ghostscript/default_cmyk.icc"

static int fail(const char *what, ProcessADT **process) {
  return example_fail("rgb_to_cmyk_pdf", what, process);
}

int main(int argc, char **argv) {
  if (argc != 3 && argc != 4) {
    fprintf(stderr, "usage: %s INPUT OUTPUT [PRINTER_PROFILE]\n", argv[0]);
    return 2;
  }
  const char *printerProfile = argc == 4 ? argv[3] : DEFAULT_PRINTER_PROFILE;
  ProcessADT *process = example_open_input("rgb_to_cmyk_pdf", argv[1]);
  if (process == NULL) return 1;

  uint32_t rows = 0, cols = 0, channels = 0;
  if (QIL_getImageInfoIn(process, &rows, &cols, &channels, NULL, NULL) != 0)
    return fail("reading the input's layout", &process);
  if (channels == 1 && QIL_setGraytoRGB(process) != 0) return fail("converting gray to RGB", &process);
  if (channels != 1 && channels != 3) {
    fprintf(stderr, "rgb_to_cmyk_pdf: %s has %u channels, not gray or RGB\n", argv[1], channels);
    QIL_destroyProcessADT(&process);
    return 1;
  }

  /* One colour conversion job: sRGB in, the printer's CMYK out. The
   * perceptual intent squeezes colours the printer cannot reach into its
   * gamut instead of clipping them. A profile that cannot be read is
   * refused here. */
  if (QIL_setSRGBtoCMYK(process, printerProfile, QIL_INTENT_PERCEPTUAL) != 0)
    return fail("converting to CMYK", &process);

  /* A PDF output takes the image as it comes: four channels are written as
   * a DeviceCMYK image, here Flate-compressed (lossless). The page takes
   * its size from the image's resolution. */
  if (QIL_setFileNameOut(process, argv[2], QIL_ImagePdf, 1) != 0) return fail("opening the output", &process);
  if (QIL_setCompressionType(process, QIL_CompressFlate) != 0) return fail("choosing Flate", &process);
  if (QIL_setProducerName(process, "rgb_to_cmyk_pdf example") != 0)
    return fail("naming the producer", &process);
  if (QIL_doProcess(process) != 0) return fail("converting", &process);
  QIL_destroyProcessADT(&process);

  printf("%s: %u x %u RGB -> %s: CMYK through %s\n", argv[1], cols, rows, argv[2], printerProfile);
  return 0;
}
