/* What a file holds without opening it as a document: page sizes and
 * rotations, and whether it is encrypted. */
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "vortra_internal.h"

using vortra::guarded;
using vortra::logLine;
using vortra::Target;

namespace {

int32_t clampedRound(double value) {
  // NaN fails both range comparisons below and would reach the cast, which is undefined for it;
  // infinities become 0 here too, not a limit.
  if (!std::isfinite(value)) return 0;
  value = std::round(value);
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

/* Width and height of a page's media box in points (the page's user unit
 * applied); Letter when the page has no usable box, as viewers do. */
void pageSize(QPDFPageObjectHelper &page, double &width, double &height) {
  // Looks through the page's ancestors as well, since a media box may be inherited; false asks for
  // no private copy, so the document stays unchanged.
  QPDFObjectHandle box = page.getAttribute("/MediaBox", false);
  if (!box.isRectangle()) {
    logLine("vortra: WARNING - page without a media box, taken as 612 x 792\n");
    width = 612;
    height = 792;
    return;
  }
  QPDFObjectHandle::Rectangle r = box.getArrayAsRectangle();
  double unit = 1.0;
  // Taken from the page's own dictionary, as a user unit is not inherited. A missing, zero or
  // negative one leaves the factor at 1.
  QPDFObjectHandle userUnit = page.getObjectHandle().getKey("/UserUnit");
  if (userUnit.isNumber() && userUnit.getNumericValue() > 0) unit = userUnit.getNumericValue();
  // The corners may come in either order, hence the absolute difference: a box 612 wide with a
  // user unit of 2 gives 1224.
  width = std::fabs(r.urx - r.llx) * unit;
  height = std::fabs(r.ury - r.lly) * unit;
}

/* Media box sides and rotation of every page, in page order. */
struct PageTable {
  // Unrounded and unscaled, so that one kept table serves calls with different unitsPerPoint.
  // Index i is the same page in all three vectors.
  std::vector<double> widths, heights; /* points */
  std::vector<int32_t> rotations;
};

std::shared_ptr<const PageTable> readPages(QPDF &pdf) {
  std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
  if (pages.empty()) throw std::runtime_error("document without pages");
  // Keeps both the page count and the byte size of an int32_t array of that length within int32_t;
  // pagesInfo relies on it when it casts the count.
  if (pages.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() / 4))
    throw std::runtime_error("too many pages");
  auto table = std::make_shared<PageTable>();
  table->widths.resize(pages.size());
  table->heights.resize(pages.size());
  table->rotations.resize(pages.size());
  for (size_t i = 0; i < pages.size(); ++i) {
    pageSize(pages[i], table->widths[i], table->heights[i]);
    QPDFObjectHandle rotate = pages[i].getAttribute("/Rotate", false);
    // Passed on as the document has it, so -90 or 450 is not brought into 0..359; a missing or
    // non-integer value counts as 0.
    table->rotations[i] = rotate.isInteger() ? rotate.getIntValueAsInt() : 0;
  }
  return table;
}

/* The page table in units of 1/unitsPerPoint of a point. */
int32_t pagesInfo(PDFContext *context, const Target &source, uint32_t unitsPerPoint, int32_t **widths,
                  int32_t **heights, int32_t **rotations) {
  *widths = *heights = *rotations = nullptr;
  // readPages runs only when no kept table fits the source. If it throws, the caller's pointers
  // are already null.
  std::shared_ptr<const PageTable> table =
      vortra::keptReading<PageTable>(source, vortra::KeptReading::Pages, readPages);
  const size_t count = table->widths.size(), size = count * sizeof(int32_t);
  // From the context's heap, so the arrays must be released with the same context. The size is
  // never zero, because readPages rejects a document without pages.
  int32_t *w = static_cast<int32_t *>(context->heap.alloc(size));
  int32_t *h = static_cast<int32_t *>(context->heap.alloc(size));
  int32_t *r = static_cast<int32_t *>(context->heap.alloc(size));
  if (!w || !h || !r) {
    // Releases whichever of the three was obtained; the caller's pointers are set only after all
    // of them succeed.
    PDFFreePDFPagesInfo(context, w, h, r);
    throw std::bad_alloc();
  }
  for (size_t i = 0; i < count; ++i) {
    // 595.276 points at 1000 units per point become 595276.
    w[i] = clampedRound(table->widths[i] * unitsPerPoint);
    h[i] = clampedRound(table->heights[i] * unitsPerPoint);
    r[i] = table->rotations[i];
  }
  *widths = w;
  *heights = h;
  *rotations = r;
  return static_cast<int32_t>(count);
}

// Gives 1 for an encrypted document and 0 for a plain one; other failures leave as exceptions,
// before either output is written.
int32_t isProtected(const Target &source, uint32_t *needsPassword, uint32_t *revision) {
  uint32_t needs = 0, rev = 0;
  int32_t result = 0;
  try {
    // Declared before pdf so that it is destroyed after it: for a stream, pdf reads from these
    // bytes.
    std::string bytes;
    std::unique_ptr<QPDF> pdf = vortra::openForReading(source, bytes);
    int R = 0, P = 0;
    // Reached when the document opened without a password being supplied, so an encrypted one is
    // reported with needs still 0.
    if (pdf->isEncrypted(R, P)) {
      result = 1;
      rev = R > 0 ? static_cast<uint32_t>(R) : 0;
    }
  } catch (const QPDFExc &e) {
    // A damaged or unreadable file says nothing about encryption, so its error goes on to guarded,
    // which returns -1.
    if (e.getErrorCode() != qpdf_e_password) throw;
    /* Only an encrypted document asks for a password. */
    result = 1;
    // The revision stays 0 on this path, as the document never opened far enough to be asked.
    needs = 1;
  }
  if (needsPassword) *needsPassword = needs;
  if (revision) *revision = rev;
  return result;
}

Target streamTarget(FILE *stream) {
  Target target;
  target.stream = stream;
  return target;
}

Target pathTarget(const char *path) {
  Target target;
  target.path = path;
  return target;
}

}  // namespace

