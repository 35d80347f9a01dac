/* TIFF transforms without decoding: a TIFF page copied, extracted or
 * appended into a TIFF, and a TIFF page wrapped as a PDF page, with the
 * row-by-row fallback of the wrap. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#include "io/ryx_adapters.h"
#include "ryx_codes.h"
#include "ryxcore.h"
#include "core/file_copy.h"
#include "shortcut/whole_file.h"

namespace {

/* The record, attributes, memory block and temporary file a transform
 * holds, released on every exit. */
struct Held {
  ryx_info *info = nullptr;
  ImageAttributes attributes{};
  char **alphaNames = nullptr;
  uint8_t *block = nullptr;
  uint32_t blockSize = 0;
  char temp[QIL_TEMP_NAME_MAX] = "";

  ~Held() {
    // The record goes first because it may still be using the other members: in copyOnePage it
    // reads the temporary file, and in the PDF wrap it holds the address of block. Several paths
    // release the record early and this runs again afterwards, so the pointer has to be null after
    // a release.
    QIL_ryxReleaseInfo(&info);
    QIL_freeAttributesCopies(&attributes);
    free(alphaNames);
    free(block);
    // Only the append path of copyOnePage creates a temporary file; the other transforms leave
    // nothing to remove here.
    if (temp[0] != '\0') remove(temp);
  }
};

/* A record over the source positioned on page (1-based) with its
 * attributes read. who prefixes the messages. 0 or -1. */
int openPage(Held &h, void *source, uint32_t sourceKind, uint32_t page, const char *converterPath,
             uint32_t startOffset, uint32_t keepAlpha, uint32_t bitsAsked, const char *who,
             const char *infoFailure) {
  h.info = QIL_ryxSetUp(source, 0, nullptr, QIL_ImageTiff, sourceKind, converterPath, startOffset, keepAlpha);
  if (h.info == nullptr) return -1;
  // The image information has to be read before the page count and the page selection below can be
  // relied on.
  if (!ryxGetImageInfo(h.info)) {
    QIL_LOG("%s", infoFailure);
    return -1;
  }
  // Both sides are set to 16 bits, so that samples are not reduced between reading and writing.
  // Any other value of bitsAsked leaves the depth to the library.
  if (bitsAsked == 16 &&
      (!ryxSetSourceBitsPerSample(h.info, 16) || !ryxSetDestinationBitsPerSample(h.info, 16))) {
    QIL_LOG("%s: ryxSet...BitsPerSample failed\n", who);
    return -1;
  }
  int32_t pages = ryxGetNumPages(h.info);
  // Both numbers are widened to 64 bits because pages is signed and page is not: a page of
  // 3000000000 must not turn negative and pass. With 3 pages in the file, page 3 is accepted,
  // while 0 and 4 are refused.
  if (page < 1 || (int64_t)pages < (int64_t)page) {
    QIL_LOG("%s: can't extract image %d from a %d-image file\n", who, (int)page, (int)pages);
    return -1;
  }
  // The cast keeps the value, since page is by now no greater than the signed page count.
  if (!ryxSetCurrentPage(h.info, (int32_t)page)) {
    QIL_LOG("%s: ryxSetCurrentPage failed\n", who);
    return -1;
  }
  return 0;
}

// CMYK and 16-bit pages are not contone in this sense. In pageCopies they pass both tests and
// reach the final return, so they are encoded again unless the request is the default or Flate.
bool isContone(const ImageAttributes &a) {
  return a.bitsPerSample == 8 && (a.channels == 1 || a.channels == 3);
}
bool isBilevel(const ImageAttributes &a) { return a.bitsPerSample == 1 && a.channels == 1; }

/* Whether the page goes to the TIFF as stored: 1 yes, 0 re-encode, 2 left
 * to the normal run, -1 refused (logged). */
