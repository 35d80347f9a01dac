/* The processor time and peak resident size a piece of work takes, for
 * tests that bound what a hostile input may cost. */
#ifndef UVO_TESTS_RESOURCE_USE_H
#define UVO_TESTS_RESOURCE_USE_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

namespace uvo_test {

inline uint64_t statusKb(const char *field) {
  FILE *f = fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  uint64_t kb = 0;
  const size_t n = strlen(field);
  while (fgets(line, sizeof line, f))
    if (strncmp(line, field, n) == 0) kb = strtoull(line + n, nullptr, 10);
  fclose(f);
  return kb;
}

// Resets the peak resident size to the present one.
inline void resetPeak() {
  if (FILE *f = fopen("/proc/self/clear_refs", "w")) {
    fputs("5", f);
    fclose(f);
  }
}

// Processor time of this process (all threads), which a busy machine does
// not stretch the way it stretches wall-clock time.
inline double cpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

}  // namespace uvo_test

#endif
