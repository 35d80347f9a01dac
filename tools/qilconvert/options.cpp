// Option parsing of qilconvert. Options may come before, between and after
// the two file names; "--name value" and "--name=value" are both accepted,
// options with an optional value take it only as "--name=value", and "--"
// ends the options. Named values (types, compressions, h/v, keep/drop) are
// accepted in any case.
#include "options.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <strings.h>

#include "image_types.h"
#include "uvoqil.h"

namespace qilconvert {

namespace {

// Turns the command line into an Options record and a ParseOutcome, and holds the usage and help
// texts. parseOptions walks the arguments once, looks up in kOptions how an option takes its
// value, and hands name and value to Parser::apply, which sets a field or appends an Operation in
// command-line order. The small parsing functions return false on bad text, and the Parser then
// writes the message into the caller's error string; the first bad option ends the walk. The
// environment's memory limit and the type from OUTPUT's extension are looked at after the walk,
// because options take precedence over both.
const char kUsage[] =
    "usage: qilconvert [options] INPUT OUTPUT\n"
    "       qilconvert --help | --version | --list-formats[=all]\n";

// The ranges and defaults in this text are typed by hand and repeat those in Parser, such as 133
// for --moire or 8 for --halftone, so a change there needs one here. helpText puts the list of
// writable extensions in front of it.
const char kHelpOptions[] =
    "INPUT - reads standard input; OUTPUT - writes standard output (give --type).\n"
    "\n"
    "Options:\n"
    "  --type NAME         output type by extension name (tiff, jpeg, png, pdf ...)\n"
    "  --page N            read only page N (1 = first) of a multi-page input; in\n"
    "                      a PDF, N counts the images, not the pages. Without\n"
    "                      it TIFF and PDF outputs get every page\n"
    "  --raw WxHxC[xB]     INPUT is headerless raw pixels: W columns, H rows,\n"
    "                      C interleaved channels (1 to 6) of B bits (8 or\n"
    "                      16; 8 if not given; 1 with one channel)\n"
    "  --compression NAME  TIFF, PDF and PostScript compression: none, g3, g4,\n"
    "                      jpeg, flate (or deflate), default (the library's\n"
    "                      choice). Without it the input's coding is kept:\n"
    "                      JPEG stays JPEG, fax stays fax, everything else is\n"
    "                      stored losslessly\n"
    "  --quality Q         JPEG quality level from 0 (finest) to 10 (coarsest);\n"
    "                      the library's default is 3\n"
    "  --bit-depth N       bring samples to N bits (8 or 16); 16-bit inputs stay\n"
    "                      16-bit by default where the output holds 16 bits\n"
    "  --alpha keep|drop   keep or drop the alpha channel (default: keep where\n"
    "                      the output holds one)\n"
    "  --memory-limit MB   most memory, in MiB, an image, tile, strip or set of\n"
    "                      coefficients held whole may take (1 to 17592186044415,\n"
    "                      the most MiB a 64-bit count of bytes holds; default\n"
    "                      1024, or QILCONVERT_MEMORY_LIMIT): JPEG 2000, JPEG XR,\n"
    "                      JBIG, JBIG2, camera raw, progressive JPEG, TIFF tiles\n"
    "                      and strips not read row by row, interlaced PNG, PDF\n"
    "                      images not read row by row; rows read one at a time\n"
    "                      are not bounded so. Whatever the bound, a PDF image\n"
    "                      held whole stops at 2048 MiB and a PDF or PostScript\n"
    "                      output's image at 4096 MiB\n"
    "  --quiet, -q         do not print the \"wrote ...\" line\n"
    "  --progress          show progress on stderr even when it is no terminal\n"
    "  --verbose           print the library's whole log after the run\n"
    "  --list-formats      the file types qilconvert reads and writes, with their\n"
    "                      extensions, depths and compressions; =all: every\n"
    "                      image type of the library, as the library sees it\n"
    "  --help, --version\n"
    "\n"
    "Operations, applied in the order given:\n"
    "  --rotate DEG        turn clockwise: multiples of 90, or up to 15 degrees\n"
    "                      either way (size kept, corners white)\n"
    "  --flip h|v          mirror left to right (h) or top to bottom (v)\n"
    "  --rescale WxH       change the size (W x or x H keeps the proportions):\n"
    "                      areas are averaged when reducing, cubic\n"
    "                      interpolation when enlarging\n"
    "  --crop X,Y,W,H      keep W columns and H rows from column X, row Y\n"
    "  --deskew            measure the skew of the page and straighten it\n"
    "  --sharpen LEVEL     built-in sharpening, 0 (mildest) to 4; 200 dpi and up\n"
    "  --unsharp A,R       unsharp mask: amount A (0 to 8), radius R pixels (1 to\n"
    "                      64); 8-bit images\n"
    "  --filter3x3 K1,...,K9  3 x 3 convolution, rows top to bottom, divided by\n"
    "                      the sum of the coefficients (1 when it is not above 0)\n"
    "  --profile IN.icc[:OUT.icc]  convert from profile IN to profile OUT (sRGB\n"
    "                      when OUT is not given; IN may be a device link)\n"
    "  --to-srgb           convert to sRGB from the last --profile's IN, else\n"
    "                      from the image's own ICC profile\n"
    "  --to-cmyk[=OUT.icc] convert to CMYK (from the last --profile's IN, else\n"
    "                      the image's own profile, else sRGB) with OUT or the\n"
    "                      system's default CMYK profile\n"
    "  --levels LOW,HIGH   map black to LOW and white to HIGH (0 to 255)\n"
    "  --auto-exposure[=L] stretch the paper white to full scale, level 0 to 10\n"
    "                      (5 if not given)\n"
    "  --threshold N       gray to 1 bit: white above N (0 to 255)\n"
    "  --dither            gray to 1 bit by error diffusion\n"
    "  --halftone[=CELL]   gray to 1 bit with an ordered screen of CELL x CELL\n"
    "                      (4 or 8; 8 if not given)\n"
    "  --despeckle LEVEL   remove black specks from a 1-bit image: up to\n"
    "                      LEVEL + 1 pixels for 1 to 10, 2 x LEVEL - 9 for 11\n"
    "                      to 20; 0 removes nothing but on the last row\n"
    "  --moire[=LPI]       reduce the moire of a scanned print of LPI lines per\n"
    "                      inch (80 to 200; 133 if not given)\n"
    "  --enhance-scan[=DPI]  segment and enhance an RGB page scanned at DPI\n"
    "                      (200, 300, 400 or 600; the image's resolution if not\n"
    "                      given): 300 dpi out of 200 and 300, 600 dpi otherwise\n"
    "  --invert            invert every sample\n"
    "  --gray              colour to gray\n"
    "\n"
    "Exit status: 0 done, 1 the conversion failed, 2 usage error,\n"
    "129, 130, 141, 143 stopped by SIGHUP, SIGINT, SIGPIPE, SIGTERM.\n";

bool same(const std::string &a, const char *b) { return strcasecmp(a.c_str(), b) == 0; }

/* A whole decimal number from min to max. */
bool parseNumber(const std::string &text, long min, long max, long *value) {
  // strtol turns an empty text into 0 with nothing left over, which would pass the tests below
  // wherever 0 is in range.
  if (text.empty()) return false;
  char *end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so a value left from an
  // earlier call would refuse a good number.
  errno = 0;
  long v = strtol(text.c_str(), &end, 10);
  // Text after the digits is refused, so 8x or 1.5 is no number. The result is stored after this
  // test, and a refused text leaves the caller's default alone.
  if (errno != 0 || *end != '\0' || v < min || v > max) return false;
  *value = v;
  return true;
}

/* A finite decimal fraction from min to max. */
bool parseReal(const std::string &text, double min, double max, double *value) {
  if (text.empty()) return false;
  char *end = nullptr;
  errno = 0;
  double v = strtod(text.c_str(), &end);
  // strtod also reads nan and inf. A NaN compares false with both bounds and would pass them, so
  // it needs the test of its own.
  if (errno != 0 || *end != '\0' || !std::isfinite(v) || v < min || v > max) return false;
  *value = v;
  return true;
}

/* Text split at each separator. */
std::vector<std::string> split(const std::string &text, char separator) {
  // Empty pieces are kept, so the number of pieces is the number of separators plus one: x200
  // split at x gives an empty piece and 200, and an empty text gives one empty piece. The callers
  // use that count to check the form.
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(separator, start);
    pieces.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return pieces;
    start = at + 1;
  }
}

/* "WxHxC" or "WxHxCxB": 1 to 6 channels of 8 or 16 bits, or one channel
 * of 1 bit, the layouts the library's raw input takes. */
bool parseRawGeometry(const std::string &text, RawGeometry *raw) {
  std::vector<std::string> pieces = split(text, 'x');
  // The last entry is the default depth: 640x480x3 has three pieces and leaves it at 8, giving 640
  // columns, 480 rows and 3 channels.
  long parts[4] = {0, 0, 0, 8};
  if (pieces.size() < 3 || pieces.size() > 4) return false;
  for (size_t i = 0; i < pieces.size(); ++i)
    if (!parseNumber(pieces[i], 1, 0x7FFFFFFF, &parts[i])) return false;
  if (parts[2] > 6) return false;
  if (parts[3] != 1 && parts[3] != 8 && parts[3] != 16) return false;
  if (parts[3] == 1 && parts[2] != 1) return false;
  raw->cols = (uint32_t)parts[0];
  raw->rows = (uint32_t)parts[1];
  raw->channels = (uint32_t)parts[2];
  raw->bitsPerSample = (uint32_t)parts[3];
  return true;
}

/* "WxH", "Wx" or "xH": the sizes given at least 1, at least one given; a
 * size left out is 0. */
bool parseSize(const std::string &text, uint32_t *cols, uint32_t *rows) {
  std::vector<std::string> pieces = split(text, 'x');
  long w = 0, h = 0;
  // A number without an x is one piece and is refused. x200 passes with w left at 0, which
  // rescaleSize later replaces by the proportional width.
  if (pieces.size() != 2 || (pieces[0].empty() && pieces[1].empty())) return false;
  if (!pieces[0].empty() && !parseNumber(pieces[0], 1, 0x7FFFFFFF, &w)) return false;
  if (!pieces[1].empty() && !parseNumber(pieces[1], 1, 0x7FFFFFFF, &h)) return false;
  *cols = (uint32_t)w;
  *rows = (uint32_t)h;
  return true;
}

/* "X,Y,W,H": X and Y from 0, W and H from 1. */
bool parseWindow(const std::string &text, Operation *op) {
  std::vector<std::string> pieces = split(text, ',');
  long parts[4] = {0, 0, 0, 0};
  if (pieces.size() != 4) return false;
  // The position may be 0, the size may not. The upper bound also lets appendOperation add
  // position and size in 32 bits without wrapping.
  for (int i = 0; i < 4; ++i)
    if (!parseNumber(pieces[i], i < 2 ? 0 : 1, 0x7FFFFFFF, &parts[i])) return false;
  op->x = (uint32_t)parts[0];
  op->y = (uint32_t)parts[1];
  op->cols = (uint32_t)parts[2];
  op->rows = (uint32_t)parts[3];
  return true;
}

/* How an option takes its value. */
enum class Takes { Nothing, Value, OptionalValue };

// takes tells parseOptions where the value comes from, before Parser::apply looks at what it says.
struct OptionName {
  const char *name;
  Takes takes;
};

// An option that goes through Parser::apply needs an entry here and a branch there. The flags for
// help, version, format lists, progress, verbose and quiet are matched in parseOptions before this
// table is searched.
const OptionName kOptions[] = {
    {"--type", Takes::Value},
    {"--page", Takes::Value},
    {"--raw", Takes::Value},
    {"--compression", Takes::Value},
    {"--quality", Takes::Value},
    {"--alpha", Takes::Value},
    {"--memory-limit", Takes::Value},
    {"--rotate", Takes::Value},
    {"--flip", Takes::Value},
    {"--bit-depth", Takes::Value},
    {"--rescale", Takes::Value},
    {"--crop", Takes::Value},
    {"--deskew", Takes::Nothing},
    {"--sharpen", Takes::Value},
    {"--unsharp", Takes::Value},
    {"--filter3x3", Takes::Value},
    {"--profile", Takes::Value},
    {"--to-srgb", Takes::Nothing},
    {"--to-cmyk", Takes::OptionalValue},
    {"--levels", Takes::Value},
    {"--auto-exposure", Takes::OptionalValue},
    {"--threshold", Takes::Value},
    {"--dither", Takes::Nothing},
    {"--halftone", Takes::OptionalValue},
    {"--despeckle", Takes::Value},
    {"--moire", Takes::OptionalValue},
    {"--enhance-scan", Takes::OptionalValue},
    {"--invert", Takes::Nothing},
    {"--gray", Takes::Nothing},
};

const OptionName *findOption(const std::string &name) {
  // Names match in full and in exact case: abbreviations are not completed, and --Type is not
  // --type.
  for (const OptionName &o : kOptions)
    if (name == o.name) return &o;
  return nullptr;
}

// Writes straight into the Options and the error string given by the caller, so both must outlive
// it. parseOptions also uses fail for its own messages, which keeps them in the one string.
class Parser {
 public:
  Parser(Options *options, std::string *error) : o_(*options), error_(*error) {}