int pageCopies(const ImageAttributes &a, int32_t compression, uint32_t compressType) {
  // By default a page is copied whatever its coding. The one exception, an uncompressed 1-bit
  // page, does not arrive here as a default request, because the caller has already changed it to
  // G4.
  if (compressType == QIL_CompressDefault) return 1;
  /* A TIFF output takes no Flate: the normal run falls back with a warning. */
  if (compressType == QIL_CompressFlate) return 2;
  if (isContone(a)) {
    /* The normal run falls back to another compression with a warning. */
    if (compressType == QIL_CompressG3 || compressType == QIL_CompressG4) return 2;
    // Only a JPEG page asked for as JPEG is copied here. An uncompressed 8-bit page asked for
    // without compression gives 0 and takes the way through raw samples.
    return compression == ryxTIFFCOMPJPEG && compressType == QIL_CompressJpeg ? 1 : 0;
  }
  if (isBilevel(a)) {
    if (compressType == QIL_CompressJpeg) {
      QIL_LOG("QIL_transformTiffToTiff: can't JPEG compress 1-bit input\n");
      return -1;
    }
    // The stored coding has to match the request exactly. A G4 page asked for as G4 gives 1; the
    // same page asked for as G3 or uncompressed gives 0.
    return (compression == ryxTIFFCOMPG4 && compressType == QIL_CompressG4) ||
                   (compression == ryxTIFFCOMPNONE && compressType == QIL_CompressNone)
               ? 1
               : 0;
  }
  return 0;
}

/* Decodes the page into raw samples in memory and encodes them into the
 * destination with the requested compression. */
int reencodePage(Held &h, void *source, uint32_t sourceKind, uint32_t page, void *destination,
                 uint32_t destinationKind, uint32_t compressType, int32_t rotation, uint32_t append,
                 const char *converterPath, uint32_t startOffset, uint32_t keepAlpha) {
  // QIL_ryxTranslate sets up a record of its own over the same source, so this one is let go
  // first.
  QIL_ryxReleaseInfo(&h.info);
  uint32_t served = 1;
  // TIFF to TIFF is refused by QIL_ryxTranslate as a translation within one format, hence the two
  // steps: TIFF to raw samples in h.block, then raw samples to TIFF.
  if (QIL_ryxTranslate(source, 0, sourceKind, QIL_ImageTiff, page, &h.attributes, &h.block, &h.blockSize,
                       QIL_IOBuffer, QIL_ImageRaw, QIL_CompressDefault, rotation, 0, &served, converterPath,
                       startOffset, keepAlpha) != 0)
    return -1;
  // A return of 0 does not prove that samples arrived: for a page with an orientation of 90, 180
  // or 270 QIL_ryxTranslate clears served and returns 0 without decoding. Here that counts as a
  // failure, and the caller's own served flag is not touched.
  if (served == 0 || h.block == nullptr) {
    QIL_LOG("QIL_transformTiffToTiff: ERROR - page not decoded\n");
    return -1;
  }
  // The attributes now describe the raw samples and no longer the stored page. Left set, the flag
  // would make the second step log its warning about gray images with zero as white.
  if (h.attributes.channels == 1 && h.attributes.bitsPerSample > 1) h.attributes.whiteIsZero = 0;
  // The samples form a one-page source that starts at the first byte of the block, so page is 1
  // and the offset 0, whatever the caller passed for the original file.
  return QIL_ryxTranslate(h.block, h.blockSize, QIL_IOBuffer, QIL_ImageRaw, 1, &h.attributes, destination,
                          nullptr, destinationKind, QIL_ImageTiff, compressType, rotation, append, &served,
                          converterPath, 0, keepAlpha);
}

// Anything but a file name is taken as an open FILE pointer, so a caller must not pass a memory
// buffer here.
int setFileDestination(ryx_info *info, void *destination, uint32_t kind) {
  if (kind == QIL_IOFileName) {
    if (!ryxSetDestinationFile(info, (const char *)destination)) {
      QIL_LOG("QIL_transformTiffToTiff: ryxSetDestinationFile failed\n");
      return -1;
    }
    return 0;
  }
  if (!ryxSetDestinationFilePtr(info, (FILE *)destination)) {
    QIL_LOG("QIL_transformTiffToTiff: ryxSetDestinationFilePtr failed\n");
    return -1;
  }
  return 0;
}

