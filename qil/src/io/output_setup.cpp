/* The set-up every file, buffer and function output shares: compression
 * choice, raw row layout or translation record, and the destination of the
 * output's kind. */
#include <stdlib.h>
#include <string.h>

#include "io/output_setup.h"
#include "core/memory_limit.h"
#include "io/family_io.h"
#include "io/file_io.h"
#include "io/formats.h"
#include "io/raw_output.h"
#include "io/ryx_adapters.h"
#include "ryxcore.h"

namespace {

int32_t tiffCompressionCode(uint32_t compress) {
  switch (compress) {
    case QIL_CompressJpeg:
      return ryxTIFFCOMPJPEG;
    case QIL_CompressG3:
      return ryxTIFFCOMPG3;
    case QIL_CompressG4:
      return ryxTIFFCOMPG4;
    case QIL_CompressFlate:
      return ryxFLATE; /* Deflate, with the horizontal predictor where it helps */
    default:
      return ryxTIFFCOMPNONE;
  }
}

/* 8a: the raw layout code of the rows handed to the library. Colours plus
 * one alpha channel keep their alpha where the format carries one (TIFF as
 * an extra sample, PNG as its gray or RGB alpha); elsewhere only the alpha
 * is dropped, with a warning, and the colours are written. Four colours are
 * CMYK. -1 when the format takes no such rows. */
int32_t rawLayoutCode(IOParams *params, const ImageAttributes &a) {
  const QIL_Format *format = qil_format(params->type);
  if (format == nullptr) return -1;
  const uint32_t colours = a.channels - a.alphaCount;
  if (a.alphaCount == 1 && a.bitsPerSample != 1) {
    if (format->has(QIL_Format::KeepsAlpha) && colours == 1) return ryxRAWGRAYALPHA;
    if (format->has(QIL_Format::KeepsAlpha) && colours == 3) return ryxRAWRGBALPHA;
    if (colours == 4 && format->cmykAlphaLayout != 0) return format->cmykAlphaLayout;
  }
  if (a.alphaCount != 0 && !format->has(QIL_Format::TakesAnyChannels)) {
    QIL_LOG(
        "QIL_outputGetAttribute: WARNING - the output format has no alpha channel. The alpha channel is "
        "dropped.\n");
    params->dropAlpha = a.alphaCount;
  }
  const uint32_t written = params->dropAlpha ? colours : a.channels;
  if (written == 1) return a.bitsPerSample == 1 ? ryxRAWBILEVEL : ryxRAWGRAY;
  if (written == 3) return ryxRAWRGB;
  const int32_t cmyk = a.bitsPerSample == 1 ? format->cmykLayout1Bit : format->cmykLayout;
  if (written == 4 && cmyk != 0) return cmyk;
  if (written == 4)
    QIL_LOG("QIL_outputGetAttribute: ERROR - we don't support CMYK images forthe requested output format\n");
  else
    QIL_LOG("QIL_outputGetAttribute: ERROR - unsupported no. of output channels (=%d)\n", (int)a.channels);
  return -1;
}

/* 8b: the library's destination code, or -1 for a type or depth it cannot
 * write to any of the output kinds given. */
int32_t destinationCode(const IOParams *params, uint32_t bits, uint8_t kinds) {
  const QIL_Format *format = qil_format(params->type);
  if (format == nullptr || format->family == QIL_FormatFamily::Raw || (format->writeTo & kinds) == 0 ||
      format->ryxCode == 0) {
    QIL_LOG("QIL_outputGetAttribute: ERROR - unknown output file format\n");
    return -1;
  }
  const uint8_t depth = bits == 1 ? QIL_Depth1 : bits == 8 ? QIL_Depth8 : QIL_Depth16;
  if (format->outputDepths != 0 && (format->outputDepths & depth) == 0) {
    QIL_LOG("%s", format->depthRefusal);
    return -1;
  }
  if (params->encodeType == QIL_EncodeAscii85 && format->ryxAscii85Code != 0) return format->ryxAscii85Code;
  return format->ryxCode;
}

/* 8i: sampling factors and quantisation tables of a JPEG stream. */
int setJpegTables(IOParams *params, const ImageAttributes &a, const QIL_EncodedSetUpTexts &texts) {
  const QIL_JpegQuality &q = params->jpegQuality;
  if (a.channels - a.alphaCount == 3) {
    if (QIL_jpegSamplingUsable(q, texts.samplingWarning))
      ryxSetSubSampling(params->info, q.hSampling, q.vSampling, 3);
  }
  int32_t table[64];
  for (int i = 0; i < 64; i++) table[i] = q.luminance[i];
  if (!ryxSetQuantizationTable(params->info, table, 0)) {
    QIL_LOG("%s", texts.luminanceFailure);
    return -1;
  }
  for (int i = 0; i < 64; i++) table[i] = q.chrominance[i];
  if (!ryxSetQuantizationTable(params->info, table, 1)) {
    QIL_LOG("%s", texts.chrominanceFailure);
    return -1;
  }
  return 0;
}

/* 9: the encoded destination of the output's kind. */
int setEncodedDestination(IOParams *params) {
  switch (params->kind) {
    case QIL_IOFileName:
      if (!ryxSetDestinationFile2(params->info, QIL_outputName(params),
                                  params->append ? ryxDESTAPPEND : ryxDESTNEW)) {
        QIL_LOG("QIL_fileOutGetAttribute: failure in ryxSetDestinationFile2()\n");
        return -1;
      }
      return 0;
    case QIL_IOStream:
      if (!ryxSetDestinationFilePtr(params->info, params->file)) return -1;
      /* An appended TIFF adds a page to the TIFF the stream holds instead of
       * starting a new file at the stream's position. */
      if (params->append) params->info->destmode = ryxDESTAPPEND;
      return 0;
    case QIL_IOBuffer:
      if (!ryxSetDestinationBuffer(params->info, params->outBufferSlot, params->outSizeSlot)) {
        QIL_LOG("QIL_bufferOutGetAttribute: failure in ryxSetDestinationBuffer() for JPEG/TIFF/BMP\n");
        return -1;
      }
      return 0;
    default:
      if (!ryxSetDestinationFunction(params->info, (ryx_writefn)params->writeFunction,
                                     (int32_t)params->chunkSize, params->userPointer)) {
        QIL_LOG("QIL_dateOutGetAttribute: failure in ryxSetDestinationFunction() for JPEG/G4\n");
        return -1;
      }
      return 0;
  }
}

}  // namespace

