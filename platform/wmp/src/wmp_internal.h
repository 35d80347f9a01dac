// Shared pieces of the JPEG XR wrapper: reporting through the caller's
// handlers, a growing memory stream in jxrlib's stream interface, and the
// table of jxrlib pixel formats the wrapper exchanges.
#ifndef WMP_INTERNAL_H
#define WMP_INTERNAL_H

#include <stdint.h>

#include <vector>

extern "C" {
#include <JXRGlue.h>
}
// jxrlib defines these as macros, which would break the standard library's.
#undef min
#undef max

#include "uvowmp.h"

namespace wmp {

// The caller's handlers, copied from a description.
struct Reporter {
  wmpHandlerFn errorfn = nullptr;
  wmpHandler2Fn errorfn2 = nullptr;
  void *handlerptr = nullptr;
  bool second = false;

  template <typename Description>
  void take(const Description &d) {
    errorfn = d.errorfn;
    errorfn2 = d.errorfn2;
    handlerptr = d.handlerptr;
    second = d.usehandlers2 != 0;
  }
  // Reports text with code (a jxrlib error code, or -1) to the error handler.
  void error(const char *text, int32_t code = -1) const;
};

// A jxrlib stream that writes into a vector that grows. jxrlib's own memory
// stream has a fixed size, and the encoder seeks back to patch its header,
// so the wrapper encodes into this stream and copies the result out.
struct GrowingStream {
  WMPStream ws;  // first: jxrlib sees only this part
  std::vector<uint8_t> *out = nullptr;
  size_t pos = 0;

  void open(std::vector<uint8_t> *bytes);
};

// One jxrlib pixel format the wrapper knows, and how its samples are laid.
struct NativeFormat {
  const GUID *guid;
  uint32_t family;    // wmpPixelFormat, the 8-bit code of the family
  uint32_t bits;      // 1, 8 or 16
  uint32_t channels;  // samples a pixel has for the caller, alpha included
  uint32_t stored;    // samples a pixel has in jxrlib's layout
  bool bgr;           // jxrlib's first three samples are blue, green, red
  bool alpha;
};

// The format of a decoded image; NULL for one the wrapper does not deliver.
const NativeFormat *decodedFormat(const GUID &guid);
// The format that encodes family rows of channels samples (alpha included)
// at bits 8 or 16; NULL when there is none.
const NativeFormat *encodedFormat(uint32_t family, uint32_t bits, uint32_t channels);

// Bytes of a row of width pixels of samples samples at bits; 0 beyond 2^31.
uint64_t rowBytes(uint64_t width, uint64_t samples, uint32_t bits);

// jxrlib's decoder over a block of bytes that it only reads and that the
// caller keeps while the decoder lives.
struct Codec {
  WMPStream *stream = nullptr;
  PKImageDecode *decoder = nullptr;

  Codec() = default;
  Codec(const Codec &) = delete;
  Codec &operator=(const Codec &) = delete;
  ~Codec();
  // Reads the header of the size bytes at data: success or jxrlib's error.
  ERR open(const uint8_t *data, size_t size);
};

// A decoded image as jxrlib lays it out.
struct StoredLayout {
  const NativeFormat *format = nullptr;
  uint32_t width = 0, height = 0;
  uint64_t rowBytes = 0;  // 0 when a row would pass 2^31 bytes
};
enum class LayoutFault { none, unreadable, unsupportedFormat, noSize };
// The layout of the opened image.
LayoutFault readLayout(PKImageDecode *decoder, StoredLayout &layout);
// Decodes the whole image of the given layout, at full size and as stored,
// into out (layout.rowBytes * layout.height bytes).
ERR decodeWhole(PKImageDecode *decoder, const StoredLayout &layout, uint8_t *out);

// Sends all size bytes to the socket fd (the wrapper and its decoding
// program talk over one). MSG_NOSIGNAL: a peer that ended early fails the
// send, it does not stop the sender with SIGPIPE. False on failure.
bool sendAll(int fd, const uint8_t *data, size_t size);

// A 16-bit sample brought to 8 bits, rounded.
inline uint8_t reduceSample(uint16_t v) { return uint8_t((uint32_t(v) * 255u + 32767u) / 65535u); }

}  // namespace wmp

#endif
