// The own code of the two decoder programs the libraries run as children
// (the JBIG2 decoder program and the JPEG XR helper), run in this process
// so that the fuzzer sees its coverage: the program's decoding of its
// input, without its command line and output.
#include <setjmp.h>
#include <signal.h>
#include <string.h>

#if defined(__SANITIZE_ADDRESS__)
#define UVO_FUZZ_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UVO_FUZZ_LSAN 1
#endif
#endif
#ifdef UVO_FUZZ_LSAN
#include <sanitizer/lsan_interface.h>
#endif

#include "fuzz_targets.h"
#include "jbig2_page.h"
#include "wmp_internal.h"

namespace uvo_fuzz {

namespace {

// What the JBIG2 decoding may hold at once here: the harness decodes no
// large page, and libFuzzer allows no allocation over 256 MiB.
constexpr uint64_t kMostJbig2Memory = uint64_t(64) << 20;

// jxrlib ends the helper program on damaged data (an assertion, a read out
// of bounds), which the program turns into a failed decode. Here such a
// fault jumps back out of jxrlib instead, and the decode is refused; what
// jxrlib held then is lost, as it is when the program ends, and is kept
// out of the leak check.
sigjmp_buf faultJump;
void faulted(int) { siglongjmp(faultJump, 1); }

class FaultsRefuse {
 public:
  FaultsRefuse() {
    struct sigaction jump {};
    jump.sa_handler = faulted;
    sigemptyset(&jump.sa_mask);
    jump.sa_flags = SA_NODEFER;
    for (size_t i = 0; i < kCount; ++i) sigaction(kSignals[i], &jump, &saved_[i]);
#ifdef UVO_FUZZ_LSAN
    __lsan_disable();
#endif
  }
  ~FaultsRefuse() {
#ifdef UVO_FUZZ_LSAN
    __lsan_enable();
#endif
    for (size_t i = 0; i < kCount; ++i) sigaction(kSignals[i], &saved_[i], nullptr);
  }
  FaultsRefuse(const FaultsRefuse &) = delete;
  FaultsRefuse &operator=(const FaultsRefuse &) = delete;

 private:
  static constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
  static constexpr size_t kCount = sizeof kSignals / sizeof kSignals[0];
  struct sigaction saved_[kCount];
};

// The helper program's decoding: header, layout, the whole image.
int decodeWhole(const uint8_t *data, size_t size) {
  wmp::Codec codec;
  if (Failed(codec.open(data, size))) return -1;
  wmp::StoredLayout layout;
  if (wmp::readLayout(codec.decoder, layout) != wmp::LayoutFault::none || layout.rowBytes == 0) return -1;
  if (uint64_t(layout.width) * layout.height > kMostPixels) return 1;
  Bytes pixels(size_t(layout.rowBytes * layout.height));
  return Failed(wmp::decodeWhole(codec.decoder, layout, pixels.data())) ? -1 : 0;
}

}  // namespace

int decodeJbig2Page(const uint8_t *data, size_t size) {
  if (size == 0) return -1;
  static const char kFileHeader[] = "\x97JB2\r\n\x1a\n";
  jbig2page::Input input;
  input.data.assign(reinterpret_cast<const char *>(data), size);
  // A file has its header; anything else is read as a PDF stream's segments.
  input.embedded = !(size >= 8 && memcmp(data, kFileHeader, 8) == 0);
  bool tooLarge = false;
  jbig2page::PageSink sink;
  sink.size = [&](uint32_t width, uint32_t height) {
    tooLarge = uint64_t(width) * height > kMostPixels;
    return !tooLarge;
  };
  sink.row = [](const uint8_t *, size_t) { return true; };
  std::string error;
  if (jbig2page::decodeFirstPage(input, kMostJbig2Memory, sink, error)) return 0;
  return tooLarge ? 1 : -1;
}

int decodeWmpProgram(const uint8_t *data, size_t size) {
  if (size == 0) return -1;
  FaultsRefuse guard;
  if (sigsetjmp(faultJump, 1) != 0) return -1;
  return decodeWhole(data, size);
}

}  // namespace uvo_fuzz
