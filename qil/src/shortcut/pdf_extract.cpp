/* Taking the image of a PDF page out as a JPEG, G4 or TIFF file (or raw
 * samples): its stored data copied where the output can hold it, else its
 * decoded samples re-wrapped by the translation library. */
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "core/icc_profile.h"
#include "io/formats.h"
#include "pdf/file_objects.h"
#include "pdf/pdf_binding.h"
#include "pdf/pdf_input.h"
#include "core/file_copy.h"
#include "shortcut/pdf_images.h"
#include "shortcut/whole_file.h"

namespace {

const char kWho[] = "QIL_extractImageFromPdf";

struct Extraction {
  PDFContext *context = nullptr;
  int32_t document = -1;
  PushWriter *writer = nullptr;
  ImageAttributes attributes{};
  char temp[QIL_TEMP_NAME_MAX] = "";

  ~Extraction() {
    if (writer != nullptr) writer->destroy(writer);
    QIL_removeTempFile(temp);
    if (document >= 0) PDFCloseReadDocument(context, document);
    if (context != nullptr) QIL_pdfDestroyContext(context);
  }
};

/* Pushes the image (stored data or decoded samples) into target. */
int pushImage(Extraction &x, const PdfImageInfo *image, void *target, uint32_t kind, bool stored,
              uint32_t page) {
  x.writer = FileWriter(target, kind);
  if (x.writer == nullptr) return -1;
  int32_t r = stored ? PDFExtractImageByBlocksCP(x.context, x.document, image, x.writer)
                     : PDFExtractImageByBlocks(x.context, x.document, image, x.writer);
  PushWriter *w = x.writer;
  x.writer = nullptr;
  int32_t ended = w->destroy(w);
  if (r != 0 || ended != 0) {
    QIL_LOG("QIL_extractImageFromPdf: Error extracting input image (%d)\n", (int)page);
    return -1;
  }
  return 0;
}

int makeTemp(Extraction &x) {
  if (QIL_makeTempFile(x.temp) != 0) {
    QIL_LOG("QIL_extractImageFromPdf: unable to create temp file\n");
    return -1;
  }
  return 0;
}

/* The APP2 segments that carry an ICC profile in a JPEG file: the profile
 * in pieces of at most 65519 bytes, each after "ICC_PROFILE", its
 * sequence number and the number of pieces. Empty for a profile that needs
 * more than 255 pieces. */
std::string iccSegments(const uint8_t *profile, uint32_t length) {
  const uint32_t piece = 65519, pieces = (length + piece - 1) / piece;
  std::string segments;
  if (pieces == 0 || pieces > 255) return segments;
  for (uint32_t i = 0; i < pieces; ++i) {
    const uint32_t n = i + 1 < pieces ? piece : length - i * piece;
    const uint32_t segmentLength = 2 + 12 + 2 + n;
    segments += "\xFF\xE2";
    segments.push_back(char(segmentLength >> 8));
    segments.push_back(char(segmentLength & 0xFF));
    segments.append("ICC_PROFILE\0", 12);
    segments.push_back(char(i + 1));
    segments.push_back(char(pieces));
    segments.append(reinterpret_cast<const char *>(profile) + size_t(i) * piece, n);
  }
  return segments;
}

/* Where a profile goes in a JPEG file (after its SOI and the JFIF and
 * EXIF segments right behind it, which readers look for there);
 * kHoldsProfile when the markers before its first scan already hold one,
 * -1 when they cannot be read. */
constexpr long kHoldsProfile = -2;
long profilePlace(FILE *f) {
  uint8_t b[16];
  if (fread(b, 1, 2, f) != 2 || b[0] != 0xFF || b[1] != 0xD8) return -1;
  long place = 2;
  for (bool leading = true;;) {
    const long at = ftell(f);
    if (fread(b, 1, 4, f) != 4 || b[0] != 0xFF) return -1;
    if (b[1] == 0xDA || b[1] == 0xD9) return place;
    const long length = long(b[2]) << 8 | b[3];
    if (length < 2) return -1;
    leading = leading && (b[1] == 0xE0 || b[1] == 0xE1);
    if (b[1] == 0xE2 && length >= 14) {
      if (fread(b, 1, 12, f) != 12) return -1;
      if (memcmp(b, "ICC_PROFILE\0", 12) == 0) return kHoldsProfile;
    }
    if (leading) place = at + 2 + length;
    if (fseek(f, at + 2 + length, SEEK_SET) != 0) return -1;
  }
}

/* Writes the JPEG file at x.temp to the destination with the image's ICC
 * profile put in where the file holds none. */
int copyJpegWithProfile(Extraction &x, void *destination, uint32_t kind, uint32_t page) {
  FILE *f = fopen(x.temp, "rb");
  if (f == nullptr) return -1;
  const long place = profilePlace(f);
  const std::string segments =
      place < 0 ? std::string() : iccSegments(x.attributes.iccProfile.data(), x.attributes.iccProfile.size());
  if (place == -1)
    QIL_LOG(
        "QIL_extractImageFromPdf: WARNING - ICC profile not kept: the JPEG data's markers cannot be read\n");
  if (place >= 0 && segments.empty())
    QIL_LOG(
        "QIL_extractImageFromPdf: WARNING - ICC profile of %u bytes too large for a JPEG file, not kept\n",
        x.attributes.iccProfile.size());
  bool ok = fseek(f, 0, SEEK_SET) == 0;
  x.writer = ok ? FileWriter(destination, kind) : nullptr;
  ok = x.writer != nullptr;
  uint8_t chunk[65536];
  long done = 0;
  while (ok) {
    /* The bytes before the profile's place, the segments, the rest. */
    const size_t ask = place > done ? size_t(std::min<long>(place - done, long(sizeof chunk))) : sizeof chunk;
    const size_t got = fread(chunk, 1, ask, f);
    if (got == 0) break;
    ok = x.writer->write(x.writer, uint32_t(got), chunk) == int32_t(got);
    done += long(got);
    if (ok && done == place && !segments.empty())
      ok = x.writer->write(x.writer, uint32_t(segments.size()),
                           reinterpret_cast<const uint8_t *>(segments.data())) == int32_t(segments.size());
  }
  ok = ok && !ferror(f);
  fclose(f);
  if (x.writer != nullptr) {
    if (ok) ok = x.writer->finish(x.writer) == 0;
    PushWriter *w = x.writer;
    x.writer = nullptr;
    ok = w->destroy(w) == 0 && ok;
  }
  if (!ok) {
    QIL_LOG("QIL_extractImageFromPdf: Error extracting input image (%d)\n", (int)page);
    return -1;
  }
  return 0;
}

}  // namespace

