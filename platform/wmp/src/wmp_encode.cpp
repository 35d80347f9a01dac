// The encoder of the wrapper: rows are gathered in jxrlib's layout as they
// arrive (16-bit rows reduced when the format is 8-bit, gray with alpha
// expanded to RGB with alpha, 1-bit rows turned to 1 as black), the image is
// encoded whole into memory when it ends, and the encoded bytes then go to
// the destination.
#include <stdio.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "wmp_internal.h"

namespace {

using wmp::NativeFormat;

// Limit for the image in jxrlib's layout, checked in describeImage before the buffer is allocated.
// Exactly 2^31 bytes still passes.
const uint64_t kMostImageBytes = uint64_t(1) << 31;

struct Encoder {
  wmp::Reporter report;
  wmpAllocFn allocfn = nullptr;
  uint32_t kind = 0;
  FILE *file = nullptr;  // a file the wrapper opened by name
  std::string path;      // its name
  // Set by writeResult once a file or stream has taken every byte; until then the destructor
  // removes a file named by path.
  bool written = false;
  FILE *stream = nullptr;  // the caller's stream
  uint8_t **block = nullptr;
  uint32_t *blocksize = nullptr;
  const NativeFormat *format = nullptr;
  bool grayAlpha = false;  // rows are gray and alpha
  bool blackIs1 = false;
  uint32_t rowbits = 8;  // bits of the rows handed over
  uint32_t width = 0, height = 0;
  float xdpi = 0, ydpi = 0;
  uint8_t quantiser = 1;
  uint64_t linesize = 0;  // bytes of a row handed over
  uint64_t storedRowBytes = 0;
  std::vector<uint8_t> pixels;  // the image in jxrlib's layout
  // Rows stored so far: where wmpEncode writes next, and what wmpEncodeEnd compares with height.
  uint64_t rows = 0;

