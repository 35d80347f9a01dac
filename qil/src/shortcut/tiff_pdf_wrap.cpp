/* A TIFF page wrapped as a PDF page, reusing its stored JPEG or G4 data
 * where it can, with the row-by-row fallback of the wrap. A page whose
 * orientation mirrors it goes in mirrored (its JPEG data transposed without
 * decoding, other pages mirrored row by row) and turned by the page's
 * rotation. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <utility>

#include "io/ryx_adapters.h"
#include "ryx_codes.h"
#include "ryxcore.h"
#include "core/file_copy.h"
#include "core/pixel_ops.h"
#include "core/qil_job.h"
#include "shortcut/tiff_page.h"
#include "shortcut/whole_file.h"

using tiff_page::Held;
using tiff_page::isBilevel;
using tiff_page::openPage;

namespace {

/* What the PDF receives: the translation-library destination code and the
 * insertion source type. false when the request does not fit the page
 * (logged). */
bool chooseWrap(const ImageAttributes &a, int32_t compression, uint32_t compressType, int32_t *code,
                uint32_t *insertion, bool *g4Data, bool *storedJpeg) {
  *g4Data = false;
  *storedJpeg = false;
  const bool eight = a.bitsPerSample == 8 && (a.channels == 1 || a.channels == 3 || a.channels == 4);
  if (eight && compressType == QIL_CompressG4) {
    QIL_LOG("QIL_transformTiffToPdf: can't G4 compress contone input\n");
    return false;
  }
  if (isBilevel(a) && compressType == QIL_CompressJpeg) {
    QIL_LOG("QIL_transformTiffToPdf: can't JPEG compress 1-bit input\n");
    return false;
  }
  if (a.bitsPerSample == 16 && compressType == QIL_CompressJpeg) {
    QIL_LOG("QIL_transformTiffToPdf: can't JPEG compress 16-bitpersample input\n");
    return false;
  }
  if (a.bitsPerSample == 16 && compressType == QIL_CompressG4) {
    QIL_LOG("QIL_transformTiffToPdf: can't G4 compress contone input\n");
    return false;
  }
  const bool sixteen = a.bitsPerSample == 16 && (a.channels == 1 || a.channels == 3 || a.channels == 4);
  if (!eight && !sixteen && !isBilevel(a)) {
    QIL_LOG("QIL_transformTiffToPdf: unsupported input color space\n");
    return false;
  }
  *code = ryxRAW;
  *insertion = QIL_ImageRaw;
  if (eight) {
    /* A JPEG page keeps its stored JPEG data when asked for JPEG or by
     * default. By default only the stored data will do: a page whose data
     * cannot stand alone as one JPEG stream is stored losslessly (Flate)
     * instead, so that the PDF holds exactly the pixels the page decodes to. */
    if (compression == ryxTIFFCOMPJPEG && a.channels != 4 &&
        (compressType == QIL_CompressJpeg || compressType == QIL_CompressDefault)) {
      *code = ryxJPEG;
      *insertion = QIL_ImageJpeg;
      *storedJpeg = compressType == QIL_CompressDefault;
    } else if (compressType == QIL_CompressFlate || compressType == QIL_CompressDefault) {
      *code = ryxFLATE;
      *insertion = QIL_ImageFlateRaw;
    }
  } else if (sixteen) {
    if (compressType == QIL_CompressDefault) {
      *code = ryxFLATE;
      *insertion = QIL_ImageFlateRaw;
    }
  } else if (compressType == QIL_CompressFlate) {
    *code = ryxFLATE;
    *insertion = QIL_ImageFlateRaw;
  } else if (compression == ryxTIFFCOMPG4 &&
             (compressType == QIL_CompressG4 || compressType == QIL_CompressDefault)) {
    /* A G4 page keeps its stored G4 data; a 1-bit page coded otherwise goes
     * in as raw samples unless G4 is asked, which the normal run codes. */
    *code = ryxG4;
    *insertion = QIL_ImageCcittG4;
    *g4Data = true;
  }
  return true;
}

}  // namespace

