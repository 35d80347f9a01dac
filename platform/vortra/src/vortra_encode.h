/* Encoders of image samples for the image writer: Flate (zlib), JPEG
 * (libjpeg-turbo, with the caller's quantiser tables and sampling) and
 * CCITT G4 (libtiff's fax coder). Each throws on failure. */
#ifndef VORTRA_ENCODE_H
#define VORTRA_ENCODE_H

#include <cstdint>
#include <string>

#include "vortra.h"

namespace vortra {

std::string deflateBytes(const std::string &raw);

/* 8-bit samples, 1 or 3 channels, rows top first. */
std::string encodeJpeg(const std::string &raw, uint32_t columns, uint32_t rows, uint32_t channels,
                       const PdfJpegTables *tables);

/* 1-bit samples where 1 is black, rows padded to whole bytes. */
std::string encodeG4(const std::string &raw, uint32_t columns, uint32_t rows);

/* 16-bit big-endian samples reduced to their high bytes. */
std::string highBytes(const std::string &raw);

}  // namespace vortra

#endif