/* Points the record at an existing destination that receives every page of
 * the record's source after its own. */
int setConcatenation(ryx_info *info, void *destination, uint32_t kind) {
  // A file name carries the concatenation mode in the call itself, while a stream is set as it is.
  // Both then need ryxSetConcatenate below.
  if (kind == QIL_IOFileName) {
    if (!ryxSetDestinationFile2(info, (const char *)destination, ryxDESTCONCATENATE)) {
      QIL_LOG("QIL_transformTiffToTiff: ryxSetDestinationFile2 failed\n");
      return -1;
    }
  } else if (!ryxSetDestinationFilePtr(info, (FILE *)destination)) {
    QIL_LOG("QIL_transformTiffToTiff: ryxSetDestinationFilePtr failed\n");
    return -1;
  }
  if (!ryxSetConcatenate(info)) {
    QIL_LOG("QIL_transformTiffToTiff: ryxSetConcatenate failed\n");
    return -1;
  }
  return 0;
}

// The destination type and the destination must already be set on the record.
int runTranslation(ryx_info *info) {
  if (!ryxTranslate(info)) {
    QIL_LOG("QIL_transformTiffToTiff: ryxTranslate failed\n");
    return -1;
  }
  return 0;
}

/* One page of a multi-page source into the destination as stored. */
int copyOnePage(Held &h, uint32_t page, void *destination, uint32_t destinationKind, uint32_t append,
                const char *converterPath, uint32_t startOffset, uint32_t keepAlpha) {
  if (!ryxSetDestinationType(h.info, ryxTIFF)) {
    QIL_LOG("QIL_transformTiffToTiff: ryxSetDestination failed\n");
    return -1;
  }
  // Without append the destination counts as empty even if it holds data, and the page is written
  // as its first.
  int there = append ? QIL_holdsData(destination, destinationKind) : 0;
  if (there < 0) {
    QIL_LOG("QIL_transformTiffToTiff: file I/O error.\n");
    return -1;
  }
  // This limits the translation to one page and is needed on both paths below, since the source
  // has several.
  if (!ryxSetExtractPage(h.info, (int32_t)page)) {
    QIL_LOG("QIL_transformTiffToTiff: ryxSetExtractPage failed\n");
    return -1;
  }
  // With nothing in the destination yet, the extracted page can be written straight to it.
  if (there == 0) {
    if (setFileDestination(h.info, destination, destinationKind) != 0) return -1;
    return runTranslation(h.info);
  }
  /* The page goes to a one-page file first, which is then added to the
   * destination as its next page. */
  if (QIL_makeTempFile(h.temp) != 0) {
    QIL_LOG("QIL_transformTiffToTiff: unable to create temp file\n");
    return -1;
  }
  // Concatenation takes every page of its source, so the multi-page source cannot be joined to the
  // destination directly. The temporary file holds just the wanted page.
  if (setFileDestination(h.info, h.temp, QIL_IOFileName) != 0 || runTranslation(h.info) != 0) return -1;
  // The record that wrote the temporary file is released before the file is opened again as a
  // source, so that it is complete and no longer held for writing.
  QIL_ryxReleaseInfo(&h.info);
  // The new source begins at the first byte of the temporary file. The caller's startOffset
  // belongs to the original source and does not apply to it.
  h.info = QIL_ryxSetUp(h.temp, 0, nullptr, QIL_ImageTiff, QIL_IOFileName, converterPath, 0, keepAlpha);
  (void)startOffset;
  if (h.info == nullptr) return -1;
  if (!ryxSetDestinationType(h.info, ryxTIFF)) {
    QIL_LOG("QIL_transformTiffToTiff: ryxSetDestinationType failed\n");
    return -1;
  }
  if (setConcatenation(h.info, destination, destinationKind) != 0) return -1;
  return runTranslation(h.info);
}

/* A one-page source: a whole-file copy, or its page added to a destination
 * that already holds pages. */
