// Writes the seeds of every fuzz target (or of the ones named) into
// DIR/<target>/, and with --malformed the malformed corpus made from them;
// --list prints the targets' names, --run TARGET FILE... runs files through
// a target and prints each result.
// Usage: make_seeds [--malformed] DIR [target...] | --list | --run TARGET FILE...
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "fuzz_targets.h"
#include "malformed.h"
#include "uvo_basics.h"

namespace {

void dropLine(void *, int, const char *, int, const char *) {}

bool writeFile(const std::string &path, const uvo_fuzz::Bytes &b) {
  FILE *f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = fwrite(b.data(), 1, b.size(), f) == b.size();
  return fclose(f) == 0 && ok;
}

// Runs the named files through a target and prints each result.
int runFiles(const char *name, int count, char **files) {
  const uvo_fuzz::Target *t = uvo_fuzz::findTarget(name);
  if (t == nullptr) {
    fprintf(stderr, "unknown target %s\n", name);
    return 2;
  }
  for (int i = 0; i < count; ++i) {
    FILE *f = fopen(files[i], "rb");
    if (f == nullptr) return 2;
    uvo_fuzz::Bytes b;
    for (int c; (c = fgetc(f)) != EOF;) b.push_back(uint8_t(c));
    fclose(f);
    printf("%s: %d\n", files[i], t->decode(b.data(), b.size()));
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  uvo_SetLogSink(dropLine, nullptr);
  uvo_fuzz::boundLibraryMemory();
  int arg = 1;
  if (argc == 2 && strcmp(argv[1], "--list") == 0) {
    for (const uvo_fuzz::Target &t : uvo_fuzz::targets()) printf("%s\n", t.name);
    return 0;
  }
  if (argc >= 4 && strcmp(argv[1], "--run") == 0) return runFiles(argv[2], argc - 3, argv + 3);
  const bool malformed = argc > arg && strcmp(argv[arg], "--malformed") == 0;
  if (malformed) ++arg;
  if (argc <= arg) {
    fprintf(stderr, "usage: make_seeds [--malformed] DIR [target...]\n");
    return 2;
  }
  const std::string dir = argv[arg++];
  mkdir(dir.c_str(), 0755);
  int failures = 0;
  for (const uvo_fuzz::Target &t : uvo_fuzz::targets()) {
    bool wanted = arg == argc;
    for (int i = arg; i < argc; ++i) wanted = wanted || t.name == std::string(argv[i]);
    if (!wanted) continue;
    const std::string sub = dir + "/" + t.name;
    mkdir(sub.c_str(), 0755);
    const std::vector<uvo_fuzz::Bytes> seeds = uvo_fuzz::imageSeeds(t.name);
    if (seeds.empty()) {
      fprintf(stderr, "no seeds for %s\n", t.name);
      ++failures;
    }
    size_t n = 0;
    for (size_t i = 0; i < seeds.size(); ++i) {
      const std::string base = sub + "/seed-" + std::to_string(i);
      if (!writeFile(base, seeds[i])) ++failures;
      ++n;
      if (!malformed) continue;
      for (const uvo_fuzz::Malformed &m : uvo_fuzz::malformedFrom(seeds[i], t.prefix)) {
        if (!writeFile(base + "-" + m.what, m.bytes)) ++failures;
        ++n;
      }
    }
    printf("%s: %zu files\n", t.name, n);
  }
  return failures == 0 ? 0 : 1;
}