int QIL_transformTiffToPdf(void *source, uint32_t sourceKind, uint32_t page, void *destination,
                           uint32_t destinationKind, uint32_t pdfId, uint32_t compressType, uint32_t xdpi,
                           uint32_t ydpi, int32_t rotation, const QIL_PdfOptions *options,
                           const QIL_PdfEncryption *encryption, uint32_t append, uint32_t *served,
                           const char *converterPath, const char *producer, uint32_t startOffset,
                           uint32_t bitsAsked, uint32_t keepAlpha) {
  if (!QIL_CHECK(source != nullptr && destination != nullptr && served != nullptr)) return -1;
  *served = 1;
  if (QIL_sameFile(source, sourceKind, destination, destinationKind)) {
    QIL_LOG("QIL_transformTiffToPdf: ERROR - input and output file the same\n");
    return -1;
  }
  if (compressType == QIL_CompressG3) {
    QIL_LOG("QIL_transformTiffToPdf: ERROR - no G3 compression for PDF output\n");
    return -1;
  }
  Held h;
  if (openPage(h, source, sourceKind, page, converterPath, startOffset, keepAlpha, bitsAsked,
               "QIL_transformTiffToPdf", "QIL_QIL_transformTiffToPdf: ryxGetImageInfo failed\n") != 0)
    return -1;
  if (QIL_ryxGetImageInfo(h.info, &h.attributes, &h.alphaNames) != 0) return -1;
  /* The page is wrapped as it is stored and turned by the page's rotation.
   * No page rotation mirrors: a page whose orientation mirrors it is
   * mirrored on the way in, but a 1-bit one is stood upright by the normal
   * run, which codes it for fax. */
  ImageAttributes &a = h.attributes;
  const bool mirrored = QIL_orientationMirrors(ryxGetSourceOrientation(h.info));
  if (mirrored && isBilevel(a)) {
    *served = 0;
    return 0;
  }
  if (xdpi != 0) a.xdpi = xdpi;
  if (ydpi != 0) a.ydpi = ydpi;
  const int32_t compression = ryxGetSourceCompression(h.info);
  int32_t code = ryxRAW;
  uint32_t insertion = QIL_ImageRaw;
  bool g4Data = false, storedJpeg = false;
  if (!chooseWrap(a, compression, compressType, &code, &insertion, &g4Data, &storedJpeg)) return -1;
  /* JPEG or G4 asked of a page that holds other data: the normal run
   * encodes it as asked. */
  if ((compressType == QIL_CompressJpeg && code != ryxJPEG) ||
      (compressType == QIL_CompressG4 && code != ryxG4)) {
    *served = 0;
    return 0;
  }
  if (g4Data) a.whiteIsZero = 1;
  /* A mirrored page is translated only for its stored JPEG data, which is
   * then transposed; its other data is mirrored row by row below. */
  const bool translates = !mirrored || code == ryxJPEG;
  if (translates && !ryxSetDestinationType(h.info, code)) {
    QIL_LOG("QIL_transformTiffToPdf: ryxSetDestinationType failed\n");
    return -1;
  }
  /* The data goes through a temporary file, which the PDF writer reads in
   * pieces: the page's data is never held whole. */
  if (QIL_makeTempFile(h.temp) != 0) {
    QIL_LOG("QIL_transformTiffToPdf: unable to create temp file\n");
    return -1;
  }
  bool translated = false;
  if (translates) {
    if (!ryxSetDestinationFile(h.info, h.temp)) {
      QIL_LOG("QIL_transformTiffToPdf: ryxSetDesinationBuffer failed\n");
      return -1;
    }
    if (storedJpeg && !ryxSetCompression(h.info, ryxTIFFCOMPJPEG)) {
      QIL_LOG("QIL_transformTiffToPdf: ryxSetCompression failed\n");
      return -1;
    }
    if (ryxGetSourceColorSpace(h.info) == ryxCSCMYK) ryxReqKeepImageConfig(h.info, 1);
    if (ryxCheckTranslate(h.info) != ryxTRANSLATEOK) {
      QIL_LOG("QIL_transformTiffToPdf: invalid translation\n");
      return -1;
    }
    /* The translation codes 16-bit samples in the reader's byte order, and
     * a PDF holds them big-endian: such pages are coded row by row, turned. */
    const bool sixteenCoded = a.bitsPerSample == 16 && insertion != QIL_ImageRaw;
    translated = !sixteenCoded && ryxTranslate(h.info);
  }
  /* Releasing the record closes the file it wrote. */
  QIL_ryxReleaseInfo(&h.info);
  const int32_t turn = a.orientation;
  const char *data = h.temp;
  if (translated && mirrored) {
    if (QIL_makeTempFile(h.second) != 0) {
      QIL_LOG("QIL_transformTiffToPdf: unable to create temp file\n");
      return -1;
    }
    if (QIL_transposeJpeg(h.temp, 0, QIL_IOFileName, 0, converterPath, h.second) == 0) {
      data = h.second;
      std::swap(a.rows, a.cols);
      std::swap(a.xdpi, a.ydpi);
      a.orientation = QIL_pageTurnOfMirrored(turn, true);
    } else {
      translated = false;
    }
  }
  if (!translated && storedJpeg && mirrored) {
    /* Stored JPEG data that cannot be transposed, or cannot stand alone as
     * one JPEG stream to be transposed, is coded again as JPEG (at the
     * default quality) from the rows mirrored: it stays JPEG, as an
     * upright page's data does. */
    QIL_LOG(
        "QIL_transformTiffToPdf: WARNING - the page's JPEG data cannot be mirrored as it is: it is "
        "decoded, mirrored and coded again\n");
    storedJpeg = false;
  }
  if (!translated) {
    /* Whatever the failed translation left is replaced when the rows are
     * read one by one. */
    if (storedJpeg) {
      code = ryxFLATE;
      insertion = QIL_ImageFlateRaw;
    }
    if (scanlineConvert(source, sourceKind, page, converterPath, startOffset, bitsAsked, keepAlpha, &a,
                        insertion, code, h.temp, mirrored) != 0) {
      QIL_LOG("QIL_transformTiffToPdf: ryxTranslate and scanlineConvert failed\n");
      return -1;
    }
    if (mirrored) a.orientation = QIL_pageTurnOfMirrored(turn, false);
  }
  struct stat written;
  if (stat(data, &written) != 0 || written.st_size == 0) {
    QIL_LOG("QIL_transformTiffToPdf: ryxTranslate and scanlineConvert failed\n");
    return -1;
  }
  if (turn != 0)
    QIL_LOG(
        "QIL_transformTiffToPdf: WARNING - orientation tag in input TIFF may not produce the "
        "desire effect\n");
  /* The data keeps the page's stored samples (the reader brings every
   * depth to 8 or 16 bits without turning min-is-white over), so a gray
   * page whose 0 is white keeps its flag: the insertion gives it the decode
   * range [1 0]. */
  return QIL_insertImageToPdf(data, 0, 0, insertion, &a, QIL_IOFileName, destination, destinationKind, pdfId,
                              rotation, options, encryption, append, producer);
}