  // A file the wrapper made is removed unless the whole image went in.
  ~Encoder() {
    if (file) fclose(file);
    if (!path.empty() && !written) remove(path.c_str());
  }
};

Encoder *encoderOf(void *handle) { return static_cast<Encoder *>(handle); }

bool openDestination(Encoder &e, const wmpOutputDescription &desc) {
  e.kind = desc.kind;
  switch (desc.kind) {
    case wmpKINDFILENAME:
      if (!desc.dest.filename) break;
      e.file = fopen(desc.dest.filename, "wb");
      if (!e.file) {
        e.report.error("Unable to create the JPEG XR file.", WMP_errFileIO);
        return false;
      }
      // Set only after fopen succeeds, so a file that could not be opened is never removed by the
      // destructor.
      e.path = desc.dest.filename;
      return true;
    case wmpKINDSTREAM:
      if (!desc.dest.stream) break;
      // The stream stays the caller's: it is written and flushed, but only e.file is ever closed
      // here.
      e.stream = desc.dest.stream;
      return true;
    case wmpKINDMEMORY:
      if (!desc.block || !desc.blocksize || !desc.allocfn) break;
      // Both pointers are written through only in writeResult, so they must stay valid until
      // wmpEncodeEnd returns.
      e.block = desc.block;
      e.blocksize = desc.blocksize;
      e.allocfn = desc.allocfn;
      return true;
    default:
      break;
  }
  e.report.error("Unsupported JPEG XR destination.", WMP_errInvalidArgument);
  return false;
}

// Splits the caller's pixel format into a family and a sample size, looks up the jxrlib format for
// them, checks the row layout against it and allocates the whole image. Nothing outside the
// Encoder is touched, so a refusal needs no undoing.
bool describeImage(Encoder &e, const wmpOutputDescription &desc) {
  if (desc.bitspersample != 1 && desc.bitspersample != 8 && desc.bitspersample != 16) {
    e.report.error("Rows must have 1, 8 or 16 bits per sample.", WMP_errInvalidArgument);
    return false;
  }
  uint32_t family = desc.pixelformat;
  uint32_t bits = 8;
  uint32_t channels = desc.channels;
  switch (desc.pixelformat) {
    case wmpRGB16:
    case wmpRGBA16:
    case wmpCMYK16:
    case wmpNChannel16:
    case wmpNChannelAlpha16:
      // Relies on each of these 16-bit enumerators coming directly after its 8-bit one; gray is
      // mapped by name below. Keep that order when adding formats.
      family = desc.pixelformat - 1;
      bits = 16;
      break;
    case wmpGray16:
      family = wmpGray8;
      bits = 16;
      break;
    case wmpGrayAlpha8:
    case wmpGrayAlpha16:
      e.grayAlpha = true;
      family = wmpRGBA8;
      bits = desc.pixelformat == wmpGrayAlpha16 ? 16 : 8;
      break;
    case wmpBlackWhite:
      bits = 1;
      break;
    default:
      break;
  }
  e.format = family <= wmpNChannelAlpha16 ? wmp::encodedFormat(family, bits, channels) : nullptr;
  if (!e.format) {
    e.report.error("Unsupported JPEG XR pixel format.", WMP_errUnsupportedFormat);
    return false;
  }
  e.rowbits = desc.bitspersample;
  // 1-bit rows go only with the 1-bit format, and a 16-bit format needs 16-bit rows. An 8-bit
  // format takes 8-bit rows or 16-bit ones, which storeRow reduces.
  if ((bits == 1) != (e.rowbits == 1) || (bits == 16 && e.rowbits != 16)) {
    e.report.error("The rows do not have the bits per sample of the pixel format.", WMP_errInvalidArgument);
    return false;
  }
  const uint32_t rowSamples = e.grayAlpha ? 2 : e.format->channels;
  e.width = desc.width;
  e.height = desc.height;
  e.linesize = desc.linesize;
  e.storedRowBytes = wmp::rowBytes(e.width, e.format->stored, e.format->bits);
  // Width and height must also fit the signed I32 values that SetSize takes.
  if (e.height == 0 || e.storedRowBytes == 0 || e.height > INT32_MAX || e.width > INT32_MAX ||
      e.storedRowBytes * e.height > kMostImageBytes) {
    e.report.error("The image is too large for the JPEG XR encoder.");
    return false;
  }
  // The caller's rows are measured by their own samples, not the stored ones: 100 pixels of 16-bit
  // gray with alpha are 100 * 2 * 2 = 400 bytes, though they are stored as RGB with alpha.
  if (e.linesize != wmp::rowBytes(e.width, rowSamples, e.rowbits)) {
    e.report.error("The line size does not fit the pixel format.", WMP_errInvalidArgument);
    return false;
  }
  e.blackIs1 = desc.blackis1 != 0;
  e.quantiser = desc.quantiser ? desc.quantiser : 1;
  e.xdpi = desc.xdpi;
  e.ydpi = desc.ydpi;
  try {
    e.pixels.resize(size_t(e.storedRowBytes * e.height));
  } catch (const std::bad_alloc &) {
    e.report.error("Memory allocation error.", WMP_errOutOfMemory);
    return false;
  }
  return true;
}

// Reads by memcpy because the caller's rows need not be aligned for 16-bit access. The index
// counts samples, not bytes.
uint32_t rowSample(const uint8_t *row, uint64_t index, uint32_t bits) {
  if (bits == 16) {
    uint16_t v;
    memcpy(&v, row + index * 2, 2);
    return v;
  }
  return row[index];
}

// Converts one row into its place in pixels. Samples are packed f.channels to a pixel in the
// caller's order, with no padding sample and no swap of red and blue, so a format chosen for
// encoding must be laid out that way.
void storeRow(Encoder &e, const uint8_t *in, uint8_t *out) {
  const NativeFormat &f = *e.format;
  if (f.bits == 1) {
    // jxrlib takes 1 as black.
    for (uint64_t i = 0; i < e.storedRowBytes; ++i) out[i] = e.blackIs1 ? in[i] : uint8_t(~in[i]);
    return;
  }
  const uint32_t inSamples = e.grayAlpha ? 2 : f.channels;
  uint64_t at = 0;
  for (uint64_t x = 0; x < e.width; ++x) {
    for (uint32_t c = 0; c < f.channels; ++c) {
      // Gray with alpha: the gray in red, green and blue, then the alpha.
      const uint32_t s = e.grayAlpha ? (c < 3 ? 0 : 1) : c;
      // For gray with alpha, pixel 3 has its samples at 6 and 7; a pixel of gray 40 and alpha 200
      // is stored as 40, 40, 40, 200.
      const uint32_t v = rowSample(in, x * inSamples + s, e.rowbits);
      if (f.bits == 16) {
        const uint16_t w = uint16_t(v);
        memcpy(out + at, &w, 2);
        at += 2;
      } else {
        out[at++] = e.rowbits == 16 ? wmp::reduceSample(uint16_t(v)) : uint8_t(v);
      }
    }
  }
}

// Codec settings as jxrlib's own encoder program makes them, with the
// caller's quantiser.
void codecSettings(const Encoder &e, CWMIStrCodecParam &p) {
  // Settings not assigned below stay zero.
  memset(&p, 0, sizeof p);
  PKPixelInfo pixel;
  memset(&pixel, 0, sizeof pixel);
  pixel.pGUIDPixFmt = e.format->guid;
  PixelFormatLookup(&pixel, LOOKUP_FORWARD);
  p.bVerbose = 0;
  // RGB is coded as luma and chroma at full chroma resolution; other colour formats are coded as
  // they are.
  p.cfColorFormat = pixel.cfColorFormat == CF_RGB ? YUV_444 : pixel.cfColorFormat;
  p.bdBitDepth = BD_LONG;
  p.bfBitstreamFormat = FREQUENCY;
  p.bProgressiveMode = 1;
  // The overlap filter, which smooths block edges, is left out at quantiser 1, the finest step,
  // and is used from 2 up.
  p.olOverlap = e.quantiser == 1 ? OL_NONE : OL_ONE;
  p.sbSubband = SB_ALL;
  p.cChannel = pixel.cChannel;
  // 2 codes the alpha plane along with the image, the same value decodeWhole uses for reading.
  p.uAlphaMode = e.format->alpha ? 2 : 0;
  p.uiDefaultQPIndex = e.quantiser;
  p.uiDefaultQPIndexAlpha = e.quantiser;
  p.bBlackWhite = e.format->bits == 1;
}

// Each step runs only if the ones before it succeeded, so err keeps the first failure for the
// report.
bool encodeImage(Encoder &e, std::vector<uint8_t> &encoded) {
  wmp::GrowingStream stream;
  stream.open(&encoded);
  PKImageEncode *codec = nullptr;
  ERR err = PKImageEncode_Create_WMP(&codec);
  if (!Failed(err)) {
    CWMIStrCodecParam settings;
    codecSettings(e, settings);
    err = codec->Initialize(codec, &stream.ws, &settings, sizeof settings);
  }
  if (!Failed(err)) err = codec->SetPixelFormat(codec, *e.format->guid);
  if (!Failed(err)) {
    codec->WMP.wmiSCP.bBlackWhite = e.format->bits == 1;
    err = codec->SetSize(codec, I32(e.width), I32(e.height));
  }
  if (!Failed(err)) err = codec->SetResolution(codec, e.xdpi, e.ydpi);
  // The whole image goes in one call, with storedRowBytes as the distance between rows.
  if (!Failed(err)) err = codec->WritePixels(codec, U32(e.height), e.pixels.data(), U32(e.storedRowBytes));
  // Runs after a failure too, and while stream is still alive, since the codec was given a pointer
  // to it.
  if (codec) codec->Release(&codec);
  if (Failed(err)) {
    e.report.error("Error in encoding the JPEG XR image.", int32_t(err));
    return false;
  }
  return true;
}

bool writeResult(Encoder &e, const std::vector<uint8_t> &encoded) {
  switch (e.kind) {
    case wmpKINDFILENAME:
    case wmpKINDSTREAM: {
      FILE *fp = e.file ? e.file : e.stream;
      // The flush brings out write errors still held in the stdio buffer, which matters for the
      // caller's stream because it is not closed here.
      const bool ok = fwrite(encoded.data(), 1, encoded.size(), fp) == encoded.size() && fflush(fp) == 0;
      if (e.file) {
        const bool closed = fclose(e.file) == 0;
        // Cleared even when closing fails, or the destructor would close the file a second time.
        e.file = nullptr;
        if (!closed) break;
      }
      if (!ok) break;
      e.written = true;
      return true;
    }
    case wmpKINDMEMORY: {
      // The size is handed back in 32 bits, so a larger result is reported as a write failure.
      if (encoded.size() > UINT32_MAX) break;
      // The block comes from the caller's allocator and passes to the caller, whose pointer is set
      // only once the copy is complete.
      auto *block = static_cast<uint8_t *>(e.allocfn(encoded.size()));
      if (!block) {
        e.report.error("Memory allocation error.", WMP_errOutOfMemory);
        return false;
      }
      memcpy(block, encoded.data(), encoded.size());
      *e.block = block;
      *e.blocksize = uint32_t(encoded.size());
      return true;
    }
    default:
      break;
  }
  e.report.error("Unable to write the JPEG XR image.", WMP_errFileIO);
  return false;
}

}  // namespace

