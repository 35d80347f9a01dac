// The decoder of the wrapper: the source is read whole (jxrlib seeks while
// it decodes), the image is decoded whole on the first rows asked, and rows
// are handed out converted to the caller's layout: RGB order, no padding
// sample, 16-bit samples reduced to 8 bits unless 16 are asked, and 1-bit
// rows with 0 as black.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "uvo_process.h"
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
  wmp::Codec jxr;  // jxrlib's decoder over data, for the header
  wmp::StoredLayout stored;
  const NativeFormat *format = nullptr;
  uint32_t width = 0, height = 0;
  float xdpi = 0, ydpi = 0;
  std::vector<uint8_t> icc;
  uint32_t orientation = 0;
  bool blackIs1 = false;  // 1-bit samples: the file marks 1 as black
  uint32_t outputbits = 8;
  bool keepAlpha = false;  // rows carry the alpha sample of an image with alpha
  uint64_t memoryLimit = kMostImageBytes;
  std::vector<uint8_t> pixels;  // the decoded image in jxrlib's layout
  bool decoded = false;
  uint64_t nextRow = 0;

  bool wide() const { return format->bits == 16 && outputbits == 16; }
  uint32_t deliveredBits() const { return format->bits == 16 && !wide() ? 8 : format->bits; }
  // The alpha sample is the last of a pixel in every layout that has one.
  uint32_t deliveredChannels() const { return format->channels - (format->alpha && !keepAlpha ? 1 : 0); }
  uint64_t lineSize() const { return wmp::rowBytes(width, deliveredChannels(), deliveredBits()); }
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
// lets jxrlib read the file runs first in the wrapper's decoding program
// (wmpdecode), started through posix_spawn, which allocates nothing between
// its fork and the exec, and so is safe while other threads run. The
// program is handed the source through a socket and writes its result
// (out, of outBytes) back: a file that brings jxrlib down fails the step,
// not the caller's program.

