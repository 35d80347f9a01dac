/* Release of translation-library records held by IOParams and the process
 * record, and the run driver's clean-up of a BMP writer after a failed row. */
#include <string.h>

#include "core/qil_log.h"
#include "io/io_params.h"
#include "io/ryx_adapters.h"
#include "ryxcore.h"

void QIL_ryxLogMessages(ryx_info *info) {
  if (info == nullptr) return;
  const int32_t count = ryxGetMessageCount(info);
  for (int32_t i = 0; i < count; ++i) {
    const char *text = nullptr;
    int32_t kind = ryxMSGNONE;
    if (!ryxGetMessageAt(info, i, &text, &kind, nullptr) || text == nullptr || kind == ryxMSGINFO) continue;
    /* Some texts end in a line break of their own. */
    int length = (int)strlen(text);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
    if (length == 0) continue;
    QIL_LOG("ryxcore %s: %.*s\n", kind == ryxMSGERROR ? "error" : "warning", length, text);
  }
  ryxClearMessages(info);
}

void QIL_ryxLogStreamlineMessages(ProcessADT *process) {
  if (process == nullptr || process->head == nullptr) return;
  /* From the head to the tail; a sealed streamline's tail links back to
   * its head, so the walk stops at the tail. */
  for (Job *job = process->head; job != nullptr; job = job == process->tail ? nullptr : job->next) {
    IOParams *params = QIL_ioParamsOf(job);
    if (params != nullptr) QIL_ryxLogMessages(params->info);
  }
}

void QIL_ryxReleaseInfo(ryx_info **info) {
  if (info == nullptr || *info == nullptr) return;
  QIL_ryxLogMessages(*info);
  ryxDestroyInfo(info);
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
