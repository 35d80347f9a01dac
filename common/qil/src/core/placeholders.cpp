/* Stand-ins for functions that later parts of the library provide. Each one
 * says in the log that its feature is not available in this build and
 * fails cleanly. Whoever builds the real function removes its stand-in
 * from this file. */
#include "core/qil_job.h"
#include "geometry/rotate.h"
#include "io/encoded_input.h"
#include "io/file_io.h"
#include "io/function_io.h"
#include "io/output_setup.h"
#include "io/ryx_adapters.h"
#include "io/tiled_io.h"

namespace {

void notAvailable(const char *what) { QIL_LOG("%s: ERROR - not available in this build\n", what); }

}  // namespace

/* Inputs and outputs recognised by their row functions. */
rowCDT *separationGetRow(Job *) { notAvailable("separationGetRow"); return nullptr; }
rowCDT *tiledImageInGetRow(Job *) { notAvailable("tiledImageInGetRow"); return nullptr; }
rowCDT *QIL_writeTiledRow(Job *) { notAvailable("QIL_writeTiledRow"); return nullptr; }

/* Separation input. */
int QIL_separationSetPage(Job *, uint32_t) {
  notAvailable("QIL_setImageToExtract (separation input)");
  return -1;
}
