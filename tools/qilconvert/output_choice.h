// What the output keeps by default: the input's depth and alpha where the
// output type can store them, and a compression that keeps the input's
// coding; and the options the output cannot honour, which are usage
// errors.
#ifndef QILCONVERT_OUTPUT_CHOICE_H
#define QILCONVERT_OUTPUT_CHOICE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "operations.h"
#include "options.h"

namespace qilconvert {

struct OutputPlan {
  bool keepSixteenBits = false; /* QIL_setBitDepthIn(16) */
  bool keepAlpha = false;       /* QIL_setKeepAlphaChannels */
  int32_t compression = -1;     /* QIL_CompressType to ask for; -1: the library's default */
  std::vector<std::string> warnings;
};

/* From the input as its reader can deliver it (`probed`, 16 bits and alpha
 * kept), decides what the input job keeps and the shape it then delivers
 * (`*input`). Returns "" or a usage error. */
std::string chooseWhatToKeep(const Options &o, const ImageShape &probed, OutputPlan *plan, ImageShape *input);

/* From the shape that reaches the output, checks that the output holds its
 * depth and decides the compression. Returns "" or a usage error. */
std::string chooseCompression(const Options &o, int32_t inputType, const ImageShape &output,
                              OutputPlan *plan);

}  // namespace qilconvert

#endif
