// Command line of qilconvert: what to read, what to write, and the
// operations to apply on the way, in the order they were given.
#ifndef QILCONVERT_OPTIONS_H
#define QILCONVERT_OPTIONS_H

#include <stdint.h>

#include <string>
#include <vector>

namespace qilconvert {

struct Operation {
  enum Kind { Rotate, FlipHorizontal, FlipVertical, BitDepth, Rescale, Crop } kind;
  int32_t value;               /* degrees for Rotate, bits for BitDepth */
  uint32_t cols = 0, rows = 0; /* the new size for Rescale, the window's for Crop */
  uint32_t x = 0, y = 0;       /* the window's top-left pixel for Crop */
};

/* Geometry of a headerless raw input (--raw). */
struct RawGeometry {
  uint32_t cols = 0, rows = 0, channels = 0, bitsPerSample = 8;
};

struct Options {
  std::string input, output;
  int32_t outputType = -1;  /* QIL_ImageType; -1: from the output's extension */
  uint32_t page = 0;        /* 1-based; 0: the reader's default page */
  int32_t compression = -1; /* QIL_CompressType; -1: the library's default */
  int32_t quality = -1;     /* JPEG level 0..10; -1: the library's default */
  bool rawInput = false;
  RawGeometry raw;
  std::vector<Operation> operations;
  bool progress = false; /* show progress even when stderr is no terminal */
  bool verbose = false;  /* print the library's whole log */
};

enum class ParseOutcome { Run, Help, Version, UsageError };

/* Reads argv into options. On UsageError, error says what was wrong. */
ParseOutcome parseOptions(int argc, char **argv, Options *options, std::string *error);

/* The short usage text and the full help text. */
const char *usageText();
const char *helpText();

}  // namespace qilconvert

#endif
