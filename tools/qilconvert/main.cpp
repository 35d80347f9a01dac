// qilconvert: converts one image file into another with libuvoqil.
//
//   qilconvert [options] INPUT OUTPUT
//
// Options are read in options.cpp, the streamline is built in pipeline.cpp,
// and the library's log is turned into progress and messages in
// log_report.cpp.
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "image_types.h"
#include "log_report.h"
#include "options.h"
#include "pipeline.h"
#include "uvoqil.h"

namespace {

const char kVersion[] = "1.0.0";

bool fileExists(const std::string &path, off_t *size) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  *size = st.st_size;
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  using namespace qilconvert;
  Options options;
  std::string error;
  switch (parseOptions(argc, argv, &options, &error)) {
    case ParseOutcome::Help:
      printf("%s\n%s", usageText(), helpText());
      return 0;
    case ParseOutcome::Version:
      printf("qilconvert %s (libuvoqil %d.%d.%d)\n", kVersion, QIL_getMajorVersion(), QIL_getMinorVersion(),
             QIL_getBugfixVersion());
      return 0;
    case ParseOutcome::UsageError:
      fprintf(stderr, "qilconvert: %s\n%sTry 'qilconvert --help' for more.\n", error.c_str(), usageText());
      return 2;
    case ParseOutcome::Run:
      break;
  }

  off_t size = 0;
  const bool outputExisted = fileExists(options.output, &size);
  const bool terminal = isatty(fileno(stderr)) != 0;
  LogReport log(stderr, options.progress || terminal, terminal);
  ConversionResult result = convert(options);
  log.endProgress();
  if (result.ok && (!fileExists(options.output, &size) || size == 0)) {
    result.ok = false;
    result.failure = "finishing " + options.output;
  }
  if (options.verbose) log.printAll(stderr);
  if (!result.ok) {
    fprintf(stderr, "qilconvert: failed: %s\n", result.failure.c_str());
    log.printRun(stderr);
    /* A file this run started is not left behind half written. */
    if (!outputExisted) unlink(options.output.c_str());
    return 1;
  }
  log.printWarnings(stderr);
  printf("wrote %s: %s, %u x %u pixels, %u channel%s, %u bit%s (from %s)\n", options.output.c_str(),
         typeName(options.outputType), result.cols, result.rows, result.channels,
         result.channels == 1 ? "" : "s", result.bitsPerSample, result.bitsPerSample == 1 ? "" : "s",
         typeName(result.inputType));
  return 0;
}
