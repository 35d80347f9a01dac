/* The ASCII85 codec of libryxasc: a streaming encoder for any caller. Four
 * bytes become five characters from "!" to "u", four zero bytes become "z",
 * lines hold eight groups and end in a carriage return, and the text ends
 * with "~>". */
#ifndef RYX_ASC85_H
#define RYX_ASC85_H

#include <stddef.h>
#include <stdint.h>

#include "ryx_codec_api.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ASC85State ASC85State;

/* Encoding: takes count characters and returns count (anything else is a
 * failure). Decoding: fills up to count bytes and returns how many, 0 at the
 * end of the input, negative on failure. */
typedef int32_t (*ASC85ByteFn)(uint8_t *bytes, int32_t count, void *user);
typedef void *(*ASC85AllocFn)(size_t size);
typedef void (*ASC85FreeFn)(void *block);

/* A codec for mode 'r' or 'w' with a buffer of max(bufsize, 6) bytes; NULL
 * for another mode, a missing byte function or a failed allocation. When
 * either allocator function is missing the standard pair is used. */
RYX_CODEC_API ASC85State *InitASC85(int32_t mode, ASC85ByteFn bytefn, int32_t bufsize, void *user,
                                    ASC85AllocFn allocfn, ASC85FreeFn freefn);
/* Encodes size bytes, handing full output to the byte function. Returns 1,
 * or 0 when the byte function did not take what it was given. */
RYX_CODEC_API int32_t ASC85Encode(ASC85State *state, const uint8_t *bytes, int32_t size);
/* Ends the codec: an encoder encodes its waiting bytes, appends "~>" and
 * hands everything over. Frees the state and clears *state. Returns 1, or 0
 * when an encoder's output was not all taken. */
RYX_CODEC_API int32_t EndASC85(ASC85State **state);

#ifdef __cplusplus
}
#endif

#endif
