// Assertions of the format modules. They guard what the host must ensure (a
// record, a state that fits the call, a source or destination kind the call
// knows), not the data: a failed one reports the expression, the module's
// source name and the line on the standard error stream and stops the
// program. Errors in the data go through ryxError instead.
#ifndef RYX_MODULE_ASSERT_H
#define RYX_MODULE_ASSERT_H

#include <stdio.h>
#include <stdlib.h>

#define RYX_MODULE_ASSERT(expression, source)                                                     \
  do {                                                                                            \
    if (!(expression)) {                                                                          \
      fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", #expression, source, __LINE__); \
      abort();                                                                                    \
    }                                                                                             \
  } while (0)

#endif
