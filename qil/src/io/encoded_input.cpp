/* Inputs read through the translation library: the header set-up shared by
 * the file and memory-buffer inputs, the read-ahead window of rows that both
 * readers (and the raw file reader) hand out, and the first row of a JPEG
 * source asked for turned rows, with its fall-back to unturned rows. */
#include <stdlib.h>
#include <string.h>

#include "io/formats.h"
#include "io/buffer_io.h"
#include "io/encoded_input.h"
#include "io/ryx_adapters.h"
#include "io/upright_turn.h"
#include "ryxcore.h"

namespace {

const void *sourceOf(const IOParams *params) {
  switch (params->kind) {
    case QIL_IOFileName:
      return params->path;
    case QIL_IOStream:
      return params->file;
    case QIL_IOBuffer:
      return params->buffer;
    default:
      return nullptr;
  }
}

ryx_info *newReader(IOParams *params, uint32_t type) {
  return QIL_ryxSetUp(sourceOf(params), params->bufferSize, nullptr, type, params->kind,
                      params->rawConverterPath, (uint64_t)params->startOffset, params->keepAlpha);
}

/* TIFF: choose the page (0 reads page 1) and read its header. */
bool setUpTiffPage(IOParams *params, ImageAttributes *a, char ***alphaNames, const char *who) {
  if (!ryxGetImageInfo(params->info)) {
    QIL_LOG("%s: ERROR - cannot get input image info\n", who);
    QIL_ryxLogMessages(params->info);
    return false;
  }
  const int32_t count = ryxGetNumPages(params->info);
  params->pageCount = count > 0 ? (uint32_t)count : 0;
  const uint32_t page = params->page ? params->page : 1;
  if ((int64_t)page > (int64_t)count) {
    QIL_LOG("%s: ERROR - cannot extract image %d from TIFF file %s which contains only %d image(s)\n", who,
            (int)page, params->path, (int)count);
    return false;
  }
  if (!ryxSetCurrentPage(params->info, (int32_t)page)) {
    QIL_ryxLogMessages(params->info);
    return false;
  }
  return QIL_ryxGetImageInfo(params->info, a, alphaNames) == 0;
}

/* Headerless sources: the caller's geometry, a fax mode for G3 and G4, a
 * predictor for Flate. */
bool setUpHeaderless(IOParams *params, const ImageAttributes &a, const char *who) {
  ryx_info *info = params->info;
  if (params->type == QIL_ImageFlateRaw && params->predictor != 0) {
    int32_t code = 0;
    if (rawColorSpaceCode(a.channels, a.bitsPerSample, &code) != 0) {
      QIL_LOG("%s: error with color space\n", who);
      return false;
    }
    /* The predictors work on samples of at most 8 bits. */
    if (a.bitsPerSample == 16) {
      QIL_LOG("%s: ERROR - no predictor for 16-bit Flate input\n", who);
      return false;
    }
    if (!ryxSetFlateSourceInfo(info, code, (int32_t)a.cols, (int32_t)a.rows, params->predictor)) {
      QIL_LOG("%s: ryxSetFlateSourceInfo() failed\n", who);
      return false;
    }
    return true;
  }
  if (!ryxSetSourceInfo(info, (int32_t)a.cols, (int32_t)a.rows)) {
    QIL_LOG("%s: ryxSetSourceInfo() failed\n", who);
    return false;
  }
  if (qil_isFaxStream(params->type)) {
    ryx_faxmode mode = {params->faxMode.flags & 7u, (int32_t)params->faxMode.value};
    ryxSetSourceFaxMode(info, mode);
    ryxSetBWSourceBlack1White0(info);
  }
  return true;
}

/* White-is-zero after the header: the caller's ink flag where the format
 * has no say (JPEG, compressed raw; BMP in a buffer), 1 for fax streams,
 * 0 for PNG, the file's for the rest. */
uint32_t whiteIsZeroAfterHeader(const IOParams *params, uint32_t callers, uint32_t files) {
  const QIL_Format *format = qil_format(params->type);
  switch (format != nullptr ? format->ink : QIL_InkRule::FromFile) {
    case QIL_InkRule::FromCaller:
      return callers;
    case QIL_InkRule::FromCallerInBuffer:
      return params->kind == QIL_IOBuffer ? callers : files;
    case QIL_InkRule::WhiteIsZero:
      return 1;
    case QIL_InkRule::BlackIsZero:
      return 0;
    case QIL_InkRule::FromFile:
      break;
  }
  return files;
}

bool makeWindow(Job *job) {
  if (job->rowWindow != nullptr) return true;
  job->rowWindow = (rowCDT **)calloc(QIL_READ_AHEAD, sizeof(rowCDT *));
  if (job->rowWindow == nullptr) {
    QIL_LOG("setFileIn: can't malloc %d bytes forbufIn\n", (int)(QIL_READ_AHEAD * sizeof(rowCDT *)));
    return false;
  }
  job->windowSize = QIL_READ_AHEAD;
  job->rowsHeld = 0;
  return true;
}

/* Rows and bytes per row as the reader delivers them: a JPEG read turned by
 * a quarter turn delivers columns as rows. Every other source delivers its
 * rows unturned, whatever turn the rotate job behind it noted, and the
 * rotate job turns them. False when a turned row is too long for one read. */
bool deliveredGeometry(const Job *job, const IOParams *params, uint32_t *R, uint32_t *B) {
  const ImageAttributes &a = job->attributes;
  *R = a.rows;
  *B = a.bytesPerRow;
  if (params->type != QIL_ImageJpeg || params->jpegReadRotation % 180 == 0) return true;
  const uint64_t bytes = (uint64_t)a.rows * a.channels;
  if (bytes > 0x7FFFFFFF) {
    QIL_LOG("QIL_readFileRow: ERROR - turned rows of %u columns too long\n", a.rows);
    return false;
  }
  *R = a.cols;
  *B = (uint32_t)bytes;
  return true;
}

/* The first JPEG row, read before the window is filled. */
rowCDT *firstJpegRow(Job *job, IOParams *params, const char *who) {
  rowCDT *row;
  if (params->jpegReadRotation == 0) {
    row = qil_newRow(job->attributes.bytesPerRow);
    if (row == nullptr) return nullptr;
    if (!ryxReadNextScanLine(params->info, row->data, (int32_t)job->attributes.bytesPerRow)) {
      QIL_LOG("%s: ryxcore error reading first JPEG input row\n", who);
      QIL_ryxLogMessages(params->info);
      qil_freeRow(row);
      return nullptr;
    }
    return row;
  }
  row = qil_newRow(0);
  if (row == nullptr) return nullptr;
  uint32_t stillRotated = 0;
  if (QIL_tryRotateJpegRead(job, row, params->kind, &stillRotated) != 0) {
    qil_freeRow(row);
    return nullptr;
  }
  if (!stillRotated) params->jpegReadRotation = 0;
  return row;
}

bool readEncodedBufferLine(Job *job, uint8_t *data, uint32_t bytes, uint32_t rowNumber) {
  IOParams *params = (IOParams *)job->params;
  if (QIL_ryxReadPlannedRow(params, job->attributes, data, bytes)) return true;
  QIL_LOG("QIL_readBufferRow: ryxcore error reading next input row %d\n", (int)rowNumber);
  QIL_ryxLogMessages(params->info);
  return false;
}

}  // namespace

