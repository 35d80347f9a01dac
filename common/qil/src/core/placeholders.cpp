/* Stand-ins for functions that later parts of the library provide. Each one
 * says in the log that its feature is not available in this build and
 * fails cleanly; the shortcut dispatchers serve nothing (0). Whoever builds
 * the real function removes its stand-in from this file. */
#include <string.h>

#include "core/qil_job.h"
#include "geometry/rotate.h"
#include "io/encoded_input.h"
#include "io/file_io.h"
#include "io/function_io.h"
#include "io/output_setup.h"
#include "io/ryx_adapters.h"
#include "io/tiled_io.h"
#include "pdf/pdf_release.h"
#include "shortcut/shortcut.h"

namespace {

void notAvailable(const char *what) { QIL_LOG("%s: ERROR - not available in this build\n", what); }

}  // namespace

/* Inputs and outputs recognised by their row functions. */
rowCDT *QIL_readFileRow(Job *) { notAvailable("QIL_readFileRow"); return nullptr; }
rowCDT *QIL_readFunctionRow(Job *) { notAvailable("QIL_readFunctionRow"); return nullptr; }
rowCDT *separationGetRow(Job *) { notAvailable("separationGetRow"); return nullptr; }
rowCDT *tiledImageInGetRow(Job *) { notAvailable("tiledImageInGetRow"); return nullptr; }
rowCDT *QIL_writeTiledRow(Job *) { notAvailable("QIL_writeTiledRow"); return nullptr; }

/* Whole-file shortcuts: nothing is served. */
int QIL_tryConvertImageNoDecompress(ProcessADT *) { return 0; }
int QIL_tryJpegRotateNoDecompress(ProcessADT *) { return 0; }

/* Encoded buffer input. */
ImageAttributes *QIL_bufferInEncodedGetAttribute(ProcessADT *, Job *) {
  notAvailable("QIL_bufferInGetAttribute");
  return nullptr;
}
rowCDT *QIL_readEncodedBufferRow(Job *) { notAvailable("QIL_readBufferRow"); return nullptr; }

/* PDF and PostScript outputs: not set up without the PDF library binding. */
int QIL_pdfOutputSetUp(ProcessADT *, Job *) { notAvailable("QIL_outputGetAttribute (PDF/PostScript)"); return -1; }

/* PDF and PostScript inputs and outputs: none are made without the PDF
 * library binding. */
int QIL_pdfReleaseIOParams(IOParams *) { return 0; }
