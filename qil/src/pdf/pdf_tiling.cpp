/* Poster tiling of PDF and PostScript outputs.
 *
 * The poster is cut into a grid of tiles, row by row from the top left. The
 * image is written once, as the first page (the top-left tile), and placed
 * again on one page per further tile, shifted so that the tile's part of the
 * poster falls on the sheet. Offsets of a tile page run from the sheet's
 * centre to the image's centre (flag bits 0 and 1 of the record), in
 * thousandths of a point. With marks, 27 points of each sheet side are kept
 * for cut marks and overlap marks, and the image is clipped to the tile. */
#include "pdf/pdf_tiling.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>

#include "io/file_io.h"
#include "pdf/pdf_binding.h"

static_assert(sizeof(QIL_PdfImageSpecBytes) == sizeof(PdfImageSpec), "kept record storage");
static_assert(alignof(QIL_PdfImageSpecBytes) >= alignof(PdfImageSpec), "kept record alignment");

namespace {

/* Room for the marks on each side of a sheet, and the marks' sizes. */
const double kMarkRoom = 27;
const float kMarkGap = 9;     /* cut marks start this far outside the corners */
const float kMarkLength = 27; /* ... and end this far outside them */
const int32_t kUnitsPerPoint = 1000;
/* Offsets run from centre to centre, on both axes. */
const uint32_t kCentredOffsets = PDF_SPEC_CENTRED_X | PDF_SPEC_CENTRED_Y;
/* PostScript implementations take names of up to 127 characters. */
const size_t kMaxFontName = 127;

bool isPostScript(const IOParams *params) { return params->type == QIL_ImagePostScript; }

bool drawsOnPages(const IOParams *params) { return params->tileMarks != 0 || params->tileLabel != nullptr; }

double marksRoom(const IOParams *params) { return params->tileMarks != 0 ? 2 * kMarkRoom : 0; }

/* Nearest whole number, halves upwards, also below zero (truncating
 * x + 0.5 would move every negative offset one unit towards zero). */
double rounded(double x) { return std::floor(x + 0.5); }

/* A length in points as a whole number of units, when it fits the record's
 * 32-bit field. */
bool toUnits(double points, int32_t units, int32_t *out) {
  double v = rounded(points * units);
  if (!(v >= -2147483648.0 && v <= 2147483647.0)) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

/* printf into a string of whatever length the text needs. */
std::string formatted(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char *format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int length = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(length > 0 ? size_t(length) : 0, '\0');
  if (length > 0) vsnprintf(&text[0], text.size() + 1, format, again);
  va_end(again);
  return text;
}

bool plainFontName(const char *name) {
  const char *plain = name[0] == '/' ? name + 1 : name;
  size_t length = strlen(plain);
  if (length == 0 || length > kMaxFontName) return false;
  for (const char *c = plain; *c != '\0'; ++c) {
    bool letterOrDigit = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9');
    if (!letterOrDigit && *c != '-' && *c != '+' && *c != '_') return false;
  }
  return true;
}

/* How the tiles sit on the poster. */
struct Grid {
  int32_t across, down;
  double marginX, marginY; /* half the room left in the grid around the image */
};

Grid gridOf(const IOParams *params) {
  return {params->tilesAcross, params->tilesDown, params->tileMarginX, params->tileMarginY};
}

/* Which of the poster's outer edges tile i touches. */
uint32_t edgeFlags(const Grid &grid, int32_t i) {
  uint32_t flags = 0;
  if (i % grid.across == 0) flags |= QIL_TILE_FIRST_COLUMN;
  if (i % grid.across == grid.across - 1) flags |= QIL_TILE_LAST_COLUMN;
  if (i < grid.across) flags |= QIL_TILE_FIRST_ROW;
  if (i >= grid.across * (grid.down - 1)) flags |= QIL_TILE_LAST_ROW;
  return flags;
}

/* Clip rectangle of tile i on a sheet of sheetW x sheetH points with marks:
 * the printable part of the sheet, less the grid's margin on the poster's
 * outer edges. */
void clipTile(const Grid &grid, int32_t i, double sheetW, double sheetH, float clip[4]) {
  const uint32_t flags = edgeFlags(grid, i);
  double x = kMarkRoom, y = kMarkRoom;
  double right = sheetW - kMarkRoom, top = sheetH - kMarkRoom;
  if (flags & QIL_TILE_FIRST_COLUMN) x += grid.marginX;
  if (flags & QIL_TILE_LAST_COLUMN) right -= grid.marginX;
  if (flags & QIL_TILE_FIRST_ROW) top -= grid.marginY;
  if (flags & QIL_TILE_LAST_ROW) y += grid.marginY;
  clip[0] = float(x);
  clip[1] = float(y);
  clip[2] = float(right - x);
  clip[3] = float(top - y);
}

const PdfImageSpec *keptSpec(const IOParams *params) {
  return std::launder(reinterpret_cast<const PdfImageSpec *>(params->oparams.pdf.imageSpec.bytes));
}

void releaseKeptColourSpace(IOParams *params) {
  if (!params->oparams.pdf.colorSpaceDup) return;
  pdfColorSpaceInfoFree(&QIL_pdfTileSpec(params)->colorInfo);
  params->oparams.pdf.colorSpaceDup = 0;
}

/* ------------------------------------------------------------------------
 * Drawing: every path goes to the PDF drawing calls or, for PostScript, is
 * written as text with the short names the page defines. */
struct Point {
  float x, y;
};

void strokePath(const IOParams *params, std::initializer_list<Point> points) {
  PDFContext *context = static_cast<PDFContext *>(params->pdfContext);
  if (!isPostScript(params)) {
    const Point *p = points.begin();
    PDFMoveto(context, p->x, p->y);
    for (++p; p != points.end(); ++p) PDFLineto(context, p->x, p->y);
    PDFStroke(context);
    return;
  }
  std::string text;
  for (const Point &p : points) text += formatted("%f %f %s ", p.x, p.y, &p == points.begin() ? "m" : "l");
  text += "s\n";
  PDFWritePostScript(context, params->pdfDocument, text.c_str());
}

void drawMarks(const IOParams *params, uint32_t flags) {
  const PdfImageSpec *spec = keptSpec(params);
  const float ov = float(params->tileOverlap);
  float x0 = spec->clip[0], y0 = spec->clip[1];
  float x1 = x0 + spec->clip[2], y1 = y0 + spec->clip[3];
  /* on the poster's outer edges the cut goes where the page ends */
  if (flags & QIL_TILE_FIRST_COLUMN) x0 -= float(params->tileCentreX);
  if (flags & QIL_TILE_LAST_COLUMN) x1 += float(params->tileCentreX);
  if (flags & QIL_TILE_FIRST_ROW) y1 += float(params->tileCentreY);
  if (flags & QIL_TILE_LAST_ROW) y0 -= float(params->tileCentreY);
  const float g = kMarkGap, l = kMarkLength;
  const float a = x0 - g, b = y0 - g, c = x1 + g, d = y1 + g;

  if (isPostScript(params))
    PDFWritePostScript(static_cast<PDFContext *>(params->pdfContext), params->pdfDocument,
                       "0.1 setlinewidth\n/m /moveto load def /l /lineto load def /s /stroke load def\n");
  else
    PDFSetLineWidth(static_cast<PDFContext *>(params->pdfContext), 0.1f);

  /* cut marks: the lines of the cut, continued outside the corners */
  strokePath(params, {{x0, b}, {x0, y0 - l}});
  strokePath(params, {{x0, d}, {x0, y1 + l}});
  strokePath(params, {{x1, b}, {x1, y0 - l}});
  strokePath(params, {{x1, d}, {x1, y1 + l}});
  strokePath(params, {{a, y0}, {x0 - l, y0}});
  strokePath(params, {{a, y1}, {x0 - l, y1}});
  strokePath(params, {{c, y0}, {x1 + l, y0}});
  strokePath(params, {{c, y1}, {x1 + l, y1}});

  if (params->tileMarks == 1) {
    /* a second set of corner lines, across the first */
    strokePath(params, {{x0, b}, {x0 - l, b}});
    strokePath(params, {{x0, d}, {x0 - l, d}});
    strokePath(params, {{x1, b}, {x1 + l, b}});
    strokePath(params, {{x1, d}, {x1 + l, d}});
    strokePath(params, {{a, y0}, {a, y0 - l}});
    strokePath(params, {{a, y1}, {a, y1 + l}});
    strokePath(params, {{c, y0}, {c, y0 - l}});
    strokePath(params, {{c, y1}, {c, y1 + l}});
  }

  if (!(ov > 0)) return;
  /* overlap marks: small corners where the neighbouring tile's part begins */
  if (!(flags & QIL_TILE_FIRST_COLUMN)) {
    strokePath(params, {{x0 + ov, b}, {x0 + ov, b - g}, {x0 + ov + g, b - g}});
    strokePath(params, {{x0 + ov, d}, {x0 + ov, d + g}, {x0 + ov + g, d + g}});
  }
  if (!(flags & QIL_TILE_LAST_COLUMN)) {
    strokePath(params, {{x1 - ov, b}, {x1 - ov, b - g}, {x1 - ov - g, b - g}});
    strokePath(params, {{x1 - ov, d}, {x1 - ov, d + g}, {x1 - ov - g, d + g}});
  }
  if (!(flags & QIL_TILE_LAST_ROW)) {
    strokePath(params, {{a, y0 + ov}, {a - g, y0 + ov}, {a - g, y0 + ov + g}});
    strokePath(params, {{c, y0 + ov}, {c + g, y0 + ov}, {c + g, y0 + ov + g}});
  }
  if (!(flags & QIL_TILE_FIRST_ROW)) {
    strokePath(params, {{a, y1 - ov}, {a - g, y1 - ov}, {a - g, y1 - ov - g}});
    strokePath(params, {{c, y1 - ov}, {c + g, y1 - ov}, {c + g, y1 - ov - g}});
  }
}

/* Text as the inside of a PostScript string: parentheses and backslashes
 * escaped, control and non-ASCII bytes as octal escapes, so the text stays
 * on one line of the document. */
std::string postScriptStringBody(const char *text) {
  std::string out;
  for (const unsigned char *c = reinterpret_cast<const unsigned char *>(text); *c != '\0'; ++c) {
    if (*c == '(' || *c == ')' || *c == '\\') {
      out += '\\';
      out += char(*c);
    } else if (*c < 0x20 || *c >= 0x7F) {
      out += formatted("\\%03o", *c);
    } else {
      out += char(*c);
    }
  }
  return out;
}

void drawCaption(const IOParams *params, int32_t tileIndex) {
  PDFContext *context = static_cast<PDFContext *>(params->pdfContext);
  const int32_t across = params->tilesAcross > 0 ? params->tilesAcross : 1;
  const int32_t row = tileIndex / across + 1, column = tileIndex % across + 1;
  const char *font = params->tileFont != nullptr ? params->tileFont : "/Courier";
  if (!isPostScript(params)) {
    PDFSetFont(context, PDFFindFont(context, font), float(params->tileFontSize), 2, 0);
    PDFSetTextPosition(context, 72, 9);
    PDFShow(context, params->tileLabel);
    if (params->tileShowPosition) PDFShow(context, formatted(" (%d, %d)", row, column).c_str());
    return;
  }
  /* selectfont takes a name: the font's own, made literal when given plain */
  std::string text = font[0] == '/' ? "" : "/";
  text += font;
  text += formatted(" %f selectfont 72 9 moveto (", params->tileFontSize);
  text += postScriptStringBody(params->tileLabel);
  text += ") show ";
  if (params->tileShowPosition) text += formatted("( \\(%d, %d\\)) show ", row, column);
  PDFWritePostScript(context, params->pdfDocument, text.c_str());
}

/* ------------------------------------------------------------------------
 * Pages at the close. */

/* Ends the first page's image, draws over that page and destroys the
 * writer. The image id, or -1. */
int32_t finishFirstPage(IOParams *params, PushWriter *writer) {
  int32_t image = writer->finish(writer);
  bool ok = image >= 1;
  if (ok && drawsOnPages(params)) {
    if (!isPostScript(params) &&
        PDFConvertToCompositeDocument(static_cast<PDFContext *>(params->pdfContext), params->pdfDocument) < 1)
      ok = false;
    else
      drawTileMarks(params, edgeFlags(gridOf(params), 0), 0);
  }
  if (writer->destroy(writer) != 0) ok = false;
  return ok ? image : -1;
}

bool writeFurtherPages(IOParams *params, int32_t image) {
  PDFContext *context = static_cast<PDFContext *>(params->pdfContext);
  PdfImageSpec *spec = QIL_pdfTileSpec(params);
  const Grid grid = gridOf(params);
  const bool postScript = isPostScript(params), draws = drawsOnPages(params);
  const int32_t units = spec->unitsPerPoint > 0 ? spec->unitsPerPoint : 1;
  const double sheetW = double(spec->pageBox[2]) / units, sheetH = double(spec->pageBox[3]) / units;
  const double stepX = params->tileWidth - params->tileOverlap;
  const double stepY = params->tileHeight - params->tileOverlap;
  const double firstX = params->tileX;
  const int32_t firstOffsetX = spec->xOffset;
  const int32_t tiles = grid.across * grid.down;
  for (int32_t i = 1; i < tiles; ++i) {
    if (i % grid.across == 0) {
      params->tileX = firstX;
      spec->xOffset = firstOffsetX;
      params->tileY += stepY;
      if (!toUnits(params->tileY, units, &spec->yOffset)) return false;
    } else {
      params->tileX -= stepX;
      if (!toUnits(params->tileX, units, &spec->xOffset)) return false;
    }
    if (params->tileMarks != 0) clipTile(grid, i, sheetW, sheetH, spec->clip);
    if (draws && PDFConvertToCompositeDocument(context, params->pdfDocument) < 1) return false;
    /* a PDF drawing waits for the page made next; PostScript draws over
     * the page just made */
    if (draws && !postScript) drawTileMarks(params, edgeFlags(grid, i), i);
    if (PDFReuseImageOnNewPage(context, params->pdfDocument, image, -1, spec) != 0) return false;
    if (draws && postScript) drawTileMarks(params, edgeFlags(grid, i), i);
    if (postScript && PDFWritePostScript(context, params->pdfDocument, "showpage\n") != 0) return false;
  }
  return true;
}

}  // namespace

PdfImageSpec *QIL_pdfTileSpec(IOParams *params) {
  return std::launder(reinterpret_cast<PdfImageSpec *>(params->oparams.pdf.imageSpec.bytes));
}

QIL_API int QIL_setTileOutput(ProcessADT *process, double sheetWidth, double sheetHeight, int32_t marks,
                              double overlapInches, const char *label, const char *font, double fontSize,
                              int32_t showPosition) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  QIL_CHECK(process->tail != nullptr);
  QIL_CHECK(sheetWidth > 0 && sheetHeight > 0);
  /* the name goes into the page content as it stands */
  if (font != nullptr && !plainFontName(font)) {
    QIL_LOG(
        "QIL_setTileOutput: ERROR - the font name must be a plain name of letters, digits, '-', '+' and "
        "'_'\n");
    return -1;
  }
  if (label != nullptr && !(fontSize > 0 && std::isfinite(fontSize))) {
    QIL_LOG("QIL_setTileOutput: ERROR - invalid font size (= %g)\n", fontSize);
    return -1;
  }
  Job *tail = process->tail;
  IOParams *params = QIL_ioParamsOf(tail);
  if (params == nullptr || tail->GetRow != QIL_writeFileRow) {
    QIL_LOG(
        "QIL_setTileOutput: WARNING - function call has no effect. This function should only be invoked "
        "right after a setFileNameOut() or setFileNameAppend() function call\n");
    return 0;
  }
  if (params->type != QIL_ImagePdf && params->type != QIL_ImagePostScript) {
    QIL_LOG(
        "QIL_setTileOutput: WARNING - function call has no effect because output file format is not PDF or "
        "PS.\n");
    return 0;
  }
  char *labelCopy = nullptr, *fontCopy = nullptr;
  if (label != nullptr) {
    labelCopy = QIL_strDup(label);
    fontCopy = QIL_strDup(font != nullptr ? font : "/Courier");
    if (labelCopy == nullptr || fontCopy == nullptr) {
      free(labelCopy);
      free(fontCopy);
      QIL_LOG("QIL_setTileOutput: Error memory allocation.\n");
      return -1;
    }
  }
  params->tileOutput = 1;
  params->tileMarks = marks;
  params->tileWidth = sheetWidth - marksRoom(params);
  params->tileHeight = sheetHeight - marksRoom(params);
  params->tileOverlap = overlapInches > 0 ? overlapInches * 72 : 0;
  /* a later call replaces the caption of an earlier one */
  free(params->tileLabel);
  free(params->tileFont);
  params->tileLabel = labelCopy;
  params->tileFont = fontCopy;
  params->tileFontSize = label != nullptr ? fontSize : 0;
  params->tileShowPosition = label != nullptr && showPosition != 0 ? 1 : 0;
  return 0;
}