// Reads exactly size bytes, and then the end of the stream.
bool receiveExactly(int fd, uint8_t *out, size_t size) {
  size_t got = 0;
  for (;;) {
    uint8_t spare;
    uint8_t *at = got < size ? out + got : &spare;
    const ssize_t n = recv(fd, at, got < size ? size - got : 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0 && got == size;
    if (got == size) return false;  // more than was asked
    got += size_t(n);
  }
}

const std::string &decodingProgram() {
  static const std::string program =
      uvo_process::helperProgram(reinterpret_cast<const void *>(&decodingProgram), "wmpdecode");
  return program;
}

bool succeedsInProgram(const Decoder &d, const std::vector<std::string> &options, uint8_t *out,
                       size_t outBytes) {
  if (decodingProgram().empty()) return false;
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
  std::vector<std::string> arguments{decodingProgram()};
  arguments.insert(arguments.end(), options.begin(), options.end());
  const pid_t child = uvo_process::startChildOn(arguments, ends[1]);
  close(ends[1]);
  // The program reads the whole source before it writes anything.
  const bool exchanged = child > 0 && wmp::sendAll(ends[0], d.data, d.size) &&
                         shutdown(ends[0], SHUT_WR) == 0 && receiveExactly(ends[0], out, outBytes);
  close(ends[0]);
  return uvo_process::waitChild(child) == 0 && exchanged;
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

// What decoding holds at once, in this program and in the decoding program
// alike: the image as jxrlib stores it, and jxrlib's own buffers beside it,
// a few rows of macroblocks (16 pixel rows) of 32-bit coefficients for
// every stored channel.
uint64_t decodingBytes(const wmp::StoredLayout &stored) {
  const uint64_t kMacroblockRows = 16, kCoefficientBytes = 4, kStripesHeld = 4;
  const uint64_t macroblockWidth = (uint64_t(stored.width) + 15) / 16 * 16;
  const uint64_t working =
      macroblockWidth * kMacroblockRows * kCoefficientBytes * stored.format->stored * kStripesHeld;
  return stored.rowBytes * stored.height + working;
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
  if (!succeedsInProgram(d, {"--check"}, nullptr, 0)) {
    d.report.error("Unable to read the JPEG XR header.");
    return false;
  }
  const ERR err = d.jxr.open(d.data, d.size);
  if (Failed(err)) {
    d.report.error("Unable to read the JPEG XR header.", int32_t(err));
    return false;
  }
  switch (wmp::readLayout(d.jxr.decoder, d.stored)) {
    case wmp::LayoutFault::none:
      break;
    case wmp::LayoutFault::unreadable:
      d.report.error("Unable to read the JPEG XR header.");
      return false;
    case wmp::LayoutFault::unsupportedFormat:
      d.report.error("Unsupported JPEG XR pixel format.", WMP_errUnsupportedFormat);
      return false;
    case wmp::LayoutFault::noSize:
      d.report.error("The JPEG XR image has no usable size.");
      return false;
  }
  d.format = d.stored.format;
  d.width = d.stored.width;
  d.height = d.stored.height;
  const uint64_t imageBytes = d.stored.rowBytes * d.height;
  if (d.stored.rowBytes == 0 || d.lineSize() == 0 || imageBytes > kMostImageBytes ||
      imageBytes > uint64_t(d.size) * kMostBytesPerSourceByte + kSmallImageBytes) {
    d.report.error("The JPEG XR image is too large.");
    return false;
  }
  const uint64_t need = decodingBytes(d.stored);
  if (need > d.memoryLimit) {
    const std::string text = "The JPEG XR image needs " + std::to_string(need) + " bytes, more than the " +
                             std::to_string(d.memoryLimit) +
                             " bytes an image may hold in memory (QIL_setImageMemoryLimit, --memory-limit).";
    d.report.error(text.c_str(), WMP_errOutOfMemory);
    return false;
  }
  Float rx = 0, ry = 0;
  if (!Failed(d.jxr.decoder->GetResolution(d.jxr.decoder, &rx, &ry))) {
    d.xdpi = rx > 0 ? rx : 0;
    d.ydpi = ry > 0 ? ry : 0;
  }
  U32 length = 0;
  if (!Failed(d.jxr.decoder->GetColorContext(d.jxr.decoder, nullptr, &length)) && length > 0 &&
      length <= d.size) {
    try {
      d.icc.resize(length);
    } catch (const std::bad_alloc &) {
      d.report.error("Memory allocation error.", WMP_errOutOfMemory);
      return false;
    }
    if (Failed(d.jxr.decoder->GetColorContext(d.jxr.decoder, d.icc.data(), &length)) ||
        length != d.icc.size())
      d.icc.clear();
  }
  d.orientation = uint32_t(d.jxr.decoder->WMP.wmiI.oOrientation);
  d.blackIs1 = d.jxr.decoder->WMP.wmiSCP.bBlackWhite != 0;
  return true;
}

// Whether the coded image (and its alpha plane) lies within the source as
// the file's directory places it. jxrlib decodes a file cut short without
// a complaint, making up what is missing. jxrlib's own encoder (JxrEncApp,
// and every program on its library) records where the alpha plane ends,
// which is where its file ends, in place of the plane's byte count: a
// count past the plane's offset that the source reaches is taken as that
// end.
bool codedDataPresent(const Decoder &d) {
  const WmpDEMisc &misc = d.jxr.decoder->WMP.wmiDEMisc;
  const uint64_t size = d.size;
  if (uint64_t(misc.uImageOffset) + misc.uImageByteCount > size) return false;
  const uint64_t alphaOffset = misc.uAlphaOffset, alphaCount = misc.uAlphaByteCount;
  if (alphaCount == 0 || alphaOffset + alphaCount <= size) return true;
  return alphaOffset < alphaCount && alphaCount <= size;
}

bool decodeImage(Decoder &d) {
  if (!codedDataPresent(d)) {
    d.report.error("Error in decoding the JPEG XR image: its data is cut short.", WMP_errFileIO);
    return false;
  }
  try {
    d.pixels.resize(size_t(d.stored.rowBytes * d.height));
  } catch (const std::bad_alloc &) {
    d.report.error("Memory allocation error.", WMP_errOutOfMemory);
    return false;
  }
  if (!succeedsInProgram(d, {"--decode", std::to_string(d.pixels.size())}, d.pixels.data(),
                         d.pixels.size())) {
    d.report.error("Error in decoding the JPEG XR image.", WMP_errFail);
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
  const uint8_t *row = d.pixels.data() + y * d.stored.rowBytes;
  if (f.bits == 1) {
    // jxrlib hands out 1-bit rows as the file says its bits are: with 1 as
    // black when it is marked so, else with 0 as black, as the caller's are.
    for (uint64_t i = 0; i < d.stored.rowBytes; ++i) out[i] = d.blackIs1 ? uint8_t(~row[i]) : row[i];
    const uint32_t spare = (8 - d.width % 8) % 8;
    if (spare) out[d.stored.rowBytes - 1] &= uint8_t(0xFF << spare);
    return;
  }
  const bool wide = d.wide();
  uint64_t at = 0;
  const uint32_t channels = d.deliveredChannels();
  for (uint64_t x = 0; x < d.width; ++x) {
    for (uint32_t c = 0; c < channels; ++c) {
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
  d->keepAlpha = desc->keepalpha != 0;
  if (desc->memorylimit != 0) d->memoryLimit = desc->memorylimit;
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
  info->channels = d->deliveredChannels();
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