int copySinglePage(Held &h, void *source, uint32_t sourceKind, void *destination, uint32_t destinationKind,
                   uint32_t append) {
  int there = 0;
  // A stream is not examined: with append set it goes directly to the concatenation below. For a
  // file name the answer decides between copying and concatenating.
  if (append && destinationKind == QIL_IOFileName) there = QIL_holdsData(destination, destinationKind);
  // A byte copy will do when the destination is to hold this page alone, either because nothing is
  // appended or because the named file is still empty.
  if (!append || (destinationKind == QIL_IOFileName && there == 0)) {
    // The copy reads the source itself, so the record over it is no longer needed.
    QIL_ryxReleaseInfo(&h.info);
    return QIL_fileToFileCopy(source, sourceKind, destination, destinationKind, 0);
  }
  if (!ryxSetDestinationType(h.info, ryxTIFF)) {
    QIL_LOG("QIL_transformTiffToTiff: ryxSetDestination failed\n");
    return -1;
  }
  // The source has one page, so taking all its pages adds exactly the one asked for and no
  // temporary file is needed.
  if (setConcatenation(h.info, destination, destinationKind) != 0) return -1;
  return runTranslation(h.info);
}

}  // namespace

// A return of 0 has two meanings: with served at 1 the page has been written, and with served at 0
// nothing has been written and the normal run must do the work. A return of -1 is a failure. The
// page is opened and its coding compared with the request, which selects a copy or a re-encoding.
int QIL_transformTiffToTiff(void *source, uint32_t sourceKind, uint32_t page, void *destination,
                            uint32_t destinationKind, uint32_t compressType, int32_t rotation,
                            uint32_t append, uint32_t *served, const char *converterPath,
                            uint32_t startOffset, uint32_t keepAlpha) {
  // A page copied as stored cannot be turned, so a request with a rotation must not come here.
  if (!QIL_CHECK(source != nullptr && destination != nullptr && served != nullptr) ||
      !QIL_CHECK(rotation == 0))
    return -1;
  *served = 1;
  // Tested before anything is opened, since writing the destination would destroy the source while
  // it is being read.
  if (QIL_sameFile(source, sourceKind, destination, destinationKind)) {
    QIL_LOG("QIL_transformTiffToTiff: ERROR - input and output file the same\n");
    return -1;
  }
  Held h;
  if (openPage(h, source, sourceKind, page, converterPath, startOffset, keepAlpha, 0,
               "QIL_transformTiffToTiff", "QIL_transformTiffToTiff: ryxGetImageInfo failed\n") != 0)
    return -1;
  if (QIL_ryxGetImageInfo(h.info, &h.attributes, &h.alphaNames) != 0) return -1;
  const int32_t compression = ryxGetSourceCompression(h.info);
  /* A 1-bit page stored uncompressed gets the default compression of a
   * 1-bit TIFF output, G4, as the normal run would give it. */
  if (compressType == QIL_CompressDefault && isBilevel(h.attributes) && compression == ryxTIFFCOMPNONE)
    compressType = QIL_CompressG4;
  // For the uncompressed 1-bit page just changed to G4, the stored coding and the request now
  // differ, so the result is 0 and the page is encoded again. Left at the default it would have
  // been copied uncompressed.
  int copies = pageCopies(h.attributes, compression, compressType);
  if (copies < 0) return -1;
  if (copies == 2) {
    *served = 0;
    return 0;
  }
  if (copies == 0)
    return reencodePage(h, source, sourceKind, page, destination, destinationKind, compressType, rotation,
                        append, converterPath, startOffset, keepAlpha);
  // The page count of the source decides the way, not the page asked for: even page 1 of a longer
  // file has to be extracted.
  if (ryxGetNumPages(h.info) > 1)
    return copyOnePage(h, page, destination, destinationKind, append, converterPath, startOffset, keepAlpha);
  return copySinglePage(h, source, sourceKind, destination, destinationKind, append);
}

/* ---- TIFF page to PDF page ---- */

