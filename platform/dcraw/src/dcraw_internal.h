// The converter's command line and its reporting.
#ifndef DCRAW_INTERNAL_H
#define DCRAW_INTERNAL_H

#include <stdint.h>

#include <string>

#include "uvodcraw.h"

namespace dcraw {

// The caller's handlers, of either form.
struct Reporter {
  dcrawHandlerFn errorfn = nullptr, messagefn = nullptr;
  dcrawHandler2Fn errorfn2 = nullptr, messagefn2 = nullptr;
  void *handlerptr = nullptr;

  void error(const std::string &text, int32_t code = -1) const;
  // The same for a fixed text: reports even when no memory is left.
  void error(const char *text, int32_t code = -1) const;
  void message(const std::string &text, int32_t code = 0) const;
};

struct Options {
  bool cameraWhiteBalance = false;           // -w
  bool tiff = false;                         // -T
  bool identify = false;                     // -i
  bool verbose = false;                      // -v
  uint64_t memoryLimit = uint64_t(1) << 30;  // -M BYTES: the raw and developed image together
  std::string output;                        // -y FILE
  std::string input;
};

// Reads the vector after the program name; false (after reporting) for an
// unknown option, a missing value or not exactly one input file.
bool parseOptions(const Reporter &report, int argc, char **argv, Options &options);

// The two uses; 0 on success.
int convert(const Reporter &report, const Options &options);
int identify(const Reporter &report, const Options &options);

// Parses the vector and runs the use it asks for.
int run(const Reporter &report, int argc, char **argv);

}  // namespace dcraw

#endif
