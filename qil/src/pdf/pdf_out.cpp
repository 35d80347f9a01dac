/* Set-up of a PDF or PostScript file output: the context, the page image
 * record (compression, colour space, page geometry, decode range, JPEG
 * tables), encryption, the document and its PostScript extras, and the
 * writer the rows go to. */
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "io/output_setup.h"
#include "pdf/pdf_binding.h"
#include "pdf/pdf_colour_callbacks.h"
#include "pdf/pdf_output.h"
#include "pdf/pdf_tiling.h"

namespace {

/* The set-up's own colour-space description, released when the set-up
 * ends whichever way: the writer keeps copies of what it needs. */
struct ColourSpace {
  PdfColorSpaceInfo info{};
  PdfIccStreamRef icc{};
  ~ColourSpace() { pdfColorSpaceInfoRelease(&info); }
};

/* v truncated toward zero into an i32, saturating (NaN gives 0). */
int32_t toI32(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return (int32_t)v;
}

/* A page length in whole points, rounded, at least 1: a page narrower than
 * half a point (one column at 600 dpi) would leave nothing to divide by. */
int32_t pagePoints(double points) {
  int32_t n = toI32(points + 0.5);
  return n < 1 ? 1 : n;
}

/* Units of a page box whose sides are not whole points: thousandths. */
const int32_t kBoxUnitsPerPoint = 1000;

/* v x units rounded up into an i32; false when it does not fit. */
bool boxUnits(double v, int32_t units, int32_t *out) {
  double u = ceil(v * units - 1e-6);
  if (!(u >= -2147483648.0 && u <= 2147483647.0)) return false;
  *out = (int32_t)u;
  return true;
}

uint32_t compressionCode(uint32_t compress) {
  switch (compress) {
    case QIL_CompressG4:
      return 5;
    case QIL_CompressJpeg:
      return 0;
    case QIL_CompressFlate:
      return 3;
    default:
      return 6;
  }
}

void *outputTarget(IOParams *params) {
  return params->kind == QIL_IOFileName ? (void *)params->path : (void *)params->file;
}

/* The decode range of the image: 1-bit images always say which way their
 * bits run (for G4 the fax coder's 1 is black); a gray image where 0 is
 * white is inverted. */
void setDecodeRange(PDFContext *context, const IOParams *params, const ImageAttributes &a) {
  if (a.bitsPerSample == 1) {
    bool g4 = params->compressType == QIL_CompressG4;
    int32_t i = ((g4 && a.whiteIsZero == 0) || (!g4 && a.whiteIsZero == 1)) ? 1 : 0;
    PDFSetDecodeRange(context, i, 1 - i);
  } else if (a.channels == 1 && a.whiteIsZero == 1) {
    PDFSetDecodeRange(context, 1, 0);
  }
}

/* JPEG tables of the output for the writer; sampling factors for 3-channel
 * images only, and only when the library can use them. */
struct JpegTables {
  PdfJpegTables tables{};
  uint32_t luminance[64];
  uint32_t chrominance[64];