ImageAttributes *QIL_setUpEncodedInput(ProcessADT *process, Job *job, const char *who) {
  IOParams *params = QIL_ioParamsOf(job);
  if (!QIL_CHECK(params != nullptr)) return nullptr;
  ImageAttributes *a = &job->attributes;
  const uint32_t callersWhite = a->whiteIsZero, requestedDepth = a->bitsPerSample;
  const uint32_t xdpi = a->xdpi, ydpi = a->ydpi;
  QIL_ryxReleaseInfo(&params->info);
  free(params->deliveredRow);
  params->deliveredRow = nullptr;
  const QIL_Format *format = qil_format(params->type);
  params->channelPlan = {format != nullptr ? format->channelRule : QIL_ChannelRule::AsDelivered,
                         params->keepAlpha, 0, 0, 0};
  params->info = newReader(params, params->type);
  if (params->info == nullptr) return nullptr;
  if (params->metadataSlot != nullptr && QIL_ryxReadMetadata(params) < 0) return nullptr;
  /* Readers choose their sample size when they read the header: 16-bit
   * samples are asked for before it, and only when the caller wants them. */
  const bool wantWide = !qil_isHeaderless(params->type) && requestedDepth == 16;
  if (wantWide) ryxSetDestinationBitsPerSample(params->info, 16);

  if (params->type == QIL_ImageTiff) {
    if (!setUpTiffPage(params, a, &job->alphaNameArray, who)) return nullptr;
  } else if (qil_isHeaderless(params->type)) {
    if (!setUpHeaderless(params, *a, who)) return nullptr;
  } else if (QIL_ryxGetImageInfo(params->info, a, &job->alphaNameArray, &params->channelPlan) != 0) {
    return nullptr;
  }
  if (!qil_isHeaderless(params->type) && a->bitsPerSample == 16) {
    /* Not asked for: the library reduces the samples to 8 bits. */
    if (!wantWide) {
      a->bitsPerSample = 8;
      a->bytesPerRow /= 2;
    }
  }
  a->whiteIsZero = whiteIsZeroAfterHeader(params, callersWhite, a->whiteIsZero);
  if (xdpi != 0) a->xdpi = xdpi;
  if (ydpi != 0) a->ydpi = ydpi;
  /* A file that states an orientation (a TIFF orientation tag, a JPEG's
   * EXIF orientation) is stood upright: turned, then mirrored where the
   * orientation mirrors it. */
  const bool mirrored = QIL_orientationMirrors(ryxGetSourceOrientation(params->info));
  if (a->orientation != 0 || mirrored) {
    if (params->type == QIL_ImageTiff)
      QIL_LOG("%s: WARNING - orientation tag in input TIFF may not produce desired results\n", who);
    job->attributesSet = 1;
    Job *last = job;
    if (a->orientation != 0) {
      if (qil_insertUprightTurn(process, job) < 0) return nullptr;
      last = job->next;
    }
    if (mirrored) {
      if (qil_insertUprightMirror(process, last) < 0) return nullptr;
      last = last->next;
    }
    return &last->attributes;
  }
  a->orientation = 0;
  return a;
}

