/* The ASCII85 format module: line reading from a function source, line
 * writing to a function destination, and the one-call encoding of a buffer
 * into a new block. */
#include <cstdint>

#include "asc85_codec.h"
#include "filter_module.h"
#include "ryx_info.h"

using namespace ryxfilter;

namespace {

const char kModule[] = "ryxasc85";

ASC85State *codecOf(ryx_info *info) { return static_cast<ASC85State *>(info->handle); }

void setState(ryx_info *info, int32_t state) {
  info->state = state;
  info->linecount = 0;
}

}  // namespace

extern "C" {

RYX_MODULE_API int ryxGetAsc85Version(ryx_info *info, int32_t major, int32_t minor, int32_t micro) {
  static const ryx_moduleversion version = {"Asc85", 1, 0, 4, 1, &version};
  RYX_FILTER_ASSERT(info != nullptr, kModule);
  return ryxModuleVersionTest(info, &version, major, minor, micro);
}

RYX_MODULE_API int32_t ryxASC85ReadNextScanLine(ryx_info *info, uint8_t *bytes, int32_t size) {
  RYX_FILTER_ASSERT(info != nullptr, kModule);
  if (info->state == ryxDEFAULTSTATE) {
    if (info->src != ryxFUNCTION) {
      ryxError(info, "Unsupported source type.");
      return 0;
    }
    ASC85State *codec = info->srcfn ? InitASC85('r', info->srcfn, info->srcfnbufsize, info->srcfnptr,
                                                info->allocfn, info->freefn)
                                    : nullptr;
    if (!codec) {
      ryxError(info, "Unable to initialize ASC85 converter.");
      return 0;
    }
    info->handle = codec;
    setState(info, ryxREADINGLINES);
  }
  RYX_FILTER_ASSERT(info->state == ryxREADINGLINES, kModule);
  if (size < 4 || !bytes) {
    ryxError(info, "Input buffer must be at least 4 bytes");
    return 0;
  }
  ASC85State *codec = codecOf(info);
  if (!codec) return 0;
  const bool failedBefore = asc85SourceFailed(codec);
  int32_t got = asc85Decode(codec, bytes, size);
  /* A source that fails ends the data in error, not cleanly. */
  if (!failedBefore && asc85SourceFailed(codec)) ryxError(info, "Decoding error");
  return got;
}

RYX_MODULE_API int32_t ryxASC85WriteNextScanLine(ryx_info *info, const uint8_t *bytes, int32_t size) {
  RYX_FILTER_ASSERT(info != nullptr, kModule);
  if (info->state == ryxDEFAULTSTATE) {
    if (info->dest != ryxFUNCTION) {
      ryxError(info, "Unsupported destination type.");
      return 0;
    }
    /* The host's writers take const bytes; the encoder hands its own buffer. */
    ASC85State *codec = info->destfn ? InitASC85('w', reinterpret_cast<ASC85ByteFn>(info->destfn),
                                                 info->destfnbufsize, info->destfnptr, info->allocfn, info->freefn)
                                     : nullptr;
    if (!codec) {
      ryxError(info, "Unable to initialize ASC85 converter.");
      return 0;
    }
    info->handle = codec;
    setState(info, ryxWRITINGLINES);
  }
  RYX_FILTER_ASSERT(info->state == ryxWRITINGLINES, kModule);
  if (ASC85Encode(codecOf(info), bytes, size) != 1) {
    ryxError(info, "Encoding error");
    return 0;
  }
  return size;
}

RYX_MODULE_API void ryxDestroyASC85(ryx_info *info) {
  RYX_FILTER_ASSERT(info != nullptr, kModule);
  ASC85State *codec = codecOf(info);
  if (!codec) return;
  info->handle = nullptr;
  /* Ending a writer writes its last group and "~>". */
  if (EndASC85(&codec) != 1) ryxError(info, "Encoding error");
}

RYX_MODULE_API int ryxToASC85(ryx_info *info) {
  RYX_FILTER_ASSERT(info != nullptr, kModule);
  if (info->src != ryxBUFFER || info->dest != ryxBUFFER || info->desttype != ryxASC85 ||
      (!info->srcbuffer && info->srcsize > 0)) {
    ryxError(info, "Wrong/unsupported source or destination settings.");
    return 0;
  }
  /* A line of eight groups and its carriage return for every 32 bytes, and
   * room for the last partial line, its digits and "~>". */
  const uint64_t capacity = static_cast<uint64_t>(info->srcsize / 32) * 41 + 512;
  const Allocator mem = recordAllocator(info);
  uint8_t *text = capacity <= UINT32_MAX ? static_cast<uint8_t *>(mem.allocate(capacity)) : nullptr;
  if (!text) {
    ryxError(info, "Memory allocation error.");
    return 0;
  }
  uint32_t length = asc85EncodeGroups(info->srcbuffer, info->srcsize, text);
  text[length++] = '~';
  text[length++] = '>';
  uint8_t *block = nullptr;
  if (length < capacity) block = static_cast<uint8_t *>(mem.reallocate(text, length));
  if (!block) block = text;
  if (info->destbuffer) *static_cast<uint8_t **>(info->destbuffer) = block;
  if (info->destdatasize) *info->destdatasize = length;
  return 1;
}

}  // extern "C"
