/* The image writer: a PushWriter that encodes the rows of one page image
 * as they arrive, keeps the encoded data apart from the document until it
 * is written, and places the image on a new page when it ends; reuse of a
 * written image on further pages; the decode range of the next image. */
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

#include "vortra_encode.h"
#include "vortra_image.h"

using vortra::guarded;
using vortra::logLine;

namespace vortra {

namespace {

/* Largest image the writer takes. */
constexpr uint64_t kMaxImageBytes = uint64_t(1) << 32;

// C++ remainders keep the sign of the dividend, so a negative angle needs lifting into 0 to 359:
// -90 gives -90, then 270. The 64-bit parameter lets callers negate or subtract 32-bit angles
// without overflow.
int32_t normalAngle(int64_t degrees) {
  int64_t r = degrees % 360;
  return static_cast<int32_t>(r < 0 ? r + 360 : r);
}

// Formats a number for a content stream, with at most four decimals. Values that would round to
// nothing are printed as plain 0, which also avoids a "-0" for tiny negative ones.
std::string number(double v) {
  char text[64];
  snprintf(text, sizeof text, "%.4f", std::fabs(v) < 5e-5 ? 0.0 : v);
  /* trailing zeros say nothing */
  std::string s = text;
  // The decimal point stops the stripping, so whole numbers keep their own zeros: 100 prints as
  // 100.0000, shrinks to "100." and then to "100".
  s.erase(s.find_last_not_of('0') + 1);
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

/* The clockwise turn of the page content about the page box, as a matrix. */
std::string turnMatrix(int32_t turn, double w, double h) {
  switch (turn) {
    // Maps (x, y) to (y, h - x): the origin moves to the top left corner of the page, and content
    // that ran to the right now runs down.
    case 90:
      return "0 -1 1 0 0 " + number(h) + " cm\n";
    case 180:
      return "-1 0 0 -1 " + number(w) + " " + number(h) + " cm\n";
    // Maps (x, y) to (w - y, x): the origin moves to the bottom right corner, and content that ran
    // to the right now runs up.
    case 270:
      return "0 1 -1 0 " + number(w) + " 0 cm\n";
    default:
      return "";
  }
}

// Takes everything needed out of the caller's record at once, because the writer drops its
// colorInfo pointer when creation ends. Returns false for an unknown space or an incomplete
// description; colour may then be partly filled, so the caller has to give up on it.
bool readColour(const PdfImageSpec &spec, ImageColour &colour) {
  colour.kind = spec.colorSpace;
  switch (spec.colorSpace) {
    case PDF_CS_GRAY:
      colour.channels = 1;
      return true;
    case PDF_CS_RGB:
      colour.channels = 3;
      return true;
    case PDF_CS_CMYK:
      colour.channels = 4;
      return true;
    case PDF_CS_ICC: {
      const PdfColorSpaceInfo *info = spec.colorInfo;
      if (info == nullptr || info->kind != PDF_CS_ICC || info->u.icc.icc == nullptr) return false;
      const PdfIccStreamRef *icc = info->u.icc.icc;
      uint32_t c = info->u.icc.channels;
      // An ICC profile begins with a 128-byte header, so anything shorter can't be one. The
      // channel count must be 1, 3 or 4 because the alternate device space is chosen from it.
      if (icc->profile == nullptr || icc->length < 128 || (c != 1 && c != 3 && c != 4)) return false;
      colour.channels = c;
      colour.iccProfile.assign(reinterpret_cast<const char *>(icc->profile), icc->length);
      colour.alternate = c == 1 ? "/DeviceGray" : c == 3 ? "/DeviceRGB" : "/DeviceCMYK";
      return true;
    }
    case PDF_CS_DEVICEN: {
      const PdfColorSpaceInfo *info = spec.colorInfo;
      if (info == nullptr || info->kind != PDF_CS_DEVICEN || info->u.deviceN.names == nullptr ||
          info->u.deviceN.alternate == nullptr || info->u.deviceN.tintTransform == nullptr)
        return false;
      colour.channels = info->u.deviceN.channels;
      colour.names = info->u.deviceN.names;
      colour.alternate = info->u.deviceN.alternate;
      colour.tint = info->u.deviceN.tintTransform;
      if (colour.alternate != "/DeviceGray" && colour.alternate != "/DeviceRGB" &&
          colour.alternate != "/DeviceCMYK")
        return false;
      // A PostScript calculator function is one braced procedure. The test is on the very first
      // and last characters, so even white space around the braces is refused.
      if (colour.tint.empty() || colour.tint.front() != '{' || colour.tint.back() != '}') return false;
      if (pdfNameArray(colour.names).empty()) return false;
      return colour.channels >= 1 && colour.channels <= 32;
    }
    default:
      return false;
  }
}

// Builds the colour space from a description that readColour has accepted, so the default case is
// only reached for DeviceN. ICC and DeviceN create a new stream in the document on each call, so
// the function is called once per stored image and not per page.
QPDFObjectHandle colourSpaceObject(QPDF &pdf, const ImageColour &colour) {
  switch (colour.kind) {
    case PDF_CS_GRAY:
      return QPDFObjectHandle::newName("/DeviceGray");
    case PDF_CS_RGB:
      return QPDFObjectHandle::newName("/DeviceRGB");
    case PDF_CS_CMYK:
      return QPDFObjectHandle::newName("/DeviceCMYK");
    case PDF_CS_ICC: {
      QPDFObjectHandle profile = QPDFObjectHandle::newStream(&pdf, colour.iccProfile);
      profile.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(colour.channels));
      profile.getDict().replaceKey("/Alternate", QPDFObjectHandle::newName(colour.alternate));
      QPDFObjectHandle array = QPDFObjectHandle::newArray();
      array.appendItem(QPDFObjectHandle::newName("/ICCBased"));
      array.appendItem(profile);
      return array;
    }
    default: {
      /* The tint transform is a PostScript calculator function of the
       * colorants onto the alternate space. */
      uint32_t out = colour.alternate == "/DeviceCMYK" ? 4 : colour.alternate == "/DeviceRGB" ? 3 : 1;
      std::string domain, range;
      // Domain and range take one "0 1 " pair per value: two colorants onto /DeviceCMYK give a
      // domain of two pairs and a range of four.
      for (uint32_t i = 0; i < colour.channels; ++i) domain += "0 1 ";
      for (uint32_t i = 0; i < out; ++i) range += "0 1 ";
      QPDFObjectHandle tint = QPDFObjectHandle::newStream(&pdf, colour.tint);
      tint.getDict().replaceKey("/FunctionType", QPDFObjectHandle::newInteger(4));
      tint.getDict().replaceKey("/Domain", QPDFObjectHandle::parse("[" + domain + "]"));
      tint.getDict().replaceKey("/Range", QPDFObjectHandle::parse("[" + range + "]"));
      QPDFObjectHandle array = QPDFObjectHandle::newArray();
      array.appendItem(QPDFObjectHandle::newName("/DeviceN"));
      array.appendItem(QPDFObjectHandle::parse(pdfNameArray(colour.names)));
      array.appendItem(QPDFObjectHandle::newName(colour.alternate));
      array.appendItem(tint);
      return array;
    }
  }
}

/* Stream data the document holds, handed to qpdf when it writes the
 * document itself. */
class HeldBytes : public QPDFObjectHandle::StreamDataProvider {
 public:
  // Shares ownership of the data, because qpdf asks for it only when the document is written, long
  // after the image writer has gone.
  explicit HeldBytes(std::shared_ptr<const HeldData> bytes) : bytes_(std::move(bytes)) {}
  void provideStreamData(QPDFObjGen const &, Pipeline *pipeline) override {
    bytes_->forEach([pipeline](const char *bytes, size_t length) {
      pipeline->write(reinterpret_cast<const unsigned char *>(bytes), length);
    });
    // The data may arrive in several pieces, so the pipeline is finished once, after the last of
    // them.
    pipeline->finish();
  }

