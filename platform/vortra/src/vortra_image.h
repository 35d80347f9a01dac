/* An image handed to the image writer, as both document kinds need it:
 * size, samples, colour space, decode range and its data (rows of samples,
 * or bytes already encoded). */
#ifndef VORTRA_IMAGE_H
#define VORTRA_IMAGE_H

#include <cstdint>
#include <string>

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
  std::string data;
};

/* The stored data and the bits per sample it has, for one document kind
 * (PostScript has no 16-bit samples: they are reduced to 8). Throws. */
struct EncodedImage {
  std::string bytes;
  uint32_t bits = 8;
};
EncodedImage encodeImage(const ImageDescription &image, bool postscript);

/* The image as a PostScript fragment drawing it into the unit square:
 * colour space, image dictionary, ASCII85 data. level3 is set when the
 * fragment needs language level 3. Throws. */
std::string postScriptImage(PDFContext *context, const ImageDescription &image, bool &level3);

/* The DeviceN colorant names as PDF names ("/Spot#201"). */
std::string pdfNameArray(const std::string &names);

/* Adds a page showing the PostScript image of a document. */
void addPostScriptPage(OutputDocument &doc, const WrittenImage &image, const Placement &placement);

}  // namespace vortra

#endif