rowCDT *QIL_readAheadRow(Job *job, QIL_RowReader reader, const char *who) {
  IOParams *params = QIL_ioParamsOf(job);
  if (!QIL_CHECK(params != nullptr && reader != nullptr)) return nullptr;
  if (!makeWindow(job)) return nullptr;
  const uint32_t n = params->rowsDone;
  bool firstJpeg = false;
  if (n == 0 && params->type == QIL_ImageJpeg && job->rowsHeld == 0 && job->attributes.rows != 0) {
    rowCDT *first = firstJpegRow(job, params, who);
    if (first == nullptr) return nullptr;
    job->rowWindow[0] = first;
    job->rowsHeld = 1;
    firstJpeg = true;
  }
  uint32_t R, B;
  if (!deliveredGeometry(job, params, &R, &B)) return nullptr;
  if (n < R && (job->rowsHeld == 0 || firstJpeg)) {
    /* The window holds at most QIL_READ_AHEAD rows, the first JPEG row
     * among them, and never more than the image has left. */
    const uint32_t want = R - n < QIL_READ_AHEAD ? R - n : QIL_READ_AHEAD;
    while (job->rowsHeld < want) {
      rowCDT *row = qil_newRow(B);
      if (row == nullptr) return nullptr;
      if (!reader(job, row->data, B, n + job->rowsHeld)) {
        qil_freeRow(row);
        return nullptr;
      }
      job->rowWindow[job->rowsHeld++] = row;
    }
  }
  rowCDT *row;
  if (n < R) {
    row = job->rowWindow[0];
    memmove(job->rowWindow, job->rowWindow + 1, (QIL_READ_AHEAD - 1) * sizeof(rowCDT *));
    job->rowWindow[QIL_READ_AHEAD - 1] = nullptr;
    job->rowsHeld--;
    if (n == R - 1 && !qil_keepBytes(&job->lastRowData, row->data, B)) {
      QIL_LOG("%s: can't malloc %d bytes fordata buffer\n", who + 4, (int)B);
      qil_freeRow(row);
      return nullptr;
    }
  } else {
    row = qil_newRowCopy(job->lastRowData, B);
    if (row == nullptr) return nullptr;
    if (job->lastRowTag != nullptr) {
      row->tag = qil_dupBytes(job->lastRowTag, job->attributes.cols);
      if (row->tag == nullptr) {
        QIL_LOG("%s: can't malloc %d bytes forpadding row tag buffer\n", who + 4, (int)job->attributes.cols);
        qil_freeRow(row);
        return nullptr;
      }
    }
  }
  params->rowsDone++;
  return row;
}