UVOWMP_API int wmpEncodeInit(void *record, void **handle, const wmpOutputDescription *desc, int32_t version,
                             int32_t flags, void *reserved) {
  if (!handle || !desc) return -1;
  *handle = nullptr;
  std::unique_ptr<Encoder> e(new (std::nothrow) Encoder);
  if (!e) {
    wmp::Reporter r;
    r.take(*desc);
    r.error("Memory allocation error.", WMP_errOutOfMemory);
    return -1;
  }
  e->report.take(*desc);
  // The description is checked first: opening with "wb" empties an existing file, which a refused
  // image should leave alone.
  if (!describeImage(*e, *desc) || !openDestination(*e, *desc)) return -1;
  *handle = e.release();
  return 0;
}

// Here rows is the number of rows and count the number of bytes. A refused call stores nothing,
// and a null bytes is accepted only with zero rows.
UVOWMP_API int wmpEncode(void *record, void *handle, uint64_t rows, uint64_t count, const uint8_t *bytes) {
  Encoder *e = encoderOf(handle);
  if (!e || (!bytes && rows)) return -1;
  // The stored count never passes height, so the subtraction cannot wrap.
  if (rows > e->height - e->rows) {
    e->report.error("More rows than the image has.", WMP_errBufferOverflow);
    return -1;
  }
  // Dividing avoids overflow in rows * linesize. With 300-byte lines, 1000 bytes allow 3 rows; the
  // 100 left over are ignored.
  if (count / e->linesize < rows) {
    e->report.error("Fewer bytes than the rows need.", WMP_errInvalidArgument);
    return -1;
  }
  for (uint64_t r = 0; r < rows; ++r, ++e->rows)
    storeRow(*e, bytes + r * e->linesize, e->pixels.data() + e->rows * e->storedRowBytes);
  return 0;
}

UVOWMP_API int wmpEncodeEnd(void *record, void **handle) {
  if (!handle) return -1;
  // Ownership is taken back here, so every return frees the encoder, and its destructor removes a
  // file that was not completed.
  std::unique_ptr<Encoder> e(encoderOf(*handle));
  *handle = nullptr;
  if (!e) return 0;
  if (e->rows != e->height) {
    e->report.error("The JPEG XR image ended before its last row.");
    return -1;
  }
  std::vector<uint8_t> encoded;
  try {
    // Only a first guess to save regrowth: 1,000,000 bytes of pixels reserve 254,096. A failure is
    // ignored because the buffer can still start smaller and grow.
    encoded.reserve(size_t(e->pixels.size() / 4 + 4096));
  } catch (const std::bad_alloc &) {
  }
  if (!encodeImage(*e, encoded)) return -1;
  return writeResult(*e, encoded) ? 0 : -1;
}
