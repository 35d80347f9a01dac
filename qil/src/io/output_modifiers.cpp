/* Modifiers of the output just appended: compression, encoding, fax mode,
 * JPEG tables and the recorded (virtual) rotation. A call that cannot act
 * logs a warning, leaves the settings and returns 0; only a missing process
 * record (or, where the last job is read, an empty streamline) fails. */
#include <string.h>

#include "io/buffer_io.h"
#include "io/file_io.h"
#include "io/formats.h"
#include "io/function_io.h"
#include "io/io_params.h"
#include "io/ryx_adapters.h"

namespace {

// QIL_ioParamsOf returns a record for inputs as well as outputs, so the row function is what tells
// an output and its kind. NULL is accepted because an empty streamline has no last job.
bool isFileOutput(const Job *job) { return job != nullptr && job->GetRow == QIL_writeFileRow; }
bool isBufferOutput(const Job *job) { return job != nullptr && job->GetRow == QIL_writeBufferRow; }
bool isFunctionOutput(const Job *job) { return job != nullptr && job->GetRow == QIL_writeFunctionRow; }

/* The compressions the format table lists for the output, and the default. */
bool acceptedCompression(const QIL_Format &format, uint32_t c) {
  // c comes straight from the caller: below the default (5) it is looked up as a bit of
  // format.compressions, above it it is refused before a bit is formed, so 7 is turned down
  // whatever the format.
  return c == QIL_CompressDefault ||
         (c < QIL_CompressDefault && (format.compressions & QIL_CompressBit(c)) != 0);
}

bool isJpegBufferInput(Job *head) {
  // head is read without a null test; QIL_setEncodeType gets here only after finding a last job.
  const IOParams *in = QIL_ioParamsOf(head);
  return head->GetRow == QIL_readBufferRow && in != nullptr && in->type == QIL_ImageJpeg;
}

/* Whether an output of type can write JPEG data, whose tables
 * QIL_setJpegQuality sets: a JPEG file, or a format offering JPEG
 * compression (TIFF, PDF). */
bool writesJpeg(uint32_t type) {
  // Looks at what the format can write, not at the compression chosen, so the tables may be set
  // before or after QIL_setCompressionType. They are also in place when QIL_outputCompression
  // turns G4 on an 8-bit RGB TIFF into JPEG.
  const QIL_Format *format = qil_format(type);
  return format != nullptr && (qil_wholeFileRole(type) == QIL_WholeFile::JpegStream ||
                               (format->compressions & QIL_CompressBit(QIL_CompressJpeg)) != 0);
}

}  // namespace

// Records a request that the output's set-up settles later: once depth and channels are known,
// QIL_outputCompression may replace it, for example JPEG on a 1-bit TIFF by G4.
// QIL_outputGetAttribute returns early once the attributes are set, so the call has to come before
// that.
QIL_API int QIL_setCompressionType(ProcessADT *process, uint32_t compression) {
  if (!QIL_CHECK(process != nullptr && process->tail != nullptr)) return -1;
  IOParams *params = QIL_ioParamsOf(process->tail);
  if (params == nullptr || !isFileOutput(process->tail)) {
    QIL_LOG(
        "QIL_setCompressionType: WARNING - function call has no effect.\nThis function should only be "
        "invoked right after a setFileNameOut()\nor setFileNameAppend() function call\n");
    return 0;
  }
  uint32_t t = params->type;
  const QIL_Format *format = qil_format(t);
  if (format == nullptr || format->compressions == 0) {
    QIL_LOG(
        "QIL_setCompressionType: WARNING - function call has no effect because output file format is not "
        "TIFF nor PDF.\n");
    return 0;
  }
  if (acceptedCompression(*format, compression)) {
    params->compressType = compression;
  } else if (t == QIL_ImageTiff) {
    QIL_LOG(
        "QIL_setCompressionType: WARNING - unsupported compression type for TIFF. Will use default "
        "compression\n");
  } else if (t == QIL_ImagePdf) {
    QIL_LOG(
        "QIL_setCompressionType: WARNING - unsupported compression type for PDF. Will use default "
        "compression\n");
  } else {
    QIL_LOG("QIL_setCompressionType: WARNING - unsupported compression type for PS.");
  }
  return 0;
}

QIL_API int QIL_setEncodeType(ProcessADT *process, uint32_t encoding) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  QIL_CHECK(encoding <= 2);
  Job *tail = process->tail;
  // QIL_ioParamsOf returns NULL for a NULL job, so an empty streamline ends in the warning and 0,
  // not in a failure.
  IOParams *params = QIL_ioParamsOf(tail);
  if (params == nullptr || !(isBufferOutput(tail) || isFunctionOutput(tail))) {
    QIL_LOG(
        "QIL_setEncodeType: WARNING - function call has no effect.\nThis function should only be invoked "
        "right after a setBufferOut/setDataOut() call.\n");
    return 0;
  }
  if (encoding != QIL_EncodeAscii85) return 0;
  // Set first, then withdrawn by the two tests below, each on its own, so one call may log both
  // warnings. A buffer output keeps ASCII85 only with a JPEG buffer as the first job and G4 or
  // JPEG as its own type; a function output needs only the type.
  params->encodeType = QIL_EncodeAscii85;
  if (isBufferOutput(tail) && !isJpegBufferInput(process->head)) {
    QIL_LOG(
        "QIL_setEncodeType: WARNING - function call has no effect on setBufferOut() because input is not a "
        "JPEG buffer.\n");
    params->encodeType = QIL_EncodeNone;
  }
  if (params->type != QIL_ImageCcittG4 && params->type != QIL_ImageJpeg) {
    QIL_LOG("QIL_setEncodeType: WARNING - function call has no effect because\noutput is not G4 or JPEG.\n");
    params->encodeType = QIL_EncodeNone;
  }
  return 0;
}