/* ---- row-by-row fallback ---- */

namespace {

struct Rows {
  Held reader;
  ryx_info *writer = nullptr;
  uint8_t *row = nullptr;
  FILE *file = nullptr;
  ~Rows() {
    QIL_ryxReleaseInfo(&writer);
    free(row);
    if (file != nullptr) fclose(file);
  }
};

/* A row buffer of the page's row size in r.row. 0 or -1. */
int rowBuffer(Rows &r, const ImageAttributes &a) {
  const uint32_t rowBytes = a.bytesPerRow;
  if (rowBytes == 0 || rowBytes > INT32_MAX || (r.row = (uint8_t *)malloc(rowBytes)) == nullptr) {
    QIL_LOG("scanlineConvert: can't malloc %d bytes forlinebuf\n", (int)rowBytes);
    return -1;
  }
  return 0;
}

/* A row mirrored left to right, when asked. */
void mirrorRow(uint8_t *row, const ImageAttributes &a, bool mirror) {
  if (mirror) reversePixels(row, a.cols, a.channels * (a.bitsPerSample == 16 ? 2 : 1));
}

int writeRawRows(Rows &r, const ImageAttributes &a, const char *into, bool mirror) {
  const uint64_t rowBytes = a.bytesPerRow;
  const uint64_t total = rowBytes * a.rows;
  if (a.rows == 0 || rowBytes == 0 || total > UINT32_MAX || total / a.rows != rowBytes) {
    QIL_LOG("scanlineConvert: buffer too big");
    return -1;
  }
  if (rowBuffer(r, a) != 0) return -1;
  if ((r.file = fopen(into, "wb")) == nullptr) {
    QIL_LOG("scanlineConvert: can't open %s\n", into);
    return -1;
  }
  for (uint32_t y = 0; y < a.rows; ++y) {
    if (!ryxReadNextScanLine(r.reader.info, r.row, (int32_t)rowBytes)) {
      QIL_LOG("scanlineConvert: scanline reading error r");
      return -1;
    }
    mirrorRow(r.row, a, mirror);
    if (fwrite(r.row, 1, rowBytes, r.file) != rowBytes) {
      QIL_LOG("scanlineConvert: can't write %s\n", into);
      return -1;
    }
  }
  const int closed = fclose(r.file);
  r.file = nullptr;
  if (closed != 0) {
    QIL_LOG("scanlineConvert: can't write %s\n", into);
    return -1;
  }
  return 0;
}

int encodeRows(Rows &r, const ImageAttributes &a, uint32_t bitsAsked, int32_t destinationCode,
               const char *into, bool mirror) {
  static const uint8_t kPlaceholder[2] = {0, 0};
  r.writer =
      QIL_ryxSetUp(kPlaceholder, sizeof kPlaceholder, nullptr, QIL_ImageTiff, QIL_IOBuffer, nullptr, 0, 0);
  if (r.writer == nullptr) return -1;
  ryx_info *in = r.reader.info;
  const int32_t rawCode = ryxGetColorSpaceIfConvertedToRaw(in);
  if (rawCode == ryxRAWBILEVEL) {
    if (ryxGetSourceColorSpace(in) == ryxCSBILEVELBLACK1) {
      if (!ryxSetBWSourceBlack1White0(r.writer)) {
        QIL_LOG("scanlineConvert: ryxSetBWSourceBlack1White0 output failed\n");
        return -1;
      }
    } else if (!ryxSetBWSourceBlack0White1(r.writer)) {
      QIL_LOG("scanlineConvert: ryxSetBWSourceBlack0White1 output failed\n");
      return -1;
    }
  }
  if (!ryxSetRawSourceInfo(r.writer, rawCode, (int32_t)a.cols, (int32_t)a.rows)) {
    QIL_LOG("scanlineConvert: ryxSetRawSourceInfo output failed\n");
    return -1;
  }
  if (bitsAsked == 16 &&
      (!ryxSetSourceBitsPerSample(r.writer, 16) || !ryxSetDestinationBitsPerSample(r.writer, 16))) {
    QIL_LOG("scanlineConvert: ryxSet...BitsPerSample output failed\n");
    return -1;
  }
  if (!ryxSetDestinationType(r.writer, destinationCode)) {
    QIL_LOG("scanlineConvert: ryxSetDestinationType out failed\n");
    return -1;
  }
  if (!ryxSetDestinationFile(r.writer, into)) {
    QIL_LOG("scanlineConvert: ryxSetDesinationBuffer out failed\n");
    return -1;
  }
  const uint32_t rowBytes = a.bytesPerRow;
  if (rowBuffer(r, a) != 0) return -1;
  for (uint32_t y = 0; y < a.rows; ++y) {
    if (!ryxReadNextScanLine(in, r.row, (int32_t)rowBytes)) {
      QIL_LOG("scanlineConvert: scanline reading error rw");
      return -1;
    }
    mirrorRow(r.row, a, mirror);
    /* PDF streams hold 16-bit samples big-endian. */
    if (a.bitsPerSample == 16) swapBytes16InPlace((uint16_t *)r.row, a.cols * a.channels);
    if (!ryxWriteNextScanLine(r.writer, r.row, (int32_t)rowBytes)) {
      QIL_LOG("scanlineConvert: scanline writing error rw");
      return -1;
    }
  }
  /* Destroying the writer finishes the data and closes the file. */
  QIL_ryxReleaseInfo(&r.writer);
  return 0;
}

}  // namespace

int scanlineConvert(void *source, uint32_t sourceKind, uint32_t page, const char *converterPath,
                    uint32_t startOffset, uint32_t bitsAsked, uint32_t keepAlpha,
                    const ImageAttributes *attributes, uint32_t insertionType, int32_t destinationCode,
                    const char *into, bool mirror) {
  if (!QIL_CHECK(source != nullptr && attributes != nullptr && into != nullptr) ||
      !QIL_CHECK(!mirror || attributes->bitsPerSample != 1))
    return -1;
  Rows r;
  if (openPage(r.reader, source, sourceKind, page, converterPath, startOffset, keepAlpha, bitsAsked,
               "QIL_transformTiffToPdf", "scanlineConvert: ryxGetImageInfo failed\n") != 0)
    return -1;
  return insertionType == QIL_ImageRaw ? writeRawRows(r, *attributes, into, mirror)
                                       : encodeRows(r, *attributes, bitsAsked, destinationCode, into, mirror);
}
