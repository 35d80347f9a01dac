/* Modifiers of the PDF or PostScript file output just appended: page
 * options, page rotation, encryption, producer, PostScript prefix form and
 * the separation header. A missing process record and invalid records fail
 * (-1) before anything else is looked at; a call after another kind of job, or for an output of another
 * type, only warns (0). */
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "io/file_io.h"
#include "io/formats.h"
#include "io/io_params.h"
#include "pdf/pdf_output.h"

namespace {

/* The params of the streamline's last job when it is a file output. */
IOParams *fileOutputOf(ProcessADT *process) {
  // A null process gives null here just as an empty streamline does, so callers get one result for
  // every case without a usable job.
  Job *tail = process != nullptr ? process->tail : nullptr;
  return tail != nullptr && tail->GetRow == QIL_writeFileRow ? QIL_ioParamsOf(tail) : nullptr;
}

/* The same, or NULL after "<who>: WARNING - function call has no effect.
 * ..." A missing last job is reported as a failed check first when
 * checkMissing is set; the record itself the callers have checked. */
IOParams *lastFileOutput(ProcessADT *process, const char *who, bool checkMissing) {
  // The result of the check is dropped on purpose: a missing tail is reported, then fileOutputOf
  // returns null and the warning below follows, so the caller ends with 0 and not -1.
  if (checkMissing) QIL_CHECK(process->tail != nullptr);
  IOParams *params = fileOutputOf(process);
  if (params == nullptr)
    QIL_LOG(
        "%s: WARNING - function call has no effect. This function should only be invoked "
        "right after a setFileNameOut() or setFileNameAppend() function call\n",
        who);
  return params;
}

/* degrees (not a multiple of 360) brought into 1..359. */
int32_t pageRotationOf(int32_t degrees) {
  // Widened before the negation below, because -INT32_MIN does not fit in 32 bits.
  int64_t d = degrees;
  // 450 gives 90, and -90 gives 360 - 90 = 270. A negative multiple such as -360 would give 360,
  // outside the range, so the caller has to filter multiples out.
  return (int32_t)(d >= 0 ? d % 360 : 360 - (-d % 360));
}

// NaN fails the comparison and infinity fails isfinite, so neither reaches the page arithmetic.
bool positive(double v) { return v > 0 && isfinite(v); }

}  // namespace

// Overwrites both structs without releasing anything they point to, so it suits a new record only.
void QIL_pdfOutputDefaults(IOParams *params) {
  QIL_PdfOptions &o = params->oparams.pdf.options;
  memset(&o, 0, sizeof o);
  // The tile layout multiplies the image size by these scales, so the zero left by memset would
  // shrink the image to nothing.
  o.xScale = 1.0;
  o.yScale = 1.0;
  QIL_PdfEncryption &e = params->oparams.pdf.encryption;
  memset(&e, 0, sizeof e);
  e.keyLength = 48; /* off: the setter accepts only 40 or 128 */
  e.extra = 1;
}

QIL_API int QIL_setPdfOptions(ProcessADT *process, const QIL_PdfOptions *options) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  if (!QIL_CHECK(options != nullptr)) return -1;
  // The remainder keeps the sign in C++, so -90 and 450 pass as well as 0 to 270.
  if (options->rotation % 90 != 0) {
    QIL_LOG("QIL_setPdfOptions: ERROR - invalid rotation angle (= %d)\n", (int)options->rotation);
    return -1;
  }
  // The zero page size of the defaults is refused here, so a caller cannot use this function to
  // return to a page fitted to the image.
  if (!positive(options->pageWidth) || !positive(options->pageHeight)) {
    QIL_LOG("QIL_setPdfOptions: ERROR - invalid page size (= %g X %g)\n", options->pageWidth,
            options->pageHeight);
    return -1;
  }
  if (!positive(options->xScale) || !positive(options->yScale)) {
    QIL_LOG("QIL_setPdfOptions: ERROR - invalid scaling (= %g X %g)\n", options->xScale, options->yScale);
    return -1;
  }
  IOParams *params = lastFileOutput(process, "QIL_setPdfOptions", true);
  if (params == nullptr) return 0;
  if (!qil_isPdfLibraryType(params->type)) {
    QIL_LOG(
        "QIL_setPdfOptions: WARNING - function call has no effect because output file format is not PDF.\n");
    return 0;
  }
  // The stored rotation stays as given, for example -90, while pageRotation receives the
  // normalised 270.
  params->oparams.pdf.options = *options;
  // A rotation of 0 or a full turn leaves pageRotation as it was, including a value set by an
  // earlier call.
  if (options->rotation % 360 != 0) params->pageRotation = pageRotationOf(options->rotation);
  return 0;
}

QIL_API int QIL_setPdfRotateAngle(ProcessADT *process, int32_t degrees) {
  return QIL_setVirtualRotateAngle(process, degrees);
}

