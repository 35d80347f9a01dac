// Option parsing of qilconvert. Options may come before, between and after
// the two file names; "--name value" and "--name=value" are both accepted,
// and "--" ends the options.
#include "options.h"

#include <errno.h>
#include <stdlib.h>

#include "image_types.h"
#include "uvoqil.h"

namespace qilconvert {

namespace {

const char kUsage[] =
    "usage: qilconvert [options] INPUT OUTPUT\n"
    "       qilconvert --help | --version\n";

const char kHelp[] =
    "Converts an image file with libuvoqil, row by row.\n"
    "\n"
    "The input type is read from the file's first bytes (or its extension);\n"
    "the output type from OUTPUT's extension, or from --type. The extensions:\n"
    "@EXTENSIONS@"
    "\n"
    "Options:\n"
    "  --type NAME         output type: an extension without its dot\n"
    "  --page N            read page N (1 = first) of a multi-page input\n"
    "  --raw WxHxC[xB]     INPUT is headerless raw pixels: W columns, H rows,\n"
    "                      C interleaved channels (1 to 6) of B bits (8 or\n"
    "                      16; 8 if not given; 1 with one channel)\n"
    "  --compression NAME  TIFF, PDF and PostScript compression: none, g3, g4,\n"
    "                      jpeg, flate (or deflate), default; lzw and packbits\n"
    "                      are not offered by the library's outputs\n"
    "  --quality Q         JPEG quality level from 0 (finest) to 10 (coarsest);\n"
    "                      the library's default is 3\n"
    "  --rotate DEG        turn clockwise by 90, 180 or 270 degrees\n"
    "  --flip h|v          mirror left to right (h) or top to bottom (v)\n"
    "  --bit-depth N       bring 8- or 16-bit samples to N bits (8 or 16);\n"
    "                      16 also keeps 16-bit samples of the input\n"
    "  --rescale WxH       change the size to W columns and H rows: areas are\n"
    "                      averaged when reducing, cubic interpolation when\n"
    "                      enlarging (not one and the other at once)\n"
    "  --crop X,Y,W,H      keep W columns and H rows from column X, row Y\n"
    "                      (0 = first), cut at the image's edges\n"
    "  --progress          show progress on stderr even when it is no terminal\n"
    "  --verbose           print the library's whole log after the run\n"
    "  --help              print this help\n"
    "  --version           print the versions of qilconvert and libuvoqil\n"
    "\n"
    "Rotations, flips, bit-depth changes, rescales and crops are applied in the\n"
    "order given.\n"
    "Exit status: 0 done, 1 the conversion failed, 2 usage error.\n";

struct CompressionName {
  const char *name;
  int32_t code; /* QIL_CompressType, or -1 for a name the outputs cannot write */
};

const CompressionName kCompressions[] = {{"none", QIL_CompressNone},
                                         {"g3", QIL_CompressG3},
                                         {"g4", QIL_CompressG4},
                                         {"jpeg", QIL_CompressJpeg},
                                         {"flate", QIL_CompressFlate},
                                         {"deflate", QIL_CompressFlate},
                                         {"default", QIL_CompressDefault},
                                         {"lzw", -1},
                                         {"packbits", -1}};

/* A whole decimal number from min to max. */
bool parseNumber(const std::string &text, long min, long max, long *value) {
  if (text.empty()) return false;
  char *end = nullptr;
  errno = 0;
  long v = strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < min || v > max) return false;
  *value = v;
  return true;
}

/* "WxHxC" or "WxHxCxB": 1 to 6 channels of 8 or 16 bits, or one channel
 * of 1 bit, the layouts the library's raw input takes. */
bool parseRawGeometry(const std::string &text, RawGeometry *raw) {
  long parts[4] = {0, 0, 0, 8};
  size_t start = 0;
  int count = 0;
  for (;; ++count) {
    if (count == 4) return false; /* a fifth field */
    size_t x = text.find('x', start);
    std::string piece = text.substr(start, x == std::string::npos ? std::string::npos : x - start);
    if (!parseNumber(piece, 1, 0x7FFFFFFF, &parts[count])) return false;
    if (x == std::string::npos) break;
    start = x + 1;
  }
  if (count < 2) return false;
  if (parts[2] > 6) return false;
  if (parts[3] != 1 && parts[3] != 8 && parts[3] != 16) return false;
  if (parts[3] == 1 && parts[2] != 1) return false;
  raw->cols = (uint32_t)parts[0];
  raw->rows = (uint32_t)parts[1];
  raw->channels = (uint32_t)parts[2];
  raw->bitsPerSample = (uint32_t)parts[3];
  return true;
}

/* "WxH", both at least 1. */
bool parseSize(const std::string &text, uint32_t *cols, uint32_t *rows) {
  const size_t x = text.find('x');
  long w = 0, h = 0;
  if (x == std::string::npos || !parseNumber(text.substr(0, x), 1, 0x7FFFFFFF, &w) ||
      !parseNumber(text.substr(x + 1), 1, 0x7FFFFFFF, &h))
    return false;
  *cols = (uint32_t)w;
  *rows = (uint32_t)h;
  return true;
}

/* "X,Y,W,H": X and Y from 0, W and H from 1. */
bool parseWindow(const std::string &text, Operation *op) {
  long parts[4] = {0, 0, 0, 0};
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    const size_t comma = text.find(',', start);
    if ((i < 3) == (comma == std::string::npos)) return false;
    const std::string piece =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!parseNumber(piece, i < 2 ? 0 : 1, 0x7FFFFFFF, &parts[i])) return false;
    start = comma + 1;
  }
  op->x = (uint32_t)parts[0];
  op->y = (uint32_t)parts[1];
  op->cols = (uint32_t)parts[2];
  op->rows = (uint32_t)parts[3];
  return true;
}