namespace {

/* What the PDF receives: the translation-library destination code and the
 * insertion source type. false when the request does not fit the page
 * (logged). */
bool chooseWrap(const ImageAttributes &a, int32_t compression, uint32_t compressType, int32_t *code,
                uint32_t *insertion, bool *g4Data, bool *storedJpeg) {
  *g4Data = false;
  *storedJpeg = false;
  // Unlike isContone this includes four channels, because a PDF page can take CMYK samples.
  const bool eight = a.bitsPerSample == 8 && (a.channels == 1 || a.channels == 3 || a.channels == 4);
  if (eight && compressType == QIL_CompressG4) {
    QIL_LOG("QIL_transformTiffToPdf: can't G4 compress contone input\n");
    return false;
  }
  if (isBilevel(a) && compressType == QIL_CompressJpeg) {
    QIL_LOG("QIL_transformTiffToPdf: can't JPEG compress 1-bit input\n");
    return false;
  }
  if (a.bitsPerSample == 16 && compressType == QIL_CompressJpeg) {
    QIL_LOG("QIL_transformTiffToPdf: can't JPEG compress 16-bitpersample input\n");
    return false;
  }
  if (a.bitsPerSample == 16 && compressType == QIL_CompressG4) {
    QIL_LOG("QIL_transformTiffToPdf: can't G4 compress contone input\n");
    return false;
  }
  const bool sixteen = a.bitsPerSample == 16 && (a.channels == 1 || a.channels == 3 || a.channels == 4);
  // Whatever remains, such as a 4-bit page or a two-channel one, has no insertion type here.
  if (!eight && !sixteen && !isBilevel(a)) {
    QIL_LOG("QIL_transformTiffToPdf: unsupported input color space\n");
    return false;
  }
  *code = ryxRAW;
  *insertion = QIL_ImageRaw;
  // A CMYK page does not keep its JPEG data. By default it becomes Flate, and when asked for as
  // JPEG it stays at raw, which the caller recognises as a page for the normal run.
  if (eight) {
    /* A JPEG page keeps its stored JPEG data when asked for JPEG or by
     * default. By default only the stored data will do: a page whose data
     * cannot stand alone as one JPEG stream is stored losslessly (Flate)
     * instead, so that the PDF holds exactly the pixels the page decodes to. */
    if (compression == ryxTIFFCOMPJPEG && a.channels != 4 &&
        (compressType == QIL_CompressJpeg || compressType == QIL_CompressDefault)) {
      *code = ryxJPEG;
      *insertion = QIL_ImageJpeg;
      *storedJpeg = compressType == QIL_CompressDefault;
    } else if (compressType == QIL_CompressFlate || compressType == QIL_CompressDefault) {
      *code = ryxFLATE;
      *insertion = QIL_ImageFlateRaw;
    }
  } else if (sixteen) {
    if (compressType == QIL_CompressDefault) {
      *code = ryxFLATE;
      *insertion = QIL_ImageFlateRaw;
    }
  } else if (compression == ryxTIFFCOMPG4 &&
             (compressType == QIL_CompressG4 || compressType == QIL_CompressDefault)) {
    *code = ryxG4;
    *insertion = QIL_ImageCcittG4;
    *g4Data = true;
  }
  // The code is still raw if no branch applied, for example for an uncompressed 1-bit page. With a
  // JPEG or G4 request that mismatch makes the caller clear served.
  return true;
}

}  // namespace

