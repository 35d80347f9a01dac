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

/* Most bytes of an inline image's data or dictionary kept: inline images
 * are small by their nature, and a larger one is dropped with a warning. */
constexpr uint64_t kMaxInlineBytes = uint64_t(16) << 20;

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
  /* The operator Do with its operand. */
  virtual void drawObject(const std::string &name) = 0;
  /* An inline image's dictionary, as written between BI and ID; may throw
   * for one that cannot be read, which is then passed over. */
  virtual InlineLayout inlineImage(const std::string &dictionary) = 0;
  /* The data of the inline image last announced; not called for an image
   * whose data is larger than kMaxInlineBytes. */
  virtual void inlineData(std::string data) = 0;
};

/* The decoded bytes of content streams (a page's list of them, or a form's
 * one) one after the other with a line end between, each decoded as it is
 * read from its stored data; throws for data that cannot be decoded. */
std::unique_ptr<ByteSource> contentBytes(const std::vector<QPDFObjectHandle> &streams);

/* Reads the content to its end, calling the handler for what it draws;
 * throws when the content cannot be decoded. */
void scanContents(ByteSource &content, ContentHandler &handler);

}  // namespace vortra

#endif
