/* The functions through which the file inputs and outputs read and write
 * PDF and PostScript. */
#include "pdf/pdf_family.h"

#include "io/family_io.h"
#include "pdf/pdf_binding.h"
#include "pdf/pdf_input.h"
#include "pdf/pdf_output.h"
#include "pdf/pdf_release.h"

namespace {

const QIL_FamilyIO kPdfFamily = {
    QIL_pdfTakeDocumentId, QIL_pdfReadFileHeader, QIL_pdfReadFileLine, QIL_pdfNumberOfImages,
    QIL_pdfOutputDefaults, QIL_pdfOutputSetUp,    QIL_pdfWriteRow,     QIL_pdfReleaseIOParams,
};

}  // namespace

void qil_registerPdfFamily() { qil_registerFamilyIO(QIL_FormatFamily::PdfLibrary, &kPdfFamily); }
