/* The whole-file shortcut dispatch: before any row is pulled, every output
 * job standing right behind the input job that can be served from the
 * encoded input as a whole (a copy, a re-wrap, a translation, a TIFF
 * transform or a PDF insertion) is served and removed from the streamline.
 * What the format table marks as a whole-file role decides what may be
 * served; everything else is left to the row-by-row run. */
#include <stdlib.h>
#include <string.h>

#include <utility>

#include "io/buffer_io.h"
#include "io/file_io.h"
#include "io/formats.h"
#include "io/function_io.h"
#include "io/io_params.h"
#include "io/ryx_adapters.h"
#include "shortcut/dispatch_support.h"
#include "core/file_copy.h"
#include "shortcut/shortcut.h"
#include "shortcut/whole_file.h"

namespace {

using Role = QIL_WholeFile;

const char kWho[] = "QIL_tryConvertImageNoDecompress";

/* The dispatch's own state across its passes. */
struct Dispatch {
  ProcessADT *process;
  Job *input;
  IOParams *in;
  QIL_UserResolution user;
  QIL_WorkingAttributes work;
  bool checked = false;
  QIL_StreamVerdict verdict = QIL_StreamVerdict::Sound;
  /* A JPEG input whose orientation mirrors it, transposed once for every
   * PDF output. */
  char transposed[QIL_TEMP_NAME_MAX] = "";

  ~Dispatch() { QIL_removeTempFile(transposed); }