 private:
  std::shared_ptr<const HeldData> bytes_;
};

/* The image's XObject over its stored data, of samples of bits. */
QPDFObjectHandle makeXObject(OutputDocument &doc, const ImageDescription &image, uint32_t bits,
                             const std::shared_ptr<const HeldData> &held) {
  QPDF &pdf = *doc.pdf;
  QPDFObjectHandle xobject = QPDFObjectHandle::newStream(&pdf);
  // Filter and parameters are passed as null here and entered in the dictionary below. The held
  // bytes are already in their final encoding, so qpdf must be told how to describe them, not
  // encode them.
  xobject.replaceStreamData(std::make_shared<HeldBytes>(held), QPDFObjectHandle::newNull(),
                            QPDFObjectHandle::newNull());
  doc.heldStreams[xobject.getObjGen()] = held;
  QPDFObjectHandle dict = xobject.getDict();
  dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
  dict.replaceKey("/Width", QPDFObjectHandle::newInteger(image.columns));
  dict.replaceKey("/Height", QPDFObjectHandle::newInteger(image.rows));
  dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(bits));
  dict.replaceKey("/ColorSpace", colourSpaceObject(pdf, image.colour));
  // An inverted image keeps its samples; only their meaning is swapped, with one "1 0 " pair per
  // channel. RGB gets [1 0 1 0 1 0].
  if (image.invert) {
    std::string decode;
    for (uint32_t i = 0; i < image.colour.channels; ++i) decode += "1 0 ";
    dict.replaceKey("/Decode", QPDFObjectHandle::parse("[" + decode + "]"));
  }
  switch (image.filter) {
    case kJpeg:
      dict.replaceKey("/Filter", QPDFObjectHandle::newName("/DCTDecode"));
      break;
    case kFlate:
      dict.replaceKey("/Filter", QPDFObjectHandle::newName("/FlateDecode"));
      break;
    case kG4:
      dict.replaceKey("/Filter", QPDFObjectHandle::newName("/CCITTFaxDecode"));
      // A negative /K selects Group 4 coding. /Columns has to be stated because the filter
      // otherwise assumes 1728 pixels a row.
      dict.replaceKey("/DecodeParms",
                      QPDFObjectHandle::parse("<< /K -1 /Columns " + std::to_string(image.columns) +
                                              " /Rows " + std::to_string(image.rows) + " >>"));
      break;
    default:
      // Stored as given: the document writer would otherwise compress every
      // stream that has no filter.
      xobject.setFilterOnWrite(false);
      break;
  }
  return xobject;
}

/* Font resources of the drawing calls, for a page that shows a drawing. */
QPDFObjectHandle fontResources(PDFContext *context) {
  QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
  for (size_t i = 0; i < context->fonts.size(); ++i)
    fonts.replaceKey("/F" + std::to_string(i + 1),
                     QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /" +
                                             context->fonts[i] + " /Encoding /WinAnsiEncoding >>"));
  return fonts;
}

