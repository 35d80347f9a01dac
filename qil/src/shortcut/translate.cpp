/* Whole-image translation through the translation library, and the ASCII85
 * re-encoding of an encoded buffer. */
#include <stdint.h>
#include <string.h>

#include <initializer_list>

#include "io/formats.h"
#include "io/ryx_adapters.h"
#include "ryx_codes.h"
#include "ryxcore.h"
#include "core/file_copy.h"
#include "shortcut/whole_file.h"

namespace {

/* TIFF compression code for a request; the defaults keep the source's
 * coding where a TIFF can hold it. */
int32_t tiffCompression(uint32_t compressType, uint32_t sourceType) {
  // An explicit request wins over the coding of the source.
  switch (compressType) {
    case QIL_CompressNone:
      return ryxTIFFCOMPNONE;
    case QIL_CompressG3:
      return ryxTIFFCOMPG3;
    case QIL_CompressG4:
      return ryxTIFFCOMPG4;
    case QIL_CompressJpeg:
      return ryxTIFFCOMPJPEG;
    default:
      // Reached by the default request and by those not listed, Flate among them. A G4 source
      // stays G4, a JPEG source stays JPEG, and a raw one is stored uncompressed.
      return sourceType == QIL_ImageCcittG4 ? ryxTIFFCOMPG4
             : sourceType == QIL_ImageJpeg  ? ryxTIFFCOMPJPEG
                                            : ryxTIFFCOMPNONE;
  }
}

/* Raw layout code of a raw source: 0 for a channel count without one. */
bool rawSourceCode(const ImageAttributes &a, int32_t *code) {
  // The return value judges the depth and the code judges the channels. A two-channel 8-bit image
  // gives true with code 0, which describeSource passes on to ryxSetRawSourceInfo; a 4-bit image
  // gives false.
  if (a.bitsPerSample == 1) {
    *code = a.channels == 1 ? ryxRAWBILEVEL : 0;
    return true;
  }
  if (a.bitsPerSample != 8 && a.bitsPerSample != 16) return false;
  *code = a.channels == 1 ? ryxRAWGRAY : a.channels == 3 ? ryxRAWRGB : a.channels == 4 ? ryxRAWCMYK : 0;
  return true;
}

// Source and destination are set together, so that 16-bit samples keep their depth through the
// translation.
bool setSixteenBits(ryx_info *info) {
  return ryxSetSourceBitsPerSample(info, 16) && ryxSetDestinationBitsPerSample(info, 16);
}

/* Describes the source to the record. 1: described; 0: an oriented TIFF
 * page left to the normal run; -1: failure (logged). */
int describeSource(ryx_info *info, uint32_t sourceType, uint32_t page, const ImageAttributes *a) {
  // Raw samples have no header, so the attributes are the only description of them.
  // QIL_ryxTranslate has already refused a null pointer for raw and G4 sources.
  if (sourceType == QIL_ImageRaw) {
    int32_t code = 0;
    if (!rawSourceCode(*a, &code)) {
      QIL_LOG("QIL_ryxTranslate: unsupported input color space\n");
      return -1;
    }
    if (a->channels == 1 && a->bitsPerSample > 1 && a->whiteIsZero)
      QIL_LOG(
          "QIL_ryxTranslate: WARNING - Ryxcore doesn't handle gray scale image with zero = "
          "white, so output image maybe inverted\n");
    if (!ryxSetRawSourceInfo(info, code, (int32_t)a->cols, (int32_t)a->rows)) {
      QIL_LOG("QIL_ryxTranslate: ryxSetRawSourceInfo failed\n");
      return -1;
    }
    // For 1-bit samples the polarity can be stated: with whiteIsZero set, a 1 bit is black. Deeper
    // samples have no such setting here, hence the warning above for gray.
    if (a->bitsPerSample == 1) {
      int ok = a->whiteIsZero ? ryxSetBWSourceBlack1White0(info) : ryxSetBWSourceBlack0White1(info);
      return ok ? 1 : -1;
    }
    return a->bitsPerSample == 16 && !setSixteenBits(info) ? -1 : 1;
  }
  // Bare G4 data does not state its size either, so columns and rows come from the caller. The
  // polarity is fixed, and whiteIsZero is not consulted.
  if (sourceType == QIL_ImageCcittG4) {
    if (!ryxSetG4SourceInfo(info, (int32_t)a->cols, (int32_t)a->rows)) {
      QIL_LOG("QIL_ryxTranslate: ryxSetG4SourceInfo failed\n");
      return -1;
    }
    return ryxSetBWSourceBlack1White0(info) ? 1 : -1;
  }
  // From here on the source describes itself and the attributes may be null. A 16-bit depth is set
  // before the image information is read.
  if (a != nullptr && a->bitsPerSample == 16 && !setSixteenBits(info)) return -1;
  if (!ryxGetImageInfo(info)) {
    QIL_LOG("QIL_ryxTranslate: ryxGetImageInfo failed\n");
    return -1;
  }
  // The page number matters to TIFF sources only; for other formats it is ignored.
  if (sourceType != QIL_ImageTiff) return 1;
  int32_t pages = ryxGetNumPages(info);
  // Compared in 64 bits because one number is signed and the other is not. Page 0 and a page past
  // the last are both refused.
  if (page < 1 || (int64_t)pages < (int64_t)page) {
    QIL_LOG("QIL_ryxTranslate: can't extract image %d from %d-image file\n", (int)page, (int)pages);
    return -1;
  }
  if (!ryxSetCurrentPage(info, (int32_t)page)) {
    QIL_LOG("QIL_ryxTranslate: ryxSetCurrentPage failed\n");
    return -1;
  }
  // Read a second time because the first call came before the page was selected; the orientation
  // below must be that of the chosen page.
  if (!ryxGetImageInfo(info)) {
    QIL_LOG("QIL_ryxTranslate: ryxGetImageInfo failed\n");
    return -1;
  }
  int32_t orientation = ryxGetSourceOrientation(info);
  return orientation == ryxORIENT90 || orientation == ryxORIENT180 || orientation == ryxORIENT270 ? 0 : 1;
}

// The append flag acts on a named file only. A stream is used as it is, and only a buffer takes
// the length pointer, which is null for the other kinds.
int setDestination(ryx_info *info, void *destination, uint32_t kind, uint32_t append, uint32_t *length) {
  if (kind == QIL_IOBuffer) {
    if (!ryxSetDestinationBuffer(info, (uint8_t **)destination, length)) {
      QIL_LOG("QIL_ryxTranslate: ryxSetDestinationBuffer failed\n");
      return -1;
    }
  } else if (kind == QIL_IOFileName) {
    if (!ryxSetDestinationFile2(info, (const char *)destination, append ? ryxDESTAPPEND : ryxDESTNEW)) {
      QIL_LOG("QIL_ryxTranslate: ryxSetDestinationFile2 failed\n");
      return -1;
    }
  } else if (!ryxSetDestinationFilePtr(info, (FILE *)destination)) {
    return -1;
  }
  return 0;
}

/* Hands the destination the source file's ICC profile (or, for raw rows,
 * the caller's attributes' profile) where the destination keeps one, and
 * the source's own metadata held in *preserved (if any); the records
 * handed over are kept in *metadata. 0 or -1. */
int handOnProfile(ryx_info *info, uint32_t destinationType, const ImageAttributes *attributes,
                  void **preserved, void **metadata) {
  ImageAttributes profiled{};
  const uint8_t *profile = nullptr;
  uint32_t length = 0;
  // A profile found in the source comes before the one in the caller's attributes.
  if (ryxGetSourceICCProfile(info, &profile, &length) && profile != nullptr && length != 0) {
    const int32_t space = ryxGetSourceColorSpace(info);
    // The channel count goes with the profile, so it is taken from the color space of the source;
    // a space other than these three gives 0.
    profiled.channels = space == ryxCSGRAY ? 1 : space == ryxCSRGB ? 3 : space == ryxCSCMYK ? 4 : 0;
    if (!profiled.iccProfile.assign(profile, length)) {
      QIL_LOG("handOnProfile: can't malloc %d bytes for the ICC profile\n", (int)length);
      return -1;
    }
  } else if (attributes != nullptr) {
    // Taken for any source without a profile of its own, not just for raw rows. With no attributes
    // either, profiled stays empty.
    profiled = *attributes;
  }
  return QIL_ryxHandOnMetadata(info, destinationType, preserved, profiled, metadata);
}

// The order is fixed: describe the source, set the destination and its options, have the
// combination checked, then translate. Each failure returns at once, and QIL_ryxTranslate releases
// what was acquired.
int translate(ryx_info *info, const void *source, uint32_t sourceKind, uint32_t sourceType, uint32_t page,
              ImageAttributes *attributes, void *destination, uint32_t *destinationSize,
              uint32_t destinationKind, uint32_t destinationType, uint32_t compressType, int32_t rotation,
              uint32_t append, uint32_t *served, void **preserved, void **metadata, bool readThrough) {
  (void)source;
  (void)sourceKind;
  const int32_t destinationCode = QIL_ryxFormatCode(destinationType);
  // Zero stands for a resolution the caller did not give. It is filled in below for a TIFF and
  // left unset for other formats.
  uint32_t xdpi = attributes ? attributes->xdpi : 0, ydpi = attributes ? attributes->ydpi : 0;
  /* A JPEG wrapped into a TIFF page keeps its EXIF block, XMP packet and
   * comment; one the TIFF module cannot wrap (progressive or arithmetic
   * coding) is decoded and coded again, and keeps them through the
   * writer. */
  if (sourceType == QIL_ImageJpeg && destinationType == QIL_ImageTiff &&
      QIL_ryxReadMetadataInto(info, sourceType, preserved) != 0)
    return -1;
  int described = describeSource(info, sourceType, page, attributes);
  if (described <= 0) {
    // An oriented TIFF page is no error: the result is 0 with served cleared, and no destination
    // has been set yet.
    if (described == 0) *served = 0;
    return described;
  }
  /* The translation library keeps the verdict on the record and does not
   * read the stream again before it wraps it. A refusal is final, its
   * reasons logged as the record is released: decoding would meet it
   * again. The normal run reports what it makes of a stream read only past
   * damage. */
  if (readThrough && qil_wholeFileRole(sourceType) == QIL_WholeFile::JpegStream) {
    const int verdict = ryxCheckSourceStream(info);
    if (verdict == 0) return -1;
    if (verdict != 1) {
      // Messages still on the record would be logged when it is released, although the normal run
      // makes its own report on this stream.
      ryxClearMessages(info);
      *served = 0;
      return 0;
    }
  }
  if (!ryxSetDestinationType(info, destinationCode)) {
    QIL_LOG("QIL_ryxTranslate: ryxSetDestinationType failed\n");
    return -1;
  }
  if (setDestination(info, destination, destinationKind, append, destinationSize) != 0) return -1;
  if (handOnProfile(info, destinationType, attributes, preserved, metadata) != 0) return -1;
  if (destinationType == QIL_ImageTiff) {
    int32_t compression = tiffCompression(compressType, sourceType);
    if (!ryxSetCompression(info, compression)) {
      QIL_LOG("QIL_ryxTranslate: ryxSetCompression failed\n");
      return -1;
    }
    if (compression == ryxTIFFCOMPG4 && !ryxTIFFSetT6Options(info, 0)) return -1;
    // The sum is formed in 64 bits so that it cannot overflow, then reduced to less than one full
    // turn. A rotation of 270 on an orientation of 180 gives 450, which becomes 90.
    int64_t turn = (int64_t)rotation + (attributes ? attributes->orientation : 0);
    if (setDestinationOrientation(info, (int32_t)(turn % 360)) != 0) return -1;
    // The caller's value comes first, then that of the source, then 600. If the caller gives 0 and
    // the source says 300, the page gets 300. Each axis is settled on its own.
    if (xdpi == 0) xdpi = qil_dpiOrUnknown(ryxGetSourceXDPI(info), "QIL_ryxTranslate");
    if (ydpi == 0) ydpi = qil_dpiOrUnknown(ryxGetSourceYDPI(info), "QIL_ryxTranslate");
    if (xdpi == 0) xdpi = 600;
    if (ydpi == 0) ydpi = 600;
  }
  if (xdpi != 0) ryxSetDestinationXDPI(info, (float)xdpi);
  if (ydpi != 0) ryxSetDestinationYDPI(info, (float)ydpi);
  // Asked last, when type, destination, compression and resolution are all set, because the
  // verdict concerns the whole combination.
  int verdict = ryxCheckTranslate(info);
  if (verdict == ryxTRANSLATEUNSUPPORTED) {
    QIL_LOG("QIL_ryxTranslate: unsupported translation\n");
    return -1;
  }
  if (verdict != ryxTRANSLATEOK) {
    QIL_LOG("QIL_ryxTranslate: invalid translation\n");
    return -1;
  }
  if (!ryxTranslate(info)) {
    QIL_LOG("QIL_ryxTranslate: ryxTranslate failed\n");
    return -1;
  }
  return 0;
}

}  // namespace

