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
#include "io/tiled_io.h"
#include "pdf/pdf_input.h"
#include "pdf/pdf_release.h"
#include "shortcut/shortcut.h"

namespace {

void notAvailable(const char *what) { QIL_LOG("%s: ERROR - not available in this build\n", what); }

}  // namespace

/* Inputs and outputs recognised by their row functions. */
rowCDT *separationGetRow(Job *) { notAvailable("separationGetRow"); return nullptr; }
rowCDT *tiledImageInGetRow(Job *) { notAvailable("tiledImageInGetRow"); return nullptr; }
rowCDT *QIL_writeTiledRow(Job *) { notAvailable("QIL_writeTiledRow"); return nullptr; }

/* Whole-file shortcuts: nothing is served. */
int QIL_tryConvertImageNoDecompress(ProcessADT *) { return 0; }
int QIL_tryJpegRotateNoDecompress(ProcessADT *) { return 0; }

/* PDF and PostScript outputs: not set up without the PDF library binding. */
int QIL_pdfOutputSetUp(ProcessADT *, Job *) { notAvailable("QIL_outputGetAttribute (PDF/PostScript)"); return -1; }

/* PDF and PostScript inputs and outputs: none are made without the PDF
 * library binding. */
int QIL_pdfReleaseIOParams(IOParams *) { return 0; }
ImageAttributes *QIL_pdfReadFileHeader(ProcessADT *, Job *) {
  notAvailable("QIL_readFileHeader (PDF)");
  return nullptr;
}
bool QIL_pdfReadFileLine(Job *, uint8_t *, uint32_t, uint32_t) {
  notAvailable("QIL_readFileRow (PDF)");
  return false;
}
int QIL_pdfNumberOfImages(IOParams *) {
  notAvailable("QIL_getNumberOfImagesIn (PDF)");
  return -1;
}

/* Separation input. */
int QIL_separationSetPage(Job *, uint32_t) {
  notAvailable("QIL_setImageToExtract (separation input)");
  return -1;
}
