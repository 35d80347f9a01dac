/* Lossless JPEG rotation: the outputs behind a rotate job that follows a
 * JPEG input are served from the JPEG turned by the translation library
 * (its DCT coefficients turned where the image allows it; where it does
 * not, the library turns decoded rows and encodes them with the source's
 * own tables, so no pixel is ever trimmed). The turn is made once and
 * reused for every output. The lossless transposition that the PDF
 * shortcuts give a mirrored JPEG is here too. */
#include <stdlib.h>
#include <string.h>

#include "geometry/rotate.h"
#include "io/buffer_io.h"
#include "io/file_io.h"
#include "io/formats.h"
#include "io/io_params.h"
#include "io/ryx_adapters.h"
#include "ryx_codes.h"
#include "ryxcore.h"
#include "shortcut/dispatch_support.h"
#include "core/file_copy.h"
#include "shortcut/shortcut.h"
#include "shortcut/whole_file.h"

namespace {

const char kWho[] = "QIL_tryJpegRotateNoDecompress";

struct Rotation {
  ProcessADT *process;
  Job *input, *rotate;
  IOParams *in;
  int32_t angle;
  QIL_UserResolution user;
  QIL_WorkingAttributes work;
  ryx_info *info = nullptr;
  char **alphaNames = nullptr;
  uint8_t *block = nullptr;
  uint32_t length = 0;
  bool ownBlock = true;
  void *metadata = nullptr; /* what the turned file carries of the source */

