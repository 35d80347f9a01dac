// libFuzzer entry of every target: the target is named by the environment
// (UVO_FUZZ_TARGET=tiff) or by the program's name (a link fuzz_tiff to it).
// Log lines are dropped: they only slow the run down.
#include <dirent.h>
#include <dlfcn.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "fuzz_targets.h"
#include "ryx_info.h"
#include "uvo_basics.h"

namespace {

const uvo_fuzz::Target *target = nullptr;

void dropLine(void *, int, const char *, int, const char *) {}

// The libraries load the format modules and the basics library by name and
// unload them when a record goes; an unloaded module's coverage counters
// would be gone under libFuzzer's feet. Every library of the build's lib
// directory is loaded here once, never to be unloaded, so that later loads
// only count references.
void pinLibraries() {
  Dl_info self;
  if (dladdr(reinterpret_cast<void *>(&ryxGetSourceWidth), &self) == 0 || self.dli_fname == nullptr) abort();
  std::string dir = self.dli_fname;
  dir = dir.substr(0, dir.find_last_of('/'));
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) abort();
  while (dirent *e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0)
      dlopen((dir + "/" + name).c_str(), RTLD_NOW | RTLD_NODELETE);
  }
  closedir(d);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  // LibRaw decodes on OpenMP's threads, among which LeakSanitizer's check at
  // the end of a run crashes; one thread, set before the libraries load
  // OpenMP, decodes the same.
  setenv("OMP_NUM_THREADS", "1", 0);
  pinLibraries();
  uvo_SetLogSink(dropLine, nullptr);
  uvo_fuzz::boundLibraryMemory();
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
