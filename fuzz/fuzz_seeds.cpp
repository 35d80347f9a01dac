// Seeds: small images written by the translation library's own writers
// (and libuvoqil's PDF output), headerless streams with the geometry in
// front, PSD and PSB documents laid out byte by byte (the library reads
// them but writes none), and JBIG2 files around the library's own G4 data.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "fuzz_targets.h"
#include "pdf_image_encoders.h"
#include "raw_fixture.h"
#include "ryxcore.h"
#include "uvoqil.h"

namespace uvo_fuzz {
namespace {

// Describes a raw picture without its pixels, which pixelsOf makes from these numbers. bits is the
// depth of one sample: 1 goes with ryxRAWBILEVEL, and other layouts need a multiple of 8, since
// rowBytesOf divides by 8 and would get empty rows from less.
struct Image {
  int32_t layout;  // ryx_rawcolorspace
  int32_t cols, rows, bits;
};

int32_t channelsOf(int32_t layout) {
  return layout == ryxRAWRGB ? 3 : layout == ryxRAWCMYK ? 4 : layout == ryxRAWGRAYALPHA ? 2 : 1;
}

// Bytes in one raw row. Bilevel pixels are packed eight to a byte with the last byte padded, so 45
// columns take (45 + 7) / 8 = 6 bytes; 11 gray columns of 16 bits take 11 * 1 * 2 = 22.
uint64_t rowBytesOf(const Image &im) {
  return im.layout == ryxRAWBILEVEL ? (uint64_t(im.cols) + 7) / 8
                                    : uint64_t(im.cols) * channelsOf(im.layout) * (im.bits / 8);
}

// A smooth pattern with an edge, so that coders have something to do.
Bytes pixelsOf(const Image &im) {
  Bytes out(rowBytesOf(im) * im.rows);
  for (size_t i = 0; i < out.size(); ++i) {
    // x counts bytes in the row, not pixels, so the samples of one colour pixel differ too. The
    // sum wraps at 256, and the edge runs along the diagonal: x = 3, y = 1 gives 27 + 5 + 128 =
    // 160.
    const size_t y = i / rowBytesOf(im), x = i % rowBytesOf(im);
    out[i] = uint8_t(x * 9 + y * 5 + (x > y ? 0x80 : 0));
  }
  return out;
}

// The image encoded by the translation library's writer of format.
Bytes encode(int32_t format, const Image &im) {
  // malloc and free are handed over so that the free below matches the allocator of the
  // destination block.
  ryx_info *info = _ryxCreateInfo(malloc, free, realloc, nullptr, nullptr, nullptr, 0, RYX_VERSION_MAJOR,
                                  RYX_VERSION_MINOR, RYX_VERSION_MICRO);
  if (info == nullptr) return {};
  const Bytes raw = pixelsOf(im);
  uint8_t *block = nullptr;
  uint32_t length = 0;
  Bytes out;
  // The calls stop at the first one that fails, which leaves out empty; callers take an empty
  // result as "no seed".
  if (ryxSetRawSourceInfo(info, im.layout, im.cols, im.rows) && ryxSetSourceBitsPerSample(info, im.bits) &&
      ryxSetSourceBuffer(info, raw.data(), uint32_t(raw.size())) && ryxSetDestinationType(info, format) &&
      ryxSetDestinationBuffer(info, &block, &length) && ryxTranslate(info) && block != nullptr)
    out.assign(block, block + length);
  // Reached after a failure as well: block is then freed if it was set, and free does nothing on
  // null. The bytes were copied into out before this.
  free(block);
  ryxDestroyInfo(&info);
  return out;
}

// The widths are all odd, so that rows end off the round boundaries: a kBilevel row leaves 3 of
// its 48 bits as padding.
const Image kGray{ryxRAWGRAY, 23, 17, 8};
const Image kRgb{ryxRAWRGB, 19, 13, 8};
const Image kBilevel{ryxRAWBILEVEL, 45, 21, 1};
const Image kGray16{ryxRAWGRAY, 11, 7, 16};
const Image kCmyk{ryxRAWCMYK, 9, 8, 8};

// An image the writer can't encode is left out, so the result may be shorter than the list, or
// empty.
std::vector<Bytes> encodeAll(int32_t format, std::initializer_list<Image> images) {
  std::vector<Bytes> out;
  for (const Image &im : images) {
    Bytes b = encode(format, im);
    if (!b.empty()) out.push_back(b);
  }
  return out;
}

// Puts the six geometry bytes that decodeQilHeaderless reads in front of each stream. kRgb gets
// 19, 0, 13, 0, 0x12, 0, where 0x12 is channels - 1 = 2 with depth code 1 above it. With extra
// left at 0 the decoder sets no predictor.
std::vector<Bytes> headerless(int32_t format, std::initializer_list<Image> images, uint32_t extra = 0) {
  std::vector<Bytes> out;
  for (const Image &im : images) {
    Bytes b = encode(format, im);
    if (b.empty()) continue;
    Bytes seed = headerlessPrefix(uint32_t(im.cols), uint32_t(im.rows), uint32_t(channelsOf(im.layout)),
                                  uint32_t(im.bits), extra);
    seed.insert(seed.end(), b.begin(), b.end());
    out.push_back(seed);
  }
  return out;
}

// Appends the low bytes of v, highest first: 768 in 4 bytes becomes 0, 0, 3, 0. i must be signed,
// because the loop ends at -1.
void putBig(Bytes &b, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}

// A PSD (version 1) or PSB (version 2) document, raw or with PackBits rows.
Bytes psdDocument(uint16_t version, uint16_t mode, uint16_t channels, uint32_t cols, uint32_t rows,
                  uint16_t depth, bool packBits) {
  Bytes b = {'8', 'B', 'P', 'S'};
  // The version ends up in bytes 4 and 5; decodePsdReader looks at byte 5 to choose between PSD
  // and PSB.
  putBig(b, version, 2);
  b.insert(b.end(), 6, 0);
  putBig(b, channels, 2);
  putBig(b, rows, 4);
  putBig(b, cols, 4);
  putBig(b, depth, 2);
  putBig(b, mode, 2);
  if (mode == 2) {  // indexed: a palette of 256 red, green and blue entries
    putBig(b, 768, 4);
    for (int i = 0; i < 768; ++i) b.push_back(uint8_t(i * 7));
  } else {
    putBig(b, 0, 4);
  }
  putBig(b, 0, 4);                     // image resources
  putBig(b, 0, version == 2 ? 8 : 4);  // layer and mask information
  putBig(b, packBits ? 1 : 0, 2);
  // Bytes in a row of one channel, as the channels are stored one after another, not interleaved.
  // That is why the loops below run over channels * rows rows.
  const uint32_t rowBytes = cols * (depth / 8);
  // The lengths of all packed rows come before any row data. Each is rowBytes + 1, counting the
  // control byte: 2 channels of 4 rows, 9 bytes wide, give 8 entries of 10.
  if (packBits) {
    // Every row a single literal run (rows are at most 128 bytes here).
    for (uint32_t i = 0; i < uint32_t(channels) * rows; ++i) putBig(b, rowBytes + 1, version == 2 ? 4 : 2);
    for (uint32_t i = 0; i < uint32_t(channels) * rows; ++i) {
      // A control byte n up to 127 announces n + 1 literal bytes; a row over 128 bytes would turn
      // it into a repeat or a no-op.
      b.push_back(uint8_t(rowBytes - 1));
      for (uint32_t x = 0; x < rowBytes; ++x) b.push_back(uint8_t(x * 11 + i));
    }
  } else {
    for (uint32_t i = 0; i < uint32_t(channels) * rows * rowBytes; ++i) b.push_back(uint8_t(i * 3));
  }
  return b;
}

// Covers RGB, gray with an extra channel, 16-bit CMYK and indexed colour, with raw and packed rows
// both present.
std::vector<Bytes> psdSeeds(uint16_t version) {
  return {psdDocument(version, 3, 3, 7, 5, 8, false), psdDocument(version, 1, 2, 9, 4, 8, true),
          psdDocument(version, 4, 4, 5, 3, 16, false), psdDocument(version, 2, 1, 6, 6, 8, true)};
}

std::vector<Bytes> jbig2Seeds() {
  const Bytes g4 = encode(ryxG4, kBilevel);
  if (g4.empty()) return {};
  const std::string file =
      uvo_test::jbig2FileMmr(std::string(g4.begin(), g4.end()), kBilevel.cols, kBilevel.rows);
  return {Bytes(file.begin(), file.end())};
}

// A PDF page written by libuvoqil's PDF output, read back from its file.
Bytes pdfPage(uint32_t channels, uint32_t bits, uint32_t compression) {
  const char *dir = getenv("TMPDIR");
  // The process id keeps processes running side by side off each other's file. Calls within one
  // process can share the name, since each removes its file before returning.
  const std::string name =
      std::string(dir && *dir ? dir : "/tmp") + "/uvo_fuzz_seed_" + std::to_string(getpid()) + ".pdf";
  const Image im{bits == 1 ? ryxRAWBILEVEL : channels == 3 ? ryxRAWRGB : ryxRAWGRAY, 24, 16, int32_t(bits)};
  Bytes raw = pixelsOf(im);
  ProcessADT *p = QIL_createProcessADT();
  if (p == nullptr) return {};
  int rc = QIL_setBufferIn(p, raw.data(), uint32_t(raw.size()), QIL_ImageRaw, uint32_t(im.rows),
                           uint32_t(im.cols), channels, 1, bits, 0, 0);
  if (rc == 0) rc = QIL_setFileNameOut(p, name.c_str(), QIL_ImagePdf, 1);
  if (rc == 0) QIL_setCompressionType(p, compression);
  if (rc == 0) rc = QIL_doProcess(p);
  QIL_destroyProcessADT(&p);
  std::ifstream f(name, std::ios::binary);
  // The file counts only if every checked step succeeded, so a partly written PDF never becomes a
  // seed; it is removed either way.
  Bytes out = rc == 0 ? Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()) : Bytes();
  unlink(name.c_str());
  return out;
}

}  // namespace

