/* What a coded image's header claims, weighed before a decoder sets anything
 * up for it: the tiles, precincts and code-blocks of a JPEG 2000 code stream
 * (openjpeg allocates a record for each from the header alone) and the
 * coefficient arrays of a JPEG of several scans (libjpeg clears them before
 * the first row). The format modules and the PDF reader decode the same
 * codings through the same libraries and ask the same questions here. */
#ifndef UVO_CLAIMS_H
#define UVO_CLAIMS_H

#include <stddef.h>
#include <stdint.h>

namespace uvo_claims {

/* A JPEG 2000 code stream's main header, followed from its start-of-codestream
 * marker to its first tile-part. */
struct JpxClaims {
  bool read = false;          /* false: the markers could not be followed to a tile-part */
  uint32_t components = 0;    /* components the size marker lays out */
  uint32_t precision = 0;     /* bits of the first component's samples */
  uint64_t tiles = 0;         /* tiles the size marker lays out */
  uint64_t samples = 0;       /* samples of every component */
  uint64_t leastBytes = 0;    /* the least a code stream of this header holds: a tile-part header
                               * for every tile, a byte for every packet (when no tile-part
                               * header sets a coding style of its own) */
  uint64_t recordBytes = 0;   /* openjpeg's records: one per tile, and the precinct and code-block
                               * records of the largest tile, set up before its data is read */
  uint64_t decodingBytes = 0; /* what decoding holds: the records, and every sample as a 32-bit
                               * integer, with one tile's beside them when there are several */
  /* Whether a code stream of length bytes is long enough for its tiles and
   * packets. Nothing holds the samples to the length: packets of one empty
   * byte code an image of one colour of any size, and the decoder's memory
   * bound is the guard against their number. */
  bool layoutFits(size_t length) const { return leastBytes <= length; }
};

/* The claims of the bare code stream codeStream (a JP2 file's "jp2c" box
 * contents). The coding style of each component is that of the main
 * header (COD, then a COC for the component); packets count each layer
 * once. */
JpxClaims jpxClaims(const uint8_t *codeStream, size_t length);

/* Whether the coded data of dataBytes can hold the coefficient blocks of a
 * JPEG of several scans whose smallest component has fewestBlocks blocks.
 * Huffman coding spends at least one bit of the data on every block of a
 * component's first DC scan, and a valid file codes at least one
 * component. Arithmetic coding can code a flat image of any size in a few
 * bytes, so its blocks are always backed: the memory bound is its guard. */
bool jpegBlocksBacked(uint64_t fewestBlocks, uint64_t dataBytes, bool arithmetic);

}  // namespace uvo_claims

#endif