int QIL_pdfTileLayout(IOParams *params, PdfImageSpec *spec, double pageW, double pageH, double xdpi,
                      double ydpi, const void *colourSpaceDescription) {
  if (!QIL_CHECK(params != nullptr && spec != nullptr)) return -1;
  if (!params->tileOutput) return 0;
  if (!QIL_CHECK(pageW > 0 && pageH > 0 && xdpi > 0 && ydpi > 0)) return -1;
  const double sheetW = params->tileWidth + marksRoom(params);
  const double sheetH = params->tileHeight + marksRoom(params);
  if (pageW <= sheetW && pageH <= sheetH) {
    params->tileOutput = 0;
    return 0;
  }
  const double ov = params->tileOverlap;
  if (!(params->tileWidth > ov && params->tileHeight > ov)) {
    QIL_LOG("QIL_pdfTileLayout: ERROR - the tile (%g X %g) must be larger than the overlap (%g)\n",
            params->tileWidth, params->tileHeight, ov);
    return -1;
  }
  const double across =
      ov > 0 ? std::ceil((pageW + ov) / (params->tileWidth - ov)) : std::ceil(pageW / params->tileWidth);
  const double down =
      ov > 0 ? std::ceil((pageH + ov) / (params->tileHeight - ov)) : std::ceil(pageH / params->tileHeight);
  if (!(across * down <= QIL_MAX_TILE_SHEETS)) {
    QIL_LOG("QIL_pdfTileLayout: ERROR - the poster needs %g X %g sheets, more than %d\n", across, down,
            QIL_MAX_TILE_SHEETS);
    return -1;
  }
  const QIL_PdfOptions &options = params->oparams.pdf.options;
  const double imageW = options.xScale * 72 * spec->columns / xdpi;
  const double imageH = options.yScale * 72 * spec->rows / ydpi;
  Grid grid{int32_t(across), int32_t(down), 0, 0};
  grid.marginX = (params->tileWidth * across - imageW - ov * (across - 1)) / 2;
  grid.marginY = (params->tileHeight * down - imageH - ov * (down - 1)) / 2;

  PdfImageSpec tile = *spec;
  tile.flags |= kCentredOffsets;
  tile.unitsPerPoint = kUnitsPerPoint;
  tile.widthFraction = float(imageW / sheetW);
  tile.heightFraction = float(imageH / sheetH);
  tile.pageBox[0] = tile.pageBox[1] = 0;
  const double e = params->tileMarks != 0 ? kMarkRoom : 0;
  if (params->tileMarks != 0) clipTile(grid, 0, sheetW, sheetH, tile.clip);
  /* whole points from the sheet's centre to the image's centre */
  const double shiftX = rounded(imageW / 2 - sheetW / 2 + grid.marginX + e);
  const double shiftY =
      rounded(imageH / 2 - sheetH / 2 + grid.marginY + e - (down - 1) * (params->tileHeight - ov));
  const double tileX = spec->xOffset + shiftX, tileY = spec->yOffset + shiftY;
  /* every tile's offsets must fit the record: the first and the last
   * column's and row's are the extremes */
  int32_t unused;
  if (!toUnits(sheetW, kUnitsPerPoint, &tile.pageBox[2]) ||
      !toUnits(sheetH, kUnitsPerPoint, &tile.pageBox[3]) || !toUnits(tileX, kUnitsPerPoint, &tile.xOffset) ||
      !toUnits(tileY, kUnitsPerPoint, &tile.yOffset) ||
      !toUnits(tileX - (across - 1) * (params->tileWidth - ov), kUnitsPerPoint, &unused) ||
      !toUnits(tileY + (down - 1) * (params->tileHeight - ov), kUnitsPerPoint, &unused)) {
    QIL_LOG("QIL_pdfTileLayout: ERROR - sheet or poster too large for the page record\n");
    return -1;
  }

  /* the copy for the further pages carries its own colour space and no
   * JPEG tables (only its geometry is used again) */
  PdfImageSpec kept = tile;
  kept.jpegTables = nullptr;
  kept.colorInfo = nullptr;
  const PdfColorSpaceInfo *description = static_cast<const PdfColorSpaceInfo *>(colourSpaceDescription);
  if (description != nullptr && description->kind == PDF_CS_DEVICEN) {
    kept.colorInfo = QIL_pdfColorSpaceInfoDup(description);
    if (kept.colorInfo == nullptr) return -1;
  }
  releaseKeptColourSpace(params);
  new (params->oparams.pdf.imageSpec.bytes) PdfImageSpec(kept);
  params->oparams.pdf.colorSpaceDup = kept.colorInfo != nullptr ? 1 : 0;

  *spec = tile;
  params->tilesAcross = grid.across;
  params->tilesDown = grid.down;
  params->tileMarginX = grid.marginX;
  params->tileMarginY = grid.marginY;
  params->tileCentreX = (pageW - imageW) / 2;
  params->tileCentreY = (pageH - imageH) / 2;
  params->tileX = tileX;
  params->tileY = tileY;
  return 0;
}