extern "C" {

VORTRA_API int32_t PDFGetPDFPagesInfo(PDFContext *context, const char *path, int32_t **widths,
                                      int32_t **heights, int32_t **rotations) {
  if (!context || !path || !widths || !heights || !rotations) return -1;
  return guarded("PDFGetPDFPagesInfo", -1,
                 [&] { return pagesInfo(context, pathTarget(path), 1, widths, heights, rotations); });
}

VORTRA_API int32_t PDFGetPDFPagesInfoFILE(PDFContext *context, FILE *stream, int32_t **widths,
                                          int32_t **heights, int32_t **rotations) {
  if (!context || !stream || !widths || !heights || !rotations) return -1;
  return guarded("PDFGetPDFPagesInfoFILE", -1,
                 [&] { return pagesInfo(context, streamTarget(stream), 1, widths, heights, rotations); });
}

VORTRA_API int32_t PDFGetPDFPageBoxes(PDFContext *context, const PdfSourceHandle *source,
                                      uint32_t unitsPerPoint, int32_t **widths, int32_t **heights,
                                      int32_t **rotations) {
  // At the upper bound a side above about 2147 points no longer fits int32_t and is clamped by
  // clampedRound.
  if (!context || !source || !source->source || !widths || !heights || !rotations || unitsPerPoint < 1 ||
      unitsPerPoint > 1000000)
    return -1;
  return guarded("PDFGetPDFPageBoxes", -1, [&] {
    return pagesInfo(context, vortra::targetFromHandle(source), unitsPerPoint, widths, heights, rotations);
  });
}

VORTRA_API void PDFFreePDFPagesInfo(PDFContext *context, int32_t *widths, int32_t *heights,
                                    int32_t *rotations) {
  // Must match the allocator that made the arrays; without a context the C library's free is used,
  // which is also a context's default.
  PdfFreeFn release = context ? context->heap.free : ::free;
  if (widths) release(widths);
  if (heights) release(heights);
  if (rotations) release(rotations);
}

VORTRA_API int32_t PDFFileIsProtected(PDFContext *context, const char *path, uint32_t *needsPassword,
                                      uint32_t *revision) {
  if (!context || !path) return -1;
  return guarded("PDFFileIsProtected", -1,
                 [&] { return isProtected(pathTarget(path), needsPassword, revision); });
}

VORTRA_API int32_t PDFFileIsProtected_handle(PDFContext *context, const PdfSourceHandle *source,
                                             uint32_t *needsPassword, uint32_t *revision) {
  // A null source needs no check here: targetFromHandle throws for it inside the guard, which
  // gives -1.
  if (!context) return -1;
  return guarded("PDFFileIsProtected_handle", -1,
                 [&] { return isProtected(vortra::targetFromHandle(source), needsPassword, revision); });
}

}  // extern "C"