  /* Applies one option; given tells whether a value came with it. False
   * with error_ set when the value is not acceptable. */
  bool apply(const std::string &name, const std::string &value, bool given) {
    Operation op;
    // A placeholder kind; the branches that push an operation set their own first. The spelling
    // goes without the value and begins the messages written later by prepare, such as --sharpen
    // takes gray or RGB images.
    op.kind = Operation::Invert;
    op.spelling = name;
    long n = 0;
    if (name == "--type") {
      // A negative type means the name is unknown. fail returns false, so the expression yields
      // true for a known type and otherwise stores the message and yields false.
      o_.outputType = outputTypeFromName(value);
      return o_.outputType >= 0 || fail("unknown output type '" + value + "'");
    }
    if (name == "--page") {
      if (!parseNumber(value, 1, 0x7FFFFFFF, &n)) return fail("--page needs a page number from 1");
      o_.page = (uint32_t)n;
      return true;
    }
    if (name == "--raw") {
      // rawInput serves both as the mark that INPUT is raw and as the result of parsing.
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
    // The environment variable goes through the same method; the second argument names the source
    // in the message.
    if (name == "--memory-limit") return applyMemoryLimit(value, "--memory-limit");
    if (name == "--alpha") {
      if (!same(value, "keep") && !same(value, "drop")) return fail("--alpha needs keep or drop");
      o_.alpha = same(value, "keep") ? AlphaChoice::Keep : AlphaChoice::Drop;
      return true;
    }
    if (name == "--rotate") {
      double degrees = 0;
      if (!parseReal(value, -360, 360, &degrees))
        return fail("--rotate needs degrees: a multiple of 90, or up to 15 either way");
      // Tested before the small angles, so that 0 counts as a multiple of 90. Thus -90 becomes a
      // Rotate, 12 and 7.5 a SmallRotate, and 45 is refused. The range of 360 either way makes the
      // cast to long harmless.
      if (degrees == floor(degrees) && (long)degrees % 90 == 0) {
        op.kind = Operation::Rotate;
        op.value = (int32_t)degrees;
      } else if (fabs(degrees) <= 15) {
        op.kind = Operation::SmallRotate;
        op.number = degrees;
      } else {
        return fail("--rotate turns by multiples of 90 degrees, or by up to 15 degrees either way; " + value +
                    " is neither");
      }
      return push(op);
    }
    if (name == "--flip") {
      if (!same(value, "h") && !same(value, "v")) return fail("--flip needs h or v");
      op.kind = same(value, "h") ? Operation::FlipHorizontal : Operation::FlipVertical;
      return push(op);
    }
    if (name == "--bit-depth") {
      // The range lets 9 to 15 through, so the two depths are tested by value as well.
      if (!parseNumber(value, 8, 16, &n) || (n != 8 && n != 16)) return fail("--bit-depth needs 8 or 16");
      op.kind = Operation::BitDepth;
      op.value = (int32_t)n;
      return push(op);
    }
    if (name == "--rescale") {
      op.kind = Operation::Rescale;
      if (!parseSize(value, &op.cols, &op.rows))
        return fail("--rescale needs WIDTHxHEIGHT, WIDTHx or xHEIGHT, sizes from 1");
      return push(op);
    }
    if (name == "--crop") {
      op.kind = Operation::Crop;
      if (!parseWindow(value, &op))
        return fail("--crop needs X,Y,WIDTH,HEIGHT: X and Y from 0, the size from 1");
      return push(op);
    }
    if (name == "--sharpen") {
      if (!parseNumber(value, 0, 4, &n)) return fail("--sharpen needs a level from 0 to 4");
      op.kind = Operation::Sharpen;
      op.value = (int32_t)n;
      return push(op);
    }
    if (name == "--unsharp") {
      std::vector<std::string> p = split(value, ',');
      op.kind = Operation::Unsharp;
      // number is the amount and number2 the radius. appendOperation divides the image's size by
      // the radius, so its lower bound of 1 matters there.
      if (p.size() != 2 || !parseReal(p[0], 0, 8, &op.number) || !parseReal(p[1], 1, 64, &op.number2))
        return fail("--unsharp needs AMOUNT,RADIUS: an amount from 0 to 8, a radius from 1 to 64 pixels");
      return push(op);
    }
    if (name == "--filter3x3") {
      std::vector<std::string> p = split(value, ',');
      op.kind = Operation::Filter3x3;
      for (const std::string &k : p) {
        // Stops at the first bad coefficient, leaving the kernel short. The number of pieces is
        // tested as well, because nine good coefficients followed by a bad tenth would still fill
        // the kernel.
        if (!parseNumber(k, -65536, 65536, &n)) break;
        op.kernel.push_back((int32_t)n);
      }
      if (p.size() != 9 || op.kernel.size() != 9)
        return fail("--filter3x3 needs nine whole coefficients K1,...,K9 from -65536 to 65536");
      return push(op);
    }
    if (name == "--profile") {
      op.kind = Operation::Profile;
      // The first colon separates the two profiles, so IN cannot contain one while OUT can.
      // Without a colon substr takes the whole value and path2 stays empty; IN.icc: with nothing
      // after the colon is refused.
      size_t colon = value.find(':');
      op.path = value.substr(0, colon);
      if (colon != std::string::npos) op.path2 = value.substr(colon + 1);
      if (op.path.empty() || (colon != std::string::npos && op.path2.empty()))
        return fail("--profile needs IN.icc or IN.icc:OUT.icc");
      return push(op);
    }
    if (name == "--to-cmyk") {
      // An empty path, from --to-cmyk or --to-cmyk=, selects the system's CMYK profile in
      // operations.cpp.
      op.kind = Operation::ToCmyk;
      op.path = value;
      return push(op);
    }
    if (name == "--levels") {
      std::vector<std::string> p = split(value, ',');
      long low = 0, high = 0;
      if (p.size() != 2 || !parseNumber(p[0], 0, 255, &low) || !parseNumber(p[1], 0, 255, &high))
        return fail("--levels needs LOW,HIGH, each from 0 to 255");
      op.kind = Operation::Levels;
      op.value = (int32_t)low;
      op.value2 = (int32_t)high;
      return push(op);
    }
    if (name == "--auto-exposure") {
      // The default stays when no value was given. --auto-exposure= counts as given, and its empty
      // value is refused by parseNumber.
      n = 5;
      if (given && !parseNumber(value, 0, 10, &n)) return fail("--auto-exposure takes a level from 0 to 10");
      op.kind = Operation::AutoExposure;
      op.value = (int32_t)n;
      return push(op);
    }
    if (name == "--threshold") {
      if (!parseNumber(value, 0, 255, &n)) return fail("--threshold needs a level from 0 to 255");
      op.kind = Operation::Threshold;
      op.value = (int32_t)n;
      return push(op);
    }
    if (name == "--halftone") {
      n = 8;
      if (given && (!parseNumber(value, 4, 8, &n) || (n != 4 && n != 8)))
        return fail("--halftone takes a screen cell of 4 or 8");
      op.kind = Operation::Halftone;
      op.value = (int32_t)n;
      return push(op);
    }
    if (name == "--despeckle") {
      if (!parseNumber(value, 0, 20, &n)) return fail("--despeckle needs a level from 0 to 20");
      op.kind = Operation::Despeckle;
      op.value = (int32_t)n;
      return push(op);
    }
    if (name == "--moire") {
      n = 133;
      if (given && !parseNumber(value, 80, 200, &n))
        return fail("--moire takes a screen frequency from 80 to 200 lines per inch");
      op.kind = Operation::Moire;
      op.value = (int32_t)n;
      return push(op);
    }
    if (name == "--enhance-scan") {
      // 0 stands for the image's own resolution, which is not known yet; prepare puts it in and
      // checks it against the same four values.
      n = 0;
      if (given && (!parseNumber(value, 200, 600, &n) || (n != 200 && n != 300 && n != 400 && n != 600)))
        return fail("--enhance-scan takes a scan resolution of 200, 300, 400 or 600 dpi");
      op.kind = Operation::EnhanceScan;
      op.value = (int32_t)n;
      return push(op);
    }
    // The operations that take no value differ only in their kind, so a table serves them. The
    // value is not looked at, because parseOptions has already refused one for these names.
    static const struct {
      const char *name;
      Operation::Kind kind;
    } kPlain[] = {{"--deskew", Operation::Deskew},
                  {"--to-srgb", Operation::ToSrgb},
                  {"--dither", Operation::Dither},
                  {"--invert", Operation::Invert},
                  {"--gray", Operation::Gray}};
    for (const auto &p : kPlain) {
      if (name != p.name) continue;
      op.kind = p.kind;
      return push(op);
    }
    return fail("unknown option " + name);
  }

  bool fail(const std::string &text) {
    error_ = text;
    return false;
  }

 private:
  // Appending keeps the order of the command line, in which the operations are applied; the same
  // option given twice is applied twice. Returning true lets a branch end with this call.
  bool push(const Operation &op) {
    o_.operations.push_back(op);
    return true;
  }

  /* Any bound whose bytes the library's 64-bit sizes hold. */
  bool applyMemoryLimit(const std::string &value, const std::string &source) {
    // The bound is read as a long, so a platform with a 32-bit long must fail to compile instead
    // of cutting the largest value.
    static_assert(sizeof(long) >= sizeof(uint64_t), "a long holds the largest bound");
    // 2^64 - 1 shifted right by 20 is 17592186044415, the number in the help text. Up to it, the
    // shift back to bytes in main does not overflow.
    constexpr long kMostMiB = long(UINT64_MAX >> 20);
    long n = 0;
    // 0 is refused because memoryLimitMiB uses it for no limit given.
    if (!parseNumber(value, 1, kMostMiB, &n))
      return fail(source + " needs MiB from 1 to " + std::to_string(kMostMiB));
    o_.memoryLimitMiB = uint64_t(n);
    return true;
  }

 public:
  /* The bound from the environment, when no option gave one. */
  bool applyEnvironment() {
    // A variable that is unset, empty or overruled by --memory-limit is passed over without a
    // check, so a malformed one stops the run only when it would be used.
    const char *limit = getenv("QILCONVERT_MEMORY_LIMIT");
    if (o_.memoryLimitMiB != 0 || limit == nullptr || *limit == '\0') return true;
    return applyMemoryLimit(limit, "QILCONVERT_MEMORY_LIMIT");
  }

 private:
  bool applyCompression(const std::string &value) {
    // kNotOffered has its own message and is tested before the general test for negative codes.
    // The compression is stored only once both have passed.
    const int32_t code = compressionFromName(value);
    if (code == kNotOffered) return fail("compression " + value + " is not offered by the library's outputs");
    if (code < 0) return fail("unknown compression '" + value + "'");
    o_.compression = code;
    return true;
  }

  Options &o_;
  std::string &error_;
};

}  // namespace

// The error text belongs to the outcome UsageError. Arguments are taken from left to right and the
// first decisive one wins: --help --page 0 shows the help, while --page 0 --help is a usage error.
ParseOutcome parseOptions(int argc, char **argv, Options *options, std::string *error) {
  Parser parser(options, error);
  std::vector<std::string> files;
  bool optionsEnded = false;
  // Listing is noted here and done after the walk, so a wrong option behind --list-formats is
  // still reported.
  bool listFormats = false, listAll = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    /* "-" alone is a file name: standard input or output. */
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      // From here on arguments count as file names even with a leading dash, so -- -scan.tif
      // out.pdf works. A second -- is a file name too.
      optionsEnded = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") return ParseOutcome::Help;
    if (arg == "--version") return ParseOutcome::Version;
    if (arg == "--list-formats" || arg == "--list-formats=all") {
      listFormats = true;
      // The last form given decides: --list-formats=all followed by --list-formats prints the
      // short list.
      listAll = arg != "--list-formats";
      continue;
    }
    // 15 is the length of the compared text with its equals sign; the accepted value, all, was
    // taken above.
    if (arg.compare(0, 15, "--list-formats=") == 0) {
      parser.fail("--list-formats takes no value or \"all\"");
      return ParseOutcome::UsageError;
    }
    if (arg == "-q") arg = "--quiet";
    // The conditional expression below yields the chosen member itself, so the assignment sets
    // that flag. With a value attached, as in --quiet=1, the text does not match here and ends as
    // an unknown option.
    if (arg == "--progress" || arg == "--verbose" || arg == "--quiet") {
      (arg == "--progress"  ? options->progress
       : arg == "--verbose" ? options->verbose
                            : options->quiet) = true;
      continue;
    }
    std::string name = arg, value;
    // Cut at the first equals sign, so a value may contain further ones, as a profile's path can.
    size_t eq = arg.find('=');
    bool inlineValue = eq != std::string::npos;
    if (inlineValue) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    const OptionName *option = findOption(name);
    if (option == nullptr) {
      parser.fail("unknown option " + name);
      return ParseOutcome::UsageError;
    }
    if (option->takes == Takes::Nothing && inlineValue) {
      parser.fail(name + " takes no value");
      return ParseOutcome::UsageError;
    }
    // An option with an optional value does not look at the next argument: in --halftone 4 the 4
    // is counted as a file name.
    if (option->takes == Takes::Value && !inlineValue) {
      if (i + 1 >= argc) {
        parser.fail(name + " needs a value");
        return ParseOutcome::UsageError;
      }
      // The next argument is taken whatever it starts with, which lets --rotate -90 work.
      // Advancing i keeps it from being read again as an option or file name.
      value = argv[++i];
      inlineValue = true;
    }
    if (!parser.apply(name, value, inlineValue)) return ParseOutcome::UsageError;
  }
  // Returned before the checks below, as a listing needs neither file names nor a valid
  // environment.
  if (listFormats) return listAll ? ParseOutcome::ListLibraryFormats : ParseOutcome::ListFormats;
  if (!parser.applyEnvironment()) return ParseOutcome::UsageError;
  if (files.size() != 2) {
    parser.fail(files.size() < 2 ? "INPUT and OUTPUT are needed" : "too many file names");
    return ParseOutcome::UsageError;
  }
  options->input = files[0];
  options->output = files[1];
  // A type set by --type is kept, and OUTPUT's extension is then not looked at.
  if (options->outputType < 0) {
    if (options->output == "-") {
      parser.fail("writing to standard output needs --type");
      return ParseOutcome::UsageError;
    }
    options->outputType = typeFromExtension(options->output);
  }
  // Covers the type from either source, so what reaches the conversion is a type that can be
  // written.
  if (!isWritableType(options->outputType)) {
    options->outputType = -1;
    parser.fail("cannot tell the output type from '" + options->output + "'; give --type");
    return ParseOutcome::UsageError;
  }
  return ParseOutcome::Run;
}

const char *usageText() { return kUsage; }

// Built on each call because the extensions come from writableExtensions and not from a fixed
// text. The usage lines are not part of it; main prints them first.
std::string helpText() {
  return "Converts an image file with libuvoqil, row by row.\n"
         "\n"
         "The input type is read from the file's first bytes (or its extension);\n"
         "the output type from OUTPUT's extension, or from --type:\n  " +
         writableExtensions() + "\n" + kHelpOptions;
}

}  // namespace qilconvert
