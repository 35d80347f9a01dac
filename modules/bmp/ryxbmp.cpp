// BMP module: what the reader and writer share (allocation, closing),
// Destroy, and every export of the module with its version test.
#include <string.h>

#include "ryxbmp_internal.h"
#include "ryx_module.h"

// Blocks come from the record's own allocator, and destroy uses the state to choose between
// finishing a writer and releasing a reader.
void *bmpAlloc(ryx_info *info, uint64_t size) {
  if (size > UINT32_MAX) return nullptr;
  // A zero size asks for one byte, so NULL can be taken as failure.
  return info->allocfn(size_t(size == 0 ? 1 : size));
}

void bmpFree(ryx_info *info, void *block) {
  if (block) info->freefn(block);
}

void bmpCloseReader(ryx_info *info) {
  BMPReader *reader = static_cast<BMPReader *>(info->handle);
  if (!reader) return;
  // The stream may still point into functionBytes, so it ends first.
  if (reader->stream) ryxStreamEnd(info, reader->stream);
  delete reader->functionBytes;
  bmpFree(info, reader->palette);
  bmpFree(info, reader->rowbuf);
  for (BMPBitField &field : reader->fields) bmpFree(info, field.scale);
  bmpFree(info, reader);
  info->handle = nullptr;
}

void ryxbmp::destroy(ryx_info *info) {
  RYX_ASSERT(info != NULL);
  if (info->state == ryxWRITINGLINES) {
    // When the end cannot be reached, state and handle stay unchanged, so destroy can be called
    // again.
    if (!bmpFinishWriter(info)) return;
  } else if (info->state == ryxINITEDREAD || info->state == ryxREADINGLINES) {
    bmpCloseReader(info);
  }
  info->state = ryxDEFAULTSTATE;
  info->linecount = 0;
}

RYX_EXPORT_LINE_FORMAT(BMP, ryxbmp);
RYX_EXPORT_TO_FRAME(BMP, ryxbmp::toFrame);
RYX_MODULE_VERSION_TEST(Bmp, 0, "ryxbmp")
