/* Shared pieces of the shortcut dispatchers. */
#include "shortcut/dispatch_support.h"

#include "io/io_params.h"
#include "io/ryx_adapters.h"

QIL_WorkingAttributes::~QIL_WorkingAttributes() {
  // Only a header read sets peeked. After takeGeometry it stays false, so nothing the input job
  // still owns is released here.
  if (peeked) QIL_freeAttributesCopies(&a);
}

int QIL_WorkingAttributes::peekJpeg(const IOParams *in, const ProcessADT *process) {
  if (filled) return peekResult;
  filled = true;
  // Set before the read, so that whatever a failed read left in the record is released too.
  peeked = true;
  const void *source = in->kind == QIL_IOFileName ? (const void *)in->path
                       : in->kind == QIL_IOBuffer ? (const void *)in->buffer
                                                  : (const void *)in->file;
  peekResult =
      QIL_ryxPeekImageInfo(source, in->bufferSize, in->type, 1, in->kind, &a, process->rawConverterPath,
                           (uint64_t)in->startOffset, in->keepAlpha, &orientationCode);
  return peekResult;
}

void QIL_WorkingAttributes::takeGeometry(const Job *input) {
  // Later passes call this again; returning early keeps a resolution already merged into the
  // record from being overwritten.
  if (filled) return;
  filled = true;
  a = input->attributes;
  /* Geometry only: the input job keeps the texts its attributes point to,
   * and the profile stays with the image. */
  a.iccProfile.reset();
  a.description = nullptr;
  a.colorantNames = nullptr;
  a.alphaNames = nullptr;
  a.alphaCount = 0;
}

void QIL_WorkingAttributes::takeResolution(const QIL_UserResolution &user) { user.writeInto(a); }

void QIL_WorkingAttributes::warnDiffers(const char *who, const QIL_UserResolution &user) const {
  // Must run before takeResolution, which makes both sides equal. Zero means unset: a user 300
  // against 200 warns, against 0 it does not.
  if ((user.x != 0 && a.xdpi != 0 && user.x != a.xdpi) || (user.y != 0 && a.ydpi != 0 && user.y != a.ydpi))
    QIL_LOG(
        "%s: WARNING - user specified dpi (= %d, %d) differ from dpi in input JFIF header (= %d, "
        "%d)\n",
        who, (int)user.x, (int)user.y, (int)a.xdpi, (int)a.ydpi);
}

void qil_unlinkServedJob(ProcessADT *process, Job *job) {
  // The job must have a predecessor, which is dereferenced unchecked; the head of a streamline
  // cannot be removed this way.
  Job *before = job->prev;
  before->next = job->next;
  if (job->next == nullptr)
    process->tail = before;
  else
    job->next->prev = before;
  job->next = nullptr;
  QIL_destroyJob(job);
}
