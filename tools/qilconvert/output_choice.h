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
  bool keepSixteenBits = false;  /* QIL_setBitDepthIn(16) */
  bool keepAlpha = false;        /* QIL_setKeepAlphaChannels */
  int32_t compression = -1;      /* QIL_CompressType to ask for; -1: the library's default */
  bool preserveMetadata = false; /* QIL_setPreserveMetadata */
  uint32_t pages = 1;            /* pages 1 to pages of the input all go to the output (--page: 1) */
  /* Operations of the converter's own before the caller's: what the input
   * delivers that the plan does not keep. */
  std::vector<Operation> leading;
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
std::string chooseWhatToKeep(const Options &o, int32_t inputType, const ImageShape &probed, OutputPlan *plan,
                             ImageShape *input);

/* Drops the alpha that `stopper` (an operation's spelling) cannot carry from
 * the plan and the input shape, with the one warning. Returns "" or a usage
 * error (--alpha keep). */
std::string dropAlphaFor(const Options &o, const std::string &stopper, OutputPlan *plan, ImageShape *input);

/* Operations of the converter's own after the caller's, bringing `output`
 * to a layout the output type holds: 1-bit images to 8-bit gray for outputs
 * without 1-bit samples (nothing is lost), CMYK to sRGB through the
 * system's CMYK profile for outputs without CMYK (with a warning). */
std::vector<Operation> fitToOutput(const Options &o, const ImageShape &output, OutputPlan *plan);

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
