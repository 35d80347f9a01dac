/* What the examples share: the library's type of an image file, told from
 * its first bytes (the library is told the type of every input file), and
 * a process record reading such a file. */
#ifndef UVO_EXAMPLE_INPUT_H
#define UVO_EXAMPLE_INPUT_H

#include <stdio.h>
#include <string.h>

#include <uvoqil.h>

#include "example_fail.h"

/* The QIL_ImageType of the file, or -1 when it cannot be read or is none of
 * TIFF, JPEG, PNG, BMP, JPEG 2000 (file or code stream) and PDF. */
static inline int example_image_type(const char *path) {
  unsigned char head[12] = {0};
  FILE *f = fopen(path, "rb");
  if (f == NULL) return -1;
  size_t n = fread(head, 1, sizeof head, f);
  fclose(f);
  if (n >= 4 && (memcmp(head, "II*\0", 4) == 0 || memcmp(head, "MM\0*", 4) == 0)) return QIL_ImageTiff;
  if (n >= 3 && memcmp(head, "\xFF\xD8\xFF", 3) == 0) return QIL_ImageJpeg;
  if (n >= 8 && memcmp(head, "\x89PNG\r\n\x1A\n", 8) == 0) return QIL_ImagePng;
  if (n >= 2 && memcmp(head, "BM", 2) == 0) return QIL_ImageBmp;
  if (n >= 12 && memcmp(head, "\0\0\0\x0CjP  \r\n\x87\n", 12) == 0) return QIL_ImageJp2;
  if (n >= 4 && memcmp(head, "\xFF\x4F\xFF\x51", 4) == 0) return QIL_ImageJ2k;
  if (n >= 5 && memcmp(head, "%PDF-", 5) == 0) return QIL_ImagePdf;
  return -1;
}

/* Makes a process record whose input is the image file at path, its type
 * told from its first bytes; rows, columns and samples come from the file
 * itself. Returns NULL, after saying on standard error which step failed,
 * when the file is none of those types or the input cannot be set. */
static inline ProcessADT *example_open_input(const char *program, const char *path) {
  int type = example_image_type(path);
  if (type < 0) {
    fprintf(stderr, "%s: %s: not an image file this example reads\n", program, path);
    return NULL;
  }
  ProcessADT *process = QIL_createProcessADT();
  if (process == NULL) {
    example_fail(program, "creating a process record", NULL);
  } else if (QIL_setFileNameIn(process, path, (uint32_t)type, 0, 0, 0, 1, 8, 0) != 0) {
    example_fail(program, "opening the input", &process); /* clears process */
  }
  return process;
}

#endif
