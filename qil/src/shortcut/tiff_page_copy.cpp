/* A TIFF page copied, extracted or appended into a TIFF without decoding
 * where the requested compression allows it. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#include "io/ryx_adapters.h"
#include "ryx_codes.h"
#include "ryxcore.h"
#include "core/file_copy.h"
#include "shortcut/tiff_page.h"
#include "shortcut/whole_file.h"

using tiff_page::Held;
using tiff_page::isBilevel;
using tiff_page::isContone;
using tiff_page::openPage;

namespace {

/* Whether the page goes to the TIFF as stored: 1 yes, 0 re-encode, 2 left
 * to the normal run, -1 refused (logged): a contone page asked for G3 or
 * G4 fails rather than being written with another compression. */
int pageCopies(const ImageAttributes &a, int32_t compression, uint32_t compressType) {
  if (compressType == QIL_CompressDefault) return 1;
  /* Uncompressed samples asked for no compression are copied as stored,
   * whatever their layout: re-encoding them would only hold the page. */
  if (compression == ryxTIFFCOMPNONE && compressType == QIL_CompressNone) return 1;
  /* Flate asked: the normal run codes the page. */
  if (compressType == QIL_CompressFlate) return 2;
  if (isContone(a)) {
    if (compressType == QIL_CompressG3 || compressType == QIL_CompressG4) {
      QIL_LOG("QIL_transformTiffToTiff: can't G3/G4 compress contone input\n");
      return -1;
    }
    return compression == ryxTIFFCOMPJPEG && compressType == QIL_CompressJpeg ? 1 : 0;
  }
  if (isBilevel(a)) {
    if (compressType == QIL_CompressJpeg) {
      QIL_LOG("QIL_transformTiffToTiff: can't JPEG compress 1-bit input\n");
      return -1;
    }
    return (compression == ryxTIFFCOMPG4 && compressType == QIL_CompressG4) ||
                   (compression == ryxTIFFCOMPNONE && compressType == QIL_CompressNone)
               ? 1
               : 0;
  }
  return 0;
}

/* A page is copied at its own depth: a 16-bit page of a file whose other
 * pages are 8-bit stays 16-bit, whether its data is copied as stored or its
 * rows are coded anew. 0 or -1. */
int keepPageDepth(ryx_info *info) {
  if (!ryxGetImageInfo(info)) {
    QIL_LOG("QIL_transformTiffToTiff: ryxGetImageInfo failed\n");
    return -1;
  }
  if (ryxGetSourceBitsPerSample(info) != 16) return 0;
  if (ryxSetSourceBitsPerSample(info, 16) && ryxSetDestinationBitsPerSample(info, 16)) return 0;
  QIL_LOG("QIL_transformTiffToTiff: ryxSet...BitsPerSample failed\n");
  return -1;
}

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

int runTranslation(ryx_info *info) {
  if (!ryxTranslate(info)) {
    QIL_LOG("QIL_transformTiffToTiff: ryxTranslate failed\n");
    return -1;
  }
  return 0;
}

/* One page of a multi-page source into the destination as stored: a new
 * file, or the destination's next page. The page is read through once,
 * by the page copy that writes it where it goes. */
int copyOnePage(Held &h, uint32_t page, void *destination, uint32_t destinationKind, uint32_t append) {
  if (!ryxSetDestinationType(h.info, ryxTIFF)) {
    QIL_LOG("QIL_transformTiffToTiff: ryxSetDestination failed\n");
    return -1;
  }
  int there = append ? QIL_holdsData(destination, destinationKind) : 0;
  if (there < 0) {
    QIL_LOG("QIL_transformTiffToTiff: file I/O error.\n");
    return -1;
  }
  if (!ryxSetExtractPage(h.info, (int32_t)page)) {
    QIL_LOG("QIL_transformTiffToTiff: ryxSetExtractPage failed\n");
    return -1;
  }
  if (there == 0) {
    if (setFileDestination(h.info, destination, destinationKind) != 0) return -1;
  } else if (setConcatenation(h.info, destination, destinationKind) != 0) {
    return -1;
  }
  return runTranslation(h.info);
}

/* A one-page source: a whole-file copy, or its page added to a destination
 * that already holds pages. The file is copied as it is only when its page
 * reads through cleanly as stored; any other is left to the normal run
 * (*served 0), which refuses it or reads it as its reader can. */
int copySinglePage(Held &h, void *source, uint32_t sourceKind, void *destination, uint32_t destinationKind,
                   uint32_t append, uint32_t *served) {
  int there = 0;
  if (append && destinationKind == QIL_IOFileName) there = QIL_holdsData(destination, destinationKind);
  if (!append || (destinationKind == QIL_IOFileName && there == 0)) {
    const int verdict = ryxCheckSourceStream(h.info);
    if (verdict != 1) {
      ryxClearMessages(h.info);
      *served = 0;
      return 0;
    }
    QIL_ryxReleaseInfo(&h.info);
    return QIL_fileToFileCopy(source, sourceKind, destination, destinationKind, 0);
  }
  if (!ryxSetDestinationType(h.info, ryxTIFF)) {
    QIL_LOG("QIL_transformTiffToTiff: ryxSetDestination failed\n");
    return -1;
  }
  if (setConcatenation(h.info, destination, destinationKind) != 0) return -1;
  return runTranslation(h.info);
}

}  // namespace

int QIL_transformTiffToTiff(void *source, uint32_t sourceKind, uint32_t page, void *destination,
                            uint32_t destinationKind, uint32_t compressType, int32_t rotation,
                            uint32_t append, uint32_t *served, const char *converterPath,
                            uint32_t startOffset, uint32_t keepAlpha) {
  if (!QIL_CHECK(source != nullptr && destination != nullptr && served != nullptr) ||
      !QIL_CHECK(rotation == 0))
    return -1;
  *served = 1;
  if (QIL_sameFile(source, sourceKind, destination, destinationKind)) {
    QIL_LOG("QIL_transformTiffToTiff: ERROR - input and output file the same\n");
    return -1;
  }
  Held h;
  if (openPage(h, source, sourceKind, page, converterPath, startOffset, keepAlpha, 0,
               "QIL_transformTiffToTiff", "QIL_transformTiffToTiff: ryxGetImageInfo failed\n") != 0)
    return -1;
  if (keepPageDepth(h.info) != 0) return -1;
  if (QIL_ryxGetImageInfo(h.info, &h.attributes, &h.alphaNames) != 0) return -1;
  const int32_t compression = ryxGetSourceCompression(h.info);
  /* A 1-bit page stored uncompressed gets the default compression of a
   * 1-bit TIFF output, G4, as the normal run would give it. */
  if (compressType == QIL_CompressDefault && isBilevel(h.attributes) && compression == ryxTIFFCOMPNONE)
    compressType = QIL_CompressG4;
  int copies = pageCopies(h.attributes, compression, compressType);
  if (copies < 0) return -1;
  /* A page that must be coded anew is left to the normal run, which streams
   * its rows. */
  if (copies != 1) {
    *served = 0;
    return 0;
  }
  if (ryxGetNumPages(h.info) > 1) return copyOnePage(h, page, destination, destinationKind, append);
  return copySinglePage(h, source, sourceKind, destination, destinationKind, append, served);
}
