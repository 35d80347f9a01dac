// JBIG2 module: the decoder program's pipes, the file it is given and the
// decoder's path.
#ifndef RYXJBIG2_INTERNAL_H
#define RYXJBIG2_INTERNAL_H

#include <stdio.h>

#include <string>
#include <vector>

#include "ryx_info.h"
#include "ryx_module_assert.h"

#define RYX_ASSERT(expression) RYX_MODULE_ASSERT(expression, "ryxjbig2")

// Starts the program of arguments (no shell) with its standard output on a
// pipe: a stream reading that output, or NULL when the child cannot be
// started. mode must begin with "r".
FILE *jbig2Popen(const std::vector<std::string> &arguments, const char *mode);
// Closes a stream of jbig2Popen and waits for its child: the exit code, or
// -1 when it cannot be had.
int jbig2Pclose(FILE *fp);

// A new temporary file whose name begins with "RYXT", open for reading and
// writing in out; false after ryxError.
bool jbig2MakeTempFile(ryx_info *info, std::string &name, FILE *&out);
// The decoder: jbig2executable when set, else jbig2dec beside the module or
// in the build's bin directory; false after ryxError.
bool jbig2FindDecoder(ryx_info *info, std::string &decoder);

// A file holding the whole source for the decoder; temporary says whether it
// is a copy to delete after use. False after ryxError.
bool jbig2SourceToFile(ryx_info *info, std::string &name, bool &temporary);
// Deletes a temporary copy, warning when that fails.
void jbig2DropTempFile(ryx_info *info, const std::string &name, bool temporary);

#endif
