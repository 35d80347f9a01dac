/* Encoders of image samples for the image writer: Flate (zlib), JPEG
 * (libjpeg-turbo, with the caller's quantiser tables and sampling), CCITT
 * G4 (libtiff's fax coder), the reduction of 16-bit samples to 8 and the
 * ASCII85 text of PostScript. Each is a stage that takes its bytes in
 * pieces of any size (a row may be split between pieces) and hands the
 * bytes it makes to the next as it makes them, so that an image is encoded
 * while its rows arrive. Each throws on failure. */
#ifndef VORTRA_ENCODE_H
#define VORTRA_ENCODE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "vortra.h"

namespace vortra {

/* Where a stage's bytes go, in order. */
using ByteSink = std::function<void(const char *, size_t)>;

class ByteStage {
 public:
  virtual ~ByteStage() = default;
  virtual void put(const char *bytes, size_t length) = 0;
  /* After the last byte: ends the encoding and hands on what is left. */
  virtual void finish() = 0;
};

std::unique_ptr<ByteStage> flateStage(ByteSink next);

/* 8-bit samples, 1 or 3 channels, rows top first. */
std::unique_ptr<ByteStage> jpegStage(ByteSink next, uint32_t columns, uint32_t rows, uint32_t channels,
                                     const PdfJpegTables *tables);

/* 1-bit samples where 1 is black, rows padded to whole bytes. */
std::unique_ptr<ByteStage> g4Stage(ByteSink next, uint32_t columns, uint32_t rows);

/* 16-bit big-endian samples reduced to their high bytes. */
std::unique_ptr<ByteStage> highByteStage(ByteSink next);

/* ASCII85 text, 75 characters a line, ended by "~>" and a line end. */
std::unique_ptr<ByteStage> ascii85Stage(ByteSink next);

/* The whole of raw under Flate. */
std::string deflateBytes(const std::string &raw);

}  // namespace vortra

#endif
