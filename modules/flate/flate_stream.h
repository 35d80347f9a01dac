/* One direction of one zlib-format deflate stream, with the row predictors
 * on the raw side: the stream object of the Flate module. */
#ifndef RYX_FLATE_STREAM_H
#define RYX_FLATE_STREAM_H

#include <stdint.h>

#include "filter_memory.h"

struct FlateParams {
  int32_t level; /* zlib level; 0 means the default (-1) */
  int32_t predictor;
  int32_t columns;
  int32_t colors;
  int32_t bitspercomponent;
};

/* The message handlers of the record, copied into the stream. */
struct FlateHandlers {
  void (*errorfn)(int32_t code, const char *text);
  void (*errorfn2)(int32_t code, const char *text, void *user);
  void *handlerptr;
  bool useHandlers2;
};

/* Reading: fills up to count bytes and returns how many, 0 at the end,
 * negative on failure. Writing: takes count bytes and returns count. */
typedef int32_t (*FlateByteFn)(uint8_t *bytes, int32_t count, void *user);

struct FlateState;

/* A stream for op 'r' or 'w'; params NULL means {-1, 1, 1, 1, 8}. bufsize is
 * the size of the input (reading) or output (writing) buffer. NULL when the
 * byte function is missing, the predictor layout cannot be served, or an
 * allocation fails. */
FlateState *flateOpen(char op, const FlateParams *params, FlateByteFn fn, void *user, uint32_t bufsize,
                      const ryxfilter::Allocator &mem, const FlateHandlers &handlers);
/* Up to n inflated and unpredicted bytes: the count, 0 for n 0, a NULL
 * destination or the end of the stream, -1 on failure. */
int32_t flateRead(FlateState *state, uint8_t *bytes, int32_t n);
/* Deflates n bytes (after the predictor): n, 0 for n 0 or a NULL source,
 * -1 on failure. */
int32_t flateWrite(FlateState *state, const uint8_t *bytes, int32_t n);
/* Ends the stream (a writer flushes everything to its byte function), frees
 * the state and clears the handle. 0, or -1 when ending failed. */
int32_t flateClose(FlateState **state);

#endif
