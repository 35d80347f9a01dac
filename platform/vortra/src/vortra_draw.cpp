/* Drawing over the pages of a PDF document: lines and text collected as
 * page content and laid over a page when the drawing is flushed. */
#include <cctype>
#include <cmath>
#include <cstring>

#include "vortra_internal.h"

using vortra::guarded;

namespace {

/* The document receiving the drawing, when it is an open PDF document. */
vortra::OutputDocument *drawingTarget(PDFContext *context) {
  // Looked up again on each call instead of holding a pointer, so drawing after the document was
  // closed yields null, and the callers return -1.
  if (context == nullptr) return nullptr;
  vortra::OutputDocument *doc = vortra::findOutput(context, context->drawingDocument);
  return doc && !doc->postscript ? doc : nullptr;
}

bool finite(float v) { return std::isfinite(v); }

int32_t draw(PDFContext *context, const char *format, double a = 0, double b = 0) {
  // Operands are tested as floats because that bounds their printed length, and because NaN and
  // infinity would print as words that are no PDF numbers.
  if (drawingTarget(context) == nullptr || !finite(float(a)) || !finite(float(b))) return -1;
  // The longest result fits exactly: a negative float has up to 39 digits before the point, so 45
  // characters with sign, point and 4 decimals. Two of them, a space and " Td\n" make 95, plus the
  // ending zero. A longer operator or more decimals needs a larger buffer.
  char line[96];
  snprintf(line, sizeof line, format, a, b);
  context->drawing += line;
  return 0;
}

/* Text as a PDF literal string. */
std::string literal(const char *text) {
  // Line ends must be written as escapes, since PDFFlushPage splits the drawing at newlines and a
  // raw one would cut the string in two. Parentheses and backslashes are escaped so they can't end
  // the literal early: "a)b" becomes "(a\)b)".
  std::string out = "(";
  for (const char *c = text; *c; ++c) {
    if (*c == '(' || *c == ')' || *c == '\\') out += '\\';
    if (*c == '\n') {
      out += "\\n";
      continue;
    }
    if (*c == '\r') {
      out += "\\r";
      continue;
    }
    out += *c;
  }
  return out + ")";
}

}  // namespace

extern "C" {

VORTRA_API int32_t PDFConvertToCompositeDocument(PDFContext *context, int32_t document) {
  vortra::OutputDocument *doc = vortra::findOutput(context, document);
  if (doc == nullptr) return -1;
  // The context holds one drawing at a time: choosing another document discards what was not
  // flushed, while choosing the same one again keeps it.
  if (context->drawingDocument != document) context->drawing.clear();
  context->drawingDocument = document;
  return 1;
}

VORTRA_API int32_t PDFSetLineWidth(PDFContext *context, float width) {
  // Written as a negated comparison so that NaN is refused along with negative widths; zero is
  // allowed.
  if (!(width >= 0)) return -1;
  return draw(context, "%.4f w\n", width);
}

VORTRA_API int32_t PDFMoveto(PDFContext *context, float x, float y) {
  return draw(context, "%.4f %.4f m\n", x, y);
}

VORTRA_API int32_t PDFLineto(PDFContext *context, float x, float y) {
  return draw(context, "%.4f %.4f l\n", x, y);
}

VORTRA_API int32_t PDFStroke(PDFContext *context) { return draw(context, "S\n"); }

// Returns a number from 1 up, the font's place in the context's list plus one. Asking again gives
// the same number, with or without the leading slash: "/Helvetica" and "Helvetica" are one entry.
VORTRA_API int32_t PDFFindFont(PDFContext *context, const char *name) {
  if (context == nullptr || name == nullptr) return -1;
  const char *plain = name[0] == '/' ? name + 1 : name;
  if (*plain == '\0' || strlen(plain) > 127) return -1;
  // The cast matters: isalnum is undefined for negative values, which a plain char above 127 may
  // be.
  for (const char *c = plain; *c; ++c)
    if (!isalnum(static_cast<unsigned char>(*c)) && *c != '-' && *c != '_' && *c != '.' && *c != '+')
      return -1;
  for (size_t i = 0; i < context->fonts.size(); ++i)
    if (context->fonts[i] == plain) return static_cast<int32_t>(i + 1);
  context->fonts.push_back(plain);
  return static_cast<int32_t>(context->fonts.size());
}

// font is a number from PDFFindFont and becomes the resource name, so 2 with size 12 is written as
// "/F2 12.0000 Tf". The last two parameters are ignored.
VORTRA_API int32_t PDFSetFont(PDFContext *context, int32_t font, float size, int32_t, int32_t) {
  if (context == nullptr || font < 1 || static_cast<size_t>(font) > context->fonts.size() || !(size > 0) ||
      !finite(size))
    return -1;
  char line[64];
  snprintf(line, sizeof line, "/F%d %.4f Tf\n", font, size);
  if (drawingTarget(context) == nullptr) return -1;
  context->drawing += line;
  return 0;
}

VORTRA_API int32_t PDFSetTextPosition(PDFContext *context, float x, float y) {
  /* the text matrix starts afresh for every positioned text */
  return draw(context, "%.4f %.4f Td\n", x, y);
}

VORTRA_API int32_t PDFShow(PDFContext *context, const char *text) {
  if (drawingTarget(context) == nullptr || text == nullptr) return -1;
  return guarded("PDFShow", -1, [&] {
    context->drawing += literal(text) + " Tj\n";
    return 0;
  });
}

VORTRA_API int32_t PDFFlushPage(PDFContext *context, float width, float height) {
  vortra::OutputDocument *doc = drawingTarget(context);
  if (doc == nullptr) return -1;
  return guarded("PDFFlushPage", -1, [&] {
    // Taken and cleared before placing, so a drawing that fails to be placed is not laid down
    // again by the next flush. An empty drawing counts as success and leaves the page alone.
    std::string drawing = context->drawing;
    context->drawing.clear();
    if (drawing.empty()) return 0;
    /* Text operators need a text object around them; the graphics state of
     * the drawing stays its own. */
    std::string content = "q\n";
    // Walks the drawing line by line and opens or closes a text object wherever the kind of
    // operator changes. The lines "/F1 12.0000 Tf", "(Hi) Tj" and "S" come out as BT, the two text
    // lines, ET, S.
    size_t start = 0;
    bool inText = false;
    while (start < drawing.size()) {
      size_t end = drawing.find('\n', start);
      std::string line = drawing.substr(start, end - start);
      start = end == std::string::npos ? drawing.size() : end + 1;
      // The last three characters decide, which works because each drawing call adds one whole
      // line with its operator at the end. A new text operator has to be added to this list.
      bool textOp = line.size() > 3 && (line.compare(line.size() - 3, 3, " Tf") == 0 ||
                                        line.compare(line.size() - 3, 3, " Td") == 0 ||
                                        line.compare(line.size() - 3, 3, " Tj") == 0);
      if (textOp && !inText) content += "BT\n";
      if (!textOp && inText) content += "ET\n";
      inText = textOp;
      content += line + "\n";
    }
    // A drawing that ends in text still has its text object open here, and it must be closed
    // before Q.
    if (inText) content += "ET\n";
    content += "Q\n";
    vortra::placeDrawing(context, *doc, content, width, height);
    return 0;
  });
}

}  // extern "C"
