/* PDF input: one image of a PDF document read through the PDF library as a
 * file input. The set-up finds the image, describes it, takes its page's
 * size and rotation, and makes the library's reader of its samples; rows
 * are then pulled from that reader. The image count of an input and the
 * release of what an input holds live here too. */
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "geometry/rotate.h"
#include "io/encoded_input.h"
#include "pdf/pdf_binding.h"
#include "pdf/pdf_input.h"
#include "pdf/pdf_release.h"

namespace {

/* Pixels per inch of `pixels` samples across a page side of `units`
 * thousandths of a point; 0 (unknown) for a side of no length, or one so
 * short that the figure is absurd. The PDF output gives a page side to a
 * thousandth of a point, rounded up from the image's extent: the
 * resolution it was written at lies from pixels x 72 / side up to (not
 * including) pixels x 72 / (side - 1/1000 point), and a whole resolution
 * in that range is the one taken; otherwise the nearest whole one. */
uint32_t dotsPerInch(uint32_t pixels, int32_t units) {
  if (units <= 0) return 0;
  const double scaled = (double)pixels * 72.0 * QIL_PdfPages::kUnitsPerPoint;
  const double low = scaled / units;
  if (!(low + 1.0 < (double)INT32_MAX)) return 0;
  const double nearest = floor(low + 0.5);
  if (nearest >= low * (1.0 - 1e-9) || units == 1) return (uint32_t)nearest;
  const double high = scaled / (units - 1);
  return nearest + 1.0 < high ? (uint32_t)nearest + 1 : (uint32_t)nearest;
}

/* A page rotation in clockwise degrees brought into 0..359. */
int32_t normalisedRotation(int32_t degrees) {
  int64_t r = (int64_t)degrees % 360;
  return (int32_t)(r < 0 ? r + 360 : r);
}

/* The image list of the file by name or of the stream: the number of
 * images, or a negative value when the library cannot read it. */
int32_t imageList(PDFContext *context, const IOParams *params, uint32_t *count, PdfImageInfo **list) {
  return params->kind == QIL_IOStream ? PDFGetImagesInfoFILE(context, params->file, count, list)
                                      : PDFGetImagesInfo(context, params->path, count, list);
}

int32_t openReadDocument(PDFContext *context, IOParams *params) {
  if (params->kind != QIL_IOStream) return PDFOpenReadDocument(context, params->path);
  PdfSourceHandle handle{params->file, 1};
  return PDFOpenReadDocument_handle(context, &handle);
}

/* Orientation of the attributes from the page's rotation; a turned page
 * gets a quarter-turn job right behind the input. Returns the attributes
 * the next job sees, or NULL. */
ImageAttributes *applyPageRotation(ProcessADT *process, Job *job, int32_t pageRotation) {
  ImageAttributes *a = &job->attributes;
  const int32_t r = normalisedRotation(pageRotation);
  if (r % 90 != 0) {
    /* Not a valid page rotation: viewers show such a page upright. */
    QIL_LOG("QIL_readFileHeader: WARNING - page rotation %d is not a multiple of 90, ignored\n",
            (int)pageRotation);
    a->orientation = 0;
    return a;
  }
  a->orientation = r;
  if (r == 0) return a;
  job->attributesSet = 1;
  if (QIL_insertRotateJob(process, job) < 0) return nullptr;
  return &job->next->attributes;
}

/* Steps of the set-up from the image list on; the page arrays are released
 * by the caller's QIL_PdfPages whatever happens here. */
ImageAttributes *setUpImage(ProcessADT *process, Job *job, IOParams *params, PDFContext *context,
                            QIL_PdfPages &pages) {
  const uint32_t wanted = params->page == 0 ? 1 : params->page;
  if (params->pageCount < wanted) {
    QIL_LOG(
        "QIL_readFileHeader: ERROR - cannot extract image %d from PDF file %s which contains "
        "only %d image(s)\n",
        (int)wanted, params->path, (int)params->pageCount);
    return nullptr;
  }
  params->pdfDocument = openReadDocument(context, params);
  if (params->pdfDocument < 0) {
    QIL_LOG("QIL_readFileHeader: ERROR - can't open PDF file for reading\n");
    return nullptr;
  }
  const PdfImageInfo *image = (const PdfImageInfo *)params->pdfImageList;
  for (uint32_t i = 1; i < wanted && image != nullptr; ++i) image = image->next;
  if (image == nullptr) {
    QIL_LOG("QIL_readFileHeader: ERROR - can't find requested image\n");
    return nullptr;
  }
  ImageAttributes *a = &job->attributes;
  /* The caller's own resolution and depth asked for, kept also for a
   * set-up tried again after a failure. */
  const uint32_t xdpi = a->xdpi, ydpi = a->ydpi, requestedDepth = a->bitsPerSample;
  auto fail = [&]() -> ImageAttributes * {
    a->xdpi = xdpi;
    a->ydpi = ydpi;
    a->bitsPerSample = requestedDepth;
    return nullptr;
  };
  if (QIL_pdfGetImageInfo(image, a) != 0) return fail();
  QIL_pdfTakeDecodedPolarity(image, a);
  if (a->bitsPerSample == 16 && requestedDepth != 16) {
    /* 16-bit samples not asked for are reduced to 8 bits as they are read,
     * as the other readers reduce them: each row is read whole first. */
    params->deliveredRow = (uint8_t *)malloc(a->bytesPerRow);
    if (params->deliveredRow == nullptr) {
      QIL_LOG("QIL_readFileHeader: ERROR - can't malloc %u bytes for a 16-bit row\n", a->bytesPerRow);
      return fail();
    }
    a->bitsPerSample = 8;
    a->bytesPerRow /= 2;
  }
  /* The image's own page gives size and rotation: a page without images
   * before it, or one with several, shifts image numbers against pages. */
  if (!pages.has(image->pageIndex)) {
    QIL_LOG("QIL_readFileHeader: ERROR - image %d lies on no page of the PDF file\n", (int)wanted);
    return fail();
  }
  PullReader *reader = PDFReader_Create(context, params->pdfDocument, image);
  if (reader == nullptr) {
    QIL_LOG("QIL_readFileHeader: error creating PDF PullReader\n");
    return fail();
  }
  params->pdfReader = reader;
  /* The caller's resolution wins over the page's; set before a rotate job
   * copies the attributes. */
  QIL_pdfPageResolution(pages, image->pageIndex, a);
  if (xdpi != 0) a->xdpi = xdpi;
  if (ydpi != 0) a->ydpi = ydpi;
  return applyPageRotation(process, job, pages.rotation(image->pageIndex));
}

}  // namespace

