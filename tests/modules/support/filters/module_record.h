/* A translation record for calling the filter modules' exports directly,
 * and the exports themselves. */
#ifndef RYX_TEST_MODULE_RECORD_H
#define RYX_TEST_MODULE_RECORD_H

#include <string>
#include <vector>

#include "ryxcore.h"

extern "C" {
int ryxGetLzwVersion(ryx_info *, int32_t, int32_t, int32_t);
int32_t ryxLZWReadNextScanLine(ryx_info *, uint8_t *, int32_t);
int32_t ryxLZWWriteNextScanLine(ryx_info *, const uint8_t *, int32_t);
int ryxLZWToFrameBuffer(ryx_info *);
int ryxFrameBufferToLZW(ryx_info *);
void ryxDestroyLZW(ryx_info *);

int ryxGetFlateVersion(ryx_info *, int32_t, int32_t, int32_t);
int32_t ryxFlateReadNextScanLine(ryx_info *, uint8_t *, int32_t);
int32_t ryxFlateWriteNextScanLine(ryx_info *, const uint8_t *, int32_t);
int ryxFlateToFrameBuffer(ryx_info *);
int ryxFrameBufferToFlate(ryx_info *);
void ryxDestroyFlate(ryx_info *);

int ryxGetAsc85Version(ryx_info *, int32_t, int32_t, int32_t);
int32_t ryxASC85ReadNextScanLine(ryx_info *, uint8_t *, int32_t);
int32_t ryxASC85WriteNextScanLine(ryx_info *, const uint8_t *, int32_t);
void ryxDestroyASC85(ryx_info *);
int ryxToASC85(ryx_info *);

int ryxGetRleVersion(ryx_info *, int32_t, int32_t, int32_t);
int ryxGetRLEVersion(ryx_info *, int32_t, int32_t, int32_t);
int32_t ryxRLEReadNextScanLine(ryx_info *, uint8_t *, int32_t);
int32_t ryxRLEWriteNextScanLine(ryx_info *, const uint8_t *, int32_t);
int ryxRLEToFrameBuffer(ryx_info *);
int ryxFrameBufferToRLE(ryx_info *);
void ryxDestroyRLE(ryx_info *);

int ryxGetBzip2Version(ryx_info *, int32_t, int32_t, int32_t);
int32_t ryxBZIP2ReadNextScanLine(ryx_info *, uint8_t *, int32_t);
int32_t ryxBZIP2WriteNextScanLine(ryx_info *, const uint8_t *, int32_t);
int ryxBZIP2ToFrameBuffer(ryx_info *);
int ryxFrameBufferToBZIP2(ryx_info *);
void ryxDestroyBZIP2(ryx_info *);
}

/* Owns a record made with the C heap (or the given allocator), and a frame
 * a module decoded into it. */
class Record {
 public:
  Record(ryx_allocfn a = nullptr, ryx_freefn f = nullptr, ryx_reallocfn r = nullptr);
  ~Record();
  ryx_info *operator->() const { return info_; }
  ryx_info *get() const { return info_; }
  /* Every error text recorded so far. */
  std::vector<std::string> errors() const;

 private:
  ryx_info *info_;
};

#endif
