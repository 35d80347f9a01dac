// Command line of qilconvert: what to read, what to write, and the
// operations to apply on the way, in the order they were given.
#ifndef QILCONVERT_OPTIONS_H
#define QILCONVERT_OPTIONS_H

#include <stdint.h>

#include <string>
#include <vector>

namespace qilconvert {

struct Operation {
  enum Kind {
    Rotate,      /* value: degrees, a multiple of 90 */
    SmallRotate, /* number: degrees, at most 15 either way */
    FlipHorizontal,
    FlipVertical,
    BitDepth, /* value: 8 or 16 */
    Rescale,  /* cols, rows; either 0: kept in proportion */
    Crop,     /* x, y, cols, rows */
    Deskew,
    Sharpen,   /* value: level 0..4 */
    Unsharp,   /* number: amount, number2: radius in pixels */
    Filter3x3, /* kernel: nine coefficients */
    Profile,   /* path: source profile, path2: destination (empty: sRGB) */
    ToSrgb,
    ToCmyk,       /* path: the printer profile (empty: the system's) */
    Levels,       /* value: output black, value2: output white, 0..255 */
    AutoExposure, /* value: level 0..10 */
    Threshold,    /* value: level 0..255 */
    Dither,
    Halftone,    /* value: screen cell, 4 or 8 */
    Despeckle,   /* value: level 0..20 */
    Moire,       /* value: screen frequency in lines per inch */
    EnhanceScan, /* value: scan resolution, 0: the image's */
    Invert,
    Gray
  } kind = Invert;
  int32_t value = 0, value2 = 0;
  double number = 0, number2 = 0;
  uint32_t cols = 0, rows = 0; /* the new size for Rescale, the window's for Crop */
  uint32_t x = 0, y = 0;       /* the window's top-left pixel for Crop */
  std::vector<int32_t> kernel;
  std::string path, path2;
  std::string spelling; /* the option as given, for messages */
};

/* Geometry of a headerless raw input (--raw). */
struct RawGeometry {
  uint32_t cols = 0, rows = 0, channels = 0, bitsPerSample = 8;
};

enum class AlphaChoice { Default, Keep, Drop };

struct Options {
  std::string input, output; /* "-": standard input or output */
  int32_t outputType = -1;   /* QIL_ImageType; -1: from the output's extension */
  uint32_t page = 0;         /* 1-based; 0: the reader's default page */
  int32_t compression = -1;  /* QIL_CompressType; -1: chosen to keep the input's coding */
  int32_t quality = -1;      /* JPEG level 0..10; -1: the library's default */
  AlphaChoice alpha = AlphaChoice::Default;
  bool rawInput = false;
  RawGeometry raw;
  std::vector<Operation> operations;
  bool progress = false;       /* show progress even when stderr is no terminal */
  bool verbose = false;        /* print the library's whole log */
  bool quiet = false;          /* no "wrote ..." line */
  uint64_t memoryLimitMiB = 0; /* largest image held whole; 0: the library's default */
};

enum class ParseOutcome { Run, Help, Version, ListFormats, ListLibraryFormats, UsageError };

/* Reads argv into options. On UsageError, error says what was wrong. */
ParseOutcome parseOptions(int argc, char **argv, Options *options, std::string *error);

/* The short usage text and the full help text. */
const char *usageText();
std::string helpText();

}  // namespace qilconvert

#endif
