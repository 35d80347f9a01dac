// Handle holders shared by the colour-library tests; the profiles and the
// independent engines come from colour_oracles.h.
#ifndef TINTA_TEST_SUPPORT_H
#define TINTA_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include "colour_oracles.h"
#include "tinta.h"

namespace tinta_test {

using namespace colour_test;

/* Owns an instance or a conversion for the length of a test. */
struct Instance {
  TINTA_Instance h = nullptr;
  explicit Instance(TINTA_Instance handle = nullptr) : h(handle) {}
  ~Instance() { TINTA_releaseInstance(&h); }
  Instance(const Instance &) = delete;
  Instance &operator=(const Instance &) = delete;
};
struct Conversion {
  TINTA_Conversion h = nullptr;
  bool sixteen = false;
  explicit Conversion(TINTA_Conversion handle = nullptr, bool is16 = false) : h(handle), sixteen(is16) {}
  ~Conversion() {
    if (sixteen)
      TINTA_releaseColorSpaceConversion16Instance(&h);
    else
      TINTA_releaseColorSpaceConversionInstance(&h);
  }
  Conversion(const Conversion &) = delete;
  Conversion &operator=(const Conversion &) = delete;
};

inline TINTA_Conversion pair16(TINTA_Instance source, TINTA_Instance destination, int32_t intent) {
  TINTA_Instance pair[2] = {source, destination};
  int32_t intents[2] = {intent, intent};
  uint64_t options = 0;
  return TINTA_getColorSpaceConversion16Instance(pair, 2, intents, &options);
}

}  // namespace tinta_test

#endif