class Parser {
 public:
  Parser(Options *options, std::string *error) : o_(*options), error_(*error) {}

  /* Applies one option that takes a value; false with error_ set when the
   * value is not acceptable. */
  bool apply(const std::string &name, const std::string &value) {
    long n = 0;
    if (name == "--type") {
      o_.outputType = outputTypeFromName(value);
      return o_.outputType >= 0 || fail("unknown output type '" + value + "'");
    }
    if (name == "--page") {
      if (!parseNumber(value, 1, 0x7FFFFFFF, &n)) return fail("--page needs a page number from 1");
      o_.page = (uint32_t)n;
      return true;
    }
    if (name == "--raw") {
      o_.rawInput = parseRawGeometry(value, &o_.raw);
      return o_.rawInput || fail(
                                "--raw needs WIDTHxHEIGHTxCHANNELS[xBITS]: CHANNELS 1 to 6, BITS 8 or 16 "
                                "(8 if not given), or 1 with one channel");
    }
    if (name == "--compression") return applyCompression(value);
    if (name == "--quality") {
      if (!parseNumber(value, 0, 10, &n)) return fail("--quality needs a level from 0 to 10");
      o_.quality = (int32_t)n;
      return true;
    }
    if (name == "--rotate") {
      if (!parseNumber(value, -360, 360, &n) || n % 90 != 0) return fail("--rotate needs 90, 180 or 270");
      o_.operations.push_back({Operation::Rotate, (int32_t)n});
      return true;
    }
    if (name == "--flip") {
      if (value != "h" && value != "v") return fail("--flip needs h or v");
      o_.operations.push_back({value == "h" ? Operation::FlipHorizontal : Operation::FlipVertical, 0});
      return true;
    }
    if (name == "--bit-depth") {
      if (!parseNumber(value, 8, 16, &n) || (n != 8 && n != 16)) return fail("--bit-depth needs 8 or 16");
      o_.operations.push_back({Operation::BitDepth, (int32_t)n});
      return true;
    }
    if (name == "--rescale") {
      uint32_t cols = 0, rows = 0;
      if (!parseSize(value, &cols, &rows)) return fail("--rescale needs WIDTHxHEIGHT, both from 1");
      Operation op{Operation::Rescale, 0};
      op.cols = cols;
      op.rows = rows;
      o_.operations.push_back(op);
      return true;
    }
    if (name == "--crop") {
      Operation op{Operation::Crop, 0};
      if (!parseWindow(value, &op))
        return fail("--crop needs X,Y,WIDTH,HEIGHT: X and Y from 0, the size from 1");
      o_.operations.push_back(op);
      return true;
    }
    return fail("unknown option " + name);
  }