// Checks the request, owns the record and the metadata, and leaves the work to translate. A return
// of 0 with served at 0 means that the normal run has to take the image.
int QIL_ryxTranslate(const void *source, uint32_t sourceSize, uint32_t sourceKind, uint32_t sourceType,
                     uint32_t page, ImageAttributes *attributes, void *destination, uint32_t *destinationSize,
                     uint32_t destinationKind, uint32_t destinationType, uint32_t compressType,
                     int32_t rotation, uint32_t append, uint32_t *served, const char *converterPath,
                     uint32_t startOffset, uint32_t keepAlpha, bool readThrough) {
  if (!QIL_CHECK(source != nullptr) || !QIL_CHECK(destination != nullptr) || !QIL_CHECK(served != nullptr) ||
      !QIL_CHECK(compressType <= QIL_CompressDefault))
    return -1;
  // These two kinds of source cannot describe themselves, so they need the attributes; for others
  // the pointer may be null.
  const bool needsAttributes = sourceType == QIL_ImageRaw || sourceType == QIL_ImageCcittG4;
  if (!QIL_CHECK(!needsAttributes || attributes != nullptr)) return -1;
  for (uint32_t kind : {sourceKind, destinationKind})
    if (!QIL_CHECK(kind == QIL_IOBuffer || kind == QIL_IOFileName || kind == QIL_IOStream)) return -1;
  *served = 1;
  if (QIL_sameFile(source, sourceKind, destination, destinationKind)) {
    QIL_LOG("QIL_ryxTranslate: ERROR - input and output file are the same\n");
    return -1;
  }
  // Work within one format belongs elsewhere. A TIFF page that needs new coding comes through here
  // twice, as TIFF to raw and then raw to TIFF.
  if (sourceType == destinationType) {
    QIL_LOG("QIL_ryxTranslate: ERROR - translate between same format\n");
    return -1;
  }
  const QIL_Format *to = qil_format(destinationType);
  if (to == nullptr || to->ryxCode == 0 || !qil_writesTo(destinationType, QIL_OutFile) ||
      qil_isCompressedRaw(destinationType)) {
    QIL_LOG("QIL_ryxTranslate: ERROR - unsupported output image format\n");
    return -1;
  }
  ryx_info *info = QIL_ryxSetUp(source, sourceSize, nullptr, sourceType, sourceKind, converterPath,
                                startOffset, keepAlpha);
  if (info == nullptr) return -1;
  uint32_t length = 0;
  // The library needs somewhere to write the length of a buffer even if the caller does not ask
  // for it, so a local variable stands in.
  uint32_t *lengthSlot =
      destinationKind == QIL_IOBuffer ? (destinationSize ? destinationSize : &length) : nullptr;
  void *preserved = nullptr, *metadata = nullptr;
  int result = translate(info, source, sourceKind, sourceType, page, attributes, destination, lengthSlot,
                         destinationKind, destinationType, compressType, rotation, append, served, &preserved,
                         &metadata, readThrough);
  // The record goes first, since it may still refer to the metadata handed to it in translate. All
  // three releases run whatever the result.
  QIL_ryxReleaseInfo(&info);
  QIL_ryxReleaseMetadata(&metadata);
  QIL_ryxReleaseMetadata(&preserved);
  return result;
}

// The bytes are presented as a gray image one row high, so that the library's ASCII85 output can
// encode them: 5000 bytes become an image of 5000 columns and 1 row.
int encodeBufferAscii85(const uint8_t *buffer, uint32_t size, uint8_t **block, uint32_t *blockSize,
                        const char *converterPath, uint32_t startOffset, uint32_t keepAlpha) {
  // The size serves as the image width, a signed 32-bit number, and an empty buffer would give an
  // image without columns.
  if (!QIL_CHECK(buffer != nullptr && size > 0 && size <= INT32_MAX && block != nullptr &&
                 blockSize != nullptr))
    return -1;
  ryx_info *info =
      QIL_ryxSetUp(buffer, size, nullptr, QIL_ImageRaw, QIL_IOBuffer, converterPath, startOffset, keepAlpha);
  if (info == nullptr) return -1;
  // The chain stops at the first call that fails, and the record is released below in either case.
  bool ok = ryxSetRawSourceInfo(info, ryxRAWGRAY, (int32_t)size, 1) &&
            ryxSetDestinationType(info, ryxASC85) && ryxSetDestinationBuffer(info, block, blockSize) &&
            ryxTranslate(info);
  QIL_ryxReleaseInfo(&info);
  return ok ? 0 : -1;
}