int QIL_pdfGetImageInfo(const PdfImageInfo *image, ImageAttributes *attributes) {
  if (!QIL_CHECK(image != nullptr) || !QIL_CHECK(attributes != nullptr)) return -1;
  attributes->rows = image->rows;
  attributes->cols = image->columns;
  /* A JPX image may leave its colour space to its code stream: the library
   * then gives the code without a colour-space text. */
  if (image->colorSpace == nullptr && image->colorCode == PDF_COLOR_UNKNOWN) {
    QIL_LOG("QIL_pdfGetImageInfo: ERROR - input color space info unavailable\n");
    return -1;
  }
  uint32_t channels, whiteIsZero;
  switch (image->colorCode) {
    case PDF_COLOR_GRAY_INVERTED:
    case PDF_COLOR_CALGRAY_INV:
      channels = 1, whiteIsZero = 1;
      break;
    case PDF_COLOR_GRAY:
    case PDF_COLOR_CALGRAY:
    case PDF_COLOR_ICC_GRAY:
      channels = 1, whiteIsZero = 0;
      break;
    case PDF_COLOR_RGB:
    case PDF_COLOR_CALRGB:
    case PDF_COLOR_ICC_RGB:
      channels = 3, whiteIsZero = 0;
      break;
    case PDF_COLOR_CMYK:
    case PDF_COLOR_ICC_CMYK:
      channels = 4, whiteIsZero = 1;
      break;
    default:
      QIL_LOG("QIL_pdfGetImageInfo: ERROR - unsupported input color space\n");
      return -1;
  }
  uint64_t rowBytes;
  if (image->bitsPerComponent == 1) {
    if (channels > 1) {
      QIL_LOG("QIL_pdfGetImageInfo: ERROR - we don't support color for 1-bit\n");
      return -1;
    }
    rowBytes = ((uint64_t)image->columns + 7) / 8;
  } else if (image->bitsPerComponent == 8 || image->bitsPerComponent == 16) {
    rowBytes = (uint64_t)image->columns * channels * (image->bitsPerComponent / 8);
  } else {
    QIL_LOG("QIL_pdfGetImageInfo: ERROR - unsupported input bit-depth (= %d)\n",
            (int)image->bitsPerComponent);
    return -1;
  }
  if (rowBytes > UINT32_MAX) {
    QIL_LOG("QIL_pdfGetImageInfo: ERROR - image rows of %llu bytes are too long\n",
            (unsigned long long)rowBytes);
    return -1;
  }
  attributes->channels = channels;
  attributes->whiteIsZero = whiteIsZero;
  attributes->bitsPerSample = image->bitsPerComponent;
  attributes->bytesPerRow = (uint32_t)rowBytes;
  attributes->iccProfile.reset();
  const bool iccBased = image->colorCode == PDF_COLOR_ICC_GRAY || image->colorCode == PDF_COLOR_ICC_RGB ||
                        image->colorCode == PDF_COLOR_ICC_CMYK;
  if (iccBased && image->iccProfile != nullptr && image->iccLength != 0) {
    /* The record's bytes are the library's and go with its list: the
     * attributes keep a copy of their own. */
    if (!attributes->iccProfile.assign(image->iccProfile, image->iccLength)) {
      QIL_LOG("QIL_pdfGetImageInfo: can't malloc %d bytes foriccProfile\n", (int)image->iccLength);
      return -1;
    }
  }
  attributes->xdpi = 0;
  attributes->ydpi = 0;
  attributes->orientation = 0;
  return 0;
}

