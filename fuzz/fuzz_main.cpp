// libFuzzer entry of every target: the target is named by the environment
// (UVO_FUZZ_TARGET=tiff) or by the program's name (a link fuzz_tiff to it).
// Log lines are dropped: they only slow the run down.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "fuzz_targets.h"
#include "uvo_basics.h"

namespace {

const uvo_fuzz::Target *target = nullptr;

void dropLine(void *, int, const char *, int, const char *) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  uvo_SetLogSink(dropLine, nullptr);
  std::string name;
  if (const char *chosen = getenv("UVO_FUZZ_TARGET")) name = chosen;
  if (name.empty() && *argc > 0) {
    name = (*argv)[0];
    name = name.substr(name.find_last_of('/') + 1);
    if (name.rfind("fuzz_", 0) == 0) name = name.substr(5);
  }
  target = uvo_fuzz::findTarget(name);
  if (target == nullptr) {
    fprintf(stderr, "unknown fuzz target \"%s\" (set UVO_FUZZ_TARGET)\n", name.c_str());
    abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  target->decode(data, size);
  return 0;
}
