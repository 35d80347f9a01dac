/* PostScript documents: pages of images drawn through currentfile with
 * ASCII85 data and the image's own filter, text the caller writes into the
 * document, the prefix form, colour spaces from the colour callbacks, and
 * the DSC-conforming whole written at the close. */
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "vortra_encode.h"
#include "vortra_image.h"

using vortra::guarded;
using vortra::logLine;

namespace vortra {

namespace {

// The marks refused here are PDF's delimiters and "#", which starts an escape. The range test
// comes first, so a zero byte never reaches strchr, which would match it against the string's own
// end.
bool regularNameChar(unsigned char c) { return c > 32 && c < 127 && !strchr("()<>[]{}/%#", c); }

// Builds a PDF name from raw bytes, writing each byte that is not regular as "#" and two hex
// digits: "Spot 1" becomes "/Spot#201", where "#20" is the space and "1" stands for itself.
std::string pdfName(const std::string &raw) {
  std::string name = "/";
  for (unsigned char c : raw) {
    if (regularNameChar(c)) {
      name += static_cast<char>(c);
    } else {
      // Room for "#", two digits and the closing zero; c is unsigned, so a byte above 127 still
      // gives just two digits.
      char hex[4];
      snprintf(hex, sizeof hex, "#%02X", c);
      name += hex;
    }
  }
  return name;
}

/* The colour space of an ICC image as the colour library writes it, or
 * empty when no callbacks are set or they fail. */
std::string iccPostScriptSpace(PDFContext *context, const ImageColour &colour) {
  const ColorCallbacks &cb = context->colour;
  // Either constructor will do, but the other four callbacks are all needed. An empty result makes
  // postScriptImage fall back to the alternate space.
  if (!cb.spaceType || !cb.postScriptSpace || !cb.releaseBuffer || !cb.releaseInstance ||
      (!cb.fromBuffer && !cb.fromBuffer2))
    return std::string();
  // The second form is preferred because it is also told the length of the profile.
  void *instance = cb.fromBuffer2 ? cb.fromBuffer2(colour.iccProfile.data(),
                                                   static_cast<uint32_t>(colour.iccProfile.size()))
                                  : cb.fromBuffer(colour.iccProfile.data());
  if (instance == nullptr) return std::string();
  std::string space;
  char *buffer = nullptr;
  uint32_t length = 0;
  if (cb.postScriptSpace(instance, 0, cb.spaceType(instance), &buffer, &length) == 0 && buffer) {
    // Copied by length, so the buffer needs no closing zero, and copied before the buffer goes
    // back to the library that allocated it.
    space.assign(buffer, length);
    cb.releaseBuffer(buffer);
  }
  // Reached whether or not the space was written, so an instance once made is released on both
  // paths.
  cb.releaseInstance(&instance);
  return space;
}

// The filter that follows ASCII85 in the image's data source. Each result starts with a space
// because it is appended straight after "uvoImageData"; an empty one leaves the ASCII85 output as
// the samples themselves.
std::string filterChain(const ImageDescription &image) {
  switch (image.filter) {
    case kJpeg:
      return " /DCTDecode filter";
    case kFlate:
      return " /FlateDecode filter";
    case kG4:
      // K -1 selects pure two-dimensional Group 4 coding. The decoder has to be told the width, as
      // the coded data does not carry it.
      return " << /K -1 /Columns " + std::to_string(image.columns) + " /Rows " + std::to_string(image.rows) +
             " >> /CCITTFaxDecode filter";
    default:
      return "";
  }
}

}  // namespace

// Turns a list of names, each written as /Name or as a PostScript string, into a PDF array: "/Cyan
// (Spot 1)" gives "[/Cyan /Spot#201]". Anything else between the names, an empty name, an unclosed
// string or an empty list gives an empty string, so callers get the whole list or nothing.
std::string pdfNameArray(const std::string &names) {
  std::string out = "[";
  size_t i = 0;
  size_t count = 0;
  while (i < names.size()) {
    char c = names[i];
    if (c == ' ' || c == '\n' || c == '\t') {
      ++i;
      continue;
    }
    std::string raw;
    if (c == '/') {
      // A slash name runs to the next white space, so names must be set apart by it.
      size_t end = names.find_first_of(" \n\t", i);
      if (end == std::string::npos) end = names.size();
      raw = names.substr(i + 1, end - i - 1);
      i = end;
    } else if (c == '(') {
      /* a PostScript string: backslash escapes, balanced parentheses */
      int depth = 1;
      ++i;
      while (i < names.size() && depth > 0) {
        char d = names[i++];
        // The character after a backslash is taken as it stands and does not count towards depth,
        // so "\)" does not close the string.
        if (d == '\\' && i < names.size()) {
          raw += names[i++];
        } else if (d == '(') {
          ++depth;
          raw += d;
        } else if (d == ')') {
          // Only inner parentheses belong to the name: "(a(b)c)" yields a(b)c, and the outermost
          // one just ends the loop.
          if (--depth > 0) raw += d;
        } else {
          raw += d;
        }
      }
      if (depth != 0) return std::string();
    } else {
      return std::string();
    }
    if (raw.empty()) return std::string();
    out += (count++ ? " " : "") + pdfName(raw);
  }
  if (count == 0) return std::string();
  return out + "]";
}

// Writes the PostScript that sets the colour space and draws the image into the unit square. The
// samples are not part of the text: they must follow it directly in the output, as
// addPostScriptPage arranges. level3 is overwritten, and reports whether the image needs
// LanguageLevel 3.
std::string postScriptImage(PDFContext *context, const ImageDescription &image, uint32_t bits, bool &level3) {
  const ImageColour &colour = image.colour;
  std::string space;
  // FlateDecode came with LanguageLevel 3, as did the DeviceN space chosen below; either one
  // raises the level.
  level3 = image.filter == kFlate;
  switch (colour.kind) {
    case PDF_CS_GRAY:
      space = "/DeviceGray";
      break;
    case PDF_CS_RGB:
      space = "/DeviceRGB";
      break;
    case PDF_CS_CMYK:
      space = "/DeviceCMYK";
      break;
    case PDF_CS_ICC:
      space = iccPostScriptSpace(context, colour);
      if (space.empty()) space = colour.alternate;
      break;
    default:
      space = "[/DeviceN [" + colour.names + "] " + colour.alternate + " " + colour.tint + "]";
      level3 = true;
      break;
  }
  std::string decode;
  // One pair for each channel; an inverted CMYK image gets "1 0" four times, which swaps the ends
  // of each range.
  for (uint32_t i = 0; i < colour.channels; ++i) decode += image.invert ? "1 0 " : "0 1 ";
  std::string w = std::to_string(image.columns), h = std::to_string(image.rows);
  std::string text = space + " setcolorspace\n";
  /* The procedure is read whole before it runs, so the image reads its data
   * from right after "exec"; flushfile then takes the rest up to "~>". */
  text += "{ /uvoImageData currentfile /ASCII85Decode filter def\n<< /ImageType 1 /Width " + w + " /Height " +
          h + " /BitsPerComponent " + std::to_string(bits) + " /Decode [" + decode + "] /ImageMatrix [" + w +
          " 0 0 -" + h + " 0 " + h + "] /DataSource uvoImageData" + filterChain(image) +
          " >> image\nuvoImageData flushfile } exec\n";
  return text;
}

// A part is text followed by optional data. Text joins the last part until that part has data;
// after that a new part is begun, which keeps the output in the order of the calls.
void PostScriptPage::addText(const std::string &text) {
  if (parts_.empty() || parts_.back().data) parts_.emplace_back();
  parts_.back().text += text;
}

// The data is shared, not copied, and closes the current part; two data blocks in a row give a
// part with empty text.
void PostScriptPage::addData(std::shared_ptr<const HeldData> data) {
  if (parts_.empty() || parts_.back().data) parts_.emplace_back();
  parts_.back().data = std::move(data);
}

void PostScriptPage::forEach(const ByteSink &take) const {
  for (const Part &part : parts_) {
    take(part.text.data(), part.text.size());
    if (part.data) part.data->forEach(take);
  }
}

// Starts a new page holding one image and leaves it open, so that PDFWritePostScript can add text
// on top of it. The showpage of a page still open is written first, since only then is it known
// that nothing more goes on it.
void addPostScriptPage(OutputDocument &doc, const WrittenImage &image, const Placement &p) {
  if (doc.psPageOpen) doc.psPages.back().addText("showpage\n");
  // A quarter turn swaps the media's sides: a 612 by 792 page rotated by 90 is put on media 792
  // wide and 612 high.
  bool sideways = p.pageRotation == 90 || p.pageRotation == 270;
  double mediaW = sideways ? p.pageHeight : p.pageWidth;
  double mediaH = sideways ? p.pageWidth : p.pageHeight;
  char line[256];
  std::string page;
  // The page is not yet in psPages, hence the plus one; each "%%%%" prints as "%%".
  snprintf(line, sizeof line, "%%%%Page: %zu %zu\n", doc.psPages.size() + 1, doc.psPages.size() + 1);
  page += line;
  // The bounding box takes whole numbers and is rounded up so as to cover the page (595.28 gives
  // 596), while the page size keeps its fractions.
  snprintf(line, sizeof line,
           "%%%%PageBoundingBox: 0 0 %.0f %.0f\n%%%%BeginPageSetup\n<< /PageSize [%.4f %.4f] >> "
           "setpagedevice\n%%%%EndPageSetup\n",
           std::ceil(mediaW), std::ceil(mediaH), mediaW, mediaH);
  page += line;
  /* the page rotation turns the content clockwise onto the media */
  switch (p.pageRotation) {
    case 90:
      // With 612 by 792 turned by 90, mediaH is 612: the page's origin lands at (0, 612), the top
      // left of the media, and its corner (612, 0) at (0, 0).
      snprintf(line, sizeof line, "0 %.4f translate -90 rotate\n", mediaH);
      page += line;
      break;
    case 180:
      snprintf(line, sizeof line, "%.4f %.4f translate 180 rotate\n", mediaW, mediaH);
      page += line;
      break;
    case 270:
      snprintf(line, sizeof line, "%.4f 0 translate 90 rotate\n", mediaW);
      page += line;
      break;
    default:
      break;
  }
  // Placed before gsave, so what the prefix sets up still holds for text added after the image's
  // grestore.
  if (!doc.psPrefixName.empty()) page += doc.psPrefixBody;
  page += "gsave\n";
  // Clipped before the image is turned, so the rectangle is in the coordinates of the unturned
  // page.
  if (p.clipped()) {
    snprintf(line, sizeof line, "%.4f %.4f %.4f %.4f rectclip\n", p.clip[0], p.clip[1], p.clip[2], p.clip[3]);
    page += line;
  }
  // These matrices use the page's own width and height, not the media's, because the page rotation
  // is already in force. At 90 a point (x, y) goes to (y, pageHeight - x).
  switch (p.imageTurn) {
    case 90:
      snprintf(line, sizeof line, "[0 -1 1 0 0 %.4f] concat\n", p.pageHeight);
      page += line;
      break;
    case 180:
      snprintf(line, sizeof line, "[-1 0 0 -1 %.4f %.4f] concat\n", p.pageWidth, p.pageHeight);
      page += line;
      break;
    case 270:
      snprintf(line, sizeof line, "[0 1 -1 0 %.4f 0] concat\n", p.pageWidth);
      page += line;
      break;
    default:
      break;
  }
  // Stretches the unit square, into which the image is drawn, over its place on the page.
  snprintf(line, sizeof line, "%.4f %.4f translate %.4f %.4f scale\n", p.x, p.y, p.width, p.height);
  page += line;
  page += image.psImage;
  doc.psPages.emplace_back();
  doc.psPages.back().addText(page);
  // Must come right after the text ending in the image's "exec", from where currentfile reads the
  // samples.
  doc.psPages.back().addData(image.psData);
  doc.psPages.back().addText("grestore\n");
  doc.psPageSizes.emplace_back(mediaW, mediaH);
  doc.psPageOpen = true;
  // Once one page needs level 3, the whole document is declared so.
  doc.psLevel3 = doc.psLevel3 || image.needsLevel3;
}

// Writes header, setup, pages and trailer in that order. The header states the largest page size,
// the page count and the language level, so it can be written only when all pages are known.
void writePostScript(const PDFContext *context, const OutputDocument &doc, const ByteSink &out) {
  double w = 0, h = 0;
  for (const auto &size : doc.psPageSizes) {
    w = std::max(w, size.first);
    h = std::max(h, size.second);
  }
  std::string creator = context->producer.empty() ? "libvortra" : context->producer;
  // A line break would end the Creator comment and leave the rest of the name to be run as
  // PostScript.
  for (char &c : creator)
    if (c == '\n' || c == '\r') c = ' ';
  char line[256];
  std::string head = "%!PS-Adobe-3.0\n%%Creator: " + creator + "\n";
  snprintf(line, sizeof line, "%%%%LanguageLevel: %d\n%%%%BoundingBox: 0 0 %.0f %.0f\n%%%%Pages: %zu\n",
           doc.psLevel3 ? 3 : 2, std::ceil(w), std::ceil(h), doc.psPages.size());
  head += line;
  head += "%%EndComments\n%%BeginProlog\n%%EndProlog\n%%BeginSetup\n" + doc.psSetup;
  // Keeps "%%EndSetup" at the start of a line, where a structuring comment must stand.
  if (!doc.psSetup.empty() && doc.psSetup.back() != '\n') head += '\n';
  head += "%%EndSetup\n";
  out(head.data(), head.size());
  for (const PostScriptPage &page : doc.psPages) page.forEach(out);
  const std::string trailer = "%%Trailer\n%%EOF\n";
  out(trailer.data(), trailer.size());
}

}  // namespace vortra