void QIL_pdfPageResolution(const QIL_PdfPages &pages, uint32_t index, ImageAttributes *attributes) {
  attributes->xdpi = dotsPerInch(attributes->cols, pages.widthUnits(index));
  attributes->ydpi = dotsPerInch(attributes->rows, pages.heightUnits(index));
}

void QIL_pdfTakeDecodedPolarity(const PdfImageInfo *image, ImageAttributes *attributes) {
  if (image->colorCode == PDF_COLOR_GRAY_INVERTED || image->colorCode == PDF_COLOR_CALGRAY_INV)
    attributes->whiteIsZero = 0;
}

ImageAttributes *QIL_pdfReadFileHeader(ProcessADT *process, Job *job) {
  IOParams *params = QIL_ioParamsOf(job);
  if (!QIL_CHECK(params != nullptr)) return nullptr;
  /* A set-up that failed before may have left its objects: start afresh. */
  QIL_pdfReleaseInput(params);
  free(params->deliveredRow);
  params->deliveredRow = nullptr;
  QIL_pdfDestroyContext((PDFContext *)params->pdfContext);
  params->pdfContext = nullptr;
  params->pdfDocument = -1;

  PDFContext *context = QIL_pdfMakeContext(params->pdfId);
  if (context == nullptr) {
    QIL_LOG("QIL_readFileHeader: ERROR initializing PDF context\n");
    return nullptr;
  }
  params->pdfContext = context;
  if (params->jbig2Path != nullptr) {
    const size_t length = strlen(params->jbig2Path) + 1;
    PDFSetJBIG2Executable(context, params->jbig2Path, (uint32_t)length);
  }
  PdfImageInfo *list = nullptr;
  uint32_t count = 0;
  const int32_t found = imageList(context, params, &count, &list);
  params->pdfImageList = list;
  if (found < 0) {
    QIL_LOG("QIL_readFileHeader: ERROR - can't get PDF image info\n");
    return nullptr;
  }
  params->pageCount = count;
  QIL_PdfPages pages(context);
  if (!pages.read(params)) {
    QIL_LOG("QIL_readFileHeader: error getting PDF page info\n");
    return nullptr;
  }
  return setUpImage(process, job, params, context, pages);
}