QIL_API int QIL_setFaxModeOut(ProcessADT *process, QIL_FaxMode mode) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  Job *tail = process->tail;
  IOParams *params = QIL_ioParamsOf(tail);
  if (params == nullptr || !(isFileOutput(tail) || isBufferOutput(tail))) {
    QIL_LOG(
        "QIL_setFaxModeOut: WARNING - function call has no effect.\nThis function should only be invoked "
        "right after a setFileOut() call.\n");
    return 0;
  }
  // Only the low three bits come from the caller; the others keep their state. Flags 10 with
  // mode.flags 5 give 8 | 5 = 13.
  params->faxMode.flags = (params->faxMode.flags & ~7u) | (mode.flags & 7u);
  params->faxMode.value = mode.value;
  return 0;
}

QIL_API int QIL_setJpegQuality(ProcessADT *process, uint32_t level, const uint8_t *luminance,
                               const uint8_t *chrominance, const int32_t *hSampling,
                               const int32_t *vSampling) {
  if (!QIL_CHECK(process != nullptr && process->tail != nullptr)) return -1;
  bool anyArray =
      luminance != nullptr || chrominance != nullptr || hSampling != nullptr || vSampling != nullptr;
  // A level above 10 passes when an array is given, since the level then fills no table.
  QIL_CHECK(level <= 10 || anyArray);
  Job *tail = process->tail;
  IOParams *params = QIL_ioParamsOf(tail);
  if (params == nullptr || !(isFileOutput(tail) || isBufferOutput(tail) || isFunctionOutput(tail))) {
    QIL_LOG(
        "QIL_setJpegQuality: WARNING - function call has no effect. This\nfunction should only be invoked "
        "right after a setFileNameOut()\nsetFileNameAppend(), setBufferOut(), or setDataOut() function "
        "call\n");
    return 0;
  }
  if (!writesJpeg(params->type)) {
    QIL_LOG(
        "QIL_setJpegQuality: WARNING - function call has no effect because output file format (type %u) "
        "writes no JPEG data\n",
        params->type);
    return 0;
  }
  // Only the arrays given are replaced; the rest keep the level 3 values of QIL_newOutputParams or
  // those of an earlier call. No lengths are passed, so each array must hold at least as many
  // bytes as the field it fills.
  QIL_JpegQuality &q = params->jpegQuality;
  if (luminance != nullptr) memcpy(q.luminance, luminance, sizeof q.luminance);
  if (chrominance != nullptr) memcpy(q.chrominance, chrominance, sizeof q.chrominance);
  if (hSampling != nullptr) memcpy(q.hSampling, hSampling, sizeof q.hSampling);
  if (vSampling != nullptr) memcpy(q.vSampling, vSampling, sizeof q.vSampling);
  if (!anyArray) {
    QIL_initJpegQuality(&q, (int)level);
    // Level 0 puts the first component at 1 by 1, one of the two first pairs
    // QIL_jpegSamplingUsable accepts; the other is 2 by 2.
    if (level == 0) q.hSampling[0] = q.vSampling[0] = 1;
  }
  /* Tables or factors of the caller's, or any level but the default, make
   * the output's JPEG differ from a copied stream. */
  if (level != 3 || anyArray) q.custom = 1;
  return 0;
}

QIL_API int QIL_setVirtualRotateAngle(ProcessADT *process, int32_t degrees) {
  if (!QIL_CHECK(process != nullptr && process->tail != nullptr)) return -1;
  IOParams *params = QIL_ioParamsOf(process->tail);
  QIL_CHECK(degrees % 90 == 0);
  if (params == nullptr || !isFileOutput(process->tail)) {
    QIL_LOG(
        "QIL_setVirtualRotateAngle: WARNING - function call has no effect. This function should only be "
        "invoked right after a setFileNameOut() or setFileNameAppend() function call\n");
    return 0;
  }
  if (params->type != QIL_ImageTiff && params->type != QIL_ImagePdf) {
    QIL_LOG(
        "QIL_setVituralRotateAngle: WARNING - function call has no effect because output file format is not "
        "TIFF nor PDF.\n");
    return 0;
  }
  if (degrees % 360 == 0) return 0;
  // Brings quarter turns into 90 to 270: -90 gives 360 - 90 = 270, and 450 gives 90. Whole turns
  // have already left above, else -360 would give 360. For TIFF the set-up adds the result to the
  // image's own orientation.
  params->pageRotation = degrees >= 0 ? degrees % 360 : 360 - (-degrees % 360);
  return 0;
}