// Appends the drawing after the page's present content, so that it lies on top. The page must
// already have a /Resources dictionary, which both ways of making a page here provide; its /Font
// entry is replaced as a whole.
void layDrawing(PDFContext *context, QPDF &pdf, QPDFObjectHandle page, const std::string &drawing) {
  QPDFObjectHandle resources = page.getKey("/Resources");
  resources.replaceKey("/Font", fontResources(context));
  QPDFPageObjectHelper(page).addPageContents(QPDFObjectHandle::newStream(&pdf, drawing), false);
}

// Builds a page that refers to the image's XObject, so several pages can show one image while its
// data is stored once. The image is drawn between q and Q, which keeps its clip and matrices from
// affecting a drawing appended later by layDrawing.
void addPdfPage(PDFContext *context, OutputDocument &doc, const WrittenImage &image, const Placement &p) {
  QPDF &pdf = *doc.pdf;
  std::string content;
  QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
  xobjects.replaceKey("/Im1", image.xobject);
  if (doc.psPrefix.isInitialized()) {
    xobjects.replaceKey("/" + doc.psPrefixName, doc.psPrefix);
    content += "/" + doc.psPrefixName + " Do\n";
  }
  content += "q\n";
  // The clip is set before any matrix, so it is measured on the unturned page whatever the image's
  // turn.
  if (p.clipped())
    content += number(p.clip[0]) + " " + number(p.clip[1]) + " " + number(p.clip[2]) + " " +
               number(p.clip[3]) + " re W n\n";
  content += turnMatrix(p.imageTurn, p.pageWidth, p.pageHeight);
  // An image XObject fills the unit square, so this matrix gives it its size and position. Being
  // the later cm, it acts on the image first and the turn acts on the result. A full 612 by 792
  // page gives "612 0 0 792 0 0 cm".
  content += number(p.width) + " 0 0 " + number(p.height) + " " + number(p.x) + " " + number(p.y) +
             " cm\n/Im1 Do\nQ\n";
  QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
  page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
  page.replaceKey("/MediaBox",
                  QPDFObjectHandle::parse("[0 0 " + number(p.pageWidth) + " " + number(p.pageHeight) + "]"));
  if (p.pageRotation != 0) page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(p.pageRotation));
  QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
  resources.replaceKey("/XObject", xobjects);
  page.replaceKey("/Resources", resources);
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
  // The false puts the page at the end of the document, where placeDrawing looks for the page made
  // last.
  QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
  // A drawing flushed before any page could take it is waiting in pendingDrawing; this page takes
  // it and empties the store, so it is not drawn twice.
  bool drawn = !doc.pendingDrawing.empty();
  if (drawn) {
    layDrawing(context, pdf, page, doc.pendingDrawing);
    doc.pendingDrawing.clear();
  }
  // One entry is pushed for each page made, in page order; placeDrawing relies on the last entry
  // describing the last page.
  doc.pageHasDrawing.push_back(drawn);
  doc.modified = true;
}