  void fill(const QIL_JpegQuality &q, uint32_t channels) {
    for (int i = 0; i < 64; i++) {
      luminance[i] = q.luminance[i];
      chrominance[i] = q.chrominance[i];
    }
    tables.luminance = luminance;
    tables.chrominance = chrominance;
    if (channels != 3) return;
    if (QIL_jpegSamplingUsable(q)) {
      tables.hSampling = q.hSampling;
      tables.vSampling = q.vSampling;
    }
  }
};

/* A writer the library made; NULL and the small failure codes it may hand
 * back instead (low 32 bits from -113 to 0) are failures. */
bool writerMade(const PushWriter *writer) {
  if (writer == nullptr) return false;
  int32_t low = (int32_t)(uint32_t)(uintptr_t)writer;
  return !(low >= -113 && low <= 0);
}

/* Context, colour callbacks of PostScript, heap functions, locale and
 * producer. */
int makeContext(IOParams *params) {
  bool postScript = params->type == QIL_ImagePostScript;
  PDFContext *context = QIL_pdfInitContext(params->pdfId);
  if (context == nullptr) {
    QIL_LOG("QIL_outputGetAttribute: ERROR initializing PDF context\n");
    return -1;
  }
  params->pdfContext = context;
  if (postScript) {
    PDFProducePostScript(context, 1);
    if (QIL_pdfHandColorCallbacks(context) != 0) return -1;
  }
  QIL_pdfGiveHeap(context);
  if (!QIL_CHECK(params->pdfLocaleSaves == 0)) return -1;
  PDFSaveLocale(context);
  params->pdfLocaleSaves = 1;
  if (params->oparams.pdf.producer != nullptr) PDFSetProducerName(context, params->oparams.pdf.producer);
  return 0;
}

/* Encryption, the document, the prefix form and the separation header. */
int openDocument(IOParams *params, const ImageAttributes &a) {
  PDFContext *context = (PDFContext *)params->pdfContext;
  QIL_PdfOutputParams &pdf = params->oparams.pdf;
  void *target = outputTarget(params);
  if (pdf.encryption.enabled && QIL_pdfPrepareEncrypt(context, target, params->kind, &pdf.encryption,
                                                      params->append, &pdf.postEncrypt) == -1)
    return -1;
  int32_t document = QIL_pdfOpenOutputDocument(context, target, params->kind, params->append);
  if (document < 0) return -1;
  params->pdfDocument = document;
  if (pdf.prefixBuffer != nullptr &&
      PDFAddPSPrefixXObject(context, document, pdf.prefixName, pdf.prefixBuffer, pdf.prefixLength) != 0) {
    QIL_LOG("QIL_fileOutGetAttribute: error adding the PostScript prefix %s\n", pdf.prefixName);
    return -1;
  }
  if (pdf.ripSeparation && params->type == QIL_ImagePostScript &&
      QIL_pdfWriteSeparationHeader(context, document, &a) != 0)
    return -1;
  return 0;
}

}  // namespace

int32_t QIL_pdfNormalDegrees(int64_t degrees) {
  return degrees >= 0 ? (int32_t)(degrees % 360) : (int32_t)(360 - (-degrees % 360)) % 360;
}

/* Page box, rotation fields and offsets from the output's page options;
 * W x H, the page box in points, is returned for the placement. */
void QIL_pdfPlacePage(PdfImageSpec &spec, const QIL_PdfOptions &o, const ImageAttributes &a, int32_t r,
                      double xdpi, double ydpi, double &W, double &H) {
  if (o.pageWidth > 0 && o.pageHeight > 0) {
    W = pagePoints(o.pageWidth);
    H = pagePoints(o.pageHeight);
    spec.pageRotation = 0;
    spec.imageRotation = 360 - r;
    int32_t X = toI32(o.xOffset + 0.5), Y = toI32(o.yOffset + 0.5);
    switch (r) {
      case 0:
        spec.xOffset = X;
        spec.yOffset = Y;
        break;
      case 90:
        spec.xOffset = -Y;
        spec.yOffset = X;
        break;
      case 180:
        spec.xOffset = -X;
        spec.yOffset = -Y;
        break;
      default:
        spec.xOffset = Y;
        spec.yOffset = -X;
        break;
    }
  } else {
    /* The page is the image's own size, not rounded to whole points: a
     * smaller box would cut off the image's last rows or columns. */
    W = fmax(a.cols * 72.0 / xdpi, 1.0);
    H = fmax(a.rows * 72.0 / ydpi, 1.0);
    spec.pageRotation = r;
    spec.imageRotation = 0;
    spec.xOffset = 0;
    spec.yOffset = 0;
  }
}