int QIL_tryRotateJpegRead(Job *job, rowCDT *row, uint32_t kind, uint32_t *stillRotated) {
  IOParams *params = QIL_ioParamsOf(job);
  if (!QIL_CHECK(params != nullptr && row != nullptr && stillRotated != nullptr)) return -1;
  QIL_CHECK(params->type == QIL_ImageJpeg);
  const ImageAttributes &a = job->attributes;
  const uint64_t width = params->jpegReadRotation % 180 == 0 ? a.cols : a.rows;
  uint64_t L = width * a.channels;
  auto giveRowBlock = [&](uint64_t bytes) {
    free(row->data);
    row->data = bytes <= 0x7FFFFFFF ? (uint8_t *)malloc(bytes ? bytes : 1) : nullptr;
    if (row->data == nullptr) QIL_LOG("QIL_tryRotateJpegRead: can't malloc %d bytes forline\n", (int)bytes);
    return row->data != nullptr;
  };
  auto fail = [&]() {
    free(row->data);
    row->data = nullptr;
    return -1;
  };
  if (!giveRowBlock(L)) return fail();
  if (ryxReadNextScanLine(params->info, row->data, (int32_t)L)) {
    *stillRotated = 1;
    return 0;
  }
  uint32_t *turnsHeldImage = job->next != nullptr ? qil_turnsHeldImage(job->next) : nullptr;
  if (turnsHeldImage == nullptr || *turnsHeldImage != 0) {
    QIL_LOG("QIL_tryRotateJpegRead: error reading scanline 0 from input JPEG\n");
    QIL_ryxLogMessages(params->info);
    return fail();
  }
  int32_t messageKind = 0;
  ryxGetMessage(params->info, nullptr, &messageKind, nullptr);
  if (messageKind < ryxMSGERROR || messageKind > ryxMSGINFO) {
    QIL_LOG("QIL_tryRotateJpegRead: error reading rotated JPEG scanline 0 from input JPEG\n");
    return fail();
  }
  /* The library cannot turn this JPEG: read it again unturned from its
   * start and let the rotate job turn the held image. Why it could not is
   * no failure of the run. */
  ryxClearMessages(params->info);
  QIL_CHECK(kind == QIL_IOBuffer || kind == QIL_IOFileName || kind == QIL_IOStream);
  QIL_ryxReleaseInfo(&params->info);
  L = (uint64_t)a.cols * a.channels;
  if (!giveRowBlock(L)) return fail();
  params->info = newReader(params, QIL_ImageJpeg);
  if (params->info == nullptr) return fail();
  if (params->metadataSlot != nullptr && QIL_ryxReadMetadata(params) < 0) return fail();
  if (!ryxGetImageInfo(params->info) || !ryxReadNextScanLine(params->info, row->data, (int32_t)L)) {
    QIL_LOG("QIL_tryRotateJpegRead: error reading unrotated JPEG scanline 0 from input JPEG\n");
    QIL_ryxLogMessages(params->info);
    return fail();
  }
  *turnsHeldImage = 1;
  *stillRotated = 0;
  return 0;
}

ImageAttributes *QIL_bufferInEncodedGetAttribute(ProcessADT *process, Job *job) {
  return QIL_setUpEncodedInput(process, job, "QIL_bufferInGetAttribute");
}

rowCDT *QIL_readEncodedBufferRow(Job *job) {
  return QIL_readAheadRow(job, readEncodedBufferLine, "QIL_readBufferRow");
}
