// The converter's entries: the handlers of either form and the dcraw-like
// command line.
#include <errno.h>
#include <libraw/libraw_const.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "dcraw_internal.h"

namespace dcraw {

void Reporter::error(const std::string &text, int32_t code) const { error(text.c_str(), code); }

// Both overloads end here. Taking a plain C string lets a literal be reported without building a
// std::string, which matters once memory has run out.
void Reporter::error(const char *text, int32_t code) const {
  // The handler that also takes handlerptr wins when both are set; with neither set the text is
  // dropped.
  if (errorfn2)
    errorfn2(code, text, handlerptr);
  else if (errorfn)
    errorfn(code, text);
}

void Reporter::message(const std::string &text, int32_t code) const {
  if (messagefn2)
    messagefn2(code, text.c_str(), handlerptr);
  else if (messagefn)
    messagefn(code, text.c_str());
}

bool parseOptions(const Reporter &report, int argc, char **argv, Options &options) {
  if (argc < 1 || !argv) {
    report.error("dcraw: no arguments");
    return false;
  }
  int files = 0;
  // Starts after the program name and stops at a null entry even if argc promises more.
  for (int i = 1; i < argc && argv[i]; ++i) {
    const char *arg = argv[i];
    if (strcmp(arg, "-w") == 0) {
      options.cameraWhiteBalance = true;
    } else if (strcmp(arg, "-T") == 0) {
      options.tiff = true;
    } else if (strcmp(arg, "-i") == 0) {
      options.identify = true;
    } else if (strcmp(arg, "-v") == 0) {
      options.verbose = true;
    } else if (strcmp(arg, "-M") == 0) {
      char *end = nullptr;
      const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
      errno = 0;
      const unsigned long long bytes = value ? strtoull(value, &end, 10) : 0;
      // Rejects a missing value, one too large for the type (errno), one without digits, trailing
      // characters as in "64k", and zero.
      if (!value || errno || end == value || *end || bytes == 0) {
        report.error("dcraw: -M needs a number of bytes");
        return false;
      }
      options.memoryLimit = bytes;
      // Steps over the value, which would otherwise be counted as an input file.
      ++i;
    } else if (strcmp(arg, "-y") == 0) {
      if (i + 1 >= argc || !argv[i + 1] || !*argv[i + 1]) {
        report.error("dcraw: -y needs a file name");
        return false;
      }
      options.output = argv[++i];
    } else if (arg[0] == '-' && arg[1] != '\0') {
      // A lone "-" does not come here: it is taken as an input name.
      report.error(std::string("dcraw: unknown option ") + arg);
      return false;
    } else {
      // A second name overwrites the first, but the count makes the check after the loop refuse
      // the command line.
      options.input = arg;
      ++files;
    }
  }
  if (files != 1 || options.input.empty()) {
    report.error("dcraw: exactly one input file is needed");
    return false;
  }
  // The suffix is appended, not exchanged: "a.raw" becomes "a.raw.tiff", or "a.raw.txt" with -i.
  if (options.output.empty()) options.output = options.input + (options.identify ? ".txt" : ".tiff");
  return true;
}

int run(const Reporter &report, int argc, char **argv) {
  // The entries are C functions: a failed allocation of the options' or
  // the messages' texts ends the run as a failure, not as an exception.
  try {
    Options options;
    if (!parseOptions(report, argc, argv, options)) return 1;
    return options.identify ? identify(report, options) : convert(report, options);
  } catch (const std::bad_alloc &) {
    // The literal picks the const char * overload, so reporting the failure needs no further
    // string allocation here.
    report.error("dcraw: out of memory", LIBRAW_UNSUFFICIENT_MEMORY);
    return 1;
  }
}

}  // namespace dcraw

UVODCRAW_API int dcrawmain(dcrawHandlerFn errorfn, dcrawHandlerFn messagefn, int argc, char **argv) {
  dcraw::Reporter report;
  report.errorfn = errorfn;
  report.messagefn = messagefn;
  return dcraw::run(report, argc, argv);
}

UVODCRAW_API int dcrawmain2(dcrawHandler2Fn errorfn, dcrawHandler2Fn messagefn, void *handlerptr, int argc,
                            char **argv) {
  dcraw::Reporter report;
  report.errorfn2 = errorfn;
  report.messagefn2 = messagefn;
  // Handed back unchanged as the last argument of either handler.
  report.handlerptr = handlerptr;
  return dcraw::run(report, argc, argv);
}
