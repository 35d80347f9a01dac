// wmpdecode: the program in which the JPEG XR wrapper lets jxrlib read a
// source, so that a damaged file that brings jxrlib down (an assertion, a
// read out of bounds) ends this program and not the caller's.
//
//   wmpdecode --check          exits 0 when jxrlib reads the header
//   wmpdecode --decode BYTES   writes the whole image as jxrlib stores it,
//                              BYTES bytes, to standard output
//
// The source comes whole on standard input. Exit code 0 on success, 1 on
// a failure jxrlib reports, 2 on a bad command line.
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "wmp_internal.h"

namespace {

// Sources and images beyond this are refused, as the wrapper refuses them.
const size_t kMostBytes = size_t(1) << 31;

bool readAll(int fd, std::vector<uint8_t> &bytes) {
  uint8_t piece[65536];
  for (;;) {
    const ssize_t n = read(fd, piece, sizeof piece);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (bytes.size() + size_t(n) > kMostBytes) return false;
    bytes.insert(bytes.end(), piece, piece + n);
  }
}

int decode(const std::vector<uint8_t> &source, bool check, uint64_t expected) {
  wmp::Codec codec;
  if (Failed(codec.open(source.data(), source.size()))) return 1;
  if (check) return 0;
  wmp::StoredLayout layout;
  if (wmp::readLayout(codec.decoder, layout) != wmp::LayoutFault::none) return 1;
  // The wrapper has already checked these bytes against its limits; one
  // more disagreement means the two read the header differently.
  if (layout.rowBytes == 0 || layout.rowBytes * layout.height != expected) return 1;
  std::vector<uint8_t> pixels(size_t(expected), 0);
  if (Failed(wmp::decodeWhole(codec.decoder, layout, pixels.data()))) return 1;
  return wmp::sendAll(STDOUT_FILENO, pixels.data(), pixels.size()) ? 0 : 1;
}

// A fault in jxrlib ends the program at once as a failure: no core dump,
// and no sanitizer report, which nobody reads (standard error is
// /dev/null) and which takes longer to write than the decoding.
void faulted(int) { _exit(3); }

int run(int argc, char **argv) {
  const bool check = argc == 2 && strcmp(argv[1], "--check") == 0;
  const bool whole = argc == 3 && strcmp(argv[1], "--decode") == 0;
  if (!check && !whole) return 2;
  uint64_t expected = 0;
  if (whole) {
    char *end = nullptr;
    errno = 0;
    expected = strtoull(argv[2], &end, 10);
    if (errno || !end || *end || expected == 0 || expected > kMostBytes) return 2;
  }
  std::vector<uint8_t> source;
  if (!readAll(STDIN_FILENO, source) || source.empty()) return 1;
  return decode(source, check, expected);
}

}  // namespace

// The program ends without running the exit handlers: under LeakSanitizer
// they would scan the memory of this short-lived program at every call,
// which costs several times the decoding of a small image.
int main(int argc, char **argv) {
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) signal(sig, faulted);
  _exit(run(argc, argv));
}
