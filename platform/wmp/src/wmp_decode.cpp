// The decoder of the wrapper: the source is read whole (jxrlib seeks while
// it decodes), the image is decoded whole on the first rows asked, and rows
// are handed out converted to the caller's layout: RGB order, no padding
// sample, 16-bit samples reduced to 8 bits unless 16 are asked, and 1-bit
// rows with 0 as black.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "wmp_internal.h"

namespace {

using wmp::NativeFormat;

// Sources beyond this are refused before they are read further.
const uint64_t kMostSourceBytes = uint64_t(1) << 31;
// A decoded image beyond this is refused before it is allocated.
const uint64_t kMostImageBytes = uint64_t(1) << 31;
// Nor may it be much larger than its data could describe: even a flat image
// takes a few bits a macroblock, far below this many image bytes to one byte
// of data.
const uint64_t kMostBytesPerSourceByte = 16384;
const uint64_t kSmallImageBytes = uint64_t(1) << 20;
const size_t kReadPiece = 4096;

struct Decoder {
  wmp::Reporter report;
  std::vector<uint8_t> held;  // the source when it is not the caller's block
  const uint8_t *data = nullptr;
  size_t size = 0;
  WMPStream *stream = nullptr;  // jxrlib's stream over data
  PKImageDecode *codec = nullptr;
  const NativeFormat *format = nullptr;
  uint32_t width = 0, height = 0;
  float xdpi = 0, ydpi = 0;
  std::vector<uint8_t> icc;
  uint32_t orientation = 0;
  bool blackIs1 = false;  // 1-bit samples: the file marks 1 as black
  uint32_t outputbits = 8;
  uint64_t storedRowBytes = 0;
  std::vector<uint8_t> pixels;  // the decoded image in jxrlib's layout
  bool decoded = false;
  uint64_t nextRow = 0;

  ~Decoder() {
    if (codec) codec->Release(&codec);
    if (stream) CloseWS_Memory(&stream);
  }
  bool wide() const { return format->bits == 16 && outputbits == 16; }
  uint32_t deliveredBits() const { return format->bits == 16 && !wide() ? 8 : format->bits; }
  uint64_t lineSize() const { return wmp::rowBytes(width, format->channels, deliveredBits()); }
};

bool appendPiece(Decoder &d, const uint8_t *bytes, size_t count) {
  if (d.held.size() + count > kMostSourceBytes) {
    d.report.error("The JPEG XR source is too large.");
    return false;
  }
  try {
    d.held.insert(d.held.end(), bytes, bytes + count);
  } catch (const std::bad_alloc &) {
    d.report.error("Memory allocation error.", WMP_errOutOfMemory);
    return false;
  }
  return true;
}

bool readStream(Decoder &d, FILE *fp) {
  uint8_t piece[kReadPiece];
  size_t n;
  while ((n = fread(piece, 1, sizeof piece, fp)) > 0)
    if (!appendPiece(d, piece, n)) return false;
  if (ferror(fp)) {
    d.report.error("Unable to read the JPEG XR source.", WMP_errFileIO);
    return false;
  }
  return true;
}

bool readSource(Decoder &d, const wmpInputDescription &desc) {
  switch (desc.kind) {
    case wmpKINDFILENAME: {
      if (!desc.source.filename) break;
      FILE *fp = fopen(desc.source.filename, "rb");
      if (!fp) {
        d.report.error("Unable to open the JPEG XR file.", WMP_errFileIO);
        return false;
      }
      bool ok = fseeko(fp, off_t(desc.offset), SEEK_SET) == 0;
      if (!ok) d.report.error("Unable to read the JPEG XR source.", WMP_errFileIO);
      ok = ok && readStream(d, fp);
      fclose(fp);
      if (!ok) return false;
      d.data = d.held.data();
      d.size = d.held.size();
      return true;
    }
    case wmpKINDSTREAM:
      if (!desc.source.stream) break;
      if (fseeko(desc.source.stream, off_t(desc.offset), SEEK_SET) != 0) {
        d.report.error("Unable to read the JPEG XR source.", WMP_errFileIO);
        return false;
      }
      if (!readStream(d, desc.source.stream)) return false;
      d.data = d.held.data();
      d.size = d.held.size();
      return true;
    case wmpKINDMEMORY:
      if (!desc.source.block && desc.size) break;
      if (desc.size > kMostSourceBytes) {
        d.report.error("The JPEG XR source is too large.");
        return false;
      }
      d.data = desc.source.block;
      d.size = size_t(desc.size);
      return true;
    case wmpKINDFUNCTION: {
      if (!desc.source.readfn) break;
      uint8_t piece[kReadPiece];
      for (;;) {
        const int32_t n = desc.source.readfn(piece, int32_t(sizeof piece), desc.fnptr);
        if (n == 0) break;
        if (n < 0 || size_t(n) > sizeof piece) {
          d.report.error("Unable to read the JPEG XR source.", WMP_errFileIO);
          return false;
        }
        if (!appendPiece(d, piece, size_t(n))) return false;
      }
      d.data = d.held.data();
      d.size = d.held.size();
      return true;
    }
    default:
      break;
  }
  d.report.error("Unsupported JPEG XR source.", WMP_errInvalidArgument);
  return false;
}

// jxrlib stops the program on some damaged files: its entropy decoder
// reads out of bounds, its metadata reader asserts on unexpected value
// types. No check of the wrapper can foresee all of them, so each step that
// reads the file runs in a child process first (work returns whether it
// succeeded, writing its results to the shared block of the given size):
// a file that brings jxrlib down fails the step, not the caller's program.
bool succeedsInChild(size_t bytes, const std::function<bool(void *shared)> &work,
                     const std::function<void(const void *shared)> &take) {
  bytes = std::max<size_t>(bytes, 1);
  void *shared = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return false;
  const pid_t child = fork();
  if (child == 0) {
    // A fault ends the child quietly, whatever handlers the caller's
    // program installed (crash reporters would take the child for it).
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) signal(sig, SIG_DFL);
    _exit(work(shared) ? 0 : 1);
  }
  int status = 0;
  pid_t waited = -1;
  if (child > 0) do
      waited = waitpid(child, &status, 0);
    while (waited < 0 && errno == EINTR);
  const bool ok = waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (ok && take) take(shared);
  munmap(shared, bytes);
  return ok;
}