const QIL_EncodedSetUpTexts qil_outputSetUpTexts = {
    "QIL_outputGetAttribute: ERROR - unable to create ryx_info\n",
    "QIL_outputGetAttribute: WARNING - invalid subsampling ratio(s) specified. Use default instead.\n",
    "QIL_outputGetAttribute: ERROR setting luminance Q table\n",
    "QIL_outputGetAttribute: ERROR setting chrominance Q table\n"};

/* 8c to 8k: the translation record of an encoded output. */
int QIL_encodedOutputSetUp(Job *job, IOParams *params, uint32_t rows, uint8_t kinds,
                           const QIL_EncodedSetUpTexts &texts) {
  const ImageAttributes &a = job->attributes;
  params->dropAlpha = 0;
  params->invertRow = 0;
  int32_t layout = rawLayoutCode(params, a);
  if (layout < 0) return -1;
  int32_t destination = destinationCode(params, a.bitsPerSample, kinds);
  if (destination < 0) return -1;
  params->info = _ryxCreateInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, RYX_VERSION_MAJOR,
                                RYX_VERSION_MINOR, RYX_VERSION_MICRO);
  if (params->info == nullptr) {
    QIL_LOG("%s", texts.createFailure);
    return -1;
  }
  ryx_info *info = params->info;
  ryxUseDefaultHandlers(info);
  ryxSetImageMemoryLimit(info, qil_imageMemoryLimit());
  ryxSetSourceType(info, ryxRAW);
  ryxSetRawSourceInfo(info, layout, (int32_t)a.cols, (int32_t)rows);
  if (a.bitsPerSample == 1) {
    params->outBytesPerRow = (a.cols + 7) / 8;
    if (a.whiteIsZero == 1 || params->type == QIL_ImageBmp)
      ryxSetBWSourceBlack1White0(info);
    else
      ryxSetBWSourceBlack0White1(info);
    /* BMP was told that 1 is black: rows where 1 is white are inverted. */
    params->invertRow = params->type == QIL_ImageBmp && a.whiteIsZero == 0;
  } else {
    const uint32_t colours = a.channels - a.alphaCount;
    uint64_t bytes = params->dropAlpha ? (uint64_t)a.cols * colours * (a.bitsPerSample / 8) : a.bytesPerRow;
    params->outBytesPerRow = (uint32_t)bytes;
    if (a.whiteIsZero == 1 && colours == 1) {
      /* The library writes gray with 0 as black: the gray samples (not the
       * alpha) are inverted so that the image looks the same. */
      params->invertRow = 1;
    } else if (a.whiteIsZero == 1 && colours != 4) {
      /* Four colour channels are CMYK inks, where 0 is white: written as
       * they are, they are right, and there is nothing to warn of. */
      QIL_LOG(
          "QIL_outputGetAttribute: WARNING - Ryxcore doesn't support writing\nof Gray/RGB with white=0. Will "
          "write the reverse instead.\n");
    }
  }
  if (params->dropAlpha || params->invertRow) {
    free(params->outLineBuffer); /* a record set up again (the next band) */
    params->outLineBuffer = (uint8_t *)malloc(params->outBytesPerRow ? params->outBytesPerRow : 1);
    if (params->outLineBuffer == nullptr) {
      QIL_LOG("QIL_outputGetAttribute: can't malloc %d bytes forline\n", (int)params->outBytesPerRow);
      return -1;
    }
  }
  ryxSetDestinationType(info, destination);
  if (QIL_ryxWriteMetadata(params, a) != 0) {
    QIL_LOG("QIL_outputGetAttribute: ERROR - setup to write metadata\n");
    return -1;
  }
  if (a.bitsPerSample == 16) {
    ryxSetSourceBitsPerSample(info, 16);
    ryxSetDestinationBitsPerSample(info, 16);
  }
  uint32_t t = params->type;
  if (t == QIL_ImageTiff) {
    if (setDestinationOrientation(info, a.orientation + params->pageRotation) != 0) return -1;
    if (params->compressType == QIL_CompressG4) ryxTIFFSetT6Options(info, 0);
    ryxSetCompression(info, tiffCompressionCode(params->compressType));
  }
  if (t == QIL_ImageJpeg || (t == QIL_ImageTiff && params->compressType == QIL_CompressJpeg)) {
    if (setJpegTables(params, a, texts) != 0) return -1;
  }
  const QIL_Format *format = qil_format(t);
  const QIL_ResolutionOut recorded = format != nullptr ? format->resolutionOut : QIL_ResolutionOut::None;
  if (recorded == QIL_ResolutionOut::PerInch || recorded == QIL_ResolutionOut::PerMetre) {
    ryxSetDestinationXDPI(info, a.xdpi != 0 ? (float)a.xdpi : 600.0f);
    ryxSetDestinationYDPI(info, a.ydpi != 0 ? (float)a.ydpi : 600.0f);
  } else if (recorded == QIL_ResolutionOut::PerMetreWhenKnown && a.xdpi != 0 && a.ydpi != 0) {
    ryxSetDestinationXDPI(info, (float)a.xdpi);
    ryxSetDestinationYDPI(info, (float)a.ydpi);
  }
  if (t == QIL_ImageCcittG3) {
    ryx_faxmode mode = {params->faxMode.flags, (int32_t)params->faxMode.value};
    ryxSetDestinationFaxMode(info, mode);
  }
  return setEncodedDestination(params);
}