  /* What reading the input's stored data through, once, as its reader
   * would read it, found. Sound data may be handed on as it is; a stream
   * read only past damage is left to the row-by-row run, which decodes what
   * it can; a stream the reader refuses fails the conversion here (its
   * reasons logged), since decoding it would meet the same refusal. */
  QIL_StreamVerdict storedData() {
    if (!checked) {
      const void *source = in->kind == QIL_IOFileName ? (const void *)in->path
                           : in->kind == QIL_IOBuffer ? (const void *)in->buffer
                                                      : (const void *)in->file;
      verdict = QIL_ryxCheckStream(source, in->bufferSize, in->type, in->kind, (uint64_t)in->startOffset,
                                   process->rawConverterPath);
      checked = true;
    }
    return verdict;
  }
};

bool isFileInput(const Job *job) { return job->GetRow == QIL_readFileRow; }
bool isBufferInput(const Job *job) { return job->GetRow == QIL_readBufferRow; }

void warnDpi(const Dispatch &d, const char *what) {
  if (d.user.any()) QIL_LOG("QIL_tryConvertImageNoDecompress: WARNING - %s\n", what);
}

/* Whether the output may be served; it leaves the dispatch without side
 * effects when it may not. */
bool qualifies(Dispatch &d, const Job *outJob, const IOParams *out, bool ruleB) {
  const IOParams *in = d.in;
  const bool custom = out->jpegQuality.custom != 0;
  const Role from = qil_wholeFileRole(in->type), to = qil_wholeFileRole(out->type);
  const bool bufferIn = in->kind == QIL_IOBuffer;
  if (ruleB) return !custom;
  /* Preserved metadata reaches an output through its writer: only a copy
   * of the same kind of file carries it along unchanged, and a JPEG
   * wrapped into TIFF what a TIFF page keeps (its EXIF block, XMP packet
   * and comment). */
  if (d.process->metadataSlot != nullptr && from != to &&
      !(from == Role::JpegStream && to == Role::TiffPages))
    return false;
  switch (from) {
    case Role::G4Stream:
      if (to == Role::G4Stream) return true;
      if (to == Role::TiffPages)
        return !bufferIn && (out->compressType == QIL_CompressDefault || out->compressType == QIL_CompressG4);
      if (to == Role::PdfDocument)
        return (out->compressType == QIL_CompressDefault || out->compressType == QIL_CompressG4) &&
               in->kind != QIL_IOStream;
      return false;
    case Role::JpegStream:
      if (custom) return false;
      if (to == Role::JpegStream) return true;
      /* A JPEG whose EXIF block states an orientation is stood upright
       * row by row into TIFF: its data wrapped as it is would show turned.
       * A PDF page turns it instead (see uprightJpeg). Data the output does
       * not store as it is (CMYK in TIFF) is left to the normal run, which
       * refuses the compression before it writes; a stream input is not
       * handed to the PDF writer whole. */
      if (to != Role::TiffPages && to != Role::PdfDocument) return false;
      if (out->compressType != QIL_CompressJpeg || (to == Role::PdfDocument && in->kind == QIL_IOStream))
        return false;
      return d.work.peekJpeg(in, d.process) == 0 &&
             (d.work.orientationCode <= 1 || to == Role::PdfDocument) &&
             qil_storesJpegData(out->type, d.work.a.channels);
    case Role::TiffPages:
    case Role::PdfDocument:
      if (bufferIn || custom || out->compressType == QIL_CompressG3) return false;
      if (outJob->attributes.xdpi != 0 || outJob->attributes.ydpi != 0) return false;
      if (to == Role::TiffPages) return from != Role::TiffPages || out->pageRotation == 0;
      /* A TIFF page going to JPEG or G4 would be decoded and encoded again
       * by the translation library, which takes fewer layouts than the
       * normal run (alpha, depths): the normal run does it. */
      if (from == Role::TiffPages) return to == Role::PdfDocument;
      return to == Role::PdfDocument || to == Role::JpegStream || to == Role::G4Stream;
    default:
      return false;
  }
}

void *sideOf(IOParams *p) { return p->kind == QIL_IOFileName ? (void *)p->path : (void *)p->file; }

/* What a PDF page receives of an encoded input (a path or a buffer from an
 * offset) and the attributes it is placed with. */
struct PageSource {
  const void *source;
  uint32_t size, kind, offset;
  ImageAttributes a;
};

/* A JPEG whose EXIF orientation turns it goes into PDF as it is, turned by
 * the page's rotation; one whose orientation mirrors it goes in transposed
 * without decoding, and turned. 0, or 1 when the JPEG cannot be transposed
 * (the normal run stands it upright, its reasons logged), or -1. */
int uprightJpeg(Dispatch &d, PageSource &page) {
  const int32_t code = d.work.orientationCode;
  if (qil_wholeFileRole(d.in->type) != Role::JpegStream || code <= 1) return 0;
  const int32_t turn = QIL_degreesOfOrientation(code);
  page.a.orientation = turn;
  if (!QIL_orientationMirrors(code)) return 0;
  if (d.transposed[0] == '\0') {
    if (QIL_makeTempFile(d.transposed) != 0) {
      QIL_LOG("QIL_tryConvertImageNoDecompress: unable to create temp file\n");
      return -1;
    }
    if (QIL_transposeJpeg(page.source, page.size, page.kind, page.offset, d.process->rawConverterPath,
                          d.transposed) != 0) {
      QIL_removeTempFile(d.transposed);
      d.transposed[0] = '\0';
      return 1;
    }
  }
  page = {d.transposed, 0, QIL_IOFileName, 0, page.a};
  std::swap(page.a.rows, page.a.cols);
  std::swap(page.a.xdpi, page.a.ydpi);
  page.a.orientation = QIL_pageTurnOfMirrored(turn, true);
  return 0;
}

/* Inserts a JPEG or G4 input as a PDF page. */
int insertIntoPdf(Dispatch &d, PageSource page, IOParams *out, uint32_t *served) {
  d.work.warnDiffers(kWho, d.user);
  d.work.takeResolution(d.user);
  page.a = d.work.a;
  const int upright = uprightJpeg(d, page);
  if (upright != 0) {
    if (upright > 0) *served = 0;
    return upright < 0 ? -1 : 0;
  }
  QIL_PdfOutputParams &pdf = out->oparams.pdf;
  return QIL_insertImageToPdf(page.source, page.size, page.offset, d.in->type, &page.a, page.kind,
                              QIL_outputSide(out), out->kind, out->pdfId, out->pageRotation, &pdf.options,
                              &pdf.encryption, out->append, pdf.producer);
}

/* Serves an output of a PDF file input. */
int serveFromPdf(Dispatch &d, IOParams *out, uint32_t *served) {
  IOParams *in = d.in;
  void *src = sideOf(in), *dst = QIL_outputSide(out);
  const Role to = qil_wholeFileRole(out->type);
  const char *conv = d.process->rawConverterPath;
  const uint32_t offset = (uint32_t)in->startOffset, keep = in->keepAlpha;
  if (to == Role::PdfDocument) {
    warnDpi(d,
            "direct copy/conversion of PDF to PDF does not insert user specified dpi info into output image "
            "file");
    QIL_PdfOutputParams &pdf = out->oparams.pdf;
    return QIL_transformPdfToPdf(src, in->kind, in->page, dst, out->kind, out->pdfId, out->compressType,
                                 out->pageRotation, &pdf.options, &pdf.encryption, out->append, served,
                                 pdf.producer);
  }
  if (to == Role::TiffPages) {
    warnDpi(d,
            "direct extraction of image from PDF file does not insert user specified dpi info into output "
            "image file");
    return QIL_extractImageFromPdf(src, in->kind, in->page, in->pdfId, dst, out->kind, QIL_ImageTiff,
                                   out->compressType, out->pageRotation, out->append, served, conv, offset,
                                   keep);
  }
  if (to == Role::JpegStream)
    warnDpi(d, "direct copy/extract to JPEG do not insert user specified dpi info into output image file");
  return QIL_extractImageFromPdf(src, in->kind, in->page, in->pdfId, dst, out->kind, out->type,
                                 QIL_CompressDefault, 0, 0, served, conv, offset, keep);
}

/* Serves a file-input output. */
int serveFromFile(Dispatch &d, Job *outJob, IOParams *out, uint32_t *served) {
  IOParams *in = d.in;
  void *src = sideOf(in), *dst = QIL_outputSide(out);
  const Role from = qil_wholeFileRole(in->type), to = qil_wholeFileRole(out->type);
  const char *conv = d.process->rawConverterPath;
  const uint32_t offset = (uint32_t)in->startOffset, keep = in->keepAlpha;
  (void)outJob;
  if (from == Role::PdfDocument) return serveFromPdf(d, out, served);
  if (to == Role::JpegStream || to == Role::G4Stream) {
    if (to == Role::JpegStream)
      warnDpi(d, "direct copy/extract to JPEG do not insert user specified dpi info into output image file");
    if (from == to)
      return QIL_fileToFileCopy(src, in->kind, dst, out->kind, from == Role::JpegStream ? offset : 0);
    return QIL_ryxTranslate(src, 0, in->kind, in->type, in->page, nullptr, dst, nullptr, out->kind, out->type,
                            QIL_CompressDefault, 0, 0, served, conv, offset, keep);
  }
  if (to == Role::TiffPages) {
    if (from == Role::TiffPages) {
      warnDpi(d,
              "direct copy/append from TIFF to TIFF does not insert user specified dpi info into output "
              "image file");
      return QIL_transformTiffToTiff(src, in->kind, in->page, dst, out->kind, out->compressType,
                                     out->pageRotation, out->append, served, conv, offset, keep);
    }
    d.work.takeResolution(d.user);
    return QIL_ryxTranslate(src, 0, in->kind, in->type, 1, &d.work.a, dst, nullptr, out->kind, QIL_ImageTiff,
                            from == Role::G4Stream ? QIL_CompressG4 : QIL_CompressJpeg, out->pageRotation,
                            out->append, served, conv, offset, keep, true);
  }
  if (from == Role::TiffPages) {
    QIL_PdfOutputParams &pdf = out->oparams.pdf;
    warnDpi(d, "user specified dpi may override dpi information in input TIFF image");
    return QIL_transformTiffToPdf(src, in->kind, in->page, dst, out->kind, out->pdfId, out->compressType,
                                  d.user.x, d.user.y, out->pageRotation, &pdf.options, &pdf.encryption,
                                  out->append, served, conv, pdf.producer, offset,
                                  d.input->attributes.bitsPerSample, keep);
  }
  return insertIntoPdf(d, {src, 0, in->kind, offset, {}}, out, served);
}

/* Serves a buffer-input output (file output, or Rule B's buffer output). */
int serveFromBuffer(Dispatch &d, Job *outJob, IOParams *out, bool ruleB, uint32_t *served) {
  IOParams *in = d.in;
  const Role to = qil_wholeFileRole(out->type);
  const char *conv = d.process->rawConverterPath;
  if (ruleB) {
    if (out->encodeType == QIL_EncodeAscii85)
      return encodeBufferAscii85(in->buffer, in->bufferSize, out->outBufferSlot, out->outSizeSlot, conv,
                                 (uint32_t)in->startOffset, in->keepAlpha);
    uint8_t *copy = (uint8_t *)malloc(in->bufferSize ? in->bufferSize : 1);
    if (copy == nullptr) {
      QIL_LOG("tryConvertImageNoDecompress: can't malloc %d bytes forbufout\n", (int)in->bufferSize);
      return -1;
    }
    memcpy(copy, in->buffer, in->bufferSize);
    *out->outSizeSlot = in->bufferSize;
    *out->outBufferSlot = copy;
    return 0;
  }
  void *dst = QIL_outputSide(out);
  (void)outJob;
  if (to == Role::JpegStream || to == Role::G4Stream) {
    warnDpi(d, "pure file copy do not insert user specified dpi info into output image file");
    return QIL_bufferToFileCopy(in->buffer, in->bufferSize, dst, out->kind);
  }
  if (to == Role::TiffPages) {
    d.work.takeResolution(d.user);
    return QIL_ryxTranslate(in->buffer, in->bufferSize, QIL_IOBuffer, in->type, 1, &d.work.a, dst, nullptr,
                            out->kind, QIL_ImageTiff, QIL_CompressJpeg, out->pageRotation, out->append,
                            served, conv, 0, in->keepAlpha, true);
  }
  return insertIntoPdf(d, {in->buffer, in->bufferSize, QIL_IOBuffer, 0, {}}, out, served);
}

/* One pass: 1 served an output, 0 nothing more to serve, -1 failure. */
int pass(Dispatch &d) {
  Job *outJob = d.input->next;
  if (outJob == nullptr) return 0;
  IOParams *out = QIL_ioParamsOf(outJob);
  if (out == nullptr) return 0;
  const bool fileIn = isFileInput(d.input), bufferIn = isBufferInput(d.input);
  const bool ruleA = (fileIn || bufferIn) && outJob->GetRow == QIL_writeFileRow;
  const bool ruleB = bufferIn && d.in->type == QIL_ImageJpeg && outJob->GetRow == QIL_writeBufferRow &&
                     out->type == QIL_ImageJpeg;
  if (!ruleA && !ruleB) return 0;
  if (ruleA && fileIn && QIL_sameFile(sideOf(d.in), d.in->kind, sideOf(out), out->kind)) {
    QIL_LOG("QIL_tryConvertImageNoDecompress: ERROR - input and output file names must be different\n");
    return -1;
  }
  if (!qualifies(d, outJob, out, ruleB)) return 0;
  /* A TIFF page is wrapped by the translation library, which reads the
   * stream through itself on the record that wraps it. */
  const bool wrapReadsThrough = ruleA && qil_wholeFileRole(out->type) == Role::TiffPages &&
                                qil_wholeFileRole(d.in->type) == Role::JpegStream;
  if (!wrapReadsThrough) {
    const QIL_StreamVerdict found = d.storedData();
    if (found == QIL_StreamVerdict::Refused) return -1;
    if (found != QIL_StreamVerdict::Sound) return 0;
  }
  d.user.update(outJob->attributes);
  if (qil_wholeFileRole(d.in->type) == Role::G4Stream) d.work.takeGeometry(d.input);
  d.work.a.whiteIsZero = d.input->attributes.whiteIsZero;
  uint32_t served = 1;
  int result =
      fileIn ? serveFromFile(d, outJob, out, &served) : serveFromBuffer(d, outJob, out, ruleB, &served);
  if (result < 0) return -1;
  if (served == 0) return 0;
  /* A named output written beside its target takes the target's place. */
  if (ruleA && !QIL_commitStagedOutput(out)) return -1;
  qil_unlinkServedJob(d.process, outJob);
  d.user.writeInto(d.input->attributes);
  d.process->servedWithoutDecoding = 1;
  return 1;
}

}  // namespace

int QIL_tryConvertImageNoDecompress(ProcessADT *process) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  Job *input = process->head;
  if (input == nullptr || !(isFileInput(input) || isBufferInput(input))) return 0;
  IOParams *in = QIL_ioParamsOf(input);
  if (in == nullptr) return 0;
  Dispatch d{process, input, in, QIL_UserResolution(input->attributes), QIL_WorkingAttributes()};
  for (;;) {
    int r = pass(d);
    if (r <= 0) return r;
  }
}
