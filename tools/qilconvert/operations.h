// The operations of qilconvert's command line mapped onto libuvoqil's own
// calls. Before anything is built, each operation is checked against the
// image it will receive (what the library would refuse is a usage error)
// and the image's shape is carried forward, so that the output can be
// chosen for what actually reaches it.
#ifndef QILCONVERT_OPERATIONS_H
#define QILCONVERT_OPERATIONS_H

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "options.h"
#include "uvoqil.h"

namespace qilconvert {

/* What is known of the image between two operations. */
struct ImageShape {
  uint32_t rows = 0, cols = 0;
  uint32_t channels = 0; /* alpha included */
  uint32_t alpha = 0;    /* alpha channels among them */
  uint32_t bits = 8;
  uint32_t xdpi = 0, ydpi = 0; /* 0: not known */
  bool hasProfile = false;     /* the colours carry an ICC profile */
  std::string profile;         /* a file holding the input's own profile, where it describes its colours */
  bool ok() const { return rows != 0 && cols != 0 && channels != 0; }
  uint32_t colours() const { return channels - alpha; }
};

/* One operation made ready for the library: its arguments worked out from
 * the shape it receives. */
struct PreparedOperation {
  Operation op;
  ImageShape in;             /* the shape it receives */
  std::string sourceProfile; /* the profile colour conversions start from */
};

/* Checks every operation against the shape it receives, from `input`, and
 * fills `prepared` and `*output` (the shape the output receives). Colour
 * conversions without --profile start from the input's own profile
 * (input.profile) where it has one, else from sRGB. An operation that
 * cannot carry the image's alpha channels names itself in `*alphaStop`
 * (when given; the first such one) and receives the image without them.
 * Returns "" or the usage error. */
std::string prepareOperations(const std::vector<Operation> &operations, const ImageShape &input,
                              std::vector<PreparedOperation> *prepared, ImageShape *output,
                              std::string *alphaStop = nullptr);

/* The system's CMYK profile: --to-cmyk converts to it without a profile of
 * its own, and CMYK images going to outputs without CMYK are converted
 * from it to sRGB. */
extern const char kSystemCmykProfile[];
/* The system's sRGB profile. */
extern const char kSystemSrgbProfile[];

/* Fills `lowPass` (rows x cols pixels, 8-bit, packed) with the image as it
 * reaches operation `index`, reduced to that size. */
using LowPassFn =
    std::function<bool(size_t index, uint32_t rows, uint32_t cols, std::vector<uint8_t> *lowPass)>;

/* Appends operation `index` of `prepared` to the process record. Buffers
 * the library reads during the run are kept in `keep`. Returns 0 or -1. */
int appendOperation(ProcessADT *p, const std::vector<PreparedOperation> &prepared, size_t index,
                    const LowPassFn &lowPass, std::vector<std::unique_ptr<std::vector<uint8_t>>> *keep);

}  // namespace qilconvert

#endif