namespace {

vortra::OutputDocument *postScriptDocument(PDFContext *context, int32_t document) {
  vortra::OutputDocument *doc = vortra::findOutput(context, document);
  return doc && doc->postscript ? doc : nullptr;
}

// Ignores trailing white space: in "grestore\nshowpage\n" the last mark is at index 16, so the 8
// characters from index 9 are compared.
bool endsWithShowpage(const std::string &text) {
  size_t end = text.find_last_not_of(" \t\r\n");
  if (end == std::string::npos || end + 1 < 8) return false;
  return text.compare(end + 1 - 8, 8, "showpage") == 0;
}

/* A plain name: letters, digits and the marks names commonly use. */
bool plainName(const char *name) {
  if (name == nullptr || *name == '\0') return false;
  for (const char *c = name; *c; ++c)
    if (!isalnum(static_cast<unsigned char>(*c)) && !strchr("-_.+", *c)) return false;
  return true;
}

}  // namespace

extern "C" {

VORTRA_API int32_t PDFProducePostScript(PDFContext *context, int32_t on) {
  if (context == nullptr) return -1;
  context->producePostScript = on != 0;
  return 0;
}

// Text goes to the open page, or, when none is open, to the setup, which is written ahead of all
// pages.
VORTRA_API int32_t PDFWritePostScript(PDFContext *context, int32_t document, const char *text) {
  vortra::OutputDocument *doc = postScriptDocument(context, document);
  if (doc == nullptr || text == nullptr) return -1;
  return guarded("PDFWritePostScript", -1, [&] {
    std::string piece = text;
    if (doc->psPageOpen) {
      doc->psPages.back().addText(piece);
      // The caller has ended the page, so addPostScriptPage must not add a second showpage. Only
      // this piece is looked at: the word has to arrive whole, at the end of one call.
      if (endsWithShowpage(piece)) doc->psPageOpen = false;
    } else {
      doc->psSetup += piece;
    }
    return 0;
  });
}

// Sets the prefix for the document, replacing an earlier one. In a PostScript document the body is
// copied into each page added from then on; in a PDF document it becomes a form of subtype PS. The
// name is accepted with or without its slash.
VORTRA_API int32_t PDFAddPSPrefixXObject(PDFContext *context, int32_t document, const char *name,
                                         const uint8_t *bytes, int32_t length) {
  vortra::OutputDocument *doc = vortra::findOutput(context, document);
  if (doc == nullptr || name == nullptr || length < 0 || (length > 0 && bytes == nullptr)) return -1;
  const char *plain = name[0] == '/' ? name + 1 : name;
  if (!plainName(plain)) {
    logLine("PDFAddPSPrefixXObject: ERROR - the form name must be a plain name\n");
    return -1;
  }
  return guarded("PDFAddPSPrefixXObject", -1, [&] {
    std::string body(reinterpret_cast<const char *>(bytes), static_cast<size_t>(length));
    doc->psPrefixName = plain;
    if (doc->postscript) {
      doc->psPrefixBody = body;
      // The page's "gsave" follows directly and must not run into the last word of the body.
      if (!body.empty() && body.back() != '\n') doc->psPrefixBody += '\n';
      return 0;
    }
    QPDFObjectHandle form = QPDFObjectHandle::newStream(doc->pdf.get(), body);
    form.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    form.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/PS"));
    doc->psPrefix = form;
    return 0;
  });
}

VORTRA_API int32_t PDFSetCallbacksForTINTA(PDFContext *context, PdfCmsInstanceFromBuffer instanceFromBuffer,
                                           PdfCmsColorSpaceType colorSpaceType,
                                           PdfCmsPostScriptColorSpace postScriptColorSpace, PdfCmsColorToSrgb,
                                           PdfCmsColorConversion, PdfCmsSrgbPostScript,
                                           PdfCmsMatrixInputProfile, PdfCmsLabInstance,
                                           PdfCmsMonochromeProfile, PdfCmsPredefined, PdfCmsConvertPixel,
                                           PdfCmsReleaseBuffer releaseBuffer,
                                           PdfCmsReleaseInstance releaseInstance, PdfCmsReleaseConversion) {
  // Checked before anything is stored, so a refused call leaves the earlier callbacks in place.
  if (context == nullptr || instanceFromBuffer == nullptr || colorSpaceType == nullptr ||
      postScriptColorSpace == nullptr || releaseBuffer == nullptr || releaseInstance == nullptr)
    return -1;
  vortra::ColorCallbacks &cb = context->colour;
  cb.fromBuffer = instanceFromBuffer;
  cb.spaceType = colorSpaceType;
  cb.postScriptSpace = postScriptColorSpace;
  cb.releaseBuffer = releaseBuffer;
  cb.releaseInstance = releaseInstance;
  return 0;
}

VORTRA_API int32_t PDFSetCallbacksForTINTA2(PDFContext *context,
                                            PdfCmsInstanceFromBuffer2 instanceFromBuffer2) {
  if (context == nullptr || instanceFromBuffer2 == nullptr) return -1;
  // Kept beside the first constructor and used in its stead whenever set, whichever call came
  // first; the other callbacks still have to come from PDFSetCallbacksForTINTA.
  context->colour.fromBuffer2 = instanceFromBuffer2;
  return 0;
}

}  // extern "C"