  bool fail(const std::string &text) {
    error_ = text;
    return false;
  }

 private:
  bool applyCompression(const std::string &value) {
    for (const CompressionName &c : kCompressions) {
      if (value != c.name) continue;
      if (c.code < 0) return fail("compression " + value + " is not offered by the library's outputs");
      o_.compression = c.code;
      return true;
    }
    return fail("unknown compression '" + value + "'");
  }

  Options &o_;
  std::string &error_;
};

bool takesValue(const std::string &name) {
  static const char *const kNames[] = {"--type",   "--page", "--raw",       "--compression", "--quality",
                                       "--rotate", "--flip", "--bit-depth", "--rescale",     "--crop"};
  for (const char *n : kNames)
    if (name == n) return true;
  return false;
}

}  // namespace

ParseOutcome parseOptions(int argc, char **argv, Options *options, std::string *error) {
  Parser parser(options, error);
  std::vector<std::string> files;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") return ParseOutcome::Help;
    if (arg == "--version") return ParseOutcome::Version;
    if (arg == "--progress" || arg == "--verbose") {
      (arg == "--progress" ? options->progress : options->verbose) = true;
      continue;
    }
    std::string name = arg, value;
    size_t eq = arg.find('=');
    bool inlineValue = eq != std::string::npos;
    if (inlineValue) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    if (!takesValue(name)) {
      parser.fail("unknown option " + name);
      return ParseOutcome::UsageError;
    }
    if (!inlineValue) {
      if (i + 1 >= argc) {
        parser.fail(name + " needs a value");
        return ParseOutcome::UsageError;
      }
      value = argv[++i];
    }
    if (!parser.apply(name, value)) return ParseOutcome::UsageError;
  }
  if (files.size() != 2) {
    parser.fail(files.size() < 2 ? "INPUT and OUTPUT are needed" : "too many file names");
    return ParseOutcome::UsageError;
  }
  options->input = files[0];
  options->output = files[1];
  if (options->outputType < 0) options->outputType = typeFromExtension(options->output);
  if (!isWritableType(options->outputType)) {
    options->outputType = -1;
    parser.fail("cannot tell the output type from '" + options->output + "'; give --type");
    return ParseOutcome::UsageError;
  }
  return ParseOutcome::Run;
}

const char *usageText() { return kUsage; }
namespace {

/* The extensions of the writable types, two spaces in, lines of at most 78
 * columns. */
std::string extensionLines() {
  const std::string list = writableExtensions(".", " ");
  std::string lines, line;
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find(' ', start);
    if (end == std::string::npos) end = list.size();
    const std::string word = list.substr(start, end - start);
    if (!line.empty() && line.size() + 1 + word.size() > 76) {
      lines += "  " + line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    start = end + 1;
  }
  if (!line.empty()) lines += "  " + line + "\n";
  return lines;
}

}  // namespace

const char *helpText() {
  static const std::string text = [] {
    std::string help = kHelp;
    const std::string marker = "@EXTENSIONS@";
    help.replace(help.find(marker), marker.size(), extensionLines());
    return help;
  }();
  return text.c_str();
}

}  // namespace qilconvert