bool QIL_jpegSamplingUsable(const QIL_JpegQuality &q, const char *warning) {
  const int32_t *h = q.hSampling, *v = q.vSampling;
  bool firstPair = (h[0] == 1 && v[0] == 1) || (h[0] == 2 && v[0] == 2);
  if (firstPair && h[1] <= 1 && h[2] <= 1 && v[1] <= 1 && v[2] <= 1) return true;
  QIL_LOG("%s", warning != nullptr ? warning : qil_outputSetUpTexts.samplingWarning);
  return false;
}

uint32_t QIL_outputCompression(uint32_t type, uint32_t requested, uint32_t bitsPerSample, uint32_t channels) {
  if (type != QIL_ImageTiff && type != QIL_ImagePdf) return requested;
  uint32_t c = requested;
  if (bitsPerSample == 1) {
    if (c == QIL_CompressJpeg)
      QIL_LOG(
          "QIL_outputGetAttribute: WARNING - can't JPEG 1-bit image.\nDefault to CCITT group 4 compression "
          "instead.\n");
    if (c == QIL_CompressJpeg || c == QIL_CompressDefault) c = QIL_CompressG4;
    return c;
  }
  if (c == QIL_CompressG3 || c == QIL_CompressG4) {
    QIL_LOG(
        "QIL_outputGetAttribute: WARNING - can't G3 or G4 compress contone image.\n Default to JPEG "
        "compression instead.\n");
    c = QIL_CompressJpeg;
  }
  if (c == QIL_CompressJpeg && channels != 1 && channels != 3) {
    QIL_LOG(
        "QIL_outputGetAttribute: WARNING - can't JPEG compress non 1 or 3 channel image.\n Default to no "
        "compression instead.\n");
    c = QIL_CompressNone;
  }
  /* JPEG in TIFF holds 8-bit samples only. */
  if (c == QIL_CompressJpeg && bitsPerSample == 16 && type == QIL_ImageTiff) {
    QIL_LOG(
        "QIL_outputGetAttribute: WARNING - can't JPEG compress 16-bit image.\n Default to no compression "
        "instead.\n");
    c = QIL_CompressNone;
  }
  if (c == QIL_CompressDefault) c = QIL_CompressNone;
  return c;
}

