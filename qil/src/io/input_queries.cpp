/* Queries on the input image: alpha channels, their names, the image
 * description and the number of images in the input file. The strings
 * handed out stay the library's until the process record is destroyed. */
#include "io/family_io.h"
#include "io/io_params.h"
#include "io/ryx_adapters.h"
#include "io/tiled_io.h"
#include "ryxcore.h"

namespace {

/* The input job's attributes, set up if need be; NULL after the message. */
ImageAttributes *inputAttributes(ProcessADT *process, const char *who) {
  // The order of the tests matters: the head is read below without a null test of its own, so the
  // check that the streamline starts with an input has to come before it.
  if (!QIL_CHECK(process != nullptr)) return nullptr;
  if (!QIL_streamlineStartsWithInput(process, who)) return nullptr;
  Job *head = process->head;
  if (!QIL_CHECK(head->GetAttribute != nullptr)) return nullptr;
  return head->GetAttribute(process, head);
}

// Counts pages through a translation record of its own, opened by path at the input's offset, so
// the record the input job reads its rows with is left alone. Returns -1 when the file cannot be
// set up or its image information cannot be read.
int tiffPageCount(const ProcessADT *process, const IOParams *params) {
  ryx_info *info = QIL_ryxSetUp(params->path, 0, nullptr, QIL_ImageTiff, QIL_IOFileName,
                                process->rawConverterPath, (uint64_t)params->startOffset, params->keepAlpha);
  if (info == nullptr) return -1;
  int count;
  if (!ryxGetImageInfo(info)) {
    QIL_LOG("QIL_getNumberOfImagesIn: ryxGetImageInfo() failed\n");
    // The messages are taken from the record, so this has to come before the release below, which
    // both branches reach.
    QIL_ryxLogMessages(info);
    count = -1;
  } else {
    count = ryxGetNumPages(info);
    if (count < 1) QIL_LOG("QIL_getNumberOfImagesIn: WARNING - invalid number of images\n");
  }
  QIL_ryxReleaseInfo(&info);
  return count;
}

}  // namespace

QIL_API int QIL_getAlphaCountIn(ProcessADT *process) {
  QIL_RyxMessagesOnReturn reasons(process);
  ImageAttributes *a = inputAttributes(process, "getAlphaCountIn");
  return a == nullptr ? -1 : (int)a->alphaCount;
}

QIL_API int QIL_getAlphaNamesIn(ProcessADT *process, char **names, uint32_t n) {
  QIL_RyxMessagesOnReturn reasons(process);
  ImageAttributes *a = inputAttributes(process, "getAlphaNamesIn");
  if (a == nullptr) return -1;
  if (n < a->alphaCount)
    QIL_WARN("QIL_getAlphaNamesIn: Not enough space in array to contain all the alpha names\n");
  const uint32_t count = n < a->alphaCount ? n : a->alphaCount;
  // With nothing to copy, names may be NULL. With 3 alpha channels and n = 2, count is 2: the
  // warning is logged, names[0] and names[1] are set and the call still returns 0. With n = 5,
  // names[3] and names[4] stay untouched.
  if (count != 0 && !QIL_CHECK(names != nullptr && a->alphaNames != nullptr)) return -1;
  for (uint32_t i = 0; i < count; ++i) names[i] = a->alphaNames[i];
  return 0;
}

QIL_API int QIL_getImageDescriptionIn(ProcessADT *process, char **description) {
  QIL_RyxMessagesOnReturn reasons(process);
  ImageAttributes *a = inputAttributes(process, "getImageDescriptionIn");
  if (a == nullptr) return -1;
  if (!QIL_CHECK(description != nullptr)) return -1;
  // Static, because the caller keeps the pointer after the return; an image without a description
  // thus yields a usable pointer instead of NULL.
  static char empty[1] = "";
  *description = a->description != nullptr ? a->description : empty;
  return 0;
}

QIL_API int QIL_getICCProfileIn(ProcessADT *process, const uint8_t **profile, uint32_t *length) {
  QIL_RyxMessagesOnReturn reasons(process);
  ImageAttributes *a = inputAttributes(process, "getICCProfileIn");
  if (a == nullptr) return -1;
  if (!QIL_CHECK(profile != nullptr && length != nullptr)) return -1;
  *profile = a->iccProfile.data();
  *length = a->iccProfile.size();
  return 0;
}

QIL_API int QIL_getMetadataKindsIn(ProcessADT *process) {
  QIL_RyxMessagesOnReturn reasons(process);
  // The attributes are not used here; the call refuses a bad streamline and asks the input for its
  // attributes before process->metadata is read.
  if (inputAttributes(process, "getMetadataKindsIn") == nullptr) return -1;
  const ryx_metadata *md = (const ryx_metadata *)process->metadata;
  // A bit set: one EXIF and two XMP records give QIL_MetadataExif | QIL_MetadataXmp. No metadata
  // gives 0, distinct from the failure value -1; profile records add no bit.
  int kinds = 0;
  const int32_t count = md != nullptr ? ryxGetMetadataCount(md) : 0;
  for (int32_t i = 0; i < count; ++i) {
    int32_t kind = 0, id = 0;
    if (!ryxGetMetadataRecord(md, i, &kind, &id, nullptr, nullptr, nullptr)) continue;
    if (kind == ryxMETAEXIF)
      kinds |= QIL_MetadataExif;
    else if (kind == ryxMETAXMP)
      kinds |= QIL_MetadataXmp;
    else if (!QIL_isProfileRecord(kind, id))
      kinds |= QIL_MetadataOther;
  }
  return kinds;
}

QIL_API int QIL_getNumberOfImagesIn(ProcessADT *process) {
  QIL_RyxMessagesOnReturn reasons(process);
  if (!QIL_CHECK(process != nullptr)) return -1;
  if (!QIL_streamlineStartsWithInput(process, "getNumberOfImagesIn")) return -1;
  const IOParams *params = QIL_ioParamsOf(process->head);
  if (params == nullptr) return 1;
  if (params->type == QIL_ImageTiff) {
    /* Only a named file can be opened a second time to count its pages. */
    if (params->path[0] == 0) {
      QIL_LOG("QIL_getNumberOfImagesIn: ERROR - the input has no file name\n");
      return -1;
    }
    return tiffPageCount(process, params);
  }
  // Types that are not read from files, or have no family entry, count as one image.
  const QIL_FamilyIO *family = qil_readsFrom(params->type, QIL_InFile) ? qil_familyIO(params->type) : nullptr;
  if (family != nullptr) return family->countImages(const_cast<IOParams *>(params));
  return 1;
}
