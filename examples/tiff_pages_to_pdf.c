/* tiff_pages_to_pdf: puts every page of a multi-page TIFF file into one PDF
 * file, a PDF page per TIFF page, in order.
 *
 *   tiff_pages_to_pdf INPUT OUTPUT
 *
 * One process record converts one page: the first page makes the PDF file,
 * each further one is appended to it. Pages whose data a PDF can hold as
 * it is (CCITT G4, JPEG) are copied without decoding, because no stage and
 * no other compression is asked for; the others are decoded and stored
 * with the PDF output's default compression.
 *
 * Input: pages
 * Output type: pdf */
#include <stdio.h>

#include <uvoqil.h>

#include "example_input.h"

static int fail(const char *what, ProcessADT **process) {
  return example_fail("tiff_pages_to_pdf", what, process);
}

/* Appends page (1-based) of the TIFF file tiff to the PDF file pdf, which
 * is made new for the first page. Returns 0, or 1 after saying what
 * failed. */
static int convert_page(const char *tiff, uint32_t page, const char *pdf) {
  ProcessADT *process = example_open_input("tiff_pages_to_pdf", tiff);
  if (process == NULL) return 1;
  /* Which page the input reads, right after the input. */
  if (QIL_setImageToExtract(process, page) != 0) return fail("choosing the page", &process);
  int opened = page == 1 ? QIL_setFileNameOut(process, pdf, QIL_ImagePdf, 1)
                         : QIL_setFileNameAppend(process, pdf, QIL_ImagePdf, 1);
  if (opened != 0) return fail("opening the output", &process);
  if (QIL_doProcess(process) != 0) return fail("converting a page", &process);
  uint32_t rows = 0, cols = 0;
  QIL_getImageInfoIn(process, &rows, &cols, NULL, NULL, NULL);
  QIL_destroyProcessADT(&process); /* the page was finished when QIL_doProcess returned */
  printf("page %u: %u x %u pixels\n", page, cols, rows);
  return 0;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s INPUT OUTPUT\n", argv[0]);
    return 2;
  }

  /* The page count is a query on an input: a record made for asking it. */
  ProcessADT *process = example_open_input("tiff_pages_to_pdf", argv[1]);
  if (process == NULL) return 1;
  int pages = QIL_getNumberOfImagesIn(process);
  QIL_destroyProcessADT(&process);
  if (pages < 1) return fail("counting the pages", NULL);

  for (uint32_t page = 1; page <= (uint32_t)pages; page++) {
    if (convert_page(argv[1], page, argv[2]) != 0) {
      remove(argv[2]); /* no PDF with pages missing */
      return 1;
    }
  }
  printf("%s: %d page(s) -> %s\n", argv[1], pages, argv[2]);
  return 0;
}
