// Reporting, the memory stream and the pixel-format table of the wrapper.
#include <string.h>

#include <algorithm>
#include <new>

#include "wmp_internal.h"

namespace wmp {

// Gives the wrapper its shared services: error reports, a memory stream that jxrlib drives through
// function pointers, and lookups between jxrlib's pixel format GUIDs and the wrapper's families.
// GrowingStream::open installs the stream callbacks, and these cast the WMPStream pointer back to
// reach the vector and the cursor, so open must run before jxrlib uses the stream. Both format
// lookups scan one constant table, and rowBytes sizes rows with 0 as its refusal.
void Reporter::error(const char *text, int32_t code) const {
  // The flag alone picks the handler: with it set and errorfn2 null the report is dropped, even if
  // errorfn is present.
  if (second) {
    if (errorfn2) errorfn2(code, text, handlerptr);
  } else if (errorfn) {
    errorfn(code, text);
  }
}

// --- growing stream ------------------------------------------------------------------

namespace {

// Valid only while ws stays the first member of GrowingStream, so that both share one address.
GrowingStream *self(WMPStream *ws) { return reinterpret_cast<GrowingStream *>(ws); }

// The owner releases the stream; jxrlib may still call Close on it.
ERR closeStream(WMPStream **pme) {
  // Clears only the pointer passed in; the vector and its bytes outlive the close.
  if (pme) *pme = nullptr;
  return WMP_errSuccess;
}

Bool atEnd(WMPStream *ws) { return self(ws)->pos >= self(ws)->out->size(); }

ERR readBytes(WMPStream *ws, void *dest, size_t count) {
  GrowingStream *m = self(ws);
  // The cursor is tested first so that the subtraction cannot wrap. There are no partial reads:
  // with 10 bytes and the cursor at 8, asking for 4 fails and leaves the cursor at 8.
  if (m->pos > m->out->size() || count > m->out->size() - m->pos) return WMP_errBufferOverflow;
  if (count) memcpy(dest, m->out->data() + m->pos, count);
  m->pos += count;
  return WMP_errSuccess;
}

ERR writeBytes(WMPStream *ws, const void *src, size_t count) {
  GrowingStream *m = self(ws);
  try {
    // Grows only when the write passes the end, so patching a header keeps the length: in 100
    // bytes, 8 at position 4 overwrite, while 8 at 98 grow it to 106. resize zero-fills a gap left
    // by a seek past the end.
    if (m->pos + count > m->out->size()) m->out->resize(m->pos + count);
  } catch (const std::exception &) {
    // A C++ exception must not unwind through jxrlib's C code, so it becomes an error code.
    return WMP_errOutOfMemory;
  }
  if (count) memcpy(m->out->data() + m->pos, src, count);
  m->pos += count;
  return WMP_errSuccess;
}

// The cursor may go past the end; the bytes between are written later.
ERR setPosition(WMPStream *ws, size_t at) {
  self(ws)->pos = at;
  return WMP_errSuccess;
}

ERR getPosition(WMPStream *ws, size_t *at) {
  *at = self(ws)->pos;
  return WMP_errSuccess;
}

}  // namespace

void GrowingStream::open(std::vector<uint8_t> *bytes) {
  memset(&ws, 0, sizeof ws);
  ws.fMem = 0;  // set, jxrlib would reach into state.buf itself
  ws.Close = closeStream;
  ws.EOS = atEnd;
  ws.Read = readBytes;
  ws.Write = writeBytes;
  ws.SetPos = setPosition;
  ws.GetPos = getPosition;
  // Existing contents are kept, and writing starts over them at byte 0.
  out = bytes;
  pos = 0;
}

// --- pixel formats --------------------------------------------------------------------

namespace {

// Rows of 16 bits carry the family's 8-bit code too, so family alone does not tell the depth.
// Where stored exceeds channels, as in 32bppRGB with 4 against 3, the extra sample is padding.
const NativeFormat kFormats[] = {
    {&GUID_PKPixelFormatBlackWhite, wmpBlackWhite, 1, 1, 1, false, false},
    {&GUID_PKPixelFormat8bppGray, wmpGray8, 8, 1, 1, false, false},
    {&GUID_PKPixelFormat16bppGray, wmpGray8, 16, 1, 1, false, false},
    {&GUID_PKPixelFormat24bppRGB, wmpRGB8, 8, 3, 3, false, false},
    {&GUID_PKPixelFormat24bppBGR, wmpRGB8, 8, 3, 3, true, false},
    {&GUID_PKPixelFormat32bppRGB, wmpRGB8, 8, 3, 4, false, false},
    {&GUID_PKPixelFormat32bppBGR, wmpRGB8, 8, 3, 4, true, false},
    {&GUID_PKPixelFormat48bppRGB, wmpRGB8, 16, 3, 3, false, false},
    {&GUID_PKPixelFormat32bppRGBA, wmpRGBA8, 8, 4, 4, false, true},
    {&GUID_PKPixelFormat32bppBGRA, wmpRGBA8, 8, 4, 4, true, true},
    {&GUID_PKPixelFormat64bppRGBA, wmpRGBA8, 16, 4, 4, false, true},
    {&GUID_PKPixelFormat32bppCMYK, wmpCMYK8, 8, 4, 4, false, false},
    {&GUID_PKPixelFormat64bppCMYK, wmpCMYK8, 16, 4, 4, false, false},
    {&GUID_PKPixelFormat24bpp3Channels, wmpNChannel8, 8, 3, 3, false, false},
    {&GUID_PKPixelFormat32bpp4Channels, wmpNChannel8, 8, 4, 4, false, false},
    {&GUID_PKPixelFormat40bpp5Channels, wmpNChannel8, 8, 5, 5, false, false},
    {&GUID_PKPixelFormat48bpp6Channels, wmpNChannel8, 8, 6, 6, false, false},
    {&GUID_PKPixelFormat56bpp7Channels, wmpNChannel8, 8, 7, 7, false, false},
    {&GUID_PKPixelFormat64bpp8Channels, wmpNChannel8, 8, 8, 8, false, false},
    {&GUID_PKPixelFormat48bpp3Channels, wmpNChannel8, 16, 3, 3, false, false},
    {&GUID_PKPixelFormat64bpp4Channels, wmpNChannel8, 16, 4, 4, false, false},
    {&GUID_PKPixelFormat80bpp5Channels, wmpNChannel8, 16, 5, 5, false, false},
    {&GUID_PKPixelFormat96bpp6Channels, wmpNChannel8, 16, 6, 6, false, false},
    {&GUID_PKPixelFormat112bpp7Channels, wmpNChannel8, 16, 7, 7, false, false},
    {&GUID_PKPixelFormat128bpp8Channels, wmpNChannel8, 16, 8, 8, false, false},
    {&GUID_PKPixelFormat32bpp3ChannelsAlpha, wmpNChannelAlpha8, 8, 4, 4, false, true},
    {&GUID_PKPixelFormat40bpp4ChannelsAlpha, wmpNChannelAlpha8, 8, 5, 5, false, true},
    {&GUID_PKPixelFormat48bpp5ChannelsAlpha, wmpNChannelAlpha8, 8, 6, 6, false, true},
    {&GUID_PKPixelFormat56bpp6ChannelsAlpha, wmpNChannelAlpha8, 8, 7, 7, false, true},
    {&GUID_PKPixelFormat64bpp7ChannelsAlpha, wmpNChannelAlpha8, 8, 8, 8, false, true},
    {&GUID_PKPixelFormat72bpp8ChannelsAlpha, wmpNChannelAlpha8, 8, 9, 9, false, true},
    {&GUID_PKPixelFormat64bpp3ChannelsAlpha, wmpNChannelAlpha8, 16, 4, 4, false, true},
    {&GUID_PKPixelFormat80bpp4ChannelsAlpha, wmpNChannelAlpha8, 16, 5, 5, false, true},
    {&GUID_PKPixelFormat96bpp5ChannelsAlpha, wmpNChannelAlpha8, 16, 6, 6, false, true},
    {&GUID_PKPixelFormat112bpp6ChannelsAlpha, wmpNChannelAlpha8, 16, 7, 7, false, true},
    {&GUID_PKPixelFormat128bpp7ChannelsAlpha, wmpNChannelAlpha8, 16, 8, 8, false, true},
    {&GUID_PKPixelFormat144bpp8ChannelsAlpha, wmpNChannelAlpha8, 16, 9, 9, false, true},
};

}  // namespace

// The result points into the constant table and is never freed.
const NativeFormat *decodedFormat(const GUID &guid) {
  for (const NativeFormat &f : kFormats)
    if (memcmp(f.guid, &guid, sizeof guid) == 0) return &f;
  return nullptr;
}

const NativeFormat *encodedFormat(uint32_t family, uint32_t bits, uint32_t channels) {
  for (const NativeFormat &f : kFormats) {
    // The encoder writes RGB order only; the padded and BGR layouts are read.
    if (f.bgr || f.stored != f.channels || f.family != family) continue;
    // Black and white has a single row, at 1 bit, so the requested depth is ignored for it.
    if (family == wmpBlackWhite || f.bits == bits) {
      const bool counted = family == wmpNChannel8 || family == wmpNChannelAlpha8;
      // Only the N-channel families compare the count, alpha included: wmpNChannelAlpha8 at 16
      // bits with 5 channels gives 80bpp4ChannelsAlpha.
      if (!counted || f.channels == channels) return &f;
    }
  }
  return nullptr;
}

uint64_t rowBytes(uint64_t width, uint64_t samples, uint32_t bits) {
  // These limits also keep the 64-bit product below from overflowing at the table's depths.
  if (width == 0 || samples == 0 || width > (uint64_t(1) << 31) || samples > 16) return 0;
  // Rounds up to whole bytes: 10 one-bit pixels take (10 + 7) / 8 = 2.
  const uint64_t bytes = (width * samples * bits + 7) / 8;
  return bytes > uint64_t(INT32_MAX) ? 0 : bytes;
}

}  // namespace wmp
