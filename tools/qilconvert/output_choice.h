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
  bool preserveMetadata = false; /* QIL_setPreserveMetadata */
  uint32_t pages = 1;            /* pages 1 to pages of the input all go to the output (--page: 1) */
  std::vector<std::string> warnings;
};

/* What an input carries beside its pixels. */
struct InputExtras {
  uint32_t pages = 1;    /* pages or images of the input */
  int metadataKinds = 0; /* QIL_MetadataKind bits */
};

/* From the input as its reader can deliver it (`probed`, 16 bits and alpha
 * kept), decides what the input job keeps and the shape it then delivers
 * (`*input`). Returns "" or a usage error. */
std::string chooseWhatToKeep(const Options &o, const ImageShape &probed, OutputPlan *plan, ImageShape *input);

/* Decides which pages go to the output (every page where it holds several,
 * else the first) and whether the input's metadata is carried to it, and
 * names in one warning what the output cannot hold: the profile of the
 * colours that reach it (`output`), EXIF and XMP data; in another, the
 * pages it leaves out. */
void chooseExtras(const Options &o, int32_t inputType, const InputExtras &extras, const ImageShape &output,
                  OutputPlan *plan);

/* From the shape that reaches the output, checks that the output holds its
 * depth and decides the compression. Returns "" or a usage error. */
std::string chooseCompression(const Options &o, int32_t inputType, const ImageShape &output,
                              OutputPlan *plan);

}  // namespace qilconvert

#endif