QIL_API int QIL_setPdfEncryption(ProcessADT *process, const QIL_PdfEncryption *encryption) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  if (!QIL_CHECK(encryption != nullptr)) return -1;
  if (encryption->keyLength != 40 && encryption->keyLength != 128) {
    QIL_LOG("QIL_setPdfEncryption: ERROR - invalid encryption length (= %d) specified\n",
            (int)encryption->keyLength);
    return -1;
  }
  // A null password is accepted as long as its length is 0.
  if (encryption->ownerPasswordLength != 0 && encryption->ownerPassword == nullptr) {
    QIL_LOG("QIL_setPdfEncryption: ERROR - owner password required yet not supplied\n");
    return -1;
  }
  if (encryption->userPasswordLength != 0 && encryption->userPassword == nullptr) {
    QIL_LOG("QIL_setPdfEncryption: ERROR - user password required yet not supplied\n");
    return -1;
  }
  // Without the extra check, a missing last job produces the warning alone.
  IOParams *params = lastFileOutput(process, "QIL_setPdfEncryption", false);
  if (params == nullptr) return 0;
  if (params->type != QIL_ImagePdf) {
    QIL_LOG(
        "QIL_setPdfEncryption: WARNING - function call has no effect because output file format is not "
        "PDF.\n");
    return 0;
  }
  // Copies the password pointers, not the text behind them.
  params->oparams.pdf.encryption = *encryption;
  return 0;
}

QIL_API int QIL_setProducerName(ProcessADT *process, const char *name) {
  if (!QIL_CHECK(name != nullptr)) return -1;
  if (!QIL_CHECK(process != nullptr)) return -1;
  QIL_CHECK(process->tail != nullptr);
  IOParams *params = fileOutputOf(process);
  if (params == nullptr || params->type != QIL_ImagePdf) {
    QIL_LOG(
        "QIL_setProducerName: WARNING - function call has no effect because output file format is not "
        "PDF.\n");
    return 0;
  }
  // Copied before the old name is freed, so a failed allocation keeps the earlier producer, and
  // passing the stored string itself also works.
  char *copy = QIL_strDup(name);
  if (copy == nullptr) {
    QIL_LOG("QIL_setProducerName: ERROR - memory allocation.\n");
    return -1;
  }
  free(params->oparams.pdf.producer);
  params->oparams.pdf.producer = copy;
  return 0;
}

// Name, data and length are examined only after the output is known to fit, so a null name after
// another kind of job returns 0, not -1.
QIL_API int QIL_setAddPSPrefixXObject(ProcessADT *process, const char *name, const uint8_t *data,
                                      int32_t length) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  IOParams *params = lastFileOutput(process, "QIL_setAddPSPrefixXObject", true);
  if (params == nullptr) return 0;
  if (!qil_isPdfLibraryType(params->type)) {
    QIL_LOG(
        "QIL_setAddPSPrefixXObject: WARNING - function call has no effect because output file format is not "
        "PS or PDF.\n");
    return 0;
  }
  if (!QIL_CHECK(name != nullptr) || !QIL_CHECK(length >= 0) || !QIL_CHECK(data != nullptr || length == 0))
    return -1;
  char *nameCopy = QIL_strDup(name);
  if (nameCopy == nullptr) {
    QIL_LOG("QIL_setAddPSPrefixXObject: Error - Memory allocation.\n");
    return -1;
  }
  // malloc(0) may return null, which would look like a failure, so an empty prefix still gets one
  // byte.
  uint8_t *bytes = (uint8_t *)malloc(length > 0 ? (size_t)length : 1);
  if (bytes == nullptr) {
    QIL_LOG("QIL_setAddPSPrefixXObject: can't malloc %d bytes forparams->oparams.pdf.prefixBuffer\n",
            (int)length);
    free(nameCopy);
    return -1;
  }
  if (length > 0) memcpy(bytes, data, (size_t)length);
  QIL_PdfOutputParams &pdf = params->oparams.pdf;
  // Both copies exist by now, so an earlier prefix is replaced whole or, after a failure above,
  // kept whole.
  free(pdf.prefixName);
  free(pdf.prefixBuffer);
  pdf.prefixName = nameCopy;
  pdf.prefixBuffer = bytes;
  pdf.prefixLength = length;
  return 0;
}

QIL_API int QIL_setOutputInRIPSeparationPS(ProcessADT *process) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  IOParams *params = lastFileOutput(process, "QIL_setOutputInRIPSeparationPS", true);
  if (params == nullptr) return 0;
  if (params->type != QIL_ImagePostScript) {
    QIL_LOG(
        "QIL_setOutputInRIPSeparationPS: WARNING - function call has no effect because output file format is "
        "not PS.\n");
    return 0;
  }
  // Only sets a flag on the record; this call writes nothing to the document, and repeating it
  // changes nothing.
  params->oparams.pdf.ripSeparation = 1;
  return 0;
}