int QIL_extractImageFromPdf(void *source, uint32_t sourceKind, uint32_t page, uint32_t pdfId,
                            void *destination, uint32_t destinationKind, uint32_t outputType,
                            uint32_t compressType, int32_t rotation, uint32_t append, uint32_t *served,
                            const char *converterPath, uint32_t startOffset, uint32_t keepAlpha) {
  (void)startOffset;
  if (!QIL_CHECK(source != nullptr && destination != nullptr && served != nullptr) ||
      !QIL_CHECK(outputType == QIL_ImageRaw || outputType == QIL_ImageJpeg || outputType == QIL_ImageTiff ||
                 outputType == QIL_ImageCcittG4))
    return -1;
  *served = 0;
  if (QIL_sameFile(source, sourceKind, destination, destinationKind)) {
    QIL_LOG("QIL_extractImageFromPdf: ERROR - input and output file are the same\n");
    return -1;
  }
  Extraction x;
  x.context = QIL_pdfMakeContext(pdfId);
  if (x.context == nullptr) {
    QIL_LOG("QIL_extractImageFromPdf: Error starting Vortra\n");
    return -1;
  }
  /* Declared after x: released before the context goes. */
  QIL_PdfImageList images(x.context);
  const PdfImageInfo *image = images.read(source, sourceKind, page, kWho, "input PDF has too few pages");
  if (image == nullptr) return -1;
  QIL_PdfPages pages(x.context);
  if (!QIL_pdfReadImagePage(pages, source, sourceKind, image, page, kWho)) return -1;
  /* The page that draws the image gives its rotation. */
  const int32_t pageRotation = pages.rotation(image->pageIndex);
  if (pageRotation % 360 != 0 && outputType != QIL_ImageTiff) return 0;
  PdfSourceHandle handle = {source, sourceKind == QIL_IOStream ? 1u : 0u};
  x.document = PDFOpenReadDocument_handle(x.context, &handle);
  if (x.document < 0) {
    QIL_LOG("QIL_extractImageFromPdf: Error opening input PDF file\n");
    return -1;
  }
  if (QIL_pdfGetImageInfo(image, &x.attributes) != 0) return -1;
  /* The output takes the resolution the input would read. */
  QIL_pdfPageResolution(pages, image->pageIndex, &x.attributes);
  const ImageAttributes &a = x.attributes;
  /* The library gives 16-bit samples big-endian, where raw rows are in the
   * machine's order: the normal run reads them. */
  if (a.bitsPerSample == 16) return 0;
  const QIL_PdfStoredData data = QIL_pdfStoredData(x.context, image);
  bool copy = false;
  if (outputType == QIL_ImageTiff && compressType == QIL_CompressDefault) {
    /* Other data is decoded, so that its Decode array is applied; so is
     * JPEG data the TIFF page's JPEG compression does not code (CMYK),
     * which is then stored uncompressed. */
    copy = (data == QIL_PdfStoredData::Jpeg && a.bitsPerSample == 8 &&
            qil_storesJpegData(QIL_ImageTiff, a.channels)) ||
           data == QIL_PdfStoredData::G4;
  } else if (outputType == QIL_ImageJpeg ||
             (outputType == QIL_ImageTiff && compressType == QIL_CompressJpeg)) {
    /* Only 8-bit gray and RGB are coded here. Other images are left to the
     * normal run, which brings them to what the output takes (CMYK decoded
     * and coded anew: a PDF's Decode array and not a JPEG file's Adobe
     * marker says what stored inks are) or refuses them before it
     * writes. */
    if (a.bitsPerSample != 8 || (a.channels != 1 && a.channels != 3)) return 0;
    copy = data == QIL_PdfStoredData::Jpeg;
  } else if (outputType == QIL_ImageCcittG4 ||
             (outputType == QIL_ImageTiff && compressType == QIL_CompressG4)) {
    if (a.bitsPerSample != 1 || a.channels != 1) {
      QIL_LOG("QIL_extractImageFromPdf: ERROR - can't produce contone G4\n");
      return -1;
    }
    copy = data == QIL_PdfStoredData::G4;
  }
  const int32_t turn = rotation + pageRotation;
  uint32_t translated = 1;
  if (!copy) {
    QIL_pdfTakeDecodedPolarity(image, &x.attributes);
    if (outputType == QIL_ImageRaw) {
      if (pushImage(x, image, destination, destinationKind, false, page) != 0) return -1;
    } else {
      if (makeTemp(x) != 0 || pushImage(x, image, x.temp, QIL_IOFileName, false, page) != 0) return -1;
      if (QIL_ryxTranslate(x.temp, 0, QIL_IOFileName, QIL_ImageRaw, 1, &x.attributes, destination, nullptr,
                           destinationKind, outputType, compressType, turn, append, &translated,
                           converterPath, 0, keepAlpha) != 0)
        return -1;
    }
  } else if (outputType == QIL_ImageJpeg && qil_profileDescribes(x.attributes, a.channels)) {
    /* The stored JPEG data keeps the image's ICC profile beside it, in the
     * colour space's array: the file gets it, unless it holds one. */
    if (makeTemp(x) != 0 || pushImage(x, image, x.temp, QIL_IOFileName, true, page) != 0 ||
        copyJpegWithProfile(x, destination, destinationKind, page) != 0)
      return -1;
  } else if (outputType != QIL_ImageTiff) {
    if (pushImage(x, image, destination, destinationKind, true, page) != 0) return -1;
  } else {
    if (makeTemp(x) != 0 || pushImage(x, image, x.temp, QIL_IOFileName, true, page) != 0) return -1;
    uint32_t sourceType = QIL_ImageRaw;
    if (data == QIL_PdfStoredData::G4) {
      x.attributes.whiteIsZero = 1;
      sourceType = QIL_ImageCcittG4;
    } else if (data == QIL_PdfStoredData::Jpeg) {
      sourceType = QIL_ImageJpeg;
    }
    if (QIL_ryxTranslate(x.temp, 0, QIL_IOFileName, sourceType, 1, &x.attributes, destination, nullptr,
                         destinationKind, QIL_ImageTiff, compressType, turn, append, &translated,
                         converterPath, 0, keepAlpha) != 0)
      return -1;
  }
  *served = 1;
  return 0;
}
