/* The ASCII85 format module: line reading from a function source, line
 * writing to a function destination, and the one-call encoding of a buffer
 * into a new block. */
#include <cstdint>

#include "asc85_codec.h"
#include "filter_module.h"
#include "ryx_info.h"
#include "ryx_module.h"

using namespace ryxfilter;

namespace {

// Connects an ryx_info record to the ASCII85 codec. The first readLine or writeLine creates the
// codec, keeps it in einfo->handle and moves the state on; later calls reuse it, and destroy ends
// and frees it. A record therefore stays with the direction it began in. encodeWhole stands apart:
// it encodes buffer to buffer in one call and touches neither handle nor state.
const char kModule[] = "ryxasc85";

ASC85State *codecOf(ryx_info *einfo) { return static_cast<ASC85State *>(einfo->handle); }

void setState(ryx_info *einfo, int32_t state) {
  einfo->state = state;
  einfo->linecount = 0;
}

}  // namespace

namespace ryxasc85 {

int32_t readLine(ryx_info *einfo, uint8_t *bytes, int32_t size) {
  RYX_MODULE_ASSERT(einfo != NULL, kModule);
  if (einfo->state == ryxDEFAULTSTATE) {
    if (einfo->src != ryxFUNCTION) {
      ryxError(einfo, "Unsupported source type.");
      return 0;
    }
    ASC85State *codec = einfo->srcfn ? InitASC85('r', einfo->srcfn, einfo->srcfnbufsize, einfo->srcfnptr,
                                                 einfo->allocfn, einfo->freefn)
                                     : nullptr;
    if (!codec) {
      ryxError(einfo, "Unable to initialize ASC85 converter.");
      return 0;
    }
    einfo->handle = codec;
    setState(einfo, ryxREADINGLINES);
  }
  RYX_MODULE_ASSERT(einfo->state == ryxREADINGLINES, kModule);
  // The decoder delivers whole groups of 4 bytes and stops when less room is left: after two
  // groups in a 10-byte buffer, 2 bytes stay unused.
  if (size < 4 || !bytes) {
    ryxError(einfo, "Input buffer must be at least 4 bytes");
    return 0;
  }
  ASC85State *codec = codecOf(einfo);
  // destroy clears the handle but not the state, so a read after it ends here.
  if (!codec) return 0;
  // The failure flag stays set once raised; comparing before and after reports it only once. Bytes
  // decoded ahead of the failure are still returned.
  const bool failedBefore = asc85SourceFailed(codec);
  int32_t got = asc85Decode(codec, bytes, size);
  /* A source that fails ends the data in error, not cleanly. */
  if (!failedBefore && asc85SourceFailed(codec)) ryxError(einfo, "Decoding error");
  return got;
}

int32_t writeLine(ryx_info *einfo, const uint8_t *bytes, int32_t size) {
  RYX_MODULE_ASSERT(einfo != NULL, kModule);
  if (einfo->state == ryxDEFAULTSTATE) {
    if (einfo->dest != ryxFUNCTION) {
      ryxError(einfo, "Unsupported destination type.");
      return 0;
    }
    // The codec keeps einfo as its user pointer, so the record must stay at its address until
    // destroy.
    ASC85State *codec = einfo->destfn ? InitASC85('w', callDestinationFunction, einfo->destfnbufsize, einfo,
                                                  einfo->allocfn, einfo->freefn)
                                      : nullptr;
    if (!codec) {
      ryxError(einfo, "Unable to initialize ASC85 converter.");
      return 0;
    }
    einfo->handle = codec;
    setState(einfo, ryxWRITINGLINES);
  }
  RYX_MODULE_ASSERT(einfo->state == ryxWRITINGLINES, kModule);
  if (size < 0 || (size > 0 && !bytes)) return 0;
  // Of 10 bytes, 8 are encoded and 2 wait in the codec for the next call or destroy. A refused
  // output is remembered, so later calls fail too.
  if (ASC85Encode(codecOf(einfo), bytes, size) != 1) {
    ryxError(einfo, "Encoding error");
    return 0;
  }
  return size;
}

void destroy(ryx_info *einfo) {
  RYX_MODULE_ASSERT(einfo != NULL, kModule);
  ASC85State *codec = codecOf(einfo);
  if (!codec) return;
  // Cleared first because EndASC85 frees the codec even when it returns 0; a second destroy then
  // does nothing.
  einfo->handle = nullptr;
  /* Ending a writer writes its last group and "~>". */
  if (EndASC85(&codec) != 1) ryxError(einfo, "Encoding error");
}

int encodeWhole(ryx_info *einfo) {
  RYX_MODULE_ASSERT(einfo != NULL, kModule);
  if (einfo->src != ryxBUFFER || einfo->dest != ryxBUFFER || einfo->desttype != ryxASC85 ||
      (!einfo->srcbuffer && einfo->srcsize > 0)) {
    ryxError(einfo, "Wrong/unsupported source or destination settings.");
    return 0;
  }
  /* A line of eight groups and its carriage return for every 32 bytes, and
   * room for the last partial line, its digits and "~>". */
  const uint64_t capacity = static_cast<uint64_t>(einfo->srcsize / 32) * 41 + 512;
  const Allocator mem = recordAllocator(einfo);
  // The limit keeps length within 32 bits. For 100 bytes the capacity is 3 * 41 + 512 = 635, while
  // the text takes 131 with its "~>".
  uint8_t *text = capacity <= UINT32_MAX ? static_cast<uint8_t *>(mem.allocate(capacity)) : nullptr;
  if (!text) {
    ryxError(einfo, "Memory allocation error.");
    return 0;
  }
  uint32_t length = asc85EncodeGroups(einfo->srcbuffer, einfo->srcsize, text);
  text[length++] = '~';
  text[length++] = '>';
  uint8_t *block = nullptr;
  if (length < capacity) block = static_cast<uint8_t *>(mem.reallocate(text, length));
  // If shrinking gives no block, the text is handed over in its full-size one.
  if (!block) block = text;
  // destbuffer is the address of a pointer that receives the new block, not a place for the text
  // itself.
  if (einfo->destbuffer) *static_cast<uint8_t **>(einfo->destbuffer) = block;
  if (einfo->destdatasize) *einfo->destdatasize = length;
  return 1;
}

}  // namespace ryxasc85

RYX_EXPORT_READ_LINE(ASC85, ryxasc85::readLine);
RYX_EXPORT_WRITE_LINE(ASC85, ryxasc85::writeLine);
RYX_EXPORT_DESTROY(ASC85, ryxasc85::destroy);
RYX_EXPORT_RECORD_CALL(ryxToASC85, ryxasc85::encodeWhole)
RYX_MODULE_VERSION_TEST(Asc85, 1, kModule)
