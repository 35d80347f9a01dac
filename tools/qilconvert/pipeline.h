// Builds and runs qilconvert's streamline through libuvoqil's public
// interface: one file input, the operations in the order given, one file
// output.
#ifndef QILCONVERT_PIPELINE_H
#define QILCONVERT_PIPELINE_H

#include <stdint.h>

#include <string>

#include "options.h"

namespace qilconvert {

struct ConversionResult {
  bool ok = false;
  std::string failure; /* what failed, for the message; empty when ok */
  int32_t inputType = -1;
  uint32_t rows = 0, cols = 0, channels = 0, bitsPerSample = 0; /* of the output */
};

ConversionResult convert(const Options &options);

}  // namespace qilconvert

#endif