/* The writer's data: the image as the record describes it and what its
 * data has become so far. */
struct ImageWriter {
  PDFContext *context = nullptr;
  int32_t document = -1;
  // Kept for the placement, which is worked out again when the image ends. Its pointers into the
  // caller's memory are cleared at creation.
  PdfImageSpec spec{};
  ImageDescription image;
  PdfJpegTables tables{};
  // Own copies of the caller's JPEG tables; tables points at them, and so into this very object,
  // which therefore must not be copied or moved.
  uint32_t luminance[64], chrominance[64];
  int32_t hSampling[3], vSampling[3];
  uint64_t expected = 0; /* bytes of rows, or 0 for data already encoded */
  uint64_t received = 0;
  // The chain appends to this through a reference. Being declared before chain, it is destroyed
  // after it.
  std::shared_ptr<HeldData> held;       /* the data the document stores */
  std::unique_ptr<EncodingChain> chain; /* none when the data can't be stored */
  bool broken = false;                  /* a write failed partway */
  bool finished = false;
  int32_t imageId = -1;
  // The caller holds the address of this member, and its data pointer leads back to the whole
  // record.
  PushWriter object{};
};

ImageWriter *writerOf(PushWriter *w) { return w ? static_cast<ImageWriter *>(w->data) : nullptr; }

// Ends the image once. The first call decides the outcome and later calls return the same id, so a
// destroy after a finish adds no second page. imageId is set only after the page has been added,
// so any failure leaves it at -1.
int32_t finishImage(ImageWriter *iw) {
  if (iw->finished) return iw->imageId;
  iw->finished = true;
  return guarded("PDFWriter finish", -1, [&] {
    // The document is looked up again by number, since it may have been closed after the writer
    // was created.
    OutputDocument *doc = findOutput(iw->context, iw->document);
    if (doc == nullptr) throw std::runtime_error("the document was closed before the image ended");
    if (iw->expected != 0 && iw->received != iw->expected) {
      logLine("PDFWriter: ERROR - image ended after %llu of %llu bytes\n", (unsigned long long)iw->received,
              (unsigned long long)iw->expected);
      return -1;
    }
    // Data that came already encoded has no expected length, so an empty image of that kind is
    // only caught here.
    if (iw->received == 0) throw std::runtime_error("no image data");
    if (iw->broken) throw std::runtime_error("the image data was not all stored");
    if (!iw->chain) throw std::runtime_error("encoded 16-bit samples can't be reduced");
    // Finishing pushes out what the stages still hold back, so it must come before the data is
    // handed on. The bit depth is read before the chain is released, and the chain is released
    // before held is moved away, because it refers to that data.
    iw->chain->finish();
    const uint32_t bits = iw->chain->bits();
    iw->chain.reset();
    WrittenImage written;
    if (doc->postscript) {
      written.psImage = postScriptImage(iw->context, iw->image, bits, written.needsLevel3);
      written.psData = std::move(iw->held);
    } else {
      written.xobject = makeXObject(*doc, iw->image, bits, std::move(iw->held));
    }
    doc->images.push_back(written);
    // Image numbers start at 1: the first image stored gets 1, and addImagePage subtracts the one
    // again. The image must be in the list before its page is made.
    int32_t id = static_cast<int32_t>(doc->images.size());
    addImagePage(iw->context, *doc, id, placementOf(iw->spec));
    iw->imageId = id;
    return id;
  });
}

// Finishes the image if that has not been done, then frees the record. The PushWriter is part of
// that record, so w is invalid afterwards even when -1 is returned for a failed image.
int32_t writerDestroy(PushWriter *w) {
  ImageWriter *iw = writerOf(w);
  if (iw == nullptr) return -1;
  int32_t result = finishImage(iw) > 0 ? 0 : -1;
  delete iw;
  return result;
}