ImageAttributes *QIL_outputGetAttribute(ProcessADT *process, Job *job, QIL_RawDestinationFn rawDestination) {
  IOParams *params = QIL_ioParamsOf(job);
  if (!QIL_CHECK(params != nullptr)) return nullptr;
  if (job->attributesSet) return &job->attributes;
  if (QIL_outputTakeUpstream(process, job) == nullptr) return nullptr;
  const ImageAttributes &a = job->attributes;
  uint32_t t = params->type;
  /* Gray, RGB or CMYK, each with or without alpha channels after the
   * colours. */
  const uint32_t colours = a.channels - (a.alphaCount < a.channels ? a.alphaCount : 0);
  if (t != QIL_ImageRaw && !qil_isPdfLibraryType(t) && colours != 1 && colours != 3 && colours != 4) {
    QIL_LOG("QIL_outputGetAttribute: ERROR - unsupported no. of output channels (=%d)\n", (int)a.channels);
    return nullptr;
  }
  params->compressType = QIL_outputCompression(t, params->compressType, a.bitsPerSample, a.channels);
  int status;
  if (t == QIL_ImageRaw)
    status = QIL_rawOutputLayout(job) != 0 ? -1 : rawDestination(job, params);
  else if (const QIL_FamilyIO *family = qil_familyIO(t))
    status = family->openOutput(process, job);
  else
    status = QIL_encodedOutputSetUp(job, params, a.rows, QIL_OutFile | QIL_OutBuffer | QIL_OutFunction,
                                    qil_outputSetUpTexts);
  if (status != 0) {
    /* A set-up that failed (a folder that is not there) may be run again:
     * the translation record it made goes now, with its reasons logged. */
    QIL_ryxReleaseInfo(&params->info);
    return nullptr;
  }
  job->attributesSet = 1;
  return &job->attributes;
}

int QIL_writeEncodedRow(Job *job, const uint8_t *data) {
  IOParams *params = QIL_ioParamsOf(job);
  if (!QIL_CHECK(params != nullptr && params->info != nullptr)) return 0;
  const uint8_t *bytes = data;
  uint8_t *out = params->outLineBuffer;
  const ImageAttributes &a = job->attributes;
  if (params->invertRow && a.alphaCount == 0) {
    /* Whole rows, 1-bit ones too. */
    memcpy(out, data, params->outBytesPerRow);
    invertBytes(out, params->outBytesPerRow);
    bytes = out;
  } else if (params->dropAlpha || params->invertRow) {
    /* Pixel by pixel: the colour samples, inverted where asked; the alpha
     * samples after them are dropped or copied. */
    const size_t sample = a.bitsPerSample / 8;
    const size_t colour = (size_t)(a.channels - a.alphaCount) * sample;
    const size_t inPixel = (size_t)a.channels * sample;
    const size_t outPixel = params->dropAlpha ? colour : inPixel;
    for (uint32_t x = 0; x < a.cols; x++) {
      const uint8_t *from = data + (size_t)x * inPixel;
      uint8_t *to = out + (size_t)x * outPixel;
      memcpy(to, from, outPixel);
      if (params->invertRow)
        for (size_t i = 0; i < colour; i++) to[i] = (uint8_t)~to[i];
    }
    bytes = out;
  }
  return ryxWriteNextScanLine(params->info, bytes, (int32_t)params->outBytesPerRow);
}
