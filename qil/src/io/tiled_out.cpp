/* Tiled output: the image split into the caller's horizontal bands, each
 * written to a file of its own in a type of its own. A raw band is written
 * here; an encoded band goes through a translation record set up as every
 * encoded output's is, so that bands get the depth, polarity and tables an
 * output gets. One band is open at a time: the first at set-up, each further
 * one when the band before it is full. */
#include <stdio.h>
#include <string.h>

#include "core/stage_kit.h"
#include "io/formats.h"
#include "io/io_params.h"
#include "io/output_setup.h"
#include "io/raw_output.h"
#include "io/ryx_adapters.h"
#include "io/tiled_io.h"
#include "ryxcore.h"

namespace {

const QIL_EncodedSetUpTexts kBandTexts = {
    "QIL_tiledImageOutGetAttribute: ERROR - unable to create ryx_info\n",
    "QIL_tiledImageOutInitialize: WARNING - invalid subsampling ratio(s) specified. Use default instead.\n",
    "QIL_tiledImageOutInitialize: ERROR setting luminance Q table\n",
    "QIL_tileImageOutGetAttribute: ERROR setting chrominance Q table\n"};

const QIL_BandNode *currentBand(const IOParams *params) { return (const QIL_BandNode *)params->currentBand; }

bool bandOpen(const IOParams *params) { return params->info != nullptr || params->file != nullptr; }

/* Finishes the open band: destroying its record completes the encoded
 * file, a raw file is closed. False when closing the raw file failed. */
bool finishBand(IOParams *params) {
  QIL_ryxReleaseInfo(&params->info);
  if (params->file == nullptr) return true;
  const bool closed = fclose(params->file) == 0;
  params->file = nullptr;
  if (!closed) QIL_LOG("QIL_writeTiledRow: ERROR - writing to file.\n");
  return closed;
}

/* The encoded band's translation record; -1 leaves none. */
int openEncodedBand(Job *job, IOParams *params, uint32_t height) {
  const ImageAttributes &a = job->attributes;
  int32_t code = 0;
  if (rawColorSpaceCode(a.channels, a.bitsPerSample, &code) != 0) {
    QIL_LOG("QIL_tiledImageOutGetAttribute: ERROR - error with colorspace.\n");
    return -1;
  }
  if (QIL_encodedOutputSetUp(job, params, height, QIL_OutBand, kBandTexts) != 0) {
    QIL_ryxReleaseInfo(&params->info);
    return -1;
  }
  /* Every band records the image's resolution, 600 dpi where it has none. */
  if (!(ryxSetDestinationXDPI(params->info, a.xdpi != 0 ? (float)a.xdpi : 600.0f) &
        ryxSetDestinationYDPI(params->info, a.ydpi != 0 ? (float)a.ydpi : 600.0f))) {
    QIL_ryxReleaseInfo(&params->info);
    return -1;
  }
  return 0;
}

/* Band names were checked at set-up; the list stays the caller's, so the
 * name is checked again before it is kept. */
bool keepBandName(IOParams *params, const char *name) {
  if (!QIL_CHECK(name != nullptr)) return false;
  if (strlen(name) >= QIL_PATH_MAX) {
    QIL_LOG("QIL_tiledImageOutInitialize: error path too long\n");
    return false;
  }
  strcpy(params->path, name);
  return true;
}

}  // namespace

QIL_API int QIL_setTiledImageOut(ProcessADT *process, const QIL_BandNode *firstBand, uint32_t byteAlignment) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  if (!QIL_CHECK(firstBand != nullptr)) return -1;
  if (!QIL_bandListEnds(firstBand, "QIL_setTiledImageOut")) return -1;
  for (const QIL_BandNode *node = firstBand; node != nullptr; node = node->next) {
    const QIL_BandDescriptor *band = node->band;
    if (!QIL_CHECK(band != nullptr && band->fileName != nullptr)) return -1;
    QIL_CHECK(band->mustBeZero == 0);
    if (strlen(band->fileName) >= QIL_PATH_MAX) {
      QIL_LOG("QIL_setTiledImageOut: error path too long\n");
      return -1;
    }
  }
  IOParams *params = qil_canAppendStage(process) ? QIL_newOutputParams(process, "setTiledImageOut") : nullptr;
  if (params == nullptr) return -1;
  params->kind = QIL_IOFileName;
  params->closeOwnStream = 1;
  params->byteAlignment = byteAlignment;
  params->bandList = (void *)firstBand;
  params->currentBand = (void *)firstBand;
  /* Bands carry no metadata. */
  params->metadataSlot = nullptr;
  if (qil_appendOutput(process, params, QIL_writeTiledRow, QIL_tiledImageOutGetAttribute,
                       QIL_destroyIOParams) == nullptr)
    return -1;
  return 0;
}