uint32_t little(const uint8_t *p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// jxrlib stops the program (an assertion) on a transformation value beyond
// its table, so the first directory's value is checked here first. Layouts
// jxrlib refuses by itself are left to it.
bool transformationUsable(const uint8_t *data, size_t size) {
  const uint32_t kTransformationTag = 0xBC02, kTransformations = 8;
  if (size < 8) return true;
  const uint64_t ifd = little(data + 4, 4);
  if (ifd + 2 > size) return true;
  const uint64_t count = little(data + ifd, 2);
  for (uint64_t i = 0; i < count && ifd + 2 + 12 * (i + 1) <= size; ++i) {
    const uint8_t *entry = data + ifd + 2 + 12 * i;
    if (little(entry, 2) != kTransformationTag) continue;
    const uint32_t type = little(entry + 2, 2);
    const uint32_t value = type == 1 ? entry[8] : type == 3 ? little(entry + 8, 2) : little(entry + 8, 4);
    return value < kTransformations;
  }
  return true;
}

bool readHeader(Decoder &d) {
  if (d.size == 0) {
    d.report.error("The JPEG XR source is empty.");
    return false;
  }
  if (!transformationUsable(d.data, d.size)) {
    d.report.error("Unable to read the JPEG XR header.", WMP_errUnsupportedFormat);
    return false;
  }
  // jxrlib's memory stream only reads its block.
  // The header is read once in a child; only a file that reads there
  // without harm is read here.
  const bool readable = succeedsInChild(
      0,
      [&](void *) {
        // Released before the child ends, so that a leak checker following
        // it finds nothing to report.
        WMPStream *stream = nullptr;
        PKImageDecode *codec = nullptr;
        const bool ok = !Failed(CreateWS_Memory(&stream, const_cast<uint8_t *>(d.data), d.size)) &&
                        !Failed(PKImageDecode_Create_WMP(&codec)) &&
                        !Failed(codec->Initialize(codec, stream));
        if (codec) codec->Release(&codec);
        if (stream) CloseWS_Memory(&stream);
        return ok;
      },
      {});
  if (!readable) {
    d.report.error("Unable to read the JPEG XR header.");
    return false;
  }
  ERR err = CreateWS_Memory(&d.stream, const_cast<uint8_t *>(d.data), d.size);
  if (!Failed(err)) err = PKImageDecode_Create_WMP(&d.codec);
  if (!Failed(err)) err = d.codec->Initialize(d.codec, d.stream);
  if (Failed(err)) {
    d.report.error("Unable to read the JPEG XR header.", int32_t(err));
    return false;
  }
  PKPixelFormatGUID guid;
  I32 width = 0, height = 0;
  if (Failed(d.codec->GetPixelFormat(d.codec, &guid)) || Failed(d.codec->GetSize(d.codec, &width, &height))) {
    d.report.error("Unable to read the JPEG XR header.");
    return false;
  }
  d.format = wmp::decodedFormat(guid);
  if (!d.format) {
    d.report.error("Unsupported JPEG XR pixel format.", WMP_errUnsupportedFormat);
    return false;
  }
  if (width <= 0 || height <= 0) {
    d.report.error("The JPEG XR image has no usable size.");
    return false;
  }
  d.width = uint32_t(width);
  d.height = uint32_t(height);
  d.storedRowBytes = wmp::rowBytes(d.width, d.format->stored, d.format->bits);
  const uint64_t imageBytes = d.storedRowBytes * d.height;
  if (d.storedRowBytes == 0 || d.lineSize() == 0 || imageBytes > kMostImageBytes ||
      imageBytes > uint64_t(d.size) * kMostBytesPerSourceByte + kSmallImageBytes) {
    d.report.error("The JPEG XR image is too large.");
    return false;
  }
  Float rx = 0, ry = 0;
  if (!Failed(d.codec->GetResolution(d.codec, &rx, &ry))) {
    d.xdpi = rx > 0 ? rx : 0;
    d.ydpi = ry > 0 ? ry : 0;
  }
  U32 length = 0;
  if (!Failed(d.codec->GetColorContext(d.codec, nullptr, &length)) && length > 0 && length <= d.size) {
    try {
      d.icc.resize(length);
    } catch (const std::bad_alloc &) {
      d.report.error("Memory allocation error.", WMP_errOutOfMemory);
      return false;
    }
    if (Failed(d.codec->GetColorContext(d.codec, d.icc.data(), &length)) || length != d.icc.size())
      d.icc.clear();
  }
  d.orientation = uint32_t(d.codec->WMP.wmiI.oOrientation);
  d.blackIs1 = d.codec->WMP.wmiSCP.bBlackWhite != 0;
  return true;
}

ERR copyInChild(Decoder &d, const PKRect &rect) {
  const bool ok = succeedsInChild(
      d.pixels.size(),
      [&](void *shared) {
        return !Failed(d.codec->Copy(d.codec, &rect, static_cast<U8 *>(shared), U32(d.storedRowBytes)));
      },
      [&](const void *shared) { memcpy(d.pixels.data(), shared, d.pixels.size()); });
  return ok ? WMP_errSuccess : WMP_errFail;
}

// Whether the coded image (and its alpha plane) lies within the source as
// the file's directory places it. jxrlib decodes a file cut short without
// a complaint, making up what is missing.
bool codedDataPresent(const Decoder &d) {
  const WmpDEMisc &misc = d.codec->WMP.wmiDEMisc;
  const uint64_t size = d.size;
  if (uint64_t(misc.uImageOffset) + misc.uImageByteCount > size) return false;
  return misc.uAlphaByteCount == 0 || uint64_t(misc.uAlphaOffset) + misc.uAlphaByteCount <= size;
}

bool decodeImage(Decoder &d) {
  if (!codedDataPresent(d)) {
    d.report.error("Error in decoding the JPEG XR image: its data is cut short.", WMP_errFileIO);
    return false;
  }
  try {
    d.pixels.resize(size_t(d.storedRowBytes * d.height));
  } catch (const std::bad_alloc &) {
    d.report.error("Memory allocation error.", WMP_errOutOfMemory);
    return false;
  }
  // The whole image at full size, as it is stored: jxrlib leaves these to
  // its caller.
  PKPixelInfo pixel;
  memset(&pixel, 0, sizeof pixel);
  pixel.pGUIDPixFmt = d.format->guid;
  PixelFormatLookup(&pixel, LOOKUP_FORWARD);
  CWMImageInfo &image = d.codec->WMP.wmiI;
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
  d.codec->WMP.wmiSCP.sbSubband = SB_ALL;
  d.codec->WMP.wmiSCP.bVerbose = 0;
  d.codec->WMP.wmiSCP.uAlphaMode = d.format->alpha ? 2 : 0;
  PKRect rect = {0, 0, I32(d.width), I32(d.height)};
  const ERR err = copyInChild(d, rect);
  if (Failed(err)) {
    d.report.error("Error in decoding the JPEG XR image.", int32_t(err));
    return false;
  }
  d.decoded = true;
  return true;
}

uint32_t storedSample(const NativeFormat &f, const uint8_t *row, uint64_t index) {
  if (f.bits == 16) {
    uint16_t v;
    memcpy(&v, row + index * 2, 2);
    return v;
  }
  return row[index];
}

void deliverRow(const Decoder &d, uint64_t y, uint8_t *out) {
  const NativeFormat &f = *d.format;
  const uint8_t *row = d.pixels.data() + y * d.storedRowBytes;
  if (f.bits == 1) {
    // jxrlib hands out 1-bit rows as the file says its bits are: with 1 as
    // black when it is marked so, else with 0 as black, as the caller's are.
    for (uint64_t i = 0; i < d.storedRowBytes; ++i) out[i] = d.blackIs1 ? uint8_t(~row[i]) : row[i];
    const uint32_t spare = (8 - d.width % 8) % 8;
    if (spare) out[d.storedRowBytes - 1] &= uint8_t(0xFF << spare);
    return;
  }
  const bool wide = d.wide();
  uint64_t at = 0;
  for (uint64_t x = 0; x < d.width; ++x) {
    for (uint32_t c = 0; c < f.channels; ++c) {
      const uint32_t s = f.bgr && c < 3 ? 2 - c : c;
      const uint32_t v = storedSample(f, row, x * f.stored + s);
      if (wide) {
        const uint16_t w = uint16_t(v);
        memcpy(out + at, &w, 2);
        at += 2;
      } else {
        out[at++] = f.bits == 16 ? wmp::reduceSample(uint16_t(v)) : uint8_t(v);
      }
    }
  }
}

Decoder *decoderOf(void *handle) { return static_cast<Decoder *>(handle); }

}  // namespace