// Suggests one row per write, at most 16 MiB: 1000 RGB pixels of 8 bits give 3000 bytes. Encoded
// data has no known row size and gets 64 KiB. The division is sound because describe refuses
// images without rows.
uint32_t writerOptimalSize(PushWriter *w) {
  ImageWriter *iw = writerOf(w);
  if (iw == nullptr || iw->expected == 0) return 65536;
  uint64_t row = iw->expected / iw->image.rows;
  return static_cast<uint32_t>(std::min<uint64_t>(row, 1u << 24));
}

// Takes the next bytes in order; a write need not hold whole rows. Zero bytes count as an error.
int32_t writerWrite(PushWriter *w, uint32_t count, const uint8_t *bytes) {
  ImageWriter *iw = writerOf(w);
  if (iw == nullptr || iw->finished || (count > 0 && bytes == nullptr)) return -1;
  if (count == 0) return -1;
  uint64_t limit = iw->expected ? iw->expected : kMaxImageBytes;
  // The sum is formed in 64 bits and can't wrap. A write that goes past the limit is refused
  // whole, leaving the stored data and the count as they were.
  if (iw->received + count > limit) {
    logLine("PDFWriter: ERROR - more image data than the image holds\n");
    return -1;
  }
  if (iw->broken) return -1;
  return guarded("PDFWriter write", -1, [&] {
    /* data that can't be stored is only counted: the image's end refuses it */
    iw->broken = true;
    if (iw->chain) iw->chain->put(reinterpret_cast<const char *>(bytes), count);
    // Reached only when put returned normally. An exception leaves broken set, since part of the
    // data may have gone through the stages; further writes and the image's end then fail.
    iw->broken = false;
    iw->received += count;
    // The result is signed, so a count above INT32_MAX is reported as INT32_MAX although all of it
    // was taken.
    return static_cast<int32_t>(std::min<uint32_t>(count, INT32_MAX));
  });
}

// Returns the image's number, which PDFReuseImageOnNewPage accepts, or -1. The writer still has to
// be destroyed.
int32_t writerFinish(PushWriter *w) {
  ImageWriter *iw = writerOf(w);
  return iw ? finishImage(iw) : -1;
}

// Has to pass before a number from the caller is cast to ImageFilter.
bool validFilter(uint32_t code) { return code == kJpeg || code == kFlate || code == kG4 || code == kNone; }

