/* Release of translation-library records held by IOParams and the process
 * record, and the run driver's clean-up of a BMP writer after a failed row. */
#include "io/ryx_adapters.h"
#include "ryxcore.h"

void QIL_ryxReleaseInfo(ryx_info **info) {
  if (info != nullptr && *info != nullptr) ryxDestroyInfo(info);
}

void QIL_ryxReleaseMetadata(void **metadata) {
  if (metadata == nullptr || *metadata == nullptr) return;
  ryx_metadata *md = (ryx_metadata *)*metadata;
  ryxDestroyMetadata(&md);
  *metadata = nullptr;
}

void QIL_ryxFreeBmpPendingStrip(ryx_info *info) {
  if (info == nullptr || info->desttype != ryxBMP || info->bmpPendingStrip == nullptr) return;
  if (info->freefn != nullptr) info->freefn(info->bmpPendingStrip);
  info->bmpPendingStrip = nullptr;
}