UVOWMP_API int wmpDecodeInit(void *record, void **handle, const wmpInputDescription *desc, int32_t version,
                             int32_t flags, void *reserved) {
  if (!handle || !desc) return -1;
  *handle = nullptr;
  std::unique_ptr<Decoder> d(new (std::nothrow) Decoder);
  if (!d) {
    wmp::Reporter r;
    r.take(*desc);
    r.error("Memory allocation error.", WMP_errOutOfMemory);
    return -1;
  }
  d->report.take(*desc);
  d->outputbits = desc->outputbits == 16 ? 16 : 8;
  if (!readSource(*d, *desc) || !readHeader(*d)) return -1;
  *handle = d.release();
  return 0;
}

UVOWMP_API int wmpDecodeGetImageInfo(void *handle, wmpImageInfo *info) {
  Decoder *d = decoderOf(handle);
  if (!d || !info) return -1;
  memset(info, 0, sizeof *info);
  info->width = d->width;
  info->height = d->height;
  info->pixelformat = d->format->family;
  info->bitspersample = d->format->bits;
  info->channels = d->format->channels;
  info->alpha = d->format->alpha ? 1 : 0;
  info->linesize = uint32_t(d->lineSize());
  info->xdpi = d->xdpi;
  info->ydpi = d->ydpi;
  info->iccprofilelen = d->icc.size();
  info->iccprofile = d->icc.empty() ? nullptr : d->icc.data();
  info->imageinfo = d->orientation;
  return 0;
}