  ~Rotation() {
    QIL_ryxReleaseInfo(&info);
    QIL_ryxReleaseMetadata(&metadata);
    free(alphaNames);
    QIL_freeAttributesCopies(&work.a);
    if (ownBlock) free(block);
  }
};

/* Angle brought into 1..359, or 0 for a multiple of 360. */
int32_t normalAngle(double degrees) {
  int64_t a = (int64_t)degrees;
  return a >= 0 ? (int32_t)(a % 360) : (int32_t)((360 - (-a % 360)) % 360);
}

bool step(bool ok, const char *call) {
  if (!ok) QIL_LOG("QIL_tryJpegRotateNoDecompress: %s failed\n", call);
  return ok;
}

/* The turned JPEG in memory, made on the first qualifying pass, with the
 * source's profile and preserved metadata: 0, 1 when the source states an
 * orientation of its own (its rows are turned upright first, which this
 * path does not do), or -1. */
int turn(Rotation &r) {
  const IOParams *in = r.in;
  const void *source = in->kind == QIL_IOFileName ? (const void *)in->path
                       : in->kind == QIL_IOBuffer ? (const void *)in->buffer
                                                  : (const void *)in->file;
  r.info = QIL_ryxSetUp(source, in->bufferSize, nullptr, QIL_ImageJpeg, in->kind, r.process->rawConverterPath,
                        (uint64_t)in->startOffset, in->keepAlpha);
  if (r.info == nullptr) return -1;
  /* The shortcut runs before the input job reads its header: the
   * preserved metadata is collected here. */
  if (r.process->metadataSlot != nullptr &&
      QIL_ryxReadMetadataInto(r.info, QIL_ImageJpeg, r.process->metadataSlot) != 0)
    return -1;
  if (QIL_ryxGetImageInfo(r.info, &r.work.a, &r.alphaNames) != 0) return -1;
  if (ryxGetSourceOrientation(r.info) > 1) return 1;
  bool ok =
      step(ryxSetDestinationType(r.info, ryxJPEG), "ryxSetDestinationType") &&
      QIL_ryxHandOnMetadata(r.info, QIL_ImageJpeg, r.process->metadataSlot, r.work.a, &r.metadata) == 0 &&
      step(ryxSetDestinationBuffer(r.info, &r.block, &r.length), "ryxSetDestinationBuffer") &&
      step(ryxSetRotate(r.info, r.angle), "ryxSetRotate") &&
      /* The library takes no resolution of 0: an axis without one keeps
       * the source's. */
      (r.user.x == 0 || step(ryxSetDestinationXDPI(r.info, (float)r.user.x), "ryxSetDestinationXDPI")) &&
      (r.user.y == 0 || step(ryxSetDestinationYDPI(r.info, (float)r.user.y), "ryxSetDestinationYDPI")) &&
      step(ryxTranslate(r.info), "ryxTranslate");
  QIL_ryxReleaseInfo(&r.info);
  if (!ok) return -1;
  if (r.block == nullptr || r.length == 0) {
    QIL_LOG("QIL_tryJpegRotateNoDecompress: ryxTranslate failed\n");
    return -1;
  }
  if (r.angle == 90 || r.angle == 270) {
    uint32_t rows = r.work.a.rows;
    r.work.a.rows = r.work.a.cols;
    r.work.a.cols = rows;
  }
  return 0;
}

bool qualifies(const Job *outJob, const IOParams *out) {
  if (out->jpegQuality.custom != 0) return false;
  const QIL_WholeFile to = qil_wholeFileRole(out->type);
  if (to == QIL_WholeFile::JpegStream) return true;
  return outJob->GetRow == QIL_writeFileRow && out->compressType == QIL_CompressJpeg &&
         (to == QIL_WholeFile::TiffPages || to == QIL_WholeFile::PdfDocument);
}

void warnRotateDpi(const Rotation &r) {
  if (r.user.any())
    QIL_LOG(
        "QIL_tryJpegRotateNoDecompress: WARNING - direct JPEG rotate does not insertuser "
        "specified dpi info into output image file\n");
}

int serveFile(Rotation &r, IOParams *out) {
  void *dst = QIL_outputSide(out);
  r.work.warnDiffers(kWho, r.user);
  const QIL_WholeFile to = qil_wholeFileRole(out->type);
  if (to == QIL_WholeFile::JpegStream) {
    warnRotateDpi(r);
    return QIL_bufferToFileCopy(r.block, r.length, dst, out->kind);
  }
  r.work.takeResolution(r.user);
  if (to == QIL_WholeFile::TiffPages) {
    uint32_t served = 1;
    return QIL_ryxTranslate(r.block, r.length, QIL_IOBuffer, QIL_ImageJpeg, 1, &r.work.a, dst, nullptr,
                            out->kind, QIL_ImageTiff, QIL_CompressJpeg, 0, out->append, &served,
                            r.process->rawConverterPath, 0, r.in->keepAlpha);
  }
  QIL_PdfOutputParams &pdf = out->oparams.pdf;
  return QIL_insertImageToPdf(r.block, r.length, 0, QIL_ImageJpeg, &r.work.a, QIL_IOBuffer, dst, out->kind,
                              out->pdfId, out->pageRotation, &pdf.options, &pdf.encryption, out->append,
                              pdf.producer);
}

int serveBuffer(Rotation &r, Job *outJob, IOParams *out) {
  warnRotateDpi(r);
  *out->outSizeSlot = r.length;
  if (outJob->next != nullptr) {
    uint8_t *copy = (uint8_t *)malloc(r.length);
    if (copy == nullptr) {
      QIL_LOG("tryJpegRotateNoDecompress: can't malloc %d bytes forbufout\n", (int)r.length);
      return -1;
    }
    memcpy(copy, r.block, r.length);
    *out->outBufferSlot = copy;
  } else {
    *out->outBufferSlot = r.block;
    r.ownBlock = false;
  }
  return 0;
}

bool sameSide(const IOParams *a, const IOParams *b) {
  if (a->kind == QIL_IOFileName && b->kind == QIL_IOFileName) return QIL_sameFile(a->path, 1, b->path, 1);
  if (a->kind == QIL_IOStream && b->kind == QIL_IOStream) return QIL_sameFile(a->file, 3, b->file, 3);
  if (a->kind == QIL_IOBuffer || b->kind == QIL_IOBuffer) return false;
  const void *as = a->kind == QIL_IOFileName ? (const void *)a->path : (const void *)a->file;
  const void *bs = b->kind == QIL_IOFileName ? (const void *)b->path : (const void *)b->file;
  return QIL_sameFile(as, a->kind, bs, b->kind);
}

/* One pass: 1 served, 0 nothing more, -1 failure. */
int pass(Rotation &r) {
  Job *outJob = r.rotate->next;
  if (outJob == nullptr) return 0;
  const bool fileOut = outJob->GetRow == QIL_writeFileRow;
  if (!fileOut && outJob->GetRow != QIL_writeBufferRow) return 0;
  IOParams *out = QIL_ioParamsOf(outJob);
  if (out == nullptr) return 0;
  if (fileOut && sameSide(r.in, out)) {
    QIL_LOG("QIL_tryJpegRotateNoDecompress: ERROR - input and output file names must be different\n");
    return -1;
  }
  if (!qualifies(outJob, out)) return 0;
  r.user.update(outJob->attributes);
  if (r.block == nullptr) {
    const int turned = turn(r);
    if (turned != 0) return turned > 0 ? 0 : -1;
  }
  if ((fileOut ? serveFile(r, out) : serveBuffer(r, outJob, out)) < 0) return -1;
  if (fileOut && !QIL_commitStagedOutput(out)) return -1;
  qil_unlinkServedJob(r.process, outJob);
  r.user.writeInto(r.rotate->attributes);
  r.process->jpegRotatedLosslessly = 1;
  return r.ownBlock ? 1 : 0;
}

}  // namespace