/* The image on a W x H page box of its own: its share of the page. */
void QIL_pdfFitOnPage(PdfImageSpec &spec, const QIL_PdfOptions &o, const ImageAttributes &a, double xdpi,
                      double ydpi, double W, double H) {
  spec.pageBox[0] = 0;
  spec.pageBox[1] = 0;
  /* A box of whole points is counted in points; any other in thousandths
   * of a point, rounded up so that the box holds the image (or in whole
   * points rounded up when it is too large to count so finely). */
  int32_t units = 1;
  if (W != floor(W) || H != floor(H)) {
    units = kBoxUnitsPerPoint;
    int32_t x, y;
    if (!boxUnits(W, units, &spec.pageBox[2]) || !boxUnits(H, units, &spec.pageBox[3]) ||
        !boxUnits(spec.xOffset, units, &x) || !boxUnits(spec.yOffset, units, &y)) {
      units = 1;
    } else {
      spec.xOffset = x;
      spec.yOffset = y;
    }
  }
  if (units == 1) {
    spec.pageBox[2] = toI32(ceil(W - 1e-6));
    spec.pageBox[3] = toI32(ceil(H - 1e-6));
  }
  spec.unitsPerPoint = units;
  const double boxW = double(spec.pageBox[2]) / units, boxH = double(spec.pageBox[3]) / units;
  spec.widthFraction = (float)((o.xScale * 72.0 * a.cols) / (xdpi * boxW));
  spec.heightFraction = (float)((o.yScale * 72.0 * a.rows) / (ydpi * boxH));
}

int QIL_pdfOutputSetUp(ProcessADT *, Job *job) {
  IOParams *params = QIL_ioParamsOf(job);
  if (!QIL_CHECK(params != nullptr)) return -1;
  const ImageAttributes &a = job->attributes;
  /* A set-up that failed before left its handles: start afresh. */
  QIL_pdfReleaseHandles(params);
  if (makeContext(params) != 0) return -1;
  PDFContext *context = (PDFContext *)params->pdfContext;

  PdfImageSpec spec;
  memset(&spec, 0, sizeof spec);
  spec.encoding = 6;
  spec.compression = compressionCode(params->compressType);
  ColourSpace colour;
  if (QIL_pdfSetColorSpace(&spec, &colour.info, &colour.icc, &a) != 0) return -1;

  double xdpi = a.xdpi != 0 ? a.xdpi : 600.0;
  double ydpi = a.ydpi != 0 ? a.ydpi : 600.0;
  int32_t r = QIL_pdfNormalDegrees((int64_t)a.orientation + params->pageRotation);
  spec.rows = a.rows;
  spec.columns = a.cols;
  spec.bitsPerComponent = a.bitsPerSample == 1 || a.bitsPerSample == 8 ? a.bitsPerSample : 16;
  spec.minusOne = -1;
  spec.one = 1;

  const QIL_PdfOptions &o = params->oparams.pdf.options;
  double W, H;
  QIL_pdfPlacePage(spec, o, a, r, xdpi, ydpi, W, H);
  if (params->tileOutput && QIL_pdfTileLayout(params, &spec, W, H, xdpi, ydpi, &colour.info) != 0) return -1;
  if (!params->tileOutput) QIL_pdfFitOnPage(spec, o, a, xdpi, ydpi, W, H);

  setDecodeRange(context, params, a);
  if (a.bitsPerSample == 16) {
    params->endianbuf = (uint8_t *)malloc(a.bytesPerRow ? a.bytesPerRow : 1);
    if (params->endianbuf == nullptr) {
      QIL_LOG("outputGetAttribute: can't malloc %d bytes forendianbuf\n", (int)a.bytesPerRow);
      return -1;
    }
  }
  JpegTables jpeg;
  if (params->compressType == QIL_CompressJpeg) {
    jpeg.fill(params->jpegQuality, a.channels);
    spec.jpegTables = &jpeg.tables;
  }
  if (openDocument(params, a) != 0) return -1;

  PushWriter *writer = PDFWriter_Create(context, params->pdfDocument, &spec);
  if (!writerMade(writer)) {
    QIL_LOG("QIL_fileOutGetAttribute: error creating PDF PushWriter\n");
    return -1;
  }
  params->pdfWriter = writer;
  return 0;
}
