/* An image handed to the image writer, as both document kinds need it:
 * size, samples, colour space, decode range and the kind of its data (rows
 * of samples, or bytes already encoded); the chain of stages that turns the
 * data into what the document stores. */
#ifndef VORTRA_IMAGE_H
#define VORTRA_IMAGE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vortra_encode.h"
#include "vortra_internal.h"

namespace vortra {

/* Filters of the stored data, with the record's compression codes. */
enum ImageFilter : uint32_t { kJpeg = 0, kFlate = 3, kG4 = 5, kNone = 6 };

struct ImageColour {
  uint32_t kind = PDF_CS_GRAY;
  uint32_t channels = 1;
  std::string iccProfile;
  std::string alternate; /* "/DeviceRGB" ... for ICC and DeviceN */
  std::string names;     /* DeviceN colorant names: "/Cyan (Spot 1) " */
  std::string tint;      /* DeviceN tint transform: "{pop }" */
};

struct ImageDescription {
  uint32_t columns = 0, rows = 0, bits = 8;
  ImageColour colour;
  bool invert = false;
  ImageFilter filter = kNone;
  bool preEncoded = false;                   /* data is already in filter's encoding */
  const PdfJpegTables *jpegTables = nullptr; /* only during the writer's life */
};

/* The stages between the bytes a writer receives and the data a document
 * of one kind stores, appended to held as they come: 16-bit samples reduced
 * to 8 for JPEG and for PostScript (which has no 16-bit samples), rows
 * encoded with the image's filter, and for PostScript the ASCII85 text.
 * Data already encoded only goes through the reduction (raw samples) and
 * the ASCII85 text. Throws. */
class EncodingChain {
 public:
  EncodingChain(const ImageDescription &image, bool postscript, HeldData &held);
  EncodingChain(const EncodingChain &) = delete;
  EncodingChain &operator=(const EncodingChain &) = delete;
  /* Data already encoded with a filter whose 16-bit samples the document
   * kind would need reduced: it can't be stored. */
  static bool unreducible(const ImageDescription &image, bool postscript);
  void put(const char *bytes, size_t length);
  void finish();
  uint32_t bits() const { return bits_; } /* of the stored samples */

 private:
  HeldData &held_;
  std::vector<std::unique_ptr<ByteStage>> stages_; /* the one nearest held first; none: put stores */
  uint32_t bits_ = 8;
};

/* The PostScript fragment that draws the image into the unit square:
 * colour space and image dictionary, followed by the image's ASCII85 data
 * (kept apart). bits is of the stored samples. level3 is set when the
 * fragment needs language level 3. */
std::string postScriptImage(PDFContext *context, const ImageDescription &image, uint32_t bits, bool &level3);

/* The DeviceN colorant names as PDF names ("/Spot#201"). */
std::string pdfNameArray(const std::string &names);

/* Adds a page showing the PostScript image of a document. */
void addPostScriptPage(OutputDocument &doc, const WrittenImage &image, const Placement &placement);

}  // namespace vortra

#endif