/* Checks the record and fills the writer's image description. */
bool describe(ImageWriter &iw, const PdfImageSpec &spec) {
  ImageDescription &image = iw.image;
  image.columns = spec.columns;
  image.rows = spec.rows;
  image.bits = spec.bitsPerComponent;
  if (image.columns == 0 || image.rows == 0 || (image.bits != 1 && image.bits != 8 && image.bits != 16)) {
    logLine("PDFWriter_Create: ERROR - invalid image (%u x %u, %u bits)\n", image.columns, image.rows,
            image.bits);
    return false;
  }
  if (!readColour(spec, image.colour)) {
    logLine("PDFWriter_Create: ERROR - invalid colour space %u\n", spec.colorSpace);
    return false;
  }
  // Encoding 6 with a compression other than 4 means plain rows, to be encoded with the filter
  // that compression names. In the other branch compression must be 4, and encoding names the
  // filter the pushed data already has.
  if (spec.encoding == 6 && spec.compression != 4) {
    if (!validFilter(spec.compression)) return false;
    image.filter = static_cast<ImageFilter>(spec.compression);
    uint64_t rowBits = uint64_t(image.columns) * image.colour.channels * image.bits;
    // Each row is rounded up to whole bytes: 10 one-bit gray pixels take 2 bytes, so 3 such rows
    // make 6. finishImage demands exactly this total.
    iw.expected = (rowBits + 7) / 8 * image.rows;
    if (iw.expected > kMaxImageBytes) {
      logLine("PDFWriter_Create: ERROR - image of %llu bytes is too large\n",
              (unsigned long long)iw.expected);
      return false;
    }
  } else {
    if (spec.compression != 4 || !validFilter(spec.encoding)) return false;
    image.filter = static_cast<ImageFilter>(spec.encoding);
    // expected stays 0 here, which makes writerWrite apply the general size limit and finishImage
    // skip the length check.
    image.preEncoded = true;
  }
  if (image.filter == kG4 && (image.bits != 1 || image.colour.channels != 1)) {
    logLine("PDFWriter_Create: ERROR - G4 takes 1-bit single-channel images\n");
    return false;
  }
  /* JPEG data pushed as it is stored may be CMYK too; rows are coded here
   * only from gray and RGB. */
  const bool jpegChannels = image.colour.channels == 1 || image.colour.channels == 3 ||
                            (image.preEncoded && image.colour.channels == 4);
  // 16 bits pass this test: the chain reduces plain rows to 8 bits for JPEG, while encoded 16-bit
  // JPEG data gets no chain and is refused when the image ends.
  if (image.filter == kJpeg && (image.bits == 1 || !jpegChannels)) {
    logLine("PDFWriter_Create: ERROR - JPEG takes 8-bit images of 1 or 3 channels\n");
    return false;
  }
  // The tables are copied because encoding goes on after the caller's record may be gone. Each one
  // is optional, but the sampling factors count only when both directions are given.
  if (spec.jpegTables) {
    const PdfJpegTables *t = spec.jpegTables;
    iw.tables = PdfJpegTables{};
    if (t->luminance) {
      memcpy(iw.luminance, t->luminance, sizeof iw.luminance);
      iw.tables.luminance = iw.luminance;
    }
    if (t->chrominance) {
      memcpy(iw.chrominance, t->chrominance, sizeof iw.chrominance);
      iw.tables.chrominance = iw.chrominance;
    }
    if (t->hSampling && t->vSampling) {
      memcpy(iw.hSampling, t->hSampling, sizeof iw.hSampling);
      memcpy(iw.vSampling, t->vSampling, sizeof iw.vSampling);
      iw.tables.hSampling = iw.hSampling;
      iw.tables.vSampling = iw.vSampling;
    }
    image.jpegTables = &iw.tables;
  }
  return true;
}

}  // namespace

// Builds the stages from the output end backwards: each new stage writes into the one added before
// it, and the first into held. For 16-bit rows as JPEG in PostScript the data runs high byte,
// JPEG, ASCII85, held, while stages_ lists them the other way round. The first sink captures this,
// so a chain must stay at its address.
EncodingChain::EncodingChain(const ImageDescription &image, bool postscript, HeldData &held) : held_(held) {
  // PostScript output and JPEG both get 8-bit samples; 16-bit Flate or plain rows in a PDF keep
  // their 16 bits.
  const bool reduce = image.bits == 16 && (postscript || image.filter == kJpeg);
  bits_ = reduce ? 8 : image.bits;
  if (unreducible(image, postscript)) throw std::runtime_error("encoded 16-bit samples can't be reduced");
  ByteSink next = [this](const char *bytes, size_t length) { held_.append(bytes, length); };
  const auto add = [&](std::unique_ptr<ByteStage> stage) {
    ByteStage *added = stage.get();
    stages_.push_back(std::move(stage));
    // The sink keeps a plain pointer to the stage. It stays valid when stages_ grows, because only
    // the owning pointers move, not the stages.
    next = [added](const char *bytes, size_t length) { added->put(bytes, length); };
  };
  if (postscript) add(ascii85Stage(next));
  if (!image.preEncoded) {
    switch (image.filter) {
      case kFlate:
        add(flateStage(next));
        break;
      case kJpeg:
        add(jpegStage(next, image.columns, image.rows, image.colour.channels, image.jpegTables));
        break;
      case kG4:
        add(g4Stage(next, image.columns, image.rows));
        break;
      default:
        break;
    }
  }
  // Added last so that it sees the data first: the low bytes must go while the data is still plain
  // samples.
  if (reduce) add(highByteStage(next));
}

// Low bytes can be dropped only from plain samples. Pre-encoded data with kNone is still plain and
// can be reduced; under any other filter it can't.
bool EncodingChain::unreducible(const ImageDescription &image, bool postscript) {
  return image.preEncoded && image.bits == 16 && image.filter != kNone &&
         (postscript || image.filter == kJpeg);
}

// The last stage added is the entry of the chain. With no stages, as for plain or already encoded
// data in a PDF, the bytes go straight to the store.
void EncodingChain::put(const char *bytes, size_t length) {
  if (stages_.empty())
    held_.append(bytes, length);
  else
    stages_.back()->put(bytes, length);
}

