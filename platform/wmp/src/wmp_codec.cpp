// jxrlib's decoder as the wrapper and its decoding program both drive it:
// opened over a block of memory, the layout of the image it holds, and the
// whole image decoded as stored.
#include <errno.h>
#include <string.h>
#include <sys/socket.h>

#include <algorithm>

#include "wmp_internal.h"

namespace wmp {

Codec::~Codec() {
  if (decoder) decoder->Release(&decoder);
  if (stream) CloseWS_Memory(&stream);
}

ERR Codec::open(const uint8_t *data, size_t size) {
  // jxrlib's memory stream only reads its block.
  ERR err = CreateWS_Memory(&stream, const_cast<uint8_t *>(data), size);
  if (!Failed(err)) err = PKImageDecode_Create_WMP(&decoder);
  if (!Failed(err)) err = decoder->Initialize(decoder, stream);
  return err;
}

LayoutFault readLayout(PKImageDecode *decoder, StoredLayout &layout) {
  PKPixelFormatGUID guid;
  I32 width = 0, height = 0;
  if (Failed(decoder->GetPixelFormat(decoder, &guid)) || Failed(decoder->GetSize(decoder, &width, &height)))
    return LayoutFault::unreadable;
  layout.format = decodedFormat(guid);
  if (!layout.format) return LayoutFault::unsupportedFormat;
  if (width <= 0 || height <= 0) return LayoutFault::noSize;
  layout.width = uint32_t(width);
  layout.height = uint32_t(height);
  layout.rowBytes = rowBytes(layout.width, layout.format->stored, layout.format->bits);
  return LayoutFault::none;
}

ERR decodeWhole(PKImageDecode *decoder, const StoredLayout &layout, uint8_t *out) {
  // The whole image at full size, as it is stored: jxrlib leaves these to
  // its caller.
  PKPixelInfo pixel;
  memset(&pixel, 0, sizeof pixel);
  pixel.pGUIDPixFmt = layout.format->guid;
  PixelFormatLookup(&pixel, LOOKUP_FORWARD);
  CWMImageInfo &image = decoder->WMP.wmiI;
  image.cfColorFormat = pixel.cfColorFormat;
  image.bdBitDepth = pixel.bdBitDepth;
  image.cBitsPerUnit = pixel.cbitUnit;
  image.cThumbnailWidth = image.cWidth;
  image.cThumbnailHeight = image.cHeight;
  image.bSkipFlexbits = 0;
  image.cROILeftX = 0;
  image.cROITopY = 0;
  image.cROIWidth = image.cWidth;
  image.cROIHeight = image.cHeight;
  image.oOrientation = O_NONE;
  image.cPostProcStrength = 0;
  decoder->WMP.wmiSCP.sbSubband = SB_ALL;
  decoder->WMP.wmiSCP.bVerbose = 0;
  decoder->WMP.wmiSCP.uAlphaMode = layout.format->alpha ? 2 : 0;
  const PKRect rect = {0, 0, I32(layout.width), I32(layout.height)};
  return decoder->Copy(decoder, &rect, out, U32(layout.rowBytes));
}

bool sendAll(int fd, const uint8_t *data, size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, data, std::min<size_t>(size, size_t(1) << 20), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= size_t(n);
  }
  return true;
}

}  // namespace wmp
