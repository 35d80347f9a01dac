/* Inside of the ASCII85 codec, shared by its exports and the module. */
#ifndef RYX_ASC85_CODEC_H
#define RYX_ASC85_CODEC_H

#include <stdint.h>

#include "ryx_asc85.h"

/* Characters needed by asc85EncodeGroups for n bytes, at most. */
uint64_t asc85EncodedBound(uint64_t n);
/* Encodes n bytes as one run: whole groups (a carriage return before each
 * line of eight, counted from the run's end), a carriage return, then the
 * 2 to 4 digits of a last partial group. Returns the characters written. */
uint32_t asc85EncodeGroups(const uint8_t *bytes, uint32_t n, uint8_t *out);

/* Decodes into dst (n at least 4) from the codec's byte function: the bytes
 * delivered, 0 once the text has ended ("~>" or the end of the input) or
 * after bad text or a failed read. */
int32_t asc85Decode(ASC85State *state, uint8_t *dst, int32_t n);
/* True once the byte function has reported a failure (a negative count):
 * the data then ended in error, not at its end. */
bool asc85SourceFailed(const ASC85State *state);

#endif