// Runs from the entry to the output, because a stage may still hand bytes to the next one while it
// finishes, and that one must not have ended yet.
void EncodingChain::finish() {
  for (auto stage = stages_.rbegin(); stage != stages_.rend(); ++stage) (*stage)->finish();
}

// Turns the record's units into points: a box of 6120 by 7920 at 10 units per point is a 612 by
// 792 page. Throws on an unusable page, so callers run it inside guarded.
Placement placementOf(const PdfImageSpec &spec) {
  Placement p;
  double units = spec.unitsPerPoint > 0 ? spec.unitsPerPoint : 1;
  p.pageWidth = (double(spec.pageBox[2]) - spec.pageBox[0]) / units;
  p.pageHeight = (double(spec.pageBox[3]) - spec.pageBox[1]) / units;
  // Written as a negated test so that a NaN size is refused too.
  if (!(p.pageWidth >= 1 && p.pageHeight >= 1)) throw std::runtime_error("page box smaller than one point");
  p.pageRotation = normalAngle(spec.pageRotation);
  // The image's angle is reversed, as turnMatrix turns clockwise: 90 becomes 270, and 0 goes
  // through 360 back to 0.
  p.imageTurn = normalAngle(360 - int64_t(normalAngle(spec.imageRotation)));
  if (p.pageRotation % 90 != 0 || p.imageTurn % 90 != 0)
    throw std::runtime_error("rotation not a multiple of 90");
  // A fraction that is zero, negative, infinite or NaN means the full page.
  double wf = spec.widthFraction > 0 && std::isfinite(spec.widthFraction) ? spec.widthFraction : 1.0;
  double hf = spec.heightFraction > 0 && std::isfinite(spec.heightFraction) ? spec.heightFraction : 1.0;
  p.width = wf * p.pageWidth;
  p.height = hf * p.pageHeight;
  p.x = spec.xOffset / units;
  p.y = spec.yOffset / units;
  /* flag bits 0 and 1: the offset runs from the page's centre to the
   * image's centre (a poster tile shows its part of a larger image) */
  if (spec.flags & PDF_SPEC_CENTRED_X) p.x += (p.pageWidth - p.width) / 2;
  // With a page 792 high, an image 396 high and no offset, y becomes 198 and the centres meet. An
  // image 1584 high gets -396 and runs over both edges evenly.
  if (spec.flags & PDF_SPEC_CENTRED_Y) p.y += (p.pageHeight - p.height) / 2;
  for (int i = 0; i < 4; ++i) p.clip[i] = std::isfinite(spec.clip[i]) ? spec.clip[i] : 0;
  return p;
}

// The common way to a page for a new image and for a reused one. Numbers run from 1 to the count
// of stored images; others throw.
void addImagePage(PDFContext *context, OutputDocument &doc, int32_t image, const Placement &placement) {
  if (image < 1 || static_cast<size_t>(image) > doc.images.size()) throw std::runtime_error("no such image");
  const WrittenImage &written = doc.images[image - 1];
  if (doc.postscript)
    addPostScriptPage(doc, written, placement);
  else
    addPdfPage(context, doc, written, placement);
}

// Closes off drawing when no further image page will take it. For PostScript it ends the open
// page, and clearing psPageOpen keeps a second call from adding another showpage.
void finishDrawing(PDFContext *context, int32_t document, OutputDocument &doc) {
  if (doc.postscript) {
    if (doc.psPageOpen) doc.psPages.back().addText("showpage\n");
    doc.psPageOpen = false;
    return;
  }
  if (context->drawingDocument == document) {
    // The flush comes before the test of pendingDrawing, so a drawing it leaves there still gets
    // its page.
    if (!context->drawing.empty()) PDFFlushPage(context, 0, 0);
    context->drawingDocument = -1;
  }
  if (doc.pendingDrawing.empty()) return;
  /* A drawing that no page took gets a page of its own. */
  QPDF &pdf = *doc.pdf;
  // A size that was never set, or is below one point, falls back to 612 by 792 points, US Letter.
  double w = doc.pendingWidth >= 1 ? doc.pendingWidth : 612,
         h = doc.pendingHeight >= 1 ? doc.pendingHeight : 792;
  QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Page /MediaBox [0 0 " + number(w) + " " + number(h) + "] /Resources << >> >>"));
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, std::string()));
  QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
  layDrawing(context, pdf, page, doc.pendingDrawing);
  doc.pendingDrawing.clear();
  doc.pageHasDrawing.push_back(true);
  doc.modified = true;
}