// The page is first brought into h.block, either by one translation or, if that fails, row by row
// through scanlineConvert, and the block is then inserted into the PDF. As in the TIFF transform,
// a return of 0 with served at 0 leaves the page to the normal run.
int QIL_transformTiffToPdf(void *source, uint32_t sourceKind, uint32_t page, void *destination,
                           uint32_t destinationKind, uint32_t pdfId, uint32_t compressType, uint32_t xdpi,
                           uint32_t ydpi, int32_t rotation, const QIL_PdfOptions *options,
                           const QIL_PdfEncryption *encryption, uint32_t append, uint32_t *served,
                           const char *converterPath, const char *producer, uint32_t startOffset,
                           uint32_t bitsAsked, uint32_t keepAlpha) {
  if (!QIL_CHECK(source != nullptr && destination != nullptr && served != nullptr)) return -1;
  *served = 1;
  if (QIL_sameFile(source, sourceKind, destination, destinationKind)) {
    QIL_LOG("QIL_transformTiffToPdf: ERROR - input and output file the same\n");
    return -1;
  }
  if (compressType == QIL_CompressG3) {
    QIL_LOG("QIL_transformTiffToPdf: ERROR - no G3 compression for PDF output\n");
    return -1;
  }
  Held h;
  if (openPage(h, source, sourceKind, page, converterPath, startOffset, keepAlpha, bitsAsked,
               "QIL_transformTiffToPdf", "QIL_QIL_transformTiffToPdf: ryxGetImageInfo failed\n") != 0)
    return -1;
  if (QIL_ryxGetImageInfo(h.info, &h.attributes, &h.alphaNames) != 0) return -1;
  ImageAttributes &a = h.attributes;
  // A resolution of 0 keeps the one read from the page. Any other value replaces it in the
  // attributes, through which it reaches the PDF insertion.
  if (xdpi != 0) a.xdpi = xdpi;
  if (ydpi != 0) a.ydpi = ydpi;
  const int32_t compression = ryxGetSourceCompression(h.info);
  int32_t code = ryxRAW;
  uint32_t insertion = QIL_ImageRaw;
  bool g4Data = false, storedJpeg = false;
  if (!chooseWrap(a, compression, compressType, &code, &insertion, &g4Data, &storedJpeg)) return -1;
  /* JPEG or G4 asked of a page that holds other data: the normal run
   * encodes it as asked. */
  if ((compressType == QIL_CompressJpeg && code != ryxJPEG) ||
      (compressType == QIL_CompressG4 && code != ryxG4)) {
    *served = 0;
    return 0;
  }
  // The block will hold G4 data, in which white is the zero value, so the attributes are made to
  // say so.
  if (g4Data) a.whiteIsZero = 1;
  if (!ryxSetDestinationType(h.info, code)) {
    QIL_LOG("QIL_transformTiffToPdf: ryxSetDestinationType failed\n");
    return -1;
  }
  // The library fills in the block and its size through these addresses. The block belongs to h,
  // which frees it on every exit.
  if (!ryxSetDestinationBuffer(h.info, &h.block, &h.blockSize)) {
    QIL_LOG("QIL_transformTiffToPdf: ryxSetDesinationBuffer failed\n");
    return -1;
  }
  // Set for a default request only. An explicit JPEG request leaves the library free in how it
  // produces the JPEG data.
  if (storedJpeg && !ryxSetCompression(h.info, ryxTIFFCOMPJPEG)) {
    QIL_LOG("QIL_transformTiffToPdf: ryxSetCompression failed\n");
    return -1;
  }
  if (ryxGetSourceColorSpace(h.info) == ryxCSCMYK) ryxReqKeepImageConfig(h.info, 1);
  // A combination refused here ends the transform. The row-by-row fallback is kept for a
  // translation that was accepted and then failed.
  if (ryxCheckTranslate(h.info) != ryxTRANSLATEOK) {
    QIL_LOG("QIL_transformTiffToPdf: invalid translation\n");
    return -1;
  }
  if (!ryxTranslate(h.info)) {
    /* Whatever the failed translation left is dropped before the rows are
     * read one by one. */
    QIL_ryxReleaseInfo(&h.info);
    // scanlineConvert must start from a null block, because on failure it frees whatever the
    // pointer holds.
    free(h.block);
    h.block = nullptr;
    h.blockSize = 0;
    // The row-by-row way cannot deliver the stored JPEG data, so a default request changes to
    // Flate here. An explicit JPEG request keeps its code, and its rows are encoded as JPEG.
    if (storedJpeg) {
      code = ryxFLATE;
      insertion = QIL_ImageFlateRaw;
    }
    if (scanlineConvert(source, sourceKind, page, converterPath, startOffset, bitsAsked, keepAlpha, &a,
                        insertion, code, &h.block, &h.blockSize) != 0) {
      QIL_LOG("QIL_transformTiffToPdf: ryxTranslate and scanlineConvert failed\n");
      return -1;
    }
  }
  // The block is complete only once the record writing it is gone, so this comes before the block
  // is looked at. After the fallback the record has already been released.
  QIL_ryxReleaseInfo(&h.info);
  if (h.block == nullptr || h.blockSize == 0) {
    QIL_LOG("QIL_transformTiffToPdf: ryxTranslate and scanlineConvert failed\n");
    return -1;
  }
  if (a.orientation != 0)
    QIL_LOG(
        "QIL_transformTiffToPdf: WARNING - orientation tag in input TIFF may not produce the "
        "desire effect\n");
  // For 8-bit gray the block is inserted with zero as black, whatever the tag of the stored page
  // said; reencodePage treats its raw samples alike.
  if (a.channels == 1 && a.bitsPerSample == 8) a.whiteIsZero = 0;
  return QIL_insertImageToPdf(h.block, h.blockSize, 0, insertion, &a, QIL_IOBuffer, destination,
                              destinationKind, pdfId, rotation, options, encryption, append, producer);
}

