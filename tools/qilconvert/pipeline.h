// Builds and runs qilconvert's streamline through libuvoqil's public
// interface: one file input, the operations in the order given, one file
// output.
#ifndef QILCONVERT_PIPELINE_H
#define QILCONVERT_PIPELINE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "log_report.h"
#include "options.h"

namespace qilconvert {

struct ConversionResult {
  bool ok = false;
  bool usageError = false;           /* the image cannot take what was asked */
  std::string failure;               /* what failed, for the message; empty when ok */
  std::vector<std::string> warnings; /* what the output could not keep */
  int32_t inputType = -1;
  uint32_t rows = 0, cols = 0, channels = 0, bitsPerSample = 0; /* of the output's last page */
  uint32_t pages = 0;                                           /* pages written */
};

/* Converts `input` (the file to read) into the file `output` (the file to
 * write, of options.outputType). What the library logs while the input is
 * first looked at is dropped from `log`. */
ConversionResult convert(const Options &options, const std::string &input, const std::string &output,
                         LogReport *log);

}  // namespace qilconvert

#endif