bool QIL_pdfReadFileLine(Job *job, uint8_t *data, uint32_t bytes, uint32_t rowNumber) {
  IOParams *params = QIL_ioParamsOf(job);
  if (!QIL_CHECK(params != nullptr && params->pdfReader != nullptr)) return false;
  PullReader *reader = (PullReader *)params->pdfReader;
  if (reader->atEnd(reader)) {
    QIL_LOG("QIL_readFileRow: ERROR - unexpected end-of-stream\n");
    return false;
  }
  /* The library gives 16-bit samples big-endian: kept, they are brought
   * into the pipeline's order; being reduced, the row is read into the row
   * kept for it and each sample's high byte is taken. */
  uint8_t *wide = params->deliveredRow;
  const uint64_t want = wide != nullptr ? (uint64_t)bytes * 2 : bytes;
  uint32_t got = 0;
  reader->read(reader, (int32_t)want, &got, wide != nullptr ? wide : data);
  if (got != want) {
    QIL_LOG(
        "QIL_readFileRow: ERROR - incomplete image row at row #%d\nExpects %d byte, only read "
        "%d bytes\n",
        (int)rowNumber, (int)want, (int)got);
    return false;
  }
  if (wide != nullptr) {
    for (uint32_t i = 0; i < bytes; ++i) data[i] = wide[2 * (size_t)i];
  } else if (job->attributes.bitsPerSample == 16) {
    swapBytes16InPlace((uint16_t *)data, bytes / 2);
  }
  return true;
}

int QIL_pdfNumberOfImages(IOParams *params) {
  if (!QIL_CHECK(params != nullptr)) return -1;
  PDFContext *context = QIL_pdfMakeContext(params->pdfId);
  if (context == nullptr) {
    QIL_LOG("QIL_getNumberOfImagesIn: ERROR initializing PDF context\n");
    return -1;
  }
  PdfImageInfo *list = nullptr;
  uint32_t count = 0;
  const int32_t found = imageList(context, params, &count, &list);
  if (list != nullptr) PDFFreeImagesInfo(context, list);
  QIL_pdfDestroyContext(context);
  if (found < 0) {
    QIL_LOG("QIL_getNumberOfImagesIn: ERROR - can't get PDF image info\n");
    return -1;
  }
  return (int)count;
}

int QIL_pdfReleaseInput(IOParams *params) {
  if (params == nullptr || params->pdfContext == nullptr) return 0;
  PDFContext *context = (PDFContext *)params->pdfContext;
  int result = 0;
  /* The reader does not need the list it was made from. */
  if (params->pdfImageList != nullptr) {
    PDFFreeImagesInfo(context, (PdfImageInfo *)params->pdfImageList);
    params->pdfImageList = nullptr;
  }
  /* Only an input holds a reader, so only then is the document one opened
   * for reading (an output's document is closed by the output). */
  if (params->pdfReader != nullptr) {
    PullReader *reader = (PullReader *)params->pdfReader;
    reader->destroy(reader);
    params->pdfReader = nullptr;
    if (params->pdfDocument >= 0 && PDFCloseReadDocument(context, params->pdfDocument) != 0) result = -1;
    params->pdfDocument = -1;
  }
  return result;
}
