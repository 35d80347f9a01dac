/* The LZW codec of libryxlzw: the LZW variant of TIFF and PDF (codes of 9 to
 * 12 bits, a clear code and an end-of-data code, early change by default),
 * streamed through a caller's byte function, with the TIFF and PNG row
 * predictors on the raw side. One handle serves one stream in one direction
 * and keeps all its state; the codec has no process-wide data. */
#ifndef RYX_LZW_H
#define RYX_LZW_H

#include <stddef.h>
#include <stdint.h>

#include "ryx_codec_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Flag bits of LZWParams.flags. */
#define LZW_USE_PREDICTOR 0x01
#define LZW_USE_EARLYCHANGE 0x10
#define LZW_USE_MINCODESIZE 0x20
#define LZW_USE_LSBFIRST 0x40

typedef struct LZWParams {
  int32_t flags;
  int32_t predictor;        /* 1 none, 2 TIFF, 10 to 15 PNG */
  int32_t columns;          /* pixels per row */
  int32_t colors;           /* samples per pixel */
  int32_t bitspercomponent; /* bits per sample */
  int32_t earlychange;      /* 1 (default) or 0 */
  int32_t mincodesize;      /* bits of a literal, 3 to 8 (decoding) */
  int32_t lsbfirst;         /* nonzero: codes packed least significant bit first (decoding) */
} LZWParams;

typedef struct LZWState LZWState;

/* Reading: fill up to count bytes and return how many, 0 (or below) when the
 * input has ended. Writing: take count bytes and return count. */
typedef int32_t (*LZWByteFn)(uint8_t *bytes, int32_t count, void *user);
typedef void *(*LZWAllocFn)(size_t size);
typedef void (*LZWFreeFn)(void *block);
typedef void *(*LZWReallocFn)(void *block, size_t size);
typedef void (*LZWHandlerFn)(int32_t code, const char *text);
typedef void (*LZWHandler2Fn)(int32_t code, const char *text, void *user);

/* A codec for mode 'r' (decode) or 'w' (encode); NULL for another mode, a
 * missing byte function, parameters it cannot serve or a failed allocation.
 * bufsize 0 means 4096. When any allocator function is missing the standard
 * C heap is used for all three. */
RYX_CODEC_API LZWState *InitLZW(int32_t mode, LZWByteFn bytefn, int32_t bufsize, void *user,
                                LZWAllocFn allocfn, LZWFreeFn freefn, LZWReallocFn reallocfn,
                                LZWHandlerFn errorfn, LZWHandlerFn warningfn, const LZWParams *params);
/* The same with handlers of the second form and their user pointer. */
RYX_CODEC_API LZWState *InitLZW2(int32_t mode, LZWByteFn bytefn, int32_t bufsize, void *user,
                                 LZWAllocFn allocfn, LZWFreeFn freefn, LZWReallocFn reallocfn,
                                 LZWHandler2Fn errorfn, LZWHandler2Fn warningfn, void *handlerptr,
                                 const LZWParams *params);
/* Up to size decoded bytes: the count; 0 for size 0, a NULL destination or a
 * stream that has ended; -2 for a stream that does not start with a clear
 * code, a code beyond the table, or a failed predictor step. */
RYX_CODEC_API int32_t LZWDecode(LZWState *state, uint8_t *dst, int32_t size);
/* Encodes size bytes: size, or 0 for size 0 or a failure (including a byte
 * function that does not take all it is given). */
RYX_CODEC_API int32_t LZWEncode(LZWState *state, const uint8_t *src, int32_t size);
/* Ends the codec: a writer first writes its last code, the end-of-data code
 * and the last partial byte. Frees everything and clears *state. Returns 1,
 * or 0 when a writer's output was not all taken by its byte function. */
RYX_CODEC_API int32_t EndLZW(LZWState **state);

#ifdef __cplusplus
}
#endif

#endif
