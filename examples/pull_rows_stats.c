/* pull_rows_stats: pulls the decoded rows of an image into the program's
 * own loop instead of handing them to an output: counts a histogram of
 * each channel, prints each channel's mean, darkest and brightest sample,
 * and saves the rows it pulled as a binary PPM (RGB) or PGM (gray) file.
 *
 *   pull_rows_stats INPUT OUTPUT
 *
 * Output type: ppm */
#include <stdio.h>
#include <stdlib.h>

#include <uvoqil.h>

#include "example_input.h"

#define BATCH 16 /* rows pulled a call */

static int fail(const char *what, ProcessADT **process) {
  return example_fail("pull_rows_stats", what, process);
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s INPUT OUTPUT\n", argv[0]);
    return 2;
  }
  ProcessADT *process = example_open_input("pull_rows_stats", argv[1]);
  if (process == NULL) return 1;
  /* The loop below counts 8-bit samples: 16-bit images are reduced, 1-bit
   * pages become gray. No output is appended: the rows are ours. */
  uint32_t rows = 0, cols = 0, channels = 0, bits = 0;
  if (QIL_getImageInfoIn(process, &rows, &cols, &channels, &bits, NULL) != 0)
    return fail("reading the input's layout", &process);
  if (bits == 16 && QIL_setBitDepth(process, 8) != 0) return fail("reducing to 8 bits", &process);
  if (bits == 1 && QIL_setBWtoGray(process) != 0) return fail("converting 1 bit to gray", &process);
  if (channels != 1 && channels != 3) {
    fprintf(stderr, "pull_rows_stats: %s has %u channels, not gray or RGB\n", argv[1], channels);
    QIL_destroyProcessADT(&process);
    return 1;
  }

  /* Rows come one after another, each cols x channels bytes (the input
   * was set with byte alignment 1, so rows are not padded). */
  size_t rowBytes = (size_t)cols * channels;
  uint8_t *batch = malloc(rowBytes * BATCH);
  FILE *out = fopen(argv[2], "wb");
  if (batch == NULL || out == NULL) {
    free(batch);
    if (out != NULL) fclose(out);
    return fail("setting up the output", &process);
  }
  fprintf(out, "P%c\n%u %u\n255\n", channels == 3 ? '6' : '5', cols, rows);

  static uint64_t histogram[3][256];
  uint32_t pulled = 0;
  int got;
  /* QIL_getNextScanLines runs the streamline a batch at a time: it returns
   * the rows it copied, 0 after the last row and -1 on failure. */
  while ((got = QIL_getNextScanLines(process, batch, 0, BATCH)) > 0) {
    for (size_t i = 0; i < (size_t)got * rowBytes; i++) histogram[i % channels][batch[i]]++;
    fwrite(batch, rowBytes, (size_t)got, out);
    pulled += (uint32_t)got;
  }
  free(batch);
  QIL_destroyProcessADT(&process);
  int closed = fclose(out) == 0;
  if (got < 0 || pulled != rows || !closed) {
    remove(argv[2]);
    return fail("pulling the rows", NULL);
  }

  static const char *const names[2][3] = {{"gray", "", ""}, {"red", "green", "blue"}};
  for (uint32_t c = 0; c < channels; c++) {
    uint64_t sum = 0, count = 0;
    int darkest = -1, brightest = 0;
    for (int v = 0; v < 256; v++) {
      if (histogram[c][v] == 0) continue;
      if (darkest < 0) darkest = v;
      brightest = v;
      sum += histogram[c][v] * (uint64_t)v;
      count += histogram[c][v];
    }
    printf("%s: mean %.2f, darkest %d, brightest %d\n", names[channels == 3][c],
           count ? (double)sum / (double)count : 0.0, darkest, brightest);
  }
  return 0;
}