/* Lays a flushed drawing over the last page made here when that page has
 * none yet, else keeps it for the next page. */
void placeDrawing(PDFContext *context, OutputDocument &doc, const std::string &drawing, double w, double h) {
  // The last entry tells whether the newest page is still free. With no page yet, or one already
  // drawn on, the drawing waits for the next page.
  if (!doc.pageHasDrawing.empty() && !doc.pageHasDrawing.back()) {
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(*doc.pdf).getAllPages();
    layDrawing(context, *doc.pdf, pages.back().getObjectHandle(), drawing);
    doc.pageHasDrawing.back() = true;
    doc.modified = true;
    return;
  }
  // Waiting drawings are joined and end up on one page; the size of the latest replaces the
  // earlier ones.
  doc.pendingDrawing += drawing;
  doc.pendingWidth = w;
  doc.pendingHeight = h;
}

bool writerTakesStoredFlate(PushWriter *writer) {
  ImageWriter *iw = writerOf(writer);
  return iw != nullptr && iw->image.preEncoded && iw->image.filter == kFlate;
}

}  // namespace vortra

extern "C" {

// Returns a pointer into a record that belongs to the writer, so the caller must release it
// through its destroy function. Nothing is added to the document until the image is finished.
VORTRA_API PushWriter *PDFWriter_Create(PDFContext *context, int32_t document, const PdfImageSpec *spec) {
  vortra::OutputDocument *doc = vortra::findOutput(context, document);
  if (doc == nullptr || spec == nullptr) return nullptr;
  auto *iw = new (std::nothrow) vortra::ImageWriter;
  if (iw == nullptr) return nullptr;
  int32_t ok = guarded("PDFWriter_Create", -1, [&] {
    if (!vortra::describe(*iw, *spec)) return -1;
    // The result is dropped: finishImage works the placement out again, but a bad page is better
    // refused before all the rows have been pushed.
    vortra::placementOf(*spec); /* refuses a page that cannot be drawn */
    iw->held = std::make_shared<vortra::HeldData>();
    // Without a chain the writer is still created and counts its data; finishImage then reports
    // the failure.
    if (!vortra::EncodingChain::unreducible(iw->image, doc->postscript))
      iw->chain = std::make_unique<vortra::EncodingChain>(iw->image, doc->postscript, *iw->held);
    return 0;
  });
  /* the decode range serves this one image */
  iw->image.invert = context->invertNextImage;
  // Cleared before the result is tested, so an image refused by describe uses up the setting as
  // well, while the early returns above leave it in place.
  context->invertNextImage = false;
  if (ok != 0) {
    delete iw;
    return nullptr;
  }
  iw->context = context;
  iw->document = document;
  iw->spec = *spec;
  // The copy must not keep the caller's pointers. describe has already taken what it needs from
  // them, and placementOf reads neither.
  iw->spec.colorInfo = nullptr;
  iw->spec.jpegTables = nullptr;
  iw->object.data = iw;
  iw->object.destroy = vortra::writerDestroy;
  iw->object.optimalSize = vortra::writerOptimalSize;
  iw->object.write = vortra::writerWrite;
  iw->object.finish = vortra::writerFinish;
  return &iw->object;
}

// Puts an already finished image on another page. Only the placement values of the record count;
// the size, colour space and encoding stay those of the stored image. Returns 0, not a new number.
VORTRA_API int32_t PDFReuseImageOnNewPage(PDFContext *context, int32_t document, int32_t image,
                                          int32_t /*reserved*/, const PdfImageSpec *spec) {
  vortra::OutputDocument *doc = vortra::findOutput(context, document);
  if (doc == nullptr || spec == nullptr) return -1;
  return guarded("PDFReuseImageOnNewPage", -1, [&] {
    vortra::addImagePage(context, *doc, image, vortra::placementOf(*spec));
    return 0;
  });
}

// Accepts 0 to 1 for normal samples and 1 to 0 for inverted ones. Any other pair returns -1 and
// leaves the present setting unchanged.
VORTRA_API int32_t PDFSetDecodeRange(PDFContext *context, int32_t low, int32_t high) {
  if (context == nullptr) return -1;
  if (low == 0 && high == 1)
    context->invertNextImage = false;
  else if (low == 1 && high == 0)
    context->invertNextImage = true;
  else
    return -1;
  return 0;
}

}  // extern "C"