/* ---- row-by-row fallback ---- */

namespace {

// Holds the two ends of the row-by-row conversion. The destructor body releases the writer and the
// row first; the reader follows, as members are destroyed after the body.
struct Rows {
  Held reader;
  // Stays null when the rows are wanted raw, since readRawBlock needs no encoder.
  ryx_info *writer = nullptr;
  uint8_t *row = nullptr;
  ~Rows() {
    QIL_ryxReleaseInfo(&writer);
    free(row);
  }
};

// Reads the rows one after another into a single block without padding between them.
int readRawBlock(Rows &r, const ImageAttributes &a, uint8_t **block, uint32_t *size) {
  const uint64_t rowBytes = a.bytesPerRow;
  const uint64_t total = rowBytes * a.rows;
  // The product is formed in 64 bits and must fit the 32-bit size. 10000 bytes by 5000 rows gives
  // 50000000 and passes; 100000 by 50000 gives 5000000000, above 4294967295, and is refused. The
  // zero tests also keep the division from dividing by zero.
  if (a.rows == 0 || rowBytes == 0 || total > UINT32_MAX || total / a.rows != rowBytes) {
    QIL_LOG("scanlineConvert: buffer too big");
    return -1;
  }
  uint8_t *buf = (uint8_t *)malloc((size_t)total);
  if (buf == nullptr) {
    QIL_LOG("scanlineConvert: can't malloc %d bytes forbuf\n", (int)total);
    return -1;
  }
  *block = buf;
  *size = (uint32_t)total;
  // The buffer is already in *block, so a failed read needs no cleanup here: scanlineConvert frees
  // it. With rows of 100 bytes, row 3 lands at offset 300.
  for (uint32_t y = 0; y < a.rows; ++y)
    if (!ryxReadNextScanLine(r.reader.info, buf + (size_t)y * rowBytes, (int32_t)rowBytes)) {
      QIL_LOG("scanlineConvert: scanline reading error r");
      return -1;
    }
  return 0;
}

// Passes each row from the reader to a second record, which encodes it to destinationCode in
// memory. The writer has to be fully described before its first row.
int encodeRows(Rows &r, const ImageAttributes &a, uint32_t bitsAsked, int32_t destinationCode,
               uint8_t **block, uint32_t *size) {
  // The writer needs a source to be set up, but its image data comes from ryxWriteNextScanLine.
  // The array is static, so it outlives the writer.
  static const uint8_t kPlaceholder[2] = {0, 0};
  r.writer =
      QIL_ryxSetUp(kPlaceholder, sizeof kPlaceholder, nullptr, QIL_ImageTiff, QIL_IOBuffer, nullptr, 0, 0);
  if (r.writer == nullptr) return -1;
  ryx_info *in = r.reader.info;
  const int32_t rawCode = ryxGetColorSpaceIfConvertedToRaw(in);
  // The reader delivers 1-bit rows in the polarity of the source, and the writer has to be told
  // the same one or black and white would change places.
  if (rawCode == ryxRAWBILEVEL) {
    if (ryxGetSourceColorSpace(in) == ryxCSBILEVELBLACK1) {
      if (!ryxSetBWSourceBlack1White0(r.writer)) {
        QIL_LOG("scanlineConvert: ryxSetBWSourceBlack1White0 output failed\n");
        return -1;
      }
    } else if (!ryxSetBWSourceBlack0White1(r.writer)) {
      QIL_LOG("scanlineConvert: ryxSetBWSourceBlack0White1 output failed\n");
      return -1;
    }
  }
  if (!ryxSetRawSourceInfo(r.writer, rawCode, (int32_t)a.cols, (int32_t)a.rows)) {
    QIL_LOG("scanlineConvert: ryxSetRawSourceInfo output failed\n");
    return -1;
  }
  // Repeats for the writer what openPage did for the reader, so that both agree on the length of a
  // row.
  if (bitsAsked == 16 &&
      (!ryxSetSourceBitsPerSample(r.writer, 16) || !ryxSetDestinationBitsPerSample(r.writer, 16))) {
    QIL_LOG("scanlineConvert: ryxSet...BitsPerSample output failed\n");
    return -1;
  }
  if (!ryxSetDestinationType(r.writer, destinationCode)) {
    QIL_LOG("scanlineConvert: ryxSetDestinationType out failed\n");
    return -1;
  }
  if (!ryxSetDestinationBuffer(r.writer, block, size)) {
    QIL_LOG("scanlineConvert: ryxSetDesinationBuffer out failed\n");
    return -1;
  }
  const uint32_t rowBytes = a.bytesPerRow;
  // The scanline calls take the length as a signed 32-bit number, hence the upper limit. The row
  // belongs to r and is freed on every exit.
  if (rowBytes == 0 || rowBytes > INT32_MAX || (r.row = (uint8_t *)malloc(rowBytes)) == nullptr) {
    QIL_LOG("scanlineConvert: can't malloc %d bytes forlinebuf\n", (int)rowBytes);
    return -1;
  }
  // One row buffer serves the whole page: each row is written before the next one is read over it.
  for (uint32_t y = 0; y < a.rows; ++y) {
    if (!ryxReadNextScanLine(in, r.row, (int32_t)rowBytes)) {
      QIL_LOG("scanlineConvert: scanline reading error rw");
      return -1;
    }
    if (!ryxWriteNextScanLine(r.writer, r.row, (int32_t)rowBytes)) {
      QIL_LOG("scanlineConvert: scanline writing error rw");
      return -1;
    }
  }
  /* Destroying the writer finishes the block and hands it over. */
  QIL_ryxReleaseInfo(&r.writer);
  return 0;
}

}  // namespace

