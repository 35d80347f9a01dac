/* Inside libvortra, reading side: a content stream read as it is decoded,
 * for the images it draws. Only a piece of the decoded content is held at
 * a time, whatever its length: the XObjects it draws by name and its
 * inline images, dictionary and data, are handed to a handler. */
#ifndef VORTRA_PDF_CONTENT_SCAN_H
#define VORTRA_PDF_CONTENT_SCAN_H

#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pdf_image_source.h"

namespace vortra {

/* Bytes of decoded content held and read at a time. */
constexpr size_t kContentPiece = 65536;

/* Most bytes of an inline image's data or dictionary kept: inline images
 * are small by their nature, and a larger one is dropped with a warning. */
constexpr uint64_t kMaxInlineBytes = uint64_t(16) << 20;

/* Longest name kept whole; an XObject drawn by a longer one is not looked
 * up (a warning says so). */
constexpr size_t kMaxContentName = 1024;

/* How an inline image's data is laid out, as its dictionary tells. */
struct InlineLayout {
  static constexpr uint64_t kUnknown = UINT64_MAX;
  /* Bytes of data when no filter codes it (rows x row bytes), else kUnknown:
   * the data then ends at the first EI standing alone. */
  uint64_t size = kUnknown;
  /* The first filter is DCT: the data starts at the JPEG's SOI. */
  bool dct = false;
};

class ContentHandler {
 public:
  virtual ~ContentHandler() = default;
  /* The operator Do with its operand, the name as qpdf holds the keys of a
   * resource dictionary: '#' and two hex digits stand for their byte, and
   * a '#' without them (a stray '#', which names before PDF 1.2 may hold)
   * is a zero byte. */
  virtual void drawObject(const std::string &name) = 0;
  /* An inline image's dictionary, as written between BI and ID; may throw
   * for one that cannot be read, which is then passed over. */
  virtual InlineLayout inlineImage(const std::string &dictionary) = 0;
  /* The data of the inline image last announced; not called for an image
   * whose data is larger than kMaxInlineBytes. */
  virtual void inlineData(std::string data) = 0;
};

/* A name as drawObject has it, as a warning shows it: a stray '#' as '#',
 * other bytes outside the printable ones as '#' and two hex digits, at
 * most 200 bytes of it. */
std::string printableName(const std::string &name);

/* The decoded bytes of content streams (a page's list of them, or a form's
 * one) one after the other, a line end between two where the first does
 * not end with one, each decoded as it is read from its stored data;
 * throws for data that cannot be decoded. */
std::unique_ptr<ByteSource> contentBytes(const std::vector<QPDFObjectHandle> &streams);

/* Reads the content to its end, calling the handler for what it draws;
 * throws when the content cannot be decoded. */
void scanContents(ByteSource &content, ContentHandler &handler);

}  // namespace vortra

#endif