UVOWMP_API int wmpDecodeSetOutputBitsPerSample(void *handle, uint32_t bits) {
  Decoder *d = decoderOf(handle);
  if (!d) return -1;
  if (bits != 8 && bits != 16) {
    d->report.error("Only 8 or 16 bits per output sample can be asked.", WMP_errInvalidArgument);
    return -1;
  }
  d->outputbits = bits;
  return 0;
}

UVOWMP_API int wmpDecode(void *record, void *handle, uint64_t rows, uint64_t buffersize, uint8_t *buffer,
                         uint64_t *produced) {
  Decoder *d = decoderOf(handle);
  if (!d || !buffer || !produced) return -1;
  *produced = 0;
  if (d->nextRow >= d->height) {
    d->report.error("No more rows to decode.");
    return -1;
  }
  const uint64_t count = std::min<uint64_t>(rows, d->height - d->nextRow);
  const uint64_t line = d->lineSize();
  if (count == 0 || count > buffersize / line) {
    d->report.error("The buffer is too small for the rows asked.", WMP_errBufferOverflow);
    return -1;
  }
  if (!d->decoded && !decodeImage(*d)) return -1;
  for (uint64_t r = 0; r < count; ++r) deliverRow(*d, d->nextRow + r, buffer + r * line);
  d->nextRow += count;
  *produced = count;
  return 0;
}

UVOWMP_API int wmpDecodeEnd(void *record, void **handle) {
  if (!handle) return -1;
  delete decoderOf(*handle);
  *handle = nullptr;
  return 0;
}
