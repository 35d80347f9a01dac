// What the JPEG 2000 tests share: a file read through the translation
// library, its colour and alpha count checked on the way.
#ifndef RYXJP2_TEST_READ_H
#define RYXJP2_TEST_READ_H

#include "jpeg_test_tools.h"

// The whole image of a JP2 (.jp2) or J2K (.j2k) file, read with the alpha
// kept or not and 16-bit samples kept when depth is 16; the record's colour
// code and alpha count must be the ones given, and nothing may be said.
Image readJpeg2000File(const std::string &file, bool keepAlpha, int depth, int32_t colour, int alphas);

#endif
