/* What the examples share: how a failed step is reported. */
#ifndef UVO_EXAMPLE_FAIL_H
#define UVO_EXAMPLE_FAIL_H

#include <stdio.h>

#include <uvoqil.h>

/* Says on standard error which step of program failed, destroys the process
 * record (when there is one; the record is destroyed on failure as well)
 * and returns 1, the program's exit code. The reason for the failure is in
 * the library's log: run with UVO_BASICS_LOG=stderr to see it. */
static inline int example_fail(const char *program, const char *what, ProcessADT **process) {
  fprintf(stderr, "%s: %s failed\n", program, what);
  if (process != NULL) QIL_destroyProcessADT(process);
  return 1;
}

#endif