std::vector<Bytes> imageSeeds(const char *target) {
  const std::string t = target;
  if (t == "jpeg") return encodeAll(ryxJPEG, {kGray, kRgb, kCmyk});
  if (t == "tiff") return encodeAll(ryxTIFF, {kGray, kRgb, kBilevel, kGray16, kCmyk});
  if (t == "g4") return headerless(ryxG4, {kBilevel});
  if (t == "g3") return headerless(ryxG3, {kBilevel});
  if (t == "bmp") return encodeAll(ryxBMP, {kGray, kRgb, kBilevel});
  if (t == "png") return encodeAll(ryxPNG, {kGray, kRgb, kBilevel, kGray16});
  if (t == "jp2") return encodeAll(ryxJP2, {kGray, kRgb});
  if (t == "j2k") return encodeAll(ryxJ2K, {kGray, kRgb});
  if (t == "jpegxr") return encodeAll(ryxWMP, {kGray, kRgb, kBilevel});
  if (t == "lzw") return headerless(ryxLZW, {kGray, kRgb, kBilevel});
  if (t == "flate") return headerless(ryxFLATE, {kGray, kRgb, kBilevel});
  if (t == "rle") return headerless(ryxRLE, {kGray, kRgb});
  if (t == "psd") return psdSeeds(1);
  if (t == "psb") return psdSeeds(2);
  // One target takes both kinds, as decodePsdReader tells them apart by the version field.
  if (t == "psdreader") {
    std::vector<Bytes> out = psdSeeds(1), psb = psdSeeds(2);
    out.insert(out.end(), psb.begin(), psb.end());
    return out;
  }
  if (t == "jbig") return encodeAll(ryxJBIG, {kBilevel});
  if (t == "jbig2") return jbig2Seeds();
  if (t == "jbig2page") {
    // the file, and the page's segments as a PDF stream holds them
    std::vector<Bytes> out = jbig2Seeds();
    const Bytes g4 = encode(ryxG4, kBilevel);
    // This form lacks the file header, which makes decodeJbig2Page treat it as embedded. It is
    // built even from empty G4 data, but then dropped below.
    const std::string page =
        uvo_test::jbig2Mmr(std::string(g4.begin(), g4.end()), kBilevel.cols, kBilevel.rows);
    if (!g4.empty()) out.push_back(Bytes(page.begin(), page.end()));
    return out;
  }
  if (t == "wmpdecode") return encodeAll(ryxWMP, {kGray, kRgb, kBilevel});
  if (t == "dcraw")
    return {uvo_test::rawCfaFile(32, 24, 42), uvo_test::rawCfaFile(32, 24, 42, true),
            uvo_test::rawCfaFile(24, 24, 0x4F52)};
  if (t == "asc85") return encodeAll(ryxASC85, {kGray, kRgb});
  if (t == "bzip2") return encodeAll(ryxBZIP2, {kGray, kRgb});
  if (t == "rlecodec") {
    std::vector<Bytes> out = encodeAll(ryxRLE, {kGray, kBilevel});
    // Run by run: 2 copies three bytes, 254 repeats x 257 - 254 = 3 times, 0 copies one byte, and
    // 128 ends the data. The result is "abcxxx!".
    out.push_back(Bytes{2, 'a', 'b', 'c', 254, 'x', 0, '!', 128});
    return out;
  }
  if (t == "pdf") {
    std::vector<Bytes> out;
    for (Bytes b : {pdfPage(1, 8, QIL_CompressFlate), pdfPage(3, 8, QIL_CompressJpeg),
                    pdfPage(1, 1, QIL_CompressG4), pdfPage(3, 8, QIL_CompressNone)})
      if (!b.empty()) out.push_back(b);
    return out;
  }
  // In decodeStreamBuffers, byte 0 sets up the stream and each further three bytes are one
  // operation. 0x01 gives a function source with a ring of 16, 0x0A a written stream with ring
  // size 0. The first seed completes the stream, reads, seeks, reads, discards and sets a
  // temporary file; its last two bytes make no full operation.
  if (t == "stream")
    return {Bytes{0x01, 5, 1, 2, 1, 0, 3, 2, 9, 1, 1, 4, 4, 3, 0, 2, 6, 1, 1, 1, 0},
            Bytes{0x0A, 0, 1, 2, 0, 3, 4, 1, 0, 2, 6, 0, 0, 2, 0, 0, 1, 0, 9, 3, 0, 5}};
  if (t == "streamline")
    return {Bytes{20, 10, 1, 3, 0, 0, 0, 3, 1, 0, 5, 30, 40, 9, 1, 2, 3},
            Bytes{33, 9, 0, 4, 16, 1, 2, 3, 4, 5, 6, 7, 8, 9, 17, 1, 3, 1, 1, 5, 5},
            Bytes{40, 12, 8, 2, 17, 0, 3, 13, 0, 0, 0x55, 0xAA}};
  // An unknown target name gets no seeds rather than an error.
  return {};
}

}  // namespace uvo_fuzz
