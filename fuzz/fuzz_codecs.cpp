// The libraries under the format modules, driven directly: the run-length
// codec (decoding any bytes in uneven pieces, and a round trip checked
// against the input), the PSD reader over a memory block and over a read
// function, and the stream buffers against a plain copy of the bytes
// written.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "fuzz_targets.h"
#include "ryx_stream.h"
#include "ryxcore.h"
#include "uvo_rle.h"
#include "uvopsd.h"

namespace uvo_fuzz {
namespace {

// A source handing out its bytes in pieces whose sizes follow the data.
struct Pieces {
  const uint8_t *data;
  size_t size, at = 0;
  size_t next(size_t asked) {
    size_t n = std::min(asked, size - at);
    if (n > 1 && at < size) n = std::min(n, size_t(data[at] % 97) + 1);
    return n;
  }
};

size_t rleRead(void *buf, size_t n, void *ptr) {
  Pieces &in = *static_cast<Pieces *>(ptr);
  n = in.next(n);
  if (n > 0) memcpy(buf, in.data + in.at, n);
  in.at += n;
  return n;
}

// A sink that takes at most a few bytes a call, and nothing past its limit.
struct Sink {
  Bytes bytes;
  size_t limit;
  size_t calls = 0;
};

size_t rleWrite(void *buf, size_t n, void *ptr) {
  Sink &out = *static_cast<Sink *>(ptr);
  ++out.calls;
  n = std::min(n, out.calls % 3 == 0 ? size_t(5) : n);
  n = std::min(n, out.limit - out.bytes.size());
  const uint8_t *b = static_cast<const uint8_t *>(buf);
  out.bytes.insert(out.bytes.end(), b, b + n);
  return n;
}

// Runs a codec to its end; false when it stalls without finishing.
bool runRle(RleInfo *codec, const Pieces &in, const Sink &out, bool compress) {
  for (int stalls = 0; stalls < 4;) {
    const size_t before = out.bytes.size();
    const size_t readBefore = in.at;
    if (compress && in.at == in.size)
      RleFinishData(codec);
    else
      RleGetData(codec);
    const uint32_t state = RleGetState(codec);
    if (state & RLE_TASK_DONE) return true;
    if (state & RLE_INPUT_NEEDED) RleSetInputReady(codec);
    if (state & RLE_OUTPUT_NEEDED) RleSetOutputReady(codec);
    stalls = out.bytes.size() == before && in.at == readBefore ? stalls + 1 : 0;
    if (out.bytes.size() >= out.limit) return false;
  }
  return false;
}

void *psdMalloc(size_t n) { return malloc(n); }
void *psdRealloc(void *b, size_t n) { return realloc(b, n); }
void psdFree(void *b) { free(b); }

int32_t psdRead(uint8_t *bytes, int32_t count, void *user) {
  Pieces &in = *static_cast<Pieces *>(user);
  if (count <= 0) return 0;
  const size_t n = in.next(size_t(count));
  if (n > 0) memcpy(bytes, in.data + in.at, n);
  in.at += n;
  return int32_t(n);
}

int readPsd(PSDContext *psd, bool function) {
  if (psd == nullptr) return -1;
  int rc = 0;
  const int64_t w = PSD_GetWidth(psd), h = PSD_GetHeight(psd), c = PSD_GetChannels(psd),
                d = PSD_GetDepth(psd);
  if (w <= 0 || h <= 0 || uint64_t(w) * uint64_t(h) > kMostPixels) {
    rc = w > 0 && h > 0 ? 1 : -1;
  } else if (PSD_HasImageData(psd)) {
    // An indexed pixel is delivered as red, green and blue, then its
    // further channels.
    const int64_t samples = PSD_GetColorMode(psd) == 2 ? c + 2 : c;
    const uint64_t rowBytes = uint64_t(w) * uint64_t(samples) * (d == 16 ? 2 : 1);
    if (rowBytes > 0x7FFFFFFF) rc = 1;
    Bytes row(rc == 0 ? rowBytes : 0);
    for (int64_t y = 0; y < h && rc == 0; ++y)
      if (PSD_GetBuffer(psd, row.data(), int32_t(rowBytes)) <= 0) rc = -1;
  }
  PSD_Close(psdMalloc, psdRealloc, psdFree, nullptr, psd);
  return rc;
}

int32_t streamSource(uint8_t *buffer, int32_t count, void *user) { return psdRead(buffer, count, user); }

}  // namespace

int decodeRleCodec(const uint8_t *data, size_t size) {
  // Any bytes decoded, with a bound on the output.
  Pieces in{data, size};
  Sink out{{}, 16u << 20};
  RleInfo *codec = RleInit(nullptr, nullptr, nullptr, rleRead, rleWrite, &in, &out, 'd');
  if (codec == nullptr) return -1;
  const bool decoded = runRle(codec, in, out, false);
  RleFinish(codec);

  // The bytes themselves compressed and decoded again come back whole.
  Pieces raw{data, size};
  Sink coded{{}, 2 * size + 16};
  codec = RleInit(nullptr, nullptr, nullptr, rleRead, rleWrite, &raw, &coded, 'c');
  if (codec == nullptr) return -1;
  if (!runRle(codec, raw, coded, true)) abort();
  RleFinish(codec);
  Pieces again{coded.bytes.data(), coded.bytes.size()};
  Sink back{{}, size + 16};
  codec = RleInit(nullptr, nullptr, nullptr, rleRead, rleWrite, &again, &back, 'd');
  if (codec == nullptr) return -1;
  if (!runRle(codec, again, back, false) || back.bytes != Bytes(data, data + size)) abort();
  RleFinish(codec);
  return decoded ? 0 : -1;
}

int decodePsdReader(const uint8_t *data, size_t size) {
  if (size < 4) return -1;
  // The version field says which of the two the document should be.
  const uint32_t psb = size > 5 && data[5] == 2 ? 1 : 0;
  int rc = readPsd(PSD_OpenMemory(psdMalloc, psdRealloc, psdFree, nullptr, data, size, psb), false);
  Pieces in{data, size};
  const int viaFunction =
      readPsd(PSD_Open2(psdMalloc, psdRealloc, psdFree, psdRead, &in, nullptr, 4, psb), true);
  return rc == 0 && viaFunction == 0 ? 0 : rc == 1 || viaFunction == 1 ? 1 : -1;
}

int decodeStreamBuffers(const uint8_t *data, size_t size) {
  // Byte 0 picks the kind and the ring size; the rest are operations on the
  // stream, checked against the bytes written so far.
  if (size < 2) return -1;
  ryx_info *info = _ryxCreateInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, RYX_VERSION_MAJOR,
                                  RYX_VERSION_MINOR, RYX_VERSION_MICRO);
  if (info == nullptr) return -1;
  const bool function = data[0] & 1;
  const uint32_t ring = data[0] & 2 ? 0 : 16u << (data[0] >> 2 & 7);
  Pieces source{data + 1, size - 1};
  StreamSourceDesc desc;
  memset(&desc, 0, sizeof desc);
  if (function) {
    desc.kind = StreamSourceFunction;
    desc.src.function.readFn = streamSource;
    desc.src.function.readPtr = &source;
    desc.src.function.ringSize = ring;
  } else {
    desc.kind = StreamSourceWritten;
    desc.src.written.ringSize = ring;
  }
  StreamBuffer *s = StreamBufferInit_(info, &desc, nullptr, RYXSTREAM_VERSION_MAJOR, RYXSTREAM_VERSION_MINOR,
                                      RYXSTREAM_VERSION_MICRO);
  if (s == nullptr) {
    ryxDestroyInfo(&info);
    return -1;
  }
  Bytes written;  // every byte the stream took, at its offset
  Bytes buffer(1024);
  for (size_t at = 1; at + 2 < size; at += 3) {
    const uint8_t op = data[at], a = data[at + 1], b = data[at + 2];
    const uint32_t n = uint32_t(a) * 4 + (b & 3);
    switch (op % 7) {
      case 0:
        if (!function && StreamBufferWrite(info, s, data + at, int32_t(std::min<size_t>(3, size - at))) > 0)
          written.insert(written.end(), data + at, data + at + std::min<size_t>(3, size - at));
        break;
      case 1: {
        const uint32_t from = uint32_t(StreamBufferSeek(s, 0, 1));
        const int32_t got = StreamBufferRead(info, s, buffer.data(), int32_t(std::min<uint32_t>(n, 1024)));
        if (!function && got > 0 &&
            (from + uint64_t(got) > written.size() ||
             memcmp(buffer.data(), written.data() + from, size_t(got))))
          abort();  // a read handed out bytes that were never written there
        if (function && got > 0 &&
            (from + uint64_t(got) > source.size || memcmp(buffer.data(), source.data + from, size_t(got))))
          abort();
        break;
      }
      case 2:
        StreamBufferSeek(s, n * (b >> 2), op >> 7);
        break;
      case 3:
        StreamBufferDiscardData(info, s, n, n + b);
        break;
      case 4:
        StreamBufferDataIsPresent(s, n, n + b);
        StreamBufferSize(s);
        StreamBufferSourceSize(s);
        break;
      case 5:
        if (function)
          StreamBufferMakeComplete(info, s);
        else
          StreamBufferComplete(s);
        break;
      case 6:
        StreamBufferSetTempFile(info, s);
        break;
    }
  }
  StreamBufferClose(info, s);
  ryxDestroyInfo(&info);
  return 0;
}

}  // namespace uvo_fuzz