void drawTileMarks(IOParams *params, uint32_t edgeFlags, int32_t tileIndex) {
  if (params == nullptr || !drawsOnPages(params)) return;
  if (params->tileMarks != 0) drawMarks(params, edgeFlags);
  if (params->tileLabel != nullptr) drawCaption(params, tileIndex);
  if (!isPostScript(params)) {
    const PdfImageSpec *spec = keptSpec(params);
    const int32_t units = spec->unitsPerPoint > 0 ? spec->unitsPerPoint : 1;
    PDFFlushPage(static_cast<PDFContext *>(params->pdfContext), float(double(spec->pageBox[2]) / units),
                 float(double(spec->pageBox[3]) / units));
  }
}

int QIL_doTile(IOParams *params) {
  if (!QIL_CHECK(params != nullptr)) return -1;
  PushWriter *writer = static_cast<PushWriter *>(params->pdfWriter);
  params->pdfWriter = nullptr;
  bool ok = QIL_CHECK(writer != nullptr);
  if (ok) {
    int32_t image = finishFirstPage(params, writer);
    ok = image >= 1 && writeFurtherPages(params, image);
  }
  if (!ok) {
    QIL_LOG("QIL_doTile: error in tiling\n");
    return -1;
  }
  return 0;
}

void QIL_pdfReleaseTiling(IOParams *params) {
  if (params == nullptr) return;
  releaseKeptColourSpace(params);
  free(params->tileLabel);
  params->tileLabel = nullptr;
  free(params->tileFont);
  params->tileFont = nullptr;
}
