/* memory_to_memory: converts an image file held in memory into a TIFF file
 * in memory, mirrored left to right on the way, as a program does that gets
 * its pictures from a network or a database rather than from files. Here
 * the input buffer is filled from INPUT and the output buffer is saved as
 * OUTPUT, so that both ends can be looked at. Memory buffers hold JPEG,
 * TIFF, BMP and CCITT or raw data (docs/formats.md, "read from").
 *
 *   memory_to_memory INPUT OUTPUT
 *
 * Input: photo
 * Output type: tif */
#include <stdio.h>
#include <stdlib.h>

#include <uvoqil.h>

#include "example_input.h"

static int fail(const char *what, ProcessADT **process) {
  return example_fail("memory_to_memory", what, process);
}

/* Reads the whole file into a new buffer (free it) and sets *size; NULL on
 * failure. */
static uint8_t *read_file(const char *path, uint32_t *size) {
  FILE *f = fopen(path, "rb");
  if (f == NULL) return NULL;
  uint8_t *data = NULL;
  long length = -1;
  if (fseek(f, 0, SEEK_END) == 0) length = ftell(f);
  /* A buffer input holds at most 4 GiB - 1 (its size is 32 bits). */
  if (length > 0 && (unsigned long)length <= UINT32_MAX && fseek(f, 0, SEEK_SET) == 0)
    data = malloc((size_t)length);
  if (data != NULL && fread(data, 1, (size_t)length, f) != (size_t)length) {
    free(data);
    data = NULL;
  }
  fclose(f);
  *size = data != NULL ? (uint32_t)length : 0;
  return data;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s INPUT OUTPUT\n", argv[0]);
    return 2;
  }
  /* The library is told the type of an encoded buffer as of a file. */
  int type = example_image_type(argv[1]);
  uint32_t inSize = 0;
  uint8_t *in = type >= 0 ? read_file(argv[1], &inSize) : NULL;
  if (in == NULL) {
    fprintf(stderr, "memory_to_memory: %s: cannot read an image file this example reads\n", argv[1]);
    return 1;
  }

  ProcessADT *process = QIL_createProcessADT();
  if (process == NULL) {
    free(in);
    return fail("creating a process record", &process);
  }
  /* An encoded buffer describes itself: rows, columns, channels and depth
   * are 0 here. The buffer stays ours; it must stay valid until the run is
   * over (reusable 0: no output may write into it). */
  int failed = QIL_setBufferIn(process, in, inSize, (uint32_t)type, 0, 0, 0, 1, 8, 0, 0) != 0;
  if (!failed) failed = QIL_setHorizontalFlip(process) != 0;

  /* An encoded file in memory is handed over, whole, when its last row is
   * written: out and outSize hold it once QIL_doProcess returns 0. */
  uint8_t *out = NULL;
  uint32_t outSize = 0;
  if (!failed) failed = QIL_setBufferOut(process, &out, &outSize, QIL_ImageTiff, 1) != 0;
  if (!failed) failed = QIL_doProcess(process) != 0;
  QIL_destroyProcessADT(&process); /* out stays ours */
  free(in);
  if (failed || out == NULL) {
    QIL_deleteBuffer(&out); /* on failure too, whatever was handed over is ours */
    return fail("converting in memory", NULL);
  }

  /* Now out holds outSize bytes of TIFF file, ours to use and to free with
   * QIL_deleteBuffer. */
  FILE *f = fopen(argv[2], "wb");
  int written = f != NULL && fwrite(out, 1, outSize, f) == outSize;
  if (f != NULL && fclose(f) != 0) written = 0;
  QIL_deleteBuffer(&out);
  if (!written) {
    fprintf(stderr, "memory_to_memory: cannot write %s\n", argv[2]);
    remove(argv[2]);
    return 1;
  }
  printf("%s: %u bytes in memory -> mirrored TIFF of %u bytes in memory -> %s\n", argv[1], inSize, outSize,
         argv[2]);
  return 0;
}