// Opens the source afresh, independent of any record the caller had. On success the caller owns
// *block and releases it with free; on entry *block must be null.
int scanlineConvert(void *source, uint32_t sourceKind, uint32_t page, const char *converterPath,
                    uint32_t startOffset, uint32_t bitsAsked, uint32_t keepAlpha,
                    const ImageAttributes *attributes, uint32_t insertionType, int32_t destinationCode,
                    uint8_t **block, uint32_t *size) {
  if (!QIL_CHECK(source != nullptr && attributes != nullptr && block != nullptr && size != nullptr))
    return -1;
  Rows r;
  if (openPage(r.reader, source, sourceKind, page, converterPath, startOffset, keepAlpha, bitsAsked,
               "QIL_transformTiffToPdf", "scanlineConvert: ryxGetImageInfo failed\n") != 0)
    return -1;
  // Raw rows are stored as they are read, and any other insertion type goes through the encoder.
  // After a failed stored-JPEG wrap, for instance, encodeRows receives the Flate code.
  int result = insertionType == QIL_ImageRaw
                   ? readRawBlock(r, *attributes, block, size)
                   : encodeRows(r, *attributes, bitsAsked, destinationCode, block, size);
  // Clearing the pointer matters as much as freeing it: the caller's Held frees the same block in
  // its destructor.
  if (result != 0 && *block != nullptr) {
    free(*block);
    *block = nullptr;
    *size = 0;
  }
  return result;
}
