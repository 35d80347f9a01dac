/* What the two shortcut dispatchers share: the user resolution they carry
 * across their passes, the working attributes they describe a whole-file
 * source with, and the removal of a served output job. */
#ifndef QIL_SHORTCUT_DISPATCH_SUPPORT_H
#define QIL_SHORTCUT_DISPATCH_SUPPORT_H

#include "core/qil_job.h"

struct IOParams;

/* A resolution pair: starts as a job's, takes every nonzero axis of each
 * output examined, and is written back (nonzero axes) after a service. */
struct QIL_UserResolution {
  uint32_t x = 0, y = 0;
  QIL_UserResolution() = default;
  explicit QIL_UserResolution(const ImageAttributes &a) : x(a.xdpi), y(a.ydpi) {}
  bool any() const { return x != 0 || y != 0; }
  void update(const ImageAttributes &a) {
    if (a.xdpi != 0) x = a.xdpi;
    if (a.ydpi != 0) y = a.ydpi;
  }
  void writeInto(ImageAttributes &a) const {
    if (x != 0) a.xdpi = x;
    if (y != 0) a.ydpi = y;
  }
};

/* The attributes a dispatch hands to the engines: 1-bit, white-is-zero and
 * nothing else until filled, from the caller's geometry of a headerless G4
 * input or from a JPEG header read once. What the header read acquired is
 * released with the record. */
struct QIL_WorkingAttributes {
  ImageAttributes a{};
  int32_t orientationCode = 0; /* the orientation a peeked file states (1 to 8), 0: none */
  bool filled = false;
  bool peeked = false;
  int peekResult = 0;

  QIL_WorkingAttributes() {
    a.bitsPerSample = 1;
    a.whiteIsZero = 1;
  }
  ~QIL_WorkingAttributes();
  QIL_WorkingAttributes(const QIL_WorkingAttributes &) = delete;
  QIL_WorkingAttributes &operator=(const QIL_WorkingAttributes &) = delete;

  /* Reads the JPEG header of the input once; 0 or -1 (the same answer on
   * later calls). */
  int peekJpeg(const IOParams *in, const ProcessADT *process);
  /* A headerless G4 input's geometry, copied once from its job. */
  void takeGeometry(const Job *input);
  /* Nonzero axes of the user resolution replace the record's. */
  void takeResolution(const QIL_UserResolution &user);
  /* The "differ from dpi in input JFIF header" warning of caller who, when
   * an axis has both values nonzero and different. */
  void warnDiffers(const char *who, const QIL_UserResolution &user) const;
};

/* Unlinks a served output job from its streamline (the job before it
 * becomes the tail when it was the last) and destroys it. */
void qil_unlinkServedJob(ProcessADT *process, Job *job);

#endif
