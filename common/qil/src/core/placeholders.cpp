/* Stand-ins for functions that later parts of the library provide. Each one
 * says in the log that its feature is not available in this build and
 * fails cleanly; the shortcut dispatchers serve nothing (0). Whoever builds
 * the real function removes its stand-in from this file. */
#include "core/qil_job.h"
#include "geometry/rotate.h"
#include "io/encoded_input.h"
#include "io/file_io.h"
#include "io/function_io.h"
#include "io/output_setup.h"
#include "io/ryx_adapters.h"
#include "shortcut/shortcut.h"

/* Whole-file shortcuts: nothing is served. */
int QIL_tryConvertImageNoDecompress(ProcessADT *) { return 0; }
int QIL_tryJpegRotateNoDecompress(ProcessADT *) { return 0; }