int QIL_transposeJpeg(const void *source, uint32_t sourceSize, uint32_t sourceKind, uint32_t startOffset,
                      const char *converterPath, const char *into) {
  ryx_info *info =
      QIL_ryxSetUp(source, sourceSize, nullptr, QIL_ImageJpeg, sourceKind, converterPath, startOffset, 0);
  if (info == nullptr) return -1;
  const bool ok = ryxSetDestinationType(info, ryxJPEG) && ryxSetDestinationFile(info, into) &&
                  ryxSetTranspose(info, 1) && ryxTranslate(info);
  /* Releasing the record closes the file it wrote. */
  QIL_ryxReleaseInfo(&info);
  return ok ? 0 : -1;
}

int32_t QIL_pageTurnOfMirrored(int32_t turn, bool transposed) {
  const int32_t t = ((turn % 360) + 360) % 360;
  return ((transposed ? 450 : 360) - t) % 360;
}

int QIL_tryJpegRotateNoDecompress(ProcessADT *process) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  Job *input = process->head;
  if (input == nullptr || input->next == nullptr || input->next->GetRow != QIL_rotateGetRow) return 0;
  if (input->GetRow != QIL_readFileRow && input->GetRow != QIL_readBufferRow) return 0;
  IOParams *in = QIL_ioParamsOf(input);
  if (in == nullptr || qil_wholeFileRole(in->type) != QIL_WholeFile::JpegStream) return 0;
  Job *rotate = input->next;
  const RotateParams *params = (const RotateParams *)rotate->params;
  if (!QIL_CHECK(params != nullptr)) return -1;
  Rotation r{process, input, rotate, in, 0, QIL_UserResolution(input->attributes), {}};
  r.user.x = rotate->attributes.xdpi != 0 ? rotate->attributes.xdpi : input->attributes.xdpi;
  r.user.y = rotate->attributes.ydpi != 0 ? rotate->attributes.ydpi : input->attributes.ydpi;
  r.angle = normalAngle(params->angle);
  if (r.angle == 0) {
    QIL_LOG("QIL_tryJpegRotateNoDecompress: ERROR - rotation by 0 degree illegal\n");
    return -1;
  }
  for (;;) {
    int result = pass(r);
    if (result <= 0) return result;
  }
}