int QIL_tiledImageOutInitialize(Job *job) {
  IOParams *params = QIL_ioParamsOf(job);
  if (!QIL_CHECK(params != nullptr && !bandOpen(params))) return -1;
  while (currentBand(params) != nullptr && currentBand(params)->band->height == 0)
    params->currentBand = (void *)currentBand(params)->next;
  const QIL_BandNode *node = currentBand(params);
  if (node == nullptr) return 0;
  const QIL_BandDescriptor *band = node->band;
  const uint32_t type = band->imageType;
  if (!qil_writesTo(type, QIL_OutBand)) {
    QIL_LOG("QIL_tiledImageOutGetAttribute: ERROR - unsupported format.\n");
    return -1;
  }
  if (!keepBandName(params, band->fileName)) return -1;
  params->type = type;
  params->bandRows = 0;
  if (type == QIL_ImageRaw) {
    params->file = fopen(params->path, "wb");
    if (params->file == nullptr) {
      QIL_LOG("QIL_tiledImageOutGetAttribute: ERROR - opening output file.\n");
      return -1;
    }
    return 0;
  }
  return openEncodedBand(job, params, band->height);
}

ImageAttributes *QIL_tiledImageOutGetAttribute(ProcessADT *process, Job *job) {
  IOParams *params = QIL_ioParamsOf(job);
  if (!QIL_CHECK(params != nullptr)) return nullptr;
  if (job->attributesSet) return &job->attributes;
  /* Bands record no orientation: a turned image is turned upright first. */
  params->type = QIL_ImageRaw;
  if (QIL_outputTakeUpstream(process, job) == nullptr) return nullptr;
  if (QIL_tiledImageOutInitialize(job) != 0) return nullptr;
  job->attributesSet = 1;
  return &job->attributes;
}

rowCDT *QIL_writeTiledRow(Job *job) {
  IOParams *params = QIL_ioParamsOf(job);
  if (!QIL_CHECK(params != nullptr)) return nullptr;
  rowCDT *row = QIL_pullRow(job);
  if (!qil_isRow(row) || row == QIL_ROW_CONSUMED) return row;
  if (params->rowsDone < job->attributes.rows) {
    const QIL_BandNode *node = currentBand(params);
    if (node == nullptr) {
      QIL_LOG(
          "QIL_writeTiledRow: WARNING - Image data exceeds tiled image dimensions. Some data will be "
          "lost.\n");
      return QIL_outputRowDone(job, params, row);
    }
    /* A band whose opening failed has neither record nor file. */
    bool written = bandOpen(params);
    if (!written) {
      QIL_LOG("QIL_writeTiledRow: ERROR - band of row %d is not open\n", (int)params->rowsDone);
    } else if (params->info != nullptr) {
      written = QIL_writeEncodedRow(job, row->data) != 0;
      if (!written) QIL_LOG("QIL_writeTiledRow: ERROR - ryxcore scanline writing.\n");
    } else {
      const uint32_t bytes = job->attributes.bytesPerRow;
      written = fwrite(row->data, 1, bytes, params->file) == bytes;
      if (!written) QIL_LOG("QIL_writeTiledRow: ERROR - writing to file.\n");
    }
    if (written && ++params->bandRows >= node->band->height) {
      written = finishBand(params);
      params->currentBand = (void *)node->next;
      params->bandRows = 0;
      if (written && currentBand(params) != nullptr) written = QIL_tiledImageOutInitialize(job) == 0;
    }
    if (!written) {
      qil_freeRow(row);
      return nullptr;
    }
  }
  return QIL_outputRowDone(job, params, row);
}
